#pragma once
// A built world with `_vuvoziTree` installed as the global T, the recording fake host and an
// emitter that records every event as JSON. Host lines name nodes "n<id>" (as named while they
// lived); every test's nodes are destroyed after it and its ids count from 1, whatever ran before.
#include <uiruntime/bind_tree.h>
#include <uiruntime/tree.h>
#include <uiruntime/ui.h>

#include <runtime/host_queue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tree_world.h"

namespace {

using Lines = std::vector<std::string>;

void nameLive() {
    for (double id = 1; id < 200; ++id)
        if (void* n = treePtr(id)) rttest::nameNode(n, ("n" + std::to_string(int(id))).c_str());
}

class TreeRows : public testing::Test {
protected:
    static void SetUpTestSuite() {
        uitest::installTree();
        rttest::evalString(
            "var events = [], keep = {}, reply = 0;"
            "function mk(type, measured) { var h = arguments.length > 1 ? T.create(type, measured) : T.create(type);"
            "  keep[h.id] = h; return h.id; }"
            "T.setEmitter(function () { events.push(JSON.stringify([].slice.call(arguments)));"
            "  return typeof reply === 'function' ? reply.apply(null, arguments) : reply; });");
    }

    void SetUp() override {
        restack();
        rttest::drainAll();
        rttest::evalString("events = []; reply = 0;");
        rttest::fakeHost().uiCalls.clear();
    }

    void TearDown() override {
        // Every node a test made is detached and destroyed.
        run("for (var k in keep) { var p = T.parent(+k); if (p) T.remove(p, +k); }"
            "Object.keys(keep).map(Number).sort(function (a, b) { return b - a; }).forEach(T.destroy); keep = {};");
        EXPECT_EQ(treeLiveCount(), 0u);
    }

    /// Re-stacks the free slots so that this test's ids count from 1 whatever ran before (ids are
    /// reused newest first): slots are taken until those taken are exactly 1..n, n at least
    /// kRestackIds or every slot, and freed again highest id first.
    static void restack() {
        if (treeLiveCount() != 0) return;
        HostEntry entry;
        std::vector<std::pair<double, JSValueRef>> made;
        double highest = 0;
        while (made.size() < treeSlotCount() && !(made.size() >= kRestackIds && highest == double(made.size()))) {
            JSValueRef h = treeCreate("x", false);
            JSValueRef id = jsb::get(h, "id");
            made.emplace_back(jsb::toNumber(global_ctx, id), h);
            highest = std::max(highest, made.back().first);
        }
        std::sort(made.begin(), made.end(), [](auto& a, auto& b) { return a.first > b.first; });
        for (auto& [id, h] : made) treeDestroy(treePtr(id));
        for (auto& [id, h] : made) jsb::unprotect(h);
    }

    static constexpr size_t kRestackIds = 200;

    /// Frees every list first (taken out of its parent): a list's teardown detaches its rows,
    /// which the base TearDown can then destroy.
    static void destroyLists() {
        {
            HostEntry entry;
            for (double id = 1; id <= double(treeSlotCount()); ++id) {
                TreeNode* t = treeNode(id);
                if (!t || t->type != "vlist") continue;
                if (void* parent = treeParent(t->node)) treeRemove(parent, t->node);
                treeDestroy(t->node);
            }
        }
        rttest::drainAll();
    }

    /// Evaluates inside one host entry (as a frame does), naming the live nodes before the commit.
    std::string run(const std::string& js) {
        std::string out;
        {
            HostEntry entry;
            out = rttest::evalString(js);
            nameLive();
        }
        rttest::drainAll();
        return out;
    }

    Lines calls() {
        Lines out;
        out.swap(rttest::fakeHost().uiCalls);
        return out;
    }

    std::string events() {
        rttest::drainAll();
        return rttest::evalString("var e = events.join(' '); events = []; e");
    }
};

}  // namespace
