#pragma once
/*
 * crender_path: the frame path of hosts that draw (the headless host calls none of it). Frames
 * begin on the swap chain's renderer, the open scene is rendered with its render views and
 * overlays, pixel reads are queued and answered after a rendered frame, and the stereo path
 * renders one frame for two eyes. The renderer here draws nothing: a rendered frame is recorded,
 * and a read answers the cleared target it would read (zero bytes of the right size).
 * Every read is answered exactly once: with pixels, or (user, null, 0, 0) when refused. Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Receives a read's RGBA8 rows (valid during the call only), or null, 0, 0 when refused.
typedef void (*GlReadDone)(void* user, const uint8_t* pixels, uint32_t width, uint32_t height);

/// Runs pending prefilters, then begins a frame; false without a swap chain or when the frame is skipped.
bool beginFrame(void);
/// Renders one frame of the open scene after beginFrame (time in milliseconds).
void render(uint64_t timeMs);
/// Waits until the renderer is idle (nothing to wait for here).
void finishFrame(void);
/// One frame of that scene's view; false for an unknown scene, one without a view, no swap chain or a skipped frame.
bool renderScene(uint32_t scene);
/// As renderScene, drawing only the clear: the scene stays off its view until it is opened again.
bool clearRender(uint32_t scene);
/// Queued for the open scene's id; refused at once otherwise (or without engine or swap chain).
void readPixels(int32_t scene, GlReadDone done, void* user);
/// Queued for a rectangle of a render texture (face < 6 on cubes, 0 otherwise); refused at once otherwise.
void readRenderTexturePixels(uint32_t texture, uint32_t face, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t height, GlReadDone done, void* user);
/// Wraps a platform texture as the open scene's render target; false (with a line) without an open scene.
bool createRenderTarget(uint32_t width, uint32_t height, uint64_t nativeTexture);

/* Stereo: eye render targets on platform textures and one frame rendered for both eyes. */
void setVREyeBufferSrgb(bool srgb);
bool hasEyeRenderTargets(void);
/// The eye target's index; 0xFFFFFFFF (with a line) without engine or for a null texture.
uint32_t createEyeRenderTarget(uint64_t nativeTexture, uint32_t width, uint32_t height, bool srgb);
void destroyEyeRenderTargets(void);
/// Renders the open scene once per eye whose index names a target; the caller begins the frame.
void renderStereo(uint64_t timeMs, uint32_t leftIndex, uint32_t rightIndex, const float leftEye[16],
                  const float rightEye[16], const double leftProjection[16], const double rightProjection[16],
                  double nearPlane, double farPlane, uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif
