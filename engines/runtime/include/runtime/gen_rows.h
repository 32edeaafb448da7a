#pragma once
// The conversions behind generated rows (cmake/gen_rows.py): each row body converts its script
// arguments with these, calls one C operation and makes its result with these. Only generated
// files and binding files include this. Main thread only, inside a script call.
#include <core/log.h>
#include <runtime/host.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vzrows {

/// Missing, undefined or null: an optional argument takes its default.
inline bool absent(const jsb::Args& args, size_t i) {
    if (i >= args.count) return true;
    JSValueRef v = args[i];
    return JSValueIsUndefined(args.ctx, v) || JSValueIsNull(args.ctx, v);
}

/// ToNumber then ToUint32: NaN and infinities give 0, otherwise truncation modulo 2^32.
inline uint32_t u32(JSContextRef ctx, JSValueRef v) { return jsb::toUint32(ctx, v); }
/// The ToUint32 bits read as signed: -1 and 4294967295 both give -1.
inline int32_t i32(JSContextRef ctx, JSValueRef v) { return static_cast<int32_t>(jsb::toUint32(ctx, v)); }
inline uint16_t u16(JSContextRef ctx, JSValueRef v) { return static_cast<uint16_t>(jsb::toUint32(ctx, v)); }
inline uint8_t u8(JSContextRef ctx, JSValueRef v) { return static_cast<uint8_t>(jsb::toUint32(ctx, v)); }
inline float f32(JSContextRef ctx, JSValueRef v) { return static_cast<float>(jsb::toNumber(ctx, v)); }
inline double f64(JSContextRef ctx, JSValueRef v) { return jsb::toNumber(ctx, v); }
inline bool flag(JSContextRef ctx, JSValueRef v) { return jsb::toBool(ctx, v); }

/// The nearest float truncated toward zero; NaN and values outside the 32-bit range give INT32_MIN.
inline int32_t i32f(JSContextRef ctx, JSValueRef v) {
    const float f = static_cast<float>(jsb::toNumber(ctx, v));
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(f);
}

inline JSValueRef number(JSContextRef ctx, double d) { return JSValueMakeNumber(ctx, d); }

/// Clears the exception a conversion left pending, so the row goes on without raising.
inline void dropPending() {
    if (jsb::jsc::hasPending()) jsb::unprotect(jsb::jsc::takePending());
}

/// A name argument the row may not pass on (jsb::nameRefusal): one error line naming the row and
/// the argument, and true.
inline bool refusedName(const jsb::Str& text, const char* row, int argument) {
    const std::string what = "text of argument " + std::to_string(argument);
    return !jsb::refuseName(text, row, what.c_str(), true).empty();
}

/// A typed array viewed in place: data null and count 0 unless it has elements of sizeof(T).
template <class T>
struct View {
    const T* data;
    uint32_t count;
};
template <class T>
View<T> view(JSValueRef v) {
    const jsb::View raw = jsb::typedArrayOf(v, sizeof(T));
    return {static_cast<const T*>(raw.data), raw.count};
}

/// One error line for an array shorter than its row reads.
inline void shortArray(const char* row, int argument, uint32_t need, uint32_t got) {
    pkgLogf(3, "%s: argument %d needs at least %u values, got %u", row, argument, need, got);
}

/// Copies the first min(count, n) floats of an operation's output into a 4-byte typed array.
inline void copyOut(JSValueRef target, const float* values, uint32_t n) {
    const jsb::View v = jsb::typedArrayOf(target, sizeof(float));
    if (!v.data || v.count == 0) return;
    memcpy(v.data, values, (v.count < n ? v.count : n) * sizeof(float));
}

/// The host's copy of a fetch buffer's bytes; bytes null when it has none (or they are empty).
struct Fetched {
    Fetched(JSContextRef ctx, JSValueRef id) {
        const HostFetch* fetch = host()->fetch;
        int32_t n;
        if (!fetch || !fetch->buffer || !jsb::toId(ctx, id, "fetch buffer", n)) return;
        bytes = fetch->buffer(n, false, &length);
        if (bytes && length == 0) {
            free(bytes);
            bytes = nullptr;
        }
    }
    ~Fetched() { free(bytes); }
    Fetched(const Fetched&) = delete;
    Fetched& operator=(const Fetched&) = delete;

    uint8_t* bytes = nullptr;
    size_t length = 0;
};

/// A script string of a borrowed UTF-8 text (null reads as the empty string); protected.
inline JSValueRef string(const char* text) { return jsb::makeString(text ? text : "", text ? strlen(text) : 0); }
/// As string, then frees the malloc'd text.
inline JSValueRef takeString(char* text) {
    JSValueRef s = string(text);
    free(text);
    return s;
}

}  // namespace vzrows
