// Binaural rendering: the bank, entry choice, the renderer and the selection of voices.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixture.h"
#include "kemar.h"
#include "kemar_bank.h"
#include "module.h"

using namespace audiotest;

namespace {

// The resampler handed to the renderer. 512 frames from 44100 to 48000 Hz give 557, the fraction
// dropped; the 64-bit product keeps long inputs from overflowing.
uint32_t linear(const float* in, uint32_t n, uint32_t inRate, float* out, uint32_t cap,
                uint32_t outRate) {
    const uint32_t frames = std::min<uint32_t>(cap, uint32_t(uint64_t(n) * outRate / inRate));
    for (uint32_t j = 0; j < frames; ++j) {
        const double pos = double(j) * inRate / outRate;
        const uint32_t i = uint32_t(pos);
        // Past the last input frame there is nothing to interpolate towards, so that frame is
        // held.
        const float b = i + 1 < n ? in[i + 1] : in[n - 1];
        out[j] = in[i] + (b - in[i]) * float(pos - i);
    }
    return frames;
}

// Owns one renderer with one voice, without an engine around them. The voice is destroyed first
// because it was created from the renderer.
struct Renderer {
    explicit Renderer(uint32_t rate) : ops(caudHrtfKemar()) {
        const CaudBinauralEnv env{rate, 4096, linear};
        r = ops->create(&env);
        v = ops->voiceCreate(r);
    }
    ~Renderer() {
        ops->voiceDestroy(v);
        ops->destroy(r);
    }
    /// An impulse on both channels rendered for one block of n frames.
    std::vector<float> click(int32_t target, uint32_t n = 512) {
        std::vector<float> in(2 * n, 0.0f), out(2 * n, 0.0f);
        in[0] = in[1] = 1.0f;
        EXPECT_EQ(ops->process(v, target, in.data(), out.data(), n), 1);
        return out;
    }
    const CaudBinauralOps* ops;
    void* r;
    void* v;
};

// Sum of squares over all the samples, so interleaved stereo gives both ears together.
double energy(const std::vector<float>& x) {
    double e = 0.0;
    for (float s : x) e += double(s) * s;
    return e;
}

}  // namespace

TEST(AudioBinaural, EntryChoice) {
    struct Case {
        float az, el;
        int row;
        int azimuth;
        bool mirrored;
    };
    // Azimuths wrap and negative ones use the mirrored entry: 200 is the same as -160, so entry
    // 160 mirrored. Elevations outside the bank take its end rows: -60 lands in row 0 and 100 in
    // row 13.
    const Case cases[] = {
        {0, 0, 4, 0, false},     {90, 0, 4, 90, false},   {-90, 0, 4, 90, true},
        {-35, -35, 0, 32, true}, {10, -60, 0, 13, false},  {0, 100, 13, 0, false},
        {200, 0, 4, 160, true},  {-180, 0, 4, 180, true}, {44, 31, 7, 42, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.az << ", " << c.el);
        const int32_t t = audio::hrtfEntryFor(c.az, c.el);
        // The low 16 bits are the entry's index and bit 16 says that the ears are swapped.
        const int entry = t & 0xFFFF;
        EXPECT_EQ((t & 0x10000) != 0, c.mirrored);
        EXPECT_GE(entry, audio::kHrtfRowStart[c.row]);
        EXPECT_LT(entry, audio::kHrtfRowStart[c.row] + audio::kHrtfRowCount[c.row]);
        EXPECT_EQ(audio::kHrtfAzimuth[entry], c.azimuth);
    }
}

TEST(AudioBinaural, RendererEnergyMirrorAndFades) {
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        Renderer front(rate);
        ASSERT_NE(front.r, nullptr);
        // The same energy is expected at both rates, so resampling the bank must not change the
        // loudness.
        EXPECT_NEAR(energy(front.click(audio::hrtfEntryFor(0, 0))), 0.196, 1e-4);
    }
    Renderer right(48000), left(48000);
    const std::vector<float> r = right.click(audio::hrtfEntryFor(90, 0));
    const std::vector<float> l = left.click(audio::hrtfEntryFor(-90, 0));
    for (size_t i = 0; i < r.size(); i += 2) {
        // Compared exactly: a mirrored direction is the same filter with the channels swapped, not
        // a second measurement.
        EXPECT_EQ(r[i], l[i + 1]);
        EXPECT_EQ(r[i + 1], l[i]);
    }
    EXPECT_GT(energy(channel(r, 1)), 4 * energy(channel(r, 0)));  // the near ear

    // Off fades the binaural part out over one block, then the renderer stands aside.
    std::vector<float> in(1024, 0.25f), out(1024);
    EXPECT_EQ(right.ops->process(right.v, -1, in.data(), out.data(), 512), 1);
    // Sample 1022 is the left channel of the block's last frame, where the fade has all but
    // reached the dry input.
    EXPECT_NEAR(out[1022], 0.25f, 1e-3);
    EXPECT_EQ(right.ops->process(right.v, -1, in.data(), out.data(), 512), 0);
    // The buffers hold only 512 frames, so the renderer has to refuse the size before touching
    // them.
    EXPECT_EQ(right.ops->process(right.v, 0, in.data(), out.data(), 5000), 0);  // above 4096

    // A new direction crossfades over one block: the block after it is the new direction alone.
    Renderer a(48000), b(48000);
    // b renders t2 from the start and serves as the reference for a, which changes from t1 to t2
    // in its second block. Both get the same input.
    const int32_t t1 = audio::hrtfEntryFor(30, 0), t2 = audio::hrtfEntryFor(-60, 20);
    std::vector<float> noise(1024);
    // Repeatable noise between -0.5 and 0.5: sample 1 is 41 / 101 - 0.5, about -0.094.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = float((i * 7919) % 101) / 101.0f - 0.5f;
    std::vector<float> oa(1024), ob(1024);
    a.ops->process(a.v, t1, noise.data(), oa.data(), 512);
    b.ops->process(b.v, t2, noise.data(), ob.data(), 512);
    a.ops->process(a.v, t2, noise.data(), oa.data(), 512);
    b.ops->process(b.v, t2, noise.data(), ob.data(), 512);
    EXPECT_NEAR(oa[1022], ob[1022], 1e-6);  // t = 1 at the block's end
    // At the block's first frame a still sounds like the old direction, which shows that it fades
    // and doesn't jump.
    EXPECT_GT(std::fabs(oa[0] - ob[0]), 1e-6);
    a.ops->process(a.v, t2, noise.data(), oa.data(), 512);
    b.ops->process(b.v, t2, noise.data(), ob.data(), 512);
    for (size_t i = 0; i < 1024; ++i) EXPECT_NEAR(oa[i], ob[i], 1e-6);
}

TEST(AudioBinaural, SelectsTheNearestVoices) {
    EngineScope engine;
    const float origin[3] = {0, 0, 0}, ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    caudListenerSetPose(origin, ahead, up, nullptr);
    const uint32_t clip = clipOf(std::vector<float>(48000, 0.1f), 1);
    std::vector<uint32_t> voices;
    // The distances are out of order on purpose: with two binaural voices allowed, those at 1 and
    // 2 must win, the second and fourth played.
    for (float d : {5.0f, 1.0f, 3.0f, 2.0f}) {
        const uint32_t s = caudSourceCreate();
        const float p[3] = {d, 0, 0};
        caudSourceSetPose(s, p, nullptr, nullptr);
        voices.push_back(caudPlay(clip, s, nullptr));
    }
    EXPECT_EQ(caudHrtfEnabled(), 0);
    caudSetHrtf(1, 2);
    EXPECT_EQ(caudHrtfEnabled(), 1);
    const bool want[4] = {false, true, false, true};
    // The low 8 bits of a voice handle are its slot. No update runs before this check, so enabling
    // must select the voices by itself.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(audio::engine().voices[voices[i] & 0xFF].binaural, want[i]);
    CaudStats s;
    caudStats(&s);
    EXPECT_EQ(s.binauralVoices, 2u);
    caudSetHrtf(1, 0);
    // A limit of 0 selects the default of 16, which leaves room for all four voices at the next
    // update.
    EXPECT_EQ(audio::engine().maxBinaural, 16u);
    caudUpdate(0.0f);
    caudStats(&s);
    EXPECT_EQ(s.binauralVoices, 4u);
    caudSetHrtf(0, 0);
    caudStats(&s);
    EXPECT_EQ(s.binauralVoices, 0u);
    caudSetHrtf(1, 2);
    caudReset();
    EXPECT_EQ(caudHrtfEnabled(), 0);
}

TEST(AudioBinaural, FrontClickAtOneMetreCarriesItsEnergy) {
    EngineScope engine;
    const float origin[3] = {0, 0, 0}, ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    caudListenerSetPose(origin, ahead, up, nullptr);
    caudSetHrtf(1, 16);
    std::vector<float> click(4800, 0.0f);
    click[0] = 1.0f;
    const uint32_t clip = clipOf(click, 1);
    const uint32_t front = caudSourceCreate();
    const float at[3] = {0, 0, -1};
    caudSourceSetPose(front, at, nullptr, nullptr);
    caudPlay(clip, front, nullptr);
    const std::vector<float> out = pull(1024);
    // Matches the energy of the bare renderer above, so at one metre the path through source, bus
    // and output adds no gain or loss.
    EXPECT_NEAR(energy(out), 0.196, 0.002);

    // To the right, the right ear hears far more.
    const uint32_t right = caudSourceCreate();
    const float side[3] = {1, 0, 0};
    caudSourceSetPose(right, side, nullptr, nullptr);
    caudPlay(clip, right, nullptr);
    // The front clip is still playing, but its only impulse was at frame 0 and went out in the
    // first pull, so this block measures the right source.
    const std::vector<float> r = pull(1024);
    EXPECT_GT(energy(channel(r, 1)), 4 * energy(channel(r, 0)));
}
