#pragma once
// Internal side of the material unit: the backend seam, in-use tests, read-back for tests and the
// texture helpers the loads share.
#include <cstdint>
#include <string>

#include "gfx.h"

namespace gl {

/// The renderer backend packages are tested against; the headless host runs the no-op backend.
enum class Backend : uint8_t { Noop, OpenGL, Vulkan, Metal };
void setMaterialBackend(Backend backend);
Backend materialBackend();

/// The instance an id names (following ids made by getMaterial); null when none or freed.
gfx::MaterialInstanceRecord* materialInstanceRecord(uint32_t id);
bool materialInstanceInUse(uint32_t id);
bool textureInUse(uint32_t id);
/// Material parses made so far in this process (a repeated package makes none).
uint64_t materialParseCount();
/// Batches queued and not yet completed.
uint32_t precompilePending();
/// Queues the current variant set of a material made outside createMaterial (the model loader's
/// provider materials); variants already queued for it are skipped.
void precompileMaterial(gfx::MaterialRecord& material);
/// The texture bound under a sampler name of the instance held at that address; -1 when the
/// registry holds no such instance or nothing is bound under the name.
int32_t materialInstanceTexture(const gfx::MaterialInstanceRecord* instance, const char* name);

float textureAnisotropy();
/// The texture size cap; 0 for none.
uint32_t textureMaxSize();
/// Appends a texture record with its full mip chain when mipmapped; its id, -1 without engine.
int32_t appendTexture(uint32_t width, uint32_t height, uint32_t levels, gfx::TextureFormat format);
/// Levels of a full mip chain of that size.
uint32_t fullMipLevels(uint32_t width, uint32_t height);
/// Sun shadow sampling quality a value of VUVOZI_SHADOW_HARD gives: 0 hard when it starts with '1', else 1 low.
uint8_t shadowSamplingFrom(const char* value);
/// VUVOZI_SHADOW_HARD, read once per process; recorded on every material made.
uint8_t sunShadowSampling();
/// The largest side a texture may have.
constexpr uint32_t kMaxTextureSide = 16384;

}  // namespace gl
