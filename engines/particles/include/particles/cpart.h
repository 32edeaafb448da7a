#pragma once
/*
 * cpart: CPU particle systems and noise objects behind a flat C interface.
 *
 * What it does
 * - Simulates particle systems on the CPU: emission by rate, by distance travelled and by bursts,
 *   motion (acceleration, drag, velocity over life, a ground plane), curves over life, noise
 *   displacement, and one ready-made vertex stream per system (points, camera-facing quads,
 *   ribbons or mesh instances) with a static index pattern.
 * - Keeps standalone noise objects (Perlin noise, optionally fractal) for scripts.
 *
 * What it does not do
 * - It knows nothing of scenes, entities, materials or GPUs: callers name a system by a
 *   32-bit id of their own choosing and copy its vertex stream into their own buffers.
 *
 * Registries. Each caller owns one registry (CPART_REGISTRY_3D for the 3D layer,
 * CPART_REGISTRY_2D for the 2D engine). Ids are chosen by the caller and unique within its
 * registry only, and cpartReset clears only the registry it is given, so one side's shutdown
 * never destroys the other side's systems. Every function given an unknown registry or an
 * absent id does nothing and returns 0 (or null).
 *
 * Per frame: cpartSetVisible, then cpartUpdate, then cpartVertexCount / cpartVertexData /
 * cpartIndexCount. After configuration, compare cpartGeometryVersion with your copy; when it
 * moved, read cpartCapacity, cpartIndexPatternCount and cpartWriteIndexPattern again.
 *
 * Configuration is a stream of float records (cpartSetConfig): [tag, n, value 0 .. value n-1]...
 * A bad record prints one line "[vuvozi-particles] <what>: bad record" and is skipped; a record
 * that runs past the stream (or has a negative or non-finite n) prints
 * "[vuvozi-particles] config: truncated record" and ends the walk.
 *
 * Every function runs on the main thread and throws nothing. A vertex-stream pointer stays
 * valid until the next cpartUpdate, cpartSetConfig, cpartDestroy or cpartReset of that system.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CPART_REGISTRY_3D 0u
#define CPART_REGISTRY_2D 1u
#define CPART_REGISTRY_COUNT 2u

#define CPART_MAX_CAPACITY 65536u        /* largest capacity a system keeps */
#define CPART_DEFAULT_CAPACITY 1000u     /* capacity given for a requested 0 */
#define CPART_MAX_NOISE_OCTAVES 16

/* Render modes (configuration tag 15). */
#define CPART_MODE_POINTS 0
#define CPART_MODE_QUADS 1
#define CPART_MODE_RIBBON 2
#define CPART_MODE_MESH 3

/* Configuration record tags. */
#define CPART_TAG_SHAPE 1
#define CPART_TAG_LIFETIME 2
#define CPART_TAG_RATE 3
#define CPART_TAG_VELOCITY 4
#define CPART_TAG_VELOCITY_RND 5
#define CPART_TAG_ACCELERATION 6
#define CPART_TAG_DRAG 7
#define CPART_TAG_NOISE 8
#define CPART_TAG_SEED 9
#define CPART_TAG_PARAM_CURVE 10
#define CPART_TAG_COLOR_CURVE 11
#define CPART_TAG_SPACE 12
#define CPART_TAG_INHERIT_VELOCITY 13
#define CPART_TAG_RATE_OVER_DISTANCE 14
#define CPART_TAG_RENDER_MODE 15
#define CPART_TAG_MESH 16
#define CPART_TAG_ANGULAR_VELOCITY 17
#define CPART_TAG_GROUND 18
#define CPART_TAG_VELOCITY_LIFE 19
#define CPART_TAG_ORDER 20
#define CPART_TAG_SMOOTH_PATH 21
#define CPART_TAG_RIBBON_ORIENT 22
#define CPART_TAG_LIT 23
#define CPART_TAG_PLANAR 24

/* Fills rgb (pre-filled with 1, 1, 1) with the light factor at a world position. */
typedef void (*CpartLightSampler)(const float* position, float* rgb);
/* The many-point form: fills rgb[3 i .. 3 i + 2] with the factor at positions[3 i .. 3 i + 2] for
   i = 0 .. count - 1, the factors count calls of the one-point sampler would give in that order. */
typedef void (*CpartLightSamplerMany)(const float* positions, uint32_t count, float* rgb);

/* ---- lifetime and state ---- */

/// 1 after creating system id with default settings; 0 for id 0, a taken id or an unknown
/// registry. capacity 0 means 1000; larger than 65536 means 65536.
int cpartCreate(uint32_t registry, uint32_t id, uint32_t capacity);
/// Removes the system and frees its buffers.
void cpartDestroy(uint32_t registry, uint32_t id);
int cpartExists(uint32_t registry, uint32_t id);
/// Destroys every system and noise object of this registry (noise ids keep counting up).
void cpartReset(uint32_t registry);
/// Applies a configuration stream of count floats (see above).
void cpartSetConfig(uint32_t registry, uint32_t id, const float* data, uint32_t count);
/// Adds count particles to the burst the next update spawns; the fraction carries over.
/// A count that is not finite is ignored.
void cpartSpawn(uint32_t registry, uint32_t id, float count);
/// Hidden systems neither emit nor move and write no vertices.
void cpartSetVisible(uint32_t registry, uint32_t id, int visible);
/// compact 1: quad mode writes one vertex per particle (its first corner, (-0.5, -0.5)) instead of
/// four, for callers that build the corners themselves; cpartVertexCount then counts particles,
/// while cpartIndexCount and the index pattern keep describing four vertices per quad. Applies
/// from the next cpartUpdate; 0 (the default) writes all four.
void cpartSetCompactQuads(uint32_t registry, uint32_t id, int compact);
int cpartMode(uint32_t registry, uint32_t id);
int32_t cpartOrder(uint32_t registry, uint32_t id);
/// Effective capacity for the render mode (16000 quads, 8192 ribbon points, mesh-limited).
uint32_t cpartCapacity(uint32_t registry, uint32_t id);
/// Moves when capacity, render mode or mesh change: rebuild the index buffer then.
uint32_t cpartGeometryVersion(uint32_t registry, uint32_t id);
uint32_t cpartMeshVertexCount(uint32_t registry, uint32_t id);
uint32_t cpartMeshIndexCount(uint32_t registry, uint32_t id);
/// Live particles.
uint32_t cpartAlive(uint32_t registry, uint32_t id);
/// Replaces the light sampler of lit systems of this registry (null: unlit).
void cpartSetLightSampler(uint32_t registry, CpartLightSampler sampler);
/// Sets the many-point form of the light sampler (null: none). Lit quad systems call it once per
/// update instead of the one-point sampler per particle; only while a one-point sampler is set.
void cpartSetLightSamplerMany(uint32_t registry, CpartLightSamplerMany sampler);

/// Advances the system by dt seconds and rebuilds its vertex stream. world: 16 floats, column
/// major, the emitter's world matrix (null: identity). camera: 3 floats, world-space camera
/// position (null: quads unsorted, ribbons unturned). A dt that is not finite counts as 0.
void cpartUpdate(uint32_t registry, uint32_t id, const float* world, const float* camera,
                 float dt);

/* ---- vertex streams (layouts in particles/part_vertex.h) ---- */

uint32_t cpartVertexCount(uint32_t registry, uint32_t id);
/// First vertex of the current mode's stream; null when absent or empty.
const void* cpartVertexData(uint32_t registry, uint32_t id);
/// 44 (points), 64 (quads, ribbon) or 40 (mesh); 0 for an absent id.
uint32_t cpartVertexStride(uint32_t registry, uint32_t id);
/// Indices to draw after the last update.
uint32_t cpartIndexCount(uint32_t registry, uint32_t id);
/// Length of the static index pattern of the current mode and capacity.
uint32_t cpartIndexPatternCount(uint32_t registry, uint32_t id);
/// Writes cpartIndexPatternCount indices to out (nothing for a null out).
void cpartWriteIndexPattern(uint32_t registry, uint32_t id, uint32_t* out);

/* ---- noise objects ---- */

/// A new Perlin generator (seed 1337, frequency 0.01, one octave); returns its id, never 0,
/// or 0 for an unknown registry.
uint32_t cpartNoiseCreate(uint32_t registry);
void cpartNoiseSetFrequency(uint32_t registry, uint32_t id, float frequency);
/// More than one octave turns fractal (FBm) sums on; octaves are clamped to 1..16.
void cpartNoiseSetOctaves(uint32_t registry, uint32_t id, int octaves);
void cpartNoiseSetLacunarity(uint32_t registry, uint32_t id, float lacunarity);
void cpartNoiseSetGain(uint32_t registry, uint32_t id, float gain);
/// Noise in about -1..1; 0 for an absent id.
float cpartNoise2D(uint32_t registry, uint32_t id, float x, float y);
float cpartNoise3D(uint32_t registry, uint32_t id, float x, float y, float z);

#ifdef __cplusplus
}
#endif
