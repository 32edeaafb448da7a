#include "services/plugins/service_registry.h"

#include <runtime/dispatch.h>
#include <runtime/jsb.h>
#include <core/log.h>

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace services {
namespace {

struct Live {
    int64_t eventCell = 0;
    std::unique_ptr<ServiceInstance> instance;
};

// The module's state, reset by its shutdown; members keep the names the design gives this state.
struct Registry {
    // Registrations happen on the main thread while plugins load and are only read afterwards, so
    // the factory table needs no lock.
    std::map<std::string, Factory> g_factories;
    std::unordered_map<int, Live> g_sessions;
    int g_nextId = 1;  // not reset by shutdown: a session id is never reused in a process
    std::mutex g_mx;   // guards g_sessions and g_nextId
};

Registry& registry() {
    static Registry r;
    return r;
}

void emitLocked(const Live& live, NuValue::Array args) {
    // The listener cell is freed through the queue only after the session left the table, so it
    // outlives every event posted here.
    if (jsb::HeapCell* cell = jsb::intToCell(live.eventCell)) dispatchBorrowedCall(&cell->value, std::move(args));
}

void emitArgs(int id, NuValue::Array args) {
    std::lock_guard<std::mutex> lock(registry().g_mx);
    auto it = registry().g_sessions.find(id);
    if (it != registry().g_sessions.end()) emitLocked(it->second, std::move(args));
}

}  // namespace

void registerService(const std::string& name, Factory factory) {
    auto it = registry().g_factories.find(name);
    if (it != registry().g_factories.end()) {
        pkgPrintf("[svc] WARNING: registerService(\"%s\") replaces an existing registration\n", name.c_str());
        it->second = std::move(factory);
    } else {
        registry().g_factories.emplace(name, std::move(factory));
    }
    pkgPrintf("[svc] service registered: \"%s\"\n", name.c_str());
}

bool isRegistered(const std::string& name) { return registry().g_factories.count(name) != 0; }

int open(const char* name, const char* configJson, int64_t eventCell) {
    const std::string service = name ? name : "";
    auto it = registry().g_factories.find(service);
    if (it == registry().g_factories.end()) return -1;
    int id;
    {
        std::lock_guard<std::mutex> lock(registry().g_mx);
        id = registry().g_nextId++;
    }
    std::unique_ptr<ServiceInstance> instance = it->second(id, configJson ? configJson : "{}");
    if (!instance) {
        pkgPrintf("[svc] ERROR: factory for \"%s\" returned no instance\n", service.c_str());
        return -1;
    }
    std::lock_guard<std::mutex> lock(registry().g_mx);
    registry().g_sessions[id] = Live{eventCell, std::move(instance)};
    return id;
}

void callMethod(int id, const char* method, const NuValue& args, int64_t onResolve, int64_t onReject) {
    ServiceInstance* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry().g_mx);
        auto it = registry().g_sessions.find(id);
        if (it != registry().g_sessions.end()) instance = it->second.instance.get();
    }
    // Sessions are closed on the main thread only, so the instance stays alive during the call.
    if (instance) {
        instance->call(method ? method : "", args, onResolve, onReject);
        return;
    }
    dispatchHeapCall(onReject, NuValue::Array{NuValue("service session #" + std::to_string(id) + " is not open")});
    jsFree(onResolve);
}

void close(int id) {
    Live live;
    {
        std::lock_guard<std::mutex> lock(registry().g_mx);
        auto it = registry().g_sessions.find(id);
        if (it == registry().g_sessions.end()) return;
        live = std::move(it->second);
        registry().g_sessions.erase(it);
    }
    live.instance.reset();
    jsFree(live.eventCell);
}

void emit(int id, const char* eventName) { emitArgs(id, NuValue::Array{NuValue(eventName)}); }

void emit(int id, const char* eventName, NuValue payload) {
    emitArgs(id, NuValue::Array{NuValue(eventName), std::move(payload)});
}

void releaseAll() {
    for (;;) {
        int id;
        {
            std::lock_guard<std::mutex> lock(registry().g_mx);
            if (registry().g_sessions.empty()) return;
            id = registry().g_sessions.begin()->first;
        }
        close(id);
    }
}

void shutdown() {
    releaseAll();
    registry().g_factories.clear();
}

}  // namespace services
