/*
 * Checks the interning tables, the generated property registry and the log sink, with expected
 * ids, counts and messages written out as literals. Each table test starts from a fresh Tables,
 * because ids are handed out from 1 in order of first use and 0 means no value, so an extra call
 * near the top of a test shifts the ids below it. The registry tests read the shared META and
 * ALIAS arrays instead and compare the lookup functions with each other. LogCapture takes over the
 * log sink for its lifetime, so a test creates it before the calls whose lines it counts.
 */
#include <uicore/cfmt.h>
#include <uicore/registry.h>
#include <uicore/tables.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <random>

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace uicore;

// Collects the library's log lines for one test.
struct LogCapture {
    std::vector<std::string> lines;
    // The sink captures this, so the object must stay where it was built; a copy would collect
    // nothing. Level 2 becomes the "WARN " prefix and other levels "OTHER ".
    LogCapture() {
        pkgSetLogSink([this](int level, const char* text) {
            lines.push_back(std::string(level == 2 ? "WARN " : "OTHER ") + text);
        });
    }
    // The destructor body runs before lines is destroyed, so the sink is already gone when the
    // vector it writes to dies.
    ~LogCapture() { pkgSetLogSink({}); }
};

TEST(Text, InlineAndHeap) {
    // The sizes include the neighbours 22 and 23, and one string has a NUL at index 3, so the
    // bytes must be kept by length and not up to a terminator.
    for (const std::string& s : {std::string(), std::string("a"), std::string(22, 'x'), std::string(23, 'y'),
                                std::string("nul\0in", 6), std::string(1000, 'z')}) {
        text::Text t(s);
        EXPECT_EQ(t.bytes(), s);
        text::Text copy = t;
        text::Text moved = std::move(t);
        EXPECT_EQ(copy.bytes(), s);
        EXPECT_EQ(moved.bytes(), s);
        EXPECT_TRUE(copy == moved);
        copy = text::Text("other");
        EXPECT_EQ(copy.bytes(), "other");
    }
}

TEST(Tables, Texts) {
    tables::Tables t;
    EXPECT_EQ(t.intern(""), 0u);
    EXPECT_EQ(t.text_of(1), "");
    const uint32_t a = t.intern("hello");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(t.intern("hello"), a);
    // The view carries its length of 5 because a plain literal would end at the NUL. It shares no
    // entry with "hello" and takes the next id, 2.
    EXPECT_EQ(t.intern(std::string_view("he\0lo", 5)), 2u);
    EXPECT_EQ(t.text_of(2), std::string_view("he\0lo", 5));
    EXPECT_STREQ(t.c_str(1), "hello");
    EXPECT_EQ(t.text_of(3), "");
    EXPECT_EQ(t.text_of(0), "");
    // Both the empty text and an id that was not handed out give an empty view whose pointer is
    // still non-null.
    for (uint32_t id : {0u, 3u}) EXPECT_NE(t.text_of(id).data(), nullptr) << id;
}

TEST(Tables, Gradients) {
    tables::Tables t;
    const Units u;
    const uint32_t a = t.gradient_id("linear-gradient(red, blue), radial-gradient(circle, red 10%, blue)", u, 1);
    ASSERT_EQ(a, 1u);
    // Spaces and tabs around the text do not make a new entry: the trimmed text finds the first
    // id.
    EXPECT_EQ(t.gradient_id("  linear-gradient(red, blue), radial-gradient(circle, red 10%, blue)\t", u, 1), a);
    const auto layers = t.gradient_layers(a);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1].stops, layers[0].stops + 2);  // one packed array
    EXPECT_EQ(t.gradient_stops(a, 1).size(), 2u);
    EXPECT_EQ(t.gradient_stops(a, 1)[0].position, 0.1f);
    EXPECT_TRUE(t.gradient_stops(a, 2).empty());
    // One layer with a single stop refuses the whole list. Asking again must give 0 again, so a
    // refusal is not turned into an id by the second call.
    EXPECT_EQ(t.gradient_id("linear-gradient(red, blue), linear-gradient(red)", u, 1), 0u);
    EXPECT_EQ(t.gradient_id("linear-gradient(red, blue), linear-gradient(red)", u, 1), 0u);
    EXPECT_TRUE(t.gradient_layers(0).empty());
    EXPECT_TRUE(t.gradient_layers(9).empty());
}

TEST(Tables, ShadowsWarnOnce) {
    LogCapture log;
    tables::Tables t;
    Reads reads;
    const Units u;
    const uint32_t a = t.shadow_id("1px 1px red", u, reads, 1);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(t.shadow_id("1px   1px #f00", u, reads, 1), a);  // bitwise equal lists share an id
    EXPECT_EQ(t.shadow_id("none", u, reads, 1), 0u);
    EXPECT_EQ(t.shadow_id("2px red 3px", u, reads, 1), 0u);
    EXPECT_EQ(t.shadow_id("2px red 3px", u, reads, 1), 0u);
    const std::string longer = "2px " + std::string(200, 'q') + "\xff";
    EXPECT_EQ(t.shadow_id(longer, u, reads, 1), 0u);
    // Three refusals leave two lines, because the repeated "2px red 3px" warns the first time
    // only, and "none" gives 0 without a warning.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "WARN boxShadow: the lengths must stand together: \"2px red 3px\"");
    // The text is quoted to 96 bytes; the message names the token.
    EXPECT_EQ(log.lines[1].find("WARN boxShadow: invalid color \"qqq"), 0u);
    // The quote holds 96 bytes: the 4 of "2px " and 92 of the 200 q's, which also leaves the
    // invalid last byte out.
    EXPECT_NE(log.lines[1].find(": \"2px " + std::string(92, 'q') + "\""), std::string::npos);
    EXPECT_EQ(t.shadow_of(a).size(), 1u);
    EXPECT_TRUE(t.shadow_of(0).empty());
    EXPECT_TRUE(t.shadow_of(7).empty());
}

TEST(Tables, ShadowSlots) {
    tables::Tables t;
    const CuiShadow s{1, 2, 3, 4, 0xFF, 0};
    const std::vector<CuiShadow> two(2, s), three(3, s), one(1, s);
    const uint32_t row = t.slot_acquire();
    const uint32_t id = t.slot_write(row, two);
    // The top bit marks a slot id, which keeps it apart from the small interned ids and makes it
    // non-zero even for row 0 (0x80000000).
    EXPECT_EQ(id, row | 0x80000000u);
    const CuiShadow* first = t.shadow_of(id).data();
    EXPECT_EQ(t.slot_write(row, three), id);
    EXPECT_EQ(first[1].y, 2);  // the retired buffer stays readable
    EXPECT_EQ(t.slot_write(row, one), id);
    EXPECT_EQ(t.shadow_of(id).size(), 1u);
    // An empty list answers 0 rather than the slot id, and so does a write to a row that was not
    // acquired.
    EXPECT_EQ(t.slot_write(row, {}), 0u);
    EXPECT_EQ(t.slot_write(row + 5, one), 0u);
    t.slot_release(row);
    EXPECT_TRUE(t.shadow_of(id).empty());
    EXPECT_EQ(t.slot_acquire(), row);
}

TEST(Registry, RowsAndAliases) {
    const auto& meta = props_gen::META;
    std::set<uint8_t> layout_rows, slots;
    for (size_t k = 0; k < meta.size(); ++k) {
        const auto& r = meta[k];
        EXPECT_EQ(r.hash, registry::hash(r.name));
        // Strictly rising hashes are what a binary search over META needs, and they also rule out
        // two properties with the same hash.
        if (k) {
            EXPECT_LT(meta[k - 1].hash, r.hash);
        }
        EXPECT_EQ(registry::find(r.hash), &r) << r.name;
        EXPECT_EQ(registry::key_hash(r.name), r.hash) << r.name;
        if (r.has_layout) layout_rows.insert(r.layout.row);
        if (r.paint_slot != 255) slots.insert(r.paint_slot);
        for (size_t c = 0; c < r.keyword_names.size(); ++c) {
            const auto code = registry::enum_code(r, registry::hash(r.keyword_names[c]));
            ASSERT_TRUE(code) << r.name;
            // Elsewhere a keyword's code is its position in keyword_names; for alignSelf the test
            // only asks that a code exists.
            if (r.name != "alignSelf") {
                EXPECT_EQ(*code, c) << r.name;
            }
        }
    }
    // Properties may share a layout row or a paint slot, so these count distinct values. Adding a
    // property with a row or slot of its own changes them.
    EXPECT_EQ(layout_rows.size(), 57u);
    EXPECT_EQ(slots.size(), 69u);
    EXPECT_EQ(meta[60].name, "maxHeight");
    EXPECT_EQ(meta[60].hash, 0x85392EAEu);
    const std::pair<const char*, const char*> aliases[] = {
        {"p", "padding"}, {"pl", "paddingLeft"}, {"px", "paddingHorizontal"}, {"my", "marginVertical"},
        {"bgColor", "backgroundColor"}, {"bgSize", "backgroundSize"}};
    for (const auto& [alias, name] : aliases) EXPECT_EQ(registry::find(registry::key_hash(alias))->name, name);
    EXPECT_EQ(registry::find(registry::key_hash("PaddingLeft")), nullptr);
    EXPECT_EQ(registry::find(registry::key_hash("")), nullptr);
    const auto* ts = registry::find(registry::hash("textDecoration"));
    EXPECT_EQ(ts->default_code, 2);
    EXPECT_EQ(registry::enum_code(*ts, registry::hash("Center")), std::nullopt);
    // The argument packs three bytes: 0 in the lowest, 2 in the next and 1 in the third, so
    // 0x010200. With 0 in the third byte no property matches.
    EXPECT_EQ(registry::layout_row(0 | 2 << 8 | 1 << 16)->name, "minWidth");
    EXPECT_EQ(registry::layout_row(0 | 2 << 8 | 0 << 16), nullptr);
    EXPECT_EQ(registry::layout_row(4 | 9 << 8)->name, "scrollDirection");
    EXPECT_EQ(registry::find(registry::hash("transformOrigin"))->default_keyword, std::string("50% 50%"));
    EXPECT_TRUE(registry::find(registry::hash("opacity"))->default_number_applies);
    EXPECT_FALSE(registry::find(registry::hash("lineHeight"))->default_number_applies);
    EXPECT_EQ(registry::find(registry::hash("flex"))->longhands.size(), 3u);
    EXPECT_EQ(registry::find(registry::hash("padding"))->special.size(), 2u);
}

TEST(Registry, IndexAgreesWithTheSortedSearch) {
    std::mt19937 rng(121);
    std::vector<uint32_t> keys = {0x811C9DC5u, 0u, 0xFFFFFFFFu};
    // Each hash plus one adds near misses, so that absent keys next to real ones are compared as
    // well.
    for (const auto& r : props_gen::META) keys.push_back(r.hash), keys.push_back(r.hash + 1);
    for (const auto& a : props_gen::ALIAS) keys.push_back(a.alias);
    for (int k = 0; k < 100000; ++k) keys.push_back(static_cast<uint32_t>(rng()));
    for (uint32_t k : keys) {
        ASSERT_EQ(registry::find(k), registry::find_sorted(k)) << k;
        ASSERT_EQ(registry::lookup(k), registry::find(registry::resolve_alias(k))) << k;
    }
    for (const auto& a : props_gen::ALIAS) {
        EXPECT_EQ(registry::resolve_alias(a.alias), a.target);
        // An alias hash is not found directly; lookup reaches the property by resolving the alias
        // first.
        EXPECT_EQ(registry::find(a.alias), nullptr);
    }
    EXPECT_EQ(registry::resolve_alias(0x811C9DC5u), 0x811C9DC5u);
}

TEST(Registry, LayoutKeywords) {
    props_gen::KeywordStyle s;
    props_gen::set_keyword(s, 3, "auto");
    EXPECT_EQ(s.align_self, 255);
    props_gen::set_keyword(s, 3, "center");
    EXPECT_EQ(s.align_self, 3);
    // Keywords are case-sensitive, and an unknown one leaves the field as it was.
    props_gen::set_keyword(s, 2, "Center");
    EXPECT_EQ(s.align_items, 0);
    props_gen::set_keyword(s, 0, "row");
    props_gen::set_keyword(s, 9, "sideways");
    EXPECT_EQ(s.flex_direction, 0);
    EXPECT_EQ(s.overflow, 2);
    // Row 9 writes flex_direction too, so it overrides what row 0 set before it; the order of
    // these calls matters.
    props_gen::set_keyword(s, 9, "vertical");
    EXPECT_EQ(s.flex_direction, 1);
    props_gen::set_keyword(s, 1, "space-evenly");
    EXPECT_EQ(s.justify_content, 5);
}

TEST(Log, LineCutAtNul) {
    LogCapture log;
    // The view is 12 bytes long, 5 before the NUL and 6 after it, yet the line that reaches the
    // sink ends at the NUL.
    log::print("WARN", std::string_view("shown\0hidden", 12));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "WARN shown");
}

}  // namespace
