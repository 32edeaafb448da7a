#pragma once
// Model scatters seen from the render step and from tests.
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "gfx.h"

namespace gl::scatter {

struct Chunk {
    uint32_t entity = 0;
    uint32_t instanceBuffer = 0;
    glm::vec3 center{0.0f};  // in the owning entity's space
    float radius = 0.0f;
    bool culled = false;
    uint32_t scene = gfx::kNone;  // the scene it was taken out of, while culled
};

struct Scatter {
    uint32_t model = 0;
    float cullDistance = 0.0f;  // 0 or less: no distance cull
    std::vector<Chunk> chunks;
};

const Scatter* scatterOf(uint32_t entity);
/// Test seam: the distance cull of the entity's scatter.
void setCullDistance(uint32_t entity, float distance);
/// The distance cull of every scatter against the scene's camera (render path).
void update(gfx::SceneStruct* scene);
/// Level 0 unless the name ends in "_LOD" and digits forming a number other than 0.
bool levelZeroName(const std::string& name);

}  // namespace gl::scatter
