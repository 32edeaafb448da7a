// Ambient cubes written by scripts and the light grid, and the light channels of lights.
#include <gl/cbaked.h>
#include <gl/clights.h>

#include <cstdlib>
#include <vector>

#include "baked.h"
#include "module.h"
#include "lighting_calls.h"

namespace gl {
namespace {

// Writes or clears six-face ambient cubes on the renderables of an entity or model instance, and
// keeps eight on/off channel bits on each light. A cube write resolves its target entities first,
// then passes over those holding shared lightmap slots. Two module settings alter the pair of
// values handed over with the faces.
bool cubeSpecularOff() { return module().settings.cubeSpecularOff; }

}  // namespace

bool lightmapStaticShadowsKept() { return module().settings.staticShadowsKept; }

}  // namespace gl

using namespace gl;

uint32_t ambientCubeSet(uint32_t entity, const float* data, uint32_t count) {
    Module& m = module();
    // Null data asks for clearing, so count matters only when there is data.
    if (!m.engine || (data && count < 25)) return 0;
    float faces[24];
    float first = 0.0f, second = 1.0f;
    if (data) {
        for (int i = 0; i < 6; ++i) {
            faces[4 * i] = data[4 * i];
            faces[4 * i + 1] = data[4 * i + 1];
            faces[4 * i + 2] = data[4 * i + 2];
            faces[4 * i + 3] = 0.0f;
        }
        // The offset of 2 carries the specular-off switch in the same float: 0.4 goes out as 2.4.
        first = data[24] + (cubeSpecularOff() ? 2.0f : 0.0f);
        // Stays 1 for callers passing 25 floats, the number lightVolumeSample writes.
        if (count >= 26 && !lightmapStaticShadowsKept()) second = data[25];
    }
    std::vector<uint32_t> targets;
    if (!glbInstanceEntities(entity, targets)) targets.assign(1, entity);
    uint32_t changed = 0;
    for (uint32_t target : targets) {
        if (!m.engine->renderables.count(target)) continue;
        if (data) {
            float rects[24];
            if (lightmapSlotsOf(target, rects)) continue;  // its slots belong to a shared lightmap instance
            setAmbientCube(target, faces, first, second);
        } else {
            clearAmbientCube(target);
        }
        ++changed;
    }
    return changed;
}

void setLightChannel(uint32_t light, uint32_t channel, bool on) {
    Module& m = module();
    if (!m.engine || channel >= 8) return;
    const auto it = m.engine->lights.find(light);
    if (it == m.engine->lights.end()) return;
    const uint8_t bit = static_cast<uint8_t>(1u << channel);
    // Turning channel 3 off in 0x0F keeps 0x0F & ~0x08 = 0x07.
    it->second.channels = on ? static_cast<uint8_t>(it->second.channels | bit) : static_cast<uint8_t>(it->second.channels & ~bit);
}

bool getLightChannel(uint32_t light, uint32_t channel) {
    Module& m = module();
    if (!m.engine || channel >= 8) return false;
    const auto it = m.engine->lights.find(light);
    return it != m.engine->lights.end() && (it->second.channels >> channel) & 1u;
}
