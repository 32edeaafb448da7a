#pragma once
/*
 * Instanced meshes: one triangle mesh drawn many times, one 4x4 transform per instance.
 *
 * The entity's own renderable draws instances 0..63; every further chunk of 64 gets a child
 * entity of its own, so the set moves, hides and joins scenes with the entity. Instances start as
 * zero matrices (hidden); a matrix whose last element is 0 stays hidden and out of the chunk's
 * box. Every array is checked against the counts it must hold and every index against the
 * vertices: a short array or an index past the end is refused with one error line. Calls on an
 * entity without an instanced mesh do nothing. Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Replaces the entity's instanced mesh (the old one goes first, also when nothing is built).
/// positions hold vertexCount x 3 floats; normals 3 and uvs 2 per vertex, with their element
/// counts; indices indexCount values below vertexCount. Zero vertices, indices or instances build
/// nothing; more than 1,048,576 instances are refused with an error line. An unknown material instance builds the mesh without a material.
void createInstancedMesh(uint32_t entity, uint32_t materialInstance, const float* positions, uint32_t vertexCount,
                         const float* normals, uint32_t normalCount, const uint16_t* indices, uint32_t indexCount,
                         const float* uvs, uint32_t uvCount, uint32_t instanceCount);
/// Writes count matrices (16 floats each, column-major) from instance first; writes running past
/// the last instance are cut, a first at or past it does nothing.
void setInstanceTransforms(uint32_t entity, const float* matrices, uint32_t count, uint32_t first);
void setInstancedMeshMaterial(uint32_t entity, uint32_t materialInstance);
void setInstancedMeshShadows(uint32_t entity, bool cast, bool receive);

#ifdef __cplusplus
}
#endif
