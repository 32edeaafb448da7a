// Hostile inputs at the sizes that once cost minutes or gigabytes: a statics blob whose placements
// all name one long bake range, a decal set at its capacity cap, a tiny KTX2 file that declares a
// 1 GiB zstd level, and a clip file whose animated node ends a chain of 20,000 named nodes.
#include <anim/canim.h>
#include <gl/cmaterial.h>
#include <gl/cparticles.h>
#include <gl/cscene.h>
#include <gl/cstatics.h>

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module.h"

namespace {

struct Engine {
    Engine() { gl::createEngineRecords(); }
    ~Engine() { gl::teardownEngine(); }
};

/// 40,000 placements of kind 0, each naming the same 399,999 bake records (13 MB).
std::vector<uint8_t> overlappingStatics() {
    constexpr uint32_t kPlacements = 40000, kBakes = 400000;
    std::vector<uint32_t> w(11 + 4 + size_t(20) * kPlacements + size_t(6) * kBakes, 0);
    std::memcpy(w.data(), "VPST", 4);
    w[1] = 2;
    w[6] = 1;
    w[7] = kPlacements;
    w[8] = kBakes;
    for (uint32_t i = 0; i < kPlacements; ++i) {
        uint32_t* p = w.data() + 15 + size_t(20) * i;
        p[1] = 0xFFFFFFFFu;
        p[16] = kBakes - 1;
    }
    std::vector<uint8_t> out(w.size() * 4);
    std::memcpy(out.data(), w.data(), out.size());
    return out;
}

// Goal: linear in the blob (once about a minute): at most 50 ms per begin.
void BM_StaticsOverlappingBakeRanges(benchmark::State& state) {
    Engine e;
    const std::vector<uint8_t> blob = overlappingStatics();
    const uint32_t scene = createScene(), parent = createEntity();
    for (auto _ : state) {
        benchmark::DoNotOptimize(staticsBegin(scene, &parent, 1, blob.data(), blob.size()));
        staticsEnd();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_StaticsOverlappingBakeRanges)->Unit(benchmark::kMillisecond);

// Goal: an empty set at the 65,536 cap holds what 16 decals need (once 128 MB); "held_bytes" is
// the CPU image, records, vertex and index buffers of the set after 0 and after 1,000 decals.
void BM_DecalSetAtTheCap(benchmark::State& state) {
    Engine e;
    const uint32_t scene = createScene();
    const std::string path = std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat";
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> package((std::istreambuf_iterator<char>(f)), {});
    const uint32_t material = uint32_t(createMaterialInstanceFromBytes(package.data(), package.size()));
    std::vector<float> record(CPARTICLES_DECAL_FLOATS, 0.0f);
    record[0] = record[4] = record[8] = 1.0f;
    const uint32_t decals = uint32_t(state.range(0));
    size_t held = 0;
    for (auto _ : state) {
        const uint32_t entity = createEntity();
        addEntityToScene(scene, entity);
        createDecalSet(entity, material, 65536);
        for (uint32_t i = 0; i < decals; ++i) addDecal(entity, record.data(), uint32_t(record.size()));
        const gfx::DecalSetRecord& set = gl::getScene(entity)->decalSets.at(entity);
        held = set.vertices.size() * 4 + set.records.size() * 4 + set.vertexBuffer->bytes.size() +
               set.indexBuffer->indices.size() * 4;
        destroyEntity(entity);
    }
    state.counters["held_bytes"] = double(held);
}
BENCHMARK(BM_DecalSetAtTheCap)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

/// An RGBA KTX2 container of side x side whose one level is zstd-compressed zeros.
std::vector<uint8_t> hugeZstdKtx2(uint32_t side) {
    const uint64_t raw = uint64_t(side) * side * 4;
    std::vector<uint8_t> level;
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setPledgedSrcSize(c, raw);
    const std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> chunk(ZSTD_CStreamOutSize());
    for (uint64_t done = 0; done < raw;) {
        const size_t n = size_t(std::min<uint64_t>(zeros.size(), raw - done));
        done += n;
        ZSTD_inBuffer in{zeros.data(), n, 0};
        const ZSTD_EndDirective mode = done == raw ? ZSTD_e_end : ZSTD_e_continue;
        for (bool finished = false; !finished;) {
            ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
            const size_t left = ZSTD_compressStream2(c, &out, &in, mode);
            level.insert(level.end(), chunk.data(), chunk.data() + out.pos);
            finished = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        }
    }
    ZSTD_freeCCtx(c);
    const uint32_t dfdOffset = 80 + 24, dfdLength = 44;
    std::vector<uint8_t> file(dfdOffset + dfdLength, 0);
    const uint8_t id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(file.data(), id, 12);
    const uint32_t head[] = {37, 1, side, side, 0, 0, 1, 1, 2, dfdOffset, dfdLength};
    std::memcpy(file.data() + 12, head, sizeof head);
    file[dfdOffset + 12] = 1;
    file[dfdOffset + 14] = 2;
    const uint64_t entry[3] = {file.size(), level.size(), raw};
    std::memcpy(file.data() + 80, entry, sizeof entry);
    file.insert(file.end(), level.begin(), level.end());
    return file;
}

// Goal: the 16384 x 16384 level (a file of about 33 KB) is checked through a 128 KiB buffer
// (once 1 GiB held for it); the time is that of decompressing 1 GiB of zeros.
void BM_Ktx2HugeZstdLevel(benchmark::State& state) {
    Engine e;
    const std::vector<uint8_t> file = hugeZstdKtx2(16384);
    for (auto _ : state) {
        const int32_t id = createTextureFromKtx2Flags(file.data(), file.size(), 0);
        benchmark::DoNotOptimize(id);
        if (id >= 0) destroyTexture(uint32_t(id));
    }
    state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_Ktx2HugeZstdLevel)->Unit(benchmark::kMillisecond)->Iterations(3);

/// A GLB whose only animated node ends a chain of n named nodes.
std::vector<uint8_t> deepChain(int n) {
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":16}],)"
                       R"("bufferViews":[{"buffer":0,"byteLength":4},{"buffer":0,"byteOffset":4,"byteLength":12}],)"
                       R"("accessors":[{"bufferView":0,"componentType":5126,"count":1,"type":"SCALAR"},)"
                       R"({"bufferView":1,"componentType":5126,"count":1,"type":"VEC3"}],)"
                       R"("animations":[{"channels":[{"sampler":0,"target":{"node":)" +
                       std::to_string(n - 1) + R"(,"path":"translation"}}],"samplers":[{"input":0,"output":1}]}],"nodes":[)";
    for (int i = 0; i < n; ++i) {
        json += (i ? ",{" : "{") + std::string("\"name\":\"node") + std::to_string(i) + "\"";
        if (i + 1 < n) json += ",\"children\":[" + std::to_string(i + 1) + "]";
        json += "}";
    }
    json += "]}";
    while (json.size() % 4) json += ' ';
    std::vector<uint8_t> glb(12);
    auto put32 = [&glb](uint32_t v) {
        glb.insert(glb.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    };
    put32(uint32_t(json.size()));
    put32(0x4E4F534Au);
    glb.insert(glb.end(), json.begin(), json.end());
    put32(16);
    put32(0x004E4942u);
    glb.resize(glb.size() + 16, 0);
    const uint32_t header[3] = {0x46546C67u, 2, uint32_t(glb.size())};
    std::memcpy(glb.data(), header, 12);
    return glb;
}

// Goal: memory and time linear in the file (once 6.8 GB and 5.4 s for 20,000 nodes).
void BM_ClipsOfADeepChain(benchmark::State& state) {
    const std::vector<uint8_t> glb = deepChain(int(state.range(0)));
    for (auto _ : state) {
        const uint32_t set = canimClipsLoad(glb.data(), glb.size());
        benchmark::DoNotOptimize(set);
        canimClipsDestroy(set);
    }
    state.counters["file_bytes"] = double(glb.size());
}
BENCHMARK(BM_ClipsOfADeepChain)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
