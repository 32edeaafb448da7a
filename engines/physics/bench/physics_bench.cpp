// The step and the queries against the same scenes in raw Bullet, in the same run.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <random>
#include <vector>

#include "physics_fixture.h"

using phys_test::poseAt;

namespace {

constexpr int kSteps = 600;

// The falling-boxes scene: a 40 x 40 ground mesh, 100 static boxes, 1,000 dynamic boxes above.
struct Scene {
    std::vector<float> groundVertices;
    std::vector<uint32_t> groundIndices;
    std::vector<btVector3> statics, dynamics;
    Scene() {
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
        for (int i = 0; i < 1000; ++i) {
            dynamics.emplace_back((i % 10) * 1.5f - 7.5f + 0.1f * (i / 100), 3.0f + (i / 100) * 1.5f,
                                  ((i / 10) % 10) * 1.5f - 7.5f);
        }
    }
};

const Scene& scene() {
    static Scene s;
    return s;
}

void buildCphysScene() {
    const Scene& s = scene();
    cphysShutdown();
    cphysConfigure(CPHYS_DEFAULT_MAX_BODIES, 0, -9.81f, 0);
    cphysInit();
    const uint32_t ground = cphysShapeMesh(s.groundVertices.data(), uint32_t(s.groundVertices.size() / 3),
                                           s.groundIndices.data(), uint32_t(s.groundIndices.size()), 0, 1, 1, 1);
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    uint32_t entity = 1;
    cphysBodyCreate(entity++, ground, CPHYS_STATIC, 0, 0, 0, 1, nullptr);
    for (const btVector3& p : s.statics) {
        const auto pose = poseAt(p.x(), p.y(), p.z());
        cphysBodyCreate(entity++, box, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
    }
    for (const btVector3& p : s.dynamics) {
        const auto pose = poseAt(p.x(), p.y(), p.z());
        cphysBodyCreate(entity++, box, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
    }
}

// The same scene in plain Bullet, with the same body settings.
struct RawWorld {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    std::unique_ptr<btTriangleIndexVertexArray> groundArray;
    std::unique_ptr<btBvhTriangleMeshShape> ground;
    btBoxShape box{btVector3(0.5f, 0.5f, 0.5f)};
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<int> indices;

    RawWorld() {
        world.setGravity(btVector3(0, -9.81f, 0));
        box.setMargin(0.05f);
    }
    ~RawWorld() {
        for (auto& b : bodies) world.removeRigidBody(b.get());
    }
    void add(btCollisionShape* shape, float mass, const btVector3& p, int group, int mask) {
        btVector3 inertia(0, 0, 0);
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        info.m_startWorldTransform.setIdentity();
        info.m_startWorldTransform.setOrigin(p);
        info.m_friction = 0.6f;
        info.m_linearDamping = info.m_angularDamping = 0.05f;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        world.addRigidBody(bodies.back().get(), group, mask);
    }
    void buildFallingBoxes() {
        const Scene& s = scene();
        indices.assign(s.groundIndices.begin(), s.groundIndices.end());
        groundArray = std::make_unique<btTriangleIndexVertexArray>(
            int(indices.size() / 3), indices.data(), 3 * sizeof(int), int(s.groundVertices.size() / 3),
            const_cast<float*>(s.groundVertices.data()), 3 * sizeof(float));
        ground = std::make_unique<btBvhTriangleMeshShape>(groundArray.get(), true, true);
        add(ground.get(), 0, btVector3(0, 0, 0), 1, 6);
        for (const btVector3& p : s.statics) add(&box, 0, p, 1, 6);
        for (const btVector3& p : s.dynamics) add(&box, 1000, p, 2, 3);
    }
};

void BM_StepCphys(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        buildCphysScene();
        state.ResumeTiming();
        for (int i = 0; i < kSteps; ++i) {
            const int n = cphysFrameBegin(cphysFixedDt());
            for (int k = 0; k < n; ++k) cphysStep();
            cphysFrameEnd();
            benchmark::DoNotOptimize(cphysPullBodies(0));
        }
    }
    cphysShutdown();
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_StepCphys)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StepRawBullet(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto raw = std::make_unique<RawWorld>();
        raw->buildFallingBoxes();
        state.ResumeTiming();
        for (int i = 0; i < kSteps; ++i) {
            raw->world.stepSimulation(1.0f / 60.0f, 0);
            float sum = 0;
            auto& moving = raw->world.getNonStaticRigidBodies();
            for (int k = 0; k < moving.size(); ++k) {
                if (moving[k]->isActive()) sum += moving[k]->getWorldTransform().getOrigin().y();
            }
            benchmark::DoNotOptimize(sum);
        }
        state.PauseTiming();
        raw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_StepRawBullet)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 static boxes on a 100 x 100 grid; rays straight down at random points.
constexpr int kGrid = 100;

std::vector<btVector3> rayStarts() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, kGrid * 2.0f);
    std::vector<btVector3> out;
    for (int i = 0; i < 4096; ++i) out.emplace_back(u(rng), 10.0f, u(rng));
    return out;
}

void buildRayGrid() {
    cphysShutdown();
    cphysConfigure(20000, 0, -9.81f, 0);
    cphysInit();
    const uint32_t box = cphysShapeBox(0.6f, 0.5f, 0.6f);
    for (int i = 0; i < kGrid * kGrid; ++i) {
        const auto pose = poseAt((i % kGrid) * 2.0f, 0, (i / kGrid) * 2.0f);
        cphysBodyCreate(uint32_t(i + 1), box, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
    }
    cphysFrameBegin(0);
}

void BM_RaycastCphys(benchmark::State& state) {
    buildRayGrid();
    const auto starts = rayStarts();
    size_t i = 0;
    float hit[CPHYS_HIT_FLOATS];
    for (auto _ : state) {
        const btVector3& s = starts[i++ % starts.size()];
        benchmark::DoNotOptimize(cphysRaycast(hit, s.x(), s.y(), s.z(), 0, -1, 0, 20));
    }
    cphysShutdown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RaycastCphys);

void BM_ProbeGroundCphys(benchmark::State& state) {
    buildRayGrid();
    const auto starts = rayStarts();
    size_t i = 0;
    float hit[CPHYS_HIT_FLOATS];
    for (auto _ : state) {
        const btVector3& s = starts[i++ % starts.size()];
        benchmark::DoNotOptimize(cphysProbeGround(0, hit, s.x(), s.y(), s.z(), s.x(), -10, s.z()));
    }
    cphysShutdown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProbeGroundCphys);

void BM_RaycastRawBullet(benchmark::State& state) {
    RawWorld raw;
    btBoxShape box(btVector3(0.6f, 0.5f, 0.6f));
    box.setMargin(0.05f);
    for (int i = 0; i < kGrid * kGrid; ++i) raw.add(&box, 0, btVector3((i % kGrid) * 2.0f, 0, (i / kGrid) * 2.0f), 1, 6);
    const auto starts = rayStarts();
    size_t i = 0;
    for (auto _ : state) {
        const btVector3& s = starts[i++ % starts.size()];
        const btVector3 to(s.x(), -10.0f, s.z());
        btCollisionWorld::ClosestRayResultCallback cb(s, to);
        raw.world.rayTest(s, to, cb);
        benchmark::DoNotOptimize(cb.m_closestHitFraction);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RaycastRawBullet);

}  // namespace

BENCHMARK_MAIN();
