// The 2D texture table: images decoded with stb_image (the header is read first, so a small file
// that claims a huge image is refused before any pixel memory is taken), raw RGBA textures, the
// white texture and dynamic textures. The GPU layer gets each image's size and level count; no
// pixels are kept.
#include "engine.h"

#include <core/log.h>

#include <algorithm>
#include <cstring>

#include "gpu.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace c2d {

// Handles are indices into the table, and 0 is never live. The pointer leads into a vector, so it
// must not be held across allocateTexture, which may move the records.
Texture2D* liveTexture(int32_t t) {
    Engine& g = engine();
    return t >= 1 && size_t(t) < g.textures.size() && g.textures[size_t(t)].alive ? &g.textures[size_t(t)] : nullptr;
}

// Counts halvings of the larger side down to 1, plus the full image, up to 16: 300 x 100 gives 9
// levels.
int32_t mipLevelCount(int32_t w, int32_t h, bool mipmaps) {
    if (!mipmaps || (w <= 1 && h <= 1)) return 1;
    int32_t largest = std::max(w, h), levels = 1;
    while (largest > 1 && levels < 16) {
        largest >>= 1;
        ++levels;
    }
    return levels;
}

void premultiply(const uint8_t* in, size_t pixelCount, uint8_t* out) {
    for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t* p = in + 4 * i;
        uint8_t* q = out + 4 * i;
        const unsigned a = p[3];
        // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Each byte is
        // read before it is written, so in and out may be the same buffer.
        for (int c = 0; c < 3; ++c) q[c] = a == 255 ? p[c] : uint8_t((p[c] * a + 127) / 255);
        q[3] = p[3];
    }
}

// Writes levels 1 and up back to back, without level 0. For 4 x 2 with 3 levels that is 2 x 1 and
// 1 x 1, 12 bytes in all.
void buildMipChain(const uint8_t* level0, int32_t w, int32_t h, int32_t levels, std::vector<uint8_t>& out) {
    out.clear();
    size_t total = 0;
    for (int32_t l = 1, lw = w, lh = h; l < levels; ++l) {
        lw = std::max(1, lw / 2);
        lh = std::max(1, lh / 2);
        total += size_t(lw) * size_t(lh) * 4;
    }
    // Sized in full before filling, because src later points into out and a resize would leave it
    // dangling.
    out.resize(total);
    const uint8_t* src = level0;
    int32_t sw = w, sh = h;
    size_t at = 0;
    for (int32_t l = 1; l < levels; ++l) {
        const int32_t dw = std::max(1, sw / 2), dh = std::max(1, sh / 2);
        uint8_t* dst = out.data() + at;
        for (int32_t y = 0; y < dh; ++y) {
            // Clamped for a side that is already 1, where both samples fall on the same row.
            const int32_t y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
            for (int32_t x = 0; x < dw; ++x) {
                const int32_t x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
                for (int c = 0; c < 4; ++c) {
                    const unsigned s = src[(size_t(y0) * sw + x0) * 4 + c] + src[(size_t(y0) * sw + x1) * 4 + c] +
                                       src[(size_t(y1) * sw + x0) * 4 + c] + src[(size_t(y1) * sw + x1) * 4 + c];
                    // The 2 rounds the average of four: a sum of 42 gives 11.
                    dst[(size_t(y) * dw + x) * 4 + c] = uint8_t((s + 2) / 4);
                }
            }
        }
        // Each level is filtered from the one just written, not from level 0.
        src = dst;
        at += size_t(dw) * size_t(dh) * 4;
        sw = dw;
        sh = dh;
    }
}

namespace {

int32_t allocateTexture() {
    Engine& g = engine();
    // Slot 0 is a placeholder, which leaves 0 free to mean no texture. Slots are only appended, so
    // a destroyed handle isn't handed out again until destroyAllTextures empties the table.
    if (g.textures.empty()) g.textures.emplace_back();
    g.textures.emplace_back();
    return int32_t(g.textures.size() - 1);
}

void releaseImage(Texture2D& t) {
    if (engine().headless) return;
    gpu::destroy(t.view);
    gpu::destroy(t.image);
    // Zero marks a record without an image, which ensureWhiteTextureUploaded and
    // textureUploadDynamic test for.
    t.view = t.image = 0;
}

/// A GPU image and its texture view for the record.
void makeImage(Texture2D& t, int32_t levels, gpu::ImageUsage usage, const char* label, const char* viewLabel) {
    gpu::ImageDesc desc;
    desc.width = t.width;
    desc.height = t.height;
    desc.levels = levels;
    desc.usage = usage;
    desc.label = label;
    t.image = gpu::makeImage(desc);
    t.view = gpu::makeView(t.image, gpu::ViewKind::Texture, viewLabel);
}

}  // namespace

// Fills an allocated slot. A caller replacing an image must release the old one first, as
// makeImage overwrites its ids.
void storeTexture(int32_t handle, const uint8_t*, int32_t w, int32_t h, bool mipmaps) {
    Texture2D& t = engine().textures[size_t(handle)];
    t.alive = true;
    t.width = w;
    t.height = h;
    // Headless, or made before the engine's set-up: the record alone.
    if (engine().headless || !gpu::isSetUp()) return;
    // The pixels would be premultiplied and filtered into their levels here on a device; the
    // recording layer keeps no pixels, so only the image's shape reaches it.
    makeImage(t, mipLevelCount(w, h, mipmaps), gpu::ImageUsage::Immutable, "vuvozi2d-texture", "vuvozi2d-texture-view");
}

void destroyAllTextures() {
    Engine& g = engine();
    // Reset with the table, since handles start again from 1 and the old number could then name
    // another texture.
    g.whiteTexture = 0;
    for (Texture2D& t : g.textures)
        if (t.alive) releaseImage(t);
    g.textures.clear();
}

void ensureWhiteTextureUploaded() {
    Engine& g = engine();
    Texture2D* t = liveTexture(g.whiteTexture);
    // c2dWhiteTexture makes only a record, so the image is added here. Once it exists, further
    // calls do nothing.
    if (g.headless || !t || t->image != 0) return;
    static const uint8_t kWhite[4] = {255, 255, 255, 255};
    storeTexture(g.whiteTexture, kWhite, 1, 1, false);
}

int32_t textureCreateDynamic(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    // Reserves the record and its size only; the image is made by the first textureUploadDynamic.
    const int32_t h = allocateTexture();
    Texture2D& t = engine().textures[size_t(h)];
    t.alive = true;
    t.width = width;
    t.height = height;
    return h;
}

void textureUploadDynamic(int32_t handle, const uint8_t* pixels, int32_t rows, int32_t levels) {
    Texture2D* t = liveTexture(handle);
    if (engine().headless || !t || !pixels || rows <= 0) return;
    // Levels are dropped while either side would shift to zero: 2048 x 512 keeps at most 10, as
    // 512 >> 9 is 1. mipLevelCount goes by the larger side instead and would give 12.
    int32_t n = std::clamp(levels, 1, 16);
    while (n > 1 && ((t->width >> (n - 1)) == 0 || (t->height >> (n - 1)) == 0)) --n;
    if (t->image == 0) makeImage(*t, n, gpu::ImageUsage::Dynamic, "vuvozi2d-atlas", "vuvozi2d-atlas-view");
    // Only the rows the caller holds are handed over; the rest of the image keeps what it had.
    gpu::updateImage(t->image, pixels, size_t(t->width) * size_t(std::min(rows, t->height)) * 4);
}

}  // namespace c2d

using namespace c2d;

extern "C" {

int32_t c2dCreateTexture(const uint8_t* bytes, int32_t length, bool mipmaps) {
    if (!bytes || length <= 0) return 0;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, length, &w, &h, &comp) || w <= 0 || h <= 0) {
        pkgPrintf("[vuvozi-2d] texture decode failed: %s\n", stbi_failure_reason());
        return 0;
    }
    // Multiplied in 64 bits, since two large int sides could overflow before the comparison.
    if (int64_t(w) * int64_t(h) > C2D_MAX_TEXTURE_PIXELS) {
        pkgPrintf("[vuvozi-2d] texture decode failed: %d x %d is above %d pixels\n", w, h, C2D_MAX_TEXTURE_PIXELS);
        return 0;
    }
    // Headless needs only the size, which the header has already given, so the pixels aren't
    // decoded.
    if (engine().headless) {
        const int32_t t = allocateTexture();
        storeTexture(t, nullptr, w, h, mipmaps);
        return t;
    }
    // The final 4 asks for RGBA output whatever channels the file has.
    stbi_uc* pixels = stbi_load_from_memory(bytes, length, &w, &h, &comp, 4);
    if (!pixels) {
        pkgPrintf("[vuvozi-2d] texture decode failed: %s\n", stbi_failure_reason());
        return 0;
    }
    // A slot is taken only after decoding succeeds, so a failed file leaves no dead record behind.
    const int32_t t = allocateTexture();
    storeTexture(t, pixels, w, h, mipmaps);
    stbi_image_free(pixels);
    return t;
}

int32_t c2dCreateTextureFromRGBA(const uint8_t* pixels, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const int32_t t = allocateTexture();
    storeTexture(t, pixels, width, height, false);
    return t;
}

void c2dUpdateTextureFromRGBA(int32_t texture, const uint8_t* pixels, int32_t width, int32_t height) {
    Texture2D* t = liveTexture(texture);
    if (!t || width <= 0 || height <= 0) return;
    // The handle stays the same, so entities that refer to it follow the new size and image.
    // Releasing comes first because storeTexture overwrites the ids.
    releaseImage(*t);
    storeTexture(texture, pixels, width, height, false);
}

int32_t c2dWhiteTexture(void) {
    Engine& g = engine();
    if (liveTexture(g.whiteTexture)) return g.whiteTexture;
    g.whiteTexture = allocateTexture();
    // The reference is taken after allocateTexture, which may have moved the table.
    Texture2D& t = g.textures[size_t(g.whiteTexture)];
    t.alive = true;
    t.width = t.height = 1;
    return g.whiteTexture;
}

int32_t c2dGetTextureWidth(int32_t texture) {
    const Texture2D* t = liveTexture(texture);
    return t ? t->width : 0;
}

int32_t c2dGetTextureHeight(int32_t texture) {
    const Texture2D* t = liveTexture(texture);
    return t ? t->height : 0;
}

void c2dDestroyTexture(int32_t texture) {
    Texture2D* t = liveTexture(texture);
    // The shared white texture can't be destroyed through this call; only destroyAllTextures drops
    // it.
    if (!t || texture == engine().whiteTexture) return;
    releaseImage(*t);
    *t = Texture2D{};
}

}  // extern "C"
