/*
 * Builds sounds in memory, feeds them through the engine's public calls and measures the frames
 * that come back. The usual path is an EngineScope, samples from sine or a plain vector, clipOf to
 * turn them into a ready clip, then pull, channel and a measurement. clipOf, loadNow and pull work
 * on the one global engine, so a scope must be alive around them. The WAV builders and the
 * measuring functions need no engine.
 */
#include "audio_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "module.h"

namespace audiotest {

EngineScope::EngineScope(uint32_t rate, uint32_t mono, uint32_t stereo, uint32_t pitchFollows) {
    caudUseBinaural(caudHrtfKemar());  // as the host does
    CaudConfig c{rate, 5, mono, stereo, 1, pitchFollows};
    ok = caudInit(&c);
}

EngineScope::~EngineScope() { caudShutdown(); }

// Writes the fields as given without checking them, so tests can state sizes and channel counts
// that don't match the data. Values are copied in the machine's byte order, which has to be
// little-endian as WAV is.
std::vector<uint8_t> wavHeader(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                               uint32_t dataSize, uint32_t riffSize) {
    std::vector<uint8_t> out(44);  // the canonical header's size
    size_t at = 0;
    auto put = [&](const void* p, size_t n) {
        std::memcpy(out.data() + at, p, n);
        at += n;
    };
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u16 = [&](uint16_t v) { put(&v, 2); };
    const uint16_t frameBytes = uint16_t(channels * (bits / 8));
    put("RIFF", 4);
    u32(riffSize);
    put("WAVEfmt ", 8);
    u32(16);
    u16(format);
    u16(channels);
    u32(rate);
    u32(rate * frameBytes);
    u16(frameBytes);
    u16(bits);
    put("data", 4);
    u32(dataSize);
    return out;
}

std::vector<uint8_t> floatWav(const std::vector<float>& samples, uint32_t channels,
                              uint32_t rate) {
    const uint32_t data = uint32_t(samples.size() * 4);
    // The RIFF size leaves out its own 8-byte prefix: 100 mono samples make 400 data bytes and a
    // RIFF size of 436.
    std::vector<uint8_t> out = wavHeader(3, uint16_t(channels), rate, 32, data, 36 + data);
    const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
    out.insert(out.end(), p, p + data);
    return out;
}

std::vector<float> sine(double hz, uint32_t rate, uint32_t frames, uint32_t channels, float amp) {
    std::vector<float> out(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const float s = amp * float(std::sin(2.0 * M_PI * hz * i / rate));
        for (uint32_t c = 0; c < channels; ++c) out[size_t(i) * channels + c] = s;
    }
    return out;
}

std::vector<uint8_t> readFixture(const std::string& name) {
    std::ifstream in(std::string(AUDIO_FIXTURES) + "/" + name, std::ios::binary);
    // A file that can't be opened gives an empty vector, so callers should check for that.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double fixtureDuration(const std::string& name) {
    std::ifstream in(std::string(AUDIO_FIXTURES) + "/durations.txt");
    std::string file;
    double seconds;
    int channels;
    while (in >> file >> seconds >> channels) {
        if (file == name) return seconds;
    }
    return -1.0;
}

namespace {
struct Done {
    int calls = 0;
    int ok = -1;
};
void onDone(uint32_t, int ok, void* user) {
    auto* d = static_cast<Done*>(user);
    ++d->calls;
    d->ok = ok;
}
}  // namespace

// The order matters: the load is queued, the wait lets decoding finish, and the update delivers
// the callback while done is still on the stack. *ok is -1 unless the callback ran exactly once.
uint32_t loadNow(const std::vector<uint8_t>& bytes, int stereo, int* ok) {
    Done done;
    const uint32_t h = caudClipLoad(bytes.data(), bytes.size(), stereo, onDone, &done);
    audio::waitForLoads();
    caudUpdate(0.0f);
    if (ok) *ok = done.calls == 1 ? done.ok : -1;
    return h;
}

uint32_t clipOf(const std::vector<float>& samples, uint32_t channels) {
    return loadNow(floatWav(samples, channels, caudSampleRate()), channels == 2 ? 1 : 0);
}

std::vector<float> pull(uint32_t frames) {
    std::vector<float> out(size_t(frames) * 2);
    for (uint32_t done = 0; done < frames;) {
        // 1200 frames are pulled as 512, 512 and 176.
        const uint32_t n = std::min<uint32_t>(512, frames - done);
        caudReadFrames(out.data() + size_t(done) * 2, n);
        done += n;
    }
    return out;
}

std::vector<float> channel(const std::vector<float>& stereo, int c, size_t from, size_t count) {
    std::vector<float> out;
    for (size_t i = from; i < stereo.size() / 2 && out.size() < count; ++i) {
        out.push_back(stereo[2 * i + size_t(c)]);
    }
    return out;
}

double rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += double(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

// N rising crossings span N - 1 periods: 11 crossings over 4800 frames at 48000 Hz give 100 Hz.
// Fewer than two give 0.
double frequency(const std::vector<float>& x, uint32_t rate) {
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

}  // namespace audiotest
