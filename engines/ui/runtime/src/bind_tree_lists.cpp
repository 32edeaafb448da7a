// Rows of virtual lists and scroll containers. Arguments are converted first and the node looked
// up last: a conversion may run script that frees the node.
#include <runtime/host.h>
#include <uicore/paint.h>
#include <uiruntime/tree.h>
#include <uiruntime/vlists.h>

#include <cmath>
#include <optional>
#include <string>

#include "tree_rows.h"

namespace treerows {

namespace {

// Turns script calls on virtual lists and scroll containers into list commands and host scroll
// calls. An id stays a plain number until the final step, where listNode or scrollableNode maps it
// to a node of the matching type, or to null. The list rows pass that null on to the vlist
// commands, while scrollTo and getScroll test it themselves. Keys and estimates are copied into
// C++ memory first, so script that runs during a later conversion cannot change them.
float floatArg(const jsb::Args& a, size_t i, float fallback) {
    return i < a.count ? static_cast<float>(jsb::toNumber(a.ctx, a[i])) : fallback;
}

/// True when missing, undefined or null; its ToBoolean otherwise.
bool animatedArg(const jsb::Args& a, size_t i) { return !present(a, i) || jsb::toBool(a.ctx, a[i]); }

TreeNode* listNode(double id) {
    TreeNode* t = treeNode(id);
    return t && t->type == "vlist" ? t : nullptr;
}

TreeNode* scrollableNode(double id) {
    TreeNode* t = treeNode(id);
    return t && t->type == "scrollable" ? t : nullptr;
}

/// Paint field and word of the resolved scrollDirection; keyword 1 is "horizontal".
constexpr unsigned kScrollDirectionField = 2;
constexpr unsigned kScrollDirectionWord = 10;

// The present bit is tested before the word is read, so a node without paint data or without a
// resolved direction counts as not horizontal.
bool horizontal(const void* node) {
    const uicore::CuiPaint* p = uicore::cuiPaintOf(node);
    return p && uicore::paint::bit(p->present, kScrollDirectionField) && p->word(kScrollDirectionWord) == 1;
}

}  // namespace

// A missing or undefined anchorEnd means false, unlike the animated arguments of the scroll rows,
// where leaving it out means true.
JSValueRef vlistInit(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const float overscan = floatArg(a, 1, 0);
    const bool anchorEnd = a.count > 2 && jsb::toBool(a.ctx, a[2]);
    const float start = floatArg(a, 3, 0), end = floatArg(a, 4, 0);
    vlistCreate(listNode(id), overscan, anchorEnd, start, end);
    return nullptr;
}

// The pointers refer to the strings in keys, so keys must stay alive and unchanged until the
// command returns. A refused array ends the row before the list is touched.
JSValueRef vlistSetKeys(const jsb::Args& a) {
    const double id = idArg(a, 0);
    std::vector<std::string> keys;
    std::vector<const char*> pointers;
    if (!readKeys(a.ctx, a[1], "vlistSetKeys", keys, pointers)) return nullptr;
    std::vector<float> estimates;
    // Sized by the keys, not by the script's array: three keys with estimates [40, 60] give 40,
    // 60, 0.
    readEstimates(a.ctx, a[2], keys.size(), estimates);
    vlistSetKeysCmd(listNode(id), pointers, estimates);
    return nullptr;
}

// The position is passed on as given, so a negative one reaches the command unchanged.
JSValueRef vlistInsertKeys(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const int32_t position = int32Arg(a, 1, 0);
    std::vector<std::string> keys;
    std::vector<const char*> pointers;
    if (!readKeys(a.ctx, a[2], "vlistInsertKeys", keys, pointers)) return nullptr;
    std::vector<float> estimates;
    readEstimates(a.ctx, a[3], keys.size(), estimates);
    vlistInsertKeysCmd(listNode(id), position, pointers, estimates);
    return nullptr;
}

JSValueRef vlistRemoveKeys(const jsb::Args& a) {
    const double id = idArg(a, 0);
    std::vector<std::string> keys;
    std::vector<const char*> pointers;
    if (!readKeys(a.ctx, a[1], "vlistRemoveKeys", keys, pointers)) return nullptr;
    vlistRemoveKeysCmd(listNode(id), pointers);
    return nullptr;
}

// A key that has no string form does nothing here, whereas in a key array it would read as "".
JSValueRef vlistInvalidate(const jsb::Args& a) {
    const double id = idArg(a, 0);
    jsb::Str key(a.ctx, a[1]);
    if (key.data) vlistInvalidateCmd(listNode(id), key.data);
    return nullptr;
}

// The key comes either from the running event, matched by the very value, or from a fresh
// conversion. Both nodes are looked up in the final call, after the last conversion.
JSValueRef vlistMount(const jsb::Args& a) {
    const double id = idArg(a, 0);
    // A key string the running event handed over is known without converting it back.
    const char* handed = vlistHandedKey(a[1]);
    // Declared outside the branch because key points into its text, which has to last until the
    // mount call returns.
    std::optional<jsb::Str> converted;
    if (!handed) converted.emplace(a.ctx, a[1]);
    const char* key = handed ? handed : converted->data;
    const double itemId = idArg(a, 2);
    if (!key) return nullptr;
    // A handed key needs no engine call here: the lock is taken only when one comes.
    if (!handed) jsb::lockEntry();
    // The condition groups as (handed or string) ? value : null, so a numeric key 7 mounts under
    // "7" with no key value kept. A handed key also skips the string test, which is an engine
    // call.
    vlistMountCmd(listNode(id), key, treeNode(itemId), handed || JSValueIsString(a.ctx, a[1]) ? a[1] : nullptr);
    return nullptr;
}

JSValueRef vlistScrollTo(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const float offset = floatArg(a, 1, 0);
    const bool animated = animatedArg(a, 2);
    vlistScrollToCmd(listNode(id), offset, animated);
    return nullptr;
}

// The text and the flag are both converted before the lookup; a key without a string form scrolls
// nothing.
JSValueRef vlistScrollToKey(const jsb::Args& a) {
    const double id = idArg(a, 0);
    jsb::Str key(a.ctx, a[1]);
    const bool animated = animatedArg(a, 2);
    if (key.data) vlistScrollToKeyCmd(listNode(id), key.data, animated);
    return nullptr;
}

JSValueRef vlistScrollToEnd(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const bool animated = animatedArg(a, 1);
    vlistScrollToEndCmd(listNode(id), animated);
    return nullptr;
}

JSValueRef scrollTo(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const float offset = floatArg(a, 1, 0);
    const bool animated = animatedArg(a, 2);
    TreeNode* t = scrollableNode(id);
    const HostUI* ui = host()->ui;
    // An offset of undefined converts to NaN and is dropped here, while one left out altogether is
    // 0 and scrolls to the start.
    if (t && !std::isnan(offset) && ui->scrollTo) ui->scrollTo(t->node, offset, animated);
    return nullptr;
}

// Null unless the id names a live scrollable node and the host reports a position.
JSValueRef getScroll(const jsb::Args& a) {
    TreeNode* t = scrollableNode(idArg(a, 0));
    const HostUI* ui = host()->ui;
    if (!t || !ui->getScroll) return jsb::jsc::g_null;
    float out[3] = {0, 0, 0};
    if (!ui->getScroll(t->node, out)) return jsb::jsc::g_null;
    // Set after the host call, so the third number is the direction (1 horizontal, 0 otherwise)
    // whatever the host wrote there.
    out[2] = horizontal(t->node) ? 1.0f : 0.0f;
    return jsb::numbers(out, 3);
}

// Takes a node of any type, not just scroll containers. The leading :: on the call matters:
// without it the name would find this row instead of the runtime's function.
JSValueRef setScrollThreshold(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const float threshold = floatArg(a, 1, 0);
    ::setScrollThreshold(treeNode(id), threshold);
    return nullptr;
}

}  // namespace treerows
