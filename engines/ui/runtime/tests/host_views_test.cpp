// Native view and host node calls through `_vuvoziTree` against the fake host: refusals, the
// queued node call, hand-over of the callback cells and arguments that cannot cross.
#include <runtime/dispatch.h>
#include <runtime/values.h>

#include "tree_fixture.h"

namespace {

class HostViews : public TreeRows {
protected:
    // The fake host is shared between tests, so the functions installed here are cleared before
    // the base class tears down.
    void TearDown() override {
        rttest::FakeHost& fake = rttest::fakeHost();
        fake.ui.viewCall = nullptr;
        fake.ui.nodeCall = nullptr;
        fake.ui.viewVersion = nullptr;
        fake.ui.isViewSupported = nullptr;
        TreeRows::TearDown();
    }

    static std::string describe(const char* what, const char* method, const NuValue* args) {
        // Missing arguments become a default NuValue, which prints as null in the expected lines.
        NuValue copy = args ? *args : NuValue();
        JSValueRef v = toJS(global_ctx, copy);
        JSValueRef text = jsb::json(v);
        std::string out = std::string(what) + " " + (method ? method : "") + " " + jsb::Str(global_ctx, text).str();
        // The text has been copied into out by now, so both script values can be released.
        jsb::unprotect(v);
        jsb::unprotect(text);
        return out;
    }
};

TEST_F(HostViews, RefusalsWithoutHostSupport) {
    rttest::evalString("var got = [];"
                       "function ok(v) { got.push('ok ' + v); } function err(e) { got.push('err ' + e); }");
    // With no host functions installed, the three errors arrive before 'returned', so refusals are
    // synchronous here. A callback that is not a function (5) or is left out adds nothing and does
    // not throw.
    EXPECT_EQ(run("var n = mk('box'); T.destroy(99);"
                  "T.viewCall(3, 'm', {}, ok, err); T.nodeCall(n, 'm', 1, ok, err); T.nodeCall(99, 'm', 1, ok, err);"
                  "got.push('returned'); T.viewCall(1, 'm', 1, ok, 5); T.nodeCall(n, 'm', 1);"
                  "JSON.stringify([got, T.isViewSupported('x'), T.viewVersion('x'), T.nodeVersion('x')])"),
              "[[\"err NativeView calls are not supported on this host\","
              "\"err host node calls are not supported on this host\","
              "\"err host node calls are not supported on this host\",\"returned\"],false,0,0]");
    // An error callback that throws is logged under the row's name.
    rttest::LogCapture log;
    // The null success callback is accepted, and the exception stays inside the call: one log
    // line, which must begin with the level and the row's name.
    run("T.viewCall(1, 'm', 1, null, function () { throw new Error('boom'); });");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("3 viewCall Error: boom", 0), 0u) << log.lines()[0];
}

TEST_F(HostViews, VersionsFallBackToSupport) {
    rttest::FakeHost& fake = rttest::fakeHost();
    // With viewVersion unset, the version comes from support: 1 for the supported map, 0 for web.
    fake.ui.isViewSupported = [](const char* name) { return std::string(name) == "map"; };
    EXPECT_EQ(run("JSON.stringify([T.isViewSupported('map'), T.isViewSupported('web'), T.viewVersion('map'),"
                  "T.viewVersion('web')])"),
              "[true,false,1,0]");
    // Once installed, viewVersion takes precedence: web reports 7 although isViewSupported still
    // refuses it.
    fake.ui.viewVersion = [](const char*) { return int32_t{7}; };
    EXPECT_EQ(run("T.viewVersion('web')"), "7");
}

TEST_F(HostViews, ViewCallsHandTheirCellsToTheHost) {
    rttest::FakeHost& fake = rttest::fakeHost();
    // The host receives both cells and has to use up each one: the success cell by dispatching it,
    // the other by freeing it. The lambda captures nothing, so that it converts to a plain
    // function pointer.
    fake.ui.viewCall = [](int32_t id, const char* method, const NuValue* args, HostCell ok, HostCell err) {
        rttest::fakeHost().uiCalls.push_back(describe(("viewCall " + std::to_string(id)).c_str(), method, args));
        dispatchHeapCall(ok, {NuValue("done")});
        jsFree(err);
    };
    rttest::evalString("var got = [];");
    // Ids are narrowed to 32 bits: 4294967297 is 2^32 + 1 and arrives as 1, while NaN arrives as
    // 0. The second call also passes no callbacks.
    run("T.viewCall(4294967297, 'open', {a: [1, 'x']}, function (v) { got.push(v); }, function (e) { got.push(e); });"
        "T.viewCall(NaN, 'close', null);");
    EXPECT_EQ(calls(), (Lines{"viewCall 1 open {\"a\":[1,\"x\"]}", "viewCall 0 close null"}));
    EXPECT_EQ(rttest::evalString("got.join()"), "done");
    // Arguments that cannot cross throw before either callback is touched.
    EXPECT_EQ(run("try { T.viewCall(1, 'm', [Symbol('q')], function () {}, function () { got.push('called'); });"
                  "  'no throw' } catch (e) { e.name + ': ' + e.message }"),
              "TypeError: _vuvoziTree.viewCall: args: a symbol or a bigint cannot cross");
    EXPECT_EQ(calls(), Lines{});
    // Draining the queue shows that the failed call left no late callback behind: got still holds
    // just the first result.
    rttest::drainAll();
    EXPECT_EQ(rttest::evalString("got.join()"), "done");

}

TEST_F(HostViews, NodeCallsRunWithTheQueueAndRefuseAFreedNode) {
    rttest::FakeHost& fake = rttest::fakeHost();
    fake.ui.nodeCall = [](void* node, const char* method, const NuValue* args, HostCell ok, HostCell err) {
        rttest::fakeHost().uiCalls.push_back(describe(("nodeCall " + rttest::nodeName(node)).c_str(), method, args));
        dispatchHeapCall(ok, {NuValue(1.5)});
        jsFree(err);
    };
    rttest::evalString("var got = [];"
                       "function ok(v) { got.push('ok ' + v); } function err(e) { got.push('err ' + e); }");
    {
        // While this entry is open the node operations stay queued; they reach the host when the
        // block ends.
        HostEntry entry;
        rttest::evalString("var a = mk('box'), b = mk('box');");
        nameLive();
        // b is destroyed after its call was queued, so the call finds the node gone when the queue
        // runs.
        rttest::evalString("T.setFlags(a, 1); T.nodeCall(a, 'ping', [2], ok, err); T.nodeCall(b, 'ping', 3, ok, err);"
                           "T.destroy(b); delete keep[b]; got.push('returned');");
        // Queued behind the node's earlier operations; nothing reached the host or the script yet.
        EXPECT_EQ(rttest::evalString("got.join()"), "returned");
        EXPECT_EQ(rttest::fakeHost().uiCalls, Lines{});
    }
    const std::string a = "n" + rttest::evalString("a"), b = "n" + rttest::evalString("b");
    // The host sees a's operations in the order they were made and b's release, but no nodeCall
    // for b.
    EXPECT_EQ(calls(), (Lines{"nodeFactory " + a + " box", "nodeFactory " + b + " box", "setFlags " + a + " 1",
                              "nodeCall " + a + " ping [2]", "releaseNode " + b}));
    // The freed node's refusal arrives through the queue, never as a result.
    EXPECT_EQ(rttest::evalString("got.join()"), "returned");
    rttest::drainAll();
    // Both callbacks arrive with the drain, in call order: first a's result, then b's refusal.
    EXPECT_EQ(rttest::evalString("got.join()"), "returned,ok 1.5,err the host node is gone");
    // Arguments are converted when the call is made, so a symbol throws at once instead of failing
    // later in the queue. rfind with position 0 tests for the prefix alone.
    EXPECT_EQ(run("try { T.nodeCall(a, 'm', [Symbol()]); 'no throw' } catch (e) { e.name + ': ' + e.message }")
                  .rfind("TypeError: _vuvoziTree.nodeCall: args: ", 0),
              0u);
}

}  // namespace
