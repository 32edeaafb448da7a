// Objects and primitive values: property reads and writes, JSON, and number and boolean conversions.
#include <runtime/jsb.h>

#include <core/log.h>
#include <core/utf8.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "jsb_internal.h"

namespace jsb {

namespace {

// Objects as they are, other primitives as their wrapper objects; null for undefined and null.
JSObjectRef toObjectForRead(JSValueRef v) {
    v = norm(v);
    if (JSValueIsUndefined(global_ctx, v) || JSValueIsNull(global_ctx, v)) return nullptr;
    JSValueRef exc = nullptr;
    JSObjectRef o = JSValueToObject(global_ctx, v, &exc);
    // A failed conversion gives null too and its exception is dropped, so the readers treat such a
    // value like undefined: get and getIndex return undefined, has returns false and keys returns
    // an empty list.
    return exc ? nullptr : o;
}

// Ends both property reads. A thrown exception is left pending and the marker is returned;
// otherwise the result carries one protection, which the caller gives back with unprotect, as
// parseJson does.
JSValueRef readResult(JSValueRef result, JSValueRef exc) {
    if (exc) {
        jsc::setPending(global_ctx, exc);
        return jsc::exceptionValue();
    }
    if (!result) return jsc::g_undefined;
    JSValueProtect(global_ctx, result);
    return result;
}

}  // namespace

JSValueRef get(JSValueRef value, const char* name) {
    lockEntry();
    JSObjectRef o = toObjectForRead(value);
    if (!o) return jsc::g_undefined;
    // A null name reads the property whose name is the empty string.
    JSStringRef n = jsc::jsString(name ? name : "", name ? strlen(name) : 0);
    JSValueRef exc = nullptr;
    JSValueRef r = JSObjectGetProperty(global_ctx, o, n, &exc);
    JSStringRelease(n);
    return readResult(r, exc);
}

JSValueRef getIndex(JSValueRef value, unsigned index) {
    lockEntry();
    JSObjectRef o = toObjectForRead(value);
    if (!o) return jsc::g_undefined;
    JSValueRef exc = nullptr;
    JSValueRef r = JSObjectGetPropertyAtIndex(global_ctx, o, index, &exc);
    return readResult(r, exc);
}

bool has(JSValueRef value, const char* name) {
    lockEntry();
    JSObjectRef o = toObjectForRead(value);
    if (!o) return false;
    JSStringRef n = jsc::jsString(name ? name : "", name ? strlen(name) : 0);
    bool r = JSObjectHasProperty(global_ctx, o, n);
    JSStringRelease(n);
    return r;
}

std::vector<std::string> keys(JSValueRef value) {
    lockEntry();
    std::vector<std::string> out;
    JSObjectRef o = toObjectForRead(value);
    if (!o) return out;
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(global_ctx, o);
    size_t n = JSPropertyNameArrayGetCount(names);
    out.reserve(n);
    // The array owns the names, so each is copied out as UTF-8 before the array is released.
    for (size_t i = 0; i < n; ++i) out.push_back(jsc::utf8(JSPropertyNameArrayGetNameAtIndex(names, i)));
    JSPropertyNameArrayRelease(names);
    return out;
}

// Unlike the reads, this makes no wrapper for a primitive. An exception, such as one thrown by a
// setter, shows only as false and is not left pending.
bool set(JSValueRef object, const char* name, JSValueRef value) {
    lockEntry();
    JSObjectRef o = asObject(object);
    if (!o) return false;
    JSStringRef n = jsc::jsString(name ? name : "", name ? strlen(name) : 0);
    JSValueRef exc = nullptr;
    JSObjectSetProperty(global_ctx, o, n, norm(value), kJSPropertyAttributeNone, &exc);
    JSStringRelease(n);
    return exc == nullptr;
}

// The context keeps its global object alive, so no protection is added here and the caller has
// none to release.
JSValueRef globalObject() { return JSContextGetGlobalObject(global_ctx); }

// The object comes back with one protection, held for the caller.
JSValueRef newObject() {
    lockEntry();
    JSObjectRef o = JSObjectMake(global_ctx, nullptr, nullptr);
    JSValueProtect(global_ctx, o);
    return o;
}

JSValueRef makeNumber(double d) { return JSValueMakeNumber(global_ctx, d); }

JSValueRef parseJson(const char* text, size_t length) {
    lockEntry();
    JSValueRef jsonObj = get(globalObject(), "JSON");
    // The read threw and its exception is already pending, so the marker goes straight back.
    if (jsc::isMarker(jsonObj)) return jsonObj;
    JSValueRef parse = get(jsonObj, "parse");
    if (jsc::isMarker(parse)) {
        unprotect(jsonObj);
        return parse;
    }
    // Null text, or text that jsString refuses as too long, arrives as an empty string, which
    // JSON.parse rejects with a SyntaxError.
    JSStringRef s = jsc::jsString(text ? text : "", text ? length : 0);
    JSValueRef arg = JSValueMakeString(global_ctx, s);
    JSStringRelease(s);
    JSValueRef r = callIn(global_ctx, parse, jsonObj, 1, &arg);
    unprotect(parse);
    unprotect(jsonObj);
    return r;
}

// A value without a JSON form, such as a function, gives undefined, and so does one whose
// conversion throws; that exception is dropped. Otherwise the string is returned protected.
JSValueRef json(JSValueRef value) {
    lockEntry();
    JSValueRef exc = nullptr;
    JSStringRef s = JSValueCreateJSONString(global_ctx, norm(value), 0, &exc);
    if (!s) return jsc::g_undefined;
    JSValueRef v = JSValueMakeString(global_ctx, s);
    JSStringRelease(s);
    JSValueProtect(global_ctx, v);
    return v;
}

bool toBool(JSContextRef ctx, JSValueRef v) {
    v = norm(v);
    // Constants and immediate numbers are answered without entering the engine; 0, -0 and NaN are
    // false. Other values, such as strings, go on to JSValueToBoolean.
    if (g_immediates) {
        if (v == jsc::g_true) return true;
        if (v == jsc::g_false || v == jsc::g_undefined || v == jsc::g_null) return false;
        double d;
        if (immediateNumber(v, d)) return d != 0 && !std::isnan(d);
    }
    lockEntry();
    return JSValueToBoolean(ctx, v);
}

double toNumber(JSContextRef ctx, JSValueRef v) {
    double d;
    if (immediateNumber(v, d)) return d;  // null and the marker have no number bits
    lockEntry();
    JSValueRef exc = nullptr;
    d = JSValueToNumber(ctx, norm(v), &exc);
    // A conversion that throws, as for a symbol, reads as NaN, and the integer conversions below
    // turn that into 0.
    return exc ? std::numeric_limits<double>::quiet_NaN() : d;
}

uint32_t toUint32(JSContextRef ctx, JSValueRef v) {
    double d = toNumber(ctx, v);
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    double m = std::fmod(d, 4294967296.0);
    // fmod keeps the sign of its dividend, so negatives are moved up into range: -1 becomes
    // 4294967295, while 4294967297 has already wrapped to 1.
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

// Accepts signed and unsigned spellings of the same 32 bits: -1 and 4294967295 both give id -1.
// NaN and the infinities give id 0 and return true. On false, id is left unchanged.
bool toId(JSContextRef ctx, JSValueRef v, const char* call, int32_t& id) {
    const double d = toNumber(ctx, v);
    const double t = std::isfinite(d) ? std::trunc(d) : 0;
    if (t < -2147483648.0 || t >= 4294967296.0) {
        pkgLogf(3, "%s: %.17g is no id (ids are 32-bit numbers)", call, d);
        return false;
    }
    // Goes through int64_t because converting a negative double directly to uint32_t is undefined.
    id = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(t)));
    return true;
}

// Clamps instead of wrapping: 3000000000 gives INT32_MAX, and the infinities go to the matching
// end. The bounds are tested first because an out-of-range cast is undefined.
int32_t toOffset(JSContextRef ctx, JSValueRef v) {
    const double d = std::trunc(toNumber(ctx, v));
    if (std::isnan(d)) return 0;
    if (d <= -2147483648.0) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(d);
}

int64_t toInt64(JSContextRef ctx, JSValueRef v) {
    double d = toNumber(ctx, v);
    if (!std::isfinite(d)) return 0;
    // The limit is 2^63, which a double holds exactly, unlike the largest int64_t; 1e19 clamps
    // here. Infinities have already returned 0, unlike in toOffset.
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(d));
}

}  // namespace jsb
