// The node store: ids and slot reuse, edits and their refusals, dirty marking, variable-use
// bookkeeping, the per-slot block lists, the dump and the fatal invariant texts.
#include <uilayout/tree.h>

#include <core/log.h>
#include <core/sanitizer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include <limits>
#include <string>
#include <vector>

// Defined by the sanitizer's runtime.
extern "C" void __sanitizer_set_report_path(const char* path) __attribute__((weak));

namespace uilayout {
namespace {

TEST(Tree, IdsGoStaleAndSlotsAreReusedLastFreedFirst) {
    Tree t;
    const NodeId a = t.create_node();
    const NodeId b = t.create_node();
    const NodeId c = t.create_node();
    t.append(a, b);
    t.append(b, c);
    t.destroy(a);  // frees a, b, c breadth-first: c was freed last
    for (NodeId n : {a, b, c}) EXPECT_FALSE(t.contains(n));
    const NodeId d = t.create_node();
    EXPECT_EQ(d.index, c.index);
    EXPECT_EQ(d.generation, c.generation + 1);
    EXPECT_FALSE(t.contains(c));
    EXPECT_TRUE(t.contains(d));
    EXPECT_EQ(t.create_node().index, b.index);
    EXPECT_EQ(t.create_node().index, a.index);

    // A generation at the largest u32 wraps to 1 (0 is never live).
    t.meta[d.index].generation = std::numeric_limits<uint32_t>::max();
    t.destroy({std::numeric_limits<uint32_t>::max(), d.index});
    const NodeId e = t.create_node();
    EXPECT_EQ(e.index, d.index);
    EXPECT_EQ(e.generation, 1u);
    EXPECT_FALSE(t.contains(NodeId{0, e.index}));
}

TEST(Tree, RefusedEditsChangeNothing) {
    Tree t;
    const NodeId root = t.create_node();
    const NodeId a = t.create_node();
    const NodeId b = t.create_node();
    const NodeId other = t.create_node();
    const NodeId foreign = t.create_node();
    const NodeId dead = t.create_node();
    t.append(root, a);
    t.append(a, b);
    t.append(other, foreign);
    t.destroy(dead);
    const NodeId viewportRoot = t.create_node();
    t.set_viewport_unchecked(viewportRoot, Viewport{});

    struct Case {
        const char* what;
        NodeId parent, child;
        std::optional<NodeId> before;
        EditError error;
    };
    const Case cases[] = {
        {"before itself", root, b, b, EditError::BadBefore},
        {"under itself", a, a, std::nullopt, EditError::Cycle},
        {"under its descendant", b, root, std::nullopt, EditError::Cycle},
        {"root with a viewport", root, viewportRoot, std::nullopt, EditError::ViewportRoot},
        {"before of another parent", root, b, foreign, EditError::BadBefore},
        {"stale child", root, dead, std::nullopt, EditError::Stale},
        {"stale parent", dead, b, std::nullopt, EditError::Stale},
        {"stale before", root, b, dead, EditError::Stale},
    };
    const std::string before = t.dump(true);
    const size_t pendingBefore = t.pending.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EditResult r = t.try_insert(c.parent, c.child, c.before);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(*r.error, c.error);
        EXPECT_EQ(t.dump(true), before);
        EXPECT_EQ(t.pending.size(), pendingBefore);
    }
}

TEST(Tree, MovesKeepCountsAndOrder) {
    Tree t;
    const NodeId p = t.create_node();
    NodeId kids[4];
    for (NodeId& k : kids) {
        k = t.create_node();
        t.append(p, k);
    }
    t.insert(p, kids[3], kids[0]);  // last to first
    EXPECT_EQ(t.children(p), (std::vector<NodeId>{kids[3], kids[0], kids[1], kids[2]}));
    t.append(p, kids[0]);  // within the same parent, to the end
    EXPECT_EQ(t.children(p), (std::vector<NodeId>{kids[3], kids[1], kids[2], kids[0]}));
    EXPECT_EQ(t.child_count(p), 4u);
    t.detach(kids[1]);
    EXPECT_EQ(t.children(p), (std::vector<NodeId>{kids[3], kids[2], kids[0]}));
    EXPECT_FALSE(t.parent(kids[1]));
    t.detach(kids[1]);  // a root: nothing
    EXPECT_EQ(t.child_count(p), 3u);
    EXPECT_EQ(*t.next_sibling(kids[2]), kids[0]);

    // A root that had a scope host loses it when it becomes a child.
    const NodeId host = t.create_node();
    t.set_scope_host_unchecked(kids[1], host);
    ASSERT_EQ(t.scoped.size(), 1u);
    t.append(p, kids[1]);
    EXPECT_FALSE(t.meta[kids[1].index].scope_host.is_some());
    EXPECT_TRUE(t.scoped.empty());
}

TEST(Tree, DirtyMarking) {
    Tree t;
    const NodeId root = t.create_node();
    const NodeId mid = t.create_node();
    const NodeId leaf = t.create_node();
    t.append(root, mid);
    t.append(mid, leaf);
    for (NodeId n : {root, mid, leaf}) t.meta[n.index].needs_layout = false;
    t.caches[root.index].layout_entry = std::pair{LayoutRequest{}, LayoutOutput{}};
    t.layout_epoch += 1;  // a pass ran since the edits above marked the path
    t.mark_dirty(leaf);
    for (NodeId n : {root, mid, leaf}) EXPECT_TRUE(t.needs_layout_at(n));
    EXPECT_FALSE(t.caches[root.index].layout_entry);
    EXPECT_FALSE(t.needs_layout);  // the top has no viewport

    t.set_viewport_unchecked(root, Viewport{});
    t.needs_layout = false;
    t.layout_epoch += 1;  // a new pass: the stamps no longer stop the walk
    t.mark_dirty(leaf);
    EXPECT_TRUE(t.needs_layout);

    // Unchanged values mark nothing.
    t.layout_epoch += 1;
    for (NodeId n : {root, mid, leaf}) t.meta[n.index].needs_layout = false;
    t.set_style(leaf, Style());
    t.set_measured(leaf, false);
    t.set_hug(leaf, false);
    EXPECT_FALSE(t.needs_layout_at(leaf));
    t.set_hug(leaf, true);
    EXPECT_TRUE(t.needs_layout_at(root));
}

TEST(Tree, VariableUsesSpreadToParents) {
    Tree t;
    Style s;
    s.width = Length::variable(2, 1);
    const NodeId root = t.create_node();
    const NodeId child = t.create_node_with_style(s);
    ASSERT_EQ(t.pending.size(), 1u);
    EXPECT_EQ(t.pending[0].kind, Pending::Kind::Node);
    t.append(root, child);
    EXPECT_EQ(t.meta[root.index].uses, 2u);
    EXPECT_EQ(t.pending.back().kind, Pending::Kind::Scope);
    EXPECT_EQ(t.pending.back().mask, 2u);

    // A restyle that drops variables and equals the resolved copy does not mark the node dirty.
    Style plain;
    plain.width = Length::pixels(7);
    t.styles[child.index].resolved = std::make_unique<Style>(plain);
    t.meta[child.index].needs_layout = false;
    t.layout_epoch += 1;
    t.set_style(child, plain);
    EXPECT_FALSE(t.styles[child.index].resolved);
    EXPECT_FALSE(t.needs_layout_at(child));
    EXPECT_EQ(t.meta[child.index].own_uses, 0u);
}

TEST(Tree, DestroyClearsViewportsAndHostedRoots) {
    Tree t;
    const NodeId host = t.create_node();
    const NodeId hosted = t.create_node();
    const NodeId scoped = t.create_node();
    t.set_viewport_unchecked(host, Viewport{});
    t.set_viewport_unchecked(hosted, Viewport{Viewport::Kind::Hosted, {}, {}, host});
    t.set_scope_host_unchecked(scoped, host);
    EXPECT_EQ(t.live_roots.size(), 2u);
    // Hosting makes the host's tree reachable upward: inserting it under the hosted root is a cycle.
    EXPECT_EQ(*t.try_append(hosted, host).error, EditError::ViewportRoot);
    const NodeId under = t.create_node();
    t.append(hosted, under);
    EXPECT_TRUE(t.leads_to(under, host));
    t.destroy(host);
    EXPECT_TRUE(t.live_roots.empty());
    EXPECT_TRUE(t.hosted.empty());
    EXPECT_TRUE(t.scoped.empty());
    EXPECT_FALSE(t.meta[hosted.index].viewport);
    EXPECT_FALSE(t.meta[scoped.index].scope_host.is_some());
}

// A write in a call of its own, which the optimiser keeps even where it can prove it undefined.
[[gnu::noinline]] void writePast(volatile uint64_t* slot) { slot[1] = 1; }

// Under AddressSanitizer (either compiler) every block is a heap block: a write one past a block
// of a list in huge-page regions is reported.
TEST(SlotBlocks, WritesPastABlockAreReportedUnderTheSanitizer) {
    if (!core::kAddressSanitizer) GTEST_SKIP() << "not an AddressSanitizer build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            __sanitizer_set_report_path("stderr");  // where the death test reads, whatever the run's log path
            core::HugeRegions regions;
            SlotBlocks<uint64_t> list(&regions);
            for (uint32_t i = 0; i < 3 * SlotBlocks<uint64_t>::kBlock; ++i) list.emplace_back() = i;
            writePast(&list[2 * SlotBlocks<uint64_t>::kBlock - 1]);
        },
        "AddressSanitizer: heap-buffer-overflow");
}

TEST(SlotBlocks, SlotsStayInPlaceAcrossHeapAndRegionBlocks) {
    core::HugeRegions regions;
    SlotBlocks<std::string> plain;
    SlotBlocks<std::string> inRegions(&regions);
    const size_t n = SlotBlocks<std::string>::kBlock * 5 + 3;
    std::vector<const std::string*> at;
    for (auto* list : {&plain, &inRegions}) {
        at.clear();
        for (size_t i = 0; i < n; ++i) {
            list->emplace_back() = std::string(40, char('a' + i % 26));  // heap text: destructors must run
            at.push_back(&list->back());
        }
        ASSERT_EQ(list->size(), n);
        size_t i = 0;
        for (const std::string& s : *list) {
            ASSERT_EQ(&s, at[i]);
            ASSERT_EQ(s, std::string(40, char('a' + i % 26)));
            ++i;
        }
    }
    if (!core::kAddressSanitizer) {  // else every block is on the heap
        // The regions carve in order: their next piece follows the list's last block.
        const auto block = [](const void* p) { return reinterpret_cast<uintptr_t>(p) / core::kHugePageBytes; };
        EXPECT_EQ(block(&inRegions.back()), block(regions.take(1, 8)));
    }
    // A tree past its first block: a column of 1,500 boxes 2 px high, laid out twice.
    Tree tree;
    Style column;
    column.flex_direction = FlexDirection::Column;
    const NodeId root = tree.create_node_with_style(column);
    Style box;
    box.height = Length::pixels(2);
    std::vector<NodeId> kids;
    for (int i = 0; i < 1500; ++i) {
        kids.push_back(tree.create_node_with_style(box));
        tree.append(root, kids.back());
    }
    struct NoText final : Measurer {
        MeasureOutput measure(NodeId, const MeasureRequest&) override { return {}; }
    } measurer;
    for (float width : {100.0f, 60.0f}) {
        tree.layout_epoch += 1;
        tree.layout_root(root, Size2{width, std::nullopt}, measurer);
        EXPECT_EQ(tree.computed[root.index].height, 3000.0f);
        for (size_t i = 0; i < kids.size(); ++i) {
            const NodeLayout& l = tree.computed[kids[i].index];
            ASSERT_EQ(l.y, 2.0f * float(i)) << i;
            ASSERT_EQ(l.width, width) << i;
        }
    }
}

TEST(TreeDeath, FatalTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fatal line goes to the log; the death test reads standard error.
    pkgSetLogSink([](int, const char* text) { fprintf(stderr, "%s\n", text); });
    Tree t;
    const NodeId a = t.create_node();
    const NodeId b = t.create_node();
    t.destroy(b);
    EXPECT_DEATH(t.mark_dirty(b), "a stale NodeId: the node was destroyed");
    EXPECT_DEATH(t.append(a, a), "Tree::insert: a node cannot be under itself");
    EXPECT_DEATH(Tree::unlink(t.links, a.index), "unlink: the node has no parent");
    EXPECT_DEATH((void)Length::variable(1, 64), "a variable id is below MAX_VARS");
    const float operands[2] = {1, 2};
    EXPECT_DEATH((void)formula::apply(11, operands), "an operand is not applied");
}

}  // namespace
}  // namespace uilayout
