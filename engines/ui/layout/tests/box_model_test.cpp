// Box model resolution and writing a node's box.
#include "box_model.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace uilayout {
namespace {

using testing::all;
using testing::px;
using testing::style;

TEST(BoxModel, ResolvesSizesLimitsAndEdges) {
    struct Case {
        const char* what;
        Style s;
        Size2 base;
        std::optional<float> width, height;
    };
    const Case cases[] = {
        {"content box adds padding and border",
         style([](Style& s) { s.width = px(100); s.padding = all(10); s.border = all(5); }), {}, 130.0f, std::nullopt},
        {"border box keeps its size",
         style([](Style& s) { s.width = px(100); s.padding = all(10); s.border = all(5);
                              s.box_sizing = BoxSizing::BorderBox; }), {}, 100.0f, std::nullopt},
        {"never below padding and border",
         style([](Style& s) { s.width = px(10); s.padding = all(20); s.box_sizing = BoxSizing::BorderBox; }), {},
         40.0f, std::nullopt},
        {"minimum above maximum wins",
         style([](Style& s) { s.width = px(50); s.min_width = px(80); s.max_width = px(60); }), {}, 80.0f, std::nullopt},
        {"negative width is 0 plus padding",
         style([](Style& s) { s.width = px(-30); s.padding = all(3); }), {}, 6.0f, std::nullopt},
        {"percent width without a base", style([](Style& s) { s.width = Length::percent(50); }), {}, std::nullopt,
         std::nullopt},
        {"ratio fills the height",
         style([](Style& s) { s.width = px(200); s.aspect_ratio = 2.0f; s.box_sizing = BoxSizing::BorderBox; }), {},
         200.0f, 100.0f},
        {"ratio ignored with both sizes",
         style([](Style& s) { s.width = px(200); s.height = px(10); s.aspect_ratio = 2.0f; }), {}, 200.0f, 10.0f},
        {"ratio 0 ignored", style([](Style& s) { s.width = px(200); s.aspect_ratio = 0.0f; }), {}, 200.0f, std::nullopt},
        {"ratio -1 ignored", style([](Style& s) { s.width = px(200); s.aspect_ratio = -1.0f; }), {}, 200.0f,
         std::nullopt},
        {"ratio inf ignored", style([](Style& s) { s.width = px(200); s.aspect_ratio = INFINITY; }), {}, 200.0f,
         std::nullopt},
        {"ratio NaN ignored", style([](Style& s) { s.width = px(200); s.aspect_ratio = NAN; }), {}, 200.0f,
         std::nullopt},
        {"content-box ratio",
         style([](Style& s) { s.height = px(30); s.aspect_ratio = 2.0f; s.padding = all(5); }), {}, 70.0f, 40.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BoxModel m = BoxModel::resolve(c.s, c.base, Axes::Both);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
    }

    Style edges;
    edges.padding = {Length::percent(10), Length::percent(10), px(-4), px(NAN)};
    edges.margin = {px(-7), Length::auto_(), Length::percent(10), px(0)};
    const BoxModel m = BoxModel::resolve(edges, Size2{200.0f, 1000.0f}, Axes::Both);
    EXPECT_EQ(m.padding, (Edges<float>{20, 20, 0, 0}));  // vertical percentages use the width
    EXPECT_EQ(m.margin, (Edges<float>{-7, 0, 20, 0}));
    EXPECT_EQ(m.margin_auto, (Edges<bool>{false, true, false, false}));
    const BoxModel noBase = BoxModel::resolve(edges, Size2{}, Axes::Both);
    EXPECT_EQ(noBase.padding.left, 0.0f);
    EXPECT_FALSE(noBase.margin_auto.right);

    // Only the asked axis is read.
    Style both = style([](Style& s) { s.width = px(10); s.height = px(20); });
    EXPECT_FALSE(BoxModel::resolve(both, {}, Axes::HeightOnly).width);
    EXPECT_FALSE(BoxModel::resolve(both, {}, Axes::WidthOnly).height);
}

TEST(BoxModel, FinishSanitisesEdgesAndHideEmptiesSubtrees) {
    Tree t;
    const NodeId a = t.create_node();
    const NodeId b = t.create_node();
    t.append(a, b);
    BoxModel m;
    m.margin = {NAN, 1, 2, 3};
    m.padding = {INFINITY, 0, 4, 0};
    m.border = {1, 1, 1, 1};
    const auto [w, h] = finish(t, a.index, m, 50, 40, 10, 0);
    EXPECT_EQ(w, 48.0f);  // unsanitised borders are finite here
    EXPECT_EQ(h, 38.0f);
    const NodeLayout& l = t.computed[a.index];
    EXPECT_EQ(l.margin[0], 0.0f);
    EXPECT_EQ(l.margin[3], 3.0f);
    EXPECT_EQ(l.padding[0], std::numeric_limits<float>::max());
    EXPECT_EQ(l.border[0], 1.0f);
    m.margin = {1e30f, -1e30f, 5, 0};  // large but finite: unchanged
    finish(t, a.index, m, 50, 40, 10, 0);
    EXPECT_EQ(l.margin[0], 1e30f);
    EXPECT_EQ(l.margin[1], -1e30f);
    EXPECT_EQ(l.content_width, 48.0f);   // the content fits: the padding box
    EXPECT_EQ(l.content_height, 38.0f);

    t.computed[b.index].width = 9;
    t.caches[b.index].layout_entry = std::pair{LayoutRequest{}, LayoutOutput{}};
    hide(t, a.index);
    EXPECT_EQ(t.computed[a.index].width, 0.0f);
    EXPECT_EQ(t.computed[b.index].width, 0.0f);
    EXPECT_FALSE(t.caches[b.index].layout_entry);
}

}  // namespace
}  // namespace uilayout
