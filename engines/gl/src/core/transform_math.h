#pragma once
// The transform arithmetic of the scene core, on glm types (column-major, vectors as columns).
#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>

namespace gl {

/// Floats of one joint pose: translation, rotation (x, y, z, w), scale.
inline constexpr size_t kPoseFloats = 10;

/// The matrix of one joint pose (kPoseFloats floats).
glm::mat4 composeTransform(const float* p10);
/// The same from its translation (3 floats), rotation (x, y, z, w) and scale (3 floats) apart.
glm::mat4 composeTransform(const float* t, const float* r, const float* s);
/// Inverts the upper 3x3 block; the translation becomes -(A^-1 t); the last row is (0, 0, 0, 1).
glm::mat4 affineInverse(const glm::mat4& m);
/// The rotation of a unit quaternion.
glm::mat3 quaternionRotation(float x, float y, float z, float w);
/// The rotation of Euler angles in degrees for order 0..5 (0 and 5: Rx*Ry*Rz, 1: Ry*Rx*Rz,
/// 2: Rz*Rx*Ry, 3: Rz*Ry*Rx, 4: Rx*Rz*Ry).
glm::mat3 eulerRotation(float xDeg, float yDeg, float zDeg, uint8_t order);
/// Replaces the xyz part of the first three columns by rotation times each column's current length.
void setRotationKeepScale(glm::mat4& m, const glm::mat3& rotation);
/// The tangent-frame quaternion (x, y, z, w) of a right-handed frame whose z axis is normal n.
glm::vec4 tangentFrame(const glm::vec3& n);
/// Multiplies column i by s_i / L_i; false (unchanged) when an axis has length 0.
bool rescaleAxes(glm::mat4& m, float sx, float sy, float sz);

}  // namespace gl
