// The layout tree's own variable values and scope hosts, as the UI core uses them.
#include <uicore/engine.h>

#include <algorithm>
#include <cmath>

namespace uicore::layout_vars {

void set_own(uilayout::Tree& tree, NodeId node, uint8_t id, std::optional<float> value) {
    if (!tree.contains(node)) return;
    // A value that is not finite (an extreme density or inset) would poison every length.
    if (value && !std::isfinite(*value)) value = 0.0f;
    auto& vars = tree.meta[node.index].vars;
    auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& p) { return p.first == id; });
    if (value) {
        if (it != vars.end()) {
            if (it->second == *value) return;
            it->second = *value;
        } else {
            vars.emplace_back(id, *value);
        }
    } else {
        if (it == vars.end()) return;
        vars.erase(it);
    }
    tree.pending.push_back({node, uint64_t(1) << id, uilayout::Pending::Kind::Node});
}

float read(const uilayout::Tree& tree, NodeId node, uint8_t id) {
    NodeId cur = node;
    for (size_t steps = 0; cur.is_some() && tree.contains(cur) && steps <= tree.meta.size(); ++steps) {
        for (const auto& [vid, v] : tree.meta[cur.index].vars)
            if (vid == id) return v;
        cur = tree.scope_parent(cur.index);
    }
    return tree.globals[id];
}

std::optional<NodeId> scope_host(const uilayout::Tree& tree, NodeId root) {
    if (!tree.contains(root)) return std::nullopt;
    const NodeId h = tree.meta[root.index].scope_host;
    return h.is_some() ? std::optional<NodeId>(h) : std::nullopt;
}

uilayout::EditResult try_set_scope_host(uilayout::Tree& tree, NodeId root, std::optional<NodeId> host) {
    using uilayout::EditError;
    if (!tree.contains(root)) return {EditError::Stale};
    if (tree.parent(root)) return {EditError::NotRoot};
    if (host && !tree.contains(*host)) return {EditError::Stale};
    if (host && tree.leads_to(*host, root)) return {EditError::Cycle};
    tree.set_scope_host_unchecked(root, host.value_or(NodeId{}));
    return {};
}

}  // namespace uicore::layout_vars
