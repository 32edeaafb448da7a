// The calls the host makes into the multiplayer layer at start-up, world swap and shutdown.
#include <net/net.h>

#include <net/cnet.h>

void setNetLaunch(const char* role, const char* connect, int port, int maxClients) {
    cnetSetLaunch(role, connect, port, maxClients);
}

void netShutdownWorld() { cnetEndpointClose(); }

void netShutdown() { cnetEndpointShutdown(); }
