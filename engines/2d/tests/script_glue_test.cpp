// The glue of `_vuvozi2d` driven from C: the update list, the frame driver, the view-destination
// hooks against a fake host 2D table, the callback slots and the per-world shutdown.
#include <c2d/c2d.h>
#include <c2d/script.h>
#include <runtime/owned.h>

#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "gpu.h"
#include "world_fixture.h"

namespace {

// Counts what the glue asks of the host. It lives at namespace scope because the hooks are lambdas
// without captures and can reach nothing local.
struct HookCalls {
    int inits = 0, opened = 0, closed = 0;
    uint32_t lastScene = 0;
};
HookCalls g_calls;

// Opening and closing are only counted, but the init hook also calls c2dInit, so the engine really
// starts.
const Host2DHooks kFake2d{
    [](uint32_t scene) { ++g_calls.opened, g_calls.lastScene = scene; },
    [] { ++g_calls.closed; },
    [] { ++g_calls.inits, c2dInit(); },
};

// Results come back as text, so the tests compare strings and parse handles out of them.
std::string eval(const std::string& text) { return rttest::evalString(text); }

// The script world and the engine outlive a single test, so both SetUp and TearDown shut the 2D
// side down, and SetUp also clears the counters and the script's `seen` list.
class ScriptGlue : public ::testing::Test {
protected:
    void SetUp() override {
        rttest::ensureWorld();
        // Static, so the kinds are registered and the global object is installed once per process,
        // whichever test runs first.
        static bool installed = false;
        if (!installed) {
            installed = true;
            c2dRegisterKinds();
            JSValueRef object = vuvozi2dHandler();
            jsb::set(jsb::globalObject(), "_vuvozi2d", object);
            // Only released once the global object refers to it; before that, a collection could
            // take it.
            jsb::unprotect(object);
        }
        rttest::fakeHost().services.hooks2d = &kFake2d;
        scene2dShutdownWorld();
        // Reset after the shutdown, so that hook calls made by the shutdown are not counted in the
        // test.
        g_calls = {};
        eval("var v = _vuvozi2d, seen = [];");
    }
    void TearDown() override {
        scene2dShutdownWorld();
        rttest::fakeHost().services.hooks2d = nullptr;
    }
};

TEST_F(ScriptGlue, DestinationHooksAndFrameDriver) {
    // The first use initialises through the host's hook, once per process.
    const bool before = c2d::engine().initialised;
    pkg2dEnsureInited();
    pkg2dEnsureInited();
    EXPECT_TRUE(c2d::engine().initialised);
    EXPECT_EQ(g_calls.inits, before ? 0 : 1);

    const int32_t a = c2dCreateScene(), b = c2dCreateScene();
    eval("v.openScene(" + std::to_string(a) + ")");
    EXPECT_EQ(g_calls.opened, 1);
    EXPECT_EQ(g_calls.lastScene, uint32_t(a));
    c2dDestPresent(b);  // shows the scene without telling the host
    EXPECT_EQ(g_calls.opened, 1);
    EXPECT_EQ(c2d::engine().activeScene, b);
    EXPECT_TRUE(pkg2dSceneOpen());

    // Presented: a frame draws; paused: it ticks without a pass and the scene stays active.
    const uint64_t passes = c2d::gpu::record().passes;
    pkg2dRenderFrame(1000);
    EXPECT_EQ(c2d::gpu::record().passes, passes + 1);
    c2dDestPause();
    EXPECT_FALSE(pkg2dSceneOpen());
    const double clock = c2d::engine().lastFrameTime;
    pkg2dRenderFrame(1016);
    EXPECT_EQ(c2d::gpu::record().passes, passes + 1);
    EXPECT_EQ(c2d::engine().lastFrameTime, 1016) << clock;
    EXPECT_EQ(c2d::engine().activeScene, b);

    // Unlike presenting and pausing, closing does reach the host, and it clears the active scene.
    c2dDestClose();
    EXPECT_EQ(g_calls.closed, 1);
    EXPECT_EQ(c2d::engine().activeScene, 0);
    EXPECT_FALSE(pkg2dSceneOpen());
    // No scene is open any more, yet the script's call is still passed on to the host.
    eval("v.closeScene()");
    EXPECT_EQ(g_calls.closed, 2);
    EXPECT_EQ(g_calls.inits, before ? 0 : 1);
}

TEST_F(ScriptGlue, UpdateList) {
    eval("var f = (dt) => seen.push('f' + dt), g = (dt) => seen.push('g' + dt);"
         "v.onUpdate(f); v.onUpdate(g); v.onUpdate(f);"
         "v.offUpdate(f); v.offUpdate(42); v.offUpdate(() => 0); v.offUpdate();");
    // The first frame has no earlier one to measure from, so its step is 0. The list is g, f by
    // now: offUpdate(f) removed only the first of the two entries, and the unknown arguments
    // removed nothing.
    pkg2dRenderFrame(1000);
    pkg2dRenderFrame(1100);  // 0.1 s is clamped to 0.05
    EXPECT_EQ(eval("seen.join()"), "g0,f0,g0.05,f0.05");

    // Changes made during the calls take effect from the next frame.
    eval("seen = []; v.onUpdate(() => { seen.push('h'); v.offUpdate(g); v.onUpdate(f); });");
    // h runs last, removes g and appends f. The appended f must not run in this same frame.
    pkg2dRenderFrame(1116);
    EXPECT_EQ(eval("seen.join()"), "g0.016,f0.016,h");
    eval("seen = []");
    pkg2dRenderFrame(1132);
    EXPECT_EQ(eval("seen.join()"), "f0.016,h,f0.016");
}

TEST_F(ScriptGlue, CallbackSlots) {
    pkg2dEnsureInited();
    eval("v.setOnAnimEvent((ev) => seen.push(JSON.stringify(ev)));"
         "v.setOnPointer(function () { seen.push([...arguments].join(' ')); });"
         "var e = v.createEntity();"
         "v.playAnimation(e.id, v.defineAnimation(e.id, new Float32Array(16), 10, true));");
    // 16 floats make four frames, 0.4 s at 10 a second. Nine ticks reach 0.45 s and so pass the
    // end once, giving exactly one event.
    for (int i = 0; i < 9; ++i) c2dTickHeadless(0.05);
    pkg2dEmitPointer(1, -2, 0.5f, 3.25f);
    EXPECT_EQ(eval("seen.join('|')"), "{\"entityId\":" + eval("e.id") + ",\"clipId\":0,\"type\":0}|1 -2 0.5 3.25");

    // A slot holding no function logs once per call; undefined and null are silent.
    rttest::LogCapture log;
    eval("v.setEarlyUpdate(5)");
    // The wrong value is accepted when set and reported only when a tick tries to call it, hence
    // two lines for two ticks.
    c2dTickHeadless(0.016);
    c2dTickHeadless(0.016);
    EXPECT_EQ(log.count("_vuvozi2d callback"), 2);
    eval("v.setEarlyUpdate(null); v.setLateUpdate(); v.setOnAnimEvent(undefined)");
    c2dTickHeadless(0.016);
    EXPECT_EQ(log.count("_vuvozi2d callback"), 2);
}

TEST_F(ScriptGlue, WorldShutdownLeavesNothingBehind) {
    pkg2dEnsureInited();
    eval("var calls = 0, hit = () => ++calls;"
         "var held = v.createEntity(), child = v.createEntity(), scene = v.createScene();"
         "v.setParent(child.id, held.id, false); v.addEntityToScene(scene, held.id); v.openScene(scene);"
         "var tiles = v.createTilemap(0, 2, 2, 8, 8, 1, 1, new Int32Array(4));"
         "var gone = v.createTilemap(0, 1, 1, 8, 8, 1, 1, new Int32Array(1)); v.destroyEntity(gone);"
         "v.onUpdate(hit); v.setEarlyUpdate(hit); v.setLateUpdate(hit); v.setOnAnimEvent(hit); v.setOnPointer(hit);"
         "v.playAnimation(held.id, v.defineAnimation(held.id, new Float32Array(4), 100, true));");
    const auto id = [](const char* name) { return int32_t(std::stoi(eval(name))); };
    const int32_t held = id("held.id"), child = id("child.id"), tiles = id("tiles");
    // The destroyed tilemap's handle now names an entity the script did not make.
    const int32_t other = c2dCreateEntity();
    // The rest relies on this reuse: a shutdown that destroyed every handle the script was ever
    // given would take this entity too.
    ASSERT_EQ(other, id("gone"));
    JSValueRef emitter = rttest::eval("(kind, ids) => seen.push('freed ' + ids)");
    ownedSetFreedEmitter(emitter);
    jsb::unprotect(emitter);

    scene2dShutdownWorld();
    const float frame[4] = {0, 0, 1, 1};
    // A clip of one frame at 100 a second ends within the 0.05 s tick below, so an event callback
    // that survived the shutdown would be called.
    c2dPlayAnimation(other, c2dDefineAnimation(other, frame, 1, 100, true));
    EXPECT_EQ(c2d::liveEntity(held), nullptr);
    EXPECT_EQ(c2d::liveEntity(child), nullptr);
    EXPECT_EQ(c2d::liveEntity(tiles), nullptr);
    EXPECT_NE(c2d::liveEntity(other), nullptr);
    EXPECT_EQ(c2d::engine().activeScene, 0);
    EXPECT_FALSE(pkg2dSceneOpen());
    // From here each kind of callback gets its chance: frames for the update list, a tick for the
    // early, late and animation slots, then a pointer event.
    pkg2dRenderFrame(2000);
    pkg2dRenderFrame(2016);
    c2dTickHeadless(0.05);
    pkg2dEmitPointer(0, 0, 0, 0);
    // Zero calls, a space and an empty `seen`, so the freed emitter was not called either.
    EXPECT_EQ(eval("calls + ' ' + seen.join()"), "0 ");
    ownedSetFreedEmitter(jsb::jsc::g_undefined);
    // The script did not make this entity, so the world's shutdown leaves it and the test must
    // destroy it.
    c2dDestroyEntity(other);
}

}  // namespace
