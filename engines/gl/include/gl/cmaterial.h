#pragma once
/*
 * Materials, material instances and textures of the 3D layer.
 *
 * Materials are made from compiled material packages (as Debian's matc writes them); the layer
 * reads the package itself and refuses a malformed package, or one without shader code for the
 * running backend, with one error line and -1. The same bytes again give the same material
 * without a second parse. Instances are parameter stores: values, sampler bindings (texture and
 * sampler word), depth, culling and stencil state. Textures are records of size, levels and
 * format; pixels are checked and counted but not kept.
 *
 * Ids are indices handed out from 0 and never reused while the engine lives; -1 (4294967295 as
 * unsigned) is failure. Ids that name nothing, or a freed slot, are ignored by every setter.
 * Releasing an instance or texture still in use defers the free to a later sweep. Main thread only.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registries and packages. */
int32_t createMaterial(const uint8_t* bytes, size_t size);
int32_t createMaterialInstance(uint32_t material);
int32_t createMaterialInstanceFromBytes(const uint8_t* bytes, size_t size);
bool registerNamedMaterial(const char* name, const uint8_t* bytes, size_t size);
bool hasNamedMaterial(const char* name);
int32_t createNamedMaterialInstance(const char* name);
int32_t createNamedMaterialInstanceFromBytes(const char* name, const uint8_t* bytes, size_t size);
/// Sets the material instance of one primitive of the entity's renderable.
void setMaterial(uint32_t entity, uint32_t materialInstance, uint32_t primitive);
/// A new instance id naming the primitive's instance; -1 without renderable, primitive or instance.
int32_t getMaterial(uint32_t entity, uint32_t primitive);

/* Parameters and render state. */
void setUniformFloat(uint32_t instance, const char* name, float value);
void setUniformInt(uint32_t instance, const char* name, int32_t value);
void setUniformBoolean(uint32_t instance, const char* name, bool value);
/// 2, 3 or 4 floats set a float2, float3 or float4; any other count does nothing.
void setUniformArray(uint32_t instance, const char* name, const float* values, uint32_t count);
void setUniformRgb(uint32_t instance, const char* name, uint32_t rgb);
void setUniformRgba(uint32_t instance, const char* name, uint32_t rgba);
/// Binds a texture to a sampler parameter; wrap modes 0 clamp, 1 repeat, 2 mirrored repeat.
void setUniformTexture(uint32_t instance, const char* name, uint32_t texture, uint8_t wrapS, uint8_t wrapT);
void setUniformNull(uint32_t instance, const char* name);
void setMaterialDepthTest(uint32_t instance, bool enabled);
void setMaterialDepthWrite(uint32_t instance, bool enabled);
/// 0 none, 1 front faces, anything else back faces.
void setMaterialCulling(uint32_t instance, uint8_t mode);
void setMaterialStencil(uint32_t instance, bool write, uint8_t compare, uint8_t reference, uint8_t depthStencilPass,
                        uint8_t stencilFail, uint8_t depthFail, uint8_t readMask, uint8_t writeMask);
void setTextureAnisotropy(float anisotropy);
void setHostTextureAnisotropy(float anisotropy);
void setTextureMaxSize(uint32_t size);
void setHostTextureMaxSize(uint32_t size);
void clearMaterialTypeCache(void);

/* Freeing. */
void destroyMaterialInstance(uint32_t instance);
void destroyTexture(uint32_t texture);
void markTextureEngineHeld(uint32_t texture);
void sweepOrphanedResources(void);

/* Shader precompilation: without a shader compiler a batch completes at the next poll. */
bool precompileShaders(uint32_t scene);
bool precompileShadersReady(void);
void precompileHintSun(bool shadows, bool sampler2D);

/* The material archive: zstd frames of named blobs. A malloc'd copy of the blob, or null. */
uint8_t* readMaterialArchive(const uint8_t* bytes, size_t size, const char* name, size_t* outSize);
/// An instance of the named built-in material (from the host's "materials.bin"); 0xFFFFFFFF when none.
uint32_t pkgBuiltinMaterial(const char* name);
/// pkgBuiltinMaterial with the archive given (the host's copy of "materials.bin", may be null).
uint32_t builtinMaterialFrom(const char* name, const uint8_t* archive, size_t size);

/* Textures. */
/// selector 0 RGBA8, 1 R8, 2 RG8, 3 RGB8, other RGBA8; one level.
int32_t createEmptyTexture(uint32_t width, uint32_t height, uint8_t selector);
/// channels 1..4; count must cover channels x width x height; sides up to 16384.
int32_t createTexturePixels(uint32_t width, uint32_t height, uint8_t channels, const uint8_t* pixels, uint32_t count,
                            bool srgb);
/// Uploads a rectangle of level 0; count must cover width x height x the texture's channels.
void updateTexturePixels(uint32_t texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                         const uint8_t* pixels, uint32_t count);
int32_t createTextureFromRGBA(const uint8_t* pixels, uint32_t width, uint32_t height);
/// Replaces level 0; a new size rebuilds the record in place, so bindings follow the id.
void updateTextureFromRGBA(uint32_t texture, const uint8_t* pixels, uint32_t width, uint32_t height);
/// A KTX2 container made at once; flags bit 1 ignores the size cap.
int32_t createTextureFromKtx2Flags(const uint8_t* bytes, size_t size, uint32_t flags);
uint32_t getTextureLevels(int32_t texture);

/* Textures from platform sources (hosts with a camera or a video); the headless host calls none.
 * The sources are recorded by address and never read. */
/// Called once when the layer is done with a bitmap's pixels, also when the bitmap is refused.
typedef void (*TextureRelease)(void* pixels, size_t size, void* user);
/// flags bit 0: linear RGBA8 instead of sRGB; stride is the row length in bytes (at least width x 4).
int32_t createTextureFromBitmap(void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                                TextureRelease release, void* user, uint32_t flags);
/// Uploads level 0; selector 0 RGBA, 1 R, 2 RG, 3 RGB (other RGBA); rowLength in pixels, 0 = width.
void updateTextureFromBitmap(uint32_t texture, const uint8_t* pixels, size_t count, uint8_t selector,
                             uint32_t rowLength);
int32_t createExternalTexture(void);
/// Points an external texture at a platform image.
void updateTextureFromBuffer(uint32_t texture, void* image);
int32_t importTexture(uintptr_t handle, uint32_t width, uint32_t height);
/// An OpenGL-only path: refused on the Vulkan backend.
int32_t importTexture16F(uintptr_t handle);
/// An OpenGL-only path: refused on the Vulkan backend.
int32_t createTextureFromStream(void* stream);

#ifdef __cplusplus
}
#endif
