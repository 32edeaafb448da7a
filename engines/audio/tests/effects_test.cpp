// Bus effects (low-pass, echo, reverb, meter) and their settings.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixture.h"
#include "module.h"

using namespace audiotest;

namespace {

audio::BusFx& fxOf(uint32_t bus) { return *audio::engine().mixer->bus(bus).fx; }

std::vector<float> impulse(uint32_t frames) {
    std::vector<float> x(frames, 0.0f);
    x[0] = 1.0f;
    return x;
}

/// Reads a mono float WAV made by make_fixtures.sh.
std::vector<float> wavFloats(const std::string& name) {
    const std::vector<uint8_t> bytes = readFixture(name);
    audio::Decoded d;
    EXPECT_TRUE(audio::decodeClip(bytes.data(), bytes.size(), 1, 48000, d));
    return d.samples;
}

}  // namespace

TEST(AudioEffects, SettingsAreClampedAndDefaulted) {
    EngineScope engine;
    const audio::Bus& bus = audio::engine().buses[2];
    const audio::BusFxParams& p = fxOf(2).params;
    const float room[1] = {0.9f};
    caudBusSetEffect(2, 1, room, 1);
    EXPECT_TRUE(bus.reverbOn);
    const float wantReverb[5] = {0.9f, 0.5f, 1.0f, 0.3f, 0.0f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(bus.reverb[i], wantReverb[i]);
    EXPECT_FLOAT_EQ(p.reverbWet.load(), 0.3f);
    EXPECT_FLOAT_EQ(p.roomSize.load(), 0.9f);

    const float echo[3] = {5.0f, 1.2f, NAN};
    caudBusSetEffect(2, 2, echo, 3);
    EXPECT_FLOAT_EQ(bus.echo[0], 2.0f);
    EXPECT_FLOAT_EQ(p.echoFeedback.load(), 0.95f);
    EXPECT_FLOAT_EQ(p.echoWet.load(), 0.3f);  // NaN keeps the default

    struct Cut {
        float value;
        bool on;
        float node;
    };
    for (const Cut& c : {Cut{25000, false, 20000}, Cut{10, true, 20}, Cut{1000, true, 1000}}) {
        caudBusSetEffect(2, 3, &c.value, 1);
        EXPECT_EQ(bus.lowPassOn, c.on);
        EXPECT_FLOAT_EQ(p.cutoff.load(), c.node);
    }
    caudBusSetEffect(2, 4, room, 1);  // unknown type: nothing changes
    EXPECT_FLOAT_EQ(p.cutoff.load(), 1000.0f);
    caudBusSetEffect(2, 3, nullptr, 0);
    caudBusSetEffect(2, 2, nullptr, 0);
    caudBusSetEffect(2, 1, room, 0);
    EXPECT_FLOAT_EQ(p.cutoff.load(), 20000.0f);
    EXPECT_FLOAT_EQ(p.echoWet.load(), 0.0f);
    EXPECT_FLOAT_EQ(p.reverbWet.load(), 0.0f);
    caudBusSetEffect(17, 1, room, 1);  // bad bus: ignored

    caudBusSetEffect(3, 1, room, 1);
    caudReset();  // effects off, node back to the bus's stored values
    EXPECT_FALSE(audio::engine().buses[3].reverbOn);
    EXPECT_FLOAT_EQ(fxOf(3).params.reverbWet.load(), 0.0f);
}

TEST(AudioEffects, LowPassMatchesSox) {
    EngineScope engine;
    const std::vector<float> noise = wavFloats("noise.wav");
    const std::vector<float> want = wavFloats("noise_lowpass1000.wav");
    ASSERT_EQ(noise.size(), 48000u);
    ASSERT_EQ(want.size(), 48000u);
    const uint32_t clip = clipOf(noise, 1);
    const float cutoff = 1000.0f;
    caudBusSetEffect(2, 3, &cutoff, 1);
    pull(512 * 60);  // the cutoff glides down a fifth of the way per block, then snaps
    CaudPlayParams p{2, 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, 0.0f};
    caudPlay(clip, 0, &p);
    const std::vector<float> out = pull(48000);
    float worst = 0.0f;
    for (size_t i = 0; i < 48000; ++i) worst = std::max(worst, std::fabs(out[2 * i] - want[i]));
    EXPECT_LT(worst, 1e-3f);
}

TEST(AudioEffects, EchoAndReverbRingOut) {
    EngineScope engine;
    const uint32_t click = clipOf(impulse(2400), 1);
    CaudPlayParams p{2, 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, 0.0f};

    const float echo[3] = {0.1f, 0.0f, 1.0f};
    caudBusSetEffect(2, 2, echo, 3);
    pull(512 * 80);  // the wet settles
    caudPlay(click, 0, &p);
    std::vector<float> out = pull(9600);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    EXPECT_NEAR(out[2 * 4800], 1.0f, 1e-3);  // one echo, at its delay
    double between = 0.0;
    for (size_t i = 1; i < 9600; ++i) {
        if (i != 4800) between = std::max(between, double(std::fabs(out[2 * i])));
    }
    EXPECT_LT(between, 1e-6);

    // Switched off, the echo keeps running for four seconds' worth of frames.
    caudBusSetEffect(2, 2, nullptr, 0);
    pull(48000 * 3);
    EXPECT_TRUE(fxOf(2).busy());
    pull(48000 + 24000);
    EXPECT_FALSE(fxOf(2).busy());

    // A reverb tail after a click.
    const float reverb[4] = {0.8f, 0.5f, 1.0f, 1.0f};
    caudBusSetEffect(2, 1, reverb, 4);
    pull(512 * 80);
    caudPlay(click, 0, &p);
    out = pull(48000);
    EXPECT_GT(rms(channel(out, 0, 9600, 24000)), 1e-4);
    EXPECT_GT(rms(channel(out, 1, 9600, 24000)), 1e-4);
    CaudStats s;
    caudStats(&s);
    EXPECT_GE(s.masterPeak, 0.5f);
}

TEST(AudioEffects, MasterPeakKeepsTheLastSecond) {
    EngineScope engine;
    const uint32_t dc = clipOf(std::vector<float>(4800, 0.5f), 1);
    caudPlay(dc, 0, nullptr);
    pull(48000);  // the one-second peak is published and the running one starts again
    CaudStats s;
    caudStats(&s);
    EXPECT_FLOAT_EQ(s.masterPeak, 0.5f);
    pull(48000);  // a silent second
    caudStats(&s);
    EXPECT_FLOAT_EQ(s.masterPeak, 0.0f);
}

TEST(AudioEffects, CutoffGlidesOverSeveralBlocks) {
    audio::BusFx fx(48000.0f, false);
    fx.params.cutoff.store(1000.0f);
    const std::vector<float> tone = sine(5000.0, 48000, 512, 2);
    std::vector<double> levels;
    for (int block = 0; block < 40; ++block) {
        std::vector<float> buf = tone;
        fx.process(buf.data(), 512);
        levels.push_back(rms(buf));
    }
    const double in = rms(tone);
    EXPECT_GT(levels[0], 0.7 * in);   // a fifth of the way down: still far above 5 kHz
    EXPECT_LT(levels[39], 0.05 * in);  // settled at 1000 Hz
    for (size_t i = 1; i < 12; ++i) EXPECT_LT(levels[i], levels[i - 1] * 1.01) << i;
}

TEST(AudioEffects, BusEffectLinesAreTheirOwn) {
    // Every bus runs echo and reverb on silence beside one bus that rings: a silent bus whose
    // lines shared memory with another's, or did not start zeroed, would add to the mix.
    auto render = [](bool othersOn) {
        EngineScope engine;
        for (int i = 5; i < int(audio::kBusCount); ++i) {
            EXPECT_EQ(caudBusCreate(("bus" + std::to_string(i)).c_str()), i);
        }
        const float reverb[4] = {0.8f, 0.5f, 1.0f, 1.0f};
        const float echo[3] = {0.1f, 0.9f, 1.0f};
        for (uint32_t b = 1; b < audio::kBusCount; ++b) {
            if (b != 2 && !othersOn) continue;
            caudBusSetEffect(b, 1, reverb, 4);
            caudBusSetEffect(b, 2, echo, 3);
        }
        pull(512 * 80);
        CaudPlayParams p{2, 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, 0.0f};
        caudPlay(clipOf(impulse(2400), 1), 0, &p);
        return pull(48000);
    };
    const std::vector<float> alone = render(false);
    const std::vector<float> beside = render(true);
    EXPECT_GT(rms(channel(alone, 0, 9600, 24000)), 1e-3);
    ASSERT_EQ(alone.size(), beside.size());
    size_t differ = 0;
    while (differ < alone.size() && alone[differ] == beside[differ]) ++differ;
    EXPECT_EQ(differ, alone.size()) << "first difference at sample " << differ;
}
