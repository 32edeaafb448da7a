#pragma once
// CSS font texts as Canvas 2D reads them ("italic 600 2em 'Helvetica Neue', Arial").
#include "primitives.h"

namespace dadizaviz {

/// Style keywords, a weight and a size (px, pt, em, rem, %; a "/line-height" ignored) before the
/// family; never fails: what it cannot use keeps the default ("sans-serif", 10, 400, upright).
FontData parseCssFont(const char* text);

}  // namespace dadizaviz
