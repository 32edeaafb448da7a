/*
 * Writes script style and theme objects into the UI core. A merge walks an object's keys: plain
 * values go to treeApplyStyle, which picks a core setter by the value's script type, while nested
 * objects are state blocks whose `$` key names another layer and are merged into it by recursion.
 * One Merge record travels through that recursion with the node, its tree record and the warn-once
 * flags. Single writes and the top level of a merge both go to layer 256. Themes take a separate
 * path: their values become text and go to one node's theme or to the shared one.
 */
#include <uiruntime/tree_styles.h>

#include <core/log.h>
#include <runtime/owned.h>
#include <uicore/ui.h>
#include <uiruntime/tree.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace {

/// A property read; its protection released on scope exit.
jsb::Ref readProp(JSValueRef object, const char* key) {
    JSValueRef v = jsb::get(object, key);
    // A marker comes with a pending exception; it is taken and released here, so a throwing getter
    // does not stop the walk over the remaining keys.
    if (jsb::jsc::isMarker(v)) {
        jsb::unprotect(jsb::jsc::takePending());
        return jsb::Ref();
    }
    return jsb::Ref::adopt(v);
}

bool isObject(JSValueRef v) { return JSValueIsObject(global_ctx, jsb::norm(v)); }

// Nested levels share one Merge by reference, which is what limits the warnings to one per merge
// instead of one per key.
struct Merge {
    void* node;
    TreeNode* record;  // null for a node the tree does not own
    bool warnedDepth = false;
    bool warnedBlocks = false;
    bool warnedRange = false;
};

/// The layer a state block writes to (0 for a key that names none); nothing, with one warning per
/// merge, when the node has all the blocks it may have or a new class would eat into the reserve.
std::optional<uint16_t> blockLayer(Merge& m, const std::string& key) {
    // Zero and nothing differ for the caller: zero gets the `not a state block` message, nothing
    // is skipped without a further word.
    if (key.empty() || key[0] != '$') return uint16_t(0);
    uint16_t block = uicore::cuiKnownLayer(key.c_str());
    std::vector<uint16_t>* held = m.record ? &m.record->blockLayers : nullptr;
    // Checked before a new name takes a layer: a refused block never uses up the range.
    if (held && held->size() >= kStyleMaxBlocks && !(block && std::binary_search(held->begin(), held->end(), block))) {
        if (!m.warnedBlocks)
            pkgLogf(2, "style: a node takes at most %zu state blocks \u2014 the rest are skipped (at `%s`)",
                    kStyleMaxBlocks, key.c_str());
        m.warnedBlocks = true;
        return std::nullopt;
    }
    // A class that already has a layer passes here however few are left; the reserve holds back
    // new names alone.
    if (block == 0 && uicore::cuiClassLayersLeft() <= kStyleClassReserve) {
        if (!m.warnedRange)
            pkgLogf(2, "style: class layers are running out \u2014 state blocks of new classes are skipped (at `%s`)",
                    key.c_str());
        m.warnedRange = true;
        return std::nullopt;
    }
    if (block == 0) block = uicore::getLayer(m.node, key.c_str());
    if (held && block != 0) {
        // The list stays sorted and free of duplicates, as the binary search above needs, so its
        // size is the number of distinct blocks. It lives on the tree record, so blocks from
        // earlier merges count too.
        const auto at = std::lower_bound(held->begin(), held->end(), block);
        if (at == held->end() || *at != block) held->insert(at, block);
    }
    return block;
}

// A nested block's layer comes from its own key and is not combined with the outer one: `$pressed`
// inside `$hovered` writes to the `$pressed` layer.
void mergeLayer(Merge& m, uint16_t layer, JSValueRef object, int depth) {
    for (const std::string& key : jsb::keys(object)) {
        jsb::Ref value = readProp(object, key.c_str());
        // An object that carries an owned handle is a value, not a block, and falls through to
        // treeApplyStyle.
        if (isObject(value.get()) && !ownedHasHandle(value.get())) {
            const std::optional<uint16_t> taken = blockLayer(m, key);
            if (!taken) continue;  // refused, with one warning per merge
            const uint16_t block = *taken;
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
                // The top level has depth 0, so a limit of 4 would allow depths 0 to 3 and skip
                // blocks found at depth 3.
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
        // Null and undefined reset the property in this layer instead of writing a value.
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
        // Id 7 gives `id:7`, and 0xFFFFFFFF gives `id:-1`. The 64-bit cast keeps ids above
        // 2147483647 positive.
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
    // The record may be null; blockLayer then neither counts nor limits the node's blocks.
    Merge m{node, treeNode(node)};
    mergeLayer(m, 256, style, 0);
}

void writeTheme(JSValueRef theme, void* node) {
    for (const std::string& key : jsb::keys(theme)) {
        jsb::Ref ref = readProp(theme, key.c_str());
        JSValueRef value = jsb::norm(ref.get());
        // Declared outside the branches because `written` points into its buffer until the setter
        // call below.
        std::string text;
        const char* written = nullptr;
        if (JSValueIsUndefined(global_ctx, value) || JSValueIsNull(global_ctx, value)) {
            written = nullptr;
        } else if (JSValueIsNumber(global_ctx, value)) {
            char buf[32];
            // A bare number is taken as pixels: 12 gives `12px` and 0.5 gives `0.5px`.
            snprintf(buf, sizeof buf, "%gpx", jsb::toNumber(global_ctx, value));
            text = buf;
            written = text.c_str();
        } else {
            jsb::Str s(global_ctx, value);
            // A value that has no string form is passed over, so the theme keeps what it had under
            // this key.
            if (!s.data) continue;
            text = s.str();
            written = text.c_str();
        }
        if (node) uicore::setNodeThemeValue(node, key.c_str(), written);
        else uicore::setThemeValue(key.c_str(), written);
    }
}
