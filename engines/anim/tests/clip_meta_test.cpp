// Animation metadata: the "vorpane" tree of an animation's extras.
#include <gtest/gtest.h>

#include "clip_meta.h"

using namespace canim;

namespace {

// Places the given JSON under the root's "vorpane" key, after a decoy "vorpane": 2 nested inside
// "other", so each test using this helper also needs the reader to match the key at root level
// only.
ClipMarks read(const std::string& vorpane) {
    ClipMarks m;
    readClipMeta("{\"other\": [1, {\"vorpane\": 2}], \"vorpane\": " + vorpane + "}", m);
    return m;
}

}  // namespace

TEST(ClipMeta, HeadingAndVelocity) {
    struct Case { const char* json; size_t headings; float fps; uint8_t hasVelocity; float v0, v1; };
    // A heading needs a nonzero fps and more than one sample, or both size and fps stay 0. A
    // velocity needs an array of exactly two elements; a non-number inside it reads as 0 and the
    // velocity still counts.
    const Case cases[] = {
        {R"({"heading": {"fps": 0, "deg": [1, 2]}})", 0, 0, 0, 0, 0},
        {R"({"heading": {"fps": 10, "deg": [1]}})", 0, 0, 0, 0, 0},
        {R"({"heading": {"fps": 10, "deg": [90, "x", 180]}})", 3, 10, 0, 0, 0},
        {R"({"velocity": [1, 2, 3]})", 0, 0, 0, 0, 0},
        {R"({"velocity": [1.5, "fast"]})", 0, 0, 1, 1.5f, 0},
        {R"({"velocity": [true, -2e0]})", 0, 0, 1, 0, -2},
        {R"({"velocity": {"x": 1}})", 0, 0, 0, 0, 0},
        {R"({"velocity": [1, 2], "velocity": [3, 4]})", 0, 0, 1, 1, 2},  // first key wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const ClipMarks m = read(c.json);
        EXPECT_EQ(m.heading.size(), c.headings);
        EXPECT_EQ(m.headingFps, c.fps);
        EXPECT_EQ(m.hasVelocity, c.hasVelocity);
        EXPECT_EQ(m.velocity[0], c.v0);
        EXPECT_EQ(m.velocity[1], c.v1);
        // Heading and velocity leave this flag at 0; a "contacts" member sets it, even one that is
        // just the number 5.
        EXPECT_EQ(m.present, 0);
    }
    const ClipMarks m = read(R"({"heading": {"fps": 10, "deg": [90, "x", 180]}})");
    // Degrees become radians, so 90 gives pi/2. The "x" keeps its slot as 0, which leaves 180 at
    // index 2 and the sample timing intact.
    EXPECT_FLOAT_EQ(m.heading[0], 1.5707964f);
    EXPECT_EQ(m.heading[1], 0.0f);
}

TEST(ClipMeta, Contacts) {
    const ClipMarks m = read(R"({"contacts": {
        "feet": {"l": "Foot\u004c", "r": 3},
        "l": [{"from": 0.2}, {"from": 0.1, "to": 0.5, "step": 2.7, "still": [0.2, "a"], "at": [1, 2, 3]},
              {"step": -2.7, "at": [1, 2]}, 7],
        "hl": [{"from": 1, "step": 3}],
        "stairs": {"riser": 0.2, "dir": "Down"}}})");
    EXPECT_EQ(m.present, 1);
    EXPECT_EQ(m.footName[0], "Foot\\u004c");  // raw text, escapes not decoded
    EXPECT_EQ(m.footName[1], "");
    ASSERT_EQ(m.feet[0].size(), 4u);
    const ClipMarkSpan& a = m.feet[0][0];
    // Without "to" the span ends where it starts, at 0.2; -1 marks an absent "still" or "step".
    EXPECT_FLOAT_EQ(a.to, 0.2f);
    EXPECT_EQ(a.stillFrom, -1.0f);
    EXPECT_EQ(a.step, -1);
    const ClipMarkSpan& b = m.feet[0][1];
    // Steps truncate toward zero: 2.7 gives 2 and -2.7 gives -2.
    EXPECT_EQ(b.step, 2);
    EXPECT_FLOAT_EQ(b.stillFrom, 0.2f);
    EXPECT_EQ(b.stillTo, 0.0f);
    EXPECT_EQ(b.at, float3(1, 2, 3));
    EXPECT_EQ(m.feet[0][2].step, -2);
    // Two numbers do not make a position, so the whole "at" is ignored rather than half filled.
    EXPECT_EQ(m.feet[0][2].at, float3(0.0f));
    EXPECT_EQ(m.feet[0][3].to, 0.0f);  // not an object: every member at its default
    EXPECT_EQ(m.hands[0][0].step, -1);  // hands carry no step
    EXPECT_EQ(m.hasStairs, 1);
    EXPECT_FLOAT_EQ(m.riser, 0.2f);
    EXPECT_EQ(m.stairDir, 1);
    // The match is case-sensitive: "down" gives -1, while "Down" above gives 1.
    EXPECT_EQ(read(R"({"contacts": {"stairs": {"dir": "down"}}})").stairDir, -1);
    const ClipMarks number = read(R"({"contacts": 5})");
    EXPECT_EQ(number.present, 1);
    EXPECT_EQ(number.hasStairs, 0);
}

TEST(ClipMeta, MalformedTextIsNoMetadata) {
    const char* texts[] = {"", "[1, 2]", "{\"vorpane\": [1]}", "{\"vorpane\": {\"velocity\": [1, 2]",
                           "\"text\"", "{\"vorpane\": {\"velocity\": [1e999, 2]}}"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        ClipMarks m;
        readClipMeta(t, m);
        EXPECT_EQ(m.velocity[0], 0.0f);
    }
    // Nesting is skipped without recursion; text nested past 64 levels is not read at all.
    for (size_t depth : {size_t(60), size_t(100000)}) {
        // The nest comes before "vorpane", so the reader must get past it to reach the velocity.
        // The root object adds one level: 60 brackets make 61, within the limit.
        std::string deep = "{\"a\": " + std::string(depth, '[') + std::string(depth, ']') +
                           ", \"vorpane\": {\"velocity\": [1, 2]}}";
        ClipMarks m;
        readClipMeta(deep, m);
        EXPECT_EQ(m.hasVelocity, depth < 64 ? 1 : 0) << depth;
    }
}
