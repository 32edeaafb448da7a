#pragma once
// Instanced meshes seen from the rest of the 3D layer and from tests.
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

namespace gl::instanced {

constexpr uint32_t kChunk = 64;     // instances per renderable (the automatic-instancing limit)
constexpr uint32_t kMaxInstances = 1u << 20;  // 64 MiB of matrices in 16,384 chunks
constexpr uint32_t kVertexBytes = 40;  // position 12, tangent frame 16, colour 4, uv0 8

struct Chunk {
    uint32_t entity = 0;          // the mesh entity for chunk 0, a child entity for the others
    uint32_t instanceBuffer = 0;  // holds the chunk's transforms
    uint32_t first = 0, count = 0;
    uint64_t uploads = 0;         // times the chunk's transforms and box were uploaded
};

struct Mesh {
    std::vector<uint8_t> vertices;  // kVertexBytes per vertex
    std::vector<uint16_t> indices;
    uint32_t material = 0xFFFFFFFFu;
    std::vector<Chunk> chunks;
    std::vector<glm::mat4> matrices;  // one per instance, relative to the entity
    glm::vec3 boundsMin{0.0f}, boundsMax{0.0f};
};

/// The entity's instanced mesh; null when it has none.
const Mesh* meshOf(uint32_t entity);
/// The tangent-frame quaternion (x, y, z, w) of a normal: columns a, n x a, n from the reference
/// axis y (x when n is nearly vertical), w kept positive and away from 0.
glm::vec4 normalFrame(glm::vec3 n);

}  // namespace gl::instanced
