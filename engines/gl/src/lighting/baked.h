#pragma once
// Internal entry points of baked lighting: the light grid's sampler and the baked statics.
#include <cstddef>
#include <cstdint>

#include <gltf/gltf.h>

namespace gl {

/// One grid sample: 18 cube values (six faces x RGB, lux), sky value, sun visibility.
struct GridSample {
    float v[20];
};

/// Samples the loaded grid at a point; false with no grid, no usable cell or a non-finite point.
/// Touches at most eight cells and never allocates.
bool lightGridSample(float x, float y, float z, GridSample& out);
/// Whether a grid is loaded.
bool lightGridPresent();
/// The number of tracked entities and whether the entity is one (tests).
size_t lightGridTrackedCount();
bool lightGridTracked(uint32_t entity);
/// Forgets the time of the last update, so the next one takes dt = 0 (tests).
void lightGridForgetTime();
/// Reads VUVOZI_PARTICLE_LIGHT and VUVOZI_LIGHTGRID_DEBUG again at their next use (tests).
void lightGridRereadEnv();
/// Sets the clock the update reads (seconds); null restores the steady clock (tests).
void lightGridSetClock(double (*clock)());

/// Baked renderables cast real-time shadows (true) or leave them to the light grid (false).
void lightmapStaticsCast(bool cast);
/// A renderable that received a lightmap joins the baked statics.
void lightmapNoteBakedStatic(uint32_t entity);
/// Model teardown: no baked statics, casting on again.
void lightmapStaticsReset();
/// Whether the entity (or the model instance it roots) has a primitive whose material instance's
/// material does not declare "lightmapLight".
bool glbHasUnbakedPrimitive(uint32_t entity);
/// VUVOZI_STATIC_SHADOWS starts with '1' (read once).
bool lightmapStaticShadowsKept();

/// The 1 x 1 texture of four zero bytes bound where no probe atlas exists (made on first need).
int32_t lightmapNoneTexture();
/// An entity bound through the non-model path: option changes reach it.
void lightmapNoteReceiver(uint32_t entity);
/// The stored options: light scale, debug mode, emissive nits, level flags, debug values, sun
/// direction, sun light, probe parameters (20 floats; tests).
void lightmapOptionsOf(float out[20]);
/// The 96 float4 of per-object cubes given to an instance; null when none (tests).
const float* lightmapObjectCubesOf(uint32_t instance);
/// Model teardown: options back to their start values, probes off, every binding forgotten and
/// the instances made for bindings freed.
void lightmapOptionsReset();
void lightmapBindingsReset();

/// The fingerprint of a glTF primitive's geometry the lightmap-uv1 file keys its units by; 0 when
/// the primitive cannot take a baked uv1.
uint64_t lightmapMeshId(const gltf::Document& doc, const gltf::Primitive& primitive);
/// The number of units of the loaded lightmap-uv1 file (tests).
size_t lightmapUv1Units();
/// Primitives rebuilt from split units so far, and the tangent frames of one (tests).
size_t lightmapUv1RebuiltCount();
const int16_t* lightmapUv1Frames(const gltf::Document* asset, size_t mesh, size_t primitive, size_t* vertexCount);

}  // namespace gl
