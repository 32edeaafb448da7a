// Decoding a 60 s 44.1 kHz stereo MP3 and Ogg into 48 kHz clips, against libmpg123 and
// stb_vorbis decoding the same bytes alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <mpg123.h>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include "decode.h"
#include "vorbis_alloc.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector rather
// than an error.
std::vector<uint8_t> sound(const char* name) {
    std::ifstream in(std::string(AUDIO_BENCH_SOUNDS) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file is read once before timing starts, while the Decoded result is built and destroyed
// inside the loop, so its allocation counts towards the measured time.
void BM_ClipFromMp3(benchmark::State& state) {
    const std::vector<uint8_t> bytes = sound("long.mp3");
    for (auto _ : state) {
        audio::Decoded out;
        benchmark::DoNotOptimize(audio::decodeClip(bytes.data(), bytes.size(), 2, 48000, out));
    }
}
BENCHMARK(BM_ClipFromMp3)->Unit(benchmark::kMillisecond);

void BM_Mpg123Alone(benchmark::State& state) {
    const std::vector<uint8_t> bytes = sound("long.mp3");
    mpg123_init();
    std::vector<float> buf(8192);
    for (auto _ : state) {
        mpg123_handle* mh = mpg123_new(nullptr, nullptr);
        // Forced float output makes each sample 4 bytes, which the read size of buf.size() * 4
        // relies on. Gapless decoding trims encoder delay and padding.
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
        mpg123_open_feed(mh);
        mpg123_feed(mh, bytes.data(), bytes.size());
        size_t total = 0, done = 0;
        int ret;
        // MPG123_NEW_FORMAT announces the stream's format and is not an end, so stopping on it
        // would measure almost nothing. The whole file was fed beforehand, so running out of input
        // (MPG123_NEED_MORE) ends the loop. done is in bytes, and so is total.
        while ((ret = mpg123_read(mh, buf.data(), buf.size() * 4, &done)) == MPG123_OK ||
               ret == MPG123_NEW_FORMAT) {
            total += done;
        }
        benchmark::DoNotOptimize(total);
        mpg123_delete(mh);
    }
}
BENCHMARK(BM_Mpg123Alone)->Unit(benchmark::kMillisecond);

void BM_ClipFromOgg(benchmark::State& state) {
    const std::vector<uint8_t> bytes = sound("long.ogg");
    for (auto _ : state) {
        audio::Decoded out;
        benchmark::DoNotOptimize(audio::decodeClip(bytes.data(), bytes.size(), 2, 48000, out));
    }
}
BENCHMARK(BM_ClipFromOgg)->Unit(benchmark::kMillisecond);

// Yields 16-bit samples at the file's own rate, so unlike the clip path it includes no conversion
// to 48 kHz.
void BM_StbVorbisAlone(benchmark::State& state) {
    const std::vector<uint8_t> bytes = sound("long.ogg");
    for (auto _ : state) {
        int channels = 0, rate = 0;
        short* out = nullptr;
        benchmark::DoNotOptimize(
            stb_vorbis_decode_memory(bytes.data(), int(bytes.size()), &channels, &rate, &out));
        audioVorbisFree(out);  // the decoder's own allocation
    }
}
BENCHMARK(BM_StbVorbisAlone)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
