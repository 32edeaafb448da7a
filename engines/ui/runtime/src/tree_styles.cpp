#include <uiruntime/tree_styles.h>

#include <core/log.h>
#include <runtime/owned.h>
#include <uicore/ui.h>

#include <cstdio>
#include <string>

namespace {

/// A property read; its protection released on scope exit.
jsb::Ref readProp(JSValueRef object, const char* key) {
    JSValueRef v = jsb::get(object, key);
    if (jsb::jsc::isMarker(v)) {
        jsb::unprotect(jsb::jsc::takePending());
        return jsb::Ref();
    }
    return jsb::Ref::adopt(v);
}

bool isObject(JSValueRef v) { return JSValueIsObject(global_ctx, jsb::norm(v)); }

struct Merge {
    void* node;
    bool warnedDepth = false;
};

void mergeLayer(Merge& m, uint16_t layer, JSValueRef object, int depth) {
    for (const std::string& key : jsb::keys(object)) {
        jsb::Ref value = readProp(object, key.c_str());
        if (isObject(value.get()) && !ownedHasHandle(value.get())) {
            const uint16_t block = uicore::getLayer(m.node, key.c_str());
            if (block == 0) {
                pkgLogf(2,
                        "style: `%s` is not a state block (state blocks are $ classes: $pressed, $hovered, $focused, "
                        "$landscape, $portrait, $<class>) \u2014 skipped",
                        key.c_str());
            } else if (depth + 1 >= kStyleMaxDepth) {
                // A deep or self-containing object would recurse without bound.
                if (!m.warnedDepth)
                    pkgLogf(2, "style: state blocks nested deeper than %d levels are skipped (at `%s`)", kStyleMaxDepth,
                            key.c_str());
                m.warnedDepth = true;
            } else {
                mergeLayer(m, block, value.get(), depth + 1);
            }
            continue;
        }
        treeApplyStyle(m.node, layer, key.c_str(), value.get());
    }
}

}  // namespace

void treeApplyStyle(void* node, uint16_t layer, const char* key, JSValueRef value) {
    // Nulls, numbers and kept strings (most calls) reach the core without an engine call or a copy.
    if (!key) key = "";
    value = jsb::norm(value);
    double number;
    if (jsb::isNullish(value)) {
        uicore::resetPropExt(layer, node, key);
    } else if (jsb::immediateNumber(value, number)) {
        uicore::setFloatExt(layer, node, key, static_cast<float>(number));
    } else if (jsb::Str::isKept(value)) {
        const jsb::Str s(global_ctx, value);
        uicore::setStringExt(layer, node, key, s.c_str());
    } else if (JSValueIsNumber(global_ctx, value)) {
        uicore::setFloatExt(layer, node, key, static_cast<float>(jsb::toNumber(global_ctx, value)));
    } else if (JSValueIsObject(global_ctx, value)) {
        const uint32_t id = ownedHandleId(value);
        const std::string text = "id:" + std::to_string(id == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(id));
        uicore::setStringExt(layer, node, key, text.c_str());
    } else if (JSValueIsBoolean(global_ctx, value)) {
        uicore::setFloatExt(layer, node, key, jsb::toBool(global_ctx, value) ? 1.0f : 0.0f);
    } else {
        const jsb::Str s(global_ctx, value);
        uicore::setStringExt(layer, node, key, s.c_str());
    }
}

void treeSetStyle(void* node, const char* key, JSValueRef value) { treeApplyStyle(node, 256, key, value); }

void treeMergeStyle(void* node, JSValueRef style) {
    if (!isObject(style)) return;
    Merge m{node};
    mergeLayer(m, 256, style, 0);
}

void writeTheme(JSValueRef theme, void* node) {
    for (const std::string& key : jsb::keys(theme)) {
        jsb::Ref ref = readProp(theme, key.c_str());
        JSValueRef value = jsb::norm(ref.get());
        std::string text;
        const char* written = nullptr;
        if (JSValueIsUndefined(global_ctx, value) || JSValueIsNull(global_ctx, value)) {
            written = nullptr;
        } else if (JSValueIsNumber(global_ctx, value)) {
            char buf[32];
            snprintf(buf, sizeof buf, "%gpx", jsb::toNumber(global_ctx, value));
            text = buf;
            written = text.c_str();
        } else {
            jsb::Str s(global_ctx, value);
            if (!s.data) continue;
            text = s.str();
            written = text.c_str();
        }
        if (node) uicore::setNodeThemeValue(node, key.c_str(), written);
        else uicore::setThemeValue(key.c_str(), written);
    }
}
