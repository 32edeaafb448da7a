#pragma once
// The 3D scene's audio glue: sources, zones and the listener bound to entities of the open scene.
// Once per rendered frame the scene's frame step calls updateAudio, which copies the entities'
// world transforms into the engine (positions, directions, velocities from movement, zone poses)
// and casts occlusion rays through physics for up to 8 sources per frame. Main thread only.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Binds (or rebinds) a source to an entity and forgets its previous position; nothing when
/// either is 0 (an existing binding stays).
void audioAttachSource(uint32_t source, uint32_t entity);
void audioDetachSource(uint32_t source);
void audioAttachZone(uint32_t zone, uint32_t entity);
void audioDetachZone(uint32_t zone);
/// The entity that carries the listener; 0 = the scene's camera.
void audioSetListener(uint32_t entity);
/// Forgets every binding and the listener entity (a world swap).
void audioResetBindings(void);
/// The per-frame step; dt in seconds, unscaled.
void updateAudio(float dt);

#ifdef __cplusplus
}

/// What the glue reads of the scene and physics; the defaults answer "no scene". Tests install
/// fakes with audioSetSceneAccess (null restores the defaults).
struct AudioSceneAccess {
    bool (*sceneOpen)();
    /// The scene camera's model matrix (column-major); false without a camera.
    bool (*cameraMatrix)(float out[16]);
    /// An entity's world matrix; false when it has no transform.
    bool (*worldMatrix)(uint32_t entity, float out[16]);
    /// The physics segment probe from..to, ignoring the entity's own hierarchy: 1 on a hit, 0 for
    /// none, -1 without a physics world (counted as no hit).
    int (*probe)(uint32_t entity, const float from[3], const float to[3]);
};
/// The 3D layer installs its scene and physics reads here when it starts and calls updateAudio
/// from its frame step (the glue reads the scene only through this table, so audio does not
/// depend on the 3D layer).
void audioSetSceneAccess(const AudioSceneAccess* access);
#endif
