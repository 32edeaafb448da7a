#pragma once
// The head-related impulse responses of the built-in binaural renderer, generated at build time
// from the MIT KEMAR measurements (tools/kemar_bank_gen.cpp): 368 directions in 14 elevation
// rows from -40 to +90 degrees, azimuths 0 (ahead) to 180 (behind) on the right; per entry the
// left ear's then the right ear's first 128 taps at 44100 Hz, as int16 (divide by 32768).
#include <cstdint>

namespace audio {

constexpr int kHrtfEntries = 368;
constexpr int kHrtfRows = 14;
constexpr int kHrtfTaps = 128;
constexpr int kHrtfRate = 44100;

extern const int16_t kHrtfData[kHrtfEntries * 2 * kHrtfTaps];
extern const uint16_t kHrtfRowStart[kHrtfRows];
extern const uint16_t kHrtfRowCount[kHrtfRows];
extern const int16_t kHrtfAzimuth[kHrtfEntries];

}  // namespace audio
