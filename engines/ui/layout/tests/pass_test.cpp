// The layout pass: which roots are laid out, a root's space from its viewport, skipping unchanged
// roots, snapping to device pixels and the change list.
#include "scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace uilayout {
namespace {

using testing::all;
using testing::px;
using testing::Scene;
using testing::style;

constexpr float kMax = std::numeric_limits<float>::max();

struct Flags {
    bool moved, resized, other;
};

// The change record of a node in the last pass, if any.
std::optional<Flags> changeOf(const Tree& t, NodeId n) {
    for (const Change& c : t.changes)
        if (c.node == n) return Flags{c.moved, c.resized, c.other};
    return std::nullopt;
}

TEST(Pass, RootSizing) {
    struct Case {
        const char* what;
        Style root;
        std::optional<float> width, height;
        float x, y, w, h;
    };
    const Case cases[] = {
        {"undefined width: max-content", {}, std::nullopt, 100, 0, 0, 30, 100},
        {"400 less margins 10", style([](Style& s) { s.margin = all(10); }), 400, 100, 10, 10, 380, 80},
        {"margins clamped by max-width",
         style([](Style& s) { s.margin = all(10); s.max_width = px(200); }), 400, 100, 10, 10, 200, 80},
        {"inset left", style([](Style& s) { s.inset.left = px(20); s.margin.left = px(3); }), 100, 10, 23, 0, 97, 10},
        {"inset right alone", style([](Style& s) { s.inset.right = px(20); s.margin.left = px(3); }), 100, 10, -17, 0,
         97, 10},
        {"inset top in percent", style([](Style& s) { s.inset.top = Length::percent(10); }), 100, 50, 0, 5, 100, 50},
        {"absolute ignores insets",
         style([](Style& s) { s.position = Position::Absolute; s.inset.left = px(20); }), 100, 10, 0, 0, 100, 10},
        {"display none: zeros", style([](Style& s) { s.display = Display::None; s.margin = all(5); }), 100, 100, 0,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        Scene s;
        const NodeId root = s.node(c.root);
        const NodeId leaf = s.text({10, 20}, 10, root);
        s.tree.set_viewport(root, Viewport::fixed(c.width, c.height));
        s.pass();
        const NodeLayout& l = s.pub(root);
        EXPECT_EQ(l.x, c.x) << c.what;
        EXPECT_EQ(l.y, c.y) << c.what;
        EXPECT_EQ(l.width, c.w) << c.what;
        EXPECT_EQ(l.height, c.h) << c.what;
        // First publish: every node is a Change, in depth-first order.
        ASSERT_EQ(s.tree.changes.size(), 2u) << c.what;
        EXPECT_EQ(s.tree.changes[0].node, root);
        EXPECT_EQ(s.tree.changes[1].node, leaf);
        EXPECT_TRUE(s.tree.meta[leaf.index].laid_out);
    }
}

TEST(Pass, UnchangedRootsCostNothing) {
    Scene s;
    const NodeId root = s.node(style([](Style& x) { x.flex_wrap = FlexWrap::Wrap; }));
    for (int i = 0; i < 20; ++i) s.text({7, 9, 11}, 10, root);
    s.tree.set_viewport(root, Viewport::fixed(40, std::nullopt));
    EXPECT_GT(s.pass(), 0u);
    EXPECT_EQ(s.tree.changes.size(), 21u);

    // An idle pass publishes nothing.
    EXPECT_EQ(s.pass(), 0u);
    EXPECT_TRUE(s.tree.changes.empty());
    EXPECT_EQ(s.tree.layout_epoch, 1u);

    // The UI core's frame: viewport set, pass, viewport cleared. With every cache emptied behind
    // the tree's back, a root that were laid out would have to measure again.
    for (Cache& c : s.tree.caches) c.clear();
    for (int frame = 0; frame < 3; ++frame) {
        s.tree.set_viewport(root, Viewport::fixed(40, std::nullopt));
        EXPECT_EQ(s.pass(), 0u);
        EXPECT_TRUE(s.tree.changes.empty());
        s.tree.clear_viewport(root);
        EXPECT_TRUE(s.tree.live_roots.empty());
    }

    // Another width lays out again although no node is dirty; the same width again does nothing.
    s.tree.set_viewport(root, Viewport::fixed(60, std::nullopt));
    EXPECT_GT(s.pass(), 0u);
    EXPECT_FALSE(s.tree.changes.empty());
    s.tree.set_viewport(root, Viewport::fixed(60, std::nullopt));
    EXPECT_EQ(s.pass(), 0u);
    EXPECT_TRUE(s.tree.changes.empty());
}

TEST(Pass, SnappingToDevicePixels) {
    struct Case {
        const char* what;
        float scale, x, width;
        bool measured;
        float pubX, pubW;
    };
    const Case cases[] = {
        {"scale 2: 20.6 device pixels snap to 21", 2, 10.3f, 4, false, 10.5f, 4},
        {"unmeasured 10.2 at 0.6", 1, 0.6f, 10.2f, false, 1, 10},
        {"measured 10.2 at 0.6 never smaller", 1, 0.6f, 10.2f, true, 1, 11},
        {"half-way snaps up", 1, 0.5f, 1, false, 1, 1},
        {"sliver at a pixel edge", 1, 0.5f, 0.2f, false, 1, 0},
    };
    for (const Case& c : cases) {
        Scene s;
        s.tree.set_scale(c.scale);
        const NodeId root = s.node(style([&](Style& x) { x.padding.left = px(c.x); x.align_items = AlignItems::FlexStart; }));
        const NodeId leaf = c.measured ? s.text({c.width}, 10, root)
                                       : s.node(style([&](Style& x) { x.width = px(c.width); x.height = px(3); }), root);
        s.tree.set_viewport(root, Viewport::fixed(100, 100));
        s.pass();
        EXPECT_EQ(s.pub(leaf).x, c.pubX) << c.what;
        EXPECT_EQ(s.pub(leaf).width, c.pubW) << c.what;
    }
}

TEST(Pass, ChangeFlags) {
    Scene s;
    const NodeId root = s.node(style([](Style& x) { x.align_items = AlignItems::FlexStart; }));
    const NodeId a = s.node(style([](Style& x) { x.width = px(10); x.height = px(10); }), root);
    const NodeId b = s.node(style([](Style& x) { x.width = px(10); x.height = px(10); }), root);
    s.tree.set_viewport(root, Viewport::fixed(100, 100));
    s.pass();
    struct Case {
        const char* what;
        std::function<void(Style&)> edit;
        std::optional<Flags> a, b;
    };
    const Case cases[] = {
        {"relative offset: moved", [](Style& x) { x.inset.left = px(5); }, Flags{true, false, false}, std::nullopt},
        {"wider: resized, content, and b moved", [](Style& x) { x.width = px(20); }, Flags{false, true, true},
         Flags{true, false, false}},
        {"border-box padding: other", [](Style& x) { x.box_sizing = BoxSizing::BorderBox; x.padding.top = px(2); },
         Flags{false, false, true}, std::nullopt},
        {"margin: moved and other", [](Style& x) { x.margin.top = px(4); }, Flags{true, false, true}, std::nullopt},
    };
    for (const Case& c : cases) {
        Style st = style([](Style& x) { x.width = px(10); x.height = px(10); });
        c.edit(st);
        s.tree.set_style(a, st);
        s.pass();
        const auto fa = changeOf(s.tree, a), fb = changeOf(s.tree, b);
        auto bits = [](const std::optional<Flags>& f) { return f ? f->moved * 4 + f->resized * 2 + f->other : -1; };
        EXPECT_EQ(bits(fa), bits(c.a)) << c.what;
        EXPECT_EQ(bits(fb), bits(c.b)) << c.what;
        s.tree.set_style(a, style([](Style& x) { x.width = px(10); x.height = px(10); }));
        s.pass();
    }
}

TEST(Pass, HostedRootFollowsItsHost) {
    Scene s;
    const NodeId screen = s.node(style([](Style& x) { x.align_items = AlignItems::FlexStart; }));
    const NodeId slot = s.node(style([](Style& x) {
        x.width = px(200); x.height = px(100); x.padding = all(5); x.border = all(1);
    }), screen);
    const NodeId widget = s.node(style([](Style& x) { x.align_items = AlignItems::FlexStart; x.padding.left = px(0.3f); }));
    const NodeId leaf = s.node(style([](Style& x) { x.width = px(10); x.height = px(10); }), widget);
    // Given in reverse order: the host's tree is still laid out first.
    s.tree.set_viewport(widget, Viewport::hosted(slot));
    s.tree.set_viewport(screen, Viewport::fixed(1000, 1000));
    s.pass();
    EXPECT_EQ(s.pub(widget).width, 200);  // the host's content box
    EXPECT_EQ(s.pub(widget).height, 100);
    EXPECT_EQ(s.pub(widget).x, 0);  // relative to that box
    EXPECT_EQ(s.pub(leaf).x, 0);    // 6.3 snaps to 6, like the widget's 6
    EXPECT_EQ(s.tree.changes.front().node, screen);

    // A whole pixel: the widget's subtree publishes as before.
    s.tree.set_style(screen, style([](Style& x) { x.align_items = AlignItems::FlexStart; x.padding.left = px(1); }));
    s.pass();
    EXPECT_TRUE(changeOf(s.tree, slot));
    EXPECT_FALSE(changeOf(s.tree, widget));
    EXPECT_FALSE(changeOf(s.tree, leaf));
    // A fraction: the subtree is revisited, and the leaf's snapped position moves.
    s.tree.set_style(screen, style([](Style& x) { x.align_items = AlignItems::FlexStart; x.padding.left = px(1.4f); }));
    s.pass();
    EXPECT_FALSE(changeOf(s.tree, widget));
    ASSERT_TRUE(changeOf(s.tree, leaf));
    EXPECT_EQ(s.pub(leaf).x, 1);  // 7.7 snaps to 8 and the widget's 7.4 to 7
}

TEST(Pass, FarPositionsAreRevisitedEveryPass) {
    // Beyond 2^24 device pixels a position has no fraction left, so the phase cannot tell whether
    // the subtree may be skipped. The working layouts are poked to see which subtrees publish.
    for (const float x : {16777216.0f, 100.0f}) {
        Scene s;
        const NodeId root = s.node(style([&](Style& st) { st.margin.left = px(x); }));
        const NodeId child = s.node(style([](Style& st) { st.width = px(10); st.height = px(10); }), root);
        const NodeId grandchild = s.node(style([](Style& st) { st.width = px(5); st.height = px(5); }), child);
        s.tree.set_viewport(root, Viewport::fixed(std::nullopt, 100));
        s.pass();
        s.tree.computed[grandchild.index].x += 2;
        s.tree.needs_layout = true;
        s.pass();
        EXPECT_EQ(changeOf(s.tree, grandchild).has_value(), x >= 16777216.0f) << x;
    }
}

TEST(Pass, NonFiniteValuesArePublishedFinite) {
    Scene s;
    const NodeId root = s.node(style([](Style& x) { x.align_items = AlignItems::FlexStart; x.flex_wrap = FlexWrap::Wrap; }));
    const NodeId huge = s.node(style([](Style& x) { x.width = px(INFINITY); x.height = px(5); }), root);
    const NodeId wide = s.node(style([](Style& x) { x.width = px(3e38f); x.height = px(5); x.margin.left = px(3e38f); }), root);
    const NodeId nan = s.node(style([](Style& x) { x.width = px(NAN); x.height = px(NAN); x.margin.top = px(NAN); }), root);
    // A root is sized from its own style: an infinite width and a NaN offset.
    const NodeId infinite = s.node(style([](Style& x) { x.width = px(INFINITY); x.inset.top = px(NAN); }));
    s.tree.set_viewport(root, Viewport::fixed(100, 100));
    s.tree.set_viewport(infinite, Viewport::fixed(100, 100));
    s.pass();
    for (const NodeId n : {root, huge, wide, nan, infinite}) {
        const NodeLayout& l = s.pub(n);
        for (const float v : {l.x, l.y, l.width, l.height, l.content_width, l.content_height})
            EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= kMax) << n.index;
    }
    EXPECT_EQ(s.pub(infinite).width, kMax);
    EXPECT_EQ(s.pub(infinite).y, 0);
}

// A text tree of 100 wrapping lines of 99 words each: changing one word's text re-measures a few
// leaves and publishes only that line's changes.
TEST(Pass, OneLeafChangeInATextTree) {
    Scene s;
    const NodeId root = s.node(style([](Style& x) { x.flex_direction = FlexDirection::Column; }));
    std::vector<NodeId> rows;
    std::vector<std::vector<NodeId>> leaves;
    for (int r = 0; r < 100; ++r) {
        rows.push_back(s.node(style([](Style& x) { x.flex_wrap = FlexWrap::Wrap; }), root));
        leaves.emplace_back();
        for (int i = 0; i < 99; ++i) leaves.back().push_back(s.text({20, 20}, 10, rows.back()));
    }
    s.tree.set_viewport(root, Viewport::fixed(1000, std::nullopt));
    s.pass();
    EXPECT_EQ(s.tree.changes.size(), 1u + 100u + 9900u);

    const NodeId changed = leaves[50][10];
    s.measurer.set(changed, testing::Words{{20, 20, 20}, 10, std::nullopt});
    s.tree.mark_dirty(changed);
    const uint64_t measures = s.pass();
    EXPECT_LE(measures, 6u);
    EXPECT_TRUE(changeOf(s.tree, changed));
    for (const Change& c : s.tree.changes) {
        const auto parent = s.tree.parent(c.node);
        EXPECT_TRUE(c.node == rows[50] || (parent && *parent == rows[50])) << c.node.index;
    }
    EXPECT_EQ(s.pass(), 0u);
    EXPECT_TRUE(s.tree.changes.empty());
}

}  // namespace
}  // namespace uilayout
