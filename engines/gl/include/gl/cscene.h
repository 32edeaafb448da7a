#pragma once
/*
 * cscene: the 3D scene core's flat C interface, the operations the `_vuvozi` rows call.
 *
 * What it does: entities (32-bit ids with a generation; 0 is none, a destroyed id is never valid
 * again), their local and world transforms and hierarchy, names, scenes (a list indexed by scene
 * id; overlays drawn over a parent scene), views with their stored quality settings, cameras and
 * projections, visibility and render layers. Nothing is drawn: every call validates its arguments
 * and stores what a later read needs.
 *
 * Failure contract: an id that names nothing (entity, scene), a short matrix, an axis or order out
 * of range or a hierarchy cycle is refused with one error line and no change; reads of such ids
 * answer 0, false or zeros. No call asserts or aborts on script input.
 *
 * Main thread only. Call createEngine-equivalent set-up (glCreateEngine) before anything else;
 * without an engine entity and scene calls are refused.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- scenes ---- */
/// A new scene's id (ids rise from 0 for scenes and overlays alike); 4294967295 without an engine.
uint32_t createScene(void);
/// A new overlay drawn over parent with its camera; 4294967295 when parent names no scene.
uint32_t createOverlayScene(uint32_t parent);
/// Adds the entity (with its subtree) to the scene; it stays in every other scene that holds it, so
/// an entity can be in several. Its own particle systems, decal sets and pick colliders go with the
/// scene it joins. A missing scene or entity is refused with one line.
void addEntityToScene(uint32_t scene, uint32_t entity);
/// Takes the entity (with its subtree) out of the lowest-numbered scene that holds it, whatever
/// scene says (it is not used); other scenes keep it.
void removeEntityFromScene(uint32_t scene, uint32_t entity);
/// Renderables in the scene; 0 for a scene id that names no scene.
uint32_t sceneRenderableCount(uint32_t scene);
/// Whether an engine exists and the id names a scene; never logs (for callers that must skip
/// silently, such as animations of a camera whose scene is gone).
bool sceneExists(uint32_t scene);

/* ---- entities ---- */
/// A new entity with a transform and no parent, in no scene; 0 without an engine.
uint32_t createEntity(void);
/// A bare copy with the source's parent, local transform and scene; 0 when the source is unknown.
uint32_t cloneEntity(uint32_t entity);
/// True while the entity has a parent or belongs to a scene.
bool entityIsOwned(uint32_t entity);
/// True when an engine exists and the entity is live.
bool entityExists(uint32_t entity);
/// Destroys the entity and its subtree, children before their parents, with every record kept for them.
void destroyEntity(uint32_t entity);
/// The entity's name as a malloc'd copy (free it with free()); null when it has none. A destroyed
/// entity's id answers the name it last had until another named entity of the same slot is
/// destroyed (one name is kept per slot).
char* getName(uint32_t entity);
/// Names the entity (a copy is kept, and kept past its destruction as getName says).
void setName(uint32_t entity, const char* name);
/// The best-named descendant of root (exact name before the part after the last '|' or ':'); 0 when none.
uint32_t findNode(uint32_t root, const char* name);

/* ---- transforms (matrices are 16 floats, column-major) ---- */
void setMatrix(uint32_t entity, const float* matrix);
void setWorldMatrix(uint32_t entity, const float* matrix);
void getMatrix(uint32_t entity, float* out16);
void getWorldMatrix(uint32_t entity, float* out16);
void getWorldMatrixInverse(uint32_t entity, float* out16);
void getWorldPosition(uint32_t entity, float* out3);
/// Column axis (0, 1, 2 the x, y, z axes, 3 the position) of the world matrix; axis above 3 is refused.
void getWorldDirection(uint32_t entity, uint8_t axis, float* out3);
void setPosition(uint32_t entity, float x, float y, float z);
/// The quaternion is normalised; a zero or non-finite quaternion is refused.
void setQuaternion(uint32_t entity, float x, float y, float z, float w);
/// Degrees; order 0..5 (0 and 5: Rx*Ry*Rz, 1: Ry*Rx*Rz, 2: Rz*Rx*Ry, 3: Rz*Ry*Rx, 4: Rx*Rz*Ry); above 5 refused.
void setEulerAngles(uint32_t entity, float x, float y, float z, uint8_t order);
/// Leaves a matrix with a zero-length axis unchanged.
void setScale(uint32_t entity, float sx, float sy, float sz);
/// The entity becomes parent's first child; a parent that is the entity or one of its descendants is refused.
void setParent(uint32_t entity, uint32_t parent, bool keepWorld);
void setParentNull(uint32_t entity, bool keepWorld);
uint32_t getParent(uint32_t entity);
uint32_t getChildCount(uint32_t entity);
/// The child at index in child order (most recently attached first); 0 past the end.
uint32_t getChild(uint32_t entity, uint16_t index);
/// Skips `skip` children, writes up to `maximum` of the rest to out; the number written.
uint16_t getChildrenIter(uint32_t entity, uint32_t* out, uint16_t skip, uint16_t maximum);

/* ---- views and cameras ---- */
void setTemporalAntiAliasing(uint32_t scene, bool enabled, float feedback, float sharpness, float renderScale,
                             float viewmodelBand);
void setMultiSampleAntiAliasing(uint32_t scene, bool enabled, uint8_t samples);
void setSceneStencil(uint32_t scene, bool enabled);
void setSceneRenderOptions(uint32_t scene, float renderScale, bool dynamicResolution, float minRenderScale);
void setMaterialGlobalParameter(uint32_t scene, uint32_t index, float x, float y, float z, float w);
/// Degrees; horizontal when non-zero, else vertical; 0 for a scene without camera.
float getCameraFov(uint32_t scene, uint8_t horizontal);
void setCameraMatrix(uint32_t scene, const float* matrix);
void setCameraProjectionMatrix(uint32_t scene, const float* matrix, float nearPlane, float farPlane);
void clearCameraProjectionMatrix(uint32_t scene);
void setCameraProjection(uint32_t scene, float fovDeg, float nearPlane, float farPlane);
/// Normalised world direction of the view ray through (x, y) in script pixels; zeros for a scene without camera.
void getCameraViewDirection(uint32_t scene, float x, float y, float* out3);
void getCameraProjection(uint32_t scene, float* out3);
void getSceneViewport(uint32_t scene, float* out2);
/// Makes a camera on the entity, the camera of the scene and of its overlays.
void attachCameraToScene(uint32_t scene, uint32_t entity);
uint32_t getCameraId(uint32_t scene);
void setDensityGL(float x, float y);
void getDensityGL(float* out2);
void setHostRenderScale(float scale);
float getCurrentRenderScale(void);

/* ---- visibility and layers ---- */
void setVisible(uint32_t entity, bool visible);
bool isVisible(uint32_t entity);
/// Gives the entity (and its subtree, below entities with their own) the layer mask `layer` (1..255);
/// 0 removes the entity's own mask, so it inherits its parent's again.
void setEntityLayer(uint32_t entity, uint8_t layer);
uint8_t getEntityLayer(uint32_t entity);
/// Shader warm-up: while on, entities hidden only by visibility keep their layer mask.
void setVisibleAll(uint32_t scene, bool showAll);
/// The layer mask the entity is drawn with (0 when hidden).
uint8_t getEntityLayerMask(uint32_t entity);

#ifdef __cplusplus
}
#endif
