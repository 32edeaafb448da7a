#include <runtime/owned.h>

#include <core/world_epoch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "world_fixture.h"

namespace {

using rttest::evalString;

/// A record that reports its deletion, with a playing flag for the isOwned test.
struct TestRecord : Owned {
    TestRecord(OwnedKind k, bool* deleted) : Owned(k), mDeleted(deleted) { live().insert(this); }
    ~TestRecord() override {
        live().erase(this);
        if (mDeleted) *mDeleted = true;
    }
    /// Records not yet deleted: one whose handle a test could not collect outlives its flag.
    static std::unordered_set<TestRecord*>& live() {
        static std::unordered_set<TestRecord*> records;
        return records;
    }
    bool playing = false;
    bool* mDeleted;
};

int g_releases = 0;

void releaseRecord(Owned* r) {
    ++g_releases;
    ownedFreed(r);
}

bool isPlaying(Owned* r) { return static_cast<TestRecord*>(r)->playing; }

/// Registers the two test kinds: 7 (with an isOwned test, like tweens) and 6 (owner-counted, like
/// media players).
class OwnedTest : public testing::Test {
protected:
    void SetUp() override {
        ownedRegisterKind(kOwnedTween, OwnedOps{"tween", isPlaying, releaseRecord});
        ownedRegisterKind(kOwnedMedia, OwnedOps{"media player", nullptr, releaseRecord});
        ownedRegisterKind(kOwnedTexture, OwnedOps{"texture", nullptr, nullptr});
        // Handles that earlier tests dropped are collected and released first: counts start at 0.
        rttest::collectUntil([] {
            rttest::drainAll();
            return ownedLiveTotal() == 0;
        });
        g_releases = 0;
    }
    void TearDown() override {
        rttest::drainAll();
        for (TestRecord* r : TestRecord::live()) r->mDeleted = nullptr;  // the test's flags are gone
    }
};

[[gnu::noinline]] void createAndDrop(Owned* r) {
    JSValueRef h = ownedCreate(r, 1);
    jsb::unprotect(h);
}

/// Drops a new handle, then clears the stack its creation used: the collection's own frames would
/// cover that stack without writing all of it (sanitizer redzones) and keep the stale copies.
[[gnu::noinline]] void dropNewHandle(Owned* r) {
    createAndDrop(r);
    rttest::clearStack();
}

TEST_F(OwnedTest, CollectedWhileFreedIsDeletedWithoutRelease) {
    bool deleted = false;
    auto* r = new TestRecord(kOwnedMedia, &deleted);
    dropNewHandle(r);
    ownedFreed(r);
    EXPECT_FALSE(deleted);  // the live handle keeps the record
    ASSERT_TRUE(rttest::collectHandle(r));
    rttest::drainAll();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(g_releases, 0);
}

TEST_F(OwnedTest, StillOwnedHandleIsOrphanedOnce) {
    rttest::LogCapture log;
    bool deleted = false;
    auto* r = new TestRecord(kOwnedTween, &deleted);
    r->playing = true;
    dropNewHandle(r);
    ASSERT_TRUE(rttest::collectHandle(r));
    rttest::drainAll();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(g_releases, 0);
    EXPECT_EQ(log.count("2 owned: the JS handle of an owned tween was collected"), 1);
    EXPECT_NE(ownedStatsJson().find("\"orphaned\":{\"tree\":0,\"fetch\":0,\"glMaterial\":0,\"glTexture\":0,"
                                    "\"glEntity\":0,\"entity2d\":0,\"media\":0,\"tween\":1"),
              std::string::npos);
    ownedFreed(r);  // the tween ends natively
    EXPECT_TRUE(deleted);
    EXPECT_NE(ownedStatsJson().find("\"tween\":0,\"canvas\":0,\"glRenderView\":0},\"pending\""), std::string::npos);
}

// A handle of a replaced world collected while its object is still held is no script's doing: no
// line then, nor at the end of that teardown; one still held at the end of the next teardown
// leaks, and is told of once. One freed meanwhile (with what held it) is never told of.
TEST_F(OwnedTest, HandlesOfAReplacedWorldAreToldOfOnlyWhenStillHeldATeardownLater) {
    rttest::LogCapture log;
    bool leakedDeleted = false, freedDeleted = false;
    auto* leaked = new TestRecord(kOwnedTween, &leakedDeleted);
    auto* freed = new TestRecord(kOwnedTween, &freedDeleted);
    leaked->playing = freed->playing = true;
    dropNewHandle(leaked);
    dropNewHandle(freed);
    core::worldEpochAdvance();  // the world that made them is replaced
    ASSERT_TRUE(rttest::collectHandle(leaked));
    ASSERT_TRUE(rttest::collectHandle(freed));
    rttest::drainAll();
    ownedTeardownEnded();
    EXPECT_EQ(log.count("owned:"), 0);
    ownedFreed(freed);  // its holder goes
    EXPECT_TRUE(freedDeleted);
    ownedTeardownEnded();
    EXPECT_EQ(log.count("2 owned: 1 tween record of a replaced world is still held a world after its teardown"), 1);
    EXPECT_EQ(log.count("owned:"), 1);
    ownedTeardownEnded();
    EXPECT_EQ(log.count("owned:"), 1);
    EXPECT_FALSE(leakedDeleted);
    ownedFreed(leaked);
    EXPECT_TRUE(leakedDeleted);
}

TEST_F(OwnedTest, OwnerCountDefersRelease) {
    rttest::LogCapture log;
    bool deleted = false;
    auto* r = new TestRecord(kOwnedMedia, &deleted);
    ownersAdd(r);
    ownersAdd(r);
    dropNewHandle(r);
    ASSERT_TRUE(rttest::collectHandle(r));
    rttest::drainAll();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(g_releases, 0);
    EXPECT_TRUE(log.lines().empty());
    ownersRemove(r);
    rttest::drainAll();
    EXPECT_EQ(g_releases, 0);  // one owner left
    ownersRemove(r);
    rttest::drainAll();
    EXPECT_EQ(g_releases, 1);
    EXPECT_TRUE(deleted);
}

TEST_F(OwnedTest, UnownedHandleIsReleased) {
    bool deleted = false;
    auto* r = new TestRecord(kOwnedTween, &deleted);
    dropNewHandle(r);
    ASSERT_TRUE(rttest::collectHandle(r));
    EXPECT_EQ(g_releases, 0);  // never inside the collection
    rttest::drainAll();
    EXPECT_EQ(g_releases, 1);
    EXPECT_TRUE(deleted);
}

TEST_F(OwnedTest, ReissuedIdFreesTheOldRecord) {
    rttest::LogCapture log;
    JSValueRef first = ownedWrapId(kOwnedTexture, 7);
    IdOwned* old = ownedFind(kOwnedTexture, 7);
    JSValueRef second = ownedWrapId(kOwnedTexture, 7);
    EXPECT_TRUE(log.contains("2 owned: texture 7 re-issued while its record lived"));
    IdOwned* now = ownedFind(kOwnedTexture, 7);
    EXPECT_NE(now, old);
    EXPECT_TRUE(old->freed);
    EXPECT_EQ(jsb::toNumber(global_ctx, jsb::get(second, "id")), 7.0);
    ownedFreed(now);
    ownedFreed(now);  // counts change once
    EXPECT_EQ(ownedFind(kOwnedTexture, 7), nullptr);
    EXPECT_EQ(ownedLiveTotal(), 0);
    jsb::unprotect(first);
    jsb::unprotect(second);
}

// Each world maps its own ids: a new world's id never meets an old world's record, a record freed
// while its world is aside leaves that world's map, and the rest go when the world ends.
TEST_F(OwnedTest, IdMapsBelongToTheirWorld) {
    rttest::LogCapture log;
    JSValueRef kept = ownedWrapId(kOwnedTexture, 7);
    JSValueRef freedAside = ownedWrapId(kOwnedTexture, 8);
    IdOwned* old7 = ownedFind(kOwnedTexture, 7);
    IdOwned* old8 = ownedFind(kOwnedTexture, 8);

    const uint32_t oldWorld = ownedTakeIdMap();
    EXPECT_EQ(ownedFind(kOwnedTexture, 7), nullptr);
    JSValueRef fresh = ownedWrapId(kOwnedTexture, 7);
    EXPECT_FALSE(log.contains("re-issued"));
    EXPECT_FALSE(old7->freed);
    ownedFreed(old8);  // a release of the old world's object while it is aside
    EXPECT_TRUE(old8->freed);

    // A failed swap brings the old map back, and the new world's map is gone with it.
    const uint32_t failedWorld = ownedTakeIdMap();
    ownedRestoreIdMap(oldWorld);
    EXPECT_EQ(ownedFind(kOwnedTexture, 7), old7);
    EXPECT_EQ(ownedFind(kOwnedTexture, 8), nullptr);
    ownedEndIdMap(failedWorld);
    EXPECT_EQ(ownedLiveTotal(), 1);  // old7; the failed world's 7 went with it

    // The old world replaced for good: its records are freed, their objects not released.
    ASSERT_NE(ownedTakeIdMap(), 0u);
    ownedEndIdMap(oldWorld);
    EXPECT_TRUE(old7->freed);
    EXPECT_EQ(ownedLiveTotal(), 0);
    for (JSValueRef h : {kept, freedAside, fresh}) jsb::unprotect(h);
}

// A refused create answers 0 (entities, render views) or 0xFFFFFFFF (textures): refusals in a row
// give handles that stand alone, without a line claiming an id was issued twice.
TEST_F(OwnedTest, FailureIdsAreNeverMapped) {
    struct Case {
        OwnedKind kind;
        uint32_t id;
    };
    const Case cases[] = {{kOwnedTexture, 0xFFFFFFFFu}, {kOwnedRenderView, 0}, {kOwnedEntity, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        rttest::LogCapture log;
        JSValueRef first = ownedWrapId(c.kind, c.id);
        JSValueRef second = ownedWrapId(c.kind, c.id);
        EXPECT_FALSE(log.contains("re-issued"));
        EXPECT_EQ(ownedFind(c.kind, c.id), nullptr);
        EXPECT_EQ(jsb::toNumber(global_ctx, jsb::get(second, "id")), double(c.id));
        EXPECT_EQ(ownedLiveTotal(), 2);
        EXPECT_TRUE(ownedForgetKind(c.kind).empty());
        for (JSValueRef h : {first, second}) {
            JSObjectRef o = JSValueToObject(global_ctx, h, nullptr);
            ownedFreed(static_cast<Owned*>(JSObjectGetPrivate(o)));
            jsb::unprotect(h);
        }
        EXPECT_EQ(ownedLiveTotal(), 0);
    }
}

TEST_F(OwnedTest, ForgetKindFreesEveryMappedRecord) {
    JSValueRef a = ownedWrapId(kOwnedTexture, 1);
    JSValueRef b = ownedWrapId(kOwnedTexture, 2);
    JSValueRef c = ownedWrapId(kOwnedRenderView, 2);
    std::vector<double> ids = ownedForgetKind(kOwnedTexture);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<double>{1, 2}));
    EXPECT_EQ(ownedFind(kOwnedTexture, 1), nullptr);
    ASSERT_NE(ownedFind(kOwnedRenderView, 2), nullptr);
    ownedFreed(ownedFind(kOwnedRenderView, 2));
    for (JSValueRef h : {a, b, c}) jsb::unprotect(h);
}

TEST_F(OwnedTest, StatsCountLiveHandles) {
    const std::string zeros =
        "{\"tree\":0,\"fetch\":0,\"glMaterial\":0,\"glTexture\":0,\"glEntity\":0,\"entity2d\":0,\"media\":0,"
        "\"tween\":0,\"canvas\":0,\"glRenderView\":0}";
    EXPECT_EQ(ownedStatsJson(), "{\"live\":" + zeros + ",\"orphaned\":" + zeros + ",\"pending\":0}");
    JSValueRef h = ownedWrapId(kOwnedTexture, 9);
    EXPECT_EQ(ownedLiveTotal(), 1);
    EXPECT_NE(ownedStatsJson().find("\"glTexture\":1"), std::string::npos);
    ownedFreed(ownedFind(kOwnedTexture, 9));
    EXPECT_EQ(ownedLiveTotal(), 0);
    jsb::unprotect(h);
}

TEST_F(OwnedTest, HandleIdReadsTheWrapperConvention) {
    struct Case {
        const char* value;
        uint32_t id;
    };
    const Case cases[] = {
        {"({_h: {id: 5}})", 5},
        {"({_h: {id: -1}})", 0xFFFFFFFFu},
        {"({_h: {id: 4294967301}})", 5},
        {"({_h: {id: NaN}})", 0},
        {"({_h: {id: '5'}})", 0xFFFFFFFFu},
        {"({_h: 5})", 0xFFFFFFFFu},
        {"({})", 0xFFFFFFFFu},
        {"5", 0xFFFFFFFFu},
        {"({get _h() { throw new Error('x'); }})", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        JSValueRef v = rttest::eval(c.value);
        EXPECT_EQ(ownedHandleId(v), c.id);
        jsb::unprotect(v);
    }
    JSValueRef inherited = rttest::eval("Object.create({_h: null})");
    EXPECT_TRUE(ownedHasHandle(inherited));
    EXPECT_FALSE(ownedHasHandle(jsb::makeNumber(1)));
    jsb::unprotect(inherited);
}

// What scripts see of a handle: one own "id" that behaves as a property assigned to a fresh
// object, on a prototype every handle shares.
TEST_F(OwnedTest, HandlesShowTheirIdAsAnOrdinaryProperty) {
    auto* a = new TestRecord(kOwnedMedia, nullptr);
    auto* b = new TestRecord(kOwnedMedia, nullptr);
    JSValueRef ha = ownedCreate(a, 3);
    JSValueRef hb = ownedCreate(b, 4.5);
    ASSERT_TRUE(jsb::set(jsb::globalObject(), "ha", ha));
    ASSERT_TRUE(jsb::set(jsb::globalObject(), "hb", hb));
    jsb::unprotect(ha);
    jsb::unprotect(hb);
    evalString("var plain = {}; plain.id = 3;");
    EXPECT_EQ(evalString("JSON.stringify(Object.getOwnPropertyDescriptor(ha, 'id')) === "
                         "JSON.stringify(Object.getOwnPropertyDescriptor(plain, 'id'))"),
              "true");
    EXPECT_EQ(evalString("Object.getOwnPropertyNames(ha).join() + '|' + Object.keys(hb).join()"), "id|id");
    EXPECT_EQ(evalString("JSON.stringify([ha, hb])"), "[{\"id\":3},{\"id\":4.5}]");
    EXPECT_EQ(evalString("var p = Object.getPrototypeOf(ha); p === Object.getPrototypeOf(hb) && "
                         "p !== Object.prototype && Object.getPrototypeOf(p) === Object.prototype"),
              "true");
    EXPECT_EQ(evalString("Object.prototype.toString.call(ha)"), "[object Handle]");
    EXPECT_EQ(evalString("hb.id = 9; delete ha.id; [ha.id, hb.id, 'id' in ha].join()"), ",9,false");
    evalString("ha = hb = undefined;");
    ownedFreed(a);
    ownedFreed(b);
}

TEST_F(OwnedTest, FreedEmitterIsCalledWithTheIds) {
    evalString("var freedCalls = [];");
    JSValueRef emitter = rttest::eval("(function (kind, ids) { freedCalls.push(kind + ':' + ids.join('|')); })");
    ownedSetFreedEmitter(emitter);
    jsb::unprotect(emitter);
    ownedEmitFreed(kOwnedEntity, {});
    ownedEmitFreed(kOwnedEntity, {3, 4});
    EXPECT_EQ(evalString("freedCalls.join()"), "4:3|4");

    JSValueRef taken = ownedTakeFreedEmitter();
    ownedEmitFreed(kOwnedEntity, {5});  // nothing set while taken
    EXPECT_EQ(evalString("freedCalls.length"), "1");
    ownedRestoreFreedEmitter(taken);
    ownedEmitFreed(kOwnedEntity2d, {6});
    EXPECT_EQ(evalString("freedCalls.join()"), "4:3|4,5:6");
    ownedSetFreedEmitter(jsb::jsc::g_undefined);
}

}  // namespace
