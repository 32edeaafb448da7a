// PNG and JPEG files from ac_encode, read back by stb_image and libpng.
#include <canvas/ac.h>

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "decoded_image.h"

namespace {

using canvastest::decodeStb;
using canvastest::Image;

// Owns the bytes from ac_encode. They have to go back through ac_free, so the deleter is part of
// the pointer's type; a failed encode leaves it null.
struct Encoded {
    std::unique_ptr<uint8_t, void (*)(void*)> bytes{nullptr, ac_free};
    size_t size = 0;
};

// ac_encode writes the size straight into the result, and its pointer is taken over at once, so a
// failing assertion in a test does not leak it.
Encoded encode(const Image& image, int32_t format, int32_t quality = 90) {
    Encoded e;
    e.bytes.reset(ac_encode(image.rgba.data(), image.width, image.height, format, quality, &e.size));
    return e;
}

/// 64 × 48 with every channel, alpha included, varying smoothly across the image.
Image gradient() {
    Image image{64, 48, {}};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // The formulas stay within a byte over 64 × 48: x * 4 ends at 252, y * 5 at 235, blue
            // lies between 28 and 228, and alpha falls from 255 to 35. Nothing wraps, so there are
            // no hard edges to hurt the JPEG comparison.
            image.rgba.push_back(static_cast<uint8_t>(x * 4));
            image.rgba.push_back(static_cast<uint8_t>(y * 5));
            image.rgba.push_back(static_cast<uint8_t>(128.0 + 100.0 * std::sin(x / 7.0) * std::cos(y / 5.0)));
            image.rgba.push_back(static_cast<uint8_t>(255 - ((x + y) * 2)));
        }
    return image;
}

// A second decoder, independent of stb_image, built on libpng's simplified API. Unreadable input
// gives an empty image.
Image decodeLibpng(const uint8_t* bytes, size_t size) {
    png_image png;
    // libpng requires the struct to be zeroed and its version set before the first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes, size)) return {};
    // Set after the header is read and before the size is computed, because PNG_IMAGE_SIZE depends
    // on the chosen format.
    png.format = PNG_FORMAT_RGBA;
    Image image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return {};
    }
    return image;
}

// Peak signal-to-noise ratio in decibels over red, green and blue; higher means closer. A mean
// squared error of 65 gives about 30 dB. Both images must have the same size, because b is indexed
// by a's length.
double psnr(const Image& a, const Image& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        if (i % 4 == 3) continue;  // JPEG drops alpha
        const double d = double(a.rgba[i]) - double(b.rgba[i]);
        sum += d * d;
        ++n;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

TEST(Encode, PngDecodesToTheSameBytesWithStbAndLibpng) {
    const Image source = gradient();
    const Encoded png = encode(source, AC_FORMAT_PNG);
    ASSERT_TRUE(png.bytes);
    ASSERT_GT(png.size, 8u);
    // The eight bytes that open every PNG file.
    EXPECT_EQ(std::memcmp(png.bytes.get(), "\x89PNG\r\n\x1a\n", 8), 0);
    const Image viaStb = decodeStb(png.bytes.get(), png.size);
    const Image viaLibpng = decodeLibpng(png.bytes.get(), png.size);
    EXPECT_EQ(viaStb.width, 64);
    EXPECT_EQ(viaStb.height, 48);
    EXPECT_EQ(viaStb.rgba, source.rgba);
    EXPECT_EQ(viaLibpng.width, 64);
    EXPECT_EQ(viaLibpng.rgba, source.rgba);
}

// Uses a real picture from the system, so it needs that file installed. The decoded pixels are
// compared and not the files, since two encoders may compress the same picture differently.
TEST(Encode, ADebianPngSurvivesARoundTrip) {
    std::ifstream file("/usr/share/pixmaps/debian-logo.png", std::ios::binary);
    ASSERT_TRUE(file) << "debconf's debian-logo.png is missing";
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const Image original = decodeLibpng(bytes.data(), bytes.size());
    ASSERT_GT(original.width, 0);
    const Encoded png = encode(original, AC_FORMAT_PNG);
    ASSERT_TRUE(png.bytes);
    const Image again = decodeLibpng(png.bytes.get(), png.size);
    EXPECT_EQ(again.width, original.width);
    EXPECT_EQ(again.height, original.height);
    EXPECT_EQ(again.rgba, original.rgba);
}

TEST(Encode, JpegKeepsThePictureAndClampsItsQuality) {
    const Image source = gradient();
    const Encoded jpeg = encode(source, AC_FORMAT_JPEG, 90);
    ASSERT_TRUE(jpeg.bytes);
    ASSERT_GT(jpeg.size, 2u);
    EXPECT_EQ(jpeg.bytes.get()[0], 0xFF);
    EXPECT_EQ(jpeg.bytes.get()[1], 0xD8);
    const Image decoded = decodeStb(jpeg.bytes.get(), jpeg.size);
    ASSERT_EQ(decoded.width, 64);
    ASSERT_EQ(decoded.height, 48);
    // 30 dB allows a typical error of about 8 levels out of 255 per channel.
    EXPECT_GT(psnr(source, decoded), 30.0);

    struct Case { int32_t quality, same; };
    // Quality is held to 1 to 100: 0 and -7 must give the same file as 1, and 250 and INT32_MAX
    // the same as 100.
    for (const Case c : {Case{0, 1}, Case{-7, 1}, Case{250, 100}, Case{INT32_MAX, 100}}) {
        SCOPED_TRACE(c.quality);
        const Encoded asked = encode(source, AC_FORMAT_JPEG, c.quality);
        const Encoded clamped = encode(source, AC_FORMAT_JPEG, c.same);
        ASSERT_TRUE(asked.bytes && clamped.bytes);
        // Has to stop the test on a difference, since memcmp would otherwise read past the shorter
        // file.
        ASSERT_EQ(asked.size, clamped.size);
        EXPECT_EQ(std::memcmp(asked.bytes.get(), clamped.bytes.get(), asked.size), 0);
    }
    // Any format other than JPEG is PNG.
    const Encoded other = encode(source, 7);
    ASSERT_TRUE(other.bytes);
    // Equal bytes, alpha included, show that the lossless format was used.
    EXPECT_EQ(decodeStb(other.bytes.get(), other.size).rgba, source.rgba);
}

// 32768 × 16384 pixels of four bytes are exactly 2^31 bytes, one more than allowed. A JPEG header
// stores each side in 16 bits, so 65536 is one too many even for a single row.
TEST(Encode, RefusesWhatItCannotWrite) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    struct Case { const char* what; const uint8_t* pixels; int32_t width, height, format; };
    const Case cases[] = {
        {"width 0", pixel, 0, 1, AC_FORMAT_PNG},
        {"height 0", pixel, 1, 0, AC_FORMAT_JPEG},
        {"negative", pixel, -1, -1, AC_FORMAT_PNG},
        {"null pixels", nullptr, 1, 1, AC_FORMAT_PNG},
        {"null pixels jpeg", nullptr, 1, 1, AC_FORMAT_JPEG},
        // Refused on the size alone: the pixel pointer is never read.
        {"past 2^31 - 1 bytes", pixel, 32768, 16384, AC_FORMAT_PNG},
        {"past 2^31 - 1 bytes jpeg", pixel, 46341, 46341, AC_FORMAT_JPEG},
        {"int overflow", pixel, INT32_MAX, INT32_MAX, AC_FORMAT_PNG},
        {"jpeg side past its header", pixel, 65536, 1, AC_FORMAT_JPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no refusal would leave, so the check below shows that a refusal writes
        // 0 to the size.
        size_t size = 12345;
        EXPECT_EQ(ac_encode(c.pixels, c.width, c.height, c.format, 90, &size), nullptr);
        EXPECT_EQ(size, 0u);
    }
    // A null size pointer is allowed.
    uint8_t* one = ac_encode(pixel, 1, 1, AC_FORMAT_PNG, 90, nullptr);
    EXPECT_NE(one, nullptr);
    ac_free(one);
}

}  // namespace
