// Clip loading against tinygltf, and forward track sampling against a plain lerp loop.
#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "sampling.h"

// The result is the number of animations read; the benchmark below treats anything but 100 as a
// failed load.
size_t tinygltfLoadAnimations(const std::vector<uint8_t>& bytes);

namespace {

// The fixture directory is a macro that must be defined when compiling. A file that cannot be
// opened gives an empty vector, not an error here, so it is the callers' count checks that notice
// it.
std::vector<uint8_t> readFile(const char* name) {
    std::ifstream f(std::string(ANIM_BENCH_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void BM_ClipsLoadMeshoptGlb(benchmark::State& state) {
    // Read once, outside the timed loop, so that disk access is not measured.
    const std::vector<uint8_t> bytes = readFile("bench_rig_cc.glb");
    for (auto _ : state) {
        const uint32_t set = canimClipsLoad(bytes.data(), bytes.size());
        if (set == 0 || canimClipsCount(set) != 100) state.SkipWithError("load failed");
        // Freed in the same iteration, so sets do not pile up; the time reported therefore
        // includes the destruction.
        canimClipsDestroy(set);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ClipsLoadMeshoptGlb)->Unit(benchmark::kMillisecond);

void BM_TinygltfLoadPlainTwin(benchmark::State& state) {
    const std::vector<uint8_t> bytes = readFile("bench_rig_plain.glb");
    for (auto _ : state) {
        if (tinygltfLoadAnimations(bytes) != 100) state.SkipWithError("load failed");
    }
    // The rate uses this file's own size. The two loaders read different files, so compare their
    // times per iteration rather than their bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TinygltfLoadPlainTwin)->Unit(benchmark::kMillisecond);

constexpr size_t kKeys = 1024;
constexpr int kPerKey = 4;  // samples between two keys

// Builds kKeys keys at 30 per second, about 34.1 s in all. Any path other than rotation gets three
// floats per key.
canim::Track makeTrack(uint8_t path) {
    canim::Track t;
    t.path = path;
    t.width = path == canim::kPathRotation ? 4 : 3;
    for (size_t k = 0; k < kKeys; ++k) {
        t.times.push_back(float(k) / 30.0f);
        const float a = 0.01f * float(k);
        if (t.width == 4) {
            // A unit quaternion turning about y; its angle is 2a, since the sine and cosine take
            // the half angle.
            t.values.insert(t.values.end(), {0.0f, std::sin(a), 0.0f, std::cos(a)});
        } else {
            t.values.insert(t.values.end(), {a, 2 * a, 3 * a});
        }
    }
    return t;
}

/// One forward sweep over the whole track with a kept cursor.
void BM_SampleForward(benchmark::State& state) {
    const canim::Track t = makeTrack(uint8_t(state.range(0)));
    const float step = 1.0f / 30.0f / kPerKey;
    for (auto _ : state) {
        // A new cursor for each sweep, because time starts at 0 again; within the sweep it carries
        // the position from one sample to the next.
        canim::Cursor c;
        float acc = 0.0f;
        // This makes 1023 * 4 = 4092 samples. The last falls at 4091 / 120 s, just before the
        // final key, so no sample lies past the end of the track.
        for (size_t i = 0; i < (kKeys - 1) * kPerKey; ++i) {
            const float time = float(i) * step;
            if (t.width == 4) acc += canim::sampleQuat(t, time, c).y;
            else acc += canim::sampleVec3(t, time, c).y;
        }
        // Uses the sum, so that the compiler cannot drop the sampling as dead work.
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * (kKeys - 1) * kPerKey));
}
BENCHMARK(BM_SampleForward)->Arg(canim::kPathTranslation)->Arg(canim::kPathRotation);

/// The same samples as plain lerps over the same arrays, the key pair of each sample known in
/// advance (no search): the fraction comes from the key times as a sampler's does.
void BM_PlainLerpLoop(benchmark::State& state) {
    const canim::Track t = makeTrack(uint8_t(state.range(0)));
    const size_t w = t.width;
    const float step = 1.0f / 30.0f / kPerKey;
    for (auto _ : state) {
        float acc = 0.0f;
        size_t i = 0;
        for (size_t k = 0; k + 1 < kKeys; ++k) {
            const float* a = &t.values[k * w];
            const float* b = &t.values[(k + 1) * w];
            const float t0 = t.times[k], t1 = t.times[k + 1];
            // i runs on across key pairs and equals 4k + s, which gives the same sample times as
            // BM_SampleForward.
            for (int s = 0; s < kPerKey; ++s, ++i) {
                // With four samples per pair, u takes about 0, 0.25, 0.5 and 0.75 and does not
                // reach 1; that point is the next pair's first sample.
                const float u = (float(i) * step - t0) / (t1 - t0);
                float y = a[1] + (b[1] - a[1]) * u;
                if (w == 4) {  // normalised, as a rotation must be
                    float len2 = 0.0f;
                    for (size_t c = 0; c < 4; ++c) {
                        const float v = a[c] + (b[c] - a[c]) * u;
                        len2 += v * v;
                    }
                    y /= std::sqrt(len2);
                } else {
                    // Adds x and z too, so that all three lerps have to be computed; the rotation
                    // branch already needs all its components for the length.
                    acc += a[0] + (b[0] - a[0]) * u + a[2] + (b[2] - a[2]) * u;
                }
                acc += y;
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * (kKeys - 1) * kPerKey));
}
BENCHMARK(BM_PlainLerpLoop)->Arg(canim::kPathTranslation)->Arg(canim::kPathRotation);

}  // namespace


