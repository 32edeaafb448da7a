// Layout variables (reading, setting, the queue of variable work and its resolution into
// resolved styles), scope hosts, viewports and the display scale. Walks over scopes are loops
// with explicit stacks: a script may build chains of any depth.
#include <uilayout/tree.h>

#include <core/log.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace uilayout {

namespace {

void checkVar(VarId id) {
    if (id >= kMaxVars) fatal("a variable id is below MAX_VARS");
}

const float* ownValue(const Meta& m, VarId id) {
    for (const auto& [k, v] : m.vars)
        if (k == id) return &v;
    return nullptr;
}

uint64_t bit(VarId id) { return uint64_t(1) << id; }

}  // namespace

// --- Values --------------------------------------------------------------------------------------

float Tree::var(NodeId node, VarId id) const {
    live_meta(node);
    checkVar(id);
    uint32_t slot = node.index;
    // The scope chain cannot cycle (edits refuse cycles); the cap is a guard.
    for (size_t steps = 0; steps <= meta.size(); ++steps) {
        if (const float* v = ownValue(meta[slot], id)) return *v;
        const NodeId p = scope_parent(slot);
        if (!p.is_some()) break;
        slot = p.index;
    }
    return globals[id];
}

bool Tree::put_var(NodeId node, VarId id, std::optional<float> value) {
    live_meta(node);
    checkVar(id);
    auto& vars = meta[node.index].vars;
    const auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& e) { return e.first == id; });
    if (it != vars.end()) {
        if (value) {
            if (it->second == *value) return false;  // NaN on either side is a change
            it->second = *value;
        } else {
            *it = vars.back();
            vars.pop_back();
        }
    } else {
        if (!value) return false;
        vars.emplace_back(id, *value);
    }
    return true;
}

void Tree::set_var(NodeId node, VarId id, std::optional<float> value) {
    if (put_var(node, id, value)) queue(node, bit(id), Pending::Kind::Scope);
}

void Tree::set_var_unused(NodeId node, VarId id, std::optional<float> value) {
    // The queued entry would be passed over (see resolve_pending) unless a use came meanwhile,
    // and such a use queues its own.
    if (put_var(node, id, value) && (meta[node.index].uses & bit(id))) queue(node, bit(id), Pending::Kind::Scope);
}

void Tree::set_global(VarId id, float value) {
    checkVar(id);
    if (std::bit_cast<uint32_t>(globals[id]) == std::bit_cast<uint32_t>(value)) return;
    globals[id] = value;
    globals_changed |= bit(id);
}

void Tree::queue(NodeId node, uint64_t mask, Pending::Kind kind) {
    uint32_t& at = meta[node.index].pending_at[kind == Pending::Kind::Scope ? 0 : 1];
    if (at != 0 && at <= pending.size()) {
        Pending& p = pending[at - 1];
        if (p.node.index == node.index && p.kind == kind) {
            if (p.node == node) {
                p.mask |= mask;
            } else {  // the entry of a destroyed node of this slot: it would be skipped anyway
                p.node = node;
                p.mask = mask;
            }
            return;
        }
    }
    pending.push_back({node, mask, kind});
    at = uint32_t(pending.size());
}

// During resolution the tree does not change, so the value each visited node sees is remembered
// per variable and slot: reading a variable costs a few steps instead of the depth of the chain,
// however many nodes on it hold values of their own.
float Tree::var_at(uint32_t slot, VarId id) {
    if (!mResolving) return var(NodeId{meta[slot].generation, slot}, id);
    auto& seen = mVarSeen[id];
    if (seen.size() < meta.size()) seen.resize(meta.size());
    mVarPath.clear();
    float value = globals[id];
    for (size_t steps = 0; steps <= meta.size(); ++steps) {
        if (seen[slot].first == mVarStamp) {
            value = seen[slot].second;
            break;
        }
        mVarPath.push_back(slot);
        if (const float* v = ownValue(meta[slot], id)) {
            value = *v;
            break;
        }
        const NodeId p = scope_parent(slot);
        if (!p.is_some()) break;
        slot = p.index;
    }
    for (const uint32_t q : mVarPath) seen[q] = {mVarStamp, value};
    return value;
}

// --- Resolution ----------------------------------------------------------------------------------

void Tree::resolve_node(NodeId node) {
    live_meta(node);
    const uint32_t slot = node.index;
    Meta& m = meta[slot];
    if (m.own_uses == 0 || m.resolve_stamp == resolve_epoch) return;
    m.resolve_stamp = resolve_epoch;
    Style copy = styles[slot].style;
    bool refused = false;
    std::vector<Op> ops;
    for_each_length(copy, [&](Length& l) {
        if (l.kind() == LengthKind::Var) {
            l = Length::pixels(var_at(slot, l.var()) * l.value());
        } else if (l.kind() == LengthKind::Calc && l.formula()->uses != 0) {
            ops.assign(l.formula()->ops.begin(), l.formula()->ops.end());
            for (Op& o : ops)
                if (o.opcode == uint8_t(OpCode::Var)) o = Op{uint8_t(OpCode::Px), 0, o.value * var_at(slot, o.argument)};
            CalcResult r = formula::build(ops);
            // Replacing a variable by pixels keeps every kind, so a built formula builds again;
            // should it not, the length counts as 0 rather than ending the program.
            if (r.ok()) {
                l = *r.length;
            } else {
                refused = true;
                l = Length::pixels(0);
            }
        }
    });
    if (refused)
        pkgLogf(3, "[uilayout] n%u: a built formula stays valid when its variables become px (taken as 0px)", slot);
    Styles& st = styles[slot];
    if (st.resolved && *st.resolved == copy) return;
    st.resolved = std::make_unique<Style>(std::move(copy));
    mark_dirty(node);
}

void Tree::resolve_scope(NodeId node, uint64_t mask, bool start) {
    live_meta(node);
    std::vector<ScopeFrame>& stack = mScopeStack;
    std::vector<NodeId>& next = mScopeNext;
    stack.assign(1, {node, mask, start, false});
    while (!stack.empty()) {
        const ScopeFrame f = stack.back();
        stack.pop_back();
        Meta& m = meta[f.node.index];
        if (f.after) {
            if ((m.uses & ~f.mask) == 0) m.scope_stamp = resolve_epoch;
            continue;
        }
        if (m.scope_stamp == resolve_epoch) continue;
        uint64_t k = f.mask;
        if (!f.start)
            for (const auto& e : m.vars) k &= ~bit(e.first);  // own values shadow the change
        if ((k & m.uses) == 0) continue;
        if (k & m.own_uses) resolve_node(f.node);
        stack.push_back({f.node, k, false, true});
        // Children in order, then the roots hosted in the node, then those scoped to it.
        next.clear();
        for (NodeId c = links[f.node.index].first_child; c.is_some(); c = links[c.index].next_sibling)
            next.push_back(c);
        if (m.is_host) {
            for (const auto& [host, root] : hosted)
                if (host == f.node) next.push_back(root);
            for (const auto& [host, root] : scoped)
                if (host == f.node) next.push_back(root);
        }
        for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back({*it, k, false, false});
    }
}

void Tree::resolve_pending() {
    if (pending.empty() && globals_changed == 0) return;
    resolve_epoch += 1;
    if (++mVarStamp == 0) {  // wrapped: forget every remembered value
        for (auto& seen : mVarSeen) seen.clear();
        mVarStamp = 1;
    }
    mResolving = true;
    const uint64_t changed = globals_changed;
    globals_changed = 0;
    if (changed != 0)
        for (uint32_t slot = 0; slot < meta.size(); ++slot)
            if (meta[slot].live && (meta[slot].own_uses & changed)) resolve_node({meta[slot].generation, slot});
    mWork.swap(pending);
    pending.clear();
    for (const Pending& e : mWork) {
        if (!contains(e.node)) continue;  // destroyed since it was queued
        if (e.kind == Pending::Kind::Scope) {
            // Nothing in the node's scope uses the variables (the walk would stop at the node).
            if ((e.mask & meta[e.node.index].uses) == 0) continue;
            resolve_scope(e.node, e.mask, true);
        } else {
            resolve_node(e.node);
        }
    }
    mWork.clear();
    mResolving = false;
}

// --- Scope hosts ---------------------------------------------------------------------------------

std::optional<NodeId> Tree::scope_host(NodeId root) const {
    const NodeId h = live_meta(root).scope_host;
    return h.is_some() ? std::optional(h) : std::nullopt;
}

EditResult Tree::try_set_scope_host(NodeId root, std::optional<NodeId> host) {
    if (!contains(root)) return {EditError::Stale};
    if (links[root.index].parent.is_some()) return {EditError::NotRoot};
    if (host && !contains(*host)) return {EditError::Stale};
    if (host && leads_to(*host, root)) return {EditError::Cycle};
    set_scope_host_unchecked(root, host.value_or(NodeId{}));
    return {};
}

void Tree::set_scope_host(NodeId root, std::optional<NodeId> host) {
    const EditResult r = try_set_scope_host(root, host);
    if (!r.ok()) fatal((std::string("Tree::set_scope_host: ") + edit_error_text(*r.error)).c_str());
}

// --- Viewports -----------------------------------------------------------------------------------

EditResult Tree::try_set_viewport(NodeId root, Viewport viewport) {
    if (!contains(root)) return {EditError::Stale};
    if (links[root.index].parent.is_some()) return {EditError::NotRoot};
    if (viewport.kind == Viewport::Kind::Hosted) {
        if (!contains(viewport.host)) return {EditError::Stale};
        if (leads_to(viewport.host, root)) return {EditError::Cycle};
        viewport = Viewport::hosted(viewport.host);
    } else {
        auto finite = [](std::optional<float> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
        viewport = Viewport::fixed(finite(viewport.width), finite(viewport.height));
    }
    set_viewport_unchecked(root, viewport);
    return {};
}

void Tree::set_viewport(NodeId root, Viewport viewport) {
    const EditResult r = try_set_viewport(root, viewport);
    if (!r.ok()) fatal((std::string("Tree::set_viewport: ") + edit_error_text(*r.error)).c_str());
}

void Tree::clear_viewport(NodeId node) {
    live_meta(node);
    set_viewport_unchecked(node, std::nullopt);
}

// --- Scale ---------------------------------------------------------------------------------------

void Tree::set_scale(float s) {
    if (!(std::isfinite(s) && s > 0) || s == scale) return;
    scale = s;
    for (uint32_t slot = 0; slot < meta.size(); ++slot)
        if (meta[slot].live && !links[slot].parent.is_some()) mark_dirty({meta[slot].generation, slot});
}

}  // namespace uilayout
