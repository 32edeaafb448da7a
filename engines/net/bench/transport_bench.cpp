// The transport's hot paths: a server frame with 64 busy clients, and messages per second through
// one connection against the bare transport library doing the same.
#include <net/cnet.h>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "net_fixture.h"

namespace {

constexpr int kMessageSize = 100;
constexpr int kBatch = 100;  // messages sent per frame in the throughput runs

void ignore(void*, const cnetRecord*) {}

struct Counter {
    int64_t messages = 0;
    static void onRecord(void* user, const cnetRecord* r) {
        if (r->kind == CNET_RECORD_MESSAGE) ++static_cast<Counter*>(user)->messages;
    }
};

/// A server with connected clients; torn down with the benchmark.
struct Room {
    std::string address = nettest::loopback(nettest::freeUdpPort());
    cnetServer* server = nullptr;
    std::vector<cnetClient*> clients;

    explicit Room(int count) {
        cnetInit();
        cnetSetLogLevel(0);
        server = cnetServerCreate(address.c_str(), CNET_MAX_CLIENTS, nullptr);
        for (int i = 0; i < count; ++i) {
            clients.push_back(cnetClientCreate());
            cnetClientConnect(clients.back(), address.c_str(), static_cast<uint64_t>(i + 1), nullptr);
        }
        nettest::Pump pump(server, clients);
        pump.until([&] { return cnetServerNumClients(server) == count; }, 10.0);
    }
    ~Room() {
        for (cnetClient* c : clients) cnetClientDestroy(c);
        cnetServerDestroy(server);
        cnetShutdown();
    }
};

// One frame at 60 Hz: every client sends one 100-byte message (60 per second each), and the
// server updates and receives. Only the server's part is timed (goal: under 0.5 ms).
void BM_ServerFrame(benchmark::State& state) {
    Room room(static_cast<int>(state.range(0)));
    if (cnetServerNumClients(room.server) != state.range(0)) {
        state.SkipWithError("clients did not connect");
        return;
    }
    const std::vector<uint8_t> payload = nettest::pattern(kMessageSize);
    Counter received;
    for (auto _ : state) {
        for (cnetClient* c : room.clients) {
            cnetClientSend(c, 0, payload.data(), kMessageSize);
            cnetClientUpdate(c);
            cnetClientReceive(c, ignore, nullptr);
        }
        const auto start = std::chrono::steady_clock::now();
        cnetServerUpdate(room.server);
        cnetServerReceive(room.server, Counter::onRecord, &received);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["messages"] = static_cast<double>(received.messages);
}
BENCHMARK(BM_ServerFrame)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Reliable 100-byte messages through one connection, in batches of 100 per frame.
void BM_ThroughputCnet(benchmark::State& state) {
    Room room(1);
    cnetClient* client = room.clients[0];
    const std::vector<uint8_t> payload = nettest::pattern(kMessageSize);
    Counter received;
    int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            if (cnetClientSend(client, 0, payload.data(), kMessageSize)) ++sent;
        cnetClientUpdate(client);
        cnetServerUpdate(room.server);
        cnetServerReceive(room.server, Counter::onRecord, &received);
        cnetClientReceive(client, ignore, nullptr);
    }
    while (received.messages < sent) {
        cnetClientUpdate(client);
        cnetServerUpdate(room.server);
        cnetServerReceive(room.server, Counter::onRecord, &received);
    }
    state.SetItemsProcessed(received.messages);
}
BENCHMARK(BM_ThroughputCnet)->Unit(benchmark::kMicrosecond);

// The same exchange on the bare library with the same settings: the reference the transport is
// measured against (goal: within 1.2x of its messages per second).
void BM_ThroughputBareEnet(benchmark::State& state) {
    enet_initialize();
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(nettest::freeUdpPort());
    std::unique_ptr<ENetHost, net::HostDeleter> server(enet_host_create(&address, 1, 2, 0, 0));
    std::unique_ptr<ENetHost, net::HostDeleter> client(enet_host_create(nullptr, 1, 2, 0, 0));
    // The same datagram size and limits as the transport, so that only its own work differs.
    net::configureHost(server.get());
    net::configureHost(client.get());
    ENetPeer* peer = enet_host_connect(client.get(), &address, 2, 0);
    int64_t received = 0;
    auto service = [&received](ENetHost* host) {
        ENetEvent e;
        while (enet_host_service(host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                ++received;
                enet_packet_destroy(e.packet);
            }
        }
    };
    for (int i = 0; i < 10000 && peer->state != ENET_PEER_STATE_CONNECTED; ++i) {
        service(client.get());
        service(server.get());
    }
    const std::vector<uint8_t> payload = nettest::pattern(kMessageSize);
    int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ENetPacket* p = enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(peer, 0, p) == 0) ++sent;
        }
        service(client.get());
        service(server.get());
    }
    while (received < sent) {
        service(client.get());
        service(server.get());
    }
    state.SetItemsProcessed(received);
    peer = nullptr;
    client.reset();
    server.reset();
    enet_deinitialize();
}
BENCHMARK(BM_ThroughputBareEnet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
