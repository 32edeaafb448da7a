#pragma once
// Requests, answers and the per-node cache of the layout computation, and the measurer through
// which the host sizes measured leaves (text).
#include <uilayout/tree_types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace uilayout {

/// The constraint on one axis.
struct Space {
    enum class Kind : uint8_t {
        Exact = 0,      ///< the border-box size on this axis is `value`
        Definite = 1,   ///< `value` pixels are available, margins included
        MinContent = 2,
        MaxContent = 3,
    };
    Kind kind = Kind::MaxContent;
    float value = 0;

    static Space exact(float v) { return {Kind::Exact, v}; }
    static Space definite(float v) { return {Kind::Definite, v}; }
    static Space min_content() { return {Kind::MinContent, 0}; }
    static Space max_content() { return {Kind::MaxContent, 0}; }
    bool is(Kind k) const { return kind == k; }
    /// Same kind, and equal values (f32, NaN never equal) for Exact and Definite.
    bool operator==(const Space& o) const {
        return kind == o.kind && ((kind != Kind::Exact && kind != Kind::Definite) || value == o.value);
    }
};

/// A percent base or a root's space: per axis an optional size.
struct Size2 {
    std::optional<float> width, height;
    bool operator==(const Size2&) const = default;
};

/// What the host is asked about a measured leaf; all sizes are content-box sizes.
struct MeasureRequest {
    std::optional<float> width;   ///< the content width is fixed
    std::optional<float> height;  ///< the content height is fixed
    Space available_width;        ///< Definite, MinContent or MaxContent
    Space available_height;
};

/// The host's answer: content-box sizes and an optional baseline from the content-box top.
struct MeasureOutput {
    std::optional<float> baseline;
    float width = 0;
    float height = 0;
};

/// Sizes measured leaves. Called synchronously during a layout pass, possibly many times; it must
/// not touch the tree.
class Measurer {
public:
    virtual ~Measurer() = default;
    virtual MeasureOutput measure(NodeId node, const MeasureRequest& request) = 0;
};

/// One question to the computation of a node.
struct LayoutRequest {
    Size2 parent;                  ///< the percent base of the node's own lengths
    Space width, height;
    bool perform = false;          ///< true: full layout of the subtree; false: size only
    bool height_definite = true;   ///< an Exact height counts as definite for percentages
    uint8_t content_axis = 2;      ///< 0 width, 1 height, 2 none: the axis measured from content
    uint8_t need = 1;              ///< 0 width, 1 size, 2 size and baseline
};

struct LayoutOutput {
    std::optional<float> baseline;  ///< from the border-box top
    float width = 0;
    float height = 0;
};

/// The per-node cache: the last full layout and six size or leaf-measurement entries.
struct Cache {
    static constexpr unsigned kSlots = 6;
    /// A size-only computation of the node.
    struct NodeEntry {
        LayoutRequest request;
        LayoutOutput output;
    };
    /// A measurement by the host.
    struct LeafEntry {
        MeasureRequest request;
        MeasureOutput output;
    };
    using Entry = std::variant<std::monostate, NodeEntry, LeafEntry>;
    std::optional<std::pair<LayoutRequest, LayoutOutput>> layout_entry;
    std::array<Entry, kSlots> entries{};
    uint8_t cursor = 0;
    /// For a root: the space of its last `Tree::layout_root`, while the working layouts of its
    /// subtree still hold that layout (emptied with the cache and by any other full layout of it).
    std::optional<Size2> root_space;

    /// Stores an entry: leaf measurements are never pushed out by node entries.
    void put(const Entry& entry);
    void clear() {
        layout_entry.reset();
        root_space.reset();
        for (Entry& e : entries)
            if (e.index() != 0) e = std::monostate{};
        cursor = 0;
    }
};

}  // namespace uilayout
