#pragma once
/*
 * crender: render textures and render views of the 3D layer. A render texture is a texture id of
 * the texture registry made for drawing into (2D or cube, LDR or HDR, or a prefiltered HDR
 * environment cube); a render view draws a scene into one from an entity's point of view.
 * Refusals answer 0xFFFFFFFF (textures) or 0 (views). Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// flags: bit 0 cube (height = width), bit 1 HDR, bit 2 prefiltered (flags 7, power-of-two edge 16..4096).
/// Sides 1..4096; sampleCount 0 means 256, at most 2048 (prefiltered only).
uint32_t createRenderTexture(uint32_t width, uint32_t height, uint32_t flags, uint32_t sampleCount);
/// layers: the view's visible layers; flags bit 0: no shadows. Degrees; 0 on refusal.
uint32_t createRenderView(uint32_t scene, uint32_t texture, uint32_t entity, uint8_t layers, float fov,
                          float nearPlane, float farPlane, uint32_t flags);
/// interval 0 means 1; faces per update 1..6. Restarts the view's frame counter.
void setRenderViewOptions(uint32_t view, bool enabled, uint32_t interval, uint32_t facesPerUpdate);
/// fov outside (0, 180) means 60, near 0 or less 0.01, far not above near 1000; a cube keeps 90.
void setRenderViewProjection(uint32_t view, float fov, float nearPlane, float farPlane);
void destroyRenderView(uint32_t view);
bool isRenderTexture(uint32_t texture);
bool isPrefilteredRenderTexture(uint32_t texture);
/// A texture went: the views drawing into it (and a prefiltered cube's source) go with it.
void renderViewsTextureGone(uint32_t texture);

#ifdef __cplusplus
}
#endif
