// The model rows of `_vuvozi`: createGlb and its completion, the poll of texture and model loads
// that glbTick runs, and the world swap dropping completions still pending.
#include "bind_glb.h"

#include <gl/cmodel.h>
#include <gl/gl.h>

#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/owned.h>
#include <runtime/gen_rows.h>

#include <cstdlib>
#include <unordered_map>

#include "texture_loads.h"

namespace gl {

namespace {

using jsb::jsc::g_undefined;

/// Model loads still running, by root entity: the cell of their bound completion.
std::unordered_map<uint32_t, int64_t>& pendingLoads() {
    static std::unordered_map<uint32_t, int64_t> p;
    return p;
}

/// The bound completion of createGlb: the root as an entity handle, null for 0.
JSValueRef glbCreated(const jsb::Args& args, int, JSValueRef onComplete) {
    uint32_t id = 0;
    if (args.count > 0) {
        const double d = JSValueToNumber(args.ctx, args[0], nullptr);
        id = d == d && d != 0 ? jsb::toUint32(args.ctx, args[0]) : 0;
    }
    JSValueRef handle = id ? ownedWrapId(kOwnedEntity, id) : JSValueMakeNull(args.ctx);
    jsb::callAndDrop(onComplete, g_undefined, 1, &handle, "_vuvozi.createGlb onComplete");
    if (id) jsb::unprotect(handle);
    return g_undefined;
}

}  // namespace

JSValueRef js_createGlb(const jsb::Args& args) {
    JSValueRef bound = jsb::function(glbCreated, 0, args[1]);
    jsb::HeapCell* cell = jsb::newHeapCell(bound);
    jsb::unprotect(bound);
    const vzrows::Fetched fetched(args.ctx, args[0]);
    const uint32_t root = fetched.bytes ? loadGlb(fetched.bytes, fetched.length) : 0;
    if (root) {
        pendingLoads()[root] = jsb::cellToInt(cell);
    } else {
        dispatchHeapCall(jsb::cellToInt(cell), NuValue::Array{NuValue(0.0)});
    }
    return g_undefined;
}

JSValueRef js_setNextGlbLightmapped(const jsb::Args& args) {
    const auto id = [&](size_t i, uint32_t fallback) {
        return args.count > i && !JSValueIsUndefined(args.ctx, args[i]) ? jsb::toUint32(args.ctx, args[i]) : fallback;
    };
    setNextGlbLightmapped(id(0, 0), id(1, 0xFFFFFFFFu), id(2, 0xFFFFFFFFu));
    return g_undefined;
}

void initGlbSupportFromHost() {
    const HostServices* h = host();
    size_t length = 0;
    uint8_t* archive = h && h->fetch && h->fetch->systemBuffer ? h->fetch->systemBuffer(2, &length) : nullptr;
    initGlbSupport(archive, archive ? length : 0);
    std::free(archive);
}

}  // namespace gl

void glbTick() {
    pollTextureLoads();
    auto& pending = gl::pendingLoads();
    if (pending.empty()) return;
    uint32_t ids[64];
    uint32_t n = 0;
    do {
        n = glbPollLoads(ids, 64);
        for (uint32_t i = 0; i < n; ++i) {
            auto it = pending.find(ids[i]);
            if (it == pending.end()) continue;
            const int64_t cell = it->second;
            pending.erase(it);
            dispatchHeapCall(cell, NuValue::Array{NuValue(double(ids[i]))});
        }
    } while (n == 64);
}

void glbShutdownWorld() {
    for (const auto& [root, cell] : gl::pendingLoads()) jsFree(cell);
    gl::pendingLoads().clear();
}
