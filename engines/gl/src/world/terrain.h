#pragma once
// Height-field terrains seen from the rest of the 3D layer and from tests.
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx.h"

namespace gl::terrain {

constexpr uint32_t kVertexBytes = 44;  // position 12, tangent frame 16, uv0 8, uv1 8

struct Chunk {
    uint32_t entity = 0;
    uint32_t cx = 0, cz = 0;
    std::unique_ptr<gfx::VertexBufferRecord> vertexBuffer;  // null while the chunk has no mesh
    std::unique_ptr<gfx::IndexBufferRecord> indexBuffer;
    uint64_t builds = 0;
};

struct Terrain {
    uint32_t nx = 0, nz = 0, chunkSize = 1;
    float cellSize = 1.0f;
    std::vector<float> heights;
    std::vector<uint8_t> holes;  // empty or nx x nz
    uint32_t material = gfx::kNone;
    std::vector<Chunk> chunks;
    uint32_t chunksX = 0, chunksZ = 0;
    bool castShadows = true, receiveShadows = true;
};

/// The entity's terrain; null when it has none.
const Terrain* terrainOf(uint32_t entity);
/// The chunk entities of a terrain in chunk order; empty without one.
std::vector<uint32_t> chunkEntities(uint32_t entity);
/// The tangent-frame quaternion of a terrain normal, marked mirrored (w < 0).
glm::vec4 groundFrame(glm::vec3 n);

}  // namespace gl::terrain
