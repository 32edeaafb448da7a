#include <gl/gl.h>

#include "texture_loads.h"

namespace {
int g_headless = 0;
unsigned g_viewport[2] = {0, 0};
}  // namespace

void setHeadlessBackend(int headless) { g_headless = headless; }
bool isEngineValid() { return false; }
void destroyEngine() { abandonTextureLoads(); }
void updateFrame(int64_t) {}
void glbTick() { pollTextureLoads(); }
void createSwapChainHeadless(int, int) {}
void pkgSetViewport(unsigned width, unsigned height) {
    g_viewport[0] = width;
    g_viewport[1] = height;
}

void glbShutdownWorld() {}
