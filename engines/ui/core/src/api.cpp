// The C calls: each checks the layout-pass flag, makes the globals, checks its handles and runs
// its body guarded, so a failed allocation is one error line and the empty result.
#include "entry.h"

#include <uicore/cfmt.h>
#include <uicore/engine.h>
#include <uicore/registry.h>
#include <uicore/standins.h>
#include <uicore/ui.h>

#include <canvas/css_color.h>
#include <core/guarded.h>
#include <core/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace uicore {

namespace {

using entry_point::entry;
using entry_point::entry_counted;
using entry_point::entry_void;
using entry_point::entry_void_counted;
using entry_point::H;
using entry_point::str;
// The setters and the registry know a property by the hash of its name, so a name is hashed once
// here and passed on as a number.
uint32_t key_of(const char* prop) { return registry::key_hash(str(prop)); }

// The last answer of cuiChildAt: which parent was asked, at which index, and the child found
// there. It holds a node id and no pointer, and counts only while `edits` still equals
// lifecycle::edits().
struct Cursor {
    Handle parent = 0;
    uint32_t edits = 0;
    uint32_t index = 0;
    NodeId child;
};
// One per thread and shared by all parents, so walks over two parents that take turns push each
// other out and start again from the first child.
thread_local Cursor t_cursor;

}  // namespace

// --- Nodes ----------------------------------------------------------------------------------

const void* createNodeRoot(uint32_t screen) {
    return handle::to_ptr(entry("createNodeRoot", Handle(0), [&](Ctx& c) { return lifecycle::create_root(c, screen); }));
}

const void* createNode(const void* parent, int position, unsigned char measured) {
    return handle::to_ptr(entry("createNode", Handle(0),
                                [&](Ctx& c) { return lifecycle::create_child(c, H(parent), position, measured != 0); }));
}

// Counts its changes: a recycled row back in the root it left changes no other node.
void adoptNode(const void* parent, const void* child, int position) {
    entry_void_counted("adoptNode", [&](Ctx& c) {
        // The release note is looked up only for position 0, because && stops before take_release
        // for any other position. The result tells lifecycle::adopt that the row is coming back to
        // the root it left.
        const bool recycled = position == 0 && vlist::take_release(H(child), H(parent));
        lifecycle::adopt(c, H(parent), H(child), position, recycled);
    });
}

void detachNode(const void* parent, const void* child) {
    entry_void("detachNode", [&](Ctx& c) { lifecycle::detach(c, H(parent), H(child)); });
}

void removeNode(const void* parent, const void* child) {
    entry_void("removeNode", [&](Ctx& c) {
        const Handle p = H(parent), ch = H(child);
        // A child that sits under another parent is left alone, neither detached nor freed.
        // Checking that `p` is live also stops a call with parent 0 from matching a child that has
        // no parent.
        if (!c.nodes.get(p) || links::parent(c, ch) != p) return;
        // The child leaves its parent first and is freed after, so the free works on a node that
        // is already out of this tree.
        lifecycle::detach(c, p, ch);
        lifecycle::free(c, ch);
    });
}

void freeNode(const void* node) {
    entry_void("freeNode", [&](Ctx& c) { lifecycle::free(c, H(node)); });
}

void freeWidget(const void* node) { freeNode(node); }

void widgetDetach(const void* node) {
    entry_void("widgetDetach", [&](Ctx& c) { lifecycle::take_out_of_box(c, H(node)); });
}

const void* getParentNode(const void* node) {
    return handle::to_ptr(entry_counted("getParentNode", Handle(0), [&](Ctx& c) { return links::parent(c, H(node)); }));
}

uint32_t cuiChildCount(const void* node) {
    return entry("cuiChildCount", uint32_t(0), [&](Ctx& c) -> uint32_t {
        const NodeData* n = c.nodes.get(H(node));
        return n ? c.tree.child_count(n->id()) : 0;
    });
}

const void* cuiChildAt(const void* node, uint32_t index) {
    return handle::to_ptr(entry("cuiChildAt", Handle(0), [&](Ctx& c) -> Handle {
        const Handle p = H(node);
        const NodeData* n = c.nodes.get(p);
        if (!n) return 0;
        // A walk 0, 1, 2, ... follows one sibling link per call: five children cost about five
        // steps in all. Any other index starts at the first child, so asking for index 3 out of
        // order follows three links.
        Cursor& cur = t_cursor;
        const uint32_t now = lifecycle::edits();
        NodeId child;
        if (cur.child.is_some() && cur.edits == now && cur.parent == p && index == cur.index + 1 &&
            c.tree.contains(cur.child)) {
            // Used only when nothing has been edited since, the parent is the same and the index
            // is exactly one further. Asking for the same index twice does not qualify and walks
            // from the start.
            child = c.tree.links[cur.child.index].next_sibling;
        } else {
            child = c.tree.links[n->index].first_child;
            for (uint32_t k = 0; k < index && child.is_some(); ++k) child = c.tree.links[child.index].next_sibling;
        }
        // Stored before the check for an empty result, so a call past the end leaves a cursor
        // without a child, and the next call walks from the first child again.
        cur = Cursor{p, now, index, child};
        if (!child.is_some()) return 0;
        const NodeData* kn = c.nodes.of(child);
        return kn ? kn->handle() : 0;
    }));
}

void forEachNode(const void* node, NodeVisitFn fn, void* data) {
    if (!fn) return;
    entry_void("forEachNode", [&](Ctx& c) {
        // The stack holds handles, not node pointers, because the callback may free or create
        // nodes. Each handle is looked up again when its turn comes, and one that is no longer
        // live is dropped together with its subtree.
        std::vector<Handle> stack{H(node)};
        std::vector<Handle> kids;
        while (!stack.empty() && !engine::LAYING_OUT) {
            const Handle h = stack.back();
            stack.pop_back();
            if (!c.nodes.get(h)) continue;
            fn(handle::to_ptr(h), data);
            // The callback may have edited anything, so each visit counts as a change, whatever
            // the callback really did.
            engine::changed();
            if (engine::LAYING_OUT) return;
            // Looked up again since the callback may have freed this very node. The children are
            // read after the callback, so those it has just added are visited too.
            const NodeData* n = c.nodes.get(h);
            if (!n) continue;
            kids.clear();
            for (NodeId k = c.tree.links[n->index].first_child; k.is_some(); k = c.tree.links[k.index].next_sibling)
                kids.push_back(handle::of(k));
            // Pushed in reverse so that the first child is popped first: children A, B, C go in as
            // C, B, A. The children of A then land above B, which keeps the walk depth first. A
            // node already on the stack is still visited if a callback moves it elsewhere, as only
            // its liveness is checked.
            stack.insert(stack.end(), kids.rbegin(), kids.rend());
        }
    });
}

void* getNodeOwner(const void* node) {
    const NodeData* n = engine::ctx().nodes.get(H(node));
    // The owner is an opaque pointer that these two calls only store and hand back; the cast
    // removes the const it is stored with.
    return n ? const_cast<void*>(n->owner) : nullptr;
}

void setNodeOwner(const void* node, void* owner) {
    engine::changed();
    if (NodeData* n = engine::ctx().nodes.get(H(node))) n->owner = owner;
}

uint32_t getScreenId(const void* node) {
    const NodeData* n = engine::ctx().nodes.get(H(node));
    return n ? n->screen : 0;
}

void setNodeFreeHandler(NodeFreeFn fn) { engine::ctx().env.free_handler = fn; }

uint32_t cuiNodeCount() { return static_cast<uint32_t>(engine::ctx().nodes.live_count()); }

uint64_t cuiAncestorSteps() { return engine::ctx().tree.ancestor_steps(); }

// --- Values ---------------------------------------------------------------------------------

void setStringExt(uint16_t layer, const void* node, const char* prop, const char* value) {
    entry_void("setStringExt", [&](Ctx& c) { setters::set_string(c, H(node), layer, key_of(prop), str(value)); });
}

void setFloatExt(uint16_t layer, const void* node, const char* prop, float value) {
    entry_void("setFloatExt", [&](Ctx& c) { setters::set_float(c, H(node), layer, key_of(prop), value); });
}

void resetPropExt(uint16_t layer, const void* node, const char* prop) {
    entry_void("resetPropExt", [&](Ctx& c) { setters::reset(c, H(node), layer, key_of(prop)); });
}

void setString(const void* node, const char* prop, const char* value) { setStringExt(layer::kInline, node, prop, value); }
void setFloat(const void* node, const char* prop, float value) { setFloatExt(layer::kInline, node, prop, value); }
void resetProp(const void* node, const char* prop) { resetPropExt(layer::kInline, node, prop); }

// --- Layers, classes, states and hosts ------------------------------------------------------

uint16_t getLayer(const void*, const char* name) {
    // The node argument is ignored: a layer belongs to its name, so every node gets the same
    // number for the same name. 0 means that no layer could be given.
    return entry("getLayer", uint16_t(0), [&](Ctx& c) { return cascade::get_layer(c, str(name)).value_or(0); });
}

uint16_t cuiKnownLayer(const char* name) {
    return entry("cuiKnownLayer", uint16_t(0), [&](Ctx& c) { return cascade::known_layer(c, str(name)).value_or(0); });
}

// The std::min keeps the subtraction from wrapping: once next_class_layer has reached kClassEnd
// the answer is 0, not a huge number. UINT32_MAX is the answer when the body does not run, so
// callers do not take a layout pass for a used-up range.
uint32_t cuiClassLayersLeft() {
    // During a layout pass no layer is handed out either way (getLayer answers 0 then).
    return entry("cuiClassLayersLeft", UINT32_MAX,
                 [&](Ctx& c) { return uint32_t(layer::kClassEnd - std::min(c.style.next_class_layer, layer::kClassEnd)); });
}

void setNodeClass(const void* node, const char* cls, bool on) {
    entry_void("setNodeClass", [&](Ctx& c) {
        // A node that is not live leaves here, before the class name reaches the cascade and
        // before any hand-over.
        if (!c.nodes.get(H(node))) return;
        cascade::set_class(c, H(node), str(cls), on);
        layers::hand_over(c);
    });
}

void enableNodeLayer(const void* node, uint16_t l) {
    entry_void("enableNodeLayer", [&](Ctx& c) { layers::flip(c, H(node), l, true); });
}
void disableNodeLayer(const void* node, uint16_t l) {
    entry_void("disableNodeLayer", [&](Ctx& c) { layers::flip(c, H(node), l, false); });
}
void setNodeHovered(const void* node, bool on) {
    // Hover, press and focus are layers with fixed numbers, switched by the same flip as
    // enableNodeLayer and disableNodeLayer.
    entry_void("setNodeHovered", [&](Ctx& c) { layers::flip(c, H(node), layer::kHovered, on); });
}
void setNodePressed(const void* node, bool on) {
    entry_void("setNodePressed", [&](Ctx& c) { layers::flip(c, H(node), layer::kPressed, on); });
}
void setNodeFocused(const void* node, bool on) {
    entry_void("setNodeFocused", [&](Ctx& c) { layers::flip(c, H(node), layer::kFocused, on); });
}

void setNodeInteractive(const void* node, bool on) {
    entry_void("setNodeInteractive", [&](Ctx& c) {
        cascade::set_interactive(c, H(node), on);
        layers::hand_over(c);
    });
}

// Stores the viewport in device pixels and does the least work the change allows: a full walk when
// the orientation turns, a walk for changed viewport units when styles use them, otherwise just
// publishing the new values. Equal sides count as landscape, since portrait needs height > width.
void setConditionValue(float width, float height) {
    entry_void("setConditionValue", [&](Ctx& c) {
        // The orientation reads the sizes as given (NaN is landscape); a size that is not finite
        // would reach the layout variables, so it is stored as 0.
        const uint16_t orientation = height > width ? layer::kPortrait : layer::kLandscape;
        const float w = std::isfinite(width) ? width : 0.0f, h = std::isfinite(height) ? height : 0.0f;
        const float d = c.env.density;
        // Gives vw, vh, vmin and vmax in CSS pixels, in that order. A 1170 x 2532 viewport at
        // density 3 gives 1170 / 3 / 100 = 3.9 for vw and 8.44 for vh, hence vmin 3.9 and vmax
        // 8.44.
        auto units = [&](float vw_px, float vh_px, float out[4]) {
            out[0] = vw_px / d / 100.0f;
            out[1] = vh_px / d / 100.0f;
            out[2] = std::min(out[0], out[1]);
            out[3] = std::max(out[0], out[1]);
        };
        float before[4], after[4];
        // Must be computed before the viewport is overwritten, or there would be nothing to
        // compare the new units with.
        units(c.env.viewport[0], c.env.viewport[1], before);
        c.env.viewport[0] = w;
        c.env.viewport[1] = h;
        units(w, h, after);
        // One bit per changed unit: bit 1 for vw, 2 for vh, 3 for vmin, 4 for vmax. The floats are
        // compared by their bytes, so any difference in bits counts.
        uint64_t changed = 0;
        for (int k = 0; k < 4; ++k)
            if (std::memcmp(&before[k], &after[k], sizeof(float)) != 0) changed |= uint64_t(1) << (1 + k);
        if (orientation != c.style.orientation) {
            // The orientation layers are switched before the walk, so that the walk already meets
            // the new orientation.
            cascade::flip_orientation(c, c.style.orientation, orientation);
            environment::walk_all(c, changed, true);
        } else if (c.style.viewport_units_used && (changed & 0x6)) {
            // The mask 0x6 covers only vw and vh. That is enough, as vmin and vmax are computed
            // from those two and cannot change alone.
            environment::walk_all(c, changed, false);
        } else if (c.env.publish(c.tree)) {
            // No style needs a new value here, so a layout is asked for only when publish reports
            // true.
            c.env.needs_layout = true;
        }
    });
}

void setNodeInlineHost(const void* run, const void* host) {
    entry_void("setNodeInlineHost", [&](Ctx& c) {
        cascade::set_inline_host(c, H(run), H(host));
        layers::hand_over(c);
    });
}

const void* getNodeInlineHost(const void* node) {
    Ctx c = engine::ctx();
    const NodeData* n = c.nodes.get(H(node));
    // The stored host handle may outlive its node, so it is checked again here and a host that is
    // gone reads as none.
    return handle::to_ptr(n && c.nodes.get(n->inline_host) ? n->inline_host : 0);
}

void setNodeCascadeHost(const void* root, const void* host) {
    entry_void("setNodeCascadeHost", [&](Ctx& c) {
        const Handle r = H(root);
        // Only a live node without a parent can be given a cascade host; a call for any other node
        // changes nothing.
        if (!c.nodes.get(r) || links::parent(c, r)) return;
        Handle h = H(host);
        // A null host and one that is no longer live both become 0, so the root is linked to no
        // host and skips the loop check below.
        if (!c.nodes.get(h)) h = 0;
        // Hosting links join separate trees, so a host that leads back to this root would close a
        // circle. Such a call is refused with a log line, and the link the root had before stays.
        if (h && (h == r || cascade::link_loops(c, r, h))) {
            log::print("ERROR", "a root cannot be hosted inside itself — not linked");
            return;
        }
        cascade::link_cascade_host(c, r, h, true);
        layers::hand_over(c);
    });
}

bool cuiOwnDisplayed(const void* node) {
    // `true` is the answer when the body cannot run, so during a layout pass a node counts as
    // displayed.
    return entry("cuiOwnDisplayed", true, [&](Ctx& c) { return cascade::own_displayed(c, H(node)); });
}

bool cuiDisplayedExcluding(const void* node, uint16_t l) {
    return entry("cuiDisplayedExcluding", true, [&](Ctx& c) { return cascade::displayed_excluding(c, H(node), l); });
}

void mergeNodeLayer(const void* node, uint16_t from, uint16_t to) {
    entry_void("mergeNodeLayer", [&](Ctx& c) { cascade::merge_layer(c, H(node), from, to); });
}

void resetNodeLayer(const void* node, uint16_t l) {
    entry_void("resetNodeLayer", [&](Ctx& c) { cascade::reset_layer(c, H(node), l); });
}

void setLayerTransitionHandler(LayerTransitionFn handler) { engine::ctx().style.transition_handler = handler; }

// --- Themes ---------------------------------------------------------------------------------

void setThemeValue(const char* name, const char* value) {
    entry_void("setThemeValue", [&](Ctx& c) {
        // A null value is passed on as "no value", which the theme code can tell from an empty
        // text.
        theme::set_value(c, str(name), value ? std::optional<std::string_view>(value) : std::nullopt);
    });
}

const char* getThemeValue(const char* name) {
    return entry("getThemeValue", "", [&](Ctx& c) -> const char* {
        // Keeps the returned texts alive, one slot per name hash and per thread. Adding names may
        // rehash the map, but an unordered_map does not move its elements, so pointers handed out
        // for other names stay good.
        static thread_local std::unordered_map<uint32_t, std::string> kept;
        std::string v = theme::get_value(c, str(name));
        // Returns the literal without touching the slot, so a text handed out earlier for this
        // name is not overwritten.
        if (v.empty()) return "";
        std::string& slot = kept[registry::hash(str(name))];
        // Writes only when the text differs. Assigning an equal text could move the buffer and
        // break a pointer the caller still holds.
        if (slot != v) slot = std::move(v);
        return slot.c_str();
    });
}

void setNodeThemeValue(const void* node, const char* name, const char* value) {
    entry_void("setNodeThemeValue", [&](Ctx& c) {
        theme::set_node_value(c, H(node), str(name), value ? std::optional<std::string_view>(value) : std::nullopt);
    });
}

void setNodeThemeRoot(const void* node) {
    entry_void("setNodeThemeRoot", [&](Ctx& c) { theme::set_theme_root(c, H(node)); });
}

void setNodeThemeHost(const void* node, const void* host) {
    entry_void("setNodeThemeHost", [&](Ctx& c) {
        const Handle r = H(node);
        if (!c.nodes.get(r)) return;
        Handle h = H(host);
        if (!c.nodes.get(h)) h = 0;
        // The same loop rule as for cascade hosts, with the same link_loops check. Unlike there,
        // the node may have a parent.
        if (h && (h == r || cascade::link_loops(c, r, h))) {
            log::print("ERROR", "a root cannot be hosted inside itself — not linked");
            return;
        }
        theme::link_theme_host(c, r, h);
    });
}

void applyTheme() {
    entry_void("applyTheme", [&](Ctx& c) { theme::apply(c); });
}

void applyNodeTheme(const void* node) {
    entry_void("applyNodeTheme", [&](Ctx& c) {
        // Passes on the changes noted so far: dirty_vars collects bits from setSafePaddings, and
        // restyle_all is set by setDensity.
        theme::recalc_domain(c, H(node), c.style.dirty_vars, c.style.restyle_all);
    });
}

void beginThemeSwap() {
    entry_void("beginThemeSwap", [&](Ctx& c) { theme::begin_swap(c); });
}

void endThemeSwap(bool restore) {
    entry_void("endThemeSwap", [&](Ctx& c) { theme::end_swap(c, restore); });
}

uint32_t getColor(const char* css) {
    const std::string_view text = str(css);
    // The text is checked before the colour reader sees it. A result of 0 is ambiguous: it stands
    // for unreadable text and also for fully transparent black, while #ff0000 packs to 0xFF0000FF.
    if (!core::isValidUtf8(text)) return 0;
    return dadizaviz::css::parse_rgba8(text.data(), text.size()).value_or(0);
}

// --- Density and safe areas -----------------------------------------------------------------

float getDensity() { return engine::ctx().env.density; }

void setDensity(float density) {
    // `!(density > 0)` also catches NaN, which `density <= 0` would let through. Zero must never
    // be stored, because setConditionValue divides by the density.
    if (!(density > 0) || !std::isfinite(density)) return;
    entry_void("setDensity", [&](Ctx& c) {
        if (density == c.env.density) return;
        // Taken before the new density is stored. Going from 2 to 3 gives 1.5, the factor by which
        // paint::rescale is told to scale.
        const float ratio = density / c.env.density;
        // Set before the loop, because layout::rescale and sync_em get no ratio and can learn the
        // new density only through the context.
        c.env.density = density;
        for (Handle h : c.nodes.handles()) {
            layout::rescale(c, h);
            paint::rescale(c, h, ratio);
            pipeline::sync_em(c, h);
        }
        // The result is ignored, unlike in setConditionValue, since a layout is asked for below in
        // any case.
        c.env.publish(c.tree);
        theme::sync_edges(c);
        // Only marks that everything needs new styles; no walk starts here. applyNodeTheme passes
        // the mark on.
        c.style.restyle_all = true;
        c.env.needs_layout = true;
    });
}

void setSafeAreaBars(uint32_t bits) {
    entry_void("setSafeAreaBars", [&](Ctx& c) {
        if (bits == c.env.bars) return;
        uint64_t changed = 0;
        // The four low bits stand for top, right, bottom and left, as in setSafePaddings. Going
        // from 0b0001 to 0b0101 differs in bit 2, the bottom, and so marks bit 9 + 2 = 11.
        for (int side = 0; side < 4; ++side)
            if (((bits ^ c.env.bars) >> side) & 1) changed |= uint64_t(1) << (9 + side);
        c.env.bars = bits;
        environment::walk_all(c, changed, false);
    });
}

void setSafePaddings(const void* root, float top, float right, float bottom, float left) {
    entry_void("setSafePaddings", [&](Ctx& c) {
        const float in[4] = {top, right, bottom, left};
        // Each side marks two bits, 5 + side and 9 + side; the second is the one setSafeAreaBars
        // marks as well. A new bottom inset (side 2) sets bits 7 and 11.
        uint64_t changed = 0;
        for (int side = 0; side < 4; ++side) {
            // A non-finite inset would reach the layout variables: it counts as 0.
            const float v = std::isfinite(in[side]) ? in[side] : 0.0f;
            if (std::memcmp(&v, &c.env.safe[side], sizeof v) != 0) changed |= (uint64_t(1) << (5 + side)) | (uint64_t(1) << (9 + side));
            // The insets are stored for the whole environment even when a root is given; the root
            // only decides what is recalculated now.
            c.env.safe[side] = v;
        }
        const Handle r = H(root);
        if (root == nullptr) {
            // Without a root every domain is walked at once, so nothing has to be left in
            // dirty_vars.
            if (changed) environment::walk_all(c, changed, false);
            return;
        }
        // With a root only its own domain is recalculated. The bits are kept for the other
        // domains, which pick them up through a later applyNodeTheme, and they are noted even when
        // the root is no longer live.
        c.style.dirty_vars |= changed;
        if (c.nodes.get(r)) theme::recalc_domain(c, r, changed, false);
    });
}

void overrideRootSafeBottom(const void* root, float bottom) {
    // NaN has to be replaced because every ordered comparison with it is false, so a plain test
    // for a negative height would miss it.
    entry_void("overrideRootSafeBottom", [&](Ctx& c) {
        // NaN counts as negative: it removes the override.
        theme::override_keyboard(c, H(root), std::isnan(bottom) ? -1.0f : bottom);
    });
}

}  // namespace uicore
