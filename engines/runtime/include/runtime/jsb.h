#pragma once
// jsb: the thin layer over the JavaScriptCore C API through which every script-facing module works.
//
// Conventions (main thread only):
// - A value argument that is null or the exception marker reads as undefined.
// - Every operation that returns a script value returns it protected once; the caller releases it
//   with jsb::unprotect. Values read from arguments are borrowed.
// - An operation that fails returns the marker (jsb::jsc::exceptionValue()) with its exception
//   pending; a binding body returns that marker and the trampoline throws it in the calling script.
#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

struct NuText;

extern JSContextGroupRef global_rt;
extern JSGlobalContextRef global_ctx;

extern "C" {
// Exported by the engine library without a public header.
void JSLock(JSContextRef ctx);
void JSUnlock(JSContextRef ctx);
}

namespace jsb {

/// Holds the engine's API lock for one unit of native work on the main thread.
///
/// Every engine API call takes the lock; when nobody holds it, taking and releasing it is the
/// costly part of a small call, so holding it across a native entry or a conversion makes the
/// calls inside cheap. The engine drops the lock around native callbacks and runs no microtasks
/// when they re-take it; at the top level, releasing the last hold is where the engine runs the
/// microtasks queued meanwhile, so one hold per script callback keeps promise reactions right
/// after each callback.
class EngineLock {
public:
    explicit EngineLock(JSContextRef ctx = global_ctx) : mCtx(ctx) { JSLock(mCtx); }
    ~EngineLock() { JSUnlock(mCtx); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

private:
    JSContextRef mCtx;
};

/// The engine lock of the native entry running on this thread: taken by the first jsb operation
/// of the entry (lockEntry) and held until the entry returns, so a body that makes no engine call
/// pays nothing and one that makes many takes the lock once.
struct EntryLockState {
    JSContextRef ctx = nullptr;  // the entry's context; null outside entries
    bool held = false;
    JSValueRef bareResult = nullptr;  // the entry's result, made without a protection
};
extern EntryLockState g_entryLock;

inline void lockEntry() {
    EntryLockState& s = g_entryLock;
    if (s.ctx && !s.held) {
        JSLock(s.ctx);
        s.held = true;
    }
}

/// One native entry (a trampoline or native function call). The engine drops its lock around
/// native callbacks, so a nested entry starts unlocked and the outer one's state comes back after.
class NativeEntry {
public:
    explicit NativeEntry(JSContextRef ctx) : mSaved(g_entryLock) { g_entryLock = {ctx, false}; }
    ~NativeEntry() {
        if (g_entryLock.held) JSUnlock(g_entryLock.ctx);
        g_entryLock = mSaved;
    }
    NativeEntry(const NativeEntry&) = delete;
    NativeEntry& operator=(const NativeEntry&) = delete;

private:
    EntryLockState mSaved;
};

/// For a value made without a protection that the body returns at once: inside a native entry it
/// is marked as the entry's result (finishCall then releases nothing), elsewhere it is protected
/// as every returned value is. The engine's scan of the native stack keeps it alive meanwhile.
JSValueRef bareResult(JSValueRef v);

namespace jsc {
extern JSValueRef g_undefined;
extern JSValueRef g_null;
extern JSValueRef g_true;
extern JSValueRef g_false;

/// The marker a failed operation returns; no script value ever equals it.
JSValueRef exceptionValue();
inline bool isMarker(JSValueRef v) { return v == exceptionValue(); }

/// An engine string from UTF-8 bytes (owned by the caller, JSStringRelease). Invalid UTF-8 becomes
/// U+FFFD and NUL bytes are kept.
JSStringRef jsString(const char* bytes, size_t length);
inline JSStringRef jsString(const std::string& s) { return jsString(s.data(), s.size()); }

/// The UTF-8 form of an engine string (NULs kept; lone surrogates become U+FFFD).
std::string utf8(JSStringRef s);

/// Text for log lines: the string form, and for Error objects a line break and the stack.
std::string valueToLogString(JSContextRef ctx, JSValueRef value);

void setPending(JSContextRef ctx, JSValueRef value);
/// As setPending, taking over a protection the caller already holds.
void setPendingOwned(JSValueRef value);
/// The pending value (undefined when none), emptying the slot; the caller owns its protection.
JSValueRef takePending();
bool hasPending();
}  // namespace jsc

/// Normalises null and the marker to undefined.
inline JSValueRef norm(JSValueRef v) {
    return (v == nullptr || jsc::isMarker(v)) ? jsc::g_undefined : v;
}

/// Set by initRuntime when the engine encodes numbers and the constants in the value itself as
/// checked there (64-bit NaN boxing); the readers below then answer without an engine call.
extern bool g_immediates;

/// Whether v is a number, and its value, read from the value's bits; false when v is anything
/// else or the encoding is not known (ask the engine then).
inline bool immediateNumber(JSValueRef v, double& out) {
    if (!g_immediates) return false;
    const uint64_t bits = reinterpret_cast<uintptr_t>(v);
    if ((bits >> 49) == 0) return false;  // constants and heap values
    constexpr uint64_t kIntTag = 0xfffe000000000000ull;
    if ((bits & kIntTag) == kIntTag) {
        out = static_cast<int32_t>(static_cast<uint32_t>(bits));
        return true;
    }
    const uint64_t raw = bits - (uint64_t{1} << 49);
    __builtin_memcpy(&out, &raw, sizeof out);
    return true;
}

/// The object v is (the caller knows v is an object): v itself when the engine's values are
/// encoded as checked at start-up (an object's value is its object reference), else the engine's
/// conversion. Saves a locked engine call per use.
inline JSObjectRef objectOf(JSContextRef ctx, JSValueRef v) {
    if (g_immediates) return const_cast<JSObjectRef>(v);
    return JSValueToObject(ctx, v, nullptr);
}

/// Whether v is undefined or null (a null pointer or the marker reads as undefined).
bool isNullish(JSValueRef v);
/// Protects in global_ctx and returns the value (normalised).
JSValueRef protect(JSValueRef v);
/// Releases one protection; harmless for primitives, null and the marker.
void unprotect(JSValueRef v);

/// Creates the context group, the global context and the four constants.
void initRuntime();

/// Whether drainMicrotasks can run the engine's microtask queue (an engine version known to
/// export it); without it, releasing the last EngineLock is the only way to run them.
bool canDrainMicrotasks();
/// Runs the microtasks queued so far, with the engine lock held; does nothing when
/// canDrainMicrotasks is false.
void drainMicrotasks();

/// How many new short-key strings run a young-generation collection (noteNewAtoms).
inline constexpr size_t kAtomBudget = 8192;
/// Counts n engine strings just made for scripts as short keys. The engine keeps each in its atom
/// table until a collection frees the string, and its own schedule counts neither the table nor
/// the texts: a script that only scrolls a long list would grow the table without end, and each
/// new key's lookup in it would miss more. After kAtomBudget of them, runs a young-generation
/// collection; the caller holds the engine lock where an allocation could collect too.
void noteNewAtoms(size_t n);
/// Replaces the young-generation collection noteNewAtoms runs (null: the engine's again).
void setYoungCollectionForTest(void (*collect)(JSContextRef));

/// Evaluates text (up to its first NUL) with the source URL; the result protected, or the marker.
JSValueRef eval(JSContextRef ctx, const char* text, size_t length, const char* sourceUrl);

/// What a binding body sees of a call.
struct Args {
    JSContextRef ctx;
    size_t count;
    const JSValueRef* argv;

    JSValueRef operator[](size_t i) const { return i < count ? norm(argv[i]) : jsc::g_undefined; }
    /// A new heap cell holding argument i protected when it is a function, else null.
    struct HeapCell* callback(size_t i) const;
};

/// A heap cell: one protected script function, freed by exactly one owner.
struct HeapCell {
    JSValueRef value = nullptr;
};
HeapCell* newHeapCell(JSValueRef fn);
inline int64_t cellToInt(HeapCell* c) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(c)); }
inline HeapCell* intToCell(int64_t v) { return reinterpret_cast<HeapCell*>(static_cast<intptr_t>(v)); }

/// Owned UTF-8 copy of a value's string conversion; data is null when the conversion threw.
///
/// Short strings seen more than once (a script's literal keys and values) are read from a small
/// cache of kept engine strings without an engine call; a kept string is never collected, so its
/// address names the same text for as long as the cache holds it.
class Str {
public:
    Str(JSContextRef ctx, JSValueRef value);
    ~Str();
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    Str(Str&& o) noexcept;

    const char* c_str() const { return data ? data : ""; }
    std::string str() const { return data ? std::string(data, length) : std::string(); }

    char* data = nullptr;
    size_t length = 0;
    /// Whether the script's text held a lone surrogate, which became U+FFFD here.
    bool replacedSurrogate = false;

    /// Longest text (bytes) the cache keeps.
    static constexpr size_t kCachedMax = 31;
    /// Whether the cache keeps v (then v is a string), asked without an engine call.
    static bool isKept(JSValueRef v);

private:
    void convert(JSContextRef ctx, JSValueRef value);
    char mInline[kCachedMax + 1];
};
/// Why a converted text cannot be handed to native code as a name (a path, key, store name, URL,
/// header, method), "" when it can: C reads a text up to its first NUL, so one holding NUL would
/// name something else; with `distinct`, one whose lone surrogate became U+FFFD would name what
/// another text names.
std::string nameRefusal(const Str& text, bool distinct);
/// Checks a name argument of a call: when nameRefusal has a reason, logs one error line naming the
/// call and what the text is ("_vuvoziFiles.remove: the path holds a NUL character ('a\x00b')")
/// and returns that line's text; "" when the name may be used.
std::string refuseName(const Str& text, const char* call, const char* what, bool distinct);
/// Starts Str's cache of short strings for the engine group (dropping what it kept before).
void startStringCache(JSContextGroupRef group);
/// Lets go of the strings the cache keeps.
void clearStringCache();
/// An engine string of name (a short ASCII literal) for use as a property key, made once per engine
/// group and held beside the cache's strings; null off the cache's thread, when global_ctx is of
/// another group, or past a few names.
/// Setting a property by this key spares the engine turning the text into a name on every call.
JSValueRef propertyKey(const char* name);

/// One protected value; released on destruction while global_ctx is set.
class Ref {
public:
    Ref() = default;
    explicit Ref(JSValueRef v);
    ~Ref();
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : mValue(o.mValue) { o.mValue = nullptr; }
    Ref& operator=(Ref&& o) noexcept;
    JSValueRef get() const { return mValue ? mValue : jsc::g_undefined; }
    /// Takes over an existing protection.
    static Ref adopt(JSValueRef v);

private:
    JSValueRef mValue = nullptr;
};

/// A kept script value that belongs to the world it came from: when that world is released
/// (releaseWorld), the value is let go and the slot reads undefined. For what a module keeps
/// across frames (update hooks, pending completions), so that a replaced world is neither kept
/// alive nor called. Main thread only.
class WorldRef {
public:
    WorldRef() = default;
    explicit WorldRef(JSValueRef v);
    ~WorldRef();
    WorldRef(const WorldRef&) = delete;
    WorldRef& operator=(const WorldRef&) = delete;
    WorldRef(WorldRef&& o) noexcept;
    WorldRef& operator=(WorldRef&& o) noexcept;
    JSValueRef get() const { return mRef.get(); }
    /// Lets go of the value held when it is an object of the world ctx.
    static void releaseWorld(JSGlobalContextRef ctx);

private:
    void track();
    void untrack();
    Ref mRef;
    bool mTracked = false;
};

using Body = JSValueRef (*)(const Args&);
using GetterBody = JSValueRef (*)();

/// Call trampoline for one body.
template <Body B>
JSValueRef trampoline(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception);
/// Getter trampoline for one body.
template <GetterBody B>
JSValueRef getterTrampoline(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                            JSValueRef* exception);

/// Hands a body's result to the engine (shared by both trampolines and named functions).
JSValueRef finishCall(JSContextRef ctx, JSValueRef result, JSValueRef* exception);
/// The marker, with a script Error pending that names what a native body let out.
JSValueRef escapedException(const char* what) noexcept;

/// Runs a native body; an exception it lets out (an allocation that failed, a length past a
/// container's limit) becomes a script Error in the caller, never an abort.
template <class F>
JSValueRef runBody(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return escapedException("out of memory");
    } catch (const std::exception& e) {
        return escapedException(e.what());
    } catch (...) {
        return escapedException("native call failed");
    }
}

template <Body B>
JSValueRef trampoline(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
    NativeEntry entry(ctx);
    Args args{ctx, argc, argv};
    return finishCall(ctx, runBody([&] { return B(args); }), exception);
}

template <GetterBody B>
JSValueRef getterTrampoline(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                            JSValueRef* exception) {
    NativeEntry entry(ctx);
    return finishCall(ctx, runBody([] { return B(); }), exception);
}

/// One row of a binding table.
struct Entry {
    const char* name;
    int argc;  // declarative only
    JSObjectCallAsFunctionCallback call;
    JSObjectCallAsFunctionCallback getter;
};

/// Installs rows on an object: functions non-enumerable, getters as non-enumerable accessors.
void install(JSValueRef object, const Entry* rows, size_t count);
template <size_t N>
void install(JSValueRef object, const Entry (&rows)[N]) { install(object, rows, N); }

using MagicBody = JSValueRef (*)(const Args&, int magic, JSValueRef data);
/// A script function running body(args, magic, data); protected.
JSValueRef namedFunction(const char* name, MagicBody body, int magic, JSValueRef data);
inline JSValueRef function(MagicBody body, int magic, JSValueRef data) {
    return namedFunction(nullptr, body, magic, data);
}

/// Class with a finalizer of the object's private pointer; at most 8 per process.
JSClassRef defineClass(const char* name, void (*finalizer)(void*));

JSValueRef get(JSValueRef value, const char* name);
JSValueRef getIndex(JSValueRef value, unsigned index);
bool has(JSValueRef value, const char* name);
std::vector<std::string> keys(JSValueRef value);

/// Sets a property (no attributes); false when the target is not an object or the set threw.
bool set(JSValueRef object, const char* name, JSValueRef value);
JSValueRef globalObject();  // borrowed
JSValueRef newObject();     // protected
/// Protected; a text longer than kMaxStringBytes makes an empty string after one error line.
JSValueRef makeString(const char* bytes, size_t length);
inline JSValueRef makeString(const std::string& s) { return makeString(s.data(), s.size()); }
JSValueRef makeNumber(double d);  // protected (numbers need none; kept for symmetry)

JSValueRef error(const char* message);
JSValueRef throwError(const char* message);
JSValueRef throwType(const char* message);

JSValueRef callIn(JSContextRef ctx, JSValueRef fn, JSValueRef thisValue, size_t count, const JSValueRef* args);
JSValueRef construct(JSValueRef ctor, size_t count, const JSValueRef* args);
void callAndDrop(JSValueRef fn, JSValueRef thisValue, size_t count, const JSValueRef* args, const char* tag);

JSValueRef parseJson(const char* text, size_t length);
JSValueRef json(JSValueRef value);

struct View {
    void* data;
    uint32_t count;
    /// A view a browser refuses (data null): out of its resized buffer's bounds, or of a detached
    /// buffer (an ArrayBuffer: detached). The engine reads such a view as empty.
    bool unusable = false;
};
View typedArrayOf(JSValueRef value, size_t elementSize);
/// The bytes a typed array or a DataView views (from its byte offset, for its byte length).
View typedArrayBytes(JSValueRef value);
View arrayBufferOf(JSValueRef value);
/// The TypeError a browser throws for an unusable view given as `what` of `call`.
JSValueRef throwUnusableView(const char* call, const char* what);
/// The most bytes a typed array or ArrayBuffer of the engine holds: a larger one aborts the
/// process inside the engine, so every result is checked against it before it is built.
constexpr size_t kMaxBufferBytes = size_t{1} << 32;
/// The most bytes of text made into one script string (the engine's strings hold at most
/// 2^31 - 1 characters, and a character takes at least one byte). Only a text of ASCII without NUL
/// becomes a string of 8-bit characters and may be that long.
constexpr size_t kMaxStringBytes = 0x7fffffff;
/// The most UTF-16 units of a script string of 16-bit characters (every text but ASCII without
/// NUL): the engine aborts past 2^31 - 13, where the string and its header pass 4 GiB.
constexpr size_t kMaxWideStringUnits = 0x7ffffff3;
/// Why the bytes make no script string ("a text of N bytes ... more than a script string ...
/// holds (L)"), "" when they make one. Any thread.
std::string stringRefusal(std::string_view bytes);
/// The same judgement over a text read in slices (a file too long to hold twice). Any thread.
class TextMeasure {
public:
    /// Adds the next slice; every slice but the last must end where a character begins (cut).
    void add(std::string_view slice);
    /// As stringRefusal for everything added.
    [[nodiscard]] std::string refusal() const;
    /// The UTF-16 units of everything added.
    [[nodiscard]] size_t units() const { return mUnits; }
    /// How many of the bytes to add now when more follow (all but at most their last three): a
    /// place the decoding of the whole text passes, so no character or ill-formed part is cut.
    [[nodiscard]] static size_t cut(std::string_view bytes);

private:
    size_t mBytes = 0;
    size_t mUnits = 0;
    bool mNarrow = true;
};
/// The slices, about sliceBytes each, that a text is converted in: each ends where the decoding of
/// the whole text passes (TextMeasure::cut), so decoding them one by one decodes the whole.
std::vector<std::string_view> textSlices(std::string_view all, size_t sliceBytes);
/// Any thread: the engine's string of the bytes (invalid UTF-8 becomes U+FFFD), made where the
/// caller runs, so the main thread only hands it over (one copy of the string). A text the engine
/// cannot hold, or a stop seen while converting, gives an empty NuText and `refusal` saying why;
/// `stop`, when given, is polled between slices of the conversion.
NuText makeText(std::string bytes, std::string& refusal, const std::atomic<bool>* stop = nullptr);
/// Any thread: the UTF-8 of a made text ("" for an empty NuText).
std::string textUtf8(const NuText& text);
/// Main thread: the script string of a made text (unprotected); "" for an empty NuText.
JSValueRef textValue(JSContextRef ctx, const NuText& text);
/// Copies into a new typed array of the kind named, or an ArrayBuffer; undefined when the copy
/// cannot be made (more than kMaxBufferBytes after one error line, or no memory).
JSValueRef typedArrayCopy(const char* kind, const void* bytes, size_t size);
JSValueRef arrayBufferCopy(const void* bytes, size_t size);
template <class T>
JSValueRef numbers(const T* values, size_t count);

// Argument conversions (ECMAScript semantics; exceptions from conversions are dropped).
bool toBool(JSContextRef ctx, JSValueRef v);
double toNumber(JSContextRef ctx, JSValueRef v);
uint32_t toUint32(JSContextRef ctx, JSValueRef v);
/// An id of the host's 32-bit ids (buffers, connections, players): as toUint32's bits read as
/// signed, but a finite number outside [-2^31, 2^32), which toUint32 would wrap onto another id,
/// is refused: false, after one error line naming the call.
bool toId(JSContextRef ctx, JSValueRef v, const char* call, int32_t& id);
/// A byte offset as an int32: truncated, NaN reads 0, and a number past either end of the range
/// reads as that end (as a string's slice clamps), never wrapped.
int32_t toOffset(JSContextRef ctx, JSValueRef v);
int64_t toInt64(JSContextRef ctx, JSValueRef v);

bool isFunction(JSValueRef v);
/// Whether an object belongs to the current world (anything that is not an object does). callIn
/// calls no function of a replaced world.
bool ofCurrentWorld(JSValueRef v);

/// The observer of promises rejected with no handler, told after the engine's microtask checkpoint
/// (a rejection handled within the same checkpoint is never reported; handled stays false).
void setOnUnhandledRejection(void (*observer)(void* promise, const char* text, bool handled));
/// Makes a global context report its unhandled rejections to the observer (each new world's).
void installRejectionHook(JSGlobalContextRef ctx);
/// Before a world's context is released (never the current one): lets go of what the bridge keeps
/// of it, so that the world can be collected.
void releaseWorld(JSGlobalContextRef ctx);

// Observers the engine interface cannot feed: accepted and never called.
struct GCPass {
    bool automatic;
    double durationMs;
    uint64_t heapBefore, heapAfter, objectsBefore, objectsAfter, nextCollectionAt;
};

void setOnGCPass(void (*observer)(const GCPass&));
std::string heapCensus();
size_t gcHeadroom(size_t size);

}  // namespace jsb
