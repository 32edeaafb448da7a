#pragma once
// What the proving ground's scene files share: shapes, grounds, bins and ramps.
#include <cmath>
#include <cstdio>
#include <string>

#include "proving.h"

namespace proving {

constexpr float kPi = 3.14159265f;
constexpr float kDeg = kPi / 180.0f;
constexpr float kMu = 0.6f;  // every body's friction unless a scene says otherwise

inline ShapeDef box(float hx, float hy, float hz) {
    ShapeDef d;
    d.half = btVector3(hx, hy, hz);
    return d;
}
inline ShapeDef ball(float r) {
    ShapeDef d;
    d.kind = ShapeDef::Sphere;
    d.radius = r;
    return d;
}
/// A capsule (its cylinder part's half height) or a cylinder along y.
inline ShapeDef rounded(ShapeDef::Kind kind, float halfHeight, float r) {
    ShapeDef d;
    d.kind = kind;
    d.halfHeight = halfHeight;
    d.radius = r;
    return d;
}
/// An upright prism of `corners` corners on a circle of radius r, height 2 h, centred.
inline ShapeDef prism(int corners, float r, float h) {
    ShapeDef d;
    d.kind = ShapeDef::Hull;
    for (int i = 0; i < corners; ++i) {
        const float a = 2 * kPi * (float(i) + 0.5f) / float(corners);
        for (float y : {-h, h}) d.points.insert(d.points.end(), {r * std::cos(a), y, r * std::sin(a)});
    }
    return d;
}
/// A hull of a box's 8 corners.
inline ShapeDef cornerHull(float hx, float hy, float hz) {
    ShapeDef d;
    d.kind = ShapeDef::Hull;
    for (int i = 0; i < 8; ++i) d.points.insert(d.points.end(), {i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz});
    return d;
}

/// A static ground box of half size `half` whose top is at y = top.
inline int ground(Build& b, float half = 50, float top = 0, float friction = kMu) {
    return b.add(b.shape(box(half, 1, half)), Motion::Static, btVector3(0, top - 1, 0), 0, btQuaternion::getIdentity(), friction);
}

/// Four static walls 0.5 m thick around a square of half size `half` on the ground, 2 height tall.
inline void pen(Build& b, float half, float height) {
    const int wall = b.shape(box(half, height, 0.25f)), side = b.shape(box(0.25f, height, half));
    b.add(wall, Motion::Static, btVector3(0, height, half + 0.25f));
    b.add(wall, Motion::Static, btVector3(0, height, -half - 0.25f));
    b.add(side, Motion::Static, btVector3(half + 0.25f, height, 0));
    b.add(side, Motion::Static, btVector3(-half - 0.25f, height, 0));
}

struct Ramp {
    float angle;
    btQuaternion q;
    btVector3 normal, down;  // the surface's normal and its downhill direction
    btVector3 centre;
    /// Where a body of half height h sits on the surface, s metres up from the middle.
    btVector3 on(float h, float s) const { return centre + normal * (0.5f + h) - down * s; }
};

/// A static ramp 1 m thick rising toward +x, its middle at the origin.
inline Ramp ramp(Build& b, float deg, float halfLength = 10, float halfWidth = 3, float mu = kMu) {
    Ramp r;
    r.angle = deg * kDeg;
    r.q = btQuaternion(btVector3(0, 0, 1), r.angle);
    r.normal = quatRotate(r.q, btVector3(0, 1, 0));
    r.down = -quatRotate(r.q, btVector3(1, 0, 0));
    r.centre = btVector3(0, 0, 0);
    b.add(b.shape(box(halfLength, 0.5f, halfWidth)), Motion::Static, r.centre, 0, r.q, mu);
    return r;
}

/// The scenes of heaps, stacks on ramps, leaning planks and heavy loads (rest_scenes.cpp).
void addRestScenes(std::vector<Scene>& all);

}  // namespace proving
