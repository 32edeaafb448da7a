// The process's one network endpoint (a server or a client) and the launch settings.
#include <net/cnet.h>

#include <core/env.h>
#include <core/log.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "address.h"
#include "client.h"
#include "server.h"

namespace {

/// A record of the last pump with its own copy of the payload.
struct Stored {
    cnetRecord record;
    std::vector<uint8_t> payload;
};

std::string g_launchRole;
std::string g_launchAddress;
int g_launchPort = 0;
int g_launchMaxClients = 0;

cnetServer* g_server = nullptr;
cnetClient* g_client = nullptr;
/// Servers let go while some client still owes acknowledgements: updated once per frame
/// (cnetEndpointService) until none does, or taken back by a listen on the same address.
std::vector<cnetServer*> g_retired;
bool g_init = false;
std::vector<Stored> g_records;
std::vector<cnetRecord> g_view;

bool ensureLibrary() {
    if (!g_init) g_init = cnetInit();
    if (!g_init) pkgPrintf("[net] cnetInit failed\n");
    return g_init;
}

/// Lets the server go without waiting for its clients (the frame goes on): what send accepted still
/// reaches each client that acknowledges it, while the others are dropped at their close wait.
void endServer() {
    if (!g_server) return;
    cnetServer* server = std::exchange(g_server, nullptr);
    if (!net::serverRetire(server)) {
        try {
            g_retired.push_back(server);
            return;
        } catch (const std::exception&) {
            // No room to keep it: it waits here instead.
        }
    }
    cnetServerDestroy(server);
}

/// A retired server bound to the address a listen asks for, taken back for maxClients; retired
/// servers on the same port that cannot be (another address, too few peers) are closed first, with
/// their wait, so that the port is free.
cnetServer* takeRetired(const char* address, int maxClients) {
    ENetAddress wanted{};
    if (!net::parseAddress(address, wanted)) return nullptr;
    cnetServer* taken = nullptr;
    for (auto it = g_retired.begin(); it != g_retired.end();) {
        const ENetAddress bound = net::serverBinding(*it);
        if (bound.port != wanted.port) {
            ++it;
            continue;
        }
        cnetServer* server = *it;
        it = g_retired.erase(it);
        if (!taken && bound.host == wanted.host && net::serverReopen(server, maxClients)) taken = server;
        else cnetServerDestroy(server);
    }
    return taken;
}

void endClient() {
    cnetClientDestroy(g_client);
    g_client = nullptr;
}

void onRecord(void*, const cnetRecord* record) {
    Stored stored{*record, {}};
    if (record->kind == CNET_RECORD_MESSAGE && record->size > 0 && record->data)
        stored.payload.assign(record->data, record->data + record->size);
    g_records.push_back(std::move(stored));
}

/// The bind address of a listening server: VUVOZI_NET_BIND (an IPv4 address) when set, else every
/// interface; empty, with an error line, when the variable holds anything else (a typo must not
/// widen what the server exposes) or a broadcast or multicast address (it binds, yet no client
/// can connect to it).
std::string bindHost() {
    const char* text = core::envValue("VUVOZI_NET_BIND");
    if (!text || !*text) return "0.0.0.0";
    ENetAddress probe{};
    if (!net::parseAddress((std::string(text) + ":1").c_str(), probe) || net::isBroadcastOrMulticast(probe.host)) {
        pkgLogf(3, "[net] not listening: VUVOZI_NET_BIND='%s' (want an IPv4 address such as 127.0.0.1)", text);
        return {};
    }
    return text;
}

}  // namespace

extern "C" {

void cnetSetLaunch(const char* role, const char* address, int port, int maxClients) {
    g_launchRole = role ? role : "";
    g_launchAddress = address ? address : "";
    g_launchPort = port;
    g_launchMaxClients = maxClients;
}

int cnetGetLaunch(cnetLaunch* launch) {
    if (g_launchRole.empty() || !launch) return 0;
    launch->role = g_launchRole.c_str();
    launch->address = g_launchAddress.c_str();
    launch->port = g_launchPort;
    launch->maxClients = g_launchMaxClients;
    return 1;
}

bool cnetListen(int port, int maxClients) {
    if (!ensureLibrary()) return false;
    endServer();
    endClient();
    const std::string host = bindHost();
    if (host.empty()) return false;
    const int limit = std::clamp(maxClients, 1, CNET_MAX_CLIENTS);
    char address[64];
    snprintf(address, sizeof address, "%s:%d", host.c_str(), port);
    // A world that listens again right after a swap gets the socket its last server still closes on.
    g_server = takeRetired(address, limit);
    if (!g_server) g_server = cnetServerCreate(address, limit, nullptr);
    if (!g_server) return false;
    pkgPrintf("[net] listening on %s (max %d)\n", address, limit);
    return true;
}

bool cnetConnect(const char* address) {
    if (!ensureLibrary() || !address) return false;
    endServer();
    endClient();
    uint64_t clientId = 0;
    cnetRandomBytes(reinterpret_cast<uint8_t*>(&clientId), sizeof clientId);
    g_client = cnetClientCreate();
    if (g_client && cnetClientConnect(g_client, address, clientId, nullptr)) {
        pkgPrintf("[net] connecting to %s\n", address);
        return true;
    }
    endClient();
    return false;
}

void cnetDisconnect(void) {
    if (g_client) cnetClientDisconnect(g_client);
    endServer();
}

void cnetKick(int client) {
    if (g_server) cnetServerDisconnect(g_server, client);
}

bool cnetSendBytes(int client, int channel, const uint8_t* data, int size) {
    if (g_server) return cnetServerSend(g_server, client, channel, data, size);
    if (g_client) return cnetClientSend(g_client, channel, data, size);
    return false;
}

int cnetPump(void) {
    g_records.clear();
    g_view.clear();
    try {
        if (g_server) {
            cnetServerUpdate(g_server);
            cnetServerReceive(g_server, onRecord, nullptr);
        } else if (g_client) {
            cnetClientUpdate(g_client);
            cnetClientReceive(g_client, onRecord, nullptr);
        }
        g_view.reserve(g_records.size());
    } catch (const std::exception& e) {
        // Records that could not be kept are lost; those kept are still handed out.
        pkgLogf(3, "[net] cnetPump: %s", e.what());
    }
    g_view.resize(std::min(g_view.capacity(), g_records.size()));
    for (size_t i = 0; i < g_view.size(); ++i) {
        const Stored& s = g_records[i];
        cnetRecord& view = g_view[i];
        view = s.record;
        view.size = static_cast<uint32_t>(s.payload.size());
        view.data = s.payload.empty() ? nullptr : s.payload.data();
    }
    return static_cast<int>(g_view.size());
}

const cnetRecord* cnetPolled(int index) {
    if (index < 0 || static_cast<size_t>(index) >= g_view.size()) return nullptr;
    return &g_view[static_cast<size_t>(index)];
}

int cnetMode(void) { return g_server ? 2 : g_client ? 1 : 0; }

int cnetState(void) {
    if (g_server) return CNET_STATE_CONNECTED;
    if (g_client) return cnetClientState(g_client);
    return CNET_STATE_DISCONNECTED;
}

int cnetStatsOf(int client, cnetStats* stats) {
    if (!stats) return 0;
    *stats = cnetStats{};
    cnetInfo info{};
    bool ok = false;
    if (g_server) ok = cnetServerClientInfo(g_server, client, &info);
    else if (g_client) ok = cnetClientInfo(g_client, &info);
    if (!ok) return 0;
    stats->rtt = info.rtt;
    stats->packetLoss = info.packetLoss;
    stats->sentKbps = info.sentKbps;
    stats->receivedKbps = info.receivedKbps;
    return 1;
}

void cnetSimulate(float latencyMs, float jitterMs, float packetLossPercent) {
    if (g_server) cnetServerSimulate(g_server, latencyMs, jitterMs, packetLossPercent);
    if (g_client) cnetClientSimulate(g_client, latencyMs, jitterMs, packetLossPercent);
}

const char* cnetReasonString(int code, int isServer) {
    return isServer ? cnetServerReasonString(code) : cnetClientReasonString(code);
}

void cnetEndpointClose(void) {
    endServer();
    endClient();
}

void cnetEndpointService(void) {
    net::settleClientLinks();
    for (size_t i = 0; i < g_retired.size();) {
        if (!net::serverSettle(g_retired[i])) {
            ++i;
            continue;
        }
        cnetServerDestroy(g_retired[i]);
        g_retired.erase(g_retired.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void cnetEndpointShutdown(void) {
    cnetEndpointClose();
    // The process ends: the clients still owing acknowledgements get the rest of their close wait.
    for (cnetServer* server : g_retired) cnetServerDestroy(server);
    g_retired.clear();
    net::endClientLinks();
    std::vector<Stored>().swap(g_records);
    std::vector<cnetRecord>().swap(g_view);
    if (g_init) {
        cnetShutdown();
        g_init = false;
    }
}

}  // extern "C"
