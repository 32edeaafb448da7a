// Voices: stealing, handles and generations, stopping and the ended list.
#include <gtest/gtest.h>

#include <vector>

#include "audio_fixture.h"
#include "module.h"

using namespace audiotest;

namespace {

CaudPlayParams params(int priority = 0, uint32_t loop = 0, float volume = 1.0f) {
    return CaudPlayParams{-1, volume, 1.0f, loop, priority, 0.0f, 0.0f, 0.0f};
}

std::vector<uint32_t> drainEnded() {
    std::vector<uint32_t> out(64);
    out.resize(caudPollEnded(out.data(), uint32_t(out.size())));
    return out;
}

}  // namespace

TEST(AudioVoice, StealsTheLeastImportant) {
    struct Play {
        int priority;
        uint32_t loop;
        float volume;
    };
    struct Case {
        const char* what;
        std::vector<Play> pool;  // played in order into slots 0..4
        int replaySlot;          // stopped and played again (now the newest), or -1
        Play next;
        int stolen;  // slot taken, -1: nothing plays
    };
    const Case cases[] = {
        {"oldest of equals", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, -1, {0, 0, 1}, 0},
        {"looping outranks a one-shot",
         {{0, 1, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, -1, {0, 0, 1}, 1},
        {"quieter goes first", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0.5f}, {0, 0, 1}}, -1,
         {0, 0, 1}, 3},
        {"higher priority kept", {{1, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, -1,
         {1, 0, 1}, 1},
        {"lower priority plays nothing",
         {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, -1, {-1, 0, 1}, -1},
        {"age counts at priority 1", {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}}, 0,
         {1, 0, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineScope engine(0, 4, 1);  // 5 mono voices
        const uint32_t clip = clipOf(std::vector<float>(4800, 0.1f), 1);
        std::vector<uint32_t> handles;
        for (const Play& p : c.pool) {
            CaudPlayParams pp = params(p.priority, p.loop, p.volume);
            handles.push_back(caudPlay(clip, 0, &pp));
            ASSERT_EQ(handles.back() & 0xFF, handles.size() - 1);
        }
        if (c.replaySlot >= 0) {
            caudVoiceStop(handles[size_t(c.replaySlot)], 0.0f);
            caudUpdate(0.0f);
            const Play& p = c.pool[size_t(c.replaySlot)];
            CaudPlayParams pp = params(p.priority, p.loop, p.volume);
            handles[size_t(c.replaySlot)] = caudPlay(clip, 0, &pp);
        }
        drainEnded();
        CaudPlayParams next = params(c.next.priority, c.next.loop, c.next.volume);
        const uint32_t h = caudPlay(clip, 0, &next);
        CaudStats s;
        caudStats(&s);
        if (c.stolen < 0) {
            EXPECT_EQ(h, 0u);
            EXPECT_EQ(s.steals, 0u);
            continue;
        }
        ASSERT_NE(h, 0u);
        EXPECT_EQ(int(h & 0xFF), c.stolen);
        EXPECT_EQ(s.steals, 1u);
        const uint32_t old = handles[size_t(c.stolen)];
        EXPECT_EQ(caudVoicePlaying(old), 0);
        EXPECT_EQ(drainEnded(), std::vector<uint32_t>{old});
    }
}

TEST(AudioVoice, HandlesNameOnePlaybackAndGenerationsWrap) {
    EngineScope engine(0, 1, 1);
    const uint32_t clip = clipOf(std::vector<float>(4800, 0.1f), 1);
    // Every free advances the generation: the end of a playback and the reuse of the voice.
    uint32_t last = 0;
    bool wrapped = false;
    for (int i = 0; i < 256; ++i) {
        const uint32_t h = caudPlay(clip, 0, nullptr);
        ASSERT_NE(h, 0u);
        ASSERT_GE(h >> 8, 1u);
        ASSERT_LE(h >> 8, 255u);
        if (last) {
            EXPECT_EQ(h >> 8, ((last >> 8) + 1) % 255 + 1);  // 255 advances to 1
            wrapped = wrapped || (h >> 8) < (last >> 8);
        }
        EXPECT_EQ(caudVoicePlaying(h), 1);
        if (last) {
            EXPECT_EQ(caudVoicePlaying(last), 0);
        }
        caudVoiceStop(h, 0.0f);
        caudVoiceStop(h, 0.0f);  // a second stop reports nothing more
        caudUpdate(0.0f);
        last = h;
    }
    EXPECT_TRUE(wrapped);
    size_t reported = 0;
    for (std::vector<uint32_t> batch; !(batch = drainEnded()).empty();) reported += batch.size();
    EXPECT_EQ(reported, 256u);
}

TEST(AudioVoice, EndedListAndStopRules) {
    EngineScope engine(0, 8, 2);
    const uint32_t clip = clipOf(std::vector<float>(48000, 0.1f), 1);
    std::vector<uint32_t> h;
    for (int i = 0; i < 5; ++i) h.push_back(caudPlay(clip, 0, nullptr));
    for (uint32_t v : h) caudVoiceStop(v, 0.0f);
    uint32_t out[2];
    ASSERT_EQ(caudPollEnded(out, 2), 2u);
    EXPECT_EQ(out[0], h[0]);
    EXPECT_EQ(out[1], h[1]);
    EXPECT_EQ(drainEnded(), (std::vector<uint32_t>{h[2], h[3], h[4]}));
    EXPECT_EQ(caudPollEnded(out, 0), 0u);
    caudUpdate(0.0f);
    EXPECT_TRUE(drainEnded().empty());  // freed without a second report

    // A fading stop is reported at once; the voice stays taken until its fade is pulled.
    const uint32_t fading = caudPlay(clip, 0, nullptr);
    caudVoiceStop(fading, 0.5f);
    EXPECT_EQ(drainEnded(), std::vector<uint32_t>{fading});
    EXPECT_EQ(caudVoicePlaying(fading), 0);
    EXPECT_EQ(caudVoiceTime(fading), 0.0f);
    caudUpdate(0.0f);
    EXPECT_TRUE(audio::engine().voices[fading & 0xFF].active);
    pull(24000);
    caudUpdate(0.0f);
    EXPECT_FALSE(audio::engine().voices[fading & 0xFF].active);
    EXPECT_TRUE(drainEnded().empty());

    // A voice that plays to its end is reported once by the update that sees it.
    const uint32_t once = caudPlay(clip, 0, nullptr);
    pull(48000 + 512);
    EXPECT_EQ(caudVoicePlaying(once), 0);
    caudUpdate(0.0f);
    EXPECT_EQ(drainEnded(), std::vector<uint32_t>{once});

    // Start offsets; past the end starts at 0; stale and zero handles are ignored.
    CaudPlayParams p = params();
    p.startAt = 0.5f;
    const uint32_t mid = caudPlay(clip, 0, &p);
    EXPECT_NEAR(caudVoiceTime(mid), 0.5, 1e-6);
    p.startAt = 2.0f;
    const uint32_t past = caudPlay(clip, 0, &p);
    EXPECT_EQ(caudVoiceTime(past), 0.0f);
    caudVoiceStop(once, 0.0f);
    caudVoiceSetVolume(0, 1.0f);
    EXPECT_EQ(caudVoicePlaying(0), 0);
    EXPECT_EQ(caudPlay(clip + 7, 0, nullptr), 0u);
    EXPECT_EQ(caudPlay(0, 0, nullptr), 0u);

    // Stopping a bus stops its voices only; releasing a clip frees and reports its voices.
    drainEnded();
    CaudPlayParams music = params();
    music.bus = 2;
    const uint32_t onMusic = caudPlay(clip, 0, &music);
    caudBusStopAll(1, 0.0f);
    EXPECT_EQ(caudVoicePlaying(onMusic), 1);
    EXPECT_EQ(drainEnded(), (std::vector<uint32_t>{mid, past}));
    caudClipRelease(clip);
    EXPECT_EQ(drainEnded(), std::vector<uint32_t>{onMusic});
    CaudStats s;
    caudStats(&s);
    EXPECT_EQ(s.activeVoices, 0u);
}
