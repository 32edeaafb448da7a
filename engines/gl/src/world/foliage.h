#pragma once
// Foliage state seen from tests: the record pushed into plant instances and the wind noise.
#include <array>
#include <cstdint>
#include <vector>

#include "gfx.h"

namespace gl::foliage {

struct Settings {
    std::array<float, 4> wind{7.9514f, 11.952f, 2.3821f, 0.35f};
    std::array<float, 4> sway{20.16f, 0.6f, 0.35f, 0.5f};
    std::array<float, 4> leaf{1.0f, 0.6f, 0.35f, 0.7f};
    std::array<float, 4> look{0.3f, 0.0f, 0.0f, 0.25f};
    std::array<float, 32> benders{};  // 8 × (x, y, z, radius)
    std::array<float, 32> motion{};   // 8 × (direction x, direction z, strength, 0)
    bool bendersDirty = true;
};

const Settings& settings();
/// How many times the bender and motion arrays were sent to the plant instances.
uint32_t benderSends();
uint32_t motionSends();
/// The fade (start, end) of a model asset; false when it has none.
bool assetFade(const void* asset, float* start, float* end);
/// The RGBA8 texels of the 256×256 wind noise (level 0), from the documented lattice hash.
std::vector<uint8_t> noisePixels();
/// The 16-bit lattice hash of wrapped corner (i, j) for channel c (0 R, 1 G, 2 B, 3 A).
uint16_t latticeHash(uint32_t i, uint32_t j, uint32_t channel);
/// The noise texture id (made on first call).
uint32_t noiseTexture();
/// Test seam: the clock of foliageUpdate in seconds (negative: the steady clock).
void setClock(double seconds);

}  // namespace gl::foliage

namespace gl {
/// Bender and motion arrays of the plant instances, once per rendered frame of the scene.
void foliageUpdate(gfx::SceneStruct* scene);
}
