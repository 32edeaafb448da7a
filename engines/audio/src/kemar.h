#pragma once
// The built-in binaural renderer over the KEMAR bank (caudHrtfKemar returns its table).
#include <audio/caud.h>

#include <cstdint>

namespace audio {

/// The bank entry for a direction (nearest row, lower on a tie; nearest azimuth, first on a
/// tie), plus 0x10000 for a source on the left (the mirrored entry, ears exchanged).
int32_t hrtfEntryFor(float azimuthDeg, float elevationDeg);

}  // namespace audio
