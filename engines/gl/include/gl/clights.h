#pragma once
/*
 * clights: lights, sun shadows, environment light, skyboxes and post-processing of the 3D layer.
 *
 * Entities are light carriers (a light is addressed by its entity); colours are 0xRRGGBB (each byte
 * / 255, linear) unless stated. Scene ids index the scene list; an id that names no scene is
 * ignored. Nothing is drawn: every call validates and stores what drawing would have used.
 * Main thread only.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- lights ---- */
/// A sun with shadow quality 0..4 (0: no shadows), shadow distance (0 or less: 100 m) and cascades (0: 1, at most 4).
void createSunLight(uint32_t entity, float dirX, float dirY, float dirZ, float intensity, uint32_t color,
                    uint8_t quality, float shadowFar, uint8_t cascades);
/// A point light; a falloff of 0 or less means 1.
void createPointLight(uint32_t entity, float intensity, uint32_t color, float falloff, bool castShadows);
/// A spot light along -z of its entity; cones in radians.
void createSpotLight(uint32_t entity, float intensity, uint32_t color, float falloff, float innerCone,
                     float outerCone, bool castShadows);
/// Changes only spot lights.
void setLightCone(uint32_t entity, float inner, float outer);
void setLightIntensity(uint32_t entity, float intensity);
void setLightColor(uint32_t entity, uint32_t color);
/// The light's soft-shadow additions, each stored as 0 or more (NaN as 0); overrides of 0 use the view's values.
void setLightShadowExtras(uint32_t entity, float bulbRadiusScale, float penumbraRatioScaleFactor,
                          float extraParam0Override, float extraParam1Override);
/// The scene view's soft-shadow parameters: the penumbra scale and the two extra values stored as 0 or
/// more, the ratio scale as given.
void setSoftShadowOptions(uint32_t scene, float penumbraScale, float penumbraRatioScale, float extraParam0,
                          float extraParam1);
/// Frames are never skipped for a GPU that is behind while set (non-zero); other skips remain.
void setFrameSkipperBypass(int bypass);
/// 0 without a light.
float getLightIntensity(uint32_t entity);
/// 0xRRGGBB; 0 without a light.
uint32_t getLightColor(uint32_t entity);
/// Both sizes above 0 keep them for the light; otherwise they are forgotten.
void setLightBakeArea(uint32_t entity, float width, float height);
bool lightBakeArea(uint32_t entity, float* width, float* height);

/* ---- environment light, skyboxes, background ---- */
/// Environment light from a KTX1 cubemap (with its "sh" coefficients); a bad file is refused with one line.
void createIblLight(uint32_t scene, const uint8_t* ktx, size_t length, float intensity);
void setEnvironmentTexture(uint32_t scene, uint32_t texture);
void setEnvironmentIntensity(uint32_t scene, float intensity);
void setSkyboxFromEnvironment(uint32_t scene);
void setSkybox(uint32_t scene, uint32_t color);
void setSkyboxTexture(uint32_t scene, const uint8_t* ktx, size_t length);
/// Shows texture behind the scene (uvRows: two rows of the uv transform); an unknown texture hides it.
void setSceneBackground(uint32_t scene, uint32_t texture, const float* uvRows);

/* ---- post-processing ---- */
/// 41 values (39 or 40 are completed from the defaults; fewer are refused with a line).
void setColorGrading(uint32_t scene, const float* params, size_t count);
/// A .cube 3D look-up table (text); refusals leave the previous table.
void setColorLut(uint32_t scene, const uint8_t* text, size_t length);
void setDisplayHeadroom(float headroom, float maxHeadroom);
float getDisplayHeadroom(void);
float getDisplayMaxHeadroom(void);
void setBloomOptions(uint32_t scene, bool enabled, float strength, bool threshold, float highlight, uint8_t levels,
                     uint8_t quality, bool lensFlare, uint32_t dirtTexture, float dirtStrength);
/// color is 0xRRGGBBAA.
void setVignetteOptions(uint32_t scene, bool enabled, float midPoint, float roundness, float feather, uint32_t color);
void setScreenSpaceReflections(uint32_t scene, bool enabled, float maxDistance, float thickness, float stride);
void setDepthOfField(uint32_t scene, bool enabled, float focusDistance, float referenceAperture, float blurScale);
/// Ignored unless all three are above 0.
void setCameraExposure(uint32_t scene, float aperture, float shutterSpeed, float sensitivity);
void setAmbientOcclusionOptions(uint32_t scene, bool enabled, float intensity, float radius, float power,
                                uint8_t quality);
void setFogOptions(uint32_t scene, bool enabled, uint32_t color, float distance, float density, float height,
                   float heightFalloff, float maximumOpacity, float cutOffDistance, bool colorFromIbl);

/* ---- per-renderable data for the materials ---- */
/// Six faces of four floats (24 values) and two cube parameters; nothing without a renderable.
void setAmbientCube(uint32_t entity, const float* faces, float first, float second);
/// Removes the cube and the reserved slots.
void clearAmbientCube(uint32_t entity);
/// Slot 0..5 (others ignored); a cube in the slots is dropped first.
void setReservedSlot(uint32_t entity, uint32_t index, float x, float y, float z, float w);
/// A fade of exactly 0 removes it.
void setLodFade(uint32_t entity, float fade);
/// The eight four-float records the materials read: slots, cube marker record, fade marker record.
void getRenderableReserved(uint32_t entity, float* out32);

/* ---- auto exposure ---- */
/// evA/evB bound the goal (either order), strength 0..1, target brightness (0 or less: 0.18), darken
/// and brighten time constants, hysteresis (EV), low and high percentiles of the meter.
void setAutoExposure(uint32_t scene, bool on, float evA, float evB, float strength, float target, float darken,
                     float brighten, float hysteresis, float low, float high);
/// which 0: offset, 1: goal, 2: metered brightness (NaN before a reading or while off); others 0.
double getAutoExposure(uint32_t scene, uint32_t which);
void setAutoExposureOffset(uint32_t scene, float ev);

#ifdef __cplusplus
}
#endif
