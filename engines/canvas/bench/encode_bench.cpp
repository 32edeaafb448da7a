// Encoding a 1920 × 1080 RGBA frame: ac_encode against stb_image_write writing the same pixels into
// a discarding callback (the goal: within 1.1×), with libpng at level 6 and libjpeg-turbo at 90
// beside them for the record.
#include <canvas/ac.h>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Every encoder here gets these dimensions, at 1920 × 1080 × 4 = 8,294,400 bytes of pixels, so
// times and the "bytes" counters compare directly.
constexpr int kWidth = 1920, kHeight = 1080;

/// A frame as a canvas draws one: smooth gradients, flat shapes with hard edges and some grain.
const std::vector<uint8_t>& frame() {
    // Built on the first call and then shared, so a benchmark that fetches the frame before its
    // loop never times the drawing. The fixed seed gives the same pixels on every run, which keeps
    // the file sizes repeatable.
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 4);
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* o = &p[(size_t(y) * kWidth + x) * 4];
                // A linear congruential step that wraps modulo 2^32. Its top three bits become the
                // grain, 0 to 7.
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 29);
                // Tiles of 160 × 120 pixels, one in three flat along each row: x = 0, y = 0 gives
                // 0 and is flat, x = 160, y = 0 gives 1 and is not, x = 160, y = 240 gives 1 + 2 =
                // 3 and is flat again.
                const bool box = (x / 160 + y / 120) % 3 == 0;
                // The gradient reaches 254 at the right edge, so grain can carry it past 255; the
                // mask wraps it, as 254 + 7 = 261 becomes 5.
                o[0] = uint8_t(box ? 230 : (x * 255 / kWidth + grain) & 0xFF);
                o[1] = uint8_t(box ? 80 : (y * 255 / kHeight) & 0xFF);
                // The product of sine and cosine stays within -1..1, so blue stays within 28..228
                // and needs no clamp.
                o[2] = uint8_t(128 + 100 * std::sin(x / 90.0) * std::cos(y / 70.0));
                o[3] = uint8_t(box ? 255 : 200 + (x + y) % 56);
            }
        return p;
    }();
    return pixels;
}

// Adds up the sizes instead of storing them, since stb may hand over one file in several pieces.
// The context must point to a size_t that the caller has set to zero.
void discard(void* context, void*, int size) { *static_cast<size_t*>(context) += size_t(size); }

// The quality of 90 matters only for JPEG. Freeing the returned buffer is part of the measured
// time, and ac_encode sets the length anew on each pass, so it needs no reset.
void encodeWith(benchmark::State& state, int32_t format) {
    const std::vector<uint8_t>& px = frame();
    size_t bytes = 0;
    for (auto _ : state) {
        uint8_t* file = ac_encode(px.data(), kWidth, kHeight, format, 90, &bytes);
        benchmark::DoNotOptimize(file);
        ac_free(file);
    }
    state.counters["bytes"] = double(bytes);
}

}  // namespace

static void BM_EncodePng(benchmark::State& state) { encodeWith(state, AC_FORMAT_PNG); }
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

static void BM_StbPngDiscard(benchmark::State& state) {
    const std::vector<uint8_t>& px = frame();
    size_t bytes = 0;
    for (auto _ : state) {
        // The callback only adds, so without this reset the counter would grow with the number of
        // iterations instead of giving one file's size.
        bytes = 0;
        stbi_write_png_to_func(discard, &bytes, kWidth, kHeight, 4, px.data(), kWidth * 4);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_StbPngDiscard)->Unit(benchmark::kMillisecond);

static void BM_EncodeJpeg90(benchmark::State& state) { encodeWith(state, AC_FORMAT_JPEG); }
BENCHMARK(BM_EncodeJpeg90)->Unit(benchmark::kMillisecond);

static void BM_StbJpeg90Discard(benchmark::State& state) {
    const std::vector<uint8_t>& px = frame();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        stbi_write_jpg_to_func(discard, &bytes, kWidth, kHeight, 4, px.data(), 90);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_StbJpeg90Discard)->Unit(benchmark::kMillisecond);

// For the record: libpng at zlib level 6 into memory.
static void BM_LibpngLevel6(benchmark::State& state) {
    const std::vector<uint8_t>& px = frame();
    size_t bytes = 0;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // With a null buffer the call only reports the length needed. The second call takes that
        // length as the buffer's capacity and leaves the written length in it. A row stride of 0
        // means rows without gaps.
        png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
        std::vector<uint8_t> out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
        bytes = size;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_LibpngLevel6)->Unit(benchmark::kMillisecond);

// For the record: libjpeg-turbo at quality 90 (RGBA in, 4:2:0 as stb writes at 90).
static void BM_LibjpegTurbo90(benchmark::State& state) {
    const std::vector<uint8_t>& px = frame();
    unsigned long bytes = 0;
    for (auto _ : state) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr jerr{};
        // The error handler has to be in place before jpeg_create_compress, which may already
        // report through it.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        bytes = 0;
        // Starting from a null buffer and size 0, the library allocates the output itself and
        // grows it as needed. The pointer and length are final only after jpeg_finish_compress.
        jpeg_mem_dest(&cinfo, &out, &bytes);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_RGBA;
        // The defaults depend on the input colour space, so that is set first. They also set a
        // quality of their own, so 90 has to come after them.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            // The cast only satisfies the non-const row type; the compressor reads the row. Each
            // write advances next_scanline, which ends the loop.
            JSAMPROW row = const_cast<JSAMPROW>(&px[size_t(cinfo.next_scanline) * kWidth * 4]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        // Destroying the compressor does not release the memory destination's buffer, which
        // belongs to the caller.
        free(out);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_LibjpegTurbo90)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
