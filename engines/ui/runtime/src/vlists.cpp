#include <uiruntime/vlists.h>

#include <core/first_use.h>
#include <core/log.h>
#include <core/pointer_map.h>
#include <core/text_map.h>
#include <core/utf8.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <runtime/storage_text.h>
#include <runtime/values.h>
#include <uicore/lists.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_events.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tree_rows.h"

namespace {

/// A mounted row: the script's node and the script's string for the key (null when the key was
/// not given as a string).
struct Row {
    void* node = nullptr;
    JSValueRef key = nullptr;
    /// The key string is protected; false while a string the running event handed over waits for
    /// the event's end (kept alive meanwhile on the handler's stack).
    bool held = false;
};

using RowTable = core::TextMap<Row>;

/// The runtime's record of one list: the row mounted for each key.
struct VListInstance {
    void* list = nullptr;
    RowTable rows;
};

/// A row of `list` mounted with a handed string, by key and the key's hash in the row table.
struct HandedRow {
    void* list;
    std::string_view key;
    size_t hash;
};

/// The strings of keys to mount a running event 23 handed over, with their texts: the values live
/// in the handler's frame (the collector finds them on its stack), the texts are the core's, both
/// until the script returns.
struct Handed {
    const JSValueRef* values = nullptr;
    const std::string_view* keys = nullptr;
    size_t count = 0;
    /// Rows mounted with one of the values: their strings are protected when the script returns.
    std::vector<HandedRow>* mounted = nullptr;
    /// The host's UI (ui()) as the event began, for the mounts it asks for.
    const HostUI* ui = nullptr;
};

struct Lists {
    core::PointerMap<VListInstance*> instances;  ///< owned; list node -> its record
    core::PointerMap<void*> itemList;            ///< mounted script node -> its list
    Handed handed;                               ///< of the innermost running event 23
    /// Emptied lists of handed rows, kept for their room (events may nest: each takes its own).
    std::vector<std::vector<HandedRow>> mountedRoom;
    /// The list instanceOf last found and its record (a scroll step asks for its list a dozen
    /// times); dropped when the list's record goes.
    const void* lastList = nullptr;
    VListInstance* last = nullptr;

    Lists() = default;
    Lists(const Lists&) = delete;
    Lists& operator=(const Lists&) = delete;
    ~Lists() {
        instances.forEach([](const void*, VListInstance* v) { delete v; });
    }
};

Lists& lists() { return core::FirstUse<Lists>::get(); }

/// Makes `h` the handed keys for its lifetime, then those of the enclosing event again.
class HandedScope {
public:
    explicit HandedScope(Handed h) : mOuter(std::exchange(lists().handed, h)) {}
    ~HandedScope() { lists().handed = mOuter; }
    HandedScope(const HandedScope&) = delete;
    HandedScope& operator=(const HandedScope&) = delete;

private:
    Handed mOuter;
};

const HostUI* ui() { return host()->ui; }

VListInstance* instanceOf(const void* list) {
    Lists& l = lists();
    if (list && list == l.lastList) return l.last;
    VListInstance* const* v = l.instances.find(list);
    if (!v) return nullptr;
    l.lastList = list;
    return l.last = *v;
}

VListInstance* instanceOf(const TreeNode* t) { return t && t->node ? instanceOf(t->node) : nullptr; }

/// Takes the key's item out of the instance and the host `u` (the host's UI, ui()); its item, or
/// null when the key has no row. The key's script string goes to `keyValue` (still protected)
/// when asked for, else is released.
void* takeRow(VListInstance& v, std::string_view key, JSValueRef* keyValue, const HostUI* u) {
    Row row;
    if (!v.rows.take(key, RowTable::hashOf(key), row)) return nullptr;
    void* item = row.node;
    if (keyValue) *keyValue = row.held ? row.key : nullptr;
    else if (row.held) jsb::unprotect(row.key);
    lists().itemList.erase(item);
    u->removeNode(v.list, item);
    return item;
}

/// As takeRow, and the item leaves its item root; the item stays alive.
void releaseItem(VListInstance& v, std::string_view key) {
    if (void* item = takeRow(v, key, nullptr, ui()))
        if (const void* parent = uicore::getParentNode(item)) uicore::detachNode(parent, item);
}

/// As releaseItem, then the model forgets the row (one core call for both); `key` ends with a NUL
/// (a C text's view).
void unmountItem(void* list, std::string_view key, const HostUI* u, JSValueRef* keyValue = nullptr) {
    VListInstance* v = instanceOf(list);
    if (void* item = v ? takeRow(*v, key, keyValue, u) : nullptr) uicore::vlistItemReleased(list, key.data(), item);
}

/// Most keys of an event array made in one call from values on the C stack.
constexpr size_t kOnStack = 32;

/// n value-initialised elements, held in place up to kOnStack (a scroll step's keys), else on the
/// heap. Only the n in use are initialised.
template <class T>
class Scratch {
    static_assert(std::is_trivially_destructible_v<T>);

public:
    explicit Scratch(size_t n) : mSize(n) {
        if (n > kOnStack) {
            mBig.resize(n);
            mData = mBig.data();
        } else {
            mData = reinterpret_cast<T*>(mSmall);
            std::uninitialized_value_construct_n(mData, n);
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* data() { return mData; }
    size_t size() const { return mSize; }
    T& operator[](size_t i) { return mData[i]; }
    operator std::span<const T>() const { return {mData, mSize}; }

private:
    alignas(T) unsigned char mSmall[sizeof(T) * kOnStack];
    std::vector<T> mBig;
    T* mData;
    size_t mSize;
};

/// Views of the keys the core hands a handler: its texts stay put until the handler returns (the
/// core keeps them in the sync's own frame), so they are read in place.
void keyViews(const char** keys, Scratch<std::string_view>& out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = keys[i] ? keys[i] : "";
}

/// The keys as the text of a JSON array of strings; false when one is not well-formed UTF-8.
bool jsonKeys(std::span<const std::string_view> keys, std::string& out) {
    out.assign(1, '[');
    for (std::string_view k : keys) {
        if (!core::isValidUtf8(k)) return false;
        out += out.size() > 1 ? ",\"" : "\"";
        storage::appendJsonEscaped(out, k);
        out += '"';
    }
    out += ']';
    return true;
}

/// The JSON array text of keys that are all printable ASCII without a quote or a backslash (the
/// usual keys: nothing to escape or check), in the engine's 16-bit characters; false when a key
/// holds another byte.
bool plainJsonKeys(std::span<const std::string_view> keys, std::vector<JSChar>& out) {
    size_t n = 2;
    for (std::string_view k : keys) n += k.size() + 3;
    out.resize(n);
    JSChar* w = out.data();
    *w++ = '[';
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) *w++ = ',';
        *w++ = '"';
        for (const char ch : keys[i]) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
            *w++ = c;
        }
        *w++ = '"';
    }
    *w++ = ']';
    out.resize(static_cast<size_t>(w - out.data()));
    return true;
}

/// The keys as a new script array of new strings, parsed from one JSON text: one engine string
/// and one parse for all instead of two engine strings per key, and the engine makes short keys
/// ready to name properties. Null when a key is not well-formed UTF-8; the caller holds the
/// engine lock.
JSObjectRef parsedKeys(std::span<const std::string_view> keys) {
    // Both kept for their room; nothing runs the handlers meanwhile.
    static std::vector<JSChar> plain;
    static std::string text;
    JSStringRef s = nullptr;
    if (plainJsonKeys(keys, plain)) {
        s = JSStringCreateWithCharacters(plain.data(), plain.size());
    } else {
        if (!jsonKeys(keys, text)) return nullptr;
        s = JSStringCreateWithUTF8CString(text.c_str());
    }
    JSValueRef array = JSValueMakeFromJSONString(global_ctx, s);
    JSStringRelease(s);
    return array && JSValueIsObject(global_ctx, array) ? jsb::objectOf(global_ctx, array) : nullptr;
}

/// The keys as a script array of strings, not protected: the caller holds the engine lock and
/// keeps the array on its stack. A key with a string in `given` takes it instead of a new one.
/// With `made`, up to kOnStack keys' strings are also written there (for more, nothing is).
JSValueRef scriptKeys(std::span<const std::string_view> keys, std::span<const JSValueRef> given = {},
                      JSValueRef* made = nullptr) {
    if (given.empty() && !keys.empty())
        if (JSObjectRef array = parsedKeys(keys)) {
            if (made && keys.size() <= kOnStack)
                for (size_t i = 0; i < keys.size(); ++i)
                    made[i] = JSObjectGetPropertyAtIndex(global_ctx, array, static_cast<unsigned>(i), nullptr);
            return array;
        }
    auto string = [&](size_t i) {
        if (i < given.size() && given[i]) return given[i];
        JSStringRef s = jsb::jsc::jsString(keys[i].data(), keys[i].size());
        JSValueRef v = JSValueMakeString(global_ctx, s);
        JSStringRelease(s);
        return v;
    };
    JSObjectRef array = nullptr;
    // A few keys (a scroll step's) are made in one call from values on this stack, where the
    // collector finds them; more are each held by the array as soon as they are made.
    if (keys.size() <= kOnStack) {
        JSValueRef values[kOnStack] = {};
        for (size_t i = 0; i < keys.size(); ++i) values[i] = string(i);
        array = JSObjectMakeArray(global_ctx, keys.size(), values, nullptr);
        if (made) std::copy(values, values + keys.size(), made);
    } else if ((array = JSObjectMakeArray(global_ctx, 0, nullptr, nullptr))) {
        for (size_t i = 0; i < keys.size(); ++i)
            JSObjectSetPropertyAtIndex(global_ctx, array, static_cast<unsigned>(i), string(i), nullptr);
    }
    return array ? array : JSValueMakeUndefined(global_ctx);
}

void onSync(int, const void* list, const char** unmount, int unmountCount, const char** mount, int mountCount) {
    HostEntry entry;
    if (!instanceOf(list)) return;
    Scratch<std::string_view> out(std::max(unmountCount, 0)), in(std::max(mountCount, 0));
    keyViews(unmount, out);
    keyViews(mount, in);
    // An unmounted row's key goes back as the string the script mounted it with.
    // No script runs between the releases: the host's UI is read once for all of them.
    Scratch<JSValueRef> given(out.size());
    const HostUI* u = ui();
    for (size_t i = 0; i < out.size(); ++i) unmountItem(const_cast<void*>(list), out[i], u, &given[i]);
    // One hold for the arrays, the call and the releases after it.
    jsb::EngineLock lock;
    // The arrays stay in locals until the call holds them, and the new keys' strings on this
    // stack while the script runs (the collector finds both): nothing to protect, and mounting
    // with one of the strings needs no conversion back to text.
    JSValueRef made[kOnStack];
    const JSValueRef outArray = scriptKeys(out, given);
    for (size_t i = 0; i < given.size(); ++i)
        if (given[i]) JSValueUnprotect(global_ctx, given[i]);
    const JSValueRef inArray = scriptKeys(in, {}, made);
    std::vector<std::vector<HandedRow>>& room = lists().mountedRoom;
    std::vector<HandedRow> mounted;
    if (!room.empty()) {
        mounted = std::move(room.back());
        room.pop_back();
    }
    mounted.reserve(std::min(in.size(), kOnStack));
    {
        const HandedScope scope({made, in.data(), in.size() <= kOnStack ? in.size() : 0, &mounted, u});
        treeEmitNowHeld(const_cast<void*>(list), 23, outArray, inArray);
    }
    // The rows still holding a handed string keep it from now on (the lock is held: no round trip).
    for (const HandedRow& r : mounted)
        if (VListInstance* v = instanceOf(r.list)) {
            Row* row = v->rows.find(r.key, r.hash);
            if (row && row->key && !row->held) {
                JSValueProtect(global_ctx, row->key);
                row->held = true;
            }
        }
    mounted.clear();
    lists().mountedRoom.push_back(std::move(mounted));
    // The new keys' strings are engine atoms until collected; the rows that keep one protect it.
    jsb::noteNewAtoms(in.size());
}

void onAdjust(int, const void* list, float offset) {
    HostEntry entry;
    if (instanceOf(list) && ui()->vlistScroll) ui()->vlistScroll(const_cast<void*>(list), offset, false);
}

void onEdge(int, const void* list, bool atEnd) {
    if (!instanceOf(list)) return;
    std::unique_ptr<ResultHandler> none;
    treeEmit(const_cast<void*>(list), 24, {NuValue(atEnd)}, none);
}

/// The list's scroll range: content height less its laid-out height, at least 0.
float scrollRange(const void* list) {
    const float range = uicore::getContentHeight(list) - uicore::getLayout(list).height;
    return range > 0 ? range : 0;
}

}  // namespace

void vlistInstallHandlers() { uicore::setVListHandlers(onSync, onAdjust, onEdge); }

void vlistCreate(TreeNode* t, float overscan, bool anchorEnd, float startThreshold, float endThreshold) {
    if (!t || !t->node || t->type != "vlist" || instanceOf(t)) return;
    uicore::vlistInit(t->node, anchorEnd, overscan, startThreshold, endThreshold);
    auto v = std::make_unique<VListInstance>();
    v->list = t->node;
    if (lists().instances.insert(t->node, v.get())) v.release();
}

void vlistTeardown(void* list) {
    VListInstance* v = instanceOf(list);
    if (!v) return;
    std::vector<std::string> keys;
    keys.reserve(v->rows.size());
    v->rows.forEach([&](std::string_view key, const Row&) { keys.emplace_back(key); });
    for (const std::string& key : keys)
        if ((v = instanceOf(list))) releaseItem(*v, key);
    uicore::vlistFree(list);
    if ((v = instanceOf(list))) {
        Lists& l = lists();
        l.instances.erase(list);
        if (l.lastList == list) l.lastList = nullptr;
        delete v;
    }
}

void vlistSetKeysCmd(TreeNode* t, const std::vector<const char*>& keys, const std::vector<float>& estimates) {
    if (!instanceOf(t)) return;
    uicore::vlistSetKeys(t->node, keys.empty() ? nullptr : const_cast<const char**>(keys.data()),
                         estimates.empty() ? nullptr : estimates.data(), static_cast<int>(keys.size()));
}

void vlistInsertKeysCmd(TreeNode* t, int position, const std::vector<const char*>& keys,
                        const std::vector<float>& estimates) {
    if (!instanceOf(t)) return;
    uicore::vlistInsertKeys(t->node, position, keys.empty() ? nullptr : const_cast<const char**>(keys.data()),
                            estimates.empty() ? nullptr : estimates.data(), static_cast<int>(keys.size()));
}

void vlistRemoveKeysCmd(TreeNode* t, const std::vector<const char*>& keys) {
    if (!instanceOf(t)) return;
    uicore::vlistRemoveKeys(t->node, keys.empty() ? nullptr : const_cast<const char**>(keys.data()),
                            static_cast<int>(keys.size()));
}

void vlistInvalidateCmd(TreeNode* t, const char* key) {
    if (instanceOf(t) && key) uicore::vlistInvalidate(t->node, key);
}

void vlistMountCmd(TreeNode* list, const char* key, TreeNode* item, JSValueRef keyValue) {
    VListInstance* before = instanceOf(list);
    if (!before || !item || !item->node || !key) return;
    if (treeIsAttached(item)) {
        pkgLogf(3, "vlist: the item for key '%s' is attached elsewhere", key);
        return;
    }
    void* handle = list->node;
    const std::string_view k(key);
    const size_t hash = RowTable::hashOf(k);
    if (before->rows.find(k, hash)) unmountItem(handle, k, ui());
    const void* root = uicore::vlistCreateItemRoot(handle, key);
    VListInstance* v = instanceOf(handle);
    // No root (a layout pass runs, or the model went during the unmount): nothing is mounted.
    if (!root || !v || !treeNode(item->node)) return;
    uicore::adoptNode(root, item->node, 0);
    // A string the running event handed over is alive until it ends, and protected then; such a
    // mount reads the host's UI as the event read it.
    const bool handed = keyValue && vlistHandedKey(keyValue);
    (handed ? lists().handed.ui : ui())->insertNode(handle, item->node, 0);
    v->rows.set(k, hash, Row{item->node, handed || !keyValue ? keyValue : jsb::protect(keyValue), keyValue && !handed});
    if (handed) lists().handed.mounted->push_back({handle, k, hash});
    core::PointerMap<void*>& owners = lists().itemList;
    owners.erase(item->node);
    owners.insert(item->node, handle);
    hostCommit();
    uicore::vlistItemMounted(handle, key);
}

void vlistScrollClamped(TreeNode* t, float offset, bool animated) {
    if (!instanceOf(t) || std::isnan(offset) || !ui()->vlistScroll) return;
    const float range = scrollRange(t->node);
    ui()->vlistScroll(t->node, std::max(std::min(range, offset), 0.0f), animated);
}

void vlistScrollToCmd(TreeNode* t, float offset, bool animated) {
    if (instanceOf(t)) vlistScrollClamped(t, uicore::vlistToPhysical(offset), animated);
}

void vlistScrollToKeyCmd(TreeNode* t, const char* key, bool animated) {
    if (instanceOf(t) && key) vlistScrollClamped(t, uicore::vlistOffsetOf(t->node, key), animated);
}

void vlistScrollToEndCmd(TreeNode* t, bool animated) {
    if (instanceOf(t)) vlistScrollClamped(t, scrollRange(t->node), animated);
}

const char* vlistHandedKey(JSValueRef value) {
    const Handed& h = lists().handed;
    for (size_t i = 0; i < h.count; ++i)
        if (h.values[i] == value) return h.keys[i].data();
    return nullptr;
}

void* vlistListOfItem(void* node) {
    void* const* list = lists().itemList.find(node);
    return list ? *list : nullptr;
}

std::vector<void*> vlistMountedItems(void* list) {
    std::vector<std::pair<float, void*>> rows;
    if (VListInstance* v = instanceOf(list)) {
        rows.reserve(v->rows.size());
        std::vector<void*> items;
        items.reserve(v->rows.size());
        v->rows.forEach([&](std::string_view, const Row& row) { items.push_back(row.node); });
        for (void* item : items) {
            const void* parent = uicore::getParentNode(item);
            float offset = parent ? uicore::vlistItemOffsetOf(list, parent) : 0;
            if (std::isnan(offset)) offset = INFINITY;
            rows.emplace_back(offset, item);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<void*> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.second);
    return out;
}

size_t vlistMountedCount() { return lists().itemList.size(); }

bool readKeys(JSContextRef ctx, JSValueRef value, const char* row, std::vector<std::string>& keys,
              std::vector<const char*>& pointers) {
    keys.clear();
    pointers.clear();
    uint32_t n = 0;
    JSObjectRef array = treerows::arrayOf(ctx, value, n);
    if (!array) return true;
    if (n > kVListMaxKeys) {
        pkgLogf(3, "vlist: %s of %u keys refused (at most %u)", row, n, kVListMaxKeys);
        return false;
    }
    keys.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        JSValueRef exc = nullptr;
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, &exc);
        JSStringRef s = exc || !element ? nullptr : JSValueToStringCopy(ctx, element, &exc);
        if (!s) {
            keys.emplace_back();
            continue;
        }
        keys.push_back(jsb::jsc::utf8(s));
        JSStringRelease(s);
    }
    pointers.reserve(keys.size());
    for (const std::string& k : keys) pointers.push_back(k.c_str());
    return true;
}

void readEstimates(JSContextRef ctx, JSValueRef value, size_t n, std::vector<float>& out) {
    out.assign(n, 0.0f);
    jsb::lockEntry();
    value = jsb::norm(value);
    if (n == 0 || !JSValueIsObject(ctx, value)) return;
    JSObjectRef array = JSValueToObject(ctx, value, nullptr);
    for (size_t i = 0; i < n; ++i) {
        JSValueRef exc = nullptr;
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), &exc);
        if (exc || !element || JSValueIsUndefined(ctx, element)) continue;
        const double d = JSValueToNumber(ctx, element, &exc);
        if (!exc) out[i] = static_cast<float>(d);
    }
}

void setScrollThreshold(TreeNode* t, float threshold) {
    if (!t) return;
    t->scrollThreshold = threshold > 0 ? threshold : 0;
    t->lastScroll = NAN;
}
