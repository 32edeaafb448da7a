// Layer transitions: when a class or state layer flips on a node that has a timing for it and a
// transition handler is installed, each property the layer holds is handed over as a pair of lanes
// (the value before the flip and after it) instead of being applied; what cannot be animated is
// applied (or snapped) at once. The queue is drained by `layers::hand_over`.
#include <uicore/paint.h>
#include <uicore/pipeline.h>
#include <uicore/standins.h>
#include <uicore/tween.h>

#include <algorithm>
#include <array>

namespace uicore::transition {

namespace {

constexpr uint32_t kTransform = registry::hash("transform");
constexpr uint32_t kBoxShadow = registry::hash("boxShadow");
constexpr size_t kShadowLanes = 144;  // sixteen shadows

struct Side {
    Resolved value;
    int layer = -1;  ///< the winning layer, -1 when none
};

// The winning value of a key with the flipped layer counted active or not.
Side winner(Ctx& c, Handle node, const NodeData& n, uint32_t key, uint16_t flipped, std::optional<bool> flipped_active) {
    const auto pairs = n.store.layers(key);
    for (size_t k = pairs.size(); k-- > 0;) {
        const uint16_t l = pairs[k].first;
        const bool on = flipped_active && l == flipped ? *flipped_active : cascade::active(c, node, l);
        if (!on) continue;
        Side s;
        s.layer = l;
        if (const text::Text* t = std::get_if<text::Text>(&pairs[k].second)) s.value = std::string(t->bytes());
        else if (const float* f = std::get_if<float>(&pairs[k].second)) s.value = *f;
        return s;
    }
    return {};
}

const float* number_of(const Resolved& v) { return v ? std::get_if<float>(&*v) : nullptr; }
const std::string* text_of(const Resolved& v) { return v ? std::get_if<std::string>(&*v) : nullptr; }

float default_number(const registry::PropMeta* row) {
    return row && row->default_number_applies ? row->default_number : 0.0f;
}

void apply(Ctx& c, Handle node, uint32_t key, const Resolved& value) {
    Reads reads;
    const int kind = pipeline::apply_resolved(c, node, key, value, reads);
    live::note(c, node, key, kind, reads, true);
}

std::array<float, 5> transform_lanes(Ctx& c, Handle node, const Resolved& v) {
    if (const std::string* t = text_of(v)) return tween::decompose_transform(c, node, *t);
    return {0, 0, 0, 1, 1};
}

}  // namespace

std::optional<std::vector<float>> shadow_end(Ctx& c, Handle node, const Resolved& value) {
    if (!value) return std::vector<float>{};
    const std::string* t = text_of(value);
    if (!t) return std::nullopt;
    std::vector<float> lanes(kShadowLanes);
    const int n = tween::decompose_shadow(c, node, *t, lanes);
    if (n < 0) return std::nullopt;
    lanes.resize(static_cast<size_t>(n));
    return lanes;
}

std::vector<Handoff::Pair> collect(Ctx& c, Handle node, uint16_t l, bool enabling) {
    std::vector<Handoff::Pair> pairs;
    const NodeData* n = c.nodes.get(node);
    if (!n) return pairs;
    for (uint32_t key : n->store.with_layer(l)) {
        if (!(n = c.nodes.get(node))) break;
        const Side to = winner(c, node, *n, key, l, std::nullopt);
        const Side from = winner(c, node, *n, key, l, !enabling);
        if ((!to.value && !from.value) || to.layer == from.layer) continue;
        const registry::PropMeta* row = registry::find(key);
        Handoff::Pair p;
        p.name = row ? std::string(row->name) : std::string();
        // The "to" value now, and a pair whose two ends are its lanes, so the handler sees it.
        auto snap = [&](uint32_t kind, std::vector<float> lanes) {
            apply(c, node, key, to.value);
            p.kind = kind;
            p.from = lanes;
            p.to = std::move(lanes);
            pairs.push_back(std::move(p));
        };
        auto pair = [&](uint32_t kind, std::vector<float> a, std::vector<float> b) {
            p.kind = kind;
            p.from = std::move(a);
            p.to = std::move(b);
            pairs.push_back(std::move(p));
        };
        if (!row) {
            apply(c, node, key, to.value);
            continue;
        }
        if (key == kTransform) {
            if (number_of(to.value) || number_of(from.value)) {
                if (text_of(to.value)) {
                    const auto t = transform_lanes(c, node, to.value);
                    snap(4, {t.begin(), t.end()});
                } else {
                    apply(c, node, key, to.value);
                }
                continue;
            }
            const auto a = transform_lanes(c, node, from.value), b = transform_lanes(c, node, to.value);
            pair(4, {a.begin(), a.end()}, {b.begin(), b.end()});
            continue;
        }
        if (key == kBoxShadow) {
            std::optional<std::vector<float>> a = shadow_end(c, node, from.value), b = shadow_end(c, node, to.value);
            if (!b || b->empty()) {
                apply(c, node, key, to.value);
                continue;
            }
            bool inset_differs = false;
            if (a)
                for (size_t k = 0; k + 9 <= std::min(a->size(), b->size()); k += 9)
                    inset_differs |= ((*a)[k + 8] >= 0.5f) != ((*b)[k + 8] >= 0.5f);
            if (!a || inset_differs) {
                snap(12, *b);
                continue;
            }
            // The shorter list gains transparent shadows of no size, each like the other list's.
            std::vector<float>& shorter = a->size() < b->size() ? *a : *b;
            const std::vector<float>& longer = a->size() < b->size() ? *b : *a;
            for (size_t k = shorter.size(); k + 9 <= longer.size(); k += 9)
                shorter.insert(shorter.end(), {0, 0, 0, 0, longer[k + 4], longer[k + 5], longer[k + 6], 0, longer[k + 8]});
            pair(12, std::move(*a), std::move(*b));
            continue;
        }
        if (row->flags & props_gen::kFlagColour) {
            auto colour = [&](const Resolved& v) -> std::optional<std::array<float, 4>> {
                if (!v) return std::array<float, 4>{0, 0, 0, 0};
                const std::string* t = text_of(v);
                return t ? tween::parse_color(c, node, *row, *t) : std::nullopt;
            };
            const auto a = colour(from.value), b = colour(to.value);
            if (a && b) pair(2, {a->begin(), a->end()}, {b->begin(), b->end()});
            else if (b) snap(2, {b->begin(), b->end()});
            else apply(c, node, key, to.value);
            continue;
        }
        if (const float* t = number_of(to.value)) {
            if (text_of(from.value)) {
                snap(0, {*t});
            } else {
                const float* f = number_of(from.value);
                pair(0, {f ? *f : default_number(row)}, {*t});
            }
            continue;
        }
        if (!to.value) {
            if (const float* f = number_of(from.value)) pair(0, {*f}, {default_number(row)});
            else apply(c, node, key, to.value);
            continue;
        }
        apply(c, node, key, to.value);  // texts are not animated
    }
    return pairs;
}

// Layer transitions are queued only while a handler is installed; without one the cascade applies
// the values itself, so none is lost.
bool hand_off(Ctx& c, Handle node, uint16_t l, bool on) {
    if (!c.style.transition_handler) return false;
    const NodeData* n = c.nodes.get(node);
    if (!n) return false;
    const auto it = std::find_if(n->timings.begin(), n->timings.end(), [l](const auto& t) { return t.first == l; });
    if (it == n->timings.end() || !(it->second.duration > 0)) return false;
    const Timing timing = it->second;
    const uint32_t screen = n->screen;
    std::vector<Handoff::Pair> pairs = collect(c, node, l, on);
    if (pairs.empty()) return true;
    Handoff h;
    h.pairs = std::move(pairs);
    h.easing = timing.easing.find('\0') == std::string::npos ? timing.easing : std::string();
    h.node = node;
    h.screen = screen;
    h.duration = timing.duration;
    h.delay = timing.delay;
    h.layer = l;
    c.style.handoffs.push_back(std::move(h));
    return true;
}

}  // namespace uicore::transition
