// Lights and the sun-shadow policy: the shadow type every view uses, each sun's map size and
// cascades, the fall-back when baked statics are out of the shadow map, and the frustum fitting.
#include <gl/clights.h>

#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "lighting.h"
#include "module.h"
#include "assets_calls.h"
#include "glue_calls.h"
#include "lighting_calls.h"

namespace gl {
namespace {

// Keeps the quality the caller asked for, not the one in effect, so sunShadowPolicyChanged can
// work out the effective level again when the statics enter or leave the shadow map.
struct SunShadow {
    uint32_t entity;
    uint8_t quality;
    float shadowFar;
    uint8_t cascades;
};

// `suns` stays in creation order and its last entry decides the shadow type, because `type` and
// `vsm` are one setting shared by the views while map size and cascades belong to a single light.
struct SunState {
    std::vector<SunShadow> suns;
    gfx::ShadowType type = gfx::ShadowType::Pcf;
    gfx::VsmOptions vsm;
    std::unordered_map<uint32_t, std::pair<float, float>> bakeAreas;
    bool fittingApplied = false;
};

SunState& sunState() {
    return fileState<SunState>(module().files.lights);
}

bool softKnob() { return module().settings.shadowSoft; }
unsigned long mapKnob() { return module().settings.shadowMap; }
double penumbraKnob() { return module().settings.dpcfPenumbra; }
double blurKnob() { return module().settings.vsmBlur; }
bool fitCasters() { return module().settings.fitCasters; }

const char* levelName(uint8_t level) {
    switch (level) {
        case 0:
        case 1: return "PCF";
        case 2: return "VSM";
        case 4: return "depth-map PCSS (DPCF)";
        default: return "PCSS";
    }
}

// While the baked statics are out of the map, 2 falls to 1, and 3 or more becomes 4 with the soft
// knob on or 1 with it off. Levels 0 and 1 pass through, so a nonzero request never turns into 0.
uint8_t effectiveQuality(uint8_t q) {
    if (q >= 2 && lightmapStaticsOutOfMap()) {
        if (q == 2) return 1;
        return softKnob() ? 4 : 1;
    }
    return q;
}

uint32_t renderedHeight() {
    Module& m = module();
    float s = m.hostRenderScale * (m.currentScene ? m.currentScene->renderScale : 1.0f);
    // The product of host and scene scale is held to 0.25..1, so supersampling does not raise the
    // height: a viewport of 1440 at 0.8 gives 1152, and at 1.5 it stays 1440.
    s = std::clamp(s, 0.25f, 1.0f);
    return static_cast<uint32_t>(float(m.currentViewportHeight) * s + 0.5f);
}

uint32_t sunMapSize(uint8_t level) {
    const unsigned long knob = mapKnob();
    // A knob of 64 or more overrides both the level and the render height; smaller values, 0
    // included, mean the size is chosen below.
    if (knob >= 64) return static_cast<uint32_t>(std::min<unsigned long>(knob, 0xFFFFFFFFul));
    if (level > 2) return 2048;
    // The size depends on the rendered height, not the window's: 1440 lines at scale 0.8 are 1152
    // and get 1024, at full scale they get 2048. This is why refreshSunShadowMaps has to run again
    // after a resize or a scale change.
    return renderedHeight() >= 1201 ? 2048 : 1024;
}

// Expects an effective level, so callers pass the quality through effectiveQuality first. It reads
// the knobs and the render height on each call, and the same arguments can give another map size
// later.
gfx::ShadowOptions sunShadowOptions(uint8_t level, float far, uint8_t cascades) {
    gfx::ShadowOptions o;
    o.mapSize = sunMapSize(level);
    // Zero cascades count as one and anything above four is cut to four.
    const uint8_t n = cascades == 0 ? 1 : std::min<uint8_t>(cascades, 4);
    o.cascades = n;
    if (n >= 2) {
        o.stable = true;
        o.lispsm = false;
        // With two or more cascades 2048 is a floor that also beats the knob: a knob of 512 still
        // ends up as 2048 here, while 4096 is kept.
        o.mapSize = std::max<uint32_t>(o.mapSize, 2048);
        if (n == 2) o.splits = {0.25f, 0.25f, 0.5f};
        if (n == 3) o.splits = {0.125f, 0.4f, 0.5f};
        if (n == 4) o.splits = {0.06f, 0.2f, 0.5f};
    }
    // A negative blur knob selects the default width of 3; zero is a valid request and is passed
    // on.
    if (level == 2) o.vsmBlurWidth = blurKnob() >= 0.0 ? float(blurKnob()) : 3.0f;
    if (level == 3) o.elvsm = true;
    if (level == 4) o.bulbRadiusScale = float(penumbraKnob());
    o.shadowFar = far > 0.0f ? far : 100.0f;
    return o;
}

void forEachView(auto&& f) {
    for (auto& s : module().scenes) {
        if (s && s->hasView) f(s->view);
    }
}

// Stores the type and VSM options first, then pushes them to the views and raises the hook last,
// since applyViewShadowType and sunShadowType both read the stored state.
void applySunShadowType(uint8_t level) {
    SunState& st = sunState();
    // Starts from defaults so that the mipmapping switched on for PCSS does not linger when the
    // level drops to VSM or PCF.
    st.vsm = gfx::VsmOptions{};
    if (level == 4) {
        st.type = gfx::ShadowType::Dpcf;
    } else if (level >= 3) {
        st.type = gfx::ShadowType::Pcss;
        st.vsm.mipmapping = true;
    } else if (level == 2) {
        st.type = gfx::ShadowType::Vsm;
    } else {
        st.type = gfx::ShadowType::Pcf;
    }
    forEachView([](gfx::View& v) { applyViewShadowType(v); });
    precompileHintSunShadows(level != 0, st.type != gfx::ShadowType::Pcf);
    raiseAll(module().hooks.sunShadowTypeChanged);
}

gfx::Light* lightOf(uint32_t entity) {
    Module& m = module();
    // Looks the light up afresh on each call and gives null without an engine, which lets the
    // setters below ignore entities that have no light.
    if (!m.engine) return nullptr;
    auto it = m.engine->lights.find(entity);
    return it == m.engine->lights.end() ? nullptr : &it->second;
}

/// Drops records whose entity lost its light, keeping the order.
void pruneSuns() {
    auto& suns = sunState().suns;
    suns.erase(std::remove_if(suns.begin(), suns.end(), [](const SunShadow& s) { return !lightOf(s.entity); }),
               suns.end());
}

glm::vec3 linearColour(uint32_t c) {
    // Takes 0xRRGGBB and only divides by 255, with no transfer curve, so getLightColor can reverse
    // it. 0xFF8000 becomes (1, 0.502, 0).
    return {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f};
}

/// A light component on a live entity (replacing one it had); null when the entity is unknown.
gfx::Light* makeLight(const char* fn, uint32_t entity, gfx::Light::Type type, float intensity, uint32_t color) {
    if (!engineOr(fn) || !entityOr(fn, entity)) return nullptr;
    gfx::Light& l = module().engine->lights[entity];
    // Resets the whole component, so no cone, falloff or shadow options survive from a light the
    // entity had before.
    l = gfx::Light{};
    l.type = type;
    l.intensity = intensity;
    l.colour = linearColour(color);
    return &l;
}

}  // namespace

bool sunShadowsUseMoments() {
    // Masking out bit 1 makes the enum values 1 and 3 both compare equal to 1, while 0 and 2 do
    // not. The test depends on the numeric order of gfx::ShadowType.
    return (static_cast<uint8_t>(sunState().type) & ~2u) == 1u;
}

void applyViewShadowType(gfx::View& view) {
    view.post.shadowType = sunState().type;
    view.post.vsm = sunState().vsm;
}

void sunShadowPolicyChanged() {
    if (!module().engine) return;
    // Pruning comes before the loop because the loop dereferences lightOf without a check; after
    // it, each remaining record has a light.
    pruneSuns();
    SunState& st = sunState();
    if (st.suns.empty()) return;
    // The newest sun sets the type for the views, but every sun gets options built from its own
    // quality, far distance and cascade count.
    const uint8_t q = st.suns.back().quality;
    const uint8_t e = effectiveQuality(q);
    applySunShadowType(e);
    for (const SunShadow& s : st.suns) {
        lightOf(s.entity)->shadow = sunShadowOptions(effectiveQuality(s.quality), s.shadowFar, s.cascades);
    }
    if (e != q) {
        pkgPrintf("[shadows] shadowsQuality %u -> %s: the baked statics are out of the shadow map, VSM / PCSS "
                  "cannot filter over them\n",
                  unsigned(q), levelName(e));
    }
}

void refreshSunShadowMaps() {
    if (!module().engine) return;
    pruneSuns();
    for (const SunShadow& s : sunState().suns) {
        gfx::Light* l = lightOf(s.entity);
        const gfx::ShadowOptions o = sunShadowOptions(effectiveQuality(s.quality), s.shadowFar, s.cascades);
        // Map size is the one thing compared, as it is what the render height affects. A sun whose
        // size is unchanged keeps its options untouched, which avoids needless changes and log
        // lines.
        if (l->shadow.mapSize == o.mapSize) continue;
        l->shadow = o;
        pkgPrintf("[shadows] sun map %u (render height %u)\n", o.mapSize, renderedHeight());
    }
}

/// Frustum fitting once per engine: receivers instead of casters when asked.
void sunShadowFarPolicy() {
    SunState& st = sunState();
    // Without an engine nothing is marked as applied, so a later call can still do the work. With
    // caster fitting asked for, the engine's own property values stay as they are.
    if (!module().engine || st.fittingApplied || fitCasters()) return;
    module().engine->debugProperties["d.shadowmap.far_uses_shadowcasters"] = 0.0f;
    module().engine->debugProperties["d.shadowmap.focus_shadowcasters"] = 0.0f;
    st.fittingApplied = true;
    pkgPrintf("[shadows] sun frustum fitted to the %s\n", "receivers");
}

gfx::ShadowType sunShadowType() { return sunState().type; }

glm::vec3 lightWorldDirection(uint32_t entity) {
    gfx::Light* l = lightOf(entity);
    if (!l) return glm::vec3(0.0f);
    glm::vec3 d = l->direction;
    if (const gfx::EntityRecord* r = module().engine->entities.get(entity)) {
        const glm::mat3 upper(r->world);
        // This is the cofactor matrix, which carries the direction as a normal rather than as a
        // point offset. With a scale of (2, 1, 1) it is diag(1, 2, 2), so (1, 1, 0) turns into (1,
        // 2, 0) before normalising. For a pure rotation it equals the rotation.
        const glm::mat3 cof = glm::transpose(glm::inverse(upper)) * glm::determinant(upper);
        d = cof * d;
    }
    const float len = glm::length(d);
    // A zero vector is returned as it is, since dividing by its length would give NaN.
    return len > 0.0f ? d / len : d;
}

// Describes the newest sun and leaves both outputs untouched when it returns false. The fallback
// of 100 must stay equal to the one in sunShadowOptions, or the volume and the map would cover
// different distances.
bool sunShadowVolume(glm::vec3& direction, float& far) {
    SunState& st = sunState();
    if (!module().engine || st.suns.empty()) return false;
    const SunShadow& s = st.suns.back();
    const gfx::Light* l = lightOf(s.entity);
    if (!l || s.quality == 0 || !l->castShadows) return false;
    direction = lightWorldDirection(s.entity);
    far = s.shadowFar > 0.0f ? s.shadowFar : 100.0f;
    return true;
}

void resetSunShadows() {
    SunState& st = sunState();
    st.suns.clear();
    st.type = gfx::ShadowType::Pcf;
    st.vsm = gfx::VsmOptions{};
    st.fittingApplied = false;
}

}  // namespace gl

using namespace gl;

void createSunLight(uint32_t entity, float dirX, float dirY, float dirZ, float intensity, uint32_t color,
                    uint8_t quality, float shadowFar, uint8_t cascades) {
    // Checked before any state changes, so an unknown entity leaves no sun record behind, and the
    // makeLight call further down cannot return null.
    if (!engineOr("createSunLight") || !entityOr("createSunLight", entity)) return;
    const uint8_t e = effectiveQuality(quality);
    if (e != quality) {
        pkgPrintf("[shadows] shadowsQuality %u -> %s: the baked statics are out of the shadow map, VSM / PCSS "
                  "cannot filter over them\n",
                  unsigned(quality), levelName(e));
    }
    applySunShadowType(e);
    const gfx::ShadowOptions o = sunShadowOptions(e, shadowFar, cascades);
    // Records the requested quality, not `e`. Until makeLight has run the entity may have no
    // light, so nothing that calls pruneSuns may come in between, or this record would be dropped.
    sunState().suns.push_back({entity, quality, shadowFar, cascades});
    pkgPrintf("[shadows] sun: %s, map %u, %u cascade(s) over %.0f m%s\n", levelName(e), o.mapSize,
              unsigned(o.cascades), double(o.shadowFar), o.stable ? ", stable" : "");
    gfx::Light* l = makeLight("createSunLight", entity, gfx::Light::Type::Sun, intensity, color);
    l->castShadows = quality != 0;
    l->shadow = o;
    l->direction = {dirX, dirY, dirZ};
}

void createPointLight(uint32_t entity, float intensity, uint32_t color, float falloff, bool castShadows) {
    gfx::Light* l = makeLight("createPointLight", entity, gfx::Light::Type::Point, intensity, color);
    if (!l) return;
    l->falloff = falloff > 0.0f ? falloff : 1.0f;
    l->castShadows = castShadows;
}

void createSpotLight(uint32_t entity, float intensity, uint32_t color, float falloff, float innerCone,
                     float outerCone, bool castShadows) {
    gfx::Light* l = makeLight("createSpotLight", entity, gfx::Light::Type::Spot, intensity, color);
    if (!l) return;
    l->falloff = falloff > 0.0f ? falloff : 1.0f;
    l->innerCone = innerCone;
    l->outerCone = outerCone;
    l->castShadows = castShadows;
    // Spots start out pointing down the entity's local -Z; lightWorldDirection turns that by the
    // entity's world matrix.
    l->direction = {0.0f, 0.0f, -1.0f};
}

void setLightCone(uint32_t entity, float inner, float outer) {
    gfx::Light* l = lightOf(entity);
    if (!l || !l->isSpot()) return;
    l->innerCone = inner;
    l->outerCone = outer;
}

void setLightIntensity(uint32_t entity, float intensity) {
    if (gfx::Light* l = lightOf(entity)) l->intensity = intensity;
}

void setLightColor(uint32_t entity, uint32_t color) {
    if (gfx::Light* l = lightOf(entity)) l->colour = linearColour(color);
}

float getLightIntensity(uint32_t entity) {
    const gfx::Light* l = lightOf(entity);
    return l ? l->intensity : 0.0f;
}

uint32_t getLightColor(uint32_t entity) {
    const gfx::Light* l = lightOf(entity);
    if (!l) return 0;
    auto channel = [](float c) -> uint32_t {
        // Written as a negated comparison so that NaN gives 0 as well as negative values.
        if (!(c > 0.0f)) return 0;
        // Clamps at 1 and rounds to nearest, so a colour set as bytes reads back unchanged: 128 /
        // 255 * 255 + 0.5 truncates to 128. Brighter channels read back as 255.
        return static_cast<uint32_t>(std::min(1.0f, c) * 255.0f + 0.5f);
    };
    return channel(l->colour.r) << 16 | channel(l->colour.g) << 8 | channel(l->colour.b);
}

void setLightBakeArea(uint32_t entity, float width, float height) {
    auto& areas = sunState().bakeAreas;
    // Both sides must be positive; a zero, negative or NaN side removes the entry, which is how a
    // caller clears an area.
    if (width > 0.0f && height > 0.0f) {
        areas[entity] = {width, height};
    } else {
        areas.erase(entity);
    }
}

bool lightBakeArea(uint32_t entity, float* width, float* height) {
    const auto& areas = sunState().bakeAreas;
    const auto it = areas.find(entity);
    if (it == areas.end()) return false;
    // Either output may be null when the caller needs just one side or only the yes or no.
    if (width) *width = it->second.first;
    if (height) *height = it->second.second;
    return true;
}
