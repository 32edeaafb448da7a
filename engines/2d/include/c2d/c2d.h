#pragma once
/*
 * c2d: the 2D engine. One process-wide instance behind flat functions.
 *
 * What it does
 * - Scenes of entities: transform nodes (position, rotation in degrees, scale) in a hierarchy,
 *   with a kind and its payload, a camera per scene and one active
 *   scene that c2dRender draws.
 * - Sprites from textures (PNG or JPEG bytes, or RGBA pixels), picking of the topmost sprite at a
 *   world point, tilemaps over a texture atlas.
 * - Vector paths (filled with holes, stroked, outlined, antialiased; point lists or verb streams),
 *   text in TrueType fonts drawn from signed-distance glyph atlases, and skinned triangle meshes.
 * - A frame: c2dRender(nowMs) turns the time since the previous frame into a clamped dt (0..0.05 s),
 *   calls the early-update callback, steps the simulation, calls the late-update callback, then
 *   builds the active scene's draw list (culled, ordered, batched) and hands it to the GPU layer.
 * - The draw list of any scene can be read back without a GPU (c2dReadDrawList).
 *
 * What it does not do
 * - It draws nothing: the GPU layer under it records resources, passes, uploads and draw calls
 *   and never touches a device. Render targets, samplers and pipelines exist as records only.
 * - No locks, no threads: everything runs on the main thread.
 *
 * Handles are int32 indices; 0 means none and every call given a bad handle does nothing or
 * returns its failure value (0, false, or the defaults it documents). Entity handles are reused,
 * last freed first; scene and texture handles are not reused until c2dShutdown empties their
 * tables. Angles cross this interface in degrees. The world is y-up; view and screen coordinates
 * are y-down with (0, 0) at the top-left. Diagnostics are printed with the tag "[vuvozi-2d] ".
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define C2D_MAX_TILES 16777216          /* largest mapWidth x mapHeight of a tilemap */
#define C2D_MAX_TEXTURE_PIXELS 67108864 /* largest width x height of a decoded image (64 Mpixel) */

/// An update callback: the frame's dt in seconds, clamped to 0..0.05, not scaled.
typedef void (*C2dUpdateFn)(float dt);
/// A sprite-animation event: type 0 the clip wrapped around, 1 a one-shot clip finished.
typedef void (*C2dAnimEventFn)(int32_t entity, int32_t clip, int32_t type);

/* ---- Engine, frame and render targets -------------------------------------------------------- */

/// Sets the engine up on the GPU layer; nothing when already initialised.
void c2dInit(void);
/// As c2dInit (the device is not used: there is no GPU here).
void c2dInitMetal(void* device);
/// Initialises without any GPU work: textures keep their size only, frames step without a pass.
void c2dInitHeadless(void);
/// Tears everything down: targets, textures, entities with their payloads, scenes. Handles start
/// again at 1 afterwards. Callbacks, time scale, clear colour, viewport and density survive.
void c2dShutdown(void);
/// Size of the default drawable in device pixels; each value below 2 is stored as 1.
void c2dSetViewport(int32_t width, int32_t height);
/// Device pixels per logical unit; a value <= 0 stores 1.
void c2dSetDensity(float density);
/// Clear colour of frames whose scene has none of its own.
void c2dSetClearColor(float r, float g, float b, float a);
/// Factor on the dt of the simulation steps (not of the callbacks); below 0 stores 0.
void c2dSetTimeScale(float scale);
/// Replaces both update callbacks (null for none).
void c2dSetUpdateCallbacks(C2dUpdateFn early, C2dUpdateFn late);
/// One frame at nowMs (milliseconds): time step, callbacks, then the active scene's pass.
void c2dRender(double nowMs);
/// As c2dRender; the two pointers are only kept during the call.
void c2dRenderMetal(void* drawable, void* depthStencil, double nowMs);
/// The time step and callbacks of c2dRender without a pass.
void c2dTick(double nowMs);
/// A time step from dt in seconds (clamped like c2dRender's); the frame clock is not touched.
void c2dTickHeadless(double dtSeconds);
/// Forgets the GPU layer's cached bindings (nothing while uninitialised or headless).
void c2dResetStateCache(void);
/// Drops the animation and physics events not yet delivered, those of a flush in progress
/// included: the flush calls no more callbacks (a world swap's, so a new world never hears of the
/// old world's entities).
void c2dDropEvents(void);
/// A render target of width x height pixels; 0 when a size is <= 0, uninitialised or headless.
int32_t c2dTargetCreate(int32_t width, int32_t height);
/// As c2dTargetCreate over the given platform texture; 0 when it is null.
int32_t c2dTargetCreateMetal(int32_t width, int32_t height, void* texture);
/// Destroys the target; the present target is cleared when it was this one.
void c2dTargetDestroy(int32_t target);
/// Makes c2dRender draw into the target (0 or a bad target: the default drawable); the stored value.
int32_t c2dSetPresentTarget(int32_t target);
/// Draws the scene into the target without a time step; the scene's view size becomes the
/// target's size divided by scale.
void c2dDrawSceneTarget(int32_t scene, int32_t target, float scale);
/// Always false here: no target is backed by a platform texture.
bool c2dTargetMtlTexture(int32_t target, void** out);
/// Builds the scene's draw list and copies it out: counts[0] = 10 x index count, counts[1] = 3 x
/// batch count (when counts is given); ten floats per index (view x, y, u, v, r, g, b, a, mode,
/// param) when floats holds counts[0]; three int32 per batch (texture, first index, index count)
/// when ints holds counts[1]. Returns the triangle count; a bad scene writes 0, 0 and returns 0.
int32_t c2dReadDrawList(int32_t scene, float* floats, int32_t floatCapacity, int32_t* ints, int32_t intCapacity,
                        int32_t* counts);
/// 1.
int32_t vuvozi2dVersion(void);
/// These do nothing in this engine.
void c2dInitVulkan(void);
void c2dSetGLFramebuffer(void);
void c2dDrawSceneGL(void);
void c2dContextCurrent(void);
/// 0.
uint64_t c2dTargetVkImage(void);

/* ---- Scenes and camera ----------------------------------------------------------------------- */

/// A new scene (handles are never reused).
int32_t c2dCreateScene(void);
/// Kills the scene and resets it; clears the active scene when it was this one.
void c2dDestroyScene(int32_t scene);
void c2dOpenScene(int32_t scene);
void c2dCloseScene(void);
void c2dSceneSetClearColor(int32_t scene, float r, float g, float b, float a);
/// Orders entities of equal priority and z by world y (lower is in front).
void c2dSetYSort(int32_t scene, bool on);
/// Adds the entity and its subtree (pre-order) to the scene's members, each at most once.
void c2dAddEntityToScene(int32_t scene, int32_t entity);
/// Removes the entity's subtree (or a dead handle alone) from the scene's members.
void c2dRemoveEntityFromScene(int32_t scene, int32_t entity);
void c2dCameraSetPosition(int32_t scene, float x, float y);
/// zoom below 1e-6 stores 1e-6.
void c2dCameraSetZoom(int32_t scene, float zoom);
void c2dCameraSetRotation(int32_t scene, float degrees);
/// View point (y down) to world point; (0, 0) for a bad scene.
void c2dCameraScreenToWorld(int32_t scene, float* out2, float sx, float sy);
/// World point to view point; (0, 0) for a bad scene.
void c2dCameraWorldToScreen(int32_t scene, float* out2, float wx, float wy);

/* ---- Entities and hierarchy ------------------------------------------------------------------ */

/// A live entity with default fields: the most recently freed handle, else a new one.
int32_t c2dCreateEntity(void);
/// Destroys the entity and its whole subtree (deepest first, children in handle order) and
/// removes them from every scene.
void c2dDestroyEntity(int32_t entity);
/// Live and either parented or a member of a live scene.
bool c2dEntityIsOwned(int32_t entity);
void c2dSetPosition(int32_t entity, float x, float y);
void c2dSetRotation(int32_t entity, float degrees);
void c2dSetScale(int32_t entity, float sx, float sy);
/// Local position; (0, 0) for a bad entity.
void c2dGetPosition(int32_t entity, float* out2);
/// x, y, rotation in degrees, scale x, scale y; (0, 0, 0, 1, 1) for a bad entity.
void c2dGetLocalTransform(int32_t entity, float* out5);
/// Re-parents; refuses a dead parent, the entity itself and its descendants. With keepWorld the
/// world position, rotation and scale are kept (not shear or mirroring). Parenting to p adds the
/// subtree to the scenes p is in and removes it from the others; un-parenting keeps scenes.
void c2dSetParent(int32_t entity, int32_t parent, bool keepWorld);
int32_t c2dGetParent(int32_t entity);
int32_t c2dGetChildCount(int32_t entity);
/// The n-th live child in ascending handle order; 0 when there is none.
int32_t c2dGetChild(int32_t entity, int32_t n);
void c2dGetWorldPosition(int32_t entity, float* out2);
/// a, b, c, d, tx, ty; identity for a bad entity.
void c2dGetWorldMatrix(int32_t entity, float* out6);
/// World point into the entity's space; the input point for a bad entity.
void c2dWorldToLocal(int32_t entity, float* out2, float x, float y);
void c2dLocalToWorld(int32_t entity, float* out2, float x, float y);
/// Clamped to 0..7; the first draw-order key.
void c2dSetRenderPriority(int32_t entity, int32_t priority);
void c2dSetZ(int32_t entity, float z);
void c2dSetSortGroup(int32_t entity, bool on);
void c2dSetVisible(int32_t entity, bool visible);
/// additive = 1 blends additively; filter 1 nearest, 2 linear, else the engine default; repeat = 1.
void c2dSetMaterial(int32_t entity, int32_t additive, int32_t filter, int32_t repeat);
/// Positions of count entities from x, y pairs; the arrays must hold count and 2 x count values.
void c2dBulkSetPositions(const int32_t* entities, const float* positions, int32_t count);

/* ---- Sprites and picking --------------------------------------------------------------------- */

/// Kind sprite, frame (0, 0, 1, 1); the size becomes a live texture's pixel size.
void c2dSetSprite(int32_t entity, int32_t texture);
void c2dSetSpriteFrame(int32_t entity, float u0, float v0, float u1, float v1);
/// The frame in pixels of the sprite's live texture.
void c2dSetSpriteFramePx(int32_t entity, float x, float y, float w, float h);
void c2dSetSpriteSize(int32_t entity, float width, float height);
void c2dSetSpriteAnchor(int32_t entity, float ax, float ay);
void c2dSetSpriteColor(int32_t entity, float r, float g, float b);
void c2dSetSpriteOpacity(int32_t entity, float a);
/// r, g, b; (1, 1, 1) for a bad entity.
void c2dGetSpriteColor(int32_t entity, float* out3);
/// 1 for a bad entity.
float c2dGetSpriteOpacity(int32_t entity);
void c2dSetSpriteFlip(int32_t entity, bool flipX, bool flipY);
/// The topmost visible sprite whose bounding box holds the world point; 0 when none.
int32_t c2dPickSprite(int32_t scene, float x, float y);
/// Filtering of entities whose filter is the engine default (false: nearest).
void c2dSetDefaultFilter(bool linear);

/* ---- Textures -------------------------------------------------------------------------------- */

/// Decodes PNG or JPEG bytes (images above C2D_MAX_TEXTURE_PIXELS are refused before decoding);
/// 0 on failure, with one error line.
int32_t c2dCreateTexture(const uint8_t* bytes, int32_t length, bool mipmaps);
/// A texture of width x height RGBA pixels (4 x width x height bytes); 0 for a size <= 0.
int32_t c2dCreateTextureFromRGBA(const uint8_t* pixels, int32_t width, int32_t height);
/// Replaces a live texture's pixels; the size may change.
void c2dUpdateTextureFromRGBA(int32_t texture, const uint8_t* pixels, int32_t width, int32_t height);
/// The 1 x 1 white texture, made when needed; it cannot be destroyed.
int32_t c2dWhiteTexture(void);
int32_t c2dGetTextureWidth(int32_t texture);
int32_t c2dGetTextureHeight(int32_t texture);
void c2dDestroyTexture(int32_t texture);

/* ---- Tilemaps -------------------------------------------------------------------------------- */

/// A tilemap entity of mapWidth x mapHeight cells copied from tiles (row 0 on top). 0 when a size
/// is <= 0, the map has more than C2D_MAX_TILES cells or tiles is null. Cell values: negative is
/// empty; bits 0-27 the atlas cell, bit 28 mirrors, bits 29-30 turn by quarter steps clockwise.
int32_t c2dCreateTilemap(int32_t texture, int32_t mapWidth, int32_t mapHeight, float tileWidth, float tileHeight,
                         int32_t atlasColumns, int32_t atlasRows, const int32_t* tiles);
/// Sets one cell of a tilemap entity; anything outside the map is ignored.
void c2dSetTile(int32_t entity, int32_t x, int32_t y, int32_t value);

/* ---- Vector paths ---------------------------------------------------------------------------- */

/* A path entity has one outline (a single subpath), any number of holes, and a fill, a stroke, an
 * outline drawn around the stroke and a one-pixel antialias fringe. Geometry is rebuilt only when
 * the shape, the stroke's presence, pixel width, join or cap, the fill's presence or antialias
 * change; widths and colours apply at drawing. Every operation but c2dGetPathPoints makes the
 * payload (and the entity a path) when missing. */

/// Replaces the outline with count points (2 x count floats), cleaned of repeats (and of a closing
/// repeat when closed). Refused, nothing changed, for a count below 0, a missing array or a
/// non-finite coordinate.
void c2dSetPath(int32_t entity, const float* points, int32_t count, bool closed);
/// Flattens a verb stream (0 MOVE x y, 1 LINE x y, 2 QUAD cx cy x y, 3 CUBIC c1 c2 end, 4 ARC cx cy
/// rx ry rotation start sweep, 5 ARC_TO x1 y1 x2 y2 r, 6 ROUND_RECT x y w h r0 r1 r2 r3, 7 CLOSE)
/// into the outline with a tolerance (0.01..100; 0 or less means 0.25). One subpath per path: a
/// bad verb and the verbs after it are dropped with one line.
void c2dSetPathVerbs(int32_t entity, const uint8_t* verbs, int32_t verbCount, const float* coords,
                     int32_t coordCount, bool closed, float tolerance);
/// The outline's point count; copies min(capacity, count) x, y pairs when out is given.
int32_t c2dGetPathPoints(int32_t entity, float* out, int32_t capacity);
void c2dPathClearHoles(int32_t entity);
/// Appends a hole (a closed ring); refused like c2dSetPath.
void c2dPathAddHole(int32_t entity, const float* points, int32_t count);
/// A stroke when width > 0 (local units, or logical pixels with pixelWidth, which also snaps
/// axis-aligned edges to pixels); join 0 miter, 1 round, else bevel-like; cap 0 butt, 1 round,
/// 2 square.
void c2dSetPathStroke(int32_t entity, float width, bool pixelWidth, int32_t join, int32_t cap, float r, float g,
                      float b, float a);
void c2dSetPathFill(int32_t entity, bool fill, float r, float g, float b, float a);
/// Extra width on each side of the stroke, drawn under it; 0 or less for none.
void c2dSetPathOutline(int32_t entity, float width, float r, float g, float b, float a);
void c2dSetPathAntialias(int32_t entity, bool on);

/* ---- Fonts and text -------------------------------------------------------------------------- */

/* Fonts are TrueType bytes (checked before they are parsed; CFF outlines are refused), measured
 * at a 48-pixel em; glyphs become signed-distance fields in one 2048 x 2048 atlas per font on
 * first use. Font handles start at 1 and are not reused until c2dShutdown. */

/// A font from a copy of the bytes; 0 (with one line) when they are no font this engine reads.
/// Handles count up and are never reused; a destroyed font keeps no memory.
int32_t c2dCreateFont(const uint8_t* bytes, int32_t length);
/// Frees the font and its atlas; text still naming it draws nothing.
void c2dDestroyFont(int32_t font);
/// Makes the entity a text entity: UTF-8 text (null: empty) in a font, size in local units or,
/// with pixelSize, logical pixels.
void c2dSetText(int32_t entity, int32_t font, const char* text, float size, bool pixelSize);
/// align 0 left, 1 centre, 2 right; maxWidth (units of size) wraps at spaces when > 0;
/// lineHeight a factor (0 means 1); letterSpacing in ems; maxLines > 0 keeps that many lines, the
/// last ending in U+2026 unless noEllipsis.
void c2dSetTextStyle(int32_t entity, int32_t align, float maxWidth, float lineHeight, float letterSpacing,
                     int32_t maxLines, bool noEllipsis);
void c2dSetTextColor(int32_t entity, float r, float g, float b, float a);
/// An outline of width (ems) drawn under the text when > 0.
void c2dSetTextOutline(int32_t entity, float width, float r, float g, float b, float a);
/// The laid-out width and height in the units of the size; (0, 0) without text.
void c2dGetTextSize(int32_t entity, float* out2);

/* ---- Meshes ---------------------------------------------------------------------------------- */

/* A mesh entity draws an indexed triangle list (uvs across a texture frame, optional colours per
 * vertex) and may be skinned to bone entities. Refused calls print one line per kind of message
 * per mesh ("[vuvozi-2d] mesh N: ...") until the next accepted geometry, and change nothing. */

/// Makes the payload when missing and the entity a mesh; texture <= 0 draws white.
void c2dSetMesh(int32_t entity, int32_t texture);
/// 2 x vertexCount floats of positions and of uvs, indexCount indices (whole triangles kept).
void c2dMeshGeometry(int32_t entity, const float* positions, const float* uvs, int32_t vertexCount,
                     const uint16_t* indices, int32_t indexCount);
/// New rest positions for the same vertex count.
void c2dMeshVertices(int32_t entity, const float* positions, int32_t vertexCount);
/// r, g, b, a bytes per vertex; a count of 0 clears them.
void c2dMeshColors(int32_t entity, const uint8_t* colours, int32_t vertexCount);
void c2dMeshFrame(int32_t entity, float u0, float v0, float u1, float v1);
/// Binds a skin: boneCount bone entities, their bind matrices (a, b, c, d, tx, ty in the mesh's
/// space; null binds each live bone where it is now), four joints and weights per vertex. A bone
/// count <= 0 clears the skin.
void c2dMeshSkin(int32_t entity, const int32_t* bones, int32_t boneCount, const float* binds, const uint8_t* joints,
                 const float* weights, int32_t vertexCount);
void c2dMeshClearSkin(int32_t entity);
void c2dMeshAntialias(int32_t entity, int32_t on);
/// flags: 1 wireframe, 2 bones, 4 weights (of bone when >= 0), 8 distortion.
void c2dMeshDebug(int32_t entity, uint32_t flags, int32_t bone);
/// The vertex count of a mesh entity; copies min(maxVertices, count) world x, y pairs into out.
int32_t c2dMeshWorldVertices(int32_t entity, float* out, int32_t maxVertices);

/* ---- Physics: world, bodies, shapes, queries ---------------------------------------------------- */
/*
 * One physics world (Box2D 2.4.1, opened on first use in the host), made by the first body or
 * character. Fixed steps of 1/60 s (at most four per frame) inside each frame; moving bodies and
 * characters write their poses into their entities, interpolated when that is on. Units are the
 * entities' (y up); angular velocities in degrees per second. Handles: bodies and characters are
 * int32, 0 = none, reused last freed first. Values that are not finite are refused with one line
 * and the old value is kept. Category and mask 0 mean all 32 bits.
 */
#define C2D_MAX_QUERY_HITS 64 /* records a list query writes at most */

/// An event: entities, kind (0 contact begin, 1 contact end, 2 sensor begin, 3 sensor end), the
/// contact point, its normal (from A to B) and the approach speed (0 below pixelsPerMeter units/s).
typedef void (*C2dPhysicsEventFn)(int32_t entityA, int32_t entityB, int32_t kind, float x, float y, float nx,
                                  float ny, float speed);

/// False when the physics module cannot be opened.
bool c2dPhysicsHasSupport(void);
/// Gravity (units/s^2) now; pixelsPerMeter (> 0) for the next world; subSteps (> 0).
void c2dPhysicsConfigure(float gravityX, float gravityY, float pixelsPerMeter, int32_t subSteps);
void c2dSetInterpolation(bool on);
/// Receives the frame's events at its end (null: they are dropped).
void c2dSetPhysicsEventCallback(C2dPhysicsEventFn callback);
/// motionType 0 static, 1 kinematic, 2 dynamic; at the entity's world pose. 0 for a bad entity.
int32_t c2dPhysicsCreateBody(int32_t entity, int32_t motionType);
void c2dPhysicsRemoveBody(int32_t body);
void c2dPhysicsAddBox(int32_t body, float halfWidth, float halfHeight, float offsetX, float offsetY, float friction,
                      float restitution, bool sensor, uint32_t category, uint32_t mask);
void c2dPhysicsAddCircle(int32_t body, float radius, float offsetX, float offsetY, float friction, float restitution,
                         bool sensor, uint32_t category, uint32_t mask);
void c2dPhysicsAddCapsule(int32_t body, float x1, float y1, float x2, float y2, float radius, float friction,
                          float restitution, bool sensor, uint32_t category, uint32_t mask);
void c2dPhysicsAddSegment(int32_t body, float x1, float y1, float x2, float y2, float friction, float restitution,
                          uint32_t category, uint32_t mask);
/// count x, y pairs (3..8) made into their convex hull; nothing for fewer than 3 hull points.
void c2dPhysicsAddPolygon(int32_t body, const float* points, int32_t count, float friction, float restitution,
                          bool sensor, uint32_t category, uint32_t mask);
/// count x, y pairs (at least 4); an open chain's first and last points are ghosts.
void c2dPhysicsAddChain(int32_t body, const float* points, int32_t count, bool loop, float friction,
                        float restitution, uint32_t category, uint32_t mask);
void c2dPhysicsClearShapes(int32_t body);
/// Contact and hit events of the body's first 16 shapes.
void c2dPhysicsSetContactEvents(int32_t body, bool on);
void c2dPhysicsSetLinearVelocity(int32_t body, float vx, float vy);
void c2dPhysicsGetLinearVelocity(int32_t body, float* out2);
void c2dPhysicsSetAngularVelocity(int32_t body, float degreesPerSecond);
float c2dPhysicsGetAngularVelocity(int32_t body);
void c2dPhysicsApplyLinearImpulse(int32_t body, float ix, float iy);
void c2dPhysicsApplyImpulseAt(int32_t body, float ix, float iy, float px, float py);
void c2dPhysicsApplyForce(int32_t body, float fx, float fy);
/// Teleports the body to its entity's world pose (characters standing on it move along).
void c2dPhysicsSetFromEntity(int32_t body);
void c2dPhysicsSetFixedRotation(int32_t body, bool on);
void c2dPhysicsSetGravityScale(int32_t body, float scale);
void c2dPhysicsSetLinearDamping(int32_t body, float damping);
void c2dPhysicsSetAngularDamping(int32_t body, float damping);
void c2dPhysicsSetBullet(int32_t body, bool on);
void c2dPhysicsSetEnabled(int32_t body, bool on);
void c2dPhysicsSetAwake(int32_t body, bool on);
/// mass <= 0 restores the mass of the shapes; otherwise inertia scales with the mass.
void c2dPhysicsSetMass(int32_t body, float mass);
float c2dPhysicsGetMass(int32_t body);
void c2dPhysicsSetMotionType(int32_t body, int32_t type);
void c2dPhysicsSetFriction(int32_t body, float friction);
void c2dPhysicsSetBounce(int32_t body, float restitution);
void c2dPhysicsSetFilter(int32_t body, uint32_t category, uint32_t mask);
/// out7: hit (1 or 0), entity, point x, y, normal x, y, fraction; all 0 without a hit.
/// exclude: excludeCount entity ids (as floats) the queries skip.
void c2dPhysicsRaycastClosest(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude,
                              int32_t excludeCount, float* out7);
/// Up to min(maxHits, 64) records of 6 floats (entity, point, normal, fraction) by fraction.
int32_t c2dPhysicsRaycastAll(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude,
                             int32_t excludeCount, float* out, int32_t maxHits);
/// Entities (each once, up to min(maxOut, 64)) overlapping the hull of the first min(count, 8)
/// points grown by radius.
int32_t c2dPhysicsOverlap(const float* points, int32_t count, float radius, uint32_t mask, const float* exclude,
                          int32_t excludeCount, float* out, int32_t maxOut);
/// The live entity under the point with the highest render priority, then z, then id; 0 none.
int32_t c2dPhysicsOverlapPoint(float x, float y, uint32_t mask, const float* exclude, int32_t excludeCount);

/* ---- Physics: characters and one-way surfaces ---------------------------------------------------- */

/// A capsule character at the entity's world position; 0 for a bad entity or capsule.
int32_t c2dCharacterCreate(int32_t entity, float x1, float y1, float x2, float y2, float radius,
                           float maxSlopeDegrees, uint32_t category, uint32_t mask);
void c2dCharacterDestroy(int32_t ch);
/// Horizontal velocity for the next frame's steps.
void c2dCharacterMove(int32_t ch, float vx);
/// Velocity for the next frame's steps without gravity (gravity scale 0).
void c2dCharacterMoveFree(int32_t ch, float vx, float vy);
void c2dCharacterSetVerticalVelocity(int32_t ch, float vy);
void c2dCharacterSetVelocity(int32_t ch, float vx, float vy);
void c2dCharacterSetGravityScale(int32_t ch, float scale);
void c2dCharacterSetMaxSlope(int32_t ch, float degrees);
void c2dCharacterSetFilter(int32_t ch, uint32_t category, uint32_t mask);
/// The one-way surface entity the character falls through (0: none).
void c2dCharacterSetDropThrough(int32_t ch, int32_t entity);
/// 1 when the new capsule fits where it stands (its lowest point kept), else 0.
int32_t c2dCharacterSetCapsule(int32_t ch, float x1, float y1, float x2, float y2, float radius);
void c2dCharacterSetFromEntity(int32_t ch);
/// vx, vy over the last step, ground state (0 walkable, 1 steep, 2 air), ground normal, ground
/// entity, collision count, 0. A bad handle gives 0, 0, 2, 0, 1, 0, 0, 0.
void c2dCharacterGetState(int32_t ch, float* out8);
/// Up to min(maxCount, 16) records of 3 floats (entity, normal x, y) of the last move.
int32_t c2dCharacterGetCollisions(int32_t ch, float* out, int32_t maxCount);
/// The body's entity becomes solid only from dir (within angleDegrees); disable to end it.
void c2dPhysicsSetOneWay(int32_t body, float dirX, float dirY, float angleDegrees, bool enable);

/* ---- Sprite-frame animations ----------------------------------------------------------------- */

/// Appends a clip of frameCount frames (four floats each: u0, v0, u1, v1, copied) to the entity;
/// its index (0 for the entity's first clip), or -1 for frameCount <= 0, no frames or a bad entity.
/// A rate that is not a positive finite number freezes the clip on the frame it shows.
int32_t c2dDefineAnimation(int32_t entity, const float* frames, int32_t frameCount, float framesPerSecond, bool loop);
/// Plays the clip: another clip than the current one restarts at frame 0, the current one resumes
/// where it is. The sprite frame is set at once.
void c2dPlayAnimation(int32_t entity, int32_t clip);
/// Stops playing; clip, frame and time stay.
void c2dStopAnimation(int32_t entity);
/// Factor on the clip's time (0 holds, negative runs back to frame 0 without events; a value that
/// is not finite freezes the clip).
void c2dSetAnimationSpeed(int32_t entity, float speed);
/// The current frame (negative after running backwards); 0 for a bad entity.
int32_t c2dGetAnimationFrame(int32_t entity);
/// The callback the frame's end delivers queued events to (null: they are dropped).
void c2dSetAnimEventCallback(C2dAnimEventFn callback);

/* ---- Particle entities ----------------------------------------------------------------------- */

/// Makes the entity a particle entity with a sprite sheet of columns x rows cells (each below 2
/// counts as 1) in the texture (0 or a dead one: white). The first call creates its particle
/// system (capacity <= 0: the module's default; camera-facing planar quads); later calls change
/// texture and sheet only. When the system cannot be made, a later call tries again.
void c2dSetParticles(int32_t entity, int32_t texture, int32_t columns, int32_t rows, int32_t capacity);
/// Applies a configuration stream of count floats to the entity's system.
void c2dParticlesConfig(int32_t entity, const float* stream, int32_t count);
/// Adds a burst of count particles, emitted at the next step; a count that is negative or not
/// finite is ignored.
void c2dParticlesSpawn(int32_t entity, float count);
/// Live particles; 0 without a system.
int32_t c2dParticlesAlive(int32_t entity);

#ifdef __cplusplus
}
#endif
