#pragma once
// Bodies of generated rows whose result is built by hand.
#include <runtime/jsb.h>

/// pickTriangle(root, x, y): the hit as an object, or null.
JSValueRef pickTriangleRow(const jsb::Args& args);
