// `_vuvoziCanvas`: scripts record drawings into canvas surfaces. rasterize interprets a command
// stream into the shared context's list, keeps a copy per surface and hands it to the platform's
// canvas service when the host has one (this host has none, so it is only kept).
#include <canvas/canvas_script.h>

#include <canvas/ac.h>
#include <core/log.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

/// The draw list last painted onto a surface.
struct LastList {
    std::vector<float> data;
    std::vector<std::string> strings;
};

/// A string table longer than this is read up to it (a stream cannot name more usefully).
constexpr uint32_t kMaxStrings = 1u << 20;

ac_context* g_ctx = nullptr;
std::unordered_map<int32_t, LastList> g_lastList;
/// The global context of the world that created each surface.
std::unordered_map<int32_t, JSGlobalContextRef> g_owner;

ac_context* context() {
    if (!g_ctx) g_ctx = ac_context_create();
    return g_ctx;
}

void paintList(int32_t id, int32_t pixelWidth, int32_t pixelHeight, float density, const ac_drawlist& list) {
    LastList& last = g_lastList[id];
    last.data.assign(list.data, list.data + (list.count > 0 ? list.count : 0));
    last.strings.clear();
    for (int32_t i = 0; i < list.nstrings; ++i) last.strings.emplace_back(list.strings[i] ? list.strings[i] : "");
    if (const HostCanvas* canvas = host()->canvas)
        canvas->paint(id, pixelWidth, pixelHeight, list.data, static_cast<uint32_t>(std::max(list.count, 0)),
                      list.strings, static_cast<uint32_t>(std::max(list.nstrings, 0)), density);
}

void surfaceFree(int32_t id) {
    ac_surface_remove(context(), id);
    g_lastList.erase(id);
    g_owner.erase(id);
    // UI changes that still show the surface reach the platform before the surface goes.
    hostCommit();
    if (const HostCanvas* canvas = host()->canvas) canvas->releaseSurface(id);
}

void surfaceRelease(Owned* record) {
    surfaceFree(static_cast<int32_t>(static_cast<IdOwned*>(record)->id));
    ownedFreed(record);
}

void dropPending() { jsb::unprotect(jsb::jsc::takePending()); }

float floatArg(const jsb::Args& args, size_t i) {
    return i < args.count ? static_cast<float>(jsb::toNumber(args.ctx, args[i])) : 0.0f;
}

/// The texts of a script array (a conversion that throws gives ""), read before any typed-array
/// view is taken: toString may run script.
std::vector<std::string> readStrings(const jsb::Args& args, JSValueRef array) {
    std::vector<std::string> texts;
    JSValueRef length = jsb::get(array, "length");
    if (jsb::jsc::isMarker(length)) {
        dropPending();
        return texts;
    }
    const double n = jsb::toNumber(args.ctx, length);
    jsb::unprotect(length);
    if (!(n >= 1)) return texts;
    const auto count = static_cast<uint32_t>(std::min<double>(n, kMaxStrings));
    texts.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        JSValueRef item = jsb::getIndex(array, i);
        if (jsb::jsc::isMarker(item)) {
            dropPending();
            texts.emplace_back();
            continue;
        }
        jsb::Str text(args.ctx, item);
        jsb::unprotect(item);
        if (!text.data) dropPending();
        texts.push_back(text.str());
    }
    return texts;
}

JSValueRef js_rasterize(const jsb::Args& args) {
    // Numbers and strings first (their conversions may run script), the stream's view last.
    const auto id = static_cast<int32_t>(jsb::toUint32(args.ctx, args[0]));
    const float width = floatArg(args, 1);
    const float height = floatArg(args, 2);
    const float density = floatArg(args, 3);
    const uint32_t count = args.count > 5 ? jsb::toUint32(args.ctx, args[5]) : 0;
    const std::vector<std::string> texts = readStrings(args, args[6]);
    std::vector<const char*> strings;
    strings.reserve(texts.size());
    for (const std::string& t : texts) strings.push_back(t.c_str());

    const jsb::View stream = jsb::typedArrayOf(args[4], sizeof(float));
    const uint32_t floats = stream.data ? std::min({count, stream.count, static_cast<uint32_t>(INT32_MAX)}) : 0;

    int32_t pixelWidth = 1, pixelHeight = 1;
    const int32_t surface =
        ac_surface_prepare(context(), id, width, height, density, &pixelWidth, &pixelHeight, nullptr);
    if (surface == 0) {
        pkgLogf(2, "[canvas] rasterize: no surface id is left");
        return jsb::jsc::g_null;
    }
    ac_drawlist list{};
    ac_interpret(context(), static_cast<const float*>(stream.data), static_cast<int32_t>(floats), strings.data(),
                 static_cast<int32_t>(strings.size()), density, &list);
    paintList(surface, pixelWidth, pixelHeight, density, list);
    if (surface == id) return jsb::makeNumber(surface);
    g_owner[surface] = JSContextGetGlobalContext(args.ctx);
    return ownedWrapId(kOwnedCanvas, static_cast<uint32_t>(surface));
}

JSValueRef js_debugDrawList(const jsb::Args& args) {
    const auto id = static_cast<int32_t>(jsb::toUint32(args.ctx, args[0]));
    const auto it = g_lastList.find(id);
    if (it == g_lastList.end()) return jsb::makeString("", 0);
    std::vector<const char*> strings;
    for (const std::string& s : it->second.strings) strings.push_back(s.c_str());
    const ac_drawlist list{it->second.data.data(), static_cast<int32_t>(it->second.data.size()), 0, strings.data(),
                           static_cast<int32_t>(strings.size()), 0};
    char* text = ac_drawlist_json(&list);
    if (!text) return jsb::makeString("", 0);
    JSValueRef result = jsb::makeString(text, std::strlen(text));
    ac_free(text);
    return result;
}

const jsb::Entry canvas_funcs[] = {
    {"rasterize", 7, jsb::trampoline<js_rasterize>, nullptr},
    {"debugDrawList", 1, jsb::trampoline<js_debugDrawList>, nullptr},
};

}  // namespace

JSValueRef vuvoziCanvasHandler() {
    JSValueRef object = jsb::newObject();
    jsb::install(object, canvas_funcs);
    return object;
}

void canvasRegisterKind() { ownedRegisterKind(kOwnedCanvas, OwnedOps{"canvas surface", nullptr, surfaceRelease}); }
