// Typed arrays and array buffers: views of their bytes and copies made from native memory.
#include <runtime/jsb.h>

#include <core/log.h>
#include <core/utf8.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace jsb {

namespace {

// Bytes pass between scripts and native code in two directions here. For reading, a value's type
// is checked, then its pointer, offset and length become a View straight into the engine's memory,
// with no copy; a zero length goes through unusableEmpty, which tells a real empty view from a
// detached or out-of-bounds one. For writing, native bytes are copied into malloc memory that the
// engine takes over and later frees through freeBytes. New arrays carry one protection the caller
// must drop, and a failed copy comes back as undefined, not as a thrown error.
size_t elementSizeOf(JSTypedArrayType t) {
    switch (t) {
        case kJSTypedArrayTypeInt8Array: case kJSTypedArrayTypeUint8Array: case kJSTypedArrayTypeUint8ClampedArray:
            return 1;
        case kJSTypedArrayTypeInt16Array: case kJSTypedArrayTypeUint16Array:
            return 2;
        case kJSTypedArrayTypeInt32Array: case kJSTypedArrayTypeUint32Array: case kJSTypedArrayTypeFloat32Array:
            return 4;
        case kJSTypedArrayTypeFloat64Array:
            return 8;
        default:
            return 0;
    }
}

// Gives a valid empty view a non-null pointer, so that callers can tell it from a refused value,
// whose pointer is null.
unsigned char g_dummy[8];

// Whether a view the engine's C calls read as empty is one a browser refuses: a typed array or
// DataView out of its resized buffer's bounds, or a view of a detached buffer (these throw a
// TypeError where a browser validates them), or a detached ArrayBuffer.
bool unusableEmpty(JSValueRef value) {
    // Each probe reads element 0. On a sound empty typed array, at() just returns undefined; on a
    // sound empty DataView, getInt8 throws a RangeError, which the catch turns into false. A
    // detached or out-of-bounds view throws a TypeError instead, which gives true.
    static const char kBody[] =
        "try { if (v instanceof ArrayBuffer) return v.detached === true;"
        " if (v instanceof DataView) { v.getInt8(0); return false; }"
        " Object.getPrototypeOf(Uint8Array.prototype).at.call(v, 0); return false;"
        "} catch (e) { return !(e instanceof RangeError); }";
    JSStringRef param = JSStringCreateWithUTF8CString("v");
    JSStringRef body = JSStringCreateWithUTF8CString(kBody);
    JSObjectRef fn = JSObjectMakeFunction(global_ctx, nullptr, 1, &param, body, nullptr, 1, nullptr);
    JSStringRelease(param);
    JSStringRelease(body);
    if (!fn) return false;
    JSValueRef exc = nullptr;
    JSValueRef r = JSObjectCallAsFunction(global_ctx, fn, nullptr, 1, &value, &exc);
    // A probe that could not run counts as usable, so the caller reports a plain empty view.
    return !exc && r && JSValueToBoolean(global_ctx, r);
}

}  // namespace

// Leaves a TypeError pending through throwType and returns its marker, which the caller should
// return in turn.
JSValueRef throwUnusableView(const char* call, const char* what) {
    const std::string message = std::string(call) + ": the " + what +
                                " is a view out of its buffer's bounds (a buffer resized under it) or of a detached buffer";
    return throwType(message.c_str());
}

// Matches by element size, not by exact type: a size of 4 accepts Int32Array, Uint32Array and
// Float32Array alike. The View's length counts elements, not bytes.
View typedArrayOf(JSValueRef value, size_t elementSize) {
    lockEntry();
    value = norm(value);
    if (!JSValueIsObject(global_ctx, value)) return {nullptr, 0};
    JSTypedArrayType t = JSValueGetTypedArrayType(global_ctx, value, nullptr);
    size_t es = elementSizeOf(t);
    if (es == 0 || es != elementSize) return {nullptr, 0};
    JSObjectRef o = JSValueToObject(global_ctx, value, nullptr);
    size_t count = JSObjectGetTypedArrayLength(global_ctx, o, nullptr);
    // Zero must be settled before the bytes pointer is asked for, because a null pointer below
    // means a refused value and not an empty one.
    if (count == 0) return unusableEmpty(o) ? View{nullptr, 0, true} : View{g_dummy, 0};
    // The bytes pointer is the start of the whole buffer: add the view's offset.
    auto* base = static_cast<unsigned char*>(JSObjectGetTypedArrayBytesPtr(global_ctx, o, nullptr));
    if (!base) return {nullptr, 0};
    size_t offset = JSObjectGetTypedArrayByteOffset(global_ctx, o, nullptr);
    // For a Float32Array over a buffer at byte offset 8 with 3 elements, this gives base + 8 and a
    // length of 3.
    return {base + offset, static_cast<uint32_t>(count)};
}

// Accepts each element type that elementSizeOf knows, and DataView too, and measures the View in
// bytes: a Float32Array of 3 elements gives 12. An ArrayBuffer is refused here and belongs to
// arrayBufferOf.
View typedArrayBytes(JSValueRef value) {
    lockEntry();
    value = norm(value);
    if (!JSValueIsObject(global_ctx, value)) return {nullptr, 0};
    JSTypedArrayType t = JSValueGetTypedArrayType(global_ctx, value, nullptr);
    JSObjectRef o = JSValueToObject(global_ctx, value, nullptr);
    JSObjectRef buffer = nullptr;
    if (elementSizeOf(t) == 0) {
        // A DataView reads as no typed array, yet the typed-array calls answer for it (they take
        // any view of a buffer); only a real view has a buffer, whatever its prototype says.
        if (t != kJSTypedArrayTypeNone) return {nullptr, 0};
        buffer = JSObjectGetTypedArrayBuffer(global_ctx, o, nullptr);
        if (!buffer) return {nullptr, 0};
    }
    size_t bytes = JSObjectGetTypedArrayByteLength(global_ctx, o, nullptr);
    if (bytes == 0) return unusableEmpty(o) ? View{nullptr, 0, true} : View{g_dummy, 0};
    auto* base = static_cast<unsigned char*>(JSObjectGetTypedArrayBytesPtr(global_ctx, o, nullptr));
    if (!base) return {nullptr, 0};
    size_t offset = JSObjectGetTypedArrayByteOffset(global_ctx, o, nullptr);
    // Set only for a DataView, so typed arrays skip this bounds check.
    if (buffer) {
        const size_t whole = JSObjectGetArrayBufferByteLength(global_ctx, buffer, nullptr);
        // Compared by subtraction so that offset + bytes cannot wrap. With whole 16, offset 8 and
        // bytes 12, 12 > 8 refuses the view; testing the offset first keeps whole - offset from
        // going below zero.
        if (offset > whole || bytes > whole - offset) return {nullptr, 0};
    }
    return {base + offset, static_cast<uint32_t>(bytes)};
}

// Takes the ArrayBuffer itself and covers it from its first byte; a typed array or DataView is
// refused even though it has a buffer behind it.
View arrayBufferOf(JSValueRef value) {
    lockEntry();
    value = norm(value);
    if (!JSValueIsObject(global_ctx, value)) return {nullptr, 0};
    if (JSValueGetTypedArrayType(global_ctx, value, nullptr) != kJSTypedArrayTypeArrayBuffer) return {nullptr, 0};
    JSObjectRef o = JSValueToObject(global_ctx, value, nullptr);
    size_t n = JSObjectGetArrayBufferByteLength(global_ctx, o, nullptr);
    if (n == 0) return unusableEmpty(o) ? View{nullptr, 0, true} : View{g_dummy, 0};
    void* p = JSObjectGetArrayBufferBytesPtr(global_ctx, o, nullptr);
    if (!p) return {nullptr, 0};
    return {p, static_cast<uint32_t>(n)};
}

namespace {
// The deallocator given to the engine along with each malloc copy, so the two must stay a matching
// pair.
void freeBytes(void* bytes, void*) { free(bytes); }

bool fitsBuffer(const char* kind, size_t size) {
    if (size <= kMaxBufferBytes) return true;
    pkgLogf(3, "[script] a %s of %zu bytes was refused: the script engine holds at most %zu bytes in one", kind, size,
            kMaxBufferBytes);
    return false;
}

// The match is exact and case-sensitive. On a miss or a null kind, out is left unset, so callers
// must test the result before using it.
bool kindFromName(const char* kind, JSTypedArrayType& out) {
    static const struct { const char* name; JSTypedArrayType t; } kKinds[] = {
        {"Int8Array", kJSTypedArrayTypeInt8Array},       {"Int16Array", kJSTypedArrayTypeInt16Array},
        {"Int32Array", kJSTypedArrayTypeInt32Array},     {"Uint8Array", kJSTypedArrayTypeUint8Array},
        {"Uint8ClampedArray", kJSTypedArrayTypeUint8ClampedArray},
        {"Uint16Array", kJSTypedArrayTypeUint16Array},   {"Uint32Array", kJSTypedArrayTypeUint32Array},
        {"Float32Array", kJSTypedArrayTypeFloat32Array}, {"Float64Array", kJSTypedArrayTypeFloat64Array},
    };
    if (!kind) return false;
    for (const auto& k : kKinds) {
        if (strcmp(k.name, kind) == 0) {
            out = k.t;
            return true;
        }
    }
    return false;
}
}  // namespace

// The size is in bytes: 12 bytes as "Float32Array" make 3 elements. The source memory may be
// released as soon as this returns.
JSValueRef typedArrayCopy(const char* kind, const void* bytes, size_t size) {
    lockEntry();
    JSTypedArrayType t;
    // The name is checked first, so fitsBuffer only ever logs a known, non-null kind.
    if (!kindFromName(kind, t) || !fitsBuffer(kind, size)) return jsc::g_undefined;
    JSValueRef exc = nullptr;
    // Null bytes give an empty array even with a non-zero size. Handling this apart also avoids
    // malloc(0), which may return null and would look like a failed allocation.
    if (!bytes || size == 0) {
        JSObjectRef a = JSObjectMakeTypedArray(global_ctx, t, 0, &exc);
        if (!a || exc) return jsc::g_undefined;
        JSValueProtect(global_ctx, a);
        return a;
    }
    void* copy = malloc(size);
    if (!copy) return jsc::g_undefined;
    memcpy(copy, bytes, size);
    JSObjectRef a = JSObjectMakeTypedArrayWithBytesNoCopy(global_ctx, t, copy, size, freeBytes, nullptr, &exc);
    if (!a || exc) {
        if (!a) free(copy);
        return jsc::g_undefined;
    }
    JSValueProtect(global_ctx, a);
    return a;
}

JSValueRef arrayBufferCopy(const void* bytes, size_t size) {
    lockEntry();
    if (!fitsBuffer("ArrayBuffer", size)) return jsc::g_undefined;
    JSValueRef exc = nullptr;
    if (!bytes || size == 0) {
        // An empty buffer is made by calling the script-visible ArrayBuffer constructor with a
        // length of 0.
        JSValueRef ctor = get(globalObject(), "ArrayBuffer");
        if (jsc::isMarker(ctor)) {
            // The failed lookup left an exception pending. Taking and unprotecting it keeps it
            // from surfacing in a later, unrelated call.
            unprotect(jsc::takePending());
            return jsc::g_undefined;
        }
        JSValueRef zero = JSValueMakeNumber(global_ctx, 0);
        JSValueRef r = construct(ctor, 1, &zero);
        unprotect(ctor);
        if (jsc::isMarker(r)) {
            unprotect(jsc::takePending());
            return jsc::g_undefined;
        }
        // Already protected by construct; protecting it again would leak it.
        return r;
    }
    void* copy = malloc(size);
    if (!copy) return jsc::g_undefined;
    memcpy(copy, bytes, size);
    JSObjectRef a = JSObjectMakeArrayBufferWithBytesNoCopy(global_ctx, copy, size, freeBytes, nullptr, &exc);
    if (!a || exc) {
        if (!a) free(copy);
        return jsc::g_undefined;
    }
    JSValueProtect(global_ctx, a);
    return a;
}

template <class T>
JSValueRef numbers(const T* values, size_t count) {
    lockEntry();
    std::vector<JSValueRef> items(count);
    // Through double, a uint32_t of 4294967295 stays positive, and a float keeps its exact value,
    // so 0.1f reads in script as 0.10000000149011612.
    for (size_t i = 0; i < count; ++i) items[i] = JSValueMakeNumber(global_ctx, static_cast<double>(values[i]));
    JSObjectRef a = JSObjectMakeArray(global_ctx, count, items.data(), nullptr);
    if (!a) return jsc::g_undefined;
    JSValueProtect(global_ctx, a);
    return a;
}
// The template's body is in this source file, so other files can link only the element types
// instantiated here; a new type needs its own line.
template JSValueRef numbers<float>(const float*, size_t);
template JSValueRef numbers<double>(const double*, size_t);
template JSValueRef numbers<int32_t>(const int32_t*, size_t);
template JSValueRef numbers<uint32_t>(const uint32_t*, size_t);


}  // namespace jsb
