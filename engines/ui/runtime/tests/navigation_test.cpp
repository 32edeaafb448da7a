// Destinations, the navigation stack, the back chain, frame layout, widgets and layers, driven
// through `_vuvoziTree` and the host-facing calls with the recording fake host.
#include <uiruntime/navigation.h>
#include <uiruntime/tree.h>
#include <uiruntime/tween.h>
#include <uiruntime/ui.h>

#include <runtime/owned.h>
#include <uicore/passes.h>
#include <uicore/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "navigation.h"
#include "navigation_fixture.h"
#include "transitions.h"
#include "widgets.h"

namespace {

TEST_F(Navigation, PopTargetsOnFiveEntries) {
    struct Case {
        const char* target;
        const char* events;
        size_t kept;
    };
    // The old top leaves and is retired first, then the popped entries below it, in order.
    const Case cases[] = {
        {"-1", "[5,19,0,5] [4,18,0,4] [0,27,0,4] [5,30]", 4},
        {"-3", "[5,19,0,5] [2,18,0,2] [0,27,0,2] [5,30] [3,30] [4,30]", 2},
        {"-9", "[5,19,0,5] [1,18,0,1] [0,27,0,1] [5,30] [2,30] [3,30] [4,30]", 1},
        {"0", "[5,19,0,5] [1,18,0,1] [0,27,0,1] [5,30] [2,30] [3,30] [4,30]", 1},
        {"2", "[5,19,0,5] [3,18,0,3] [0,27,0,3] [5,30] [4,30]", 3},
        // The top itself: nothing leaves, the change is still announced.
        {"7", "[0,27,0,5]", 5},
        {"1e9", "[0,27,0,5]", 5},
        // ToInt32(NaN) is 0: back to the home page.
        {"NaN", "[5,19,0,5] [1,18,0,1] [0,27,0,1] [5,30] [2,30] [3,30] [4,30]", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        fiveScreens();
        run(std::string("T.routerPop(") + c.target + ");");
        EXPECT_EQ(events(), c.events);
        ASSERT_NE(navController(), nullptr);
        EXPECT_EQ(navController()->entries.size(), c.kept);
        TearDown();
        SetUp();
    }
}

TEST_F(Navigation, PopAndReplaceTalkToTheHost) {
    run("var a = mk('screen'), b = mk('screen'); T.routerOpen(0, a);");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n1 screen", "nodeFactory n2 screen", "openView 0 n1 0   1"}));
    // One entry: nothing to pop.
    run("T.routerPop(-1);");
    EXPECT_EQ(calls(), Lines{});
    EXPECT_EQ(events(), "[1,18,0,1]");
    run("T.routerPush(0, b, '', '', 0, 4);");
    EXPECT_EQ(calls(), (Lines{"openView 0 n2 0   1", "dropView 0 n1 0"}));
    EXPECT_EQ(events(), "[1,19,0,1] [2,18,0,2] [0,27,0,2]");
    EXPECT_EQ(navController()->entries.back()->backTransition, 4);
    // Replacing with -1 keeps the replaced entry's back transition; a push with -1 stores none.
    run("var c = mk('screen'); T.routerReplace(0, c, '', '', 0, -1);");
    EXPECT_EQ(navController()->entries.back()->backTransition, 4);
    run("var d = mk('screen'); T.routerPush(0, d);");
    EXPECT_EQ(navController()->entries.back()->backTransition, 0);
    EXPECT_EQ(events(), "[2,19,0,2] [3,18,0,3] [0,27,0,3] [2,30] [3,19,0,3] [4,18,0,4] [0,27,0,4]");
    calls();
    // routerPop() as the host calls it: one entry with its back transition.
    EXPECT_TRUE(routerPop());
    EXPECT_EQ(calls(), (Lines{"openView 0 n3 0   1", "dropView 0 n4 0"}));
    EXPECT_TRUE(routerPop());
    EXPECT_FALSE(routerPop());
    EXPECT_EQ(navController()->entries.size(), 1u);
}

TEST_F(Navigation, AScreenPushedTwiceStaysInTheStack) {
    run("var a = mk('screen'), b = mk('screen'); T.routerOpen(0, a); T.routerPush(0, b); T.routerPush(0, a);");
    events();
    run("T.routerPop(-1);");
    // The popped entry's screen is still the home page's: no detach event, still held.
    EXPECT_EQ(events(), "[1,19,0,1] [2,18,0,2] [0,27,0,2]");
    EXPECT_TRUE(treeNode(1.0)->inStack);
    run("T.routerPop(0);");
    EXPECT_EQ(events(), "[2,19,0,2] [1,18,0,1] [0,27,0,1] [2,30]");
    EXPECT_FALSE(treeNode(2.0)->inStack);
}

TEST_F(Navigation, NativeDestinationsHideAndRestore) {
    run("var a = mk('screen'); T.open(3, 42, 'map', '');");
    EXPECT_EQ(events(), "[0,18,3,42]");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n1 screen", "openView 3 null 42 map {} 0"}));
    // A close that names another destination does nothing.
    run("T.close(3, 41); T.close(0, 42);");
    EXPECT_EQ(calls(), Lines{});
    run("T.routerOpen(0, a);");
    EXPECT_EQ(events(), "[0,19,3,42] [1,18,0,1]");
    EXPECT_EQ(calls(), (Lines{"openView 0 n1 0   1", "dropView 3 null 42"}));
    run("T.routerHide(); T.routerHide();");
    EXPECT_EQ(events(), "[1,19,0,1]");
    EXPECT_EQ(calls(), (Lines{"closeView", "dropView 0 n1 0", "closeView"}));
    // Restore brings the top back without a stack change event.
    run("T.routerRestore();");
    EXPECT_EQ(events(), "[1,18,0,1]");
    EXPECT_EQ(calls(), (Lines{"openView 0 n1 0   1"}));
    // A screen that is not in the stack is detached once it has left.
    run("var b = mk('screen'); T.open(0, b); T.close(0, b);");
    EXPECT_EQ(events(), "[1,19,0,1] [2,18,0,2] [2,19,0,2] [2,30]");
}

TEST_F(Navigation, HostileDestinationArguments) {
    rttest::LogCapture log;
    run("var box = mk('box'), scr = mk('screen');"
        "T.open(7, 1); T.open(263, 1); T.open(0, box); T.open(0, 99); T.open(0, NaN); T.open();"
        "T.routerPop(-1); T.routerRestore(); T.close(); T.close(1e300, -Infinity, NaN);");
    EXPECT_EQ(log.lines(),
              (Lines{"3 navigation: 7 is not a destination kind (a video is a node: put the UIVideo in a UIScreen)",
                     "3 navigation: 7 is not a destination kind (a video is a node: put the UIVideo in a UIScreen)",
                     "3 navigation: not a live screen node", "3 navigation: not a live screen node",
                     "3 navigation: not a live screen node", "3 navigation: not a live screen node"}));
    EXPECT_EQ(events(), "");
    EXPECT_EQ(run("var out = [];"
                  "try { T.routerPush(0, scr); } catch (e) { out.push(e.name + ': ' + e.message); }"
                  "try { T.routerReplace(0, scr); } catch (e) { out.push(e.name + ': ' + e.message); }"
                  "try { T.setLayer(1, 3, box); } catch (e) { out.push(e.message); }"
                  "try { T.setWidgetPose(scr, 1); } catch (e) { out.push(e.message); }"
                  "out.join('|')"),
              "Error: Router.push before Router.init|Error: Router.replace before Router.init|"
              "_vuvoziTree.setLayer: not a live layer node|_vuvoziTree.setWidgetPose: not a live widget node");
    // Hostile conversions: a name whose toString throws is read as no name.
    run("T.open(3, 2147483648.5, { toString: function () { throw 1; } }, 'x');");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n1 box", "nodeFactory n2 screen", "openView 3 null 2147483647  x 0"}));
}

TEST_F(Navigation, RouterOpenAgainRetiresTheOldStack) {
    run("var a = mk('screen'), b = mk('screen'), c = mk('screen');"
        "T.routerOpen(0, a); T.routerPush(0, b); T.routerOpen(0, c);");
    EXPECT_EQ(events(), "[1,18,0,1] [1,19,0,1] [2,18,0,2] [0,27,0,2] [2,19,0,2] [3,18,0,3] [1,30] [2,30]");
    EXPECT_EQ(navController()->entries.size(), 1u);
    EXPECT_FALSE(treeNode(1.0)->inStack);
    EXPECT_TRUE(treeNode(3.0)->inStack);
    // Screens that left the navigation can be destroyed again.
    rttest::LogCapture log;
    run("T.destroy(a); T.destroy(b); delete keep[1]; delete keep[2];");
    EXPECT_TRUE(log.lines().empty());
}

// ---- the back chain

TEST_F(Navigation, BackWithNothingToTakeItAsksTheScript) {
    void* node = &node;
    EXPECT_EQ(pkgBackTarget(&node), 0);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(events(), "");
    run("reply = true;");
    EXPECT_TRUE(onBackPressed());
    EXPECT_EQ(events(), "[0,20,255,0]");
    run("reply = 0;");
    EXPECT_FALSE(onBackPressed());
    EXPECT_EQ(events(), "[0,20,255,0]");
}

TEST_F(Navigation, BackChainOrderWidgetsThenScreenThenStack) {
    // Home n1, top n2 with two back-handling widgets n3 (bottom) and n4 (top).
    run("var home = mk('screen'), top = mk('screen'), wa = mk('widget'), wb = mk('widget');"
        "T.routerOpen(0, home); T.routerPush(0, top); T.insert(top, wa); T.insert(top, wb);"
        "T.setFlags(wa, 0x8000); T.setFlags(wb, 0x8000);");
    events();
    // Looking never asks: a back-handling widget answers 1 even when its listener would refuse.
    void* node = &node;
    EXPECT_EQ(pkgBackTarget(&node), 1);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(events(), "");
    // The top widget refuses, the one below takes it: nothing pops.
    run("reply = function (id) { return id === wa; };");
    EXPECT_TRUE(onBackPressed());
    EXPECT_EQ(events(), "[4,20,255,0] [3,20,255,0]");
    EXPECT_EQ(navController()->entries.size(), 2u);
    // Both refuse: the screen does not handle back, so the stack pops.
    run("reply = false;");
    EXPECT_TRUE(onBackPressed());
    EXPECT_EQ(events(), "[4,20,255,0] [3,20,255,0] [2,19,0,2] [1,18,0,1] [0,27,0,1] [2,30]");
    EXPECT_EQ(navController()->entries.size(), 1u);
}

TEST_F(Navigation, ABackHandlingScreenNamesTheScreenAPopReveals) {
    run("var home = mk('screen'), top = mk('screen'); T.routerOpen(0, home); T.routerPush(0, top);");
    events();
    void* node = nullptr;
    EXPECT_EQ(pkgBackTarget(&node), 3);
    EXPECT_EQ(node, treePtr(1));
    run("T.setFlags(top, 0x8000);");
    node = nullptr;
    EXPECT_EQ(pkgBackTarget(&node), 1);
    EXPECT_EQ(node, treePtr(1));
    run("reply = true;");
    EXPECT_TRUE(onBackPressed());
    EXPECT_EQ(events(), "[2,20,0,2]");
    // Refused by the screen: the gesture pops, every transition played as none.
    run("reply = false;");
    EXPECT_TRUE(pkgBackCommitted());
    EXPECT_EQ(events(), "[2,20,0,2] [2,19,0,2] [1,18,0,1] [0,27,0,1] [2,30]");
    // A non-screen destination is asked with its kind and id.
    run("T.open(3, 9, 'web');");
    events();
    EXPECT_EQ(pkgBackTarget(nullptr), 1);
    EXPECT_FALSE(onBackPressed());
    EXPECT_EQ(events(), "[0,20,3,9] [0,20,255,0]");
}

TEST_F(Navigation, ShrunkRootHeights) {
    run("var r = mk('screen');");
    void* root = treePtr(1);
    pkgSetShrunkRoot(root, 150);
    EXPECT_EQ(pkgRootLayoutHeight(root, 600), 450);
    EXPECT_EQ(pkgRootLayoutHeight(root, 100), 0);
    EXPECT_EQ(pkgRootLayoutHeight(nullptr, 100), 100);
    pkgSetShrunkRoot(root, -1);
    EXPECT_EQ(pkgRootLayoutHeight(root, 100), 100);
    pkgSetShrunkRoot(nullptr, 40);
    EXPECT_EQ(pkgRootLayoutHeight(nullptr, 100), 100);
    pkgSetShrunkRoot(root, 30);
    {
        HostEntry entry;
        navResetWorld();
    }
    EXPECT_EQ(pkgRootLayoutHeight(root, 100), 100);
}

TEST_F(Navigation, LayoutFrameLaysOutAndCollects) {
    EXPECT_EQ(pkgLayoutFrame(800, 600), 0);
    onResize(800, 600);
    EXPECT_EQ(events(), "[0,26,800,600]");
    run("var s = mk('screen'), a = mk('box'), b = mk('box'); T.insert(s, a); T.insert(s, b);"
        "T.setStyle(a, 'height', 10); T.open(0, s);");
    // Laid out when presented, collected by the frame.
    EXPECT_EQ(uicore::getLayout(treePtr(1)).width, 800 * uicore::getDensity());
    EXPECT_EQ(pkgLayoutFrame(800, 600), 3);
    // A size of 0 repeats the last pass and still collects what changed.
    run("T.setStyle(a, 'height', 20);");
    EXPECT_GE(pkgLayoutFrame(0, 0), 2);
    EXPECT_EQ(uicore::getLayout(treePtr(2)).height, 20 * uicore::getDensity());
}

// ---- widgets and layers

TEST_F(Navigation, WidgetsMountAfterTheRootsOwnChildren) {
    rttest::LogCapture log;
    run("var s = mk('screen'), box = mk('box'), w1 = mk('widget'), w2 = mk('widget');"
        "T.insert(s, box); T.insert(box, w1); T.routerOpen(0, s); T.insert(s, w1);");
    EXPECT_EQ(log.lines(), (Lines{"3 tree: a widget can only be a child of a screen or a layer (it belongs to the "
                                  "window, not to a box: a floating element of a box is an absolute child, not a "
                                  "widget)"}));
    Lines got = calls();
    EXPECT_EQ(Lines(got.end() - 2, got.end()), (Lines{"openView 0 n1 0   1", "insertNode n1 n3 1"}));
    // A change of the mounted list re-inserts the root's widgets in paint order (insertion order),
    // while a negative index puts the widget first among the host's widgets.
    run("T.insert(s, w2, -5);");
    EXPECT_EQ(calls(), (Lines{"removeNode n1 n3", "insertNode n1 n3 1", "insertNode n1 n4 2"}));
    EXPECT_EQ(run("T.children(s).join()"), "2,4,3");
    EXPECT_EQ(events(), "[1,18,0,1]");
    // Hidden by its own style with no pose: off the host at the next reconcile, without an exit.
    run("T.setStyle(w1, 'display', 'none');");
    reconcile();
    EXPECT_EQ(calls(), (Lines{"removeNode n1 n3", "removeNode n1 n4", "insertNode n1 n4 1"}));
    EXPECT_EQ(events(), "[3,36,0]");
    EXPECT_FALSE(treeNode(3.0)->widgetMounted);
    reconcile();
    EXPECT_EQ(calls(), Lines{});
    run("T.setStyle(w1, 'display', 'flex');");
    reconcile();
    EXPECT_EQ(calls(), (Lines{"removeNode n1 n4", "insertNode n1 n3 1", "insertNode n1 n4 2"}));
    EXPECT_EQ(events(), "[3,36,1]");
    // Removing a widget takes it off the host at once; the others stay as they are.
    run("T.remove(s, w2);");
    EXPECT_EQ(calls(), (Lines{"removeNode n1 n4"}));
    EXPECT_EQ(run("T.children(s).join()"), "2,3");
    reconcile();
    EXPECT_EQ(calls(), Lines{});
}

TEST_F(Navigation, MountOrderIsDepthThenInsertion) {
    // n2 is hosted by a screen inside widget n4: one level deeper than n4 and n5.
    run("var s = mk('screen'), deep = mk('widget'), inner = mk('screen'), w1 = mk('widget'), w2 = mk('widget');"
        "T.insert(w1, inner); T.insert(inner, deep); T.routerOpen(0, s); T.insert(s, w1); T.insert(s, w2);");
    // The deep widget is live only once w1 is mounted; then it goes on top of both.
    const Lines got = calls();
    EXPECT_EQ(Lines(got.end() - 6, got.end()), (Lines{"openView 0 n1 0   1", "insertNode n1 n4 0", "removeNode n1 n4",
                                                      "insertNode n1 n4 0", "insertNode n1 n5 1",
                                                      "insertNode n1 n2 2"}));
    reconcile();
    EXPECT_EQ(calls(), Lines{});
    // Its outer root leaving takes every widget off.
    run("T.routerHide();");
    calls();
    reconcile();
    EXPECT_EQ(calls(), (Lines{"removeNode n1 n2", "removeNode n1 n4", "removeNode n1 n5"}));
}

TEST_F(Navigation, FirstReconcileReportsOnlyADisplayThatDiffers) {
    run("var s = mk('screen'), shown = mk('widget'), hidden = mk('widget'); T.open(0, s);"
        "T.setStyle(hidden, 'display', 'none'); T.insert(s, shown); T.insert(s, hidden);");
    EXPECT_EQ(events(), "[1,18,0,1]");
    EXPECT_EQ(calls().back(), "insertNode n1 n2 0");
    run("T.setStyle(hidden, 'display', 'flex'); T.setStyle(shown, 'display', 'none');");
    reconcile();
    EXPECT_EQ(events(), "[2,36,0] [3,36,1]");
}

TEST_F(Navigation, LayersFollowTheirDestination) {
    run("var app = mk('layer'), map = mk('layer'), other = mk('layer'), s = mk('screen');"
        "T.setLayer(255, 0, app); T.setLayer(255, 0, app); T.setLayer(3, 42, map); T.open(3, 42, 'map');"
        "T.open(0, s);");
    Lines got = calls();
    EXPECT_EQ(Lines(got.begin() + 4, got.end()),
              (Lines{"layerOpen n1 0", "openView 3 null 42 map {} 0", "layerOpen n2 1", "openView 0 n4 0   1",
                     "layerClose n2", "dropView 3 null 42"}));
    // Binding to the presented destination shows at once; 0 unbinds and closes.
    run("T.setLayer(0, 4, other); T.setLayer(0, 4, 0); T.setLayer(255, 0, 0);");
    EXPECT_EQ(calls(), (Lines{"layerOpen n3 1", "layerClose n3", "layerClose n1"}));
    EXPECT_FALSE(treeNode(3.0)->layerShown);
}

TEST_F(Navigation, WidgetsOfALayerAndTheScrim) {
    run("var app = mk('layer'), w = mk('widget'); T.setLayer(255, 0, app); T.insert(app, w); T.setFlags(w, 0x8000);");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n1 layer", "nodeFactory n2 widget", "layerOpen n1 0", "insertNode n1 n2 0",
                              "setFlags n2 32768"}));
    EXPECT_FALSE(pkgBackSwipeBlocked());
    EXPECT_EQ(pkgBackTarget(nullptr), 1);
    // Destroying the widget's host frees the widget with it; the layer closes first.
    run("T.setLayer(255, 0, 0); T.destroy(app); delete keep[1]; delete keep[2];");
    EXPECT_EQ(widgetsCount(), 0u);
    EXPECT_EQ(pkgBackTarget(nullptr), 0);
}

// ---- transitions

TEST_F(Navigation, BackTransitionsPlayUnlessTheGestureCommitted) {
    tweenInit();
    // A cross-fade that keeps the leaving screen on top (enterOnTop 0).
    run("var fade = T.defineTransition(new Float32Array([1, 0, 64, 0, 1, 0, 1, 2, 0, 0,"
        "  0, 0, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1,"
        "  0, 1, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0]),"
        "  ['opacity'], [0, 1], 0);"
        "var a = mk('screen'), b = mk('screen'); T.routerOpen(0, a); T.routerPush(0, b, '', '', 0, fade);");
    calls();
    events();
    // -1 plays the top's back transition: the home page enters below, the top leaves while it runs
    // and is detached only when the run has ended.
    EXPECT_TRUE(onBackPressed());
    EXPECT_EQ(calls(), (Lines{"openView 0 n1 0   0"}));
    EXPECT_TRUE(transitionHolds(treePtr(2)));
    EXPECT_EQ(events(), "[2,19,0,2] [1,18,0,1] [0,27,0,1]");
    pkgSettleTransitions();
    EXPECT_EQ(calls(), (Lines{"dropView 0 n2 0"}));
    EXPECT_EQ(events(), "[2,30]");
    // The committed gesture plays none: the top is dropped at once.
    run("T.routerPush(0, b, '', '', 0, fade);");
    calls();
    events();
    EXPECT_TRUE(pkgBackCommitted());
    EXPECT_EQ(calls(), (Lines{"openView 0 n1 0   0", "dropView 0 n2 0"}));
    EXPECT_EQ(transitionCount(), 0);
    EXPECT_EQ(events(), "[2,19,0,2] [1,18,0,1] [0,27,0,1] [2,30]");
}

}  // namespace

// ---- what the navigation owns

// A pushed screen whose script handle goes while it is on the stack is freed, subtree and all,
// when a pop takes it off: however many such cycles run, the live nodes stay those the script
// holds and nothing is left orphaned.
TEST_F(Navigation, ScreensWhoseHandlesWentAreFreedWhenTheyLeave) {
    run("var home = mk('screen'); T.routerOpen(0, home);"
        "function cycle() { var s = T.create('screen').id, ids = [s];"
        "  for (var i = 0; i < 3; ++i) { var b = T.create('box').id; T.insert(s, b); ids.push(b); }"
        "  T.routerPush(0, s); return ids.join(); }");
    const auto cycles = [&](int n) -> std::pair<size_t, std::string> {
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(dropHandles("cycle()"), 4u);
            run("T.routerPop(-1);");
        }
        return std::make_pair(treeLiveCount(), ownedStatsJson());
    };
    const auto few = cycles(2), many = cycles(8);
    EXPECT_EQ(few.first, 1u);
    EXPECT_EQ(many.first, 1u);
    EXPECT_NE(many.second.find("\"orphaned\":{\"tree\":0,"), std::string::npos) << many.second;
    EXPECT_EQ(navController()->entries.size(), 1u);
}

// A world swap resets the navigation: every screen it held whose script handle went is freed with
// its subtree then, whether it was the home page, covered on the stack, presented, leaving under a
// back transition or popped in the same frame; however many worlds go, the live nodes stay those
// the script holds and nothing is left orphaned.
TEST_F(Navigation, ScreensWhoseHandlesWentAreFreedWithTheWorld) {
    tweenInit();
    // Each world defines its fade: the reset forgets the definitions.
    run("var fade; function defineFade() { fade = T.defineTransition(new Float32Array([1, 0, 64, 0, 1, 0, 1, 2, 0, 0,"
        "  0, 0, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1,"
        "  0, 1, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0]),"
        "  ['opacity'], [0, 1], 0); }"
        "function screen(ids) { var s = T.create('screen').id; ids.push(s);"
        "  for (var i = 0; i < 3; ++i) { var b = T.create('box').id; T.insert(s, b); ids.push(b); } return s; }"
        "function world() { var ids = []; defineFade();"
        "  T.routerOpen(0, screen(ids)); for (var i = 0; i < 4; ++i) T.routerPush(0, screen(ids));"
        "  return ids.join(); }");
    const size_t held = treeLiveCount();
    const auto worlds = [&](int n) -> std::pair<size_t, std::string> {
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(dropHandles("world()"), 20u);
            // The top popped (its record retired, not yet destroyed), the next popped under the
            // fade, and a screen no one holds pushed under it: the one it covers leaves too.
            run("T.routerPop(-1, -1); T.routerPop(-1, fade); T.routerPush(0, T.create('screen').id, '', '', fade);");
            EXPECT_TRUE(navAnyScreenLeaving());
            {
                HostEntry entry;
                navResetWorld();
            }
            EXPECT_TRUE(rttest::collectUntil([&] {
                rttest::drainAll();
                return treeLiveCount() == held;
            }));
        }
        return std::make_pair(treeLiveCount(), ownedStatsJson());
    };
    const auto few = worlds(2), many = worlds(6);
    EXPECT_EQ(few.first, held);
    EXPECT_EQ(many.first, held);
    EXPECT_NE(many.second.find("\"orphaned\":{\"tree\":0,"), std::string::npos) << many.second;
}

// A popped screen the script still holds stays: it is detached and the script's to push again.
TEST_F(Navigation, APoppedScreenTheScriptHoldsCanBePushedAgain) {
    run("var home = mk('screen'), s = mk('screen'); T.routerOpen(0, home); T.routerPush(0, s); T.routerPop(-1);");
    ASSERT_NE(treeNode(2.0), nullptr);
    EXPECT_FALSE(treeIsAttached(treeNode(2.0)));
    run("T.routerPush(0, s);");
    EXPECT_TRUE(treeNode(2.0)->presented);
}
