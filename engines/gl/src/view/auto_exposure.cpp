// Auto exposure: a scene meters its view's luminance in rendered frames, a trimmed mean of the
// meter gives its brightness, and the camera's exposure offset glides towards the goal derived
// from it. The render path calls the two hooks; read-backs carry a generation so one finishing
// after an engine tear-down changes nothing.
#include <gl/clights.h>

#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lighting.h"
#include "module.h"
#include "glue_calls.h"
#include "view_calls.h"

namespace gl {
namespace {

// State shared by the render hooks, the read-back and tear-down. readPending limits metering to
// one read in flight, world is the generation stamped on each read, and metering hands the scene
// from the before hook to the after hook.
struct AeState {
    bool meterTarget = false;  // the 64 x 36 meter texture and its render target exist
    uint32_t meterTexture = gfx::kNone;
    gfx::SceneStruct* metering = nullptr;
    bool readPending = false;
    uint32_t world = 0;
    float logClock = 0.0f;
};
AeState& aeState() {
    return fileState<AeState>(module().files.autoExposure);
}

bool aeLog() { return module().settings.autoExposureLog; }

float baseLog2Exposure(const gfx::SceneStruct& s) {
    return std::log2(photometricExposure(s.aperture, s.shutterSpeed, s.sensitivity));
}

void setLuminanceTarget(gfx::SceneStruct& s, bool on) {
    if (s.hasView) s.view.luminanceTarget = on;
}

}  // namespace

double meterLog2(const uint8_t* pixels, float lowPercentile, float highPercentile) {
    constexpr int kCount = kMeterWidth * kMeterHeight;
    static float values[kCount];
    for (int i = 0; i < kCount; ++i) {
        values[i] = (float(pixels[4 * i]) + float(pixels[4 * i + 1]) / 255.0f) / 255.0f;
    }
    std::sort(values, values + kCount);
    int hi = static_cast<int>(std::ceil(double(highPercentile) * kCount));
    hi = std::clamp(hi, 1, kCount);
    int lo = static_cast<int>(std::floor(double(lowPercentile) * kCount));
    // Keeps lo below hi, so at least one value is averaged and the divisor is not 0, even when
    // both percentiles are equal.
    lo = std::max(0, std::min(lo, hi - 1));
    double sum = 0.0;
    for (int i = lo; i < hi; ++i) sum += values[i];
    const double mean = sum / double(hi - lo);
    return (mean - 0.5) * 32.0;
}

void autoExposureBeforeRender(gfx::SceneStruct* s, float dt) {
    AeState& st = aeState();
    st.metering = nullptr;
    if (!s || !s->hasView || !s->camera || !s->autoExposure) return;
    const float d = s->exposureTarget - s->exposureOffset;
    if (d != 0.0f) {
        const float tau = d > 0.0f ? s->aeTimeUp : s->aeTimeDown;
        // Exponential approach, so the result follows elapsed time and not the number of frames:
        // with tau 1 s and dt 0.1 s it covers about 9.5% of the gap. A tau of 0 jumps straight to
        // the goal.
        float next = tau > 0.0f ? s->exposureOffset + d * (1.0f - std::exp(-dt / tau)) : s->exposureTarget;
        // The exponential alone would only creep closer; snapping inside 1/256 ends the glide,
        // after which d is 0 and the exposure is no longer reapplied each frame.
        if (std::fabs(s->exposureTarget - next) < 1.0f / 256.0f) next = s->exposureTarget;
        if (next != s->exposureOffset) {
            s->exposureOffset = next;
            applySceneExposure(*s);
        }
    }
    if (aeLog()) {
        st.logClock += dt;
        if (st.logClock >= 1.0f) {
            st.logClock = 0.0f;
            const double brightness = s->metered ? double(baseLog2Exposure(*s) + s->meteredEv) : 0.0;
            pkgLogf(1, "[auto-exposure] brightness %.2f goal %.2f offset %.2f", brightness,
                    double(s->exposureTarget), double(s->exposureOffset));
        }
    }
    if (st.readPending) {
        setLuminanceTarget(*s, false);
        return;
    }
    if (!st.meterTarget && module().engine) {
        gfx::TextureRecord t;
        t.width = kMeterWidth;
        t.height = kMeterHeight;
        t.renderTarget = true;
        st.meterTexture = module().engine->textures.add(t);
        st.meterTarget = true;
    }
    if (st.meterTarget) {
        setLuminanceTarget(*s, true);
        st.metering = s;
    } else {
        setLuminanceTarget(*s, false);
    }
}

std::unique_ptr<MeterRead> autoExposureAfterRender() {
    AeState& st = aeState();
    gfx::SceneStruct* m = st.metering;
    st.metering = nullptr;
    if (!m || !module().engine || !m->camera) return nullptr;
    auto read = std::make_unique<MeterRead>();
    read->generation = st.world;
    read->scene = m->id;
    const auto it = module().engine->cameras.find(m->camera);
    const gfx::Camera& cam = it->second;
    // Taken now, since the camera may have changed by the time the pixels arrive; onMeterRead
    // needs the exposure this frame was rendered with.
    read->cameraLog2Exposure = std::log2(photometricExposure(cam.aperture, cam.shutterSpeed, cam.sensitivity));
    st.readPending = true;
    return read;
}

void onMeterRead(std::unique_ptr<MeterRead> read) {
    AeState& st = aeState();
    if (!read || read->generation != st.world) return;
    // Cleared before the scene is looked up, so a scene that has gone or been switched off
    // meanwhile does not block later metering.
    st.readPending = false;
    gfx::SceneStruct* s = findScene(read->scene);
    if (!s || !s->autoExposure) return;
    // Subtracting the frame's exposure leaves a level that does not depend on the offset then in
    // force; otherwise the offset would feed back into its own goal.
    s->meteredEv = float(meterLog2(read->pixels.data(), s->aeLowPercentile, s->aeHighPercentile)) -
                   read->cameraLog2Exposure;
    const float brightness = baseLog2Exposure(*s) + s->meteredEv;
    // With key 0.18 (log2 about -2.47), brightness -4.47 and strength 0.5 the goal is +1, before
    // the clamp to the scene's limits.
    const float goal =
        std::clamp((std::log2(s->aeKey) - brightness) * s->aeStrength, s->aeMinOffset, s->aeMaxOffset);
    // The first reading sets offset and goal together, with no glide; later ones move only the
    // goal, and only past the hysteresis, so small changes in the picture do not keep the exposure
    // moving.
    if (!s->metered) {
        s->metered = true;
        s->exposureOffset = s->exposureTarget = goal;
        applySceneExposure(*s);
    } else if (std::fabs(goal - s->exposureTarget) > s->aeHysteresis) {
        s->exposureTarget = goal;
    }
}

void autoExposureWorldGone() {
    traceNeighbour("autoExposureWorldGone", 0);
    AeState& st = aeState();
    // Reads still in flight carry the old number and are dropped on arrival, so readPending can be
    // reset here at once.
    ++st.world;
    st.readPending = false;
    st.metering = nullptr;
    for (auto& s : module().scenes) {
        if (s) setLuminanceTarget(*s, false);
    }
    if (module().engine && st.meterTexture != gfx::kNone) module().engine->textures.remove(st.meterTexture);
    st.meterTexture = gfx::kNone;
    st.meterTarget = false;
}

}  // namespace gl

using namespace gl;

// Calling this again while on changes the settings but keeps offset, goal and reading. Switching
// off restores the defaults and clears metered, so the first reading after switching on again is
// applied at once.
void setAutoExposure(uint32_t scene, bool on, float evA, float evB, float strength, float target, float darken,
                     float brighten, float hysteresis, float low, float high) {
    gfx::SceneStruct* s = module().engine ? findScene(scene) : nullptr;
    if (!s) return;
    if (on) {
        s->autoExposure = true;
        s->aeMinOffset = std::min(evA, evB);
        s->aeMaxOffset = std::max(evA, evB);
        s->aeStrength = std::clamp(strength, 0.0f, 1.0f);
        s->aeKey = target > 0.0f ? target : 0.18f;
        s->aeTimeDown = std::max(darken, 0.0f);
        s->aeTimeUp = std::max(brighten, 0.0f);
        s->aeHysteresis = std::max(hysteresis, 0.0f);
        s->aeLowPercentile = std::isnan(low) ? 0.0f : std::clamp(low, 0.0f, 1.0f);
        // The argument order matters for NaN: std::max passes a NaN high through and std::min then
        // returns 1.
        s->aeHighPercentile = std::min(1.0f, std::max(high, s->aeLowPercentile));
        return;
    }
    if (!s->autoExposure) return;
    const gfx::SceneStruct defaults;
    s->autoExposure = false;
    s->aeMinOffset = defaults.aeMinOffset;
    s->aeMaxOffset = defaults.aeMaxOffset;
    s->aeStrength = defaults.aeStrength;
    s->aeKey = defaults.aeKey;
    s->aeTimeDown = defaults.aeTimeDown;
    s->aeTimeUp = defaults.aeTimeUp;
    s->aeHysteresis = defaults.aeHysteresis;
    s->aeLowPercentile = defaults.aeLowPercentile;
    s->aeHighPercentile = defaults.aeHighPercentile;
    s->exposureOffset = s->exposureTarget = s->meteredEv = 0.0f;
    s->metered = false;
    if (s->hasView) s->view.luminanceTarget = false;
    applySceneExposure(*s);
}

double getAutoExposure(uint32_t scene, uint32_t which) {
    const gfx::SceneStruct* s = module().engine ? findScene(scene) : nullptr;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!s || !s->autoExposure) return which == 2 ? nan : 0.0;
    switch (which) {
        case 0: return s->exposureOffset;
        case 1: return s->exposureTarget;
        case 2: return s->metered ? double(baseLog2Exposure(*s) + s->meteredEv) : nan;
        default: return 0.0;
    }
}

// Moves the offset without touching the goal, so later rendered frames glide back from ev; the
// scene's limits are not applied to it.
void setAutoExposureOffset(uint32_t scene, float ev) {
    gfx::SceneStruct* s = module().engine ? findScene(scene) : nullptr;
    if (!s || std::isnan(ev) || !s->autoExposure) return;
    s->exposureOffset = ev;
    applySceneExposure(*s);
}
