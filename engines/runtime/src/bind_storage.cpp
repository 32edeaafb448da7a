#include <runtime/bind_storage.h>

#include <runtime/host.h>
#include <runtime/jsb.h>
#include <runtime/runtime.h>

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

JSValueRef get(const jsb::Args& a) {
    jsb::Str key(a.ctx, a[0]);
    const std::string* value = storage::scriptStore().get(table(), key.c_str());
    return value ? jsb::makeString(*value) : jsb::jsc::g_null;
}

JSValueRef set(const jsb::Args& a) {
    jsb::Str key(a.ctx, a[0]);
    jsb::Str value(a.ctx, a[1]);
    storage::scriptStore().set(table(), key.c_str(), value.c_str());
    scheduleNextTick(saveStorage);
    return nullptr;
}

JSValueRef remove(const jsb::Args& a) {
    jsb::Str key(a.ctx, a[0]);
    storage::scriptStore().remove(table(), key.c_str());
    scheduleNextTick(saveStorage);
    return nullptr;
}

JSValueRef select(const jsb::Args& a) {
    jsb::Str name(a.ctx, a[0]);
    storage::scriptStore().select(table(), name.c_str());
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

JSValueRef secureGet(const jsb::Args& a) {
    HostCell ok = 0, err = 0;
    if (!takeCallbacks(a, 1, 3, "_vuvoziStorage.secureGet: onComplete and onReject must be functions", ok, err))
        return jsb::jsc::exceptionValue();
    jsb::Str key(a.ctx, a[0]);
    table()->secureGet(storage::scriptStore().name().c_str(), key.c_str(), ok, err);
    return nullptr;
}

JSValueRef secureSet(const jsb::Args& a) {
    HostCell ok = 0, err = 0;
    if (!takeCallbacks(a, 2, 4, "_vuvoziStorage.secureSet: onComplete and onReject must be functions", ok, err))
        return jsb::jsc::exceptionValue();
    jsb::Str key(a.ctx, a[0]);
    jsb::Str value(a.ctx, a[1]);
    table()->secureSet(storage::scriptStore().name().c_str(), key.c_str(), value.c_str(), ok, err);
    return nullptr;
}

JSValueRef secureRemove(const jsb::Args& a) {
    HostCell ok = 0, err = 0;
    if (!takeCallbacks(a, 1, 3, "_vuvoziStorage.secureRemove: onComplete and onReject must be functions", ok,
                       err))
        return jsb::jsc::exceptionValue();
    jsb::Str key(a.ctx, a[0]);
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
