#pragma once
// Decoding encoded sound bytes into float frames at the engine's rate (the loader thread's job).
//
// "OggS" goes to stb_vorbis, RIFF/RF64 WAV to libsndfile, anything else to libmpg123. Every
// number taken from the bytes is checked before it sizes anything: rates outside
// kMinRate..kMaxRate and results above kMaxSamples are refused.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 768000;
constexpr uint32_t kMaxChannels = 64;
constexpr uint64_t kMaxSamples = uint64_t(1) << 28;

struct Decoded {
    std::vector<float> samples;  // interleaved, `channels` per frame
    uint64_t frames = 0;
};

/// Decodes bytes into `channels` (1 or 2) channels at `rate`; false when nothing decodable was
/// found. Stereo becomes mono by averaging, mono stereo by copying; other rates are resampled
/// by linear interpolation to round(frames x rate / source rate) frames. Thread-safe.
bool decodeClip(const uint8_t* bytes, size_t length, uint32_t channels, uint32_t rate,
                Decoded& out);

}  // namespace audio
