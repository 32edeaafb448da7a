// Renderer additions kept as state and plain functions: per-light and per-view soft-shadow
// parameters, the frame-skipper bypass, custom colour tables of a grading and the luminance meter
// pass that encodes a view's mean log2 luminance for auto exposure.
#include <gl/clights.h>

#include <core/log.h>

#include <algorithm>
#include <cmath>

#include "lighting.h"
#include "module.h"

namespace gl {
namespace {

// Holds shadow parameters, a grading's colour table and the frame-skipper switch as plain state,
// and does the colour arithmetic on the CPU. The setters clean their input and write it into the
// light or scene view, where shadowExtraParams later merges the two. setGradingCustomLut checks
// and stores the table whose layout applyCustomLut reads. luminanceMeter stands apart and works
// only on the buffers passed to it.
bool gFrameSkipperBypass = false;

float nonNegative(float v) { return v > 0.0f ? v : 0.0f; }  // NaN reads as 0

/// Bilinear sample of an RGBA float image at uv (clamped to the edges), level 0.
glm::vec3 sampleLinear(const float* colour, uint32_t width, uint32_t height, float u, float v) {
    // Texel centres lie at half positions, hence the shift by 0.5: in an image 4 wide, u = 0.5
    // gives x = 1.5, an even blend of texels 1 and 2. The clamp keeps x from going negative before
    // the unsigned cast.
    const float x = std::clamp(u * float(width) - 0.5f, 0.0f, float(width - 1));
    const float y = std::clamp(v * float(height) - 0.5f, 0.0f, float(height - 1));
    const uint32_t x0 = uint32_t(x), y0 = uint32_t(y);
    const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    auto at = [&](uint32_t px, uint32_t py) {
        const float* p = colour + (size_t(py) * width + px) * 4;
        return glm::vec3(p[0], p[1], p[2]);
    };
    return glm::mix(glm::mix(at(x0, y0), at(x1, y0), fx), glm::mix(at(x0, y1), at(x1, y1), fx), fy);
}

}  // namespace

bool frameSkipperBypass() { return gFrameSkipperBypass; }

// A light's override wins only when it is above zero; 0 therefore means "use the view's value" and
// cannot force a parameter to zero.
glm::vec2 shadowExtraParams(const gfx::ShadowOptions& light, const gfx::SoftShadowOptions& view) {
    return {light.extraParam0Override > 0.0f ? light.extraParam0Override : view.extraParam0,
            light.extraParam1Override > 0.0f ? light.extraParam1Override : view.extraParam1};
}

bool setGradingCustomLut(gfx::ColorGrading& grading, std::vector<float> entries, uint8_t size) {
    // The old table is dropped before any check, so a rejected one leaves the grading without a
    // table instead of with the previous one.
    grading.lut.clear();
    grading.lutSize = 0;
    if (size == 0 || entries.empty()) return true;
    // Three floats per entry: a size of 2 needs 8 entries, so 24 floats.
    const size_t expected = size_t(size) * size * size;
    if (entries.size() != expected * 3) {
        pkgLogf(2, "[grading] custom colour table of %zu entries does not match %u^3 - graded without a table",
                  entries.size() / 3, unsigned(size));
        return false;
    }
    grading.lut = std::move(entries);
    grading.lutSize = size;
    return true;
}

// Trilinear lookup that blends the eight entries around the colour. Without a table the colour
// passes through unchanged and unclamped.
glm::vec3 applyCustomLut(const glm::vec3& colour, const float* table, uint8_t size) {
    if (!table || size == 0) return colour;
    const uint32_t m = size - 1u;
    uint32_t lo[3], hi[3];
    float f[3];
    for (int c = 0; c < 3; ++c) {
        // With a size of 16, a channel of 0.3 scales to about 4.5 and blends entries 4 and 5
        // equally. At 1.0 both indices are 15 and the fraction is 0, so nothing past the table is
        // read.
        const float scaled = std::clamp(colour[c], 0.0f, 1.0f) * float(m);
        lo[c] = std::min(uint32_t(scaled), m);
        hi[c] = std::min(lo[c] + 1, m);
        f[c] = scaled - float(lo[c]);
    }
    glm::vec3 out(0.0f);
    // Each bit of corner picks the low or high index of one channel; the eight weights add up to
    // 1.
    for (int corner = 0; corner < 8; ++corner) {
        const uint32_t r = corner & 1 ? hi[0] : lo[0], g = corner & 2 ? hi[1] : lo[1], b = corner & 4 ? hi[2] : lo[2];
        const float w = (corner & 1 ? f[0] : 1.0f - f[0]) * (corner & 2 ? f[1] : 1.0f - f[1]) *
                        (corner & 4 ? f[2] : 1.0f - f[2]);
        // Red varies fastest, then green, then blue.
        const float* e = table + (size_t(r) + size_t(g) * size + size_t(b) * size * size) * 3;
        out += w * glm::vec3(e[0], e[1], e[2]);
    }
    return out;
}

void luminanceMeter(const float* colour, uint32_t width, uint32_t height, const uint32_t viewport[4],
                    uint32_t targetWidth, uint32_t targetHeight, uint8_t* out) {
    if (!colour || !out || width == 0 || height == 0 || targetWidth == 0 || targetHeight == 0) return;
    const glm::vec4 vp(float(viewport[0]) / width, float(viewport[1]) / height, float(viewport[2]) / width,
                       float(viewport[3]) / height);
    // A quarter of the source area behind one target texel, so the 4 by 4 taps spread evenly over
    // it, at -1.5 to 1.5 steps from its centre.
    const glm::vec2 tapStep(vp.z / (4.0f * targetWidth), vp.w / (4.0f * targetHeight));
    for (uint32_t ty = 0; ty < targetHeight; ++ty) {
        for (uint32_t tx = 0; tx < targetWidth; ++tx) {
            const glm::vec2 uv(vp.x + (float(tx) + 0.5f) / targetWidth * vp.z,
                               vp.y + (float(ty) + 0.5f) / targetHeight * vp.w);
            float sum = 0.0f;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    const glm::vec2 at = uv + (glm::vec2(float(i), float(j)) - 1.5f) * tapStep;
                    const glm::vec3 rgb = sampleLinear(colour, width, height, at.x, at.y);
                    const float lum = glm::dot(rgb, glm::vec3(0.2126f, 0.7152f, 0.0722f));
                    // The clamp bounds the logarithm to -16..16 and keeps black from giving minus
                    // infinity.
                    sum += std::log2(std::clamp(lum, 1.5258789e-05f, 65536.0f));
                }
            }
            // Sixteen taps sum to -256..256, and dividing by 512 and adding 0.5 maps that to 0..1.
            // A luminance of 1 gives 0.5, so v is 127.5.
            const float v = std::clamp(sum * 0.001953125f + 0.5f, 0.0f, 1.0f) * 255.0f;
            uint8_t* texel = out + (size_t(ty) * targetWidth + tx) * 4;
            // Red holds the whole part and green the fraction in 255ths, for more precision than
            // one byte: 127.5 is stored as 127 and 128.
            texel[0] = uint8_t(std::floor(v));
            texel[1] = uint8_t(std::lround((v - std::floor(v)) * 255.0f));
            texel[2] = 0;
            texel[3] = 255;
        }
    }
}

}  // namespace gl

using namespace gl;

void setLightShadowExtras(uint32_t entity, float bulbRadiusScale, float penumbraRatioScaleFactor,
                          float extraParam0Override, float extraParam1Override) {
    gfx::Engine* e = module().engine.get();
    if (!e) return;
    const auto it = e->lights.find(entity);
    if (it == e->lights.end()) return;
    gfx::ShadowOptions& o = it->second.shadow;
    o.bulbRadiusScale = nonNegative(bulbRadiusScale);
    o.penumbraRatioScaleFactor = nonNegative(penumbraRatioScaleFactor);
    // Negative or NaN overrides become 0, which shadowExtraParams treats as no override.
    o.extraParam0Override = nonNegative(extraParam0Override);
    o.extraParam1Override = nonNegative(extraParam1Override);
}

void setSoftShadowOptions(uint32_t scene, float penumbraScale, float penumbraRatioScale, float extraParam0,
                          float extraParam1) {
    gfx::SceneStruct* s = module().engine ? findScene(scene) : nullptr;
    // The options live in the scene's view, so a call made before the scene has one is dropped,
    // not remembered.
    if (!s || !s->hasView) return;
    gfx::SoftShadowOptions& o = s->view.post.softShadows;
    o.penumbraScale = nonNegative(penumbraScale);
    o.penumbraRatioScale = penumbraRatioScale;
    o.extraParam0 = nonNegative(extraParam0);
    o.extraParam1 = nonNegative(extraParam1);
}

void setFrameSkipperBypass(int bypass) { gFrameSkipperBypass = bypass != 0; }
