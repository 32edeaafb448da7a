#pragma once
// Helpers the audio tests share: an engine per test, sounds made in memory, pulling frames and
// measuring what came out.
#include <audio/caud.h>

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

/// Starts the engine without a device; shuts it down when the test ends.
struct EngineScope {
    explicit EngineScope(uint32_t rate = 0, uint32_t mono = 0, uint32_t stereo = 0,
                         uint32_t pitchFollows = 0);
    ~EngineScope();
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;
    int ok;
};

/// A canonical 44-byte WAV header (format 1 PCM or 3 float) stating the given fields.
std::vector<uint8_t> wavHeader(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                               uint32_t dataSize, uint32_t riffSize);
/// A 32-bit float WAV file of interleaved samples.
std::vector<uint8_t> floatWav(const std::vector<float>& samples, uint32_t channels,
                              uint32_t rate);
/// n frames of a sine (amplitude amp) in every channel.
std::vector<float> sine(double hz, uint32_t rate, uint32_t frames, uint32_t channels = 1,
                        float amp = 0.5f);
/// A file made by make_fixtures.sh.
std::vector<uint8_t> readFixture(const std::string& name);
/// soxi's duration of a fixture, from durations.txt; -1 when it is not listed.
double fixtureDuration(const std::string& name);

/// Loads bytes and completes the load at once; the handle, with the callback's ok in *ok.
uint32_t loadNow(const std::vector<uint8_t>& bytes, int stereo, int* ok = nullptr);
/// A ready clip of the samples at the engine's rate (48000).
uint32_t clipOf(const std::vector<float>& samples, uint32_t channels);

/// Pulls frames through caudReadFrames in blocks of at most 512; interleaved stereo.
std::vector<float> pull(uint32_t frames);
/// Channel c (0 left, 1 right) of interleaved stereo, from frame `from` for `count` frames.
std::vector<float> channel(const std::vector<float>& stereo, int c, size_t from = 0,
                           size_t count = SIZE_MAX);
double rms(const std::vector<float>& x);
/// Frequency by counting rising zero crossings.
double frequency(const std::vector<float>& x, uint32_t rate);

}  // namespace audiotest
