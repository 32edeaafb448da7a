// The engine's lifetime and the host-facing calls of the 3D layer.
#include <gl/gl.h>

#include <core/log.h>

#include "module.h"
#include "texture_loads.h"

namespace gl {

// Keeps the 3D layer's state on one shared module record. Creating an engine first tears down the
// old one, and teardown clears visibility and scenes before releasing the engine itself. The host
// calls read or set that record, except the tick, which polls texture loads, and the empty stubs.
void teardownEngine() {
    Module& m = module();
    destroyAllVisibility();
    m.currentScene = nullptr;
    m.scenes.clear();
    m.nullScene = gfx::SceneStruct{};
    m.nullScene.hasView = m.nullScene.hasScene = m.nullScene.hasSkybox = false;
    m.lastPerspScale = 0.0f;
    m.engine.reset();
}

void createEngineRecords() {
    teardownEngine();
    module().engine = std::make_unique<gfx::Engine>();
}

}  // namespace gl

using namespace gl;

void setHeadlessBackend(int headless) { module().headless = headless != 0; }

bool isEngineValid() { return module().engine != nullptr; }

void destroyEngine() {
    // Loads are abandoned while the engine still exists, since the teardown releases it.
    abandonTextureLoads();
    teardownEngine();
}

void updateFrame(int64_t) {}

void glbTick() { pollTextureLoads(); }

void createSwapChainHeadless(int width, int height) {
    gfx::Engine* e = module().engine.get();
    if (!e) return;
    // One pair at a time: the previous swap chain and renderer are released first.
    e->hasSwapChain = width > 0 && height > 0;
    // One side at 0 or below zeroes both, so 1280 by 0 is stored as 0 by 0.
    e->swapChainSize[0] = e->hasSwapChain ? static_cast<uint32_t>(width) : 0;
    e->swapChainSize[1] = e->hasSwapChain ? static_cast<uint32_t>(height) : 0;
}

void pkgSetViewport(unsigned width, unsigned height) {
    Module& m = module();
    m.viewportWidth = width;
    m.viewportHeight = height;
    setViewport(width, height);
    m.isReadyToRender = true;
}

void glbShutdownWorld() {}
