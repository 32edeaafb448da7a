/*
 * Inverts affine matrices, builds rotations, exchanges a matrix's rotation or scale while keeping
 * the other, and turns a normal into a frame quaternion. The functions share no state. Columns 0
 * to 2 of a matrix are its axes and column 3 its translation; setRotationKeepScale and rescaleAxes
 * take the length of an axis column as its scale.
 */
#include "transform_math.h"

#include <cmath>

namespace gl {

glm::mat4 affineInverse(const glm::mat4& m) {
    const glm::mat3 a = glm::inverse(glm::mat3(m));
    // From p = A * x + t follows x = A^-1 * p - A^-1 * t. A scale of 2 with translation (4, 0, 0)
    // inverts to a scale of 0.5 with translation (-2, 0, 0).
    const glm::vec3 t = -(a * glm::vec3(m[3]));
    glm::mat4 r(a);
    r[3] = glm::vec4(t, 1.0f);
    return r;
}

glm::mat3 eulerRotation(float xDeg, float yDeg, float zDeg, uint8_t order) {
    constexpr float kDegToRad = 0.017453292f;
    const float x = xDeg * kDegToRad, y = yDeg * kDegToRad, z = zDeg * kDegToRad;
    const float cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y);
    const float cz = std::cos(z), sz = std::sin(z);
    const glm::mat3 rx(glm::vec3(1, 0, 0), glm::vec3(0, cx, sx), glm::vec3(0, -sx, cx));
    const glm::mat3 ry(glm::vec3(cy, 0, -sy), glm::vec3(0, 1, 0), glm::vec3(sy, 0, cy));
    const glm::mat3 rz(glm::vec3(cz, sz, 0), glm::vec3(-sz, cz, 0), glm::vec3(0, 0, 1));
    // The rightmost factor turns a vector first, so the default order rotates about z, then y,
    // then x. Values above 5 also take the default.
    switch (order) {
        case 1: return ry * rx * rz;
        case 2: return rz * rx * ry;
        case 3: return rz * ry * rx;
        case 4: return rx * rz * ry;
        default: return rx * ry * rz;
    }
}

void setRotationKeepScale(glm::mat4& m, const glm::mat3& rotation) {
    for (int i = 0; i < 3; ++i) {
        // The length must be read before the column is overwritten. A column of length 0 stays 0
        // whatever the rotation.
        const float s = glm::length(glm::vec3(m[i]));
        const glm::vec3 c = rotation[i] * s;
        m[i] = glm::vec4(c, m[i][3]);
    }
}

glm::vec4 tangentFrame(const glm::vec3& n) {
    // t: the first of n x X, n x Y, n x Z at least 0.01 long (lengths compared squared).
    glm::vec3 t(0.0f, n.z, -n.y);
    // 1e-4 is 0.01 squared. The normal (1, 0, 0) gives a zero first candidate and takes the
    // second, (0, 0, 1). A unit normal never needs the third, because one close to X has a long
    // n.x.
    if (glm::dot(t, t) < 1e-4f) {
        t = glm::vec3(-n.z, 0.0f, n.x);
        if (glm::dot(t, t) < 1e-4f) t = glm::vec3(n.y, -n.x, 0.0f);
    }
    // A zero or non-finite normal has no frame of its own.
    if (!(glm::dot(t, t) > 0.0f) || !std::isfinite(glm::dot(t, t))) return {0.0f, 0.0f, 0.0f, 1.0f};
    t *= 1.0f / std::sqrt(glm::dot(t, t));
    glm::vec3 x = glm::cross(n, t);
    x *= 1.0f / std::sqrt(glm::dot(x, x));
    const glm::vec3 y = glm::cross(n, x);
    // Rotation matrix (columns x, y, n) to quaternion, by its largest diagonal term.
    glm::vec4 q;
    // For a rotation, trace + 1 is 4 * w * w, so s is 4 * w here and four times the largest
    // component in the other branches, which keeps the divisor away from 0. The identity has trace
    // 3, s = 4 and w = 1.
    const float trace = x.x + y.y + n.z;
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = {(y.z - n.y) / s, (n.x - x.z) / s, (x.y - y.x) / s, 0.25f * s};
    } else if (x.x > y.y && x.x > n.z) {
        const float s = std::sqrt(1.0f + x.x - y.y - n.z) * 2.0f;
        q = {0.25f * s, (y.x + x.y) / s, (n.x + x.z) / s, (y.z - n.y) / s};
    } else if (y.y > n.z) {
        const float s = std::sqrt(1.0f + y.y - x.x - n.z) * 2.0f;
        q = {(y.x + x.y) / s, 0.25f * s, (n.y + y.z) / s, (n.x - x.z) / s};
    } else {
        const float s = std::sqrt(1.0f + n.z - x.x - y.y) * 2.0f;
        q = {(n.x + x.z) / s, (n.y + y.z) / s, 0.25f * s, (x.y - y.x) / s};
    }
    const float len2 = glm::dot(q, q);
    q = len2 > 0.0f && std::isfinite(len2) ? q * (1.0f / std::sqrt(len2)) : glm::vec4(0, 0, 0, 1);
    if (q.w < 0.0f) q = -q;
    constexpr float kMinW = 1.0f / 32767.0f;
    // The other components are not rescaled; the length grows by less than one part in a billion.
    if (q.w < kMinW) q.w = kMinW;
    return q;
}

bool rescaleAxes(glm::mat4& m, float sx, float sy, float sz) {
    const float s[3] = {sx, sy, sz};
    float len[3];
    for (int i = 0; i < 3; ++i) {
        len[i] = glm::length(glm::vec3(m[i]));
        // All three lengths are checked before any column changes, so a failure leaves m whole.
        if (len[i] == 0.0f) return false;
    }
    // Sets the length rather than multiplying it: asking for 6 on a column of length 2 multiplies
    // by 3.
    for (int i = 0; i < 3; ++i) m[i] *= s[i] / len[i];
    return true;
}

}  // namespace gl
