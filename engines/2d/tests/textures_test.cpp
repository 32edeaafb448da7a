// Textures: decoding (real Debian images, refusals before decoding), the level count, the pure
// premultiply and mip-chain functions, handles and the white texture.
#include <gtest/gtest.h>

#include <array>

#include "fixture.h"

namespace {

/// A PNG that holds only its signature and header: it claims w x h pixels.
std::vector<uint8_t> pngHeaderOnly(uint32_t w, uint32_t h) {
    // The eight signature bytes come first, then the chunk length 13 as a big-endian 32-bit
    // number, then the chunk type. The length covers width, height and the five bytes appended
    // below: 4 + 4 + 5 = 13.
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores numbers with the most significant byte first, so the shift runs from 24 down to
    // 0: 16384 (0x4000) becomes 00 00 40 00.
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // RGBA8, then a CRC the header reader skips
    return b;
}

// Takes the level count from the GPU image itself, not from a stored number. The handle indexes
// the engine's table directly, so it must be a live one.
int32_t levelsOf(int32_t texture) {
    int32_t w, h, levels;
    c2d::gpu::imageSize(c2d::engine().textures[size_t(texture)].image, w, h, levels);
    return levels;
}

}  // namespace

TEST(Textures, LevelCounts) {
    struct Case {
        int32_t w, h;
        bool mipmaps;
        int32_t levels;
    };
    // The larger side decides, halved and rounded down until it is 1: 3 gives 3, 1 and so two
    // levels, 16383 gives 14 and 16384 gives 15. A side of 1 << 20 would need 21 levels, but the
    // count stops at 16.
    const Case cases[] = {{1, 1, true, 1}, {256, 1, true, 9}, {2, 1, true, 2}, {3, 3, true, 2}, {256, 256, false, 1},
                          {8192, 1, true, 14}, {16383, 2, true, 14}, {16384, 1, true, 15}, {1 << 20, 1, true, 16}};
    for (const Case& c : cases) EXPECT_EQ(c2d::mipLevelCount(c.w, c.h, c.mipmaps), c.levels) << c.w << "x" << c.h;
}

TEST(Textures, PremultiplyAndMipChain) {
    // Each colour is scaled by alpha / 255: 200 * 128 / 255 is 100.4 and becomes 100. Zero alpha
    // clears the colour, full alpha keeps it, and 255 at alpha 1 becomes 1.
    const uint8_t in[] = {200, 100, 50, 128, 9, 9, 9, 0, 10, 20, 30, 255, 255, 255, 255, 1};
    uint8_t out[16];
    c2d::premultiply(in, 4, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
              (std::vector<uint8_t>{100, 50, 25, 128, 0, 0, 0, 0, 10, 20, 30, 255, 1, 1, 1, 1}));

    // 3 x 3: one level of 1 x 1 averaging the four top-left pixels.
    std::vector<uint8_t> px(9 * 4, 0);
    const uint8_t topLeft[4] = {10, 20, 30, 41};
    // Row i / 2 and column i % 2 select pixels 0, 1, 3 and 4 of the 3-wide image; the factor 4
    // lands on the first channel of each.
    for (int i = 0; i < 4; ++i) px[size_t((i / 2) * 3 + i % 2) * 4] = topLeft[i];
    std::vector<uint8_t> chain;
    c2d::buildMipChain(px.data(), 3, 3, 2, chain);
    // The chain holds only the levels below the base image, here one pixel of four bytes.
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[0], (10 + 20 + 30 + 41 + 2) / 4);
    // 1 x 4: 1 x 2 then 1 x 1; the missing column is column 0 again.
    const uint8_t column[16] = {0, 0, 0, 0, 100, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0};
    c2d::buildMipChain(column, 1, 4, 3, chain);
    // Two pixels for 1 x 2 and one for 1 x 1 make 12 bytes, starting at offsets 0 and 8. The
    // vector still held the previous chain, so the size also shows that old contents are replaced,
    // not appended to.
    ASSERT_EQ(chain.size(), 12u);
    EXPECT_EQ(chain[0], (0 + 0 + 100 + 100 + 2) / 4);
    EXPECT_EQ(chain[4], (7 + 7 + 9 + 9 + 2) / 4);
    // The last level is made from the already rounded 50 and 8 of the level above, not from the
    // base column: 118 / 4 gives 29.
    EXPECT_EQ(chain[8], (50 + 50 + 8 + 8 + 2) / 4);
}

TEST(Textures, DecodesDebianImagesAndRefusesBadBytes) {
    Engine2D engine;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t w, h, levels;  // 0 x 0: refused
    };
    const std::vector<uint8_t> logo = readFile(kGitLogo), icon = readFile(kAdwaitaIcon);
    ASSERT_FALSE(logo.empty());
    ASSERT_FALSE(icon.empty());
    const std::string text = "certainly not an image";
    const Case cases[] = {
        {"palette PNG", logo, 72, 27, 7},
        {"RGBA PNG", icon, 48, 48, 6},
        {"truncated PNG", std::vector<uint8_t>(logo.begin(), logo.begin() + long(logo.size() / 2)), 0, 0, 0},
        {"text bytes", std::vector<uint8_t>(text.begin(), text.end()), 0, 0, 0},
        {"header of 16384 x 16384", pngHeaderOnly(16384, 16384), 0, 0, 0},
        {"header of 8193 x 8193", pngHeaderOnly(8193, 8193), 0, 0, 0},
        {"empty", {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the call, so that a refused image can be shown to add no entry to the
        // table.
        const size_t before = c2d::engine().textures.size();
        const int32_t t = c2dCreateTexture(c.bytes.data(), int32_t(c.bytes.size()), true);
        if (c.w == 0) {
            EXPECT_EQ(t, 0);
            EXPECT_EQ(c2d::engine().textures.size(), before);  // nothing allocated
            continue;
        }
        // Stops the test here on failure, because levelsOf below would otherwise look up handle 0.
        ASSERT_NE(t, 0);
        EXPECT_EQ(c2dGetTextureWidth(t), c.w);
        EXPECT_EQ(c2dGetTextureHeight(t), c.h);
        EXPECT_EQ(levelsOf(t), c.levels);
    }
    EXPECT_EQ(c2dCreateTexture(nullptr, 10, false), 0);
    EXPECT_EQ(c2dCreateTexture(logo.data(), -1, false), 0);
}

TEST(Textures, HandlesWhiteAndDynamic) {
    Engine2D engine;
    const int32_t a = solidTexture(2, 2);
    c2dDestroyTexture(a);
    EXPECT_EQ(c2dGetTextureWidth(a), 0);
    const int32_t b = solidTexture(2, 2);
    // A destroyed handle is not handed out again, so a stale one cannot come to name a newer
    // texture.
    EXPECT_GT(b, a);
    EXPECT_EQ(c2dCreateTextureFromRGBA(nullptr, 0, 5), 0);
    // The update changes the size from 2 x 2 to 8 x 4 under the same handle. The pixel vector is a
    // temporary that dies with this statement, so its pointer is valid only during the call.
    c2dUpdateTextureFromRGBA(b, std::vector<uint8_t>(8 * 4 * 4).data(), 8, 4);
    EXPECT_EQ(c2dGetTextureWidth(b), 8);
    // Only b's current image is left: the one of a and the 2 x 2 one that b began with are both
    // gone.
    EXPECT_EQ(c2d::gpu::liveCount(c2d::gpu::Kind::Image), 1);

    const int32_t white = c2dWhiteTexture();
    EXPECT_EQ(c2dWhiteTexture(), white);
    c2dDestroyTexture(white);
    // The white texture is shared by its callers, so destroying it has no effect and it keeps its
    // width of 1.
    EXPECT_EQ(c2dGetTextureWidth(white), 1);

    const int32_t e = c2dCreateEntity();
    c2dSetSprite(e, b);
    EXPECT_EQ(c2d::engine().entities[size_t(e)].width, 8.0f);
    c2dSetSpriteFramePx(e, 0, 0, 2, 2);
    // Pixels become fractions of the 8 x 4 texture: 2 / 8 = 0.25 and 2 / 4 = 0.5.
    EXPECT_EQ(c2d::engine().entities[size_t(e)].frame, (std::array<float, 4>{0, 0, 0.25f, 0.5f}));
    c2dSetSprite(e, 999);  // not live: size kept, frame reset
    EXPECT_EQ(c2d::engine().entities[size_t(e)].width, 8.0f);
    EXPECT_EQ(c2d::engine().entities[size_t(e)].frame, (std::array<float, 4>{0, 0, 1, 1}));

    const int32_t atlas = c2d::textureCreateDynamic(256, 8);
    std::vector<uint8_t> px(256 * 8 * 4 * 2);
    c2d::textureUploadDynamic(atlas, px.data(), 8, 5);
    // By the rule in LevelCounts a width of 256 would give 9 levels; this dynamic texture has 4.
    EXPECT_EQ(levelsOf(atlas), 4);

    c2dShutdown();
    c2dInit();
    // The white texture is made on first request, so after a restart the solid one gets handle 1
    // and white gets 2. Swapping these two lines would swap the handles.
    EXPECT_EQ(solidTexture(1, 1), 1);  // tables start again
    EXPECT_EQ(c2dWhiteTexture(), 2);
}
