// Library globals, chains between nodes, the environment's layout variables.
#include <uicore/engine.h>
#include <uicore/cfmt.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace uicore {

namespace engine {

bool LAYING_OUT = false;
uint64_t CHANGES = 0;

}  // namespace engine

// Viewport units come out as one percent of the viewport in device pixels: with density 2 and a
// width of 800, id 1 gives 2 * (800 / 2 / 100) = 8. Ids 0 to 12 have a value; an id above 12 reads
// as 0.
float Env::global(uint8_t id) const {
    const float d = density;
    const float vw = d * (viewport[0] / d / 100.0f), vh = d * (viewport[1] / d / 100.0f);
    if (id == 0) return 14.0f * d;
    if (id == 1) return vw;
    if (id == 2) return vh;
    if (id == 3) return d * std::min(viewport[0] / d / 100.0f, viewport[1] / d / 100.0f);
    if (id == 4) return d * std::max(viewport[0] / d / 100.0f, viewport[1] / d / 100.0f);
    if (id >= 5 && id <= 8) return safe[id - 5];
    if (id >= 9 && id <= 12) {
        const int side = id - 9;
        const float s = safe[side];
        // With density 2, comfort 12 and a safe inset of 20, a side whose bar bit is clear gives
        // max(20, 24) = 24; with the bit set it gives 24 + 20 = 44.
        return std::max(s, comfort[side] * d + ((bars >> side) & 1 ? s : 0.0f));
    }
    return 0;
}

bool Env::publish(uilayout::Tree& tree) const {
    uint64_t changed = 0;
    for (uint8_t i = 0; i <= 12; ++i) {
        float v = global(i);
        // A value that is not finite (an extreme density or padding) would poison every length.
        if (!std::isfinite(v)) v = 0;
        // Bytes are compared, so an unchanged value causes no edit of the tree.
        if (std::memcmp(&v, &tree.globals[i], sizeof v) != 0) {
            tree.set_global(i, v);
            changed |= uint64_t(1) << i;
        }
    }
    // New values are stored whether or not they are used; the result is true only when a changed
    // id is among those in `var_uses`.
    return (changed & var_uses) != 0;
}

namespace links {

bool live(Ctx& c, Handle h) { return c.nodes.get(h) != nullptr; }

Handle parent(Ctx& c, Handle h) {
    const NodeData* n = c.nodes.get(h);
    if (!n) return 0;
    const NodeId p = c.tree.links[n->index].parent;
    if (!p.is_some()) return 0;
    const NodeData* pn = c.nodes.of(p);
    return pn ? pn->handle() : 0;
}

bool is_root(Ctx& c, Handle h) { return parent(c, h) == 0; }

namespace {
// The layout parent wins: the host field is followed only from a node whose `parent` is 0. A dead
// node or a dead host ends the chain with false.
template <Handle NodeData::*Field>
std::pair<bool, Handle> step(Ctx& c, Handle h) {
    const NodeData* n = c.nodes.get(h);
    if (!n) return {false, h};
    if (const Handle p = parent(c, h)) return {true, p};
    const Handle host = n->*Field;
    return {c.nodes.get(host) != nullptr, host};
}
}  // namespace

std::pair<bool, Handle> class_up(Ctx& c, Handle h) { return step<&NodeData::cascade_host>(c, h); }
std::pair<bool, Handle> theme_up(Ctx& c, Handle h) { return step<&NodeData::theme_host>(c, h); }
std::pair<bool, Handle> inherit_source(Ctx& c, Handle h) { return step<&NodeData::inline_host>(c, h); }

// The start counts as part of its own chain. The step limit ends the walk if host links form a
// loop.
bool on_chain(Ctx& c, Handle start, Handle target, Step stepfn) {
    Handle cur = start;
    if (cur == target) return true;
    for (uint32_t k = 0; k < kWalkLimit; ++k) {
        auto [found, next] = stepfn(c, cur);
        if (!found) return false;
        if (next == target) return true;
        cur = next;
    }
    return false;
}

std::vector<Handle> children(Ctx& c, Handle h) {
    std::vector<Handle> out;
    const NodeData* n = c.nodes.get(h);
    if (!n) return out;
    for (NodeId k = c.tree.links[n->index].first_child; k.is_some(); k = c.tree.links[k.index].next_sibling)
        if (const NodeData* kn = c.nodes.of(k)) out.push_back(kn->handle());
    return out;
}

// Makes the layout tree's scope host follow `theme_host`, so layout variables resolve along the
// same chain as the theme.
void sync_scope_host(Ctx& c, Handle h) {
    const NodeData* n = c.nodes.get(h);
    if (!n) return;
    NodeId root = n->id();
    const NodeId lp = c.tree.links[root.index].parent;
    if (lp.is_some()) {
        if (c.nodes.of(lp)) return;  // a UI child: only roots take scope hosts
        root = lp;                   // the widget box around the node
        if (c.tree.links[root.index].parent.is_some()) return;
    }
    const NodeData* host = c.nodes.get(n->theme_host);
    const std::optional<NodeId> current = layout_vars::scope_host(c.tree, root);
    if (host) {
        // A link that already matches is left alone, which spares the tree an edit.
        if (current && *current == host->id()) return;
        const uilayout::EditResult r = layout_vars::try_set_scope_host(c.tree, root, host->id());
        if (!r.ok()) {
            log::print("ERROR", std::string("a theme host: ") + uilayout::edit_error_text(*r.error) +
                                    " — not linked in the layout");
            // After a refused edit the link is cleared, so the root does not go on reading
            // variables through a former host.
            layout_vars::try_set_scope_host(c.tree, root, std::nullopt);
        }
    } else if (current) {
        layout_vars::try_set_scope_host(c.tree, root, std::nullopt);
    }
}

}  // namespace links

namespace environment {

// A dead node reads the library-wide value. The id is not checked here, so it must be a valid
// index into `globals`.
float var(Ctx& c, Handle node, uint8_t id) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return c.tree.globals[id];
    return layout_vars::read(c.tree, n->id(), id);
}

}  // namespace environment

}  // namespace uicore
