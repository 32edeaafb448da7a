// Baked statics: the renderables that received a lightmap and whether they still cast
// real-time shadows (the light grid carries their shadow onto movers while it is loaded).
#include <core/log.h>

#include <vector>

#include "baked.h"
#include "lighting.h"
#include "lod.h"
#include "materials.h"
#include "module.h"
#include "lighting_calls.h"

namespace gl {
namespace {

struct Statics {
    std::vector<uint32_t> baked;  // in bind order; an entity bound twice is listed twice
    bool cast = true;
};

Statics& statics() {
    return fileState<Statics>(module().files.lightmapStatics);
}

// Whether the primitive's material declares "lightmapLight"; -1 without a material instance.
int primitiveBaked(const gfx::Primitive& p) {
    const uint32_t id = p.materialInstance;
    const gfx::MaterialInstanceRecord* mi = id == gfx::kNone ? nullptr : materialInstanceRecord(id);
    if (!mi) return -1;
    return mi->info && mi->info->find("lightmapLight") ? 1 : 0;
}

}  // namespace

bool lightmapStaticsOutOfMap() { return !statics().cast; }
void lightmapSetStaticsOutOfMap(bool out) { statics().cast = !out; }

void lightmapNoteBakedStatic(uint32_t entity) {
    statics().baked.push_back(entity);
    if (statics().cast) return;
    gfx::Engine* e = module().engine.get();
    const auto it = e ? e->renderables.find(entity) : decltype(e->renderables.end()){};
    if (e && it != e->renderables.end()) it->second.castShadows = false;
}

void lightmapStaticsReset() { statics() = Statics{}; }

void lightmapStaticsCast(bool cast) {
    Statics& s = statics();
    const bool v = cast || lightmapStaticShadowsKept();
    if (v == s.cast) return;
    s.cast = v;
    size_t count = 0;
    if (gfx::Engine* e = module().engine.get()) {
        for (uint32_t entity : s.baked) {
            const auto it = e->renderables.find(entity);
            if (it == e->renderables.end()) continue;
            it->second.castShadows = v;
            ++count;
        }
        raiseAll(module().hooks.shadowCastersChanged);
    }
    pkgPrintf("[lightmap] %zu baked renderable(s) %s real-time shadows%s\n", count, v ? "cast" : "stopped casting",
              v ? "" : " (the light grid carries their shadow on movers)");
    sunShadowPolicyChanged();
}

bool glbHasUnbakedPrimitive(uint32_t entity) {
    const gfx::Engine* e = module().engine.get();
    if (!e) return false;
    std::vector<uint32_t> targets;
    if (!glbInstanceEntities(entity, targets)) targets.assign(1, entity);
    for (uint32_t target : targets) {
        const auto it = e->renderables.find(target);
        if (it == e->renderables.end()) continue;
        for (const gfx::Primitive& p : it->second.primitives) {
            if (primitiveBaked(p) == 0) return true;
        }
    }
    return false;
}

}  // namespace gl
