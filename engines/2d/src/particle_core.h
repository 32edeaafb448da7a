#pragma once
// The particle module's calls made by particle entities, as one table: the module's own functions
// unless a test puts a recorder in their place.
#include <cstdint>

namespace c2d {

struct ParticleCore {
    int (*create)(uint32_t registry, uint32_t id, uint32_t capacity);
    void (*destroy)(uint32_t registry, uint32_t id);
    void (*reset)(uint32_t registry);
    void (*setConfig)(uint32_t registry, uint32_t id, const float* data, uint32_t count);
    void (*spawn)(uint32_t registry, uint32_t id, float count);
    void (*setVisible)(uint32_t registry, uint32_t id, int visible);
    int (*mode)(uint32_t registry, uint32_t id);
    uint32_t (*alive)(uint32_t registry, uint32_t id);
    void (*update)(uint32_t registry, uint32_t id, const float* world, const float* camera, float dt);
    uint32_t (*vertexCount)(uint32_t registry, uint32_t id);
    const void* (*vertexData)(uint32_t registry, uint32_t id);
    uint32_t (*vertexStride)(uint32_t registry, uint32_t id);
    /// May be null: quads then come as four records each, the particle in the first.
    void (*setCompactQuads)(uint32_t registry, uint32_t id, int compact);
};

/// The table in use.
ParticleCore& particleCore();

/// Lines printed once per process, whatever engine or world meets them first.
struct ParticleReports {
    bool meshMode = false;  // a mesh-mode system was drawn
};
ParticleReports& particleReports();
/// The particle module's own functions.
ParticleCore moduleParticleCore();

}  // namespace c2d
