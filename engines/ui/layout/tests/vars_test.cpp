// Layout variables, scope hosts, viewports and scale: where a value comes from, what a change
// queues and re-resolves, and the checks on root relations.
#include "scene.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace uilayout {
namespace {

using testing::px;
using testing::Scene;
using testing::style;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Vars, OwnValuesShadowInheritedOnesOverTreeWideValues) {
    Tree t;
    const NodeId parent = t.create_node();
    const NodeId child = t.create_node();
    const NodeId grandchild = t.create_node();
    t.append(parent, child);
    t.append(child, grandchild);
    t.set_global(3, 7);
    EXPECT_EQ(t.var(grandchild, 3), 7);  // nothing set on the way up
    t.set_var(parent, 3, 10);
    t.set_var(child, 3, 20);
    EXPECT_EQ(t.var(grandchild, 3), 20);
    EXPECT_EQ(t.var(parent, 3), 10);
    t.set_var(child, 3, std::nullopt);
    EXPECT_EQ(t.var(grandchild, 3), 10);
    t.set_var(parent, 3, std::nullopt);
    EXPECT_EQ(t.var(grandchild, 3), 7);
    // Removal moves the last entry into the gap: the other values stay.
    t.set_var(child, 1, 1);
    t.set_var(child, 2, 2);
    t.set_var(child, 4, 4);
    t.set_var(child, 1, std::nullopt);
    EXPECT_EQ(t.var(child, 2), 2);
    EXPECT_EQ(t.var(child, 4), 4);
    EXPECT_EQ(t.var(child, 1), 0);
}

TEST(Vars, HostedRootTakesItsViewportHostBeforeItsScopeHost) {
    Tree t;
    const NodeId screen = t.create_node();
    const NodeId slot = t.create_node();
    const NodeId theme = t.create_node();
    const NodeId widget = t.create_node();
    const NodeId inner = t.create_node();
    t.append(screen, slot);
    t.append(widget, inner);
    t.set_var(screen, 5, 50);
    t.set_var(theme, 5, 60);
    t.set_scope_host(widget, theme);
    EXPECT_EQ(t.var(inner, 5), 60);
    t.set_viewport(widget, Viewport::hosted(slot));
    EXPECT_EQ(t.var(inner, 5), 50);
    t.clear_viewport(widget);
    EXPECT_EQ(t.var(inner, 5), 60);
    t.set_scope_host(widget, std::nullopt);
    EXPECT_FALSE(t.scope_host(widget));
    EXPECT_EQ(t.var(inner, 5), 0);
}

TEST(Vars, WhatAChangeQueues) {
    Tree t;
    const NodeId n = t.create_node();
    t.set_var(n, 1, 8);
    EXPECT_EQ(t.pending.size(), 1u);
    Scene s;  // only for its measurer
    t.compute_layout(s.measurer);
    EXPECT_TRUE(t.pending.empty());
    t.set_var(n, 1, 8);  // equal: nothing
    EXPECT_TRUE(t.pending.empty());
    t.set_var(n, 2, std::nullopt);  // removing what is not there: nothing
    EXPECT_TRUE(t.pending.empty());
    for (int i = 0; i < 2; ++i) {  // NaN never equals itself
        t.set_var(n, 1, kNaN);
        EXPECT_EQ(t.pending.size(), 1u);
        t.compute_layout(s.measurer);
    }
    // Tree-wide values: the changed bit only when the bits differ (NaN == NaN bitwise, -0 != 0).
    t.set_global(4, kNaN);
    EXPECT_EQ(t.globals_changed, uint64_t(1) << 4);
    t.globals_changed = 0;
    t.set_global(4, kNaN);
    EXPECT_EQ(t.globals_changed, 0u);
    t.set_global(0, -0.0f);
    EXPECT_EQ(t.globals_changed, 1u);
}

TEST(Vars, QueueKeepsOneEntryPerNodeAndKind) {
    Tree t;
    const NodeId root = t.create_node();
    Style uses;
    uses.width = Length::variable(1, 1);
    std::vector<NodeId> kids;
    for (int i = 0; i < 10; ++i) {
        kids.push_back(t.create_node_with_style(uses));
        t.append(root, kids.back());
    }
    // A server that builds UI it never lays out: restyles, moves and variable changes forever.
    for (int round = 0; round < 1000; ++round) {
        for (const NodeId k : kids) {
            t.set_var(k, VarId(round % 64), float(round));
            t.detach(k);
            t.append(root, k);
            t.restyled(k);
        }
        const NodeId temp = t.create_node_with_style(uses);
        t.append(kids[0], temp);
        t.destroy(temp);  // its slot's next node reuses the entries
    }
    EXPECT_LE(t.pending.size(), 2u * t.meta.size());
    // The masks were merged, not lost: every node's Scope entry holds every variable it set.
    for (const Pending& p : t.pending) {
        if (p.node == kids[3] && p.kind == Pending::Kind::Scope) {
            EXPECT_EQ(p.mask, ~uint64_t(0));
        }
    }
}

TEST(Vars, AVariableChangeReResolvesOnlyTheStylesUsingIt) {
    Scene s;
    const NodeId root = s.node(style([](Style& x) { x.flex_direction = FlexDirection::Column; }));
    const NodeId a = s.node(style([](Style& x) { x.width = Length::variable(2, 1); x.height = px(5); }), root);
    const NodeId b = s.node(style([](Style& x) { x.width = Length::variable(1, 2); x.height = px(5); }), root);
    const NodeId shadow = s.node({}, root);
    const NodeId c = s.node(style([](Style& x) {
        x.width = *Length::calc(std::vector<Op>{{2, 1, 1}, {0, 0, 4}, {4, 0, 0}}).length;  // var1 + 4px
        x.height = px(5);
    }), shadow);
    s.tree.set_viewport(root, Viewport::fixed(100, std::nullopt));
    s.tree.set_global(1, 8);
    s.tree.set_var(shadow, 1, 3);
    s.pass();
    EXPECT_EQ(s.pub(a).width, 16);
    EXPECT_EQ(s.pub(c).width, 7);
    const uint32_t stampB = s.tree.meta[b.index].resolve_stamp;
    const uint32_t stampC = s.tree.meta[c.index].resolve_stamp;

    // A node's value spreads through its scope; `shadow` holds its own, so c is not visited.
    s.tree.set_var(root, 1, 9);
    s.pass();
    EXPECT_EQ(s.pub(a).width, 18);
    ASSERT_EQ(s.tree.changes.size(), 1u);  // `a` alone: b does not use it, c sees the shadowing value
    EXPECT_EQ(s.tree.changes[0].node, a);
    EXPECT_TRUE(s.tree.changes[0].resized);
    EXPECT_EQ(s.tree.meta[b.index].resolve_stamp, stampB);
    EXPECT_EQ(s.tree.meta[c.index].resolve_stamp, stampC);

    // The shadowing value itself reaches its scope; back to the old value publishes the old box.
    s.tree.set_var(shadow, 1, 6);
    s.pass();
    EXPECT_EQ(s.pub(c).width, 10);
    s.tree.set_var(root, 1, std::nullopt);  // back to the tree-wide 8
    s.pass();
    EXPECT_EQ(s.pub(a).width, 16);
    s.tree.set_global(1, 9);  // tree-wide: every node using it is resolved, `a` alone changes
    s.pass();
    EXPECT_EQ(s.pub(a).width, 18);
    EXPECT_EQ(s.tree.changes.size(), 1u);
    EXPECT_EQ(s.pub(c).width, 10);
    // Dropping the variable from the style drops the resolved copy.
    s.tree.set_style(a, style([](Style& x) { x.width = px(30); x.height = px(5); }));
    EXPECT_FALSE(s.tree.styles[a.index].resolved);
    s.pass();
    EXPECT_EQ(s.pub(a).width, 30);
}

// Own values set without queued work while nothing below uses them, against set_var, as uses
// arrive between the change and the pass: by a restyle, an insert, a scope host and a hosted
// viewport. Layouts must agree bit for bit after every pass.
TEST(Vars, UnusedChangesQueueNothingAndLayOutAlike) {
    Scene one, two;
    Scene* scenes[2] = {&one, &two};
    NodeId top[2], mid[2], leaf[2], loose[2], widget[2];
    for (int k = 0; k < 2; ++k) {
        Scene& s = *scenes[k];
        top[k] = s.node(style([](Style& x) { x.flex_direction = FlexDirection::Column; }));
        mid[k] = s.node({}, top[k]);
        leaf[k] = s.node(style([](Style& x) { x.height = px(10); }), mid[k]);
        loose[k] = s.node(style([](Style& x) { x.height = px(5); }));
        widget[k] = s.node(style([](Style& x) { x.height = px(6); }));
        s.tree.set_viewport(top[k], Viewport::fixed(200.0f, 400.0f));
    }
    for (int step = 0; step < 8; ++step) {
        const float value = float(3 + step * 2);
        for (int k = 0; k < 2; ++k) {
            Tree& t = scenes[k]->tree;
            const size_t before = t.pending.size();
            if (k == 0) t.set_var_unused(mid[k], 1, value);
            else t.set_var(mid[k], 1, value);
            if (k == 0 && !(t.meta[mid[k].index].uses & 2u)) {
                EXPECT_EQ(t.pending.size(), before) << "step " << step;
            }
            switch (step) {
            case 1: t.set_style(leaf[k], style([](Style& x) { x.height = Length::variable(2, 1); })); break;
            case 3:
                t.set_style(loose[k], style([](Style& x) { x.width = Length::variable(1, 1); }));
                t.append(mid[k], loose[k]);
                break;
            case 5:
                t.set_style(widget[k], style([](Style& x) { x.width = Length::variable(3, 1); }));
                t.set_scope_host(widget[k], mid[k]);
                t.set_viewport(widget[k], Viewport::fixed(50.0f, std::nullopt));
                break;
            case 6: t.set_var_unused(widget[k], 1, std::nullopt); break;
            default: break;
            }
        }
        one.pass();
        two.pass();
        for (size_t i = 0; i < one.tree.computed.size(); ++i)
            ASSERT_EQ(std::memcmp(&one.tree.layouts[i], &two.tree.layouts[i], sizeof(NodeLayout)), 0)
                << "step " << step << " slot " << i;
    }
    EXPECT_EQ(one.tree.layout(leaf[0]).height, 2.0f * 17.0f);
    EXPECT_EQ(one.tree.layout(loose[0]).width, 17.0f);
    EXPECT_EQ(one.tree.layout(widget[0]).width, 3.0f * 17.0f);
}

TEST(Vars, AQueuedNodeDestroyedFirstIsSkipped) {
    Scene s;
    const NodeId root = s.node();
    s.tree.set_viewport(root, Viewport::fixed(50, 50));
    const NodeId doomed = s.node(style([](Style& x) { x.width = Length::variable(1, 0); }), root);
    s.tree.set_var(doomed, 0, 5);
    s.tree.destroy(doomed);
    s.pass();
    EXPECT_FALSE(s.tree.contains(doomed));
    // The slot's next node reuses the entry and is resolved.
    const NodeId next = s.node(style([](Style& x) { x.width = Length::variable(1, 0); }), root);
    EXPECT_EQ(next.index, doomed.index);
    s.tree.set_global(0, 12);
    s.pass();
    EXPECT_EQ(s.pub(next).width, 12);
}

TEST(Roots, RelationChecks) {
    Tree t;
    const NodeId a = t.create_node();
    const NodeId aChild = t.create_node();
    const NodeId b = t.create_node();
    const NodeId bChild = t.create_node();
    const NodeId dead = t.create_node();
    t.append(a, aChild);
    t.append(b, bChild);
    t.destroy(dead);
    t.set_viewport(b, Viewport::hosted(aChild));  // b's tree hangs off a's

    struct Case {
        const char* what;
        EditResult result;
        std::optional<EditError> expected;
    };
    const std::string before = t.dump(true);
    const Case cases[] = {
        {"viewport on a child", t.try_set_viewport(aChild, Viewport::fixed(1, 1)), EditError::NotRoot},
        {"scope host on a child", t.try_set_scope_host(bChild, a), EditError::NotRoot},
        {"stale root", t.try_set_viewport(dead, Viewport::fixed(1, 1)), EditError::Stale},
        {"stale host", t.try_set_viewport(a, Viewport::hosted(dead)), EditError::Stale},
        {"stale scope host", t.try_set_scope_host(a, dead), EditError::Stale},
        {"hosted in its own child", t.try_set_viewport(a, Viewport::hosted(aChild)), EditError::Cycle},
        {"hosted in itself", t.try_set_viewport(a, Viewport::hosted(a)), EditError::Cycle},
        {"through a host chain", t.try_set_viewport(a, Viewport::hosted(bChild)), EditError::Cycle},
        {"scoped through a host chain", t.try_set_scope_host(a, bChild), EditError::Cycle},
        {"viewport root as a child", t.try_append(aChild, b), EditError::ViewportRoot},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result.error, c.expected) << c.what;
    EXPECT_EQ(t.dump(true), before);  // refusals change nothing

    // A Fixed axis that is not finite is undefined.
    t.set_viewport(a, Viewport::fixed(kNaN, 300));
    EXPECT_FALSE(t.meta[a.index].viewport->width);
    EXPECT_EQ(t.meta[a.index].viewport->height, 300);
    t.set_viewport(a, Viewport::fixed(kInf, -kInf));
    EXPECT_FALSE(t.meta[a.index].viewport->width || t.meta[a.index].viewport->height);
    EXPECT_EQ(t.live_roots.size(), 2u);
    t.clear_viewport(a);
    EXPECT_EQ(t.live_roots, std::vector<NodeId>{b});
    t.clear_viewport(a);  // already clear
    EXPECT_EQ(t.live_roots.size(), 1u);
}

TEST(Roots, SameViewportAgainLaysOutNothing) {
    Scene s;
    const NodeId root = s.node();
    s.text({10, 10}, 10, root);
    s.tree.set_viewport(root, Viewport::fixed(100, 100));
    EXPECT_GT(s.pass(), 0u);
    s.tree.set_viewport(root, Viewport::fixed(100, 100));
    EXPECT_FALSE(s.tree.needs_layout);
    s.tree.set_viewport(root, Viewport::fixed(100, kNaN));  // NaN: undefined, a change
    EXPECT_TRUE(s.tree.needs_layout);
}

TEST(Roots, ScaleIgnoresNonPositiveAndNonFiniteValues) {
    Scene s;
    const NodeId root = s.node();
    s.tree.set_viewport(root, Viewport::fixed(10, 10));
    s.pass();
    for (const float bad : {0.0f, -1.0f, kNaN, kInf, -kInf}) {
        s.tree.set_scale(bad);
        EXPECT_EQ(s.tree.scale, 1.0f) << bad;
        EXPECT_FALSE(s.tree.needs_layout) << bad;
    }
    s.tree.set_scale(std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(s.tree.scale, std::numeric_limits<float>::denorm_min());
    EXPECT_TRUE(s.tree.needs_layout_at(root));
    s.pass();
    s.tree.set_scale(2);
    EXPECT_TRUE(s.tree.needs_layout);
}

TEST(RootsDeath, FatalTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pkgSetLogSink([](int, const char* text) { fprintf(stderr, "%s\n", text); });
    Tree t;
    const NodeId a = t.create_node();
    const NodeId b = t.create_node();
    t.append(a, b);
    EXPECT_DEATH(t.set_viewport(b, Viewport::fixed(1, 1)), "Tree::set_viewport: only a root has a viewport");
    EXPECT_DEATH(t.set_scope_host(a, b), "Tree::set_scope_host: a node cannot be under itself");
    EXPECT_DEATH(t.set_var(a, 64, 1), "a variable id is below MAX_VARS");
    EXPECT_DEATH((void)t.var(a, 200), "a variable id is below MAX_VARS");
}

}  // namespace
}  // namespace uilayout
