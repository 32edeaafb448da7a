// Native functions and classes seen by scripts: entry tables, named functions carrying data, and
// classes whose finalizers reach native code.
#include <runtime/jsb.h>

#include <core/log.h>
#include <core/utf8.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "jsb_internal.h"

namespace jsb {

HeapCell* Args::callback(size_t i) const {
    lockEntry();
    if (i >= count) return nullptr;
    JSValueRef v = norm(argv[i]);
    if (!isFunction(v)) return nullptr;
    return newHeapCell(v);
}

namespace {

// A non-enumerable getter through Object.defineProperty, by a script helper compiled once per
// global context (the C interface defines no accessors).
struct GetterDefiner {
    JSGlobalContextRef ctx = nullptr;
    JSValueRef fn = nullptr;  // protected
};

GetterDefiner& getterDefiner() {
    static GetterDefiner d;
    return d;
}

void defineGetter(JSValueRef object, const char* name, JSValueRef getter) {
    JSGlobalContextRef& cachedCtx = getterDefiner().ctx;
    JSValueRef& definer = getterDefiner().fn;
    if (cachedCtx != global_ctx) {
        // The cached context may already be released (a torn-down world): unprotect through the
        // current one, which shares the engine.
        if (definer) JSValueUnprotect(global_ctx, definer);
        definer = nullptr;
        cachedCtx = global_ctx;
        static const char kText[] =
            "(function(o,n,v){Object.defineProperty(o,n,{get:v,configurable:true,enumerable:false})})";
        JSStringRef s = JSStringCreateWithUTF8CString(kText);
        JSValueRef r = JSEvaluateScript(global_ctx, s, nullptr, nullptr, 1, nullptr);
        JSStringRelease(s);
        if (r && JSValueIsObject(global_ctx, r)) {
            JSValueProtect(global_ctx, r);
            definer = r;
        }
    }
    if (!definer) return;
    JSStringRef n = JSStringCreateWithUTF8CString(name ? name : "");
    JSValueRef args[3] = {object, JSValueMakeString(global_ctx, n), getter};
    JSStringRelease(n);
    JSObjectCallAsFunction(global_ctx, JSValueToObject(global_ctx, definer, nullptr), nullptr, 3, args, nullptr);
}

struct NativeRecord {
    MagicBody body;
    int magic;
};

JSClassRef g_nativeFunctionClass = nullptr;
JSStringRef g_dataName = nullptr;

JSValueRef nativeCall(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
    NativeEntry entry(ctx);
    lockEntry();
    auto* rec = static_cast<NativeRecord*>(JSObjectGetPrivate(function));
    if (!rec) return JSValueMakeUndefined(ctx);
    JSValueRef data = jsc::g_undefined;
    if (JSObjectHasProperty(ctx, function, g_dataName)) data = JSObjectGetProperty(ctx, function, g_dataName, nullptr);
    Args args{ctx, argc, argv};
    return finishCall(ctx, runBody([&] { return rec->body(args, rec->magic, norm(data)); }), exception);
}

void nativeFinalize(JSObjectRef object) { delete static_cast<NativeRecord*>(JSObjectGetPrivate(object)); }

struct ClassSlot {
    JSClassRef cls = nullptr;
    void (*finalizer)(void*) = nullptr;
};
std::array<ClassSlot, 8> g_classes;
size_t g_classCount = 0;

template <size_t N>
void classFinalize(JSObjectRef object) {
    void* p = JSObjectGetPrivate(object);
    if (p && g_classes[N].finalizer) g_classes[N].finalizer(p);
}

constexpr JSObjectFinalizeCallback kFinalizers[8] = {classFinalize<0>, classFinalize<1>, classFinalize<2>,
                                                     classFinalize<3>, classFinalize<4>, classFinalize<5>,
                                                     classFinalize<6>, classFinalize<7>};

// An engine string of a short ASCII name, widened here: that spares the engine's UTF-8 decoding,
// which costs a start-up more than the rest of making the hundreds of row names.
JSStringRef asciiName(const char* name) {
    JSChar wide[64];
    size_t n = 0;
    for (; name[n] != '\0'; ++n) {
        if (n == std::size(wide) || static_cast<unsigned char>(name[n]) >= 0x80)
            return JSStringCreateWithUTF8CString(name);
        wide[n] = static_cast<unsigned char>(name[n]);
    }
    return JSStringCreateWithCharacters(wide, n);
}

// A row's name as an engine string, made on first use and kept: every world installs the same
// rows, and making the string costs about as much as making the function.
JSStringRef rowName(const char* name) {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static std::unordered_map<std::string, JSStringRef, Hash, std::equal_to<>> names;
    if (auto it = names.find(std::string_view(name)); it != names.end()) return it->second;
    JSStringRef made = asciiName(name);
    names.emplace(name, made);
    return made;
}

}  // namespace

void releaseGetterDefiner(JSGlobalContextRef ctx) {
    GetterDefiner& d = getterDefiner();
    if (d.ctx != ctx) return;
    if (d.fn) JSValueUnprotect(ctx, d.fn);
    d = GetterDefiner{};
}

void install(JSValueRef object, const Entry* rows, size_t count) {
    lockEntry();
    JSObjectRef o = asObject(object);
    if (!o) return;
    for (size_t i = 0; i < count; ++i) {
        const Entry& row = rows[i];
        const char* name = row.name ? row.name : "";
        JSStringRef n = rowName(name);
        if (row.call) {
            JSObjectRef fn = JSObjectMakeFunctionWithCallback(global_ctx, n, row.call);
            JSObjectSetProperty(global_ctx, o, n, fn, kJSPropertyAttributeDontEnum, nullptr);
        } else if (row.getter) {
            JSObjectRef fn = JSObjectMakeFunctionWithCallback(global_ctx, n, row.getter);
            defineGetter(o, name, fn);
        }
    }
}

JSValueRef namedFunction(const char* name, MagicBody body, int magic, JSValueRef data) {
    lockEntry();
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
    if (!JSValueIsUndefined(global_ctx, data)) {
        JSObjectSetProperty(global_ctx, fn, g_dataName, data,
                            kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum |
                                kJSPropertyAttributeDontDelete,
                            nullptr);
    }
    if (name) {
        // The object has no "name" of its own or inherited, so setting it with attributes defines
        // it: read-only, not enumerable, configurable, as Object.defineProperty would.
        JSStringRef s = jsc::jsString(name, strlen(name));
        JSObjectSetProperty(global_ctx, fn, rowName("name"), JSValueMakeString(global_ctx, s),
                            kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, nullptr);
        JSStringRelease(s);
    }
    JSValueProtect(global_ctx, fn);
    return fn;
}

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

}  // namespace jsb
