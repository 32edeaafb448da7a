// KTX1 reader: cmgen's cubemaps, the "sh" entry, and hostile containers.
#include "ktx1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Tests the KTX1 reader on files from GL_TEST_IBL_DIR and on containers that Ktx puts together in
// memory. Most tests take a well-formed container, change its length, its byte order or one field,
// and check what read returns and says. Spherical harmonics are checked against the text file
// beside the cubemap, and also on an Image filled by hand, without going through read.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Loaded on the first call and shared by the tests. A missing file gives an empty vector, not an
// error.
const std::vector<uint8_t>& skyIbl() {
    static const std::vector<uint8_t> bytes = readAll(GL_TEST_IBL_DIR "/sky_ibl.ktx");
    return bytes;
}

/// The 27 numbers of cmgen's sh.txt: "( r,  g,  b); // name" per line.
std::vector<float> cmgenSh() {
    std::ifstream f(GL_TEST_IBL_DIR "/sh.txt");
    std::vector<float> out;
    std::string line;
    while (std::getline(f, line)) {
        float r, g, b;
        // Lines that do not hold three numbers in parentheses are passed over; nine matching lines
        // make the 27 values.
        if (std::sscanf(line.c_str(), " ( %f , %f , %f )", &r, &g, &b) == 3) out.insert(out.end(), {r, g, b});
    }
    return out;
}

/// A KTX1 container built field by field.
struct Ktx {
    // The tests edit these words by index: 0 endianness, 6 width, 7 height, 8 depth, 9 array
    // elements, 10 faces, 11 levels, 12 key/value bytes. The defaults describe one 4 x 4 level,
    // which needs 64 bytes.
    uint32_t h[13] = {0x04030201, 0x1401, 1, 0x1908, 0x8058, 0x1908, 4, 4, 0, 0, 1, 1, 0};
    std::vector<std::string> pairs;  // key NUL value
    std::vector<std::vector<uint8_t>> levels;  // each with its imageSize prefix
    std::vector<uint8_t> bytes() const {
        static const uint8_t id[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
        std::vector<uint8_t> out(id, id + 12);
        auto u32 = [&](uint32_t v) { out.insert(out.end(), (uint8_t*)&v, (uint8_t*)&v + 4); };
        std::vector<uint8_t> kv;
        for (const std::string& p : pairs) {
            uint32_t n = uint32_t(p.size());
            kv.insert(kv.end(), (uint8_t*)&n, (uint8_t*)&n + 4);
            kv.insert(kv.end(), p.begin(), p.end());
            // Pads each pair to a multiple of four: a 9-byte pair with its 4-byte size ends at 13
            // and is filled up to 16.
            kv.resize((kv.size() + 3) & ~size_t(3));
        }
        uint32_t hh[13];
        std::memcpy(hh, h, sizeof hh);
        // Only a 0 is replaced by the real size, so a test can plant a false one.
        if (hh[12] == 0) hh[12] = uint32_t(kv.size());
        for (uint32_t v : hh) u32(v);
        out.insert(out.end(), kv.begin(), kv.end());
        for (const auto& l : levels) out.insert(out.end(), l.begin(), l.end());
        return out;
    }
    // The declared size and the number of bytes present are separate arguments, so that a test can
    // make them disagree.
    void level(uint32_t imageSize, size_t dataBytes) {
        std::vector<uint8_t> l(4 + dataBytes, 0x5A);
        std::memcpy(l.data(), &imageSize, 4);
        levels.push_back(l);
    }
};

TEST(Ktx1, CmgenCubemapLevelsAndSphericalHarmonics) {
    const std::vector<uint8_t>& bytes = skyIbl();
    ASSERT_GT(bytes.size(), 64u);
    ktx1::Image img;
    std::string error;
    ASSERT_TRUE(ktx1::read(bytes.data(), bytes.size(), img, error)) << error;
    EXPECT_TRUE(img.isCubemap());
    EXPECT_EQ(img.width, 16u);
    ASSERT_EQ(img.levels.size(), 5u);  // 16, 8, 4, 2, 1
    size_t end = 0;
    for (size_t l = 0; l < img.levels.size(); ++l) {
        const ktx1::Level& lv = img.levels[l];
        EXPECT_EQ(lv.width, 16u >> l);
        ASSERT_EQ(lv.faceOffsets.size(), 6u);
        // Levels may have bytes between them, such as the next size word, but must not overlap.
        EXPECT_GE(lv.faceOffsets[0], end);
        for (size_t f = 1; f < 6; ++f) EXPECT_GE(lv.faceOffsets[f], lv.faceOffsets[f - 1] + lv.faceBytes);
        end = lv.faceOffsets[5] + lv.faceBytes;
    }
    EXPECT_EQ(end, bytes.size());  // every byte accounted for

    std::array<float, 27> sh{};
    ASSERT_TRUE(ktx1::sphericalHarmonics(img, sh));
    const std::vector<float> expected = cmgenSh();
    ASSERT_EQ(expected.size(), 27u);
    // The tolerance has an absolute and a relative part: for an expected 0.5 it is 0.000015.
    for (size_t i = 0; i < 27; ++i) EXPECT_NEAR(sh[i], expected[i], 1e-5f + 1e-5f * std::fabs(expected[i])) << i;
    EXPECT_GT(sh[0], 0.1f);  // the sky is lit

    const std::vector<uint8_t> sky = readAll(GL_TEST_IBL_DIR "/sky_skybox.ktx");
    ktx1::Image box;
    ASSERT_TRUE(ktx1::read(sky.data(), sky.size(), box, error)) << error;
    EXPECT_EQ(box.levels.size(), 1u);
    std::array<float, 27> none{};
    // The skybox file has no spherical harmonics to give, which must be reported, not filled in.
    EXPECT_FALSE(ktx1::sphericalHarmonics(box, none));
}

TEST(Ktx1, EveryTruncationIsRefused) {
    const std::vector<uint8_t>& bytes = skyIbl();
    // Stops one byte short of the whole file, the one length that has to be accepted.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);  // exact size: ASan sees overreads
        ktx1::Image img;
        std::string error;
        ASSERT_FALSE(ktx1::read(cut.data(), cut.size(), img, error)) << n;
        EXPECT_FALSE(error.empty());
        // A refusal late in the file must not leave the levels found before it.
        EXPECT_TRUE(img.levels.empty());
    }
}

TEST(Ktx1, ByteSwappedFileReadsTheSame) {
    Ktx k;
    // The explicit length keeps the NUL that separates key and value; a plain literal would end
    // before it.
    k.pairs.push_back(std::string("sh\0", 3) + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27");
    // Three levels of 4 x 4, 2 x 2 and 1 x 1 texels at 4 bytes each: 64, 16 and 4 bytes.
    k.h[11] = 3;
    k.level(64, 64);
    k.level(16, 16);
    k.level(4, 4);
    std::vector<uint8_t> b = k.bytes();
    ktx1::Image a;
    std::string error;
    ASSERT_TRUE(ktx1::read(b.data(), b.size(), a, error)) << error;
    // Swap the header words, the pair size and the image sizes.
    uint32_t kvBytes;
    // Byte 60 is header word 12, after 12 bytes of identifier and 12 words. It has to be read
    // before the swap reverses it.
    std::memcpy(&kvBytes, b.data() + 60, 4);
    const size_t kvEnd = 64 + kvBytes;
    auto swapAt = [&](size_t off) { std::reverse(b.begin() + off, b.begin() + off + 4); };
    for (size_t i = 0; i < 13; ++i) swapAt(12 + 4 * i);
    swapAt(64);
    // Each size word follows the previous level's data, so the three lie at kvEnd, kvEnd + 68 and
    // kvEnd + 88.
    swapAt(kvEnd);
    swapAt(kvEnd + 4 + 64);
    swapAt(kvEnd + 4 + 64 + 4 + 16);
    ktx1::Image s;
    ASSERT_TRUE(ktx1::read(b.data(), b.size(), s, error)) << error;
    EXPECT_TRUE(s.swapped);
    ASSERT_EQ(s.levels.size(), 3u);
    EXPECT_EQ(s.levels[1].faceBytes, 16u);
    std::array<float, 27> sh{};
    ASSERT_TRUE(ktx1::sphericalHarmonics(s, sh));
    EXPECT_EQ(sh[26], 27.0f);
}

TEST(Ktx1, HostileHeadersAndEntries) {
    struct Case {
        const char* name;
        void (*edit)(Ktx&);
        const char* error;  // a piece of the reason
    };
    // Each edit breaks one thing in a valid container. A 4 x 4 image has at most three levels, so
    // 4 is refused; 64 bytes do not divide among 3 array elements; and a key/value size of 4 has
    // room for a pair's length word but not for its data.
    const Case cases[] = {
        {"65536 square with 17 levels",
         [](Ktx& k) { k.h[6] = k.h[7] = 65536; k.h[11] = 17; }, "exceeds"},
        {"more levels than the size allows", [](Ktx& k) { k.h[11] = 4; }, "levels"},
        {"three faces", [](Ktx& k) { k.h[10] = 3; }, "faces"},
        {"cubemap of oblong faces", [](Ktx& k) { k.h[10] = 6; k.h[7] = 2; }, "square"},
        {"zero width", [](Ktx& k) { k.h[6] = 0; }, "width"},
        {"depth without height", [](Ktx& k) { k.h[7] = 0; k.h[8] = 2; }, "depth"},
        {"bad endianness", [](Ktx& k) { k.h[0] = 0x11223344; }, "endianness"},
        {"key/value size past the file", [](Ktx& k) { k.h[12] = 0x7FFFFFFC; }, "key/value"},
        {"pair size past its data",
         [](Ktx& k) { k.pairs = {std::string("ab\0c", 4)}; k.h[12] = 4; }, "key/value"},
        {"pair without a key", [](Ktx& k) { k.pairs = {std::string("abcd", 4)}; }, "key"},
        {"image size past the file", [](Ktx& k) { k.levels.clear(); k.level(0xFFFFFFF0u, 64); }, "needs"},
        {"empty level", [](Ktx& k) { k.levels.clear(); k.level(0, 0); }, "no data"},
        {"array level not divisible",
         [](Ktx& k) { k.h[9] = 3; k.levels.clear(); k.level(64, 64); }, "multiple"},
    };
    for (const Case& c : cases) {
        Ktx k;
        k.level(64, 64);
        c.edit(k);
        const std::vector<uint8_t> b = k.bytes();
        ktx1::Image img;
        std::string error;
        EXPECT_FALSE(ktx1::read(b.data(), b.size(), img, error)) << c.name;
        // The reason is checked too, so a case cannot pass by being refused for something else.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Ktx1, SphericalHarmonicsEntryMustHoldTwentySevenNumbers) {
    std::string nums;
    for (int i = 0; i < 27; ++i) nums += std::to_string(i) + (i % 3 == 2 ? "\n" : " ");
    // nums starts with "0 1 2\n", so substr(6) drops three numbers and substr(2) drops one, each
    // replaced by what stands in front. Cutting the last three characters removes "26\n" and
    // leaves 26 numbers, while adding "28" makes one too many.
    const struct {
        std::string value;
        bool ok;
    } cases[] = {
        {nums + std::string(1, '\0'), true},
        {"+1 -0 2e-3\r\n" + nums.substr(6), true},
        {nums + "28", false},
        {nums.substr(0, nums.size() - 3), false},
        {"nan " + nums.substr(2), false},
        {"1x " + nums.substr(2), false},
        {"", false},
    };
    for (const auto& c : cases) {
        ktx1::Image img;
        img.keyValues.push_back({"sh", c.value});
        std::array<float, 27> sh{};
        // A value that no case contains, to show that a refused entry leaves the output alone.
        sh.fill(-7.0f);
        EXPECT_EQ(ktx1::sphericalHarmonics(img, sh), c.ok) << c.value;
        if (!c.ok) {
            EXPECT_EQ(sh[0], -7.0f);
        }
    }
}

}  // namespace
