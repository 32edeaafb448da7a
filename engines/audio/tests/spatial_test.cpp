// Spatial sources, the listener, occlusion and reverb zones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <core/log.h>

#include "audio_fixture.h"
#include "module.h"

using namespace audiotest;

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kAhead[3] = {0, 0, -1};
const float kUp[3] = {0, 1, 0};

// The listener faces -z with +y up, so +x is to its right. kOrigin also serves as the zero
// velocity, which keeps Doppler out of tests that do not set a source velocity.
void listenAtOrigin() { caudListenerSetPose(kOrigin, kAhead, kUp, kOrigin); }

/// A source at p facing d with the given parameters; its handle.
uint32_t sourceAt(float x, float y, float z, std::vector<float> params = {}) {
    // Null direction and velocity leave those parts of the pose alone, and an empty params list
    // skips the call, so such a source keeps the engine's default settings.
    const uint32_t s = caudSourceCreate();
    const float p[3] = {x, y, z};
    caudSourceSetPose(s, p, nullptr, nullptr);
    if (!params.empty()) caudSourceSetParams(s, params.data(), uint32_t(params.size()));
    return s;
}

/// Left and right RMS of a spatial voice of a 500 Hz tone on the source, after the first block.
std::pair<double, double> levels(uint32_t clip, uint32_t source) {
    const uint32_t v = caudPlay(clip, source, nullptr);
    const std::vector<float> out = pull(4096);
    // A stop without a fade, an update to free the voice and one more pull clear this playback
    // away, so that cases measured in a loop do not add up.
    caudVoiceStop(v, 0.0f);
    caudUpdate(0.0f);
    pull(512);
    return {rms(channel(out, 0, 1024)), rms(channel(out, 1, 1024))};
}

// The low byte of a voice handle is its slot; the bits above it hold the generation and must be
// masked off before indexing.
audio::VoiceShared& shared(uint32_t voice) { return audio::engine().mixer->voice(voice & 0xFF); }
// Source handles count from 1, so handle 1 is record 0. A zero handle must not be passed here,
// because the subtraction would wrap.
const audio::Source& source(uint32_t h) { return audio::engine().sources[h - 1]; }

}  // namespace

TEST(AudioSpatial, SourcesAreReusedWithDefaults) {
    EngineScope engine;
    const uint32_t a = caudSourceCreate(), b = caudSourceCreate(), c = caudSourceCreate();
    EXPECT_EQ(c, 3u);
    // Every value differs from what a fresh source needs to show below: index 1 is 9 rather than
    // 50, and index 8, the occlusion switch, is on.
    const float params[10] = {2, 9, 2, 10, 20, 0.5f, 1, 1, 1, 2};
    caudSourceSetParams(a, params, 10);
    EXPECT_EQ(caudSourceOcclusionEnabled(a), 1);
    caudSourceDestroy(a);
    caudSourceDestroy(b);
    caudSourceDestroy(b);  // dead: ignored
    EXPECT_EQ(caudSourceCreate(), 1u);
    // Handle 1 is the record that a used, so a switch still on here would mean that settings leak
    // from a destroyed source into the next one.
    EXPECT_EQ(caudSourceOcclusionEnabled(1), 0);
    EXPECT_FLOAT_EQ(audio::engine().sources[0].params[1], 50.0f);
    EXPECT_EQ(caudSourceCreate(), 2u);
    EXPECT_EQ(caudSourceVoices(99), 0u);
    caudReset();
    EXPECT_EQ(caudSourceCreate(), 1u);
}

TEST(AudioSpatial, SourcesAndZonesStopAtTheirCapsAndReuseInConstantTime) {
    EngineScope engine;
    std::vector<std::string> lines;
    pkgSetLogSink([&lines](int, const char* text) { lines.emplace_back(text); });
    // Every create once scanned every record: this many took seconds.
    for (uint32_t i = 1; i <= CAUD_MAX_SOURCES; ++i) ASSERT_EQ(caudSourceCreate(), i);
    // At the cap a create returns 0, which is no valid handle, and logs one line. The successful
    // creates log nothing, so the two refusals account for exactly two lines.
    EXPECT_EQ(caudSourceCreate(), 0u);
    for (uint32_t i = 1; i <= CAUD_MAX_ZONES; ++i) ASSERT_EQ(caudZoneCreate(), i);
    EXPECT_EQ(caudZoneCreate(), 0u);
    pkgSetLogSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("65536 sources exist, at most 65536"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("4096 zones exist, at most 4096"), std::string::npos) << lines[1];
    // Freed handles come back lowest first.
    for (const uint32_t h : {40000u, 7u, 65536u}) caudSourceDestroy(h);
    // The handles were freed as 40000, 7, 65536. A stack would return 65536 first and a queue
    // 40000; only an ordered choice gives 7.
    EXPECT_EQ(caudSourceCreate(), 7u);
    EXPECT_EQ(caudSourceCreate(), 40000u);
    EXPECT_EQ(caudSourceCreate(), 65536u);
    EXPECT_EQ(caudSourceCreate(), 0u);
    caudZoneDestroy(4096);
    EXPECT_EQ(caudZoneCreate(), 4096u);
}

TEST(AudioSpatial, OcclusionMovesTowardsItsTarget) {
    EngineScope engine;
    listenAtOrigin();
    const uint32_t clip = clipOf(std::vector<float>(48000, 0.5f), 1);
    const uint32_t s = sourceAt(0, 0, -1, {1, 50, 1, 360, 360, 1, 0, 0, 1});
    const uint32_t v = caudPlay(clip, s, nullptr);
    caudSourceSetOcclusion(s, 1.0f);
    struct Step {
        float cutoff, gain;
    };
    // Each update of 0.05 s covers half the way to full occlusion. The gain falls linearly, 1 -
    // 0.75 * 0.5 = 0.625 and then 1 - 0.75 = 0.25, while the cutoff drops by a factor of five from
    // the first step to the second.
    for (const Step& step : {Step{4000.0f, 0.625f}, Step{800.0f, 0.25f}}) {
        caudUpdate(0.05f);
        EXPECT_NEAR(shared(v).cutoffTarget.load(), step.cutoff, step.cutoff * 0.001);
        EXPECT_FLOAT_EQ(audio::engine().voices[v & 0xFF].occlusionGain, step.gain);
        // The voice plays at volume 1 from distance 1, where the inverse model takes nothing off,
        // so the shared volume equals the occlusion gain.
        EXPECT_FLOAT_EQ(shared(v).volume.load(), step.gain);
    }
    // The switch turned off drops the target; a later target still counts.
    const float off[9] = {1, 50, 1, 360, 360, 1, 0, 0, 0};
    caudSourceSetParams(s, off, 9);
    EXPECT_EQ(audio::engine().sources[s - 1].occlusionTarget, 0.0f);
    // Out of range input is clamped, 7 to 1, and it is stored although the switch is still off.
    // NaN has no nearest valid value, so the call below leaves the 1 in place.
    caudSourceSetOcclusion(s, 7.0f);
    EXPECT_EQ(audio::engine().sources[s - 1].occlusionTarget, 1.0f);
    caudSourceSetOcclusion(s, NAN);
    EXPECT_EQ(audio::engine().sources[s - 1].occlusionTarget, 1.0f);
}

TEST(AudioSpatial, ZonesPickTheSmallestAndBlend) {
    EngineScope engine;
    const uint32_t box = caudZoneCreate(), sphere = caudZoneCreate(), dead = caudZoneCreate();
    const float big[3] = {100, 100, 100}, ball[1] = {10};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float reverb[5] = {0.9f, 0.1f, 0.5f, 0.8f, 0.1f};
    // Shape 0 is a box with three sizes and shape 1 a sphere with one. Both feed bus 2 with the
    // same reverb and a blend distance of 2, so only the size decides between them.
    caudZoneSet(box, 0, big, 3, 2, reverb, 5, 2.0f);
    caudZoneSet(sphere, 1, ball, 1, 2, reverb, 5, 2.0f);
    caudZoneSet(dead, 0, big, 2, 9, nullptr, 0, 1.0f);  // short size: unchanged; dead bus: sfx
    EXPECT_EQ(audio::engine().zones[dead - 1].bus, 1u);
    EXPECT_FLOAT_EQ(audio::engine().zones[dead - 1].size[0], 1.0f);
    caudZoneSetPose(box, identity);
    caudZoneSetPose(sphere, identity);
    float weight = -1;
    // A zone holds the listener only once posed; the next update picks the winner.
    const float inside[3] = {0, 0, 4};  // 1 inside the sphere's surface: half the blend
    caudListenerSetPose(inside, kAhead, kUp, nullptr);
    caudUpdate(0.0f);
    // Both zones hold the point and the smaller one wins. The sphere's size 10 is a diameter: the
    // surface is at 5, the listener at 4, and 1 of the 2 blend units gives 0.5.
    EXPECT_EQ(caudListenerZone(&weight), sphere);
    EXPECT_FLOAT_EQ(weight, 0.5f);
    // Bus 2's reverb is off: the zone turns it on at its own values, wet scaled by the weight.
    const audio::BusFxParams& p = audio::engine().mixer->bus(2).fx->params;
    EXPECT_FLOAT_EQ(p.roomSize.load(), 0.9f);
    // Only the wet level follows the weight, 0.8 * 0.5 = 0.4; room size and pre-delay are taken
    // over unscaled.
    EXPECT_FLOAT_EQ(p.reverbWet.load(), 0.4f);
    EXPECT_FLOAT_EQ(p.preDelay.load(), 0.1f);
    EXPECT_FLOAT_EQ(audio::engine().mixer->bus(1).fx->params.reverbWet.load(), 0.0f);

    const float outside[3] = {0, 0, 20};
    // Null arguments keep the facing, up and velocity set earlier, so this moves the listener and
    // nothing else.
    caudListenerSetPose(outside, nullptr, nullptr, nullptr);
    caudUpdate(0.0f);
    EXPECT_EQ(caudListenerZone(&weight), box);
    EXPECT_FLOAT_EQ(weight, 1.0f);
    caudZoneDestroy(box);
    // No update runs between the destroy and these checks: removing the winning zone must clear
    // the listener's zone and the reverb it had turned on at once.
    EXPECT_EQ(caudListenerZone(&weight), 0u);
    EXPECT_FLOAT_EQ(p.reverbWet.load(), 0.0f);
    // One NaN entry is enough to have the whole matrix refused. The inverse then still comes from
    // the identity pose set above.
    const float nan[16] = {NAN};
    caudZoneSetPose(sphere, nan);  // ignored
    EXPECT_TRUE(std::isfinite(audio::engine().zones[sphere - 1].inverse[0]));
}

TEST(AudioSpatial, DistanceConeDopplerAndPanInFrames) {
    EngineScope engine;
    listenAtOrigin();
    const uint32_t tone = clipOf(sine(500.0, 48000, 48000), 1);
    struct Case {
        const char* what;
        float x, y, z;
        std::vector<float> params;
        double left, right;  // RMS of a 0.5 sine (0.3536) times the expected gains
        float dx = 0, dy = 0, dz = -1;  // the source's direction
    };
    const double a = 0.5 / std::sqrt(2.0);
    // The pan gain runs from 0.2 to 1 with the cosine of the angle between source and channel. The
    // channels point 45 degrees to either side, which gives about 0.883 for near and 0.317 for
    // far; a source straight ahead is 45 degrees from both.
    const double near = 0.2 + 0.8 * (1 + std::cos(M_PI / 4)) / 2;   // channel 45 degrees away
    const double far = 0.2 + 0.8 * (1 + std::cos(3 * M_PI / 4)) / 2;  // 135 degrees away
    const double ahead = near;
    // The third parameter picks the distance model: 0 none, 1 inverse, 2 linear. Inverse at
    // distance 4 gives 1/4; linear over 1..7 gives (7 - 4) / (7 - 1) = 1/2. The eighth parameter
    // at 1 removes panning, so both channels get the full level.
    const Case cases[] = {
        {"ahead, centred", 0, 0, -1, {}, a * ahead, a * ahead},
        {"right", 1, 0, 0, {}, a * far, a * near},
        {"left", -1, 0, 0, {}, a * near, a * far},
        {"inverse at 2", 0, 0, -2, {}, a * ahead / 2, a * ahead / 2},
        {"inverse at 4", 0, 0, -4, {}, a * ahead / 4, a * ahead / 4},
        {"linear at 4 of 1..7", 0, 0, -4, {1, 7, 2}, a * ahead / 2, a * ahead / 2},
        {"no attenuation", 0, 0, -4, {1, 50, 0}, a * ahead, a * ahead},
        {"omni", 1, 0, 0, {1, 50, 1, 360, 360, 1, 0, 1}, a, a},
        // Facing away (direction 0,0,-1 from z=-1): outside the outer cone.
        {"cone outer gain", 0, 0, -1, {1, 50, 1, 60, 120, 0.25f}, a * ahead / 4, a * ahead / 4},
        // Sideways (90 degrees): inside half of 200, outside half of 10 unless raised to 200.
        {"outer below inner", 0, 0, -1, {1, 50, 1, 200, 10, 0.25f}, a * ahead, a * ahead, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t s = sourceAt(c.x, c.y, c.z, c.params);
        const float dir[3] = {c.dx, c.dy, c.dz};
        caudSourceSetPose(s, nullptr, dir, nullptr);
        const auto [l, r] = levels(tone, s);
        EXPECT_NEAR(l, c.left, 0.003);
        EXPECT_NEAR(r, c.right, 0.003);
        caudSourceDestroy(s);
    }
    // A source to the right is louder on the right by 6 dB or more.
    const uint32_t right = sourceAt(3, 0, 0);
    const auto [l, r] = levels(tone, right);
    // Distance scales both channels alike and cancels out in the ratio, leaving about 0.883 /
    // 0.317, or 8.9 dB.
    EXPECT_GE(20 * std::log10(r / l), 6.0);

    // Doppler: approaching at a tenth of the speed of sound raises the pitch by c / (c - v).
    const uint32_t moving = sourceAt(0, 0, -10, {1, 50, 1, 360, 360, 1, 1});
    // The source is at z = -10, so a velocity along +z points at the listener. The expected pitch
    // is 500 * 343.3 / 308.97, about 555.6 Hz.
    const float vel[3] = {0, 0, 34.33f};
    caudSourceSetPose(moving, nullptr, nullptr, vel);
    const uint32_t v = caudPlay(tone, moving, nullptr);
    std::vector<float> out = pull(24000);
    EXPECT_NEAR(frequency(channel(out, 0, 512), 48000), 500.0 * 343.3 / (343.3 - 34.33), 1.5);
    caudListenerSetDoppler(20.0f);  // stored as 10
    EXPECT_FLOAT_EQ(audio::engine().dopplerScale, 10.0f);
    // A scale of 0 switches the shift off while the source keeps its velocity, so the tone must
    // return to 500 Hz.
    caudListenerSetDoppler(0.0f);
    out = pull(24000);
    EXPECT_NEAR(frequency(channel(out, 0, 512), 48000), 500.0, 1.0);
    caudVoiceSetPan(v, 1.0f);  // spatial voices keep their pan
    EXPECT_EQ(shared(v).pan.load(), 0.0f);
}

TEST(AudioSpatial, OcclusionDarkensHighsMoreThanLows) {
    EngineScope engine;
    listenAtOrigin();
    const uint32_t low = clipOf(sine(200.0, 48000, 48000), 1);
    const uint32_t high = clipOf(sine(8000.0, 48000, 48000), 1);
    auto level = [&](uint32_t clip, float occlusion) {
        // The eighth value turns panning off and the ninth enables occlusion, so the measured
        // level depends on occlusion alone.
        const uint32_t s = sourceAt(0, 0, -1, {1, 50, 1, 360, 360, 1, 0, 1, 1});
        caudSourceSetOcclusion(s, occlusion);
        // This runs before the play, so that the voice starts with its final cutoff and gain and
        // no sweep enters the measurement.
        caudUpdate(1.0f);  // settled at once
        const uint32_t v = caudPlay(clip, s, nullptr);
        const double out = rms(channel(pull(24000), 0, 12000));
        caudVoiceStop(v, 0.0f);
        caudSourceDestroy(s);
        caudUpdate(0.0f);
        return out;
    };
    // Dividing by the level at zero occlusion cancels the tone's own loudness.
    const double lowRatio = level(low, 1.0f) / level(low, 0.0f);
    const double highRatio = level(high, 1.0f) / level(high, 0.0f);
    EXPECT_GT(lowRatio, 0.2);   // 0.25 gain, a 200 Hz tone passes an 800 Hz one-pole
    // At 8000 Hz, ten times the cutoff, a one-pole passes about 0.1, which with the gain makes
    // 0.025. The 200 Hz tone keeps about 0.24, and a fifth of that is 0.048.
    EXPECT_LT(highRatio, lowRatio / 5);
}

TEST(AudioSpatial, NonFiniteValuesLeaveSettingsAsTheyWere) {
    EngineScope engine;
    listenAtOrigin();
    const uint32_t clip = clipOf(sine(300.0, 48000, 48000), 1);
    // Doppler and occlusion are both switched on, so a bad velocity or target would have a path
    // into the pitch and the filter of this voice.
    const uint32_t s = sourceAt(1, 0, -2, {1, 50, 1, 360, 360, 1, 1, 0, 1});
    caudSourceSetOcclusion(s, 0.5f);
    caudUpdate(1.0f);
    const float cutoff = 2000.0f;
    caudBusSetEffect(1, 3, &cutoff, 1);
    const uint32_t v = caudPlay(clip, s, nullptr);
    const uint32_t plain = caudPlay(clip, 0, nullptr);
    const float inf = INFINITY, nan = NAN;
    const float bad3[3] = {nan, 0, 0}, badParams[10] = {nan, inf, nan, inf, nan, inf, nan, inf, nan, inf};
    const float before[3] = {source(s).position[0], source(s).position[1], source(s).position[2]};
    const float volume = shared(plain).volume.load(), pitch = shared(plain).pitch.load();
    for (float x : {nan, inf, -inf}) {
        caudVoiceSetVolume(plain, x);
        caudVoiceSetPitch(plain, x);
        caudVoiceSetPan(plain, x);
        caudSourceSetOcclusion(s, x);
        caudListenerSetDoppler(x);
        caudBusSetVolume(1, x);
    }
    caudSourceSetPose(s, bad3, bad3, bad3);
    caudSourceSetParams(s, badParams, 10);
    caudListenerSetPose(bad3, bad3, bad3, bad3);
    // The comparisons are exact because a refused value must leave the setting untouched, not
    // clamped or recomputed.
    EXPECT_EQ(shared(plain).volume.load(), volume);
    EXPECT_EQ(shared(plain).pitch.load(), pitch);
    EXPECT_EQ(shared(plain).pan.load(), 0.0f);
    EXPECT_EQ(source(s).position[0], before[0]);
    EXPECT_EQ(source(s).params[0], 1.0f);
    EXPECT_EQ(source(s).occlusionTarget, 0.5f);
    EXPECT_EQ(audio::engine().dopplerScale, 1.0f);
    EXPECT_EQ(caudBusVolume(1), 1.0f);
    // The update derives the voices' values again from the stored state, so a NaN that slipped
    // past the getters above would show up in the frames.
    caudUpdate(0.016f);
    const std::vector<float> out = pull(4800);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    // Silence is finite too, so the level check is needed to prove that the engine still plays.
    EXPECT_GT(rms(channel(out, 0, 2400)), 0.01);
    EXPECT_EQ(caudVoicePlaying(v), 1);
}
