#pragma once
// A standalone noise generator: a port of FastNoise Lite's Perlin noise and FBm fractal sums
// (MIT License, Copyright (c) 2023 Jordan Peck and contributors), in 32-bit floats.
#include <cstdint>

namespace part {

class NoiseGenerator {
public:
    void setFrequency(float frequency) { mFrequency = frequency; }
    /// 1 or less: a single octave; more: FBm with that many octaves (at most 16).
    void setOctaves(int octaves);
    void setLacunarity(float lacunarity) { mLacunarity = lacunarity; }
    void setGain(float gain);

    float noise2(float x, float y) const;
    /// 3D noise sampled at the lattice-rotated point (the library's OpenSimplex2 transform).
    float noise3(float x, float y, float z) const;

    int octaves() const { return mOctaves; }
    float fractalBounding() const { return mFractalBounding; }

private:
    void updateBounding();

    int mSeed = 1337;
    float mFrequency = 0.01f;
    int mOctaves = 1;
    bool mFbm = false;
    float mLacunarity = 2.0f;
    float mGain = 0.5f;
    float mFractalBounding = 1.0f;
};

}  // namespace part
