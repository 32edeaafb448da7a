#pragma once
// Texture helpers shared by the texture operations and the asynchronous loads.
#include <cstddef>
#include <cstdint>

#include "gfx.h"

namespace gl {

/// True for a KTX2 identifier with at least the 80-byte header.
bool isKtx2(const uint8_t* bytes, size_t size);
/// Reads a KTX2 container into a texture record; its id, or -1 (with a line for a bad level).
int32_t readKtx2(const uint8_t* bytes, size_t size, uint32_t flags);

/// Which format HDR light pages are made in: automatic or forced by the process setting.
enum class HdrPageSetting : uint8_t { Automatic, Astc, Bc6h, Half };
/// The setting a value of VUVOZI_LIGHTMAP_HDR gives (null: unset).
HdrPageSetting hdrPageSettingFrom(const char* value);
/// The level cap a value of VUVOZI_LIGHTMAP_MIPS gives: -1 unset or empty, non-numeric 0.
int32_t lightmapMipsFrom(const char* value);
/// VUVOZI_LIGHTMAP_MIPS, read once per process.
int32_t lightmapMipsKnob();
/// Levels the baked sun samples under the lightmap level cap: unset (-1) keeps them, 0 gives 1,
/// n > 0 caps at n; never below 1.
uint32_t lightmapSunLevels(uint32_t levels, int32_t mipsKnob);
/// The anisotropy a value of VUVOZI_LIGHTMAP_ANISO gives: 1..16, else (unset, out of range or
/// unparsable) 8.
int32_t lightmapAnisoFrom(const char* value);
/// The sampler word of lightmap pages: clamp to edge, linear magnification, mipmapped
/// minification unless the level cap is 0, anisotropy only with mipmaps and an anisotropy knob above 1.
uint32_t lightmapPageSampler(int32_t mipsKnob, int32_t anisoKnob, float textureAnisotropy);
/// The format of an HDR page under a setting (the record engine takes BC6H, so automatic is BC6H).
gfx::TextureFormat hdrPageFormat(HdrPageSetting setting);
/// readKtx2 with the page knobs given instead of read from the environment.
int32_t readKtx2With(const uint8_t* bytes, size_t size, uint32_t flags, int32_t mipsKnob, HdrPageSetting hdr);
/// Forgets the channel counts of pixel textures (engine teardown).
void forgetTextureChannels();

}  // namespace gl
