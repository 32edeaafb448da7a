#pragma once
// A node's style in pixels (sizes, limits, ratio, edges) against a percent base, and writing a
// node's box into the working layouts.
#include <uilayout/tree.h>

#include <optional>

namespace uilayout {

using OptF = std::optional<float>;

/// Which axis's sizes and limits resolve reads from the style.
enum class Axes : uint8_t { HeightOnly = 0, WidthOnly = 1, Both = 2 };

/// All sizes are border-box sizes (padding and border included whatever box_sizing says).
struct BoxModel {
    OptF width, height;
    OptF min_width, min_height;
    OptF max_width, max_height;
    OptF aspect_ratio;  ///< present only when positive and finite
    Edges<bool> margin_auto;
    Edges<float> margin;
    Edges<float> padding;  ///< never negative
    Edges<float> border;   ///< never negative
    BoxSizing box_sizing = BoxSizing::ContentBox;

    static BoxModel resolve(const Style& style, const Size2& base, Axes axes);
    /// The same, every edge through its length's general form (resolve reads pixel edges in place;
    /// tests compare the two).
    static BoxModel resolve_general(const Style& style, const Size2& base, Axes axes);

    float pb_h() const { return (border.left + border.right) + (padding.left + padding.right); }
    float pb_v() const { return (border.top + border.bottom) + (padding.top + padding.bottom); }
    /// w clamped by the maximum, then the minimum width, and at least pb_h (NaN limits ignored).
    float clamp_width(float w) const;
    float clamp_height(float h) const;
    /// The other side through the aspect ratio, clamped by that side's limits.
    float height_from_width(float w) const;
    float width_from_height(float h) const;
    /// Fills the missing one of two sizes through the aspect ratio when exactly one is known.
    void derive(OptF& w, OptF& h) const;
};

/// Writes the node's border-box size, edges and content size into `computed`; returns the inner
/// (border-less) size.
std::pair<float, float> finish(Tree& tree, uint32_t slot, const BoxModel& model, float w, float h,
                               float content_w, float content_h);
/// Zeroes the working layouts of the node's subtree and empties their caches (iteratively).
void hide(Tree& tree, uint32_t slot);

/// Computes one node for a request (size only, or the full layout of its subtree). `depth` counts
/// levels below the laid-out root. `box`, when given, is the node's box already resolved against
/// `request.parent` on both axes (a flex item's): a leaf uses it instead of resolving it again.
LayoutOutput compute(Tree& tree, NodeId node, const LayoutRequest& request, Measurer& measurer, uint32_t depth,
                     const BoxModel* box = nullptr);
/// Two requests a cached result answers alike (the `need` aside).
bool same_request(const LayoutRequest& a, const LayoutRequest& b);
/// A full layout whose size comes from a sizing request run first: when the container's sized
/// state is the one the full request would build again, compute_flex lays out from it and sets
/// `done` (with the full layout's result in `out`); otherwise the caller runs the full request.
struct FusedFull {
    const LayoutRequest* request;  ///< the full request, before its size is known
    bool done = false;
    LayoutOutput out;
};
/// A flex container (see flex.cpp); `fused` only with a sizing request.
LayoutOutput compute_flex(Tree& tree, NodeId node, const LayoutRequest& request, Measurer& measurer,
                          uint32_t depth, FusedFull* fused = nullptr);
/// The leaf cache in front of the measurer.
MeasureOutput measure_leaf(Cache& cache, NodeId node, const MeasureRequest& request, Measurer& measurer);

}  // namespace uilayout
