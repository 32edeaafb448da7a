#pragma once
// Hand-written physics rows of `_vuvozi`.
#include <runtime/jsb.h>

namespace gl {

/// glbTriangles(root): a new Float32Array of the loaded model's triangles, empty for no model.
JSValueRef js_glbTriangles(const jsb::Args& a);

}  // namespace gl
