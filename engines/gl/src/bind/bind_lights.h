#pragma once
// `_vuvozi` rows built by hand: the environment light, the background and pixel read-back.
#include <runtime/jsb.h>

namespace gl {

/// setDefaultIbl(scene, intensity = 0, fetch id?): the environment light from the given buffer,
/// else the application's "ibl.ktx", else the runtime's neutral one.
JSValueRef js_setDefaultIbl(const jsb::Args& args);
/// setSceneBackground(scene, texture, uv: 6 floats): shows or hides the background quad.
JSValueRef js_setSceneBackground(const jsb::Args& args);
/// warmRender(scene, onComplete): a warm-up frame; onComplete() once it completed (or at once
/// when the scene does not exist; after 600 polls at the latest).
JSValueRef js_warmRender(const jsb::Args& args);
/// captureImage(scene, onComplete, onError): nothing is rendered here, so onError follows.
JSValueRef js_captureImage(const jsb::Args& args);
/// readRenderTexturePixels(texture, face, x, y, width, height, onComplete): null follows.
JSValueRef js_readRenderTexturePixels(const jsb::Args& args);

}  // namespace gl
