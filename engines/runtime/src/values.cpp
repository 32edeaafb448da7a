/*
 * Copies script values into native NuValue trees and builds script values back from them. Reading
 * starts at readData and recurses through readAt, which passes arrays and objects to their own
 * readers; making starts at makeData and recurses through makeAt. Both directions try the bulk
 * path in value_trees.h for larger trees and go node by node when it is unavailable. Kinds that
 * plain data lacks, such as pointers, errors and JSON text, are made by a callback, makeOther for
 * toJS. toJS and fromJS work in the current world's global_ctx, whatever context they are given.
 */
#include <runtime/values.h>

#include "value_trees.h"

#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

namespace jsb {
namespace {

constexpr size_t kMaxCachedKeyBytes = 48;
constexpr size_t kMaxCachedKeys = 512;
constexpr size_t kMaxReserve = 4096;

// Made once and kept for the process, so callers must not release it.
JSStringRef lengthName() {
    static JSStringRef s = JSStringCreateWithUTF8CString("length");
    return s;
}

// UTF-8 of an engine string value; small strings convert through a stack buffer.
std::string stringOf(JSContextRef ctx, JSValueRef v) {
    JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
    // A conversion that throws gives no string; the exception is dropped and the text is empty.
    if (!s) return {};
    std::string out = jsc::utf8(s);
    JSStringRelease(s);
    return out;
}

std::string nestingError(int limit) {
    return "nested deeper than " + std::to_string(limit) + " levels (a cycle?)";
}

bool readAt(JSContextRef ctx, JSValueRef value, NuValue& out, std::string& error, int depth, int limit);

bool readArray(JSContextRef ctx, JSObjectRef o, NuValue& out, std::string& error, int depth, int limit) {
    // Only containers are checked, so this is also where a cycle ends. With a limit of 64,
    // containers at depths 0 to 63 are read and one at depth 64 fails, while a number at depth 64
    // still passes.
    if (depth >= limit) {
        error = nestingError(limit);
        return false;
    }
    JSValueRef exc = nullptr;
    // Length is an ordinary property read, since a proxy may stand here. One that throws or is not
    // finite leaves 0, which reads as an empty array.
    JSValueRef lenValue = JSObjectGetProperty(ctx, o, lengthName(), &exc);
    uint32_t length = 0;
    if (!exc && lenValue) {
        double d = JSValueToNumber(ctx, lenValue, &exc);
        if (!exc && std::isfinite(d)) {
            // Wraps the length to 32 bits as script array indices do: 4294967297 becomes 1, and -1
            // becomes 4294967295, which the limit below then refuses.
            double m = std::fmod(std::trunc(d), 4294967296.0);
            if (m < 0) m += 4294967296.0;
            length = static_cast<uint32_t>(m);
        }
    }
    if (length > kMaxArrayLength) {
        error = tooLongError();
        return false;
    }
    // Nested arrays get here only when the bulk reader handed a node back (a class instance, a
    // proxy), and only large ones go back.
    if (length >= trees::kReadMinimum) {
        // Only kUnavailable goes on to the loop. A failure is final: reading again here would run
        // the script's getters a second time.
        switch (trees::readTree(ctx, o, out, error, depth, limit)) {
            case trees::Read::kDone: return true;
            case trees::Read::kFailed: return false;
            case trees::Read::kUnavailable: break;
        }
    }
    NuValue::Array items;
    // The length is only the script's claim, so it reserves little up front: a length of 1000000
    // reserves 4096 slots, and the rest grow as elements are really read.
    items.reserve(std::min<size_t>(length, kMaxReserve));
    for (uint32_t i = 0; i < length; ++i) {
        exc = nullptr;
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx, o, i, &exc);
        if (exc) {
            error = "reading [" + std::to_string(i) + "] threw";
            return false;
        }
        // The slot is added first and filled in place. The reference stays valid through the
        // recursion because each nested array fills its own list. A hole reads as undefined and
        // becomes null, so later elements keep their index.
        items.emplace_back();
        if (!readAt(ctx, element, items.back(), error, depth + 1, limit)) return false;
    }
    out = NuValue(std::move(items));
    return true;
}

bool readObject(JSContextRef ctx, JSObjectRef o, NuValue& out, std::string& error, int depth, int limit) {
    if (depth >= limit) {
        error = nestingError(limit);
        return false;
    }
    // The names are a snapshot that must be released on each way out. A getter that deletes a
    // later member does not upset the loop: that name then normally reads as undefined and is
    // skipped.
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, o);
    size_t count = JSPropertyNameArrayGetCount(names);
    if (count >= trees::kReadMinimum) {
        const trees::Read read = trees::readTree(ctx, o, out, error, depth, limit);
        if (read != trees::Read::kUnavailable) {
            JSPropertyNameArrayRelease(names);
            return read == trees::Read::kDone;
        }
    }
    NuValue::Object members;
    members.reserve(count);
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        JSValueRef exc = nullptr;
        JSValueRef v = JSObjectGetProperty(ctx, o, name, &exc);
        if (exc) {
            error = "reading " + jsc::utf8(name) + " threw";
            ok = false;
            break;
        }
        // Undefined and function members are left out before their name is added, whereas in an
        // array they become null to hold their place. So {a: undefined, b: null, f() {}} crosses
        // with b alone.
        if (!v || JSValueIsUndefined(ctx, v)) continue;
        if (JSValueIsObject(ctx, v) && JSObjectIsFunction(ctx, JSValueToObject(ctx, v, nullptr))) continue;
        members.emplace_back(jsc::utf8(name), NuValue());
        // A failure ends the loop through ok instead of returning, so the names are still released
        // below.
        ok = readAt(ctx, v, members.back().second, error, depth + 1, limit);
    }
    JSPropertyNameArrayRelease(names);
    if (!ok) return false;
    out = NuValue(std::move(members));
    return true;
}

// Sorts a value by its type. The depth is passed on unchanged to the container readers, which
// check it and add one for their children.
bool readAt(JSContextRef ctx, JSValueRef value, NuValue& out, std::string& error, int depth, int limit) {
    value = norm(value);
    switch (JSValueGetType(ctx, value)) {
        case kJSTypeUndefined:
        case kJSTypeNull:
            out = NuValue();
            return true;
        case kJSTypeBoolean:
            out = NuValue(JSValueToBoolean(ctx, value));
            return true;
        case kJSTypeNumber: {
            double d = JSValueToNumber(ctx, value, nullptr);
            // NaN and the infinities become null. Whole numbers in the 32-bit range become ints,
            // so 3.0 crosses as 3, while 2147483648 stays a double. Negative zero stays a double
            // too, because an int would lose its sign.
            if (!std::isfinite(d)) out = NuValue();
            else if (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && std::signbit(d)))
                out = NuValue(static_cast<int32_t>(d));
            else out = NuValue(d);
            return true;
        }
        case kJSTypeString:
            out = NuValue(stringOf(ctx, value));
            return true;
        case kJSTypeSymbol:
            error = "a symbol or a bigint cannot cross";
            return false;
        case kJSTypeObject:
            break;
        default:  // big integers on engines that report them
            error = "a symbol or a bigint cannot cross";
            return false;
    }
    // Below the top level, readArray and readObject ask for a bulk read themselves, and only from
    // kReadMinimum elements or names.
    if (depth == 0) {
        // A top-level object crosses in bulk: the flattener sorts out what it is, and hands back
        // what it does not read itself.
        const trees::Read read = trees::readTree(ctx, value, out, error, depth, limit);
        if (read != trees::Read::kUnavailable) return read == trees::Read::kDone;
    }
    JSObjectRef o = JSValueToObject(ctx, value, nullptr);
    if (JSValueIsArray(ctx, value)) return readArray(ctx, o, out, error, depth, limit);
    // Reached for a function at the top level or in an array; readObject drops function members
    // before they get here.
    if (JSObjectIsFunction(ctx, o)) {
        out = NuValue();
        return true;
    }
    switch (JSValueGetTypedArrayType(ctx, value, nullptr)) {
        case kJSTypedArrayTypeUint8Array:
        case kJSTypedArrayTypeUint8ClampedArray:
        case kJSTypedArrayTypeInt8Array: {
            // All three types have one-byte elements, so the count is also the size in bytes.
            // Signed elements cross as their raw byte: -1 in an Int8Array becomes 255. An empty
            // view takes the other branch, so its data pointer is not used.
            View view = typedArrayBytes(value);
            auto* first = static_cast<const uint8_t*>(view.data);
            out = view.count ? NuValue::bytes(first, first + view.count) : NuValue(NuValue::Bytes{});
            return true;
        }
        case kJSTypedArrayTypeArrayBuffer:
            error = "an ArrayBuffer cannot cross \u2014 say new Uint8Array(buffer)";
            return false;
        case kJSTypedArrayTypeNone:
            return readObject(ctx, o, out, error, depth, limit);
        default:
            error = "a typed array that is not a Uint8Array cannot cross \u2014 say a Uint8Array or an array of numbers";
            return false;
    }
}

// Object keys up to 48 bytes keep their engine strings for the process (at most 512).
JSStringRef keyString(const std::string& key, bool& temporary) {
    static std::unordered_map<std::string, JSStringRef> cache;
    // Tells the caller who owns the result: false means the cache keeps the string and it must not
    // be released, true means the caller must release it.
    temporary = false;
    if (key.size() <= kMaxCachedKeyBytes) {
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
        // Nothing is evicted. Once 512 keys are held, a new short key is made afresh on each use,
        // just as a key of 49 bytes is.
        if (cache.size() < kMaxCachedKeys) {
            JSStringRef s = jsc::jsString(key);
            cache.emplace(key, s);
            return s;
        }
    }
    temporary = true;
    return jsc::jsString(key);
}

// Must list the same kinds that makeScalar can make, since makeScalar turns any other kind into
// null.
bool isScalar(const NuValue& v) {
    switch (v.kind()) {
        case NuValue::kNull: case NuValue::kBool: case NuValue::kInt: case NuValue::kDouble: return true;
        default: return false;
    }
}

JSValueRef makeAt(JSContextRef ctx, const NuValue& value, MakeOther other);

JSValueRef makeScalar(JSContextRef ctx, const NuValue& value) {
    switch (value.kind()) {
        case NuValue::kBool: return JSValueMakeBoolean(ctx, value.get<bool>());
        case NuValue::kInt: return JSValueMakeNumber(ctx, value.get<int32_t>());
        case NuValue::kDouble: return JSValueMakeNumber(ctx, value.get<double>());
        default: return JSValueMakeNull(ctx);
    }
}

// Returns a value without a protection of its own, so the caller must store it in a parent or
// protect it. What cannot be made becomes undefined and does not stop the rest of the tree.
JSValueRef makeAt(JSContextRef ctx, const NuValue& value, MakeOther other) {
    switch (value.kind()) {
        case NuValue::kNull: case NuValue::kBool: case NuValue::kInt: case NuValue::kDouble:
            return makeScalar(ctx, value);
        case NuValue::kString: {
            const std::string& s = value.get<std::string>();
            JSStringRef js = jsc::jsString(s);
            JSValueRef v = JSValueMakeString(ctx, js);
            JSStringRelease(js);
            return v;
        }
        case NuValue::kArray: {
            const auto& items = value.get<NuValue::Array>();
            // A short list of scalars is made with one engine call: [1, 2, 3] takes one instead of
            // an empty array and three stores. An empty list goes on to the general path below.
            if (!items.empty() && items.size() <= 16 && std::all_of(items.begin(), items.end(), isScalar)) {
                JSValueRef argv[16];
                for (size_t i = 0; i < items.size(); ++i) argv[i] = makeScalar(ctx, items[i]);
                JSObjectRef a = JSObjectMakeArray(ctx, items.size(), argv, nullptr);
                return a ? a : JSValueMakeUndefined(ctx);
            }
            JSObjectRef a = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
            if (!a) return JSValueMakeUndefined(ctx);
            for (size_t i = 0; i < items.size(); ++i) {
                JSValueRef v = makeAt(ctx, items[i], other);
                // Keep the array alive while the elements are made (they may allocate).
                JSObjectSetPropertyAtIndex(ctx, a, static_cast<unsigned>(i), v, nullptr);
            }
            return a;
        }
        case NuValue::kObject: {
            JSObjectRef o = JSObjectMake(ctx, nullptr, nullptr);
            for (const auto& [key, member] : value.get<NuValue::Object>()) {
                JSValueRef v = makeAt(ctx, member, other);
                bool temporary = false;
                JSStringRef k = keyString(key, temporary);
                // Members are a list of pairs, so a key may occur twice; the later value then
                // replaces the earlier one.
                JSObjectSetProperty(ctx, o, k, v, kJSPropertyAttributeNone, nullptr);
                if (temporary) JSStringRelease(k);
            }
            return o;
        }
        case NuValue::kBytes: {
            const auto& bytes = value.get<NuValue::Bytes>();
            JSValueRef v = typedArrayCopy("Uint8Array", bytes.data(), bytes.size());
            // The copy arrives protected. That protection is dropped here, or each byte array in a
            // tree would stay alive after its parent is gone.
            JSValueUnprotect(global_ctx, v);
            return v;
        }
        case NuValue::kText:
            return textValue(ctx, value.get<NuText>());
        case NuValue::kPointer: case NuValue::kError: case NuValue::kJson: {
            // The callback must return a protected value, because one protection is dropped below;
            // undefined is not on the heap, so for it that does nothing. Without a callback, or
            // when it fails, the value is undefined.
            if (!other) return JSValueMakeUndefined(ctx);
            JSValueRef v = other(value);
            if (!v || jsc::isMarker(v)) return JSValueMakeUndefined(ctx);
            JSValueUnprotect(global_ctx, v);
            return v;
        }
    }
    return JSValueMakeUndefined(ctx);
}

}  // namespace

// Lets the bulk reader hand back a node. The depth is the node's place in the whole tree, so the
// nesting limit holds across both ways of reading.
bool readNode(JSContextRef ctx, JSValueRef value, NuValue& out, std::string& error, int depth, int limit) {
    return readAt(ctx, value, out, error, depth, limit);
}

bool readData(JSValueRef value, NuValue& out, std::string& error, int depthLimit) {
    EngineLock lock;
    // Read into a local first, so a failure halfway leaves the caller's value as it was.
    NuValue result;
    try {
        if (!readAt(global_ctx, value, result, error, 0, depthLimit)) return false;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    out = std::move(result);
    return true;
}

JSValueRef makeData(const NuValue& value, MakeOther other) {
    // Nested values stay reachable from their parents while the tree is built; only the outermost
    // value needs a protection of its own.
    EngineLock lock;
    JSValueRef v = nullptr;
    // Counting stops at 64 nodes, so choosing the path stays cheap for a huge tree. A tree nested
    // too deep for the bulk path counts as 0 and is made by makeAt.
    if (trees::nodeCount(value, trees::kMakeMinimum) >= trees::kMakeMinimum) v = trees::makeTree(global_ctx, value, other);
    if (!v) v = makeAt(global_ctx, value, other);
    // This protection passes to the caller, who must drop it when done with the value.
    JSValueProtect(global_ctx, v);
    return v;
}

}  // namespace jsb

bool readValue(JSValueRef value, NuValue& out, std::string& error) { return jsb::readData(value, out, error, 64); }

// The callback that toJS gives makeData. Heap values are returned with a protection, which makeAt
// drops once it has the value.
JSValueRef makeOther(const NuValue& value) {
    switch (value.kind()) {
        case NuValue::kPointer: {
            // The pointer must be a live HeapCell, such as fromJS makes for a function; any other
            // address would be read as one.
            auto* cell = static_cast<jsb::HeapCell*>(value.get<void*>());
            // A null pointer is not a cell: it reads as undefined.
            if (!cell) return jsb::jsc::g_undefined;
            return jsb::protect(cell->value);
        }
        case NuValue::kJson: {
            const std::string& text = value.get<NuJson>().text;
            JSValueRef r = jsb::parseJson(text.data(), text.size());
            if (jsb::jsc::isMarker(r)) {
                // Takes the parse exception and lets it go, so it does not stay pending for a
                // later call into script. The log line shows at most 120 bytes of the text.
                jsb::unprotect(jsb::jsc::takePending());
                pkgLogf(3, "[values] a host handed over JSON that does not parse: %.120s", text.c_str());
                return jsb::jsc::g_undefined;
            }
            return r;
        }
        case NuValue::kError:
            return jsb::error(value.get<NuError>().message.c_str());
        case NuValue::kText:
            // textValue returns an unprotected value, unlike the other makers here, so the
            // protection is added.
            return jsb::protect(jsb::textValue(global_ctx, value.get<NuText>()));
        default:
            return jsb::jsc::g_undefined;
    }
}

JSValueRef toJS(JSContextRef, const NuValue& value) { return jsb::makeData(value, makeOther); }

// A shallow conversion, unlike readData: arrays and plain objects become null, and a function
// becomes a pointer to a new heap cell, which makeOther can turn back into the function.
NuValue fromJS(JSContextRef, JSValueRef value) {
    JSContextRef ctx = global_ctx;
    value = jsb::norm(value);
    switch (JSValueGetType(ctx, value)) {
        case kJSTypeUndefined:
        case kJSTypeNull:
            return NuValue();
        case kJSTypeBoolean:
            return NuValue(JSValueToBoolean(ctx, value));
        case kJSTypeNumber: {
            // Differs from readAt: NaN and the infinities stay doubles here, and negative zero
            // becomes the int 0.
            double d = JSValueToNumber(ctx, value, nullptr);
            if (std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0)
                return NuValue(static_cast<int32_t>(d));
            return NuValue(d);
        }
        case kJSTypeString: {
            jsb::Str s(ctx, value);
            // The text ends at its first zero byte, so "ab", a zero byte and "c" cross as "ab".
            return NuValue(std::string(s.c_str(), strnlen(s.c_str(), s.length)));
        }
        case kJSTypeObject:
            if (jsb::isFunction(value)) return NuValue(static_cast<void*>(jsb::newHeapCell(value)));
            return NuValue();
        default:
            return NuValue();
    }
}
