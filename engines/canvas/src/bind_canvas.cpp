// `_vuvoziCanvas`: scripts record drawings into canvas surfaces, measure text, copy, load and
// encode surfaces. The platform's canvas service (when the host has one) paints, measures, decodes
// and reads back; this host has none, so drawings are only kept.
#include <canvas/canvas_script.h>

#include <canvas/ac.h>
#include <core/log.h>
#include <runtime/host.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>

#include "surfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace canvasscript;

namespace {

/// A string table longer than this is read up to it (a stream cannot name more usefully).
constexpr uint32_t kMaxStrings = 1u << 20;
/// loadImage sniffs this many leading bytes of a buffer for SVG.
constexpr int32_t kSniffBytes = 512;
constexpr int32_t kJpegQuality = 90;

constexpr const char* kLoadImageTag = "_vuvoziCanvas loadImage";
constexpr const char* kToFileTag = "_vuvoziCanvas toFile";

void dropPending() { jsb::unprotect(jsb::jsc::takePending()); }

JSGlobalContextRef callerWorld(const jsb::Args& args) { return JSContextGetGlobalContext(args.ctx); }

/// A surface id argument: ToUint32 read as signed (ids past INT32_MAX name no surface).
int32_t idArg(const jsb::Args& args, size_t i) { return static_cast<int32_t>(jsb::toUint32(args.ctx, args[i])); }

float floatArg(const jsb::Args& args, size_t i) {
    return i < args.count ? static_cast<float>(jsb::toNumber(args.ctx, args[i])) : 0.0f;
}

/// The text of a value; nullopt-like false when its conversion threw (the exception is dropped).
bool textArg(const jsb::Args& args, size_t i, std::string& out) {
    jsb::Str text(args.ctx, args[i]);
    if (!text.data) {
        dropPending();
        return false;
    }
    out = text.str();
    return true;
}

/// Calls fn(args...) with `this` undefined; a throw or a value that is no function is one error
/// line under the tag. The arguments' protection is released.
void answer(JSValueRef fn, std::vector<JSValueRef> values, const char* tag) {
    jsb::callAndDrop(fn, jsb::jsc::g_undefined, values.size(), values.data(), tag);
    for (JSValueRef v : values) jsb::unprotect(v);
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

/// Pixel sides of an SVG document: rounded, clamped to the surface table's range (NaN as 1).
int32_t svgSide(float size) {
    if (!(size >= 1.0f)) return 1;
    if (size + 0.5f >= static_cast<float>(AC_MAX_SURFACE_SIDE)) return AC_MAX_SURFACE_SIDE;
    return static_cast<int32_t>(size + 0.5f);
}

/// Records an SVG document into a new surface of its size; the surface id (0 when the text does
/// not parse or no id is left) and the size.
int32_t loadSvg(const char* text, size_t length, int32_t& width, int32_t& height) {
    ac_svg* svg = ac_svg_parse(text, length);
    if (!svg) return 0;
    float w = 0.0f, h = 0.0f;
    ac_svg_size(svg, &w, &h);
    width = svgSide(w);
    height = svgSide(h);
    const int32_t id = ac_surface_add(context(), width, height, 1.0f);
    if (id != 0) {
        ac_drawlist list{};
        ac_svg_draw(context(), svg, static_cast<float>(width), static_cast<float>(height), 0, nullptr, &list);
        paintList(id, width, height, 1.0f, list);
    }
    ac_svg_free(svg);
    return id;
}

/// A malloc'd copy of fetch-buffer bytes (freed by the caller), or null.
uint8_t* fetchBytes(int32_t bufferId, int32_t end, size_t& length) {
    length = 0;
    const HostFetch* fetch = host()->fetch;
    if (!fetch) return nullptr;
    uint8_t* bytes = nullptr;
    if (end >= 0) {
        if (fetch->bufferSlice) bytes = fetch->bufferSlice(bufferId, 0, end, false, &length);
    } else if (fetch->buffer) {
        bytes = fetch->buffer(bufferId, false, &length);
    }
    if (!bytes) length = 0;
    return bytes;
}

JSValueRef js_rasterize(const jsb::Args& args) {
    // Numbers and strings first (their conversions may run script), the stream's view last.
    const int32_t id = idArg(args, 0);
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

    const JSGlobalContextRef world = callerWorld(args);
    const int32_t known = ownedBy(id, world) ? id : 0;
    int32_t pixelWidth = 1, pixelHeight = 1;
    const int32_t surface =
        ac_surface_prepare(context(), known, width, height, density, &pixelWidth, &pixelHeight, nullptr);
    if (surface == 0) {
        pkgLogf(2, "[canvas] rasterize: no surface id is left");
        return jsb::jsc::g_null;
    }
    ac_drawlist list{};
    ac_interpret(context(), static_cast<const float*>(stream.data), static_cast<int32_t>(floats), strings.data(),
                 static_cast<int32_t>(strings.size()), density, &list);
    paintList(surface, pixelWidth, pixelHeight, density, list);
    if (surface == known) return jsb::makeNumber(surface);
    setOwner(surface, world);
    return ownedWrapId(kOwnedCanvas, static_cast<uint32_t>(surface));
}

JSValueRef js_measureText(const jsb::Args& args) {
    float out[3] = {0.0f, 0.0f, 0.0f};
    std::string text;
    if (host()->canvas && textArg(args, 0, text)) {
        std::string font;
        if (args.count > 1 && !textArg(args, 1, font)) font.clear();
        ac_font parsed{};
        ac_font_parse(font.c_str(), &parsed);
        // The service may have gone while the texts converted.
        if (const HostCanvas* canvas = host()->canvas)
            canvas->measureText(text.c_str(), parsed.family, parsed.size, parsed.weight, parsed.italic != 0, out);
    }
    return jsb::typedArrayCopy("Float32Array", out, sizeof out);
}

JSValueRef js_snapshot(const jsb::Args& args) {
    const int32_t id = idArg(args, 0);
    const JSGlobalContextRef world = callerWorld(args);
    int32_t width = 0, height = 0;
    float scale = 1.0f;
    if (!host()->canvas || !ownedBy(id, world) || !ac_surface_info(context(), id, &width, &height, &scale))
        return jsb::jsc::g_null;
    const int32_t copy = ac_surface_add(context(), width, height, scale);
    if (copy == 0) return jsb::jsc::g_null;
    setOwner(copy, world);
    dadizaviz::DrawList list;
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    list.drawImage(id, 0.0f, 0.0f, w, h, 0.0f, 0.0f, w, h, 1.0f);
    paintList(copy, width, height, scale, list);
    return ownedWrapId(kOwnedCanvas, static_cast<uint32_t>(copy));
}

JSValueRef js_loadImage(const jsb::Args& args) {
    const int32_t bufferId = args.count >= 2 ? static_cast<int32_t>(jsb::toUint32(args.ctx, args[1])) : 0;
    int32_t id = 0, width = 0, height = 0;
    if (bufferId < 0) {
        std::string text;
        if (textArg(args, 0, text)) id = loadSvg(text.data(), text.size(), width, height);
    } else {
        size_t length = 0;
        uint8_t* head = fetchBytes(bufferId, kSniffBytes, length);
        const bool svg = head && ac_looks_like_svg(reinterpret_cast<const char*>(head), length);
        std::free(head);
        if (svg) {
            uint8_t* whole = fetchBytes(bufferId, -1, length);
            if (whole) id = loadSvg(reinterpret_cast<const char*>(whole), length, width, height);
            std::free(whole);
        } else if (const HostCanvas* canvas = host()->canvas) {
            id = ac_surface_add(context(), 1, 1, 1.0f);
            int32_t decodedWidth = 0, decodedHeight = 0;
            if (id != 0 && canvas->decodeImage(bufferId, id, &decodedWidth, &decodedHeight) && decodedWidth > 0 &&
                decodedHeight > 0) {
                ac_surface_prepare(context(), id, static_cast<float>(decodedWidth), static_cast<float>(decodedHeight),
                                   1.0f, &width, &height, nullptr);
            } else if (id != 0) {
                surfaceFree(id);
                id = 0;
            }
        }
    }
    if (id < 1) {
        answer(args[3], {}, kLoadImageTag);
        return jsb::jsc::g_undefined;
    }
    setOwner(id, callerWorld(args));
    answer(args[2], {ownedWrapId(kOwnedCanvas, static_cast<uint32_t>(id)), jsb::makeNumber(width), jsb::makeNumber(height)},
           kLoadImageTag);
    return jsb::jsc::g_undefined;
}

JSValueRef js_toFile(const jsb::Args& args) {
    const int32_t id = idArg(args, 0);
    std::string format;
    if (!textArg(args, 1, format)) format.clear();
    int32_t bufferId = 0;
    size_t length = 0;
    const HostCanvas* canvas = host()->canvas;
    const HostFetch* fetch = host()->fetch;
    if (canvas && fetch && fetch->putBytes && ownedBy(id, callerWorld(args))) {
        const int32_t kind = format.find("jpeg") != std::string::npos ? AC_FORMAT_JPEG : AC_FORMAT_PNG;
        int32_t width = 0, height = 0;
        uint8_t* pixels = canvas->readPixels(id, &width, &height);
        if (pixels && width > 0 && height > 0) {
            uint8_t* file = ac_encode(pixels, width, height, kind, kJpegQuality, &length);
            if (file && length > 0) bufferId = fetch->putBytes(file, length);
            ac_free(file);
        }
        std::free(pixels);
    }
    if (bufferId > 0)
        answer(args[2], {jsb::makeNumber(bufferId), jsb::makeNumber(static_cast<double>(length))}, kToFileTag);
    else
        answer(args[3], {}, kToFileTag);
    return jsb::jsc::g_undefined;
}

JSValueRef js_destroySurface(const jsb::Args& args) {
    const int32_t id = idArg(args, 0);
    if (id < 1 || !ownedBy(id, callerWorld(args))) return jsb::jsc::g_undefined;
    IdOwned* record = ownedFind(kOwnedCanvas, static_cast<uint32_t>(id));
    surfaceFree(id);
    ownedFreed(record);
    return jsb::jsc::g_undefined;
}

JSValueRef js_debugDrawList(const jsb::Args& args) {
    const int32_t id = idArg(args, 0);
    if (!ownedBy(id, callerWorld(args))) return jsb::makeString("", 0);
    return jsb::makeString(lastListJson(id));
}

void surfaceRelease(Owned* record) {
    surfaceFree(static_cast<int32_t>(static_cast<IdOwned*>(record)->id));
    ownedFreed(record);
}

const jsb::Entry canvas_funcs[] = {
    {"rasterize", 7, jsb::trampoline<js_rasterize>, nullptr},
    {"measureText", 2, jsb::trampoline<js_measureText>, nullptr},
    {"snapshot", 1, jsb::trampoline<js_snapshot>, nullptr},
    {"loadImage", 4, jsb::trampoline<js_loadImage>, nullptr},
    {"toFile", 4, jsb::trampoline<js_toFile>, nullptr},
    {"destroySurface", 1, jsb::trampoline<js_destroySurface>, nullptr},
    {"debugDrawList", 1, jsb::trampoline<js_debugDrawList>, nullptr},
};

}  // namespace

JSValueRef vuvoziCanvasHandler() {
    JSValueRef object = jsb::newObject();
    jsb::install(object, canvas_funcs);
    return object;
}

void canvasRegisterKind() { ownedRegisterKind(kOwnedCanvas, OwnedOps{.name = "canvas surface", .release = surfaceRelease}); }
