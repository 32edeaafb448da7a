/*
 * Fills an EnvSettings by looking up one environment variable per setting and turning its text
 * into a flag, a number or a stored string. Lookups go through envText, and where an assignment
 * sits under an if, the default declared in the struct stands for an unset variable. The small
 * helpers differ in how they judge the same text, so the choice of helper is part of a setting's
 * behaviour: "off" reads as 0 to nonZero, yet does not start with '0' for startsWith.
 */
#include "settings.h"

#include <core/env.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace gl {
namespace {

// Presence alone counts, so VUVOZI_DRAW_STATS=0 still turns its flag on.
bool isSet(const char* name) { return envText(name) != nullptr; }

/// Set to a number other than 0 (atoi: a non-number reads 0).
bool nonZero(const char* name) {
    const char* v = envText(name);
    return v && std::atoi(v) != 0;
}

/// Unset, or set to a number other than 0.
bool unsetOrNonZero(const char* name) {
    const char* v = envText(name);
    return !v || std::atoi(v) != 0;
}

// Compares one character only: "0.5" and "01" both match '0'. Empty text matches neither digit,
// because v[0] is then the terminator.
bool startsWith(const char* name, char c) {
    const char* v = envText(name);
    return v && v[0] == c;
}

// Text that is no number yields 0.0 rather than nullopt, so a caller's value_or default applies
// only to an unset variable.
std::optional<double> number(const char* name) {
    const char* v = envText(name);
    if (!v) return std::nullopt;
    return std::strtod(v, nullptr);
}

// Copies the text into the returned string, so the setting does not depend on how long the pointer
// from envText stays valid.
EnvText text(const char* name) {
    const char* v = envText(name);
    return v ? EnvText{true, v} : EnvText{};
}

}  // namespace

const char* envText(const char* name) { return core::envValue(name); }

EnvSettings readSettings() {
    EnvSettings s;
    s.animStats = isSet("VUVOZI_ANIM_STATS");
    s.phaseStats = isSet("VUVOZI_PHASE_STATS");
    s.animTrace = isSet("VUVOZI_ANIM_TRACE");
    s.drawStats = isSet("VUVOZI_DRAW_STATS");
    s.skipTrace = isSet("VUVOZI_GL_SKIP_TRACE");
    s.prefilterStats = isSet("VUVOZI_PREFILTER_STATS");
    s.autoExposureLog = nonZero("VUVOZI_AUTO_EXPOSURE_LOG");
    if (const char* v = envText("VUVOZI_LIGHTMAP_UV1_LOG")) s.lightmapUv1Log = std::strtol(v, nullptr, 10) != 0;
    s.shadowDebug = static_cast<int>(number("VUVOZI_SHADOW_DEBUG").value_or(0.0));
    s.shadowDebugScale = number("VUVOZI_SHADOW_DEBUG_SCALE");
    s.shadowDebugChannel = number("VUVOZI_SHADOW_DEBUG_CHANNEL");
    s.shadowDebugPower = number("VUVOZI_SHADOW_DEBUG_POWER");
    s.shadowDebugLevel = number("VUVOZI_SHADOW_DEBUG_LEVEL");
    if (const char* v = envText("VUVOZI_FOLIAGE_DEBUG")) s.foliageDebug = std::max(0, std::atoi(v));

    s.autoInstancing = nonZero("VUVOZI_AUTO_INSTANCING");
    // A word such as "on" also reads as 0 here and switches postprocessing off.
    if (const char* v = envText("VUVOZI_POSTPROCESS")) s.postprocessOff = std::atoi(v) == 0;
    s.shaderPrecompile = unsetOrNonZero("VUVOZI_SHADER_PRECOMPILE");
    if (const char* v = envText("VUVOZI_GRADING")) s.gradingLow = std::strcmp(v, "low") == 0;
    if (const char* v = envText("VUVOZI_DITHERING")) s.ditheringOff = std::atoi(v) == 0;
    s.ssaoPrepass = nonZero("VUVOZI_SSAO_PREPASS");
    if (const char* v = envText("VUVOZI_SSAO_HORIZON")) s.ssaoHorizon = float(std::atof(v));
    if (const char* v = envText("VUVOZI_SSAO_BIAS")) s.ssaoBias = float(std::atof(v));
    // Clamping comes before the narrowing: 300 becomes 3 and -1 becomes 0, where a bare uint8_t
    // cast would give 44 and 255.
    if (const char* v = envText("VUVOZI_SSAO_BLUR")) s.ssaoBlur = uint8_t(std::clamp(std::atoi(v), 0, 3));

    if (const char* v = envText("VUVOZI_SHADOW_SOFT")) s.shadowSoft = v[0] != '0';
    if (const char* v = envText("VUVOZI_SHADOW_MAP")) s.shadowMap = std::strtoul(v, nullptr, 10);
    s.dpcfPenumbra = number("VUVOZI_DPCF_PENUMBRA").value_or(1.0);
    s.vsmBlur = number("VUVOZI_VSM_BLUR").value_or(-1.0);
    s.fitCasters = !startsWith("VUVOZI_SHADOW_FIT_RECEIVERS", '1');
    s.shadowHard = text("VUVOZI_SHADOW_HARD");
    s.staticShadowsKept = startsWith("VUVOZI_STATIC_SHADOWS", '1');
    s.moverShadowsOff = startsWith("VUVOZI_MOVER_SHADOWS", '0');

    s.cubeSpecularOff = startsWith("VUVOZI_CUBE_SPECULAR", '0');
    if (const char* v = envText("VUVOZI_LIGHTMAP_SHARE")) s.lightmapShare = std::strtol(v, nullptr, 10) != 0;
    s.lightmapLevelMapOff = startsWith("VUVOZI_LIGHTMAP_LEVEL_MAP", '0');
    s.lightmapCutMapOff = startsWith("VUVOZI_LIGHTMAP_CUT_MAP", '0');
    s.lightmapHdr = text("VUVOZI_LIGHTMAP_HDR");
    s.lightmapMips = text("VUVOZI_LIGHTMAP_MIPS");
    s.lightmapAniso = text("VUVOZI_LIGHTMAP_ANISO");

    // Without the test of *v, empty text would parse as 0 and replace the default of 8.
    if (const char* v = envText("VUVOZI_GLB_LOADS"); v && *v) {
        const long x = std::strtol(v, nullptr, 10);
        // The range is tested while x is still signed, so -3 gives 0 instead of a huge unsigned
        // count, and 100 gives 64.
        s.glbLoadSlots = x <= 0 ? 0u : x > 64 ? 64u : static_cast<uint32_t>(x);
    }
    s.glbShareMaterials = unsetOrNonZero("VUVOZI_GLB_SHARE_MATERIALS");
    s.impostorTint = nonZero("VUVOZI_IMPOSTOR_TINT");
    s.impostorSelfShadow = !startsWith("VUVOZI_IMPOSTOR_SELFSHADOW", '0');
    s.foliageGround = !startsWith("VUVOZI_FOLIAGE_GROUND", '0');
    s.foliageTint = !startsWith("VUVOZI_FOLIAGE_TINT", '0');
    return s;
}

}  // namespace gl
