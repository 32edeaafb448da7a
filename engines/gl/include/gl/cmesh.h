#pragma once
/*
 * Meshes from raw arrays, renderable settings, pick colliders, subtree bounds, ray casts and
 * triangle picking of the scene core.
 *
 * A mesh packs positions, normals (as tangent frames), colours and two uv sets into 48-byte
 * vertices with 16-bit indices; a second mesh on an entity replaces the first. Every array is
 * checked against the vertex count and every index against the vertices: a short or missing
 * array, an index past the end or a mesh of no vertices is refused with one error line and no
 * renderable. A material-instance id that names no live instance builds the mesh without a
 * material (one warning): materials only matter for drawing.
 *
 * Colliders (a box or a sphere in the entity's space, one per entity) live with the entity's
 * scene and go with the entity. Casts answer 0 when nothing is hit. Main thread only.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Builds a mesh from arrays holding vertexCount vertices (positions and normals 3 floats each,
/// uv0 and uv1 2, colours 4 bytes); uv1 and colors may be null (uv0 again, opaque white).
/// primitive 1 lines, 2 points, anything else triangles.
void createMeshC(uint32_t entity, uint32_t materialInstance, const float* positions, const float* normals,
                 const uint16_t* indices, const float* uv0, uint32_t vertexCount, uint32_t indexCount,
                 uint8_t primitive, const float* uv1, const uint8_t* colors);
void createMeshEx(uint32_t entity, uint32_t materialInstance, const float* positions, const float* normals,
                  const uint16_t* indices, const float* uv0, uint32_t vertexCount, uint32_t indexCount,
                  uint8_t primitive, const float* uv1);
void createMesh(uint32_t entity, uint32_t materialInstance, const float* positions, const float* normals,
                const uint16_t* indices, const float* uv0, uint32_t vertexCount, uint32_t indexCount,
                uint8_t primitive);
/// The script form: every array with its element count (vertex count = positionCount / 3 given
/// as vertexCount); a null uv1 or colours array is absent.
void setMesh(uint32_t entity, uint32_t materialInstance, const float* positions, uint32_t vertexCount,
             const float* normals, uint32_t normalCount, const uint16_t* indices, uint32_t indexCount,
             const float* uv0, uint32_t uv0Count, uint8_t primitive, const float* uv1, uint32_t uv1Count,
             const uint8_t* colors, uint32_t colorCount);

/// Default shadow flags of renderables built afterwards; existing ones keep theirs.
void setCastShadowsGlobal(bool on);
void setReceiveShadowsGlobal(bool on);
void setCulling(uint32_t entity, bool enabled);
/// A particle system on the entity takes the value; else the renderable's priority is min(p, 7).
void setRenderPriority(uint32_t entity, uint8_t priority);
void setCastShadows(uint32_t entity, bool cast);
void setReceiveShadows(uint32_t entity, bool receive);
/// True when the entity has a renderable (of any origin).
bool hasMesh(uint32_t entity);

/// Box collider with half extents size / 2, in the entity's space; replaces any earlier collider.
void setColliderBox(uint32_t entity, float cx, float cy, float cz, float sx, float sy, float sz);
void setColliderSphere(uint32_t entity, float cx, float cy, float cz, float radius);
/// Mode 0: a box collider equal to the mesh entity's renderable box; other modes do nothing.
void setColliderFromMesh(uint32_t entity, uint32_t meshEntity, uint8_t mode);
/// Bounds of the entity's subtree in its own space: min x, y, z, max x, y, z; with nothing to
/// bound, min is +3.4028235e38 and max -3.4028235e38.
void computeBoundingBox(uint32_t entity, float* out6);
/// Colliders of the open scene (overlays first, last first); 0 when nothing is hit.
uint32_t raycast(float ox, float oy, float oz, float dx, float dy, float dz);
/// Physics, then colliders, then renderable boxes of the open scene.
uint32_t raycastPick(float ox, float oy, float oz, float dx, float dy, float dz);
/// A ray from the open scene's camera through view point (x, y): overlays, physics, the scene's colliders.
uint32_t raycastView(float x, float y);
/// The distance of the last hit of any cast.
float getRaycastDistance(void);

/// One vertex of a picked triangle.
typedef struct TrianglePickBone {
    char name[64];
    float weight;
} TrianglePickBone;
typedef struct TrianglePickVertex {
    uint32_t index;
    float bind[3];
    float world[3];
    TrianglePickBone bones[4];
    uint32_t boneCount;
} TrianglePickVertex;

/// What pickTriangle found; strings point into the loaded model and live as long as it.
typedef struct TrianglePick {
    uint32_t entity;
    uint32_t node;
    const char* nodeName;
    uint32_t lightmapOrdinal;
    const char* mesh;
    uint32_t primitive;
    const char* material;
    uint32_t triangle;
    uint8_t backface;
    float distance;
    float point[3];
    float bary[3];
    float uv1[2];
    uint8_t hasUv1;
    uint32_t lightmapTexture;
    float lightmapST[4];
    uint8_t hasLightmapST;
    const char* skin;
    TrianglePickVertex vertices[3];
} TrianglePick;

/// Zeroes out, then casts a ray from the open scene's camera through view point (x, y) against
/// the triangles of loaded models (entity 0: all of them), skinned ones posed by their joints.
/// True when a triangle was hit and out is filled.
bool pickTriangle(uint32_t entity, TrianglePick* out, float x, float y);

#ifdef __cplusplus
}
#endif
