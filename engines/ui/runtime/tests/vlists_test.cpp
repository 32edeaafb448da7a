// Virtual lists and scroll containers through `_vuvoziTree`, with the test playing the platform
// host: it lays the list out and reports scroll positions to the core.
#include <uiruntime/vlists.h>

#include <runtime/jsb.h>

#include <uicore/lists.h>
#include <uicore/passes.h>
#include <uicore/ui.h>

#include <cmath>

#include "tree_fixture.h"

namespace {

class VLists : public TreeRows {
protected:
    void SetUp() override {
        TreeRows::SetUp();
        // The script builds a 50 px box for each key it is asked for, reusing a key's node.
        rttest::evalString(
            "var made = {}, mountErrors = [];"
            "function builder(id, kind, out, inn) { if (kind !== 23) return;"
            "  inn.forEach(function (k) { var n = made[k] || mk('box'); made[k] = n;"
            "    T.setStyle(n, 'height', 50); T.vlistMount(id, k, n); }); }"
            "function keys(n, from) { var out = []; for (var i = from || 0; i < (from || 0) + n; ++i)"
            "  out.push('k' + i); return out; }");
    }

    void TearDown() override {
        // Lists go first: their teardown detaches the rows, which can then be destroyed.
        destroyLists();
        EXPECT_EQ(vlistMountedCount(), 0u);
        uicore::setDensity(1);
        TreeRows::TearDown();
    }

    /// A 300x500 list laid out as a platform host would, then told its size.
    double makeList(const std::string& init = "0") {
        const double id = std::stod(run("var list = mk('vlist');"
                                        "T.setStyle(list, 'width', 300); T.setStyle(list, 'height', 500);"
                                        "T.vlistInit(list, " + init + "); list"));
        return id;
    }

    void layOut(double id) {
        void* list = treePtr(id);
        uicore::calculate(list, 800, 600);
        uicore::vlistUpdateLayout(list);
    }

    /// The keys of the mounted items in vlistMountedItems' order.
    std::string mountedKeys(double id) {
        std::string out;
        for (void* item : vlistMountedItems(treePtr(id))) {
            const std::string key =
                rttest::evalString("Object.keys(made).filter(function (k) { return made[k] === " +
                                   std::to_string(int(treeIdOf(item))) + "; })[0]");
            out += (out.empty() ? "" : ",") + key;
        }
        return out;
    }
};

TEST_F(VLists, RowsAreAskedForSynchronouslyAndFollowTheScroll) {
    const double id = makeList();
    run("reply = builder; T.vlistSetKeys(list, keys(1000), keys(1000).map(function () { return 50; }));");
    // Nothing reported the list's size yet: no row is asked for.
    EXPECT_EQ(events(), "");
    layOut(id);
    // Asked and mounted before the layout call returned, not at a later drain.
    EXPECT_EQ(rttest::evalString("events.join(' ')"),
              "[" + std::to_string(int(id)) + ",23,[],[\"k0\",\"k1\",\"k2\",\"k3\",\"k4\",\"k5\",\"k6\",\"k7\",\"k8\",\"k9\"]]");
    EXPECT_EQ(mountedKeys(id), "k0,k1,k2,k3,k4,k5,k6,k7,k8,k9");
    const double first = std::stod(rttest::evalString("made.k0"));
    EXPECT_EQ(vlistListOfItem(treePtr(first)), treePtr(id));
    events();

    {
        HostEntry entry;
        uicore::vlistOnScroll(treePtr(id), 1000);
    }
    EXPECT_EQ(events(), "[" + std::to_string(int(id)) +
                            ",23,[\"k0\",\"k1\",\"k2\",\"k3\",\"k4\",\"k5\",\"k6\",\"k7\",\"k8\",\"k9\"],"
                            "[\"k20\",\"k21\",\"k22\",\"k23\",\"k24\",\"k25\",\"k26\",\"k27\",\"k28\",\"k29\"]]");
    EXPECT_EQ(mountedKeys(id), "k20,k21,k22,k23,k24,k25,k26,k27,k28,k29");
    // The unmounted row's node survives, detached from the list and the core.
    EXPECT_EQ(vlistListOfItem(treePtr(first)), nullptr);
    EXPECT_EQ(uicore::getParentNode(treePtr(first)), nullptr);
    EXPECT_FALSE(treeIsAttached(treeNode(first)));
    EXPECT_EQ(vlistMountedCount(), 10u);
}

TEST_F(VLists, RowsMountedWhileOthersLeaveLayOutAsNewRows) {
    const double id = makeList();
    // Rows of 30, 50 and 70 px in turn: each scroll below replaces some rows in one sync.
    run("function varied(id, kind, out, inn) { if (kind !== 23) return;"
        "  inn.forEach(function (k) { var n = made[k] || mk('box'); made[k] = n;"
        "    T.setStyle(n, 'height', 30 + (+k.slice(1) % 3) * 20); T.vlistMount(id, k, n); }); }"
        "reply = varied; T.vlistSetKeys(list, keys(1000), keys(1000).map(function () { return 50; }));");
    layOut(id);
    ASSERT_GT(vlistMountedCount(), 0u);
    auto made = [] { return static_cast<uint32_t>(std::stoul(rttest::evalString("Object.keys(made).length"))); };
    const uint32_t others = uicore::cuiNodeCount() - static_cast<uint32_t>(vlistMountedCount()) - made();
    // A root a caller styled is never handed to another row.
    void* first = treePtr(std::stod(rttest::evalString("made.k0")));
    const void* styled = uicore::getParentNode(first);
    uicore::setFloat(styled, "height", 77);
    for (float y : {60.0f, 200.0f, 1000.0f, 1013.0f, 25000.0f, 24990.0f, 0.0f, 49000.0f}) {
        SCOPED_TRACE(y);
        {
            HostEntry entry;
            uicore::vlistOnScroll(treePtr(id), y);
        }
        const std::vector<void*> items = vlistMountedItems(treePtr(id));
        ASSERT_FALSE(items.empty());
        float above = -1;
        for (void* item : items) {
            const void* root = uicore::getParentNode(item);
            ASSERT_NE(root, nullptr);
            const float h = uicore::getLayout(item).height;
            EXPECT_TRUE(h == 30 || h == 50 || h == 70) << h;
            if (root == styled) {
                EXPECT_EQ(item, first);
            }
            EXPECT_EQ(uicore::getLayout(root).height, root == styled ? 77 : h);
            const float at = uicore::vlistItemOffsetOf(treePtr(id), item);
            EXPECT_GT(at, above);
            above = at;
        }
        // The script's rows and one root per mounted row: none left over from the rows that left.
        EXPECT_EQ(uicore::cuiNodeCount(), others + made() + items.size());
    }
}

TEST_F(VLists, EventKeysArriveAsArraysOfStringsInOrder) {
    // 10 px rows in a 500 px view: one event asks for dozens of rows, then scrolling swaps a few.
    const double id = makeList();
    run("T.vlistSetKeys(list, keys(1000), keys(1000).map(function () { return 10; }));"
        "var seen = []; reply = function (id, kind, out, inn) { if (kind !== 23) return;"
        "  seen.push([Array.isArray(out) && Array.isArray(inn), out.join(), inn.join()].join('|'));"
        "  inn.forEach(function (k) { var n = made[k] || mk('box'); made[k] = n;"
        "    T.setStyle(n, 'height', 10); T.vlistMount(id, k, n); }); };");
    layOut(id);
    {
        HostEntry entry;
        uicore::vlistOnScroll(treePtr(id), 20);
    }
    const std::string first = rttest::evalString("seen[0]"), second = rttest::evalString("seen[1]");
    const size_t mounted = vlistMountedCount();
    ASSERT_GT(mounted, 40u);
    std::string all;
    for (size_t k = 0; k < mounted; ++k) all += (k ? ",k" : "k") + std::to_string(k);
    EXPECT_EQ(first, "true||" + all);
    EXPECT_EQ(second, "true|k0,k1|k" + std::to_string(mounted) + ",k" + std::to_string(mounted + 1));
    // A key mounted as a number leaves as its string; a string key leaves as the same text.
    run("T.vlistSetKeys(list, ['7', 'x']); reply = 0; T.vlistMount(list, 7, mk('box'));"
        "T.vlistMount(list, 'x', mk('box')); var left = [];"
        "reply = function (id, kind, out) { if (kind === 23) left = out.map(function (k) { return typeof k + ' ' + k; }); };"
        "T.vlistSetKeys(list, []);");
    EXPECT_EQ(rttest::evalString("left.sort().join()"), "string 7,string x");
    EXPECT_EQ(vlistMountedCount(), 0u);
}

TEST_F(VLists, KeyTextsComeBackToTheScriptUnchanged) {
    // Keys JSON would have to escape, non-ASCII ones, the empty key and a long one, each handed to
    // the script as the very text it gave; then keys from a native caller with a byte that is not
    // UTF-8, which reads as U+FFFD.
    const double id = makeList();
    layOut(id);
    run("var tricky = ['a\"b', 'c\\\\d', 'e\\nf\\u0001', '\\u00e9t\\u00e9', '\\ud83d\\ude00', '', 'x'.repeat(40),"
        "  '\\u007f\\t/', '\\\\u0041']; var got = [];"
        "reply = function (id, kind, out, inn) { if (kind === 23) got = inn.slice(); };"
        "T.vlistSetKeys(list, tricky, tricky.map(function () { return 10; }));");
    EXPECT_EQ(run("got.length === tricky.length && got.every(function (k, i) { return k === tricky[i]; })"), "true");
    const char* native[] = {"ok", "b\xff" "d"};
    const float heights[] = {10, 10};
    {
        HostEntry entry;
        uicore::vlistSetKeys(treePtr(id), native, heights, 2);
    }
    EXPECT_EQ(run("got.join() === 'ok,b\\ufffdd'"), "true");
}

TEST_F(VLists, HandedKeysMountTheirOwnRowsInAnyOrder) {
    // The event's key strings mounted last first, with another list's event run in between, and
    // a string kept from the first event mounted after it ended: every row under its own key.
    const double other = makeList();
    layOut(other);
    const double id = std::stod(run(
        "var second = list, kept = [];"
        "reply = function (id, kind, out, inn) { if (kind !== 23) return;"
        "  if (id !== second && inn.length) { kept = inn.slice(); T.vlistSetKeys(second, keys(3, 500), [50, 50, 50]); }"
        "  inn.slice().reverse().forEach(function (k) { var n = made[k] || mk('box'); made[k] = n;"
        "    T.setStyle(n, 'height', 50); if (k !== 'k0') T.vlistMount(id, k, n); }); };"
        "var first = mk('vlist'); T.setStyle(first, 'width', 300); T.setStyle(first, 'height', 500);"
        "T.vlistInit(first, 0); T.vlistSetKeys(first, keys(1000), keys(1000).map(function () { return 50; })); first"));
    layOut(id);
    EXPECT_EQ(mountedKeys(other), "k500,k501,k502");
    EXPECT_EQ(mountedKeys(id), "k1,k2,k3,k4,k5,k6,k7,k8,k9");
    run("T.vlistMount(first, kept[0], made.k0);");
    EXPECT_EQ(mountedKeys(id), "k0,k1,k2,k3,k4,k5,k6,k7,k8,k9");
    // Each mounted row holds its key string past its event, through a collection, and lets go
    // when it leaves.
    run("kept = []; var left = '';"
        "reply = function (id, kind, out) { if (kind === 23) left = out.slice().sort().join(); };");
    const size_t held = rttest::protectedCount();
    rttest::collectGarbage();
    {
        HostEntry entry;
        uicore::vlistSetKeys(treePtr(id), nullptr, nullptr, 0);
    }
    EXPECT_EQ(rttest::protectedCount(), held - 10);
    EXPECT_EQ(rttest::evalString("left"), "k0,k1,k2,k3,k4,k5,k6,k7,k8,k9");
}

int g_youngCollections = 0;

TEST_F(VLists, EachBudgetOfNewKeyStringsRunsAYoungCollectionThatKeepsTheRows) {
    // A screen a step, so each sync hands the script ten new key strings; rows are recycled, and a
    // leaving key that finds no row of its own is noted.
    jsb::setYoungCollectionForTest([](JSContextRef) { ++g_youngCollections; });
    g_youngCollections = 0;
    const double id = makeList();
    run("var handed = 0, spare = [], nodes = {}, lost = [];"
        "reply = function (id, kind, out, inn) { if (kind !== 23) return; handed += inn.length;"
        "  out.forEach(function (k) { if (!(k in nodes)) lost.push(k); spare.push(nodes[k]); delete nodes[k]; });"
        "  inn.forEach(function (k) { var n = spare.pop() || mk('box'); T.setStyle(n, 'height', 50);"
        "    nodes[k] = n; T.vlistMount(id, k, n); }); };"
        "T.vlistSetKeys(list, keys(40000), keys(40000).map(function () { return 50; }));");
    layOut(id);
    auto handed = [] { return std::stoul(rttest::evalString("handed")); };
    float y = 0;
    auto step = [&] {
        HostEntry entry;
        uicore::vlistOnScroll(treePtr(id), y += 500);
    };
    // The collection runs in the sync that reaches the budget, and the count starts again there.
    while (g_youngCollections == 0) step();
    EXPECT_GE(handed(), jsb::kAtomBudget);
    EXPECT_LT(handed(), jsb::kAtomBudget + 10);
    const unsigned long first = handed();
    while (handed() < first + jsb::kAtomBudget - 10) step();
    EXPECT_EQ(g_youngCollections, 1);
    step();
    EXPECT_EQ(g_youngCollections, 2);

    // The engine's collections: every mounted row keeps its key string through them, and the
    // strings it lets go leave no protection behind.
    jsb::setYoungCollectionForTest(nullptr);
    const size_t held = rttest::protectedCount();
    const unsigned long before = handed();
    while (handed() < before + 2 * jsb::kAtomBudget + 10) step();
    EXPECT_EQ(rttest::protectedCount(), held);
    EXPECT_EQ(run("lost.length"), "0");
    const int top = static_cast<int>(y / 50);
    std::string expected;
    for (int k = top; k < top + 10; ++k) expected += (expected.empty() ? "k" : ",k") + std::to_string(k);
    EXPECT_EQ(run("Object.keys(nodes).sort(function (a, b) { return a.slice(1) - b.slice(1); }).join()"), expected);
    {
        HostEntry entry;
        uicore::vlistSetKeys(treePtr(id), nullptr, nullptr, 0);
    }
    EXPECT_EQ(run("lost.length + ' ' + Object.keys(nodes).length"), "0 0");
}

TEST_F(VLists, ScrollCommandsAreScaledAndClamped) {
    uicore::setDensity(2);
    const double id = makeList();
    run("reply = builder; T.vlistSetKeys(list, keys(1000), keys(1000).map(function () { return 50; }));");
    layOut(id);
    calls();
    // 1,000 rows of 100 px in a 1,000 px view: the range is 99,000 px.
    run("T.vlistScrollTo(list, 100); T.vlistScrollTo(list, 1e9, false); T.vlistScrollTo(list, -5, null);"
        "T.vlistScrollTo(list, NaN); T.vlistScrollToKey(list, 'k3', 0); T.vlistScrollToKey(list, 'nope');"
        "T.vlistScrollToEnd(list);");
    EXPECT_EQ(calls(), (Lines{"vlistScroll n" + std::to_string(int(id)) + " 200 1",
                              "vlistScroll n" + std::to_string(int(id)) + " 99000 0",
                              "vlistScroll n" + std::to_string(int(id)) + " 0 1",
                              "vlistScroll n" + std::to_string(int(id)) + " 300 0",
                              "vlistScroll n" + std::to_string(int(id)) + " 99000 1"}));
}

TEST_F(VLists, MountingReplacesAKeysRowAndRefusesAttachedItems) {
    const double id = makeList();
    run("T.vlistSetKeys(list, ['a', 'b']); var one = mk('box'), two = mk('box'), other = mk('row'), held = mk('box');"
        "T.insert(other, held); T.vlistMount(list, 'a', one);");
    const double one = std::stod(rttest::evalString("one")), two = std::stod(rttest::evalString("two"));
    void* rootOfOne = const_cast<void*>(uicore::getParentNode(treePtr(one)));
    ASSERT_NE(rootOfOne, nullptr);
    EXPECT_TRUE(treeIsAttached(treeNode(one)));
    calls();
    rttest::LogCapture log;
    // Attached anywhere (under another row, or mounted for another key) is refused and changes nothing.
    run("T.vlistMount(list, 'b', held); T.vlistMount(list, 'b', one);");
    EXPECT_EQ(log.lines(), (Lines{"3 vlist: the item for key 'b' is attached elsewhere",
                                  "3 vlist: the item for key 'b' is attached elsewhere"}));
    EXPECT_EQ(calls(), Lines{});
    // A second node for a mounted key: the first is taken out of the host and its root freed.
    const uint32_t nodes = uicore::cuiNodeCount();
    run("T.vlistMount(list, 'a', two);");
    const std::string L = "n" + std::to_string(int(id));
    EXPECT_EQ(calls(), (Lines{"removeNode " + L + " n" + std::to_string(int(one)),
                              "insertNode " + L + " n" + std::to_string(int(two)) + " 0"}));
    EXPECT_EQ(uicore::getParentNode(treePtr(one)), nullptr);
    EXPECT_EQ(uicore::cuiNodeCount(), nodes);  // one root freed, one made
    EXPECT_EQ(vlistMountedItems(treePtr(id)), std::vector<void*>{treePtr(two)});
    // Freeing the list detaches its rows; their nodes stay for the script.
    run("T.destroy(list); delete keep[list];");
    EXPECT_EQ(uicore::getParentNode(treePtr(two)), nullptr);
    EXPECT_NE(treeNode(two), nullptr);
    EXPECT_TRUE(vlistMountedItems(treePtr(id)).empty());
}

TEST_F(VLists, InitOnlyOnVListNodesAndOnce) {
    const double id = makeList("0, true");
    run("var box = mk('box'); T.vlistInit(box); T.vlistSetKeys(box, ['a']); T.vlistMount(box, 'a', mk('box'));"
        "T.vlistInit(list, 0, false); T.vlistSetKeys(list, ['a', 'b'], [300, 300]);");
    EXPECT_FALSE(uicore::vlistExists(treePtr(std::stod(rttest::evalString("box")))));
    // Still end-anchored after the second init: the content reads at least the viewport.
    layOut(id);
    EXPECT_EQ(uicore::getContentHeight(treePtr(id)), 600.0f);
    // A keys value that is not an array clears the list: every row is unmounted.
    run("reply = builder; T.vlistScrollToEnd(list); T.vlistSetKeys(list, 'ab');");
    EXPECT_TRUE(vlistMountedItems(treePtr(id)).empty());
    EXPECT_EQ(uicore::getContentHeight(treePtr(id)), 500.0f);
}

TEST_F(VLists, ScrollContainersAndThresholds) {
    run("var sc = mk('scrollable'), list = mk('vlist'), side = mk('scrollable');"
        "T.setStyle(side, 'scrollDirection', 'horizontal');");
    calls();
    // The fake host answers no scroll position at first, then 12 and 34.
    EXPECT_EQ(run("JSON.stringify([T.getScroll(sc), T.getScroll(list)])"), "[null,null]");
    rttest::FakeHost& fake = rttest::fakeHost();
    fake.ui.getScroll = [](void*, float* out) {
        out[0] = 12;
        out[1] = 34;
        return true;
    };
    fake.ui.scrollTo = [](void* n, float y, bool animated) {
        rttest::fakeHost().uiCalls.push_back("scrollTo " + rttest::nodeName(n) + " " + std::to_string(int(y)) + " " +
                                             std::to_string(animated));
    };
    EXPECT_EQ(run("JSON.stringify([T.getScroll(sc), T.getScroll(side), T.getScroll(list), T.getScroll(99)])"),
              "[[12,34,0],[12,34,1],null,null]");
    run("T.scrollTo(sc, 40.5); T.scrollTo(sc, NaN); T.scrollTo(list, 3); T.scrollTo(side, 7, 0);");
    const double sc = std::stod(rttest::evalString("sc")), side = std::stod(rttest::evalString("side"));
    EXPECT_EQ(calls(), (Lines{"scrollTo n" + std::to_string(int(sc)) + " 40 1",
                              "scrollTo n" + std::to_string(int(side)) + " 7 0"}));
    fake.ui.getScroll = nullptr;
    fake.ui.scrollTo = nullptr;

    struct Case {
        const char* threshold;
        float stored;
    };
    for (const Case& c : {Case{"-3", 0}, Case{"NaN", 0}, Case{"undefined", 0}, Case{"24", 24}}) {
        SCOPED_TRACE(c.threshold);
        treeNode(sc)->lastScroll = 5;
        run(std::string("T.setScrollThreshold(sc, ") + c.threshold + ");");
        EXPECT_EQ(treeNode(sc)->scrollThreshold, c.stored);
        EXPECT_TRUE(std::isnan(treeNode(sc)->lastScroll));
    }
}

}  // namespace
