// Inputs a script may build on purpose or by mistake: very deep chains, non-finite sizes,
// negative values and a measurer answering nonsense. Nothing may crash or hang.
#include "scene.h"

#include <core/log.h>
#include <core/page_memory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace uilayout {
namespace {

using testing::all;
using testing::px;
using testing::Scene;
using testing::style;

TEST(Hostile, DeepChainIsBuiltLaidOutDumpedAndDestroyed) {
    std::vector<std::string> warnings;
    pkgSetLogSink([&](int level, const char* text) {
        if (level == 2) warnings.emplace_back(text);
    });
    Scene s;
    constexpr int kDepth = 100000;
    const NodeId root = s.node(style([](Style& x) { x.flex_direction = FlexDirection::Column; }));
    std::vector<NodeId> chain{root};
    for (int i = 1; i < kDepth; ++i)
        chain.push_back(s.node(style([](Style& x) { x.flex_direction = FlexDirection::Column; x.padding.top = px(1); }),
                               chain.back()));
    s.text({5, 5}, 10, chain.back());
    s.layout(root, 100.0f, std::nullopt);
    s.tree.layout_epoch += 1;
    s.layout(root, 100.0f, std::nullopt);  // answered from the root's cache: nothing hidden again
    s.tree.layout_epoch += 1;
    s.tree.mark_dirty(chain.back());
    s.layout(root, 100.0f, std::nullopt);
    pkgSetLogSink({});
    ASSERT_EQ(warnings.size(), 2u);  // one per root and pass
    EXPECT_NE(warnings[0].find("512 levels"), std::string::npos);
    EXPECT_FLOAT_EQ(s.box(chain[kMaxLayoutDepth]).width, 100);   // the deepest laid-out level
    EXPECT_EQ(s.box(chain[kMaxLayoutDepth + 1]).width, 0.0f);  // hidden below it
    EXPECT_FLOAT_EQ(s.box(root).height, float(kMaxLayoutDepth));

    // The short form walks every node too, counting those it does not write.
    EXPECT_NE(s.tree.dump(false).find("\u2026 99998 more nodes under n0 "), std::string::npos);
    EXPECT_TRUE(s.tree.leads_to(chain.back(), root));
    s.tree.destroy(root);
    EXPECT_EQ(s.tree.free.size(), size_t(kDepth) + 1);
}

// Every published value of every live node is finite.
void expectFinite(const Tree& t) {
    size_t bad = 0;
    for (uint32_t i = 0; i < t.layouts.size(); ++i) {
        const NodeLayout& l = t.layouts[i];
        float sum = l.x + l.y + l.width + l.height + l.content_width + l.content_height;
        for (int e = 0; e < 4; ++e) sum += l.margin[e] + l.padding[e] + l.border[e];
        // A sum of finite values may still overflow: test each one when it does.
        if (!std::isfinite(sum))
            for (const float v : {l.x, l.y, l.width, l.height, l.content_width, l.content_height})
                bad += !std::isfinite(v);
    }
    EXPECT_EQ(bad, 0u);
}

TEST(Hostile, DeepChainWithVariablesInAViewport) {
    pkgSetLogSink([](int, const char*) {});
    Scene s;
    constexpr int kDepth = 100000;
    const Style uses = style([](Style& x) {
        x.flex_direction = FlexDirection::Column;
        x.padding.top = Length::variable(1, 0);
        x.margin.left = *Length::calc(std::vector<Op>{{2, 1, 0.5f}, {0, 0, 1}, {4, 0, 0}}).length;
    });
    const NodeId root = s.node(uses);
    std::vector<NodeId> chain{root};
    for (int i = 1; i < kDepth; ++i) chain.push_back(s.node(uses, chain.back()));
    s.tree.set_viewport(root, Viewport::fixed(100, std::nullopt));
    s.tree.set_global(0, 1);
    for (int i = 0; i < kDepth; i += 10000) s.tree.set_var(chain[size_t(i)], 1, float(i));
    // Every node holds a value of its own (of a variable no style reads): reading the others
    // must not walk past all of them.
    for (const NodeId n : chain) s.tree.set_var(n, 2, 1);
    s.pass();
    EXPECT_EQ(s.tree.changes.size(), size_t(kDepth));
    EXPECT_EQ(s.tree.var(chain.back(), 1), 90000);
    EXPECT_EQ(s.pub(chain[1]).y, 1);  // the root's padding: variable 0
    // A change at the top reaches the whole chain; the next idle pass touches nothing.
    s.tree.set_global(0, 2);
    s.tree.set_var(chain[300], 1, 7);
    s.pass();
    EXPECT_EQ(s.pub(chain[1]).y, 2);
    EXPECT_EQ(s.box(chain[301]).x, 4.5f);  // 7 / 2 + 1, published snapped to a whole pixel
    EXPECT_EQ(std::fabs(s.pub(chain[301]).x - 4.5f), 0.5f);
    s.pass();
    EXPECT_TRUE(s.tree.changes.empty());
    expectFinite(s.tree);
    pkgSetLogSink({});
}

TEST(Hostile, LongHostingChainGivenInReverse) {
    Scene s;
    constexpr int kRoots = 10000;
    std::vector<NodeId> roots, slots;
    for (int i = 0; i < kRoots; ++i) {
        roots.push_back(s.node(style([](Style& x) { x.padding.left = px(0.25f); })));
        slots.push_back(s.node(style([](Style& x) { x.flex_grow = 1; }), roots.back()));
    }
    s.tree.set_var(roots[0], 9, 3);
    for (int i = kRoots - 1; i > 0; --i) s.tree.set_viewport(roots[size_t(i)], Viewport::hosted(slots[size_t(i) - 1]));
    s.tree.set_viewport(roots[0], Viewport::fixed(1e30f, 50));
    // The last root cannot host the first, through 10,000 links.
    EXPECT_EQ(s.tree.try_set_scope_host(roots[0], slots.back()).error, EditError::Cycle);
    s.pass();
    EXPECT_EQ(s.tree.changes.front().node, roots[0]);  // host trees first
    EXPECT_EQ(s.tree.changes.size(), size_t(2 * kRoots));
    EXPECT_EQ(s.tree.var(slots.back(), 9), 3);
    // Each root sits 0.25 further right; a slot's published x is the step its snapped edge takes.
    EXPECT_EQ(s.pub(slots[1]).x, 1);  // 0.5 snaps to 1, its root's 0.25 to 0
    EXPECT_EQ(s.pub(slots[3]).x, 0);  // 1 and 0.75 both snap to 1
    EXPECT_EQ(s.tree.meta[roots.back().index].origin_x, 0.25f * (kRoots - 1));
    s.pass();
    EXPECT_TRUE(s.tree.changes.empty());
    // Moving the first root's content by a fraction revisits the whole chain.
    s.tree.set_style(roots[0], style([](Style& x) { x.padding.left = px(0.5f); }));
    s.pass();
    EXPECT_GT(s.tree.changes.size(), 1u);
    expectFinite(s.tree);
}

struct Liar final : Measurer {
    float answer;
    explicit Liar(float a) : answer(a) {}
    MeasureOutput measure(NodeId, const MeasureRequest&) override { return {answer, answer, answer}; }
};

TEST(Hostile, NonFiniteAndNegativeValues) {
    const Style cases[] = {
        style([](Style& x) { x.width = px(float(1e39)); x.height = px(float(1e39)); }),
        style([](Style& x) { x.width = px(-INFINITY); x.min_width = px(NAN); x.max_height = px(-5); }),
        style([](Style& x) { x.padding = all(-20); x.border = all(-3); x.flex_grow = -4; x.flex_shrink = -1; }),
        style([](Style& x) { x.aspect_ratio = -1.0f; x.width = px(10); }),
        style([](Style& x) { x.margin = all(NAN); x.flex_basis = px(INFINITY); x.flex_grow = INFINITY; }),
        style([](Style& x) { x.flex_wrap = FlexWrap::Wrap; x.column_gap = px(NAN); x.row_gap = px(-INFINITY); }),
    };
    for (const float answer : {INFINITY, NAN, -INFINITY, -1.0f}) {
        for (const Style& c : cases) {
            SCOPED_TRACE(answer);
            Tree t;
            Liar liar(answer);
            const NodeId root = t.create_node_with_style(style([](Style& x) { x.flex_wrap = FlexWrap::Wrap; }));
            for (int i = 0; i < 3; ++i) {
                const NodeId box = t.create_node_with_style(c);
                t.append(root, box);
                const NodeId text = t.create_node_with_style(c);
                t.set_measured(text, true);
                t.append(box, t.create_node_with_style(c));
                t.append(root, text);
            }
            t.layout_root(root, {300.0f, std::nullopt}, liar);
            t.layout_root(root, {std::nullopt, std::nullopt}, liar);
            t.set_viewport(root, Viewport::fixed(300, std::nullopt));
            t.set_scale(2);
            t.compute_layout(liar);
            expectFinite(t);
            for (const NodeLayout& l : t.computed)
                for (int e = 0; e < 4; ++e) {
                    EXPECT_TRUE(std::isfinite(l.margin[e]) && std::isfinite(l.padding[e]) && std::isfinite(l.border[e]));
                    EXPECT_GE(l.padding[e], 0.0f);
                    EXPECT_GE(l.border[e], 0.0f);
                }
            EXPECT_FALSE(t.dump(true).empty());
        }
    }
}

}  // namespace
}  // namespace uilayout

namespace uilayout {
namespace {

// Where the kernel refuses huge-page mappings (vm.max_map_count, a sandbox), rows of 1,000 and of
// 20,000 items (past the size at which the flex items' list asks for them) still lay out, each
// item in its place.
TEST(Hostile, RowsLayOutWhenHugePagesAreRefused) {
    core::refuseHugePages(true);
    for (const int count : {1000, 20000}) {
        SCOPED_TRACE(count);
        testing::Scene s;
        const NodeId row = s.node(testing::style([](Style& st) { st.flex_direction = FlexDirection::Row; }));
        std::vector<NodeId> items;
        for (int i = 0; i < count; ++i)
            items.push_back(s.node(testing::style([](Style& st) {
                st.width = testing::px(10);
                st.height = testing::px(5);
                st.flex_shrink = 0;
            }), row));
        s.layout(row, std::nullopt, std::nullopt);
        EXPECT_FLOAT_EQ(s.box(row).width, 10.0f * float(count));
        for (int i = 0; i < count; i += count / 10) EXPECT_FLOAT_EQ(s.box(items[size_t(i)]).x, 10.0f * float(i));
    }
    core::refuseHugePages(false);
}

}  // namespace
}  // namespace uilayout
