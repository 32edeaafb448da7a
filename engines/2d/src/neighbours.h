#pragma once
// What the frame, the destroy order and the draw list call of the engine's other kinds and
// simulations, each group in its own file.
#include "engine.h"

namespace c2d {

// Physics world and bodies (physics.cpp).
void c2d_physicsStep(float dt);
void c2d_physicsSyncForRender();
void c2d_physicsSyncTransforms();
void c2d_flushPhysicsEvents();
void c2d_dropPhysicsEvents();
void c2d_physicsShutdown();
void c2d_physicsRemoveBodiesForEntity(int32_t entity);

// Sprite-frame animations (animations.cpp).
void advanceAnimations(float dt);
void flushAnimationEvents();
void dropAnimationEvents();

// Particle entities (particles.cpp).
void particlesStep(float dt);
void particlesDestroy(int32_t entity, Particles2D* particles);
void particlesShutdown();
int32_t particlesTexture(const Entity2D& e);
void particlesEmit(Entity2D& e, const Mat23& m, int32_t texture, int32_t sampler);

// Vector paths (paths.cpp, path_stroke.cpp, path_verbs.cpp).
void pathDestroy(Path2D* path);
void pathBounds(Entity2D& e, const Mat23& m, float unitsPerPixel, float* box);
int32_t pathPasses(const Entity2D& e);
void pathEmit(Entity2D& e, const Mat23& m, const View2D& view, int32_t texture, int32_t sampler, int32_t pass);

// Fonts and text (fonts.cpp, text.cpp).
void textDestroy(Text2D* text);
void textShutdown();
void textFlushAtlases();
void textBounds(Entity2D& e, const Mat23& m, float unitsPerPixel, float* box);
int32_t textAtlasOf(const Entity2D& e);
int32_t textPasses(const Entity2D& e);
/// Emits the glyphs of one pass that reach into the camera's square.
void textEmit(Entity2D& e, const Mat23& m, const View2D& view, const CamBox& box, int32_t sampler, int32_t pass);

// Meshes (meshes.cpp, mesh_draw.cpp).
void meshDestroy(Mesh2D* mesh);
bool meshBounds(Entity2D& e, const Mat23& m, float unitsPerPixel, float* box);
int32_t meshTexture(const Entity2D& e);
void meshEmit(Entity2D& e, const Mat23& m, const View2D& view, int32_t texture, int32_t sampler);

}  // namespace c2d
