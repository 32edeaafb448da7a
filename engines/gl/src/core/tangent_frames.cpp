// Tangent frames from normals, tangents or texture coordinates.
#include "tangent_frames.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <vector>

namespace gl {
namespace {

glm::vec3 at3(const float* p, size_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

// Any unit vector perpendicular to n.
glm::vec3 perpendicular(const glm::vec3& n) {
    // The axis changes to Y once n lies within about 26 degrees of X, since the cross product of
    // nearly parallel vectors is too short to normalize well. For n = (0, 0, 1) the X axis is used
    // and the result is (0, -1, 0).
    const glm::vec3 axis = std::fabs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    return glm::normalize(glm::cross(axis, n) == glm::vec3(0) ? glm::vec3(0, 0, 1) : glm::cross(axis, n));
}

// Clamps first because rounding can leave a component just above 1. The range is symmetric, -32767
// to 32767, so q and -q encode as exact opposites.
int16_t snorm16(float v) { return static_cast<int16_t>(std::lround(glm::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

}  // namespace

// Checks positions and indices, sums face data per vertex, then orthonormalizes and encodes each
// vertex. Non-finite normals are only found in the last loop, so after a false return out may hold
// some vertices already.
bool buildTangentFrames(const TangentInput& in, int16_t* out) {
    const size_t n = in.vertexCount;
    if (!in.positions || !out) return false;
    for (size_t i = 0; i < 3 * n; ++i) {
        if (!std::isfinite(in.positions[i])) return false;
    }
    for (size_t t = 0; t < 3 * in.triangleCount; ++t) {
        if (in.triangles[t] >= n) return false;
    }
    std::vector<glm::vec3> normal(n, glm::vec3(0)), tangent(n, glm::vec3(0)), bitangent(n, glm::vec3(0));
    for (size_t t = 0; t < in.triangleCount; ++t) {
        const uint32_t* tri = in.triangles + 3 * t;
        const glm::vec3 p0 = at3(in.positions, tri[0]), e1 = at3(in.positions, tri[1]) - p0, e2 = at3(in.positions, tri[2]) - p0;
        if (!in.normals) {
            // The cross product is twice the triangle's area long, so larger faces weigh more in
            // the sum, which is normalized only at the end.
            const glm::vec3 face = glm::cross(e1, e2);
            for (int k = 0; k < 3; ++k) normal[tri[k]] += face;
        }
        if (!in.tangents && in.uv0) {
            const glm::vec2 w0(in.uv0[2 * tri[0]], in.uv0[2 * tri[0] + 1]);
            const glm::vec2 d1 = glm::vec2(in.uv0[2 * tri[1]], in.uv0[2 * tri[1] + 1]) - w0;
            const glm::vec2 d2 = glm::vec2(in.uv0[2 * tri[2]], in.uv0[2 * tri[2] + 1]) - w0;
            // Solves e1 = d1.x * s + d1.y * b and e2 = d2.x * s + d2.y * b. With d1 = (1, 0) and
            // d2 = (0, 1), det is 1, s is e1 and b is e2.
            const float det = d1.x * d2.y - d2.x * d1.y;
            // A triangle with collapsed texture coordinates adds nothing; a vertex with no other
            // triangles keeps a zero tangent and gets perpendicular() below.
            if (std::fabs(det) < 1e-12f) continue;
            const glm::vec3 s = (e1 * d2.y - e2 * d1.y) / det, b = (e2 * d1.x - e1 * d2.x) / det;
            for (int k = 0; k < 3; ++k) {
                tangent[tri[k]] += s;
                bitangent[tri[k]] += b;
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        glm::vec3 nz = in.normals ? at3(in.normals, i) : normal[i];
        if (!std::isfinite(nz.x + nz.y + nz.z)) return false;
        nz = glm::length(nz) > 1e-20f ? glm::normalize(nz) : glm::vec3(0, 0, 1);
        glm::vec3 tx = in.tangents ? glm::vec3(in.tangents[4 * i], in.tangents[4 * i + 1], in.tangents[4 * i + 2]) : tangent[i];
        float sign = 1.0f;
        if (in.tangents) {
            sign = in.tangents[4 * i + 3] < 0.0f ? -1.0f : 1.0f;
        } else if (glm::dot(glm::cross(nz, tx), bitangent[i]) < 0.0f) {
            sign = -1.0f;
        }
        tx -= nz * glm::dot(nz, tx);  // Gram-Schmidt against the normal
        tx = glm::length(tx) > 1e-12f && std::isfinite(tx.x + tx.y + tx.z) ? glm::normalize(tx) : perpendicular(nz);
        // This bitangent is right-handed by construction, as a quaternion cannot hold a
        // reflection; mirroring travels in sign alone.
        const glm::vec3 ty = glm::cross(nz, tx);
        glm::quat q = glm::normalize(glm::quat_cast(glm::mat3(tx, ty, nz)));
        if (q.w < 0.0f) q = -q;
        // w never 0, so its sign can carry the bitangent's.
        const float bias = 1.0f / 32767.0f;
        // Raises w to the value that encodes as 1 and shrinks x, y and z by f, which keeps the
        // quaternion at unit length.
        if (q.w < bias) {
            const float f = std::sqrt(1.0f - bias * bias);
            q = glm::quat(bias, q.x * f, q.y * f, q.z * f);
        }
        // Negating all four components leaves the rotation unchanged, so a reader can take the
        // flip from the sign of w.
        if (sign < 0.0f) q = -q;
        int16_t* o = out + 4 * i;
        o[0] = snorm16(q.x);
        o[1] = snorm16(q.y);
        o[2] = snorm16(q.z);
        o[3] = snorm16(q.w);
    }
    return true;
}

}  // namespace gl
