#pragma once
// The falling-boxes scene, built through cphys and in plain Bullet with the settings cphys gives its
// worlds and bodies, so the two simulate the same thing step for step (the bit-for-bit tests' plain side;
// speed is compared with stock Bullet: engines/physics/proving).
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "contact_solver.h"
#include "contacts.h"
#include "physics_fixture.h"
#include "sleep_rule.h"

namespace phys_test {

// A 40 x 40 ground mesh, 100 static boxes, `boxes` dynamic boxes above in columns 1.5 m apart
// (10 x 10 columns up to 1,000 boxes, 25 x 25 beyond).
struct FallingBoxes {
    std::vector<float> groundVertices;
    std::vector<uint32_t> groundIndices;
    std::vector<btVector3> statics, dynamics;
    explicit FallingBoxes(int boxes) {
        const int n = 20;
        for (int z = 0; z <= n; ++z) {
            for (int x = 0; x <= n; ++x) groundVertices.insert(groundVertices.end(), {x * 4.0f - 40, 0, z * 4.0f - 40});
        }
        for (int z = 0; z < n; ++z) {
            for (int x = 0; x < n; ++x) {
                const uint32_t a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
                groundIndices.insert(groundIndices.end(), {a, c, d, a, d, b});
            }
        }
        for (int i = 0; i < 100; ++i) statics.emplace_back((i % 10) * 3.0f - 15, 0.5f, (i / 10) * 3.0f - 15);
        const int side = boxes <= 1000 ? 10 : 25, layer = side * side;
        for (int i = 0; i < boxes; ++i) {
            dynamics.emplace_back((i % side) * 1.5f - 0.75f * side + 0.1f * (i / layer), 3.0f + (i / layer) * 1.5f,
                                  ((i / side) % side) * 1.5f - 0.75f * side);
        }
    }

    /// A fresh cphys world holding the scene: the ground is entity 1, then the static boxes, then
    /// the dynamic ones.
    void buildCphys() const {
        cphysShutdown();
        cphysConfigure(std::max(CPHYS_DEFAULT_MAX_BODIES, int(dynamics.size()) + 200), 0, -9.81f, 0);
        cphysInit();
        const uint32_t ground = cphysShapeMesh(groundVertices.data(), uint32_t(groundVertices.size() / 3),
                                               groundIndices.data(), uint32_t(groundIndices.size()), 0, 1, 1, 1);
        const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
        uint32_t entity = 1;
        cphysBodyCreate(entity++, ground, CPHYS_STATIC, 0, 0, 0, 1, nullptr);
        for (const btVector3& p : statics) {
            const auto pose = poseAt(p.x(), p.y(), p.z());
            cphysBodyCreate(entity++, box, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
        }
        for (const btVector3& p : dynamics) {
            const auto pose = poseAt(p.x(), p.y(), p.z());
            cphysBodyCreate(entity++, box, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
        }
    }
};

/// Bullet's configuration for raw worlds: by default its own fixed pools; with `pairs`, pools that
/// hold that many manifolds and pair algorithms.
inline btDefaultCollisionConstructionInfo rawConstruction(int pairs = 0) {
    btDefaultCollisionConstructionInfo info;
    if (pairs > 0) {
        info.m_defaultMaxPersistentManifoldPoolSize = std::max(4096, pairs);
        info.m_defaultMaxCollisionAlgorithmPoolSize = std::max(4096, pairs);
    }
    return info;
}

// A plain Bullet world whose bodies get what cphys gives its own: friction, damping and the sleep
// rule per body; the friction rule, sleep delay and internal-edge correction of meshes for the
// world (Bullet keeps those three in globals: they are set while the world lives), and the world's
// contact pairs and solver order.
struct RawWorld {
    btDefaultCollisionConfiguration config;
    phys::ContactPairs pairs;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    phys::ContactSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    std::unique_ptr<btTriangleIndexVertexArray> groundArray;
    std::unique_ptr<btBvhTriangleMeshShape> ground;
    btTriangleInfoMap groundEdges;
    btBoxShape box{btVector3(0.5f, 0.5f, 0.5f)};
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<phys::SleepWindow>> windows;  // each body's, its user pointer
    phys::SleepRule sleepRule{[](const btRigidBody& b) { return static_cast<phys::SleepWindow*>(b.getUserPointer()); }};
    std::vector<int> indices;

    explicit RawWorld(const btDefaultCollisionConstructionInfo& info = rawConstruction())
        : config(info),
          savedFriction(gCalculateCombinedFrictionCallback),
          savedAdded(gContactAddedCallback),
          savedDeactivation(gDeactivationTime) {
        world.setGravity(btVector3(0, -9.81f, 0));
        pairs.broadphase = &broadphase;
        phys::useContactPairs(dispatcher, pairs);
        phys::useSolverOrder(world);
        phys::useSleepRule(world, sleepRule);
        box.setMargin(0.05f);
        gCalculateCombinedFrictionCallback = geometricFriction;
        gContactAddedCallback = edgeContact;
    }
    ~RawWorld() {
        for (auto& b : bodies) world.removeRigidBody(b.get());
        gCalculateCombinedFrictionCallback = savedFriction;
        gContactAddedCallback = savedAdded;
        gDeactivationTime = savedDeactivation;
    }
    RawWorld(const RawWorld&) = delete;
    RawWorld& operator=(const RawWorld&) = delete;

    void add(btCollisionShape* shape, float mass, const btVector3& p, int group, int mask) {
        btVector3 inertia(0, 0, 0);
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        info.m_startWorldTransform.setIdentity();
        info.m_startWorldTransform.setOrigin(p);
        info.m_friction = 0.6f;
        info.m_linearDamping = info.m_angularDamping = phys::bulletDamping(0.05f, cphysFixedDt());
        auto body = std::make_unique<btRigidBody>(info);
        windows.push_back(std::make_unique<phys::SleepWindow>());
        body->setUserPointer(windows.back().get());
        phys::fitSleepRule(*body, *windows.back(), std::max(phys::farthestPoint(*shape), btScalar(0.05f)));
        if (shape == ground.get()) {
            body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
        }
        world.addRigidBody(body.get(), group, mask);
        bodies.push_back(std::move(body));
    }

    void build(const FallingBoxes& s) {
        indices.assign(s.groundIndices.begin(), s.groundIndices.end());
        groundArray = std::make_unique<btTriangleIndexVertexArray>(
            int(indices.size() / 3), indices.data(), 3 * sizeof(int), int(s.groundVertices.size() / 3),
            const_cast<float*>(s.groundVertices.data()), 3 * sizeof(float));
        ground = std::make_unique<btBvhTriangleMeshShape>(groundArray.get(), true, true);
        btGenerateInternalEdgeInfo(ground.get(), &groundEdges);
        add(ground.get(), 0, btVector3(0, 0, 0), 1, 6);
        for (const btVector3& p : s.statics) add(&box, 0, p, 1, 6);
        for (const btVector3& p : s.dynamics) add(&box, 1000, p, 2, 3);
    }

private:
    static btScalar geometricFriction(const btCollisionObject* a, const btCollisionObject* b) {
        return std::sqrt(a->getFriction() * b->getFriction());
    }
    static bool edgeContact(btManifoldPoint& cp, const btCollisionObjectWrapper* convex, int, int,
                            const btCollisionObjectWrapper* triangle, int part, int index) {
        if (triangle->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE) {
            btAdjustInternalEdgeContacts(cp, triangle, convex, part, index, phys::edgeCorrectionFlags(cp, triangle));
        }
        return true;
    }

    CalculateCombinedCallback savedFriction;
    ContactAddedCallback savedAdded;
    btScalar savedDeactivation;
};

// Two raw worlds stepped side by side: the first frame at which a moving body's pose or velocity
// differs in any bit (-1 if none did), and the most manifolds touching two moving bodies of the
// first world at once.
struct Lockstep {
    int differ = -1;
    int touching = 0;
};
inline Lockstep stepInLockstep(RawWorld& first, RawWorld& second, int frames) {
    const auto& a = first.world.getNonStaticRigidBodies();
    const auto& b = second.world.getNonStaticRigidBodies();
    Lockstep run;
    for (int frame = 0; frame < frames && run.differ < 0; ++frame) {
        first.world.stepSimulation(cphysFixedDt(), 0);
        second.world.stepSimulation(cphysFixedDt(), 0);
        for (int k = 0; k < a.size(); ++k) {
            const btTransform &x = a[k]->getWorldTransform(), &y = b[k]->getWorldTransform();
            if (std::memcmp(&x, &y, sizeof x) != 0 ||
                std::memcmp(&a[k]->getLinearVelocity(), &b[k]->getLinearVelocity(), sizeof(btVector3)) != 0) {
                run.differ = frame;
            }
        }
        int stacked = 0;
        for (int m = 0; m < first.dispatcher.getNumManifolds(); ++m) {
            const btPersistentManifold* p = first.dispatcher.getManifoldByIndexInternal(m);
            stacked += p->getNumContacts() > 0 && !p->getBody0()->isStaticObject() && !p->getBody1()->isStaticObject();
        }
        run.touching = std::max(run.touching, stacked);
    }
    return run;
}

}  // namespace phys_test
