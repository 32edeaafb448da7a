// The engine glue of the bridge: the engine and its global context, the pending exception,
// protection, evaluation, calls and the errors they throw.
#include <runtime/jsb.h>

#include <core/env.h>
#include <core/log.h>
#include <core/utf8.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

#include "jsb_internal.h"

// Runs the script engine for the rest of the bridge: it starts the context, evaluates and calls
// script, and carries errors back. A call that succeeds returns a value with one protection, which
// its receiver must drop; one that fails returns a marker and leaves the error in a single pending
// slot, to be collected with takePending. Native functions called by script end in finishCall,
// which turns this convention into the engine's own. Since a world's context can be replaced while
// the engine lives on, WorldRef and releaseWorld let go of what belongs to the old one.
// initRuntime has to run before script can be used.
JSContextGroupRef global_rt = nullptr;
// The current world's context. It is null until initRuntime, and unprotect and the Ref destructor
// test it so that they do nothing without an engine.
JSGlobalContextRef global_ctx = nullptr;

extern "C" {
// Exported by the engine library without a public header.
void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function, JSValueRef* exception);
// These hand-written declarations have C linkage, so neither compiler nor linker notices if a
// signature differs from the library's.
JSGlobalContextRef JSObjectGetGlobalContext(JSObjectRef object);
void JSSynchronousEdenCollectForDebugging(JSContextRef ctx);
}

namespace jsb {

EntryLockState g_entryLock;
namespace jsc {

// Filled in by initRuntime and null before it. Code that returns or compares with these needs the
// engine started.
JSValueRef g_undefined = nullptr;
JSValueRef g_null = nullptr;
JSValueRef g_true = nullptr;
JSValueRef g_false = nullptr;

namespace {
// Null, or a value holding one protection that belongs to this slot.
JSValueRef g_pending = nullptr;
// Only the address matters: it stands for "an exception is pending" where a value is expected. It
// is no engine value, so results must be tested with isMarker before they are used.
alignas(16) const unsigned char kMarker[16] = {};
}  // namespace

JSValueRef exceptionValue() { return reinterpret_cast<JSValueRef>(&kMarker); }

// Borrows the value and adds a protection of its own, so the caller's stays the caller's. An older
// pending exception is dropped, and null just clears the slot.
void setPending(JSContextRef ctx, JSValueRef value) {
    lockEntry();
    if (g_pending) JSValueUnprotect(ctx, g_pending);
    g_pending = nullptr;
    if (value) {
        JSValueProtect(ctx, value);
        g_pending = value;
    }
}

// Takes over the protection the caller already holds, as with the result of error(); the caller
// must not unprotect it afterwards.
void setPendingOwned(JSValueRef value) {
    lockEntry();
    if (g_pending) JSValueUnprotect(global_ctx, g_pending);
    g_pending = norm(value);
}

// Moves the slot's protection to the caller, who must unprotect the value. With nothing pending it
// gives undefined, so a second call in a row does not return the same error.
JSValueRef takePending() {
    JSValueRef v = g_pending;
    g_pending = nullptr;
    return v ? v : g_undefined;
}

// A thrown undefined still counts, since the slot then holds the undefined value and not a null
// pointer.
bool hasPending() { return g_pending != nullptr; }

}  // namespace jsc

// Protections are counted, so each call needs an unprotect of its own. Use the returned value,
// which has been through norm.
JSValueRef protect(JSValueRef v) {
    lockEntry();
    v = norm(v);
    JSValueProtect(global_ctx, v);
    return v;
}

// Ignores null and the marker, so a caller can drop the result of a failed call without testing it
// first, as throwType does.
void unprotect(JSValueRef v) {
    lockEntry();
    if (!v || jsc::isMarker(v) || !global_ctx) return;
    JSValueUnprotect(global_ctx, v);
}

// True once the engine's value encoding has passed the check in initRuntime; until then the slower
// engine calls are used.
bool g_immediates = false;

namespace {

size_t g_newAtoms = 0;
void (*g_youngCollection)(JSContextRef) = JSSynchronousEdenCollectForDebugging;

}  // namespace

// Adds up new atoms and runs a young collection when the budget is reached. With a budget of 1000,
// notes of 600 and 500 make 1100, which collects and starts again from 0; the extra 100 is not
// carried over.
void noteNewAtoms(size_t n) {
    g_newAtoms += n;
    if (g_newAtoms < kAtomBudget || !global_ctx) return;
    // Reset before collecting, so that atoms noted during the collection count towards the next
    // one.
    g_newAtoms = 0;
    g_youngCollection(global_ctx);
}

// Null restores the engine's own collection. The count restarts too, so earlier notes do not
// affect a test.
void setYoungCollectionForTest(void (*collect)(JSContextRef)) {
    g_youngCollection = collect ? collect : JSSynchronousEdenCollectForDebugging;
    g_newAtoms = 0;
}

namespace {

/// Whether the engine's values read as immediateNumber expects: each sample number decodes to
/// itself, and undefined, null, the booleans, a string and an object decode as no number.
bool immediatesAsExpected(JSContextRef ctx) {
    // On only for the trial; initRuntime stores the lasting verdict from the return value.
    g_immediates = true;
    // Covers both zeros, both ends of the 32-bit integers, fractions, a value beyond 32 bits, a
    // subnormal and the infinities, where an encoding is most likely to change form.
    const double samples[] = {0.0,  -0.0, 1.0,          -1.0,      7.0,    2147483647.0, -2147483648.0,
                              0.5,  -2.5, 4294967296.5, 1e300,     -1e-310, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 9007199254740993.0};
    bool ok = true;
    for (double d : samples) {
        double out = 0;
        // The sign is compared separately because -0.0 == 0.0 holds.
        ok = ok && immediateNumber(JSValueMakeNumber(ctx, d), out) && std::signbit(out) == std::signbit(d) &&
             out == d;
    }
    // NaN is unequal to itself, so it cannot go through the loop above.
    double nan = 0;
    ok = ok && immediateNumber(JSValueMakeNumber(ctx, std::nan("")), nan) && std::isnan(nan);
    JSStringRef text = JSStringCreateWithUTF8CString("x");
    // The object has to stay at index 5, which the objectOf check below uses.
    const JSValueRef others[] = {JSValueMakeUndefined(ctx), JSValueMakeNull(ctx),   JSValueMakeBoolean(ctx, true),
                                 JSValueMakeBoolean(ctx, false), JSValueMakeString(ctx, text), JSObjectMake(ctx, nullptr, nullptr)};
    JSStringRelease(text);
    for (JSValueRef v : others) {
        double out = 0;
        ok = ok && !immediateNumber(v, out);
    }
    // objectOf: an object's value is its object reference.
    ok = ok && JSValueToObject(ctx, others[5], nullptr) == others[5];
    // isNullish and finishCall compare these constants by pointer, which works only if making one
    // twice gives the same pointer.
    ok = ok && JSValueMakeUndefined(ctx) == JSValueMakeUndefined(ctx) && JSValueMakeNull(ctx) == JSValueMakeNull(ctx) &&
         JSValueMakeBoolean(ctx, true) == JSValueMakeBoolean(ctx, true) &&
         JSValueMakeBoolean(ctx, false) == JSValueMakeBoolean(ctx, false);
    g_immediates = false;
    return ok;
}

}  // namespace

bool isNullish(JSValueRef v) {
    v = norm(v);
    if (g_immediates) return v == jsc::g_undefined || v == jsc::g_null;
    lockEntry();
    return JSValueIsUndefined(global_ctx, v) || JSValueIsNull(global_ctx, v);
}

void initRuntime() {
    global_rt = JSContextGroupCreate();
    startStringCache(global_rt);
    global_ctx = JSGlobalContextCreateInGroup(global_rt, nullptr);
    // Only the first character counts: "1" or "yes" turns inspection on, while unset, empty, "0"
    // or "01" leave it off.
    const char* inspect = core::envValue("VUVOZI_JS_INSPECT");
    if (inspect && *inspect && *inspect != '0') {
        JSGlobalContextSetInspectable(global_ctx, true);
        pkgLogf(1, "[jsc] Web Inspector: on (VUVOZI_JS_INSPECT)");
    }
    jsc::g_undefined = JSValueMakeUndefined(global_ctx);
    jsc::g_null = JSValueMakeNull(global_ctx);
    jsc::g_true = JSValueMakeBoolean(global_ctx, true);
    jsc::g_false = JSValueMakeBoolean(global_ctx, false);
    // Comes after the constants, because once this is true isNullish compares against them instead
    // of asking the engine.
    g_immediates = immediatesAsExpected(global_ctx);
}

namespace {

extern "C" unsigned jsc_get_major_version(void);
extern "C" unsigned jsc_get_minor_version(void);

// The engine's own microtask drain, a member of its VM, which a context group is. It is not
// public, so it is used only on the engine versions it was checked against.
using DrainFn = void (*)(void* vm);

DrainFn engineDrain() {
    // Looked up once and kept, including a null result.
    static const DrainFn fn = []() -> DrainFn {
        const unsigned major = jsc_get_major_version(), minor = jsc_get_minor_version();
        // Accepts 2.40 to 2.50, both ends included. On any other version, or when the symbol is
        // not found, there is no drain and canDrainMicrotasks is false.
        if (major != 2 || minor < 40 || minor > 50) return nullptr;
        return reinterpret_cast<DrainFn>(dlsym(RTLD_DEFAULT, "_ZN3JSC2VM15drainMicrotasksEv"));
    }();
    return fn;
}

}  // namespace

bool canDrainMicrotasks() { return engineDrain() != nullptr; }

void drainMicrotasks() {
    // The group pointer is passed as the VM itself, which is why the version check matters.
    // Without a drain function or a context this does nothing.
    if (DrainFn fn = engineDrain(); fn && global_ctx) fn(const_cast<OpaqueJSContextGroup*>(JSContextGetGroup(global_ctx)));
}

JSValueRef eval(JSContextRef ctx, const char* text, size_t length, const char* sourceUrl) {
    // Stops at the first NUL or at length, whichever comes first: "1+1" with a length of 10 is
    // read as 3 bytes.
    size_t n = text ? strnlen(text, length) : 0;
    JSStringRef script = jsc::jsString(text ? text : "", n);
    JSStringRef url = JSStringCreateWithUTF8CString(sourceUrl ? sourceUrl : "");
    JSValueRef exc = nullptr;
    JSValueRef result = JSEvaluateScript(ctx, script, nullptr, url, 1, &exc);
    JSStringRelease(script);
    JSStringRelease(url);
    if (!result) {
        // Something is always left pending, if only undefined, so hasPending agrees with the
        // marker returned.
        jsc::setPending(ctx, exc ? exc : jsc::g_undefined);
        return jsc::exceptionValue();
    }
    JSValueProtect(ctx, result);
    return result;
}

// The cell's protection keeps the function alive after the native call that received it has
// returned.
HeapCell* newHeapCell(JSValueRef fn) {
    lockEntry();
    auto* cell = new HeapCell;
    cell->value = protect(fn);
    return cell;
}

Ref::Ref(JSValueRef v) : mValue(protect(v)) {}

Ref::~Ref() {
    if (mValue && global_ctx) JSValueUnprotect(global_ctx, mValue);
}

// The old value is released and the new one's protection moves over, so no count is added. The
// self check stops a self-move from releasing the value it keeps.
Ref& Ref::operator=(Ref&& o) noexcept {
    if (this != &o) {
        if (mValue && global_ctx) JSValueUnprotect(global_ctx, mValue);
        mValue = o.mValue;
        o.mValue = nullptr;
    }
    return *this;
}

// For a value that is already protected, such as a result of callIn; the ordinary constructor
// would add a second protection and leak the first.
Ref Ref::adopt(JSValueRef v) {
    Ref r;
    r.mValue = norm(v);
    return r;
}

namespace {
// Every WorldRef that holds an object; a handful (the modules' hooks), so a list serves. Never
// destroyed: modules' static state holding WorldRefs may be destroyed after it at exit.
std::vector<WorldRef*>& worldRefs() {
    static auto* list = new std::vector<WorldRef*>;
    return *list;
}
}  // namespace

WorldRef::WorldRef(JSValueRef v) : mRef(v) { track(); }

WorldRef::~WorldRef() { untrack(); }

// The list stores addresses, so the moved-from object must leave it and this one must be entered
// in its place.
WorldRef::WorldRef(WorldRef&& o) noexcept : mRef(std::move(o.mRef)) {
    o.untrack();
    track();
}

WorldRef& WorldRef::operator=(WorldRef&& o) noexcept {
    if (this != &o) {
        mRef = std::move(o.mRef);
        o.untrack();
        // Untracked and tracked afresh because the new value may differ in kind: an object is
        // listed, a number is not.
        untrack();
        track();
    }
    return *this;
}

void WorldRef::track() {
    // Only objects belong to a world, so other values never need releasing with one.
    if (mTracked || !global_ctx || !JSValueIsObject(global_ctx, mRef.get())) return;
    worldRefs().push_back(this);
    mTracked = true;
}

void WorldRef::untrack() {
    if (!mTracked) return;
    auto& list = worldRefs();
    // The find cannot miss, because mTracked is true only while this address is in the list.
    list.erase(std::find(list.begin(), list.end(), this));
    mTracked = false;
}

void WorldRef::releaseWorld(JSGlobalContextRef ctx) {
    // Taken first: a released value's owner is not called here, but the list must not shift.
    std::vector<WorldRef*> gone;
    for (WorldRef* r : worldRefs()) {
        JSObjectRef o = JSValueToObject(ctx, r->mRef.get(), nullptr);
        // Compares the world the object was made in, so references into other worlds are kept.
        if (o && JSObjectGetGlobalContext(o) == ctx) gone.push_back(r);
    }
    for (WorldRef* r : gone) {
        r->untrack();
        // The WorldRef itself lives on, empty, and its owner can assign to it again.
        r->mRef = Ref();
    }
}

// Spares a result the protect and unprotect pair. Within a native entry it is only noted, for
// finishCall to pass through untouched; outside one it is protected like other results. There is
// one slot, so a later call replaces the note.
JSValueRef bareResult(JSValueRef v) {
    if (!g_entryLock.ctx) return protect(v);
    g_entryLock.bareResult = v;
    return v;
}

JSValueRef finishCall(JSContextRef ctx, JSValueRef result, JSValueRef* exception) {
    // undefined is an immediate value, the same in every context: no engine call is needed.
    if (result == nullptr) return jsc::g_undefined;
    // Must precede the unprotect at the end, since this value never received a protection.
    if (result == g_entryLock.bareResult) {
        g_entryLock.bareResult = nullptr;
        return result;
    }
    // Numbers and the constants hold no protection either.
    double number;
    if (immediateNumber(result, number) ||
        (g_immediates && (result == jsc::g_true || result == jsc::g_false || result == jsc::g_null ||
                          result == jsc::g_undefined)))
        return result;
    if (jsc::isMarker(result)) {
        JSValueRef pending = jsc::takePending();
        // Handed to the engine before its protection is dropped. With a null exception pointer the
        // error is discarded.
        if (exception) *exception = pending;
        JSValueUnprotect(ctx, pending);
        return jsc::g_undefined;
    }
    JSValueUnprotect(ctx, result);
    return result;
}

// Only makes the Error, with one protection for the caller; throwError is what leaves it pending.
// If it cannot be made, undefined is returned.
JSValueRef error(const char* message) {
    lockEntry();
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

// Being noexcept, this ends the process if building the text itself throws.
JSValueRef escapedException(const char* what) noexcept {
    std::string text = "native call failed: ";
    text += what ? what : "";
    return throwError(text.c_str());
}

JSValueRef throwType(const char* message) {
    lockEntry();
    JSValueRef ctor = get(globalObject(), "TypeError");
    JSValueRef result = nullptr;
    // Script can replace the global TypeError, so it is checked before use; if it is unusable or
    // its construction fails, a plain Error is thrown instead.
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
    // Also replaces whatever exception a failed lookup or construction left pending.
    jsc::setPendingOwned(result);
    return jsc::exceptionValue();
}

bool ofCurrentWorld(JSValueRef v) {
    v = norm(v);
    // Values that are not objects count as belonging to every world.
    if (!global_ctx || !JSValueIsObject(global_ctx, v)) return true;
    JSObjectRef o = JSValueToObject(global_ctx, v, nullptr);
    return !o || JSObjectGetGlobalContext(o) == JSContextGetGlobalContext(global_ctx);
}

bool isFunction(JSValueRef v) {
    lockEntry();
    v = norm(v);
    if (!JSValueIsObject(global_ctx, v)) return false;
    return JSObjectIsFunction(global_ctx, JSValueToObject(global_ctx, v, nullptr));
}

// Returns a protected result, or the marker with the exception pending. A function from a replaced
// world gives plain undefined and no error, so callers cannot tell that case from a function that
// returned undefined.
JSValueRef callIn(JSContextRef ctx, JSValueRef fn, JSValueRef thisValue, size_t count, const JSValueRef* args) {
    lockEntry();
    fn = norm(fn);
    if (!JSValueIsObject(ctx, fn) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, fn, nullptr)))
        return throwType("not a function");
    // A function of a world that has been replaced is not called: its world is gone, and calling it
    // would keep that world running inside the current one.
    if (!ofCurrentWorld(fn)) return jsc::g_undefined;
    thisValue = norm(thisValue);
    // With a null self the engine uses the global object as this, so a number or string passed as
    // thisValue is not seen by the function.
    JSObjectRef self = JSValueIsObject(ctx, thisValue) ? JSValueToObject(ctx, thisValue, nullptr) : nullptr;
    JSValueRef small[8];
    std::vector<JSValueRef> big;
    JSValueRef* argv = small;
    // Up to 8 arguments stay on the stack; a ninth moves them all to the vector.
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
    // Cleared first, so that if the engine reports no exception a stale one is not mistaken for
    // this call's.
    jsc::setPending(ctx, nullptr);
    if (exc) jsc::setPending(ctx, exc);
    return jsc::exceptionValue();
}

JSValueRef construct(JSValueRef ctor, size_t count, const JSValueRef* args) {
    lockEntry();
    ctor = norm(ctor);
    if (!JSValueIsObject(global_ctx, ctor)) return throwType("not a constructor");
    std::vector<JSValueRef> argv(count);
    for (size_t i = 0; i < count; ++i) argv[i] = norm(args[i]);
    JSValueRef exc = nullptr;
    JSObjectRef r = JSObjectCallAsConstructor(global_ctx, JSValueToObject(global_ctx, ctor, nullptr), count,
                                              argv.data(), &exc);
    // An object that is no constructor gives null without an exception. The marker is then
    // returned with nothing pending, and takePending reads undefined.
    if (r) {
        JSValueProtect(global_ctx, r);
        return r;
    }
    jsc::setPending(global_ctx, nullptr);
    if (exc) jsc::setPending(global_ctx, exc);
    return jsc::exceptionValue();
}

// For calls whose result nobody wants: an exception is logged after the tag instead of staying
// pending for the next caller.
void callAndDrop(JSValueRef fn, JSValueRef thisValue, size_t count, const JSValueRef* args, const char* tag) {
    lockEntry();
    JSValueRef r = callIn(global_ctx, fn, thisValue, count, args);
    if (jsc::isMarker(r)) {
        JSValueRef e = jsc::takePending();
        pkgLogf(3, "%s %s", tag ? tag : "", jsc::valueToLogString(global_ctx, e).c_str());
        unprotect(e);
        return;
    }
    unprotect(r);
}

namespace {

void (*g_rejectionObserver)(void*, const char*, bool) = nullptr;

// Called by the engine after a microtask checkpoint for each promise rejected with no handler.
JSValueRef onUnhandledRejection(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                JSValueRef*) {
    if (g_rejectionObserver && argc >= 1) {
        const std::string text = argc >= 2 ? jsc::valueToLogString(ctx, argv[1]) : std::string();
        // The text is a local string, so the observer must copy it if it needs it after returning.
        g_rejectionObserver(const_cast<OpaqueJSValue*>(argv[0]), text.c_str(), false);
    }
    return JSValueMakeUndefined(ctx);
}

}  // namespace

// May be called before initRuntime, as the observer is stored either way. After null, a hook
// already installed stays but reports nothing.
void setOnUnhandledRejection(void (*observer)(void*, const char*, bool)) {
    g_rejectionObserver = observer;
    if (global_ctx) installRejectionHook(global_ctx);
}

void installRejectionHook(JSGlobalContextRef ctx) {
    if (!g_rejectionObserver || !ctx) return;
    JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, nullptr, onUnhandledRejection);
    JSGlobalContextSetUnhandledRejectionCallback(ctx, fn, nullptr);
}

void releaseWorld(JSGlobalContextRef ctx) {
    // The current world is refused, so global_ctx must already point to its replacement when the
    // old world is released.
    if (!ctx || !global_ctx || ctx == global_ctx) return;
    releaseGetterDefiner(ctx);
    WorldRef::releaseWorld(ctx);
    if (!g_rejectionObserver) return;
    // The engine keeps the report function as a root of its global object, so one made in the
    // world would keep the world alive for good. It takes no null function: the released world
    // keeps one of the current world that reports nothing.
    JSObjectRef fn = JSObjectMakeFunctionWithCallback(
        global_ctx, nullptr,
        [](JSContextRef c, JSObjectRef, JSObjectRef, size_t, const JSValueRef*, JSValueRef*) -> JSValueRef {
            return JSValueMakeUndefined(c);
        });
    JSGlobalContextSetUnhandledRejectionCallback(ctx, fn, nullptr);
}
// The observer is not stored, so no collection is reported to it.
void setOnGCPass(void (*)(const GCPass&)) {}
std::string heapCensus() { return {}; }
size_t gcHeadroom(size_t) { return 0; }

}  // namespace jsb
