#pragma once
// A tree with a word measurer and small style builders, shared by the layout tests and benchmarks.
#include "word_measurer.h"

#include <uilayout/tree.h>

#include <functional>
#include <vector>

namespace uilayout::testing {

inline Length px(float v) { return Length::pixels(v); }
inline Edges<Length> all(float v) { return {px(v), px(v), px(v), px(v)}; }

/// A style edited by a function: style([](Style& s) { s.width = px(10); }).
inline Style style(const std::function<void(Style&)>& edit) {
    Style s;
    edit(s);
    return s;
}

struct Scene {
    Tree tree;
    WordMeasurer measurer;

    NodeId node(Style s = {}, NodeId parent = {}) {
        const NodeId id = tree.create_node_with_style(std::move(s));
        if (parent.is_some()) tree.append(parent, id);
        return id;
    }
    /// A measured leaf of words.
    NodeId text(std::vector<float> words, float line, NodeId parent, Style s = {},
                std::optional<float> baseline = std::nullopt) {
        const NodeId id = node(std::move(s), parent);
        tree.set_measured(id, true);
        measurer.set(id, Words{std::move(words), line, baseline});
        return id;
    }
    /// Lays the root out; returns the measure calls it made.
    uint64_t layout(NodeId root, std::optional<float> width, std::optional<float> height) {
        const uint64_t before = measurer.calls;
        tree.layout_root(root, Size2{width, height}, measurer);
        return measurer.calls - before;
    }
    const NodeLayout& box(NodeId n) const { return tree.computed[n.index]; }
    /// Runs compute_layout; returns the measure calls it made.
    uint64_t pass() {
        const uint64_t before = measurer.calls;
        tree.compute_layout(measurer);
        return measurer.calls - before;
    }
    /// The published layout.
    const NodeLayout& pub(NodeId n) const { return tree.layouts[n.index]; }
};

}  // namespace uilayout::testing
