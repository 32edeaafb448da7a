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
/// The 2D part of a world swap: drops the held script functions (update list, early and late
/// update, animation events, pointer) and, once the engine runs, closes the scene and destroys
/// every entity the script holds as a handle and every tilemap it made, without a freed notice.
void scene2dShutdownWorld();
/// The 2D part of a world's teardown: destroys the fonts the world's script made. The current
/// world's are kept.
void scene2dReleaseWorld(JSContextRef ctx);

extern "C" {

// View-destination hooks of the UI navigation.
/// Initialises the engine once, wires the callbacks once and presents the scene.
void c2dDestPresent(int32_t sceneId);
/// The destination is left but stays on the stack: frames stop drawing, the scene stays active.
void c2dDestPause(void);
/// The destination is left for good: the scene closes and the host's close hook is told.
void c2dDestClose(void);

// Entries for a host that drives 2D frames itself (the windowless host steps 2D only through the
// script's render).
void pkg2dEnsureInited(void);
/// Whether a scene is presented.
bool pkg2dSceneOpen(void);
/// One frame at nowMs: the update list with the unscaled dt (0..0.05 s), then a drawn frame when a
/// scene is presented, else a tick.
void pkg2dRenderFrame(int64_t nowMs);
/// Hands a pointer event to the script's pointer function as four numbers.
void pkg2dEmitPointer(int32_t a, int32_t b, float x, float y);

}  // extern "C"
