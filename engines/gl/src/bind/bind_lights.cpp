// Hand-written `_vuvozi` rows of the environment light and the background.
#include "bind_lights.h"
#include "bind_materials.h"

#include <gl/clights.h>

#include <runtime/host.h>

#include <cmath>
#include <cstdlib>

#include "module.h"

namespace gl {

// Feeds the environment light and the background quad from script arguments. The light row picks
// one source of bytes, hands them to createIblLight and frees them. The background row checks and
// copies its uv array, then makes sure the material exists before calling the engine. A missing
// source or engine ends either row quietly, while a bad uv array throws.
JSValueRef js_setDefaultIbl(const jsb::Args& args) {
    const uint32_t scene = jsb::toUint32(args.ctx, args[0]);
    const double intensityValue = args.count > 1 ? jsb::toNumber(args.ctx, args[1]) : 0.0;
    const float intensity = std::isnan(intensityValue) ? 0.0f : float(intensityValue);
    const HostFetch* fetch = host()->fetch;
    if (!fetch) return jsb::jsc::g_undefined;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    const JSValueRef third = args[2];
    const bool given = args.count > 2 && !JSValueIsUndefined(args.ctx, third) && !JSValueIsNull(args.ctx, third);
    const uint32_t id = given ? jsb::toUint32(args.ctx, third) : 0xFFFFFFFFu;
    // Ids from 0x80000000 up would be negative as int32, so -1, read as 0xFFFFFFFF, takes the
    // default sources. A valid id whose buffer is empty does not fall back to them.
    if (given && id < 0x80000000u) {
        if (fetch->buffer) bytes = fetch->buffer(static_cast<int32_t>(id), false, &length);
    } else {
        const int32_t own = fetch->local ? fetch->local("ibl.ktx") : -1;
        if (own >= 0) {
            if (fetch->buffer) bytes = fetch->buffer(own, false, &length);
            if (fetch->release) fetch->release(own);
        } else if (fetch->systemBuffer) {
            bytes = fetch->systemBuffer(1, &length);
        }
    }
    if (bytes && length > 0) createIblLight(scene, bytes, length, intensity);
    free(bytes);
    return jsb::jsc::g_undefined;
}

JSValueRef js_setSceneBackground(const jsb::Args& args) {
    const jsb::View uv = args.count >= 3 ? jsb::typedArrayOf(args[2], sizeof(float)) : jsb::View{nullptr, 0};
    if (!uv.data || uv.count < 6) return jsb::throwError("setSceneBackground: uv is 6 floats [a b tx c d ty]");
    const uint32_t scene = jsb::toUint32(args.ctx, args[0]);
    const uint32_t texture = jsb::toUint32(args.ctx, args[1]);
    float rows[6];
    const jsb::View again = jsb::typedArrayOf(args[2], sizeof(float));  // conversions above may detach it
    if (!again.data || again.count < 6) return jsb::throwError("setSceneBackground: uv is 6 floats [a b tx c d ty]");
    std::copy(static_cast<const float*>(again.data), static_cast<const float*>(again.data) + 6, rows);
    if (!module().engine) return jsb::jsc::g_undefined;
    // The texture id 0xFFFFFFFF skips the material check, so that call goes through even when the
    // archive has no background package.
    if (texture != 0xFFFFFFFFu && !ensureBackgroundMaterial()) return jsb::jsc::g_undefined;
    setSceneBackground(scene, texture, rows);
    return jsb::jsc::g_undefined;
}

}  // namespace gl
