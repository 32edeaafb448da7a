#pragma once
// The 3D layer's environment settings, read once when the module starts (the module state's
// construction, never before main). A few switches keep an explicit re-read because a test or a
// script changes them at run time: the engine sizes (each engine creation), the depth-effects
// switch (depthEffects = -1), the light grid's switches (lightGridRereadEnv), level of detail's
// knobs (lod::readKnobs), the foliage shadow reach (its first use), the ragdoll trace (each
// activation) and the HDR pins (their first use, which logs them).
#include <cstdint>
#include <optional>
#include <string>

namespace gl {

/// An environment variable's text as read, remembering whether it was set.
struct EnvText {
    bool set = false;
    std::string text;
    /// The text, null when unset or empty.
    const char* get() const { return set ? text.c_str() : nullptr; }
};

struct EnvSettings {
    // Statistics, traces and debug views.
    bool animStats = false;        // VUVOZI_ANIM_STATS set
    bool phaseStats = false;       // VUVOZI_PHASE_STATS set
    bool animTrace = false;        // VUVOZI_ANIM_TRACE set
    bool drawStats = false;        // VUVOZI_DRAW_STATS set
    bool skipTrace = false;        // VUVOZI_GL_SKIP_TRACE set
    bool prefilterStats = false;   // VUVOZI_PREFILTER_STATS set
    bool autoExposureLog = false;  // VUVOZI_AUTO_EXPOSURE_LOG non-zero
    bool lightmapUv1Log = false;   // VUVOZI_LIGHTMAP_UV1_LOG non-zero
    int shadowDebug = 0;           // VUVOZI_SHADOW_DEBUG
    std::optional<double> shadowDebugScale, shadowDebugChannel, shadowDebugPower, shadowDebugLevel;
    int foliageDebug = 0;          // VUVOZI_FOLIAGE_DEBUG, 0 unless positive

    // Engine and views.
    bool autoInstancing = false;   // VUVOZI_AUTO_INSTANCING non-zero
    bool postprocessOff = false;   // VUVOZI_POSTPROCESS=0
    bool shaderPrecompile = true;  // VUVOZI_SHADER_PRECOMPILE unset or non-zero
    bool gradingLow = false;       // VUVOZI_GRADING=low
    bool ditheringOff = false;     // VUVOZI_DITHERING=0
    bool ssaoPrepass = false;      // VUVOZI_SSAO_PREPASS non-zero
    std::optional<float> ssaoHorizon, ssaoBias;  // VUVOZI_SSAO_HORIZON, VUVOZI_SSAO_BIAS
    std::optional<uint8_t> ssaoBlur;             // VUVOZI_SSAO_BLUR, clamped to [0, 3]

    // Shadows.
    bool shadowSoft = true;        // VUVOZI_SHADOW_SOFT not starting with 0
    unsigned long shadowMap = 0;   // VUVOZI_SHADOW_MAP
    double dpcfPenumbra = 1.0;     // VUVOZI_DPCF_PENUMBRA
    double vsmBlur = -1.0;         // VUVOZI_VSM_BLUR
    bool fitCasters = true;        // VUVOZI_SHADOW_FIT_RECEIVERS not starting with 1
    EnvText shadowHard;            // VUVOZI_SHADOW_HARD (read by shadowSamplingFrom)
    bool staticShadowsKept = false;  // VUVOZI_STATIC_SHADOWS starting with 1
    bool moverShadowsOff = false;  // VUVOZI_MOVER_SHADOWS starting with 0

    // Lightmaps and ambient cubes.
    bool cubeSpecularOff = false;  // VUVOZI_CUBE_SPECULAR starting with 0
    bool lightmapShare = true;     // VUVOZI_LIGHTMAP_SHARE unset or non-zero
    bool lightmapLevelMapOff = false;  // VUVOZI_LIGHTMAP_LEVEL_MAP starting with 0
    bool lightmapCutMapOff = false;    // VUVOZI_LIGHTMAP_CUT_MAP starting with 0
    EnvText lightmapHdr, lightmapMips, lightmapAniso;  // VUVOZI_LIGHTMAP_HDR, _MIPS, _ANISO

    // Models, foliage and impostors.
    uint32_t glbLoadSlots = 8;     // VUVOZI_GLB_LOADS: unset or empty 8, 0 or less 0, at most 64
    bool glbShareMaterials = true;  // VUVOZI_GLB_SHARE_MATERIALS unset or non-zero
    bool impostorTint = false;     // VUVOZI_IMPOSTOR_TINT non-zero
    bool impostorSelfShadow = true;  // VUVOZI_IMPOSTOR_SELFSHADOW not starting with 0
    bool foliageGround = true;     // VUVOZI_FOLIAGE_GROUND not starting with 0
    bool foliageTint = true;       // VUVOZI_FOLIAGE_TINT not starting with 0
};

/// Reads every setting from the environment.
EnvSettings readSettings();

/// An environment variable's text, null when unset: the one place the 3D layer reads the
/// environment (readSettings and the explicit re-reads).
const char* envText(const char* name);

}  // namespace gl
