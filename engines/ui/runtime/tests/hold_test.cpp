// The paint hold of leaving roots in a built world: a leaving widget's nodes keep their paint until
// the host releases the hold, and their events are dropped for as long as the widget leaves.
#include "hold.h"

#include <runtime/host_queue.h>
#include <uicore/paint.h>
#include <uiruntime/bind_tree.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

// The tests build trees through the script handler H but set leaving, widgetHost and widgetMounted
// directly, so the hold is exercised without widgetInsert or a reconcile.
class Hold : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rttest::ensureWorld();
        treeRegisterKind();
        holdInstall();
        JSValueRef tree = vuvoziTreeHandler();
        jsb::set(jsb::globalObject(), "H", tree);
        // The global property keeps the handler reachable, so the local protection can go.
        jsb::unprotect(tree);
        // held keeps a reference to each handle, and its keys serve TearDown as the list of ids to
        // destroy.
        rttest::evalString("var held = {}; function mk(type) { var h = H.create(type); held[h.id] = h; return h.id; }");
    }

    void TearDown() override {
        // These fields were set by hand. Left in place, freeing a node would follow a host or
        // mount that was never really set up.
        for (TreeNode* t : made) {
            t->leaving = false;
            t->widgetHost = nullptr;
            t->widgetMounted = 0;
        }
        // Detaches all nodes before destroying them, so the order of the keys does not matter.
        run("for (var k in held) { var p = H.parent(+k); if (p) H.remove(p, +k); }"
            "Object.keys(held).map(Number).forEach(H.destroy); held = {};");
        EXPECT_EQ(treeLiveCount(), 0u);
    }

    static std::string run(const std::string& js) {
        HostEntry entry;
        return rttest::evalString(js);
    }

    TreeNode* make(const char* type, TreeNode* parent = nullptr) {
        const double id = std::stod(run(std::string("mk('") + type + "')"));
        // Inserts at index 0, so a later sibling lands in front of an earlier one.
        if (parent) run("H.insert(" + std::to_string(parent->id) + ", " + std::to_string(int(id)) + ", 0)");
        made.push_back(treeNode(id));
        return made.back();
    }

    // Runs a collect itself, so it reports on changes pending since the previous collect, and a
    // second call need not give the same answer.
    static bool collected(const TreeNode* t) {
        const int n = uicore::paintCollect();
        const void* const* nodes = uicore::paintNodes();
        return std::find(nodes, nodes + n, t->node) != nodes + n;
    }

    static std::vector<void*> roots(const TreeNode* t) {
        void* out[8];
        const int n = leavingRoots(t->node, out, 8);
        return std::vector<void*>(out, out + n);
    }

    std::vector<TreeNode*> made;
};

TEST_F(Hold, LeavingWidgetKeepsItsPaintUntilReleasedAndDropsEventsWhileLeaving) {
    TreeNode* w = make("widget");
    TreeNode* child = make("view", w);
    TreeNode* leaf = make("view", child);
    // Flushes the paint of the new nodes, so the checks below see the opacity change alone.
    uicore::paintCollect();
    EXPECT_FALSE(holdDropsEvent(leaf->node));

    w->leaving = true;
    holdBegin(w->node);
    EXPECT_TRUE(holdDropsEvent(leaf->node));
    EXPECT_TRUE(holdWithholds(leaf->node));
    // The change is made two levels below the widget, which shows that the hold covers the whole
    // subtree.
    run("H.setStyle(" + std::to_string(leaf->id) + ", 'opacity', 0.5)");
    EXPECT_FALSE(collected(leaf));

    hostHoldRelease(w->node);
    EXPECT_TRUE(collected(leaf));  // released: painted again while its events stay dropped
    EXPECT_TRUE(holdDropsEvent(leaf->node));

    w->leaving = false;
    EXPECT_FALSE(holdDropsEvent(leaf->node));
    EXPECT_FALSE(holdWithholds(leaf->node));
    // The address is not null but belongs to no node, so the lookup has to fail quietly for it as
    // well as for null.
    static char stray;
    for (void* none : {static_cast<void*>(nullptr), static_cast<void*>(&stray)}) {
        EXPECT_FALSE(holdDropsEvent(none));
        EXPECT_FALSE(holdWithholds(none));
        holdBegin(none);
    }
}

TEST_F(Hold, RootsAreFoundInnermostFirstThroughMountedHosts) {
    TreeNode* outer = make("widget");
    TreeNode* inner = make("widget");
    TreeNode* leaf = make("view", inner);
    inner->widgetHost = outer->node;
    outer->leaving = inner->leaving = true;
    EXPECT_EQ(roots(leaf), (std::vector<void*>{inner->node}));  // not mounted: the walk ends there
    inner->widgetMounted = 1;
    EXPECT_EQ(roots(leaf), (std::vector<void*>{inner->node, outer->node}));
    // A root that is not leaving is left out of the result, but the walk still passes through it
    // to the outer one.
    inner->leaving = false;
    EXPECT_EQ(roots(leaf), (std::vector<void*>{outer->node}));
    void* one[1];
    inner->leaving = true;
    // With room for one root the walk stops at the innermost, though both are leaving.
    EXPECT_EQ(leavingRoots(leaf->node, one, 1), 1);
    EXPECT_EQ(one[0], inner->node);
}

TEST_F(Hold, InlineRunsAreWalkedAndCovered) {
    TreeNode* w = make("widget");
    TreeNode* text = make("text", w);
    TreeNode* run1 = make("text", text);  // an inline run of the text
    // A text inside a text hangs on its inlineHost link, so the walk to the widget has to follow
    // that link too.
    ASSERT_EQ(run1->inlineHost, text->node);
    w->leaving = true;
    EXPECT_EQ(roots(run1), (std::vector<void*>{w->node}));
    uicore::paintCollect();
    holdBegin(w->node);
    run("H.setStyle(" + std::to_string(run1->id) + ", 'opacity', 0.5)");
    EXPECT_FALSE(collected(run1));
    hostHoldRelease(w->node);
    EXPECT_TRUE(collected(run1));
}

}  // namespace
