// The sample of `_vuvozi.lightVolumeSample`.
#include <gl/cbaked.h>

#include <runtime/jsb.h>

#include "bind_rows.h"

// Samples the light volume at a point given as three script numbers and returns a new array of 26
// floats, or null when sampling reports false.
JSValueRef lightVolumeSampleRow(const jsb::Args& args) {
    const float x = static_cast<float>(jsb::toNumber(args.ctx, args[0]));
    const float y = static_cast<float>(jsb::toNumber(args.ctx, args[1]));
    const float z = static_cast<float>(jsb::toNumber(args.ctx, args[2]));
    float out[26] = {};
    if (!lightVolumeSample(out, x, y, z)) return jsb::jsc::g_null;
    return jsb::typedArrayCopy("Float32Array", out, sizeof out);
}
