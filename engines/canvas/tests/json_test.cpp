/*
 * Checks the text side of the draw list: how floats are written and read, how records become JSON
 * lines, and how the flat C functions behave at their edges. Most tests put raw floats and strings
 * straight into a DrawList, without the interpreter, so they can also build records that are cut
 * short or malformed. One test switches the process to a comma-decimal locale and expects the same
 * bytes as before. The last two deal with the amount of text a list prints and the limit on it.
 */
#include "draw_list.h"
#include "numbers.h"

#include <canvas/ac.h>
#include <canvas/css_color.h>
#include <core/log.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace dadizaviz;

std::string json(const std::vector<float>& floats, std::vector<std::string> strings = {}) {
    DrawList list;
    list.floats = floats;
    list.strings = std::move(strings);
    return list.toJson();
}

/// The one record line of a single-record list.
std::string line(const std::vector<float>& floats, std::vector<std::string> strings = {}) {
    const std::string text = json(floats, std::move(strings));
    EXPECT_EQ(text.rfind("[\n", 0), 0u);
    EXPECT_GE(text.size(), 5u);
    // Takes off the two bytes that open the list and the three that close it, five in all, leaving
    // the record with no trailing comma.
    return text.substr(2, text.size() - 5);
}

struct FloatCase {
    float x;
    const char* text;
};
// JSON has no NaN or infinity, so these print as null and as plus or minus 1e38, and negative zero
// loses its sign. Finite values get the shortest digits that read back to the same float, which is
// why one third stops at eight digits.
const FloatCase kFloats[] = {
    {NAN, "null"},         {INFINITY, "1e38"},      {-INFINITY, "-1e38"},          {-0.0f, "0"},
    {0.0f, "0"},           {1.0f, "1"},             {0.1f, "0.1"},                 {1.5f, "1.5"},
    {1.0f / 3, "0.33333334"}, {1e-7f, "1e-07"},    {1e6f, "1e+06"},               {16777216.0f, "16777216"},
    {123456789.0f, "1.2345679e+08"}, {-2.5f, "-2.5"}, {3.4028235e38f, "3.4028235e+38"}, {1e-45f, "1.4013e-45"},
};

// Kept apart from its test so that the same table can be checked again after the locale has
// changed.
void expectFloats() {
    for (const FloatCase& c : kFloats) EXPECT_EQ(formatFloat(c.x), c.text) << c.text;
}

TEST(Json, FormatFloat) {
    expectFloats();
    // Every float's text reads back to the float.
    for (float x : {0.1f, 1.0f / 3, 3.14159265f, 1e-30f, 7e22f, 0.7f, 123.456f}) {
        float back = 0;
        ASSERT_GT(readFloat(formatFloat(x), back), 0u);
        EXPECT_EQ(back, x) << formatFloat(x);
    }
}

// The result is the number of characters consumed, and 0 means that no number was found. Reading
// stops at the first character that cannot continue the number: "0x10" gives 0 after one
// character, and "1e" gives 1 because an exponent without digits is not taken. Values out of range
// still consume the whole text and become infinity or zero.
TEST(Json, ReadFloat) {
    struct Case {
        const char* text;
        size_t used;
        float value;
    };
    const Case cases[] = {
        {"+5", 2, 5},          {"-2.5e1x", 6, -25},  {".5", 2, 0.5f},     {"5.", 2, 5},
        {"1e39", 4, INFINITY}, {"-1e39", 5, -INFINITY}, {"1e999", 5, INFINITY}, {"1e-50", 5, 0},
        {"1e-999", 6, 0},      {"0x10", 1, 0},       {"1e", 1, 1},         {"inf", 0, 0},
        {"nan", 0, 0},         {"-", 0, 0},          {"", 0, 0},           {"+-1", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float v = 0;
        EXPECT_EQ(readFloat(c.text, v), c.used);
        // When nothing was read only the count is checked, so the tests make no promise about the
        // output value.
        if (c.used) {
            EXPECT_EQ(v, c.value);
        }
    }
}

/// A comma-decimal locale made for the test (localedef writes it under a scratch LOCPATH).
bool useCommaLocale() {
    const std::string dir = testing::TempDir() + "canvas_locale";
    std::filesystem::create_directories(dir);
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    // Must come before setlocale, which looks up the freshly built locale through this variable.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) return false;
    // Confirms that the comma is really in force; without it the test could pass while still using
    // a point.
    return std::localeconv()->decimal_point[0] == ',';
}

TEST(Json, NoLocaleChangesAByte) {
    const std::vector<float> list = {0, 6, 0.5f, 1.0f / 3, -0.0f, 1e6f, 123456789.0f, NAN};
    // Taken before the locale changes, as the reference for the comparison below. The list holds
    // fractions and exponents, where a locale-aware printer would write a comma.
    const std::string before = json(list);
    Color before1{}, after1{};
    ASSERT_TRUE(parseCssColor("rgba(127.5, 0, 0, 0.5)", before1));
    if (!useCommaLocale()) GTEST_SKIP() << "localedef could not make de_DE.UTF-8";
    expectFloats();
    EXPECT_EQ(json(list), before);
    ASSERT_TRUE(parseCssColor("rgba(127.5, 0, 0, 0.5)", after1));
    EXPECT_EQ(after1.r, before1.r);
    EXPECT_EQ(after1.a, 0.5f);
    float back = 0;
    EXPECT_EQ(readFloat("0.25", back), 4u);
    EXPECT_EQ(back, 0.25f);
    // The locale belongs to the whole process, so it is set back for the tests that run
    // afterwards.
    std::setlocale(LC_ALL, "C");
}

TEST(Json, Records) {
    struct Case {
        const char* what;
        std::vector<float> floats;
        std::vector<std::string> strings;
        const char* want;
    };
    // Each row starts with kind and payload length. In the first, 4 and 18 are followed by rule 0,
    // a paint of kind 0 with alpha 1 and four colour values, a path length of 10, and the verbs: 0
    // moves, 1 draws a line, 4 closes. Unknown codes print as "?" instead of failing. An unknown
    // verb also ends its path, and a line cut after its x of 7 gets 0 for y.
    const Case cases[] = {
        {"worked fill",
         {4, 18, 0, 0, 1, 1, 0, 0, 1, 10, 0, 0, 0, 1, 10, 0, 1, 10, 10, 4},
         {},
         R"({"cmd":"fillPath","rule":"nonzero","paint":{"kind":"color","alpha":1,"color":[1,0,0,1]},"path":[["M",0,0],["L",10,0],["L",10,10],["Z"]]})"},
        {"unknown kind", {12, 0}, {}, R"({"cmd":"?","unknown":true})"},
        {"rule 2", {3, 2, 2, 0}, {}, R"({"cmd":"clip","rule":"?","path":[]})"},
        {"specials", {9, 4, NAN, INFINITY, -0.0f, 1}, {}, R"({"cmd":"clearRect","rect":[null,1e38,0,1]})"},
        {"image", {8, 10, 3, 0, 0, 64, 64, 10, 10, 32, 32, 0.5f}, {},
         R"({"cmd":"drawImage","surface":3,"src":[0,0,64,64],"dst":[10,10,32,32],"alpha":0.5})"},
        {"path cut in a Line", {3, 4, 0, 2, 1, 7}, {}, R"({"cmd":"clip","rule":"nonzero","path":[["L",7,0]]})"},
        {"unknown verb ends the path", {3, 6, 0, 4, 0, 1, 1, 9}, {},
         R"({"cmd":"clip","rule":"nonzero","path":[["M",1,1],["?"]]})"},
        {"text escapes and align 7",
         {6, 17, 0, 1, 2, 0, 1, 12, 700, 1, 7, 0, 0, 0, 1, 1, 0, 0, 1},
         {"a\"\t\x01\\\n\x7f", "serif"},
         R"({"cmd":"fillText","text":"a\"\t\u0001\\\n)" "\x7f"
         R"(","x":1,"y":2,"maxWidth":0,"font":{"family":"serif","size":12,"weight":700,"italic":true},"align":"?","baseline":"alphabetic","letterSpacing":0,"paint":{"kind":"color","alpha":1,"color":[1,0,0,1]}})"},
        {"linear gradient and stroke",
         {5, 32, 2, 2, 1, 4, 0.5f, 2, 1, 2, 1, 1, 1, 0, 0, 1, 0, 0, 2, 2, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 3, 0, 5, 5},
         {},
         R"({"cmd":"strokePath","stroke":{"width":2,"join":"bevel","cap":"round","miterLimit":4,"dashOffset":0.5,"dash":[1,2]},"paint":{"kind":"linear","alpha":1,"matrix":[1,0,0,1,0,0],"spread":"repeat","stops":[{"offset":0,"color":[1,0,0,1]},{"offset":1,"color":[0,0,1,1]}]},"path":[["M",5,5]]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(line(c.floats, c.strings), c.want);
    }
    // Ill-formed UTF-8 in a text comes out as U+FFFD, so the text stays JSON; good UTF-8 passes.
    EXPECT_EQ(line({6, 11, 0, 0, 0, 0, 1, 10, 400, 0, 3, 0, 0}, {"a\xff\xc3", "\xc3\xa9"}),
              "{\"cmd\":\"fillText\",\"text\":\"a\xef\xbf\xbd\xef\xbf\xbd\",\"x\":0,\"y\":0,\"maxWidth\":0,"
              "\"font\":{\"family\":\"\xc3\xa9\",\"size\":10,\"weight\":400,\"italic\":false},\"align\":\"start\","
              "\"baseline\":\"alphabetic\",\"letterSpacing\":0,\"paint\":{\"kind\":\"color\",\"alpha\":0,\"color\":[0,0,0,0]}}");
}

// The header, not the reader, decides where the next record starts. In the short clearRect, a
// length of 2 puts the next header at index 4, yet the rectangle still takes four values, so it
// borrows the 1 and 0 of the save behind it.
TEST(Json, ListFraming) {
    EXPECT_EQ(json({}), "[\n]\n");
    EXPECT_EQ(json({1, 0, 2, 0}), "[\n{\"cmd\":\"save\"},\n{\"cmd\":\"restore\"}\n]\n");
    // A malformed header ends the text early; it still closes.
    EXPECT_EQ(json({1, 0, 2, -1}), "[\n{\"cmd\":\"save\"}\n]\n");
    // A short payload reads on into the next record, which still prints from its own header; one
    // that reads past the list's end prints zeros.
    EXPECT_EQ(json({9, 2, 1, 2, 1, 0}), "[\n{\"cmd\":\"clearRect\",\"rect\":[1,2,1,0]},\n{\"cmd\":\"save\"}\n]\n");
    EXPECT_EQ(json({9, 2, 1, 2}), "[\n{\"cmd\":\"clearRect\",\"rect\":[1,2,0,0]}\n]\n");
}

TEST(Json, FlatInterface) {
    EXPECT_EQ(ac_drawlist_json(nullptr), nullptr);
    const float data[] = {1, 0};
    // A negative float count is treated as an empty list, even though the data pointer is valid.
    const ac_drawlist negative{data, -5, 0, nullptr, 0, 0};
    char* text = ac_drawlist_json(&negative);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "[\n]\n");
    ac_free(text);

    // Kind 6 with 17 payload floats, 19 in all as passed below. The first payload value picks the
    // text at index 0, and the fifth picks the family at index 1, which is null and prints as an
    // empty string.
    const float withText[] = {6, 17, 0, 0, 0, 0, 1, 10, 400, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1};
    const char* strings[] = {"hi", nullptr};
    const ac_drawlist list{withText, 19, 0, strings, 2, 0};
    text = ac_drawlist_json(&list);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(R"("text":"hi")"), std::string::npos);
    EXPECT_NE(std::string(text).find(R"("family":"")"), std::string::npos);  // the null entry
    ac_free(text);
}

/// jsonTextBytes counts exactly the quoted texts and families each text record prints: the
/// difference between a list's JSON and the same list with empty strings (two "" per record).
TEST(Json, TextBytesAreWhatTheRecordsPrint) {
    const std::vector<float> record = {6, 17, 0, 1, 2, 0, 1, 12, 700, 1, 7, 0, 0, 0, 1, 1, 0, 0, 1};
    const std::vector<std::vector<std::string>> tables = {
        {"a\"\t\x01\\\n\x7f", "serif"}, {"a\xff\xc3", "\xc3\xa9"}, {"plain", "x"}};
    for (const auto& strings : tables) {
        for (const int records : {1, 3}) {
            DrawList list;
            for (int k = 0; k < records; ++k) list.floats.insert(list.floats.end(), record.begin(), record.end());
            list.strings = strings;
            const int64_t printed = static_cast<int64_t>(list.toJson().size());
            const int64_t counted = list.jsonTextBytes();
            list.strings = {"", ""};
            // Empty strings still print their quotes, four bytes per record, so these are added
            // back to the difference. For "plain" and "x" the quoted forms take 7 and 3 bytes;
            // emptying them removes 6, and 6 plus 4 gives the 10 that are counted.
            EXPECT_EQ(printed - static_cast<int64_t>(list.toJson().size()) + 4 * records, counted);
        }
    }
}

/// One 100,000-byte text drawn by many records: 100 records print (10 MB of text); 1,000 would
/// print 100 MB and the JSON is refused with one line instead of being built.
TEST(Json, RepeatedTextsAreBounded) {
    const std::string text(100000, 't');
    const char* strings[] = {text.c_str(), "serif"};
    // The record stops before its paint, which keeps it small; only the repeated text matters
    // here.
    const std::vector<float> record = {6, 11, 0, 0, 0, 0, 1, 10, 400, 0, 3, 0, 0};
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* l) { lines.emplace_back(l); });
    for (const int records : {100, 1000}) {
        SCOPED_TRACE(records);
        std::vector<float> floats;
        for (int k = 0; k < records; ++k) floats.insert(floats.end(), record.begin(), record.end());
        const ac_drawlist list{floats.data(), static_cast<int32_t>(floats.size()), 0, strings, 2, 0};
        lines.clear();
        char* out = ac_drawlist_json(&list);
        // The expected outcome is worked out from the limit itself, counting just the long text;
        // the few bytes of quotes and family are too small to matter at these two sizes.
        const bool refused = int64_t{records} * static_cast<int64_t>(text.size()) > kJsonTextLimit;
        EXPECT_EQ(out == nullptr, refused);
        if (out) {
            EXPECT_GT(std::strlen(out), records * text.size());
        }
        ac_free(out);
        ASSERT_EQ(lines.size(), refused ? 1u : 0u);
        if (refused) {
            EXPECT_NE(lines[0].find("[canvas] draw list JSON refused"), std::string::npos) << lines[0];
        }
    }
    pkgSetLogSink(nullptr);
}

}  // namespace
