// The dynamic-bone pass's bone write-back against the scene's own setter loop over the same
// bone entities: 50 chains of 11 bones, 4 capsule colliders.
#include <gl/cscene.h>
#include <gl/dynbones.h>

#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "module.h"
#include "glue_calls.h"

namespace {

constexpr uint32_t kChains = 50;
constexpr uint32_t kBones = 11;

struct Chains {
    std::vector<std::vector<uint32_t>> bones;
    std::vector<uint32_t> ids;

    Chains() {
        gl::createEngineRecords();
        gl::destroyAnimationResources();
        std::vector<float> blob(28 + 7 * kBones, 0.0f);
        blob[0] = 1;
        blob[1] = float(kBones);
        blob[2] = 7;
        canimDynDefaults(blob.data() + 3);
        for (uint32_t i = 0; i < kBones; ++i) {
            const float bone[7] = {0.02f, 0.05f, 0.1f, 9.8f, 60, 0, 0};
            std::copy(bone, bone + 7, blob.begin() + 28 + 7 * i);
        }
        std::vector<uint32_t> colliders;
        for (int k = 0; k < 4; ++k) {
            const uint32_t e = createEntity();
            setPosition(e, 0.1f * float(k), -0.25f * float(k + 1), 0);
            colliders.push_back(dynamicBoneColliderCreate(e, 0, 0, -0.2f, 0, 0, 0.2f, 0.05f, 0));
        }
        for (uint32_t c = 0; c < kChains; ++c) {
            const uint32_t anchor = createEntity();
            std::vector<uint32_t> b;
            for (uint32_t i = 0; i < kBones; ++i) {
                const uint32_t e = createEntity();
                setParent(e, i ? b.back() : anchor, false);
                if (i) setPosition(e, 0, -0.1f, 0);
                b.push_back(e);
            }
            ids.push_back(dynamicBoneCreate(anchor, b.data(), kBones, blob.data(), uint32_t(blob.size()), nullptr, 0));
            dynamicBoneSetColliders(ids.back(), colliders.data(), 4);
            bones.push_back(b);
        }
        gl::updateDynamicBones(1.0f / 60.0f);  // places the chains
    }
    ~Chains() {
        gl::destroyAnimationResources();
        gl::teardownEngine();
    }
};

/// The whole pass: reads, collider records, the simulation and the write-back.
void BM_DynBonesPass(benchmark::State& state) {
    Chains chains;
    for (auto _ : state) gl::updateDynamicBones(1.0f / 60.0f);
    state.SetItemsProcessed(int64_t(state.iterations()) * kChains * kBones);
}
BENCHMARK(BM_DynBonesPass)->Unit(benchmark::kMicrosecond);

/// The simulation alone over the same chains and inputs: the pass minus this is its reads and
/// write-back.
void BM_DynBonesStepOnly(benchmark::State& state) {
    Chains chains;
    gl::Module& m = gl::module();
    for (auto _ : state) {
        for (auto& [id, rec] : m.dynRecs) {
            const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
            canimDynUpdate(rec.chain, root, rec.pose.data(), rec.colliderData.data(), uint32_t(rec.colliderData.size() / 8),
                           rec.outRot.data(), rec.outPos.data(), 1.0f / 60.0f);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChains * kBones);
}
BENCHMARK(BM_DynBonesStepOnly)->Unit(benchmark::kMicrosecond);

/// The scene's own setter over the same bones: one setMatrix per bone.
void BM_DynBonesSetterLoop(benchmark::State& state) {
    Chains chains;
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.1f, 0, 1};
    for (auto _ : state) {
        m[12] += 1e-6f;
        for (const auto& b : chains.bones) {
            for (uint32_t i = 0; i < kBones; ++i) setMatrix(b[i], m);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChains * kBones);
}
BENCHMARK(BM_DynBonesSetterLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
