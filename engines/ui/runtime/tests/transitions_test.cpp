// Transition runs on the real tween engine, with a host that records what the engine writes and
// hooks that give two stand-in nodes tween keys and record restores. A tick is what the frame
// loop does: transitionFrameBegin, the tween step (16 ms), transitionTick.
#include "transitions.h"

#include <uiruntime/ui.h>
#include <uitween/zerevo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kEnter[] = "enter";  // stand-in nodes: only their addresses matter
const char kExit[] = "exit";
const char kOther[] = "other";

struct Recorder {
    std::map<std::pair<uint32_t, std::string>, float> values;  // (key, property) -> last written
    std::vector<std::string> log;                               // restores and completions in order
};

Recorder& rec() {
    static Recorder r;
    return r;
}

uint32_t keyOf(const void* node) {
    if (node == kEnter) return 1;
    if (node == kExit) return 2;
    if (node == kOther) return 3;
    return 0;
}

const char* nameOf(const void* node) { return node ? static_cast<const char*>(node) : "null"; }

void restore(const void* node, const char* property) {
    rec().log.push_back(std::string("restore ") + nameOf(node) + " " + property);
}

// Keeps the first lane only, enough for the one-number tracks built here. A later write to the
// same key and property replaces the earlier one, so tests see the latest value and not how often
// it was written.
void write(void*, const ZerevoValue* v) {
    if (v->laneCount > 0) rec().values[{v->targetIndex, v->property}] = v->lanes[0];
}

struct Track {
    int slot;
    int property;
    float from, to;
    float duration;
    int ease = 0;  // 4: the program's first sampled curve
};

// A program of number tracks (UI node targets); curves are 65 floats each.
std::vector<float> program(const std::vector<Track>& tracks, const std::vector<std::vector<float>>& curves = {}) {
    // The header carries the longest track's duration and the counts of tracks and curves, which
    // must match what follows. Each track adds 26 floats: 10 for the track and 8 for each of its
    // two keys. The cross-fade, with two tracks and no curve, comes to 10 + 2 * 26 = 62 floats.
    float total = 0;
    for (const Track& t : tracks) total = std::fmax(total, t.duration);
    std::vector<float> p = {1, 0, total, 0, 1, 0, 1, static_cast<float>(tracks.size()), 0,
                            static_cast<float>(curves.size())};
    for (const auto& c : curves) p.insert(p.end(), c.begin(), c.end());
    for (const Track& t : tracks) {
        p.insert(p.end(), {0, static_cast<float>(t.slot), static_cast<float>(t.property), 0, 1, 0, t.duration, 0, 2, -1});
        p.insert(p.end(), {0, static_cast<float>(t.ease), 0, 0, 0, 0, 1, t.from});
        p.insert(p.end(), {1, 0, 0, 0, 0, 0, 1, t.to});
    }
    return p;
}

int define(const std::vector<float>& p, std::vector<std::string> names, std::vector<int> roles, int onTop = 1) {
    return transitionDefine(p.data(), p.size(), names, roles, onTop);
}

// Entering 0 -> 1 and leaving 1 -> 0 over 64 ms.
int crossFade() { return define(program({{0, 0, 0, 1, 64}, {1, 0, 1, 0, 64}}), {"opacity"}, {0, 1}); }

class Transitions : public testing::Test {
protected:
    void SetUp() override {
        ZerevoHost h{};
        h.write = write;
        zerevoSetHost(&h);
        transitionInit(TransitionHooks{keyOf, restore});
        rec() = Recorder{};
    }
    // Runs are dropped while the engine, host and hooks are still in place. The reset also
    // restarts the definition ids, so a test's first definition can count on id 1.
    void TearDown() override {
        transitionResetWorld();
        zerevoReset();
        zerevoSetHost(nullptr);
        transitionInit(TransitionHooks{});
    }

    // The tween step comes before transitionTick, so a run that transitionTick sets playing gains
    // no time until the next call. A 64 ms run therefore needs one tick to be played and four more
    // of 16 ms to end.
    static void tick() {
        transitionFrameBegin();
        zerevoTick(16, 16);
        transitionTick();
    }

    // A completion that logs its name.
    static std::function<void()> done(std::string name) {
        return [name] { rec().log.push_back("done " + name); };
    }

    // NAN stands for a property that was never written. It compares unequal to every number, so a
    // missing write fails the expectation instead of passing for 0.
    static float value(uint32_t key, const char* property = "opacity") {
        const auto it = rec().values.find({key, property});
        return it == rec().values.end() ? NAN : it->second;
    }
};

TEST_F(Transitions, RunIsMadeInOneTickPlayedInTheNextAndEndsAtTheEarliestInTheOneAfter) {
    const int quick = define(program({{2, 0, 0, 1, 1}}), {"opacity"}, {0, 1, 2});
    tick();
    transitionRun(nullptr, kEnter, nullptr, quick, done("quick"));  // created in tick N
    tick();                                                          // N + 1: played
    EXPECT_EQ(transitionCount(), 1);
    EXPECT_TRUE(rec().log.empty());
    tick();  // N + 2: its 1 ms ran out during the tween step
    EXPECT_EQ(rec().log, (std::vector<std::string>{"restore enter opacity", "done quick"}));
    EXPECT_EQ(transitionCount(), 0);
}

TEST_F(Transitions, CrossFadeShowsStartValuesAtOnceThenFollowsTheTicks) {
    const int id = crossFade();
    ASSERT_EQ(id, 1);
    tick();
    // Starts as true, so the false expected below proves that the completion ran, and ran after
    // the hold on the leaving node was let go.
    bool heldInsideDone = true;
    transitionRun(nullptr, kEnter, kExit, id, [&] {
        heldInsideDone = transitionHolds(kExit);
        rec().log.push_back("done");
    });
    EXPECT_EQ(value(1), 0);  // start values before any tick
    EXPECT_EQ(value(2), 1);
    EXPECT_TRUE(transitionHolds(kExit));
    EXPECT_FALSE(transitionHolds(kEnter));
    EXPECT_FALSE(transitionHolds(nullptr));
    tick();  // played: still at the start
    EXPECT_EQ(value(1), 0);
    // One 16 ms tick is a quarter of the 64 ms linear tracks: 16 / 64 = 0.25 entering and 1 - 0.25
    // = 0.75 leaving. The log must stay empty until the fourth of these ticks brings the end
    // values, the restores and the completion.
    const float expected[][2] = {{0.25f, 0.75f}, {0.5f, 0.5f}, {0.75f, 0.25f}, {1, 0}};
    for (const auto& e : expected) {
        EXPECT_TRUE(rec().log.empty());
        tick();
        EXPECT_FLOAT_EQ(value(1), e[0]);
        EXPECT_FLOAT_EQ(value(2), e[1]);
    }
    EXPECT_EQ(rec().log, (std::vector<std::string>{"restore enter opacity", "restore exit opacity", "done"}));
    EXPECT_FALSE(heldInsideDone);
    EXPECT_FALSE(transitionHolds(kExit));
}

TEST_F(Transitions, SecondRunOnAKeyEndsTheFirstBeforeItIsListed) {
    const int id = crossFade();
    const char key[] = "channel";
    // The -1 would mean that the completion never ran. The expected 1 shows that the first run has
    // left the list before its completion is called, and that its successor is not in it yet.
    int countInsideDone = -1;
    transitionRun(key, kEnter, kExit, id, [&] {
        countInsideDone = transitionCount();
        rec().log.push_back("done first");
    });
    transitionRun(nullptr, kOther, nullptr, define(program({{0, 0, 0, 1, 64}}), {"opacity"}, {2}), done("other key"));
    transitionRun(key, kExit, kEnter, id, done("second"));
    EXPECT_EQ(countInsideDone, 1);  // only the other key's run
    EXPECT_EQ(rec().log,
              (std::vector<std::string>{"restore enter opacity", "restore exit opacity", "done first"}));
    EXPECT_EQ(transitionCount(), 2);
    EXPECT_EQ(value(2), 0);  // the second run's start: exit now enters
}

TEST_F(Transitions, RunsThatBindNothingCompleteAtOnce) {
    const int fade = crossFade();                                                   // roles [0, 1]
    // In the stray case both nodes are given, so role 0 matches, but that slot's node has key 0
    // and nothing is left to animate.
    const int other = define(program({{0, 0, 0, 1, 64}}), {"opacity"}, {0}, 0);  // slot 0 only
    struct Case {
        const char* what;
        const void* enter;
        const void* exit;
        int id;
    } const cases[] = {
        {"id 0", kEnter, kExit, 0},
        {"id -1", kEnter, kExit, -1},
        {"unknown id", kEnter, kExit, 99},
        {"neither node", nullptr, nullptr, fade},
        {"roles [0, 1] with only an entering node", kEnter, nullptr, fade},
        {"roles [0, 1] with only a leaving node", nullptr, kExit, fade},
        {"a node the hook gives no key", "stray", kExit, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool called = false;
        transitionRun(nullptr, c.enter, c.exit, c.id, [&] { called = true; });
        EXPECT_TRUE(called);
        EXPECT_EQ(transitionCount(), 0);
        transitionRun(nullptr, c.enter, c.exit, c.id, {});  // an empty completion is fine
    }
    EXPECT_TRUE(rec().values.empty());
}

TEST_F(Transitions, RolesPickTheirSlotsAndTheBoundDurationIsTheKeptTracks) {
    // Slots 0..3 animate properties a..d; the single-node slots run shorter.
    const int id = define(program({{0, 0, 0, 1, 64}, {1, 1, 0, 1, 64}, {2, 2, 0, 1, 16}, {3, 3, 0, 1, 16}}),
                          {"a", "b", "c", "d"}, {0, 1, 2, 3});
    // Roles 0 and 1 are the entering and leaving node of a pair, 2 is a node entering alone and 3
    // one leaving alone, so the three runs animate a and b, then c, then d. A null key works like
    // any other key: transitionSettle(nullptr) ends the pair's run, and starting the exit run ends
    // the enter run.
    transitionRun(nullptr, kEnter, kExit, id, done("both"));
    transitionSettle(nullptr);
    transitionRun(nullptr, kEnter, nullptr, id, done("enter"));
    transitionRun(nullptr, nullptr, kExit, id, done("exit"));
    EXPECT_EQ(rec().log, (std::vector<std::string>{"restore enter a", "restore exit b", "done both",
                                                   "restore enter c", "done enter"}));
    rec().log.clear();
    // The exit track lasts 16 ms although the whole program lasts 64. A run that took the
    // program's duration would need five ticks, and the log would still be empty after three.
    tick();
    tick();  // played, then its 16 ms ran out
    tick();
    EXPECT_EQ(rec().log, (std::vector<std::string>{"restore exit d", "done exit"}));
}

TEST_F(Transitions, DefinitionsAreValidatedAndCountedPerWorld) {
    const std::vector<float> slot2 = program({{2, 0, 0, 1, 64}});
    const std::vector<float> empty;
    EXPECT_EQ(transitionDefine(nullptr, 0, {}, {0}, 0), 0);
    EXPECT_EQ(define(empty, {}, {0}), 0);
    EXPECT_EQ(define(slot2, {"opacity"}, {0, 1}), 0);  // slot 2 beyond two roles
    EXPECT_EQ(define(program({{0, 0, 0, 1, 64}}), {}, {0}, 2), 1);
    EXPECT_EQ(define(slot2, {"opacity"}, {0, 1, 2}, 3), 2);
    EXPECT_FALSE(transitionEnterOnTop(1));  // only the lowest bit counts
    EXPECT_TRUE(transitionEnterOnTop(2));
    for (int unknown : {0, -1, 3}) EXPECT_TRUE(transitionEnterOnTop(unknown));

    transitionResetWorld();
    // Id 1 is unknown again and falls back to true, though it was defined with the bit clear
    // before the reset. The next definition takes the id over.
    EXPECT_TRUE(transitionEnterOnTop(1));
    EXPECT_EQ(define(slot2, {"opacity"}, {0, 1, 2}), 1);
}

TEST_F(Transitions, FreedNodesAreForgottenWhileTheRunGoesOn) {
    const int id = crossFade();
    transitionRun(nullptr, kEnter, kExit, id, done("run"));
    transitionNodeFreed(nullptr);
    transitionNodeFreed(kExit);
    EXPECT_FALSE(transitionHolds(kExit));
    EXPECT_EQ(transitionCount(), 1);
    // Five ticks end the 64 ms run, and the two extra ones would show a late restore. The freed
    // node gets none, while its partner and the completion are served as usual.
    for (int i = 0; i < 7; ++i) tick();
    EXPECT_EQ(rec().log, (std::vector<std::string>{"restore enter opacity", "done run"}));
}

TEST_F(Transitions, ResetDropsRunsWithoutCallingAnything) {
    const int id = crossFade();
    transitionRun(nullptr, kEnter, kExit, id, done("a"));
    transitionRun(kOther, kEnter, nullptr, define(program({{0, 0, 0, 1, 64}}), {"opacity"}, {2}), done("b"));
    tick();
    transitionResetWorld();
    EXPECT_EQ(transitionCount(), 0);
    for (int i = 0; i < 7; ++i) tick();
    EXPECT_TRUE(rec().log.empty());
}

TEST_F(Transitions, SettlingAllEndsRunsThatCompletionsStart) {
    const int id = crossFade();
    transitionRun(kOther, kEnter, kExit, id, [id] {
        rec().log.push_back("done first");
        // Started under the key that is being settled, this run still ends third, behind the one
        // already waiting. Its nodes are swapped, hence the restore of exit before enter.
        transitionRun(kOther, kExit, kEnter, id, done("chained"));
    });
    transitionRun(nullptr, kEnter, kExit, id, done("second"));
    transitionSettleAll();
    EXPECT_EQ(transitionCount(), 0);
    EXPECT_EQ(rec().log, (std::vector<std::string>{"restore enter opacity", "restore exit opacity", "done first",
                                                   "restore enter opacity", "restore exit opacity", "done second",
                                                   "restore exit opacity", "restore enter opacity", "done chained"}));
    // Settling what is gone does nothing.
    transitionSettle(kOther);
    transitionSettleAll();
    EXPECT_EQ(rec().log.size(), 9u);
}

TEST_F(Transitions, CompletionsStartingRunsInATickWaitForTheNextFrame) {
    const int quick = define(program({{0, 0, 0, 1, 1}}), {"opacity"}, {2});
    transitionRun(nullptr, kEnter, nullptr, quick, [quick] {
        // This completion logs nothing itself, so after the second tick the log holds the first
        // run's restore alone.
        transitionRun(kOther, kExit, nullptr, quick, done("follower"));
    });
    tick();
    tick();  // the first ends here and starts the follower: not played in this tick
    EXPECT_EQ(transitionCount(), 1);
    EXPECT_TRUE(rec().log.size() == 1 && rec().log[0] == "restore enter opacity");
    tick();  // played
    EXPECT_EQ(transitionCount(), 1);
    tick();  // ended
    EXPECT_EQ(transitionCount(), 0);
    EXPECT_EQ(rec().log.back(), "done follower");
}

}  // namespace
