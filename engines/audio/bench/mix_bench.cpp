// Mixing cost: 64 mono voices for 10 s of 48 kHz through caudReadFrames, against a floor loop
// that only adds the same clips' samples with per-voice gains into a stereo buffer in the same
// blocks. Counter "per_voice_s": time per voice per second of output. Then spatial
// voices against plain ones, binaural rendering, and buses running all their effects.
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
    state.counters["per_voice_s"] = benchmark::Counter(
        kVoices * kSeconds,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

// Goal: a create costs the same with 65,535 sources alive as with none (once every create scanned
// every record: 70,000 took 7.9 s): the cap's worth of creates, then destroying and re-creating
// every other one.
void BM_CreateSourcesToTheCap(benchmark::State& state) {
    EngineScope engine(kRate, 64, 16);
    for (auto _ : state) {
        for (uint32_t i = 0; i < CAUD_MAX_SOURCES; ++i) benchmark::DoNotOptimize(caudSourceCreate());
        for (uint32_t h = 1; h <= CAUD_MAX_SOURCES; h += 2) caudSourceDestroy(h);
        for (uint32_t h = 1; h <= CAUD_MAX_SOURCES; h += 2) benchmark::DoNotOptimize(caudSourceCreate());
        state.PauseTiming();
        caudReset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateSourcesToTheCap)->Unit(benchmark::kMillisecond);

}  // namespace
/// 64 voices on sources around the listener (gains, cones, doppler) against the same plain:
/// 0 plain, 1 spatial and still, 2 spatial and moving (doppler resamples every voice).
void BM_MixSpatial(benchmark::State& state) {
    EngineScope engine(kRate, 64, 16);
    const bool spatial = state.range(0) != 0;
    const float speed = state.range(0) == 2 ? 1.0f : 0.0f;
    const float origin[3] = {0, 0, 0}, ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    caudListenerSetPose(origin, ahead, up, nullptr);
    const uint32_t clip = clipOf(sine(300.0, kRate, kClipFrames), 1);
    for (uint32_t v = 0; v < kVoices; ++v) {
        uint32_t source = 0;
        if (spatial) {
            source = caudSourceCreate();
            const float a = 0.1f * float(v);
            const float p[3] = {3.0f * std::cos(a), 0.5f, 3.0f * std::sin(a)};
            const float vel[3] = {speed, 0.0f, 0.0f};
            const float params[7] = {1, 50, 1, 270, 330, 0.5f, 1};
            caudSourceSetParams(source, params, 7);
            caudSourceSetPose(source, p, nullptr, vel);
        }
        CaudPlayParams p{-1, 0.01f * float(v + 1), 1.0f, 1, 0, 0.0f, 0.0f, 0.0f};
        caudPlay(clip, source, &p);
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
BENCHMARK(BM_MixSpatial)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

/// Binaural cost: 16 voices rendered through the KEMAR renderer, against the same 16 plain.
/// "per_voice_s": time per voice per second of 48 kHz output.
void BM_Binaural(benchmark::State& state) {
    EngineScope engine(kRate, 64, 16);
    const float origin[3] = {0, 0, 0}, ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    caudListenerSetPose(origin, ahead, up, nullptr);
    const uint32_t clip = clipOf(sine(300.0, kRate, kClipFrames), 1);
    constexpr uint32_t kBinaural = 16;
    for (uint32_t v = 0; v < kBinaural; ++v) {
        const uint32_t source = caudSourceCreate();
        const float a = 0.4f * float(v);
        const float p[3] = {2.0f * std::cos(a), 0.3f, 2.0f * std::sin(a)};
        caudSourceSetPose(source, p, nullptr, nullptr);
        CaudPlayParams pp{-1, 0.05f, 1.0f, 1, 0, 0.0f, 0.0f, 0.0f};
        caudPlay(clip, source, &pp);
    }
    caudSetHrtf(int(state.range(0)), kBinaural);
    std::vector<float> out(size_t(audio::kBlockFrames) * 2);
    for (auto _ : state) {
        for (uint32_t f = 0; f < kRate; f += audio::kBlockFrames) {
            caudReadFrames(out.data(), audio::kBlockFrames);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["per_voice_s"] = benchmark::Counter(
        kBinaural, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Binaural)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// Five buses with low-pass, echo and reverb, one voice each; "x_real_time" is seconds of
/// output mixed per second.
void BM_BusEffects(benchmark::State& state) {
    EngineScope engine(kRate, 64, 16);
    const uint32_t clip = clipOf(sine(300.0, kRate, kClipFrames), 1);
    for (uint32_t b = 0; b < 5; ++b) {
        const float cutoff = 2000.0f + 500.0f * float(b);
        const float echo[3] = {0.25f, 0.4f, 0.3f};
        const float reverb[5] = {0.7f, 0.4f, 1.0f, 0.3f, 0.02f};
        caudBusSetEffect(b, 3, &cutoff, 1);
        caudBusSetEffect(b, 2, echo, 3);
        caudBusSetEffect(b, 1, reverb, 5);
        CaudPlayParams p{int32_t(b), 0.2f, 1.0f, 1, 0, 0.0f, 0.0f, 0.0f};
        caudPlay(clip, 0, &p);
    }
    std::vector<float> out(size_t(audio::kBlockFrames) * 2);
    for (auto _ : state) {
        for (uint32_t f = 0; f < kRate; f += audio::kBlockFrames) {
            caudReadFrames(out.data(), audio::kBlockFrames);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_real_time"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BusEffects)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
