// The engine's lifetime, view settings, frame clock and render targets.
#include "engine.h"

#include <core/log.h>
#include <core/world_epoch.h>

#include <algorithm>
#include <cstdio>

#include "gpu.h"
#include "neighbours.h"

namespace c2d {

// Holds the one global engine state and drives it from start-up through each frame to shutdown. An
// init call has to come first, since the frame calls return at once without it. A frame turns a
// timestamp into a clamped time step, runs the callbacks and the simulation, draws the active
// scene to the present target or the default output, and flushes events last. Headless mode takes
// the same simulation path without a render pass. Render targets sit in a table indexed by handle,
// where a zero color image marks a slot that can be used again.
Engine g_engine;

uint32_t Engine::stamp() {
    // An entity counts as marked only while its mark equals the current stamp, so starting a new
    // operation needs no clearing pass. Once the 32-bit counter wraps to 0, old marks could equal
    // new stamps, so both mark fields are cleared. Counting resumes at 1 because 0 is the mark of
    // an entity that was never stamped.
    if (++stampCounter == 0) {
        for (Entity2D& e : entities) e.mark = e.chainMark = 0;
        stampCounter = 1;
    }
    return stampCounter;
}

namespace {

const char* levelName(uint32_t level) {
    switch (level) {
        case 0: return "panic";
        case 1: return "error";
        case 2: return "warning";
        case 3: return "info";
        default: return "?";
    }
}

}  // namespace

void gpuLogHook(const char* tag, uint32_t level, uint32_t item, const char* message, uint32_t line, const char* file) {
    // Null strings are replaced because printing a null pointer through %s is undefined.
    pkgPrintf("[vuvozi-2d] %s %s:%u %s (%s:%u)\n", levelName(level), tag ? tag : "", item, message ? message : "",
              file ? file : "", line);
    // Flushing at once keeps a report from being lost in the stdio buffer if the process dies soon
    // after.
    fflush(stdout);
}

namespace {

// Limits a step to 0 to 0.05 seconds: a two-second stall advances the world by 0.05, and a clock
// that runs backwards gives 0. The argument order matters for NaN, which std::min drops in favour
// of 0.05.
float clampDt(double raw) { return std::max(0.0f, std::min(0.05f, static_cast<float>(raw))); }

/// Steps 3 to 5 of a frame: callbacks around the simulation steps.
void stepSimulation(float dt, bool forRender) {
    Engine& g = engine();
    if (g.earlyUpdate) g.earlyUpdate(dt);
    // Only the simulation follows the time scale; the callbacks get the unscaled step. With dt
    // 0.02 and a scale of 0.5, physics, animation and particles advance by 0.01. At scale 0 they
    // get a zero step while the callbacks still see time pass.
    const float scaled = g.timeScale * dt;
    c2d_physicsStep(scaled);
    if (forRender) c2d_physicsSyncForRender();
    else c2d_physicsSyncTransforms();
    advanceAnimations(scaled);
    particlesStep(scaled);
    if (g.lateUpdate) g.lateUpdate(dt);
}

void timeStep(double now) {
    Engine& g = engine();
    // A last time of 0.0 means no frame has run yet, so the first frame advances by nothing
    // instead of by the whole timestamp. Timestamps are in milliseconds: 1000 followed by 1016
    // gives 0.016 seconds.
    const double raw = g.lastFrameTime == 0.0 ? 0.0 : (now - g.lastFrameTime) / 1000.0;
    g.lastFrameTime = now;
    stepSimulation(clampDt(raw), true);
}

void flushEvents() {
    flushAnimationEvents();
    c2d_flushPhysicsEvents();
}

// Handle 0 is never live, since it stands for the default output, and a destroyed target fails
// because its color image is 0.
bool liveTarget(int32_t t) {
    const Engine& g = engine();
    return t >= 1 && size_t(t) < g.targets.size() && g.targets[size_t(t)].colorImage != 0;
}

void destroyTarget(Target& t) {
    // The views go before the images they were made from. Resetting the record afterwards zeroes
    // colorImage, which frees the slot for createTarget.
    for (uint32_t h : {t.colorView, t.depthView, t.colorImage, t.depthImage}) gpu::destroy(h);
    t = Target{};
}

// Guards divisions by the density: the comparison is also false for NaN, so NaN, zero and negative
// values all give 1.
float densityOr1(float d) { return d > 1e-6f ? d : 1.0f; }

void clearColorOf(const Scene2D* scene, float* out) {
    const auto& c = scene && scene->hasClearColor ? scene->clearColor : engine().defaultClearColor;
    std::copy(c.begin(), c.end(), out);
}

/// A render target's four resources; 0 (and nothing left behind) when one of them fails.
int32_t createTarget(int32_t width, int32_t height, const void* texture) {
    Engine& g = engine();
    if (width <= 0 || height <= 0 || !g.initialised || g.headless) return 0;
    // The search starts at 1 to keep the placeholder unused, and takes the lowest free slot before
    // growing the table.
    size_t index = 1;
    while (index < g.targets.size() && g.targets[index].colorImage != 0) ++index;
    if (index == g.targets.size()) g.targets.emplace_back();
    // The reference is taken only after the table may have grown, because growth moves the
    // records.
    Target& t = g.targets[index];
    gpu::ImageDesc color;
    color.width = width;
    color.height = height;
    color.usage = gpu::ImageUsage::ColorAttachment;
    color.native = texture;
    color.label = "vuvozi2d-target-color";
    t.colorImage = gpu::makeImage(color);
    // The depth image copies the color description to get the same size. The native texture must
    // then be cleared, as it backs the color image only.
    gpu::ImageDesc depth = color;
    depth.usage = gpu::ImageUsage::DepthStencil;
    depth.native = nullptr;
    depth.label = "vuvozi2d-target-depth";
    t.depthImage = gpu::makeImage(depth);
    t.colorView = gpu::makeView(t.colorImage, gpu::ViewKind::ColorAttachment, "vuvozi2d-target-color");
    t.depthView = gpu::makeView(t.depthImage, gpu::ViewKind::DepthStencilAttachment, "vuvozi2d-target-depth");
    t.width = width;
    t.height = height;
    t.rendered = false;
    if (!gpu::valid(t.colorImage) || !gpu::valid(t.depthImage) || !gpu::valid(t.colorView) ||
        !gpu::valid(t.depthView)) {
        // Any of the four may have failed, so the whole record is torn down, which also leaves the
        // slot free for the next call.
        destroyTarget(t);
        return 0;
    }
    return int32_t(index);
}

void initWithGpu() {
    Engine& g = engine();
    if (g.initialised) return;
    gpu::Desc desc;
    desc.imagePoolSize = 1024;
    desc.viewPoolSize = 2048;
    desc.log = gpuLogHook;
    // The GPU layer has to be up before the renderer creates its resources, and the flag is set
    // last.
    gpu::setup(desc);
    rendererInit();
    g.initialised = true;
}

}  // namespace

void sceneViewSize(const Scene2D& scene, float& vw, float& vh) {
    // Each axis falls back on its own. A viewport 800 pixels wide at density 2 gives a view 400
    // units wide unless the scene records a width.
    const Engine& g = engine();
    const float d = densityOr1(g.density);
    vw = scene.viewWidth > 0 ? scene.viewWidth : float(g.viewportWidth) / d;
    vh = scene.viewHeight > 0 ? scene.viewHeight : float(g.viewportHeight) / d;
}

}  // namespace c2d

using namespace c2d;

extern "C" {

void c2dInit(void) { initWithGpu(); }

void c2dInitMetal(void*) { initWithGpu(); }

void c2dInitHeadless(void) {
    Engine& g = engine();
    if (g.initialised) return;
    g.headless = true;
    g.initialised = true;
}

void c2dShutdown(void) {
    Engine& g = engine();
    if (!g.initialised) return;
    // Teardown runs from users to providers: entity payloads are freed before the text and
    // particle modules close, and the GPU layer goes last because the steps before it still
    // release resources through it.
    c2d_physicsShutdown();
    if (!g.headless) {
        for (Target& t : g.targets) destroyTarget(t);
        // One empty record stays behind so that index 0 remains the placeholder.
        g.targets.assign(1, Target{});
        g.presentTarget = 0;
        rendererShutdown();
    }
    destroyAllTextures();
    for (size_t i = 0; i < g.entities.size(); ++i) freePayloads(int32_t(i), g.entities[i]);
    textShutdown();
    particlesShutdown();
    g.entities.clear();
    g.freeEntities.clear();
    g.scenes.clear();
    g.lastScene = 0;
    g.activeScene = 0;
    if (!g.headless) gpu::shutdown();
    g.initialised = false;
    g.headless = false;
}

void c2dSetViewport(int32_t width, int32_t height) {
    engine().viewportWidth = width < 2 ? 1 : width;
    engine().viewportHeight = height < 2 ? 1 : height;
}

void c2dSetDensity(float density) { engine().density = density > 0 ? density : 1.0f; }

void c2dSetClearColor(float r, float g, float b, float a) { engine().defaultClearColor = {r, g, b, a}; }

// Negative and NaN scales become 0, so simulated time can stop but not run backwards.
void c2dSetTimeScale(float scale) { engine().timeScale = scale > 0 ? scale : 0.0f; }

void c2dSetUpdateCallbacks(C2dUpdateFn early, C2dUpdateFn late) {
    engine().earlyUpdate = early;
    engine().lateUpdate = late;
}

void c2dRender(double nowMs) {
    Engine& g = engine();
    if (!g.initialised) return;
    timeStep(nowMs);
    // Headless: the time step without a pass, so no GPU call is made.
    if (!g.headless) {
        Scene2D* scene = liveScene(g.activeScene);
        gpu::PassDesc pass;
        clearColorOf(scene, pass.clear);
        // A handle without a live target falls through to the default output, which is sized by
        // the viewport.
        if (liveTarget(g.presentTarget)) {
            Target& t = g.targets[size_t(g.presentTarget)];
            pass.colorView = t.colorView;
            pass.depthView = t.depthView;
            pass.width = t.width;
            pass.height = t.height;
            t.rendered = true;
        } else {
            pass.width = g.viewportWidth;
            pass.height = g.viewportHeight;
        }
        // The pass runs even without a scene, so the output is still cleared to the default color.
        gpu::beginPass(pass);
        if (scene) {
            const float d = densityOr1(g.density);
            rendererDrawScene(*scene, float(g.viewportWidth) / d, float(g.viewportHeight) / d);
        }
        gpu::endPass();
        gpu::commit();
    }
    // Events go out after drawing, so whatever their handlers change shows up in the next frame.
    flushEvents();
}

void c2dRenderMetal(void* drawable, void* depthStencil, double nowMs) {
    Engine& g = engine();
    // The pointers are set only for the duration of this call, so no later frame can pick up an
    // old drawable.
    g.currentDrawable = drawable;
    g.currentDepthStencil = depthStencil;
    c2dRender(nowMs);
    g.currentDrawable = nullptr;
    g.currentDepthStencil = nullptr;
}

void c2dTick(double nowMs) {
    if (!engine().initialised) return;
    timeStep(nowMs);
    flushEvents();
}

void c2dTickHeadless(double dtSeconds) {
    if (!engine().initialised) return;
    // Takes seconds directly and leaves lastFrameTime alone, so it does not disturb the clock used
    // by c2dRender and c2dTick.
    stepSimulation(clampDt(dtSeconds), false);
    flushEvents();
}

void c2dDropEvents(void) {
    core::worldEpochAdvance();
    dropAnimationEvents();
    c2d_dropPhysicsEvents();
}

void c2dResetStateCache(void) {
    if (engine().initialised && !engine().headless) gpu::resetStateCache();
}

int32_t c2dTargetCreate(int32_t width, int32_t height) { return createTarget(width, height, nullptr); }

int32_t c2dTargetCreateMetal(int32_t width, int32_t height, void* texture) {
    return texture ? createTarget(width, height, texture) : 0;
}

void c2dTargetDestroy(int32_t target) {
    Engine& g = engine();
    if (!liveTarget(target)) return;
    destroyTarget(g.targets[size_t(target)]);
    // The slot may be handed out again, so a present target left pointing at it would silently
    // switch to the new one.
    if (g.presentTarget == target) g.presentTarget = 0;
}

int32_t c2dSetPresentTarget(int32_t target) {
    // Returns the handle actually in effect, so a caller sees 0 when its target was refused.
    engine().presentTarget = liveTarget(target) ? target : 0;
    return engine().presentTarget;
}

void c2dDrawSceneTarget(int32_t scene, int32_t target, float scale) {
    Engine& g = engine();
    Scene2D* s = liveScene(scene);
    if (!g.initialised || g.headless || !s || !liveTarget(target)) return;
    Target& t = g.targets[size_t(target)];
    const float k = scale > 1e-6f ? scale : 1.0f;
    // The size is stored in the scene, so sceneViewSize and the camera conversions use it from now
    // on. A target 800 pixels wide at scale 2 gives a view 400 units wide.
    s->viewWidth = float(t.width) / k;
    s->viewHeight = float(t.height) / k;
    gpu::PassDesc pass;
    clearColorOf(s, pass.clear);
    pass.colorView = t.colorView;
    pass.depthView = t.depthView;
    pass.width = t.width;
    pass.height = t.height;
    gpu::beginPass(pass);
    rendererDrawScene(*s, s->viewWidth, s->viewHeight);
    gpu::endPass();
    gpu::commit();
    t.rendered = true;
}

bool c2dTargetMtlTexture(int32_t, void**) { return false; }

int32_t c2dReadDrawList(int32_t scene, float* floats, int32_t floatCapacity, int32_t* ints, int32_t intCapacity,
                        int32_t* counts) {
    Scene2D* s = liveScene(scene);
    if (!s) {
        // A dead scene reports two zero counts, so a caller reading them finds an empty list.
        if (counts) counts[0] = counts[1] = 0;
        return 0;
    }
    return rendererReadDrawList(*s, floats, floatCapacity, ints, intCapacity, counts);
}

int32_t vuvozi2dVersion(void) { return 1; }
void c2dInitVulkan(void) {}
void c2dSetGLFramebuffer(void) {}
void c2dDrawSceneGL(void) {}
void c2dContextCurrent(void) {}
uint64_t c2dTargetVkImage(void) { return 0; }

}  // extern "C"
