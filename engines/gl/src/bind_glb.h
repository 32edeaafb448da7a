#pragma once
// The model rows of `_vuvozi`.
#include <runtime/jsb.h>

namespace gl {

JSValueRef js_createGlb(const jsb::Args& args);

}  // namespace gl
