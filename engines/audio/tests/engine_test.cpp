// Engine life cycle, pools, time scale, buses and statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_fixture.h"
#include "module.h"

using namespace audiotest;

namespace {

/// Plays looping voices of the clip until a play steals; the number that fit without stealing.
uint32_t poolSizeByStealing(uint32_t clip) {
    // The steal counter is compared with its value on entry, so the helper can run twice on one
    // engine: steals from the mono round do not count against the stereo one.
    CaudStats before;
    caudStats(&before);
    // The play that steals is not counted. With room for 80, the plays at n = 0 to 79 fit, the one
    // at n = 80 steals, and 80 is returned. If 300 plays pass without a steal the result is 0, so
    // a larger pool cannot be measured this way.
    for (uint32_t n = 0; n < 300; ++n) {
        CaudPlayParams p{-1, 1.0f, 1.0f, 1, 0, 0.0f, 0.0f, 0.0f};
        EXPECT_NE(caudPlay(clip, 0, &p), 0u);
        CaudStats s;
        caudStats(&s);
        if (s.steals > before.steals) return n;
    }
    return 0;
}

}  // namespace

TEST(AudioEngine, PoolSizesSeenThroughSteals) {
    struct Case {
        uint32_t mono, stereo, wantMono, wantStereo;
    };
    // Zero asks for the default, 80 mono or 20 stereo, and each is chosen on its own: 1 mono
    // beside 0 stereo still gives 20 stereo. Asking for 200 and 60 leaves the mono count whole and
    // cuts stereo to 55, which makes 255 together.
    const Case cases[] = {{0, 0, 80, 20}, {200, 60, 200, 55}, {4, 4, 5, 5}, {1, 0, 1, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mono << " mono, " << c.stereo << " stereo");
        EngineScope engine(0, c.mono, c.stereo);
        ASSERT_TRUE(engine.ok);
        const uint32_t mono = clipOf(std::vector<float>(64, 0.1f), 1);
        const uint32_t stereo = clipOf(std::vector<float>(128, 0.1f), 2);
        EXPECT_EQ(poolSizeByStealing(mono), c.wantMono);
        // The mono voices loop and would not end by themselves, so they are stopped and the stop
        // is followed by an update before the stereo voices are counted.
        caudStopAll(0.0f);
        caudUpdate(0.0f);
        EXPECT_EQ(poolSizeByStealing(stereo), c.wantStereo);
    }
}

TEST(AudioEngine, StartsWithoutDeviceOnly) {
    // The fifth field is the switch for running without a device. Left at 0, init is expected to
    // fail here, and the engine then reports no support and a sample rate of 0.
    CaudConfig device{0, 5, 0, 0, 0, 0};
    EXPECT_EQ(caudInit(&device), 0);
    EXPECT_STREQ(caudLastError(), "engine init failed (no audio device?)");
    EXPECT_EQ(caudHasSupport(), 0);
    EXPECT_EQ(caudSampleRate(), 0u);

    EngineScope engine;  // rate 0 without a device: 48 kHz
    ASSERT_TRUE(engine.ok);
    // A successful start clears the error text that the failed init above left behind.
    EXPECT_STREQ(caudLastError(), "");
    EXPECT_EQ(caudSampleRate(), 48000u);
    CaudConfig other{22050, 5, 1, 1, 1, 0};
    EXPECT_EQ(caudInit(&other), 1);  // running: changes nothing
    EXPECT_EQ(caudSampleRate(), 48000u);
    EXPECT_NE(caudMaEngine(), nullptr);
    // Only buses that exist have a group: 4 is the last default bus, 5 is a slot nobody has
    // created yet, and 16 is past the last slot.
    EXPECT_NE(caudMaBusGroup(4), nullptr);
    EXPECT_EQ(caudMaBusGroup(5), nullptr);
    EXPECT_EQ(caudMaBusGroup(16), nullptr);
    caudShutdown();
    EXPECT_EQ(caudMaEngine(), nullptr);
    EXPECT_EQ(caudInit(nullptr), 0);  // all zero asks for a device
    EXPECT_STREQ(caudLastError(), "engine init failed (no audio device?)");
    CaudConfig again{0, 0, 0, 0, 1, 0};
    EXPECT_EQ(caudInit(&again), 1);  // starts again after a shutdown
    EXPECT_STREQ(caudLastError(), "");
}

// No EngineScope here on purpose: every call has to cope with an engine that is not running.
TEST(AudioEngine, StoppedEngineIsNeutral) {
    CaudStats s;
    // Filled with junk first, so the zeros checked below must have been written by caudStats.
    std::memset(&s, 0xAB, sizeof s);
    caudStats(&s);
    EXPECT_EQ(s.activeVoices + s.steals + s.readyClips + s.sampleRate, 0u);
    EXPECT_EQ(s.clipBytes, 0u);
    // Starts as ones for the same reason: four stereo frames are eight samples, and each must be
    // overwritten with silence.
    float out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    caudReadFrames(out, 4);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    // Failure values differ by kind: bus calls answer -1, while clip and voice handles answer 0.
    EXPECT_EQ(caudBusId("master"), -1);
    EXPECT_EQ(caudBusCreate("x"), -1);
    EXPECT_EQ(caudClipLoad("abcd", 4, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(caudPlay(1, 0, nullptr), 0u);
    uint32_t h[2];
    EXPECT_EQ(caudPollEnded(h, 2), 0u);
    // These two return nothing to compare; the test is that they can be called at all.
    caudReset();
    caudUpdate(0.1f);
}

TEST(AudioEngine, TimeScaleDrivesSfxOnly) {
    struct Case {
        int follow;
        float scale;
        float stored;  // time scale kept
        float pitch;   // "sfx" pitch
        float gain;    // "sfx" applied gain
    };
    // A negative or NaN scale is stored as 0. Scale 0 silences "sfx" through its gain and leaves
    // the pitch at 1, with or without the switch. Otherwise the pitch follows the scale only when
    // switched on, held to 0.1 to 4: scale 10 is stored as 10 but plays at pitch 4.
    const Case cases[] = {
        {0, 0.0f, 0.0f, 1.0f, 0.0f},   {1, 2.0f, 2.0f, 2.0f, 1.0f},
        {1, 10.0f, 10.0f, 4.0f, 1.0f}, {1, 0.05f, 0.05f, 0.1f, 1.0f},
        {1, -3.0f, 0.0f, 1.0f, 0.0f},  {1, NAN, 0.0f, 1.0f, 0.0f},
        {0, 2.0f, 2.0f, 1.0f, 1.0f},
    };
    EngineScope engine;
    audio::Mixer& m = *audio::engine().mixer;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "follow " << c.follow << " scale " << c.scale);
        caudSetTimeScalePitch(c.follow);
        caudSetTimeScale(c.scale);
        EXPECT_FLOAT_EQ(audio::engine().timeScale, c.stored);
        EXPECT_FLOAT_EQ(m.bus(1).pitch.load(), c.pitch);
        EXPECT_FLOAT_EQ(m.bus(1).gain.load(), c.gain);
        // Bus 2 stands for the buses that ignore the time scale, so it stays at 1 through every
        // case.
        EXPECT_FLOAT_EQ(m.bus(2).gain.load(), 1.0f);
        EXPECT_FLOAT_EQ(m.bus(2).pitch.load(), 1.0f);
    }
    caudReset();  // back to scale 1, the configured switch (off), pitch 1
    EXPECT_FLOAT_EQ(m.bus(1).pitch.load(), 1.0f);
    EXPECT_FLOAT_EQ(m.bus(1).gain.load(), 1.0f);
}

TEST(AudioEngine, BusSlotsAndReuseAfterReset) {
    EngineScope engine;
    // Creating a name that exists returns its slot instead of failing. The default buses fill
    // slots 0 to 4, so the first new name gets 5.
    EXPECT_EQ(caudBusCreate("sfx"), 1);
    EXPECT_EQ(caudBusId("voice"), 4);
    EXPECT_EQ(caudBusId(""), -1);
    EXPECT_EQ(caudBusId(nullptr), -1);
    EXPECT_EQ(caudBusCreate(""), -1);
    EXPECT_EQ(caudBusCreate("ambience"), 5);
    EXPECT_EQ(caudBusCreate("crowd"), 6);
    EXPECT_EQ(caudBusCreate("ambience"), 5);
    caudBusSetVolume(2, 0.25f);
    // Negative volumes are clamped to 0, whereas NaN is dropped and the earlier 0.25 stays. A slot
    // out of range reads as 0.
    caudBusSetVolume(5, -1.0f);
    EXPECT_FLOAT_EQ(caudBusVolume(5), 0.0f);
    caudBusSetVolume(2, NAN);
    EXPECT_FLOAT_EQ(caudBusVolume(2), 0.25f);
    EXPECT_FLOAT_EQ(caudBusVolume(16), 0.0f);
    // Mute acts on the applied gain only; the stored volume is still 0.25 after the reset below.
    caudBusSetMuted(2, 1);
    EXPECT_FLOAT_EQ(audio::engine().mixer->bus(2).gain.load(), 0.0f);

    caudReset();
    EXPECT_EQ(caudBusId("ambience"), -1);
    EXPECT_EQ(caudBusCreate("weather"), 5);  // freed slots are reused from the first
    // Slot 5 was last set to 0 by "ambience"; its new owner must start at full volume and not
    // inherit that.
    EXPECT_FLOAT_EQ(caudBusVolume(5), 1.0f);
    EXPECT_FLOAT_EQ(caudBusVolume(2), 0.25f);  // default buses keep volume and mute
    EXPECT_FLOAT_EQ(audio::engine().mixer->bus(2).gain.load(), 0.0f);
    // Slot 5 is taken by "weather", so ten more names fill 6 to 15 and the next one finds no slot.
    for (int i = 6; i <= 15; ++i) EXPECT_EQ(caudBusCreate(std::string("b").append(std::to_string(i)).c_str()), i);
    EXPECT_EQ(caudBusCreate("one too many"), -1);
}
