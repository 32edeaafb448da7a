// The pick ray and the ground probe.
#include "module.h"

#include <algorithm>
#include <cstring>

namespace phys {

namespace {

constexpr int kMaxHierarchyDepth = 65536;  // a parent lookup with a cycle cannot hang a probe

// The filters read the flags, layer and entity kept on the Bullet body and its proxy: Bullet reads
// that body next anyway, so no other memory is touched per candidate.
const btCollisionObject* objectOf(const btBroadphaseProxy* proxy) {
    return static_cast<const btCollisionObject*>(proxy->m_clientObject);
}
uint32_t entityOf(const btCollisionObject* o) { return uint32_t(o->getUserIndex2()); }

enum class Exact { Hit, Miss, NotHandled };

// Bullet's ray against a convex shape stops within a few millimetres of the surface; boxes and
// spheres get their exact hit instead (also much cheaper than its general cast).
Exact exactHit(const btCollisionObject& o, const btVector3& from, const btVector3& to, float& fraction,
               btVector3& normal) {
    const btCollisionShape* shape = o.getCollisionShape();
    const btTransform& t = o.getWorldTransform();
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
        const btVector3 h = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
        const btTransform inv = t.inverse();
        const btVector3 a = inv * from, d = inv * to - a;
        float enter = -1e30f, exit = 1e30f;
        int axis = -1;
        for (int i = 0; i < 3; ++i) {
            if (std::fabs(d[i]) < 1e-12f) {
                if (a[i] < -h[i] || a[i] > h[i]) return Exact::Miss;
                continue;
            }
            float t0 = (-h[i] - a[i]) / d[i], t1 = (h[i] - a[i]) / d[i];
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > enter) {
                enter = t0;
                axis = i;
            }
            exit = std::min(exit, t1);
        }
        // A ray starting inside sees no surface, as with Bullet's own cast.
        if (axis < 0 || enter > exit || enter < 0.0f || enter > 1.0f) return Exact::Miss;
        btVector3 n(0, 0, 0);
        n[axis] = d[axis] > 0 ? -1.0f : 1.0f;
        fraction = enter;
        normal = t.getBasis() * n;
        return Exact::Hit;
    }
    if (shape->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
        const float r = static_cast<const btSphereShape*>(shape)->getRadius();
        const btVector3 d = to - from, m = from - t.getOrigin();
        const float a = d.dot(d), b = m.dot(d), c = m.dot(m) - r * r;
        const float disc = b * b - a * c;
        if (c < 0.0f || disc < 0.0f) return Exact::Miss;
        const float f = (-b - std::sqrt(disc)) / a;
        if (f < 0.0f || f > 1.0f) return Exact::Miss;
        fraction = f;
        normal = (m + d * f).normalized();
        return Exact::Hit;
    }
    return Exact::NotHandled;
}

using RayCallback = btCollisionWorld::ClosestRayResultCallback;

// Walks the broad phase along the ray: boxes and spheres are hit exactly here, every other shape
// goes through Bullet's single-object ray test.
struct RayVisitor : btBroadphaseRayCallback {
    RayVisitor(const btVector3& from, const btVector3& to, RayCallback& result)
        : mFrom(from), mTo(to), mResult(result) {
        const btVector3 dir = (to - from).normalized();
        for (int i = 0; i < 3; ++i) {
            m_rayDirectionInverse[i] = dir[i] == 0.0f ? btScalar(BT_LARGE_FLOAT) : 1.0f / dir[i];
            m_signs[i] = m_rayDirectionInverse[i] < 0.0f;
        }
        m_lambda_max = dir.dot(to - from);
    }
    bool process(const btBroadphaseProxy* proxy) override {
        if (mResult.m_closestHitFraction == 0.0f) return false;
        if (!mResult.needsCollision(const_cast<btBroadphaseProxy*>(proxy))) return true;
        auto* o = static_cast<btCollisionObject*>(proxy->m_clientObject);
        float f;
        btVector3 n;
        switch (exactHit(*o, mFrom, mTo, f, n)) {
            case Exact::Hit:
                if (f < mResult.m_closestHitFraction) {
                    btCollisionWorld::LocalRayResult r(o, nullptr, n, f);
                    mResult.addSingleResult(r, true);
                }
                break;
            case Exact::Miss:
                break;
            case Exact::NotHandled:
                btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), mFrom),
                                                btTransform(btQuaternion::getIdentity(), mTo), o,
                                                o->getCollisionShape(), o->getWorldTransform(), mResult);
                break;
        }
        return true;
    }
    btVector3 mFrom, mTo;
    RayCallback& mResult;
};

// Nearest pickable body on any layer.
struct PickCallback : RayCallback {
    using RayCallback::RayCallback;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        return objectOf(proxy)->getUserIndex() & kFlagPickable;
    }
};

// Static and moving bodies that are not sensors and not the prober's nor below it.
struct GroundCallback : RayCallback {
    GroundCallback(const btVector3& from, const btVector3& to, uint32_t prober, cphysParentFn parentOf)
        : RayCallback(from, to), mProber(prober), mParentOf(parentOf) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const btCollisionObject* o = objectOf(proxy);
        if ((o->getUserIndex() & kFlagSensor) ||
            !(proxy->m_collisionFilterGroup & (layerGroup(kLayerStatic) | layerGroup(kLayerMoving)))) {
            return false;
        }
        uint32_t e = entityOf(o);
        if (mProber == 0 || e == 0) return true;
        for (int depth = 0; e != 0 && depth < kMaxHierarchyDepth; ++depth) {
            if (e == mProber) return false;
            if (!mParentOf) return true;
            e = mParentOf(e);
        }
        return true;
    }
    uint32_t mProber;
    cphysParentFn mParentOf;
};

bool validRay(const char* fn, const btVector3& from, const btVector3& to) {
    if (!finite3(from.x(), from.y(), from.z()) || !finite3(to.x(), to.y(), to.z())) {
        logError("%s: ray (%g, %g, %g) -> (%g, %g, %g) is not finite", fn, from.x(), from.y(),
                 from.z(), to.x(), to.y(), to.z());
        return false;
    }
    return (to - from).length2() > 0.0f;  // an empty ray hits nothing
}

// The entity of the nearest hit (0 also for a hit body of entity 0) and whether there was one.
bool castRay(btCollisionWorld::ClosestRayResultCallback& cb, const btVector3& from,
             const btVector3& to, float* hit, uint32_t& entity) {
    RayVisitor visitor(from, to, cb);
    world()->world.getBroadphase()->rayTest(from, to, visitor);
    if (!cb.hasHit()) return false;
    entity = entityOf(cb.m_collisionObject);
    if (hit) {
        const btVector3 p = from + (to - from) * cb.m_closestHitFraction;
        btVector3 n = cb.m_hitNormalWorld;
        if (n.length2() > 0.0f) n.normalize();
        const float v[6] = {p.x(), p.y(), p.z(), n.x(), n.y(), n.z()};
        std::memcpy(hit, v, sizeof v);
    }
    return true;
}

}  // namespace

void rayTestWorld(const btVector3& from, const btVector3& to, btCollisionWorld::ClosestRayResultCallback& cb) {
    RayVisitor visitor(from, to, cb);
    world()->world.getBroadphase()->rayTest(from, to, visitor);
}

}  // namespace phys

using namespace phys;

extern "C" {

uint32_t cphysRaycast(float* hit, float ox, float oy, float oz, float dx, float dy, float dz,
                      float maxDistance) {
    if (!world()) return 0;
    const btVector3 from(ox, oy, oz), to = from + btVector3(dx, dy, dz) * maxDistance;
    if (!validRay("cphysRaycast", from, to)) return 0;
    return guarded("cphysRaycast", 0u, [&]() -> uint32_t {
        PickCallback cb(from, to);
        uint32_t entity = 0;
        if (!castRay(cb, from, to, hit, entity)) return 0u;
        if (hit) hit[6] = cb.m_closestHitFraction;
        return entity;
    });
}

int cphysProbeGround(uint32_t prober, float* hit, float fx, float fy, float fz, float tx, float ty,
                     float tz) {
    if (!world()) return -1;
    const btVector3 from(fx, fy, fz), to(tx, ty, tz);
    if (!validRay("cphysProbeGround", from, to)) return 0;
    return guarded("cphysProbeGround", 0, [&]() -> int {
        GroundCallback cb(from, to, prober, module().parentOf);
        uint32_t entity = 0;
        if (!castRay(cb, from, to, hit, entity)) return 0;
        if (hit) std::memcpy(&hit[6], &entity, sizeof entity);
        return 1;
    });
}

}  // extern "C"
