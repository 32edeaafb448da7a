// A consumer thread pulls frames while the main thread plays, stops, releases and resets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio_fixture.h"

using namespace audiotest;

TEST(AudioThreads, PullingWhileTheWorldChanges) {
    // Each round starts six looping stereo plays against four stereo voices, so plays keep meeting
    // a full pool while the consumer mixes.
    EngineScope engine(0, 8, 4);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> finite{true};
    // The consumer only records into atomics; the main thread checks the result after the join.
    std::thread consumer([&] {
        std::vector<float> buf(512 * 2);
        while (!stop.load()) {
            caudReadFrames(buf.data(), 512);
            for (float v : buf) {
                if (!std::isfinite(v)) finite = false;
            }
            ++blocks;
        }
    });

    const std::vector<float> tone = sine(440.0, 48000, 4800, 2);
    for (int round = 0; round < 40; ++round) {
        const uint32_t mono = clipOf(std::vector<float>(2400, 0.1f), 1);
        const uint32_t stereo = clipOf(tone, 2);
        std::vector<uint32_t> voices;
        for (int i = 0; i < 12; ++i) {
            CaudPlayParams p{i % 3 == 0 ? 2 : -1, 0.5f, 0.5f + 0.1f * float(i), uint32_t(i & 1),
                             0, i % 4 == 0 ? 0.01f : 0.0f, 0.0f, 0.0f};
            voices.push_back(caudPlay(i % 2 ? stereo : mono, 0, &p));
        }
        caudVoiceSetVolume(voices[1], 0.2f);
        caudVoiceSetPitch(voices[2], 2.0f);
        caudVoiceStop(voices[3], 0.02f);
        caudBusSetVolume(2, float(round % 3) * 0.5f);
        caudUpdate(0.016f);
        // In odd rounds the clip is released while its looping voices may be in the middle of a
        // pull. Even rounds leave them running into the next round.
        if (round % 2) caudClipRelease(stereo);
        if (round % 5 == 4) caudReset();
        caudUpdate(0.016f);
        uint32_t ended[64];
        while (caudPollEnded(ended, 64) > 0) {
        }
    }
    caudShutdown();  // waits for a block in progress; later pulls write zeros
    // The first block counted from here may have begun before the shutdown; the second cannot
    // have. The consumer must still be running for this wait to end, so stop is set only
    // afterwards.
    const uint64_t seen = blocks.load();
    while (blocks.load() < seen + 2) std::this_thread::yield();
    stop = true;
    consumer.join();
    EXPECT_TRUE(finite.load());
}
