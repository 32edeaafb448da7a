// What voices and buses sound like in pulled frames.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixture.h"

using namespace audiotest;

namespace {

CaudPlayParams play(float pan = 0.0f) { return CaudPlayParams{-1, 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, pan}; }

/// Left and right of frame i of interleaved stereo.
std::pair<float, float> at(const std::vector<float>& st, size_t i) { return {st[2 * i], st[2 * i + 1]}; }

}  // namespace

TEST(AudioRender, BalancePanAndChannelOrder) {
    struct Case {
        bool stereo;
        float pan;
        float left, right;
    };
    // Mono clip of 0.5; stereo clip of left 0.2, right 0.6.
    const Case cases[] = {
        {false, 0.0f, 0.5f, 0.5f},   {false, 0.5f, 0.25f, 0.5f}, {false, -0.25f, 0.5f, 0.375f},
        {false, 1.0f, 0.0f, 0.5f},   {false, 7.0f, 0.0f, 0.5f},  {true, 0.0f, 0.2f, 0.6f},
        {true, -1.0f, 0.2f, 0.0f},   {true, 0.5f, 0.1f, 0.6f},
    };
    EngineScope engine;
    const uint32_t mono = clipOf(std::vector<float>(4800, 0.5f), 1);
    std::vector<float> lr(9600);
    for (size_t i = 0; i < lr.size(); i += 2) {
        lr[i] = 0.2f;
        lr[i + 1] = 0.6f;
    }
    const uint32_t stereo = clipOf(lr, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.stereo ? "stereo" : "mono") << " pan " << c.pan);
        CaudPlayParams p = play(c.pan);
        const uint32_t v = caudPlay(c.stereo ? stereo : mono, 0, &p);
        const std::vector<float> out = pull(1024);
        EXPECT_FLOAT_EQ(at(out, 0).first, c.left);
        EXPECT_FLOAT_EQ(at(out, 0).second, c.right);
        EXPECT_FLOAT_EQ(at(out, 1000).first, c.left);
        EXPECT_FLOAT_EQ(at(out, 1000).second, c.right);
        caudVoiceStop(v, 0.0f);
        caudUpdate(0.0f);
    }
}

TEST(AudioRender, BusVolumeMuteAndTimeScale) {
    EngineScope engine;
    const uint32_t clip = clipOf(std::vector<float>(96000, 0.4f), 1);
    CaudPlayParams sfx = play();
    CaudPlayParams music = play();
    music.bus = 2;
    music.volume = 0.25f;
    caudPlay(clip, 0, &sfx);
    caudPlay(clip, 0, &music);
    struct Step {
        const char* what;
        void (*change)();
        float level;  // both channels, once the change has ramped in
    };
    const Step steps[] = {
        {"both", [] {}, 0.5f},
        {"music at half", [] { caudBusSetVolume(2, 0.5f); }, 0.45f},
        {"music muted", [] { caudBusSetMuted(2, 1); }, 0.4f},
        {"time scale 0 silences sfx", [] { caudSetTimeScale(0.0f); }, 0.0f},
        {"music back", [] { caudBusSetMuted(2, 0); }, 0.05f},
        {"master at 2", [] { caudBusSetVolume(0, 2.0f); }, 0.1f},
        {"time scale 1", [] { caudSetTimeScale(1.0f); }, 0.9f},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        const std::vector<float> out = pull(1024);  // one block ramps, the next holds
        EXPECT_NEAR(at(out, 600).first, s.level, 1e-6);
        EXPECT_NEAR(at(out, 1023).second, s.level, 1e-6);
    }
}

// A voice started after its bus (or the master) went to volume 0 is silent to its last sample,
// even when the bus played in the block before and ramps down across the next one; what already
// played keeps that ramp, and the held voice is heard once the bus is back.
TEST(AudioRender, AVoiceStartedAfterAMuteIsSilent) {
    struct Case {
        const char* what;
        uint32_t earlierFrames;  // the voice playing before: ending with the block, or playing on
        void (*silence)();
        void (*restore)();
    };
    const Case cases[] = {
        {"bus muted, earlier voice ended", 512, [] { caudBusSetMuted(2, 1); }, [] { caudBusSetMuted(2, 0); }},
        {"bus muted, earlier voice plays on", 96000, [] { caudBusSetMuted(2, 1); }, [] { caudBusSetMuted(2, 0); }},
        {"bus at volume 0", 96000, [] { caudBusSetVolume(2, 0.0f); }, [] { caudBusSetVolume(2, 1.0f); }},
        {"master muted", 96000, [] { caudBusSetMuted(0, 1); }, [] { caudBusSetMuted(0, 0); }},
    };
    CaudPlayParams music = play();
    music.bus = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same run with and without the late voice: the difference is what it added.
        std::vector<float> runs[2];
        for (int withVoice = 0; withVoice < 2; ++withVoice) {
            EngineScope engine;
            const uint32_t earlier = clipOf(std::vector<float>(c.earlierFrames, 0.4f), 1);
            const uint32_t late = clipOf(sine(440.0, 48000, 96000, 1, 0.9f), 1);
            caudPlay(earlier, 0, &music);
            pull(512);
            c.silence();
            if (withVoice) caudPlay(late, 0, &music);
            runs[withVoice] = pull(2048);
            c.restore();
            const std::vector<float> back = pull(1024);
            runs[withVoice].insert(runs[withVoice].end(), back.begin(), back.end());
        }
        const std::vector<float>& without = runs[0];
        const std::vector<float>& with = runs[1];
        for (size_t i = 0; i < 2 * 2048; ++i) ASSERT_EQ(with[i], without[i]) << "sample " << i;
        // The earlier voice ramps down across the first block after the change.
        if (c.earlierFrames > 512) {
            EXPECT_NEAR(at(without, 0).first, 0.4f * 511.0f / 512.0f, 1e-6);
        }
        EXPECT_EQ(at(without, 511).first, 0.0f);
        // Back again, the late voice is heard where it has got to.
        double added = 0;
        for (size_t i = 2 * 2048 + 1024; i < with.size(); ++i) added += std::fabs(with[i] - without[i]);
        EXPECT_GT(added, 100.0);
    }
}

TEST(AudioRender, PitchResamplesAndToneKeepsItsFrequency) {
    EngineScope engine;
    const uint32_t clip = clipOf(sine(500.0, 48000, 48000), 1);
    struct Case {
        float pitch;
        double hz;
    };
    for (const Case& c : {Case{1.0f, 500.0}, Case{2.0f, 1000.0}, Case{1.5f, 750.0}, Case{0.5f, 250.0}}) {
        SCOPED_TRACE(c.pitch);
        CaudPlayParams p = play();
        p.pitch = c.pitch;
        const uint32_t v = caudPlay(clip, 0, &p);
        const std::vector<float> out = pull(12000);
        EXPECT_NEAR(frequency(channel(out, 0), 48000), c.hz, 1.0);
        EXPECT_NEAR(caudVoiceTime(v), 0.25 * c.pitch, 1e-4);
        caudVoiceStop(v, 0.0f);
        caudUpdate(0.0f);
    }
    // A 44.1 kHz 1 kHz tone made by sox still sounds at 1 kHz at 48 kHz.
    const uint32_t tone = loadNow(readFixture("tone_44k_mono.wav"), 0);
    ASSERT_EQ(caudClipReady(tone), 1);
    caudPlay(tone, 0, nullptr);
    const std::vector<float> out = pull(24000);
    EXPECT_NEAR(frequency(channel(out, 1), 48000), 1000.0, 1.0);
    EXPECT_NEAR(rms(channel(out, 1)), 0.5 / std::sqrt(2.0), 0.01);

    // "sfx" follows a time scale of 2 when switched on: twice the clip time per pulled frame.
    caudStopAll(0.0f);
    caudUpdate(0.0f);
    caudSetTimeScalePitch(1);
    caudSetTimeScale(2.0f);
    const uint32_t fast = caudPlay(clip, 0, nullptr);
    pull(4800);
    EXPECT_NEAR(caudVoiceTime(fast), 0.2, 1e-4);
}

TEST(AudioRender, FadesLoopsOffsetsAndTime) {
    EngineScope engine;
    const uint32_t dc = clipOf(std::vector<float>(96000, 1.0f), 1);

    // Fade in over 0.1 s: half way at 2400 frames, whole from 4800.
    CaudPlayParams p = play();
    p.fadeIn = 0.1f;
    const uint32_t v = caudPlay(dc, 0, &p);
    EXPECT_EQ(caudVoiceTime(v), 0.0f);
    caudUpdate(1.0f);  // ticks move nothing; only pulled frames do
    EXPECT_EQ(caudVoiceTime(v), 0.0f);
    std::vector<float> out = pull(6000);
    EXPECT_NEAR(at(out, 0).first, 0.0f, 1e-3);
    EXPECT_NEAR(at(out, 2400).first, 0.5f, 1e-3);
    EXPECT_NEAR(at(out, 4799).first, 1.0f, 1e-3);
    EXPECT_FLOAT_EQ(at(out, 5000).first, 1.0f);
    EXPECT_NEAR(caudVoiceTime(v), 0.125, 1e-6);

    // Fade out over 0.05 s: half way at 1200 frames, silent from 2400 on.
    caudVoiceStop(v, 0.05f);
    out = pull(4800);
    EXPECT_NEAR(at(out, 1200).first, 0.5f, 1e-3);
    EXPECT_NEAR(at(out, 2399).first, 0.0f, 1e-3);
    EXPECT_EQ(at(out, 2400).first, 0.0f);
    EXPECT_EQ(at(out, 4799).second, 0.0f);

    // A loop of exactly one period repeats without a seam.
    const uint32_t period = clipOf(sine(100.0, 48000, 480), 1);
    p = play();
    p.loop = 1;
    const uint32_t looped = caudPlay(period, 0, &p);
    out = pull(48000);
    float worst = 0.0f;
    for (size_t i = 0; i < 48000; ++i) {
        const float want = 0.5f * float(std::sin(2.0 * M_PI * 100.0 * double(i % 480) / 48000.0));
        worst = std::max(worst, std::fabs(out[2 * i] - want));
    }
    EXPECT_LT(worst, 1e-6f);
    EXPECT_EQ(caudVoicePlaying(looped), 1);
    caudStopAll(0.0f);
    caudUpdate(0.0f);

    // A start offset begins at that frame.
    std::vector<float> ramp(48000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 48000.0f;
    const uint32_t rampClip = clipOf(ramp, 1);
    p = play();
    p.startAt = 0.25f;
    caudPlay(rampClip, 0, &p);
    out = pull(512);
    EXPECT_FLOAT_EQ(at(out, 0).first, 0.25f);
    EXPECT_FLOAT_EQ(at(out, 100).second, ramp[12100]);
}
