#pragma once
// The 3D layer's side of physics: poses read from and written into entity transforms.
#include <cstdint>

#include <glm/glm.hpp>

namespace gl {

/// Position, rotation (x, y, z, w) and scale of a matrix; a zero-length axis gives scale 0.
void decomposeTransform(const glm::mat4& m, float pose[10]);
/// The entity's world pose; the identity pose without an engine or entity.
void readEntityPose(uint32_t entity, float pose[10]);
/// Writes the pull buffer's first count body poses into their entities' transforms, so each
/// entity's world transform equals its pose (under parents too).
void applyPulledBodies(int count);
/// Moves the entity so its world position is p, keeping its rotation and scale.
void writeWorldPosition(uint32_t entity, const glm::vec3& p);
/// Writes the pull buffer's first count character positions into their entities.
void applyPulledCharacters(int count);

}  // namespace gl
