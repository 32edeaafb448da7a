/*
 * Provides the number, matrix and quaternion helpers, and the parts of System that set its limits
 * and reset its tracking. Rotations pass through a chain: rotationOf removes scale, quatFromMatrix
 * converts the basis, and normalizeOrIdentity ensures that a zero length does not cause a division
 * by zero. packTangentFrame uses the same chain and adds a handedness sign. The constructor keeps
 * the requested capacity apart from the effective one, so updateCapacity can derive a new limit
 * whenever the render mode or mesh changes.
 */
#include <particles/cpart.h>

#include <algorithm>
#include <cmath>

#include "system.h"

namespace part {

// The mapping is one to one, so different ids or counters give different results. The added
// constant keeps an input of 0 from staying 0.
uint64_t splitMix64(uint64_t x) {
    uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int64_t truncInt(float v, int64_t fallback) {
    if (std::isnan(v)) return fallback;
    // Beyond +-2^62 every caller's range check fails anyway.
    constexpr float kLimit = 4.6e18f;
    // Converting a float outside the integer's range is undefined behavior, so large values are
    // clamped before the cast.
    if (v >= kLimit) return static_cast<int64_t>(kLimit);
    if (v <= -kLimit) return -static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(v);
}

mat4 inverseAffine(const mat4& m) {
    // m[c][r]: column c, row r.
    float a = m[0][0], b = m[1][0], c = m[2][0];
    float d = m[0][1], e = m[1][1], f = m[2][1];
    float g = m[0][2], h = m[1][2], k = m[2][2];
    float c00 = e * k - f * h, c01 = c * h - b * k, c02 = b * f - c * e;
    float c10 = f * g - d * k, c11 = a * k - c * g, c12 = c * d - a * f;
    float c20 = d * h - e * g, c21 = b * g - a * h, c22 = a * e - b * d;
    float det = a * c00 + b * c10 + c * c20;
    // A degenerate emitter (a zero scale) still gives finite vertices.
    float invDet = std::fabs(det) < 1e-20f ? 1e20f : 1.0f / det;
    mat4 r(1.0f);
    r[0][0] = c00 * invDet; r[1][0] = c01 * invDet; r[2][0] = c02 * invDet;
    r[0][1] = c10 * invDet; r[1][1] = c11 * invDet; r[2][1] = c12 * invDet;
    r[0][2] = c20 * invDet; r[1][2] = c21 * invDet; r[2][2] = c22 * invDet;
    float3 t(m[3][0], m[3][1], m[3][2]);
    for (int row = 0; row < 3; ++row) {
        // The inverse translation is the old one passed through the inverted basis and negated: a
        // scale of 2 with a translation of 6 gives -3.
        r[3][row] = -(r[0][row] * t.x + r[1][row] * t.y + r[2][row] * t.z);
    }
    return r;
}

quat normalizeOrIdentity(const quat& q) {
    float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negated comparison so that NaN also gives the identity.
    if (!(len > 0.0f)) return kIdentity;
    return quat(q.w / len, q.x / len, q.y / len, q.z / len);
}

quat quatFromMatrix(const glm::mat3& m) {
    // mRC: row R, column C.
    float m00 = m[0][0], m01 = m[1][0], m02 = m[2][0];
    float m10 = m[0][1], m11 = m[1][1], m12 = m[2][1];
    float m20 = m[0][2], m21 = m[1][2], m22 = m[2][2];
    float trace = m00 + m11 + m22;
    quat q = kIdentity;
    // The branches choose a large component to divide by, which keeps s well away from zero. A 90
    // degree turn about z has trace 1, so s is about 2.828 and both w and z come out near 0.707.
    if (trace > 0.0f) {
        float s = 2.0f * std::sqrt(trace + 1.0f);
        q = quat(0.25f * s, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s);
    } else if (m00 > m11 && m00 > m22) {
        float s = 2.0f * std::sqrt(1.0f + m00 - m11 - m22);
        q = quat((m21 - m12) / s, 0.25f * s, (m01 + m10) / s, (m02 + m20) / s);
    } else if (m11 > m22) {
        float s = 2.0f * std::sqrt(1.0f + m11 - m00 - m22);
        q = quat((m02 - m20) / s, (m01 + m10) / s, 0.25f * s, (m12 + m21) / s);
    } else {
        float s = 2.0f * std::sqrt(1.0f + m22 - m00 - m11);
        q = quat((m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, 0.25f * s);
    }
    return normalizeOrIdentity(q);
}

quat rotationOf(const mat4& m) {
    glm::mat3 basis(m);
    for (int c = 0; c < 3; ++c) {
        float len = glm::length(basis[c]);
        if (len > 1e-8f) basis[c] /= len;
    }
    return quatFromMatrix(basis);
}

quat packTangentFrame(const float3& t, const float3& b, const float3& n) {
    glm::mat3 m(t, glm::cross(n, t), n);
    quat q = normalizeOrIdentity(normalizeOrIdentity(quatFromMatrix(m)));
    if (q.w < 0.0f) q = quat(-q.w, -q.x, -q.y, -q.z);
    constexpr float kMinW = 1.0f / 32767.0f;
    // The sign of w carries the handedness, so w must not be zero. The floor is one step of a
    // signed 16-bit normalized value.
    if (q.w < kMinW) q.w = kMinW;
    // A bitangent along cross(n, t) is stored as negative w, the opposite one as positive.
    // Negating the whole quaternion leaves the rotation unchanged.
    if (glm::dot(glm::cross(t, n), b) < 0.0f) q = quat(-q.w, -q.x, -q.y, -q.z);
    return q;
}

System::System(uint32_t id, uint32_t capacityArg) {
    capacityRequested = capacityArg == 0 ? CPART_DEFAULT_CAPACITY
                                         : (capacityArg < CPART_MAX_CAPACITY ? capacityArg : CPART_MAX_CAPACITY);
    capacity = capacityRequested;
    paramCurves[0].baseMin = paramCurves[0].baseMax = 1.0f;
    paramCurves[2].baseMin = paramCurves[2].baseMax = 1.0f;
    colorCurve.baseMin = colorCurve.baseMax = float4(1.0f);
    seed = splitMix64(id);
    noiseSeed = static_cast<uint32_t>(seed & 0x7FFFFFFFu);
}

void System::forgetEmitter() {
    hasPrevPosition = false;
    historyCount = 0;
    lastSpawned = 0;
    lastRequested = 0;
    hasPrevRotation = false;
}

void System::updateCapacity() {
    switch (renderMode) {
    case 1: capacity = std::min(capacityRequested, 16000u); break;
    case 2: capacity = std::min(capacityRequested, 8192u); break;
    case 3:
        if (meshVertices.empty()) {
            capacity = 0;
        } else {
            uint32_t byMesh = 1048576u / static_cast<uint32_t>(meshVertices.size());
            // The index pattern (capacity x mesh indices) stays within 16M entries, so its
            // count fits 32 bits whatever index count a stream carries.
            auto byIndices = static_cast<uint32_t>(16777216u / std::max<size_t>(1, meshIndices.size()));
            // For 500 vertices and 3000 indices the limits are 2097 and 5592 particles, so the
            // vertices decide. A very large mesh still gets one particle.
            capacity = std::max(1u, std::min({capacityRequested, byMesh, byIndices}));
        }
        break;
    default: capacity = capacityRequested; break;
    }
}

}  // namespace part
