// Textures from platform sources: bitmaps handed over with a release function, external images,
// imported handles and video streams. Sources are recorded by address, never read.
#include <gl/cmaterial.h>

#include <core/byte_reader.h>
#include <core/log.h>

#include "materials.h"
#include "module.h"

namespace {

using gfx::TextureFormat;

/// An external texture record (one level, sampled through the external sampler).
int32_t appendExternal(uint32_t width, uint32_t height, TextureFormat format, uintptr_t source) {
    const int32_t id = gl::appendTexture(width, height, 1, format);
    // Without an engine appendTexture gives -1, so past this test the engine exists and the record
    // just added can be fetched by its id.
    if (id < 0) return -1;
    gfx::TextureRecord* t = gl::module().engine->textures.get(static_cast<uint32_t>(id));
    t->sampler = static_cast<uint8_t>(gfx::SamplerType::SamplerExternal);
    // appendTexture starts the count at 1; an external texture has received nothing yet, so it
    // starts again from 0.
    t->uploads = 0;
    t->source = source;
    return id;
}

// Callers ask this first and return -1 on true, so on Vulkan the message is logged even when the
// handle or stream is null.
bool refusedOnVulkan(const char* what) {
    if (gl::materialBackend() != gl::Backend::Vulkan) return false;
    pkgPrintf("[vuvozi-gl] %s is an OpenGL path: not available on the Vulkan backend\n", what);
    return true;
}

gfx::TextureRecord* liveTexture(uint32_t id) {
    gfx::Engine* e = gl::module().engine.get();
    return e ? e->textures.get(id) : nullptr;
}

}  // namespace

int32_t createTextureFromBitmap(void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                                TextureRelease release, void* user, uint32_t flags) {
    uint64_t bytes = 0;
    const bool sized = core::checkedMul(uint64_t{stride}, height, bytes);
    int32_t id = -1;
    // A row may be longer than its pixels but not shorter: 100 pixels wide needs a stride of at
    // least 400 bytes. The product is taken in 64 bits so a huge width cannot wrap and pass.
    if (!pixels || width == 0 || height == 0 || width > gl::kMaxTextureSide || height > gl::kMaxTextureSide ||
        uint64_t{stride} < uint64_t{width} * 4 || !sized) {
        pkgLogf(3, "[vuvozi-gl] createTextureFromBitmap refused: %ux%u with a row of %u bytes", width, height, stride);
    } else {
        id = gl::appendTexture(width, height, gl::fullMipLevels(width, height),
                               flags & 1u ? TextureFormat::RGBA8 : TextureFormat::SRGB8_A8);
    }
    // Nothing keeps the pixels: they go back to their owner at once, made or refused.
    if (release && pixels) release(pixels, static_cast<size_t>(bytes), user);
    return id;
}

// Checks the update and counts it in the record; the pixels themselves are not read. External
// textures and render targets are left alone.
void updateTextureFromBitmap(uint32_t texture, const uint8_t* pixels, size_t count, uint8_t selector,
                             uint32_t rowLength) {
    gfx::TextureRecord* t = liveTexture(texture);
    if (!t || !pixels || t->renderTarget || t->sampler == static_cast<uint8_t>(gfx::SamplerType::SamplerExternal)) {
        return;
    }
    // Selector 0 is four channels and 1 to 3 are that many, the same order createEmptyTexture uses
    // for its formats; larger selectors count as four.
    static constexpr uint64_t kChannels[] = {4, 1, 2, 3};
    const uint64_t channels = selector < 4 ? kChannels[selector] : 4;
    // The row length is in pixels, not bytes, and 0 means tightly packed rows.
    const uint64_t row = rowLength == 0 ? t->width : rowLength;
    if (row < t->width) return;
    // The last row needs only its own pixels, not a whole stride.
    const uint64_t need = (row * (t->height - 1) + t->width) * channels;
    // For 100x10 with a row length of 128 and four channels, (128 * 9 + 100) * 4 = 5008 bytes are
    // enough, where ten whole rows would take 5120.
    if (count < need) return;
    ++t->uploads;
}

// Starts as 0x0 with no source; updateTextureFromBuffer later sets the source but leaves the size
// as it is.
int32_t createExternalTexture(void) { return appendExternal(0, 0, TextureFormat::RGBA8, 0); }

void updateTextureFromBuffer(uint32_t texture, void* image) {
    gfx::TextureRecord* t = liveTexture(texture);
    // Only textures made through appendExternal take a new source; on others the call does
    // nothing.
    if (!t || t->sampler != static_cast<uint8_t>(gfx::SamplerType::SamplerExternal)) return;
    t->source = reinterpret_cast<uintptr_t>(image);
    ++t->uploads;
}

// Only the upper limit is checked for the sides, so 0x0 is accepted, as the other external
// textures have it.
int32_t importTexture(uintptr_t handle, uint32_t width, uint32_t height) {
    if (handle == 0 || width > gl::kMaxTextureSide || height > gl::kMaxTextureSide) {
        pkgLogf(3, "[vuvozi-gl] importTexture refused: handle %ju, %ux%u", static_cast<uintmax_t>(handle), width,
                  height);
        return -1;
    }
    return appendExternal(width, height, TextureFormat::RGBA8, handle);
}

int32_t importTexture16F(uintptr_t handle) {
    if (refusedOnVulkan("importTexture16F (an OES external texture: a camera, a video)")) return -1;
    if (handle == 0) return -1;
    return appendExternal(0, 0, TextureFormat::RGB16F, handle);
}

int32_t createTextureFromStream(void* stream) {
    if (refusedOnVulkan("createTextureFromStream (a SurfaceTexture video stream)")) return -1;
    if (!stream) return -1;
    return appendExternal(0, 0, TextureFormat::RGBA8, reinterpret_cast<uintptr_t>(stream));
}
