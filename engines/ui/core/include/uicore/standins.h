#pragma once
// What the cascade and the node lifecycle call in layer transitions (transition.cpp) and virtual
// lists (vlist_api.cpp).
#include <uicore/engine.h>
#include <uicore/pipeline.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace uicore {

namespace transition {
/// Whether the transition layer takes the flip over (it applies the values itself then).
bool hand_off(Ctx& c, Handle node, uint16_t layer, bool on);
}

namespace vlist {
/// Drops the virtual-list model of a freed node.
void forget(Handle node);
/// Whether `row` left `root` with nothing changed since; forgets the note.
bool take_release(Handle row, Handle root);
}

}  // namespace uicore
