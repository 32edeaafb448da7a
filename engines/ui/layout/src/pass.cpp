// The layout pass: which live roots are laid out and in which order, a root's space from its
// viewport, skipping unchanged roots, and publishing snapped to device pixels with the list of
// changed nodes. Hosting chains and subtrees are walked with explicit stacks.
#include "box_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace uilayout {

namespace {

// Half-way values snap up; NaN stays NaN.
float snap(float v) {
    const float f = std::floor(v);
    return v - f >= 0.5f ? f + 1.0f : f;
}

bool sameAxis(const std::optional<float>& a, const std::optional<float>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Margin, padding, border and content size: what a Change's `other` covers.
bool sameEdges(const NodeLayout& a, const NodeLayout& b) {
    for (int i = 0; i < 4; ++i)
        if (!(a.margin[i] == b.margin[i] && a.padding[i] == b.padding[i] && a.border[i] == b.border[i])) return false;
    return a.content_width == b.content_width && a.content_height == b.content_height;
}

bool sameLayout(const NodeLayout& a, const NodeLayout& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height && sameEdges(a, b);
}

constexpr float kPhaseLimit = 16777216.0f;  // 2^24: beyond it a float has no fraction left

}  // namespace

void Tree::compute_layout(Measurer& measurer) {
    changes.clear();
    resolve_pending();
    if (!needs_layout) return;
    layout_epoch += 1;
    const size_t n = live_roots.size();
    for (size_t i = 0; i < n && i < live_roots.size(); ++i) compute_root(live_roots[i], measurer);
    needs_layout = false;
}

EditResult Tree::try_lay_out_alone(NodeId root, Size2 space, Measurer& measurer) {
    auto finite = [](std::optional<float> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
    space = {finite(space.width), finite(space.height)};
    if (settled_passes && contains(root) && !links[root.index].parent.is_some() && live_roots.empty() &&
        !meta[root.index].viewport) {
        // What the pass does first; should the root not be settled after it, the pass below finds
        // nothing queued.
        changes.clear();
        resolve_pending();
        Meta& m = meta[root.index];
        // As lay_out_root finds a fixed root (origin 0, 0) that needs layout, is settled in its last
        // space and would publish as before.
        const bool moved = m.last_space.never || !sameAxis(space.width, m.last_space.space.width) ||
                           !sameAxis(space.height, m.last_space.space.height);
        if (!moved && m.needs_layout && !m.parked && settled_in(root.index, space) && m.laid_out && !m.recomputed &&
            m.published_scale == scale && std::bit_cast<uint32_t>(m.origin_x) == 0 &&
            std::bit_cast<uint32_t>(m.origin_y) == 0 && !std::isnan(m.phase_x) && !std::isnan(m.phase_y)) {
            layout_epoch += 1;
            m.pass_stamp = layout_epoch;
            depth_cut = false;
            settled_layouts += 1;
            m.last_space = {false, space};
            m.needs_layout = false;
            needs_layout = false;
            skipped_passes += 1;
            return {};
        }
    }
    const EditResult r = try_set_viewport(root, Viewport::fixed(space.width, space.height));
    if (!r.ok()) return r;
    compute_layout(measurer);
    clear_viewport(root);
    return {};
}

// A hosted root needs its host's tree laid out first: the top of that tree is processed before
// it (once per pass; a root already begun is not begun again, so a corrupt cycle still ends).
void Tree::compute_root(NodeId root, Measurer& measurer) {
    mRootStack.assign(1, {root, false});
    while (!mRootStack.empty()) {
        const auto [r, begun] = mRootStack.back();
        Meta& m = meta[r.index];
        if (!begun) {
            if (m.pass_stamp == layout_epoch) {
                mRootStack.pop_back();
                continue;
            }
            m.pass_stamp = layout_epoch;
            mRootStack.back().second = true;
            if (m.viewport && m.viewport->kind == Viewport::Kind::Hosted) {
                uint32_t top = m.viewport->host.index;
                while (links[top].parent.is_some()) top = links[top].parent.index;
                if (meta[top].viewport && meta[top].pass_stamp != layout_epoch) {
                    mRootStack.push_back({NodeId{meta[top].generation, top}, false});
                    continue;
                }
            }
        }
        mRootStack.pop_back();
        lay_out_root(r, measurer);
    }
}

void Tree::lay_out_root(NodeId root, Measurer& measurer) {
    Meta& m = meta[root.index];
    if (!m.viewport) fatal("a live root has a viewport");
    Size2 space;
    float ox = 0, oy = 0;
    if (m.viewport->kind == Viewport::Kind::Fixed) {
        space = {m.viewport->width, m.viewport->height};
    } else {
        const uint32_t host = m.viewport->host.index;
        const NodeLayout& h = computed[host];
        space.width = fmax_nan(h.width - h.padding[0] - h.border[0] - h.border[2] - h.padding[2], 0.0f);
        space.height = fmax_nan(h.height - h.padding[1] - h.border[1] - h.border[3] - h.padding[3], 0.0f);
        // The host's content box in absolute terms: up its tree, then along the top's own origin
        // (its host's content box, found when the top was processed earlier in this pass).
        ox = h.border[0] + h.padding[0];
        oy = h.border[1] + h.padding[1];
        uint32_t s = host;
        while (true) {
            ox += computed[s].x;
            oy += computed[s].y;
            if (!links[s].parent.is_some()) break;
            s = links[s].parent.index;
        }
        const Meta& top = meta[s];
        if (top.viewport && top.viewport->kind == Viewport::Kind::Hosted) {
            ox += top.origin_x;
            oy += top.origin_y;
        }
    }
    const bool moved = m.last_space.never || !sameAxis(space.width, m.last_space.space.width) ||
                       !sameAxis(space.height, m.last_space.space.height);
    bool settled = false;
    if (m.needs_layout || moved) {
        const uint64_t before = settled_layouts;
        layout_root(root, space, measurer);
        settled = settled_layouts != before;
        m.last_space = {false, space};
    }
    // Settled in the space and at the origin and scale it was last published with, nothing
    // finished since: the root publishes as before and its subtree is skipped, so only the flag
    // publishing clears is left to clear. A root without a sub-pixel phase (NaN, far out) never
    // publishes as before, so it goes through publishing.
    if (settled && !moved && m.laid_out && !m.recomputed && m.published_scale == scale &&
        std::bit_cast<uint32_t>(m.origin_x) == std::bit_cast<uint32_t>(ox) &&
        std::bit_cast<uint32_t>(m.origin_y) == std::bit_cast<uint32_t>(oy) && !std::isnan(m.phase_x) &&
        !std::isnan(m.phase_y)) {
        m.needs_layout = false;
        return;
    }
    m.origin_x = ox;
    m.origin_y = oy;
    publish(root, ox, oy, snap(ox * scale), snap(oy * scale));
}

void Tree::publish(NodeId node, float ox, float oy, float sx, float sy) {
    ++mRevision;
    const float s = scale;
    mPublishStack.assign(1, {node.index, ox, oy, sx, sy});
    while (!mPublishStack.empty()) {
        const PublishFrame f = mPublishStack.back();
        mPublishStack.pop_back();
        const NodeLayout& l = computed[f.slot];
        Meta& m = meta[f.slot];
        const float px = f.ox + l.x, py = f.oy + l.y;
        const float snapX = snap(px * s), snapY = snap(py * s);
        float farX = snap((px + l.width) * s), farY = snap((py + l.height) * s);
        if (m.measured) {  // never smaller than measured, allowing 0.001 device pixel of error
            farX = fmax_nan(farX, snapX + std::ceil(l.width * s - 0.001f));
            farY = fmax_nan(farY, snapY + std::ceil(l.height * s - 0.001f));
        }
        NodeLayout out = l;
        out.x = (snapX - f.sx) / s;
        out.y = (snapY - f.sy) / s;
        out.width = fmax_nan(farX - snapX, 0.0f) / s;
        out.height = fmax_nan(farY - snapY, 0.0f) / s;
        out.content_width = snap(l.content_width * s) / s;
        out.content_height = snap(l.content_height * s) / s;
        float* six[] = {&out.x, &out.y, &out.width, &out.height, &out.content_width, &out.content_height};
        if (!std::isfinite(out.x + out.y + out.width + out.height + out.content_width + out.content_height)) {
            constexpr float kMax = std::numeric_limits<float>::max();
            for (float* v : six) *v = *v != *v ? 0.0f : std::fmin(std::fmax(*v, -kMax), kMax);
        }
        NodeLayout& prev = layouts[f.slot];
        if (!(m.laid_out && sameLayout(out, prev))) {
            changes.push_back({NodeId{m.generation, f.slot}, out.x != prev.x || out.y != prev.y,
                               out.width != prev.width || out.height != prev.height, !sameEdges(out, prev)});
            prev = out;
            m.laid_out = true;
        }
        float phaseX = NAN, phaseY = NAN;
        const float qx = px * s, qy = py * s;
        if (std::fabs(qx) < kPhaseLimit && std::fabs(qy) < kPhaseLimit) {
            phaseX = qx - std::trunc(qx);
            phaseY = qy - std::trunc(qy);
        }
        // Unchanged working layout, sub-pixel phase and scale: the subtree publishes as before.
        const bool same = !m.recomputed && m.phase_x == phaseX && m.phase_y == phaseY && m.published_scale == s;
        m.needs_layout = false;
        m.recomputed = false;
        m.phase_x = phaseX;
        m.phase_y = phaseY;
        m.published_scale = s;
        if (same) continue;
        const size_t at = mPublishStack.size();
        for (NodeId c = links[f.slot].first_child; c.is_some(); c = links[c.index].next_sibling)
            mPublishStack.push_back({c.index, px, py, snapX, snapY});
        std::reverse(mPublishStack.begin() + at, mPublishStack.end());
    }
}

}  // namespace uilayout
