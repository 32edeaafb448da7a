#pragma once
// The interpreter: plays a Canvas-2D context for the length of one command stream and records a
// draw list. It rasterises nothing.
#include "draw_list.h"

#include <cstdint>

namespace dadizaviz {

/// Work done on the string table: each entry is parsed as a font and interned at most once per
/// stream, however many ops name it.
struct InterpretWork {
    int64_t fontTextBytes = 0;  // bytes of CSS font text parsed
};

/// Empties out, then records the stream into it; returns the number of ops framed before the end
/// or the first malformed op (ops ignored for bad values count). Saves still open at the end are
/// closed, so SAVE and RESTORE records balance. density ≤ 0 or NaN counts as 1. work, when given,
/// receives what the string table cost.
int32_t interpret(const float* stream, int32_t count, const char* const* strings, int32_t nstrings, float density,
                  DrawList& out, InterpretWork* work = nullptr);

}  // namespace dadizaviz
