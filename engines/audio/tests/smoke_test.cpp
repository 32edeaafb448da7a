// The shortest use of the engine: start, load a sound, play it, pull frames, shut down.
#include <gtest/gtest.h>

#include <audio/caud.h>

#include "audio_fixture.h"

TEST(AudioSmoke, PlaysASound) {
    CaudConfig config{};  // 48 kHz, default pools
    config.noDevice = 1;
    ASSERT_EQ(caudInit(&config), 1);

    const std::vector<uint8_t> wav = audiotest::readFixture("tone_44k_mono.wav");
    const uint32_t clip = audiotest::loadNow(wav, 0);  // caudClipLoad, then caudUpdate
    ASSERT_EQ(caudClipReady(clip), 1);

    const uint32_t voice = caudPlay(clip, 0, nullptr);
    float frames[512 * 2];
    caudReadFrames(frames, 512);
    EXPECT_EQ(caudVoicePlaying(voice), 1);
    EXPECT_GT(caudVoiceTime(voice), 0.0f);

    caudShutdown();
}
