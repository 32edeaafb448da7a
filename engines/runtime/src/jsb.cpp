/*
 * Wraps the JavaScriptCore C API for native code: it starts the engine, runs scripts, calls
 * functions, installs native ones and converts strings, numbers, JSON and byte arrays. initRuntime
 * must come first, since the rest works through global_ctx and the shared constants. Ownership
 * ties the functions together: as a rule a value is returned with one protect, which the caller
 * must release or hand to Ref::adopt. Functions that report a thrown exception store it in
 * g_pending and return a marker. takePending collects it, and finishCall turns both outcomes into
 * what the engine expects of a callback.
 */
#include <runtime/jsb.h>

#include <core/log.h>
#include <core/utf8.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

JSContextGroupRef global_rt = nullptr;
JSGlobalContextRef global_ctx = nullptr;

namespace jsb {
namespace jsc {

JSValueRef g_undefined = nullptr;
JSValueRef g_null = nullptr;
JSValueRef g_true = nullptr;
JSValueRef g_false = nullptr;

namespace {
// Holds at most one exception, with one protect of its own, between the call that failed and the
// takePending that collects it.
JSValueRef g_pending = nullptr;
// Only the address of these bytes matters: it stands in for a result when an exception is pending.
// It is not an engine value, so callers test for it before they give a result to the engine.
alignas(16) const unsigned char kMarker[16] = {};
}  // namespace

JSValueRef exceptionValue() { return reinterpret_cast<JSValueRef>(&kMarker); }

namespace {

// True when the bytes are well-formed UTF-8 without NUL, so the engine's own constructor is exact.
bool plainUtf8(const char* s, size_t n) {
    return std::memchr(s, 0, n) == nullptr && core::isValidUtf8(std::string_view(s, n));
}

}  // namespace

// Returns a string that the caller must release. Null or empty input gives an empty string without
// reading the bytes.
JSStringRef jsString(const char* bytes, size_t length) {
    if (!bytes || length == 0) return JSStringCreateWithCharacters(nullptr, 0);
    if (plainUtf8(bytes, length)) {
        // The bytes need not be terminated: never read bytes[length].
        std::string copy(bytes, length);
        return JSStringCreateWithUTF8CString(copy.c_str());
    }
    // Text with a NUL or malformed UTF-8 goes through UTF-16 with an explicit length, since a C
    // string would end at the first NUL.
    std::vector<uint16_t> units;
    core::utf8ToUtf16(std::string_view(bytes, length), units);
    static_assert(sizeof(JSChar) == sizeof(uint16_t));
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
}

namespace {

// Lenient UTF-16 to UTF-8: a lone surrogate becomes U+FFFD instead of ending the text.
std::string utf8Lenient(JSStringRef str) {
    std::string out;
    static_assert(sizeof(JSChar) == sizeof(uint16_t));
    core::utf16ToUtf8(reinterpret_cast<const uint16_t*>(JSStringGetCharactersPtr(str)),
                      JSStringGetLength(str), out);
    return out;
}

}  // namespace

namespace {

// UTF-16 units that well-formed UTF-8 bytes stand for: a 4-byte sequence is a surrogate pair.
size_t utf16Units(const char* s, size_t n) {
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Continuation bytes add nothing, so only lead bytes count. For F0 9F 98 80 the first byte
        // adds 2 and the other three add 0, which matches the surrogate pair in the engine's
        // string.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

std::string utf8(JSStringRef str) {
    if (!str) return {};
    // The engine's converter stops at a lone surrogate; a short result shows it, and only then is
    // the text converted here.
    const size_t length = JSStringGetLength(str);
    // The engine's bound is three bytes per unit plus the terminator. A string of 85 units needs
    // at most 256 bytes and uses the stack buffer, while 86 units need up to 259 and go to the
    // heap.
    size_t max = JSStringGetMaximumUTF8CStringSize(str);
    char stackBuf[256];
    if (max <= sizeof stackBuf) {
        size_t n = JSStringGetUTF8CString(str, stackBuf, sizeof stackBuf);
        // The count n includes the terminator, hence n - 1. Fewer units than the source string has
        // means that the converter stopped early.
        if (n > 0 && utf16Units(stackBuf, n - 1) == length) return std::string(stackBuf, n - 1);
        return utf8Lenient(str);
    }
    std::string out(max, '\0');
    size_t n = JSStringGetUTF8CString(str, out.data(), max);
    if (n == 0 || utf16Units(out.data(), n - 1) != length) return utf8Lenient(str);
    out.resize(n - 1);
    return out;
}

// Builds the text for a log line: the value's string form and, for an Error, its stack on the
// lines below. Exceptions raised on the way are dropped, so a value that can't be converted to a
// string gives empty text and nothing becomes pending.
std::string valueToLogString(JSContextRef ctx, JSValueRef value) {
    value = norm(value);
    std::string text;
    JSValueRef exc = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, value, &exc);
    if (s) {
        text = utf8(s);
        JSStringRelease(s);
    }
    if (!JSValueIsObject(ctx, value)) return text;
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSStringRef errName = JSStringCreateWithUTF8CString("Error");
    exc = nullptr;
    JSValueRef errCtor = JSObjectGetProperty(ctx, global, errName, &exc);
    JSStringRelease(errName);
    if (exc || !errCtor || !JSValueIsObject(ctx, errCtor)) return text;
    exc = nullptr;
    // The test uses the Error constructor of this context's global object. An error made in
    // another global context doesn't match it and is logged without its stack.
    if (!JSValueIsInstanceOfConstructor(ctx, value, JSValueToObject(ctx, errCtor, nullptr), &exc) || exc)
        return text;
    JSStringRef stackName = JSStringCreateWithUTF8CString("stack");
    exc = nullptr;
    JSValueRef stack = JSObjectGetProperty(ctx, JSValueToObject(ctx, value, nullptr), stackName, &exc);
    JSStringRelease(stackName);
    if (exc || !stack || !JSValueIsString(ctx, stack)) return text;
    JSStringRef ss = JSValueToStringCopy(ctx, stack, nullptr);
    std::string st = utf8(ss);
    JSStringRelease(ss);
    while (!st.empty() && (st.back() == '\n' || st.back() == '\r')) st.pop_back();
    if (st.empty()) return text;
    return text + "\n" + st;
}

// Replaces the pending exception and takes a protect of its own, so the caller's value may be a
// plain unprotected one. A null value just clears the slot.
void setPending(JSContextRef ctx, JSValueRef value) {
    if (g_pending) JSValueUnprotect(ctx, g_pending);
    g_pending = nullptr;
    if (value) {
        JSValueProtect(ctx, value);
        g_pending = value;
    }
}

// Takes over the protect that the caller already holds instead of adding one. Use it for values
// from error or construct; setPending would leave them protected twice.
void setPendingOwned(JSValueRef value) {
    if (g_pending) JSValueUnprotect(global_ctx, g_pending);
    g_pending = norm(value);
}

// Empties the slot and passes its protect to the caller, who must release it. With nothing pending
// the answer is undefined, never null.
JSValueRef takePending() {
    JSValueRef v = g_pending;
    g_pending = nullptr;
    return v ? v : g_undefined;
}

bool hasPending() { return g_pending != nullptr; }

}  // namespace jsc

// Protects are counted, so each call here needs its own unprotect.
JSValueRef protect(JSValueRef v) {
    v = norm(v);
    JSValueProtect(global_ctx, v);
    return v;
}

void unprotect(JSValueRef v) {
    // Null, the marker and a missing context are ignored, so cleanup code can pass on whatever a
    // failed call returned without testing it first.
    if (!v || jsc::isMarker(v) || !global_ctx) return;
    JSValueUnprotect(global_ctx, v);
}

void initRuntime() {
    // The group comes first because the context is created inside it. setInterruptCheck arms the
    // engine's time limit only if this group already exists.
    global_rt = JSContextGroupCreate();
    global_ctx = JSGlobalContextCreateInGroup(global_rt, nullptr);
    const char* inspect = getenv("VUVOZI_JS_INSPECT");
    // An unset or empty variable, or one that starts with 0, leaves the inspector off; \"1\" turns
    // it on.
    if (inspect && *inspect && *inspect != '0') {
        JSGlobalContextSetInspectable(global_ctx, true);
        pkgLogf(1, "[jsc] Web Inspector: on (VUVOZI_JS_INSPECT)");
    }
    // Other functions return these four without a protect of their own, and they serve as the
    // plain answer on many failure paths.
    jsc::g_undefined = JSValueMakeUndefined(global_ctx);
    jsc::g_null = JSValueMakeNull(global_ctx);
    jsc::g_true = JSValueMakeBoolean(global_ctx, true);
    jsc::g_false = JSValueMakeBoolean(global_ctx, false);
}

JSValueRef eval(JSContextRef ctx, const char* text, size_t length, const char* sourceUrl) {
    // The script ends at the first NUL even if length goes further: the four bytes 1 ; NUL x run
    // as \"1;\". Null text runs as an empty script.
    size_t n = text ? strnlen(text, length) : 0;
    JSStringRef script = jsc::jsString(text ? text : "", n);
    JSStringRef url = JSStringCreateWithUTF8CString(sourceUrl ? sourceUrl : "");
    JSValueRef exc = nullptr;
    JSValueRef result = JSEvaluateScript(ctx, script, nullptr, url, 1, &exc);
    JSStringRelease(script);
    JSStringRelease(url);
    // A null result means that the script threw or didn't parse. The exception stays pending and
    // the marker tells the caller to collect it.
    if (!result) {
        jsc::setPending(ctx, exc ? exc : jsc::g_undefined);
        return jsc::exceptionValue();
    }
    JSValueProtect(ctx, result);
    return result;
}

// The cell holds one protect on the function, which keeps it alive after the native call that
// received it has returned.
HeapCell* newHeapCell(JSValueRef fn) {
    auto* cell = new HeapCell;
    cell->value = protect(fn);
    return cell;
}

// A missing argument and one that isn't a function both give null, so the caller can't tell them
// apart.
HeapCell* Args::callback(size_t i) const {
    if (i >= count) return nullptr;
    JSValueRef v = norm(argv[i]);
    if (!isFunction(v)) return nullptr;
    return newHeapCell(v);
}

Str::Str(JSContextRef ctx, JSValueRef value) {
    JSValueRef exc = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, norm(value), &exc);
    // When conversion throws, as it does for a Symbol, the constructor returns before it fills
    // data, and the exception is left pending.
    if (!s) {
        if (exc) jsc::setPending(ctx, exc);
        return;
    }
    std::string u = jsc::utf8(s);
    JSStringRelease(s);
    data = static_cast<char*>(malloc(u.size() + 1));
    if (!data) return;
    memcpy(data, u.data(), u.size());
    data[u.size()] = '\0';
    // The length counts bytes without the terminator. A script string may contain NUL itself, so
    // length is the true end of the text and strlen may stop earlier.
    length = u.size();
}

Str::~Str() { free(data); }

Ref::Ref(JSValueRef v) : mValue(protect(v)) {}

Ref::~Ref() {
    // Without a context there is nothing left to unprotect through, so a Ref that outlives it just
    // goes away.
    if (mValue && global_ctx) JSValueUnprotect(global_ctx, mValue);
}

Ref& Ref::operator=(Ref&& o) noexcept {
    // Without this test, moving a Ref onto itself would release its value and then clear it. The
    // source is set to null below so that its destructor doesn't release the same protect again.
    if (this != &o) {
        if (mValue && global_ctx) JSValueUnprotect(global_ctx, mValue);
        mValue = o.mValue;
        o.mValue = nullptr;
    }
    return *this;
}

// Takes over a protect that already exists, as on results of get, callIn or construct. The Ref
// constructor would add a second one that nobody releases.
Ref Ref::adopt(JSValueRef v) {
    Ref r;
    r.mValue = norm(v);
    return r;
}

// Ends a native callback by translating this code's result rule into the engine's. A null result
// becomes undefined, and the marker becomes the exception out parameter.
JSValueRef finishCall(JSContextRef ctx, JSValueRef result, JSValueRef* exception) {
    if (result == nullptr) return JSValueMakeUndefined(ctx);
    if (jsc::isMarker(result)) {
        JSValueRef pending = jsc::takePending();
        if (exception) *exception = pending;
        JSValueUnprotect(ctx, pending);
        return JSValueMakeUndefined(ctx);
    }
    // The engine expects a result without an extra protect, so the one added by the native body is
    // dropped here. The value survives the return because the collector also scans the native
    // stack.
    JSValueUnprotect(ctx, result);
    return result;
}

namespace {

// Object.defineProperty through a script helper, compiled once per global context.
void defineProperty(JSValueRef object, const char* name, JSValueRef value, bool isGetter) {
    static JSGlobalContextRef cachedCtx = nullptr;
    static JSValueRef definer = nullptr;
    // The helper belongs to one global context, so a change of global_ctx compiles it again. In
    // between, calls reuse the cached function.
    if (cachedCtx != global_ctx) {
        // The cached context may already be released (a torn-down world): unprotect through the
        // current one, which shares the engine.
        if (definer) JSValueUnprotect(global_ctx, definer);
        definer = nullptr;
        cachedCtx = global_ctx;
        // The last argument selects a getter or a read-only value. The C API can set values but
        // has no call that defines an accessor, hence the script.
        static const char kText[] =
            "(function(o,n,v,g){Object.defineProperty(o,n,g?{get:v,configurable:true,enumerable:false}:"
            "{value:v,configurable:true,enumerable:false,writable:false})})";
        JSStringRef s = JSStringCreateWithUTF8CString(kText);
        JSValueRef r = JSEvaluateScript(global_ctx, s, nullptr, nullptr, 1, nullptr);
        JSStringRelease(s);
        if (r && JSValueIsObject(global_ctx, r)) {
            JSValueProtect(global_ctx, r);
            definer = r;
        }
    }
    // If the helper didn't compile, properties are silently left undefined. The call below ignores
    // exceptions too.
    if (!definer) return;
    JSStringRef n = JSStringCreateWithUTF8CString(name ? name : "");
    JSValueRef args[4] = {object, JSValueMakeString(global_ctx, n), value, JSValueMakeBoolean(global_ctx, isGetter)};
    JSStringRelease(n);
    JSObjectCallAsFunction(global_ctx, JSValueToObject(global_ctx, definer, nullptr), nullptr, 4, args, nullptr);
}

// Belongs to the function object that carries it as private data; nativeFinalize deletes it when
// the collector frees that object.
struct NativeRecord {
    MagicBody body;
    int magic;
};

JSClassRef g_nativeFunctionClass = nullptr;
JSStringRef g_dataName = nullptr;

// Entry point shared by the functions that namedFunction makes. The record found on the function
// object says which body to run and with which magic number, so one body can serve several
// functions.
JSValueRef nativeCall(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
    auto* rec = static_cast<NativeRecord*>(JSObjectGetPrivate(function));
    if (!rec) return JSValueMakeUndefined(ctx);
    // The data value is a property of the function, where the collector can see it. A bare pointer
    // in NativeRecord wouldn't keep it alive.
    JSValueRef data = jsc::g_undefined;
    if (JSObjectHasProperty(ctx, function, g_dataName)) data = JSObjectGetProperty(ctx, function, g_dataName, nullptr);
    Args args{ctx, argc, argv};
    return finishCall(ctx, rec->body(args, rec->magic, norm(data)), exception);
}

void nativeFinalize(JSObjectRef object) { delete static_cast<NativeRecord*>(JSObjectGetPrivate(object)); }

// Pairs an engine class with the native function that frees the private pointer of its objects.
struct ClassSlot {
    JSClassRef cls = nullptr;
    void (*finalizer)(void*) = nullptr;
};
std::array<ClassSlot, 8> g_classes;
size_t g_classCount = 0;

// The engine passes a finalizer only the object, not its class, so each slot gets its own
// instantiation with the index built in. The second class defined uses classFinalize<1>, which
// reads g_classes[1]. Objects with no private pointer are skipped.
template <size_t N>
void classFinalize(JSObjectRef object) {
    void* p = JSObjectGetPrivate(object);
    if (p && g_classes[N].finalizer) g_classes[N].finalizer(p);
}

// Needs one entry for each element of g_classes, in the same order, because defineClass uses one
// index for both.
constexpr JSObjectFinalizeCallback kFinalizers[8] = {classFinalize<0>, classFinalize<1>, classFinalize<2>,
                                                     classFinalize<3>, classFinalize<4>, classFinalize<5>,
                                                     classFinalize<6>, classFinalize<7>};

// Accepts real objects only and gives null for a primitive. install and set use it because a
// property written to a temporary wrapper object would be lost.
JSObjectRef asObject(JSValueRef v) {
    v = norm(v);
    if (!JSValueIsObject(global_ctx, v)) return nullptr;
    return JSValueToObject(global_ctx, v, nullptr);
}

// Objects as they are, other primitives as their wrapper objects; null for undefined and null.
JSObjectRef toObjectForRead(JSValueRef v) {
    v = norm(v);
    if (JSValueIsUndefined(global_ctx, v) || JSValueIsNull(global_ctx, v)) return nullptr;
    JSValueRef exc = nullptr;
    JSObjectRef o = JSValueToObject(global_ctx, v, &exc);
    return exc ? nullptr : o;
}

// Common ending of the property reads: an exception becomes pending and gives the marker, while a
// value is returned with a protect for the caller.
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

// Adds each row as a function or, if it has no call but a getter, as an accessor. Both are hidden
// from enumeration, and a row with neither adds nothing.
void install(JSValueRef object, const Entry* rows, size_t count) {
    JSObjectRef o = asObject(object);
    if (!o) return;
    for (size_t i = 0; i < count; ++i) {
        const Entry& row = rows[i];
        const char* name = row.name ? row.name : "";
        JSStringRef n = JSStringCreateWithUTF8CString(name);
        if (row.call) {
            JSObjectRef fn = JSObjectMakeFunctionWithCallback(global_ctx, n, row.call);
            JSObjectSetProperty(global_ctx, o, n, fn, kJSPropertyAttributeDontEnum, nullptr);
        } else if (row.getter) {
            JSObjectRef fn = JSObjectMakeFunctionWithCallback(global_ctx, n, row.getter);
            defineProperty(o, name, fn, true);
        }
        JSStringRelease(n);
    }
}

JSValueRef namedFunction(const char* name, MagicBody body, int magic, JSValueRef data) {
    // The class and the property name are made on first use and then kept for later calls,
    // whatever the current context is.
    if (!g_nativeFunctionClass) {
        JSClassDefinition def = kJSClassDefinitionEmpty;
        def.className = "NativeFunction";
        def.callAsFunction = nativeCall;
        def.finalize = nativeFinalize;
        g_nativeFunctionClass = JSClassCreate(&def);
        g_dataName = JSStringCreateWithUTF8CString("__jsbData");
    }
    JSObjectRef fn = JSObjectMake(global_ctx, g_nativeFunctionClass, new NativeRecord{body, magic});
    data = norm(data);
    // The property is set only for real data; nativeCall supplies undefined when it is absent. Its
    // attributes stop scripts from replacing, listing or deleting it.
    if (!JSValueIsUndefined(global_ctx, data)) {
        JSObjectSetProperty(global_ctx, fn, g_dataName, data,
                            kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum |
                                kJSPropertyAttributeDontDelete,
                            nullptr);
    }
    if (name) {
        JSStringRef s = jsc::jsString(name, strlen(name));
        defineProperty(fn, "name", JSValueMakeString(global_ctx, s), false);
        JSStringRelease(s);
    }
    JSValueProtect(global_ctx, fn);
    return fn;
}

// Each call uses up a slot for good, and the ninth class aborts the process. The finalizer runs
// during garbage collection, so it must only free native state and not call back into the engine.
JSClassRef defineClass(const char* name, void (*finalizer)(void*)) {
    if (g_classCount >= g_classes.size()) {
        fprintf(stderr, "[jsb] too many classes (%s)\n", name ? name : "");
        abort();
    }
    size_t n = g_classCount++;
    g_classes[n].finalizer = finalizer;
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = name;
    def.finalize = kFinalizers[n];
    g_classes[n].cls = JSClassCreate(&def);
    return g_classes[n].cls;
}

// Reads through a wrapper object when the value is a primitive, so \"length\" of the string
// \"abc\" gives 3. Undefined and null give undefined instead of throwing. A getter that throws
// gives the marker.
JSValueRef get(JSValueRef value, const char* name) {
    JSObjectRef o = toObjectForRead(value);
    if (!o) return jsc::g_undefined;
    JSStringRef n = jsc::jsString(name ? name : "", name ? strlen(name) : 0);
    JSValueRef exc = nullptr;
    JSValueRef r = JSObjectGetProperty(global_ctx, o, n, &exc);
    JSStringRelease(n);
    return readResult(r, exc);
}

JSValueRef getIndex(JSValueRef value, unsigned index) {
    JSObjectRef o = toObjectForRead(value);
    if (!o) return jsc::g_undefined;
    JSValueRef exc = nullptr;
    JSValueRef r = JSObjectGetPropertyAtIndex(global_ctx, o, index, &exc);
    return readResult(r, exc);
}

// Inherited properties count as well: a plain empty object has \"toString\".
bool has(JSValueRef value, const char* name) {
    JSObjectRef o = toObjectForRead(value);
    if (!o) return false;
    JSStringRef n = jsc::jsString(name ? name : "", name ? strlen(name) : 0);
    bool r = JSObjectHasProperty(global_ctx, o, n);
    JSStringRelease(n);
    return r;
}

// Lists enumerable names, inherited ones included, as a for-in loop would. Functions added by
// install don't appear.
std::vector<std::string> keys(JSValueRef value) {
    std::vector<std::string> out;
    JSObjectRef o = toObjectForRead(value);
    if (!o) return out;
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(global_ctx, o);
    size_t n = JSPropertyNameArrayGetCount(names);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(jsc::utf8(JSPropertyNameArrayGetNameAtIndex(names, i)));
    JSPropertyNameArrayRelease(names);
    return out;
}

// Returns false for a primitive target or when the write throws. Unlike in get, the exception is
// dropped and nothing becomes pending.
bool set(JSValueRef object, const char* name, JSValueRef value) {
    JSObjectRef o = asObject(object);
    if (!o) return false;
    JSStringRef n = jsc::jsString(name ? name : "", name ? strlen(name) : 0);
    JSValueRef exc = nullptr;
    JSObjectSetProperty(global_ctx, o, n, norm(value), kJSPropertyAttributeNone, &exc);
    JSStringRelease(n);
    return exc == nullptr;
}

// Returned without a protect, since the context itself keeps its global object alive. Callers must
// not unprotect it.
JSValueRef globalObject() { return JSContextGetGlobalObject(global_ctx); }

JSValueRef newObject() {
    JSObjectRef o = JSObjectMake(global_ctx, nullptr, nullptr);
    JSValueProtect(global_ctx, o);
    return o;
}

JSValueRef makeString(const char* bytes, size_t length) {
    JSStringRef s = jsc::jsString(bytes, length);
    JSValueRef v = JSValueMakeString(global_ctx, s);
    JSStringRelease(s);
    JSValueProtect(global_ctx, v);
    return v;
}

JSValueRef makeNumber(double d) { return JSValueMakeNumber(global_ctx, d); }

// Returns a protected Error object, or undefined if it can't be made. It throws nothing itself;
// throwError makes the result pending.
JSValueRef error(const char* message) {
    JSStringRef s = jsc::jsString(message ? message : "", message ? strlen(message) : 0);
    JSValueRef arg = JSValueMakeString(global_ctx, s);
    JSStringRelease(s);
    JSValueRef exc = nullptr;
    JSObjectRef e = JSObjectMakeError(global_ctx, 1, &arg, &exc);
    if (!e || exc) return jsc::g_undefined;
    JSValueProtect(global_ctx, e);
    return e;
}

JSValueRef throwError(const char* message) {
    jsc::setPendingOwned(error(message));
    return jsc::exceptionValue();
}

// Creates the error with the script's own TypeError constructor, and falls back to a plain Error
// if that is missing or fails.
JSValueRef throwType(const char* message) {
    JSValueRef ctor = get(globalObject(), "TypeError");
    JSValueRef result = nullptr;
    if (!jsc::isMarker(ctor) && JSValueIsObject(global_ctx, ctor) &&
        JSObjectIsFunction(global_ctx, JSValueToObject(global_ctx, ctor, nullptr))) {
        JSStringRef s = jsc::jsString(message ? message : "", message ? strlen(message) : 0);
        JSValueRef arg = JSValueMakeString(global_ctx, s);
        JSStringRelease(s);
        JSValueRef made = construct(ctor, 1, &arg);
        if (!jsc::isMarker(made) && JSValueIsObject(global_ctx, made)) result = made;
    }
    unprotect(ctor);
    if (!result) result = error(message);
    // Also replaces and releases any exception that the failed lookup or construction above left
    // pending.
    jsc::setPendingOwned(result);
    return jsc::exceptionValue();
}

bool isFunction(JSValueRef v) {
    v = norm(v);
    if (!JSValueIsObject(global_ctx, v)) return false;
    return JSObjectIsFunction(global_ctx, JSValueToObject(global_ctx, v, nullptr));
}

// Calls a function in the given context and returns its result with a protect. A value that isn't
// a function gives a pending TypeError and the marker.
JSValueRef callIn(JSContextRef ctx, JSValueRef fn, JSValueRef thisValue, size_t count, const JSValueRef* args) {
    fn = norm(fn);
    if (!JSValueIsObject(ctx, fn) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, fn, nullptr)))
        return throwType("not a function");
    thisValue = norm(thisValue);
    // A this value that isn't an object is passed as null, for which the engine uses the global
    // object.
    JSObjectRef self = JSValueIsObject(ctx, thisValue) ? JSValueToObject(ctx, thisValue, nullptr) : nullptr;
    // Up to eight arguments need no allocation. Copying them protects nothing, so the caller must
    // keep them alive for the call.
    JSValueRef small[8];
    std::vector<JSValueRef> big;
    JSValueRef* argv = small;
    if (count > 8) {
        big.resize(count);
        argv = big.data();
    }
    for (size_t i = 0; i < count; ++i) argv[i] = norm(args[i]);
    JSValueRef exc = nullptr;
    JSValueRef r = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, fn, nullptr), self, count, argv, &exc);
    if (r) {
        JSValueProtect(ctx, r);
        return r;
    }
    // Clears first, so that a null result without an exception can't be blamed on an older pending
    // one.
    jsc::setPending(ctx, nullptr);
    if (exc) jsc::setPending(ctx, exc);
    return jsc::exceptionValue();
}

JSValueRef construct(JSValueRef ctor, size_t count, const JSValueRef* args) {
    ctor = norm(ctor);
    if (!JSValueIsObject(global_ctx, ctor)) return throwType("not a constructor");
    std::vector<JSValueRef> argv(count);
    for (size_t i = 0; i < count; ++i) argv[i] = norm(args[i]);
    JSValueRef exc = nullptr;
    JSObjectRef r = JSObjectCallAsConstructor(global_ctx, JSValueToObject(global_ctx, ctor, nullptr), count,
                                              argv.data(), &exc);
    if (r) {
        JSValueProtect(global_ctx, r);
        return r;
    }
    jsc::setPending(global_ctx, nullptr);
    if (exc) jsc::setPending(global_ctx, exc);
    return jsc::exceptionValue();
}

// For calls whose result nobody reads. An exception is logged under the tag instead of staying
// pending, and both paths release what they received.
void callAndDrop(JSValueRef fn, JSValueRef thisValue, size_t count, const JSValueRef* args, const char* tag) {
    JSValueRef r = callIn(global_ctx, fn, thisValue, count, args);
    if (jsc::isMarker(r)) {
        JSValueRef e = jsc::takePending();
        pkgLogf(3, "%s %s", tag ? tag : "", jsc::valueToLogString(global_ctx, e).c_str());
        unprotect(e);
        return;
    }
    unprotect(r);
}

// Goes through the script's JSON.parse so that a syntax error arrives as a pending exception. If
// JSON has been removed, both reads give undefined and callIn reports \"not a function\".
JSValueRef parseJson(const char* text, size_t length) {
    JSValueRef jsonObj = get(globalObject(), "JSON");
    if (jsc::isMarker(jsonObj)) return jsonObj;
    JSValueRef parse = get(jsonObj, "parse");
    if (jsc::isMarker(parse)) {
        unprotect(jsonObj);
        return parse;
    }
    JSStringRef s = jsc::jsString(text ? text : "", text ? length : 0);
    JSValueRef arg = JSValueMakeString(global_ctx, s);
    JSStringRelease(s);
    JSValueRef r = callIn(global_ctx, parse, jsonObj, 1, &arg);
    unprotect(parse);
    unprotect(jsonObj);
    return r;
}

JSValueRef json(JSValueRef value) {
    JSValueRef exc = nullptr;
    JSStringRef s = JSValueCreateJSONString(global_ctx, norm(value), 0, &exc);
    // Covers values with no JSON form, such as a function, and those that throw, such as a
    // circular object. Both give undefined, and the exception is dropped.
    if (!s) return jsc::g_undefined;
    JSValueRef v = JSValueMakeString(global_ctx, s);
    JSStringRelease(s);
    JSValueProtect(global_ctx, v);
    return v;
}

namespace {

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
        // Zero means that the value has no element size usable here, as with a plain ArrayBuffer.
        // The view functions treat it as a refusal.
        default:
            return 0;
    }
}

// Gives empty arrays a pointer that isn't null. Callers can then tell an empty array from a value
// of the wrong type, which gives a null pointer.
unsigned char g_dummy[8];

}  // namespace

// Borrows the array's memory without a copy or a protect, so the caller must keep the array alive
// while using the View. The count is in elements.
View typedArrayOf(JSValueRef value, size_t elementSize) {
    value = norm(value);
    if (!JSValueIsObject(global_ctx, value)) return {nullptr, 0};
    JSTypedArrayType t = JSValueGetTypedArrayType(global_ctx, value, nullptr);
    size_t es = elementSizeOf(t);
    // Only the size is compared, not the kind: with 4, an Int32Array passes as well as a
    // Float32Array.
    if (es == 0 || es != elementSize) return {nullptr, 0};
    JSObjectRef o = JSValueToObject(global_ctx, value, nullptr);
    size_t count = JSObjectGetTypedArrayLength(global_ctx, o, nullptr);
    if (count == 0) return {g_dummy, 0};
    // The bytes pointer is the start of the whole buffer: add the view's offset.
    auto* base = static_cast<unsigned char*>(JSObjectGetTypedArrayBytesPtr(global_ctx, o, nullptr));
    if (!base) return {nullptr, 0};
    size_t offset = JSObjectGetTypedArrayByteOffset(global_ctx, o, nullptr);
    return {base + offset, static_cast<uint32_t>(count)};
}

// Accepts an array of any element size known above and counts in bytes. For a Float32Array of 3
// elements at offset 8 it gives base + 8 and 12, where typedArrayOf gives the same pointer and 3.
View typedArrayBytes(JSValueRef value) {
    value = norm(value);
    if (!JSValueIsObject(global_ctx, value)) return {nullptr, 0};
    JSTypedArrayType t = JSValueGetTypedArrayType(global_ctx, value, nullptr);
    if (elementSizeOf(t) == 0) return {nullptr, 0};
    JSObjectRef o = JSValueToObject(global_ctx, value, nullptr);
    size_t bytes = JSObjectGetTypedArrayByteLength(global_ctx, o, nullptr);
    if (bytes == 0) return {g_dummy, 0};
    auto* base = static_cast<unsigned char*>(JSObjectGetTypedArrayBytesPtr(global_ctx, o, nullptr));
    if (!base) return {nullptr, 0};
    size_t offset = JSObjectGetTypedArrayByteOffset(global_ctx, o, nullptr);
    return {base + offset, static_cast<uint32_t>(bytes)};
}

// Accepts only an ArrayBuffer itself; typed arrays over one are refused and belong to the two
// functions above.
View arrayBufferOf(JSValueRef value) {
    value = norm(value);
    if (!JSValueIsObject(global_ctx, value)) return {nullptr, 0};
    if (JSValueGetTypedArrayType(global_ctx, value, nullptr) != kJSTypedArrayTypeArrayBuffer) return {nullptr, 0};
    JSObjectRef o = JSValueToObject(global_ctx, value, nullptr);
    size_t n = JSObjectGetArrayBufferByteLength(global_ctx, o, nullptr);
    if (n == 0) return {g_dummy, 0};
    void* p = JSObjectGetArrayBufferBytesPtr(global_ctx, o, nullptr);
    if (!p) return {nullptr, 0};
    return {p, static_cast<uint32_t>(n)};
}

namespace {
void freeBytes(void* bytes, void*) { free(bytes); }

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

JSValueRef typedArrayCopy(const char* kind, const void* bytes, size_t size) {
    JSTypedArrayType t;
    // An unknown kind gives undefined without a pending exception. Names must match exactly,
    // including case.
    if (!kindFromName(kind, t)) return jsc::g_undefined;
    JSValueRef exc = nullptr;
    if (!bytes || size == 0) {
        JSObjectRef a = JSObjectMakeTypedArray(global_ctx, t, 0, &exc);
        if (!a || exc) return jsc::g_undefined;
        JSValueProtect(global_ctx, a);
        return a;
    }
    void* copy = malloc(size);
    if (!copy) return jsc::g_undefined;
    memcpy(copy, bytes, size);
    // The engine uses the malloc copy directly and calls freeBytes once the array no longer needs
    // it, so the caller's bytes may go away at once.
    JSObjectRef a = JSObjectMakeTypedArrayWithBytesNoCopy(global_ctx, t, copy, size, freeBytes, nullptr, &exc);
    if (!a || exc) {
        if (!a) free(copy);
        return jsc::g_undefined;
    }
    JSValueProtect(global_ctx, a);
    return a;
}

JSValueRef arrayBufferCopy(const void* bytes, size_t size) {
    JSValueRef exc = nullptr;
    if (!bytes || size == 0) {
        // An empty buffer is made by the script's own ArrayBuffer constructor with length 0.
        JSValueRef ctor = get(globalObject(), "ArrayBuffer");
        if (jsc::isMarker(ctor)) {
            // This function reports failure as undefined, not the marker, so the exception must be
            // collected and released here or it would stay pending.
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
    std::vector<JSValueRef> items(count);
    // Elements become doubles, which hold 32-bit integers exactly. A float keeps its rounding:
    // 0.1f arrives in the script as 0.10000000149011612.
    for (size_t i = 0; i < count; ++i) items[i] = JSValueMakeNumber(global_ctx, static_cast<double>(values[i]));
    JSObjectRef a = JSObjectMakeArray(global_ctx, count, items.data(), nullptr);
    if (!a) return jsc::g_undefined;
    JSValueProtect(global_ctx, a);
    return a;
}
// The template's body is visible only here, so these four types are the ones other sources can
// link against.
template JSValueRef numbers<float>(const float*, size_t);
template JSValueRef numbers<double>(const double*, size_t);
template JSValueRef numbers<int32_t>(const int32_t*, size_t);
template JSValueRef numbers<uint32_t>(const uint32_t*, size_t);

bool toBool(JSContextRef ctx, JSValueRef v) { return JSValueToBoolean(ctx, norm(v)); }

// A conversion that throws gives NaN, and the exception is dropped. toUint32 and toInt64 then turn
// that NaN into 0.
double toNumber(JSContextRef ctx, JSValueRef v) {
    JSValueRef exc = nullptr;
    double d = JSValueToNumber(ctx, norm(v), &exc);
    return exc ? std::numeric_limits<double>::quiet_NaN() : d;
}

uint32_t toUint32(JSContextRef ctx, JSValueRef v) {
    double d = toNumber(ctx, v);
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    // Wraps modulo 2^32 as JavaScript does. For -1, fmod gives -1 and the next line makes it
    // 4294967295; 4294967297.9 is cut to 4294967297 and gives 1.
    double m = std::fmod(d, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

int64_t toInt64(JSContextRef ctx, JSValueRef v) {
    double d = toNumber(ctx, v);
    if (!std::isfinite(d)) return 0;
    // Clamps instead of wrapping, because casting a double outside the int64_t range is undefined.
    // The bound is 2^63 with >=, since the largest int64_t has no exact double. Infinities never
    // get here: they already gave 0.
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(d));
}

void setOnUnhandledRejection(void (*)(void*, const char*, bool)) {}
void setOnGCPass(void (*)(const GCPass&)) {}
std::string heapCensus() { return {}; }
size_t gcHeadroom(size_t) { return 0; }

}  // namespace jsb
