/*
 * Tests both ends of the flat float format for drawing commands: DrawList writes records and
 * DrawReader reads them back. A record is a kind, the number of floats that follow, and then its
 * payload, with strings kept in a side table and referred to by index. The tests fix the exact
 * floats of several records, send one text record through both ends, and feed the reader damaged
 * data.
 */
#include "draw_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace dadizaviz;

PaintData colorPaint(Color c) {
    PaintData p;
    p.color = c;
    return p;
}

Path triangle() {
    Path p;
    p.moveTo(0, 0);
    p.lineTo(10, 0);
    p.lineTo(10, 10);
    p.close();
    return p;
}

// The worked fill adds up to its length of 18: one float for the rule, six for the paint, one for
// the path's count and ten for the path. Those ten are three for the move, three for each line and
// one for the close.
TEST(DrawList, RecordLayouts) {
    struct Case {
        const char* what;
        void (*write)(DrawList&);
        std::vector<float> want;
    };
    const Case cases[] = {
        {"save", [](DrawList& l) { l.save(); }, {1, 0}},
        {"restore", [](DrawList& l) { l.restore(); }, {2, 0}},
        {"negative zero", [](DrawList& l) { l.setTransform(Matrix{1, -0.0f, 0, 1, 0, 0}); }, {0, 6, 1, 0, 0, 1, 0, 0}},
        {"image", [](DrawList& l) { l.drawImage(7, 0, 0, 64, 64, 10, 10, 32, 32, 0.5f); },
         {8, 10, 7, 0, 0, 64, 64, 10, 10, 32, 32, 0.5f}},
        {"worked fill", [](DrawList& l) { l.fillPath(FillRule::NONZERO, colorPaint({1, 0, 0, 1}), triangle()); },
         {4, 18, 0, 0, 1, 1, 0, 0, 1, 10, 0, 0, 0, 1, 10, 0, 1, 10, 10, 4}},
        {"empty path block", [](DrawList& l) { l.clip(FillRule::EVENODD, Path()); }, {3, 2, 1, 0}},
        {"clear", [](DrawList& l) { l.clearRect(1, 2, 3, 4); }, {9, 4, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawList list;
        c.write(list);
        // Stops at a wrong size, because the loop below indexes the written list by the expected
        // one.
        ASSERT_EQ(list.floats.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(list.floats[i], c.want[i]) << i;
            // -0.0f compares equal to 0.0f, so the sign is checked separately. This is what shows
            // that the writer turns negative zero into plain zero.
            EXPECT_FALSE(std::signbit(list.floats[i])) << i;
        }
    }
}

TEST(DrawList, InternsStringsInOrderOfFirstUse) {
    DrawList list;
    FontData serif;
    serif.family = "serif";
    list.fillText("Hi", TextSettings{}, serif, PaintData());
    EXPECT_EQ(list.strings, (std::vector<std::string>{"Hi", "serif"}));
    list.fillText("Hi", TextSettings{}, serif, PaintData());
    EXPECT_EQ(list.strings.size(), 2u);
    list.clear();
    // After clear "serif" gets index 0, where it held 1 before, so the string table is emptied
    // along with the floats.
    EXPECT_EQ(list.intern("serif"), 0);
}

// Reads must follow the writing order: text, position, font, alignment, stroke, paint. The reads
// whose result is ignored are still needed, since each one moves the position on.
TEST(DrawList, ReaderRoundTripsEveryBlock) {
    DrawList list;
    PaintData radial = PaintData::radial(1, 2, 3, 4, 5, 6);
    radial.stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0.5f}}};
    StrokeData stroke;
    stroke.width = 3;
    stroke.join = 2;
    stroke.dash = {4, 2};
    FontData font;
    font.family = "mono";
    font.italic = true;
    TextSettings t;
    t.x = 5;
    t.align = 1;
    list.strokeText("hello", t, font, stroke, radial);

    std::vector<const char*> strings;
    // These pointers borrow from list.strings, so the list must not change while the reader is in
    // use.
    for (const std::string& s : list.strings) strings.push_back(s.c_str());
    DrawReader r{list.floats.data(), static_cast<int32_t>(list.floats.size()), strings.data(),
                 static_cast<int32_t>(strings.size())};
    int32_t kind = 0, end = 0;
    ASSERT_TRUE(r.next(kind, end));
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(r.str(), "hello");
    EXPECT_EQ(r.f(), 5.0f);
    r.f();
    r.f();
    const FontData f = r.font();
    EXPECT_EQ(f.family, "mono");
    EXPECT_TRUE(f.italic);
    EXPECT_EQ(r.i(), 1);
    r.i();
    r.f();
    const StrokeData s = r.stroke();
    EXPECT_EQ(s.width, 3.0f);
    EXPECT_EQ(s.join, 2);
    EXPECT_EQ(s.dash, (std::vector<float>{4, 2}));
    const PaintData p = r.paint();
    EXPECT_EQ(p.kind, 2);
    EXPECT_EQ(p.fx, radial.fx);
    ASSERT_EQ(p.stops.size(), 2u);
    EXPECT_EQ(p.stops[1].color.a, 0.5f);
    // The position has to land exactly on the record's end, so a block that read one float too
    // many or too few fails here.
    EXPECT_EQ(r.pos, end);
    EXPECT_TRUE(r.ok);
    // At a clean end next() gives false but ok stays true. The damaged headers in ReaderFailures
    // give false and clear ok, which is how a caller tells the two apart.
    EXPECT_FALSE(r.next(kind, end));
    EXPECT_TRUE(r.ok);
}

// The second header announces 3 floats where only 2 follow. NaN and 1e30 have no int32 value, so
// the length has to be checked as a float before it is converted.
TEST(DrawList, ReaderFailures) {
    struct Case {
        const char* what;
        std::vector<float> data;
        bool headerOk;  // next() gives a record
    };
    const Case cases[] = {
        {"L -1", {1, -1}, false},
        {"L past the end", {1, 3, 0, 0}, false},
        {"L NaN", {1, NAN}, false},
        {"L 1e30", {1, 1e30f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawReader r{c.data.data(), static_cast<int32_t>(c.data.size()), nullptr, 0};
        int32_t kind = 0, end = 0;
        EXPECT_EQ(r.next(kind, end), c.headerOk);
        EXPECT_FALSE(r.ok);
    }

    // A paint block announcing 3 stops with fewer than 15 floats after the count.
    const std::vector<float> paint = {1, 1, 1, 0, 0, 1, 0, 0, 0, 3, 0, 1, 0, 0, 1, 0.5f, 1, 0, 0, 1, 1};
    DrawReader r{paint.data(), static_cast<int32_t>(paint.size()), nullptr, 0};
    const PaintData p = r.paint();
    // A stop takes five floats, so three need 15, and only 11 follow the count. The two complete
    // stops are not kept either: the list stays empty.
    EXPECT_TRUE(p.stops.empty());
    EXPECT_FALSE(r.ok);

    // Reading past the end gives zeros and the first string.
    const char* strings[] = {"first"};
    // A length of 0 puts the reader at its end from the start. The missing index then reads as 0,
    // which is why str() gives the first string while ok turns false.
    DrawReader past{paint.data(), 0, strings, 1};
    EXPECT_EQ(past.f(), 0.0f);
    EXPECT_EQ(past.str(), "first");
    EXPECT_FALSE(past.ok);

    // A bad index reads as "".
    const std::vector<float> index = {5, -1};
    DrawReader bad{index.data(), 2, strings, 1};
    EXPECT_EQ(bad.str(), "");
    EXPECT_FALSE(bad.ok);
}

// Ids travel as floats, which hold every whole number only up to 2^24 = 16777216. The next id is
// rounded down to it, so two ids share one value. Index 2 is the first payload float, after the
// kind and the length.
TEST(DrawList, LargeIdsAreNotExact) {
    DrawList list;
    list.drawImage(16777217, 0, 0, 1, 1, 0, 0, 1, 1, 1);
    EXPECT_EQ(list.floats[2], 16777216.0f);
}

}  // namespace
