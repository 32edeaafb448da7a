// Per-renderable data for the system's materials: six free four-float slots or an ambient cube,
// a level-of-detail fade, and the choice of extra directional lights. The records live in the
// renderable, so they go when it is destroyed or rebuilt.
#include <gl/clights.h>

#include <algorithm>
#include <vector>

#include "lighting.h"
#include "module.h"

namespace gl {
namespace {

// Keeps optional records on an engine renderable and packs them into the 32 floats that
// getRenderableReserved returns. The setters look the renderable up by entity and do nothing when
// there is none. Free slots and the ambient cube share one record, so a renderable holds one or
// the other, while the fade is separate. Light choice is independent of all this and reads only
// the scene's entities and the engine's lights.
gfx::Renderable* renderableOf(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    if (!e) return nullptr;
    const auto it = e->renderables.find(entity);
    return it == e->renderables.end() ? nullptr : &it->second;
}

}  // namespace

// Returns how many entries of extras it filled; the rest stay untouched, and mainLight is 0 when
// no light qualifies.
uint32_t chooseDirectionalLights(const gfx::SceneStruct& scene, uint32_t* mainLight, uint32_t extras[4]) {
    const gfx::Engine* e = module().engine.get();
    *mainLight = 0;
    if (!e) return 0;
    std::vector<std::pair<float, uint32_t>> found;
    for (uint32_t entity : scene.entities) {
        const auto it = e->lights.find(entity);
        if (it == e->lights.end()) continue;
        const gfx::Light::Type t = it->second.type;
        if (t == gfx::Light::Type::Sun || t == gfx::Light::Type::Directional) found.push_back({it->second.intensity, entity});
    }
    if (found.empty()) return 0;
    // Brightest first among the first five; ties keep the lower entity id.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    *mainLight = found[0].second;
    if (found.size() < 2 || !e->config.extraDirectionalLights) return 0;
    // The main light is not an extra: with six lights found, min(5, 4) gives 4 extras and the
    // dimmest is left out.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(found.size() - 1, 4));
    for (uint32_t i = 0; i < n; ++i) extras[i] = found[i + 1].second;
    return n;
}

}  // namespace gl

using namespace gl;

void setAmbientCube(uint32_t entity, const float* faces, float first, float second) {
    gfx::Renderable* r = renderableOf(entity);
    if (!r || !faces) return;
    if (!r->slots) r->slots.emplace();
    std::copy(faces, faces + 24, r->slots->values.begin());
    r->slots->first = first;
    r->slots->second = second;
    r->slots->cube = true;
}

void clearAmbientCube(uint32_t entity) {
    if (gfx::Renderable* r = renderableOf(entity)) r->slots.reset();
}

void setReservedSlot(uint32_t entity, uint32_t index, float x, float y, float z, float w) {
    gfx::Renderable* r = renderableOf(entity);
    if (!r || index >= 6) return;
    // A cube fills the same 24 values, so it is replaced by a fresh record before one slot is
    // written; slots set earlier survive otherwise.
    if (!r->slots || r->slots->cube) r->slots.emplace();
    const float v[4] = {x, y, z, w};
    std::copy(v, v + 4, r->slots->values.begin() + 4 * index);
}

void setLodFade(uint32_t entity, float fade) {
    gfx::Renderable* r = renderableOf(entity);
    if (!r) return;
    // Zero removes the record, so getRenderableReserved leaves both floats 28 and 29 at 0.
    if (fade == 0.0f) {
        r->lodFade.reset();
    } else {
        r->lodFade = fade;
    }
}

void getRenderableReserved(uint32_t entity, float* out32) {
    std::fill(out32, out32 + 32, 0.0f);
    const gfx::Renderable* r = renderableOf(entity);
    if (!r) return;
    if (r->slots) {
        std::copy(r->slots->values.begin(), r->slots->values.end(), out32);
        // Floats 24 to 27 are written only for a cube; with free slots they stay 0.
        if (r->slots->cube) {
            const float cube[4] = {r->slots->first, 7885.0f, -7885.0f, r->slots->second};
            std::copy(cube, cube + 4, out32 + 24);
        }
    }
    if (r->lodFade) {
        out32[28] = *r->lodFade;
        out32[29] = 7886.0f;
    }
}
