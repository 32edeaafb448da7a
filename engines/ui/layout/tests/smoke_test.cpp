// The shortest use of the layout engine: build a tree, lay it out, read the boxes, destroy it.
#include <uilayout/layout.h>

#include <gtest/gtest.h>

namespace {

using namespace uilayout;

// Every text is 40 x 10 here.
struct FixedText final : Measurer {
    MeasureOutput measure(NodeId, const MeasureRequest& r) override {
        return {8.0f, r.width.value_or(40.0f), r.height.value_or(10.0f)};
    }
};

TEST(Smoke, RowWithTextAndGrowingBox) {
    Tree tree;
    Style row;
    row.padding = {Length::pixels(5), Length::pixels(5), Length::pixels(5), Length::pixels(5)};
    const NodeId root = tree.create_node_with_style(row);
    const NodeId label = tree.create_node();
    tree.set_measured(label, true);
    Style grow;
    grow.flex_grow = 1;
    const NodeId filler = tree.create_node_with_style(grow);
    tree.append(root, label);
    tree.append(root, filler);

    FixedText text;
    tree.layout_epoch += 1;
    tree.layout_root(root, Size2{200.0f, std::nullopt}, text);
    const NodeLayout& l = tree.computed[label.index];
    const NodeLayout& f = tree.computed[filler.index];
    EXPECT_EQ(tree.computed[root.index].width, 200.0f);
    EXPECT_EQ(tree.computed[root.index].height, 20.0f);
    EXPECT_EQ(l.x, 5.0f);
    EXPECT_EQ(l.width, 40.0f);
    EXPECT_EQ(f.x, 45.0f);
    EXPECT_EQ(f.width, 150.0f);
    EXPECT_EQ(f.height, 10.0f);  // stretched to the line

    tree.destroy(root);
    EXPECT_FALSE(tree.contains(label));
}

}  // namespace
