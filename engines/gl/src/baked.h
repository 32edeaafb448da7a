#pragma once
// Internal entry points of baked lighting: the light grid's sampler and the baked statics.
#include <cstddef>
#include <cstdint>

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

}  // namespace gl
