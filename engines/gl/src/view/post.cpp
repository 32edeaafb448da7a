// Post-processing of a scene's view: colour grading from the 41-value block, .cube look-up tables,
// extended-range displays and their pins, bloom, vignette, reflections, ambient occlusion, fog,
// camera exposure and depth of field. Values are validated and stored on the view records.
#include <gl/clights.h>

#include <core/log.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lighting.h"
#include "module.h"
#include "glue_calls.h"
#include "view_calls.h"

namespace gl {
namespace {

constexpr std::array<float, 41> kDefaultGradingParams = {
    0, 0, 0, 0, 1, 1, 1,                 // mapper, exposure, temperature, tint, contrast, vibrance, saturation
    1, 1, 1, 1, 1, 1, 1, 1, 1,           // shadows, midtones, highlights
    0, 0.333f, 0.55f, 1,                 // tonal ranges
    1, 1, 1, 0, 0, 0, 1, 1, 1,           // slope, offset, power
    1, 1, 1, 1, 1, 1, 1, 1, 1,           // curves
    0, 0.35f, 1};                        // table switch, HDR strength, paper white

// Shared by every scene. headroom is 0 while extended-range output is off and at least 1 while it
// is on. The two logged flags limit each pin conflict message to one for the whole state,
// whichever scene hits it first.
struct PostState {
    float headroom = 0.0f, maxHeadroom = 0.0f;
    bool strengthLogged = false, paperWhiteLogged = false;
};
PostState& postState() {
    return fileState<PostState>(module().files.post);
}

bool gradingLow() { return module().settings.gradingLow; }
bool ditherOff() { return module().settings.ditheringOff; }
bool aoPrepass() { return module().settings.ssaoPrepass; }

float roundHalfAway(float x) { return std::round(x); }
// Snaps to steps of 0.05 after clamping to 0..1: 0.37 * 20 = 7.4 rounds to 7, giving 0.35. A NaN
// or infinite value becomes the default 0.35 before the clamp sees it.
float quantiseHdrStrength(float x) {
    if (!std::isfinite(x)) return 0.35f;
    return roundHalfAway(std::clamp(x, 0.0f, 1.0f) * 20.0f) / 20.0f;
}
// Same 0.05 steps, within 1..8. NaN, either infinity and values below 1 give 1, while a large
// finite value gives 8.
float quantiseHdrPaperWhite(float x) {
    if (!std::isfinite(x) || x < 1.0f) return 1.0f;
    return roundHalfAway(std::min(8.0f, x) * 20.0f) / 20.0f;
}

// An environment override. set separates "no pin" from a pin whose value happens to be 0, which is
// a legal strength.
struct Pin {
    bool set = false;
    float value = 0.0f;
};
// Turns an environment variable into a pin. Unset or empty text gives no pin silently; text
// without a leading finite number is reported and dropped. Characters after the number are
// ignored, so "0.5x" pins 0.5.
Pin readHdrPin(const char* name, float (*quantise)(float)) {
    const char* text = envText(name);
    if (!text || !*text) return {};
    char* end = nullptr;
    const float v = strtof(text, &end);
    if (end == text || !std::isfinite(v)) {
        pkgPrintf("[hdr] %s=%s is not a number — ignored\n", name, text);
        return {};
    }
    const float q = quantise(v);
    pkgPrintf("[hdr] %s=%s pins %.2f over the app's value\n", name, text, double(q));
    return {true, q};
}
// The function-local static reads the environment on the first call and keeps the answer, so a
// later change of the variable has no effect and the log line appears once.
const Pin& strengthPin() {
    static const Pin pin = readHdrPin("VORPANE_HDR_STRENGTH", quantiseHdrStrength);
    return pin;
}
const Pin& paperWhitePin() {
    static const Pin pin = readHdrPin("VORPANE_HDR_PAPER_WHITE", quantiseHdrPaperWhite);
    return pin;
}

// Hands one grading block to the scene's view and to the views of its overlays. The block is
// shared, not copied, so it must not be edited once it is handed out; applyToneMapping builds a
// new one for each change. A null pointer is valid and means no grading.
void pointViewsAt(gfx::SceneStruct& s, std::shared_ptr<const gfx::ColorGrading> grading) {
    // Temporal dithering stays on only while the display headroom is 0 and the settings have not
    // turned dithering off.
    const bool temporal = !(postState().headroom > 0.0f || ditherOff());
    auto point = [&](gfx::SceneStruct& t) {
        if (!t.hasView) return;
        t.view.post.grading = grading;
        t.view.post.temporalDithering = temporal;
    };
    point(s);
    for (uint32_t id : s.overlays) {
        // Overlays are kept as ids, so one that no longer resolves to a scene is passed over.
        if (gfx::SceneStruct* o = findScene(id)) point(*o);
    }
}

// Compares slots 1 to 37 exactly with the defaults. The mapper (0), the table switch (38) and the
// HDR values (39, 40) are left out because applyToneMapping judges them separately. A NaN differs
// from its default, so it counts as not neutral.
bool isNeutral(const std::array<float, 41>& p) {
    for (size_t i = 1; i <= 37; ++i)
        if (p[i] != kDefaultGradingParams[i]) return false;
    return true;
}

gfx::SceneStruct* sceneOrNull(uint32_t id) { return module().engine ? findScene(id) : nullptr; }

/// Trims leading spaces, tabs and carriage returns.
std::string_view trimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    return s.substr(i);
}

/// Reads up to n floats as "%f %f %f" would (white space between, anything after); the count read.
size_t readFloats(std::string_view s, float* out, size_t n) {
    const char* p = s.data();
    const char* end = p + s.size();
    size_t k = 0;
    for (; k < n; ++k) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')) ++p;
        // std::from_chars rejects a leading plus sign that scanf would accept, so it is stepped
        // over here.
        if (p < end && *p == '+') ++p;
        const auto r = std::from_chars(p, end, out[k]);
        // Nothing numeric here: stop and report how many values came before. Callers compare the
        // count with 3, so "0.1 0.2 abc" gives 2 and the row is not used.
        if (r.ec == std::errc::invalid_argument) break;
        if (r.ec == std::errc::result_out_of_range) {
            // As strtof: out of range reads as +-HUGE_VALF or 0.
            out[k] = std::strtof(std::string(p, r.ptr).c_str(), nullptr);
        }
        p = r.ptr;
    }
    return k;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Rebuilds a scene's grading from its stored parameters, its look-up table, the display headroom
// and the pins, then gives it to the views. Call it after any of these inputs change; the setters
// here only store values until it runs.
void applyToneMapping(gfx::SceneStruct& s) {
    Module& m = module();
    // An overlay never builds its own block: it takes the parent's current one, or none if the
    // parent cannot be found. Its own parameters are not read.
    if (s.overlayParent != gfx::kNone) {
        gfx::SceneStruct* parent = findScene(s.overlayParent);
        pointViewsAt(s, parent ? parent->colorGrading : nullptr);
        return;
    }
    PostState& ps = postState();
    const std::array<float, 41>& p = s.hasGradingParams ? s.gradingParams : kDefaultGradingParams;
    const float mapperValue = p[0];
    // The range test comes before the cast because converting a negative, NaN or oversized float
    // to uint8_t is undefined. 4.9 truncates to mapper 4, while 5 and above fall back to 0.
    const uint8_t mapper = (mapperValue >= 0.0f && mapperValue < 5.0f) ? uint8_t(mapperValue) : 0;
    const bool differs = !isNeutral(p);
    // The table needs both the switch in slot 38 and a loaded table, so setting either one first
    // is harmless.
    const bool lutOn = p[38] > 0.0f && s.colorLutSize != 0 && !s.colorLut.empty();
    const bool hdr = ps.headroom > 0.0f;
    std::shared_ptr<gfx::ColorGrading> g;
    // With a standard-range display, mapper 0, neutral values, no table and normal quality, g
    // stays null and the views carry no grading at all. Any one of the five conditions is enough
    // to build a block.
    if (hdr || mapper != 0 || differs || lutOn || gradingLow()) {
        g = std::make_shared<gfx::ColorGrading>();
        g->params = p;
        g->toneMapper = mapper;
        g->differs = differs;
        g->lowQuality = gradingLow();
        if (lutOn) setGradingCustomLut(*g, s.colorLut, s.colorLutSize);
        if (hdr) {
            g->hdr = true;
            g->headroom = ps.headroom;
            // Unlike a pin, the app's strength is clamped but not rounded to 0.05 steps. An app
            // value of 0.36 therefore counts as different from a pin of 0.35 and is logged as
            // ignored.
            float strength = std::isfinite(p[39]) ? std::clamp(p[39], 0.0f, 1.0f) : 0.35f;
            if (strengthPin().set) {
                // Only a scene that has set its own parameters can conflict with the pin; the
                // built-in default is replaced without a message.
                if (s.hasGradingParams && strength != strengthPin().value && !ps.strengthLogged) {
                    pkgPrintf("[hdr] scene %u: %s %.2f ignored: %s pins %.2f\n", s.id, "strength", double(strength),
                              "VORPANE_HDR_STRENGTH", double(strengthPin().value));
                    ps.strengthLogged = true;
                }
                strength = strengthPin().value;
            }
            // NaN, infinity and anything below 1 become 1, and larger values stop at 8, the same
            // limits the paper white pin uses.
            float paper = (!std::isfinite(p[40]) || p[40] < 1.0f) ? 1.0f : std::min(8.0f, p[40]);
            if (paperWhitePin().set) {
                if (s.hasGradingParams && paper != paperWhitePin().value && !ps.paperWhiteLogged) {
                    pkgPrintf("[hdr] scene %u: %s %.2f ignored: %s pins %.2f\n", s.id, "paper white", double(paper),
                              "VORPANE_HDR_PAPER_WHITE", double(paperWhitePin().value));
                    ps.paperWhiteLogged = true;
                }
                paper = paperWhitePin().value;
            }
            g->strength = strength;
            g->paperWhite = paper;
        }
    }
    s.colorGrading = g;
    pointViewsAt(s, g);
    (void)m;
}

// Copies the scene's exposure onto its camera. The scene fields are the source, so values written
// straight to the camera are overwritten on the next call. Without an engine, a camera id or a
// camera record nothing happens.
void applySceneExposure(gfx::SceneStruct& s) {
    Module& m = module();
    if (!m.engine || !s.camera) return;
    auto it = m.engine->cameras.find(s.camera);
    if (it == m.engine->cameras.end()) return;
    gfx::Camera& cam = it->second;
    cam.aperture = s.aperture;
    cam.shutterSpeed = s.shutterSpeed;
    // The offset is in stops and applies only under auto exposure: sensitivity 100 with an offset
    // of 1 gives 100 * 2 = 200, and with -1 gives 50. s.sensitivity itself is left alone, so
    // repeated calls do not compound.
    cam.sensitivity = s.autoExposure ? s.sensitivity * std::exp2(s.exposureOffset) : s.sensitivity;
    applyEnvironmentTextureLight(s);
}

// Releases the reference each scene holds. Views keep their own shared reference to the block
// until applyToneMapping next points them elsewhere.
void resetToneMappingCache() {
    traceNeighbour("resetToneMappingCache", 0);
    for (auto& s : module().scenes) {
        if (s) s->colorGrading.reset();
    }
}

}  // namespace gl

using namespace gl;

// Stores a parameter block and rebuilds the grading only when the result could change. Unknown
// scenes and null data are ignored.
void setColorGrading(uint32_t id, const float* params, size_t count) {
    gfx::SceneStruct* s = sceneOrNull(id);
    if (!s || !params) return;
    // Slots 0 to 38 are required; the two HDR slots may be missing. With 39 values, strength and
    // paper white stay at the defaults 0.35 and 1 copied into block below, and values past the
    // 41st are dropped.
    if (count <= 38) {
        pkgPrintf("[grading] setColorGrading: %zu params, %d expected — ignored\n", count, 41);
        return;
    }
    std::array<float, 41> block = kDefaultGradingParams;
    std::copy(params, params + std::min<size_t>(count, 41), block.begin());
    // Bitwise comparison: a NaN value equals itself, so an unchanged block never rebuilds.
    auto same = [](const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; };
    if (s->hasGradingParams && same(block.data(), s->gradingParams.data(), 41)) return;
    // With extended range on, slots 39 and 40 feed the grading too, so any difference calls for a
    // rebuild.
    if (postState().headroom > 0.0f) {
        s->gradingParams = block;
        s->hasGradingParams = true;
        applyToneMapping(*s);
        return;
    }
    // A scene without parameters is already drawn as if it had the defaults, so a first block
    // equal to them is stored without a rebuild.
    const std::array<float, 41>& before = s->hasGradingParams ? s->gradingParams : kDefaultGradingParams;
    // In standard range only the first 39 values matter. A change to strength or paper white alone
    // is stored and takes effect when setDisplayHeadroom turns extended range on and reapplies
    // each scene.
    const bool changed = !same(before.data(), block.data(), 39);
    s->gradingParams = block;
    s->hasGradingParams = true;
    if (changed) applyToneMapping(*s);
}

// Reads .cube text into a local list and touches the scene only after every check has passed, so a
// refused file leaves the previous table in place.
void setColorLut(uint32_t id, const uint8_t* text, size_t length) {
    gfx::SceneStruct* s = sceneOrNull(id);
    if (!s || !text || length == 0) return;
    constexpr size_t kMaxEntries = size_t(255) * 255 * 255;
    std::string_view all(reinterpret_cast<const char*>(text), length);
    long size = 0;  // strtol saturates: a huge size stays huge and is refused below
    float dmin[3] = {0, 0, 0}, dmax[3] = {1, 1, 1};
    std::vector<float> entries;
    size_t pos = 0;
    // When no newline is left, nl is the text length and pos becomes length + 1, which ends the
    // loop. A last line without a newline is therefore still read.
    while (pos <= all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) nl = all.size();
        const std::string_view line = trimLeft(all.substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        if (startsWith(line, "LUT_3D_SIZE")) {
            size = std::strtol(std::string(line.substr(11)).c_str(), nullptr, 10);
        } else if (startsWith(line, "LUT_1D_SIZE")) {
            pkgPrintf("[grading] .cube: LUT_1D_SIZE is not supported (a 3D LUT is)\n");
            return;
        } else if (startsWith(line, "TITLE")) {
        } else if (startsWith(line, "DOMAIN_MIN")) {
            float v[3];
            if (readFloats(line.substr(10), v, 3) == 3) std::copy(v, v + 3, dmin);
        } else if (startsWith(line, "DOMAIN_MAX")) {
            float v[3];
            if (readFloats(line.substr(10), v, 3) == 3) std::copy(v, v + 3, dmax);
        } else {
            float v[3];
            if (readFloats(line, v, 3) == 3) {
                // The cap is 255^3 = 16,581,375 rows, the largest table the size check can accept,
                // so the list cannot grow without limit while the text is still being read.
                if (entries.size() / 3 >= kMaxEntries) {
                    pkgLogf(3, "[grading] .cube: more than %zu entries", kMaxEntries);
                    return;
                }
                // Three floats per row, in file order. A row that does not yield three numbers is
                // skipped as an unknown keyword if it starts with a letter; otherwise the whole
                // file is refused.
                entries.insert(entries.end(), v, v + 3);
            } else if (!std::isalpha(static_cast<unsigned char>(line[0]))) {
                pkgPrintf("[grading] .cube: cannot read line '%.*s'\n", int(std::min<size_t>(line.size(), 200)),
                          line.data());
                return;
            }
        }
    }
    // This also catches a missing or unreadable size line, which leaves size at 0. The upper bound
    // makes the later cast to uint8_t lossless.
    if (size < 2 || size > 255) {
        pkgPrintf("[grading] .cube: LUT_3D_SIZE %ld (2..255 expected)\n", size);
        return;
    }
    // The size line may come after the rows, so the count is checked only at the end: size 33
    // needs 35,937 entries.
    const size_t expected = size_t(size) * size * size;
    if (entries.size() / 3 != expected) {
        pkgPrintf("[grading] .cube: %zu entries, %ld^3 = %zu expected\n", entries.size() / 3, size, expected);
        return;
    }
    if (dmin[0] != 0 || dmin[1] != 0 || dmin[2] != 0 || dmax[0] != 1 || dmax[1] != 1 || dmax[2] != 1) {
        for (int c = 0; c < 3; ++c) {
            // Written as a negated comparison so that a NaN bound is refused along with an empty
            // or reversed range.
            if (!(dmax[c] > dmin[c])) {
                pkgLogf(3, "[grading] .cube: empty domain %g..%g", double(dmin[c]), double(dmax[c]));
                return;
            }
        }
        for (size_t i = 0; i < entries.size(); ++i) entries[i] = (entries[i] - dmin[i % 3]) / (dmax[i % 3] - dmin[i % 3]);
    }
    entries.shrink_to_fit();
    s->colorLut = std::move(entries);
    s->colorLutSize = static_cast<uint8_t>(size);
    // Rebuild only if the table switch is already on. Otherwise the table waits, and a later
    // setColorGrading that raises slot 38 picks it up.
    if (s->hasGradingParams && s->gradingParams[38] > 0.0f) applyToneMapping(*s);
}

// Takes the display's current and greatest headroom. The maximum is stored on every call, even
// when the early return below skips the rebuild.
void setDisplayHeadroom(float headroom, float maxHeadroom) {
    PostState& ps = postState();
    ps.maxHeadroom = maxHeadroom > 1.0f ? maxHeadroom : (headroom > 0.0f ? 1.0f : 0.0f);
    float h = 0.0f;
    if (headroom > 0.0f) {
        // Rounds down to half stops, so small changes in the reported value do not rebuild every
        // scene: 3.0 is 1.58 stops, which becomes 1.5, so h is about 2.83. Positive values below 1
        // give 1; zero, negative and NaN switch extended range off.
        const float stops = std::floor(2.0f * std::log2(std::max(headroom, 1.0f))) / 2.0f;
        h = std::max(1.0f, std::exp2(stops));
    }
    if (h == ps.headroom) return;
    ps.headroom = h;
    if (!module().engine) return;
    for (auto& s : module().scenes) {
        // Overlays are skipped because applyToneMapping on the parent also points its overlays at
        // the new block.
        if (s && s->overlayParent == gfx::kNone) applyToneMapping(*s);
    }
}

float getDisplayHeadroom(void) { return postState().headroom; }
float getDisplayMaxHeadroom(void) { return postState().maxHeadroom; }

void setBloomOptions(uint32_t id, bool enabled, float strength, bool threshold, float highlight, uint8_t levels,
                     uint8_t quality, bool lensFlare, uint32_t dirtTexture, float dirtStrength) {
    gfx::SceneStruct* s = sceneOrNull(id);
    if (!s || !s->hasView) return;
    gfx::BloomOptions b;
    // An id that does not resolve to a texture is replaced by kNone, so the view does not hold an
    // unknown handle.
    b.dirtTexture = module().engine->textures.get(dirtTexture) ? dirtTexture : gfx::kNone;
    b.dirtStrength = dirtStrength;
    b.strength = strength;
    b.resolution = 384;
    // Levels are held to 1..12: 0 becomes 1 and 20 becomes 12.
    b.levels = levels == 0 ? 1 : std::min<uint8_t>(levels, 12);
    b.threshold = threshold;
    b.enabled = enabled;
    // Zero, negative and NaN all fail the comparison and select 1000.
    b.highlight = highlight > 0.0f ? highlight : 1000.0f;
    b.quality = std::min<uint8_t>(quality, 3);
    b.lensFlare = lensFlare;
    s->view.post.bloom = b;
}

void setVignetteOptions(uint32_t id, bool enabled, float midPoint, float roundness, float feather, uint32_t color) {
    gfx::SceneStruct* s = sceneOrNull(id);
    if (!s || !s->hasView) return;
    gfx::VignetteOptions& v = s->view.post.vignette;
    v.midPoint = midPoint;
    v.roundness = roundness;
    v.feather = feather;
    // The packed colour is read from its top byte down, so colour[0] comes from bits 24..31 and
    // colour[3] from bits 0..7: 0x00000080 gives 0, 0, 0 and 128 / 255 = 0.50.
    for (int i = 0; i < 4; ++i) v.colour[i] = float((color >> (24 - 8 * i)) & 0xFF) / 255.0f;
    v.enabled = enabled;
}

void setScreenSpaceReflections(uint32_t id, bool enabled, float maxDistance, float thickness, float stride) {
    gfx::SceneStruct* s = sceneOrNull(id);
    if (!s || !s->hasView) return;
    gfx::SsrOptions& o = s->view.post.ssr;
    // The comparisons here are false for NaN as well, so thickness, distance and stride each fall
    // back to a usable positive value.
    o.thickness = thickness > 0.0f ? thickness : 0.1f;
    o.bias = 0.01f;
    o.maxDistance = maxDistance > 0.0f ? maxDistance : 3.0f;
    o.stride = stride >= 1.0f ? stride : 1.0f;
    o.enabled = enabled;
}

void setAmbientOcclusionOptions(uint32_t id, bool enabled, float intensity, float radius, float power,
                                uint8_t quality) {
    gfx::SceneStruct* s = sceneOrNull(id);
    if (!s || !s->hasView) return;
    gfx::AoOptions o;
    o.radius = radius;
    o.power = power;
    o.bias = 0.0005f;
    o.resolution = 0.5f;
    o.intensity = intensity;
    o.quality = std::min<uint8_t>(quality, 3);
    o.lowPassFilter = 1;
    o.enabled = enabled;
    const bool prepass = aoPrepass();
    // Without the prepass, occlusion is marked to run after the opaque pass, with a larger bias, a
    // horizon limit and a wider filter setting.
    if (!prepass) {
        o.minHorizonAngleRad = 0.25f;
        o.bias = 0.02f;
        o.lowPassFilter = 2;
    }
    const EnvSettings& set = module().settings;
    // The environment settings come last so that they win over both sets of defaults; moving them
    // above the prepass branch would let it overwrite them.
    if (set.ssaoHorizon) o.minHorizonAngleRad = *set.ssaoHorizon;
    if (set.ssaoBias) o.bias = *set.ssaoBias;
    if (set.ssaoBlur) o.lowPassFilter = *set.ssaoBlur;
    o.afterOpaque = !prepass;
    s->view.post.ao = o;
}

void setFogOptions(uint32_t id, bool enabled, uint32_t color, float distance, float density, float height,
                   float heightFalloff, float maximumOpacity, float cutOffDistance, bool colorFromIbl) {
    gfx::SceneStruct* s = sceneOrNull(id);
    if (!s || !s->hasView) return;
    gfx::FogOptions& f = s->view.post.fog;
    f.distance = distance;
    // Zero, a negative value or NaN means no cut-off, stored as infinity.
    f.cutOffDistance = cutOffDistance > 0.0f ? cutOffDistance : std::numeric_limits<float>::infinity();
    f.maximumOpacity = maximumOpacity;
    f.height = height;
    f.heightFalloff = heightFalloff;
    // Unlike the vignette colour this one has no alpha: red is in bits 16..23 and the top byte is
    // ignored. 0xFF8000 gives 1, 0.50, 0.
    f.colour = {float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f, float(color & 0xFF) / 255.0f};
    f.density = density;
    f.inScatteringStart = 0.0f;
    f.inScatteringSize = -1.0f;
    f.fogColorFromIbl = colorFromIbl;
    f.enabled = enabled;
}

namespace {
// Rebuilds the view's depth of field from the scene's fields and its camera. It starts from
// default options each time, so anything set directly on view.post.dof is lost.
void refreshDepthOfField(gfx::SceneStruct& s) {
    if (!s.hasView) return;
    const gfx::Camera* cam = nullptr;
    if (s.camera) {
        auto it = module().engine->cameras.find(s.camera);
        if (it != module().engine->cameras.end()) cam = &it->second;
    }
    const float aperture = cam ? cam->aperture : 16.0f;
    gfx::DofOptions& d = s.view.post.dof;
    d = gfx::DofOptions{};
    // The circle of confusion scales with the aperture relative to the reference: aperture 4,
    // reference 8 and blur scale 2 give 0.5 * 2 = 1. A reference of 0 means none was given and
    // leaves the ratio at 1.
    d.cocScale = (s.dofReferenceAperture > 0.0f ? aperture / s.dofReferenceAperture : 1.0f) * s.dofBlurScale;
    d.enabled = cam && s.dofEnabled;
}
}  // namespace

// The settings are stored even when the scene has no view yet; only the refresh at the end needs
// one. A focus distance of 0 or less keeps the camera's present focus.
void setDepthOfField(uint32_t id, bool enabled, float focusDistance, float referenceAperture, float blurScale) {
    gfx::SceneStruct* s = sceneOrNull(id);
    if (!s) return;
    s->dofEnabled = enabled;
    s->dofReferenceAperture = referenceAperture > 0.0f ? referenceAperture : 0.0f;
    s->dofBlurScale = blurScale > 0.0f ? blurScale : 1.0f;
    if (focusDistance > 0.0f && s->camera) {
        auto it = module().engine->cameras.find(s->camera);
        if (it != module().engine->cameras.end()) it->second.focusDistance = focusDistance;
    }
    refreshDepthOfField(*s);
}

void setCameraExposure(uint32_t id, float aperture, float shutterSpeed, float sensitivity) {
    gfx::SceneStruct* s = sceneOrNull(id);
    // The three values are accepted or refused together. The negated test also refuses NaN.
    if (!s || !s->camera || !(aperture > 0.0f && shutterSpeed > 0.0f && sensitivity > 0.0f)) return;
    s->aperture = aperture;
    s->shutterSpeed = shutterSpeed;
    s->sensitivity = sensitivity;
    applySceneExposure(*s);
    // The blur scale depends on the camera's aperture, so this must follow applySceneExposure,
    // which writes that aperture.
    if (s->dofEnabled && s->hasView) refreshDepthOfField(*s);
}
