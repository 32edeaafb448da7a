#pragma once
// The two worlds the proving ground runs its scenes in: the host's (through cphys) and Debian's
// Bullet with its own solver and sleeping, configured as the host configures its world. A scene
// sees only this interface, so both run the same bodies.
#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace proving {

enum class Motion { Static, Kinematic, Dynamic };

struct ShapeDef {
    enum Kind { Box, Sphere, Capsule, Cylinder, Hull, Mesh, HeightField } kind = Box;
    btVector3 half{0.5f, 0.5f, 0.5f};  // box half extents
    float radius = 0.5f;               // sphere, capsule, cylinder
    float halfHeight = 0.5f;           // capsule: half height of its cylinder part; cylinder (along y): half height
    std::vector<float> points;         // hull points and mesh vertices, 3 floats each
    std::vector<uint32_t> indices;     // mesh triangles
    std::vector<float> heights;        // height field samples, row by row
    uint32_t columns = 0, rows = 0;
    float cell = 1;
    /// How far its farthest point lies from its centre (where its turning is counted).
    float extent() const;
};

/// A body as a step leaves it: centre of mass, rotation, velocities, whether it sleeps.
struct BodyState {
    btVector3 position{0, 0, 0};
    btQuaternion rotation{0, 0, 0, 1};
    btVector3 velocity{0, 0, 0}, spin{0, 0, 0};
    bool asleep = false;
};

/// One contact point of a body: where it lies on the body, the normal pointing into the body, the
/// signed distance, the other body (-1 when it is none of the sim's list) and whether that one moves.
struct Touch {
    btVector3 point;
    btVector3 normal;
    float distance;
    int other;
    bool otherMoves;
};

class Sim {
public:
    virtual ~Sim() = default;
    virtual const char* name() const = 0;
    virtual int shape(const ShapeDef& def) = 0;
    /// A body of `shape`, its shape's origin at p turned by q; mass 0 gives 1000 per cubic metre.
    /// Returns its index (dense from 0), -1 when refused.
    virtual int body(int shape, Motion motion, float mass, const btVector3& p, const btQuaternion& q, float friction) = 0;
    virtual void remove(int body) = 0;
    /// Dynamic: the velocity now. Kinematic: moved by it every step from now on.
    virtual void setVelocity(int body, const btVector3& v) = 0;
    /// Kinematic: turned by this angular velocity every step from now on.
    virtual void setSpin(int body, const btVector3& w) = 0;
    /// Places the body's origin (a kinematic body moved step by step is carried this way too).
    virtual void setPosition(int body, const btVector3& p) = 0;
    virtual void step() = 0;
    virtual BodyState state(int body) const = 0;
    virtual bool exists(int body) const = 0;
    /// A dynamic body's moments of inertia per kilogram about its own axes (as its rotation turns them).
    virtual btVector3 unitInertia(int body) const = 0;
    /// Every body's contact points, by index (out is resized to the body count).
    virtual void touches(std::vector<std::vector<Touch>>& out) const = 0;
    /// Cars and ragdolls are the host's own code: a sim without them makes none (-1, empty).
    /// A car at p facing -z; the index of its chassis body.
    virtual int car(const btVector3& /*p*/) { return -1; }
    /// Inputs of the car whose chassis is `chassis`: throttle in first gear and brake torque.
    virtual void carInput(int /*chassis*/, float /*throttle*/, float /*brake*/) {}
    /// A character controller (capsule, 1.8 m tall) with its feet at p; false in a world without.
    virtual bool character(const btVector3& /*p*/) { return false; }
    /// A 15-part figure standing at p, falling with a push, its joints' friction torque
    /// `jointFriction` N m a part (figureBlob()); the indices of its parts' bodies.
    virtual std::vector<int> ragdoll(const btVector3& /*p*/, float /*jointFriction*/) { return {}; }
};

/// A fresh host world whose solver order draws from seed.
std::unique_ptr<Sim> hostSim(unsigned seed, int maxBodies);
/// How a stock Bullet world's solver is set. By default as the host sets its world: 15
/// iterations, rows in a random order, each island solved alone.
struct Stock {
    int iterations = 15;
    bool randomOrder = true;
    bool islandsAlone = true;            // else Bullet's batches of at least 128 rows
    bool twoFrictionDirections = false;  // a second friction row a point, across the first
    bool keepAwake = false;              // no body ever sleeps
    /// Bullet's own defaults: 10 iterations in order, islands batched.
    static Stock shipped() { return {10, false, false, false, false}; }
};
/// A fresh stock Bullet world whose random row order draws from seed.
std::unique_ptr<Sim> bulletSim(unsigned seed, const Stock& stock = {});
/// The falling figure of ragdoll_figure.h made in the host's world at p (its joints' entities
/// from firstEntity on), activated: its ragdoll id, 0 when refused.
uint32_t hostFigure(const btVector3& p, uint32_t firstEntity, float jointFriction = 0);

}  // namespace proving

namespace proving {

/// A rigid body's moments of inertia per kilogram about its own axes (zero for a fixed one).
inline btVector3 perKilogram(const btRigidBody& rb) {
    const btVector3 inv = rb.getInvInertiaDiagLocal();
    const auto of = [&](btScalar i) { return i > 0 ? rb.getInvMass() / i : btScalar(0); };
    return btVector3(of(inv.x()), of(inv.y()), of(inv.z()));
}

/// The contact points of the dispatcher's manifolds, by the index `indexOf` gives each body.
template <class Map>
void gatherTouches(const btDispatcher& dispatcher, const Map& indexOf, std::vector<std::vector<Touch>>& out) {
    auto& d = const_cast<btDispatcher&>(dispatcher);  // Bullet's manifold lookups are not const
    for (int i = 0; i < d.getNumManifolds(); ++i) {
        const btPersistentManifold* m = d.getManifoldByIndexInternal(i);
        const auto a = indexOf.find(m->getBody0()), b = indexOf.find(m->getBody1());
        const int ia = a == indexOf.end() ? -1 : a->second, ib = b == indexOf.end() ? -1 : b->second;
        for (int k = 0; k < m->getNumContacts(); ++k) {
            const btManifoldPoint& p = m->getContactPoint(k);
            // The normal points from the second body to the first.
            if (ia >= 0) out[size_t(ia)].push_back({p.getPositionWorldOnA(), p.m_normalWorldOnB, p.getDistance(), ib, !m->getBody1()->isStaticOrKinematicObject()});
            if (ib >= 0) out[size_t(ib)].push_back({p.getPositionWorldOnB(), -p.m_normalWorldOnB, p.getDistance(), ia, !m->getBody0()->isStaticOrKinematicObject()});
        }
    }
}

}  // namespace proving
