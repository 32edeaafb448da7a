#pragma once
// The 3D layer's script side: the `_vuvozi` object, its owned-handle kinds and the destinations
// the UI runtime opens. Main thread only.
#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>

/// Registers the owned-handle kinds 2 "material instance", 3 "texture", 4 "entity" and 9 "render view".
void glRegisterKinds();
/// A new protected `_vuvozi` object: the hand-written rows, then the generated ones.
JSValueRef vuvoziGLHandler();
/// Rows installed on `_vuvozi` (hand-written and generated); every name is distinct.
size_t vuvoziRowCount();

/// A torn-down world's engine goes with it: when ctx's world holds the engine (no later world has
/// made its own) and the current world has no `_vuvozi` to reach it, the scene is closed and every
/// 3D record is destroyed; otherwise the current world takes the engine over.
void glReleaseWorld(JSContextRef ctx);

/// Frees an entity subtree and reports every id to the freed emitter (kind 4), pre-order.
void glEntityFree(uint32_t entity);

/// Destinations of the 3D-view kind: present opens the scene, pause stops its frame updates,
/// close closes it and tells the host.
void glDestPresent(uint32_t sceneIndex);
void glDestPause();
void glDestClose();
