#include "hostcore.h"

#include <net/net.h>
#include <runtime/bind_storage.h>
#include <runtime/log.h>
#include <runtime/runtime.h>
#include <vuvozi/host.gen.h>

#include "files.h"
#include "io.h"
#include "launch.h"
#include "storage.h"

namespace hostcore {
namespace {

NuValue getArgv_cb(void*, size_t, const NuValue*) { return NuValue(launch::url()); }

}  // namespace

void fill(HostServices& services, const InstallOptions& options) {
    services.files = files::table();
    if (options.persist) {
        services.storage = storage::table();
        pkgPrintf("[desktop] localStorage: %s\n", storage::dir().c_str());
    }
}

void installCallbacks() { registerCallback("_vuvoziApp.getArgv", getArgv_cb, 0, nullptr); }

void shutdown() {
    // The frame loop ended: a change made in its last frame has not been saved yet.
    storageFlush();
    netShutdown();
    files::flush();
    ioStop();
}

}  // namespace hostcore
