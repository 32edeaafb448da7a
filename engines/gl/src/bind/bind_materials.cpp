// Hand-written texture and material rows of `_vuvozi`: createTexture through the host's texture
// maker, the canvas pair, builtinMaterial from the host's material archive and precompileShaders
// with its completion poll.
#include "bind_materials.h"

#include <gl/cmaterial.h>

#include <core/log.h>
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/owned.h>
#include <runtime/runtime.h>

#include <cstdlib>
#include <vector>

#include "module.h"
#include "assets_calls.h"

namespace gl {

namespace {

using jsb::jsc::g_undefined;

/// The bound completion of createTexture: (texture id, width, height) from the host.
JSValueRef textureCreated(const jsb::Args& args, int, JSValueRef onComplete) {
    const uint32_t id = args.count > 0 ? jsb::toUint32(args.ctx, args[0]) : 0;
    const double width = args.count > 1 ? JSValueToNumber(args.ctx, args[1], nullptr) : 0.0;
    const double height = args.count > 2 ? JSValueToNumber(args.ctx, args[2], nullptr) : 0.0;
    JSValueRef values[3] = {ownedWrapId(kOwnedTexture, id), JSValueMakeNumber(args.ctx, width),
                            JSValueMakeNumber(args.ctx, height)};
    jsb::callAndDrop(onComplete, g_undefined, 3, values, "_vuvozi.createTexture onComplete");
    // Only the wrapped id holds a protection; the two sizes come straight from JSValueMakeNumber,
    // which adds none.
    jsb::unprotect(values[0]);
    return g_undefined;
}

// Completions waiting together for the shaders, with the number of unready polls since the latest
// request.
struct Precompile {
    std::vector<jsb::Ref> onComplete;
    int counter = 0;
};
Precompile& precompile() {
    static Precompile p;
    return p;
}

void precompileComplete() {
    std::vector<jsb::Ref> calls;
    // The list is emptied before the first call, so a completion that asks for another precompile
    // joins a fresh list instead of changing the one being walked, and its request schedules a
    // poll of its own.
    calls.swap(precompile().onComplete);
    for (const jsb::Ref& fn : calls) {
        if (!jsb::isFunction(fn.get())) continue;
        JSValueRef r = jsb::callIn(global_ctx, fn.get(), g_undefined, 0, nullptr);
        // When the result is a marker, the pending value is taken and released in its place, and
        // the loop goes on to the next function.
        jsb::unprotect(jsb::jsc::isMarker(r) ? jsb::jsc::takePending() : r);
    }
}

void precompileTask() {
    // The list may have been emptied since this task was scheduled, by precompileForget or by a
    // request that completed at once; polling then simply stops.
    if (precompile().onComplete.empty()) return;
    // The counter rises only while the shaders are not ready. The 3600th unready poll makes it
    // 3600, which fails the test, so the completions run anyway rather than wait without end.
    if (!precompileShadersReady() && ++precompile().counter < 3600) {
        scheduleNextTick(precompileTask);
        return;
    }
    precompileComplete();
}

}  // namespace

// Passes the request to the host's texture maker together with both callback cells, which are then
// no longer freed here. Without a maker, onError is called before the row returns and onComplete
// is not called.
JSValueRef js_createTexture(const jsb::Args& args) {
    const uint32_t id = jsb::toUint32(args.ctx, args[0]);
    JSValueRef bound = jsb::function(textureCreated, 0, args[1]);
    jsb::HeapCell* done = jsb::newHeapCell(bound);
    jsb::unprotect(bound);
    jsb::HeapCell* error = args.callback(2);
    const uint32_t flags = args.count > 3 && !JSValueIsUndefined(args.ctx, args[3]) ? jsb::toUint32(args.ctx, args[3]) : 0;
    const HostGL* h = host()->gl;
    if (h && h->createTexture) {
        h->createTexture(id, flags, jsb::cellToInt(done), jsb::cellToInt(error));
        return g_undefined;
    }
    if (jsb::isFunction(args[2])) {
        JSValueRef text = jsb::makeString("textures are not supported on this host");
        JSValueRef r = jsb::callIn(args.ctx, args[2], g_undefined, 1, &text);
        jsb::unprotect(jsb::jsc::isMarker(r) ? jsb::jsc::takePending() : r);
        jsb::unprotect(text);
    }
    // No host took the cells, so both are freed here.
    jsFree(jsb::cellToInt(done));
    jsFree(jsb::cellToInt(error));
    return g_undefined;
}

JSValueRef js_createTextureFromCanvas(const jsb::Args& args) {
    uint32_t width = 0, height = 0;
    uint8_t* pixels = canvasGetPixels(jsb::toUint32(args.ctx, args[0]), &width, &height);
    int32_t id = 0;
    // The id stays 0 when the canvas gives no pixels or has a zero side.
    if (pixels && width > 0 && height > 0) id = createTextureFromRGBA(pixels, width, height);
    std::free(pixels);
    return JSValueMakeNumber(args.ctx, id);
}

// Leaves the texture untouched when the canvas gives no pixels or has a zero side; the pixel
// buffer is freed either way.
JSValueRef js_updateTextureFromCanvas(const jsb::Args& args) {
    const uint32_t texture = jsb::toUint32(args.ctx, args[0]);
    uint32_t width = 0, height = 0;
    uint8_t* pixels = canvasGetPixels(jsb::toUint32(args.ctx, args[1]), &width, &height);
    if (pixels && width > 0 && height > 0) updateTextureFromRGBA(texture, pixels, width, height);
    std::free(pixels);
    return g_undefined;
}

JSValueRef js_builtinMaterial(const jsb::Args& args) {
    if (!module().engine) return jsb::throwError("builtinMaterial: no engine (createEngine comes first)");
    const jsb::Str name(args.ctx, args[0]);
    const uint32_t id = pkgBuiltinMaterial(name.c_str());
    return id == 0xFFFFFFFFu ? JSValueMakeNull(args.ctx) : ownedWrapId(kOwnedMaterial, id);
}

JSValueRef js_precompileShaders(const jsb::Args& args) {
    Precompile& p = precompile();
    // Read before the append: a list that already has entries has a poll scheduled, so a second
    // one is not needed.
    const bool wasEmpty = p.onComplete.empty();
    p.onComplete.emplace_back(args[1]);
    // Restarting the count also gives completions from earlier requests the full wait again.
    p.counter = 0;
    if (!precompileShaders(jsb::toUint32(args.ctx, args[0]))) {
        // With nothing to wait for, this calls the whole list before the row returns, including
        // completions of earlier requests.
        precompileComplete();
    } else if (wasEmpty) {
        scheduleNextTick(precompileTask);
    }
    return g_undefined;
}

// The archive is read only while the name is unregistered, so a success is not repeated but a
// failure is tried again on the next call.
bool ensureBackgroundMaterial() {
    if (hasNamedMaterial("background")) return true;
    const HostServices* h = host();
    size_t length = 0, size = 0;
    uint8_t* archive = h && h->fetch && h->fetch->systemBuffer ? h->fetch->systemBuffer(3, &length) : nullptr;
    uint8_t* package = readMaterialArchive(archive, archive ? length : 0, "background", &size);
    const bool ok = package && registerNamedMaterial("background", package, size);
    std::free(package);
    std::free(archive);
    if (!ok) pkgLogf(3, "setSceneBackground: the host's materials archive has no \"background\" material");
    return ok;
}

// A poll task still scheduled finds the list empty and ends without rescheduling.
void precompileForget() { precompile().onComplete.clear(); }

}  // namespace gl

uint32_t pkgBuiltinMaterial(const char* name) {
    if (!gl::module().engine || !name) return 0xFFFFFFFFu;
    const int32_t named = createNamedMaterialInstance(name);
    // A negative result means no instance came from the registered names, so the host's archive is
    // tried next.
    if (named >= 0) return static_cast<uint32_t>(named);
    const HostServices* h = host();
    size_t length = 0;
    uint8_t* archive = h && h->fetch && h->fetch->systemBuffer ? h->fetch->systemBuffer(3, &length) : nullptr;
    const uint32_t id = builtinMaterialFrom(name, archive, archive ? length : 0);
    std::free(archive);
    return id;
}
