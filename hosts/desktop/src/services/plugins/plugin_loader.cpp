#include "services/plugins/plugin_loader.h"

#include <runtime/dispatch.h>
#include <core/env.h>
#include <core/log.h>
#include <runtime/runtime.h>
#include <vorpane/plugin.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/platform.h"
#include "services/plugins/elf_check.h"
#include "services/plugins/service_registry.h"

// The host's side of a script method call: lives on the host's stack for one call.
struct VorpaneMethodCall {
    bool answered = false;
    std::string result;
};

namespace plugins {
namespace {

namespace fs = std::filesystem;

struct Loaded {
    std::string path;
    std::string fileName;
    void* library = nullptr;
    VorpanePluginUnloadFn unload = nullptr;  // null when absent or the plugin is disabled
    VorpaneHostApi api{};
    std::string hostDir;
    std::string appDir;
};

struct Kind {
    std::string name;
    const VorpaneServiceVTable* vtable;
    void* user;
};

struct Pending {
    int64_t onResolve;
    int64_t onReject;
};

struct MethodRecord {
    std::string path;
    VorpaneMethodFn fn;
    void* user;
};

// The module's state, reset by its shutdown; members keep the names the design gives this state.
struct LoaderState {
    // Records are only appended (main thread, while loading) until unloadAll; the deques keep their
    // addresses stable for the api records and the any-thread log function.
    std::deque<Loaded> g_loaded;
    std::mutex g_loadedMx;  // guards g_loaded's size for readers on other threads
    std::atomic<Loaded*> g_current{nullptr};
    std::deque<MethodRecord> g_methods;
    std::map<std::pair<int, uint64_t>, Pending> g_pending;
    std::mutex g_pendMx;  // guards g_pending
    std::atomic<uint64_t> g_nextCall{1};  // not reset: a late answer never meets a newer call
    // Records of plugins already unloaded: a plugin may still hold pointers into its record (the
    // api, its strings) and its library stays mapped, so the records live until the process ends.
    // Whole deques are moved, which keeps every element's address.
    std::vector<std::deque<Loaded>> retiredLoaded;
    std::vector<std::deque<MethodRecord>> retiredMethods;
};

LoaderState& state() {
    static LoaderState s;
    return s;
}

/// The plugin a host function was called by: the one whose entry point is running, else the only
/// one, else none can be told.
std::string callerName() {
    if (Loaded* current = state().g_current.load()) return current->fileName;
    std::lock_guard<std::mutex> lock(state().g_loadedMx);
    return state().g_loaded.size() == 1 ? state().g_loaded.front().fileName : "plugin";
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::optional<Pending> takePending(int sessionId, uint64_t callId) {
    std::lock_guard<std::mutex> lock(state().g_pendMx);
    auto it = state().g_pending.find({sessionId, callId});
    if (it == state().g_pending.end()) return std::nullopt;
    Pending p = it->second;
    state().g_pending.erase(it);
    return p;
}

void rejectWith(const Pending& p, std::string message) {
    dispatchHeapCall(p.onReject, NuValue::Array{NuValue(std::move(message))});
    jsFree(p.onResolve);
}

/// One open session of a plugin service.
class CSession final : public services::ServiceInstance {
public:
    CSession(std::shared_ptr<Kind> kind, void* handle, int sessionId)
        : mKind(std::move(kind)), mHandle(handle), mSessionId(sessionId) {}
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    ~CSession() override {
        if (mKind->vtable->close) mKind->vtable->close(mKind->user, mHandle, mSessionId);
        std::vector<Pending> waiting;
        {
            std::lock_guard<std::mutex> lock(state().g_pendMx);
            // Keys order by (session, call id): this session's entries are one run in call-id order.
            auto it = state().g_pending.lower_bound({mSessionId, 0});
            while (it != state().g_pending.end() && it->first.first == mSessionId) {
                waiting.push_back(it->second);
                it = state().g_pending.erase(it);
            }
        }
        for (const Pending& p : waiting) rejectWith(p, "service session closed");
    }

    void call(const std::string& method, const NuValue& args, int64_t onResolve, int64_t onReject) override {
        const uint64_t callId = state().g_nextCall.fetch_add(1);
        {
            // Stored before the plugin is asked, so it may answer from inside call.
            std::lock_guard<std::mutex> lock(state().g_pendMx);
            state().g_pending[{mSessionId, callId}] = Pending{onResolve, onReject};
        }
        if (!mKind->vtable->call) {
            if (auto p = takePending(mSessionId, callId))
                rejectWith(*p, "service \"" + mKind->name + "\" has no call handler");
            return;
        }
        std::string json;
        services::toJson(json, args);
        mKind->vtable->call(mKind->user, mHandle, mSessionId, callId, method.c_str(), json.c_str());
    }

private:
    std::shared_ptr<Kind> mKind;
    void* mHandle;
    int mSessionId;
};

// ---- host functions handed to plugins

void hostLog(VorpaneLogLevel level, const char* message) {
    const char* prefix = level == VORPANE_LOG_WARNING ? "WARNING: " : level == VORPANE_LOG_ERROR ? "ERROR: " : "";
    pkgPrintf("[plugin:%s] %s%s\n", callerName().c_str(), prefix, message ? message : "");
}

int hostRegisterService(const char* name, const VorpaneServiceVTable* vtable, void* user) {
    if (!name || !*name || !vtable || !vtable->open) {
        pkgPrintf("[plugin:%s] ERROR: register_service: name and vtable.open are required\n", callerName().c_str());
        return 1;
    }
    if (services::isRegistered(name)) {
        pkgPrintf("[plugin:%s] ERROR: register_service(\"%s\"): name already registered \u2014 refused\n",
                  callerName().c_str(), name);
        return 2;
    }
    auto kind = std::make_shared<Kind>(Kind{name, vtable, user});
    services::registerService(name, [kind](int sessionId, const std::string& config) -> std::unique_ptr<services::ServiceInstance> {
        void* handle = kind->vtable->open(kind->user, sessionId, config.c_str());
        if (!handle) return nullptr;
        return std::make_unique<CSession>(kind, handle, sessionId);
    });
    return 0;
}

void hostServiceResolve(int sessionId, uint64_t callId, const char* resultJson) {
    auto p = takePending(sessionId, callId);
    if (!p) return;
    NuValue::Array args;
    if (resultJson && *resultJson) args.emplace_back(NuJson{resultJson});
    dispatchHeapCall(p->onResolve, std::move(args));
    jsFree(p->onReject);
}

void hostServiceReject(int sessionId, uint64_t callId, const char* message) {
    auto p = takePending(sessionId, callId);
    if (!p) return;
    dispatchHeapCall(p->onReject, NuValue::Array{NuValue(message && *message ? message : "plugin error")});
    jsFree(p->onResolve);
}

void hostServiceEmit(int sessionId, const char* event, const char* payloadJson) {
    if (!event) return;
    if (payloadJson && *payloadJson) services::emit(sessionId, event, NuValue(NuJson{payloadJson}));
    else services::emit(sessionId, event);
}

NuValue methodTrampoline(void* user, size_t argc, const NuValue* args) {
    const auto* record = static_cast<const MethodRecord*>(user);
    std::string json = "[";
    for (size_t i = 0; i < argc; ++i) {
        if (i) json.push_back(',');
        services::toJson(json, args[i]);
    }
    json.push_back(']');
    VorpaneMethodCall call;
    record->fn(record->user, &call, json.c_str());
    return call.answered ? NuValue(std::move(call.result)) : NuValue();
}

int hostRegisterMethod(const char* path, VorpaneMethodFn fn, void* user) {
    if (!fn || !isDottedPath(path)) {
        pkgPrintf("[plugin:%s] ERROR: register_method(\"%s\"): malformed dotted path or null function\n",
                  callerName().c_str(), path ? path : "");
        return 1;
    }
    state().g_methods.push_back(MethodRecord{path, fn, user});
    registerValueCallback(path, methodTrampoline, 0, &state().g_methods.back());
    pkgPrintf("[plugin:%s] method registered: %s\n", callerName().c_str(), path);
    return 0;
}

void hostMethodReturn(VorpaneMethodCall* call, const char* resultJson) {
    if (!call) return;
    call->answered = true;
    call->result = resultJson ? resultJson : "";
}

// ---- loading

/// The ".so" files of a folder, sorted by path; entries whose type cannot be told are passed over.
std::vector<fs::path> listPlugins(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const bool regular = fs::is_regular_file(it->path(), typeError);  // follows symbolic links
        if (typeError || !regular) continue;
        if (lower(it->path().extension().string()) == ".so") found.push_back(it->path());
    }
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return found;
}

/// Opens one library and runs its register entry point; true when it loaded.
bool loadOne(const fs::path& path, const std::string& appDir) {
    const std::string name = path.filename().string();
    if (const std::string why = checkSharedObject(path.string()); !why.empty()) {
        pkgPrintf("[plugin:%s] skipped: %s\n", name.c_str(), why.c_str());
        return false;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        pkgPrintf("[plugin:%s] skipped: %s\n", name.c_str(), why ? why : "dlopen failed");
        return false;
    }
    auto reg = reinterpret_cast<VorpanePluginRegisterFn>(dlsym(library, "vorpane_plugin_register"));
    if (!reg) {
        pkgPrintf("[plugin:%s] not a vorpane plugin (no vorpane_plugin_register) \u2014 ignored\n", name.c_str());
        return false;  // the library stays open: nothing is ever closed
    }
    // Filled before it is published: the log function reads file names from any thread.
    Loaded fresh;
    fresh.path = path.string();
    fresh.fileName = name;
    fresh.library = library;
    fresh.unload = reinterpret_cast<VorpanePluginUnloadFn>(dlsym(library, "vorpane_plugin_unload"));
    fresh.hostDir = platform::exeDir();
    fresh.appDir = appDir;
    Loaded* rec;
    {
        std::lock_guard<std::mutex> lock(state().g_loadedMx);
        rec = &state().g_loaded.emplace_back(std::move(fresh));
    }
    VorpaneHostApi& api = rec->api;
    api.version = VORPANE_HOST_API_VERSION;
    api.size = VORPANE_HOST_API_SIZE;
    api.host_version = "dev";
    api.host_dir = rec->hostDir.c_str();
    api.app_dir = rec->appDir.c_str();
    api.plugin_path = rec->path.c_str();
    api.log = hostLog;
    api.register_service = hostRegisterService;
    api.service_resolve = hostServiceResolve;
    api.service_reject = hostServiceReject;
    api.service_emit = hostServiceEmit;
    api.register_method = hostRegisterMethod;
    api.method_return = hostMethodReturn;

    state().g_current.store(rec);
    const int result = reg(&api);
    state().g_current.store(nullptr);
    if (result != 0) {
        pkgPrintf("[plugin:%s] vorpane_plugin_register returned %d \u2014 plugin disabled\n", name.c_str(), result);
        rec->unload = nullptr;
        return false;
    }
    pkgPrintf("[plugin:%s] loaded (%s)\n", name.c_str(), rec->path.c_str());
    return true;
}

}  // namespace

bool isDottedPath(const char* path) {
    if (!path || !*path) return false;
    bool segmentStart = true;
    for (const char* p = path; *p; ++p) {
        const char c = *p;
        if (c == '.') {
            if (segmentStart) return false;
            segmentStart = true;
            continue;
        }
        const bool digit = c >= '0' && c <= '9';
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        if (!digit && !word) return false;
        if (segmentStart && digit) return false;
        segmentStart = false;
    }
    return !segmentStart;
}

std::vector<std::string> defaultDirs(const std::string& launchDir) {
    std::vector<std::string> dirs;
    if (const char* env = core::envValue("VUVOZI_PLUGIN_DIRS")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            std::string_view piece = rest.substr(0, colon);
            if (!piece.empty()) dirs.emplace_back(piece);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (!launchDir.empty()) dirs.push_back((fs::path(launchDir) / "plugins").string());
    dirs.push_back((fs::path(platform::exeDir()) / "plugins").string());
    return dirs;
}

int loadAll(const std::vector<std::string>& dirs, const std::string& launchDir) {
    std::set<std::string> scanned;
    std::set<std::string> taken;  // lower-case file names
    int loaded = 0;
    for (const std::string& dir : dirs) {
        // Most folders do not exist: they are passed over before their canonical name is worked out.
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        fs::path folder = fs::weakly_canonical(dir, ec);
        if (ec) folder = dir;
        if (!scanned.insert(folder.string()).second) continue;
        for (const fs::path& file : listPlugins(folder)) {
            const std::string name = file.filename().string();
            if (!taken.insert(lower(name)).second) {
                pkgPrintf("[plugin:%s] duplicate in %s \u2014 the earlier one wins\n", name.c_str(), folder.c_str());
                continue;
            }
            if (loadOne(file, launchDir)) ++loaded;
        }
    }
    return loaded;
}

void unloadAll() {
    LoaderState& s = state();
    for (Loaded& rec : s.g_loaded) {
        if (!rec.unload) continue;
        s.g_current.store(&rec);
        rec.unload();
        s.g_current.store(nullptr);
    }
    std::lock_guard<std::mutex> lock(s.g_loadedMx);
    s.retiredLoaded.push_back(std::exchange(s.g_loaded, {}));
    s.retiredMethods.push_back(std::exchange(s.g_methods, {}));
    std::lock_guard<std::mutex> pendLock(s.g_pendMx);
    s.g_pending.clear();
}

}  // namespace plugins
