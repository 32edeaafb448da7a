// Box model resolution and writing a node's box.
#include "box_model.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace uilayout {
namespace {

using testing::all;
using testing::px;
using testing::style;

// Exact comparison works because the expected numbers are whole floats. After the table, one style
// checks how percentages, negatives, NaN and auto resolve on edges, and a last one checks that an
// axis left out stays empty.
TEST(BoxModel, ResolvesSizesLimitsAndEdges) {
    // An empty `width` or `height` demands that the axis stays unresolved, which is not the same
    // as 0. Each row passes an empty `base`, so a percentage has nothing to resolve against.
    struct Case {
        const char* what;
        Style s;
        Size2 base;
        std::optional<float> width, height;
    };
    // Rows that don't set `box_sizing` rely on content-box: 100 + 2*10 + 2*5 = 130. The last row
    // shows that the ratio applies to the content before padding is added: height 30 gives width
    // 60, and 10 of padding on each axis makes 70 by 40.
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
    // With a base of 200 by 1000, 10% gives 20 on both the left and the top; taking the height
    // would give 100 on top. Negative and NaN padding both end as 0.
    edges.padding = {Length::percent(10), Length::percent(10), px(-4), px(NAN)};
    // Unlike padding, a margin keeps its negative value. An auto margin reads as 0 and is told
    // apart from a real 0 only by its flag in `margin_auto`.
    edges.margin = {px(-7), Length::auto_(), Length::percent(10), px(0)};
    const BoxModel m = BoxModel::resolve(edges, Size2{200.0f, 1000.0f}, Axes::Both);
    EXPECT_EQ(m.padding, (Edges<float>{20, 20, 0, 0}));  // vertical percentages use the width
    EXPECT_EQ(m.margin, (Edges<float>{-7, 0, 20, 0}));
    EXPECT_EQ(m.margin_auto, (Edges<bool>{false, true, false, false}));
    // Without a base a percentage edge falls back to 0, and a percentage margin must not be
    // mistaken for an auto one.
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
    // One bad value per group, in slot 0: the NaN margin is stored as 0, while the infinite
    // padding is clamped to the largest float. The good values beside them must come through
    // unchanged.
    m.margin = {NAN, 1, 2, 3};
    m.padding = {INFINITY, 0, 4, 0};
    m.border = {1, 1, 1, 1};
    // The returned size is the box less its borders: 50 - 1 - 1 = 48 and 40 - 1 - 1 = 38. The
    // infinite padding plays no part in it.
    const auto [w, h] = finish(t, a.index, m, 50, 40, 10, 0);
    EXPECT_EQ(w, 48.0f);  // unsanitised borders are finite here
    EXPECT_EQ(h, 38.0f);
    // Held by reference, so the checks after each later `finish` call read what that call wrote.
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
    // 3e38 + 3e38 exceeds the float range and becomes infinite, so a finiteness test on the sum
    // alone would wrongly condemn good margins. Each edge has to be judged by itself.
    m.margin = {3e38f, 3e38f, -3e38f, 1};  // finite values whose sum overflows: unchanged too
    finish(t, a.index, m, 50, 40, 10, 0);
    EXPECT_EQ(l.margin[1], 3e38f);
    EXPECT_EQ(l.margin[2], -3e38f);
    EXPECT_EQ(l.padding[0], std::numeric_limits<float>::max());

    // The child gets a width and a stored layout first; otherwise the checks after `hide` could
    // pass on a node that was empty from the start.
    t.computed[b.index].width = 9;
    t.caches[b.index].layout_entry = std::pair{LayoutRequest{}, LayoutOutput{}};
    hide(t, a.index);
    EXPECT_EQ(t.computed[a.index].width, 0.0f);
    EXPECT_EQ(t.computed[b.index].width, 0.0f);
    EXPECT_FALSE(t.caches[b.index].layout_entry);
}

// Styles of every length kind, odd values (negative, NaN, infinite, -0) and all three axes
// settings, with and without percent bases: the in-place reading of pixel edges must give exactly
// what the general form gives.
TEST(BoxModel, PixelEdgesReadInPlaceMatchTheGeneralForm) {
    // The fixed seed gives the same styles on every run, so a failing index `i` can be reproduced.
    std::mt19937 rng(20261213);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    const float odd[] = {0.0f, -0.0f, 3.0f, 7.25f, -4.0f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // The bound must equal the length of `odd`: a larger one reads past the array, a smaller one
    // leaves the last values untested.
    auto value = [&] { return odd[pick(9)]; };
    // With `pixelsOnly` the kind is fixed and only the value is drawn. Otherwise five kinds are
    // equally likely, and a calc that is refused becomes 5%, so that branch still yields a usable
    // length.
    auto length = [&](bool pixelsOnly) -> Length {
        switch (pixelsOnly ? 1 : pick(5)) {
        case 0: return Length::auto_();
        case 1: return px(value());
        case 2: return Length::percent(value());
        case 3: return Length::variable(value(), 2);
        default: {
            const CalcResult r = Length::calc(std::vector<Op>{{1, 0, 10.0f}, {0, 0, value()}, {4, 0, 0}});
            return r.ok() ? *r.length : Length::percent(5);
        }
        }
    };
    // Comparing bit patterns lets a NaN match the same NaN and tells -0 from 0, where float
    // equality does the opposite. An empty optional maps to 0xA5A5A5A5, a tiny negative number, so
    // it doesn't pass for 0 or NaN.
    auto bits = [](const OptF& v) { return v ? std::bit_cast<uint32_t>(*v) : 0xFFFFFFFFu ^ 0x5A5A5A5Au; };
    auto edgeBits = [](const Edges<float>& e) {
        return std::array<uint32_t, 4>{std::bit_cast<uint32_t>(e.left), std::bit_cast<uint32_t>(e.top),
                                       std::bit_cast<uint32_t>(e.right), std::bit_cast<uint32_t>(e.bottom)};
    };
    int inPlace = 0;
    for (int i = 0; i < 20000; ++i) {
        Style s;
        // Mostly pixel edges (the in-place form), sometimes one edge of another kind.
        for (Edges<Length>* e : {&s.margin, &s.padding, &s.border}) {
            // Drawn once per group, so three groups in four are all pixels. In the others each
            // edge draws its own kind, which can also turn out to be pixels.
            const bool pixelsOnly = pick(4) != 0;
            *e = {length(pixelsOnly), length(pixelsOnly), length(pixelsOnly), length(pixelsOnly)};
        }
        for (Length* l : {&s.width, &s.height, &s.min_width, &s.min_height, &s.max_width, &s.max_height})
            *l = pick(3) ? Length::auto_() : length(pick(2) == 0);
        s.box_sizing = BoxSizing(pick(2));
        // A quarter of the styles get a ratio: usually 0.5, 1, 1.5 or 2, and one time in five an
        // odd value such as NaN, 0 or a negative.
        if (pick(4) == 0) s.aspect_ratio = pick(5) ? 0.5f * float(1 + pick(4)) : value();
        Size2 base;
        // The width base can itself be negative, NaN or infinite, so percentages are also compared
        // on bad bases; the height base stays within 0 to 899.
        if (pick(2)) base.width = value() * 40.0f;
        if (pick(2)) base.height = float(pick(900));
        const Axes axes = Axes(pick(3));
        const BoxModel a = BoxModel::resolve(s, base, axes), b = BoxModel::resolve_general(s, base, axes);
        // Adds 1 when the margin is all pixels and one sampled edge each of padding and border is
        // too. By the draws that is about 0.75 * 0.8 * 0.8 = 0.48 of the styles, near 9600 of
        // 20000.
        inPlace += s.margin.left.kind() == LengthKind::Px && s.margin.top.kind() == LengthKind::Px &&
                   s.margin.right.kind() == LengthKind::Px && s.margin.bottom.kind() == LengthKind::Px &&
                   s.padding.left.kind() == LengthKind::Px && s.border.bottom.kind() == LengthKind::Px;
        ASSERT_EQ(edgeBits(a.margin), edgeBits(b.margin)) << i;
        ASSERT_EQ(edgeBits(a.padding), edgeBits(b.padding)) << i;
        ASSERT_EQ(edgeBits(a.border), edgeBits(b.border)) << i;
        ASSERT_TRUE(a.margin_auto == b.margin_auto) << i;
        for (auto [x, y] : {std::pair{a.width, b.width}, {a.height, b.height}, {a.min_width, b.min_width},
                            {a.min_height, b.min_height}, {a.max_width, b.max_width}, {a.max_height, b.max_height},
                            {a.aspect_ratio, b.aspect_ratio}})
            ASSERT_EQ(bits(x), bits(y)) << i;
        ASSERT_EQ(a.box_sizing, b.box_sizing) << i;
    }
    // Guards the generator: if a change to it made pixel edges rare, the comparisons above would
    // still pass while hardly exercising the in-place reading.
    EXPECT_GT(inPlace, 4000);
}

}  // namespace
}  // namespace uilayout
