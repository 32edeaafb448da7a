#pragma once
// The command stream: one array of floats, each op an opcode, its fixed arguments (one float per
// letter of its layout) and, for ops with a tail, N repetitions of the tail letters where N is the
// last fixed argument. Letters: 'f' a float, 'i' an integer carried in a float, 'r' an index into
// the string table. Also the names of ops and draw records for tools and the JSON form.
#include <cstdint>

namespace dadizaviz {

enum class Op : int32_t {
    SAVE, RESTORE, TRANSLATE, SCALE, ROTATE, TRANSFORM, SET_TRANSFORM, RESET_TRANSFORM, GLOBAL_ALPHA,
    FILL_STYLE, STROKE_STYLE, FILL_GRADIENT, STROKE_GRADIENT, LINE_WIDTH, LINE_JOIN, LINE_CAP,
    MITER_LIMIT, LINE_DASH, LINE_DASH_OFFSET, FONT, TEXT_ALIGN, TEXT_BASELINE, LETTER_SPACING,
    PATH_BEGIN, PATH_CLOSE, MOVE_TO, LINE_TO, QUADRATIC_TO, BEZIER_TO, ARC, ARC_TO, ELLIPSE, RECT,
    ROUND_RECT, FILL, STROKE, CLIP, FILL_RECT, STROKE_RECT, CLEAR_RECT, FILL_TEXT, STROKE_TEXT,
    DRAW_IMAGE,
};

struct OpLayout {
    const char* name = nullptr;  ///< null for an empty row
    const char* args = "";       ///< fixed-argument letters
    const char* tail = "";       ///< letters repeated per tail item; "" without a tail
    int32_t argCount = 0;        ///< strlen(args)
    int32_t tailCount = 0;       ///< strlen(tail)
};

/// The row of opcode op; null beyond 255 (every negative value) or for an empty row (43..255).
const OpLayout* opLayout(int op);
/// 43.
int opCount();
/// The lower-camel name of draw kind 0..9 ("fillPath"); null for any other value.
const char* drawName(int kind);
/// The lower-camel form of an UPPER_SNAKE name; equal texts give the same pointer, valid until exit.
const char* camel(const char* name);
/// The ASCII lower-case form of a name; equal texts give the same pointer, valid until exit.
const char* ac_lower(const char* name);

/// One framed op of a stream.
struct FramedOp {
    int32_t op = 0;
    int32_t args = 0;       ///< index of the first fixed argument
    int32_t tail = 0;       ///< index of the first tail float
    int32_t tailCount = 0;  ///< N (0 without a tail)
    int32_t next = 0;       ///< index of the next op's opcode
};

/// Frames the op at pos; false when the stream has ended there or the op is malformed (unknown
/// opcode, fixed arguments cut short, a negative tail count or one the remaining floats cannot
/// hold).
[[nodiscard]] bool frameOp(const float* stream, int32_t count, int32_t pos, FramedOp& out);

}  // namespace dadizaviz
