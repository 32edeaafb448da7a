#pragma once
// Calls into the value pipeline, live values, paint, the layout bridge, transitions and virtual
// lists, which are built elsewhere. Until then each does the least its callers rely on; the
// re-resolving ones record (node, property) so the cascade can be checked before values reach
// paint.
#include <uicore/engine.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace uicore {

namespace pipeline {
/// Applies a resolved value: 3 for a number, 2 for a text, 1 or 0 for none (1 with a theme default).
int apply_resolved(Ctx& c, Handle node, uint32_t key, const Resolved& value, Reads& reads);
void reset(Ctx& c, Handle node, uint32_t key, Reads& reads);
/// Applies a text or a number to the node's layout or paint field without storing it.
void set_string(Ctx& c, Handle node, uint32_t key, std::string_view text, Reads& reads);
void set_float(Ctx& c, Handle node, uint32_t key, float value);
void reapply(Ctx& c, Handle node, uint32_t key);
void reapply_string(Ctx& c, Handle node, uint32_t key);
/// The node's own em variable: em × density on a root or a node setting its font size.
void sync_em(Ctx& c, Handle node);
}  // namespace pipeline

namespace live {
void note(Ctx& c, Handle node, uint32_t key, int kind, const Reads& reads, bool create);
void register_theme_default(Ctx& c, Handle node, uint32_t key, uint32_t name_hash);
/// Re-applies what depends on the staged names and `vars` in the node's domain (0: every root);
/// whether a layout value changed.
bool walk(Ctx& c, Handle domain, uint64_t vars, bool restyle_all);
}  // namespace live

namespace layout {
void rescale(Ctx& c, Handle node);
}

namespace paint {
void init(Ctx& c, Handle node);
void forget(Ctx& c, Handle node);
void reinherit(Ctx& c, Handle node);
}  // namespace paint

namespace transition {
/// Whether the transition layer takes the flip over (it applies the values itself then).
bool hand_off(Ctx& c, Handle node, uint16_t layer, bool on);
}

namespace vlist {
/// Drops the virtual-list model of a freed node.
void forget(Handle node);
}

namespace testing {
/// Starts or stops recording re-resolutions (off by default).
void record_applied(bool on);
/// The (node, property) re-resolutions since the last call, in order.
std::vector<std::pair<Handle, uint32_t>> take_applied();
}

}  // namespace uicore
