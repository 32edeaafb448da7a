#pragma once
// Byte layouts of the particle vertex streams (cpartVertexData). Callers that draw the streams
// read them through these records; every field is a little-endian 32-bit value.
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>

namespace part {

/// Render mode 0: one vertex per live particle.
struct PointVertex {
    glm::vec3 position;  // emitter-local, noise displacement included
    glm::vec4 color;     // base colour x colour curve x light
    glm::vec4 params;    // the four parameter-curve values
};

/// Render modes 1 (four per quad) and 2 (two per ribbon path point).
struct QuadVertex {
    glm::vec3 position;  // quad: particle centre; ribbon: path point (local)
    glm::vec4 color;
    glm::vec4 params;    // ribbon: params.y is 1 when `vector` is a side vector, 0 for a tangent
    glm::vec3 vector;    // quad: particle velocity; ribbon: side vector or path tangent (local)
    glm::vec2 corner;    // quad: (+-0.5, +-0.5); ribbon: (t - 0.5, +-0.5)
};

/// Render mode 3: one copy of the particle mesh per live particle.
struct MeshGpuVertex {
    glm::vec3 position;
    glm::vec4 tangentFrame;  // quaternion x, y, z, w; the sign of w carries the handedness
    uint32_t color;          // RGBA8, red in the low byte
    glm::vec2 uv;
};

static_assert(sizeof(PointVertex) == 44 && offsetof(PointVertex, color) == 12 &&
              offsetof(PointVertex, params) == 28);
static_assert(sizeof(QuadVertex) == 64 && offsetof(QuadVertex, color) == 12 &&
              offsetof(QuadVertex, params) == 28 && offsetof(QuadVertex, vector) == 44 &&
              offsetof(QuadVertex, corner) == 56);
static_assert(sizeof(MeshGpuVertex) == 40 && offsetof(MeshGpuVertex, tangentFrame) == 12 &&
              offsetof(MeshGpuVertex, color) == 28 && offsetof(MeshGpuVertex, uv) == 32);

}  // namespace part
