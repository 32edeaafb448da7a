// Global values every lightmapped material instance carries: light scale, emissive strength,
// level-map flags, debug view, the baked sun and the reflection probes. Stored here and written
// into the instances that declare them (parameter stores only: nothing draws with them here).
#include <gl/cbaked.h>
#include <gl/cmaterial.h>

#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "baked.h"
#include "glb_materials.h"
#include "glb_provider.h"
#include "materials.h"
#include "module.h"
#include "assets_calls.h"
#include "glue_calls.h"
#include "lighting_calls.h"
#include "textures.h"

namespace gl {
namespace {

// Holds one set of lighting values for the module and pushes it into material instances through
// writeParameter. A setter stores its values first and then walks the lightmapped instances, so
// existing instances follow at once, while lightmapBindOptions gives a single instance the stored
// values. The walk finds non-model entities through the receiver list, which lightmapNoteReceiver
// must have filled, and model entities through the module's glb instances. Probe changes take a
// narrower walk that runs bindProbes alone. lightmapOptionsReset restores defaults without a walk,
// so instances keep what was last written to them until they are bound again.
struct Options {
    float lightScale = 1.0f;
    float debugMode = 0.0f;
    float emissiveNits = 0.0f;
    uint32_t levelFlags = 0;
    float debugParams[4] = {0.001f, 0.0f, 5.0f, 0.0f};
    float sunDir[4] = {0, 0, 0, 0};
    float sunLight[4] = {0, 0, 0, 0};
};

// With no atlas, params is all zero and its first value acts as the switch: 1 with probes, 0
// without. grid and gridN keep their last values when probes are turned off.
struct Probes {
    int32_t noneTexture = -1;
    uint32_t atlas = kNoTexture;
    float params[4] = {0, 0, 0, 0};
    float grid[4] = {0, 0, 0, 0};
    float gridN[4] = {1, 1, 1, 1};
    static constexpr uint32_t kNoTexture = 0xFFFFFFFFu;
};

struct LightmapGlobals {
    Options options;
    Probes probes;
    std::vector<uint32_t> receivers;  // entities bound through the non-model path, no duplicates
};

LightmapGlobals& globals() {
    return fileState<LightmapGlobals>(module().files.lightmapOptions);
}

gfx::MaterialInstanceRecord* record(uint32_t instance) { return instance == gfx::kNone ? nullptr : materialInstanceRecord(instance); }

// Accepts the null that record() returns and a record without info, so callers can test a
// parameter name without checking either first.
bool declares(const gfx::MaterialInstanceRecord* r, const char* name) { return r && r->info && r->info->find(name); }

// Also false without an engine, so the callers that destroy or reuse a texture need no engine
// check of their own.
bool textureLive(uint32_t id) {
    const gfx::Engine* e = module().engine.get();
    return e && id != Probes::kNoTexture && e->textures.get(id) != nullptr;
}

void bindProbes(uint32_t instance) {
    gfx::MaterialInstanceRecord* r = record(instance);
    if (!declares(r, "lightmapProbe")) return;
    Probes& p = globals().probes;
    // Checked at each bind, because the atlas may have been destroyed since lightmapProbesSet
    // stored its id. The sampler then falls back to the one-pixel texture and probeParams to
    // zeros, while the stored params stay as they were.
    const bool atlas = textureLive(p.atlas);
    const uint32_t texture = atlas ? p.atlas : lightmapNoneTexture();
    r->samplers["lightmapProbe"] = gfx::TextureBinding{texture, 1u | (1u << 1)};  // linear min and mag, clamped
    const float zero[4] = {0, 0, 0, 0};
    writeParameter(instance, "probeParams", atlas ? p.params : zero, 4);
    writeParameter(instance, "probeGrid", p.grid, 4);
    writeParameter(instance, "probeGridN", p.gridN, 4);
}

// Calls fn once per lightmapped instance of the receivers, then for every provider-made instance
// of the live models (those may repeat).
template <typename Fn>
void forEachLightmapped(const char* alsoDeclared, Fn fn) {
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    if (!e) return;
    std::unordered_set<uint32_t> seen;
    for (uint32_t entity : globals().receivers) {
        std::vector<uint32_t> targets = drawnBy(m.hooks, entity);
        // An entity for which drawnBy gives no targets stands for itself.
        if (targets.empty()) targets.push_back(entity);
        for (uint32_t target : targets) {
            const auto it = e->renderables.find(target);
            if (it == e->renderables.end()) continue;
            for (const gfx::Primitive& prim : it->second.primitives) {
                const uint32_t mi = prim.materialInstance;
                const gfx::MaterialInstanceRecord* r = mi == gfx::kNone ? nullptr : record(mi);
                if (!declares(r, "lightmapLight") || (alsoDeclared && !declares(r, alsoDeclared))) continue;
                // The set covers the receivers' instances, so one shared by several primitives or
                // entities is written once. The model loop below does not consult it; a repeat
                // there just writes the same stored values again.
                if (seen.insert(mi).second) fn(mi);
            }
        }
    }
    if (!glbSupportReady()) return;
    const auto& own = providerOwnMaterials();
    for (const auto& [root, inst] : m.glbInstances) {
        for (uint32_t entity : inst.nodeEntities) {
            const auto it = e->renderables.find(entity);
            if (it == e->renderables.end()) continue;
            for (const gfx::Primitive& prim : it->second.primitives) {
                const uint32_t mi = prim.materialInstance;
                const gfx::MaterialInstanceRecord* r = mi == gfx::kNone ? nullptr : record(mi);
                // Model instances are recognised by their material being one of the provider's
                // own, not by a declared lightmapLight as receivers are.
                if (!r || !own.count(r->material) || (alsoDeclared && !declares(r, alsoDeclared))) continue;
                fn(mi);
            }
        }
    }
}

void refresh() { forEachLightmapped(nullptr, lightmapBindOptions); }

}  // namespace

// Made on first use and then shared. The stored id is checked for a live texture, so a new one is
// made if the old one has gone.
int32_t lightmapNoneTexture() {
    Probes& p = globals().probes;
    if (p.noneTexture >= 0 && textureLive(static_cast<uint32_t>(p.noneTexture))) return p.noneTexture;
    const uint8_t zero[4] = {0, 0, 0, 0};
    p.noneTexture = createTexturePixels(1, 1, 4, zero, 4, 0);
    return p.noneTexture;
}

void lightmapBindOptions(uint32_t instance) {
    gfx::MaterialInstanceRecord* r = record(instance);
    if (!r || !r->info) return;
    const Options& o = globals().options;
    writeParameter(instance, "lightScale", &o.lightScale, 1);
    const bool levelOff = module().settings.lightmapLevelMapOff, cutOff = module().settings.lightmapCutMapOff;
    // Packs two switches into one number whose sums stay distinct. With levelFlags 3 the result is
    // 1 + 4 = 5; with lightmapLevelMapOff set it is 2 + 4 = 6, with lightmapCutMapOff set 1 + 12 =
    // 13, and with both 2 + 12 = 14. A clear flag adds 0 whatever its setting says.
    const float level = static_cast<float>(((o.levelFlags & 1u) ? (levelOff ? 2 : 1) : 0) + ((o.levelFlags & 2u) ? (cutOff ? 12 : 4) : 0));
    writeParameter(instance, "levelMap", &level, 1);
    float own = 0.0f;
    // An instance whose emissiveOwn is above 0.5 keeps its own emissiveNits; without this test a
    // refresh would overwrite it with the global value.
    if (!(declares(r, "emissiveOwn") && materialFloatParameter(instance, "emissiveOwn", &own) && own > 0.5f)) {
        writeParameter(instance, "emissiveNits", &o.emissiveNits, 1);
    }
    if (declares(r, "debugParams")) {
        writeParameter(instance, "debugMode", &o.debugMode, 1);
        writeParameter(instance, "debugParams", o.debugParams, 4);
    }
    if (declares(r, "sunDir")) {
        writeParameter(instance, "sunDir", o.sunDir, 4);
        writeParameter(instance, "sunLight", o.sunLight, 4);
    }
    bindProbes(instance);
}

void lightmapNoteReceiver(uint32_t entity) {
    std::vector<uint32_t>& r = globals().receivers;
    if (std::find(r.begin(), r.end(), entity) == r.end()) r.push_back(entity);
}

void lightmapOptionsReset() {
    LightmapGlobals& g = globals();
    // The texture must be destroyed before its id is overwritten with -1 below, or nothing here
    // could reach it again.
    if (g.probes.noneTexture >= 0 && textureLive(static_cast<uint32_t>(g.probes.noneTexture))) {
        destroyTexture(static_cast<uint32_t>(g.probes.noneTexture));
    }
    g.options = Options{};
    g.probes.noneTexture = -1;
    g.probes.atlas = Probes::kNoTexture;
    std::fill_n(g.probes.params, 4, 0.0f);
    g.receivers.clear();
}

// Layout of out: 0 to 3 light scale, debug mode, emissive nits and level flags, 4 to 7
// debugParams, 8 to 11 sunDir, 12 to 15 sunLight, 16 to 19 probe params. The probe grid is not
// reported.
void lightmapOptionsOf(float out[20]) {
    const Options& o = globals().options;
    const float head[4] = {o.lightScale, o.debugMode, o.emissiveNits, static_cast<float>(o.levelFlags)};
    std::copy_n(head, 4, out);
    std::copy_n(o.debugParams, 4, out + 4);
    std::copy_n(o.sunDir, 4, out + 8);
    std::copy_n(o.sunLight, 4, out + 12);
    std::copy_n(globals().probes.params, 4, out + 16);
}

}  // namespace gl

using namespace gl;

void lightmapSetOptions(float lightScale, float emissiveNits, int32_t levelFlags) {
    Options& o = globals().options;
    o.lightScale = lightScale > 0.0f ? lightScale : 0.0f;  // NaN reads as 0 too
    // A negative or NaN emissiveNits, like a negative levelFlags, leaves the stored value alone,
    // so a caller can change the light scale by itself.
    if (emissiveNits >= 0.0f) o.emissiveNits = emissiveNits;
    if (levelFlags >= 0) o.levelFlags = static_cast<uint32_t>(levelFlags) & 3u;
    refresh();
}

void lightmapSunSet(float dx, float dy, float dz, float r, float g, float b, bool on, uint32_t levels) {
    Options& o = globals().options;
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    const bool moverShadowsOff = module().settings.moverShadowsOff;
    // Guards the division below: a zero, NaN or infinite length turns the sun off instead of
    // storing a broken direction. A direction of (0, -2, 0) has length 2 and is stored as (0, -1,
    // 0) with 1 in the fourth place, which is 0 when the sun is off.
    if (on && !moverShadowsOff && len > 1e-6f && std::isfinite(len)) {
        const uint32_t count = lightmapSunLevels(levels, lightmapMipsKnob());
        const float dir[4] = {dx / len, dy / len, dz / len, 1.0f};
        const float light[4] = {r, g, b, static_cast<float>(count)};
        std::copy_n(dir, 4, o.sunDir);
        std::copy_n(light, 4, o.sunLight);
    } else {
        std::fill_n(o.sunDir, 4, 0.0f);
        std::fill_n(o.sunLight, 4, 0.0f);
    }
    refresh();
}

void lightmapDebug(uint32_t mode, float p0, float p1, float p2, float p3) {
    Options& o = globals().options;
    o.debugMode = static_cast<float>(mode);
    const float p[4] = {p0, p1, p2, p3};
    std::copy_n(p, 4, o.debugParams);
    refresh();
}

uint32_t lightmapProbesSet(uint32_t atlas, uint32_t octSize, uint32_t levels, uint32_t fourth, uint32_t count, float gx,
                           float gy, float gz, float nx, float ny, float nz) {
    Probes& p = globals().probes;
    // Cleared before the checks, so a call with a dead atlas or a zero count switches the probes
    // off and returns 0.
    p.atlas = Probes::kNoTexture;
    std::fill_n(p.params, 4, 0.0f);
    uint32_t result = 0;
    if (textureLive(atlas) && count != 0) {
        p.atlas = atlas;
        markTextureEngineHeld(atlas);
        // The second value is the last level's index: 5 levels give 4, and 0 levels give 0 where
        // the unsigned subtraction would wrap.
        const float params[4] = {1.0f, static_cast<float>(levels > 0 ? levels - 1 : 0), static_cast<float>(octSize),
                                 static_cast<float>(std::max(fourth, 1u))};
        const float grid[4] = {gx, gy, gz, 0.0f}, gridN[4] = {nx, ny, nz, 0.0f};
        std::copy_n(params, 4, p.params);
        std::copy_n(grid, 4, p.grid);
        std::copy_n(gridN, 4, p.gridN);
        pkgPrintf("[lightmap] %u reflection probe(s): atlas texture %u, oct %u x %u levels; the pages carry their probe maps\n",
                  count, atlas, octSize, levels);
        result = count;
    }
    // Runs in both cases, so that instances drop the old atlas when the probes are switched off.
    forEachLightmapped("lightmapProbe", bindProbes);
    return result;
}
