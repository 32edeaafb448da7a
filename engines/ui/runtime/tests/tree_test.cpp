// The node tree, its rows, styles, the emitter and hover, driven through `_vuvoziTree` in a built
// world with the recording fake host. Host lines name nodes "n<id>" (as named while they lived).
#include <uiruntime/bind_tree.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/tree_styles.h>
#include <uiruntime/ui.h>

#include <runtime/host_queue.h>
#include <uicore/engine.h>
#include <uicore/passes.h>
#include <uicore/registry.h>
#include <uicore/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tree_fixture.h"

namespace {

/// The winning stored value of a property as text ("-" for none).
std::string resolved(double id, const char* prop) {
    // Asks the core's cascade by the hash of the property name, so the answer follows the node's
    // current hover, press and class state. Strings come back as stored and numbers through %g, so
    // 0.5 reads "0.5".
    uicore::Ctx c = uicore::engine::ctx();
    const auto v = uicore::cascade::resolve(c, uicore::handle::from_ptr(treePtr(id)),
                                            uicore::registry::key_hash(prop));
    if (!v) return "-";
    if (const auto* s = std::get_if<std::string>(&*v)) return *s;
    char buf[32];
    snprintf(buf, sizeof buf, "%g", std::get<float>(*v));
    return buf;
}

TEST_F(TreeRows, IdsStartAtOneAndAreReusedNewestFirst) {
    EXPECT_EQ(run("[mk('row'), mk('text'), mk('box')].join()"), "1,2,3");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n1 row", "nodeFactory n2 text", "nodeFactory n3 box"}));
    // Slot 1 is freed last and so is handed out first: the next three nodes get 1, 2 and then the
    // unused 4.
    run("T.destroy(2); T.destroy(1); delete keep[1]; delete keep[2];");
    EXPECT_EQ(calls(), (Lines{"releaseNode n2", "releaseNode n1"}));
    EXPECT_EQ(run("[mk('a'), mk('b'), mk('c')].join()"), "1,2,4");
    // The measured default follows the type; an explicit second argument wins.
    run("keep.m = [mk('text'), mk('text', false), mk('row', undefined), mk('image'), mk('row', 1)];");
    std::string measured;
    // In order: a text is measured by default, an explicit false turns that off, a row given
    // undefined is not measured, an image is by default, and the number 1 counts as true.
    for (double id : {5, 6, 7, 8, 9}) measured += treeNode(id)->measured ? '1' : '0';
    EXPECT_EQ(measured, "10011");
    // TearDown turns the keys of keep into ids and ignores the values. The key "m" is no number
    // and must go, while a plain 1 is enough under 5 to 9.
    run("delete keep.m; for (var i = 5; i <= 9; ++i) keep[i] = 1;");
}

TEST_F(TreeRows, CreateWithoutATypeThrows) {
    for (const char* args : {"''", "'', 1"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(std::string("try { T.create(") + args + "); 'made' } catch (e) { e.name + ': ' + e.message }"),
                  "TypeError: _vuvoziTree.create: a type is required");
    }
    EXPECT_EQ(treeLiveCount(), 0u);
}

TEST_F(TreeRows, ChildOrderFollowsClampedPositions) {
    // Without a position the child goes last. With one child present, 9 is clamped to 1, and -1
    // becomes 0, so the order ends as c, a, b, which is 4, 2, 3. The host is told the clamped
    // positions.
    run("var p = mk('row'), a = mk('box'), b = mk('box'), c = mk('box');"
        "T.insert(p, a); T.insert(p, b, 9); T.insert(p, c, -1);");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n1 row", "nodeFactory n2 box", "nodeFactory n3 box", "nodeFactory n4 box",
                              "insertNode n1 n2 0", "insertNode n1 n3 1", "insertNode n1 n4 0"}));
    EXPECT_EQ(run("JSON.stringify([T.children(p), T.parent(a), T.parent(p)])"), "[[4,2,3],1,0]");
    // An attached child is refused; a removed one is detached again and can go elsewhere.
    rttest::LogCapture log;
    // The first insert is refused with a warning, and the second remove finds nothing to take out
    // and stays silent. That leaves one removeNode and one insertNode for the host, and position 1
    // between 4 and 3 restores the old order.
    run("T.insert(p, a, 0); T.remove(p, a); T.remove(p, a); T.insert(p, a, 1);");
    EXPECT_EQ(log.lines(), (Lines{"3 tree: insert() of an attached box node (remove it first)"}));
    EXPECT_EQ(calls(), (Lines{"removeNode n1 n2", "insertNode n1 n2 1"}));
    EXPECT_EQ(run("T.children(p).join()"), "4,2,3");
}

TEST_F(TreeRows, InlineRunsAndTheirRefusals) {
    rttest::LogCapture log;
    // The first three inserts build para with pic and bold, and inner inside bold. The other four
    // are each refused for a different reason and must reach the log but not the host, so the
    // three insertNode lines are the last calls.
    run("var para = mk('text'), bold = mk('text'), pic = mk('image'), vid = mk('video'), inner = mk('text');"
        "T.insert(para, bold, 5); T.insert(para, pic, -3); T.insert(bold, inner);"
        "T.insert(para, vid); T.insert(inner, para); T.insert(bold, pic); T.insert(pic, vid);");
    EXPECT_EQ(log.lines(),
              (Lines{"3 tree: insert() into a text: a video cannot be inside a text, only a text or an image can (an "
                     "inline run) \u2014 put the text and the video side by side in a row",
                     "3 tree: insert() of a text into its own run", "3 tree: insert() of an attached image (remove it first)",
                     "3 tree: insert() into a image: it has no children \u2014 put the video beside it"}));
    const Lines got = calls();
    EXPECT_EQ(Lines(got.end() - 3, got.end()),
              (Lines{"insertNode n1 n2 0", "insertNode n1 n3 0", "insertNode n2 n5 0"}));
    EXPECT_EQ(run("JSON.stringify([T.children(para), T.parent(inner), T.parent(pic)])"), "[[3,2],2,1]");
    run("T.setString(inner, 'text', 'deep'); T.setString(bold, 'text', 'hidden'); T.setString(pic, 'text', 'x');");
    // A text that has runs shows their text in place of its own, so bold's "hidden" gives way to
    // inner's "deep". The string set on the image adds nothing.
    EXPECT_EQ(treeTextOf(treeNode(1.0)), "deep");
    // The first remove names para, but inner's direct parent is bold, so it does nothing and the
    // host hears of two removals, not three.
    run("T.remove(para, inner); T.remove(bold, inner); T.remove(para, pic);");
    EXPECT_EQ(calls(), (Lines{"setPropertyString n5 text deep", "setPropertyString n2 text hidden",
                              "setPropertyString n3 text x", "removeNode n2 n5", "removeNode n1 n3"}));
    EXPECT_EQ(run("JSON.stringify([T.children(para), T.parent(inner)])"), "[[2],0]");
}

TEST_F(TreeRows, DestroyFreesTheSubtreeAfterTheHostHeardOfIt) {
    run("var root = mk('column'), mid = mk('row'), leaf = mk('box'), para = mk('text'), run1 = mk('text');"
        "T.insert(root, mid); T.insert(mid, leaf); T.insert(root, para, 1); T.insert(para, run1);");
    calls();
    const uint32_t before = uicore::cuiNodeCount();
    rttest::LogCapture log;
    run("T.destroy(mid);");
    EXPECT_EQ(log.lines(), (Lines{"3 tree: destroy() on an attached row node (remove / hide / close it first)"}));
    {
        HostEntry entry;
        // Evaluated inside an open HostEntry instead of through run(), which would drain the queue
        // before the state between destroy and free could be checked. All of keep is emptied
        // because the root takes its four descendants along.
        rttest::evalString("T.destroy(root); for (var k in keep) delete keep[k];");
        // Released but not yet freed: the host has not been told.
        EXPECT_EQ(uicore::cuiNodeCount(), before);
        EXPECT_EQ(treeLiveCount(), 0u);
    }
    EXPECT_EQ(uicore::cuiNodeCount(), before - 5);
    // Runs go first (their own roots), then the subtree in order; the root's own id is not reported.
    EXPECT_EQ(calls(), (Lines{"releaseNode n5", "releaseNode n1", "releaseNode n2", "releaseNode n3",
                              "releaseNode n4"}));
    EXPECT_EQ(events(), "[0,31,[5,2,3,4]]");
    // The ids came free in the order of the releases above, 5, 1, 2, 3, 4, so 4 is the newest and
    // 3 the next.
    EXPECT_EQ(run("[mk('x'), mk('y')].join()"), "4,3");
}

TEST_F(TreeRows, InsertingUnderItsOwnDescendantChangesNothing) {
    run("var top = mk('column'), under = mk('row'); T.insert(top, under);");
    calls();
    rttest::LogCapture log;
    // Accepting this would close a loop of parent links. The refusal must leave both nodes as they
    // were, top without a parent and under still in top, and must not reach the host.
    run("T.insert(under, top);");
    EXPECT_EQ(calls(), Lines{});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("adoptNode"), std::string::npos) << log.lines()[0];
    EXPECT_EQ(run("JSON.stringify([T.parent(top), T.parent(under), T.children(under)])"), "[0,1,[]]");
}

TEST_F(TreeRows, StringIntAndFlagSetters) {
    // The tint is kept as a style and does not appear among the host's lines, while the other
    // strings do. A missing value arrives as null, 2.9 is cut to 2, and 0x40001 is 262145. The
    // second setFlags replaces the first instead of adding to it.
    run("var t = mk('text'), i = mk('input'), im = mk('image');"
        "T.setString(t, 'name', 'title'); T.setString(t, 'text', 'Hello'); T.setString(i, 'text', 'typed');"
        "T.setString(im, 'srcTintColor', 'red'); T.setString(im, 'src', 'canvas:99999999999');"
        "T.setString(im, 'name'); T.setInt(t, 'maxLines', 2.9); T.setFlags(i, 0x40001); T.setFlags(i, 1);");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n1 text", "nodeFactory n2 input", "nodeFactory n3 image",
                              "setPropertyString n1 name title", "setPropertyString n1 text Hello",
                              "setPropertyString n2 text typed", "setPropertyString n3 src canvas:99999999999",
                              "setPropertyString n3 name (null)", "setPropertyInt n1 maxLines 2",
                              "setFlags n2 262145", "setFlags n2 1"}));
    const TreeNode* t = treeNode(1.0);
    const TreeNode* input = treeNode(2.0);
    const TreeNode* image = treeNode(3.0);
    ASSERT_TRUE(t && input && image);
    // The input's text field stays empty although the host got "typed", unlike the text node,
    // which keeps "Hello". The canvas number does not fit in 32 bits, so src keeps the string but
    // canvasId is 0.
    EXPECT_EQ(t->name + "|" + t->text + "|" + input->text + "|" + image->src,
              "title|Hello||canvas:99999999999");
    EXPECT_EQ(image->canvasId, 0);
    EXPECT_EQ(input->flags, 1u);
    // The tint lives in the base layer and "src" always resets it.
    EXPECT_EQ(resolved(3, "tintColor"), "-");
    run("T.setString(im, 'srcTintColor', 'blue');");
    EXPECT_EQ(resolved(3, "tintColor"), "blue");
    run("T.setString(im, 'srcTintColor', '');");
    EXPECT_EQ(resolved(3, "tintColor"), "-");
}

TEST_F(TreeRows, IdsThatNameNoNodeDoNothing) {
    run("var real = mk('text'); T.setFlags(real, 1);");
    calls();
    rttest::LogCapture log;
    // Node 1 is the only live one, so 2 is a well-formed id of an empty slot and the rest are no
    // ids at all. Setters must return without a throw, a log line or a host call, and getters must
    // give their empty answers. Even setNodeTheme with 5 for a theme passes, because the id is
    // looked at before the theme.
    const std::string answers = run(
        "var out = [];"
        "[1.5, NaN, -1, 1e12, 'abc', undefined, null, 0, {}, 2].forEach(function (id) {"
        "  T.destroy(id); T.insert(id, real); T.insert(real, id); T.remove(id, real); T.remove(real, id);"
        "  T.setString(id, 'name', 'x'); T.setInt(id, 'k', 1); T.setFlags(id, 1); T.setStyle(id, 'opacity', 1);"
        "  T.mergeStyle(id, {opacity: 1}); T.setClass(id, '$a', true); T.setNodeTheme(id, 5);"
        "  out.push(JSON.stringify([T.parent(id), T.children(id), T.debugPaint(id), T.getTextValue(id),"
        "    T.isButtonPressed(id), T.isHovered(id), T.getBoundingClientRect(id)]));"
        "}); out.join(' ')");
    std::string want;
    for (int i = 0; i < 10; ++i) want += std::string(i ? " " : "") + "[0,[],\"null\",\"\",false,false,null]";
    EXPECT_EQ(answers, want);
    EXPECT_EQ(calls(), Lines{});
    EXPECT_EQ(log.lines(), Lines{});
}

TEST_F(TreeRows, StyleValuesLandInTheirLayers) {
    run("var n = mk('box'), h = mk('box');"
        "T.setStyle(n, 'opacity', 0.5); T.setStyle(n, 'flexGrow', true); T.setStyle(n, 'color', 'red');"
        "T.setStyle(n, 'backgroundImage', {_h: {id: 7}}); T.setStyle(n, 'fontFamily', [1, 2]);");
    // The flag true is stored as 1, an object with _h by its id, and the array, which has no such
    // handle, as id -1. Below, null and a missing value both take a property out again.
    EXPECT_EQ(resolved(1, "opacity") + " " + resolved(1, "flexGrow") + " " + resolved(1, "color") + " " +
                  resolved(1, "backgroundImage") + " " + resolved(1, "fontFamily"),
              "0.5 1 red id:7 id:-1");
    run("T.setStyle(n, 'opacity', null); T.setStyle(n, 'color');");
    EXPECT_EQ(resolved(1, "opacity") + " " + resolved(1, "color"), "- -");

    rttest::LogCapture log;
    // The nested $pressed block applies while the node is both hovered and pressed. The plain key
    // without a $ is skipped with the one warning, and merging a string or a number is ignored
    // without any.
    run("T.setFlags(n, 1); T.mergeStyle(n, {opacity: 0.3, plain: {opacity: 0.1}, $hovered: {opacity: 0.9, $pressed: {opacity: 0.7}},"
        "  $sel: {opacity: 0.2}}); T.mergeStyle(n, 'opacity'); T.mergeStyle(n, 4);");
    EXPECT_EQ(log.lines(), (Lines{"2 style: `plain` is not a state block (state blocks are $ classes: $pressed, "
                                  "$hovered, $focused, $landscape, $portrait, $<class>) \u2014 skipped"}));
    EXPECT_EQ(resolved(1, "opacity"), "0.3");
    emitHover(treePtr(1.0), 1, 1);
    EXPECT_EQ(resolved(1, "opacity"), "0.9");
    uicore::setNodePressed(treePtr(1.0), true);
    EXPECT_EQ(resolved(1, "opacity"), "0.7");
    uicore::setNodePressed(treePtr(1.0), false);
    // Hover has to end before the class is set, so that 0.2 can come from the $sel block alone.
    // The block is written with a $ but the class is set without it, and leaving out the last
    // argument removes the class.
    emitHover(nullptr, 1, 1);
    run("T.setClass(n, 'sel', true);");
    EXPECT_EQ(resolved(1, "opacity"), "0.2");
    run("T.setClass(n, 'sel');");
    EXPECT_EQ(resolved(1, "opacity"), "0.3");
}

TEST_F(TreeRows, DeepAndSelfContainingStyleObjectsStopWithOneWarning) {
    rttest::LogCapture log;
    // One object nests 100,000 levels and the other contains itself, so a walk without a limit
    // would run out of stack or never end. Each merge stops with one warning, and the values on
    // its outermost level still count: opacity 0.4 and height 12.
    run("var n = mk('box');"
        "var deep = {opacity: 0.4}, at = deep; for (var i = 0; i < 100000; ++i) { at.$d = {width: i}; at = at.$d; }"
        "T.mergeStyle(n, deep);"
        "var self = {height: 12}; self.$loop = self; T.mergeStyle(n, self);");
    EXPECT_EQ(log.count("nested deeper than 32 levels"), 2);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(resolved(1, "opacity") + " " + resolved(1, "height"), "0.4 12");
}

TEST_F(TreeRows, ThemesAreWrittenAsThemeValues) {
    run("var scr = mk('screen');"
        "T.setTheme({fg: '#102030', gap: 3.25, gone: 'x'}); T.setTheme({gone: null});"
        "T.setNodeTheme(scr, {fg: 'teal'});");
    EXPECT_STREQ(uicore::getThemeValue("fg"), "#102030");
    EXPECT_STREQ(uicore::getThemeValue("gap"), "3.25px");
    EXPECT_STREQ(uicore::getThemeValue("gone"), "");
    // Numbers, null and strings are refused as themes by a throw. The call for id 999 adds nothing
    // to the result because an unknown id returns before its theme is checked, hence four messages
    // and not five.
    EXPECT_EQ(run("var r = []; [5, null, 'x'].forEach(function (v) {"
                  "  try { T.setTheme(v); r.push('ok'); } catch (e) { r.push(e.message); } });"
                  "try { T.setNodeTheme(scr, 1); } catch (e) { r.push(e.message); }"
                  "T.setNodeTheme(999, 1); r.join('|')"),
              "_vuvoziTree.setTheme: not an object|_vuvoziTree.setTheme: not an object|"
              "_vuvoziTree.setTheme: not an object|_vuvoziTree.setNodeTheme: not an object");
    // The values set through setTheme belong to no node, so TearDown would leave them standing for
    // the tests that follow.
    run("T.setTheme({fg: null, gap: null});");
}

TEST_F(TreeRows, HoverSequencesAndStaleAnswers) {
    run("var a = mk('box'), b = mk('box'), c = mk('box'); T.setFlags(b, 0x40000); T.setFlags(c, 0x40000);");
    void* A = treePtr(1.0);
    void* B = treePtr(2.0);
    void* C = treePtr(3.0);
    emitHover(A, 1, 1);
    emitHover(B, 2, 3);  // A does not listen: no leave event
    EXPECT_EQ(events(), "[2,32,2,3]");
    EXPECT_EQ(run("[T.isHovered(b), T.isHovered(a)].join()"), "true,false");
    emitHover(B, 4, 3);  // no move events asked for
    EXPECT_EQ(events(), "");
    // From here the emitter answers hover events with a value that asks for moves. The answer
    // counts once events() has drained the queue, so the next hover of C at an unchanged 5,5 is
    // silent and the one at 6,5 is reported.
    rttest::evalString("reply = 0x300;");
    emitHover(C, 5, 5);
    EXPECT_EQ(events(), "[0,34,5,5,1,2] [3,32,5,5]");
    emitHover(C, 5, 5);
    emitHover(C, 6, 5);
    EXPECT_EQ(events(), "[0,33,6,5,1,0]");
    // B's answer asks for moves but arrives after the pointer went on to A: it is ignored.
    emitHover(B, 7, 7);
    emitHover(A, 8, 8);
    EXPECT_EQ(events(), "[0,34,7,7,1,2] [2,32,7,7] [0,34,8,8,1,1]");
    emitHover(A, 9, 9);
    EXPECT_EQ(events(), "");
    // Freeing the hovered listener tells the script; the next hover has nothing to leave.
    emitHover(C, 1, 1);
    events();
    run("T.destroy(c); delete keep[3];");
    emitHover(A, 2, 2);
    EXPECT_EQ(events(), "[0,35]");
    EXPECT_FALSE(hoverIsHovered(C));
    hoverResetWorld();
    EXPECT_FALSE(hoverIsHovered(A));
}

TEST_F(TreeRows, EmitterCallsNowAndQueued) {
    // The emitter records an event before it asks reply, so the call that throws is listed too.
    // The reply is read as a truth value: 7 gives true, 0 gives false, and an exception gives
    // false with one log line.
    rttest::evalString("reply = function (id, kind, x) { if (x === 'boom') throw new Error('bad'); return x; };");
    EXPECT_TRUE(treeEmitNowBool(nullptr, 20, {jsb::makeNumber(7)}));
    EXPECT_FALSE(treeEmitNowBool(nullptr, 20, {jsb::makeNumber(0)}));
    {
        rttest::LogCapture log;
        EXPECT_FALSE(treeEmitNowBool(nullptr, 20, {jsb::makeString("boom")}));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("3 tree emit Error: bad", 0), 0u) << log.lines()[0];
    }
    EXPECT_EQ(events(), "[0,20,7] [0,20,0] [0,20,\"boom\"]");
    // Muted during a world reset: nothing is posted and the emitter is gone.
    JSValueRef keepEmitter = jsb::protect(treeEmitterBorrowed());
    treeResetWorld();
    std::unique_ptr<ResultHandler> none;
    EXPECT_FALSE(treeEmit(nullptr, 26, {NuValue(1.0)}, none));
    JSValueRef r = treeEmitNow(nullptr, 20, {jsb::makeNumber(1)});
    EXPECT_TRUE(JSValueIsUndefined(global_ctx, r));
    treeResetWorldEnd();
    treeSetEmitter(keepEmitter);
    EXPECT_EQ(events(), "");
    // A number removes the emitter; queued events then find nothing to call.
    rttest::evalString("T.setEmitter(5);");
    EXPECT_FALSE(treeHasEmitter());
    // The suite installs its emitter only once, so it has to be put back here or later tests would
    // record no events.
    treeSetEmitter(keepEmitter);
    jsb::unprotect(keepEmitter);
}

TEST_F(TreeRows, HostServicesAnswerAsTheHostDoes) {
    auto& host = rttest::fakeHost();
    const HostUI saved = host.ui;
    // Static because the lambdas below become plain function pointers and can capture nothing. It
    // outlives the test, so it is cleared before use.
    static std::vector<std::string> seen;
    seen.clear();
    host.ui.showToast = [](const char* m, int32_t d) { seen.push_back(std::string("toast ") + m + " " + std::to_string(d)); };
    host.ui.registerFont = [](const char* a, const char* b, int32_t w, int32_t s, HostCell ok, HostCell err) {
        seen.push_back(std::string("font ") + a + " " + b + " " + std::to_string(w) + " " + std::to_string(s) + " " +
                       (ok ? "cb" : "0") + " " + (err ? "cb" : "0"));
        if (ok) jsFree(ok);
        if (err) jsFree(err);
    };
    onResize(800, 600);
    // JSON.stringify shows undefined in an array as null. A toast without a second argument passes
    // 2000, and a font without weight and style passes 400 and 0. The host receives the file
    // before the family name, and the 3 given as a callback is no function, so it arrives as null.
    EXPECT_EQ(run("JSON.stringify([T.toast('hi'), T.toast('x', 10), T.registerFont('Sans', 'fonts/a.ttf'),"
                  "  T.registerFont('S', 'b', 700, 1, function () {}, 3), T.preloadImage('a.png'),"
                  "  T.debugInput(1, 2, 3, 4, 5, 'k'), T.getDisplaySize()])"),
              "[null,null,null,null,false,null,[800,600]]");
    EXPECT_EQ(seen, (Lines{"toast hi 2000", "toast x 10", "font fonts/a.ttf Sans 400 0 0 0", "font b S 700 1 cb 0"}));
    host.ui = saved;
}

TEST_F(TreeRows, ACollectedDetachedNodeIsFreedWhileAnAttachedOneStays) {
    // Both boxes come from T.create and not mk(), so keep holds no handle to them and the
    // collector may take it. Node 2 is attached and must stay without one, while node 3 is
    // detached and goes.
    run("var p = mk('column'); (function () { T.insert(p, T.create('box').id); T.create('box'); })();");
    ASSERT_EQ(treeLiveCount(), 3u);
    ASSERT_TRUE(rttest::collectHandle(treeNode(3.0)));
    run("0");  // the drain releases the collected handle's record
    EXPECT_EQ(treeLiveCount(), 2u);
    EXPECT_EQ(treeNode(3.0), nullptr);
    EXPECT_EQ(run("T.children(p).join()"), "2");
}

TEST_F(TreeRows, RunsMeasureThroughTheirTextUntilRemoved) {
    run("var para = mk('text'), word = mk('text'), pic = mk('image', false);"
        "T.insert(para, word); T.insert(para, pic);");
    EXPECT_EQ(uicore::nodeHasMeasure(treePtr(2.0)), 0);
    run("T.remove(para, word); T.remove(para, pic);");
    // Once removed, the text is measured on its own again. The image was created with measured
    // false and stays without a measure, which gives 1, 1, 0.
    EXPECT_EQ(std::to_string(uicore::nodeHasMeasure(treePtr(1.0))) + std::to_string(uicore::nodeHasMeasure(treePtr(2.0))) +
                  std::to_string(uicore::nodeHasMeasure(treePtr(3.0))),
              "110");
}

TEST_F(TreeRows, HostPositionsAreCappedAt65535) {
    run("var big = mk('column');");
    void* parent = treePtr(1);
    std::vector<JSValueRef> handles;
    {
        HostEntry entry;
        // The boxes take the ids 2 to 65537, right after the parent's 1, and the last of them goes
        // in at position 65535, the highest the host is given.
        for (int i = 0; i < 65536; ++i) {
            handles.push_back(treeCreate("box", false));
            treeInsert(parent, treePtr(i + 2.0), i);
        }
    }
    EXPECT_EQ(uicore::cuiChildCount(parent), 65536u);
    calls();
    // With 65,536 children, 70000 would be clamped to 65536 but is capped at 65535, so the new box
    // lands before the last one in the tree as well. The host line shows "?" because nameLive()
    // names only ids below 200.
    run("var last = mk('box'); T.insert(big, last, 70000);");
    const Lines got = calls();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "insertNode n1 ? 65535");
    EXPECT_EQ(run("T.children(big).indexOf(last)"), "65535");
    run("T.remove(big, last); T.destroy(big); delete keep[1];");
    for (JSValueRef h : handles) jsb::unprotect(h);
}

}  // namespace

// ---- work and memory that must not grow with depth or churn

// A chain inserted downwards and laid out: the walks up parent links (cycle checks, root searches)
// must not repeat along the chain, so four times the nodes take about four times the steps.
TEST_F(TreeRows, ChainsBuiltDownwardsWalkLinearlyInTheirDepth) {
    const auto walked = [] { return uicore::cuiAncestorSteps() + treeRootSteps(); };
    const auto steps = [&](int n) {
        const uint64_t before = walked();
        // Each box is inserted at the bottom of the chain so far, the worst case for a check that
        // climbs to the root: 4,000 nodes would cost about 8 million steps. The layout is counted
        // as well, the destroy is not.
        const double top = std::stod(run("var top = mk('screen'), at = top; for (var i = 0; i < " + std::to_string(n) +
                                         "; ++i) { var c = T.create('box').id; T.insert(at, c); at = c; } top"));
        {
            HostEntry entry;
            uicore::calculate(treePtr(top), 800, 600);
        }
        const uint64_t taken = walked() - before;
        run("T.destroy(top); 0");
        return taken;
    };
    // Linear work grows fourfold from 1,000 to 4,000 nodes and quadratic work sixteenfold, so a
    // limit of five times plus a small allowance tells them apart.
    const uint64_t small = steps(1000), large = steps(4000);
    EXPECT_GE(small, 1000u) << "each node of the chain is walked at least once";
    EXPECT_LT(large, 5 * small + 64) << small << " steps for 1,000 nodes, " << large << " for 4,000";
}

// A chain laid out, each box padded by one pixel: every node's offset from its root, asked from
// the bottom up, walks each link once (four times the nodes, about four times the steps, where a
// walk from each node took sixteen times), and a change of layout above them is seen by the next
// question.
TEST_F(TreeRows, RootOffsetsOfAChainWalkEachLinkOnce) {
    const auto offsets = [&](int n, float pad) {
        const double top = std::stod(run("var top = mk('screen'), at = top, chain = [];"
                                         "T.setStyle(top, 'alignItems', 'flex-start');"
                                         "for (var i = 0; i < " + std::to_string(n) + "; ++i) {"
                                         "  var c = T.create('box').id; T.setStyle(at, 'paddingLeft', " +
                                         std::to_string(pad) + "); T.setStyle(c, 'alignItems', 'flex-start');"
                                         "  T.insert(at, c); chain.push(c); at = c; } top"));
        {
            HostEntry entry;
            uicore::calculate(treePtr(top), 800, 600);
        }
        // Read after the layout, so that only the steps taken by the offset questions are counted.
        const uint64_t before = uicore::cuiAncestorSteps();
        bool right = true;
        for (int k = n - 1; k >= 0; --k) {
            const void* node = treePtr(std::stod(run("chain[" + std::to_string(k) + "]")));
            float x = -1, y = -1;
            const void* root = nullptr;
            HostEntry entry;
            // Nodes below the layout's depth limit (512) are laid out as display: none.
            const bool laid = uicore::getRootOffset(node, x, y, root);
            // Node k lies inside k + 1 padded boxes, so with a padding of 1 chain[0] is at x = 1
            // and chain[399] at x = 400. The check stops at 500, short of the depth limit, but
            // deeper nodes are still asked and their steps counted.
            if (k < 500) right = right && laid && x == pad * float(k + 1) && y == 0 && root == treePtr(top);
        }
        EXPECT_TRUE(right) << n << " nodes";
        return std::pair{uicore::cuiAncestorSteps() - before, top};
    };
    const auto [small, smallTop] = offsets(1000, 1);
    run("T.destroy(top); 0");
    const auto [large, largeTop] = offsets(4000, 1);
    EXPECT_GE(small, 1000u);
    EXPECT_LT(large, 5 * small + 64) << small << " steps for 1,000 nodes, " << large << " for 4,000";
    // The root's own padding grows: the deepest node moves with it.
    run("T.setStyle(top, 'paddingLeft', 10); 0");
    {
        HostEntry entry;
        uicore::calculate(treePtr(largeTop), 800, 600);
    }
    const void* deepest = treePtr(std::stod(run("chain[399]")));
    float x = -1, y = -1;
    const void* root = nullptr;
    {
        HostEntry entry;
        ASSERT_TRUE(uicore::getRootOffset(deepest, x, y, root));
    }
    // The root now adds 10 and the 399 boxes between it and chain[399] add 1 each, so 400 becomes
    // 409. An offset remembered from the earlier layout would still say 400.
    EXPECT_EQ(x, 409.0f);
    run("T.destroy(top); 0");
}

// Nodes inserted and then freed before any layout leave nothing behind in the core's list of
// moved nodes: rounds of churn keep it at the size of one round, however many rounds run.
TEST_F(TreeRows, ChurnWithoutLayoutsKeepsTheMovedListFlat) {
    run("function churn() { var root = T.create('column').id;"
        "  for (var i = 0; i < 500; ++i) T.insert(root, T.create('box').id); T.destroy(root); }");
    const auto movedAfter = [&](int rounds) {
        for (int r = 0; r < rounds; ++r) run("churn()");  // one round a frame: freed at the entry's end
        return uicore::engine::ctx().env.moved_nodes.size();
    };
    const size_t few = movedAfter(4), many = movedAfter(40);
    // One round inserts 500 boxes, and both run lengths share the limit of 1,064. If freed nodes
    // stayed in the list, 40 rounds would leave about 20,000 entries.
    EXPECT_LE(few, 2 * 500u + 64);
    EXPECT_LE(many, 2 * 500u + 64);
    EXPECT_EQ(treeLiveCount(), 0u);
}

// State blocks: one node takes at most kStyleMaxBlocks of them, with one warning per merge and
// without handing out layers for the refused ones, so a flood of `$` keys neither costs more
// than its keys nor uses up the class layers other nodes need.
TEST_F(TreeRows, AFloodOfStateBlocksIsCutAtTheNodesLimit) {
    const uint32_t left = uicore::cuiClassLayersLeft();
    rttest::LogCapture log;
    run("var n = mk('box'), m = mk('box');"
        "function flood(id, count) { var s = {}; for (var i = 0; i < count; ++i) s['$flood' + i] = {width: i};"
        "  T.mergeStyle(id, s); }"
        "flood(n, 1000); flood(n, 4000);");
    // The first flood fills the node's 256 blocks and is warned about the rest. The second finds
    // those 256 present and is refused the others, so it adds a warning but takes no further class
    // layers.
    EXPECT_EQ(log.count("a node takes at most 256 state blocks"), 2);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(left - uicore::cuiClassLayersLeft(), kStyleMaxBlocks);
    // Blocks the node holds already still merge; other nodes keep their classes.
    run("T.mergeStyle(n, {$flood7: {height: 70}}); T.setClass(n, 'flood7', true);"
        "T.mergeStyle(m, {$picked: {opacity: 0.25}}); T.setClass(m, 'picked', true);");
    // flood7 is among the first 256 keys and so was accepted, which lets the later merge change it
    // from width alone to width and height.
    EXPECT_EQ(resolved(1, "height") + " " + resolved(2, "opacity"), "70 0.25");
    EXPECT_EQ(log.lines().size(), 2u);
}
