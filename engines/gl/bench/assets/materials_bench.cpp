// Materials and textures: package hash and parse per byte, one blob out of a large archive
// against plain decompression of its frames, PNG decodes through the workers against one
// decode, and releasing instances among many renderables.
#include <gl/cmaterial.h>
#include <gl/cmesh.h>
#include <gl/cscene.h>
#include <gl/texture_loads.h>

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "material_package.h"
#include "module.h"
#include "texture_loads.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector, not an error.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

/// A real matc package grown to 2 MB by one extra chunk of shader-sized text.
const Bytes& bigPackage() {
    static Bytes p = [] {
        Bytes b = readFile(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat");
        // The 12 is the chunk's own header, an 8-byte tag and a 4-byte length, so the result is
        // exactly 2 MiB. A file of 100,000 bytes gets 1,997,140 bytes of filler. The subtraction
        // is unsigned, so the file has to be smaller than 2 MiB less those 12 bytes.
        const uint32_t extra = uint32_t((2u << 20) - b.size() - 12);
        const uint64_t tag = gl::chunkTag("DIC_EXTR");
        b.insert(b.end(), reinterpret_cast<const uint8_t*>(&tag), reinterpret_cast<const uint8_t*>(&tag) + 8);
        b.insert(b.end(), reinterpret_cast<const uint8_t*>(&extra), reinterpret_cast<const uint8_t*>(&extra) + 4);
        // The literal is 40 characters plus its terminating NUL, so a modulus of 41 repeats it as
        // zero-terminated strings.
        for (uint32_t i = 0; i < extra; ++i) b.push_back(uint8_t("void main() { gl_FragColor = vec4(1); }\n"[i % 41]));
        return b;
    }();
    return p;
}

void BM_PackageHashAndParse(benchmark::State& state) {
    const Bytes& p = bigPackage();
    for (auto _ : state) {
        gfx::MaterialInfo info;
        std::string why;
        benchmark::DoNotOptimize(gl::packageHash(p.data(), p.size()));
        if (!gl::parseMaterialPackage(p.data(), p.size(), info, why)) state.SkipWithError(why.c_str());
    }
    // The rate divides the total bytes by the measured time and the inversion turns that over, so
    // the stored value is seconds per byte: 2 ms for one pass over 2,097,152 bytes gives about
    // 9.5e-10.
    state.counters["ns_per_byte"] = benchmark::Counter(
        double(state.iterations()) * double(p.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Ten 4 MiB frames of poorly compressible tables; the wanted blob sits in the last one.
const Bytes& bigArchive() {
    static Bytes a = [] {
        Bytes out;
        std::mt19937 rng(7);
        for (int f = 0; f < 10; ++f) {
            // The wanted name goes into the tenth frame, so a front-to-back search has nine others
            // to get past.
            const std::string name = f == 9 ? "wanted" : "other" + std::to_string(f);
            Bytes t = {'V', 'P', 'M', 'A', 1, 0, 0, 0, 1, 0, 0, 0};
            // The table is a 12-byte header, one 10-byte entry (offset 4, size 4, name length 2),
            // the name, then the blob. For "wanted" the blob starts at 28 and holds 4,194,276
            // bytes, which makes the frame exactly 4 MiB before compression.
            const uint32_t blobSize = (4u << 20) - 12 - 10 - uint32_t(name.size());
            const uint32_t off = 12 + 10 + uint32_t(name.size());
            const uint16_t len = uint16_t(name.size());
            t.insert(t.end(), reinterpret_cast<const uint8_t*>(&off), reinterpret_cast<const uint8_t*>(&off) + 4);
            t.insert(t.end(), reinterpret_cast<const uint8_t*>(&blobSize),
                     reinterpret_cast<const uint8_t*>(&blobSize) + 4);
            t.insert(t.end(), reinterpret_cast<const uint8_t*>(&len), reinterpret_cast<const uint8_t*>(&len) + 2);
            t.insert(t.end(), name.begin(), name.end());
            // Random values below 64 carry six bits per byte, so entropy coding can save about a
            // quarter and there are hardly any repeats to match.
            for (uint32_t i = 0; i < blobSize; ++i) t.push_back(uint8_t(rng() & 0x3F));
            Bytes z(ZSTD_compressBound(t.size()));
            z.resize(ZSTD_compress(z.data(), z.size(), t.data(), t.size(), 1));
            // Frames are laid end to end with no index between them; a reader finds the next one
            // from the size of the current one.
            out.insert(out.end(), z.begin(), z.end());
        }
        return out;
    }();
    return a;
}

void BM_ArchiveBlob(benchmark::State& state) {
    const Bytes& a = bigArchive();
    for (auto _ : state) {
        size_t size = 0;
        uint8_t* blob = readMaterialArchive(a.data(), a.size(), "wanted", &size);
        if (!blob) state.SkipWithError("no blob");
        // The caller owns the returned block and releases it with free, which also accepts the
        // null of the failed case.
        std::free(blob);
    }
    state.counters["archive_MB"] = double(a.size()) / 1e6;
}

// The baseline for BM_ArchiveBlob: the same ten frames, each decompressed whole into its own
// buffer, with no lookup or blob copy.
void BM_ArchiveFramesDecompressed(benchmark::State& state) {
    const Bytes& a = bigArchive();
    for (auto _ : state) {
        size_t pos = 0;
        while (pos < a.size()) {
            const size_t n = ZSTD_findFrameCompressedSize(a.data() + pos, a.size() - pos);
            const unsigned long long size = ZSTD_getFrameContentSize(a.data() + pos, n);
            // Plain new leaves the bytes unset, while make_unique would add the zeroing of 4 MiB
            // per frame to the measurement.
            std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
            benchmark::DoNotOptimize(ZSTD_decompress(out.get(), size, a.data() + pos, n));
            pos += n;
        }
    }
}

/// A 1024x1024 RGBA PNG of smooth gradients and noise.
const Bytes& png1024() {
    static Bytes png = [] {
        std::vector<uint8_t> px(1024 * 1024 * 4);
        std::mt19937 rng(3);
        // i / 4 is the pixel, so the gradient runs 0 to 255 across the columns, and the four
        // channels get separate noise of 0 to 15. Sums above 255 wrap: column 1023 with noise 15
        // is 270, stored as 14.
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i / 4 % 1024) / 4 + (rng() & 15));
        int n = 0;
        unsigned char* out = stbi_write_png_to_mem(px.data(), 1024 * 4, 1024, 1024, 4, &n);
        Bytes b(out, out + n);
        STBIW_FREE(out);
        return b;
    }();
    return png;
}

// Process-wide CPU time adds up over threads: two workers busy for one second count as two
// seconds.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Gives 1 to 7: sixteen hardware threads give 7, and an unknown count, reported as 0, gives 1. The
// "ratio" counter means something only while this equals the number of threads the loader really
// runs.
unsigned loadWorkers() { return std::clamp(std::thread::hardware_concurrency(), 2u, 8u) - 1; }

double oneDecodeSeconds() {
    // Fetching the PNG before the clock starts keeps its one-time generation out of the first
    // sample.
    const Bytes& png = png1024();
    int w, h, c;
    const auto start = std::chrono::steady_clock::now();
    unsigned char* px = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &c, 4);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    stbi_image_free(px);
    return took.count();
}

void BM_OnePngDecode(benchmark::State& state) {
    const Bytes& png = png1024();
    for (auto _ : state) {
        int w, h, c;
        unsigned char* px = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &c, 4);
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    state.counters["workers"] = double(loadWorkers());
}

/// 100 loads through the workers. "ratio" is the wall time against one decode (timed between
/// batches) x 100 / workers; "cores" is the CPU time the process got per wall second, so a
/// shared machine that lends the workers fewer cores than there are shows it; "cpu_ratio" is
/// the CPU time of the loads against 100 decodes, the overhead whatever the machine's load.
void BM_HundredPngLoads(benchmark::State& state) {
    const Bytes& png = png1024();
    gl::createEngineRecords();
    int done = 0;
    // The counter is a plain int read by the loop below, so the callback has to run on this
    // thread, from within pollTextureLoads.
    auto count = [](unsigned, void* user) { ++*static_cast<int*>(user); };
    double wall = 0, cpu = 0, decode = 1e9;
    for (auto _ : state) {
        state.PauseTiming();
        // The minimum over all batches is kept, as the sample least disturbed by other load; the
        // starting 1e9 gives way to the first real one.
        for (int i = 0; i < 3; ++i) decode = std::min(decode, oneDecodeSeconds());
        state.ResumeTiming();
        done = 0;
        const double cpu0 = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) createTextureAsync(png.data(), png.size(), 0, count, &done);
        while (done < 100) {
            pollTextureLoads();
            // Sleep rather than spin: a spinning poller takes a core from the workers.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpuSeconds() - cpu0;
    }
    gl::teardownEngine();
    const double n = double(state.iterations());
    // With a 10 ms decode and 4 workers the ideal batch is 250 ms, so a measured 300 ms gives 1.2.
    // If those loads used 1.1 s of CPU time, "cores" is 3.67 and "cpu_ratio" is 1.1.
    state.counters["ratio"] = (wall / n) / (decode * 100 / loadWorkers());
    state.counters["cores"] = cpu / wall;
    state.counters["cpu_ratio"] = (cpu / n) / (decode * 100);
    state.counters["workers"] = double(loadWorkers());
}

void BM_ReleaseInstancesAmongRenderables(benchmark::State& state) {
    const Bytes p = readFile(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat");
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0}, nrm[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1}, uv[6] = {};
    const uint16_t idx[3] = {0, 1, 2};
    for (auto _ : state) {
        state.PauseTiming();
        gl::createEngineRecords();
        const int32_t material = createMaterial(p.data(), p.size());
        // These 10,000 instances stay in use by their meshes; only the 1,000 loose ones made
        // afterwards are destroyed under the clock, so the timing shows what the crowd of
        // renderables adds to a release.
        for (int i = 0; i < 10000; ++i) {
            createMeshC(createEntity(), uint32_t(createMaterialInstance(uint32_t(material))), pos, nrm, idx, uv, 3, 3, 0,
                        nullptr, nullptr);
        }
        std::vector<uint32_t> loose;
        for (int i = 0; i < 1000; ++i) loose.push_back(uint32_t(createMaterialInstance(uint32_t(material))));
        state.ResumeTiming();
        for (uint32_t id : loose) destroyMaterialInstance(id);
    }
    gl::teardownEngine();
    state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_PackageHashAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveBlob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveFramesDecompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePngDecode)->Unit(benchmark::kMillisecond);
// Real time is needed because this thread mostly sleeps while the workers decode, so its own CPU
// time would say little.
BENCHMARK(BM_HundredPngLoads)->Unit(benchmark::kMillisecond)->UseRealTime();
// The iteration count is fixed because the untimed setup dwarfs the timed part, and the library
// would otherwise repeat it many times to gather enough measured time.
BENCHMARK(BM_ReleaseInstancesAmongRenderables)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
