/*
 * Drives the script object made by host_media_create against a recording host table, and checks
 * what reaches the host, when a player is released and who hears that it finished. Script calls
 * end in the lambdas of g_table, which append text lines to g_calls, and the finish cell received
 * with a create is kept so that finish() can play the host's part. Tests compare those lines, and
 * the live count against a base taken in SetUp. A finish is delivered at a drain, and tests also
 * drain after collecting a handle, before they look at the result.
 */
#include <runtime/media.h>

#include <runtime/dispatch.h>
#include <runtime/host_objects.h>
#include <runtime/owned.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

using rttest::evalString;

// ---- a recording media table

std::vector<std::string> g_calls;    // "createAudio a.ogg", "setPlaying 3 1", "release 3", ...
std::vector<int32_t> g_nextIds;      // ids the next creates return, in order (then 1, 2, ...)
int32_t g_fallbackId = 1;
std::map<int32_t, HostCell> g_cells;  // the finish cell of the newest player under each id
std::vector<HostCell> g_allCells;     // every cell received, freed after each test

// Shared body of both create operations. The fallback number advances even when the id comes from
// g_nextIds, so after one queued id the next unqueued create returns 2, not 1.
int32_t created(const char* kind, const char* source, HostCell finish) {
    g_calls.push_back(std::string(kind) + " " + source);
    g_allCells.push_back(finish);
    int32_t id = g_fallbackId++;
    if (!g_nextIds.empty()) {
        id = g_nextIds.front();
        g_nextIds.erase(g_nextIds.begin());
    }
    // A negative id means the create failed, so finish() gets no cell for it. A repeated id
    // overwrites the earlier cell here, but both stay in g_allCells and are freed from there.
    if (id >= 0) g_cells[id] = finish;
    return id;
}

std::string flagText(bool b) { return b ? "1" : "0"; }

// The id parameters are unsigned, so a script's -1 is recorded as 4294967295.
HostMedia makeTable() {
    HostMedia t{};
    t.setVolume = [](uint32_t, float) {};
    t.createAudio = [](const char* s, HostCell c) { return created("createAudio", s, c); };
    t.createVideo = [](const char* s, HostCell c) { return created("createVideo", s, c); };
    t.setLoop = [](uint32_t id, bool b) { g_calls.push_back("setLoop " + std::to_string(id) + " " + flagText(b)); };
    t.setPlaying = [](uint32_t id, bool b) {
        g_calls.push_back("setPlaying " + std::to_string(id) + " " + flagText(b));
    };
    t.release = [](uint32_t id) { g_calls.push_back("release " + std::to_string(id)); };
    return t;
}
// The fake host is given a pointer to this table, so it has to outlive each test. SetUp fills it
// again because a test may clear one of its operations.
HostMedia g_table;

/// The host ends the player: its finish function runs at the next drain (the cell stays the host's).
void finish(int32_t id) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(g_cells.count(id)) << id;
    // The call gets a duplicate, which leaves the stored cell good for another finish of the same
    // id and for the jsFree in TearDown.
    dispatchHeapCall(jsDupValue(g_cells[id]), {});
    rttest::drainAll();
}

int count(const std::string& call) { return static_cast<int>(std::count(g_calls.begin(), g_calls.end(), call)); }

/// The live count of media players.
int liveMedia() {
    const std::string stats = ownedStatsJson();
    const size_t at = stats.find("\"media\":");  // the first is inside "live"
    // The key with its quotes and colon is 8 characters long, and stoi stops at the first
    // character after the digits: "media":3, gives 3.
    return std::stoi(stats.substr(at + 8));
}

/// The record behind the handle that script text evaluates to (null when it is not a handle).
[[gnu::noinline]] Owned* recordOf(const std::string& text) {
    JSValueRef h = rttest::eval(text);
    auto* record = JSValueIsObject(global_ctx, h)
                       ? static_cast<Owned*>(JSObjectGetPrivate(const_cast<JSObjectRef>(h)))
                       : nullptr;
    jsb::unprotect(h);
    return record;
}

/// Makes a player whose handle the script does not keep; its record.
Owned* createDropped(int32_t id) {
    // The id joins the end of the queue, so this create gets it only if the earlier queued ids are
    // used up.
    g_nextIds.push_back(id);
    return recordOf("_vuvoziMedia.createAudio('dropped.ogg')");
}

class MediaTest : public testing::Test {
protected:
    void SetUp() override {
        rttest::ensureWorld();
        rttest::drainAll();
        mediaRegisterKind();
        g_table = makeTable();
        rttest::fakeHost().services.media = &g_table;
        JSValueRef object = host_media_create();
        jsb::set(jsb::globalObject(), "_vuvoziMedia", object);
        // The global property keeps the object alive from here on, so the protection it came with
        // is given back.
        jsb::unprotect(object);
        evalString("globalThis.heard = []; 0");
        g_calls.clear();
        g_nextIds.clear();
        g_fallbackId = 1;
        // Live counts are checked as differences from this base, so players that already existed
        // do not disturb them.
        mBaseLive = liveMedia();
    }
    void TearDown() override {
        // The reset runs while g_table is still installed, because it stops and releases players
        // through it. The table pointer is cleared last, after the final drain.
        mediaResetWorld();
        evalString("delete globalThis._vuvoziMedia; delete globalThis.heard; 0");
        // Freeing goes through g_allCells alone: g_cells names some of the same cells, and freeing
        // from both would free them twice.
        for (HostCell c : g_allCells) jsFree(c);
        g_allCells.clear();
        g_cells.clear();
        rttest::drainAll();
        rttest::fakeHost().services.media = nullptr;
    }
    int mBaseLive = 0;
};

TEST_F(MediaTest, CreateAsksTheHostAndReturnsAHandle) {
    struct Case {
        const char* call;
        const char* hostCall;
    };
    // A missing source reaches the host as the text "undefined", a number as its decimal text, and
    // a further argument is ignored.
    const Case cases[] = {
        {"createAudio('music/a.ogg')", "createAudio music/a.ogg"},
        {"createVideo('intro.mp4')", "createVideo intro.mp4"},
        {"createAudio()", "createAudio undefined"},
        {"createVideo(12, 'extra')", "createVideo 12"},
    };
    // The ids run from 41 to 44, away from the fallback numbers, so p.id can only be the host's
    // answer.
    int32_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        g_calls.clear();
        g_nextIds = {++id};
        EXPECT_EQ(evalString(std::string("var p = _vuvoziMedia.") + c.call +
                             "; Object.prototype.toString.call(p) + ' ' + p.id"),
                  "[object Handle] " + std::to_string(id));
        EXPECT_EQ(g_calls, std::vector<std::string>{c.hostCall});
    }
    // Overwriting p does not by itself end a player, so the four creates all still count.
    EXPECT_EQ(liveMedia(), mBaseLive + 4);
}

TEST_F(MediaTest, FailedCreateGivesNullAndKeepsNothing) {
    const auto attempt = [] {
        g_calls.clear();
        g_nextIds = {-1, -7};
        // join() writes null as empty text, so two nulls leave just the comma.
        EXPECT_EQ(evalString("[_vuvoziMedia.createAudio('missing.ogg'), _vuvoziMedia.createVideo('bad.mp4')].join()"),
                  ",");
        // The host keeps the finish cells until it frees them.
        for (HostCell c : g_allCells) jsFree(c);
        g_allCells.clear();
        rttest::drainAll();
    };
    attempt();  // the engine keeps something of each new script text
    const size_t protectedBefore = rttest::protectedCount();
    // The script text is no longer new, so a higher count after this second attempt would mean
    // that a failed create kept a protection.
    attempt();
    EXPECT_EQ(rttest::protectedCount(), protectedBefore);
    EXPECT_EQ(liveMedia(), mBaseLive);
    mediaResetWorld();
    // The reset added no stop or release line after the two creates, so neither negative id left a
    // record behind.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"createAudio missing.ogg", "createVideo bad.mp4"}));
}

TEST_F(MediaTest, LoopAndPlayingAlwaysReachTheHost) {
    evalString("var p = _vuvoziMedia.createAudio('a.ogg'); 0");  // id 1
    g_calls.clear();
    struct Case {
        const char* call;
        const char* hostCall;
    };
    // Flags follow script truthiness: 'yes' and {} give 1, while '' and a missing flag give 0. Ids
    // are converted to numbers and taken modulo 2^32: '1' is 1, a missing id is 0, and 4294967297,
    // which is 2^32 + 1, becomes 1.
    const Case cases[] = {
        {"setPlaying(1, true)", "setPlaying 1 1"},
        {"setPlaying(1, true)", "setPlaying 1 1"},  // unchanged flag
        {"setLoop(1, 'yes')", "setLoop 1 1"},
        {"setPlaying(99, 1)", "setPlaying 99 1"},   // no record
        {"setLoop(99, 0)", "setLoop 99 0"},
        {"setPlaying('1', '')", "setPlaying 1 0"},
        {"setPlaying()", "setPlaying 0 0"},
        {"setLoop(-1)", "setLoop 4294967295 0"},
        {"setPlaying(4294967297, {})", "setPlaying 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        g_calls.clear();
        EXPECT_EQ(evalString(std::string("_vuvoziMedia.") + c.call), "undefined");
        EXPECT_EQ(g_calls, std::vector<std::string>{c.hostCall});
    }
}

TEST_F(MediaTest, PlayingTwiceAddsOneOwner) {
    Owned* record = createDropped(7);
    ASSERT_NE(record, nullptr);
    evalString("_vuvoziMedia.setPlaying(7, true); _vuvoziMedia.setPlaying(7, true); _vuvoziMedia.setPlaying(7, false)");
    // After the stop, playing no longer holds the record. The handle is its last owner, and
    // collecting it has to lead to the release.
    ASSERT_TRUE(rttest::collectHandle(record));
    rttest::drainAll();
    EXPECT_EQ(count("release 7"), 1);  // a second owner would have kept it
    EXPECT_EQ(liveMedia(), mBaseLive);
}

TEST_F(MediaTest, PlayingPlayerOutlivesItsHandleUntilItStops) {
    struct Case {
        const char* name;
        bool loop;
        const char* stop;  // script run after the handle was collected; empty: the host finishes it
        bool released;
    };
    // A finish ends playing only for a player that does not loop, so the looping row stays
    // unreleased until the world reset.
    const Case cases[] = {
        {"stopped", false, "_vuvoziMedia.setPlaying(ID, false)", true},
        {"finished", false, "", true},
        {"finished while looping", true, "", false},
    };
    int32_t id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own id, 61 to 63, so count() sees that row's releases alone although
        // g_calls is not cleared between rows.
        ++id;
        const std::string ids = std::to_string(id);
        Owned* record = createDropped(id);
        ASSERT_NE(record, nullptr);
        evalString("_vuvoziMedia.setLoop(" + ids + ", " + (c.loop ? "true" : "false") + "); _vuvoziMedia.setPlaying(" +
                   ids + ", true)");
        ASSERT_TRUE(rttest::collectHandle(record));
        rttest::drainAll();
        EXPECT_EQ(count("release " + ids), 0);  // playing: kept without its handle
        EXPECT_EQ(liveMedia(), mBaseLive + 1);

        std::string stop = c.stop;
        if (stop.empty()) {
            finish(id);
        } else {
            // The placeholder gives way to the row's id, as in setPlaying(61, false).
            stop.replace(stop.find("ID"), 2, ids);
            evalString(stop);
        }
        rttest::drainAll();
        EXPECT_EQ(count("release " + ids), c.released ? 1 : 0);
        mediaResetWorld();  // releases the looping one
        // For the rows released earlier this also shows that the reset does not release a player a
        // second time.
        EXPECT_EQ(count("release " + ids), 1);
        EXPECT_EQ(liveMedia(), mBaseLive);
    }
}

TEST_F(MediaTest, FinishNotifiesTheEmitterAndStopsOnlyWithoutLoop) {
    // With no queued ids the fallback numbers apply: looped is player 1 and once is player 2.
    evalString("var looped = _vuvoziMedia.createAudio('loop.ogg'), once = _vuvoziMedia.createAudio('once.ogg');"
               "_vuvoziMedia.setLoop(1, true); _vuvoziMedia.setPlaying(1, true); _vuvoziMedia.setPlaying(2, true);"
               "_vuvoziMedia.setEmitter(function (id) { heard.push(typeof id + ' ' + id); }); 0");
    // Player 2 stops at its first finish, yet its second one is still passed to the emitter.
    for (int32_t id : {1, 2, 1, 2}) finish(id);
    EXPECT_EQ(evalString("heard.join()"), "number 1,number 2,number 1,number 2");

    // A player that was never started finishes too (the host decides); it is still reported.
    evalString("var idle = _vuvoziMedia.createAudio('idle.ogg'); 0");  // id 3
    finish(3);
    EXPECT_EQ(evalString("heard.length"), "5");

    g_calls.clear();
    // The reset sends a stop only to a player still marked as playing: 2 was stopped by its finish
    // and 3 was never started. All three are released nonetheless.
    mediaResetWorld();  // only the looping player still plays
    EXPECT_EQ(count("setPlaying 1 0"), 1);
    EXPECT_EQ(count("setPlaying 2 0"), 0);
    EXPECT_EQ(count("setPlaying 3 0"), 0);
    EXPECT_EQ(count("release 1") + count("release 2") + count("release 3"), 3);
}

TEST_F(MediaTest, EmitterFailuresAndClearing) {
    rttest::LogCapture log;
    evalString("var a = _vuvoziMedia.createAudio('a.ogg'), b = _vuvoziMedia.createAudio('b.ogg'); 0");
    // The id is pushed before the throw, so heard shows both that the failing call ran and that
    // the next finish was still delivered.
    evalString("_vuvoziMedia.setEmitter(function (id) { heard.push(id); if (id === 1) throw new Error('bad ' + id); })");
    finish(1);
    finish(2);
    EXPECT_EQ(evalString("heard.join()"), "1,2");
    EXPECT_EQ(log.count("3 _vuvoziMedia emitter Error: bad 1"), 1);

    // An emitter may replace itself while it runs.
    evalString("_vuvoziMedia.setEmitter(function (id) { heard.push('first ' + id);"
               " _vuvoziMedia.setEmitter(function (id) { heard.push('second ' + id); }); })");
    // The running function is replaced during its own call, which still completes; the new one
    // takes over from the next finish.
    finish(1);
    finish(1);
    // heard already holds 1 and 2, so slice(2) leaves what the last two finishes added.
    EXPECT_EQ(evalString("heard.slice(2).join()"), "first 1,second 1");

    struct Case {
        const char* call;
    };
    // No argument, or a value that is not a function, clears the emitter. Each row first sets a
    // working one, so the silence afterwards comes from the call under test.
    const Case cases[] = {{"setEmitter()"}, {"setEmitter(undefined)"}, {"setEmitter(42)"}, {"setEmitter({})"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        evalString("_vuvoziMedia.setEmitter(function (id) { heard.push(id); }); heard = []; _vuvoziMedia." +
                   std::string(c.call));
        finish(2);
        EXPECT_EQ(evalString("heard.length"), "0");
    }
    // The count is still the one from the throwing emitter: a finish without an emitter logs no
    // failure.
    EXPECT_EQ(log.count("_vuvoziMedia emitter"), 1);
}

TEST_F(MediaTest, SameIdTwiceReplacesTheFirstRecord) {
    g_nextIds = {5, 5};
    Owned* firstRecord = recordOf("var a = _vuvoziMedia.createAudio('first.ogg'); a");
    // Setting a to null frees the first handle for collection, while b keeps the second.
    evalString("var b = _vuvoziMedia.createVideo('second.mp4'); _vuvoziMedia.setPlaying(5, true); a = null; 0");
    EXPECT_EQ(liveMedia(), mBaseLive + 1);  // the host gave the id again: the first player is gone

    // The first handle's collection neither releases the second player nor drops its record.
    ASSERT_TRUE(rttest::collectHandle(firstRecord));
    rttest::drainAll();
    // The calls recorded since the start of the test are still in the list, so replacing the first
    // record sent no release either. Such a release would have hit the second player, which now
    // has the id.
    EXPECT_EQ(count("release 5"), 0);
    g_calls.clear();
    mediaResetWorld();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"setPlaying 5 0", "release 5"}));
    EXPECT_EQ(liveMedia(), mBaseLive);
}

TEST_F(MediaTest, WorldResetStopsAndReleasesEveryPlayer) {
    Owned* dropped = createDropped(21);
    ASSERT_NE(dropped, nullptr);
    // The three players cover different states: 21 plays without a handle, 22 plays with one, and
    // 23 has a handle but never starts.
    g_nextIds = {22, 23};
    evalString("var p = _vuvoziMedia.createAudio('b.ogg'), q = _vuvoziMedia.createVideo('c.mp4');"
               "_vuvoziMedia.setPlaying(21, true); _vuvoziMedia.setPlaying(22, true);"
               "_vuvoziMedia.setEmitter(function (id) { heard.push(id); }); 0");
    ASSERT_TRUE(rttest::collectHandle(dropped));  // 21 plays on without its handle
    rttest::drainAll();
    ASSERT_EQ(liveMedia(), mBaseLive + 3);

    g_calls.clear();
    mediaResetWorld();
    // The order between players is left open; for each of them the stop has to come before the
    // release.
    for (const char* id : {"21", "22"}) {
        SCOPED_TRACE(id);
        const auto stop = std::find(g_calls.begin(), g_calls.end(), std::string("setPlaying ") + id + " 0");
        const auto release = std::find(g_calls.begin(), g_calls.end(), std::string("release ") + id);
        ASSERT_NE(stop, g_calls.end());
        ASSERT_NE(release, g_calls.end());
        EXPECT_LT(stop - g_calls.begin(), release - g_calls.begin());
    }
    EXPECT_EQ(count("release 23"), 1);
    EXPECT_EQ(count("setPlaying 23 0"), 0);  // never started
    // A stop and a release for both 21 and 22, plus one release for 23, make 5.
    EXPECT_EQ(g_calls.size(), 5u);
    EXPECT_EQ(liveMedia(), mBaseLive);

    // No record and no emitter remain: a finish notifies nobody, calls only reach the host, and the
    // collected handles release nothing twice.
    g_calls.clear();
    // The finish cell belongs to the host and outlives the record, so a late finish for a player
    // already gone has to be harmless.
    finish(22);
    // The handles in p and q outlast the reset, and their records are looked up before the script
    // lets go of them.
    Owned* kept[] = {recordOf("p"), recordOf("q")};
    evalString("_vuvoziMedia.setPlaying(22, true); p = q = null; 0");
    EXPECT_EQ(evalString("heard.length"), "0");
    g_nextIds = {24};
    evalString("var r = _vuvoziMedia.createAudio('d.ogg'); 0");
    // Player 24 does have a record, so this silence shows that the reset removed the emitter
    // itself and not just the players.
    finish(24);
    EXPECT_EQ(evalString("heard.length"), "0");
    for (Owned* record : kept) ASSERT_TRUE(rttest::collectHandle(record));
    rttest::drainAll();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"setPlaying 22 1", "createAudio d.ogg"}));

    // Without the optional release operation the records still go.
    g_table.release = nullptr;
    // The finish above left 24 not playing; starting it again gives the reset a stop to send,
    // which is then the one line expected.
    evalString("_vuvoziMedia.setPlaying(24, true)");
    g_calls.clear();
    mediaResetWorld();
    EXPECT_EQ(g_calls, std::vector<std::string>{"setPlaying 24 0"});
    EXPECT_EQ(liveMedia(), mBaseLive);
}

}  // namespace
