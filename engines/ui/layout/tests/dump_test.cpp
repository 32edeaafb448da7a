// The text dump: header, node lines, style differences and the short form's limits.
#include <uilayout/tree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace uilayout {
namespace {

// Builds small trees by hand and compares the text that dump returns with exact strings or line
// counts. No test runs a layout, so nodes read "not laid out" and "dirty" unless a test writes the
// tree's own arrays. The argument of dump picks the short form (false) or the full one (true). The
// helper here counts newlines, which equals the number of lines because the dump ends each line
// with one.
size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(Dump, HeaderAndNodeLines) {
    Tree t;
    EXPECT_EQ(t.dump(false), "Tree { 0 nodes, 0 roots (0 live), scale 1, needs_layout: false }\n");
    const NodeId root = t.create_node();
    EXPECT_EQ(t.dump(false),
              "Tree { 1 nodes, 1 roots (0 live), scale 1, needs_layout: false }\n"
              "n0 not laid out dirty\n");

    Style s;
    s.flex_direction = FlexDirection::Column;
    s.position = Position::Absolute;
    s.justify_content = JustifyContent::SpaceBetween;
    s.align_self = AlignItems::Center;
    s.flex_grow = 2.5f;
    s.width = Length::variable(0.5f, 3);
    s.height = Length::percent(50);
    s.aspect_ratio = 2.0f;
    // The sides are given as left, top, right, bottom but printed as top, right, bottom, left, so
    // 1, 2, 3, 4 comes out as "2px 3px 4px 1px". Four equal sides, as in the padding, shrink to
    // one value.
    s.margin = {Length::pixels(1), Length::pixels(2), Length::pixels(3), Length::pixels(4)};
    s.padding = {Length::pixels(4), Length::pixels(4), Length::pixels(4), Length::pixels(4)};
    s.column_gap = Length::auto_();
    const NodeId child = t.create_node_with_style(s);
    t.append(root, child);
    t.set_measured(child, true);
    t.set_hug(child, true);
    // Writing the flag and the box directly stands in for a layout pass: the line shows position
    // and size, yet stays dirty.
    t.meta[child.index].laid_out = true;
    t.layouts[child.index].x = 1.5f;
    t.layouts[child.index].width = 10;
    t.layouts[child.index].height = 20;
    // The viewport makes the root live, which turns needs_layout to true; the missing width prints
    // as "any".
    t.set_viewport_unchecked(root, Viewport{Viewport::Kind::Fixed, std::nullopt, 300.0f, {}});
    t.set_scope_host_unchecked(child, root);  // only roots have one in practice; the text is what matters
    EXPECT_EQ(t.dump(false),
              "Tree { 2 nodes, 1 roots (1 live), scale 1, needs_layout: true }\n"
              "n0 not laid out dirty [viewport any\u00d7300]\n"
              "  n1 @ 1.5,0 10\u00d720 measured hug dirty [scope host n0] { position: Absolute, flex-direction: "
              "Column, justify-content: SpaceBetween, align-self: Some(Center), flex-grow: 2.5, width: "
              "0.5\u00b7var3, height: 50%, aspect-ratio: Some(2.0), margin: 2px 3px 4px 1px, padding: 4px, "
              "column-gap: auto }\n");
}

TEST(Dump, ShortFormLimits) {
    Tree t;
    const NodeId root = t.create_node();
    for (int i = 0; i < 70; ++i) t.append(root, t.create_node());
    const std::string shortForm = t.dump(false);
    // Header, 64 node lines and the closing note: 71 nodes less 64 leaves the 7 it reports.
    EXPECT_EQ(lines(shortForm), 1 + 64 + 1u);
    EXPECT_NE(shortForm.find("  \u2026 7 more nodes under n0 (`{:#?}` prints them)\n"), std::string::npos);
    const std::string expanded = t.dump(true);
    EXPECT_EQ(lines(expanded), 1 + 71u);
    EXPECT_EQ(expanded.find("more nodes"), std::string::npos);

    // Depth 3 is hidden in the short form; the budget is shared by the roots.
    Tree chain;
    NodeId n = chain.create_node();
    for (int i = 0; i < 4; ++i) {
        const NodeId c = chain.create_node();
        chain.append(n, c);
        n = c;
    }
    // A second root, n5, is still printed after n3 and n4 were left out under n0.
    chain.create_node();
    EXPECT_EQ(chain.dump(false),
              "Tree { 6 nodes, 2 roots (0 live), scale 1, needs_layout: false }\n"
              "n0 not laid out dirty\n"
              "  n1 not laid out dirty\n"
              "    n2 not laid out dirty\n"
              "  \u2026 2 more nodes under n0 (`{:#?}` prints them)\n"
              "n5 not laid out dirty\n");
}

TEST(Dump, NonFiniteNumbers) {
    Tree t;
    Style s;
    s.flex_shrink = NAN;
    s.width = Length::pixels(INFINITY);
    s.height = Length::pixels(-INFINITY);
    t.create_node_with_style(s);
    EXPECT_EQ(t.dump(false),
              "Tree { 1 nodes, 1 roots (0 live), scale 1, needs_layout: false }\n"
              "n0 not laid out dirty { flex-shrink: NaN, width: infpx, height: -infpx }\n");
}

}  // namespace
}  // namespace uilayout
