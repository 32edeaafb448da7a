#pragma once
// A fresh engine with the default physics configuration (configuration outlives a shutdown), and
// the helpers the physics and character tests share.
#include <c2d/c2d.h>

#include "fixture.h"

constexpr float kStep = 0.016666668f;

struct PhysicsWorld : Engine2D {
    PhysicsWorld() : Engine2D(true) {
        c2dPhysicsConfigure(0, -980, 64, 4);
        c2dSetInterpolation(true);
    }
};

inline int32_t entityAt(float x, float y) {
    const int32_t e = c2dCreateEntity();
    c2dSetPosition(e, x, y);
    return e;
}

/// n headless frames of one fixed step each.
inline void frames(int n) {
    for (int i = 0; i < n; ++i) c2dTickHeadless(kStep);
}

inline float posX(int32_t e) {
    float p[2];
    c2dGetPosition(e, p);
    return p[0];
}

inline float posY(int32_t e) {
    float p[2];
    c2dGetPosition(e, p);
    return p[1];
}
