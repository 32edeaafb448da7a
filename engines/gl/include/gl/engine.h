#pragma once
/*
 * The 3D engine's capability queries, swap-chain calls and the platform hooks that have no work
 * on this platform. There is no GPU: swap chains and renderers are records of their size, and
 * the platform hooks answer "none". Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Capability queries: physics is built in, light-map baking is not.
bool vuvoziHasPhysics(void);
bool vuvoziHasLightmapBake(void);

/// A swap chain for a native window and its renderer; the previous pair is released first. Ignored without an engine.
void createSwapChain(void* nativeWindow);
void createSwapChainNoPresent(void* nativeWindow);
/// Releases the swap chain and renderer (only forgets them without an engine).
void destroySwapChain(void);

/// Host-facing: createSwapChain's result (true when a swap chain exists afterwards).
bool pkgCreateSwapChain(void* nativeWindow);
/// Host-facing: marks the layer as not ready to render; the swap chain stays.
void pkgDestroySwapChain(void);
/// The open scene's render scale, 1 when none is open.
float pkgSceneRenderScale(void);

/// Frames ended through any renderer since the engine was made (recorded: nothing is drawn); 0
/// without an engine.
uint64_t vulkanFramesIssued(void);
/// Writes zeros; false.
bool vulkanDeviceHandles(uint64_t* out1, uint64_t* out2, uint64_t* out3, uint64_t* out4, int32_t* outInt);
uint32_t vulkanQueueCount(void);
uint64_t vulkanQueue(uint32_t index);
uint32_t vulkanGuestBindingFeatures(void);
uint64_t vulkanFrameTimelineSemaphore(void);
uint64_t vulkanWaitFrameTimeline(uint64_t value);
uint64_t takeFrameFence(void);
void vulkanSetPresenter(void* presenter);
void vulkanSetQueueLock(void* lock);
void createRenderTargetExternalImage(void* image);
void setWindowPixelFormat(uint32_t format);

#ifdef __cplusplus
}
#endif
