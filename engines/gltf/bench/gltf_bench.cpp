// Loading and reading assets against tinygltf, meshopt decoding at load against the bare
// decoders, and a bulk accessor read against a plain conversion loop. Goals: load and read at
// most half of tinygltf's load time; decoding within 1.1x of the decoders; bulk normalized SHORT
// VEC3 within 1.5x of the plain loop.
#include <gltf/gltf.h>

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "builder.h"
#include "internal.h"

namespace {

// The static is filled on the first call and reused afterwards, so the file is read once per run.
// The benchmarks take the reference before their timing loops, which keeps the read out of the
// measured time.
const std::vector<uint8_t>& engineGlb() {
    static const std::vector<uint8_t> bytes = gltftest::readFile(
        "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb");
    return bytes;
}

const std::vector<uint8_t>& bigGlb() {
    static const std::vector<uint8_t> bytes = gltftest::bigScene(5000, 2, 120).glb();
    return bytes;
}

const std::vector<uint8_t>& engineCc() {
    static const std::vector<uint8_t> bytes =
        gltftest::readFile(std::string(GLTF_FIXTURES) + "/engine_cc.glb");
    return bytes;
}

// 0 picks the file on disk and any other value the generated scene, matching the "big" argument
// that both load benchmarks register.
const std::vector<uint8_t>& asset(int which) { return which == 0 ? engineGlb() : bigGlb(); }

// Reports success without decoding anything, since gltf::load doesn't decode images either;
// otherwise tinygltf's time would include work the other side never does.
bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
               const unsigned char*, int, void*) {
    return true;
}

// Load, then read every accessor as floats.
void BM_LoadAndRead(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = asset(int(state.range(0)));
    // Declared outside the loop so its capacity survives between accessors and iterations; once it
    // has held the largest accessor, resizing allocates nothing.
    std::vector<float> out;
    for (auto _ : state) {
        const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
        if (!r) state.SkipWithError(r.error.c_str());
        for (const gltf::Accessor& a : r.document->accessors) {
            // unpackFloats refuses an output shorter than count × components, so a VEC3 accessor
            // of 100 elements needs 300 floats. Widening count first keeps the product from
            // wrapping at 32 bits.
            out.resize(size_t(a.count) * gltf::componentCount(a.type));
            benchmark::DoNotOptimize(gltf::unpackFloats(a, out));
        }
    }
    // Counts the input's size, not the floats produced, so the rate compares directly with
    // BM_TinygltfLoad.
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LoadAndRead)->Arg(0)->Arg(1)->ArgNames({"big"})->Unit(benchmark::kMillisecond);

void BM_TinygltfLoad(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = asset(int(state.range(0)));
    for (auto _ : state) {
        tinygltf::TinyGLTF loader;
        // Must be set before the load call. The loader and model are rebuilt in each iteration, so
        // their construction and destruction are timed, as the document's are in BM_LoadAndRead.
        loader.SetImageLoader(skipImage, nullptr);
        tinygltf::Model model;
        std::string err, warn;
        if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size()))) {
            state.SkipWithError(err.c_str());
        }
        benchmark::DoNotOptimize(model.accessors.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TinygltfLoad)->Arg(0)->Arg(1)->ArgNames({"big"})->Unit(benchmark::kMillisecond);

// Times the whole load of the compressed asset, parsing and validation included; BM_MeshoptDecode
// isolates the decoding share of it.
void BM_MeshoptLoad(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = engineCc();
    for (auto _ : state) {
        const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
        if (!r) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.document.get());
    }
}
BENCHMARK(BM_MeshoptLoad)->Unit(benchmark::kMicrosecond);

// The load's decoding step alone (checks, one block, decoders and filters) on a loaded document.
void BM_MeshoptDecode(benchmark::State& state) {
    // Loaded outside the loop so that parsing stays untimed.
    const gltf::LoadResult r = gltf::load(engineCc().data(), engineCc().size());
    if (!r) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    // The document is this benchmark's alone: decoding again replaces its decoded views.
    const auto doc = std::const_pointer_cast<gltf::Document>(r.document);
    std::string error;
    for (auto _ : state) {
        if (!gltf::decodeMeshoptViews(*doc, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(doc->meshoptViews.get());
    }
}
BENCHMARK(BM_MeshoptDecode)->Unit(benchmark::kMicrosecond);

// The same streams through the decoders directly, into fresh buffers as the load makes them.
void BM_MeshoptDirect(benchmark::State& state) {
    // r has to outlive the loop: the buffers' data spans point into storage the document owns.
    const gltf::LoadResult r = gltf::load(engineCc().data(), engineCc().size());
    if (!r) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const gltf::Document& doc = *r.document;
    for (auto _ : state) {
        for (const gltf::BufferView& v : doc.bufferViews) {
            // The meshopt record is only valid on compressed views.
            if (!v.isCompressed) continue;
            const gltf::Meshopt& m = v.meshopt;
            // The stream is located by the meshopt record's own buffer and offset, not by the
            // view's, which describe the uncompressed layout.
            const uint8_t* src = doc.buffers[m.buffer].data.data() + m.byteOffset;
            // Left uninitialised, so no time goes into zeroing bytes the decoder is about to
            // write. The size is that of the decoded data: 1000 elements of stride 16 take 16000
            // bytes.
            const auto out = std::make_unique_for_overwrite<uint8_t[]>(size_t(m.count) * m.byteStride);
            using Mode = gltf::Meshopt::Mode;
            if (m.mode == Mode::Attributes) {
                meshopt_decodeVertexBuffer(out.get(), m.count, m.byteStride, src, m.byteLength);
            } else if (m.mode == Mode::Triangles) {
                meshopt_decodeIndexBuffer(out.get(), m.count, m.byteStride, src, m.byteLength);
            } else {
                meshopt_decodeIndexSequence(out.get(), m.count, m.byteStride, src, m.byteLength);
            }
            // Filters rewrite the decoded bytes in place, so they must follow the decoder. With
            // Filter::None no branch runs and the bytes stay as decoded.
            if (m.filter == gltf::Meshopt::Filter::Octahedral) {
                meshopt_decodeFilterOct(out.get(), m.count, m.byteStride);
            } else if (m.filter == gltf::Meshopt::Filter::Quaternion) {
                meshopt_decodeFilterQuat(out.get(), m.count, m.byteStride);
            } else if (m.filter == gltf::Meshopt::Filter::Exponential) {
                meshopt_decodeFilterExp(out.get(), m.count, m.byteStride);
            }
            benchmark::DoNotOptimize(out.get());
        }
    }
}
BENCHMARK(BM_MeshoptDirect)->Unit(benchmark::kMicrosecond);

constexpr uint32_t kShortVertices = 1000000;

std::vector<int16_t> shortData() {
    std::vector<int16_t> v(size_t(kShortVertices) * 3);
    // Repeatable scattered values, identical for both benchmarks that use them. The product is
    // shifted first and the cast keeps its low 16 bits: i = 1 gives 40503, stored as -25033.
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(i * 2654435761u >> 16);
    return v;
}

void BM_BulkShortVec3(benchmark::State& state) {
    const std::vector<int16_t> data = shortData();
    gltftest::Builder b;
    // The view is sized in bytes and the accessor in vertices: 3,000,000 shorts make 6,000,000
    // bytes, read as 1,000,000 VEC3 elements. 5122 is ComponentType::Short.
    b.addAccessor(b.addView(data.data(), data.size() * 2), 5122, kShortVertices, "VEC3", true);
    const std::vector<uint8_t> bytes = b.glb();
    const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
    std::vector<float> out(data.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(gltf::unpackFloats(r.document->accessors[0], out));
        benchmark::ClobberMemory();
    }
    // An item is one vertex, not one short, here and in the plain loop, so the two rates compare
    // directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kShortVertices);
}
BENCHMARK(BM_BulkShortVec3)->Unit(benchmark::kMicrosecond);

void BM_PlainShortLoop(benchmark::State& state) {
    const std::vector<int16_t> data = shortData();
    std::vector<float> out(data.size());
    for (auto _ : state) {
        // glTF's rule for normalized shorts: 32767 gives 1, while -32768 would give slightly less
        // than -1 and is clamped.
        for (size_t i = 0; i < data.size(); ++i) out[i] = std::max(data[i] / 32767.0f, -1.0f);
        // Exposes the output's address so that the clobber below forces the stores to count as
        // used; without the pair the compiler could drop the loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kShortVertices);
}
BENCHMARK(BM_PlainShortLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
