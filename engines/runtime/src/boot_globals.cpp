/*
 * Defines globals as accessors that turn into plain data properties on first use. The getter
 * builds the value with the registered maker, the setter takes the script's value instead, and
 * both redefine the property through the same defineProperty function. Call takeDefiner first: its
 * result goes into defineOnFirstUse and is carried by both accessors. They find their entry by its
 * index in one shared list, so entries must not be removed or reordered.
 */
#include "boot_globals.h"

#include <cstring>
#include <utility>
#include <vector>

namespace boot_globals {
namespace {

struct LazyGlobal {
    const char* name;
    JSValueRef (*make)();
    bool absentWhenUndefined;
};

/// Every global defined on first use so far; a getter's magic is its index.
std::vector<LazyGlobal>& lazyGlobals() {
    // One list serves all worlds, and it is built on the first call.
    static std::vector<LazyGlobal> list;
    return list;
}

/// Makes the world of a script call current for the jsb helpers: a replaced boot world may still
/// run the rest of its script.
class CallerWorld {
public:
    // Swaps in the caller's global context and remembers the previous one, which the destructor
    // restores on every return path.
    explicit CallerWorld(JSContextRef ctx) : mSaved(std::exchange(global_ctx, JSContextGetGlobalContext(ctx))) {}
    ~CallerWorld() { global_ctx = mSaved; }
    CallerWorld(const CallerWorld&) = delete;
    CallerWorld& operator=(const CallerWorld&) = delete;

private:
    JSGlobalContextRef mSaved;
};

void defineGlobal(JSValueRef define, const char* name, JSValueRef descriptor) {
    JSValueRef key = jsb::makeString(name, strlen(name));
    JSValueRef args[3] = {jsb::globalObject(), key, descriptor};
    JSValueRef r = jsb::callIn(global_ctx, define, nullptr, 3, args);
    // If the call threw, the pending exception is taken and dropped here, so it does not surface
    // in the script that touched the global.
    if (jsb::jsc::isMarker(r)) r = jsb::jsc::takePending();
    jsb::unprotect(r);
    jsb::unprotect(key);
}

/// The global as JSObjectSetProperty without attributes makes it.
void setPlainGlobal(JSValueRef define, const char* name, JSValueRef value) {
    JSValueRef d = jsb::newObject();
    jsb::set(d, "value", value);
    // Must be spelled out: when defineProperty turns an accessor into a data property, an omitted
    // writable becomes false.
    jsb::set(d, "writable", jsb::jsc::g_true);
    jsb::set(d, "enumerable", jsb::jsc::g_true);
    jsb::set(d, "configurable", jsb::jsc::g_true);
    defineGlobal(define, name, d);
    jsb::unprotect(d);
}

JSValueRef readGlobal(const jsb::Args& args, int index, JSValueRef define) {
    CallerWorld world(args.ctx);
    // A copy, not a reference: if make() led to another global being defined, the list could grow
    // and move its entries.
    const LazyGlobal g = lazyGlobals()[static_cast<size_t>(index)];
    JSValueRef object = g.make();
    if (g.absentWhenUndefined && JSValueIsUndefined(global_ctx, jsb::norm(object))) {
        JSStringRef key = JSStringCreateWithUTF8CString(g.name);
        // The delete can succeed because the accessor was defined as configurable.
        JSObjectDeleteProperty(global_ctx, JSContextGetGlobalObject(global_ctx), key, nullptr);
        JSStringRelease(key);
        jsb::unprotect(object);
        return nullptr;
    }
    setPlainGlobal(define, g.name, jsb::norm(object));
    return jsb::jsc::isMarker(object) ? nullptr : object;  // its protection goes to the call's result
}

JSValueRef writeGlobal(const jsb::Args& args, int index, JSValueRef define) {
    CallerWorld world(args.ctx);
    // The maker is not run: the written value simply replaces the accessor.
    setPlainGlobal(define, lazyGlobals()[static_cast<size_t>(index)].name, args[0]);
    return nullptr;
}

// An entry with the same name, maker and flag is reused. If a second world defines the same three
// globals, it gets indexes 0, 1 and 2 again and the list stays at three.
int indexOf(const char* name, JSValueRef (*make)(), bool absentWhenUndefined) {
    std::vector<LazyGlobal>& list = lazyGlobals();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].make == make && list[i].absentWhenUndefined == absentWhenUndefined &&
            strcmp(list[i].name, name) == 0)
            return static_cast<int>(i);
    list.push_back(LazyGlobal{name, make, absentWhenUndefined});
    return static_cast<int>(list.size() - 1);
}

}  // namespace

JSValueRef takeDefiner(JSValueRef global) {
    JSValueRef object = jsb::get(global, "Object");
    JSValueRef define = jsb::get(object, "defineProperty");
    jsb::unprotect(object);
    return define;
}

void defineOnFirstUse(JSValueRef define, const char* name, JSValueRef (*make)(), bool absentWhenUndefined) {
    const int index = indexOf(name, make, absentWhenUndefined);
    JSValueRef get = jsb::function(readGlobal, index, define);
    JSValueRef set = jsb::function(writeGlobal, index, define);
    JSValueRef d = jsb::newObject();
    jsb::set(d, "get", get);
    jsb::set(d, "set", set);
    jsb::set(d, "enumerable", jsb::jsc::g_true);
    jsb::set(d, "configurable", jsb::jsc::g_true);
    defineGlobal(define, name, d);
    // The property on the global now keeps both functions alive, so the local protections can go.
    jsb::unprotect(d);
    jsb::unprotect(set);
    jsb::unprotect(get);
}

}  // namespace boot_globals
