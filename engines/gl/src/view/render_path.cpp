// The frame path of hosts that draw: beginning frames (with the skip trace), rendering the open
// scene with its render views and overlays, the pixel-read queues, single-scene and clear-only
// frames, idle backend ticks, render targets on platform textures and the stereo path. The
// renderer draws nothing: frames are recorded, reads answer the cleared target.
#include <gl/crender_path.h>

#include <gl/cbaked.h>
#include <gl/crender.h>
#include <gl/cscene.h>
#include <gl/cstats.h>
#include <gl/frame.h>

#include <core/log.h>
#include <physics/cphys.h>

#include <glm/gtc/type_ptr.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lighting.h"
#include "lod.h"
#include "materials.h"
#include "module.h"
#include "view_calls.h"
#include "foliage.h"
#include "scatter.h"

namespace gl {
namespace {

// A request for the open scene's pixels, held until issueReads answers it or refusePixelReads
// turns it down. user is passed back to the callback untouched.
struct PixelRead {
    int32_t scene = 0;
    GlReadDone done = nullptr;
    void* user = nullptr;
};

struct TextureRead {
    uint32_t texture = 0, face = 0, x = 0, y = 0, width = 0, height = 0;
    GlReadDone done = nullptr;
    void* user = nullptr;
};

/// A render target: a colour attachment on an imported platform texture.
struct Target {
    uint32_t texture = gfx::kNone;
};

// State kept across frames. idleTickFrames starts at -1 because no frame count can equal it, so
// the first idle tick is never taken for a repeat. begins and fallenBehind hold the answer
// rendererBeginsFrame works from, and eyeTargets is addressed by the indices createEyeRenderTarget
// returns.
struct PathState {
    RenderPathRecord record;
    int64_t idleTickFrames = -1;
    std::vector<PixelRead> pixelReads;
    std::vector<TextureRead> textureReads;
    std::vector<Target> renderTargets, eyeTargets;
    bool vrEyeBufferSrgb = false;
    bool begins = true, fallenBehind = false;
    int skipTrace = -1;  // -1 until taken from the settings
    int32_t skips = 0;
    uint32_t phaseFrames = 0;
    double lodBuckets[6] = {};
    double physics[4] = {};  // fixed-step script, simulation, characters, ragdolls (us)
    double steps = 0;
};
PathState& path() {
    return fileState<PathState>(module().files.renderPath);
}

// Microseconds from the steady clock, so adjusting the system time cannot make a span negative.
// Only differences between two calls mean anything.
double nowUs() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Answers a request with null pixels and a 0 by 0 size, which is how a caller tells refusal from a
// real read. A null callback is allowed.
void refuse(GlReadDone done, void* user) {
    if (done) done(user, nullptr, 0, 0);
}

// An engine alone is not enough: without a swap chain no frame begins and no read is queued.
bool haveRenderer() {
    gfx::Engine* e = module().engine.get();
    return e && e->hasSwapChain;
}

/// The renderer's answer to beginning a frame, with the skip trace.
bool rendererBeginsFrame() {
    PathState& p = path();
    // The bypass drops only the skip for a GPU that is behind.
    if (p.begins && (!p.fallenBehind || frameSkipperBypass())) return true;
    if (p.skipTrace < 0) p.skipTrace = module().settings.skipTrace ? 1 : 0;
    // Skips are counted only while the trace is on, and every twentieth is printed beginning with
    // the first: #1, #21, #41.
    if (p.skipTrace && ++p.skips % 20 == 1) {
        pkgPrintf("[vuvozi-gl] beginFrame skipped #%d gpuFallenBehind=%d\n", p.skips, p.fallenBehind ? 1 : 0);
    }
    return false;
}

/// Imports a platform texture as a colour attachment (one level); kNone without engine or handle.
uint32_t importAttachment(uint64_t native, uint32_t width, uint32_t height, gfx::TextureFormat format) {
    gfx::Engine* e = module().engine.get();
    // The zero and maximum-side checks come before the record is added, so a refused import leaves
    // nothing to remove.
    if (!e || native == 0 || width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide) {
        return gfx::kNone;
    }
    gfx::TextureRecord t;
    t.width = width;
    t.height = height;
    t.format = static_cast<uint32_t>(format);
    t.renderTarget = true;
    t.source = static_cast<uintptr_t>(native);
    // The new record belongs to the engine's texture store; the caller keeps only the handle and
    // removes it through the same store.
    return e->textures.add(t);
}

/// Reads issued after a rendered frame: render-texture rectangles, then the open scene's pixels.
void issueReads(gfx::SceneStruct& scene) {
    PathState& p = path();
    gfx::Engine* e = module().engine.get();
    std::vector<TextureRead> textureReads;
    textureReads.swap(p.textureReads);  // reads asked for meanwhile form a new queue
    std::vector<uint8_t> pixels;
    for (const TextureRead& r : textureReads) {
        const gfx::TextureRecord* t = e ? e->textures.get(r.texture) : nullptr;
        // The texture was valid when the read was queued but may have been removed since, so it is
        // looked up again.
        if (!t || !isRenderTexture(r.texture)) {
            refuse(r.done, r.user);
            continue;
        }
        // A float target is converted like any read of it; the cleared target reads as zeros.
        pixels.assign(size_t(r.width) * r.height * 4, 0);
        if (r.done) r.done(r.user, pixels.data(), r.width, r.height);
    }
    if (p.pixelReads.empty()) return;
    std::vector<PixelRead> reads;
    // Swapping first lets the loop put reads back, and lets callbacks queue new ones, without
    // disturbing the list being walked.
    reads.swap(p.pixelReads);
    const uint32_t width = scene.view.viewport[2], height = scene.view.viewport[3];
    for (const PixelRead& r : reads) {
        if (r.scene != static_cast<int32_t>(scene.id)) {
            // A read for another scene goes back into the queue and waits until that scene is
            // rendered or the read is refused.
            p.pixelReads.push_back(r);
        } else if (width == 0 || height == 0) {
            refuse(r.done, r.user);
        } else {
            pixels.assign(size_t(width) * height * 4, 0);
            if (r.done) r.done(r.user, pixels.data(), width, height);
        }
    }
}

/// The two phase lines every 120 rendered frames (VUVOZI_PHASE_STATS).
void phaseLines(FrameStep& f) {
    PathState& p = path();
    // The physics step statistics of the frame join the totals and start again.
    float step[4] = {};
    cphysStatsRead(step);
    p.physics[1] += step[0];
    p.physics[2] += step[1];
    p.steps += step[3];
    cphysStatsEnable(1);
    if (++p.phaseFrames < 120) return;
    const double* s = f.phaseSum;
    const double n = 120.0;
    // The fixed-step script hook and the ragdolls are not timed apart from the step here.
    pkgPrintf("[phase] early %.0f | physics %.0f (%.2f steps/frame: fixedJs %.0f jolt %.0f chars %.0f ragdolls %.0f) | "
              "psync %.0f | anim %.0f | ragsync %.0f | particles %.0f | late %.0f | skin %.0f | lod %.0f | render %.0f "
              "us/frame | max early %.0f physics %.0f late %.0f render %.0f\n",
              s[0] / n, s[1] / n, p.steps / n, p.physics[0] / n, p.physics[1] / n, p.physics[2] / n, p.physics[3] / n, s[2] / n, s[3] / n, s[4] / n, s[5] / n, s[6] / n, s[7] / n,
              s[8] / n, s[9] / n, f.phaseMax[0], f.phaseMax[1], f.phaseMax[6], f.phaseMax[9]);
    const double* b = p.lodBuckets;
    pkgPrintf("[phase] lod bucket: foliage %.0f | scatter %.0f | sunFar %.0f | shadowDebug %.0f | lightVolume %.0f | "
              "lodSelect %.0f us/frame\n",
              b[0] / n, b[1] / n, b[2] / n, b[3] / n, b[4] / n, b[5] / n);
    std::fflush(stdout);
    // Sums, maxima, buckets, step count and frame count are cleared together; leaving one out
    // would carry old time into the next average.
    std::fill(std::begin(f.phaseSum), std::end(f.phaseSum), 0.0);
    std::fill(std::begin(f.phaseMax), std::end(f.phaseMax), 0.0);
    std::fill(std::begin(p.lodBuckets), std::end(p.lodBuckets), 0.0);
    std::fill(std::begin(p.physics), std::end(p.physics), 0.0);
    p.steps = 0;
    p.phaseFrames = 0;
}

// bucket indexes both phase arrays and must match the print order in phaseLines, where 8 is the
// lod column and 9 is render.
void addPhase(FrameStep& f, int bucket, double us) {
    f.phaseSum[bucket] += us;
    f.phaseMax[bucket] = std::max(f.phaseMax[bucket], us);
}

/// One frame of a scene's view: false for an unknown scene, one without a view, no renderer or a skipped frame.
bool renderOneScene(const char* fn, uint32_t sceneId, bool clearOnly) {
    gfx::SceneStruct* s = module().engine ? findScene(sceneId) : nullptr;
    if (!s || !s->hasView) {
        pkgLogf(2, "[vuvozi-gl] %s: scene %u has no view - nothing rendered", fn, sceneId);
        return false;
    }
    // The renderer test comes first so that a host without one does not add to the skip count.
    if (!haveRenderer() || !rendererBeginsFrame()) return false;
    // render() checks the same flag and leaves the main view out of its record while it is set.
    if (clearOnly) s->view.sceneDetached = true;
    PathState& p = path();
    p.record.lastFrame.clear();
    noteViewDrawn(s->id, 0, 0);
    countFrameIssued();
    return true;
}

}  // namespace

const RenderPathRecord& renderPathRecord() { return path().record; }

void countFrameIssued() { ++path().record.framesIssued; }

// Sets the answer later frames get: begins false refuses every frame, while fallenBehind refuses
// only those the skipper bypass does not let through.
void setRendererFrameAnswer(bool begins, bool fallenBehind) {
    path().begins = begins;
    path().fallenBehind = fallenBehind;
}

// Replaces the value otherwise taken from the settings on the first skip. Resetting the count
// makes the next skip #1, which is printed at once.
void setSkipTrace(bool on) {
    path().skipTrace = on ? 1 : 0;
    path().skips = 0;
}

// Appends in call order, so lastFrame lists views in the order they were recorded. Each path that
// starts a frame clears the list first.
void noteViewDrawn(uint32_t scene, uint32_t renderView, uint32_t face) {
    path().record.lastFrame.push_back(DrawnView{scene, renderView, face});
}

// Counts ticks during which no frame was issued. A tick at count 5 stores 5; a second tick still
// at 5 adds one skipped idle frame; after a render the count is 6 and the next tick only stores
// it.
void tickBackendWithoutFrame() {
    if (!module().engine) return;
    PathState& p = path();
    const int64_t issued = static_cast<int64_t>(p.record.framesIssued);
    if (issued == p.idleTickFrames) ++p.record.idleFramesSkipped;
    p.idleTickFrames = issued;
}

// With all set, both queues are refused. Otherwise only pixel reads for scenes other than the open
// one are, and texture reads stay queued. With no scene open, every pixel read is refused.
void refusePixelReads(bool all) {
    traceNeighbour("refusePixelReads", 0);
    PathState& p = path();
    std::vector<TextureRead> textureReads;
    if (all) textureReads.swap(p.textureReads);
    std::vector<PixelRead> reads;
    reads.swap(p.pixelReads);
    const gfx::SceneStruct* open = module().currentScene;
    std::vector<PixelRead> refused;
    for (const PixelRead& r : reads) {
        if (!all && open && r.scene == static_cast<int32_t>(open->id)) {
            p.pixelReads.push_back(r);
        } else {
            refused.push_back(r);
        }
    }
    // The queues are settled before any callback runs, so a callback may queue again.
    for (const TextureRead& r : textureReads) refuse(r.done, r.user);
    for (const PixelRead& r : refused) refuse(r.done, r.user);
}

void pixelReadsSceneChanged(bool all) { refusePixelReads(all); }

// Forgets what belonged to the old engine. The target handles are dropped without being removed,
// since their texture store goes with the engine.
void renderPathEngineGone() {
    PathState& p = path();
    p.renderTargets.clear();
    p.eyeTargets.clear();
    // Reset along with framesIssued: a leftover count could equal the new engine's and make its
    // first tick look like a repeat.
    p.idleTickFrames = -1;
    p.record.framesIssued = 0;  // counted per engine
    p.record.lastFrame.clear();
    resetShadowDebug();
}

}  // namespace gl

using namespace gl;

bool beginFrame(void) {
    if (!haveRenderer()) return false;
    // Pending prefilters run before the skip decision, so they go ahead even when this frame is
    // then refused.
    if (renderTexturePrefilterPending()) runRenderTexturePrefilters();
    return rendererBeginsFrame();
}

// Renders the open scene in a fixed order: step, per-frame scene work, render views, main view,
// overlays, then queued reads. It does not ask whether a frame may begin; the host is expected to
// have called beginFrame.
void render(uint64_t timeMs) {
    Module& m = module();
    gfx::SceneStruct* s = m.currentScene;
    if (!s || !m.engine) {
        // Cleared here too, so that a step already done for a frame that was not drawn does not
        // suppress the next one.
        m.frame.updatedThisFrame = false;
        return;
    }
    FrameStep& f = m.frame;
    // If the host has already stepped this frame, the hook is not run again, which would advance
    // the scene twice. Milliseconds are passed on multiplied by 1000, so 16 becomes 16000.
    if (!f.updatedThisFrame && m.hooks.stepFrame) m.hooks.stepFrame(static_cast<int64_t>(timeMs) * 1000);
    f.updatedThisFrame = false;
    PathState& p = path();
    p.record.lastFrame.clear();
    applyCameraOverride(*s);

    // Per-frame scene work.
    const bool timing = f.phaseStats || frameStatsCpuOn();
    const double workStart = timing ? nowUs() : 0.0;
    double mark = workStart;
    // Charges the time since the previous mark to bucket b and moves the mark on. Each call must
    // therefore directly follow the work it measures, and the numbers must match the labels in
    // phaseLines.
    auto lodBucket = [&](int b) {
        if (!f.phaseStats) return;
        const double now = nowUs();
        p.lodBuckets[b] += now - mark;
        mark = now;
    };
    foliageUpdate(s);
    lodBucket(0);
    scatter::update(s);
    lodBucket(1);
    sunShadowFarPolicy();
    lodBucket(2);
    shadowDebugTick();
    lodBucket(3);
    lightVolumeUpdate();
    lodBucket(4);
    lodSelect(s);
    lodBucket(5);
    const double renderStart = timing ? nowUs() : 0.0;
    if (f.phaseStats) addPhase(f, 8, renderStart - workStart);
    if (frameStatsCpuOn()) addStatsUpdateUs(renderStart - workStart);

    autoExposureBeforeRender(s, getFrameDeltaSeconds());
    if (!s->renderViews.empty()) renderRenderViews(*s);
    const double viewsDone = timing ? nowUs() : 0.0;
    // A detached scene skips only its main view; render views, overlays and reads still go ahead.
    if (!s->view.sceneDetached) noteViewDrawn(s->id, 0, 0);
    const double mainDone = timing ? nowUs() : 0.0;
    for (uint32_t overlay : s->overlays) {
        // An overlay id that no longer resolves, or one without a view, is passed over.
        if (const gfx::SceneStruct* o = findScene(overlay); o && o->hasView) noteViewDrawn(o->id, 0, 0);
    }
    const double overlaysDone = timing ? nowUs() : 0.0;
    // The callbacks run inside this call, so their time counts towards the last span and the
    // render phase below.
    issueReads(*s);
    autoExposureAfterRender();  // the meter read-back has no pixels to return here
    countFrameIssued();
    const double end = timing ? nowUs() : 0.0;
    if (f.phaseStats) {
        addPhase(f, 9, end - renderStart);
        phaseLines(f);
    }
    if (frameStatsCpuOn()) {
        // The four spans share their end points, so together they make up end - renderStart. The
        // last covers the reads, the exposure follow-up and the frame count.
        frameStatsSubmitSplit(viewsDone - renderStart, mainDone - viewsDone, overlaysDone - mainDone, end - overlaysDone);
        frameStatsCpuAdd(takeStatsUpdateUs(), end - renderStart);
    }
    if (framePacingOn()) framePacingFrame();
}

void finishFrame(void) {}

bool renderScene(uint32_t scene) { return renderOneScene("renderScene", scene, false); }
bool clearRender(uint32_t scene) { return renderOneScene("clearRender", scene, true); }

// Queues a read that the next render() of the open scene answers. Without a renderer, or for any
// scene but the open one, the callback is refused before this function returns.
void readPixels(int32_t scene, GlReadDone done, void* user) {
    const gfx::SceneStruct* open = module().currentScene;
    if (!haveRenderer() || !open || scene != static_cast<int32_t>(open->id)) {
        refuse(done, user);
        return;
    }
    path().pixelReads.push_back(PixelRead{scene, done, user});
}

void readRenderTexturePixels(uint32_t texture, uint32_t face, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t height, GlReadDone done, void* user) {
    gfx::Engine* e = module().engine.get();
    const gfx::TextureRecord* t = e ? e->textures.get(texture) : nullptr;
    const bool cube = t && t->sampler == static_cast<uint8_t>(gfx::SamplerType::SamplerCubemap);
    // The null test must stay first, as later terms read t. Faces run 0..5 for a cube map and are
    // 0 otherwise. The sums are widened to 64 bits because x = 4294967295 with width 2 would wrap
    // to 1 and pass the bounds check.
    if (!t || !isRenderTexture(texture) || width == 0 || height == 0 || !haveRenderer() || face >= (cube ? 6u : 1u) ||
        uint64_t{x} + width > t->width || uint64_t{y} + height > t->height) {
        refuse(done, user);
        return;
    }
    path().textureReads.push_back(TextureRead{texture, face, x, y, width, height, done, user});
}

// Directs the open scene's view at an imported platform texture. The view is changed only after
// the import succeeds, so a refused texture leaves its present target in place.
bool createRenderTarget(uint32_t width, uint32_t height, uint64_t nativeTexture) {
    gfx::SceneStruct* s = module().engine ? module().currentScene : nullptr;
    if (!s || !s->hasView) {
        pkgLogf(3, "[vuvozi-gl] createRenderTarget: no open scene with a view - no render target");
        return false;
    }
    const uint32_t texture = importAttachment(nativeTexture, width, height, gfx::TextureFormat::RGBA8);
    if (texture == gfx::kNone) {
        pkgLogf(3, "[vuvozi-gl] createRenderTarget: refused texture %llu of %ux%u",
                  static_cast<unsigned long long>(nativeTexture), width, height);
        return false;
    }
    PathState& p = path();
    p.renderTargets.push_back(Target{texture});
    s->view.renderTarget = texture;
    return true;
}

void setVREyeBufferSrgb(bool srgb) { path().vrEyeBufferSrgb = srgb; }
bool hasEyeRenderTargets(void) { return !path().eyeTargets.empty(); }

uint32_t createEyeRenderTarget(uint64_t nativeTexture, uint32_t width, uint32_t height, bool srgb) {
    const uint32_t texture = importAttachment(nativeTexture, width, height,
                                              srgb ? gfx::TextureFormat::SRGB8_A8 : gfx::TextureFormat::RGBA8);
    if (texture == gfx::kNone) {
        pkgLogf(3, "[vuvozi-gl] createEyeRenderTarget: refused texture %llu of %ux%u",
                  static_cast<unsigned long long>(nativeTexture), width, height);
        return gfx::kNone;
    }
    path().eyeTargets.push_back(Target{texture});
    // The caller gets an index into eyeTargets, not a texture handle, and passes it to
    // renderStereo. Indices stay valid until destroyEyeRenderTargets, after which numbering starts
    // again at 0.
    return static_cast<uint32_t>(path().eyeTargets.size() - 1);
}

void destroyEyeRenderTargets(void) {
    PathState& p = path();
    // With the engine gone there is no store to remove from, so only the list is emptied.
    if (gfx::Engine* e = module().engine.get()) {
        for (const Target& t : p.eyeTargets) e->textures.remove(t.texture);
    }
    p.eyeTargets.clear();
}

// Records one frame with up to two eye views through the scene's single camera. Unlike render(),
// it steps the scene on every call without looking at updatedThisFrame, and it answers no queued
// reads.
void renderStereo(uint64_t timeMs, uint32_t leftIndex, uint32_t rightIndex, const float leftEye[16],
                  const float rightEye[16], const double leftProjection[16], const double rightProjection[16],
                  double nearPlane, double farPlane, uint32_t width, uint32_t height) {
    Module& m = module();
    gfx::SceneStruct* s = m.engine ? m.currentScene : nullptr;
    if (!s || !s->camera || !s->hasView) return;
    const auto cam = m.engine->cameras.find(s->camera);
    if (cam == m.engine->cameras.end()) return;
    if (m.hooks.stepFrame) m.hooks.stepFrame(static_cast<int64_t>(timeMs) * 1000);
    PathState& p = path();
    p.record.lastFrame.clear();
    if (!s->renderViews.empty()) renderRenderViews(*s);
    if (p.vrEyeBufferSrgb) s->view.linearGrading = true;
    s->view.msaaEnabled = true;
    s->view.msaaSamples = 4;
    const uint32_t indices[2] = {leftIndex, rightIndex};
    const float* eyes[2] = {leftEye, rightEye};
    const double* projections[2] = {leftProjection, rightProjection};
    for (int eye = 0; eye < 2; ++eye) {
        // An eye with an unknown target index or a missing matrix is left out while the other is
        // still recorded. The frame is counted either way.
        if (indices[eye] >= p.eyeTargets.size() || !eyes[eye] || !projections[eye]) continue;
        setMatrix(s->camera, eyes[eye]);
        gfx::Camera& c = cam->second;
        std::copy(projections[eye], projections[eye] + 16, c.projection);
        c.nearPlane = nearPlane;
        c.farPlane = farPlane;
        // Marks the projection as supplied by the caller. Both eyes write the same camera, so
        // pose, projection, target and viewport are all set again on each pass and keep the last
        // recorded eye's values afterwards.
        c.hasProjection = c.customProjection = true;
        s->view.renderTarget = p.eyeTargets[indices[eye]].texture;
        s->view.viewport[0] = s->view.viewport[1] = 0;
        s->view.viewport[2] = width;
        s->view.viewport[3] = height;
        // The face slot carries the eye here: 0 for left, 1 for right.
        noteViewDrawn(s->id, 0, static_cast<uint32_t>(eye));
    }
    countFrameIssued();
}
