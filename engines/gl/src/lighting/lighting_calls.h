#pragma once
// What lighting/ answers the other folders: lightmaps (uv1, binding, options, statics), the
// light grid's particle lighting and the sun's shadow type.
#include <cstddef>
#include <cstdint>

namespace gl {

// Lightmaps (lightmap_*.cpp).
/// Packed uv1 of a model primitive (two floats per vertex); null when none.
const float* lightmapUv1Packed(uint32_t root, uint32_t node, uint32_t primitive, size_t* floatCount);
/// Split lightmap geometry: triangles over split vertices, each mapping to a primitive vertex.
struct LightmapSplit {
    const uint32_t* indices = nullptr;
    size_t indexCount = 0;
    const uint32_t* sourceVertex = nullptr;  // split vertex -> primitive vertex
    const float* uv1 = nullptr;              // two floats per split vertex
    size_t vertexCount = 0;
};
bool lightmapUv1Split(uint32_t root, uint32_t node, uint32_t primitive, LightmapSplit* out);
/// The lightmap page texture and atlas rectangle of a node entity's primitive; false when none.
bool lightmapBoundRect(uint32_t nodeEntity, uint32_t primitive, uint32_t* texture, float st[4]);
/// The six lightmap slot vectors of a bound renderable (four floats each, zeros where absent);
/// false when it has none.
bool lightmapSlotsOf(uint32_t entity, float out[24]);
/// Test seam: sets (rect non-null) or clears one slot rectangle of a renderable.
void lightmapSetSlotRect(uint32_t entity, uint32_t slot, const float* rect);
/// A model about to receive a lightmap page takes the loaded uv1 file's units.
void lightmapUv1Ensure(uint32_t root);
/// A model's lightmap uv1 applies once its resources load (admission, or the load at once).
void lightmapUv1AssetReady(uint32_t root);
/// Forgets every applied uv1 (model teardown).
void lightmapUv1Reset();
/// Copies the current lightmap options into a new own-material instance.
void lightmapBindOptions(uint32_t materialInstance);
/// Baked static renderables do not cast real-time shadows (the sun falls back from moment maps).
bool lightmapStaticsOutOfMap();
void lightmapSetStaticsOutOfMap(bool out);

// Light grid (light_grid.cpp).
void particleLightAt(const float* position, float* rgb);
/// particleLightAt for count positions in order (rgb: three floats per position).
void particleLightAtMany(const float* positions, uint32_t count, float* rgb);
void particleLightFrame();
void particleLightTrack(uint32_t entity, bool track);

// Sun shadows (lights.cpp).
/// The shadow type is VSM or PCSS (moment maps).
bool sunShadowsUseMoments();

}  // namespace gl
