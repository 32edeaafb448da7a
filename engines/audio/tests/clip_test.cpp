// Clips: decoding real files, hostile bytes, the loader's life cycle and handles.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio_fixture.h"
#include "decode.h"
#include "module.h"

using namespace audiotest;

namespace {

/// A 16-bit PCM WAV whose header states channels, rate and data size, followed by `bytes`
/// bytes of data.
std::vector<uint8_t> pcmWav(uint16_t channels, uint32_t rate, uint32_t dataSize, size_t bytes) {
    std::vector<uint8_t> out = wavHeader(1, channels, rate, 16, dataSize, uint32_t(36 + bytes));
    for (size_t i = 0; i < bytes; ++i) out.push_back(uint8_t(i * 7));
    return out;
}

std::vector<uint8_t> seed(const char* name) {
    std::ifstream in(std::string(AUDIO_SEEDS) + "/" + name, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

int gCalls = 0;
void countCall(uint32_t, int, void*) { ++gCalls; }

}  // namespace

TEST(AudioClip, DecodesToolMadeFiles) {
    struct Case {
        const char* file;
        int stereo;
        double slack;        // seconds the decoded length may differ from soxi's
        const char* source;  // the file whose soxi length it should have (null: its own)
    };
    const Case cases[] = {
        {"tone_44k_mono.wav", 0, 0.0001, nullptr}, {"tone_44k_mono.wav", 1, 0.0001, nullptr},
        {"stereo_48k.wav", 0, 0.0001, nullptr},    {"stereo_48k.wav", 1, 0.0001, nullptr},
        {"tone.ogg", 1, 0.0001, nullptr},          {"tone.ogg", 0, 0.0001, nullptr},
        {"speech.wav", 0, 0.0001, nullptr},
        {"tone.mp3", 1, 0.06, nullptr},  // sox writes no encoder tag: delay and padding stay
        // With LAME's tag the decoder drops the encoder's delay and padding: the WAV's length to
        // the frame, so a loop of it does not click.
        {"speech_tagged.mp3", 0, 1.0 / 22050, "speech.wav"},
    };
    EngineScope engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " stereo " << c.stereo);
        const std::vector<uint8_t> bytes = readFixture(c.file);
        ASSERT_FALSE(bytes.empty());
        int ok = -1;
        const uint32_t h = loadNow(bytes, c.stereo, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(caudClipReady(h), 1);
        EXPECT_EQ(caudClipChannels(h), c.stereo ? 2u : 1u);
        const double want = fixtureDuration(c.source ? c.source : c.file);
        ASSERT_GT(want, 0.0);
        EXPECT_NEAR(caudClipDuration(h), want, c.slack);
        caudClipRelease(h);
    }
}

TEST(AudioClip, HostileBytesFailOrKeepWhatIsThere) {
    std::vector<uint8_t> junk(4000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t("not a sound at all "[i % 19]);
    std::vector<uint8_t> oggJunk = junk;
    std::memcpy(oggJunk.data(), "OggS", 4);
    std::vector<uint8_t> mp3 = readFixture("tone.mp3");
    mp3.resize(mp3.size() / 3);
    std::vector<uint8_t> ogg = readFixture("tone.ogg");
    ogg.resize(ogg.size() * 3 / 4);  // cuts into the one audio page
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int ok;
        double maxSeconds;
    };
    const Case cases[] = {
        {"junk", junk, 0, 0},
        {"OggS and junk", oggJunk, 0, 0},
        {"zero channels", pcmWav(0, 48000, 960, 960), 0, 0},
        {"600 channels", pcmWav(600, 48000, 4800, 4800), 0, 0},
        {"1 Hz", pcmWav(1, 1, 200000, 200000), 0, 0},
        {"data size past the end", pcmWav(1, 48000, 0x7FFFFFF0u, 9600), 1, 0.1001},
        {"truncated mp3", mp3, 1, 0.4},
        {"truncated ogg", ogg, 1, 0.8},
        {"RIFF only", std::vector<uint8_t>{'R', 'I', 'F', 'F'}, 0, 0},
        // Found by the fuzz harness: a codebook asking for a negative size, a setup the
        // decoder abandons halfway.
        {"vorbis negative size", seed("vorbis_negative_size.ogg"), 0, 0},
        {"vorbis abandoned setup", seed("vorbis_setup_leak.ogg"), 0, 0},
        {"vorbis comment count", seed("vorbis_comment_count.ogg"), 0, 0},
        // Codebooks of no dimension, or whose lattice values the decoder would size past int.
        {"vorbis dimension zero", seed("vorbis_dimension_zero.ogg"), 0, 0},
        {"vorbis lattice overflow", seed("vorbis_lattice_overflow.ogg"), 0, 0},
    };
    EngineScope engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ok = -1;
        const uint32_t h = loadNow(c.bytes, 1, &ok);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(caudClipReady(h), c.ok);
        EXPECT_EQ(caudClipChannels(h), 2u);
        EXPECT_LE(caudClipDuration(h), c.maxSeconds);
        if (c.ok) {
            EXPECT_GT(caudClipDuration(h), 0.0f);
        } else {
            EXPECT_EQ(caudPlay(h, 0, nullptr), 0u);
        }
        caudClipRelease(h);
    }
}

TEST(AudioClip, DecodeRefusesSizesBeforeAllocating) {
    audio::Decoded out;
    // A 48-fold growth of 1 kHz to 48 kHz is fine; past the sample limit it is refused.
    EXPECT_TRUE(audio::decodeClip(pcmWav(1, 1000, 2000, 2000).data(), 2044, 1, 48000, out));
    EXPECT_EQ(out.frames, 48000u);
    EXPECT_FALSE(audio::decodeClip(pcmWav(1, 999, 2000, 2000).data(), 2044, 1, 48000, out));
    EXPECT_FALSE(audio::decodeClip(pcmWav(1, 768001, 2000, 2000).data(), 2044, 1, 48000, out));
    EXPECT_FALSE(audio::decodeClip(nullptr, 10, 1, 48000, out));
    int channels = 0, rate = 0;
    int16_t* samples = reinterpret_cast<int16_t*>(&channels);
    const std::vector<uint8_t> ogg = readFixture("tone.ogg");
    EXPECT_EQ(caudDecodeVorbis(ogg.data(), -1, &channels, &rate, &samples), 0);
    EXPECT_EQ(samples, nullptr);
    const int frames = caudDecodeVorbis(ogg.data(), int(ogg.size()), &channels, &rate, &samples);
    EXPECT_EQ(frames, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 44100);
    std::free(samples);
}

TEST(AudioClip, LoaderLifeCycleAndHandles) {
    EngineScope engine;
    const std::vector<uint8_t> wav = floatWav(std::vector<float>(4800, 0.25f), 1, 48000);
    EXPECT_EQ(caudClipLoad(wav.data(), 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(caudClipLoad(nullptr, 10, 0, nullptr, nullptr), 0u);

    // A loading clip reports its channels but no duration; released while decoding, it never
    // calls back and its slot empties once its result is seen.
    gCalls = 0;
    const uint32_t a = caudClipLoad(wav.data(), wav.size(), 1, countCall, nullptr);
    EXPECT_EQ(caudClipChannels(a), 2u);
    EXPECT_EQ(caudClipDuration(a), 0.0f);
    EXPECT_EQ(caudClipReady(a), 0);
    caudClipRelease(a);
    EXPECT_EQ(caudClipChannels(a), 2u);  // still held until the result arrives
    audio::waitForLoads();
    caudUpdate(0.0f);
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(caudClipChannels(a), 0u);

    const uint32_t h1 = loadNow(wav, 0), h2 = loadNow(wav, 0), h3 = loadNow(wav, 0);
    EXPECT_EQ(h1, 1u);
    EXPECT_EQ(h3, 3u);
    caudClipRelease(h1);
    EXPECT_EQ(caudClipReady(h1), 0);
    EXPECT_EQ(loadNow(wav, 0), 1u);  // the lowest empty slot
    EXPECT_NEAR(caudClipDuration(h2), 0.1, 1e-6);
    CaudStats s;
    caudStats(&s);
    EXPECT_EQ(s.readyClips, 3u);
    EXPECT_EQ(s.clipBytes, 3u * 4800 * 4);

    // A reset drops queued loads and completes none of them.
    gCalls = 0;
    for (int i = 0; i < 4; ++i) caudClipLoad(wav.data(), wav.size(), 0, countCall, nullptr);
    caudReset();
    audio::waitForLoads();
    caudUpdate(0.0f);
    EXPECT_EQ(gCalls, 0);
    for (uint32_t h = 1; h <= 5; ++h) EXPECT_EQ(caudClipChannels(h), 0u);
    EXPECT_EQ(loadNow(wav, 0), 1u);
}

TEST(AudioClip, ChannelsFollowTheFlag) {
    struct Case {
        uint32_t channels;
        std::vector<float> frame;  // one source frame
        int stereo;
        std::vector<float> want;   // the clip's frame
    };
    const Case cases[] = {
        {1, {0.4f}, 1, {0.4f, 0.4f}},                    // mono copied to both
        {2, {0.2f, 0.6f}, 0, {0.4f}},                    // stereo averaged
        {3, {0.1f, 0.2f, 0.6f}, 0, {0.3f}},              // more channels: their mean
        {3, {0.1f, 0.2f, 0.6f}, 1, {0.1f, 0.2f}},        // or the first two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, stereo " << c.stereo);
        std::vector<float> samples;
        for (int i = 0; i < 100; ++i) samples.insert(samples.end(), c.frame.begin(), c.frame.end());
        const std::vector<uint8_t> wav = floatWav(samples, c.channels, 48000);
        audio::Decoded out;
        ASSERT_TRUE(audio::decodeClip(wav.data(), wav.size(), c.stereo ? 2 : 1, 48000, out));
        ASSERT_EQ(out.frames, 100u);
        for (size_t k = 0; k < c.want.size(); ++k) EXPECT_FLOAT_EQ(out.samples[50 * c.want.size() + k], c.want[k]);
    }
}
