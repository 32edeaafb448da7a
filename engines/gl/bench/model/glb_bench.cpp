// Model loading: reading a large GLB and building its first instance against tinygltf's own
// binary load of the same bytes, Debian's glTF samples both accept (images decoded) against
// tinygltf's loads of the same files, and a clone against the first instance.
#include <gl/cmodel.h>
#include <gl/cscene.h>

#include <benchmark/benchmark.h>
#include <builder.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "glb_loads.h"
#include "module.h"
#include "model_calls.h"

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

/// `meshes` meshes of one triangle each, all naming one POSITION accessor of 3 vertices a mesh
/// (and one index accessor), each shown at its own node: a file of a few hundred bytes a mesh.
std::vector<uint8_t> sharedAccessorGlb(int meshes) {
    gltftest::Builder b;
    std::vector<float> positions(size_t(meshes) * 9);
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = float(i % 7) * 0.1f;
    const uint32_t pos = b.addAccessor(b.addView(positions.data(), positions.size() * 4), 5126, uint32_t(meshes) * 3,
                                       "VEC3", false, 0, ",\"min\":[0,0,0],\"max\":[1,1,1]");
    const uint32_t corners[] = {0, 1, 2};
    const uint32_t idx = b.addAccessor(b.addView(corners, sizeof corners), 5125, 3, "SCALAR");
    for (int m = 0; m < meshes; ++m) {
        b.add("meshes", "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                            "},\"indices\":" + std::to_string(idx) + "}]}");
        b.add("nodes", "{\"mesh\":" + std::to_string(m) + "}");
    }
    return b.glb();
}

void BM_LoadGlbSharedAccessor(benchmark::State& state) {
    const std::vector<uint8_t> bytes = sharedAccessorGlb(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        createEngineWithModels();
        state.ResumeTiming();
        if (!loadGlb(bytes.data(), bytes.size())) state.SkipWithError("refused");
        state.PauseTiming();
        gl::teardownEngine();
        state.ResumeTiming();
    }
}

bool tinyLoad(const std::vector<uint8_t>& bytes, bool binary, tinygltf::Model& model) {
    tinygltf::TinyGLTF loader;
    std::string err, warn;
    return binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size()))
                  : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                               unsigned(bytes.size()), "");
}

/// Debian's samples held in one file (GLB, or JSON with data URIs) that both loaders accept.
struct Sample {
    std::vector<uint8_t> bytes;
    bool binary;
};
const std::vector<Sample>& samples() {
    static const std::vector<Sample> list = [] {
        std::vector<Sample> out;
        std::vector<std::filesystem::path> paths;
        for (const auto& f : std::filesystem::recursive_directory_iterator("/usr/share/assimp/models/glTF2")) {
            const std::string ext = f.path().extension().string();
            if (f.is_regular_file() && (ext == ".glb" || ext == ".gltf")) paths.push_back(f.path());
        }
        std::sort(paths.begin(), paths.end());
        createEngineWithModels();
        gl::setGlbLoadSlots(0);
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            Sample s{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), path.extension() == ".glb"};
            tinygltf::Model model;
            if (loadGlb(s.bytes.data(), s.bytes.size()) && tinyLoad(s.bytes, s.binary, model)) out.push_back(std::move(s));
        }
        gl::teardownEngine();
        return out;
    }();
    return list;
}

/// Every sample loaded, each instance made with its images decoded, then destroyed, as tinygltf's
/// models are. One engine serves every iteration, as in a running app: an engine torn down and
/// made again each time would hand the loads freshly mapped memory (its physics pools alone are
/// megabytes), timing page faults tinygltf's loop never sees.
void BM_LoadSamples(benchmark::State& state) {
    const std::vector<Sample>& list = samples();
    createEngineWithModels();
    gl::setGlbLoadSlots(0);
    std::vector<uint32_t> roots;
    for (auto _ : state) {
        for (const Sample& s : list) {
            const uint32_t root = loadGlb(s.bytes.data(), s.bytes.size());
            if (!root) state.SkipWithError("refused");
            roots.push_back(root);
        }
        for (uint32_t root : roots) destroyEntity(root);
        roots.clear();
    }
    gl::teardownEngine();
    state.counters["files"] = double(list.size());
}

/// tinygltf's loads of the same files, which decode their images too.
void BM_TinyGltfLoadSamples(benchmark::State& state) {
    const std::vector<Sample>& list = samples();
    for (auto _ : state) {
        for (const Sample& s : list) {
            tinygltf::Model model;
            if (!tinyLoad(s.bytes, s.binary, model)) state.SkipWithError("refused");
            benchmark::DoNotOptimize(model);
        }
    }
    state.counters["files"] = double(list.size());
}

BENCHMARK(BM_LoadSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyGltfLoadSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGlbFirstInstance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyGltfLoadBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneGlb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGlbSharedAccessor)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
