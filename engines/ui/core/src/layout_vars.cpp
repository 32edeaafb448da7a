// The layout tree's own variable values and scope hosts, as the UI core uses them: the tree's
// operations behind the UI core's rules (a stale node does nothing, a non-finite value is 0).
#include <uicore/engine.h>

#include <cmath>

namespace uicore::layout_vars {

void set_own(uilayout::Tree& tree, NodeId node, uint8_t id, std::optional<float> value) {
    if (!tree.contains(node) || id >= uilayout::kMaxVars) return;
    // A value that is not finite (an extreme density or inset) would poison every length.
    if (value && !std::isfinite(*value)) value = 0.0f;
    tree.set_var_unused(node, id, value);
}

float read(const uilayout::Tree& tree, NodeId node, uint8_t id) {
    if (id >= uilayout::kMaxVars) return 0;
    return tree.contains(node) ? tree.var(node, id) : tree.globals[id];
}

std::optional<NodeId> scope_host(const uilayout::Tree& tree, NodeId root) {
    if (!tree.contains(root)) return std::nullopt;
    return tree.scope_host(root);
}

uilayout::EditResult try_set_scope_host(uilayout::Tree& tree, NodeId root, std::optional<NodeId> host) {
    return tree.try_set_scope_host(root, host);
}

}  // namespace uicore::layout_vars
