// Inputs a script may build on purpose or by mistake: very deep chains, non-finite sizes,
// negative values and a measurer answering nonsense. Nothing may crash or hang.
#include "scene.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
