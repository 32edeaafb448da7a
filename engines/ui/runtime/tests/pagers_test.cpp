// Pagers through `_vuvoziTree` and the host-facing calls, with the recording fake host: content,
// stacks, transitions and their completion, the keep flag, activity of nested pagers, the back
// chain and the host's own tab selection.
#include <uiruntime/lookups.h>
#include <uiruntime/navigation.h>
#include <uiruntime/pagers.h>
#include <uiruntime/tree.h>
#include <uiruntime/tween.h>
#include <uiruntime/ui.h>

#include <runtime/owned.h>
#include <uicore/passes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lookups_walk.h"
#include "navigation_fixture.h"
#include "transitions.h"

namespace {

class Pagers : public Navigation {
protected:
    void TearDown() override {
        // Pagers go first (taken out of their parents): their teardown detaches the pages.
        {
            HostEntry entry;
            for (double id = 1; id <= double(treeSlotCount()); ++id) {
                TreeNode* t = treeNode(id);
                if (!t || t->type != "pager") continue;
                if (void* parent = treeParent(t->node)) treeRemove(parent, t->node);
                treeDestroy(t->node);
            }
        }
        EXPECT_EQ(pagerCount(), 0u);
        Navigation::TearDown();
    }

    /// The tabs as "2 3|-|4": page ids bottom to top, "-" for an empty tab.
    static std::string tabs(double pager) {
        void* p = treePtr(pager);
        std::string out;
        for (int tab = 0; tab < pagerTabCount(p); ++tab) {
            if (tab) out += '|';
            if (pagerStackLen(p, tab) == 0) out += '-';
            for (int pos = 0; pos < pagerStackLen(p, tab); ++pos)
                out += (pos ? " " : "") + std::to_string(int(treeIdOf(pagerPageNode(p, tab, pos))));
        }
        return out;
    }

    /// A presented screen n1 holding pager n2, and screens n3 (a), n4 (b), n5 (c), n6 (d).
    void presentedPager() {
        run("var scr = mk('screen'), p = mk('pager'), a = mk('screen'), b = mk('screen'), c = mk('screen'),"
            "  d = mk('screen'); T.insert(scr, p); T.open(0, scr);");
        calls();
        events();
    }

    /// A 64 ms cross-fade (opacity) whose entering page lands below the leaving one.
    void defineFade() {
        tweenInit();
        run("var fade = T.defineTransition(new Float32Array([1, 0, 64, 0, 1, 0, 1, 2, 0, 0,"
            "  0, 0, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1,"
            "  0, 1, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0]),"
            "  ['opacity'], [0, 1], 0);");
    }
};

TEST_F(Pagers, ContentIsDealtIntoTabsBySize) {
    struct Case {
        const char* pages;
        const char* sizes;
        const char* selected;
        const char* tabs;
        int selectedTab;
        Lines host;
        const char* children;
    };
    // Pager n1; pages a n2, b n3, c n4. Insert positions are the places in the pages array.
    const Case cases[] = {
        {"[a, b, c]", "[2, 0, 5]", "0", "2 3|-|4", 0,
         {"insertNode n1 n2 0", "insertNode n1 n3 1", "insertNode n1 n4 2", "pagerCommand n1 content 0"}, "[2,3,4]"},
        {"[a, b, c]", "[1]", "0", "2", 0, {"insertNode n1 n2 0", "pagerCommand n1 content 0"}, "[2]"},
        {"[a, b, c]", "[1, 1, 1]", "7", "2|3|4", 2,
         {"insertNode n1 n2 0", "insertNode n1 n3 1", "insertNode n1 n4 2", "pagerCommand n1 content 0"}, "[2,3,4]"},
        {"[a, b, c]", "[1, 1, 1]", "-3", "2|3|4", 0,
         {"insertNode n1 n2 0", "insertNode n1 n3 1", "insertNode n1 n4 2", "pagerCommand n1 content 0"}, "[2,3,4]"},
        {"[a, b, c]", "[]", "4", "", 0, {"pagerCommand n1 content 0"}, "[]"},
        // Sizes beyond the pages leave short tabs; fractions and NaN sizes go through ToInt32.
        {"[a, b]", "[1.9, NaN, 3]", "1", "2|-|3", 1,
         {"insertNode n1 n2 0", "insertNode n1 n3 1", "pagerCommand n1 content 0"}, "[2,3]"},
        // Not arrays: no tabs.
        {"'abc'", "{ length: 2, 0: 1, 1: 1 }", "0", "", 0, {"pagerCommand n1 content 0"}, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pages) + " " + c.sizes);
        run("var p = mk('pager'), a = mk('screen'), b = mk('screen'), c = mk('screen');");
        calls();
        run(std::string("T.pagerSetContent(p, ") + c.pages + ", " + c.sizes + ", " + c.selected + ");");
        EXPECT_EQ(tabs(1), c.tabs);
        EXPECT_EQ(pagerSelectedIndex(treePtr(1)), c.selectedTab);
        EXPECT_EQ(calls(), c.host);
        // Nothing is on display: no page is shown.
        EXPECT_EQ(events(), "");
        EXPECT_EQ(run("JSON.stringify(T.children(p))"), c.children);
        TearDown();
        SetUp();
    }
}

TEST_F(Pagers, RefusedPagesStillCountTheirPlace) {
    rttest::LogCapture log;
    // n1 pager, n2 a, n3 b, n4 a box, n5 a presented screen, n6 a screen holding the pager n7.
    run("var p = mk('pager'), a = mk('screen'), b = mk('screen'), box = mk('box'), shown = mk('screen'),"
        "  outer = mk('screen'), inner = mk('pager');"
        "T.insert(outer, inner); T.open(0, shown); T.pagerSetContent(inner, [], [1]);");
    calls();
    events();
    run("T.pagerSetContent(p, [a, a, box, 999, shown, b], [6]); T.pagerSetContent(inner, [outer], [1]);");
    EXPECT_EQ(log.lines(), (Lines{"3 pager: the page is attached elsewhere (remove it first)",
                                  "3 pager: a page must be a live screen node", "3 pager: a page must be a live screen node",
                                  "3 pager: the page is attached elsewhere (remove it first)",
                                  "3 pager: the page holds the pager itself"}));
    EXPECT_EQ(tabs(1), "2 3");
    EXPECT_EQ(tabs(7), "-");
    EXPECT_EQ(calls(), (Lines{"insertNode n1 n2 0", "insertNode n1 n3 5", "pagerCommand n1 content 0",
                              "pagerCommand n7 content 0"}));
    // A page on any pager's stack cannot be pushed again, here or elsewhere.
    run("T.pagerPush(p, b); T.pagerPush(inner, a); T.pagerPush(inner); T.pagerReplace(inner, 0);");
    // A null page replacing an empty stack's top does nothing and logs nothing.
    ASSERT_EQ(log.lines().size(), 8u);
    EXPECT_EQ(log.lines()[5], "3 pager: the page is attached elsewhere (remove it first)");
    EXPECT_EQ(log.lines()[6], "3 pager: the page is attached elsewhere (remove it first)");
    EXPECT_EQ(log.lines()[7], "3 pager: a page must be a live screen node");
    EXPECT_EQ(calls(), Lines{});
    // A page cannot take in a node that holds its own pager: the host's tree would hold itself.
    run("var holder = mk('box'), pp = mk('pager'), page = mk('screen'); T.insert(holder, pp);"
        "T.pagerSetContent(pp, [page], [1]); T.insert(page, holder);");
    EXPECT_EQ(log.lines().back(), "3 tree: insert() of a node into a page of a pager it holds");
    EXPECT_EQ(run("T.parent(holder)"), "0");
}

TEST_F(Pagers, StackOperationsAndTheirCompletion) {
    presentedPager();
    run("T.pagerSetContent(p, [a], [1]);");
    EXPECT_EQ(events(), "[3,18,0,3]");
    calls();
    // Transition 0 completes at once: the covered page's view is dropped, the page stays stacked.
    run("T.pagerPush(p, b); T.pagerPush(p, c); T.pagerPush(p, d);");
    EXPECT_EQ(tabs(2), "3 4 5 6");
    EXPECT_EQ(calls(), (Lines{"insertNode n2 n4 1", "pagerShowPage n2 n4 1", "pagerDropPage n2 n3",
                              "insertNode n2 n5 2", "pagerShowPage n2 n5 1", "pagerDropPage n2 n4",
                              "insertNode n2 n6 3", "pagerShowPage n2 n6 1", "pagerDropPage n2 n5"}));
    EXPECT_EQ(events(), "[3,19,0,3] [4,18,0,4] [4,19,0,4] [5,18,0,5] [5,19,0,5] [6,18,0,6]");
    // The pages between leave at once; the old top's drop comes before its removal and event 30.
    run("T.pagerPopToRoot(p);");
    EXPECT_EQ(tabs(2), "3");
    EXPECT_EQ(calls(), (Lines{"removeNode n2 n4", "removeNode n2 n5", "pagerShowPage n2 n3 1", "pagerDropPage n2 n6",
                              "removeNode n2 n6"}));
    EXPECT_EQ(events(), "[4,30] [5,30] [6,19,0,6] [3,18,0,3] [6,30]");
    // A stack of one page stays; replacing the top with itself does nothing.
    run("T.pagerPop(p); T.pagerPopToRoot(p); T.pagerReplace(p, a);");
    EXPECT_EQ(calls(), Lines{});
    EXPECT_EQ(events(), "");
    run("T.pagerReplace(p, b);");
    EXPECT_EQ(tabs(2), "4");
    EXPECT_EQ(calls(), (Lines{"insertNode n2 n4 1", "pagerShowPage n2 n4 1", "pagerDropPage n2 n3", "removeNode n2 n3"}));
    EXPECT_EQ(events(), "[3,19,0,3] [4,18,0,4] [3,30]");
    // Released pages are free again: they can be destroyed.
    rttest::LogCapture log;
    run("T.destroy(a); delete keep[a];");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Pagers, PopTransitionsAndLeavingPages) {
    defineFade();
    presentedPager();
    run("T.pagerSetContent(p, [a], [1]); T.pagerPush(p, b, 0, fade); T.pagerPush(p, c, 0, -1);");
    calls();
    events();
    // c was pushed with -1: popping it with -1 plays nothing.
    run("T.pagerPop(p, -1);");
    EXPECT_EQ(transitionCount(), 0);
    EXPECT_EQ(calls(), (Lines{"pagerShowPage n2 n4 1", "pagerDropPage n2 n5", "removeNode n2 n5"}));
    EXPECT_EQ(events(), "[5,19,0,5] [4,18,0,4] [5,30]");
    // b was pushed with the fade: it leaves while it runs, held and still shown for its widgets.
    run("T.pagerPop(p, -1);");
    EXPECT_TRUE(transitionHolds(treePtr(4)));
    EXPECT_TRUE(pagerPageLeaving(treePtr(2), treePtr(4)));
    EXPECT_TRUE(pagerAnyPageLeaving());
    EXPECT_TRUE(pagerPageShown(treePtr(2), treePtr(4)));
    EXPECT_TRUE(pagerPageShown(treePtr(2), treePtr(3)));
    EXPECT_EQ(calls(), (Lines{"pagerShowPage n2 n3 0"}));
    EXPECT_EQ(events(), "[4,19,0,4] [3,18,0,3]");
    pkgSettleTransitions();
    EXPECT_FALSE(pagerAnyPageLeaving());
    EXPECT_FALSE(pagerPageShown(treePtr(2), treePtr(4)));
    EXPECT_EQ(calls(), (Lines{"pagerDropPage n2 n4", "removeNode n2 n4"}));
    EXPECT_EQ(events(), "[4,30]");
    // Replacing with -1 hands the replaced page's pop transition on.
    run("T.pagerPush(p, b, 0, fade); T.pagerReplace(p, c, 0, -1); T.pagerPop(p, -1);");
    EXPECT_TRUE(transitionHolds(treePtr(5)));
    pkgSettleTransitions();
    EXPECT_EQ(tabs(2), "3");
    // The screen around the pager leaving keeps its top page shown for widgets.
    run("var other = mk('screen'); T.open(0, other, '', '', fade);");
    EXPECT_TRUE(transitionHolds(treePtr(1)));
    EXPECT_EQ(pagerShownPage(treePtr(2)), nullptr);
    EXPECT_TRUE(pagerPageShown(treePtr(2), treePtr(3)));
    pkgSettleTransitions();
    EXPECT_FALSE(pagerPageShown(treePtr(2), treePtr(3)));
}

TEST_F(Pagers, KeptPagesStayOnTheHost) {
    presentedPager();
    run("var q = mk('pager'); T.setFlags(b, 0x4000); T.pagerSetContent(p, [a], [1]); T.pagerSetContent(q, [c], [1]);"
        "T.pagerPush(p, b);");
    calls();
    events();
    run("T.pagerPop(p);");
    // Dropped, but neither removed nor detached.
    EXPECT_EQ(calls(), (Lines{"pagerShowPage n2 n3 1", "pagerDropPage n2 n4"}));
    EXPECT_EQ(events(), "[4,19,0,4] [3,18,0,3]");
    EXPECT_EQ(treeParent(treePtr(4)), treePtr(2));
    EXPECT_EQ(tabs(2), "3");
    // Another pager refuses it; its own pager takes it back without inserting it again.
    rttest::LogCapture log;
    run("T.pagerPush(q, b);");
    EXPECT_EQ(log.lines(), (Lines{"3 pager: the page is attached elsewhere (remove it first)"}));
    run("T.pagerPush(p, b);");
    EXPECT_EQ(calls(), (Lines{"pagerShowPage n2 n4 1", "pagerDropPage n2 n3"}));
    // Dropped from the content it is kept again; as content it comes back without an insert.
    run("T.pagerSetContent(p, [a], [1]);");
    EXPECT_EQ(calls(), (Lines{"pagerCommand n2 content 0"}));
    run("T.pagerSetContent(p, [b, a], [2]);");
    EXPECT_EQ(calls(), (Lines{"pagerCommand n2 content 0"}));
    run("T.pagerSetContent(p, [a], [1]);");
    calls();
    events();
    // The pager's end detaches its kept pages too.
    run("T.remove(scr, p); T.destroy(p); delete keep[p];");
    EXPECT_EQ(calls(), (Lines{"removeNode n1 n2", "removeNode n2 n3", "removeNode n2 n4", "releaseNode n2"}));
    EXPECT_EQ(events(), "[3,19,0,3] [3,30] [4,30]");
    EXPECT_EQ(treeParent(treePtr(4)), nullptr);
}

TEST_F(Pagers, ActivityFollowsTheRootAndNestedPagers) {
    // n1 screen, n2 pager p, n3 a, n4 b; n5 pager q inside a, with page n6 c.
    run("var scr = mk('screen'), p = mk('pager'), a = mk('screen'), b = mk('screen'), q = mk('pager'),"
        "  c = mk('screen'); T.insert(scr, p); T.insert(a, q); T.pagerSetContent(q, [c], [1]);"
        "T.pagerSetContent(p, [a], [1]); T.pagerPush(p, b); T.pagerPop(p);");
    // Not on display: no page is shown.
    EXPECT_EQ(events(), "[4,30]");
    run("T.open(0, scr);");
    EXPECT_EQ(events(), "[1,18,0,1] [3,18,0,3] [6,18,0,6]");
    // A page change switches the nested pager off before its page leaves.
    run("T.pagerPush(p, b);");
    EXPECT_EQ(events(), "[6,19,0,6] [3,19,0,3] [4,18,0,4]");
    run("T.pagerPop(p);");
    EXPECT_EQ(events(), "[4,19,0,4] [3,18,0,3] [6,18,0,6] [4,30]");
    // Moving the pager out of the presented screen switches it off; content alone never does.
    run("T.remove(scr, p);");
    EXPECT_EQ(events(), "[6,19,0,6] [3,19,0,3]");
    run("T.pagerSetContent(p, [a], [1]);");
    EXPECT_EQ(events(), "");
    run("T.insert(scr, p);");
    EXPECT_EQ(events(), "[3,18,0,3] [6,18,0,6]");
    run("T.close(0, scr);");
    EXPECT_EQ(events(), "[6,19,0,6] [3,19,0,3] [1,19,0,1] [1,30]");
}

TEST_F(Pagers, BackPopsTheMostRecentlyShownStack) {
    defineFade();
    // Screen n1 with pagers p n2 and q n3; pages a n4, b n5, c n6, d n7, e n8.
    run("var scr = mk('screen'), p = mk('pager'), q = mk('pager'), a = mk('screen'), b = mk('screen'),"
        "  c = mk('screen'), d = mk('screen'), e = mk('screen'); T.insert(scr, p); T.insert(scr, q); T.open(0, scr);"
        "T.pagerSetContent(p, [a], [1]); T.pagerSetContent(q, [c], [1]);");
    EXPECT_FALSE(pagerPopForBack());
    EXPECT_EQ(pagerBackTargetPager(), nullptr);
    run("T.pagerPush(p, b, 0, fade); T.pagerPush(q, d); T.pagerPush(q, e, 0, fade);");
    events();
    void* node = nullptr;
    EXPECT_EQ(pkgBackTarget(&node), 2);
    EXPECT_EQ(node, treePtr(3));
    // [c, d, e]: event 22 with the length after the pop, then e leaves with its recorded fade.
    EXPECT_TRUE(onBackPressed());
    EXPECT_EQ(events(), "[3,22,2] [8,19,0,8] [7,18,0,7]");
    EXPECT_TRUE(transitionHolds(treePtr(8)));
    EXPECT_TRUE(onBackPressed());
    EXPECT_EQ(events(), "[8,30] [3,22,1] [7,19,0,7] [6,18,0,6] [7,30]");
    // q is down to one page: the next back pops p.
    EXPECT_TRUE(onBackPressed());
    EXPECT_EQ(events(), "[2,22,1] [5,19,0,5] [4,18,0,4]");
    pkgSettleTransitions();
    EXPECT_EQ(events(), "[5,30]");
    EXPECT_FALSE(pagerPopForBack());
    EXPECT_EQ(events(), "");
}

TEST_F(Pagers, HostSelectionAndScriptSelection) {
    presentedPager();
    run("T.pagerSetContent(p, [a, b, c], [1, 1, 1]);");
    calls();
    events();
    // The host's selection: event 21 before the page change, nothing sent back.
    pagerDidSelect(treePtr(2), 9);
    EXPECT_EQ(pagerSelectedIndex(treePtr(2)), 2);
    EXPECT_EQ(events(), "[2,21,2] [3,19,0,3] [5,18,0,5]");
    EXPECT_EQ(calls(), Lines{});
    pagerDidSelect(treePtr(2), 2);
    pagerDidSelect(treePtr(1), 0);
    EXPECT_EQ(events(), "");
    // A script's selection: no event 21, and "select" goes to the host even when the tab stays.
    run("T.pagerSelect(p, -4, 1); T.pagerSelect(p, 0);");
    EXPECT_EQ(events(), "[5,19,0,5] [3,18,0,3]");
    EXPECT_EQ(calls(), (Lines{"pagerCommand n2 select 1", "pagerCommand n2 select 0"}));
    // A pager whose content was never set does nothing.
    run("var fresh = mk('pager'); T.pagerSelect(fresh, 1); T.pagerPush(fresh, d); T.pagerPop(fresh);");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n7 pager"}));
    EXPECT_FALSE(pagerExists(treePtr(7)));
}

TEST_F(Pagers, QueriesAndPageLayout) {
    // Pager n2 is 300 x 200 inside screen n1; pager n5 was never laid out.
    run("var scr = mk('screen'), p = mk('pager'), a = mk('screen'), b = mk('screen'), q = mk('pager'),"
        "  c = mk('screen'); T.setStyle(p, 'width', 300); T.setStyle(p, 'height', 200); T.insert(scr, p);"
        "T.pagerSetContent(p, [a, b], [2]); T.pagerSetContent(q, [c], [1]);");
    void* p = treePtr(2);
    EXPECT_EQ(pagerStackLen(p, -1), 0);
    EXPECT_EQ(pagerStackLen(p, 1), 0);
    EXPECT_EQ(pagerPageNode(p, 0, 5), nullptr);
    EXPECT_EQ(pagerPageNode(p, -1, 0), nullptr);
    EXPECT_EQ(pagerPageNode(p, 0, 1), treePtr(4));
    EXPECT_EQ(pagerTabCount(treePtr(1)), 0);
    EXPECT_EQ(run("T.parent(b) + ' ' + JSON.stringify(T.children(p))"), "2 [3,4]");
    {
        HostEntry entry;
        uicore::calculate(treePtr(1), 800, 600);
        pagerLayoutAllPages();
    }
    // Covered pages are laid out too, at the pager's size; an unlaid pager's pages are skipped.
    for (double id : {3.0, 4.0}) {
        const uicore::CuiBox box = uicore::getLayout(treePtr(id));
        EXPECT_EQ(box.width, 300);
        EXPECT_EQ(box.height, 200);
    }
    EXPECT_TRUE(std::isnan(uicore::getLayout(treePtr(6)).width));
    pagerLayoutPages(treePtr(5), 120, 40);
    EXPECT_EQ(uicore::getLayout(treePtr(6)).width, 120);
    pagerLayoutPages(treePtr(1), 10, 10);
    EXPECT_EQ(uicore::getLayout(treePtr(6)).width, 120);
}

TEST_F(Pagers, WidgetsOfAPageFollowItsVisibility) {
    // Widget n5 in page a n3 of pager n2 inside the presented screen n1; b n4 covers a.
    run("var scr = mk('screen'), p = mk('pager'), a = mk('screen'), b = mk('screen'), w = mk('widget');"
        "T.insert(scr, p); T.insert(a, w); T.pagerSetContent(p, [a], [1]); T.open(0, scr);");
    calls();
    reconcile();
    EXPECT_EQ(calls(), (Lines{"insertNode n1 n5 1"}));
    EXPECT_EQ(run("T.pagerPush(p, b); 0"), "0");
    calls();
    reconcile();
    EXPECT_EQ(calls(), (Lines{"removeNode n1 n5"}));
    run("T.pagerPop(p);");
    calls();
    reconcile();
    EXPECT_EQ(calls(), (Lines{"insertNode n1 n5 1"}));
}

TEST_F(Pagers, InspectionReadsTabsAndStacks) {
    // Screen n1 holds pager n2; tab 0 is [a n3, b n4], tab 1 is [c n5]; each page holds a text "Go".
    run("var scr = mk('screen'), p = mk('pager'), a = mk('screen'), b = mk('screen'), c = mk('screen');"
        "[a, b, c].forEach(function (page) { var t = mk('text'); T.setString(t, 'text', 'Go'); T.insert(page, t); });"
        "T.insert(scr, p); T.pagerSetContent(p, [a, b, c], [2, 1]); T.open(0, scr);");
    // Only the selected tab's top page is searched for text.
    EXPECT_EQ(treeIdOf(pkgFindNode("Go")), 7);
    run("T.pagerSelect(p, 1);");
    EXPECT_EQ(treeIdOf(pkgFindNode("Go")), 8);
    const std::string dump = pkgDebugDump();
    std::string quoted;
    lookups::appendJsonString(quoted, dump);
    EXPECT_EQ(run("var d = JSON.parse(" + quoted + "), q = d.roots[0].node.children[0];"
                  "q.selected + ' ' + q.pages.map(function (x) { return x.tab + ':' + x.pos + ':' + x.node.id +"
                  "  ':' + x.node.children[0].text; }).join()"),
              "1 0:0:3:Go,0:1:4:Go,1:0:5:Go");
}

TEST_F(Pagers, HostileArraysAreRefusedAtOnce) {
    rttest::LogCapture log;
    run("var p = mk('pager'), a = mk('screen'); T.pagerSetContent(p, [a], [1]);"
        "var sparse = []; sparse.length = 4294967295; var touched = 0;"
        "var spy = [a]; Object.defineProperty(spy, 0, { get: function () { ++touched; return a; } });"
        "T.pagerSetContent(p, sparse, [1]); T.pagerSetContent(p, spy, sparse);");
    EXPECT_EQ(log.lines(), (Lines{"3 pager: pagerSetContent of 4294967295 pages refused (at most 65536)",
                                  "3 pager: pagerSetContent of 4294967295 tab sizes refused (at most 65536)"}));
    EXPECT_EQ(tabs(1), "2");
    EXPECT_EQ(calls(), (Lines{"nodeFactory n1 pager", "nodeFactory n2 screen", "insertNode n1 n2 0",
                              "pagerCommand n1 content 0"}));
    // Elements whose conversion throws name no page; the row itself never throws.
    EXPECT_EQ(run("var bad = { valueOf: function () { throw new Error('no'); } };"
                  "T.pagerSetContent(p, [a, bad], [bad, 1]); T.pagerPush(bad, bad, bad, bad); touched + ' ' + typeof bad"),
              "1 object");
    EXPECT_EQ(tabs(1), "-|2");
}

// A page whose script handle goes while the pager holds it is freed, subtree and all, once the
// pager lets it go: popped, dropped from the content, or left when the pager itself ends. However
// many cycles run, the live nodes stay those the script holds and nothing is left orphaned.
TEST_F(Pagers, PagesWhoseHandlesWentAreFreedWhenLetGo) {
    presentedPager();
    run("T.pagerSetContent(p, [a], [1]);"
        "function page() { var s = T.create('screen').id, ids = [s];"
        "  for (var i = 0; i < 3; ++i) { var b = T.create('box').id; T.insert(s, b); ids.push(b); }"
        "  return ids; }"
        "var last;"
        "function cycle() { var q = mk('pager'); T.insert(scr, q);"
        "  var pushed = page(), dealt = page(), ended = page();"
        "  T.pagerPush(p, pushed[0]); T.pagerSetContent(q, [dealt[0], ended[0]], [2]);"
        "  last = { q: q, ended: ended[0] }; return pushed.concat(dealt, ended).join(); }");
    const size_t held = treeLiveCount();
    const auto cycles = [&](int n) -> std::pair<size_t, std::string> {
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(dropHandles("cycle()"), 12u);
            run("T.pagerPop(p); T.pagerSetContent(last.q, [last.ended], [1]);"
                "T.remove(scr, last.q); T.destroy(last.q); delete keep[last.q];");
            rttest::drainAll();
        }
        return std::make_pair(treeLiveCount(), ownedStatsJson());
    };
    const auto few = cycles(2), many = cycles(6);
    EXPECT_EQ(few.first, held);
    EXPECT_EQ(many.first, held);
    EXPECT_NE(many.second.find("\"orphaned\":{\"tree\":0,"), std::string::npos) << many.second;
}

}  // namespace
