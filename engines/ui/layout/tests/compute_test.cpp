// The node and leaf caches and leaf measurement: what reaches the measurer, and how often.
#include "box_model.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace uilayout {
namespace {

using testing::px;
using testing::Scene;
using testing::style;

// Records every request it answers; the text is `width` wide unless a width is fixed.
struct Recorder final : Measurer {
    std::vector<MeasureRequest> requests;
    float width = 120, height = 10;
    MeasureOutput measure(NodeId, const MeasureRequest& r) override {
        requests.push_back(r);
        return {std::nullopt, r.width.value_or(width), r.height.value_or(height)};
    }
};

TEST(LeafCache, RangeMatches) {
    struct Case {
        const char* what;
        Space first, second;
        bool cached;
    };
    const Space d300 = Space::definite(300), maxc = Space::max_content();
    const Case cases[] = {
        {"more room answers less while it fits", d300, Space::definite(200), true},
        {"not below the result", d300, Space::definite(100), false},
        {"not more room", d300, Space::definite(400), false},
        {"max-content answers what fits", maxc, Space::definite(150), true},
        {"max-content not below the result", maxc, Space::definite(100), false},
        {"same space", maxc, maxc, true},
        {"min-content is its own kind", maxc, Space::min_content(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cache cache;
        Recorder r;
        const NodeId n{1, 0};
        measure_leaf(cache, n, {std::nullopt, std::nullopt, c.first, maxc}, r);
        measure_leaf(cache, n, {std::nullopt, std::nullopt, c.second, maxc}, r);
        EXPECT_EQ(r.requests.size(), c.cached ? 1u : 2u);
        // A fixed width equal to an unconstrained result is answered too.
        measure_leaf(cache, n, {120.0f, std::nullopt, Space::definite(120), maxc}, r);
        EXPECT_EQ(r.requests.size(), c.cached ? 1u : 2u);
    }
}

TEST(LeafCache, EvictionKeepsLeafEntries) {
    Cache cache;
    Cache::LeafEntry leaf;
    for (int i = 0; i < 6; ++i) {
        leaf.output.width = float(i);
        cache.put(leaf);
    }
    cache.put(Cache::NodeEntry{});  // dropped: every slot holds a measurement
    for (const Cache::Entry& e : cache.entries) EXPECT_TRUE(std::holds_alternative<Cache::LeafEntry>(e));
    leaf.output.width = 6;
    cache.put(leaf);  // the seventh replaces the slot at the cursor (0)
    EXPECT_EQ(std::get<Cache::LeafEntry>(cache.entries[0]).output.width, 6.0f);
    EXPECT_EQ(cache.cursor, 1);
}

TEST(LeafMeasure, WhatTheMeasurerIsAsked) {
    // Fixed sizes are never measured unless a baseline is needed.
    {
        Tree t;
        Recorder r;
        const NodeId leaf = t.create_node_with_style(style([](Style& s) { s.width = px(50); s.height = px(20); }));
        t.set_measured(leaf, true);
        t.layout_root(leaf, {300.0f, 300.0f}, r);
        EXPECT_TRUE(r.requests.empty());
        EXPECT_EQ(t.computed[leaf.index].width, 50.0f);
    }
    // Past its maximum, a content-box leaf is measured again at the maximum for its height.
    {
        Tree t;
        Recorder r;
        r.width = 500;
        const NodeId leaf = t.create_node_with_style(style([](Style& s) { s.max_width = px(300); }));
        t.set_measured(leaf, true);
        t.layout_root(leaf, {std::nullopt, std::nullopt}, r);
        ASSERT_EQ(r.requests.size(), 2u);
        EXPECT_EQ(r.requests[1].width, 300.0f);
        EXPECT_EQ(t.computed[leaf.index].width, 300.0f);
    }
    // A hugging leaf is measured at its maximum width instead of max-content.
    {
        Tree t;
        Recorder r;
        r.width = 100;
        const NodeId leaf = t.create_node_with_style(style([](Style& s) { s.max_width = px(200); }));
        t.set_measured(leaf, true);
        t.set_hug(leaf, true);
        t.layout_root(leaf, {std::nullopt, std::nullopt}, r);
        ASSERT_FALSE(r.requests.empty());
        EXPECT_TRUE(r.requests[0].available_width == Space::definite(200));
    }
    // A measured node's children are hidden on every full layout.
    {
        Scene s;
        const NodeId leaf = s.text({10}, 10, {});
        const NodeId child = s.node(style([](Style& x) { x.width = px(40); }), leaf);
        s.tree.computed[child.index].width = 7;
        s.layout(leaf, 100.0f, 100.0f);
        EXPECT_EQ(s.box(child).width, 0.0f);
    }
}

TEST(NodeCache, RepeatedQuestionsAndDirtyPaths) {
    Scene s;
    const NodeId root = s.node(style([](Style& x) { x.flex_direction = FlexDirection::Column; x.width = px(300); }));
    std::vector<NodeId> leaves;
    for (int row = 0; row < 4; ++row) {
        const NodeId r = s.node(style([](Style& x) { x.flex_wrap = FlexWrap::Wrap; }), root);
        for (int i = 0; i < 5; ++i) leaves.push_back(s.text({30, 30, 30}, 12, r));
    }
    const uint64_t first = s.layout(root, std::nullopt, std::nullopt);
    EXPECT_GT(first, 0u);
    const std::vector<NodeLayout> before(s.tree.computed.begin(), s.tree.computed.end());
    EXPECT_EQ(s.layout(root, std::nullopt, std::nullopt), 0u);  // everything answered from the caches

    // One dirty leaf: only it is measured again, and the result is unchanged.
    s.tree.layout_epoch += 1;
    s.tree.mark_dirty(leaves[7]);
    const uint64_t again = s.layout(root, std::nullopt, std::nullopt);
    EXPECT_GT(again, 0u);
    EXPECT_LE(again, 3u);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].x, s.tree.computed[i].x);
        EXPECT_EQ(before[i].width, s.tree.computed[i].width);
        EXPECT_EQ(before[i].height, s.tree.computed[i].height);
    }

    // A percent-free style shares its size entries whatever the parent's size is.
    Scene p;
    const NodeId leaf = p.text({30, 30}, 10, {});
    LayoutRequest q;
    q.width = Space::max_content();
    q.height = Space::max_content();
    q.parent = {100.0f, 100.0f};
    compute(p.tree, leaf, q, p.measurer, 0);
    q.parent = {700.0f, std::nullopt};
    compute(p.tree, leaf, q, p.measurer, 0);
    EXPECT_EQ(p.measurer.calls, 1u);
}

}  // namespace
}  // namespace uilayout

namespace uilayout {
namespace {

// Random trees built alike in two scenes, one laying out a full layout of free height in one
// pass where it can and one always in two (and resolving every item's box again): every box must
// come out bit for bit the same.
struct TreeMaker {
    std::mt19937 rng;
    explicit TreeMaker(uint32_t seed) : rng(seed) {}
    int pick(int n) { return int(rng() % uint32_t(n)); }
    Length length(bool percentOk) {
        switch (pick(percentOk ? 6 : 5)) {
        case 0: case 1: return Length::auto_();
        case 2: return px(float(pick(60)));
        case 3: return px(float(pick(400)) / 7.0f);
        case 4: return px(float(pick(30)) + 0.3f);
        default: return Length::percent(float(5 + pick(60)));
        }
    }
    Length edge() {
        const int k = pick(5);
        return k == 0 ? Length::percent(float(pick(10))) : k == 1 ? px(float(pick(9)) / 3.0f) : px(float(pick(6)));
    }
    Style make(bool leaf) {
        Style s;
        s.flex_direction = FlexDirection(pick(4));
        s.flex_wrap = pick(4) == 0 ? FlexWrap(1 + pick(2)) : FlexWrap::NoWrap;
        s.justify_content = JustifyContent(pick(6));
        s.align_items = AlignItems(pick(5));
        if (pick(3) == 0) s.align_self = AlignItems(pick(5));
        s.box_sizing = BoxSizing(pick(2));
        s.flex_grow = float(pick(3));
        s.flex_shrink = float(pick(3));
        if (pick(4) == 0) s.flex_basis = length(true);
        if (pick(2) == 0) s.width = length(true);
        if (pick(2) == 0) s.height = length(true);
        if (pick(4) == 0) s.min_width = length(true);
        if (pick(4) == 0) s.min_height = length(true);
        if (pick(4) == 0) s.max_width = length(true);
        if (pick(4) == 0) s.max_height = length(true);
        if (pick(8) == 0) s.aspect_ratio = 0.5f + float(pick(4)) * 0.5f;
        for (Edges<Length>* e : {&s.margin, &s.padding, &s.border})
            if (pick(2) == 0) *e = {edge(), edge(), edge(), edge()};
        if (pick(6) == 0) s.margin.left = Length::auto_();
        if (pick(5) == 0) s.row_gap = px(float(pick(8)));
        if (pick(12) == 0) s.display = Display::None;
        if (!leaf && pick(10) == 0) {
            s.position = Position::Absolute;
            s.inset.left = px(float(pick(20)));
            if (pick(2) == 0) s.inset.top = px(float(pick(20)));
        }
        if (pick(10) == 0) s.overflow = Overflow(1 + pick(2));
        return s;
    }
    void grow(Scene& s, NodeId parent, int depth) {
        const int n = depth == 0 ? 1 + pick(3) : pick(depth > 3 ? 1 : 4);
        for (int i = 0; i < n; ++i) {
            if (pick(3) == 0) {
                std::vector<float> words;
                for (int w = 1 + pick(5); w > 0; --w) words.push_back(float(5 + pick(50)));
                const NodeId t = s.text(words, float(10 + pick(6)), parent, make(true));
                if (pick(2) == 0) s.tree.set_hug(t, true);
            } else {
                grow(s, s.node(make(false), parent), depth + 1);
            }
        }
    }
};

bool sameBits(const NodeLayout& a, const NodeLayout& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(NodeCache, OnePassLayoutsMatchTwoPasses) {
    uint64_t fused = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Scene one, two;
        two.tree.fuse_sizing = false;
        two.tree.reuse_item_boxes = false;  // the general path for items' boxes too
        NodeId roots[2];
        Scene* scenes[2] = {&one, &two};
        for (int k = 0; k < 2; ++k) {
            TreeMaker make(seed);
            Style rs = make.make(false);
            rs.position = Position::Relative;
            rs.display = Display::Flex;
            rs.height = Length::auto_();
            rs.aspect_ratio.reset();
            roots[k] = scenes[k]->node(rs);
            make.grow(*scenes[k], roots[k], 0);
        }
        const float width = float(100 + seed % 300) + (seed % 3 ? 0.0f : 0.37f);
        // Laid out, again unchanged, after a leaf changed, after the first child left the layout.
        for (int round = 0; round < 4; ++round) {
            for (int k = 0; k < 2; ++k) {
                Tree& t = scenes[k]->tree;
                t.layout_epoch += 1;  // as a pass would: each round's edits mark their paths again
                if (round == 2) t.mark_dirty(t.links[roots[k].index].last_child);
                if (round == 3) {
                    const NodeId first = t.links[roots[k].index].first_child;
                    Style gone = t.style(first);
                    gone.display = Display::None;
                    t.set_style(first, gone);
                }
                scenes[k]->layout(roots[k], width, std::nullopt);
            }
            ASSERT_EQ(one.tree.computed.size(), two.tree.computed.size());
            for (size_t i = 0; i < one.tree.computed.size(); ++i)
                ASSERT_TRUE(sameBits(one.tree.computed[i], two.tree.computed[i])) << "seed " << seed << " round "
                                                                                   << round << " slot " << i;
            EXPECT_LE(one.measurer.calls, two.measurer.calls) << "seed " << seed;
        }
        fused += one.tree.fused_layouts;
        EXPECT_EQ(two.tree.fused_layouts, 0u);
    }
    EXPECT_GT(fused, 100u);  // the one-pass form is taken, not only compared
}

}  // namespace
}  // namespace uilayout

namespace uilayout {
namespace {

bool sameChanges(const std::vector<Change>& a, const std::vector<Change>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].node == b[i].node && a[i].moved == b[i].moved && a[i].resized == b[i].resized &&
              a[i].other == b[i].other))
            return false;
    return true;
}

constexpr int kPairs = 3;

// Parentless flex roots (their style adjusted by `adjust`), each holding one random row subtree,
// built alike in both scenes.
template <class F>
void buildPairs(Scene* scenes[2], uint32_t seed, NodeId roots[2][kPairs], NodeId rows[2][kPairs], F&& adjust) {
    for (int k = 0; k < 2; ++k) {
        TreeMaker make(seed);
        for (int p = 0; p < kPairs; ++p) {
            Style rs = make.make(false);
            rs.position = Position::Relative;
            rs.display = Display::Flex;
            rs.aspect_ratio.reset();
            adjust(rs, p);
            roots[k][p] = scenes[k]->node(rs);
            Style cs = make.make(false);
            cs.position = Position::Relative;
            rows[k][p] = scenes[k]->node(cs, roots[k][p]);
            make.grow(*scenes[k], rows[k][p], 1);
        }
    }
}

// Working and published layouts of every slot, bit for bit.
::testing::AssertionResult sameSlots(const Tree& a, const Tree& b) {
    if (a.computed.size() != b.computed.size()) return ::testing::AssertionFailure() << "slot counts differ";
    for (size_t i = 0; i < a.computed.size(); ++i)
        if (!sameBits(a.computed[i], b.computed[i]) || !sameBits(a.layouts[i], b.layouts[i]))
            return ::testing::AssertionFailure() << "slot " << i;
    return ::testing::AssertionSuccess();
}

// Rows recycled as a list does: each random subtree is laid out alone under its parentless root,
// detached, and inserted back (mostly into the root it left), with edits in between that must
// empty the kept caches. One scene keeps them, the other always empties them at the detach: the
// working and published layouts and the change lists must agree bit for bit after every pass.
TEST(NodeCache, KeptCachesOfDetachedRowsMatchEmptiedOnes) {
    uint64_t restored = 0;
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        Scene one, two;
        two.tree.park_caches = false;
        Scene* scenes[2] = {&one, &two};
        NodeId roots[2][kPairs], rows[2][kPairs];
        buildPairs(scenes, seed, roots, rows, [](Style& rs, int) { rs.height = Length::auto_(); });
        std::mt19937 rng(seed * 7919u);
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        int owner[kPairs] = {0, 1, 2};  // the root each row is under
        float widths[kPairs];
        for (float& w : widths) w = float(120 + pick(200)) + (pick(3) ? 0.0f : 0.37f);
        for (int round = 0; round < 10; ++round) {
            // Each row's root laid out alone at its width, height free, as a list lays out a row.
            for (int p = 0; p < kPairs; ++p) {
                for (int k = 0; k < 2; ++k) {
                    Tree& t = scenes[k]->tree;
                    const NodeId r = roots[k][owner[p]];
                    t.set_viewport(r, Viewport::fixed(widths[owner[p]], std::nullopt));
                    scenes[k]->pass();
                    t.clear_viewport(r);
                }
                ASSERT_TRUE(sameChanges(one.tree.changes, two.tree.changes)) << "seed " << seed << " round " << round;
            }
            ASSERT_TRUE(sameSlots(one.tree, two.tree)) << "seed " << seed << " round " << round;
            EXPECT_LE(one.measurer.calls, two.measurer.calls) << "seed " << seed;

            // The same edits in both scenes.
            const int edit = pick(15);
            const int p = pick(kPairs), q = pick(kPairs);
            float width = float(120 + pick(200));
            const uint32_t draw = uint32_t(rng());
            for (int k = 0; k < 2; ++k) {
                Tree& t = scenes[k]->tree;
                std::mt19937 same(draw);
                auto choose = [&](int n) { return int(same() % uint32_t(n)); };
                auto below = [&](NodeId n) {  // a node of the row's subtree, maybe the row
                    std::vector<NodeId> all{n};
                    for (size_t i = 0; i < all.size(); ++i)
                        for (NodeId c = t.links[all[i].index].first_child; c.is_some(); c = t.links[c.index].next_sibling)
                            all.push_back(c);
                    return all[size_t(choose(int(all.size())))];
                };
                if (edit == 1) t.mark_dirty(below(rows[k][p]));  // before the detach: nothing is kept
                for (int r = 0; r < kPairs; ++r) t.detach(rows[k][r]);
                switch (edit) {
                case 2:  // a change inside a detached row
                    t.mark_dirty(below(rows[k][p]));
                    break;
                case 3: {  // the root restyled
                    Style s = t.style(roots[k][p]);
                    s.padding.left = px(float(1 + choose(9)));
                    t.set_style(roots[k][p], s);
                    break;
                }
                case 4: {  // the row restyled
                    Style s = t.style(rows[k][p]);
                    s.width = choose(2) ? px(float(20 + choose(100))) : Length::auto_();
                    t.set_style(rows[k][p], s);
                    break;
                }
                case 5:  // the empty root laid out meanwhile
                    t.set_viewport(roots[k][p], Viewport::fixed(width, std::nullopt));
                    scenes[k]->pass();
                    t.clear_viewport(roots[k][p]);
                    break;
                case 6:  // the row laid out alone meanwhile
                    t.set_viewport(rows[k][p], Viewport::fixed(width, 300.0f));
                    scenes[k]->pass();
                    t.clear_viewport(rows[k][p]);
                    break;
                case 7: {  // the row under another root and laid out there, then detached again
                    const NodeId holder = t.create_node();
                    t.append(holder, rows[k][p]);
                    t.set_viewport(holder, Viewport::fixed(width, 500.0f));
                    scenes[k]->pass();
                    t.clear_viewport(holder);
                    t.detach(rows[k][p]);
                    t.destroy(holder);
                    break;
                }
                case 8:  // an unrelated pass between
                    scenes[k]->pass();
                    break;
                case 9:  // the scale changes
                    t.set_scale(1.0f + float(choose(3)) * 0.5f);
                    break;
                case 10:  // the row measured now, or no longer
                    t.set_hug(rows[k][p], !t.meta[rows[k][p].index].hug);
                    break;
                default: break;  // mostly nothing: the rows come back as they left
                }
            }
            // Rows go back to their roots, now and then two of them crossed; now and then at a new width.
            if (edit == 11 && p != q) std::swap(owner[p], owner[q]);
            if (edit == 12) widths[owner[p]] = width;
            for (int k = 0; k < 2; ++k) {
                Tree& t = scenes[k]->tree;
                for (int r = 0; r < kPairs; ++r) t.append(roots[k][owner[r]], rows[k][r]);
                if (edit == 13) {  // a change deep in a row after it came back, before the pass
                    NodeId n = rows[k][p];
                    while (t.links[n.index].first_child.is_some()) n = t.links[n.index].first_child;
                    Style s = t.style(n);
                    s.width = s.width == px(33) ? Length::auto_() : px(33);
                    t.set_style(n, s);
                }
            }
        }
        restored += one.tree.restored_caches;
        EXPECT_EQ(two.tree.restored_caches, 0u);
    }
    EXPECT_GT(restored, 1000u);  // the kept caches are taken up, not only compared
}

// Roots laid out again and again as a list lays out its rows, with edits between that must make
// the next layout compute: one scene returns at once from a root settled in the same space, the
// other always computes. Working and published layouts and change lists must agree bit for bit.
TEST(NodeCache, SettledRootsMatchRecomputedOnes) {
    uint64_t settled = 0;
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        Scene one, two;
        two.tree.settled_roots = false;
        Scene* scenes[2] = {&one, &two};
        NodeId roots[2][kPairs], rows[2][kPairs];
        buildPairs(scenes, seed, roots, rows, [](Style& rs, int p) {
            if (p == 1) rs.inset.left = Length::percent(10);  // placed by its space, sized alike
            if (p == 2) rs.padding.top = Length::variable(0.5f, 1);  // resolved from the root's own value
        });
        for (Scene* sc : scenes) sc->tree.set_var(roots[sc == &one ? 0 : 1][2], 1, 8.0f);
        std::mt19937 rng(seed * 104729u);
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        float widths[kPairs];
        for (float& w : widths) w = float(120 + pick(200)) + (pick(3) ? 0.0f : 0.37f);
        for (int round = 0; round < 12; ++round) {
            for (int p = 0; p < kPairs; ++p) {
                for (int k = 0; k < 2; ++k) {
                    Tree& t = scenes[k]->tree;
                    t.set_viewport(roots[k][p], Viewport::fixed(widths[p], std::nullopt));
                    scenes[k]->pass();
                    t.clear_viewport(roots[k][p]);
                }
                ASSERT_TRUE(sameChanges(one.tree.changes, two.tree.changes)) << "seed " << seed << " round " << round;
            }
            ASSERT_TRUE(sameSlots(one.tree, two.tree)) << "seed " << seed << " round " << round;
            for (size_t i = 0; i < one.tree.meta.size(); ++i) {
                const Meta &a = one.tree.meta[i], &b = two.tree.meta[i];
                ASSERT_EQ(a.needs_layout, b.needs_layout) << "seed " << seed << " round " << round << " slot " << i;
                ASSERT_EQ(a.recomputed, b.recomputed) << "seed " << seed << " round " << round << " slot " << i;
            }
            EXPECT_LE(one.measurer.calls, two.measurer.calls) << "seed " << seed;

            const int edit = pick(16);
            const int p = pick(kPairs);
            const float width = float(120 + pick(200));
            const uint32_t draw = uint32_t(rng());
            if (edit == 1) std::swap(widths[p], widths[(p + 1) % kPairs]);
            if (edit == 2) widths[p] = width;
            const bool keep = pick(2);  // after edit 3: the pass lays it out where it was laid out directly
            NodeLayout direct[2] = {};
            for (int k = 0; k < 2; ++k) {
                Tree& t = scenes[k]->tree;
                std::mt19937 same(draw);
                auto choose = [&](int n) { return int(same() % uint32_t(n)); };
                const NodeId root = roots[k][p], row = rows[k][p];
                auto deepest = [&] {
                    NodeId n = row;
                    while (t.links[n.index].first_child.is_some()) n = t.links[n.index].first_child;
                    return n;
                };
                switch (edit) {
                case 3:  // laid out directly in another space, then by the pass in its own
                    if (choose(2)) t.layout_root(root, Size2{width, std::nullopt}, scenes[k]->measurer);
                    else t.layout_root(root, Size2{widths[p], 300.0f}, scenes[k]->measurer);
                    break;
                case 4:  // laid out directly in its own space: settled as the pass left it
                    t.layout_root(root, Size2{widths[p], std::nullopt}, scenes[k]->measurer);
                    break;
                case 5:  // a change deep in the row
                    t.mark_dirty(deepest());
                    break;
                case 6: {  // the root restyled, sometimes out of the layout and back
                    Style st = t.style(root);
                    st.display = st.display == Display::None ? Display::Flex : choose(3) ? Display::Flex : Display::None;
                    st.margin.left = px(float(choose(5)));
                    t.set_style(root, st);
                    break;
                }
                case 7:  // the root's own variable
                    t.set_var(roots[k][2], 1, float(4 + choose(3) * 4));
                    break;
                case 8: {  // the root under a holder and laid out there, then a root again
                    const NodeId holder = t.create_node();
                    t.append(holder, root);
                    t.set_viewport(holder, Viewport::fixed(width, 700.0f));
                    scenes[k]->pass();
                    t.clear_viewport(holder);
                    t.detach(root);
                    if (choose(2)) t.destroy(holder);
                    break;
                }
                case 14: {  // the root under a holder and laid out there, then directly alone in its own space
                    const NodeId holder = t.create_node_with_style(style([](Style& x) { x.padding.left = px(7); }));
                    t.append(holder, root);
                    t.set_viewport(holder, Viewport::fixed(widths[p] + 14.0f, std::nullopt));
                    scenes[k]->pass();
                    t.clear_viewport(holder);
                    t.layout_root(root, Size2{widths[p], std::nullopt}, scenes[k]->measurer);
                    direct[k] = t.computed[root.index];
                    t.detach(root);
                    t.destroy(holder);
                    break;
                }
                case 9:  // the scale
                    t.set_scale(1.0f + float(choose(3)) * 0.5f);
                    break;
                case 10: {  // the deepest node restyled, then put back as it was
                    const NodeId n = deepest();
                    const Style was = t.style(n);
                    Style st = was;
                    st.width = px(41);
                    t.set_style(n, st);
                    if (choose(2)) t.set_style(n, was);
                    break;
                }
                case 11:  // a node of the row moved to another row
                    if (const NodeId c = t.links[row.index].last_child; c.is_some()) t.append(rows[k][(p + 1) % kPairs], c);
                    break;
                case 12:  // the row measured now, or no longer
                    t.set_hug(row, !t.meta[row.index].hug);
                    break;
                case 13: {  // a full layout of the root asked directly, at another width
                    LayoutRequest q;
                    q.width = Space::exact(width);
                    q.height = choose(2) ? Space::exact(float(100 + choose(100))) : Space::max_content();
                    q.perform = true;
                    compute(t, root, q, scenes[k]->measurer, 0);
                    break;
                }
                default: break;
                }
                // Mostly the rows leave their roots and come back, as recycled rows do.
                if (edit % 2 == 0)
                    for (int r = 0; r < kPairs; ++r) {
                        t.detach(rows[k][r]);
                        t.append(roots[k][r], rows[k][r]);
                    }
            }
            if (edit == 3 && keep) widths[p] = width;
            ASSERT_TRUE(sameBits(direct[0], direct[1])) << "seed " << seed << " round " << round;
        }
        settled += one.tree.settled_layouts;
        EXPECT_EQ(two.tree.settled_layouts, 0u);
    }
    EXPECT_GT(settled, 1000u);  // taken, not only compared
}

// Roots laid out alone as a list lays out its recycled rows (try_lay_out_alone), with edits
// between: one scene skips the pass of a settled root, the other always makes it. Layouts, change
// lists, the roots' flags and the pass counters must agree after every call.
TEST(NodeCache, SkippedPassesMatchFullOnes) {
    uint64_t skipped = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Scene one, two;
        two.tree.settled_passes = false;
        Scene* scenes[2] = {&one, &two};
        NodeId roots[2][kPairs], rows[2][kPairs];
        buildPairs(scenes, seed, roots, rows, [](Style& rs, int p) {
            rs.height = Length::auto_();
            if (p == 2) rs.padding.top = Length::variable(0.5f, 1);  // resolved from the root's own value
        });
        for (int k = 0; k < 2; ++k) scenes[k]->tree.set_var(roots[k][2], 1, 8.0f);
        std::mt19937 rng(seed * 6007u);
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        float widths[kPairs];
        for (float& w : widths) w = float(120 + pick(200)) + (pick(3) ? 0.0f : 0.37f);
        auto same = [&](const char* at, int round) {
            const Tree &a = one.tree, &b = two.tree;
            ASSERT_TRUE(sameChanges(a.changes, b.changes)) << at << " seed " << seed << " round " << round;
            ASSERT_TRUE(sameSlots(a, b)) << at << " seed " << seed << " round " << round;
            ASSERT_EQ(a.needs_layout, b.needs_layout) << at << " seed " << seed << " round " << round;
            ASSERT_EQ(a.layout_epoch, b.layout_epoch) << at << " seed " << seed << " round " << round;
            ASSERT_EQ(a.resolve_epoch, b.resolve_epoch) << at << " seed " << seed << " round " << round;
            ASSERT_EQ(a.settled_layouts, b.settled_layouts) << at << " seed " << seed << " round " << round;
            ASSERT_EQ(a.live_roots.size(), b.live_roots.size()) << at << " seed " << seed << " round " << round;
            ASSERT_EQ(a.pending.size(), b.pending.size()) << at << " seed " << seed << " round " << round;
            for (size_t i = 0; i < a.meta.size(); ++i) {
                const Meta &x = a.meta[i], &y = b.meta[i];
                const bool flags = x.needs_layout == y.needs_layout && x.recomputed == y.recomputed &&
                                   x.laid_out == y.laid_out && x.pass_stamp == y.pass_stamp &&
                                   x.last_space.never == y.last_space.never && x.last_space.space == y.last_space.space &&
                                   x.parked == y.parked && x.viewport.has_value() == y.viewport.has_value() &&
                                   std::memcmp(&x.phase_x, &y.phase_x, 4) == 0 && std::memcmp(&x.phase_y, &y.phase_y, 4) == 0;
                ASSERT_TRUE(flags) << at << " seed " << seed << " round " << round << " slot " << i;
                ASSERT_EQ(a.caches[i].root_space, b.caches[i].root_space) << at << " seed " << seed << " slot " << i;
            }
        };
        for (int round = 0; round < 12; ++round) {
            for (int p = 0; p < kPairs; ++p) {
                for (int k = 0; k < 2; ++k)
                    ASSERT_TRUE(scenes[k]->tree
                                    .try_lay_out_alone(roots[k][p], Size2{widths[p], std::nullopt}, scenes[k]->measurer)
                                    .ok());
                same("pass", round);
            }
            const int edit = pick(14);
            const int p = pick(kPairs);
            const float width = float(120 + pick(200));
            const uint32_t draw = uint32_t(rng());
            NodeId holders[2];
            for (int k = 0; k < 2; ++k) {
                Tree& t = scenes[k]->tree;
                std::mt19937 same_draw(draw);
                auto choose = [&](int n) { return int(same_draw() % uint32_t(n)); };
                const NodeId root = roots[k][p], row = rows[k][p];
                bool back = true;  // the rows leave their roots and come back, as recycled rows do
                for (int r = 0; r < kPairs; ++r) t.detach(rows[k][r]);
                switch (edit) {
                case 1: break;  // a new width (below)
                case 2: t.mark_dirty(row); break;
                case 3: {  // the root restyled
                    Style st = t.style(root);
                    st.margin.left = px(float(choose(5)));
                    t.set_style(root, st);
                    break;
                }
                case 4: t.set_var(roots[k][2], 1, float(4 + choose(3) * 4)); break;  // queued variable work
                case 5: t.set_scale(1.0f + float(choose(3)) * 0.5f); break;
                case 6: t.layout_root(root, Size2{width, 300.0f}, scenes[k]->measurer); break;  // another space
                case 7:  // another root live during the next calls
                    holders[k] = t.create_node();
                    t.set_viewport(holders[k], Viewport::fixed(width, 200.0f));
                    break;
                case 8: back = false; break;  // the row stays out: its root is laid out empty, parked
                case 9:  // an unrelated pass between
                    scenes[k]->pass();
                    break;
                case 10:  // the root given a viewport of its own meanwhile, then cleared
                    t.set_viewport(root, Viewport::fixed(width, std::nullopt));
                    scenes[k]->pass();
                    t.clear_viewport(root);
                    break;
                default: break;
                }
                for (int r = 0; r < kPairs; ++r)
                    if (back || r != p) t.append(roots[k][r], rows[k][r]);
            }
            if (edit == 1) widths[p] = width;
            for (int k = 0; k < 2; ++k)
                ASSERT_TRUE(scenes[k]->tree
                                .try_lay_out_alone(roots[k][p], Size2{widths[p], std::nullopt}, scenes[k]->measurer)
                                .ok());
            same("edit", round);
            for (int k = 0; k < 2; ++k) {
                Tree& t = scenes[k]->tree;
                if (edit == 7) t.destroy(holders[k]);
                if (edit == 8) t.append(roots[k][p], rows[k][p]);
            }
        }
        // Refusals are the same: a child, a stale node.
        for (int k = 0; k < 2; ++k) {
            Tree& t = scenes[k]->tree;
            EXPECT_EQ(t.try_lay_out_alone(rows[k][0], Size2{100.0f, std::nullopt}, scenes[k]->measurer).error,
                      EditError::NotRoot);
            const NodeId gone = t.create_node();
            t.destroy(gone);
            EXPECT_EQ(t.try_lay_out_alone(gone, Size2{100.0f, std::nullopt}, scenes[k]->measurer).error, EditError::Stale);
        }
        skipped += one.tree.skipped_passes;
        EXPECT_EQ(two.tree.skipped_passes, 0u);
    }
    EXPECT_GT(skipped, 1000u);  // taken, not only compared
}

// A hosted root whose row came back while its host moved: settled in the same space, it still
// publishes at the new origin.
TEST(NodeCache, SettledHostedRootFollowsItsHost) {
    Scene one, two;
    two.tree.settled_roots = false;
    NodeId rows[2], roots[2], spacers[2], hosts[2];
    for (int k = 0; k < 2; ++k) {
        Scene& s = k == 0 ? one : two;
        const NodeId top = s.node(style([](Style& x) { x.flex_direction = FlexDirection::Column; }));
        spacers[k] = s.node(style([](Style& x) { x.height = px(10); }), top);
        const NodeId host = hosts[k] = s.node(style([](Style& x) { x.height = px(100); x.padding.left = px(3); }), top);
        roots[k] = s.node();
        rows[k] = s.node(style([](Style& x) { x.height = px(40); }), roots[k]);
        s.tree.set_viewport(top, Viewport::fixed(300.0f, 500.0f));
        s.tree.set_viewport(roots[k], Viewport::hosted(host));
        s.tree.set_scale(1.5f);
    }
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 2; ++k) {
            Scene& s = k == 0 ? one : two;
            s.tree.set_style(spacers[k], style([&](Style& x) { x.height = px(10.0f + 7.3f * float(round)); }));
            s.tree.clear_viewport(roots[k]);  // as a list's item root between its rows' layouts
            s.tree.detach(rows[k]);
            s.tree.append(roots[k], rows[k]);
            s.tree.set_viewport(roots[k], Viewport::hosted(hosts[k]));
            s.pass();
        }
        ASSERT_TRUE(sameChanges(one.tree.changes, two.tree.changes)) << "round " << round;
        ASSERT_TRUE(sameSlots(one.tree, two.tree)) << "round " << round;
        const Meta &a = one.tree.meta[roots[0].index], &b = two.tree.meta[roots[1].index];
        EXPECT_EQ(a.origin_y, 10.0f + 7.3f * float(round)) << "round " << round;
        EXPECT_EQ(a.origin_y, b.origin_y) << "round " << round;
        EXPECT_EQ(a.phase_y, b.phase_y) << "round " << round;
    }
    EXPECT_GT(one.tree.settled_layouts, 0u);
}

}  // namespace
}  // namespace uilayout
