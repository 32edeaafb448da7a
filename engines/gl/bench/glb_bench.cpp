// Model loading: reading a large GLB and building its first instance against tinygltf's own
// binary load of the same bytes, and a clone against the first instance.
#include <gl/cmodel.h>

#include <benchmark/benchmark.h>
#include <builder.h>
#include <tiny_gltf.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "module.h"
#include "neighbours.h"

namespace {

/// 5,000 nodes of two primitives of 120 vertices: about 30 MB.
const std::vector<uint8_t>& bigGlb() {
    static const std::vector<uint8_t> bytes = gltftest::bigScene(5000, 2, 120).glb();
    return bytes;
}

/// A fresh engine with model loading set up from the build's archive.
void createEngineWithModels() {
    static const std::vector<uint8_t> archive = [] {
        std::ifstream f(std::string(GL_MATERIALS_DIR) + "/uberarchive.bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    gl::createEngineRecords();
    initGlbSupport(archive.data(), archive.size());
}

void BM_LoadGlbFirstInstance(benchmark::State& state) {
    const std::vector<uint8_t>& b = bigGlb();
    for (auto _ : state) {
        state.PauseTiming();
        createEngineWithModels();
        state.ResumeTiming();
        if (!loadGlb(b.data(), b.size())) state.SkipWithError("refused");
        state.PauseTiming();
        gl::teardownEngine();
        state.ResumeTiming();
    }
    state.counters["MB"] = double(b.size()) / 1e6;
}

void BM_TinyGltfLoadBinary(benchmark::State& state) {
    const std::vector<uint8_t>& b = bigGlb();
    for (auto _ : state) {
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string err, warn;
        if (!loader.LoadBinaryFromMemory(&model, &err, &warn, b.data(), unsigned(b.size()))) {
            state.SkipWithError(err.c_str());
        }
        benchmark::DoNotOptimize(model);
    }
}

void BM_CloneGlb(benchmark::State& state) {
    const std::vector<uint8_t>& b = bigGlb();
    createEngineWithModels();
    const uint32_t root = loadGlb(b.data(), b.size());
    for (auto _ : state) benchmark::DoNotOptimize(gl::cloneGlb(root));
    gl::teardownEngine();
}

BENCHMARK(BM_LoadGlbFirstInstance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyGltfLoadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneGlb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
