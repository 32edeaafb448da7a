#pragma once
// The model rows of `_vuvozi`.
#include <runtime/jsb.h>

namespace gl {

JSValueRef js_createGlb(const jsb::Args& args);
/// setNextGlbLightmapped(lightmap = 0, masked = 0xFFFFFFFF, impostor = 0xFFFFFFFF).
JSValueRef js_setNextGlbLightmapped(const jsb::Args& args);
/// Model loading from the host's "uberarchive.bin" (system buffer 2), after the engine is made.
void initGlbSupportFromHost();

}  // namespace gl
