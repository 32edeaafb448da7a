// Stand-ins for the value pipeline, live values, paint, the layout bridge, transitions and
// virtual lists; their own modules replace these bodies in place.
#include <uicore/registry.h>
#include <uicore/standins.h>

namespace uicore {

namespace {
bool g_recording = false;
std::vector<std::pair<Handle, uint32_t>> g_applied;

void record(Handle node, uint32_t key) {
    if (g_recording) g_applied.emplace_back(node, key);
}
}  // namespace

namespace testing {
void record_applied(bool on) {
    g_recording = on;
    if (!on) g_applied.clear();
}
std::vector<std::pair<Handle, uint32_t>> take_applied() { return std::exchange(g_applied, {}); }
}  // namespace testing

namespace pipeline {

int apply_resolved(Ctx& c, Handle node, uint32_t key, const Resolved& value, Reads& reads) {
    record(node, key);
    if (value && std::holds_alternative<float>(*value)) {
        set_float(c, node, key, std::get<float>(*value));
        return 3;
    }
    if (value) {
        set_string(c, node, key, std::get<std::string>(*value), reads);
        return 2;
    }
    reset(c, node, key, reads);
    const registry::PropMeta* row = registry::find(key);
    return row && row->theme_key ? 1 : 0;
}

void reset(Ctx&, Handle, uint32_t, Reads&) {}
void set_string(Ctx&, Handle, uint32_t, std::string_view, Reads&) {}
void set_float(Ctx&, Handle, uint32_t, float) {}

void reapply(Ctx& c, Handle node, uint32_t key) {
    record(node, key);
    (void)cascade::resolve(c, node, key);
}

void reapply_string(Ctx& c, Handle node, uint32_t key) {
    const Resolved r = cascade::resolve(c, node, key);
    if (r && std::holds_alternative<std::string>(*r)) record(node, key);
}

void sync_em(Ctx& c, Handle node) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return;
    static constexpr uint32_t kFontSize = registry::hash("fontSize");
    const bool own = links::is_root(c, node) || cascade::has_active_style(c, node, kFontSize);
    layout_vars::set_own(c.tree, n->id(), 0, own ? std::optional<float>(n->em * c.env.density) : std::nullopt);
}

}  // namespace pipeline

namespace live {
void note(Ctx& c, Handle, uint32_t, int, const Reads& reads, bool) {
    if (reads.var_mask & 0x1E) c.style.viewport_units_used = true;
}
void register_theme_default(Ctx&, Handle, uint32_t, uint32_t) {}
bool walk(Ctx&, Handle, uint64_t, bool) { return false; }
}  // namespace live

namespace layout {
void rescale(Ctx&, Handle) {}
}

namespace paint {
void init(Ctx&, Handle) {}
void forget(Ctx&, Handle) {}
void reinherit(Ctx&, Handle) {}
}  // namespace paint

namespace transition {
bool hand_off(Ctx&, Handle, uint16_t, bool) { return false; }
}

namespace vlist {
void forget(Handle) {}
}

}  // namespace uicore
