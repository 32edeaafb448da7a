// Flex containers: lines, flexing, automatic minimums, intrinsic widths, cross sizes, alignment,
// baselines and absolute children.
#include "scene.h"

#include <gtest/gtest.h>

#include <functional>

namespace uilayout {
namespace {

using testing::all;
using testing::px;
using testing::Scene;
using testing::style;

struct Rect {
    float x, y, w, h;
};
void expectBox(const Scene& s, NodeId n, Rect r) {
    const NodeLayout& l = s.box(n);
    EXPECT_FLOAT_EQ(l.x, r.x);
    EXPECT_FLOAT_EQ(l.y, r.y);
    EXPECT_FLOAT_EQ(l.width, r.w);
    EXPECT_FLOAT_EQ(l.height, r.h);
}

Style sized(float w, float h) {
    return style([=](Style& s) { s.width = px(w); s.height = px(h); });
}

TEST(FlexLines, WrapWithinToleranceAndAvailableSpace) {
    Scene s;
    const NodeId root = s.node(style([](Style& st) { st.width = px(100); st.flex_wrap = FlexWrap::Wrap; }));
    NodeId items[3];
    for (NodeId& i : items)
        i = s.node(style([](Style& st) { st.width = px(50.0004f); st.height = px(10); st.flex_shrink = 0; }), root);
    s.layout(root, std::nullopt, std::nullopt);
    expectBox(s, items[0], {0, 0, 50.0004f, 10});
    expectBox(s, items[1], {50.0004f, 0, 50.0004f, 10});  // 100.0008 <= 100.001
    expectBox(s, items[2], {0, 10, 50.0004f, 10});
    expectBox(s, root, {0, 0, 100, 20});

    // An item wider than the line stays alone; a column without a height limit does not wrap.
    Scene c;
    const NodeId col = c.node(style([](Style& st) { st.flex_direction = FlexDirection::Column; st.flex_wrap = FlexWrap::Wrap; }));
    const NodeId a = c.node(sized(10, 500), col);
    const NodeId b = c.node(sized(10, 500), col);
    c.layout(col, 300.0f, std::nullopt);
    expectBox(c, a, {0, 0, 10, 500});
    expectBox(c, b, {0, 500, 10, 500});
}

TEST(FlexMain, GrowShrinkAndAutomaticMinimum) {
    // Factors summing below 1 use only that share of the free space.
    Scene g;
    const NodeId row = g.node(style([](Style& st) { st.width = px(200); st.height = px(10); }));
    const auto grower = style([](Style& st) { st.flex_basis = px(50); st.flex_grow = 0.25f; });
    const NodeId a = g.node(grower, row), b = g.node(grower, row);
    g.layout(row, std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ(g.box(a).width, 75);
    EXPECT_FLOAT_EQ(g.box(b).x, 75);

    // Shrinking weighs each item by its base minus padding and border.
    Scene k;
    const NodeId narrow = k.node(style([](Style& st) { st.width = px(50); st.height = px(10); }));
    const NodeId padded = k.node(style([](Style& st) { st.width = px(20); st.padding = {px(10), px(0), px(10), px(0)}; }), narrow);
    const NodeId plain = k.node(style([](Style& st) { st.width = px(40); }), narrow);
    k.layout(narrow, std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ(k.box(padded).width, 30);
    EXPECT_FLOAT_EQ(k.box(plain).width, 20);

    // A long word holds a visible item at its width; a hidden one shrinks to its padding.
    for (const Overflow o : {Overflow::Visible, Overflow::Hidden}) {
        SCOPED_TRACE(int(o));
        Scene w;
        const NodeId box = w.node(style([](Style& st) { st.width = px(3); }));
        const NodeId word = w.text({120}, 10, box, style([&](Style& st) { st.overflow = o; st.padding = all(2); }));
        w.layout(box, std::nullopt, std::nullopt);
        EXPECT_FLOAT_EQ(w.box(word).width, o == Overflow::Visible ? 124 : 4);
    }
}

TEST(FlexMain, IntrinsicWidths) {
    // Four words of 125 px each: max-content 500, min-content 125.
    const auto build = [](Scene& s, bool wrapAtColumn) {
        const NodeId root = s.node(style([&](Style& st) {
            st.flex_direction = FlexDirection::Column;
            st.align_items = AlignItems::FlexStart;
            if (wrapAtColumn) st.width = px(300);
        }));
        const NodeId row = s.node(style([](Style& st) { st.column_gap = px(0); }), root);
        s.text({125, 125}, 10, row);
        s.text({125, 125}, 10, row);
        return row;
    };
    Scene fit;
    const NodeId fitted = build(fit, true);
    fit.layout(NodeId{1, 0}, std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ(fit.box(fitted).width, 300);  // Definite(300) < 500: the larger of 250 and 300
    Scene most;
    const NodeId widest = build(most, false);
    most.layout(NodeId{1, 0}, std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ(most.box(widest).width, 500);

    // Every item's base is at least its main padding and border.
    Scene p;
    const NodeId row = p.node();
    const NodeId empty = p.node(style([](Style& st) { st.flex_basis = px(0); st.padding = all(6); }), row);
    p.layout(row, 100.0f, std::nullopt);
    EXPECT_FLOAT_EQ(p.box(empty).width, 12);
}

TEST(FlexCross, BaselinesStretchAndLines) {
    // Baselines 12 and 20 line up; the line is the largest ascent plus the largest descent.
    for (const FlexWrap wrap : {FlexWrap::NoWrap, FlexWrap::WrapReverse}) {
        SCOPED_TRACE(int(wrap));
        Scene s;
        const NodeId row = s.node(style([&](Style& st) { st.align_items = AlignItems::Baseline; st.flex_wrap = wrap; }));
        const NodeId a = s.text({40}, 30, row, {}, 12.0f);
        const NodeId b = s.text({40}, 30, row, {}, 20.0f);
        s.layout(row, 200.0f, std::nullopt);
        if (wrap == FlexWrap::NoWrap) {
            EXPECT_FLOAT_EQ(s.box(a).y, 8);
            EXPECT_FLOAT_EQ(s.box(b).y, 0);
            EXPECT_FLOAT_EQ(s.box(row).height, 38);
        } else {  // no baseline alignment: both at the (bottom) start edge
            EXPECT_FLOAT_EQ(s.box(a).y, 0);
            EXPECT_FLOAT_EQ(s.box(b).y, 0);
            EXPECT_FLOAT_EQ(s.box(row).height, 30);
        }
    }

    // A single line stretches an item without height to the line minus its margins.
    Scene st;
    const NodeId row = st.node(style([](Style& x) { x.width = px(100); x.height = px(100); }));
    const NodeId stretched = st.node(style([](Style& x) { x.width = px(10); x.margin = all(5); }), row);
    const NodeId fixed = st.node(sized(10, 20), row);
    const NodeId autoTop = st.node(style([](Style& x) { x.width = px(10); x.margin.top = Length::auto_(); }), row);
    st.layout(row, std::nullopt, std::nullopt);
    expectBox(st, stretched, {5, 5, 10, 90});
    EXPECT_FLOAT_EQ(st.box(fixed).height, 20);
    expectBox(st, autoTop, {30, 100, 10, 0});  // the auto margin takes the free cross space

    // align-content stretch shares 30 free pixels over three lines.
    Scene ac;
    const NodeId wrap = ac.node(style([](Style& x) { x.width = px(100); x.height = px(90); x.flex_wrap = FlexWrap::Wrap; }));
    NodeId lines[3];
    for (NodeId& l : lines) l = ac.node(sized(100, 20), wrap);
    ac.layout(wrap, std::nullopt, std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(ac.box(lines[i]).y, 30.0f * float(i));
}

TEST(FlexAlign, JustifyAndAutoMargins) {
    struct Case {
        const char* what;
        FlexDirection dir;
        JustifyContent justify;
        float itemWidth;
        int items;
        float firstX, lastX;
    };
    const Case cases[] = {
        {"between with one item starts", FlexDirection::Row, JustifyContent::SpaceBetween, 20, 1, 0, 0},
        {"around with one item centres", FlexDirection::Row, JustifyContent::SpaceAround, 20, 1, 40, 40},
        {"evenly", FlexDirection::Row, JustifyContent::SpaceEvenly, 20, 2, 20, 60},
        {"evenly overflowing is flush left", FlexDirection::Row, JustifyContent::SpaceEvenly, 80, 2, 0, 80},
        {"evenly overflowing reversed is flush left", FlexDirection::RowReverse, JustifyContent::SpaceEvenly, 80, 2,
         80, 0},
        {"end may overflow at the start", FlexDirection::Row, JustifyContent::FlexEnd, 80, 2, -60, 20},
        {"reverse start", FlexDirection::RowReverse, JustifyContent::FlexStart, 20, 2, 80, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        const NodeId row = s.node(style([&](Style& x) { x.width = px(100); x.height = px(10);
                                                       x.flex_direction = c.dir; x.justify_content = c.justify; }));
        std::vector<NodeId> items;
        for (int i = 0; i < c.items; ++i)
            items.push_back(s.node(style([&](Style& x) { x.width = px(c.itemWidth); x.flex_shrink = 0; }), row));
        s.layout(row, std::nullopt, std::nullopt);
        EXPECT_FLOAT_EQ(s.box(items.front()).x, c.firstX);
        EXPECT_FLOAT_EQ(s.box(items.back()).x, c.lastX);
    }

    // Auto margins on both main sides centre the item whatever justify-content says.
    Scene m;
    const NodeId row = m.node(style([](Style& x) { x.width = px(100); x.justify_content = JustifyContent::FlexEnd; }));
    const NodeId item = m.node(style([](Style& x) { x.width = px(20); x.margin.left = Length::auto_();
                                                    x.margin.right = Length::auto_(); }), row);
    m.layout(row, std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ(m.box(item).x, 40);

    // Relative insets move one item only.
    Scene r;
    const NodeId box = r.node(style([](Style& x) { x.width = px(100); }));
    const NodeId moved = r.node(style([](Style& x) { x.width = px(10); x.inset.left = px(5); x.inset.bottom = px(3); }), box);
    const NodeId next = r.node(sized(10, 10), box);
    r.layout(box, std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ(r.box(moved).x, 5);
    EXPECT_FLOAT_EQ(r.box(moved).y, -3);
    EXPECT_FLOAT_EQ(r.box(next).x, 10);
}

TEST(FlexAbsolute, InsetsAndStaticPosition) {
    Scene s;
    const NodeId box = s.node(style([](Style& x) { x.width = px(200); x.height = px(100); x.border = all(5);
                                                   x.justify_content = JustifyContent::Center;
                                                   x.box_sizing = BoxSizing::ContentBox; }));
    const auto absolute = [](const std::function<void(Style&)>& edit) {
        return style([&](Style& x) { x.position = Position::Absolute; edit(x); });
    };
    const NodeId spanned = s.node(absolute([](Style& x) { x.inset.left = px(10); x.inset.right = px(10); x.height = px(4); }), box);
    const NodeId centred = s.node(absolute([](Style& x) { x.width = px(50); x.height = px(4); }), box);
    const NodeId right = s.node(absolute([](Style& x) { x.width = px(50); x.height = px(4); x.inset.right = px(0);
                                                        x.inset.bottom = Length::percent(10); }), box);
    const NodeId inFlow = s.node(sized(30, 10), box);
    s.layout(box, std::nullopt, std::nullopt);
    expectBox(s, spanned, {15, 5, 180, 4});
    expectBox(s, centred, {80, 5, 50, 4});
    expectBox(s, right, {155, 91, 50, 4});
    EXPECT_FLOAT_EQ(s.box(inFlow).x, 90);  // absolute children take no room
}

TEST(FlexCross, PercentagesInsideItemsOfTheirOwnHeight) {
    // An 800 x 600 root holds item b (100 wide), b holds c (10 wide), c holds d (10 wide, stretched
    // when it has no height). A height b takes from its style is definite, whether or not the root
    // stretches it: c's percentages resolve against it in rows and columns alike. One that comes
    // from b's content is not.
    struct Case {
        const char* what;
        FlexDirection root, item;  // the root's and b's direction
        std::function<void(Style&)> b, c, d;
        float bHeight, cHeight, dHeight;
    };
    const auto none = [](Style&) {};
    const auto own = [](Style& s) { s.height = px(165); };
    const auto start = [](Style& s) { s.height = px(165); s.align_self = AlignItems::FlexStart; };
    const auto pct = [](float p) { return [p](Style& s) { s.height = Length::percent(p); }; };
    const FlexDirection row = FlexDirection::Row, col = FlexDirection::Column;
    const Case cases[] = {
        {"height in a row", row, row, own, pct(31), none, 165, 51.15f, 51.15f},
        {"height in a row, not stretched", row, row, start, pct(31), none, 165, 51.15f, 51.15f},
        {"height in a reversed row", FlexDirection::RowReverse, row, own, pct(31), none, 165, 51.15f, 51.15f},
        {"height in a column", col, row, own, pct(31), none, 165, 51.15f, 51.15f},
        {"max-height", row, row, own, [](Style& s) { s.height = px(100); s.max_height = Length::percent(31); },
         none, 165, 51.15f, 51.15f},
        {"flex-basis in a column item", row, col, own,
         [](Style& s) { s.flex_basis = Length::percent(31); s.flex_shrink = 0; }, none, 165, 51.15f, 51.15f},
        {"nested percentages", row, row, own, pct(50), pct(50), 165, 82.5f, 41.25f},
        {"an item's percentage height", row, row, [](Style& s) { s.height = Length::percent(50); }, pct(31), none,
         300, 93, 93},
        {"height through the aspect ratio", row, row, [](Style& s) { s.aspect_ratio = 100.0f / 165.0f; }, pct(31),
         none, 165, 51.15f, 51.15f},
        {"content height", row, row, [](Style& s) { s.align_self = AlignItems::FlexStart; },
         [](Style& s) { s.height = Length::percent(31); s.align_self = AlignItems::FlexStart; },
         [](Style& s) { s.height = px(20); }, 20, 20, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Scene s;
        const NodeId a = s.node(style([&](Style& st) { st.width = px(800); st.height = px(600); st.flex_direction = k.root; }));
        const NodeId b = s.node(style([&](Style& st) { st.width = px(100); st.flex_direction = k.item; k.b(st); }), a);
        const NodeId c = s.node(style([&](Style& st) { st.width = px(10); k.c(st); }), b);
        const NodeId d = s.node(style([&](Style& st) { st.width = px(10); k.d(st); }), c);
        s.layout(a, std::nullopt, std::nullopt);
        EXPECT_FLOAT_EQ(s.box(b).height, k.bHeight);
        EXPECT_FLOAT_EQ(s.box(c).height, k.cHeight);
        EXPECT_FLOAT_EQ(s.box(d).height, k.dHeight);
        // A pass (viewport, boxes snapped to whole pixels) agrees with the root laid out alone.
        s.tree.set_viewport(a, Viewport::fixed(800, 600));
        s.pass();
        EXPECT_NEAR(s.pub(c).height, k.cHeight, 0.5f);
    }
}

}  // namespace
}  // namespace uilayout
