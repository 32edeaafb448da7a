// The tween engine through its C interface, against a recording host.
#include "program_builder.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>

using namespace zerevo_test;

namespace {

// Runs tweens from creation to their end and checks what reaches the host and the event queue. A
// test builds a program as a flat float vector, creates a tween from it (id 0 means refused), then
// plays, ticks, seeks or stops it. Results are read from the calls the host recorded and from
// polled events. The engine's state is global, so the fixture resets it around each test, and
// ticks are the only passing of time.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// TearDown runs before the members are destroyed, so clearing the host there leaves the engine no
// pointer to a table or recorder that is about to die.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        zerevoReset();
        table = host.table();
        zerevoSetHost(&table);
    }
    void TearDown() override {
        zerevoReset();
        zerevoSetHost(nullptr);
    }

    // The default string table has "x" at index 0, which is also TrackSpec's default property.
    // That is why most tests look up writes under "x" without naming a property.
    uint32_t create(const std::vector<float>& p, std::vector<const char*> strings = {"x"}) {
        return zerevoCreate(p.data(), static_cast<uint32_t>(p.size()), strings.data(),
                            static_cast<int>(strings.size()));
    }

    // Queued events as "c<index>" and "F", space separated.
    static std::string events() {
        std::string s;
        ZerevoEvent ev[8];
        // Polls in batches of 8 until nothing is left, so the queue is empty afterwards and the
        // next call returns only newer events.
        for (int n; (n = zerevoPollEvents(ev, 8)) > 0;) {
            for (int i = 0; i < n; ++i) {
                if (!s.empty()) s += ' ';
                s += ev[i].kind == ZEREVO_EVENT_FINISHED ? std::string("F") : "c" + std::to_string(ev[i].callIndex);
            }
        }
        return s;
    }

    // Events after each tick of `step`, joined with " | ".
    static std::string tickEvents(int ticks, float step) {
        // The first segment holds what was queued before the first tick, for instance by
        // zerevoPlay, so n ticks give n + 1 segments. A tick without events leaves an empty
        // segment.
        std::string s = events();
        for (int i = 0; i < ticks; ++i) {
            zerevoTick(step, step);
            s += " | " + events();
        }
        return s;
    }

    RecordingHost host;
    ZerevoHost table{};
};

TEST_F(Engine, ProgramLengthsAndLaneBounds) {
    const std::vector<float> empty = program({}, {});
    // The header alone is ten floats. The length must match exactly: one float more or one fewer
    // is refused.
    ASSERT_EQ(empty.size(), 10u);
    std::vector<float> longer = empty;
    longer.push_back(0);
    EXPECT_NE(create(empty), 0u);
    EXPECT_EQ(create(longer), 0u);
    EXPECT_EQ(zerevoCreate(empty.data(), 9, nullptr, 0), 0u);

    // Kind 3 takes up to 64 lanes. Kind 12 packs nine lanes per shadow layer, so 18 is two layers
    // and 144 is sixteen, the most allowed, while 10 is no whole number of layers.
    struct Case { const char* what; float valueKind, lanes; bool ok; };
    const Case cases[] = {
        {"64 lanes", 3, 64, true},      {"65 lanes", 3, 65, false},     {"shadow 18", 12, 18, true},
        {"shadow 10", 12, 10, false},   {"shadow 145", 12, 145, false}, {"shadow 144", 12, 144, true},
        {"negative lanes", 3, -1, false}, {"NaN lanes", 3, kNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackSpec t;
        t.valueKind = c.valueKind, t.lanes = c.lanes;
        t.keys = {{0, {1}}, {1, {2}}};
        EXPECT_EQ(create(program({}, {t})) != 0, c.ok);
    }
}

TEST_F(Engine, RefusesCountsWithoutReadingPastTheProgram) {
    // Each program is exactly as long as its vector, so a read past it is a sanitizer report.
    struct Case { const char* what; size_t index; float value; bool layout = true; };
    const size_t track = 10;              // first track record
    // A track record is ten floats with its key count at position 8. Its first key follows
    // directly, so track + 10 is that key's offset. These indexes hold only because the program
    // has no calls or curves before the track.
    const size_t keyCount = track + 8;
    const Case cases[] = {
        {"negative tracks", 7, -1},      {"NaN tracks", 7, kNaN},      {"1e9 tracks", 7, 1e9f},
        {"infinite tracks", 7, INFINITY}, {"negative calls", 8, -3},   {"1e9 calls", 8, 1e9f},
        {"NaN curves", 9, kNaN},          {"1e9 curves", 9, 1e9f},     {"negative keys", keyCount, -1},
        {"keys -2", keyCount, -2},        {"NaN keys", keyCount, kNaN}, {"1e9 keys", keyCount, 1e9f},
        {"version 2", 0, 2},              {"NaN target", track + 1, kNaN}, {"NaN delay", 3, kNaN, false},
        {"NaN key offset", track + 10, kNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A valid program is rebuilt for each case and one float overwritten. The length still
        // fits the original counts, so a reader that believed the new count would run past the
        // end.
        std::vector<float> p = program({}, {numberTrack(0, 1)});
        p[c.index] = c.value;
        EXPECT_EQ(create(p), 0u);
        if (!c.layout) continue;  // the walk is sound; only creation needs finite times
        EXPECT_EQ(zerevoBind(p.data(), static_cast<uint32_t>(p.size()), nullptr, 4, nullptr, nullptr, nullptr), 0u);
        // The three readers refuse in their own way: creating and binding return 0, but the
        // offsets call returns -1, since 0 could be a real count.
        EXPECT_EQ(zerevoTrackOffsets(p.data(), static_cast<uint32_t>(p.size()), nullptr, 0), -1);
    }
    EXPECT_EQ(zerevoCount(), 0);
    EXPECT_EQ(zerevoCreate(nullptr, 100, nullptr, 0), 0u);
}

TEST_F(Engine, DelayShowsStartValuesAndFiresCallsInOrder) {
    const uint32_t id = create(program({.duration = 100, .delay = 32}, {numberTrack(0, 100)}, {0, 50, 100}));
    zerevoPlay(id);
    EXPECT_EQ(host.firstLanes(1, "x"), std::vector<float>({0}));  // start value shown during the delay
    EXPECT_EQ(tickEvents(4, 16), "c0 |  |  |  | ");  // clock -16, 0, 16, 32
    // Elapsed time leaves out the delay: four ticks of 16 make 64, minus 32 gives 32. Call 0
    // already fired on play, while the clock stood at -32.
    EXPECT_FLOAT_EQ(zerevoGetElapsed(id), 32);
    // A call fires on the first tick that reaches its time: 50 is passed between 48 and 64. The
    // tick to 112 goes beyond the end, so call 100 fires first, then the finish, and the last
    // value written is 100, not an overshoot.
    EXPECT_EQ(tickEvents(5, 16), " |  | c1 |  |  | c2 F");  // 48, 64, 80, 96, out at 112
    EXPECT_FALSE(zerevoExists(id));
    EXPECT_EQ(host.firstLanes(1, "x").back(), 100);
}

TEST_F(Engine, RepeatsFireEveryCycleAndTheLastOneBeforeFinishing) {
    const uint32_t id = create(program({.duration = 100, .iterations = 3}, {numberTrack(0, 1)}, {0, 50, 100}));
    zerevoPlay(id);
    // 60, 120 (wrap: rest of cycle 1, then cycle 2), 180, 240, 270, then out at 300.
    std::string s = events();
    // The shorter fifth step lands on 270, which passes the call at 250 apart from the one at 300.
    // With 60 there, the tick would reach 300 and both would fire together with the finish.
    for (const float step : {60.0f, 60.0f, 60.0f, 60.0f, 30.0f, 60.0f}) {
        zerevoTick(step, step);
        s += " | " + events();
    }
    EXPECT_EQ(s, "c0 | c1 | c2 c0 | c1 | c2 c0 | c1 | c2 F");
}

TEST_F(Engine, YoyoFiresReturnCallsDescending) {
    const uint32_t id = create(program({.duration = 100, .iterations = 2, .yoyo = true}, {numberTrack(0, 1)}, {25, 75}));
    zerevoPlay(id);
    // One yoyo iteration is the way out and back, so it lasts 200 ms and two last 400, or eight
    // ticks of 50. The third tick moves from 100 back to 50 and passes 75, hence c1 again; the
    // fourth passes 25, hence c0.
    EXPECT_EQ(tickEvents(8, 50), " | c0 | c1 | c1 | c0 | c0 | c1 | c1 | c0 F");
}

TEST_F(Engine, ZeroIterationsAndExplicitEnds) {
    TrackSpec t = numberTrack(0, 1);
    t.commit = true;
    // With no iterations the first tick finishes the tween. It reports the finish but commits
    // nothing, although the track asks for a commit, and it leaves the start value showing.
    const uint32_t none = create(program({.iterations = 0}, {t}));
    zerevoPlay(none);
    zerevoTick(16, 16);
    EXPECT_EQ(events(), "F");
    EXPECT_TRUE(host.commits.empty());
    EXPECT_EQ(host.firstLanes(1, "x").back(), 0);  // pose at local time 0

    const uint32_t once = create(program({}, {t}));
    zerevoPlay(once);
    // An explicit finish jumps to the end: it commits the final value 1 and queues the finish
    // event. Cancelling, below, removes the tween without any event.
    zerevoFinish(once);
    EXPECT_EQ(events(), "F");
    ASSERT_EQ(host.commits.size(), 1u);
    EXPECT_EQ(host.commits[0].lanes, std::vector<float>({1}));

    const uint32_t cancelled = create(program({}, {t}));
    zerevoPlay(cancelled);
    zerevoCancel(cancelled);
    EXPECT_EQ(events(), "");
    EXPECT_FALSE(zerevoExists(cancelled));
    EXPECT_GT(cancelled, once);
    zerevoReset();
    EXPECT_GT(create(program({}, {t})), cancelled);  // ids are not reused across a reset
}

TEST_F(Engine, SeekClampsAndRateScales) {
    const uint32_t id = create(program({.duration = 100, .iterations = 2}, {numberTrack(0, 10)}));
    zerevoSeek(id, 1000);
    EXPECT_TRUE(zerevoExists(id));
    // Two iterations of 100 limit the seek to 200. At that end the local time reads 100, the end
    // of the last cycle, and does not wrap to 0. Seeking to the end does not remove the tween.
    EXPECT_FLOAT_EQ(zerevoGetElapsed(id), 200);
    EXPECT_FLOAT_EQ(zerevoGetTime(id), 100);
    zerevoSeek(id, 150);
    EXPECT_FLOAT_EQ(zerevoGetTime(id), 50);
    EXPECT_FLOAT_EQ(host.firstLanes(1, "x").back(), 5);

    // Play starts again from 0 instead of going on from the sought 150: a tick of 40 at rate 0.5
    // gives a local time of 20, not 70.
    zerevoPlay(id);
    zerevoSetRate(id, 0.5f);
    zerevoTick(40, 40);
    EXPECT_FLOAT_EQ(zerevoGetTime(id), 20);
    zerevoSetRate(id, kNaN);
    zerevoTick(40, 40);  // a rate that is not a number freezes the tween instead of poisoning its clock
    EXPECT_FLOAT_EQ(zerevoGetTime(id), 20);
}

TEST_F(Engine, CaptureReadsTargetsAndFallsBackToNeighbours) {
    host.values[{1, "x"}] = {0.25f};
    TrackSpec read;
    // An empty value list marks the key as captured, so its value is read from the target: here
    // 0.25 from the host for target 1.
    read.keys = {{0, {}}, {1, {1}}};
    TrackSpec fallback = read;
    fallback.target = 2;  // nothing to read: takes the following key's value
    TrackSpec last;
    last.target = 3;
    last.keys = {{0, {4}}, {1, {}}};  // no following key: the preceding one
    const uint32_t id = create(program({}, {read, fallback, last}));
    zerevoPlay(id);
    EXPECT_EQ(host.firstLanes(1, "x"), std::vector<float>({0.25f}));
    EXPECT_EQ(host.firstLanes(2, "x"), std::vector<float>({1}));
    zerevoTick(100, 100);
    EXPECT_EQ(host.firstLanes(3, "x"), std::vector<float>({4}));  // unchanged all along: written once
}

TEST_F(Engine, NewerTweenTakesOverAndOlderCommitsItsEnd) {
    TrackSpec old = numberTrack(0, 1);
    old.commit = true;
    const uint32_t a = create(program({}, {old}));
    zerevoPlay(a);
    zerevoTick(50, 50);
    float running = 0;
    ASSERT_TRUE(zerevoCurrentValue(0, 1, "x", 0, &running, 1));
    EXPECT_FLOAT_EQ(running, 0.5f);

    // Both tweens drive property "x" of target 1. When the newer one plays, the older one loses
    // its track and commits its end value 1 at once, not the 0.5 it was showing.
    TrackSpec newer;
    newer.keys = {{0, {}}, {1, {3}}};  // starts from what the older one shows? it reads the host, which has none
    host.values[{1, "x"}] = {0.5f};
    const uint32_t b = create(program({}, {newer}));
    zerevoPlay(b);
    ASSERT_EQ(host.commits.size(), 1u);
    EXPECT_EQ(host.commits[0].tween, a);
    EXPECT_EQ(host.commits[0].lanes, std::vector<float>({1}));
    host.writes.clear();
    zerevoTick(50, 50);
    for (const Call& c : host.writes) EXPECT_EQ(c.tween, b);
    ASSERT_TRUE(zerevoCurrentValue(0, 1, "x", 0, &running, 1));
    // Half-way from the captured 0.5 to 3 is 0.5 + 0.5 * 2.5 = 1.75.
    EXPECT_FLOAT_EQ(running, 1.75f);
    EXPECT_FALSE(zerevoCurrentValue(0, 1, "x", 2, &running, 4));  // another value kind
    zerevoTick(50, 50);
    // Both tweens report a finish, although the older one had lost its only track.
    EXPECT_EQ(events(), "F F");
}

TEST_F(Engine, InterpolationByKind) {
    struct Case { const char* what; float valueKind, lanes; std::vector<float> from, to; int ease; float p0, p1;
                  std::vector<float> atQuarter; };
    // A quaternion stores the sine and cosine of half the angle. The slerp cases turn 180 degrees
    // about z, so a quarter of the way is 45 degrees and the half angle is 22.5 degrees, or
    // 0.3926991 rad.
    const float s45 = std::sin(0.3926991f), c45 = std::cos(0.3926991f);  // half of 45 degrees
    const Case cases[] = {
        // 3.0 to -3.0 turns through pi (+0.283 rad), not through 0.
        {"rotation", 4, 5, {0, 0, 3.0f, 1, 1}, {4, 0, -3.0f, 2, 1}, 0, 0, 0,
         {1, 0, 3.0f + 0.25f * (6.2831855f - 6.0f), 1.25f, 1}},
        {"slerp", 6, 4, {0, 0, 0, 1}, {0, 0, 1, 0}, 0, 0, 0, {0, 0, s45, c45}},
        {"slerp short way", 6, 4, {0, 0, 0, 1}, {0, 0, -1, 0}, 0, 0, 0, {0, 0, -s45, c45}},
        {"steps jump-start", 0, 1, {0}, {1}, 3, 4, 1, {0.25f}},
        {"inQuad", 0, 1, {0}, {16}, 1, 4, 0, {1}},
        {"straight bezier", 0, 1, {0}, {1}, 2, 0, 0, {0.25f}},
        {"sampled curve", 0, 1, {0}, {1}, 4, 0, 0, {0.125f}},
    };
    std::vector<float> curve(65);
    // The table climbs only to 0.5. A quarter of the way is entry 16, which is 0.5 * 16 / 64 =
    // 0.125.
    for (int i = 0; i < 65; ++i) curve[static_cast<size_t>(i)] = 0.5f * static_cast<float>(i) / 64.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackSpec t;
        t.valueKind = c.valueKind, t.lanes = c.lanes;
        t.keys = {{0, c.from, c.ease, c.p0, c.p1, 1, 1}, {1, c.to}};
        // Control points at one and two thirds on both axes lie on the diagonal, so this Bezier
        // equals linear easing and must give 0.25 at a quarter.
        if (c.ease == 2) t.keys[0].p0 = t.keys[0].p1 = 1.0f / 3, t.keys[0].p2 = t.keys[0].p3 = 2.0f / 3;
        const uint32_t id = create(program({}, {t}, {}, {curve}));
        ASSERT_NE(id, 0u);
        // Samples are stored one after another with all lanes of a sample together. Five samples
        // put the second at t = 0.25, starting at out[lanes], and the last at t = 1, starting at
        // out[4 * lanes].
        std::vector<float> out(5 * static_cast<size_t>(c.lanes));
        ASSERT_EQ(zerevoSampleTrack(id, 0, 5, out.data()), static_cast<int>(c.lanes));
        for (size_t i = 0; i < c.atQuarter.size(); ++i) EXPECT_NEAR(out[static_cast<size_t>(c.lanes) + i], c.atQuarter[i], 1e-5f) << i;
        // The end must be the last key's own value, whatever the path was: -3.0 for the rotation
        // rather than the equal angle 3.283, and 1 for the sampled curve although its table stops
        // at 0.5.
        for (size_t i = 0; i < c.to.size() && c.valueKind != 6; ++i)
            EXPECT_FLOAT_EQ(out[4 * static_cast<size_t>(c.lanes) + i], c.to[i]);  // the target is reached
    }
}

TEST_F(Engine, ShadowListsPadWithInvisibleLayers) {
    // One layer fading into two: the added layer keeps the colour and inset of its counterpart
    // with alpha 0. A differing inset flag jumps at the key instead of interpolating.
    host.shadows["one"] = {2, 2, 4, 0, 1, 0, 0, 1, 0};
    host.shadows["two"] = {4, 4, 8, 0, 1, 0, 0, 1, 0, 0, 6, 10, 0, 0, 0, 1, 0.5f, 0};
    host.shadows["inset"] = {4, 4, 8, 0, 1, 0, 0, 1, 1};
    TrackSpec t;
    t.valueKind = 9, t.lanes = 1;
    // For value kind 9 a key's single value is an index into the string table: 0 is "one", 1 is
    // "two" and 2 is "inset".
    t.keys = {{0, {0}}, {1, {1}}};
    TrackSpec jump = t;
    jump.target = 2;
    jump.keys = {{0, {0}}, {1, {2}}};
    const uint32_t id = create(program({}, {t, jump}), {"one", "two", "inset"});
    ASSERT_NE(id, 0u);
    float out[3 * 18];
    ASSERT_EQ(zerevoSampleTrack(id, 0, 3, out), 18);
    // The second layer starts from a padded {0, 0, 0, 0, 0, 0, 1, 0, 0}: the blue of its
    // counterpart with alpha 0. Half-way, its offset is 3, its blur 5 and its alpha 0.25, while
    // the blue stays at 1.
    const float mid[18] = {3, 3, 6, 0, 1, 0, 0, 1, 0, 0, 3, 5, 0, 0, 0, 1, 0.25f, 0};
    for (int i = 0; i < 18; ++i) EXPECT_FLOAT_EQ(out[18 + i], mid[i]) << i;
    ASSERT_EQ(zerevoSampleTrack(id, 1, 3, out), 9);
    EXPECT_FLOAT_EQ(out[9 + 0], 2);  // still the first key's layer half-way
    EXPECT_FLOAT_EQ(out[18 + 8], 1);

    zerevoPlay(id);
    ASSERT_FALSE(host.writes.empty());
    EXPECT_EQ(host.writes[0].lanes.size(), 9u);  // the invisible second layer is not sent
}

TEST_F(Engine, TextKeysTakeTheFirstGivenValue) {
    TrackSpec t;
    t.valueKind = 8;
    // Kind 8 values are string indexes too. The first key has no value and takes the next one's,
    // so "first" shows from the start.
    t.keys = {{0, {}}, {0.5f, {1}}, {1, {2}}};
    const uint32_t id = create(program({}, {t}), {"x", "first", "second"});
    zerevoPlay(id);
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].text, "first");
    zerevoFinish(id);
    EXPECT_EQ(host.writes.back().text, "second");
}

TEST_F(Engine, ClaimedTracksAreHeldByTheHost) {
    host.claimAll = true;
    TrackSpec pair = numberTrack(0, 10);
    pair.target = 2;
    TrackSpec second = pair;
    // This track has the same target and property as pair and differs only in its delay, which
    // makes the two one channel.
    second.delay = 50;
    TrackSpec script = numberTrack(0, 1);
    script.targetKind = 6, script.target = 3;
    const uint32_t id = create(program({}, {numberTrack(0, 10), pair, second, script}));
    zerevoPlay(id);
    ASSERT_EQ(host.claims.size(), 1u);  // a channel of two tracks and a script value are never offered
    EXPECT_EQ(host.claims[0].trackIndex, 0);
    EXPECT_FLOAT_EQ(host.claims[0].trackDuration, 100);
    EXPECT_EQ(host.firstLanes(1, "x"), std::vector<float>({0}));  // the start pose precedes the offer

    zerevoTick(50, 50);
    // Half the duration has passed and still only the start value was written, because a claimed
    // track is left to the host while it runs.
    EXPECT_EQ(host.firstLanes(1, "x"), std::vector<float>({0}));
    zerevoPause(id);
    EXPECT_EQ(host.firstLanes(1, "x"), std::vector<float>({0, 5}));  // the engine's value, written once
    ASSERT_EQ(host.releases.size(), 1u);
    EXPECT_EQ(host.releases[0].second, ZEREVO_RELEASE_STOPPED);
    int stats[4];
    zerevoStats(stats);
    EXPECT_EQ(stats[0], 1);
    EXPECT_EQ(stats[1], 4);
}

TEST_F(Engine, CancelTargetDropsOnlyThatTarget) {
    TrackSpec other = numberTrack(0, 10);
    other.target = 2;
    const uint32_t id = create(program({}, {numberTrack(0, 10), other}));
    zerevoPlay(id);
    zerevoCancelTarget(0, 1);
    // Drops the start values written on play, so that the checks see only what was written after
    // target 1 was cancelled.
    host.writes.clear();
    zerevoTick(50, 50);
    EXPECT_TRUE(host.firstLanes(1, "x").empty());
    EXPECT_EQ(host.firstLanes(2, "x"), std::vector<float>({5}));
    EXPECT_TRUE(zerevoIsPlaying(id));
}

TEST_F(Engine, BindKeepsTracksWithKeys) {
    TrackSpec a = numberTrack(0, 1, 100);
    a.target = 0;
    TrackSpec b = numberTrack(0, 1, 40);
    b.target = 1, b.delay = 20, b.property = 3;
    const std::vector<float> tmpl = program({.duration = 500}, {a, b});
    const auto len = static_cast<uint32_t>(tmpl.size());
    // Without keys and without an output buffer, binding only checks the template against the slot
    // count and returns its full length.
    EXPECT_EQ(zerevoBind(tmpl.data(), len, nullptr, 2, nullptr, nullptr, nullptr), len);
    EXPECT_EQ(zerevoBind(tmpl.data(), len, nullptr, 1, nullptr, nullptr, nullptr), 0u);  // slot 1 beyond the keys

    std::vector<float> out(tmpl.size());
    std::vector<std::vector<uint32_t>> bound;
    const auto record = [](void* ctx, uint32_t slot, int property, uint32_t key) {
        static_cast<std::vector<std::vector<uint32_t>>*>(ctx)->push_back({slot, static_cast<uint32_t>(property), key});
    };
    // In a template, a track's target is a slot number into this array. Key 0 means the slot is
    // unfilled, so the track of slot 0 is dropped and that of slot 1 gets target 9.
    const uint32_t keys[] = {0, 9};
    const uint32_t n = zerevoBind(tmpl.data(), len, keys, 2, out.data(), record, &bound);
    // The dropped track took ten floats for its record, seven for each of its two keys and one
    // value per key, 26 in all.
    ASSERT_EQ(n, len - 10 - 7 * 2 - 2);
    EXPECT_EQ(bound, (std::vector<std::vector<uint32_t>>{{1, 3, 9}}));
    // The duration is worked out again from what is left: 20 + 40 = 60 replaces the template's
    // 500.
    EXPECT_FLOAT_EQ(out[2], 60);  // duration: delay + duration of the kept track
    EXPECT_FLOAT_EQ(out[7], 1);
    EXPECT_FLOAT_EQ(out[11], 9);
    EXPECT_NE(zerevoCreate(out.data(), n, nullptr, 0), 0u);

    const uint32_t none[] = {0, 0};
    EXPECT_EQ(zerevoBind(tmpl.data(), len, none, 2, out.data(), record, &bound), 0u);
    // Null keys are accepted only for measuring. With an output buffer the result is 0, as when no
    // slot is filled, and the callback is not run in either case.
    EXPECT_EQ(zerevoBind(tmpl.data(), len, nullptr, 2, out.data(), record, &bound), 0u);
    EXPECT_EQ(bound.size(), 1u);
}

TEST_F(Engine, NoHostWritesNothingAndNeverFails) {
    zerevoSetHost(nullptr);
    TrackSpec t;
    // The first key asks for a captured value with no host to read from, so creating and playing
    // must manage without one.
    t.keys = {{0, {}}, {1, {1}}};
    const uint32_t id = create(program({}, {t}));
    zerevoPlay(id);
    zerevoTick(200, 200);
    EXPECT_EQ(events(), "F");
    EXPECT_TRUE(host.writes.empty());
}

// The script reference's tween example, read from the generated reference, is a program this
// reader takes and plays as the reference says: one UI node's opacity from 1 to 0 over 300 ms,
// committed at the end. A record layout the reference and the reader disagree on fails here.
TEST_F(Engine, TheReferenceExampleFadesItsNode) {
    std::ifstream in(SCRIPT_API_DIR "/script-api.md");
    std::stringstream doc;
    doc << in.rdbuf();
    const std::string text = doc.str();
    const size_t section = text.find("\n## Tween programs\n");
    ASSERT_NE(section, std::string::npos);
    const size_t open = text.find("new Float32Array([", section), close = text.find("]);", open);
    ASSERT_NE(close, std::string::npos);
    // 18 is the length of the opening text searched for above. The inline comments must go before
    // splitting, because a comma inside one would break a number apart.
    const std::string body = std::regex_replace(text.substr(open + 18, close - open - 18), std::regex(R"(/\*.*?\*/)"), "");
    std::vector<float> program;
    std::stringstream numbers(body);
    for (std::string item; std::getline(numbers, item, ',');) {
        // A trailing comma leaves a blank piece, on which std::stof would throw.
        if (item.find_first_not_of(" \n") != std::string::npos) program.push_back(std::stof(item));
    }
    std::smatch names;
    // The search starts after the array, so the name comes from the call that uses this very
    // program.
    ASSERT_TRUE(std::regex_search(text.cbegin() + long(close), text.cend(), names, std::regex(R"(tweenCreate\(program, \['(\w+)'\])")));
    const std::string property = names[1];

    const uint32_t id = create(program, {property.c_str()});
    ASSERT_NE(id, 0u) << "the reader refuses the reference's example";
    zerevoPlay(id);
    zerevoTick(150, 150);
    ASSERT_FALSE(host.writes.empty());
    const Call& half = host.writes.back();
    EXPECT_EQ(half.property, "opacity");
    EXPECT_EQ(half.kind, 0u);   // a UI node
    EXPECT_EQ(half.index, 0u);  // targets[0]
    ASSERT_EQ(half.lanes.size(), 1u);
    EXPECT_NEAR(half.lanes[0], 0.5f, 1e-5f);
    zerevoTick(150, 150);
    EXPECT_EQ(events(), "F");
    ASSERT_EQ(host.commits.size(), 1u);
    EXPECT_EQ(host.commits[0].lanes, std::vector<float>{0.0f});
}

}  // namespace
