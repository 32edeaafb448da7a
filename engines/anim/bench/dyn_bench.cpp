// One dynamic-bone update over many chains: 50 chains of 11 bones (12 particles), 4 constraint
// iterations, 4 capsule colliders, one substep per update.
#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// The benchmark builds identical hanging chains once, then per iteration sways their shared root,
// moves four capsules and updates the chains one after another. Chains share the input pose and
// the output buffers, so each update overwrites the previous chain's result. The simulation state
// lives in the engine under the ids and carries over between iterations.
constexpr uint32_t kChains = 50;
constexpr uint32_t kBones = 11;  // 11 bones and 1 tip: 12 particles

void BM_DynUpdate(benchmark::State& state) {
    canimReset();
    std::vector<int32_t> parents(kBones);
    std::vector<float> pose, bones;
    for (uint32_t i = 0; i < kBones; ++i) {
        parents[i] = int32_t(i) - 1;
        // Bone 0 sits at the origin and the others hang 0.1 below their parent, so bone 10 rests
        // at y = -1.
        pose.insert(pose.end(), {0, i ? -0.1f : 0.0f, 0, 0, 0, 0, 1, 1, 1, 1});
        bones.insert(bones.end(), {0.02f, 0.05f, 0.1f, 9.8f, 60, 0, 0});
    }
    // Index 6 sets 60 substeps per second, which matches the 1/60 s updates below, and index 16
    // sets the 4 iterations. Parameters from index 17 on keep their defaults.
    const float params[17] = {1, 0, 0, 0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 1, 0, 0.5f, 4};
    std::vector<uint32_t> ids;
    for (uint32_t c = 0; c < kChains; ++c) {
        ids.push_back(canimDynCreate(kBones, parents.data(), pose.data(), bones.data(), nullptr, 0, 1));
        canimDynSet(ids.back(), params, 17);
    }
    std::vector<float> outRot(4 * kBones), outPos(3 * kBones);
    float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    float colliders[32];
    float t = 0.0f;
    for (auto _ : state) {
        t += 1.0f / 60.0f;
        root[0] = 0.3f * std::sin(2.0f * t);
        for (int k = 0; k < 4; ++k) {
            // The capsules sit at y = -0.25, -0.5, -0.75 and -1, spread along the chain's rest
            // length.
            const float x = 0.15f * std::cos(t + float(k)), y = -0.25f * float(k + 1);
            const float cap[8] = {x, y, -0.2f, x, y, 0.2f, 0.05f, 0};
            std::copy(cap, cap + 8, colliders + 8 * k);
        }
        for (uint32_t id : ids) {
            benchmark::DoNotOptimize(canimDynUpdate(id, root, pose.data(), colliders, 4, outRot.data(), outPos.data(), 1.0f / 60.0f));
        }
    }
    // Items: particle-substeps (one substep per update).
    state.SetItemsProcessed(int64_t(state.iterations()) * kChains * (kBones + 1));
    canimReset();
}
BENCHMARK(BM_DynUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
