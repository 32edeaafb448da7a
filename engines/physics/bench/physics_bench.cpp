// The step against the same scene in stock Bullet configured alike, and the queries against raw
// Bullet worlds holding the same bodies, in the same run.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "falling_boxes.h"
#include "proving.h"

using phys_test::FallingBoxes;
using phys_test::poseAt;
using phys_test::RawWorld;

namespace {

// Stock Bullet as the speed goals measure it: 10 iterations in a random order, islands batched.
const proving::Stock kStockAsGoalsSay{10, true, false};

/// Steps of a falling-boxes run: ten seconds for 1,000 boxes, two for more.
int stepsFor(int boxes) { return boxes <= 1000 ? 600 : 120; }

// Both scenes are built on the first call, whichever is asked for, so callers make that call off
// the clock. A count over 1,000 gets the 10,000-box scene: an Arg of 5,000 would still run the
// large one.
const FallingBoxes& scene(int boxes) {
    static const FallingBoxes small(1000), large(10000);
    return boxes <= 1000 ? small : large;
}

// Each iteration replays the whole run from a freshly built world. An item is one frame, not one
// iteration: 3 iterations of 600 frames report 1,800 items for 1,000 boxes.
void BM_StepCphys(benchmark::State& state) {
    const int boxes = int(state.range(0)), steps = stepsFor(boxes);
    for (auto _ : state) {
        state.PauseTiming();
        scene(boxes).buildCphys();
        state.ResumeTiming();
        for (int i = 0; i < steps; ++i) {
            // One fixed step's worth of time is handed in, and the host answers how many cphysStep
            // calls the frame needs before cphysFrameEnd.
            const int n = cphysFrameBegin(cphysFixedDt());
            for (int k = 0; k < n; ++k) cphysStep();
            cphysFrameEnd();
            // The pull is on the clock as part of the frame's cost.
            benchmark::DoNotOptimize(cphysPullBodies(0));
        }
    }
    cphysShutdown();
    state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_StepCphys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same scene in stock Bullet configured alike (10 iterations, as the speed goals measure it).
void BM_StepStockBullet(benchmark::State& state) {
    const int boxes = int(state.range(0)), steps = stepsFor(boxes);
    const FallingBoxes& s = scene(boxes);
    for (auto _ : state) {
        state.PauseTiming();
        // A new world with the same seed each iteration, built off the clock, so no iteration
        // starts from where the last one left its boxes.
        auto stock = proving::bulletSim(0, kStockAsGoalsSay);
        proving::ShapeDef ground, box;
        ground.kind = proving::ShapeDef::Mesh;
        ground.points = s.groundVertices;
        ground.indices = s.groundIndices;
        const int groundShape = stock->shape(ground), boxShape = stock->shape(box);
        const btQuaternion none = btQuaternion::getIdentity();
        stock->body(groundShape, proving::Motion::Static, 0, btVector3(0, 0, 0), none, 0.6f);
        for (const btVector3& p : s.statics) stock->body(boxShape, proving::Motion::Static, 0, p, none, 0.6f);
        for (const btVector3& p : s.dynamics) stock->body(boxShape, proving::Motion::Dynamic, 1000, p, none, 0.6f);
        state.ResumeTiming();
        for (int i = 0; i < steps; ++i) stock->step();
        state.PauseTiming();
        // Destroyed while paused, so that teardown is not charged to the steps. Timing resumes
        // afterwards because the next PauseTiming, or the end of the loop, expects a running
        // timer.
        stock.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_StepStockBullet)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// 4,900 unit boxes or balls in a 70 x 70 grid 1.1 m apart, dropped 0.7 m onto a flat triangle mesh
// of 0.25 m cells, for 5 s: the cost of a frame, and when the last of them fell asleep (counter
// asleep_s; 99 when some were still awake at the end).
void BM_DropOnFineMesh(benchmark::State& state) {
    const bool boxes = state.range(0) != 0;
    constexpr int kSide = 70, kFrames = 300;
    double asleepAt = 99;
    for (auto _ : state) {
        state.PauseTiming();
        cphysShutdown();
        // Room for 5,000 bodies: the 4,900 dropped ones and the ground, with some to spare.
        cphysConfigure(kSide * kSide + 100, 0, -9.81f, 0);
        cphysInit();
        // 70 x 1.1 / 0.25 is 308 cells, and 9 more make 317, or 79.25 m a side. The outermost
        // bodies' centres are 69 x 1.1 = 75.9 m apart, so the floor reaches past them.
        const uint32_t cells = uint32_t(kSide * 1.1f / 0.25f) + 9;
        const auto groundPose = poseAt(-1, 0, -1);
        cphysBodyCreate(1, phys_test::flatFloor(true, cells, cells, 0.25f), CPHYS_STATIC, 0, 0, 0, 1, groundPose.data());
        const uint32_t shape = boxes ? cphysShapeBox(0.5f, 0.5f, 0.5f) : cphysShapeSphere(0.5f);
        std::vector<uint32_t> bodies;
        for (int i = 0; i < kSide * kSide; ++i) {
            // A centre at 1.2 less the half size of 0.5 leaves the 0.7 m drop. The index runs
            // along x first, then z: body 71 stands at x 1.1, z 1.1.
            const auto pose = poseAt(float(i % kSide) * 1.1f, 1.2f, float(i / kSide) * 1.1f);
            bodies.push_back(cphysBodyCreate(uint32_t(2 + i), shape, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data()));
        }
        state.ResumeTiming();
        asleepAt = 99;
        for (int frame = 1; frame <= kFrames; ++frame) {
            const int n = cphysFrameBegin(cphysFixedDt());
            for (int k = 0; k < n; ++k) cphysStep();
            cphysFrameEnd();
            const int awake = cphysPullBodies(1);
            // Keeps the start of the last unbroken stretch with nobody awake. If all sleep at
            // frame 180 it holds 3.0; a body waking at frame 200 puts it back to 99, and sleep
            // from frame 240 on gives 4.0. The test for 99 stops later quiet frames from moving
            // the time. A real time is at most 300 / 60 = 5, so 99 cannot be mistaken for one.
            if (awake == 0 && asleepAt == 99) asleepAt = frame / 60.0;
            if (awake > 0) asleepAt = 99;
        }
    }
    cphysShutdown();
    state.counters["asleep_s"] = asleepAt;
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_DropOnFineMesh)->ArgName("boxes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

/// Tearing down a world of 10,000 boxes settled on the ground and on each other.
void BM_TeardownCphys(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        scene(10000).buildCphys();
        // Runs 120 frames off the clock so that the world torn down holds the contacts of a landed
        // heap, not boxes still in the air.
        for (int i = 0; i < 120; ++i) {
            const int n = cphysFrameBegin(cphysFixedDt());
            for (int k = 0; k < n; ++k) cphysStep();
            cphysFrameEnd();
        }
        state.ResumeTiming();
        // The only timed call. It also leaves nothing to shut down after the loop.
        cphysShutdown();
    }
}
BENCHMARK(BM_TeardownCphys)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 static boxes on a 100 x 100 grid; rays straight down at random points.
constexpr int kGrid = 100;

// The fixed seed gives the host's queries and raw Bullet the same starts. Box centres run from 0
// to 198 m, each box 1.2 m wide in a 2 m cell, so about 36% of the starts lie above a box and the
// rest above a gap.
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
    // Opens a frame of zero time and runs no step, so the grid stays as built for the queries that
    // follow.
    cphysFrameBegin(0);
}

void BM_RaycastCphys(benchmark::State& state) {
    buildRayGrid();
    const auto starts = rayStarts();
    size_t i = 0;
    float hit[CPHYS_HIT_FLOATS];
    for (auto _ : state) {
        // The 4,096 starts are reused in a circle, as the library picks the number of iterations.
        // A length of 20 from y 10 ends at y -10, the same segment the probe and the raw ray
        // cover.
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
    // Bullet takes a box's margin out of its inner extents, so the outer half size stays 0.6 x 0.5
    // x 0.6.
    box.setMargin(0.05f);
    for (int i = 0; i < kGrid * kGrid; ++i) raw.add(&box, 0, btVector3((i % kGrid) * 2.0f, 0, (i / kGrid) * 2.0f), 1, 6);
    const auto starts = rayStarts();
    size_t i = 0;
    for (auto _ : state) {
        const btVector3& s = starts[i++ % starts.size()];
        const btVector3 to(s.x(), -10.0f, s.z());
        // A new callback for each ray: its closest fraction starts at 1 and shrinks with each hit,
        // so a reused one would cut later rays short.
        btCollisionWorld::ClosestRayResultCallback cb(s, to);
        raw.world.rayTest(s, to, cb);
        benchmark::DoNotOptimize(cb.m_closestHitFraction);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RaycastRawBullet);

// 100 characters walking over a height field with 0.25 m steps every 4 m.
constexpr int kCharacters = 100;

uint32_t buildCharacterWorld(std::vector<uint32_t>& ids) {
    cphysShutdown();
    cphysConfigure(CPHYS_DEFAULT_MAX_BODIES, 0, -9.81f, 0);
    cphysInit();
    const uint32_t side = 129;
    std::vector<float> heights(side * side);
    for (uint32_t z = 0; z < side; ++z) {
        // The integer division makes the terraces: samples 0-7 are at 0, 8-15 at 0.25 and so on, 8
        // samples of 0.5 m being 4 m. Each rise is a ramp across one cell, and the sine adds a
        // ripple of 5 cm along z.
        for (uint32_t x = 0; x < side; ++x) heights[z * side + x] = 0.25f * float(x / 8) + 0.05f * std::sin(0.3f * z);
    }
    const uint32_t field = cphysShapeHeightField(heights.data(), side * side, side, side, nullptr, 0, 0.5f, 1, 1, 1);
    cphysBodyCreate(1, field, CPHYS_STATIC, 0, 0, 0, 1, nullptr);
    const uint32_t capsule = cphysShapeCapsule(0.5f, 0.3f);
    // 0.8 is the half length 0.5 plus the radius 0.3, the distance from the capsule's centre to
    // its tip.
    cphysShapeSetOrigin(capsule, 0, 0.8f, 0);
    ids.clear();
    for (int i = 0; i < kCharacters; ++i) {
        // One lane each, 0.6 m apart, from z 1 to 60.4, inside the field's 64 m.
        const auto pose = poseAt(2.0f, 0.5f, 1.0f + 0.6f * i);
        ids.push_back(cphysCharacterCreate(uint32_t(100 + i), capsule, pose.data(), 45));
    }
    return capsule;
}

void BM_CharactersWalk(benchmark::State& state) {
    std::vector<uint32_t> ids;
    buildCharacterWorld(ids);
    int steps = 0;
    for (auto _ : state) {
        // Puts all characters back at iterations 0, 600, 1,200 and so on, off the clock, so that a
        // long run does not take them across the whole field. The world itself is kept between
        // iterations.
        if (steps++ % 600 == 0) {
            state.PauseTiming();
            for (size_t i = 0; i < ids.size(); ++i) cphysCharacterSetPosition(ids[i], 2.0f, 0.5f, 1.0f + 0.6f * i);
            state.ResumeTiming();
        }
        for (uint32_t id : ids) cphysCharacterMove(id, 2, 0);
        cphysFrameBegin(cphysFixedDt());
        // One step an iteration, whatever count cphysFrameBegin returns, so an iteration is 100
        // character steps.
        cphysStep();
        cphysFrameEnd();
    }
    cphysShutdown();
    state.SetItemsProcessed(state.iterations() * kCharacters);  // character steps
}
BENCHMARK(BM_CharactersWalk)->Unit(benchmark::kMicrosecond);

// The same capsule swept by raw Bullet along the same kind of path, for the sweep's own cost.
// The raw world goes before the cphys world: each restores the Bullet settings it found.
void sweepRaw(benchmark::State& state) {
    RawWorld raw;
    const uint32_t side = 129;
    std::vector<float> verts;
    std::vector<int> idx;
    for (uint32_t z = 0; z < side; ++z) {
        // The height formula and 0.5 m spacing of buildCharacterWorld, repeated by hand: change
        // both together or the two benchmarks no longer cover the same ground.
        for (uint32_t x = 0; x < side; ++x) verts.insert(verts.end(), {x * 0.5f, 0.25f * float(x / 8) + 0.05f * std::sin(0.3f * z), z * 0.5f});
    }
    for (uint32_t z = 0; z + 1 < side; ++z) {
        for (uint32_t x = 0; x + 1 < side; ++x) {
            const int a = int(z * side + x), b = a + 1, c = a + int(side), d = c + 1;
            // Two triangles a cell, both wound so that their normals point up.
            idx.insert(idx.end(), {a, c, d, a, d, b});
        }
    }
    // Bullet keeps pointers into both vectors and copies nothing, so neither may grow or go away
    // while the mesh is in use.
    btTriangleIndexVertexArray array(int(idx.size() / 3), idx.data(), 3 * sizeof(int), int(verts.size() / 3),
                                     verts.data(), 3 * sizeof(float));
    btBvhTriangleMeshShape mesh(&array, true, true);
    raw.add(&mesh, 0, btVector3(0, 0, 0), 1, 6);
    // Bullet takes the radius first, then the full distance between the cap centres: 1.0 here is
    // the half length 0.5 of the characters' capsule.
    btCapsuleShape capsule(0.3f, 1.0f);
    int i = 0;
    for (auto _ : state) {
        // A 5 cm stretch of walk, starting 2 cm above the terrace, ripple aside. For i = 250, x is
        // 14.5 and z is 31; the terrace is int(14.5 / 4) = 3, so y is 0.82 + 0.75 = 1.57. The path
        // repeats after 600 sweeps.
        const float x = 2.0f + 0.05f * float(i % 600), z = 1.0f + 0.6f * float(i % kCharacters);
        const btVector3 from(x, 0.82f + 0.25f * float(int(x / 4)), z), to = from + btVector3(0.05f, -0.01f, 0);
        btCollisionWorld::ClosestConvexResultCallback cb(from, to);
        cb.m_collisionFilterGroup = 2;  // a moving body's layer
        raw.world.convexSweepTest(&capsule, btTransform(btQuaternion::getIdentity(), from),
                                  btTransform(btQuaternion::getIdentity(), to), cb);
        benchmark::DoNotOptimize(cb.m_closestHitFraction);
        ++i;
    }
}

void BM_CapsuleSweepRawBullet(benchmark::State& state) {
    std::vector<uint32_t> ids;
    buildCharacterWorld(ids);
    // A function of its own so that its raw world is destroyed on return, ahead of the shutdown
    // below.
    sweepRaw(state);
    cphysShutdown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapsuleSweepRawBullet);

}  // namespace

BENCHMARK_MAIN();
