/*
 * Connects the runtime's service table to the host's fetch, file, storage, socket and named
 * services, sets up the device cache, and stops it all at the end. fill() needs the storage scope
 * to be set already, because the default cache folder is named after it. Small adapters pass the
 * runtime's service calls on to the registry. shutdown() saves first and stops the IO pool last.
 */
#include "app/host_services.h"

#include <net/net.h>
#include <runtime/bind_storage.h>
#include <runtime/device_cache.h>
#include <core/env.h>
#include <core/log.h>
#include <runtime/runtime.h>
#include <vuvozi/host.gen.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/files/file_service.h"
#include "services/http/http_client.h"
#include "services/http/request_text.h"
#include "services/io_pool.h"
#include "app/launch.h"
#include "platform/platform.h"
#include "services/plugins/plugin_loader.h"
#include "services/resources.h"
#include "services/storage.h"
#include "services/plugins/service_registry.h"
#include "services/websocket/websocket_client.h"

namespace host_services {
namespace {

NuValue getArgv_cb(void*, size_t, const NuValue*) { return NuValue(launch::url()); }

// VUVOZI_CACHE_DIR, else (with persistent storage) the user data folder's cache for this scope;
// VUVOZI_CACHE_MB megabytes (512), 0 or less for none.
void configureDeviceCache(bool persist) {
    const char* dirEnv = core::envValue("VUVOZI_CACHE_DIR");
    std::string dir;
    // An empty VUVOZI_CACHE_DIR counts as unset. A folder named there is used even when storage
    // does not persist; otherwise dir stays empty and no cache is set up.
    if (dirEnv && *dirEnv) dir = dirEnv;
    else if (persist) dir = platform::userDataDir() + "/cache/" + storage::scopeDir();
    const char* mbEnv = core::envValue("VUVOZI_CACHE_MB");
    long mb = 512;
    if (mbEnv && *mbEnv && !launch::readInt(mbEnv, LONG_MIN, LONG_MAX, mb)) {
        launch::warnIgnoredEnv("VUVOZI_CACHE_MB", mbEnv, "a whole number of megabytes, 0 or less for no cache");
        // Set again in case readInt() changed mb before it refused the text.
        mb = 512;
    }
    if (dir.empty() || mb <= 0) return;
    // Keeps the shift to bytes below from overflowing an int64_t. The default of 512 MB becomes
    // 512 x 1,048,576 = 536,870,912 bytes.
    mb = std::min<long>(mb, INT64_MAX >> 20);
    // Earlier releases kept a copy under the URL as the script gave it; fetches now name it as it
    // goes out.
    const size_t rekeyed = cache::rekeyCopies(dir, [](const std::string& url, std::string& key) {
        std::string why;
        return http::browserUrl(url, key, why);
    });
    if (rekeyed > 0)
        pkgLogf(1, "[desktop] device cache: %zu cop%s of an earlier release carried over to the URL%s as sent",
                rekeyed, rekeyed == 1 ? "y" : "ies", rekeyed == 1 ? "" : "s");
    pkgCacheConfigure(dir.c_str(), static_cast<int64_t>(mb) << 20);
    pkgPrintf("[desktop] device cache: %s (%ld MB)\n", dir.c_str(), mb);
}

}  // namespace

HostSocket g_socket;
HostService g_service;

bool onServiceSupported(const char* name) { return services::isRegistered(name ? name : ""); }
int32_t onServiceOpen(const char* name, const char* params, HostCell cell) { return services::open(name, params, cell); }
void onServiceCall(int32_t id, const char* method, const NuValue* args, HostCell onOk, HostCell onErr) {
    // A call without arguments passes on a default NuValue, so the registry does not have to deal
    // with a null pointer.
    services::callMethod(id, method, args ? *args : NuValue(), onOk, onErr);
}
void onServiceClose(int32_t id) { services::close(id); }

void fill(HostServices& services, const InstallOptions& options) {
    services.fetch = resources::table();
    services.files = files::table();
    g_socket.send = ws_send;
    g_socket.open = ws_open;
    g_socket.close = ws_close;
    services.socket = &g_socket;
    // Without persistence the storage field is left as the caller set it; hostMain passes a zeroed
    // table.
    if (options.persist) {
        services.storage = storage::table();
        pkgPrintf("[desktop] localStorage: %s\n", storage::dir().c_str());
        storage::removeStaleTemporaries();
    }
    configureDeviceCache(options.persist);
    g_service.supported = onServiceSupported;
    g_service.open = onServiceOpen;
    g_service.close = onServiceClose;
    g_service.call = onServiceCall;
    services.service = &g_service;
}

void installCallbacks() { registerCallback("_vuvoziApp.getArgv", getArgv_cb, 0, nullptr); }

void shutdown() {
    // The frame loop ended: a change made in its last frame has not been saved yet.
    storageFlush();
    // Stopped after the flush, so the last changes are handed over first.
    storage::stopWriter();
    netShutdown();
    ws_shutdownAll();
    services::shutdown();
    plugins::unloadAll();
    files::flush();
    httpStop();
    // A transfer may post its answer to the pool, so the pool has to outlast the HTTP client.
    ioStop();
}

}  // namespace host_services
