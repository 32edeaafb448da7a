#include "hostcore.h"

#include <net/net.h>
#include <runtime/runtime.h>

#include "io.h"
#include "launch.h"

namespace hostcore {
namespace {

NuValue getArgv_cb(void*, size_t, const NuValue*) { return NuValue(launch::url()); }

}  // namespace

void fill(HostServices&, const InstallOptions&) {}

void installCallbacks() { registerCallback("_vuvoziApp.getArgv", getArgv_cb, 0, nullptr); }

void shutdown() {
    netShutdown();
    ioStop();
}

}  // namespace hostcore
