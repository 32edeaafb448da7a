// Five 15-part ragdolls falling onto a ground box: through cphysStep, and the same bodies and
// cone-twist joints stepped by plain Bullet in the same run.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

#include "physics_fixture.h"
#include "ragdoll.h"
#include "ragdoll_figure.h"

namespace {

constexpr int kSteps = 300;
constexpr int kRagdolls = 5;

// Builds the ragdolls in the cphys world, activated with a push; their ids.
std::vector<uint32_t> buildCphysRagdolls() {
    // Shutting down first lets each iteration call this again over the world the last one left.
    cphysShutdown();
    cphysConfigure(CPHYS_DEFAULT_MAX_BODIES, 0, -9.81f, 0);
    cphysInit();
    phys_test::addGround(1);
    const std::vector<float> blob = proving::figureBlob();
    std::vector<uint32_t> ids;
    for (int k = 0; k < kRagdolls; ++k) {
        // Each figure stands 2 m further along and 0.3 m higher than the one before, so they do
        // not all land in the same step.
        const float x = 2.0f * float(k), y = 0.3f * float(k);
        std::vector<uint32_t> pairs;
        std::vector<float> parts, poses;
        for (int i = 0; i < 15; ++i) {
            const proving::FigurePart& p = proving::kFigure[i];
            // Two ids a part, in separate ranges: ragdoll 1 uses 110-124 and 150-164. None meets
            // another ragdoll's or the ground's 1.
            pairs.insert(pairs.end(), {uint32_t(100 * k + i + 10), uint32_t(100 * k + i + 50)});
            // Thirteen numbers a part. The first ten are the same as its pose below, so the figure
            // is activated in the pose it was created in. The offset has to go on both points, or
            // the part would be stretched.
            parts.insert(parts.end(), {p.jx + x, p.jy + y, p.jz, 0, 0, 0, 1, 1, 1, 1, p.tx + x, p.ty + y, p.tz});
            poses.insert(poses.end(), {p.jx + x, p.jy + y, p.jz, 0, 0, 0, 1, 1, 1, 1});
        }
        // The root stays at the origin unturned; the offsets in the parts alone place each figure.
        // The count passed with the pairs is of ids, 30, not of pairs.
        const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
        const uint32_t id = cphysRagdollCreate(root, pairs.data(), uint32_t(pairs.size()), parts.data(),
                                               blob.data(), uint32_t(blob.size()));
        cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 1.5f);
        ids.push_back(id);
    }
    return ids;
}

// The same bodies and joints, copied from the cphys ragdolls, in a stock Bullet world: Bullet's own
// contacts, solver (10 iterations in a random order) and sleeping.
struct RawWorld {
    // The order of the members matters: the world takes the addresses of the four above it, so
    // they are built before it and destroyed after it.
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btBoxShape groundShape{btVector3(50, 1, 50)};
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btConeTwistConstraint>> joints;

    // Needs ragdolls already built and activated, as it reads their live bodies. The copies borrow
    // the originals' collision shapes, so the cphys world must outlive this one.
    explicit RawWorld(const std::vector<uint32_t>& ids) {
        world.setGravity(btVector3(0, -9.81f, 0));
        world.getSolverInfo().m_solverMode |= SOLVER_RANDMIZE_ORDER;
        groundShape.setMargin(0.05f);
        btRigidBody::btRigidBodyConstructionInfo ground(0, nullptr, &groundShape);
        ground.m_startWorldTransform.setIdentity();
        ground.m_startWorldTransform.setOrigin(btVector3(0, -1, 0));
        ground.m_friction = 0.6f;
        bodies.push_back(std::make_unique<btRigidBody>(ground));
        // Bullet lets two bodies touch when each one's group is in the other's mask. The ground
        // (1) accepts 2 and 4; a part (4) accepts 1 and 4, so parts hit the ground and each other.
        world.addRigidBody(bodies.back().get(), 1, 0b0110);
        for (uint32_t id : ids) {
            const phys::Ragdoll* r = phys::builtRagdoll(id);
            std::vector<btRigidBody*> copies;
            for (const phys::RagdollPart& p : r->parts) {
                const btRigidBody& src = *phys::partBody(p)->rb;
                btRigidBody::btRigidBodyConstructionInfo info(p.mass, nullptr,
                                                              const_cast<btCollisionShape*>(src.getCollisionShape()),
                                                              p.inertia);
                info.m_startWorldTransform = src.getWorldTransform();
                info.m_friction = src.getFriction();
                info.m_linearDamping = src.getLinearDamping();
                info.m_angularDamping = src.getAngularDamping();
                bodies.push_back(std::make_unique<btRigidBody>(info));
                btRigidBody* b = bodies.back().get();
                // The construction info holds no velocity, so the push is carried over here.
                b->setLinearVelocity(src.getLinearVelocity());
                world.addRigidBody(b, 4, 0b0101);
                // Keeps the order of r->parts, so that a part's parent index finds its copy. All
                // copies exist before the joints are made, whatever the order of parents and
                // children.
                copies.push_back(b);
            }
            for (size_t i = 0; i < r->parts.size(); ++i) {
                const phys::RagdollPart& p = r->parts[i];
                if (!p.joint) continue;
                auto c = std::make_unique<btConeTwistConstraint>(*copies[size_t(p.parent)], *copies[i],
                                                                 p.joint->getAFrame(), p.joint->getBFrame());
                c->setLimit(p.joint->getSwingSpan1(), p.joint->getSwingSpan2(), p.joint->getTwistSpan(), 1.0f,
                            p.joint->getBiasFactor());
                c->setDamping(0);
                // For a cone-twist joint, axis 0 stands for the whole linear part, not for x
                // alone.
                c->setParam(BT_CONSTRAINT_ERP, 0.8f, 0);
                c->setOverrideNumSolverIterations(p.joint->getOverrideNumSolverIterations());
                // True turns off contacts between the two jointed bodies, which would otherwise
                // push against the joint.
                world.addConstraint(c.get(), true);
                joints.push_back(std::move(c));
            }
        }
    }
    ~RawWorld() {
        // The world owns neither joints nor bodies, and both vectors are destroyed before it, so
        // everything is taken out first. Joints go before bodies because they refer to them.
        for (auto& c : joints) world.removeConstraint(c.get());
        for (auto& b : bodies) world.removeRigidBody(b.get());
    }
};

void BM_RagdollsCphys(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        buildCphysRagdolls();
        state.ResumeTiming();
        for (int i = 0; i < kSteps; ++i) {
            const int n = cphysFrameBegin(cphysFixedDt());
            for (int k = 0; k < n; ++k) cphysStep();
            cphysFrameEnd();
            // Timed as part of the frame; the raw side reads its transforms as the counterpart.
            benchmark::DoNotOptimize(cphysPullRagdolls());
        }
    }
    cphysShutdown();
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_RagdollsCphys)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RagdollsRawBullet(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<uint32_t> ids = buildCphysRagdolls();
        // The cphys world is never stepped here: it is the source of the copies and keeps their
        // shapes alive.
        auto raw = std::make_unique<RawWorld>(ids);
        state.ResumeTiming();
        for (int i = 0; i < kSteps; ++i) {
            // With 0 substeps Bullet advances by exactly the time given, in one step, without its
            // clock or interpolation.
            raw->world.stepSimulation(1.0f / 60.0f, 0);
            float sum = 0;
            for (auto& b : raw->bodies) {
                const btTransform& t = b->getWorldTransform();
                sum += t.getOrigin().y() + t.getRotation().x();
            }
            benchmark::DoNotOptimize(sum);
        }
        state.PauseTiming();
        // Must go before the next buildCphysRagdolls shuts down the world whose shapes it borrows;
        // paused, so its teardown is not timed.
        raw.reset();
        state.ResumeTiming();
    }
    cphysShutdown();
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_RagdollsRawBullet)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
