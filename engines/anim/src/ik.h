#pragma once
// The solver kernel: two-bone IK, subtree refresh, anchors and exact spring-dampers.
#include "animator.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace canim {

/// Scratch marks of refreshSubtree, shared by every animator (main thread only).
extern std::vector<uint8_t> gInSub;

/// Analytic two-bone solve. a, b, c: model positions of root, middle and tip; pole: the
/// direction the middle joint should bend towards; rootModel, midModel: their model rotations;
/// parentModel: the root's parent's model rotation. Writes the new local rotations of root and
/// middle. The limb is first turned about the root-tip line so the middle joint bends towards the
/// pole. Targets beyond reach - eps are pulled onto the root-target line at that distance.
/// Zero-length bones or a target at the root keep the current rotations.
void ikTwoBone(quat& rootLocal, quat& midLocal, float3 a, float3 b, float3 c, float3 target,
               float3 pole, quat rootModel, quat midModel, quat parentModel, float eps);

/// Recomputes the model transforms of start and its descendants from local; others untouched.
void refreshSubtree(const std::vector<Joint>& joints, const LocalPose& local, ModelPose& pose,
                    int32_t start);
/// The same on the animator's evaluated output and model pose.
void refreshSubtree(AnimatorState& a, int32_t start);

/// True when some enabled two-bone chain is anchored, so the evaluation needs the model pose.
bool anchorsWantPose(const AnimatorState& a);
/// Stores each anchored chain's tip in its anchor socket's joint space (model pose needed).
void captureAnchors(AnimatorState& a);

/// Critically damped spring constant of a half-life.
inline float springY(float h) { return 0.5f * 2.7725887f / (h + 0.00001f); }
/// Critically damped spring of half-life h, advanced exactly by dt (scalar).
void springDamperExact(float& x, float& v, float goal, float halfLife, float dt);
/// The same for a rotation with its angular velocity.
void simpleSpringDamperExact(quat& x, float3& v, const quat& goal, float halfLife, float dt);

/// v / |v|, or v unchanged when it has no length.
inline float3 unitOr(const float3& v) {
    const float l2 = glm::dot(v, v);
    return l2 > 0.0f ? v / std::sqrt(l2) : v;
}

/// A point through a column-major 4x4 matrix (all 16 elements).
float3 transformPoint(const float* m, const float3& p);
/// A direction through the upper 3x3 part of a column-major matrix.
inline float3 transformDir(const float* m, const float3& d) {
    return float3(m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
                  m[2] * d.x + m[6] * d.y + m[10] * d.z);
}
/// Rotation of a matrix's upper 3x3 part with the scale divided out.
quat matrixRotation(const float* m);

/// Four-component slerp along the shorter arc; linear and normalised when nearly equal.
quat slerpShort(const quat& a, const quat& b, float t);

}  // namespace canim
