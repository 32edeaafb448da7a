// Path queries and crowd updates through cnav against raw Detour making the same calls, on a
// 256 m x 256 m mesh of 32 m tiles with seeded pillars.
#include <nav/cnav.h>

#include "oracle.h"
#include "scenes.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times the same work through cnav and through raw Detour, in two pairs of benchmarks: path
// queries and crowd steps. All four share one Field, built on first use, whose scene feeds both
// the cnav mesh and the oracle, so both sides run on the same geometry and the same start and end
// points. Setup stays ahead of each timed loop.
constexpr int kPairs = 1000;
constexpr int kAgents = 100;

// The oracle is constructed from scene, and members are initialised in declaration order, so scene
// must stay declared first.
struct Field {
    Field() : scene(navtest::build(navtest::openField(256, 32, 11))), oracle(scene) {
        const std::vector<uint8_t> file = scene.lnav();
        mesh = cnavMeshLoad(file.data(), file.size());
        // Seeded points anywhere on the mesh: start i and end i.
        points.resize(size_t(kPairs) * 6);
        // Each point takes 3 floats and a pair takes 6. Pair 3, for example, has its start at
        // floats 18 to 20 (i = 6, seed 7) and its end at 21 to 23 (i = 7, seed 8). Seeds begin at
        // 1 because 0 is replaced by a fixed seed.
        for (int i = 0; i < kPairs * 2; ++i) cnavRandomPoint(mesh, nullptr, 0, uint32_t(i + 1), 0xFFFF, 0, &points[size_t(i) * 3]);
    }
    const float* start(int i) const { return &points[size_t(i) * 6]; }
    const float* end(int i) const { return &points[size_t(i) * 6 + 3]; }

    navtest::NavScene scene;
    navtest::Oracle oracle;
    cnavMesh* mesh = nullptr;
    std::vector<float> points;
};

// A local static is built at the first call, so each benchmark must call this before its loop to
// keep the mesh build out of the timing.
Field& field() {
    static Field f;
    return f;
}

void BM_FindPath(benchmark::State& state) {
    Field& f = field();
    float corners[3 * 256];
    bool partial = false;
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i)
            benchmark::DoNotOptimize(
                cnavFindPath(f.mesh, f.start(i), f.end(i), nullptr, 0xFFFF, 0, corners, 256, &partial));
    }
    // One iteration runs all 1000 queries, so the reported rate is per query, not per batch.
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_FindPath)->Unit(benchmark::kMillisecond);

void BM_FindPathRawDetour(benchmark::State& state) {
    Field& f = field();
    // Built once for the whole run, whereas cnavFindPath builds its filter at every call; that
    // cost is part of the difference between the two results.
    const dtQueryFilter filter = navtest::rawFilter(0xFFFF, 0);
    bool partial = false;
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) benchmark::DoNotOptimize(f.oracle.path(f.start(i), f.end(i), filter, 256, partial));
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_FindPathRawDetour)->Unit(benchmark::kMillisecond);

// The crowd carries its state from one iteration to the next, so later steps time agents further
// along their paths.
void BM_CrowdUpdate(benchmark::State& state) {
    Field& f = field();
    cnavCrowd* crowd = cnavCrowdCreate(f.mesh, kAgents, 0.6f);
    for (int i = 0; i < kAgents; ++i) {
        const int agent = cnavCrowdAdd(crowd, f.start(i), nullptr);
        cnavCrowdSetTarget(crowd, agent, f.end(i));
    }
    std::vector<float> records(size_t(kAgents) * CNAV_AGENT_RECORD);
    for (auto _ : state) {
        cnavCrowdUpdate(crowd, 1.0f / 60.0f);
        benchmark::DoNotOptimize(cnavCrowdRead(crowd, records.data()));
    }
    // A crowd points to its mesh, which stays alive in the shared Field.
    cnavCrowdDestroy(crowd);
    state.SetItemsProcessed(state.iterations() * kAgents);
}
BENCHMARK(BM_CrowdUpdate)->Unit(benchmark::kMicrosecond);

void BM_CrowdUpdateRawDetour(benchmark::State& state) {
    Field& f = field();
    auto crowd = f.oracle.crowd(kAgents, 0.6f);
    const dtCrowdAgentParams params = navtest::defaultAgentParams();
    for (int i = 0; i < kAgents; ++i) {
        const int agent = crowd->addAgent(f.start(i), &params);
        dtPolyRef ref = 0;
        float target[3];
        // Detour wants a polygon reference with the target, so the end point is first snapped with
        // the crowd's own search box and filter. A ref left at 0 makes the move request fail.
        crowd->getNavMeshQuery()->findNearestPoly(f.end(i), crowd->getQueryHalfExtents(), crowd->getFilter(0), &ref,
                                                  target);
        crowd->requestMoveTarget(agent, ref, target);
    }
    std::vector<float> records(size_t(kAgents) * CNAV_AGENT_RECORD);
    for (auto _ : state) {
        crowd->update(1.0f / 60.0f, nullptr);
        // The same read-back: positions, velocities and states of every agent.
        for (int i = 0; i < kAgents; ++i) {
            const dtCrowdAgent* ag = crowd->getAgent(i);
            float* r = &records[size_t(i) * CNAV_AGENT_RECORD];
            for (int k = 0; k < 3; ++k) {
                r[k] = ag->npos[k];
                r[3 + k] = ag->vel[k];
                r[6 + k] = ag->dvel[k];
            }
            // Shifted by one because 0 in the record means no agent; a walking agent, state 1 in
            // Detour, is written as 2.
            r[9] = float(ag->state + 1);
            r[10] = float(ag->targetState);
            r[12] = ag->partial ? 1.0f : 0.0f;
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * kAgents);
}
BENCHMARK(BM_CrowdUpdateRawDetour)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
