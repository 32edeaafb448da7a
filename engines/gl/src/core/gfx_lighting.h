#pragma once
// gfx records of lights, shadows, post-processing, environment light and skyboxes: the option
// blocks drawing would have used, kept so every value set can be read back.
#include <glm/glm.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace gfx {

/// Renderer shadow types.
enum class ShadowType : uint8_t { Pcf = 0, Vsm = 1, Dpcf = 2, Pcss = 3 };

struct VsmOptions {
    uint8_t anisotropy = 0;
    bool mipmapping = false;
    uint8_t msaaSamples = 1;
    bool highPrecision = false;
    float minVarianceScale = 0.5f;
    float lightBleedReduction = 0.15f;
    bool operator==(const VsmOptions&) const = default;
};

/// A light's shadow options (renderer defaults).
struct ShadowOptions {
    uint32_t mapSize = 1024;
    uint8_t cascades = 1;
    std::array<float, 3> splits{0.125f, 0.25f, 0.5f};
    float constantBias = 0.001f, normalBias = 1.0f;
    float shadowFar = 0.0f, nearHint = 1.0f, farHint = 100.0f;
    bool stable = false, lispsm = true;
    float polygonOffsetConstant = 0.5f, polygonOffsetSlope = 2.0f;
    bool screenSpaceContactShadows = false;
    uint8_t stepCount = 8;
    float maxShadowDistance = 0.3f;
    float vsmBlurWidth = 0.0f;
    bool elvsm = false;
    float bulbRadiusScale = 1.0f;  // DPCF penumbra
    // Soft-shadow parameters and the per-shadow record fields.
    float penumbraScale = 1.0f, penumbraRatioScale = 1.0f;
    float shadowBulbRadius = 0.02f;
    bool transform = true;
    // Per-light soft-shadow additions: a ratio factor and overrides of the view's extra parameters (0: the view's).
    float penumbraRatioScaleFactor = 1.0f;
    float extraParam0Override = 0.0f, extraParam1Override = 0.0f;
};

/// A view's soft-shadow parameters (DPCF and PCSS filtering).
struct SoftShadowOptions {
    float penumbraScale = 1.0f, penumbraRatioScale = 1.0f;
    float extraParam0 = 10.0f, extraParam1 = 1.0f;
};

struct Light {
    enum class Type : uint8_t { Sun = 0, Directional = 1, Point = 2, FocusedSpot = 3, Spot = 4 };
    Type type = Type::Point;
    float intensity = 0.0f;
    glm::vec3 colour{1.0f};  // linear
    glm::vec3 direction{0.0f, 0.0f, -1.0f};
    float falloff = 1.0f;
    float innerCone = 0.0f, outerCone = 0.0f;
    bool castShadows = false;
    uint8_t channels = 1;  // bit i: light channel i is on
    ShadowOptions shadow;
    bool isSpot() const { return type == Type::Spot || type == Type::FocusedSpot; }
};

struct BloomOptions {
    uint32_t dirtTexture = 0xFFFFFFFFu;  // none
    float dirtStrength = 0.2f, strength = 0.1f;
    uint32_t resolution = 384;
    uint8_t levels = 6;
    bool threshold = true, enabled = false;
    float highlight = 1000.0f;
    uint8_t quality = 1;
    bool lensFlare = false, starburst = true;
    float chromaticAberration = 0.005f;
    uint8_t ghostCount = 4;
    float ghostSpacing = 0.6f, ghostThreshold = 10.0f;
    float haloThickness = 0.1f, haloRadius = 0.4f, haloThreshold = 10.0f;
};

struct VignetteOptions {
    float midPoint = 0.5f, roundness = 0.5f, feather = 0.5f;
    std::array<float, 4> colour{0.0f, 0.0f, 0.0f, 1.0f};
    bool enabled = false;
};

struct SsrOptions {
    float thickness = 0.1f, bias = 0.01f, maxDistance = 3.0f, stride = 2.0f;
    bool enabled = false;
};

struct AoOptions {
    float radius = 0.3f, power = 1.0f, bias = 0.0005f, resolution = 0.5f, intensity = 1.0f;
    float bilateralThreshold = 0.05f;
    uint8_t quality = 0;
    uint8_t lowPassFilter = 1;  // 0 off, 1 medium, 2 high
    uint8_t upsampling = 0;     // low
    bool enabled = false, bentNormals = false;
    float minHorizonAngleRad = 0.0f;
    bool afterOpaque = false;   // composited after the opaque pass
};

struct FogOptions {
    float distance = 0.0f, cutOffDistance = std::numeric_limits<float>::infinity();
    float maximumOpacity = 1.0f, height = 0.0f, heightFalloff = 1.0f;
    std::array<float, 3> colour{1.0f, 1.0f, 1.0f};
    float density = 0.1f, inScatteringStart = 0.0f, inScatteringSize = -1.0f;
    bool fogColorFromIbl = false, enabled = false;
};

struct DofOptions {
    float cocScale = 1.0f, cocAspectRatio = 1.0f, maxApertureDiameter = 0.01f;
    bool enabled = false;
    bool medianFilter = true, nativeResolution = false;
    uint8_t foregroundRingCount = 0, backgroundRingCount = 0, fastGatherRingCount = 0;
    uint16_t maxForegroundCOC = 0, maxBackgroundCOC = 0;
};

/// A built colour grading: what the tone-mapping pass would have been given.
struct ColorGrading {
    std::array<float, 41> params{};
    uint8_t toneMapper = 0;
    bool differs = false;
    bool lowQuality = false;
    bool hdr = false;
    float headroom = 0.0f, strength = 0.35f, paperWhite = 1.0f;
    std::vector<float> lut;  // the table handed over (copy), empty when none
    uint8_t lutSize = 0;
};

/// What a view's post-processing would have used.
struct PostOptions {
    ShadowType shadowType = ShadowType::Pcf;
    VsmOptions vsm;
    SoftShadowOptions softShadows;
    BloomOptions bloom;
    VignetteOptions vignette;
    SsrOptions ssr;
    AoOptions ao;
    FogOptions fog;
    DofOptions dof;
    std::shared_ptr<const ColorGrading> grading;  // null: none
    bool temporalDithering = true;
};

/// An indirect (environment) light set on a renderer scene.
struct IndirectLight {
    uint32_t reflections = 0xFFFFFFFFu;  // texture id
    float intensity = 30000.0f;
    bool hasIrradiance = false;
    std::array<float, 27> irradiance{};
    std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

/// A skybox: a plain colour or an environment cubemap.
struct Skybox {
    bool isColour = true;
    std::array<float, 4> colour{0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t environment = 0xFFFFFFFFu;  // texture id
};

}  // namespace gfx
