// Foliage: the wind and plant-look record pushed into every plant material instance, plant shapes
// from their boxes, benders, the distance fade of plant models and the ground colour of cards.
#include "foliage.h"

#include <gl/cfoliage.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <glm/glm.hpp>

#include <core/log.h>
#include <gl/cterrain.h>

#include "glb_materials.h"
#include "lod.h"
#include "materials.h"
#include "module.h"
#include "glue_calls.h"
#include "world_calls.h"

namespace gl::foliage {
namespace {

// Equals the profile that foliageBindAsset computes for a tall masked plant, and the defaults in
// foliageProfileFromExtras; change them together.
constexpr float kTreeProfile[4] = {0.1f, 0.93f, 1.0f, 0.02f};
constexpr float kStartPlant[4] = {1.5f, 0.5f, 1.0f, 0.0f};
constexpr float kStartShiver = 0.9f;
constexpr uint32_t kNoiseSize = 256;

// Smoothed motion of one bender. Until valid is set there is no earlier position, so the first
// update stores the position and leaves the velocity at zero.
struct Track {
    glm::vec3 last{0.0f}, velocity{0.0f};
    bool valid = false;
};

// Colours are four groups of RGBA. The inverse is a row-major 2x2 matrix that turns a world x/z
// offset from origin into 0..1 across the terrain. Without a texture the tint counts as off.
struct Tint {
    uint32_t texture = gfx::kNone;
    float colours[16] = {};
    float origin[2] = {0, 0};
    float inverse[4] = {1, 0, 0, 1};
};

// The lightmap counterpart of Tint, with the same origin and inverse convention; st holds the
// rectangle handed to foliageGroundLightmap.
struct Ground {
    uint32_t page = gfx::kNone, aux = gfx::kNone, sampler = 0;
    float st[4] = {1, 1, 0, 0};
    float origin[2] = {0, 0};
    float inverse[4] = {1, 0, 0, 1};
};

// Everything foliageReset discards. The settings kept here let an instance set up later start with
// the current values.
struct State {
    Settings s;
    std::unordered_set<uint32_t> mis;
    // Instances with a profile of their own, which foliageBindAsset must not overwrite with a
    // computed one.
    std::unordered_set<uint32_t> profiled;
    std::unordered_map<const void*, std::pair<float, float>> assetFade;
    // Ordered by entity, so unchanged benders fill the arrays in the same order every frame and do
    // not look like a change.
    std::map<uint32_t, float> benders;
    std::unordered_map<uint32_t, Track> tracks;
    Tint tint;
    Ground ground;
    uint32_t benderSends = 0, motionSends = 0;
    double lastUpdate = -1.0;
    uint32_t noise = gfx::kNone;  // the wind noise texture of this engine
};

State& state() {
    return fileState<State>(module().files.foliage);
}


// A negative value means the real clock. It lives outside State, so foliageReset does not clear
// it.
double& clockSeam() {
    static double t = -1.0;
    return t;
}

bool groundKnob() {
    return module().settings.foliageGround;
}

bool tintKnob() {
    return module().settings.foliageTint;
}

float debugMode() {
    // Read once, at the first plant instance that declares the parameter; later changes of the
    // setting have no effect, and the message prints at most once.
    static const int mode = [] {
        const int m = module().settings.foliageDebug;
        if (m > 0) {
            pkgPrintf("[foliage] debug view %d (VUVOZI_FOLIAGE_DEBUG: 1 albedo, 2 hull normal, 3 sky on white; sun off)\n", m);
        }
        return m;
    }();
    return static_cast<float>(mode);
}

bool impostorTint() { return module().settings.impostorTint; }

bool impostorSelfShadow() {
    return module().settings.impostorSelfShadow;
}

const gfx::MaterialInstanceRecord* recordOf(uint32_t mi) { return mi == gfx::kNone ? nullptr : materialInstanceRecord(mi); }

// Returns false for an unknown instance and for one without material info, so callers need no
// check of their own.
bool declares(uint32_t mi, const char* name) {
    const gfx::MaterialInstanceRecord* r = recordOf(mi);
    return r && r->info && r->info->find(name);
}

void write4(uint32_t mi, const char* name, const std::array<float, 4>& v) { writeParameter(mi, name, v.data(), 4); }

// Arrays of float4 (up to 4 entries) straight into the parameter's slot.
void writeArray(uint32_t mi, const char* name, const float* values, size_t count) {
    gfx::MaterialInstanceRecord* r = materialInstanceRecord(mi);
    if (!r || !r->info) return;
    const gfx::MaterialParameter* p = r->info->find(name);
    // Values lie in the same order as the declared parameters, so the position in one list serves
    // the other. An undeclared name yields an index past the end, which the next line rejects
    // before p is read.
    const size_t index = p ? static_cast<size_t>(p - r->info->parameters.data()) : r->values.size();
    if (index >= r->values.size() || p->kind != gfx::MaterialParameter::Kind::Uniform) return;
    // Copies no more than the slot holds, so a larger count is cut off.
    std::copy_n(values, std::min<size_t>(count, r->values[index].f.size()), r->values[index].f.begin());
}

// Reaches only the instances registered now; foliageSetUpInstance gives later ones the same values
// from the settings.
void pushAll(const char* name, const std::array<float, 4>& v) {
    for (uint32_t mi : state().mis) write4(mi, name, v);
}

void bindGroundTint(uint32_t mi) {
    gfx::MaterialInstanceRecord* r = materialInstanceRecord(mi);
    if (!r || !r->info || !r->info->find("groundControl")) return;
    const Tint& t = state().tint;
    // The parameters are written even when the tint is off, so a texture bound earlier is taken
    // away. The material sees the state in the third component of groundTintOrigin.
    const bool on = t.texture != gfx::kNone && tintKnob();
    // Bilinear, clamped sampler word (mag/min linear, wrap clamp).
    r->samplers["groundControl"] = gfx::TextureBinding{on ? t.texture : gfx::kNone, 0x1u | 0x2u << 4};
    writeArray(mi, "groundTint", t.colours, 16);
    const float origin[4] = {t.origin[0], t.origin[1], on ? 1.0f : 0.0f, 0.0f};
    writeParameter(mi, "groundTintOrigin", origin, 4);
    writeParameter(mi, "groundTintInv", t.inverse, 4);
}

void bindGround(uint32_t mi) {
    gfx::MaterialInstanceRecord* r = materialInstanceRecord(mi);
    if (!r || !r->info || !r->info->find("ground")) return;
    const Ground& g = state().ground;
    // Works like bindGroundTint: when off, the textures are unbound and the third component of
    // ground is 0. The two samplers are bound only where the material declares them.
    const bool on = g.page != gfx::kNone && groundKnob();
    if (r->info->find("lightmapLight")) r->samplers["lightmapLight"] = gfx::TextureBinding{on ? g.page : gfx::kNone, g.sampler};
    if (r->info->find("lightmapAux")) r->samplers["lightmapAux"] = gfx::TextureBinding{on ? g.aux : gfx::kNone, g.sampler};
    writeParameter(mi, "groundST", g.st, 4);
    writeParameter(mi, "groundInv", g.inverse, 4);
    const float ground[4] = {g.origin[0], g.origin[1], on ? 1.0f : 0.0f, 0.0f};
    writeParameter(mi, "ground", ground, 4);
}

// Wrapping gradient noise over a p×p lattice at (x, y) in [0, 1).
float gradient(float x, float y, uint32_t p, uint32_t channel) {
    const float fx = x * static_cast<float>(p), fy = y * static_cast<float>(p);
    const float cx = std::floor(fx), cy = std::floor(fy);
    const float tx = fx - cx, ty = fy - cy;
    // Lattice points wrap at p, so the right edge uses the gradients of the left one and the
    // texture tiles without a seam. With p = 2, column 2 is column 0 again.
    const uint32_t i0 = static_cast<uint32_t>(cx) % p, j0 = static_cast<uint32_t>(cy) % p;
    auto dot = [&](uint32_t di, uint32_t dj) {
        // The 16-bit hash spans a full turn: 16384 is a quarter turn. The result is the unit
        // gradient dotted with the offset from that lattice point.
        const float angle = static_cast<float>(latticeHash((i0 + di) % p, (j0 + dj) % p, channel)) * (6.28318530718f / 65536.0f);
        return std::cos(angle) * (tx - static_cast<float>(di)) + std::sin(angle) * (ty - static_cast<float>(dj));
    };
    // This curve has zero first and second derivatives at 0 and 1, so neighbouring cells join
    // smoothly; 0.5 maps to 0.5.
    auto fade = [](float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); };
    const float u = fade(tx), v = fade(ty);
    const float a = dot(0, 0) + (dot(1, 0) - dot(0, 0)) * u;
    const float b = dot(0, 1) + (dot(1, 1) - dot(0, 1)) * u;
    return a + (b - a) * v;
}

// Rounds to nearest after clamping, so 0.5 becomes 128 and out-of-range noise saturates instead of
// wrapping.
uint8_t toByte(float v) { return static_cast<uint8_t>(std::floor(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f)); }

double now() {
    if (clockSeam() >= 0.0) return clockSeam();
    using C = std::chrono::steady_clock;
    return std::chrono::duration<double>(C::now().time_since_epoch()).count();
}

}  // namespace

const Settings& settings() { return state().s; }
uint32_t benderSends() { return state().benderSends; }
uint32_t motionSends() { return state().motionSends; }
// A value of zero or more freezes time at that second for foliageUpdate; a negative one returns to
// the steady clock.
void setClock(double seconds) { clockSeam() = seconds; }

// When the asset has no stored fade the outputs are left untouched, so callers set their own
// defaults first.
bool assetFade(const void* asset, float* start, float* end) {
    auto it = state().assetFade.find(asset);
    if (it == state().assetFade.end()) return false;
    *start = it->second.first;
    *end = it->second.second;
    return true;
}

// The lattice hash: the murmur3 finaliser of i·0x8DA6B343 ^ j·0xD8163841 ^ (c + 1)·0xCB1AB31F,
// folded to 16 bits by xoring its halves.
uint16_t latticeHash(uint32_t i, uint32_t j, uint32_t channel) {
    // Adding 1 to the channel keeps channel 0 in the mix; otherwise point (0, 0) would enter as
    // zero, which the finaliser maps to zero. Unsigned overflow wraps and is intended.
    uint32_t h = i * 0x8DA6B343u ^ j * 0xD8163841u ^ (channel + 1u) * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return static_cast<uint16_t>((h ^ (h >> 16)) & 0xFFFFu);
}

std::vector<uint8_t> noisePixels() {
    std::vector<uint8_t> px(size_t(kNoiseSize) * kNoiseSize * 4);
    for (uint32_t j = 0; j < kNoiseSize; ++j) {
        for (uint32_t i = 0; i < kNoiseSize; ++i) {
            // Samples at texel centres: the first lies at 0.5 / 256, so no texel repeats across
            // the wrapping edge.
            const float x = (static_cast<float>(i) + 0.5f) / kNoiseSize, y = (static_cast<float>(j) + 0.5f) / kNoiseSize;
            uint8_t* t = &px[(size_t(j) * kNoiseSize + i) * 4];
            for (uint32_t c = 0; c < 3; ++c) {
                // Dividing by 1.75, the sum of the weights 1, 0.5 and 0.25, keeps the range of a
                // single octave. The lattice sizes are whole numbers, so each octave tiles.
                const float n = (gradient(x, y, 2, c) + 0.5f * gradient(x, y, 4, c) + 0.25f * gradient(x, y, 8, c)) / 1.75f;
                t[c] = toByte(0.9f * n + 0.5f);
            }
            // The fourth channel uses lattices of 3 and 6 and a lower midpoint: noise 0 gives byte
            // 82 here against 128 in the other three.
            const float n = (gradient(x, y, 3, 3) + 0.5f * gradient(x, y, 6, 3)) / 1.5f;
            t[3] = toByte(1.1f * n + 0.32f);
        }
    }
    return px;
}

uint32_t noiseTexture() {
    uint32_t& id = state().noise;
    gfx::Engine* e = module().engine.get();
    // The cached id is checked against the texture table, so a texture that has since been
    // destroyed is made again.
    if (id != gfx::kNone && e && e->textures.get(id)) return id;
    const int32_t made = appendTexture(kNoiseSize, kNoiseSize, fullMipLevels(kNoiseSize, kNoiseSize), gfx::TextureFormat::RGBA8);
    if (made < 0) return gfx::kNone;
    id = static_cast<uint32_t>(made);
    // The host draws nothing: the texels are computed and counted as one upload, then dropped.
    (void)noisePixels();
    if (gfx::TextureRecord* r = e->textures.get(id)) r->uploads += 1;
    return id;
}

}  // namespace gl::foliage

namespace gl {

using namespace foliage;

size_t foliageInstanceCount() { return state().mis.size(); }
bool foliageIsInstance(uint32_t mi) { return state().mis.count(mi) != 0; }

void foliageSetUpInstance(uint32_t mi) {
    State& st = state();
    // Registered first, so later pushes from the setters reach it. The values below are starting
    // points: foliageBindAsset replaces plant once the model is measured, and foliageSetFade
    // replaces fade.
    st.mis.insert(mi);
    if (declares(mi, "debugMode")) {
        const float d = debugMode();
        writeParameter(mi, "debugMode", &d, 1);
    }
    write4(mi, "wind", st.s.wind);
    write4(mi, "sway", st.s.sway);
    const float zero[4] = {0, 0, 0, 0};
    writeParameter(mi, "fade", zero, 4);
    writeParameter(mi, "plant", kStartPlant, 4);
    write4(mi, "leaf", st.s.leaf);
    write4(mi, "look", st.s.look);
    // Overwrites any earlier profile, so foliageProfileFromExtras has to run after this function
    // for its values to last.
    writeParameter(mi, "profile", kTreeProfile, 4);
    writeParameter(mi, "shiverDir", &kStartShiver, 1);
    if (gfx::MaterialInstanceRecord* r = materialInstanceRecord(mi); r && r->info && r->info->find("windNoise")) {
        // Linear magnification, linear-mipmap-linear minification, repeat wrapping.
        r->samplers["windNoise"] = gfx::TextureBinding{noiseTexture(), 0x1u | 0x5u << 1};
    }
    // The 8-entry bender arrays are the same for every plant: the instance reads them from the record.
    bindGround(mi);
    bindGroundTint(mi);
}

void foliageProfileFromExtras(uint32_t mi, const float* wind, size_t count) {
    float v[5] = {0.1f, 0.93f, 1.0f, 0.02f, 0.9f};
    // A null or short array keeps the defaults for the rest: with two floats only the first two
    // entries change. The fifth entry is the shiver value, clamped below.
    for (size_t i = 0; wind && i < count && i < 5; ++i) v[i] = wind[i];
    writeParameter(mi, "profile", v, 4);
    const float shiver = std::clamp(v[4], 0.0f, 1.0f);
    writeParameter(mi, "shiverDir", &shiver, 1);
    state().profiled.insert(mi);
}

void foliageCopyInstance(uint32_t from, uint32_t to) {
    State& st = state();
    // Passes on only the membership in the two sets; no parameter values are written. A source
    // that is not a plant is ignored, so the call suits any copied instance.
    if (!st.mis.count(from)) return;
    st.mis.insert(to);
    if (st.profiled.count(from)) st.profiled.insert(to);
}

void foliageBindAsset(uint32_t root) {
    gfx::Engine* e = module().engine.get();
    auto inst = module().glbInstances.find(root);
    if (!e || inst == module().glbInstances.end()) return;
    const gfx::EntityRecord* rootRec = e->entities.get(root);
    // Measures in the root's own space, so where the model stands and how its root is rotated or
    // scaled do not affect the size.
    const glm::mat4 toRoot = glm::inverse(rootRec ? rootRec->world.get() : glm::mat4(1.0f));
    glm::vec3 lo(0.0f), hi(0.0f);
    bool any = false;
    for (uint32_t ent : inst->second.nodeEntities) {
        auto r = e->renderables.find(ent);
        if (!ent || r == e->renderables.end()) continue;
        bool impostor = false;
        // One impostor primitive keeps the whole renderable out of the box, so the impostor's
        // extent does not affect the measure. Its plant instances still receive the result in the
        // second pass.
        for (const gfx::Primitive& p : r->second.primitives) impostor |= declares(p.materialInstance, "impostorGrid");
        if (impostor) continue;
        const gfx::EntityRecord* er = e->entities.get(ent);
        const glm::mat4 m = toRoot * (er ? er->world.get() : glm::mat4(1.0f));
        const glm::vec3 c = r->second.centre, h = r->second.halfExtent;
        // A node may be rotated against the root, so all eight corners are transformed; two
        // opposite ones would not bound the turned box.
        for (int k = 0; k < 8; ++k) {
            const glm::vec3 corner = c + glm::vec3(k & 1 ? h.x : -h.x, k & 2 ? h.y : -h.y, k & 4 ? h.z : -h.z);
            const glm::vec3 q(m * glm::vec4(corner, 1.0f));
            // The first corner replaces the initial zero; otherwise the box would always include
            // the root's origin.
            lo = any ? glm::min(lo, q) : q;
            hi = any ? glm::max(hi, q) : q;
            any = true;
        }
    }
    // The lower limits also serve a model without any measured renderable, which gets height 0.1
    // and radius 0.05.
    const float h = std::max(0.1f, hi.y - lo.y);
    const float r = std::max(0.05f, 0.5f * std::max(hi.x - lo.x, hi.z - lo.z));
    // A smooth step over the height: k is 1 up to height 2, 0 from height 5, and 0.5 at 3.5, where
    // u is 0.5. Its complement c weighs the tall-plant profile below.
    const float u = std::clamp((h - 2.0f) / 3.0f, 0.0f, 1.0f);
    const float k = 1.0f - u * u * (3.0f - 2.0f * u);
    const float c = 1.0f - k;
    State& st = state();
    // The plant instances on the renderables of the model's entities.
    std::vector<uint32_t> mats;
    for (uint32_t ent : inst->second.nodeEntities) {
        auto rend = e->renderables.find(ent);
        if (!ent || rend == e->renderables.end()) continue;
        for (const gfx::Primitive& p : rend->second.primitives) {
            const uint32_t mi = p.materialInstance;
            // Several primitives can share an instance, so each is listed once and written once.
            // Instances that are not registered plants are left out.
            if (st.mis.count(mi) && std::find(mats.begin(), mats.end(), mi) == mats.end()) mats.push_back(mi);
        }
    }
    for (uint32_t mi : mats) {
        const float plant[4] = {h, r, k, 0.0f};
        writeParameter(mi, "plant", plant, 4);
        if (impostorTint() && declares(mi, "impostorGrid")) {
            const float pink[4] = {1.0f, 0.2f, 1.0f, 1.0f};
            writeParameter(mi, "baseColorFactor", pink, 4);
        }
        if (!impostorSelfShadow() && declares(mi, "impostorSelfShadow")) {
            const float off = 0.0f;
            writeParameter(mi, "impostorSelfShadow", &off, 1);
            static bool said = false;
            // The static flag limits the message to one print per process, however many models are
            // bound.
            if (!said) pkgPrintf("[impostor] self-shadow OFF (VUVOZI_IMPOSTOR_SELFSHADOW=0)\n");
            said = true;
        }
        // A profile from the model's extras takes precedence over one guessed from the height.
        if (!st.profiled.count(mi)) {
            const gfx::MaterialInstanceRecord* rec = recordOf(mi);
            const bool masked = rec && rec->info && rec->info->blending == 3;
            // Blends linearly with c: a low plant gets 2.0, 0.76, 0 and a tall one 0.1, 0.93, 1.
            const float profile[4] = {2.0f - 1.9f * c, 0.76f + 0.17f * c, c, masked ? 0.02f : 0.0f};
            writeParameter(mi, "profile", profile, 4);
            const float shiver = 1.0f - 0.07f * c;
            writeParameter(mi, "shiverDir", &shiver, 1);
        }
    }
}

void foliageGroundLightmap(uint32_t terrain, uint32_t page, uint32_t aux, uint32_t sampler, const float rect[4]) {
    float w = 0.0f, d = 0.0f;
    gfx::Engine* e = module().engine.get();
    if (!e || !terrainGroundExtent(terrain, &w, &d)) return;
    const gfx::EntityRecord* rec = e->entities.get(terrain);
    const glm::mat4 m = rec ? rec->world.get() : glm::mat4(1.0f);
    // The terrain's two edges as world vectors. With w = 0 the translation drops out, and only
    // their x and z are used below.
    const glm::vec4 u = m * glm::vec4(w, 0, 0, 0), v = m * glm::vec4(0, 0, d, 0);
    const float det = u.x * v.z - v.x * u.z;
    // Written as a negated comparison so that NaN is refused as well as a terrain with no area
    // seen from above. Nothing is stored before this point, so a refused call keeps the earlier
    // ground.
    if (!(std::fabs(det) > 1e-8f)) return;
    State& st = state();
    Ground& g = st.ground;
    g.page = page;
    g.aux = aux;
    g.sampler = sampler;
    std::copy_n(rect, 4, g.st);
    g.origin[0] = m[3][0];
    g.origin[1] = m[3][2];
    // The inverse of the 2x2 matrix whose columns are the two edges. An unrotated 200 by 100
    // terrain has determinant 20000 and the inverse 0.005, 0, 0, 0.01, so an x offset of 100 gives
    // 0.5.
    g.inverse[0] = v.z / det;
    g.inverse[1] = -v.x / det;
    g.inverse[2] = -u.z / det;
    g.inverse[3] = u.x / det;
    // Updates the registered instances; ones set up later read the stored ground through
    // foliageSetUpInstance.
    for (uint32_t mi : st.mis) bindGround(mi);
    pkgPrintf("[lightmap] the ground for the plants: terrain %u, %zu foliage material instance(s) read its rect (%.0f x %.0f m at %.1f %.1f)%s\n",
              terrain, st.mis.size(), w, d, g.origin[0], g.origin[1], groundKnob() ? "" : " - OFF (VUVOZI_FOLIAGE_GROUND=0)");
}

float foliageAssetFadeEnd(const void* asset) {
    // An asset without a stored fade reports 0.
    float start = 0.0f, end = 0.0f;
    return assetFade(asset, &start, &end) ? end : 0.0f;
}

void foliageReset() {
    State& st = state();
    // Registered instances, benders, fades and ground data all go. The noise id goes too, so the
    // next request makes a new texture.
    st = State{};
}

void foliageUpdate(gfx::SceneStruct* scene) {
    State& st = state();
    gfx::Engine* e = module().engine.get();
    // Without plants nothing is tracked, and lastUpdate stays put; the clamp below absorbs the
    // long gap when plants appear.
    if (!scene || !e || st.mis.empty()) return;
    const double t = now();
    // The first update has no previous time and assumes a sixtieth of a second.
    double dt = st.lastUpdate < 0.0 ? 1.0 / 60.0 : t - st.lastUpdate;
    st.lastUpdate = t;
    // The lower bound keeps the velocity division away from zero when two updates share a time;
    // the upper one limits the step after a pause.
    dt = std::clamp(dt, 1.0 / 240.0, 0.1);
    // Exponential smoothing with a time constant of 0.2 seconds, so the response hardly depends on
    // the frame rate. At 1/60 s the factor is about 0.08, at 0.1 s about 0.39.
    const float s = 1.0f - static_cast<float>(std::exp(-dt / 0.2));
    struct Candidate {
        float d2;
        glm::vec4 bender, motion;
    };
    std::vector<Candidate> list;
    if (!st.benders.empty()) {
        const gfx::EntityRecord* cam = scene->camera ? e->entities.get(scene->camera) : nullptr;
        // Without a camera, distances are measured from the world origin.
        const glm::vec3 eye = cam ? glm::vec3(cam->world[3]) : glm::vec3(0.0f);
        for (auto it = st.benders.begin(); it != st.benders.end();) {
            const gfx::EntityRecord* rec = e->entities.get(it->first);
            // A bender whose entity no longer exists is dropped with its track. The iterator
            // continues from the value erase returns, since the old one is invalid.
            if (!rec) {
                st.tracks.erase(it->first);
                it = st.benders.erase(it);
                continue;
            }
            const glm::vec3 p(rec->world[3]);
            Track& tr = st.tracks[it->first];
            if (tr.valid) {
                glm::vec3 v = (p - tr.last) / static_cast<float>(dt);
                const float speed = glm::length(v);
                // Caps the measured speed at 20, so a jump to a new place does not throw the
                // smoothed velocity far off.
                if (speed > 20.0f) v *= 20.0f / speed;
                tr.velocity += (v - tr.velocity) * s;
            }
            tr.last = p;
            tr.valid = true;
            const float q = std::hypot(tr.velocity.x, tr.velocity.z);
            glm::vec4 motion(0.0f);
            // Holds the horizontal direction and a strength that is full from speed 2. Velocity
            // (0.6, 0, 0.8) gives (0.6, 0.8, 0.5, 0). Below 0.05 the direction would be noise, so
            // the entry stays zero.
            if (q > 0.05f) motion = glm::vec4(tr.velocity.x / q, tr.velocity.z / q, std::min(1.0f, q / 2.0f), 0.0f);
            const glm::vec3 d = p - eye;
            list.push_back({glm::dot(d, d), glm::vec4(p, it->second), motion});
            ++it;
        }
        // Only the nearest eight fit the arrays. The cut comes after tracking, so a bender outside
        // the eight keeps a current velocity for when it gets closer.
        if (list.size() > 8) {
            std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.d2 < b.d2; });
            list.resize(8);
        }
    }
    // Four floats for each of eight benders. Unused entries stay zero, so a bender that has gone
    // leaves nothing behind.
    std::array<float, 32> benders{}, motion{};
    for (size_t k = 0; k < list.size(); ++k) {
        std::memcpy(&benders[4 * k], &list[k].bender[0], 16);
        std::memcpy(&motion[4 * k], &list[k].motion[0], 16);
    }
    const bool bChanged = benders != st.s.benders, mChanged = motion != st.s.motion;
    // Exact comparison is enough: a still scene yields the same bits and ends here without
    // counting a send.
    if (!bChanged && !mChanged && !st.s.bendersDirty) return;
    const bool dirty = st.s.bendersDirty;
    st.s.benders = benders;
    st.s.motion = motion;
    st.s.bendersDirty = false;
    // Every plant instance reads the arrays from the record; a send is counted per array.
    if (bChanged || dirty) ++st.benderSends;
    // The counters rise separately, so a bender standing still after its velocity has settled adds
    // to neither; the dirty flag adds to both.
    if (mChanged || dirty) ++st.motionSends;
}

}  // namespace gl

using namespace gl;
using namespace gl::foliage;

void foliageSetWind(float dx, float dz, float speed, float gust, float amount, float swayRate) {
    State& st = state();
    const float len = std::hypot(dx, dz);
    // A zero or NaN direction falls back to +X, because dividing by its length would spread
    // invalid values to every plant.
    if (!(len > 1e-6f)) {
        dx = 1.0f;
        dz = 0.0f;
    } else {
        dx /= len;
        dz /= len;
    }
    const float sp = std::max(0.0f, speed), g = std::max(0.0f, gust);
    // Direction (3, 4) with speed 5 and gust 0.5 becomes (0.6, 0.8) and then 3, 9, 4 and the
    // clamped amount. The second component is the gust term, not a vertical wind.
    st.s.wind = {dx * sp, 3.6f * g * sp, dz * sp, std::clamp(amount, 0.0f, 1.0f)};
    // Only the first component belongs to this function; foliageSetOptions owns the other three.
    // Both change the shared array and push it whole, so neither undoes the other.
    st.s.sway[0] = 3.6f * std::max(0.0f, swayRate);
    pushAll("wind", st.s.wind);
    pushAll("sway", st.s.sway);
}

void foliageSetOptions(float a1, float a2, float a3) {
    State& st = state();
    st.s.sway[1] = a1;
    st.s.sway[2] = a2;
    st.s.sway[3] = a3;
    pushAll("sway", st.s.sway);
}

void foliageSetLeaf(float a1, float a2, float a3, float a4) {
    State& st = state();
    // The second and third arguments change places: (1, 0.2, 0.7, 0.5) is stored as 1, 0.7, 0.2,
    // 0.5.
    st.s.leaf = {std::max(0.0f, a1), std::clamp(a3, 0.0f, 1.0f), std::clamp(a2, 0.0f, 1.0f), std::clamp(a4, 0.0f, 1.0f)};
    pushAll("leaf", st.s.leaf);
}

void foliageSetLook(float a1, float a2) {
    State& st = state();
    // The arguments are stored in reverse: a2 comes first, clamped to 0..1, and a1 last, limited
    // only from below.
    st.s.look = {std::clamp(a2, 0.0f, 1.0f), 0.0f, 0.0f, std::max(0.0f, a1)};
    pushAll("look", st.s.look);
}

void foliageSetBender(uint32_t entity, float radius) {
    State& st = state();
    // A radius of zero or less removes the bender. Its track goes too, so adding it again starts
    // without the old velocity.
    if (radius > 0.0f) {
        st.benders[entity] = radius;
    } else {
        st.benders.erase(entity);
        st.tracks.erase(entity);
    }
    // Makes the next foliageUpdate count a send for both arrays even if their contents come out
    // the same.
    st.s.bendersDirty = true;
}

void foliageSetCast(float distance) { lodSetFoliageCast(distance); }

void foliageSetFade(uint32_t root, float start, float end) {
    gfx::Engine* e = module().engine.get();
    auto inst = module().glbInstances.find(root);
    if (!e || inst == module().glbInstances.end() || !inst->second.document) return;
    const gltf::Document* asset = inst->second.document.get();
    // The start may not lie beyond a positive end: 80 and 60 become 60 and 60. With an end of zero
    // or less the start is kept as given.
    const float x = end > 0.0f ? std::min(start, end) : start;
    State& st = state();
    st.assetFade[asset] = {x, end};
    const float fade[4] = {x, end, 0.0f, 0.0f};
    // The fade belongs to the document, so each instance loaded from it is updated, not just the
    // given root. Materials that are not registered plants are skipped, but the cull distance is
    // set for each instance.
    for (const auto& [id, other] : module().glbInstances) {
        if (other.document.get() != asset) continue;
        for (uint32_t ent : other.nodeEntities) {
            auto r = e->renderables.find(ent);
            if (!ent || r == e->renderables.end()) continue;
            for (const gfx::Primitive& p : r->second.primitives) {
                if (st.mis.count(p.materialInstance)) writeParameter(p.materialInstance, "fade", fade, 4);
            }
        }
        lodSetCull(id, end);
    }
}

float foliageFadeEnd(uint32_t root) {
    auto inst = module().glbInstances.find(root);
    // An unknown root gives 0, the same answer as an asset without a fade.
    return inst == module().glbInstances.end() ? 0.0f : foliageAssetFadeEnd(inst->second.document.get());
}

void foliageSetGroundTint(uint32_t terrain, uint32_t texture, const float* colours, uint32_t count) {
    // Four RGB colours are read, so fewer than 12 floats are refused before any state changes.
    if (!colours || count < 12) {
        pkgLogf(3, "foliageSetGroundTint: 12 colour floats needed, %u given", colours ? count : 0u);
        return;
    }
    float sx = 0.0f, sz = 0.0f;
    if (!terrainGroundExtent(terrain, &sx, &sz)) {
        pkgPrintf("[foliage] ground tint: entity %u is no terrain\n", terrain);
        return;
    }
    gfx::Engine* e = module().engine.get();
    if (!e || !e->textures.get(texture)) return;
    const gfx::EntityRecord* rec = e->entities.get(terrain);
    const glm::mat4 m = rec ? rec->world.get() : glm::mat4(1.0f);
    // Columns 0 and 2 of the world matrix, reduced to x and z and scaled by the terrain's size,
    // are its two edges on the ground, as in foliageGroundLightmap.
    const float a00 = m[0][0] * sx, a01 = m[2][0] * sz, a10 = m[0][2] * sx, a11 = m[2][2] * sz;
    const float det = a00 * a11 - a01 * a10;
    if (!(std::fabs(det) > 1e-8f)) return;
    Tint& t = state().tint;
    t.texture = texture;
    // Expands RGB to RGBA, because the parameter is an array of float4: input floats 3 to 5 land
    // in 4 to 6, and the fourth component is set to 1.
    for (int i = 0; i < 4; ++i) {
        t.colours[4 * i] = colours[3 * i];
        t.colours[4 * i + 1] = colours[3 * i + 1];
        t.colours[4 * i + 2] = colours[3 * i + 2];
        t.colours[4 * i + 3] = 1.0f;
    }
    t.origin[0] = m[3][0];
    t.origin[1] = m[3][2];
    t.inverse[0] = a11 / det;
    t.inverse[1] = -a01 / det;
    t.inverse[2] = -a10 / det;
    t.inverse[3] = a00 / det;
    size_t n = 0;
    for (uint32_t mi : state().mis) {
        // bindGroundTint makes the same check itself; here it keeps the count in the message to
        // instances that really use the tint.
        if (!declares(mi, "groundControl")) continue;
        bindGroundTint(mi);
        ++n;
    }
    pkgPrintf("[foliage] the ground's colour for the plants: terrain %u, %zu card material instance(s)%s\n", terrain, n,
              tintKnob() ? "" : " - OFF (VUVOZI_FOLIAGE_TINT=0)");
}
