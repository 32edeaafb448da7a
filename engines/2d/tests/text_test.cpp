// Fonts and text: handles, refusals, layout sizes against DejaVu Sans read by FreeType, the
// atlas's shelves and its full line, UTF-8 decoding, passes and drawing.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <map>

#include "fixture.h"
#include "neighbours.h"
#include "text.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

/// Where a table starts (0 when the font has none).
size_t tableOffset(const std::vector<uint8_t>& font, const char* tag) {
    const size_t n = size_t(font[4]) << 8 | font[5];
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = font.data() + 12 + 16 * i;
        if (std::equal(r, r + 4, tag)) return size_t(r[8]) << 24 | size_t(r[9]) << 16 | size_t(r[10]) << 8 | r[11];
    }
    return 0;
}

int32_t loadFont(const std::vector<uint8_t>& bytes) { return c2dCreateFont(bytes.data(), int32_t(bytes.size())); }

/// DejaVu Sans as FreeType reads it: advances, kerning and line height in 48-pixel units.
class Oracle {
public:
    Oracle() {
        FT_Init_FreeType(&mLib);
        FT_New_Face(mLib, kDejaVu, 0, &mFace);
        mScale = 48.0 / mFace->units_per_EM;
    }
    ~Oracle() {
        FT_Done_Face(mFace);
        FT_Done_FreeType(mLib);
    }
    bool ok() const { return mFace != nullptr; }
    double advance(uint32_t cp) {
        FT_Load_Glyph(mFace, FT_Get_Char_Index(mFace, cp), FT_LOAD_NO_SCALE);
        return double(mFace->glyph->advance.x) * float(mScale);
    }
    double kern(uint32_t a, uint32_t b) {
        FT_Vector k{0, 0};
        FT_Get_Kerning(mFace, FT_Get_Char_Index(mFace, a), FT_Get_Char_Index(mFace, b), FT_KERNING_UNSCALED, &k);
        return double(k.x) * float(mScale);
    }
    /// Width of a line in 48-pixel units with spacing (ems) after every character.
    double width(const std::u32string& line, double spacing = 0) {
        double w = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            w += advance(line[i]) + spacing * 48;
            if (i > 0) w += kern(line[i - 1], line[i]);
        }
        return w;
    }
    /// Ascent - descent + line gap (FreeType's height, from hhea).
    double lineHeight() const { return double(mFace->height) * float(mScale); }

private:
    FT_Library mLib = nullptr;
    FT_Face mFace = nullptr;
    double mScale = 1;
};

struct TextView {
    Engine2D engine;
    int32_t scene;
    int32_t font;
    TextView() {
        c2dSetViewport(200, 200);
        scene = c2dCreateScene();
        font = loadFont(readFile(kDejaVu));
    }
    int32_t text(const char* s, float size = 48) {
        const int32_t e = c2dCreateEntity();
        c2dSetText(e, font, s, size, false);
        c2dAddEntityToScene(scene, e);
        return e;
    }
};

std::array<float, 2> sizeOf(int32_t e) {
    std::array<float, 2> out{-1, -1};
    c2dGetTextSize(e, out.data());
    return out;
}

}  // namespace

TEST(Fonts, HandlesAndRefusals) {
    Engine2D engine;
    const std::vector<uint8_t> font = readFile(kDejaVu);
    ASSERT_FALSE(font.empty());
    const std::vector<uint8_t> png = readFile(kGitLogo);
    std::vector<uint8_t> noise(4096);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 7);
    LogLines log;
    EXPECT_EQ(c2dCreateFont(nullptr, 100), 0);
    EXPECT_EQ(c2dCreateFont(font.data(), 0), 0);
    EXPECT_EQ(loadFont(noise), 0);
    EXPECT_EQ(loadFont(png), 0);
    EXPECT_EQ(loadFont(font), 1);
    EXPECT_EQ(loadFont(font), 2);
    c2dDestroyFont(1);
    c2dDestroyFont(1);
    EXPECT_FALSE(c2d::fontValid(1));
    EXPECT_EQ(loadFont(font), 3);
    c2dShutdown();
    c2dInit();
    EXPECT_EQ(loadFont(font), 1);
    EXPECT_EQ(log.count("[vuvozi-2d] font refused"), 2u);
}

// Fonts made and destroyed leave nothing behind and their handles are never handed out again: the
// table holds the live fonts alone, however many went before.
TEST(Fonts, DestroyedFontsKeepNoSlot) {
    Engine2D engine;
    const std::vector<uint8_t> font = readFile(kDejaVu);
    const int32_t kept = loadFont(font);
    int32_t last = kept;
    for (int made : {100, 1000}) {
        for (int i = 0; i < made; ++i) {
            const int32_t f = loadFont(font);
            ASSERT_GT(f, last);
            last = f;
            c2dDestroyFont(f);
            EXPECT_FALSE(c2d::fontValid(f));
        }
        SCOPED_TRACE(made);
        EXPECT_EQ(c2d::fontCounts().fonts, 1u);
        EXPECT_EQ(c2d::fontCounts().files, 1u);
    }
    EXPECT_TRUE(c2d::fontValid(kept));
}

// The atlas holds pixels for the shelves its glyphs reached: a few words take one step of rows,
// and the rows follow the shelves as more glyphs are placed.
TEST(Fonts, AtlasPixelsFollowWhatIsDrawn) {
    TextView v;
    EXPECT_EQ(c2d::fontAtlasState(v.font).pixelRows, 0);
    for (const char* s = "world 12 scene 7"; *s; ++s) c2d::glyphOf(v.font, uint32_t(*s));
    const c2d::AtlasState few = c2d::fontAtlasState(v.font);
    EXPECT_EQ(few.cursorY, 0);
    EXPECT_EQ(few.pixelRows, 128);
    for (uint32_t cp = 0x21; cp < 0x250; ++cp) c2d::glyphOf(v.font, cp);
    const c2d::AtlasState many = c2d::fontAtlasState(v.font);
    EXPECT_GT(many.cursorY, 256);
    EXPECT_GE(many.pixelRows, many.cursorY + many.rowHeight);
    EXPECT_LE(many.pixelRows, std::max(2 * (many.cursorY + many.rowHeight), 128));
    EXPECT_LT(many.pixelRows, 2048);
}

// Fonts made from the same bytes hold one copy of them, however the bytes arrive, while each font
// keeps its own glyphs, atlas and life.
TEST(Fonts, EqualFilesShareTheirBytes) {
    Engine2D engine;
    const std::vector<uint8_t> sans = readFile(kDejaVu);
    const std::vector<uint8_t> serif = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    ASSERT_FALSE(sans.empty());
    ASSERT_FALSE(serif.empty());
    std::vector<int32_t> fonts;
    for (int i = 0; i < 100; ++i) fonts.push_back(loadFont(std::vector<uint8_t>(sans)));  // a fresh copy each
    const int32_t other = loadFont(serif);
    EXPECT_EQ(c2d::fontCounts().fonts, 101u);
    EXPECT_EQ(c2d::fontCounts().files, 2u);

    ASSERT_NE(c2d::glyphOf(fonts[0], 'A'), nullptr);
    EXPECT_NE(c2d::fontAtlasState(fonts[0]).pixels, nullptr);
    EXPECT_EQ(c2d::fontAtlasState(fonts[1]).pixels, nullptr);  // its atlas is its own
    c2dDestroyFont(fonts[0]);
    const c2d::Glyph* a = c2d::glyphOf(fonts[1], 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->valid);
    EXPECT_EQ(c2d::fontCounts().files, 2u);

    for (int32_t f : fonts) c2dDestroyFont(f);
    EXPECT_EQ(c2d::fontCounts().fonts, 1u);
    EXPECT_EQ(c2d::fontCounts().files, 1u);
    c2dDestroyFont(other);
    EXPECT_EQ(c2d::fontCounts().files, 0u);
}

TEST(Fonts, MalformedBytesAreRefusedBeforeParsing) {
    Engine2D engine;
    const std::vector<uint8_t> font = readFile(kDejaVu);
    auto be32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (size_t cut : {size_t(11), size_t(100), size_t(20000), font.size() / 2, font.size() - 1})
        cases.push_back({"truncated", std::vector<uint8_t>(font.begin(), font.begin() + ptrdiff_t(cut))});
    std::vector<uint8_t> past = font;
    be32(past, 12 + 16 * 3 + 8, uint32_t(font.size()) - 10);  // a table starting 10 bytes before the end
    cases.push_back({"table past the end", past});
    std::vector<uint8_t> many = font;
    many[4] = 0x7F;  // numTables far beyond the directory
    cases.push_back({"directory past the end", many});
    std::vector<uint8_t> cff = font;
    std::copy_n("OTTO", 4, cff.begin());
    cases.push_back({"CFF", cff});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogLines log;
        EXPECT_EQ(loadFont(c.bytes), 0);
        EXPECT_EQ(log.count("[vuvozi-2d] font refused"), 1u);
    }
}

TEST(Fonts, MalformedGlyphOutlinesDrawAsNothing) {
    Engine2D engine;
    const std::vector<uint8_t> font = readFile(kDejaVu);
    const size_t head = tableOffset(font, "head"), loca = tableOffset(font, "loca"), glyf = tableOffset(font, "glyf");
    ASSERT_TRUE(head && loca && glyf);
    ASSERT_EQ(font[head + 51], 1);  // long loca offsets
    const uint32_t a = 36;          // 'A'
    const uint8_t* l = font.data() + loca + 4 * a;
    const size_t at = glyf + (size_t(l[0]) << 24 | size_t(l[1]) << 16 | size_t(l[2]) << 8 | l[3]);
    auto put16 = [](std::vector<uint8_t>& b, size_t i, uint16_t v) {
        b[i] = uint8_t(v >> 8);
        b[i + 1] = uint8_t(v);
    };
    struct Case {
        const char* what;
        std::vector<uint16_t> words;  // from the glyph's start: contours, box, then the rest
    };
    const Case cases[] = {
        // A composite naming itself: the rasteriser would recurse without end.
        {"composite cycle", {0xFFFF, 0, 0, 100, 100, 0x0002, uint16_t(a), 0}},
        // Point-matched components are not supported by the rasteriser.
        {"point matching", {0xFFFF, 0, 0, 100, 100, 0x0000, 3, 0}},
        // A component index read as negative by the rasteriser.
        {"negative component", {0xFFFF, 0, 0, 100, 100, 0x0002, 0x8001, 0}},
        // 60,000 points whose flags and coordinates run far past the glyph.
        {"points past the glyph", {1, 0, 0, 100, 100, 59999, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = font;
        for (size_t i = 0; i < c.words.size(); ++i) put16(bytes, at + 2 * i, c.words[i]);
        const int32_t f = loadFont(bytes);
        ASSERT_NE(f, 0);
        LogLines log;
        const c2d::Glyph g = *c2d::glyphOf(f, 'A');
        EXPECT_FALSE(g.valid);
        EXPECT_GT(g.advance, 30);  // the metrics stay
        EXPECT_EQ(log.count("[vuvozi-2d] font " + std::to_string(f) +
                            ": glyph 36 has a malformed outline — drawn as nothing"),
                  1u);
        if (f == 1) {
            EXPECT_TRUE(c2d::glyphOf(f, 'B')->valid);  // the rest of the font draws
        }
    }
}

TEST(Text, SizesMatchTheFontsOwnTables) {
    TextView v;
    Oracle ft;
    ASSERT_TRUE(ft.ok());
    const double lh = ft.lineHeight();
    struct Case {
        const char* text;
        std::u32string widest;
        int lines;
    };
    const Case cases[] = {
        {"A", U"A", 1},
        {"AVATAR Typo", U"AVATAR Typo", 1},
        {"ab\ncd", U"ab", 2},
        {"ab\n", U"ab", 2},
        {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int32_t e = v.text(c.text, 24);
        const auto s = sizeOf(e);
        EXPECT_NEAR(s[0], ft.width(c.widest) * 24 / 48, 1e-3);
        EXPECT_NEAR(s[1], c.lines * lh * 24 / 48, 1e-3);
    }
    // Letter spacing adds n x spacing x size.
    const int32_t spaced = v.text("Hello", 10);
    const float plain = sizeOf(spaced)[0];
    c2dSetTextStyle(spaced, 0, 0, 0, 0.25f, 0, false);
    EXPECT_NEAR(sizeOf(spaced)[0], plain + 5 * 0.25f * 10, 1e-3);
    // A lone surrogate (as some encoders write it) is measured as U+FFFD.
    const int32_t lone = v.text("\xED\xA0\x80", 48);
    const int32_t replacement = v.text("\xEF\xBF\xBD", 48);
    EXPECT_EQ(sizeOf(lone), sizeOf(replacement));
    EXPECT_GT(sizeOf(lone)[0], 0);
}

TEST(Text, WrappingLineLimitsAndEllipsis) {
    TextView v;
    Oracle ft;
    const double lh = ft.lineHeight() / 2;  // at size 24
    const int32_t e = v.text("hello world again", 24);
    const float hello = float(ft.width(U"hello") / 2), world = float(ft.width(U"hello world") / 2);
    // Two words that do not fit together wrap; the trailing space is not counted.
    c2dSetTextStyle(e, 0, world - 1, 0, 0, 0, false);
    EXPECT_NEAR(sizeOf(e)[1], 3 * lh, 1e-3);
    EXPECT_NEAR(sizeOf(e)[0], std::max(ft.width(U"again"), ft.width(U"world")) / 2, 1e-3);
    c2dSetTextStyle(e, 0, hello + float(ft.width(U" world") / 2) + 0.01f, 0, 0, 0, false);
    EXPECT_NEAR(sizeOf(e)[0], world, 1e-3);
    EXPECT_NEAR(sizeOf(e)[1], 2 * lh, 1e-3);
    // A word wider than the wrap stays whole, on its own line.
    c2dSetTextStyle(e, 0, 5, 0, 0, 0, false);
    EXPECT_NEAR(sizeOf(e)[0], std::max({ft.width(U"hello"), ft.width(U"world"), ft.width(U"again")}) / 2, 1e-3);
    EXPECT_NEAR(sizeOf(e)[1], 3 * lh, 1e-3);
    // Two of three lines, the second ending in U+2026 after enough characters are removed.
    c2dSetTextStyle(e, 0, hello, 0, 0, 2, false);
    EXPECT_NEAR(sizeOf(e)[1], 2 * lh, 1e-3);
    std::u32string second = U"world";
    while (!second.empty() && ft.width(second + U"\u2026") / 2 > hello) second.pop_back();
    EXPECT_NEAR(sizeOf(e)[0], std::max(ft.width(U"hello"), ft.width(second + U"\u2026")) / 2, 1e-3);
    c2dSetTextStyle(e, 0, hello, 0, 0, 2, true);
    EXPECT_NEAR(sizeOf(e)[0], std::max(ft.width(U"hello"), ft.width(U"world")) / 2, 1e-3);
    // Without wrapping the ellipsis is added to the whole last kept line.
    const int32_t lines = v.text("one\ntwo\nthree", 48);
    c2dSetTextStyle(lines, 0, 0, 2, 0, 2, false);
    EXPECT_NEAR(sizeOf(lines)[0], std::max(ft.width(U"one"), ft.width(U"two\u2026")), 1e-3);
    EXPECT_NEAR(sizeOf(lines)[1], 2 * 2 * ft.lineHeight(), 1e-3);
    // Size 0, a dead font or empty text lay out to nothing.
    c2dSetText(lines, v.font, "x", 0, false);
    EXPECT_EQ(sizeOf(lines), (std::array<float, 2>{0, 0}));
    c2dSetText(lines, 99, "x", 10, false);
    EXPECT_EQ(sizeOf(lines), (std::array<float, 2>{0, 0}));
}

TEST(Text, Utf8Decoding) {
    const struct {
        std::string bytes;
        std::vector<uint32_t> cps;
    } cases[] = {
        {"a\xC3\xA9", {'a', 0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"x\xE2", {'x', 0xFFFD}},
        {"\xE2\x82", {0xFFFD, 0xFFFD}},
        {"\x80z", {0xFFFD, 'z'}},
        {"\xED\xB0\x80", {0xFFFD}},
        {"\xC3" "A", {0xC1}},  // continuation bytes are not validated
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> out;
        c2d::decodeUtf8(c.bytes, out);
        EXPECT_EQ(out, c.cps);
    }
}

TEST(Text, ShelvesLeaveOnePixelGaps) {
    TextView v;
    const c2d::Glyph a = *c2d::glyphOf(v.font, 'A');
    const c2d::Glyph b = *c2d::glyphOf(v.font, 'B');
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_FLOAT_EQ(b.uv[0], a.uv[2] + 1.0f / 2048);
    EXPECT_EQ(b.uv[1], 0);
    const c2d::Glyph* space = c2d::glyphOf(v.font, ' ');
    EXPECT_FALSE(space->valid);
    EXPECT_GT(space->advance, 0);
    // Enough glyphs to start a second row: it begins one pixel below the tallest of the first.
    int32_t firstRowHeight = 0;
    for (uint32_t cp = 0x21; c2d::fontAtlasState(v.font).cursorY == 0; ++cp) {
        firstRowHeight = c2d::fontAtlasState(v.font).rowHeight;
        c2d::glyphOf(v.font, cp);
    }
    EXPECT_EQ(c2d::fontAtlasState(v.font).cursorY, firstRowHeight + 1);
    // The distance field: inside the outline above the edge value, far outside at 0.
    const c2d::AtlasState st = c2d::fontAtlasState(v.font);
    const int x = int(a.uv[0] * 2048), w = int((a.uv[2] - a.uv[0]) * 2048);
    EXPECT_EQ(st.pixels[4 * size_t(x)], 0);  // the padded corner
    EXPECT_EQ(st.pixels[4 * size_t(x + w - 1)], 0);
    // Flushing uploads once per change.
    const uint64_t before = c2d::gpu::record().uploadedBytes;
    c2d::textFlushAtlases();
    // Only the rows the atlas holds are handed over: its pixel buffer has no more.
    const uint64_t held = uint64_t(2048) * uint64_t(st.pixelRows) * 4;
    EXPECT_LT(st.pixelRows, 2048);
    EXPECT_EQ(c2d::gpu::record().uploadedBytes, before + held);
    c2d::textFlushAtlases();
    EXPECT_EQ(c2d::gpu::record().uploadedBytes, before + held);
}

TEST(Text, AGlyphLargerThanTheAtlasFillsItOnce) {
    Engine2D engine;
    std::vector<uint8_t> font = readFile(kDejaVu);
    // unitsPerEm 32 makes the 48-pixel em 1.5 pixels per unit: 'W' is 3,000 pixels wide.
    const size_t head = tableOffset(font, "head");
    ASSERT_NE(head, 0u);
    font[head + 18] = 0;
    font[head + 19] = 32;
    const int32_t f = loadFont(font);
    ASSERT_NE(f, 0);
    LogLines log;
    const c2d::Glyph dot = *c2d::glyphOf(f, '.');
    const c2d::Glyph big = *c2d::glyphOf(f, 'W');
    const c2d::Glyph after = *c2d::glyphOf(f, 'B');
    EXPECT_TRUE(dot.valid);
    EXPECT_FALSE(big.valid);
    EXPECT_FALSE(after.valid);
    EXPECT_GT(big.advance, 2000);
    EXPECT_TRUE(c2d::glyphOf(f, '.')->valid);
    EXPECT_EQ(log.count("[vuvozi-2d] font 1: glyph atlas full (2048x2048) — further glyphs draw as nothing"), 1u);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(Text, PassesOutlineThresholdsAndAnchors) {
    TextView v;
    const int32_t e = v.text("Hi", 48);
    DrawList d = readBack(v.scene);
    EXPECT_EQ(d.triangles, 4);
    c2dSetTextOutline(e, 0.2f, 0, 0, 0, 1);
    d = readBack(v.scene);
    ASSERT_EQ(d.triangles, 8);
    // Outline first (threshold never below 0.03), then the body at 0.5 (48 px: no thickening).
    EXPECT_FLOAT_EQ(d.floats[9], 0.03f);
    EXPECT_FLOAT_EQ(d.floats[12 * 10 + 9], 0.5f);
    EXPECT_EQ(d.floats[8], 2.0f);  // the distance-field mode
    EXPECT_EQ(d.ints[0], c2d::fontAtlasTexture(v.font));
    // Centred anchor: the block's box is centred on the entity whatever its scale.
    c2dSetTextOutline(e, 0, 0, 0, 0, 1);
    float box[4];
    c2d::Entity2D& ent = c2d::engine().entities[size_t(e)];
    c2d::textBounds(ent, c2d::Mat23{}, 1, box);
    EXPECT_NEAR(box[0] + box[1], 0, 1e-3);
    EXPECT_NEAR(box[2] + box[3], 0, 1e-3);
    const auto before = sizeOf(e);
    c2dSetScale(e, 3, 3);
    c2dSetSpriteAnchor(e, 0, 1);
    EXPECT_EQ(sizeOf(e), before);
}

TEST(Text, PixelSizeTextStartsOnAWholePixel) {
    TextView v;
    const int32_t e = v.text("Hi", 13);
    c2dSetText(e, v.font, "Hi", 13, true);
    c2dSetPosition(e, 0.37f, 0.21f);
    const c2d::Text2D& t = *c2d::engine().entities[size_t(e)].text;
    const DrawList d = readBack(v.scene);
    // The first quad's first corner is (penX + rect.x0, baseline + rect.y0) scaled; its pen point
    // lands on a pixel: the corner's offset from a whole pixel equals the rect's own, scaled.
    const float f = 13.0f / 48;
    const auto& q = t.quads.front();
    const float penX = d.floats[0] - (q.x0 - q.penX) * f;
    EXPECT_NEAR(penX, std::round(penX), 1e-3);
}

TEST(Text, LayoutWorkGrowsWithTheText) {
    TextView v;
    // Lines that wrap late, and a long last line cut for an ellipsis: each measured once per
    // code point, so twice the text is twice the work.
    struct Case {
        const char* what;
        std::string unit;
        float maxWidth;
        int32_t maxLines;
    };
    const Case cases[] = {
        {"words on one wide line", "ab ", 1e30f, 0},
        {"a long word cut for an ellipsis", "m", 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t work[2];
        for (int size = 0; size < 2; ++size) {
            std::string text;
            for (int k = 0; k < (20000 << size); ++k) text += c.unit;
            text += "\nnext";
            const int32_t e = v.text(text.c_str(), 24);
            c2dSetTextStyle(e, 0, c.maxWidth, 0, 0, c.maxLines, false);
            EXPECT_GT(sizeOf(e)[0], 0);
            work[size] = c2d::engine().entities[size_t(e)].text->measuredAdvances;
        }
        EXPECT_GT(work[0], 20000u);
        EXPECT_LE(work[1], 2 * work[0] + 100);
    }
}

TEST(Text, OnlyGlyphsTheCameraSeesAreDrawn) {
    TextView v;
    // Lines of ten glyphs reaching far below the 200 x 200 view: the glyphs drawn are those near
    // the view, whatever the length of the text.
    int32_t triangles[2];
    for (int size = 0; size < 2; ++size) {
        std::string text;
        for (int k = 0; k < (1000 << size); ++k) text += "ABCDEFGHIJ\n";
        const int32_t e = v.text(text.c_str(), 10);
        c2dSetSpriteAnchor(e, 0, 0);
        triangles[size] = readBack(v.scene).triangles;
        c2dRemoveEntityFromScene(v.scene, e);
    }
    EXPECT_GT(triangles[0], 0);
    EXPECT_LT(triangles[0], 2 * 10 * 1000 / 10);
    EXPECT_EQ(triangles[1], triangles[0]);
}

TEST(Text, SizesThatAreNoNumbersAreRefused) {
    TextView v;
    const int32_t e = v.text("Hi", 24);
    const auto before = sizeOf(e);
    ASSERT_GT(before[0], 0);
    for (float size : {std::nanf(""), INFINITY, -INFINITY}) {
        SCOPED_TRACE(size);
        LogLines log;
        c2dSetText(e, v.font, "Hello", size, false);
        EXPECT_EQ(sizeOf(e), before);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.count("[vuvozi-2d] setText refused: the size"), 1u);
    }
}

TEST(Text, AdvancesAreUnsigned) {
    Engine2D engine;
    std::vector<uint8_t> font = readFile(kDejaVu);
    const size_t hhea = tableOffset(font, "hhea"), hmtx = tableOffset(font, "hmtx"), head = tableOffset(font, "head");
    ASSERT_TRUE(hhea && hmtx && head);
    const size_t metrics = size_t(font[hhea + 34]) << 8 | font[hhea + 35];
    for (size_t g = 0; g < metrics; ++g) font[hmtx + 4 * g] = font[hmtx + 4 * g + 1] = 0xFF;
    const double unitsPerEm = double(size_t(font[head + 18]) << 8 | font[head + 19]);
    const int32_t f = loadFont(font);
    ASSERT_NE(f, 0);
    const int32_t e = c2dCreateEntity();
    c2dSetText(e, f, "AB", 48, false);
    EXPECT_NEAR(sizeOf(e)[0], 2 * 65535 * 48 / unitsPerEm, 0.1);
}

TEST(Text, TextsBeyondTheLimitAreLaidOutToIt) {
    TextView v;
    const std::string limit(c2d::kMaxTextCodePoints, 'i');
    const int32_t whole = v.text(limit.c_str(), 10);
    const auto expected = sizeOf(whole);
    LogLines log;
    const int32_t longer = v.text((limit + std::string(1000, 'W')).c_str(), 10);
    EXPECT_EQ(sizeOf(longer), expected);
    EXPECT_EQ(log.lines, std::vector<std::string>{"[vuvozi-2d] text of 1049576 characters: only the first 1048576 are "
                                                  "laid out\n"});
}
