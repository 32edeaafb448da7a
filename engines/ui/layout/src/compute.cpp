// Computing one node: request normalisation, the node cache, empty boxes, measured leaves and the
// leaf cache in front of the host's measurer, and laying out a root in its space.
#include "box_model.h"

#include <core/log.h>

#include <bit>
#include <cmath>

namespace uilayout {

namespace {

using SK = Space::Kind;

// When true, the box resolves alike against whatever parent size is given. compute then clears
// r.parent, so a change of the parent's size alone doesn't miss the cache.
bool percentFree(const Style& s) {
    bool any = false;
    for (const Length* l : {&s.width, &s.height, &s.min_width, &s.min_height, &s.max_width, &s.max_height})
        any = any || l->has_percent();
    for (const Edges<Length>* e : {&s.margin, &s.padding, &s.border})
        any = any || e->left.has_percent() || e->top.has_percent() || e->right.has_percent() ||
              e->bottom.has_percent();
    return !any;
}

// content_axis names the axis whose style sizes are left out, hence the crossing: 0 reads the
// height's, 1 the width's, and other values read both.
Axes axesOf(uint8_t contentAxis) {
    return contentAxis == 0 ? Axes::HeightOnly : contentAxis == 1 ? Axes::WidthOnly : Axes::Both;
}

// Compares bits and not values, so a NaN size equals itself and a root laid out in such a space
// can still settle; 0 and -0 count as different.
bool sameAxisBits(const OptF& a, const OptF& b) {
    return a.has_value() == b.has_value() && (!a || std::bit_cast<uint32_t>(*a) == std::bit_cast<uint32_t>(*b));
}

bool sameSpace(const Size2& a, const Size2& b) { return sameAxisBits(a.width, b.width) && sameAxisBits(a.height, b.height); }

OptF exactOf(const Space& s) { return s.is(SK::Exact) ? OptF(s.value) : std::nullopt; }

// The node's box for the normalised request: the one resolved already when it was for both axes
// (a percent-free style resolves alike against any base, so clearing r.parent changes nothing).
BoxModel boxFor(const Style& style, const LayoutRequest& r, const BoxModel* box) {
    return box && r.content_axis == 2 ? *box : BoxModel::resolve(style, r.parent, axesOf(r.content_axis));
}

// A side comes from the exact request first, then the style, then the ratio, and last from padding
// and border alone. Exact sizes are used unclamped. Width is settled before height because the
// height may follow from it.
LayoutOutput emptyBox(Tree& tree, NodeId node, const Style& style, const LayoutRequest& r, const BoxModel* box) {
    const BoxModel m = boxFor(style, r, box);
    OptF w = exactOf(r.width), h = exactOf(r.height);
    if (!w) w = m.width;
    if (!h) h = m.height;
    m.derive(w, h);
    const float width = w ? *w : m.clamp_width(m.pb_h());
    const float height = h ? *h : m.clamp_height(m.aspect_ratio ? m.height_from_width(width) : m.pb_v());
    if (r.perform) finish(tree, node.index, m, width, height, 0, 0);
    return {std::nullopt, width, height};
}

// The available space a leaf's content gets on one axis.
Space leafSpace(const Space& s, OptF known, float margins, float pb) {
    // A known size is a border-box size, so margins don't come off it: 100 with pb 20 leaves 80.
    // Definite space has to hold the margins too: 200 with margins 10 and pb 20 leaves 170. An
    // Exact space has already become the known size.
    if (known) return Space::definite(fmax_nan(*known - pb, 0.0f));
    if (s.is(SK::Definite)) return Space::definite(fmax_nan(s.value - margins - pb, 0.0f));
    return s;  // MinContent or MaxContent
}

// The content width of a leaf whose border box is w wide. When w is a width this leaf's content
// answered plus its padding and border, that answer: w - pb can round below it (50 + 39.2 - 39.2
// is 49.999996 in floats), and a text laid out in less than its own width wraps.
float contentWidthOf(const Cache& cache, float w, float pb) {
    if (pb == 0) return fmax_nan(w, 0.0f);
    for (const Cache::Entry& entry : cache.entries) {
        const auto* e = std::get_if<Cache::LeafEntry>(&entry);
        if (e && !e->request.width && e->output.width + pb == w) return e->output.width;
    }
    return fmax_nan(w - pb, 0.0f);
}

LayoutOutput measuredLeaf(Tree& tree, NodeId node, const Style& style, const LayoutRequest& r, Measurer& measurer,
                          const BoxModel* box) {
    const BoxModel m = boxFor(style, r, box);
    const float pbh = m.pb_h(), pbv = m.pb_v();
    OptF kw = exactOf(r.width), kh = exactOf(r.height);
    if (!kw) kw = m.width;
    if (!kh) kh = m.height;
    m.derive(kw, kh);
    Cache& cache = tree.caches[node.index];

    OptF cap;
    // The limit is read from the style because m has no max_width when the request leaves out the
    // width's styles. It is kept as a content width: a border-box limit of 200 with pbh 20 gives
    // 180, a content-box one stays 200.
    if (tree.meta[node.index].hug) {
        if (const OptF v = style.max_width.px(r.parent.width)) {
            float c = fmax_nan(*v, 0.0f);
            if (style.box_sizing == BoxSizing::BorderBox) c = fmax_nan(c - pbh, 0.0f);
            cap = c;
        }
    }

    std::optional<MeasureOutput> measured;
    float width, height;
    if (kw && kh) {
        width = *kw;
        height = *kh;
        // With both sides known the measurement supplies nothing but the baseline, so it is
        // skipped unless need is 2.
        if (r.need == 2) {
            const float cw = contentWidthOf(cache, *kw, pbh), ch = fmax_nan(*kh - pbv, 0.0f);
            bool found = false;
            for (const Cache::Entry& entry : cache.entries) {
                const auto* e = std::get_if<Cache::LeafEntry>(&entry);
                if (!e) continue;
                const MeasureRequest& q = e->request;
                // The entry's height is not compared, but its content must have been laid out as
                // it would be at cw. For cw 80, a free width that gave 80 in a space of 200
                // counts; 80 from a space of 60 does not, as that content overflowed and may have
                // wrapped at 60.
                const bool atWidth =
                    (q.width && *q.width == cw) ||
                    (!q.width && e->output.width == cw &&
                     (q.available_width.is(SK::MaxContent) ||
                      (q.available_width.is(SK::Definite) && q.available_width.value >= cw)));
                if (atWidth) {
                    measured = e->output;
                    found = true;
                    break;
                }
            }
            if (!found)
                measured = measure_leaf(cache, node, {cw, ch, Space::definite(cw), Space::definite(ch)}, measurer);
        }
    } else {
        MeasureRequest q;
        if (kw) q.width = contentWidthOf(cache, *kw, pbh);
        if (kh) q.height = fmax_nan(*kh - pbv, 0.0f);
        q.available_width = leafSpace(r.width, kw, m.margin.left + m.margin.right, pbh);
        q.available_height = leafSpace(r.height, kh, m.margin.top + m.margin.bottom, pbv);
        // A hugging leaf wraps at its cap even in unbounded space: with a cap of 180, a space of
        // 300 becomes 180 and max-content becomes a definite 180. Min-content is left alone.
        if (cap && !kw) {
            if (q.available_width.is(SK::Definite)) q.available_width.value = fmin_nan(q.available_width.value, *cap);
            else if (q.available_width.is(SK::MaxContent)) q.available_width = Space::definite(*cap);
        }
        measured = measure_leaf(cache, node, q, measurer);
        width = kw ? *kw : m.clamp_width(pbh + measured->width);
        // The height depends on where the content wraps, so it is measured again once the width is
        // settled. Content 200 wide with pbh 20 and a border-box maximum of 150 gets 150 instead
        // of 220, and is measured again at 130. Content that answered 80 in a space of 60 was
        // wrapped for 60, so with need 1 or more it is measured again at 80.
        if (!kw && !kh) {
            const bool clamped = width < pbh + measured->width;
            const bool tooNarrow = r.need >= 1 && (q.available_width.is(SK::MinContent) ||
                                                   (q.available_width.is(SK::Definite) &&
                                                    measured->width > q.available_width.value));
            if (clamped || tooNarrow) {
                const float w2 = fmax_nan(width - pbh, 0.0f);
                measured = measure_leaf(cache, node, {w2, q.height, Space::definite(w2), q.available_height}, measurer);
            }
        }
        height = kh ? *kh : m.clamp_height(m.aspect_ratio ? m.height_from_width(width) : pbv + measured->height);
    }
    LayoutOutput out{std::nullopt, width, height};
    // Moves the baseline from the top of the content to the top of the border box: border 1,
    // padding 8 and a measured 12 give 21.
    if (measured && measured->baseline) out.baseline = m.border.top + m.padding.top + *measured->baseline;
    if (r.perform) {
        // A measured node may have children. Its content comes from the measurer, so they are
        // zeroed and not laid out.
        for (NodeId c = tree.links[node.index].first_child; c.is_some(); c = tree.links[c.index].next_sibling)
            hide(tree, c.index);
        finish(tree, node.index, m, width, height, 0, 0);
    }
    return out;
}

LayoutOutput computeKind(Tree& tree, NodeId node, const Style& style, const LayoutRequest& r, Measurer& measurer,
                         uint32_t depth, const BoxModel* box = nullptr) {
    if (tree.meta[node.index].measured) return measuredLeaf(tree, node, style, r, measurer, box);
    if (!tree.links[node.index].first_child.is_some()) return emptyBox(tree, node, style, r, box);
    return compute_flex(tree, node, r, measurer, depth);
}

// One axis of the leaf cache: does an entry measured as (fixed, space) -> result answer a request?
bool axisMatches(OptF reqFixed, const Space& reqSpace, OptF entFixed, const Space& entSpace, float result) {
    // A fixed size is also answered by a free measurement that came out at that size, provided the
    // space did not squeeze it.
    if (reqFixed) {
        if (entFixed) return *entFixed == *reqFixed;
        return result == *reqFixed &&
               (entSpace.is(SK::MaxContent) || (entSpace.is(SK::Definite) && entSpace.value >= result));
    }
    if (entFixed) return false;
    // After a measurement in a space of 300 that gave 120, a request for 200 gets the same answer
    // because 120 still fits. A space of 100 would force new wrapping and 400 might let wrapped
    // content grow, so both are measured afresh.
    if (reqSpace.kind == entSpace.kind) {
        if (!reqSpace.is(SK::Definite) || reqSpace.value == entSpace.value) return true;
        return reqSpace.value >= result && reqSpace.value < entSpace.value;
    }
    return entSpace.is(SK::MaxContent) && reqSpace.is(SK::Definite) && reqSpace.value >= result;
}

}  // namespace

// `perform` is left out because full layouts and sizing results are stored apart in the cache.
// Callers check need themselves: a full layout must match it exactly, while a sizing result made
// for a higher need also answers a lower one.
bool same_request(const LayoutRequest& a, const LayoutRequest& b) {
    return a.parent == b.parent && a.width == b.width && a.height == b.height &&
           a.height_definite == b.height_definite && a.content_axis == b.content_axis;
}

MeasureOutput measure_leaf(Cache& cache, NodeId node, const MeasureRequest& q, Measurer& measurer) {
    for (const Cache::Entry& entry : cache.entries) {
        const auto* e = std::get_if<Cache::LeafEntry>(&entry);
        if (e &&
            axisMatches(q.width, q.available_width, e->request.width, e->request.available_width, e->output.width) &&
            axisMatches(q.height, q.available_height, e->request.height, e->request.available_height,
                        e->output.height))
            return e->output;
    }
    const MeasureOutput out = measurer.measure(node, q);
    cache.put(Cache::LeafEntry{q, out});
    return out;
}

LayoutOutput compute(Tree& tree, NodeId node, const LayoutRequest& request, Measurer& measurer, uint32_t depth,
                     const BoxModel* box) {
    const uint32_t slot = node.index;
    if (slot >= tree.links.size()) fatal("compute: a slot outside the tree");
    const Style& style = tree.styles[slot].effective();
    const bool leaf = tree.meta[slot].measured || !tree.links[slot].first_child.is_some();

    LayoutRequest r = request;
    if (percentFree(style)) r.parent = Size2{};
    // Leaving out the width's styles changes nothing when they are auto, so the request takes the
    // ordinary form and shares its cache entries. The normalised request is the one looked up and
    // stored.
    if (r.content_axis == 0 && style.width.is_auto() && style.min_width.is_auto() && style.max_width.is_auto())
        r.content_axis = 2;
    if (r.content_axis == 1 && style.height.is_auto() && style.min_height.is_auto() && style.max_height.is_auto())
        r.content_axis = 2;
    if (leaf || !r.height.is(SK::Exact)) r.height_definite = true;

    if (r.perform) {
        if (r.width.is(SK::Exact) && r.height.is(SK::Exact)) {
            Cache& cache = tree.caches[slot];
            if (cache.layout_entry && same_request(cache.layout_entry->first, r) &&
                cache.layout_entry->first.need == r.need)
                return cache.layout_entry->second;
            const LayoutOutput out = computeKind(tree, node, style, r, measurer, depth, box);
            tree.caches[slot].layout_entry = std::pair{r, out};
            // The node has been laid out anew, perhaps for a request other than the root's own, so
            // the recorded space no longer proves it settled. layout_root records it again
            // afterwards.
            tree.caches[slot].root_space.reset();
            return out;
        }
        // With a side still open, the node is sized first and then laid out at the exact size
        // found.
        LayoutRequest sizing = r;
        sizing.perform = false;
        sizing.need = 1;
        // The sizing request is already in its normal form (its height is not Exact).
        LayoutOutput size;
        bool sized = false;
        // A container of known width may do both passes in one run of compute_flex. A cached size
        // rules that out, since the sizing run is then skipped and the full request below follows.
        if (tree.fuse_sizing && r.need == 1 && r.width.is(SK::Exact) && !leaf) {
            // The entry compute(sizing) would answer with, if any.
            const LayoutOutput* cached = nullptr;
            for (const Cache::Entry& entry : tree.caches[slot].entries) {
                const auto* e = std::get_if<Cache::NodeEntry>(&entry);
                if (e && same_request(e->request, sizing) && e->request.need >= sizing.need) {
                    cached = &e->output;
                    break;
                }
            }
            if (cached) {
                size = *cached;
                sized = true;
            } else {
                FusedFull fused{&r, false, {}};
                size = compute_flex(tree, node, sizing, measurer, depth, &fused);
                // Stored as compute(sizing) would store it, so later sizing requests find it
                // whether or not the fused run finished the layout.
                tree.caches[slot].put(Cache::NodeEntry{sizing, size});
                if (fused.done) return fused.out;
                sized = true;
            }
        }
        if (!sized) size = compute(tree, node, sizing, measurer, depth);
        LayoutRequest full = r;
        full.width = Space::exact(size.width);
        full.height = Space::exact(size.height);
        // A height found by sizing comes from the content, so it is not definite although it is
        // now Exact. Both sides are Exact in this request, so the recursive call for this node
        // takes the branch above and does not come here again.
        full.height_definite = request.height.is(SK::Exact) && r.height_definite;
        return compute(tree, node, full, measurer, depth);
    }

    Cache& cache = tree.caches[slot];
    for (const Cache::Entry& entry : cache.entries) {
        const auto* e = std::get_if<Cache::NodeEntry>(&entry);
        if (e && same_request(e->request, r) && e->request.need >= r.need) return e->output;
    }
    const LayoutOutput out = computeKind(tree, node, style, r, measurer, depth);
    tree.caches[slot].put(Cache::NodeEntry{r, out});
    return out;
}

bool Tree::settled_in(uint32_t slot, const Size2& space) const {
    const std::optional<Size2>& last = caches[slot].root_space;
    return last && settled_roots && sameSpace(*last, space);
}

void Tree::layout_root(NodeId root, Size2 space, Measurer& measurer) {
    live_meta(root);
    unpark(root.index);
    depth_cut = false;
    const uint32_t slot = root.index;
    // Laid out in this very space last time, and nothing marked or re-laid it since: the working
    // layouts hold what the cached answers below would give again.
    if (settled_in(slot, space)) {
        settled_layouts += 1;
        return;
    }
    const Style& style = styles[slot].effective();
    if (style.display == Display::None) {
        hide(*this, slot);
        return;
    }
    const BoxModel m = BoxModel::resolve(style, space, Axes::Both);
    float ox = 0, oy = 0;
    // Left wins over right and top over bottom. A right or bottom inset moves the box the other
    // way: right 10px alone gives ox -10.
    if (style.position == Position::Relative) {
        if (const OptF l = style.inset.left.px(space.width)) ox = *l;
        else if (const OptF rr = style.inset.right.px(space.width)) ox = -*rr;
        if (const OptF t = style.inset.top.px(space.height)) oy = *t;
        else if (const OptF b = style.inset.bottom.px(space.height)) oy = -*b;
    }
    OptF w = m.width, h = m.height;
    // An unset side fills the space less its margins: 800 with margins of 10 on both sides gives
    // 780. The ratio comes afterwards, so it acts when one side is still open: a border-box ratio
    // of 2 then gives a height of 390.
    if (!w && space.width) w = m.clamp_width(*space.width - m.margin.left - m.margin.right);
    if (!h && space.height) h = m.clamp_height(*space.height - m.margin.top - m.margin.bottom);
    m.derive(w, h);
    LayoutRequest r;
    r.parent = space;
    r.width = w ? Space::exact(*w) : Space::max_content();
    r.height = h ? Space::exact(*h) : Space::max_content();
    r.perform = true;
    r.height_definite = true;
    r.content_axis = 2;
    r.need = 1;
    compute(*this, root, r, measurer, 0);
    // finish does not write a position, so the root's is set here. This runs after a cached answer
    // too, as the offset can change while the size stays.
    computed[slot].x = ox + m.margin.left;
    computed[slot].y = oy + m.margin.top;
    // Has to follow compute, which resets root_space whenever it lays the root out again.
    caches[slot].root_space = space;
    if (depth_cut)
        pkgLogf(2, "[uilayout] n%u: nodes deeper than %u levels are laid out as display: none", slot,
                kMaxLayoutDepth);
}

}  // namespace uilayout
