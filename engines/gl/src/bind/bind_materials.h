#pragma once
// Hand-written texture and material rows of `_vuvozi`.
#include <runtime/jsb.h>

namespace gl {

JSValueRef js_createTexture(const jsb::Args& args);
JSValueRef js_createTextureFromCanvas(const jsb::Args& args);
JSValueRef js_builtinMaterial(const jsb::Args& args);
JSValueRef js_updateTextureFromCanvas(const jsb::Args& args);
JSValueRef js_precompileShaders(const jsb::Args& args);
/// Registers "background" from the host's material archive when it is not registered yet; false
/// (with one error line) when the archive has no usable package of that name.
bool ensureBackgroundMaterial();
/// Drops the waiting precompile completions without calling them (world swap).
void precompileForget();

}  // namespace gl
