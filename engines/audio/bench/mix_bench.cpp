// Mixing cost: 64 mono voices for 10 s of 48 kHz through caudReadFrames, against a floor loop
// that only adds the same clips' samples with per-voice gains into a stereo buffer in the same
// blocks. Counter "us_per_voice_s": microseconds per voice per second of output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio_fixture.h"
#include "module.h"

using namespace audiotest;

namespace {

constexpr uint32_t kVoices = 64;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kSeconds = 10;
constexpr uint32_t kClipFrames = kRate;  // one second, looped

void report(benchmark::State& state) {
    state.counters["us_per_voice_s"] = benchmark::Counter(
        1e6 / (kVoices * kSeconds), benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
}

void BM_MixVoices(benchmark::State& state) {
    EngineScope engine(kRate, 64, 16);
    const float pitch = float(state.range(0)) / 100.0f;
    std::vector<uint32_t> clips;
    for (uint32_t i = 0; i < 4; ++i) clips.push_back(clipOf(sine(200.0 + 50 * i, kRate, kClipFrames), 1));
    for (uint32_t v = 0; v < kVoices; ++v) {
        CaudPlayParams p{-1, 0.01f * float(v + 1), pitch, 1, 0, 0.0f, 0.0f, 0.1f * float(v % 5)};
        caudPlay(clips[v % 4], 0, &p);
    }
    std::vector<float> out(size_t(audio::kBlockFrames) * 2);
    for (auto _ : state) {
        for (uint32_t f = 0; f < kRate * kSeconds; f += audio::kBlockFrames) {
            caudReadFrames(out.data(), audio::kBlockFrames);
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}
BENCHMARK(BM_MixVoices)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_FloorLoop(benchmark::State& state) {
    std::vector<std::vector<float>> clips;
    for (uint32_t i = 0; i < 4; ++i) clips.push_back(sine(200.0 + 50 * i, kRate, kClipFrames));
    std::vector<size_t> cursor(kVoices, 0);
    std::vector<float> gainL(kVoices), gainR(kVoices);
    for (uint32_t v = 0; v < kVoices; ++v) {
        gainL[v] = 0.01f * float(v + 1);
        gainR[v] = gainL[v] * 0.5f;
    }
    std::vector<float> out(size_t(audio::kBlockFrames) * 2);
    for (auto _ : state) {
        for (uint32_t f = 0; f < kRate * kSeconds; f += audio::kBlockFrames) {
            std::fill(out.begin(), out.end(), 0.0f);
            for (uint32_t v = 0; v < kVoices; ++v) {
                const float* a = clips[v % 4].data();
                size_t c = cursor[v];
                for (uint32_t i = 0; i < audio::kBlockFrames; ++i) {
                    out[2 * i] += a[c] * gainL[v];
                    out[2 * i + 1] += a[c] * gainR[v];
                    if (++c == kClipFrames) c = 0;
                }
                cursor[v] = c;
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    report(state);
}
BENCHMARK(BM_FloorLoop)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
