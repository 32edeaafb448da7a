#pragma once
// `_vuvozi2d`, the script object of the 2D engine, and what the host's context set-up calls.
// Main thread only.
#include <JavaScriptCore/JavaScript.h>

#include <cstdint>

/// A new protected `_vuvozi2d` object: the hand-written entries, then the generated rows.
JSValueRef vuvozi2dHandler();
/// Registers owned kind 5, "2D entity": a handle the script lets go of frees its entity (with the
/// subtree) unless the entity is parented or in a live scene.
void c2dRegisterKinds();
/// Destroys the entity's subtree and reports every id of it, root first in pre-order, to the
/// script's freed emitter with kind 5 (the root id even when it named no live entity).
void entity2dFree(uint32_t id);
