/*
 * Checks the text form of a store in both directions, and the UTF-8 encoder on its own. The reader
 * accepts more than the writer produces, such as bare words, trailing commas and raw control
 * bytes, while the writer has one quoted and escaped form. Tables of cases pin each side
 * separately, then a round trip over all byte values ties the two together.
 */
#include <runtime/storage_text.h>

#include <core/utf8.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using storage::StringMap;

TEST(StorageText, Reads) {
    struct Case {
        const char* what;
        std::string text;
        // True only if the text is one complete object followed by nothing but whitespace.
        bool whole;
        StringMap map;  // what the map holds afterwards, also after a failure
    };
    const std::string nul("a\0b", 3);
    // Entries go into the map as each is completed, so a failure keeps the earlier ones: a bad
    // separator after "a" leaves a=1, while a string cut off midway adds nothing. A surrogate pair
    // joins into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
    // bytes in UTF-8. Either half without its partner is an error.
    const Case cases[] = {
        {"empty object", "{}", true, {}},
        {"spaces everywhere", " \t\n\v\f\r{ \r\n} \n", true, {}},
        {"writer's form", R"({"a": "1", "b": "x"})", true, {{"a", "1"}, {"b", "x"}}},
        {"bare key and value, \\u escape, trailing comma", "{ a : 1 , \"b\":\"\\u00e9\", }", true,
         {{"a", "1"}, {"b", "\xC3\xA9"}}},
        {"bare literals stay text", "{\"t\": true, \"n\": null, \"x\": 12}", true,
         {{"t", "true"}, {"n", "null"}, {"x", "12"}}},
        {"last duplicate wins", R"({"k": "1", "k": "2"})", true, {{"k", "2"}}},
        {"simple escapes", R"({"e": "\"\\\/\b\f\n\r\t"})", true, {{"e", "\"\\/\b\f\n\r\t"}}},
        {"surrogate pair", R"({"s": "\ud83d\ude00"})", true, {{"s", "\xF0\x9F\x98\x80"}}},
        {"upper-case hex", R"({"s": "\u00C9"})", true, {{"s", "\xC3\x89"}}},
        {"\\u0000 gives a zero byte", R"({"z": "a\u0000b"})", true, {{"z", nul}}},
        {"raw control and high bytes copied", "{\"c\": \"\x01\xff\"}", true, {{"c", "\x01\xff"}}},
        {"array cut at the first comma", R"({"a": "x", "b": [1, 2]})", false, {{"a", "x"}, {"b", "[1"}}},
        {"text after the brace", R"({"a": "1"} tail)", false, {{"a", "1"}}},
        {"not an object", "[]", false, {}},
        {"empty text", "", false, {}},
        {"unterminated object", R"({"a": "1")", false, {{"a", "1"}}},
        {"unterminated string", R"({"a": "1)", false, {}},
        {"missing colon", R"({"a" "1"})", false, {}},
        {"missing value at the end", R"({"a":)", false, {}},
        {"empty bare value", R"({"a": ,})", false, {}},
        {"bad separator", R"({"a": "1"; "b": "2"})", false, {{"a", "1"}}},
        {"unknown escape", R"({"a": "\x"})", false, {}},
        {"backslash at the end", "{\"a\": \"\\", false, {}},
        {"short \\u escape", R"({"a": "\u12"})", false, {}},
        {"bad hex digit", R"({"a": "\u12g4"})", false, {}},
        {"high half alone", R"({"a": "\ud83dx"})", false, {}},
        {"high half then non-low", R"({"a": "\ud83d\u0041"})", false, {}},
        {"low half alone", R"({"a": "\ude00"})", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The leftover entry must vanish in every case, even for an empty text, so the parser has
        // to clear the map before it can fail.
        StringMap map{{"stale", "entry"}};
        storage::ParseError error;
        EXPECT_EQ(storage::parseFlatObjectToMap(c.text, map, &error), c.whole);
        EXPECT_EQ(map, c.map);
        EXPECT_EQ(error.message.empty(), c.whole);
    }
}

TEST(StorageText, Writes) {
    struct Case {
        const char* what;
        StringMap map;
        std::string text;
    };
    const Case cases[] = {
        {"empty store", {}, "{}"},
        {"one entry", {{"a", "1"}}, R"({"a": "1"})"},
        {"escapes", {{"q\"", "\\\b\f\n\r\t"}}, R"({"q\"": "\\\b\f\n\r\t"})"},
        {"other control bytes upper-case hex", {{"c", std::string("\x01\x1f\0", 3)}},
         R"({"c": "\u0001\u001F\u0000"})"},
        {"solidus, DEL and UTF-8 unchanged", {{"/", "\x7f\xC3\xA9"}}, "{\"/\": \"\x7f\xC3\xA9\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(storage::mapToJsonStringObject(c.map), c.text);
    }
    // Two entries come in either order.
    std::string two = storage::mapToJsonStringObject({{"a", "1"}, {"b", "x"}});
    EXPECT_TRUE(two == R"({"a": "1", "b": "x"})" || two == R"({"b": "x", "a": "1"})") << two;
}

TEST(StorageText, RoundTripsEveryByte) {
    StringMap original;
    std::string all;
    // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Used as key and value, so both positions must escape alike. The bytes are not valid UTF-8 as
    // a whole, so neither direction may reject or repair them.
    original[all] = all;
    original["plain"] = "text";
    StringMap back;
    ASSERT_TRUE(storage::parseFlatObjectToMap(storage::mapToJsonStringObject(original), back));
    EXPECT_EQ(back, original);
}

TEST(Utf8, EncodedLengths) {
    // The values sit on the edges where the encoded length changes: 0x7FF is the last two-byte
    // code point, 0x800 the first of three bytes, 0x10000 the first of four. A surrogate (0xD800)
    // and a value past 0x10FFFF both come out as U+FFFD, the bytes EF BF BD.
    const std::pair<uint32_t, std::string> cases[] = {
        {0x24, "\x24"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& [cp, bytes] : cases) {
        SCOPED_TRACE(cp);
        std::string out;
        appendUtf8(out, cp);
        EXPECT_EQ(out, bytes);
    }
}

}  // namespace
