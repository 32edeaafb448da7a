#pragma once
// The tree fixture with navigation: no display size, and the navigation world reset after each
// test (transitions, destinations and the stack forgotten).
#include <uiruntime/navigation.h>
#include <uiruntime/tree.h>
#include <uiruntime/ui.h>

#include <runtime/owned.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "navigation.h"
#include "tree_fixture.h"
#include "widgets.h"

namespace {

class Navigation : public TreeRows {
protected:
    void SetUp() override {
        TreeRows::SetUp();
        onResize(0, 0);
        events();
    }

    void TearDown() override {
        {
            HostEntry entry;
            navResetWorld();
        }
        rttest::drainAll();
        calls();
        rttest::evalString("events = [];");
        TreeRows::TearDown();
    }

    /// The frame's reconcile, inside a host entry as the tick runs it.
    static void reconcile() {
        HostEntry entry;
        widgetsReconcile();
    }

    /// Runs `code`, which answers a comma-separated list of node ids the script keeps no handle of,
    /// and waits until those handles are collected; the drain then finds the nodes attached, so
    /// they are orphaned for now. Answers how many of the ids named a node.
    size_t dropHandles(const std::string& code) {
        std::vector<Owned*> records;
        std::stringstream ids(run(code));
        for (std::string id; std::getline(ids, id, ',');)
            if (TreeNode* t = treeNode(std::stod(id))) records.push_back(t);
        EXPECT_TRUE(rttest::collectUntil([&] { return std::none_of(records.begin(), records.end(), ownedHandleAlive); }));
        rttest::drainAll();
        return records.size();
    }

    /// Five screens n1..n5, n1 the home page and n5 the top.
    void fiveScreens() {
        run("var s = [1, 2, 3, 4, 5].map(function () { return mk('screen'); });"
            "T.routerOpen(0, s[0]); for (var i = 1; i < 5; ++i) T.routerPush(0, s[i]);");
        events();
        calls();
    }
};

}  // namespace
