#pragma once
// A 15-part human figure for ragdoll scenes and benchmarks: each part's joint and tip position
// standing at the origin, its parent, capsule radius and swing and twist limits (degrees).
#include <algorithm>
#include <cmath>
#include <vector>

namespace proving {

struct FigurePart {
    float jx, jy, jz, tx, ty, tz;
    int parent;
    float radius, swing, twist;
};

constexpr int kFigureParts = 15;
inline constexpr FigurePart kFigure[kFigureParts] = {
    {0, 1.0f, 0, 0, 1.2f, 0, -1, 0.12f, 30, 10},            // hips
    {0, 1.2f, 0, 0, 1.45f, 0, 0, 0.11f, 30, 15},            // spine
    {0, 1.45f, 0, 0, 1.6f, 0, 1, 0.1f, 30, 15},             // chest
    {0, 1.6f, 0, 0, 1.85f, 0, 2, 0.09f, 30, 20},            // head
    {0.18f, 1.5f, 0, 0.45f, 1.5f, 0, 2, 0.05f, 70, 30},     // left arm
    {0.45f, 1.5f, 0, 0.7f, 1.5f, 0, 4, 0.045f, 60, 20},     // left forearm
    {0.7f, 1.5f, 0, 0.8f, 1.5f, 0, 5, 0.04f, 30, 10},       // left hand
    {-0.18f, 1.5f, 0, -0.45f, 1.5f, 0, 2, 0.05f, 70, 30},   // right arm
    {-0.45f, 1.5f, 0, -0.7f, 1.5f, 0, 7, 0.045f, 60, 20},   // right forearm
    {-0.7f, 1.5f, 0, -0.8f, 1.5f, 0, 8, 0.04f, 30, 10},     // right hand
    {0.1f, 0.95f, 0, 0.1f, 0.5f, 0, 0, 0.07f, 50, 15},      // left thigh
    {0.1f, 0.5f, 0, 0.1f, 0.08f, 0, 10, 0.055f, 60, 10},    // left shin
    {-0.1f, 0.95f, 0, -0.1f, 0.5f, 0, 0, 0.07f, 50, 15},    // right thigh
    {-0.1f, 0.5f, 0, -0.1f, 0.08f, 0, 12, 0.055f, 60, 10},  // right shin
    {0.1f, 0.08f, 0, 0.1f, 0.05f, 0.2f, 11, 0.04f, 30, 10}, // left foot
};

/// How far a part's body reaches from its centre: a capsule from its joint to its tip, or a ball of
/// its radius where the two are nearer than its diameter.
inline float partReach(const FigurePart& p) {
    const float dx = p.tx - p.jx, dy = p.ty - p.jy, dz = p.tz - p.jz;
    return std::max(0.5f * std::sqrt(dx * dx + dy * dy + dz * dz), p.radius);
}

/// The figure's ragdoll settings blob (version 3), its parts' records after the header, with a
/// joint friction torque of `jointFriction` N m a part (none: its joints swing free).
inline std::vector<float> figureBlob(float jointFriction = 0) {
    std::vector<float> blob = {3, kFigureParts, 12, 0.8f, 0.1f, 0.3f, 1, 0, 0, 0, 1, 200, jointFriction, 0, 0, 0};
    for (const FigurePart& p : kFigure) {
        blob.insert(blob.end(), {float(p.parent), p.radius, 0, 0, p.swing, p.twist, 0, 0, 0, 0, 0, 0});
    }
    return blob;
}

}  // namespace proving
