#include <net/net.h>

#include <string>

namespace {
struct Launch {
    std::string role;
    std::string connect;
    int port = 40000;
    int maxClients = 16;
} g_launch;
}  // namespace

void setNetLaunch(const char* role, const char* connect, int port, int maxClients) {
    g_launch.role = role ? role : "";
    g_launch.connect = connect ? connect : "";
    g_launch.port = port;
    g_launch.maxClients = maxClients;
}

void netShutdownWorld() {}
void netShutdown() {}
