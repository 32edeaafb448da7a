/*
 * Pins down how settings text in JSON becomes a HostAppConfig and how a keyboard override then
 * changes one. Most tests are tables: runCases parses each text into a new config, compares its ok
 * flag and hands the config to the case's own check. Values read before an error stay in the
 * config, so ok and the fields are tested separately. The last test works differently: it applies
 * its steps one after another to a single config, so their order matters.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// check is a plain function pointer, so the lambdas in the tables can't capture anything and see
// only the parsed config.
struct Case {
    const char* what;
    std::string text;
    bool ok;
    void (*check)(const HostAppConfig&);
};

void runCases(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostAppConfig config = parseHostAppConfig(c.text);
        // A mismatch doesn't stop the case, so check still reports which fields are off.
        EXPECT_EQ(config.ok, c.ok);
        c.check(config);
    }
}

// Takes the length from the array, so a table can grow without a count to update. The call inside
// has two arguments and so picks the pointer version above.
template <size_t N>
void runCases(const Case (&cases)[N]) {
    runCases(cases, N);
}

TEST(AppConfig, StructureAndLeniency) {
    // Unknown content is skipped without harm, while broken syntax clears ok. The last text opens
    // 100000 arrays; a reader that recursed into them without a limit could run out of stack.
    const Case cases[] = {
        {"empty object keeps every default", "{}", true,
         [](const HostAppConfig& c) {
             EXPECT_EQ(c.name, "");
             EXPECT_EQ(c.width, 0);
             // -1 means not given, which keeps a missing setting apart from an explicit false or
             // 0. Width uses 0 for this instead.
             EXPECT_EQ(c.resizable, -1);
             EXPECT_EQ(c.frameRate, -1.0f);
             EXPECT_EQ(c.keyboardEnabled, -1);
             EXPECT_EQ(c.board.borderRadius, -1.0f);
             EXPECT_FALSE(c.scaleFit);
         }},
        {"byte-order mark is skipped", "\xEF\xBB\xBF{\"name\":\"demo\"}", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.name, "demo"); }},
        {"nested and dotted keys reach the same field",
         R"({"desktop":{"window":{"width":800}},"desktop.window.height":600})", true,
         [](const HostAppConfig& c) {
             EXPECT_EQ(c.width, 800);
             EXPECT_EQ(c.height, 600);
         }},
        {"unknown keys, arrays, null and text after the object are ignored",
         " {\"x\":[1,{\"y\":null},[]],\"name\":\"a\",\"z\":null} trailing junk", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.name, "a"); }},
        {"trailing comma fails, earlier values stay", R"({"name":"demo",})", false,
         [](const HostAppConfig& c) { EXPECT_EQ(c.name, "demo"); }},
        {"not an object", "[1,2]", false, [](const HostAppConfig&) {}},
        {"empty text", "", false, [](const HostAppConfig&) {}},
        {"missing colon", R"({"name" "x"})", false, [](const HostAppConfig&) {}},
        {"missing closing brace", R"({"name":"x")", false,
         [](const HostAppConfig& c) { EXPECT_EQ(c.name, "x"); }},
        {"missing closing quote", R"({"name":"x})", false, [](const HostAppConfig& c) { EXPECT_EQ(c.name, ""); }},
        {"a value that reads nothing stores 0 and ends the reading",
         R"({"desktop":{"window":{"width":800,"height":bad,"minWidth":5}}})", false,
         [](const HostAppConfig& c) {
             EXPECT_EQ(c.width, 800);
             EXPECT_EQ(c.height, 0);
             // Not the 5 from the text: the reading ended at height.
             EXPECT_EQ(c.minWidth, 0);
         }},
        {"a bad escape fails but the reading goes on", R"({"name":"a\qb","desktop.window.width":90})", false,
         [](const HostAppConfig& c) { EXPECT_EQ(c.width, 90); }},
        {"escapes and surrogate pairs",
         R"({"name":"q\"s\/b\\n\n\u00e9\uD83D\uDE00\u20AC","desktop.window.title":"\uD800x"})", true,
         [](const HostAppConfig& c) {
             // The pair D83D DE00 joins into U+1F600, four bytes in UTF-8: F0 9F 98 80. 00e9 takes
             // two bytes and 20AC takes three.
             EXPECT_EQ(c.name, "q\"s/b\\n\n\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC");
             // D800 without its second half becomes U+FFFD, the bytes EF BF BD. The x after it is
             // kept and the parse still counts as ok.
             EXPECT_EQ(c.title, "\xEF\xBF\xBDx");
         }},
        {"deep nesting is refused", std::string(100000, '[').insert(0, "{\"a\":"), false,
         [](const HostAppConfig&) {}},
    };
    runCases(cases);
}

TEST(AppConfig, ValueKindsAndFields) {
    // A value of the wrong kind is dropped: the field keeps its default and ok stays true. For the
    // frame rate, 0 is a real setting, reached by "display" or a negative number, while -1 still
    // means not given; that is how the dropped "fast" can be told apart.
    const Case cases[] = {
        {"width as a string is dropped", R"({"desktop":{"window":{"width":"800"}}})", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.width, 0); }},
        {"fractional sizes truncate toward zero",
         R"({"desktop":{"window":{"width":800.9,"height":-600.9,"minWidth":1e3}}})", true,
         [](const HostAppConfig& c) {
             EXPECT_EQ(c.width, 800);
             // Rounding down would give -601 here.
             EXPECT_EQ(c.height, -600);
             EXPECT_EQ(c.minWidth, 1000);
         }},
        {"huge sizes clamp instead of overflowing", R"({"desktop":{"window":{"width":1e300,"height":-1e300}}})",
         true,
         [](const HostAppConfig& c) {
             // Converting a double outside the int range is undefined in C++, so the limit has to
             // apply before the conversion. The lowest int is written as a subtraction because
             // 2147483648 itself doesn't fit in an int.
             EXPECT_EQ(c.width, 2147483647);
             EXPECT_EQ(c.height, -2147483647 - 1);
         }},
        {"booleans reach only boolean fields",
         R"({"desktop":{"window":{"resizable":false,"fullscreen":true,"width":true},"vsync":true,
             "mouseEmulateTouch":false,"renderScale":true}})",
         true,
         [](const HostAppConfig& c) {
             EXPECT_EQ(c.resizable, 0);
             EXPECT_EQ(c.fullscreen, 1);
             EXPECT_EQ(c.width, 0);
             EXPECT_EQ(c.vsync, 1);
             EXPECT_EQ(c.mouseEmulateTouch, 0);
             EXPECT_EQ(c.renderScale, 0.0f);
         }},
        {"numbers do not reach boolean fields", R"({"desktop":{"window":{"resizable":1}}})", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.resizable, -1); }},
        {"negative frame rate stores 0", R"({"desktop":{"frameRate":-30}})", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.frameRate, 0.0f); }},
        {"frame rate display stores 0", R"({"desktop":{"frameRate":"display"}})", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.frameRate, 0.0f); }},
        {"frame rate as another word is dropped", R"({"desktop":{"frameRate":"fast"}})", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.frameRate, -1.0f); }},
        {"frame rate number", R"({"desktop":{"frameRate":59.94}})", true,
         [](const HostAppConfig& c) { EXPECT_FLOAT_EQ(c.frameRate, 59.94f); }},
        {"scale fit", R"({"desktop":{"window":{"scale":"fit"}}})", true,
         [](const HostAppConfig& c) {
             // The word sets a flag of its own and leaves the number at 0; a numeric scale does
             // the reverse.
             EXPECT_TRUE(c.scaleFit);
             EXPECT_EQ(c.scale, 0.0f);
         }},
        {"scale number", R"({"desktop":{"window":{"scale":1.5}}})", true,
         [](const HostAppConfig& c) {
             EXPECT_FALSE(c.scaleFit);
             EXPECT_EQ(c.scale, 1.5f);
         }},
        {"max render size takes two elements", R"({"desktop":{"maxRenderSize":[1920,1080,7]}})", true,
         [](const HostAppConfig& c) {
             EXPECT_EQ(c.maxRenderWidth, 1920);
             EXPECT_EQ(c.maxRenderHeight, 1080);
         }},
    };
    runCases(cases);
}

TEST(AppConfig, VirtualKeyboard) {
    const Case cases[] = {
        {"an object enables it", R"({"desktop":{"virtualKeyboard":{"height":240,"maxWidth":900.5}}})", true,
         [](const HostAppConfig& c) {
             // The object has no enabled key; its presence alone turns the keyboard on.
             EXPECT_EQ(c.keyboardEnabled, 1);
             EXPECT_EQ(c.keyboardHeight, 240.0f);
             EXPECT_EQ(c.keyboardMaxWidth, 900.5f);
         }},
        {"enabled false inside the object wins", R"({"desktop":{"virtualKeyboard":{"enabled":false}}})", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.keyboardEnabled, 0); }},
        {"false before the object keeps it off",
         R"({"desktop.virtualKeyboard":false,"desktop":{"virtualKeyboard":{"theme":"dark"}}})", true,
         [](const HostAppConfig& c) {
             // An explicit false is not undone by an object that comes later, though the object's
             // other settings are still read.
             EXPECT_EQ(c.keyboardEnabled, 0);
             EXPECT_EQ(c.keyboardTheme, "dark");
         }},
        {"layouts in order, non-strings dropped",
         R"({"desktop":{"virtualKeyboard":{"layouts":["en",3,"de"]}}})", true,
         [](const HostAppConfig& c) { EXPECT_EQ(c.keyboardLayouts, (std::vector<std::string>{"en", "de"})); }},
        {"slot colours and sizes",
         R"json({"desktop":{"virtualKeyboard":{"style":{
             "key":{"backgroundColor":"#0f08","color":"red","borderRadius":4,"fontSize":18,
                    "fontFamily":"Inter","padding":2,"gap":3},
             "keyPressed":{"backgroundColor":"transparent","color":"nope"},
             "keySpecial":{"color":"rgba(0, 0, 255, 0.5)"},
             "board":{"backgroundColor":"hsl(120, 100%, 50%)"},
             "other":{"color":"red"}}}}})json",
         true,
         [](const HostAppConfig& c) {
             EXPECT_TRUE(c.key.hasBackground);
             // Colours are packed as red, green, blue, alpha, with alpha in the low byte. Each
             // digit of the short form is doubled: 0, f, 0, 8 become 00, FF, 00, 88.
             EXPECT_EQ(c.key.background, 0x00FF0088u);
             EXPECT_TRUE(c.key.hasColor);
             EXPECT_EQ(c.key.color, 0xFF0000FFu);
             EXPECT_EQ(c.key.borderRadius, 4.0f);
             EXPECT_EQ(c.key.fontSize, 18.0f);
             EXPECT_EQ(c.key.fontFamily, "Inter");
             EXPECT_EQ(c.key.padding, 2.0f);
             EXPECT_EQ(c.key.gap, 3.0f);
             EXPECT_TRUE(c.keyPressed.hasBackground);
             // Transparent is stored as 0, the same as no colour, so only hasBackground shows that
             // it was set.
             EXPECT_EQ(c.keyPressed.background, 0u);
             EXPECT_FALSE(c.keyPressed.hasColor);
             // An alpha of 0.5 is 127.5 of 255 and rounds up to 128, or 0x80.
             EXPECT_EQ(c.keySpecial.color, 0x0000FF80u);
             EXPECT_EQ(c.board.background, 0x00FF00FFu);
         }},
        {"a slot without a property is dropped",
         R"({"desktop.virtualKeyboard.style.key":"red","desktop.virtualKeyboard.style.key.":"red"})", true,
         [](const HostAppConfig& c) { EXPECT_FALSE(c.key.hasColor); }},
        {"a colour that no longer parses clears the flag",
         R"({"desktop.virtualKeyboard.style.board.color":"red","desktop.virtualKeyboard.style.board.color":"#12"})",
         true, [](const HostAppConfig& c) { EXPECT_FALSE(c.board.hasColor); }},
    };
    runCases(cases);
}

TEST(AppConfig, KeyboardOverride) {
    HostAppConfig c = parseHostAppConfig(R"({"desktop":{"virtualKeyboard":{"layouts":["en"],"theme":"dark"}}})");
    struct Step {
        const char* text;
        bool result;
        int enabled;
        size_t layouts;
    };
    // Each row gives the state after its step, carried on from the row before. Words only switch
    // the keyboard, so the one layout stays; blank or unknown text changes nothing. An object
    // starts the keyboard settings afresh: the first leaves its own two layouts, the next names
    // none and leaves 0. A false result doesn't always mean unchanged: the broken object in the
    // last row returns false, yet enabled goes from 0 to 1.
    const Step steps[] = {
        {"", false, 1, 1},
        {"   ", false, 1, 1},
        {" off", true, 0, 1},
        {"on", true, 1, 1},
        {"maybe", false, 1, 1},
        {"0", true, 0, 1},
        {"{\"layouts\":[\"fr\",\"it\"]}", true, 1, 2},
        {"{\"enabled\":false}", true, 0, 0},
        {"{\"enabled\":tru}", false, 1, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(applyVirtualKeyboardEnv(s.text, c), s.result);
        EXPECT_EQ(c.keyboardEnabled, s.enabled);
        EXPECT_EQ(c.keyboardLayouts.size(), s.layouts);
    }
    EXPECT_EQ(c.keyboardTheme, "");  // reset by the first object override
    EXPECT_TRUE(c.ok);               // an override never touches the file's own result
}

}  // namespace
