// Hand-written `_vuvozi` rows reading pixels back. Nothing is rendered on this host, so no read
// could ever be answered with pixels: captures end in onError and render-texture reads in null,
// both at the next drain of the call queue, instead of waiting forever.
#include "bind_lights.h"

#include <runtime/dispatch.h>
#include <runtime/host_queue.h>
#include <runtime/nu_value.h>
#include <runtime/runtime.h>

#include "lighting.h"
#include "module.h"
#include "script_refs.h"

namespace gl {
namespace {

void finishWarmRender() {
    jsb::WorldRef fn = std::move(scriptRefs().warmRenderOnComplete);
    if (!jsb::isFunction(fn.get())) return;
    HostEntry entry;
    jsb::callAndDrop(fn.get(), jsb::jsc::g_undefined, 0, nullptr, "warmRender");
}

void pollWarmRender() {
    Module& m = module();
    if (!warmSceneReady() && ++m.warmRenderCounter < 600) {
        scheduleNextTick(pollWarmRender);
        return;
    }
    finishWarmRender();
}

}  // namespace

JSValueRef js_warmRender(const jsb::Args& args) {
    Module& m = module();
    scriptRefs().warmRenderOnComplete = jsb::WorldRef(args[1]);
    m.warmRenderCounter = 0;
    if (warmScene(jsb::toUint32(args.ctx, args[0]))) {
        scheduleNextTick(pollWarmRender);
    } else {
        finishWarmRender();
    }
    return jsb::jsc::g_undefined;
}

JSValueRef js_captureImage(const jsb::Args& args) {
    const int64_t ok = jsb::cellToInt(args.callback(1));
    const int64_t err = jsb::cellToInt(args.callback(2));
    dispatchHeapCall(err, NuValue::Array{NuValue(NuError{"captureImage: the scene's frame could not be read"})});
    jsFree(ok);
    return jsb::jsc::g_undefined;
}

JSValueRef js_readRenderTexturePixels(const jsb::Args& args) {
    if (args.count < 7) return jsb::jsc::g_undefined;
    dispatchHeapCall(jsb::cellToInt(args.callback(6)), NuValue::Array{NuValue(NuNull{})});
    return jsb::jsc::g_undefined;
}

}  // namespace gl
