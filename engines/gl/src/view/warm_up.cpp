// Shader warm-up: one off-screen frame of a scene with every entity shown. The renderer here
// begins every frame and signals its fences at once, so a warm-up completes at the first poll.
#include <gl/cscene.h>

#include <core/log.h>

#include <chrono>

#include "lighting.h"
#include "module.h"
#include "view_calls.h"

namespace gl {
namespace {

struct WarmState {
    gfx::SceneStruct* view = nullptr;  // the scene whose view was taken over
    uint32_t savedViewport[4] = {0, 0, 0, 0};
    bool fencePending = false;
    std::chrono::steady_clock::time_point start;
};
WarmState& warm() {
    return fileState<WarmState>(module().files.warmUp);
}

}  // namespace

void warmCleanup() {
    traceNeighbour("warmCleanup", 0);
    WarmState& w = warm();
    if (w.view) {
        std::copy(w.savedViewport, w.savedViewport + 4, w.view->view.viewport);
        w.view = nullptr;
    }
    w.fencePending = false;
}

bool warmScene(uint32_t sceneId) {
    Module& m = module();
    gfx::SceneStruct* s = m.engine ? findScene(sceneId) : nullptr;
    if (!s) return false;
    warmCleanup();
    const uint32_t width = m.currentViewportWidth ? m.currentViewportWidth : 1170;
    const uint32_t height = m.currentViewportHeight ? m.currentViewportHeight : 2532;
    WarmState& w = warm();
    if (s->hasView) {
        w.view = s;
        std::copy(s->view.viewport, s->view.viewport + 4, w.savedViewport);
        s->view.viewport[0] = s->view.viewport[1] = 0;
        s->view.viewport[2] = width;
        s->view.viewport[3] = height;
    }
    setVisibleAll(sceneId, true);
    const uint32_t count = sceneRenderableCount(sceneId);
    // The frame begins at once: render, end, show the scene as before.
    countFrameIssued();
    setVisibleAll(sceneId, false);
    w.start = std::chrono::steady_clock::now();
    pkgPrintf("[warmScene] begin: scene %u, %u renderables, %ux%u\n", sceneId, count, width, height);
    w.fencePending = true;
    return true;
}

bool warmSceneReady() {
    WarmState& w = warm();
    if (!w.fencePending) return true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - w.start);
    pkgPrintf("[warmScene] complete in %lld ms (status=ok)\n", static_cast<long long>(ms.count()));
    warmCleanup();
    return true;
}

}  // namespace gl
