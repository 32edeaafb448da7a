// Raw-track clip sets: layout, ids, refusals and hostile arrays.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "module.h"
#include "scenes.h"

using animtest::Tracks;

namespace {

// Clip sets live in module-wide state, so it is cleared on both sides of a test; otherwise a check
// on the number of sets would count leftovers. Ids carry on across a reset, which is why tests
// compare them with an earlier id, not with a constant.
struct AnimFixture : testing::Test {
    void SetUp() override { canimReset(); }
    void TearDown() override { canimReset(); }
};

using RawTracks = AnimFixture;

// Dereferences the lookup directly, so pass only the id of a live set that has a clip 0.
const canim::Clip& clipOf(uint32_t set) { return *canim::findClip(set, 0); }

}  // namespace

TEST_F(RawTracks, LayoutAndDurations) {
    Tracks t;
    t.add("A", 0, 2, 3, {0, 1}, std::vector<float>(18, 1.0f))  // cubic: 4 + 2 + 18 floats
        .add("", 1, 0, 4, {0, 3}, {0, 0, 0, 1, 0, 0, 0, 1})     // dropped, still sets 3 s
        .add("C", 2, 1, 3, {0.5f}, {2, 2, 2});
    const uint32_t set = t.make();
    ASSERT_NE(set, 0u);
    const canim::Clip& clip = clipOf(set);
    ASSERT_EQ(clip.tracks.size(), 2u);
    EXPECT_EQ(clip.tracks[0].name, "A");
    EXPECT_EQ(clip.tracks[0].values.size(), 18u);
    EXPECT_EQ(clip.tracks[1].name, "C");
    EXPECT_EQ(clip.tracks[1].path, 2);
    EXPECT_EQ(clip.tracks[1].values, (std::vector<float>{2, 2, 2}));
    // The longest kept track ends at 1 s; the 3 s come from the unnamed track, whose last key
    // counts although the track itself is dropped.
    EXPECT_FLOAT_EQ(clip.duration, 3.0f);

    Tracks empty;
    empty.duration(2.5f);
    const uint32_t e = empty.make();
    EXPECT_EQ(canimClipTrackCount(e, 0), 0u);
    EXPECT_FLOAT_EQ(canimClipDuration(e, 0), 2.5f);
}

TEST_F(RawTracks, RefusalsConsumeNoId) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* what; std::vector<float> f; };
    // Each array is the track count, the duration, then per track four header floats (the last two
    // are width and key count), the times and the values. "Record past the end" asks for 2 keys of
    // width 3, hence 6 values, but holds 3. 4294967040 is the largest float below 2^32: it fits a
    // uint32_t, but multiplied by the width it no longer does.
    const Case cases[] = {
        {"count 1", {0}},
        {"record past the end", {1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0}},
        {"width 0", {1, 0, 0, 0, 0, 1, 0}},
        {"no keys", {1, 0, 0, 0, 3, 0}},
        {"two tracks, one given", {2, 0, 0, 0, 3, 1, 0, 1, 2, 3}},
        {"NaN track count", {nan, 0}},
        {"huge track count", {1e30f, 0}},
        {"negative track count", {-3, 0}},
        {"huge key count", {1, 0, 0, 0, 3, 1e30f, 0}},
        {"key count 2^32 - 256", {1, 0, 0, 0, 3, 4294967040.0f, 0}},
        {"infinite width", {1, 0, 0, 0, inf, 1, 0, 1, 2, 3}},
        {"NaN time", {1, 0, 0, 0, 3, 1, nan, 1, 2, 3}},
        {"infinite value", {1, 0, 0, 0, 3, 1, 0, 1, inf, 3}},
        {"descending times", {1, 0, 0, 0, 3, 2, 1, 0, 1, 1, 1, 2, 2, 2}},
        {"infinite duration", {0, inf}},
    };
    const uint32_t first = Tracks{}.make();
    ASSERT_NE(first, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(canimClipsFromTracks("a", c.f.data(), uint32_t(c.f.size())), 0u);
    }
    EXPECT_EQ(canimClipsFromTracks("a", nullptr, 10), 0u);
    // The next id follows directly although every call in between was refused, and the set count
    // below shows that no partly built set stays behind.
    EXPECT_EQ(Tracks{}.make(), first + 1);
    EXPECT_EQ(canim::module().clipSets.size(), 2u);
}

TEST_F(RawTracks, IdsAreNeverReused) {
    const uint32_t a = Tracks{}.make();
    const uint32_t b = Tracks{}.make();
    EXPECT_EQ(b, a + 1);
    canimClipsDestroy(a);
    canimClipsDestroy(a);  // harmless
    EXPECT_EQ(canimClipsCount(a), 0);
    EXPECT_EQ(canimClipsCount(b), 1);
    canimReset();
    EXPECT_EQ(canimClipsCount(b), 0);
    // Numbering continues after the reset, so an old handle cannot come to name a newer set.
    EXPECT_EQ(Tracks{}.make(), b + 1);
}

TEST_F(RawTracks, QueriesOfMissingClips) {
    const uint32_t set = Tracks{}.make();
    // Clip indices use their low 16 bits.
    EXPECT_STREQ(canimClipName(set, 0x10000), "clip");
    // 0x10000 has zero low bits and so found clip 0 above; index 1 is really absent from this
    // one-clip set.
    EXPECT_EQ(canimClipName(set, 1), nullptr);
    EXPECT_EQ(canimClipDuration(set + 1, 0), 0.0f);
    EXPECT_EQ(canimClipTrackCount(0, 0), 0u);
    EXPECT_EQ(canimClipsCount(0), 0);
}

TEST_F(RawTracks, SeededHostileArrays) {
    // Arrays of plausible records with random values spliced in: every call gives 0 or a set
    // whose tracks hold all their keys and values.
    std::mt19937 rng(2024);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, -1.0f,
                              0.0f, 3.0f, 4.0f, 65536.0f, 4294967296.0f, 2.5f};
    // The fixed seed repeats a run on one toolchain, but the standard leaves the distribution's
    // mapping open, so another library may edit different floats in the same round.
    std::uniform_int_distribution<size_t> pick(0, std::size(specials) - 1);
    uint32_t made = 0;
    for (int round = 0; round < 10000; ++round) {
        Tracks t;
        // Width and value count follow the path and interpolation, so a record starts out well
        // formed and refusals stem from the edits. Round 5 has path 1 and interpolation 2: width
        // 4, 2 keys, 3 values each, 24 floats.
        const int width = round % 4 == 1 ? 4 : 3;
        t.add("a", round % 4, round % 3, width, {0, 1},
              std::vector<float>(size_t(width * 2 * (round % 3 == 2 ? 3 : 1)), 0.5f));
        t.add("b", 0, 0, 3, {0, 0.5f, 1}, std::vector<float>(9, 1.0f));
        std::uniform_int_distribution<size_t> at(0, t.f.size() - 1);
        const int edits = 1 + round % 3;
        for (int e = 0; e < edits; ++e) t.f[at(rng)] = specials[pick(rng)];
        // Every fifth round also reports up to 5 floats fewer than the array holds, cutting into
        // the last track's values.
        const uint32_t count = uint32_t(t.f.size()) - uint32_t(round % 5 == 0 ? rng() % 6 : 0);
        const uint32_t set = canimClipsFromTracks(t.names.c_str(), t.f.data(), count);
        if (!set) continue;
        ++made;
        for (const canim::Track& track : clipOf(set).tracks) {
            ASSERT_TRUE(track.isComplete());
            ASSERT_TRUE(std::isfinite(track.times.back()));
        }
        canimClipsDestroy(set);
    }
    // Keeps the test from passing emptily: if every array were refused, the track checks above
    // would never run.
    EXPECT_GT(made, 0u);
}
