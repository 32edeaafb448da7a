#include <runtime/bind_storage.h>

#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/jsb.h>
#include <runtime/runtime.h>
#include <core/log.h>

#include <string>

#include "script_storage.h"

namespace {

const HostStorage* table() { return host()->storage; }

// While the host still writes the store's last save, the next text waits: one is made per write,
// not per frame, and it holds every change made meanwhile.
void saveStorage() {
    storage::ScriptStore& store = storage::scriptStore();
    const HostStorage* t = table();
    if (store.savePending() && t && t->saving && t->saving(store.name().c_str())) {
        scheduleNextTick(saveStorage);
        return;
    }
    store.save(t);
}

// A conversion that throws leaves its exception pending and gives the text ""; the method goes on
// with that text and returns normally, as every host-service method does.
//
// Keys and store names are kept apart exactly: one holding NUL or a lone surrogate (which would
// meet another once made UTF-8) is refused with one line. Values are data, kept whole.

std::string_view view(const jsb::Str& s) { return {s.c_str(), s.length}; }

bool refusedKey(const jsb::Str& key, const char* call) { return !jsb::refuseName(key, call, "key", true).empty(); }

JSValueRef get(const jsb::Args& a) {
    jsb::Str key(a.ctx, a[0]);
    if (refusedKey(key, "_vuvoziStorage.get")) return jsb::jsc::g_null;
    const std::string* value = storage::scriptStore().get(table(), view(key));
    return value ? jsb::makeString(*value) : jsb::jsc::g_null;
}

JSValueRef set(const jsb::Args& a) {
    jsb::Str key(a.ctx, a[0]);
    jsb::Str value(a.ctx, a[1]);
    if (refusedKey(key, "_vuvoziStorage.set")) return nullptr;
    storage::scriptStore().set(table(), view(key), view(value));
    scheduleNextTick(saveStorage);
    return nullptr;
}

JSValueRef remove(const jsb::Args& a) {
    jsb::Str key(a.ctx, a[0]);
    if (refusedKey(key, "_vuvoziStorage.remove")) return nullptr;
    storage::scriptStore().remove(table(), view(key));
    scheduleNextTick(saveStorage);
    return nullptr;
}

// A store is a file named after its store name: a name made only of full stops (or none) names
// no file of its own, so it is refused with the names C would cut.
JSValueRef select(const jsb::Args& a) {
    jsb::Str name(a.ctx, a[0]);
    if (!jsb::refuseName(name, "_vuvoziStorage.select", "store name", true).empty()) return nullptr;
    if (view(name).find_first_not_of('.') == std::string_view::npos) {
        pkgLogf(3, "_vuvoziStorage.select: the store name '%s' names no file of its own (a name needs a character "
                   "other than '.')",
                name.c_str());
        return nullptr;
    }
    storage::scriptStore().select(table(), view(name));
    return nullptr;
}

// The secure methods hand the host two cells and answer nothing themselves.
bool takeCallbacks(const jsb::Args& a, size_t first, size_t minCount, const char* message, HostCell& ok,
                   HostCell& err) {
    if (a.count < minCount || !jsb::isFunction(a[first]) || !jsb::isFunction(a[first + 1])) {
        jsb::throwType(message);
        return false;
    }
    ok = jsb::cellToInt(a.callback(first));
    err = jsb::cellToInt(a.callback(first + 1));
    return true;
}

/// A refused key of a secure method: onReject(Error(line)) on a later frame.
bool rejectedKey(const jsb::Str& key, const char* call, HostCell ok, HostCell err) {
    std::string line = jsb::refuseName(key, call, "key", true);
    if (line.empty()) return false;
    dispatchHeapCall(err, {NuValue(NuError{std::move(line)})});
    jsFree(ok);
    return true;
}

JSValueRef secureGet(const jsb::Args& a) {
    HostCell ok = 0, err = 0;
    if (!takeCallbacks(a, 1, 3, "_vuvoziStorage.secureGet: onComplete and onReject must be functions", ok, err))
        return jsb::jsc::exceptionValue();
    jsb::Str key(a.ctx, a[0]);
    if (rejectedKey(key, "_vuvoziStorage.secureGet", ok, err)) return nullptr;
    table()->secureGet(storage::scriptStore().name().c_str(), key.c_str(), ok, err);
    return nullptr;
}

JSValueRef secureSet(const jsb::Args& a) {
    HostCell ok = 0, err = 0;
    if (!takeCallbacks(a, 2, 4, "_vuvoziStorage.secureSet: onComplete and onReject must be functions", ok, err))
        return jsb::jsc::exceptionValue();
    jsb::Str key(a.ctx, a[0]);
    jsb::Str value(a.ctx, a[1]);
    if (rejectedKey(key, "_vuvoziStorage.secureSet", ok, err)) return nullptr;
    table()->secureSet(storage::scriptStore().name().c_str(), key.c_str(), value.c_str(), ok, err);
    return nullptr;
}

JSValueRef secureRemove(const jsb::Args& a) {
    HostCell ok = 0, err = 0;
    if (!takeCallbacks(a, 1, 3, "_vuvoziStorage.secureRemove: onComplete and onReject must be functions", ok,
                       err))
        return jsb::jsc::exceptionValue();
    jsb::Str key(a.ctx, a[0]);
    if (rejectedKey(key, "_vuvoziStorage.secureRemove", ok, err)) return nullptr;
    table()->secureRemove(storage::scriptStore().name().c_str(), key.c_str(), ok, err);
    return nullptr;
}

const jsb::Entry storage_custom[] = {
    {"get", 1, jsb::trampoline<get>, nullptr},
    {"set", 2, jsb::trampoline<set>, nullptr},
    {"remove", 1, jsb::trampoline<remove>, nullptr},
    {"select", 1, jsb::trampoline<select>, nullptr},
};

const jsb::Entry storage_secure[] = {
    {"secureGet", 3, jsb::trampoline<secureGet>, nullptr},
    {"secureSet", 4, jsb::trampoline<secureSet>, nullptr},
    {"secureRemove", 3, jsb::trampoline<secureRemove>, nullptr},
};

}  // namespace

void host_storage_custom(JSValueRef object) {
    jsb::install(object, storage_custom);
    const HostStorage* t = table();
    if (t && t->secureGet && t->secureSet && t->secureRemove) jsb::install(object, storage_secure);
}

void storageFlush() {
    // Nothing pending means no script touched the store, and host() may not even be installed.
    if (storage::scriptStore().savePending()) storage::scriptStore().save(table());
}
