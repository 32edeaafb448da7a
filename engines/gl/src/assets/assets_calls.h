#pragma once
// What assets/ answers the other folders: texture loads, material caches and parameters, the
// background material and the shader precompiler's hints, canvas pixels.
#include <cstdint>

namespace gl {

void textureDestroyLoads();
void resetMaterialCaches();

// Material parameters (materials.cpp).
/// The float parameter name of the instance's material; false when it has none.
bool materialFloatParameter(uint32_t instance, const char* name, float* value);
/// Sets the float parameter when the instance's material has it.
void setMaterialFloatParameter(uint32_t instance, const char* name, float value);
/// Tells the shader precompiler whether the sun casts shadows and whether they are not plain PCF.
void precompileHintSunShadows(bool shadows, bool notPcf);
/// A new instance of the registered "background" material; 0xFFFFFFFF when none is registered.
uint32_t createBackgroundMaterialInstance();
/// Binds texture to the "background" sampler (clamped) and sets "uvRow0" and "uvRow1" from 6 floats.
void setBackgroundParameters(uint32_t instance, uint32_t texture, const float* uvRows);

// Vector canvas (canvas.cpp, over the canvas library).
/// A malloc'd RGBA copy of a canvas surface's pixels with its size; null when none.
uint8_t* canvasGetPixels(uint32_t surface, uint32_t* width, uint32_t* height);

}  // namespace gl
