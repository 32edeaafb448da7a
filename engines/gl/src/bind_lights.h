#pragma once
// `_vuvozi` rows of the environment built by hand: setDefaultIbl and setSceneBackground.
#include <runtime/jsb.h>

namespace gl {

/// setDefaultIbl(scene, intensity = 0, fetch id?): the environment light from the given buffer,
/// else the application's "ibl.ktx", else the runtime's neutral one.
JSValueRef js_setDefaultIbl(const jsb::Args& args);
/// setSceneBackground(scene, texture, uv: 6 floats): shows or hides the background quad.
JSValueRef js_setSceneBackground(const jsb::Args& args);

}  // namespace gl
