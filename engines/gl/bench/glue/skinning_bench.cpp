// The skinning flush of 200 dirty models of 65 joints against the same bone matrices computed in
// a plain loop over the same records.
#include <gl/cscene.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gltf_builder.h"
#include "module.h"
#include "glue_calls.h"
#include "skinning.h"

namespace {

// Times recomputing the bone matrices of 200 instances of one in-memory glTF document, once
// through the engine's skinning flush and once through a bare loop of matrix products. Both
// benchmarks use one shared set of instances, built at the first request and torn down at program
// exit. Each reports 200 x 65 = 13,000 bones per iteration, so their items-per-second figures
// compare directly.
constexpr int kModels = 200;
constexpr uint32_t kJoints = 65;

struct Models {
    std::vector<uint32_t> roots;
    Models() {
        gl::createEngineRecords();
        gltest::GltfBuilder b;
        const uint32_t pos = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
        // Twelve shorts in groups of four give each of the three vertices four joints; the
        // matching weights sum to 1 per vertex.
        const uint32_t jn = b.shorts({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "VEC4", 4);
        const uint32_t wt = b.floats({0.4f, 0.3f, 0.2f, 0.1f, 0.4f, 0.3f, 0.2f, 0.1f, 0.4f, 0.3f, 0.2f, 0.1f}, "VEC4", 4);
        std::vector<float> ibm;
        for (uint32_t j = 0; j < kJoints; ++j) {
            // Column-major, so the translation sits in elements 12 to 14: joint 3 gets (0, -0.3,
            // 0).
            ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.1f * float(j), 0, 1});
        }
        const uint32_t ib = b.floats(ibm, "MAT4", 16);
        // The mesh takes node 0, so joint j is node j + 1 both in the children lists and in the
        // skin's joint list.
        std::string nodes = R"({"name":"Mesh","mesh":0,"skin":0})", joints;
        for (uint32_t j = 0; j < kJoints; ++j) {
            std::string children;
            // Joints form a binary tree: joint 31 has children 63 and 64, written as nodes 64 and
            // 65, while joint 32 would start at 65 and is a leaf.
            for (uint32_t c : {2 * j + 1, 2 * j + 2}) {
                if (c < kJoints) children += (children.empty() ? "" : ",") + std::to_string(c + 1);
            }
            nodes += R"(,{"name":"Bone)" + std::to_string(j) + R"(","translation":[0,0.1,0])" +
                     (children.empty() ? "" : R"(,"children":[)" + children + "]") + "}";
            joints += (j ? "," : "") + std::to_string(j + 1);
        }
        auto doc = b.load(R"("nodes":[)" + nodes + R"(],"scenes":[{"nodes":[0,1]}],"meshes":[{"primitives":[{)"
                          R"("attributes":{"POSITION":)" + std::to_string(pos) + R"(,"JOINTS_0":)" +
                          std::to_string(jn) + R"(,"WEIGHTS_0":)" + std::to_string(wt) + R"(}}]}],)"
                          R"("skins":[{"joints":[)" + joints + R"(],"inverseBindMatrices":)" + std::to_string(ib) + "}]");
        for (int i = 0; i < kModels; ++i) roots.push_back(gl::glbInstanceFromDocument(doc));
        gl::flushSkinning();
    }
    ~Models() { gl::teardownEngine(); }
};

Models& models() {
    static Models m;
    return m;
}

void BM_FlushSkinning(benchmark::State& state) {
    Models& m = models();
    for (auto _ : state) {
        for (uint32_t root : m.roots) gl::markSkinDirty(root);
        gl::flushSkinning();
    }
    state.SetItemsProcessed(state.iterations() * kModels * kJoints);
}
BENCHMARK(BM_FlushSkinning)->Unit(benchmark::kMicrosecond);

/// The same bone matrices (mesh world inverse x joint world x inverse bind) in a plain loop.
void BM_PlainBoneLoop(benchmark::State& state) {
    Models& m = models();
    // Entity and matrix lookups are resolved before timing. The stored pointers refer to
    // engine-owned records, so no entity or model may be created or destroyed while the work list
    // is in use.
    gfx::Engine& e = *gl::module().engine;
    struct Work {
        const gfx::EntityRecord* mesh;
        std::vector<const gfx::EntityRecord*> joints;
        const std::vector<glm::mat4>* ibm;
        std::vector<glm::mat4> out;
    };
    std::vector<Work> work;
    for (uint32_t root : m.roots) {
        const gfx::GlbInstance& inst = gl::module().glbInstances.at(root);
        Work w{e.entities.get(inst.nodeEntities[0]), {}, &gl::module().skins.models.at(root).inverseBind[0]->matrices,
               std::vector<glm::mat4>(kJoints)};
        for (uint32_t j : inst.skinJoints[0]) w.joints.push_back(e.entities.get(j));
        work.push_back(std::move(w));
    }
    for (auto _ : state) {
        for (Work& w : work) {
            // The mesh inverse is taken once per model and reused for its 65 joints.
            const glm::mat4 v = glm::inverse(w.mesh->world.get());
            for (size_t k = 0; k < w.joints.size(); ++k) w.out[k] = v * w.joints[k]->world.get() * (*w.ibm)[k];
            benchmark::DoNotOptimize(w.out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kModels * kJoints);
}
BENCHMARK(BM_PlainBoneLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
