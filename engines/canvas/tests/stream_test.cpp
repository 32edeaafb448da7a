/*
 * Checks how a flat float stream is cut into ops, and the tables that name those ops. Each op is
 * an opcode followed by fixed arguments and, for some, a count with a repeated tail. The framing
 * cases run through both the bare framer and the interpreter, which must stop at the same op.
 */
#include "draw_list.h"
#include "interpreter.h"
#include "ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace dadizaviz;

/// The number of ops framed from the start of the stream.
int framed(const std::vector<float>& s) {
    // frameOp returns false at the end of the stream or at an op it cannot frame, so n counts just
    // the ops before that point.
    int n = 0;
    FramedOp op;
    for (int32_t pos = 0; frameOp(s.data(), static_cast<int32_t>(s.size()), pos, op); pos = op.next) ++n;
    return n;
}

TEST(Stream, Framing) {
    struct Case {
        const char* what;
        std::vector<float> stream;
        int ops;
    };
    // Opcodes truncate towards zero, so 2.7 is 2 and -0.5 is 0, while -1 ends the stream. A
    // gradient stop takes two floats: three stops need six, so five end the stream, whereas two
    // stops use four and leave the last 0 as an op of its own.
    const Case cases[] = {
        {"empty", {}, 0},
        {"save restore", {0, 1}, 2},
        {"opcode 43 ends", {0, 43, 0}, 1},
        {"opcode 255 ends", {0, 255}, 1},
        {"opcode 256 ends", {0, 256}, 1},
        {"opcode -1 ends", {0, -1}, 1},
        {"opcode NaN ends", {0, NAN, 0}, 1},
        {"opcode inf ends", {0, INFINITY}, 1},
        {"opcode 1e30 ends", {0, 1e30f}, 1},
        {"2.7 reads as TRANSLATE", {2.7f, 1, 2, 0}, 2},
        {"-0.5 reads as SAVE", {-0.5f, 0}, 2},
        {"short TRANSLATE", {0, 2, 1}, 1},
        {"LINE_DASH count 0", {17, 0, 0}, 2},
        {"LINE_DASH count 2", {17, 2, 5, 3, 0}, 2},
        {"LINE_DASH count -1", {0, 17, -1, 0}, 1},
        {"LINE_DASH count NaN", {0, 17, NAN, 0}, 1},
        {"LINE_DASH count 1e30", {0, 17, 1e30f, 0}, 1},
        {"LINE_DASH count past the end", {17, 3, 1, 1}, 0},
        {"gradient with 3 stops and 5 floats", {0, 11, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0}, 1},
        {"gradient with 2 stops", {11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 0, 0}, 2},
        {"DRAW_IMAGE takes ten floats", {42, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(framed(c.stream), c.ops);
        DrawList list;
        EXPECT_EQ(interpret(c.stream.data(), static_cast<int32_t>(c.stream.size()), nullptr, 0, 1, list), c.ops);
    }
}

TEST(Stream, OpTableAndNames) {
    // Valid opcodes are 0 to 42, which makes 43 the first one refused.
    EXPECT_EQ(opCount(), 43);
    const OpLayout* image = opLayout(42);
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->name, "DRAW_IMAGE");
    EXPECT_STREQ(image->args, "iffffffff");
    EXPECT_STREQ(image->tail, "");
    EXPECT_STREQ(opLayout(11)->tail, "fr");
    for (int op : {43, 255, 256, -1, INT32_MIN}) EXPECT_EQ(opLayout(op), nullptr) << op;

    // Draw records have their own numbering, apart from the stream's opcodes: 0 is setTransform
    // here but SAVE there.
    EXPECT_STREQ(drawName(4), "fillPath");
    EXPECT_STREQ(drawName(0), "setTransform");
    EXPECT_STREQ(drawName(9), "clearRect");
    EXPECT_EQ(drawName(10), nullptr);
    EXPECT_EQ(drawName(-1), nullptr);

    struct Case {
        const char* in;
        const char* camel;
        const char* lower;
    };
    // camel drops underscores and capitalizes the letter after them, so a leading underscore
    // yields a capital first letter.
    const Case cases[] = {
        {"FILL_PATH", "fillPath", "fill_path"},
        {"SAVE", "save", "save"},
        {"A__B", "aB", "a__b"},
        {"_LEAD", "Lead", "_lead"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(camel(c.in), c.camel);
        EXPECT_STREQ(ac_lower(c.in), c.lower);
    }
    // Equal text, different buffers: the same cached pointer.
    char a[] = "STROKE_TEXT", b[] = "STROKE_TEXT";
    // EXPECT_EQ on char pointers compares addresses, not text. Separate arrays are needed because
    // equal literals may share one address.
    EXPECT_EQ(camel(a), camel(b));
    EXPECT_EQ(ac_lower(a), ac_lower(b));
}

}  // namespace
