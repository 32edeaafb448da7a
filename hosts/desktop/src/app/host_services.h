#pragma once
// Host core glue: fills the host-service table, registers the start-up callbacks and stops the
// host services in order at shutdown.
struct HostServices;

namespace host_services {

struct InstallOptions {
    bool persist = true;
};

void fill(HostServices& services, const InstallOptions& options);
void installCallbacks();
void shutdown();

}  // namespace host_services
