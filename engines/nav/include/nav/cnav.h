#pragma once
/*
 * cnav: navigation meshes, path queries and crowds of agents on Detour and DetourCrowd.
 *
 * What it does
 * - Loads "LNAV" files: a small header (magic "LNAV", version 1, free header text), Detour's mesh
 *   parameters and a list of Detour tile data blocks (tile format 7, 32-bit polygon references).
 *   Every tile is checked against its own counts and offsets before Detour sees it, so a hostile
 *   file is refused with a reason instead of reaching Detour's unchecked reads.
 * - Queries on one mesh: a path as corner points, the nearest point, a raycast along the mesh,
 *   reproducible random points (anywhere or near a centre, from a seed) and the mesh's triangles
 *   for debug drawing. Each query builds its filter at the call from the mesh's area costs and the
 *   caller's 16-bit include and exclude masks.
 * - Crowds (DetourCrowd): agents added with a block of 13 floats (CNAV_AGENT_BLOCK), moved towards
 *   targets or by velocity, warped, stepped by a time step and read back all at once, 13 floats per
 *   agent index (CNAV_AGENT_RECORD).
 * - An id-keyed second interface (cnavLoad ... cnavCrowdReadAll): meshes and crowds get ids from
 *   one counter that is never reset, so an id is never reused in a process; 0 means none.
 *
 * What it does not do
 * - No logging: a failure is the result (null, 0, -1 or false) plus this thread's last-error
 *   text (cnavLastError), which only failures write.
 * - No building of meshes from geometry, no tile streaming: a mesh's tiles never change.
 * - Nothing is stepped implicitly: the caller steps each crowd with cnavCrowdUpdate.
 *
 * Lifetimes: a crowd points to its mesh and must be destroyed first. cnavUnload destroys a mesh's
 * crowds before the mesh; cnavUnloadAll destroys every crowd, then every mesh.
 *
 * Points are 3 floats x, y, z (y up). Every function runs on one thread (the script thread); the
 * last-error text and the random generator's state are per thread. Nothing here throws.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CNAV_AGENT_BLOCK 13   /* floats in an agent parameter block */
#define CNAV_AGENT_RECORD 13  /* floats per agent index read back by cnavCrowdRead */
#define CNAV_MAX_AGENTS 16383 /* largest crowd capacity */
#define CNAV_AREA_COUNT 64    /* area ids 0..63 carry a cost */

typedef struct cnavMesh cnavMesh;
typedef struct cnavCrowd cnavCrowd;

/* ---- Meshes ---------------------------------------------------------------------------------- */

/// Reads an LNAV file and builds the mesh; the bytes are only read. Null on failure.
/// Free with cnavMeshDestroy.
cnavMesh* cnavMeshLoad(const void* bytes, size_t length);
/// Frees the mesh and all its tiles; null does nothing. Destroy its crowds first.
void cnavMeshDestroy(cnavMesh* mesh);
/// The file's header text, up to its first zero byte; valid while the mesh lives ("" for null).
const char* cnavMeshHeader(const cnavMesh* mesh);
/// The number of tiles present.
int32_t cnavMeshTileCount(const cnavMesh* mesh);
/// The number of polygons of all tiles.
int32_t cnavMeshPolyCount(const cnavMesh* mesh);
/// Sets the traversal cost multiplier of area 0..63 and moves the mesh's cost version on (crowds
/// copy the new costs at their next update). Areas 64..255 do nothing; a cost that is negative or
/// not finite is refused with a text and changes nothing.
void cnavMeshSetAreaCost(cnavMesh* mesh, uint8_t area, float cost);
/// This thread's last failure text (never null; empty until a failure).
const char* cnavLastError(void);

/* ---- Queries ----------------------------------------------------------------------------------
 * halfExtents: the box searched around a point for its polygon; null (or a value that is negative,
 * not finite or above 1e9) uses (2, 4, 2). Its x and z are cut to 256 tiles, since Detour visits
 * every tile cell the box covers. A point that is not finite or has a coordinate beyond 1e9 counts
 * as a point off the mesh. */

/// Writes up to maxCorners corners (3 floats each) from the snapped start towards end; *partial
/// (may be null) tells whether the path stops short of end. The number of corners, 0 on failure.
int32_t cnavFindPath(const cnavMesh* mesh, const float start[3], const float end[3],
                     const float* halfExtents, uint16_t include, uint16_t exclude, float* out,
                     int32_t maxCorners, bool* partial);
/// The nearest point on a polygon passing the filter; false (output untouched, no text) when none.
bool cnavNearest(const cnavMesh* mesh, const float point[3], const float* halfExtents,
                 uint16_t include, uint16_t exclude, float out[3]);
/// Walks the mesh from start towards end. True when blocked: hitPoint is where, hitNormal the
/// wall's normal (a start off the mesh is blocked at start with a zero normal). False: hitPoint
/// is end and the normal zero.
bool cnavRaycast(const cnavMesh* mesh, const float start[3], const float end[3], uint16_t include,
                 uint16_t exclude, float hitPoint[3], float hitNormal[3]);
/// A random point on the mesh (centre null) or near centre within radius, the same for the same
/// seed (0 draws as 0x9E3779B9). False with a text when none.
bool cnavRandomPoint(const cnavMesh* mesh, const float* centre, float radius, uint32_t seed,
                     uint16_t include, uint16_t exclude, float out[3]);
/// The vertex count of all walkable triangles (3 per triangle); writes the first maxVerts vertices
/// (3 floats each) when out is not null. Count first with null, then fill.
int32_t cnavDebugTriangles(const cnavMesh* mesh, float* out, int32_t maxVerts);

/* ---- Crowds -----------------------------------------------------------------------------------
 * Agent block (13 floats): 0 radius 0.4, 1 height 1.8, 2 max speed 3, 3 max acceleration 8,
 * 4 collision query range (0: 12 x radius), 5 path optimisation range (0: 30 x radius),
 * 6 separation weight 2 (above 0 turns separation on), 7 obstacle avoidance quality 2 (0..3,
 * negative: off), 8 include flags 65535, 9 exclude flags 0, 10 anticipate turns 1, 11 optimise
 * visibility 1, 12 optimise topology 1 (on above 0.5). A value of 0..6 that is not finite (or beyond
 * 1e9) takes its default.
 * Record (13 floats per agent index): 0-2 position, 3-5 velocity, 6-8 desired velocity, 9 state + 1
 * (0 no agent, 1 off the mesh, 2 walking, 3 on an off-mesh link), 10 move-request state (0 none,
 * 1 failed, 2 valid, 3 requesting, 4 queued, 5 waiting for its path, 6 velocity), 11 remaining
 * distance or -1, 12 1 when the path is partial. */

/// Writes the default agent block.
void cnavAgentDefaults(float out[CNAV_AGENT_BLOCK]);
/// A crowd of 1..CNAV_MAX_AGENTS agents on mesh; a radius not above 0 (or not finite) means 0.6, and
/// one above 128 tiles is cut to that.
/// Null on failure. Free with cnavCrowdDestroy before the mesh.
cnavCrowd* cnavCrowdCreate(cnavMesh* mesh, int32_t maxAgents, float maxAgentRadius);
/// Frees the crowd and its agents; null does nothing.
void cnavCrowdDestroy(cnavCrowd* crowd);
int32_t cnavCrowdMaxAgents(const cnavCrowd* crowd);
/// Adds an agent (block null: defaults); its index (the lowest free one), -1 on failure.
int32_t cnavCrowdAdd(cnavCrowd* crowd, const float pos[3], const float* block);
/// Removes an agent; an index without an agent does nothing.
void cnavCrowdRemove(cnavCrowd* crowd, int32_t index);
/// Applies a new block to an agent; an index without an agent does nothing.
void cnavCrowdSetParams(cnavCrowd* crowd, int32_t index, const float block[CNAV_AGENT_BLOCK]);
/// Sends the agent towards target; false with a text when the agent or the target is unknown.
bool cnavCrowdSetTarget(cnavCrowd* crowd, int32_t index, const float target[3]);
/// Drives the agent by velocity; a velocity that is not finite (or beyond 1e9) does nothing.
void cnavCrowdSetVelocity(cnavCrowd* crowd, int32_t index, const float velocity[3]);
/// Stops the agent.
void cnavCrowdResetTarget(cnavCrowd* crowd, int32_t index);
/// Moves the agent to pos at once and asks for its stored target again. True when moved (a target
/// that no longer snaps leaves a text and no request).
bool cnavCrowdWarp(cnavCrowd* crowd, int32_t index, const float pos[3]);
/// Steps the crowd by dt seconds; a dt that is negative, above 1000 or not finite does nothing.
void cnavCrowdUpdate(cnavCrowd* crowd, float dt);
/// Writes 13 floats for every agent index into out (13 x maxAgents floats); returns maxAgents.
int32_t cnavCrowdRead(const cnavCrowd* crowd, float* out);

/* ---- Id-keyed interface -----------------------------------------------------------------------
 * An id that names nothing gives the neutral result and sets no text. */

/// Loads a mesh; its id, 0 on failure.
uint32_t cnavLoad(const void* bytes, size_t length);
/// Destroys the mesh's crowds, then the mesh.
void cnavUnload(uint32_t mesh);
/// Destroys every crowd, then every mesh. Ids keep counting.
void cnavUnloadAll(void);
const char* cnavHeader(uint32_t mesh);
int32_t cnavPolyCount(uint32_t mesh);
void cnavSetAreaCost(uint32_t mesh, uint8_t area, float cost);
/// Halves are used when present with x above 0. Writes outLength / 3 corners at most; the corner
/// count, negative when the path is partial, 0 on failure or when out holds fewer than 3 floats.
int32_t cnavPath(uint32_t mesh, const float start[3], const float end[3], const float* halfExtents,
                 uint16_t include, uint16_t exclude, float* out, uint32_t outLength);
bool cnavNearestPoint(uint32_t mesh, const float point[3], const float* halfExtents,
                      uint16_t include, uint16_t exclude, float out[3]);
/// out: hit point (0-2) and normal (3-5). An unknown mesh gives true and leaves out untouched.
bool cnavRay(uint32_t mesh, const float start[3], const float end[3], uint16_t include,
             uint16_t exclude, float out[6]);
/// The centre counts only with a finite radius above 0; otherwise the point is drawn anywhere.
bool cnavRandom(uint32_t mesh, const float centre[3], float radius, uint32_t seed, uint16_t include,
                uint16_t exclude, float out[3]);
int32_t cnavTriangles(uint32_t mesh, float* out, int32_t maxVerts);
/// A crowd on mesh; its id, 0 on failure.
uint32_t cnavCrowdNew(uint32_t mesh, int32_t maxAgents, float maxAgentRadius);
void cnavCrowdFree(uint32_t crowd);
/// The block counts only with blockLength >= 13; otherwise the defaults. -1 for an unknown crowd.
int32_t cnavAgentAdd(uint32_t crowd, const float pos[3], const float* block, uint32_t blockLength);
void cnavAgentRemove(uint32_t crowd, int32_t index);
/// Does nothing unless block holds at least 13 floats.
void cnavAgentSetParams(uint32_t crowd, int32_t index, const float* block, uint32_t blockLength);
bool cnavAgentSetTarget(uint32_t crowd, int32_t index, const float target[3]);
void cnavAgentSetVelocity(uint32_t crowd, int32_t index, const float velocity[3]);
void cnavAgentResetTarget(uint32_t crowd, int32_t index);
bool cnavAgentWarp(uint32_t crowd, int32_t index, const float pos[3]);
void cnavCrowdStep(uint32_t crowd, float dt);
/// maxAgents records when out holds 13 x maxAgents floats; otherwise 0 and nothing written.
int32_t cnavCrowdReadAll(uint32_t crowd, float* out, uint32_t outLength);

#ifdef __cplusplus
}
#endif
