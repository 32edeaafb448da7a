/*
 * Checks the UTF-8 helpers against one table of byte strings, each paired with its sanitized form.
 * Every row goes through sanitizeUtf8, isValidUtf8 and a trip to UTF-16 and back, and the
 * sanitized text and the round trip must agree on the same output. A second test writes UTF-16
 * units by hand, because the table's ill-formed surrogates turn into U+FFFD on the way in and so
 * cannot exercise the outgoing direction.
 */
#include <core/utf8.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// A cut-off sequence that was valid so far gives one U+FFFD, so E2 82 at the end gives one. A byte
// that cannot continue its lead is replaced separately, so C0 AF gives two and ED A0 80 three.
TEST(Utf8, IllFormedSequencesBecomeReplacementWithTheRestIntact) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } const cases[] = {
        {"ascii and NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"well-formed 2, 3, 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"U+FFFD itself", kFffd, kFffd},
        {"overlong 2-byte '/'", "a\xC0\xAF" "b", "a" + kFffd + kFffd + "b"},
        {"overlong 2-byte C1", "\xC1\xBF", kFffd + kFffd},
        {"overlong 3-byte", "x\xE0\x80\xAF" "y", "x" + kFffd + kFffd + kFffd + "y"},
        {"overlong 4-byte", "\xF0\x80\x80\xAF", kFffd + kFffd + kFffd + kFffd},
        {"encoded high surrogate", "\xED\xA0\x80" "z", kFffd + kFffd + kFffd + "z"},
        {"encoded low surrogate", "\xED\xBF\xBF", kFffd + kFffd + kFffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"F5 lead", "\xF5\x80", kFffd + kFffd},
        {"truncated at the end", "ok\xE2\x82", "ok" + kFffd},
        {"truncated 4-byte at the end", "\xF0\x9F\x98", kFffd},
        {"truncated in the middle", "a\xE2\x82" "b", "a" + kFffd + "b"},
        {"truncated before a lead", "\xF0\x9F\xC3\xA9", kFffd + "\xC3\xA9"},
        {"stray continuation", "\x80" "a\xBF", kFffd + "a" + kFffd},
        {"latin-1 byte", "caf\xE9!", "caf" + kFffd + "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::sanitizeUtf8(c.in), c.out);
        // Valid means unchanged by sanitizing, so the row holding U+FFFD itself must count as
        // valid.
        EXPECT_EQ(core::isValidUtf8(c.in), c.in == c.out);
        // UTF-16 and back gives the same text.
        std::vector<uint16_t> units;
        core::utf8ToUtf16(c.in, units);
        std::string back;
        core::utf16ToUtf8(units.data(), units.size(), back);
        EXPECT_EQ(back, c.out);
    }
}

TEST(Utf8, SurrogatePairsAndLoneSurrogatesGoingOut) {
    // D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the four bytes F0 9F 98 80.
    const uint16_t pair[] = {'a', 0xD83D, 0xDE00, 'b'};
    std::string out;
    core::utf16ToUtf8(pair, 4, out);
    EXPECT_EQ(out, "a\xF0\x9F\x98\x80" "b");
    const uint16_t lone[] = {'a', 0xD800, 'b', 0xDC00};
    out.clear();
    core::utf16ToUtf8(lone, 4, out);
    EXPECT_EQ(out, "a" + kFffd + "b" + kFffd);
    out.clear();
    // 0x110000 is one past the last code point.
    appendUtf8(out, 0x110000);
    EXPECT_EQ(out, kFffd);
}

}  // namespace
