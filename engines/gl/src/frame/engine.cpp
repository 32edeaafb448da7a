// The engine's lifetime (creation with its knobs, the ordered tear-down) and the host-facing calls.
#include <gl/cscene.h>
#include <gl/engine.h>
#include <gl/gl.h>

#include <core/log.h>

#include <algorithm>
#include <cstdlib>

#include "lighting.h"
#include "lod.h"
#include "module.h"
#include "assets_calls.h"
#include "glue_calls.h"
#include "model_calls.h"
#include "view_calls.h"
#include "world_calls.h"
#include "texture_loads.h"

namespace gl {
namespace {

/// An environment variable's integer value (non-numbers read 0), or fallback when unset.
int envInt(const char* name, int fallback, bool* isSet = nullptr) {
    const char* v = envText(name);
    if (isSet) *isSet = v != nullptr;
    // atoi reads leading digits, so "64abc" gives 64 and "abc" gives 0.
    return v ? atoi(v) : fallback;
}

/// The engine configuration's sizes in MiB, with their log lines.
gfx::EngineConfig engineConfig() {
    gfx::EngineConfig c;
    bool set = false;
    const int arena = envInt("VUVOZI_GL_HANDLE_ARENA_MB", 32, &set);
    // A set value below 1 becomes 0, not the default: "0", "-5" and "abc" all give 0, while an
    // unset variable gives 32.
    c.driverHandleArenaMB = set ? (arena < 1 ? 0 : arena) : 32;
    if (set) {
        pkgPrintf("[vuvozi-gl] handle arena: %d MiB (VUVOZI_GL_HANDLE_ARENA_MB)\n", c.driverHandleArenaMB);
    } else {
        pkgPrintf("[vuvozi-gl] handle arena: 32 MiB (default)\n");
    }
    const int command = envInt("VUVOZI_GL_COMMAND_BUFFER_MB", 3, &set);
    // Here a value that is too small falls back to the default instead: "8" gives 8, while "2"
    // gives 3.
    c.commandBufferMB = set && command >= 3 ? command : 3;
    if (set) pkgPrintf("[vuvozi-gl] command buffer: %d MiB (VUVOZI_GL_COMMAND_BUFFER_MB)\n", c.commandBufferMB);
    return c;
}

// Copies the module's settings onto a new engine. createEngineRecords calls it before storing the
// engine in the module, so it takes the engine as an argument.
void applyEngineKnobs(gfx::Engine& e) {
    const bool autoInstancing = module().settings.autoInstancing;
    e.automaticInstancing = autoInstancing;
    if (autoInstancing) pkgPrintf("[vuvozi-gl] automatic instancing ON (VUVOZI_AUTO_INSTANCING)\n");
}

}  // namespace

// Subsystems are shut down while the engine's records still exist, then the engine's tables are
// emptied, then the module's own state, and the engine goes last. Without an engine the module
// state is still reset, so a repeated call is allowed.
void teardownEngine() {
    Module& m = module();
    if (m.engine) {
        refusePixelReads(true);
        renderPathEngineGone();
        autoExposureWorldGone();
        frameStatsEngineGone();
        destroyAllRenderViews();
        physicsShutdown();
        destroyAllParticleSystems();
        destroyAllDecalSets();
        destroyAllVisibility();
        staticsRelease();
        warmCleanup();
        for (auto& s : m.scenes) s->colliders.clear();
        // The null scene is not part of m.scenes, so the loop above does not reach it.
        m.nullScene.colliders.clear();
        std::vector<uint32_t> cameras;  // distinct: an overlay shares its parent's
        for (auto& s : m.scenes) {
            // Id 0 means no camera. A scene and its overlay that both use camera 7 add 7 once.
            if (s->camera && std::find(cameras.begin(), cameras.end(), s->camera) == cameras.end()) {
                cameras.push_back(s->camera);
            }
            s->hasView = false;
        }
        resetToneMappingCache();
        for (auto& s : m.scenes) {
            // Level of detail is told of each scene before that scene's entity list is emptied.
            lodOnSceneDestroyed(s->id);
            s->entities.clear();
            s->hasScene = false;
        }
        destroyAllLod();
        // The cameras go after all scenes have dropped their entities, using the ids gathered
        // above.
        for (uint32_t c : cameras) m.engine->cameras.erase(c);
        textureDestroyLoads();
        destroyGlbResources();
        destroyAllInstancedMeshes();
        destroyAllGlbScatters();
        destroyAllMeshBuffers();
        destroyAllTerrains();
        // These tables are emptied after the subsystems' destroy calls above, which may still look
        // up their records here.
        m.engine->renderables.clear();
        m.engine->materialInstances.clear();
        m.engine->materials.clear();
        m.engine->textures.clear();
        resetMaterialCaches();
    } else {
        destroyAllVisibility();
    }
    m.glbInstances.clear();
    // A plain pointer, cleared before the scenes so that it is not left pointing at a destroyed
    // one.
    m.currentScene = nullptr;
    m.scenes.clear();
    m.nullScene = gfx::SceneStruct{};
    // The flags are cleared by hand so that the fresh null scene does not pass for one with a
    // view, scene or skybox.
    m.nullScene.hasView = m.nullScene.hasScene = m.nullScene.hasSkybox = false;
    m.lastPerspScale = 0.0f;
    resetSunShadows();
    if (m.engine) {
        // The emptied entity pool outlives its engine: createEngineRecords moves it into the next
        // one, so anything the pool keeps across clear() carries on.
        m.engine->entities.clear();
        m.spentEntities = std::move(m.engine->entities);
    }
    m.engine.reset();
}

// Tearing down the old engine first also fills spentEntities, which the new engine takes over. The
// engine is configured before it is stored in the module, and physics starts once it can be found
// there.
void createEngineRecords() {
    installHooks();
    if (module().engine) teardownEngine();
    auto e = std::make_unique<gfx::Engine>();
    e->entities = std::move(module().spentEntities);
    e->config = engineConfig();
    applyEngineKnobs(*e);
    module().engine = std::move(e);
    physicsInit();
}

}  // namespace gl

using namespace gl;

void setHeadlessBackend(int headless) {
    // installHooks returns at once after its first run, so several entry points can call it
    // without caring which comes first.
    installHooks();
    module().headless = headless != 0;
}

bool isEngineValid() { return module().engine != nullptr; }

void destroyEngine() {
    abandonTextureLoads();
    teardownEngine();
}


namespace {
// Shared by the three create calls. It records a flag and a size on the engine; without an engine
// it logs and changes nothing.
void makeSwapChain(uint32_t width, uint32_t height) {
    gfx::Engine* e = module().engine.get();
    if (!e) {
        pkgLogf(3, "createSwapChain: no engine (createEngine comes first)");
        return;
    }
    // One pair at a time: the previous swap chain and renderer are released first.
    e->hasSwapChain = true;
    e->swapChainSize[0] = width;
    e->swapChainSize[1] = height;
}
}  // namespace

void createSwapChainHeadless(int width, int height) {
    // Negative sizes become 0 before the cast, as -1 would otherwise turn into 4294967295.
    makeSwapChain(width > 0 ? static_cast<uint32_t>(width) : 0, height > 0 ? static_cast<uint32_t>(height) : 0);
}
// The window argument is ignored and the size stays 0 by 0, so test hasSwapChain, not the size, to
// learn whether a swap chain exists.
void createSwapChain(void*) { makeSwapChain(0, 0); }
void createSwapChainNoPresent(void*) { makeSwapChain(0, 0); }
void destroySwapChain(void) {
    if (gfx::Engine* e = module().engine.get()) e->hasSwapChain = false;
}

bool pkgCreateSwapChain(void* nativeWindow) {
    createSwapChain(nativeWindow);
    // createSwapChain returns nothing, so success is read back from the flag; it is false when
    // there is no engine.
    return module().engine && module().engine->hasSwapChain;
}
// Clears the ready flag and leaves hasSwapChain as it was; pkgSetViewport sets the flag again.
void pkgDestroySwapChain(void) { module().isReadyToRender = false; }
float pkgSceneRenderScale(void) { return getCurrentRenderScale(); }

void pkgSetViewport(unsigned width, unsigned height) {
    installHooks();
    Module& m = module();
    m.viewportWidth = width;
    m.viewportHeight = height;
    setViewport(width, height);
    m.isReadyToRender = true;
}


bool vuvoziHasPhysics(void) { return true; }
bool vuvoziHasLightmapBake(void) { return false; }

uint64_t vulkanFramesIssued(void) { return renderPathRecord().framesIssued; }
// Zeroes each output that was passed and returns false, so a caller that ignores the result still
// reads zeros. Null outputs are skipped.
bool vulkanDeviceHandles(uint64_t* out1, uint64_t* out2, uint64_t* out3, uint64_t* out4, int32_t* outInt) {
    for (uint64_t* p : {out1, out2, out3, out4}) {
        if (p) *p = 0;
    }
    if (outInt) *outInt = 0;
    return false;
}
// From here to the end, queries answer 0 and setters ignore their argument.
uint32_t vulkanQueueCount(void) { return 0; }
uint64_t vulkanQueue(uint32_t) { return 0; }
uint32_t vulkanGuestBindingFeatures(void) { return 0; }
uint64_t vulkanFrameTimelineSemaphore(void) { return 0; }
uint64_t vulkanWaitFrameTimeline(uint64_t) { return 0; }
uint64_t takeFrameFence(void) { return 0; }
void vulkanSetPresenter(void*) {}
void vulkanSetQueueLock(void*) {}
void createRenderTargetExternalImage(void*) {}
void setWindowPixelFormat(uint32_t) {}
