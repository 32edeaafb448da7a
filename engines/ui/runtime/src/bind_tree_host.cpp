// Rows of the host UI services. These host members are not queued: the queued copy commits the
// pending node operations before each call.
#include <runtime/host.h>
#include <uiruntime/tree.h>

#include <cstdlib>

#include "tree_rows.h"

namespace treerows {

namespace {

// Passes script calls to the host's UI table, converting arguments on the way in and results on
// the way out. The table is fetched through host() at each use and no copy is kept. For several
// rows the host member is optional: its absence is answered with null, false or "", which script
// can tell from a call that went through.
const HostUI* ui() { return host()->ui; }

HostCell cellArg(const jsb::Args& a, size_t i) { return jsb::cellToInt(a.callback(i)); }

}  // namespace

// Null means the host takes no debug input. The four numbers come from arguments 1 to 4, and a
// missing one is 0.
JSValueRef debugInput(const jsb::Args& a) {
    if (!ui()->debugInput) return jsb::jsc::g_null;
    const uint32_t kind = uint32Arg(a, 0, 0);
    float n[4];
    for (size_t i = 0; i < 4; ++i) n[i] = static_cast<float>(idArg(a, i + 1));
    jsb::Str text(a.ctx, a[5]);
    // This host table's member answers nothing: a call it took reads as handled.
    ui()->debugInput(static_cast<int32_t>(kind), n[0], n[1], n[2], n[3], text.c_str());
    return jsb::jsc::g_true;
}

// A node that is not live, a missing host member and a null text all read as "".
JSValueRef getTextValue(const jsb::Args& a) {
    void* node = treePtr(idArg(a, 0));
    if (!node || !ui()->getTextValue) return jsb::makeString("", 0);
    char* text = ui()->getTextValue(node);
    JSValueRef out = jsb::makeString(text ? std::string(text) : std::string());
    // The text from the host is owned here and comes from malloc. It is copied into the script
    // string before this, and free accepts null.
    free(text);
    return out;
}

// Weight and style default to 400 and 0 when left out, undefined or null; an explicit weight of 0
// is passed on as 0.
JSValueRef registerFont(const jsb::Args& a) {
    jsb::Str first(a.ctx, a[0]);
    jsb::Str second(a.ctx, a[1]);
    const int32_t weight = present(a, 2) ? static_cast<int32_t>(jsb::toUint32(a.ctx, a[2])) : 400;
    const int32_t style = present(a, 3) ? static_cast<int32_t>(jsb::toUint32(a.ctx, a[3])) : 0;
    // The host takes the second text first.
    ui()->registerFont(second.c_str(), first.c_str(), weight, style, cellArg(a, 4), cellArg(a, 5));
    return nullptr;
}

// True says only that the request was handed over, not that the image loaded.
JSValueRef preloadImage(const jsb::Args& a) {
    if (!ui()->preloadImage) return jsb::jsc::g_false;
    jsb::Str source(a.ctx, a[0]);
    const int32_t w = present(a, 1) ? static_cast<int32_t>(jsb::toUint32(a.ctx, a[1])) : 0;
    const int32_t h = present(a, 2) ? static_cast<int32_t>(jsb::toUint32(a.ctx, a[2])) : 0;
    std::string tag;
    // Only a real string becomes the tag; other values leave it empty and are not converted.
    if (JSValueIsString(a.ctx, a[3])) tag = jsb::Str(a.ctx, a[3]).str();
    ui()->preloadImage(source.c_str(), w, h, tag.c_str(), cellArg(a, 4), cellArg(a, 5));
    return jsb::jsc::g_true;
}

JSValueRef toast(const jsb::Args& a) {
    jsb::Str message(a.ctx, a[0]);
    const int32_t duration = present(a, 1) ? static_cast<int32_t>(jsb::toUint32(a.ctx, a[1])) : 2000;
    ui()->showToast(message.c_str(), duration);
    return nullptr;
}

JSValueRef isButtonPressed(const jsb::Args& a) {
    void* node = treePtr(idArg(a, 0));
    // Only the lowest bit of the host's answer counts: 1 or 3 is pressed, 2 is not.
    const bool pressed = node && ui()->getButtonPressed && (ui()->getButtonPressed(node) & 1);
    return pressed ? jsb::jsc::g_true : jsb::jsc::g_false;
}

// Null when the node is not live, the host lacks the member or the host reports failure, so a
// rectangle of zeros is a real answer.
JSValueRef getBoundingClientRect(const jsb::Args& a) {
    void* node = treePtr(idArg(a, 0));
    if (!node || !ui()->getBoundingRect) return jsb::jsc::g_null;
    float rect[4] = {0, 0, 0, 0};
    if (!ui()->getBoundingRect(node, rect)) return jsb::jsc::g_null;
    return jsb::numbers(rect, 4);
}

JSValueRef getDisplaySize(const jsb::Args&) {
    float size[2];
    displaySize(size[0], size[1]);
    return jsb::numbers(size, 2);
}

}  // namespace treerows
