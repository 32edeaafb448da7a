#pragma once
// The transform arithmetic of the scene core, on glm types (column-major, vectors as columns).
#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>

namespace gl {

/// Floats of one joint pose: translation, rotation (x, y, z, w), scale.
inline constexpr size_t kPoseFloats = 10;

/// The rotation of a unit quaternion.
inline glm::mat3 quaternionRotation(float x, float y, float z, float w) {
    return glm::mat3(glm::vec3(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)),
                     glm::vec3(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)),
                     glm::vec3(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)));
}
/// The matrix of a joint pose from its translation (3 floats), rotation (x, y, z, w) and scale
/// (3 floats). Inline: the animation pass composes one per joint and frame.
inline glm::mat4 composeTransform(const float* t, const float* r, const float* s) {
    glm::mat4 m(quaternionRotation(r[0], r[1], r[2], r[3]));
    m[0] *= s[0];
    m[1] *= s[1];
    m[2] *= s[2];
    m[3] = glm::vec4(t[0], t[1], t[2], 1.0f);
    return m;
}
/// The same from one joint pose of kPoseFloats floats.
inline glm::mat4 composeTransform(const float* p10) { return composeTransform(p10, p10 + 3, p10 + 7); }
/// Inverts the upper 3x3 block; the translation becomes -(A^-1 t); the last row is (0, 0, 0, 1).
glm::mat4 affineInverse(const glm::mat4& m);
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
