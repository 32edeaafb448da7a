/*
 * Turns a style's lengths into border-box sizes, limits and edges in floats, and writes a node's
 * finished box into the tree's working layouts. Edges are resolved first, because a content-box
 * style has padding and border added to its sizes and limits; then the sizes are clamped and a
 * missing side is filled through the aspect ratio. The clamp and ratio methods reuse the stored
 * limits later, for sizes found by measuring. finish stores the result of a layout, while hide
 * wipes a whole subtree.
 */
#include "box_model.h"

#include <cmath>
#include <limits>

namespace uilayout {

namespace {

float nonNegative(OptF v) { return v ? fmax_nan(*v, 0.0f) : 0.0f; }  // NaN gives 0

// The result is a border-box size under either box sizing, so sizes and limits compare directly.
// With pb 20, a 100px content-box width gives 120 and a border-box one stays 100. A negative
// length counts as 0 before pb is added.
OptF sizeOf(const Length& l, OptF base, float pb, BoxSizing sizing) {
    const OptF v = l.px(base);
    if (!v) return std::nullopt;
    const float s = fmax_nan(*v, 0.0f);
    return sizing == BoxSizing::ContentBox ? s + pb : s;
}

// Auto and pixels in place, the other kinds through sizeOf.
inline OptF sizeAt(const Length& l, OptF base, float pb, BoxSizing sizing) {
    if (l.kind() == LengthKind::Auto) return std::nullopt;
    if (l.kind() != LengthKind::Px) return sizeOf(l, base, pb, sizing);
    const float s = fmax_nan(l.value(), 0.0f);
    return sizing == BoxSizing::ContentBox ? s + pb : s;
}

// The minimum is applied after the maximum, so it wins when they cross: v 50 with hi 40 and lo 60
// gives 40, then 60. The last step keeps the box no smaller than its padding and border.
float clampTo(float v, const OptF& lo, const OptF& hi, float pb) {
    if (hi) v = fmin_nan(v, *hi);
    if (lo) v = fmax_nan(v, *lo);
    return fmax_nan(v, pb);
}

bool inPixels(const Edges<Length>& e) {
    return e.left.kind() == LengthKind::Px && e.top.kind() == LengthKind::Px && e.right.kind() == LengthKind::Px &&
           e.bottom.kind() == LengthKind::Px;
}

// Top and bottom edges resolve against bw too, so percent padding there follows the base width.
// Margins may stay negative, and an unresolved one counts as 0; margin_auto records which were
// auto.
void generalEdges(BoxModel& m, const Style& s, OptF bw) {
    m.padding = {nonNegative(s.padding.left.px(bw)), nonNegative(s.padding.top.px(bw)),
                 nonNegative(s.padding.right.px(bw)), nonNegative(s.padding.bottom.px(bw))};
    m.border = {nonNegative(s.border.left.px(bw)), nonNegative(s.border.top.px(bw)),
                nonNegative(s.border.right.px(bw)), nonNegative(s.border.bottom.px(bw))};
    m.margin = {s.margin.left.px(bw).value_or(0.0f), s.margin.top.px(bw).value_or(0.0f),
                s.margin.right.px(bw).value_or(0.0f), s.margin.bottom.px(bw).value_or(0.0f)};
    m.margin_auto = {s.margin.left.is_auto(), s.margin.top.is_auto(), s.margin.right.is_auto(),
                     s.margin.bottom.is_auto()};
}

// The sizes, limits and ratio once the edges are set.
void sizes(BoxModel& m, const Style& s, const Size2& base, Axes axes) {
    m.box_sizing = s.box_sizing;
    const float pbh = m.pb_h(), pbv = m.pb_v();
    // The edges must be set by now, since pbh and pbv come from them. An axis left out keeps its
    // limits unset, though the ratio may still fill its size.
    if (axes != Axes::HeightOnly) {
        m.width = sizeAt(s.width, base.width, pbh, s.box_sizing);
        m.min_width = sizeAt(s.min_width, base.width, pbh, s.box_sizing);
        m.max_width = sizeAt(s.max_width, base.width, pbh, s.box_sizing);
    }
    if (axes != Axes::WidthOnly) {
        m.height = sizeAt(s.height, base.height, pbv, s.box_sizing);
        m.min_height = sizeAt(s.min_height, base.height, pbv, s.box_sizing);
        m.max_height = sizeAt(s.max_height, base.height, pbv, s.box_sizing);
    }
    if (m.width) m.width = clampTo(*m.width, m.min_width, m.max_width, pbh);
    if (m.height) m.height = clampTo(*m.height, m.min_height, m.max_height, pbv);
    if (s.aspect_ratio && *s.aspect_ratio > 0 && std::isfinite(*s.aspect_ratio)) {
        // Stored before derive, which returns at once when the model has no ratio.
        m.aspect_ratio = s.aspect_ratio;
        m.derive(m.width, m.height);
    }
}

}  // namespace

BoxModel BoxModel::resolve(const Style& s, const Size2& base, Axes axes) {
    BoxModel m;
    if (inPixels(s.padding) && inPixels(s.border) && inPixels(s.margin)) {
        // Pixel edges, the usual case: what px() gives them, read in place; no margin is auto.
        const Edges<Length>&p = s.padding, &b = s.border, &g = s.margin;
        m.padding = {fmax_nan(p.left.value(), 0.0f), fmax_nan(p.top.value(), 0.0f), fmax_nan(p.right.value(), 0.0f),
                     fmax_nan(p.bottom.value(), 0.0f)};
        m.border = {fmax_nan(b.left.value(), 0.0f), fmax_nan(b.top.value(), 0.0f), fmax_nan(b.right.value(), 0.0f),
                    fmax_nan(b.bottom.value(), 0.0f)};
        m.margin = {g.left.value(), g.top.value(), g.right.value(), g.bottom.value()};
    } else {
        generalEdges(m, s, base.width);
    }
    sizes(m, s, base, axes);
    return m;
}

BoxModel BoxModel::resolve_general(const Style& s, const Size2& base, Axes axes) {
    BoxModel m;
    generalEdges(m, s, base.width);
    sizes(m, s, base, axes);
    return m;
}

float BoxModel::clamp_width(float w) const { return clampTo(w, min_width, max_width, pb_h()); }
float BoxModel::clamp_height(float h) const { return clampTo(h, min_height, max_height, pb_v()); }

// Needs a ratio to be present. It applies to the box that box_sizing names: for w 120, ratio 2 and
// padding plus border of 20 on both axes, border-box gives 60 and content-box gives 100 / 2 + 20 =
// 70, before clamping.
float BoxModel::height_from_width(float w) const {
    const float r = *aspect_ratio;
    const float h = box_sizing == BoxSizing::BorderBox ? w / r : fmax_nan(w - pb_h(), 0.0f) / r + pb_v();
    return clamp_height(h);
}

float BoxModel::width_from_height(float h) const {
    const float r = *aspect_ratio;
    const float w = box_sizing == BoxSizing::BorderBox ? r * h : fmax_nan(h - pb_v(), 0.0f) * r + pb_h();
    return clamp_width(w);
}

void BoxModel::derive(OptF& w, OptF& h) const {
    if (!aspect_ratio || w.has_value() == h.has_value()) return;
    if (w) h = height_from_width(*w);
    else w = width_from_height(*h);
}

namespace {

void sanitize(const Edges<float>& in, float out[4]) {
    const float v[4] = {in.left, in.top, in.right, in.bottom};
    // An infinite or NaN edge makes the sum non-finite, so one test covers the four. If finite
    // edges merely overflow the sum, the clamp below leaves them unchanged.
    const bool finite = std::isfinite(v[0] + v[1] + v[2] + v[3]);
    constexpr float kMax = std::numeric_limits<float>::max();
    for (int i = 0; i < 4; ++i) out[i] = finite ? v[i] : (v[i] != v[i] ? 0.0f : std::fmin(std::fmax(v[i], -kMax), kMax));
}

}  // namespace

std::pair<float, float> finish(Tree& tree, uint32_t slot, const BoxModel& m, float w, float h, float cw, float ch) {
    NodeLayout& l = tree.computed.at(slot);
    l.width = w;
    l.height = h;
    const Edges<float>* sets[3] = {&m.margin, &m.padding, &m.border};
    float* outs[3] = {l.margin, l.padding, l.border};
    // All twelve finite (their sum is): sanitizing would copy them unchanged.
    float sum = 0;
    for (const Edges<float>* e : sets) sum += e->left + e->top + e->right + e->bottom;
    for (int k = 0; k < 3; ++k) {
        if (std::isfinite(sum)) {
            outs[k][0] = sets[k]->left;
            outs[k][1] = sets[k]->top;
            outs[k][2] = sets[k]->right;
            outs[k][3] = sets[k]->bottom;
        } else {
            sanitize(*sets[k], outs[k]);
        }
    }
    const float innerW = fmax_nan(w - (m.border.left + m.border.right), 0.0f);
    const float innerH = fmax_nan(h - (m.border.top + m.border.bottom), 0.0f);
    // The larger of the content with its end padding and the inner box: cw 120 with right padding
    // 8 in an innerW of 98 gives 128.
    l.content_width = fmax_nan(cw + m.padding.right, innerW);
    l.content_height = fmax_nan(ch + m.padding.bottom, innerH);
    tree.meta[slot].recomputed = true;
    return {innerW, innerH};
}

void hide(Tree& tree, uint32_t slot) {
    if (slot >= tree.computed.size()) fatal("hide: a slot outside the tree");
    std::vector<uint32_t> stack{slot};
    while (!stack.empty()) {
        const uint32_t s = stack.back();
        stack.pop_back();
        tree.unpark(s);
        tree.computed[s] = NodeLayout{};
        tree.meta[s].recomputed = true;
        // Without this, a later layout could answer from a cached result although the layouts were
        // zeroed.
        tree.caches[s].clear();
        for (NodeId c = tree.links[s].first_child; c.is_some(); c = tree.links[c.index].next_sibling)
            stack.push_back(c.index);
    }
}

}  // namespace uilayout
