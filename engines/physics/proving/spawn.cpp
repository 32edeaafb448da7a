// Bodies made clear of one another (see spawn.h).
#include "spawn.h"

#include <array>
#include <cmath>

namespace proving {

namespace {

constexpr float kClear = 0.01f;  // m between bodies made apart

std::array<btVector3, 15> separatingAxes(const Placed& a, const Placed& b) {
    std::array<btVector3, 15> axes;
    int n = 0;
    for (int i = 0; i < 3; ++i) axes[size_t(n++)] = a.axes.getColumn(i);
    for (int i = 0; i < 3; ++i) axes[size_t(n++)] = b.axes.getColumn(i);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) axes[size_t(n++)] = a.axes.getColumn(i).cross(b.axes.getColumn(j));
    }
    return axes;
}

// How far the boxes reach along a unit axis together.
float reachAlong(const Placed& a, const Placed& b, const btVector3& axis) {
    float ra = 0, rb = 0;
    for (int i = 0; i < 3; ++i) {
        ra += a.half[i] * std::fabs(a.axes.getColumn(i).dot(axis));
        rb += b.half[i] * std::fabs(b.axes.getColumn(i).dot(axis));
    }
    return ra + rb;
}

// The least rise of box a that parts it from box b by `margin` along one of their separating axes
// (0 where they are apart already).
float riseToPart(const Placed& a, const Placed& b, float margin) {
    if (!overlap(a, b, margin)) return 0;
    const btVector3 d = a.centre - b.centre;
    float least = 0;
    bool first = true;
    for (const btVector3& raw : separatingAxes(a, b)) {
        if (raw.length2() < 1e-8f) continue;
        const btVector3 axis = raw.normalized();
        const float s = d.dot(axis), r = reachAlong(a, b, axis) + margin;
        // Rising by h moves the centres apart along the axis by h times its upward share.
        if (std::fabs(axis.y()) < 1e-4f) continue;
        const float h = (r - std::copysign(1.0f, axis.y()) * s) / std::fabs(axis.y());
        if (first || h < least) least = h;
        first = false;
    }
    return least;
}

}  // namespace

bool overlap(const Placed& a, const Placed& b, float margin) {
    const btVector3 d = b.centre - a.centre;
    for (const btVector3& raw : separatingAxes(a, b)) {
        if (raw.length2() < 1e-8f) continue;
        const btVector3 axis = raw.normalized();
        if (std::fabs(d.dot(axis)) > reachAlong(a, b, axis) + margin) return false;
    }
    return true;
}

btVector3 Spawn::ball(btVector3 p, float reach) {
    const Made me{{p, btMatrix3x3::getIdentity(), btVector3(reach, reach, reach)}, reach};
    return lift(p, me);
}

btVector3 Spawn::box(btVector3 p, const btQuaternion& q, const btVector3& half) {
    const Made me{{p, btMatrix3x3(q), half}, 0};
    return lift(p, me);
}

btVector3 Spawn::lift(btVector3 p, const Made& me) {
    Made at = me;
    for (bool lifted = true; lifted;) {
        lifted = false;
        for (const Made& o : mMade) {
            if (me.reach > 0 && o.reach > 0) {
                const btVector3& c = o.box.centre;
                const float apart = me.reach + o.reach + kClear, across = std::hypot(p.x() - c.x(), p.z() - c.z());
                if (across < apart && std::fabs(p.y() - c.y()) < std::sqrt(apart * apart - across * across)) {
                    p.setY(c.y() + std::sqrt(apart * apart - across * across) + kClear);
                    lifted = true;
                }
                continue;
            }
            at.box.centre = p;
            const float rise = riseToPart(at.box, o.box, kClear);
            if (rise > 0) {
                p.setY(p.y() + rise + 0.1f * kClear);
                lifted = true;
            }
        }
    }
    at.box.centre = p;
    mMade.push_back(at);
    return p;
}

}  // namespace proving
