#pragma once
// Bodies of generated rows whose result is built by hand.
#include <runtime/jsb.h>

/// pickTriangle(root, x, y): the hit as an object, or null.
JSValueRef pickTriangleRow(const jsb::Args& args);

/// lightVolumeSample(x, y, z): 26 floats (six r, g, b, 0 faces, sky value, 0), or null.
JSValueRef lightVolumeSampleRow(const jsb::Args& args);
