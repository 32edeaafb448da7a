// The calls the host makes into the multiplayer layer at start-up, world swap and shutdown.
#include <net/net.h>

#include <net/cnet.h>

#include <string>

namespace {

// The launch settings, kept on the host's side too: the host may open the module only later.
struct Launch {
    std::string role, connect;
    int port = 0, maxClients = 0;
    bool isSet = false;
};

Launch& launch() {
    static Launch l;
    return l;
}

}  // namespace

void setNetLaunch(const char* role, const char* connect, int port, int maxClients) {
    Launch& l = launch();
    l = {role ? role : "", connect ? connect : "", port, maxClients, true};
    cnetSetLaunch(role, connect, port, maxClients);
}

void netModuleOpened() {
    const Launch& l = launch();
    if (l.isSet) cnetSetLaunch(l.role.c_str(), l.connect.c_str(), l.port, l.maxClients);
}

void netShutdownWorld() { cnetEndpointClose(); }

void netFrame() { cnetEndpointService(); }

void netShutdown() { cnetEndpointShutdown(); }
