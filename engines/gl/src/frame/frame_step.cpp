// The per-frame step of an open scene, its time scale, script hooks and statistics.
#include <gl/animators.h>
#include <gl/frame.h>
#include <gl/gl.h>

#include <core/log.h>

#include <chrono>
#include <cmath>

#include "module.h"
#include "glue_calls.h"
#include "view_calls.h"
#include "world_calls.h"

namespace gl {
namespace {

// Advances the open scene by one frame. A host time becomes a capped step, which drives the early
// hook, physics, animation, ragdolls, the late hook, effects and the skinning flush in a fixed
// order. Millisecond times are converted and passed on to the microsecond entry, which does
// nothing without a current scene. Hooks, time scale and statistics share the module's frame
// record, and phase timing depends on one mark that moves from phase to phase.
double nowUs() {
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

/// Adds the time since the last mark to bucket b and moves the mark.
void phaseMark(FrameStep& f, int bucket) {
    if (!f.phaseStats) return;
    const double now = nowUs(), spent = now - f.phaseMark;
    f.phaseSum[bucket] += spent;
    if (spent > f.phaseMax[bucket]) f.phaseMax[bucket] = spent;
    f.phaseMark = now;
}

enum Phase { kEarly, kPhysics, kPoseSync, kAnim, kRagSync, kParticles, kLate, kSkin };

}  // namespace

void stepFrameUpdates(int64_t timeUs) {
    FrameStep& f = module().frame;
    // Read once, so the start time and the final add agree even if a hook turns statistics on
    // during the frame.
    const bool cpuStats = frameStatsCpuOn();
    const double started = cpuStats ? nowUs() : 0.0;
    float dt = 0.0f;
    // The first frame and a clock that stands still or runs backwards give a step of 0.
    if (f.lastTimeUs != 0 && timeUs - f.lastTimeUs > 0) dt = static_cast<float>(timeUs - f.lastTimeUs) / 1000000.0f;
    f.lastTimeUs = timeUs;
    // After a 200 ms stall the scene advances 0.05 s, not 0.2 s.
    dt = std::min(dt, 0.05f);
    f.frameDeltaSeconds = dt;
    // Hooks and audio get dt, simulation gets sdt: at scale 0.5, a dt of 0.02 gives 0.01.
    const float sdt = f.timeScale * dt;
    if (f.phaseStats) f.phaseMark = nowUs();

    if (f.early) f.early(dt);
    phaseMark(f, kEarly);
    physicsStep(sdt);
    phaseMark(f, kPhysics);
    physicsSyncForRender();
    phaseMark(f, kPoseSync);
    const double evalStart = f.animStats ? nowUs() : 0.0;
    evaluateAnimators(sdt);
    const double evalUs = f.animStats ? nowUs() - evalStart : 0.0;
    phaseMark(f, kAnim);
    ragdollSyncForRender(sdt);
    phaseMark(f, kRagSync);
    if (f.late) f.late(dt);
    phaseMark(f, kLate);
    lateSolveAnimators();
    updateAudio(dt);
    updateDynamicBones(sdt);
    // This bucket is marked again after the skinning flush, so its sum covers both spans while its
    // maximum is the longer single span.
    phaseMark(f, kSkin);
    updateDecals(sdt);
    updateParticles(sdt);
    updateSceneDepth();
    phaseMark(f, kParticles);
    const double skinStart = f.animStats ? nowUs() : 0.0;
    // Runs after the animators, the late hook and the dynamic bones, so joints they moved are
    // included.
    flushSkinning();
    if (f.animStats) {
        const double skinUs = nowUs() - skinStart;
        f.evalSum += evalUs;
        f.evalMax = std::max(f.evalMax, evalUs);
        f.skinSum += skinUs;
        f.skinMax = std::max(f.skinMax, skinUs);
        if (++f.statFrames == 120) {
            pkgPrintf("[anim] %zu animators · evaluate avg %.0f max %.0f us · skin flush avg %.0f max %.0f us\n",
                      animatorCount(), f.evalSum / 120, f.evalMax, f.skinSum / 120, f.skinMax);
            f.evalSum = f.evalMax = f.skinSum = f.skinMax = 0.0;
            f.statFrames = 0;
        }
    }
    phaseMark(f, kSkin);
    if (cpuStats) addStatsUpdateUs(nowUs() - started);
}

}  // namespace gl

using namespace gl;

void updateFrame(int64_t nowMs) {
    // A negative time would wrap to a huge value in the unsigned cast below.
    if (nowMs < 0) return;
    updateFrameUs(static_cast<uint64_t>(nowMs) * 1000u);
}

void updateFrameUs(uint64_t timeUs) {
    Module& m = module();
    if (!m.currentScene) return;
    stepFrameUpdates(static_cast<int64_t>(timeUs));
    m.frame.updatedThisFrame = true;
}

void setUpdateFuncs(GlUpdateFunc early, GlUpdateFunc late) {
    module().frame.early = early;
    module().frame.late = late;
}

void setTimeScale(float scale) {
    FrameStep& f = module().frame;
    // Negative scales and NaN both fail the comparison and become 0, which pauses the scaled
    // systems.
    f.timeScale = scale > 0.0f ? scale : 0.0f;
    audioSetTimeScale(f.timeScale);
}

float getTimeScale(void) { return module().frame.timeScale; }
