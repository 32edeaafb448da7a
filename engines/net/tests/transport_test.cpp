// The transport over 127.0.0.1: payloads, refusals, events with reason codes, slots, hostile
// peers and the network simulation.
#include <net/cnet.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <core/log.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "connection.h"
#include "module.h"
#include "net_fixture.h"
#include "wire.h"

namespace {

using nettest::Pump;
using nettest::Rec;

// Channel and bytes are fixed to what an event carries, so a recorded event can be compared as a
// whole.
Rec event(int kind, int client, int reason) { return Rec{kind, client, 0, reason, {}}; }

/// A server on a free loopback port with some client objects; everything is destroyed at the end.
struct Session {
    // Declared first and so destroyed last: the library is shut down only after the destructor
    // body has destroyed the clients and the server.
    nettest::NetLibrary library;
    std::string address;
    cnetServer* server = nullptr;
    std::vector<cnetClient*> clients;

    explicit Session(int maxClients = 4, int clientCount = 1) {
        address = nettest::loopback(nettest::freeUdpPort());
        server = cnetServerCreate(address.c_str(), maxClients, nullptr);
        for (int i = 0; i < clientCount; ++i) clients.push_back(cnetClientCreate());
    }
    ~Session() {
        // Tests that destroy a client or the server themselves put null in its place, so that
        // nothing is destroyed twice here.
        for (cnetClient* c : clients) cnetClientDestroy(c);
        cnetServerDestroy(server);
    }
    // The pump gets a copy of the client list. After a test destroys a client or the server, it
    // needs a new pump, because the old one still holds the dead pointer.
    Pump pump() { return Pump(server, clients); }
    bool connect(Pump& pump, size_t client, uint64_t id = 7) {
        if (!cnetClientConnect(clients[client], address.c_str(), id, nullptr)) return false;
        // This waits for the client's side only. A test that needs the server's connect event in
        // its recorder has to wait for that separately.
        return pump.until([&] { return cnetClientState(clients[client]) == CNET_STATE_CONNECTED; });
    }
};

/// Shortens the connection time-out for tests that wait for one.
struct ShortTimeout {
    // The setting belongs to the whole process, so the destructor puts the default back even when
    // a failed ASSERT leaves the test early.
    explicit ShortTimeout(double seconds) { net::module().timeoutSeconds = seconds; }
    ~ShortTimeout() { net::module().timeoutSeconds = net::kTimeoutSeconds; }
};

/// Shortens the server's wait for unfinished transport handshakes.
struct ShortHalfOpen {
    explicit ShortHalfOpen(double seconds) { net::module().halfOpenSeconds = seconds; }
    ~ShortHalfOpen() { net::module().halfOpenSeconds = net::kHalfOpenSeconds; }
};

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(Transport, PayloadsArriveByteForByteBothWays) {
    Session s;
    Pump pump = s.pump();
    ASSERT_TRUE(s.connect(pump, 0));
    struct Case {
        const char* what;
        int channel;
        size_t size;
        bool nullData;
    };
    // The sizes sit on the edges: 1024 bytes is the most channel 1 takes, 1025 is the first size
    // only channel 0 can carry, and 65536 is the limit there.
    const Case cases[] = {
        {"empty, null pointer", 0, 0, true},
        {"empty, unreliable", 1, 0, false},
        {"one byte", 0, 1, false},
        {"largest unreliable", 1, 1024, false},
        {"largest message, reliable", 0, 1024, false},
        {"smallest block", 0, 1025, false},
        {"largest block", 0, 65536, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The seed follows from the size, so neighbouring cases carry different bytes: 1024 gives
        // seed 0 and 1025 gives seed 1.
        const std::vector<uint8_t> bytes = nettest::pattern(c.size, static_cast<uint8_t>(c.size));
        const uint8_t* data = c.nullData ? nullptr : bytes.data();
        // Both recorders are emptied so that a count of 1 below means this case's message and not
        // an earlier one.
        pump.server.clear();
        pump.clients[0].clear();
        ASSERT_TRUE(cnetClientSend(s.clients[0], c.channel, data, static_cast<int>(c.size)));
        ASSERT_TRUE(cnetServerSend(s.server, 0, c.channel, data, static_cast<int>(c.size)));
        ASSERT_TRUE(pump.until([&] {
            return pump.server.messages().size() == 1 && pump.clients[0].messages().size() == 1;
        }));
        // One expected record serves both sides: the client sits in slot 0 on the server, and the
        // client's own records carry 0 there too.
        const Rec expected{CNET_RECORD_MESSAGE, 0, c.channel, 0, bytes};
        EXPECT_EQ(pump.server.messages()[0], expected);
        EXPECT_EQ(pump.clients[0].messages()[0], expected);
    }
}

TEST(Transport, BadSendsAreRefusedAtOnce) {
    Session s(4, 1);
    Pump pump = s.pump();
    ASSERT_TRUE(s.connect(pump, 0));
    // One byte above the largest size allowed, and long enough for every positive size in the
    // table to lie within the buffer.
    const std::vector<uint8_t> big(65537, 1);
    struct Case {
        const char* what;
        int channel;
        int size;
        bool nullData;
    };
    const Case cases[] = {
        {"1025 bytes unreliable", 1, 1025, false},
        {"65537 bytes reliable", 0, 65537, false},
        {"65537 bytes unreliable", 1, 65537, false},
        {"a third channel", 2, 4, false},
        {"a negative channel", -1, 4, false},
        {"a negative size", 0, -1, false},
        {"bytes without a pointer", 0, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t* data = c.nullData ? nullptr : big.data();
        EXPECT_FALSE(cnetClientSend(s.clients[0], c.channel, data, c.size));
        EXPECT_FALSE(cnetServerSend(s.server, 0, c.channel, data, c.size));
    }
    struct SlotCase {
        const char* what;
        int slot;
    };
    // With a limit of 4 the slots are 0 to 3. Slot 1 is therefore in range but empty, while -1, 4
    // and 64 lie outside; all of them must be answered alike.
    const SlotCase slots[] = {{"slot -1", -1}, {"a slot with no client", 1}, {"slot at the limit", 4}, {"slot 64", 64}};
    for (const SlotCase& c : slots) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(cnetServerSend(s.server, c.slot, 0, big.data(), 4));
        EXPECT_FALSE(cnetServerClientConnected(s.server, c.slot));
        EXPECT_EQ(cnetServerClientId(s.server, c.slot), 0u);
        cnetInfo info{};
        EXPECT_FALSE(cnetServerClientInfo(s.server, c.slot, &info));
    }
    // Gives anything that was queued despite the refusal time to arrive, so that the empty
    // recorders mean something.
    pump.run(0.1);
    EXPECT_TRUE(pump.server.messages().empty());
    EXPECT_TRUE(pump.clients[0].messages().empty());
    // Only the first send above a channel's limit is logged, once per connection and side.
    EXPECT_EQ(nettest::NetLibrary::lines(),
              (std::vector<std::string>{
                  "cnet: client: send of 1025 bytes refused: channel 1 takes at most 1024, tag byte included (a "
                  "payload of at most 1023; logged once per connection)\n",
                  "cnet: server: send of 1025 bytes refused: channel 1 takes at most 1024, tag byte included (a "
                  "payload of at most 1023; client 0; logged once per connection)\n"}));
    // A new connection logs again.
    nettest::NetLibrary::lines().clear();
    // The same client object is used again, which shows that the "already logged" mark goes with
    // the connection and not with the object.
    cnetClientDisconnect(s.clients[0]);
    ASSERT_TRUE(s.connect(pump, 0));
    // The limit of 65536 counts the tag byte, hence the 65535 in the line. Two refused sends in a
    // row must leave one line.
    EXPECT_FALSE(cnetClientSend(s.clients[0], 0, big.data(), 65537));
    EXPECT_FALSE(cnetClientSend(s.clients[0], 0, big.data(), 65537));
    EXPECT_EQ(nettest::NetLibrary::lines(),
              (std::vector<std::string>{"cnet: client: send of 65537 bytes refused: channel 0 takes at most 65536, tag "
                                        "byte included (a payload of at most 65535; logged once per connection)\n"}));
}

TEST(Transport, EventsCarryTheReasonOnBothSides) {
    ShortTimeout timeout(0.5);
    struct Case {
        const char* what;
        std::function<void(Session&)> act;  // after the client connected
        std::vector<Rec> client;
        std::vector<Rec> server;
    };
    // The same ending can have a different code on each side: a kick is 2, "disconnected by
    // server", for the client and 3, "kicked", for the server. When a side is destroyed, its own
    // list ends with the connect.
    const std::vector<Case> cases = {
        {"connect", [](Session&) {}, {event(1, 0, 0)}, {event(1, 0, 0)}},
        {"client disconnects", [](Session& s) { cnetClientDisconnect(s.clients[0]); },
         {event(1, 0, 0), event(2, 0, 1)}, {event(1, 0, 0), event(2, 0, 1)}},
        {"server kicks", [](Session& s) { cnetServerDisconnect(s.server, 0); },
         {event(1, 0, 0), event(2, 0, 2)}, {event(1, 0, 0), event(2, 0, 3)}},
        {"client destroyed", [](Session& s) {
             cnetClientDestroy(s.clients[0]);
             s.clients[0] = nullptr;
         },
         {event(1, 0, 0)}, {event(1, 0, 0), event(2, 0, 1)}},
        {"server destroyed", [](Session& s) {
             cnetServerDestroy(s.server);
             s.server = nullptr;
         },
         {event(1, 0, 0), event(2, 0, 2)}, {event(1, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        {
            Pump pump = s.pump();
            ASSERT_TRUE(s.connect(pump, 0));
            // The server's connect event must be in the recorder before the action runs; a server
            // destroyed earlier could no longer deliver it.
            pump.until([&] { return !pump.server.events().empty(); });
            c.act(s);
            // The action may have destroyed an object and set its pointer to null, so the session
            // is pumped through a new Pump that reads the pointers again. The earlier records are
            // carried over, which lets the whole sequence be compared.
            Pump after(s.server, s.clients);
            after.server.records = pump.server.records;
            after.clients[0].records = pump.clients[0].records;
            // The result is not checked because the comparisons below report a missing event in
            // more detail. Using >= also lets surplus events through to those comparisons.
            after.until([&] {
                return after.clients[0].events().size() >= c.client.size() &&
                       after.server.events().size() >= c.server.size();
            });
            after.run(0.05);  // nothing further may follow
            EXPECT_EQ(after.clients[0].events(), c.client);
            EXPECT_EQ(after.server.events(), c.server);
        }
    }
}

/// A peer that speaks the transport directly, to send what no conforming peer would.
class RawPeer {
public:
    explicit RawPeer(const std::string& address, uint32_t connectData) {
        // A client-side host: no bind address, one peer, two channels and no bandwidth limits.
        host_.reset(enet_host_create(nullptr, 1, 2, 0, 0));
        ENetAddress to{};
        enet_address_set_host_ip(&to, "127.0.0.1");
        to.port = static_cast<enet_uint16>(std::stoi(address.substr(address.rfind(':') + 1)));
        // This only queues the request. Nothing reaches the server until service() runs, so a test
        // has to call that in its pump loop.
        peer_ = enet_host_connect(host_.get(), &to, 2, connectData);
    }
    /// Services the host once; returns the event type seen, if any.
    ENetEventType service() {
        ENetEvent e;
        // A timeout of 0 returns at once, which lets the peer share a thread with the server it
        // talks to. At most one event is handled for each call.
        if (enet_host_service(host_.get(), &e, 0) <= 0) return ENET_EVENT_TYPE_NONE;
        if (e.type == ENET_EVENT_TYPE_RECEIVE) {
            // A received packet belongs to the receiver, so its bytes are copied and the packet is
            // destroyed here.
            received.emplace_back(e.packet->data, e.packet->data + e.packet->dataLength);
            enet_packet_destroy(e.packet);
        }
        // The wider signed type keeps -1 apart from every 32-bit value the other side can send,
        // including 0, so >= 0 means that a disconnect arrived.
        if (e.type == ENET_EVENT_TYPE_DISCONNECT) disconnectData = static_cast<int64_t>(e.data);
        if (e.type == ENET_EVENT_TYPE_CONNECT) connected = true;
        return e.type;
    }
    void send(int channel, const std::vector<uint8_t>& bytes) {
        // ENet copies the bytes into the packet, so the caller's vector may go away afterwards.
        // Channel 0 is sent reliably and channel 1 unsequenced. The flush puts the packet on the
        // wire without waiting for the next service().
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(),
                                           channel == 0 ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
        enet_peer_send(peer_, static_cast<enet_uint8>(channel), p);
        enet_host_flush(host_.get());
    }
    void hello(uint64_t protocolId) {
        uint8_t h[net::wire::kHelloSize];
        net::wire::writeHello(h, protocolId, 5);
        send(0, std::vector<uint8_t>(h, h + sizeof h));
    }

    bool connected = false;
    int64_t disconnectData = -1;
    std::vector<std::vector<uint8_t>> received;

private:
    std::unique_ptr<ENetHost, net::HostDeleter> host_;
    // Points into the host's own peer array, so it is valid only as long as host_ and is not freed
    // separately.
    ENetPeer* peer_ = nullptr;
};

TEST(Transport, TimeOutsEndConnectionsAndAttempts) {
    ShortTimeout timeout(0.4);
    {
        SCOPED_TRACE("no server answers: connection request timed out");
        nettest::NetLibrary library;
        cnetClient* client = cnetClientCreate();
        // The port was just released and nobody listens on it, so the request stays unanswered and
        // ends with code 4, a failed attempt, not with a disconnect.
        ASSERT_TRUE(cnetClientConnect(client, nettest::loopback(nettest::freeUdpPort()).c_str(), 1, nullptr));
        EXPECT_EQ(cnetClientState(client), CNET_STATE_CONNECTING);
        Pump pump(nullptr, {client});
        EXPECT_TRUE(pump.until([&] { return !pump.clients[0].events().empty(); }));
        EXPECT_EQ(pump.clients[0].events(), std::vector<Rec>{event(4, 0, 4)});
        EXPECT_EQ(cnetClientState(client), CNET_STATE_FAILED);
        EXPECT_EQ(cnetClientDisconnectReason(client), 4);
        cnetClientDestroy(client);
    }
    {
        SCOPED_TRACE("a client falls silent: the server reports timed out, the client connection timed out");
        Session s;
        Pump pump = s.pump();
        ASSERT_TRUE(s.connect(pump, 0));
        // Only the server is updated from here on, so the client sends nothing more and counts as
        // silent. The new recorder starts without the earlier connect event.
        Pump serverOnly(s.server, {});
        EXPECT_TRUE(serverOnly.until([&] { return !serverOnly.server.events().empty(); }));
        EXPECT_EQ(serverOnly.server.events(), std::vector<Rec>{event(2, 0, 2)});
        // Now the client runs without its server. Its connection had been established, so it
        // reports kind 2 with reason 6, yet its state becomes failed and not disconnected.
        Pump clientOnly(nullptr, {s.clients[0]});
        EXPECT_TRUE(clientOnly.until([&] { return !clientOnly.clients[0].events().empty(); }));
        EXPECT_EQ(clientOnly.clients[0].events(), std::vector<Rec>{event(2, 0, 6)});
        EXPECT_EQ(cnetClientState(s.clients[0]), CNET_STATE_FAILED);
    }
    {
        SCOPED_TRACE("a server that accepts but never welcomes: connection response timed out");
        nettest::NetLibrary library;
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = static_cast<enet_uint16>(nettest::freeUdpPort());
        // A bare ENet host completes the transport's handshake but knows nothing of the hello and
        // welcome exchange above it. The client therefore gets one stage further than with no
        // server at all, and the reason is 5 where it was 4.
        std::unique_ptr<ENetHost, net::HostDeleter> mute(enet_host_create(&address, 1, 2, 0, 0));
        cnetClient* client = cnetClientCreate();
        ASSERT_TRUE(cnetClientConnect(client, nettest::loopback(address.port).c_str(), 1, nullptr));
        Pump pump(nullptr, {client});
        EXPECT_TRUE(pump.until([&] {
            ENetEvent e;
            // Servicing the host is what answers the handshake. Packets that arrive, such as the
            // client's hello, are destroyed unread.
            while (enet_host_service(mute.get(), &e, 0) > 0)
                if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
            return !pump.clients[0].events().empty();
        }));
        EXPECT_EQ(pump.clients[0].events(), std::vector<Rec>{event(4, 0, 5)});
        cnetClientDestroy(client);
    }
    {
        SCOPED_TRACE("a peer that never says hello loses its slot");
        // With a single slot, the real client can get in at the end only if the mute peer has
        // really lost its place.
        Session s(1, 1);
        RawPeer raw(s.address, net::kConnectData);
        Pump pump = s.pump();
        EXPECT_TRUE(pump.until([&] {
            raw.service();
            return raw.disconnectData >= 0;
        }));
        // The peer did complete the transport connection, yet the server reported no event for it:
        // a client exists for the server's user only after its hello.
        EXPECT_TRUE(raw.connected);
        EXPECT_TRUE(pump.server.events().empty());
        EXPECT_TRUE(s.connect(pump, 0));
    }
}

/// A UDP socket on a loopback address of its own choosing (any 127.x.y.z), to send datagrams no
/// conforming peer would.
class RawSocket {
public:
    explicit RawSocket(const char* ip = "127.0.0.1") {
        // Non-blocking, so that drain() stops when the queue is empty and does not hang.
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        // If the address cannot be bound, the socket is closed and fd_ goes back to -1; tests ask
        // isOpen() before they rely on it.
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawSocket() {
        if (fd_ >= 0) close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void sendTo(const std::string& address, const std::vector<uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    /// Reads and drops the datagrams waiting on the socket; returns their number.
    int drain() const {
        uint8_t buffer[2048];
        // An empty datagram makes recv return 0 and still counts; only a negative result, which
        // means nothing is waiting, ends the loop.
        int count = 0;
        while (recv(fd_, buffer, sizeof buffer, 0) >= 0) ++count;
        return count;
    }

private:
    int fd_ = -1;
};

/// The first datagram of a transport connection attempt, carrying this protocol's connect data.
std::vector<uint8_t> connectRequest(uint32_t connectId) {
    // The datagram is put together by hand because an ENet host would go on to answer the server.
    // Sent this way, the request stays half open, with nobody behind it to finish the handshake.
    ENetProtocolHeader header{};
    // The highest peer number stands for "no peer yet", which the transport expects on a first
    // request. The flag announces the sent time that follows in the header.
    header.peerID = ENET_HOST_TO_NET_16(static_cast<enet_uint16>(ENET_PROTOCOL_MAXIMUM_PEER_ID) | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
    header.sentTime = ENET_HOST_TO_NET_16(1);
    ENetProtocolConnect c{};
    c.header.command = static_cast<enet_uint8>(ENET_PROTOCOL_COMMAND_CONNECT) | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    c.header.channelID = 0xFF;
    c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    // 0xFF asks the receiver to choose the session numbers, since no earlier session exists.
    c.incomingSessionID = c.outgoingSessionID = 0xFF;
    c.mtu = ENET_HOST_TO_NET_32(1400);
    c.windowSize = ENET_HOST_TO_NET_32(ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    c.channelCount = ENET_HOST_TO_NET_32(2);
    c.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
    c.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
    c.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
    // Left in host byte order, as the value is only compared and echoed. ENet ignores a repeated
    // request with the same source and connect id, so callers that want separate attempts must
    // vary it.
    c.connectID = connectId;
    c.data = ENET_HOST_TO_NET_32(net::kConnectData);
    std::vector<uint8_t> bytes(sizeof header + sizeof c);
    // The header and the command follow each other without a gap. ENet declares both structs
    // packed, so their memory is already the wire layout.
    memcpy(bytes.data(), &header, sizeof header);
    memcpy(bytes.data() + sizeof header, &c, sizeof c);
    return bytes;
}

TEST(Transport, AFloodOfConnectionRequestsLocksNoClientOut) {
    struct Case {
        const char* what;
        std::vector<const char*> sources;
        bool socketPerRequest;
    };
    // The cases differ in what a per-source limit could key on: the first opens one socket, the
    // second 40 with a port each, and the third three sockets on three addresses. That makes 40,
    // 40 and 120 requests.
    const std::vector<Case> cases = {
        {"one socket", {"127.0.0.1"}, false},
        {"a socket per request", {"127.0.0.1"}, true},
        {"three other addresses", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(1, 1);  // one client slot: nine transport peers
        Pump pump = s.pump();
        std::vector<std::unique_ptr<RawSocket>> sockets;
        // Every request gets a new id, so that those from the same socket are taken as separate
        // attempts and not as repeats of one.
        uint32_t connectId = 1;
        for (const char* source : c.sources) {
            for (int i = 0; i < 40; ++i) {
                if (i == 0 || c.socketPerRequest) sockets.push_back(std::make_unique<RawSocket>(source));
                ASSERT_TRUE(sockets.back()->isOpen());
                sockets.back()->sendTo(s.address, connectRequest(connectId++));
            }
        }
        pump.run(0.1);  // the server takes the whole flood first
        ASSERT_TRUE(cnetClientConnect(s.clients[0], s.address.c_str(), 9, nullptr));
        // Three seconds is well below the ten-second time-out, so the client cannot get in merely
        // because the flood's entries timed out.
        EXPECT_TRUE(pump.until([&] { return cnetClientState(s.clients[0]) == CNET_STATE_CONNECTED; }, 3.0));
        // The flood leaves no trace for the server's user: the one event is the real client's, in
        // slot 0 and with its id of 9.
        EXPECT_EQ(pump.server.events(), std::vector<Rec>{event(1, 0, 0)});
        EXPECT_EQ(cnetServerClientId(s.server, 0), 9u);
    }
}

TEST(Transport, PeersThatNeverSayHelloLockNoClientOut) {
    Session s(2, 1);
    std::vector<std::unique_ptr<RawPeer>> mute;
    // Peer 0 is created first and also serviced first in every round, so its request reaches the
    // server first. That makes it the older of the two below.
    for (int i = 0; i < 2; ++i) mute.push_back(std::make_unique<RawPeer>(s.address, net::kConnectData));
    Pump pump = s.pump();
    auto serviceMute = [&] {
        for (auto& m : mute) m->service();
    };
    ASSERT_TRUE(pump.until([&] {
        serviceMute();
        return mute[0]->connected && mute[1]->connected;
    }));
    // Both slots wait for a hello that never comes; the real client takes the older one.
    ASSERT_TRUE(cnetClientConnect(s.clients[0], s.address.c_str(), 9, nullptr));
    EXPECT_TRUE(pump.until([&] {
        serviceMute();
        // The wait also covers peer 0's farewell, which can arrive after the client is already
        // connected.
        return cnetClientState(s.clients[0]) == CNET_STATE_CONNECTED && mute[0]->disconnectData >= 0;
    }, 3.0));
    EXPECT_EQ(mute[0]->disconnectData, static_cast<int64_t>(net::Farewell::kDenied));
    // Room for one client costs one waiting peer its place; the second keeps its connection.
    EXPECT_EQ(mute[1]->disconnectData, -1);
    // The slot is read from the client because the test does not depend on which of the two it was
    // given.
    EXPECT_EQ(pump.server.events(), std::vector<Rec>{event(1, cnetClientIndex(s.clients[0]), 0)});
    EXPECT_EQ(cnetServerClientId(s.server, cnetClientIndex(s.clients[0])), 9u);
}

TEST(Transport, UnansweredConnectionRequestsAreDroppedSoon) {
    // Set before the session exists. With 0.1 s, the request is forgotten long before the
    // transport would repeat its answer.
    ShortHalfOpen wait(0.1);
    Session s(1, 0);
    RawSocket raw;
    ASSERT_TRUE(raw.isOpen());
    raw.sendTo(s.address, connectRequest(7));
    Pump pump = s.pump();
    // One second leaves time for the repeated answer to show up if the request were still held, so
    // the count of 1 below is a real check.
    pump.run(1.0);
    // One answer, then the request is forgotten: the transport would repeat its answer after
    // half a second.
    EXPECT_EQ(raw.drain(), 1);
}

/// Seconds until each side notices that its peer fell silent, or that an attempt got no answer,
/// with what shows that each came at the first pump due: the check two pumps before the one that
/// saw it (the pump between them read the clock after that check and did not see it, so its
/// deadline had not passed) and the latest its deadline can lie.
struct TimeOutTimes {
    double silentClient = -1;  // the server's "timed out"
    double silentServer = -1;  // the client's "connection timed out"
    double attempt = -1;       // "connection request timed out"
    double silentClientBefore = -1, silentServerBefore = -1, attemptBefore = -1;
    double heardBy = -1;       // the first check: what the silent peers last sent was read by then
    double attemptFrom = -1;   // the connect call had returned: the attempt started before
};

TimeOutTimes measureTimeOuts(double limit) {
    nettest::NetLibrary library;
    const std::string a = nettest::loopback(nettest::freeUdpPort());
    const std::string b = nettest::loopback(nettest::freeUdpPort());
    // Two separate pairs are needed because each loses a different side: pair A keeps its server
    // and loses the client, pair B keeps its client and loses the server. The fifth object tries
    // to reach a port where nobody answers.
    cnetServer* serverA = cnetServerCreate(a.c_str(), 1, nullptr);
    cnetServer* serverB = cnetServerCreate(b.c_str(), 1, nullptr);
    cnetClient* clientA = cnetClientCreate();
    cnetClient* clientB = cnetClientCreate();
    cnetClient* lonely = cnetClientCreate();
    TimeOutTimes times;
    Pump pumpA(serverA, {clientA}), pumpB(serverB, {clientB});
    cnetClientConnect(clientA, a.c_str(), 1, nullptr);
    cnetClientConnect(clientB, b.c_str(), 2, nullptr);
    const bool connected = pumpA.until([&] {
        // Pair B is stepped inside pair A's condition, so one loop drives both. The server counts
        // are part of the condition because the silence may begin only when both sides know of the
        // connection.
        pumpB.step();
        return cnetClientState(clientA) == CNET_STATE_CONNECTED && cnetClientState(clientB) == CNET_STATE_CONNECTED &&
               cnetServerNumClients(serverA) == 1 && cnetServerNumClients(serverB) == 1;
    });
    EXPECT_TRUE(connected);
    if (connected) {
        // Idle traffic for a while, so that the last datagrams before the silence are pings.
        pumpA.until([&] {
            pumpB.step();
            return false;
        }, 0.6);
        // From here client A and server B are never updated again: they fell silent.
        const double start = seconds();
        // The attempt starts somewhere between start and the return of this call. The time noted
        // next is therefore the latest start, which makes the upper bound checked later a sound
        // one.
        cnetClientConnect(lonely, nettest::loopback(nettest::freeUdpPort()).c_str(), 3, nullptr);
        times.attemptFrom = seconds() - start;
        // Only the surviving sides are updated here. Recorder 0 belongs to client B and recorder 1
        // to the lonely client, and both start empty, without the earlier connect events.
        Pump watch(serverA, {clientB, lonely});
        double previous = 0, twoBack = 0;  // the last two checks
        // Notes the first check that sees an event, and the check two before it. With checks at
        // 1.98, 1.99 and 2.00 and the event seen at 2.00, at becomes 2.00 and before becomes 1.98.
        // Later calls change nothing.
        auto mark = [&](double& at, double& before, const nettest::Recorder& r, double now) {
            if (at < 0 && !r.events().empty()) {
                at = now;
                before = twoBack;
            }
            return at >= 0;
        };
        EXPECT_TRUE(watch.until(
            [&] {
                const double now = seconds() - start;
                if (times.heardBy < 0) times.heardBy = now;
                // The three results are stored before they are combined. Written directly with &&,
                // a side that is still waiting would keep the others from being noted in that
                // round.
                const bool server = mark(times.silentClient, times.silentClientBefore, watch.server, now);
                const bool client = mark(times.silentServer, times.silentServerBefore, watch.clients[0], now);
                const bool attempt = mark(times.attempt, times.attemptBefore, watch.clients[1], now);
                // The history moves on only after the marks, so that during them twoBack really is
                // the check before the previous one.
                twoBack = previous;
                previous = now;
                return attempt && server && client;
            },
            limit + 5.0));
        // Exact lists show that each side reported its one ending and nothing else.
        EXPECT_EQ(watch.server.events(), std::vector<Rec>{event(2, 0, 2)});
        EXPECT_EQ(watch.clients[0].events(), std::vector<Rec>{event(2, 0, 6)});
        EXPECT_EQ(watch.clients[1].events(), std::vector<Rec>{event(4, 0, 4)});
        std::printf("time-out %.1f s: silent client %.3f s, silent server %.3f s, attempt %.3f s\n", limit,
                    times.silentClient, times.silentServer, times.attempt);
    }
    // This also runs when the connections failed. The times then stay at -1, which the lower
    // bounds in expectOnTime reject.
    for (cnetClient* c : {clientA, clientB, lonely}) cnetClientDestroy(c);
    cnetServerDestroy(serverA);
    cnetServerDestroy(serverB);
    return times;
}

/// A silent peer may have been heard from up to a ping interval before it fell silent, so it can
/// be noticed that much early. Lateness is judged by order, not by the wall clock: each came at the
/// first pump past its deadline, however slowly a loaded machine ran the pumps (the clock reads
/// in milliseconds, hence the tick).
void expectOnTime(const TimeOutTimes& times, double limit) {
    const double tick = 0.002;
    // For a limit of 2.0 s, the silence may be noticed from 1.5 s on, since the last datagram can
    // have come up to half a second before the count started.
    EXPECT_GE(times.silentClient, limit - 0.5);
    // With a limit of 2.0 and a first check at 0.001 s, the check two before the discovery must
    // lie below 2.003 s. A later one would mean that a pump past the deadline had missed it.
    EXPECT_LT(times.silentClientBefore, times.heardBy + limit + tick);
    EXPECT_GE(times.silentServer, limit - 0.5);
    EXPECT_LT(times.silentServerBefore, times.heardBy + limit + tick);
    // An attempt has no earlier traffic to count from, so nothing is allowed for coming early.
    EXPECT_GE(times.attempt, limit);
    EXPECT_LT(times.attemptBefore, times.attemptFrom + limit + tick);
}

TEST(Transport, TimeOutsComeWhenTheyAreDue) {
    // Long enough for the half second of allowed earliness to stay a small part of the limit, and
    // still much quicker than the default.
    ShortTimeout timeout(2.0);
    expectOnTime(measureTimeOuts(2.0), 2.0);
}

// The one slow test (about ten seconds): the time-out users get.
TEST(Transport, TheTimeOutIsTenSeconds) {
    expectOnTime(measureTimeOuts(net::kTimeoutSeconds), net::kTimeoutSeconds);
}

TEST(Transport, AFullServerDeniesTheNextClient) {
    // Three clients for two slots: the third is the one turned away and later let in.
    Session s(2, 3);
    Pump pump = s.pump();
    ASSERT_TRUE(s.connect(pump, 0, 100));
    ASSERT_TRUE(s.connect(pump, 1, 101));
    nettest::NetLibrary::lines().clear();
    ASSERT_TRUE(cnetClientConnect(s.clients[2], s.address.c_str(), 102, nullptr));
    ASSERT_TRUE(pump.until([&] { return !pump.clients[2].events().empty(); }));
    // Being turned away is a failed attempt, kind 4 with reason 3, and not a disconnect, since the
    // connection never stood.
    EXPECT_EQ(pump.clients[2].events(), std::vector<Rec>{event(4, 0, 3)});
    // The server says whom it turned away.
    ASSERT_EQ(nettest::NetLibrary::lines().size(), 1u);
    // rfind with position 0 tests only the start of the line; the port after the address is chosen
    // by the system and cannot be foretold.
    EXPECT_EQ(nettest::NetLibrary::lines()[0].rfind("cnet: server: full (2 of 2 clients): turned away a client from "
                                                    "127.0.0.1:", 0),
              0u)
        << nettest::NetLibrary::lines()[0];
    EXPECT_EQ(cnetClientState(s.clients[2]), CNET_STATE_FAILED);
    EXPECT_STREQ(cnetClientReasonString(cnetClientDisconnectReason(s.clients[2])), "connection denied");
    EXPECT_EQ(cnetServerNumClients(s.server), 2);
    EXPECT_EQ(cnetServerMaxClients(s.server), 2);
    // The refused client caused no event on the server, and the two that were there keep their
    // slots and ids.
    EXPECT_EQ(pump.server.events(), (std::vector<Rec>{event(1, 0, 0), event(1, 1, 0)}));
    EXPECT_EQ(cnetServerClientId(s.server, 0), 100u);
    EXPECT_EQ(cnetServerClientId(s.server, 1), 101u);

    // A freed slot is taken by the next attempt.
    cnetClientDisconnect(s.clients[0]);
    // The server has to notice the departure first. Until then it still counts two clients, and
    // the next attempt could be refused as well.
    ASSERT_TRUE(pump.until([&] { return cnetServerNumClients(s.server) == 1; }));
    ASSERT_TRUE(s.connect(pump, 2, 102));
    EXPECT_EQ(cnetClientIndex(s.clients[2]), 0);
    EXPECT_EQ(cnetServerClientId(s.server, 0), 102u);
}

TEST(Transport, ServerCreateRefusesBadArguments) {
    nettest::NetLibrary library;
    struct Case {
        const char* address;
        int maxClients;
        const char* line;
    };
    // The limit must lie between 1 and 64. A null address gives the same "bad arguments" line
    // although its limit of 4 is fine, while text that is not a usable address gets a line of its
    // own.
    const Case cases[] = {
        {"127.0.0.1:40000", 0, "cnet: server: bad arguments (maxClients 0)\n"},
        {"127.0.0.1:40000", 65, "cnet: server: bad arguments (maxClients 65)\n"},
        {nullptr, 4, "cnet: server: bad arguments (maxClients 4)\n"},
        {"127.0.0.1:0", 4, "cnet: server: invalid bind address '127.0.0.1:0' (need ip:port)\n"},
        {"not an address", 4, "cnet: server: invalid bind address 'not an address' (need ip:port)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        nettest::NetLibrary::lines().clear();
        EXPECT_EQ(cnetServerCreate(c.address, c.maxClients, nullptr), nullptr);
        EXPECT_EQ(nettest::NetLibrary::lines(), std::vector<std::string>{c.line});
    }
    // Addresses the system refuses to bind: the line names its reason.
    const std::string address = nettest::loopback(nettest::freeUdpPort());
    // This server holds its port for the rest of the test, which makes the first bind below fail.
    // The second fails because the address belongs to no interface of the machine.
    cnetServer* first = cnetServerCreate(address.c_str(), 1, nullptr);
    ASSERT_NE(first, nullptr);
    const struct {
        std::string address, reason;
    } refused[] = {
        {address, "Address already in use"},
        {"192.0.2.1:" + std::to_string(nettest::freeUdpPort()), "Cannot assign requested address"},
    };
    for (const auto& c : refused) {
        nettest::NetLibrary::lines().clear();
        EXPECT_EQ(cnetServerCreate(c.address.c_str(), 1, nullptr), nullptr);
        EXPECT_EQ(nettest::NetLibrary::lines(),
                  std::vector<std::string>{"cnet: server: could not start on " + c.address + ": " + c.reason + "\n"});
    }
    char text[32];
    // Asked after the failed attempts, which shows that they left the first server as it was.
    EXPECT_EQ(std::string(cnetServerAddress(first, text, sizeof text)), address);
    cnetServerDestroy(first);
}

TEST(Transport, ClientRefusesBadAddressesAndTokens) {
    nettest::NetLibrary library;
    cnetClient* client = cnetClientCreate();
    EXPECT_FALSE(cnetClientConnect(client, nullptr, 1, nullptr));
    EXPECT_FALSE(cnetClientConnect(client, "127.0.0.1:0", 1, nullptr));
    // Two connects were refused but only one line is there: the null address is turned down
    // without a word.
    EXPECT_EQ(nettest::NetLibrary::lines(),
              std::vector<std::string>{"cnet: client: invalid server address '127.0.0.1:0' (need ip:port)\n"});
    const std::vector<uint8_t> token(CNET_CONNECT_TOKEN_BYTES, 0);
    EXPECT_FALSE(cnetClientConnectToken(client, 1, nullptr));
    EXPECT_FALSE(cnetClientConnectToken(client, 1, token.data()));
    // A refused connect does not count as an attempt: the state is disconnected and not failed,
    // with no index and no reason.
    EXPECT_EQ(cnetClientState(client), CNET_STATE_DISCONNECTED);
    EXPECT_EQ(cnetClientIndex(client), -1);
    EXPECT_EQ(cnetClientDisconnectReason(client), 0);
    cnetClientDestroy(client);
}

TEST(Transport, ReasonNames) {
    struct Case {
        int code;
        const char* client;
        const char* server;
    };
    // The two sides have separate tables, so one number can mean different things: 10 is "desync"
    // for a client and "read packet failed" for a server. The client's table reaches 15, while the
    // server has no name for 11. Codes outside a table, negative ones included, get "(unknown)".
    const Case cases[] = {
        {0, "none", "none"},
        {2, "disconnected by server", "timed out"},
        {3, "connection denied", "kicked"},
        {8, "connect token expired", "message too large"},
        {10, "desync", "read packet failed"},
        {11, "send queue full", "(unknown)"},
        {15, "read packet failed", "(unknown)"},
        {16, "(unknown)", "(unknown)"},
        {-1, "(unknown)", "(unknown)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(cnetClientReasonString(c.code), c.client);
        EXPECT_STREQ(cnetServerReasonString(c.code), c.server);
    }
}

TEST(Transport, IndexAndStatisticsOnlyWhileConnected) {
    Session s;
    cnetInfo info{};
    ASSERT_TRUE(cnetClientConnect(s.clients[0], s.address.c_str(), 0xABCDEF, nullptr));
    // Nothing has been pumped yet, so the client is still connecting. A send in this state is
    // refused and not kept for later.
    EXPECT_EQ(cnetClientIndex(s.clients[0]), -1);
    EXPECT_FALSE(cnetClientInfo(s.clients[0], &info));
    EXPECT_FALSE(cnetClientSend(s.clients[0], 0, nullptr, 0));
    Pump pump = s.pump();
    ASSERT_TRUE(pump.until([&] { return cnetClientState(s.clients[0]) == CNET_STATE_CONNECTED; }));
    EXPECT_EQ(cnetClientIndex(s.clients[0]), 0);
    EXPECT_EQ(cnetServerClientId(s.server, 0), 0xABCDEFu);
    EXPECT_FALSE(cnetClientInfo(s.clients[0], nullptr));
    const std::vector<uint8_t> bytes(100, 7);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(cnetClientSend(s.clients[0], 0, bytes.data(), 100));
    ASSERT_TRUE(pump.until([&] { return pump.server.messages().size() == 10; }));
    // The acknowledgements travel back after the messages have arrived, so pumping goes on until
    // the client has counted all ten.
    pump.until([&] {
        cnetClientInfo(s.clients[0], &info);
        return info.packetsAcked == 10;
    });
    ASSERT_TRUE(cnetClientInfo(s.clients[0], &info));
    // Exactly ten: the hello that opened the connection is not part of the count.
    EXPECT_EQ(info.packetsSent, 10u);
    EXPECT_EQ(info.packetsAcked, 10u);
    EXPECT_GT(info.rtt, 0.0f);
    EXPECT_LE(info.minRtt, info.rtt);
    // The same struct is filled again, now as the server sees the connection; its ten received
    // packets match the client's ten sent.
    ASSERT_TRUE(cnetServerClientInfo(s.server, 0, &info));
    EXPECT_EQ(info.packetsReceived, 10u);
}

TEST(Transport, ForeignPeersAreTurnedAway) {
    struct Case {
        const char* what;
        uint32_t connectData;
        std::function<void(RawPeer&)> afterConnect;
    };
    // The first peer already fails on the number carried by the transport's connect request. The
    // other two pass that check and fail on their first packet, one with a protocol id that is off
    // by one, the other by skipping the hello.
    const std::vector<Case> cases = {
        {"another protocol's connect data", 0x1234, [](RawPeer&) {}},
        {"a wrong protocol id", net::kConnectData, [](RawPeer& p) { p.hello(cnetProtocolId() + 1); }},
        {"a message before the hello", net::kConnectData, [](RawPeer& p) { p.send(0, {0, 'h', 'i'}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(1, 1);
        RawPeer raw(s.address, c.connectData);
        Pump pump = s.pump();
        // The connected flag stays set, so this one makes sure that the action runs only once.
        bool acted = false;
        ASSERT_TRUE(pump.until([&] {
            raw.service();
            if (raw.connected && !acted) {
                c.afterConnect(raw);
                acted = true;
            }
            return raw.disconnectData >= 0;
        }));
        // All three are dismissed with the same code, and none of them was welcomed or reported as
        // a client.
        EXPECT_EQ(raw.disconnectData, static_cast<int64_t>(net::Farewell::kDenied));
        EXPECT_TRUE(raw.received.empty());
        EXPECT_TRUE(pump.server.events().empty());
        // The one slot is still free for a real client.
        EXPECT_TRUE(s.connect(pump, 0));
    }
}

TEST(Transport, MalformedPacketsEndOnlyTheirConnection) {
    struct Case {
        const char* what;
        int channel;
        std::vector<uint8_t> bytes;
        int reason;
    };
    // The extra byte in front is the packet's type: 0 marks a message, here with 1025 bytes behind
    // it, and 1 marks a block.
    std::vector<uint8_t> tooLarge(1 + 1025, 0);
    std::vector<uint8_t> unreliableBlock(1 + 1100, 0);
    unreliableBlock[0] = 1;
    uint8_t hello[net::wire::kHelloSize];
    // A correct hello, used in two ways: as a second greeting that comes at the wrong time, and
    // further down as a handy source of ordinary bytes.
    net::wire::writeHello(hello, cnetProtocolId(), 5);
    const std::vector<Case> cases = {
        {"message above 1024 bytes", 0, tooLarge, 8},
        {"block on the unreliable channel", 1, unreliableBlock, 7},
        {"unknown type", 0, {7, 1, 2, 3}, 10},
        {"empty packet", 1, {}, 10},
        {"second hello", 0, std::vector<uint8_t>(hello, hello + sizeof hello), 5},
        {"welcome sent to the server", 0, {3, 0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(2, 1);
        RawPeer raw(s.address, net::kConnectData);
        Pump pump = s.pump();
        // The exchange goes in stages: the hello waits for the transport connection and the bad
        // packet waits for the welcome. Sent any earlier, it would be dismissed as coming before
        // the hello and would not get a reason of its own.
        bool greeted = false, attacked = false;
        ASSERT_TRUE(pump.until([&] {
            raw.service();
            if (raw.connected && !greeted) {
                raw.hello(cnetProtocolId());
                greeted = true;
            }
            if (!raw.received.empty() && !attacked) {
                EXPECT_EQ(raw.received[0], (std::vector<uint8_t>{3, 0}));  // welcome to slot 0
                raw.send(c.channel, c.bytes);
                attacked = true;
            }
            // The connect and the disconnect. Unlike a peer without a hello, this one was a
            // client, so its end is reported together with the reason.
            return pump.server.events().size() >= 2;
        }));
        EXPECT_EQ(pump.server.events(), (std::vector<Rec>{event(1, 0, 0), event(2, 0, c.reason)}));
        EXPECT_TRUE(pump.server.messages().empty());
        // The server goes on serving others.
        ASSERT_TRUE(s.connect(pump, 0));
        // Four bytes of the hello serve as plain payload here; sent as a message, they have no
        // special meaning.
        ASSERT_TRUE(cnetClientSend(s.clients[0], 0, hello, 4));
        EXPECT_TRUE(pump.until([&] { return pump.server.messages().size() == 1; }));
    }
}

TEST(Transport, JunkDatagramsAreIgnored) {
    for (const bool simulating : {false, true}) {
        SCOPED_TRACE(simulating ? "through the simulator" : "straight to the transport");
        Session s;
        Pump pump = s.pump();
        ASSERT_TRUE(s.connect(pump, 0));
        // Switched on after the client connected, with 5 ms of delay, 5 ms of jitter and no loss,
        // so the junk passes through the delaying path as well.
        if (simulating) cnetServerSimulate(s.server, 5, 5, 0);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(std::stoi(s.address.substr(s.address.rfind(':') + 1))));
        // A fixed seed produces the same datagrams in every run, so a failure can be repeated.
        std::mt19937 random(1234);
        for (int i = 0; i < 500; ++i) {
            // Lengths run from 0 to 1499, so empty datagrams and ones shorter than a header occur
            // too.
            std::vector<uint8_t> junk(random() % 1500);
            for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
            // Some look like the transport's own header: peer 0, session bits kept.
            if (junk.size() > 2 && i % 2) junk[0] = junk[1] = 0;
            sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            // Ten steps spread over the burst let the server read as it goes, so that less of the
            // junk is lost to a full socket buffer.
            if (i % 50 == 0) pump.step();
        }
        close(fd);
        const uint8_t byte = 42;
        ASSERT_TRUE(cnetClientSend(s.clients[0], 0, &byte, 1));
        // The junk counts as harmless only if a real message still gets through and the client
        // still holds its slot.
        EXPECT_TRUE(pump.until([&] { return pump.server.messages().size() == 1; }));
        EXPECT_EQ(cnetServerNumClients(s.server), 1);
    }
}

TEST(Transport, SendQueueHoldsAtMost256MessagesPerChannel) {
    Session s;
    Pump pump = s.pump();
    ASSERT_TRUE(s.connect(pump, 0));
    const uint8_t byte = 1;
    // The second round starts while channel 0 may still hold the sends made at the end of the
    // first. Channel 1 must take its full 256 all the same, because each channel is counted by
    // itself.
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        nettest::NetLibrary::lines().clear();
        // A burst of 300: 256 go out, the 44 refused are logged once and then counted.
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(cnetClientSend(s.clients[0], channel, &byte, 1)) << i;
        // Nothing is pumped during the burst, so no room can appear and all 44 further sends, 256
        // to 299, must fail.
        for (int i = 256; i < 300; ++i) EXPECT_FALSE(cnetClientSend(s.clients[0], channel, &byte, 1));
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(cnetServerSend(s.server, 0, channel, &byte, 1)) << i;
        for (int i = 256; i < 300; ++i) EXPECT_FALSE(cnetServerSend(s.server, 0, channel, &byte, 1));
        const std::string n = std::to_string(channel);
        EXPECT_EQ(nettest::NetLibrary::lines(),
                  (std::vector<std::string>{"cnet: client: send queue full (channel " + n + ")\n",
                                            "cnet: server: send queue full (client 0, channel " + n + ")\n"}));
        // Sent (and, on channel 0, acknowledged) messages make room again, which ends the run: the
        // update that sees the room tells its count.
        ASSERT_TRUE(pump.until([&] { return nettest::NetLibrary::lines().size() >= 4; }));
        // The count line promised room, so the very next send has to be accepted.
        EXPECT_TRUE(cnetClientSend(s.clients[0], channel, &byte, 1));
        EXPECT_TRUE(cnetServerSend(s.server, 0, channel, &byte, 1));
        // Which side sees room first depends on the pump: compare the counts as a set.
        std::vector<std::string> counts(nettest::NetLibrary::lines().begin() + 2, nettest::NetLibrary::lines().end());
        std::sort(counts.begin(), counts.end());
        EXPECT_EQ(counts, (std::vector<std::string>{
                              "cnet: client: send queue full (channel " + n + "): 44 sends refused in all\n",
                              "cnet: server: send queue full (client 0, channel " + n + "): 44 sends refused in all\n"}));
    }
}

TEST(Transport, RefusalsOfAFullQueueAreCountedWhenTheConnectionEnds) {
    for (const bool serverEnds : {false, true}) {
        SCOPED_TRACE(serverEnds ? "the server kicks" : "the client leaves");
        Session s;
        Pump pump = s.pump();
        ASSERT_TRUE(s.connect(pump, 0));
        nettest::NetLibrary::lines().clear();
        const uint8_t byte = 1;
        // Three more than the queue holds, on each side. The connection ends before any pump, so
        // the end itself has to report the count and not the return of room.
        for (int i = 0; i < 259; ++i) {
            cnetClientSend(s.clients[0], 0, &byte, 1);
            cnetServerSend(s.server, 0, 0, &byte, 1);
        }
        // Only the side that acts knows of the end at this point, so only its count of 3 is
        // printed.
        if (serverEnds) cnetServerDisconnect(s.server, 0);
        else cnetClientDisconnect(s.clients[0]);
        const std::vector<std::string> first = {"cnet: client: send queue full (channel 0)\n",
                                                "cnet: server: send queue full (client 0, channel 0)\n"};
        std::vector<std::string> expected = first;
        // A leaving client never waits for its server (not pumped here): nothing more is told yet.
        expected.push_back(serverEnds ? "cnet: server: send queue full (client 0, channel 0): 3 sends refused in all\n"
                                      : "cnet: client: send queue full (channel 0): 3 sends refused in all\n");
        EXPECT_EQ(nettest::NetLibrary::lines(), expected);
    }
}

// A leaving client never waits for its server: the disconnect is reported at once, what the server
// acknowledges meanwhile still reaches it, and a frozen server costs one warning line after 1 s.
TEST(Transport, ALeavingClientNeverWaitsForItsServer) {
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "the server is frozen" : "the server answers");
        Session s;
        Pump pump = s.pump();
        ASSERT_TRUE(s.connect(pump, 0));
        const std::vector<uint8_t> goodbye = nettest::pattern(100);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(cnetClientSend(s.clients[0], 0, goodbye.data(), 100));
        std::vector<std::pair<int, std::string>> lines;
        // With no print function set, the transport's lines go to the host's log, where their
        // level can be checked. The old function is kept and put back at the end of the round.
        const cnetPrintfFn print = std::exchange(net::module().print, nullptr);
        // The sink refers to a local vector, so it must be removed before the round ends. Between
        // here and that point only EXPECT is used, since a failing ASSERT would return and leave
        // both the sink and the print setting changed.
        pkgSetLogSink([&lines](int level, const char* text) { lines.emplace_back(level, text); });
        cnetClientDisconnect(s.clients[0]);
        EXPECT_EQ(cnetClientState(s.clients[0]), CNET_STATE_DISCONNECTED);
        // The call has returned with 20 messages outstanding, and nothing is reported as lost yet.
        EXPECT_TRUE(lines.empty());
        if (frozen) {
            // The server exists but is not updated, so it reads and acknowledges nothing. The
            // client's own updates are what let its wait run out.
            Pump clientOnly(nullptr, {s.clients[0]});
            EXPECT_TRUE(clientOnly.until([&] { return !lines.empty(); }));
            const std::pair<int, std::string> warning{
                2, "cnet: client: the server did not acknowledge 20 reliable messages within 1.0 s of the disconnect; "
                   "they are lost to it"};
            const std::vector<std::pair<int, std::string>> want = {warning};
            EXPECT_EQ(lines, want);
        } else {
            EXPECT_TRUE(pump.until([&] {
                const std::vector<Rec> events = pump.server.events();
                // The disconnect is the last thing the server sees, so once it is there, every
                // message that came before it has been delivered and can be counted.
                return !events.empty() && events.back().kind == 2;
            }));
            EXPECT_EQ(pump.server.messages().size(), 20u);
            EXPECT_TRUE(lines.empty());
        }
        pkgSetLogSink({});
        net::module().print = print;
    }
}

TEST(Transport, SimulatedLatencyDelaysWhatTheSimulatingSideReceives) {
    Session s;
    Pump pump = s.pump();
    // Set before the connection is made, so that the handshake is delayed as well and no fast
    // early sample can pull the round trip below 150 ms.
    cnetServerSimulate(s.server, 150, 0, 0);
    ASSERT_TRUE(s.connect(pump, 0));
    const uint8_t byte = 1;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(cnetClientSend(s.clients[0], 0, &byte, 1));
    ASSERT_TRUE(pump.until([&] { return pump.server.messages().size() == 1; }));
    // Delay and round trip are given in milliseconds, while this clock difference is in seconds:
    // 150 ms is 0.15.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 0.15);
    // Every round trip of the client's packets, from the first, includes the delay.
    cnetInfo info{};
    ASSERT_TRUE(cnetClientInfo(s.clients[0], &info));
    EXPECT_GE(info.rtt, 150.0f);
    cnetServerSimulate(s.server, 0, 0, 0);
}

TEST(Transport, SimulatedLossDropsUnreliableAndDelaysReliableMessages) {
    Session s;
    Pump pump = s.pump();
    ASSERT_TRUE(s.connect(pump, 0));
    // Turned on only after the connection stands, since with all datagrams lost the server could
    // not have accepted the client.
    cnetServerSimulate(s.server, 0, 0, 100);
    const uint8_t unreliable = 1, reliable = 2;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(cnetClientSend(s.clients[0], 1, &unreliable, 1));
    ASSERT_TRUE(cnetClientSend(s.clients[0], 0, &reliable, 1));
    // Time enough for all eleven messages to be sent and dropped, and short against the ten-second
    // time-out, so the connection survives the gap.
    pump.run(0.3);
    EXPECT_TRUE(pump.server.messages().empty());
    cnetServerSimulate(s.server, 0, 0, 0);
    // After the loss ends, just the reliable message is sent again. The ten unreliable ones were
    // sent once and are gone, so the count reaches 1 with the reliable byte.
    ASSERT_TRUE(pump.until([&] { return pump.server.messages().size() == 1; }));
    EXPECT_EQ(pump.server.messages()[0].bytes, std::vector<uint8_t>{reliable});
}

TEST(Transport, StoredSimulationAppliesToLaterConnections) {
    ShortTimeout timeout(0.4);
    Session s;
    // Set on a client that has no connection yet. The settings have to be kept and applied by the
    // connect that follows, where they discard every answer from the server, so the attempt times
    // out with reason 4.
    cnetClientSimulate(s.clients[0], 0, 0, 100);
    ASSERT_TRUE(cnetClientConnect(s.clients[0], s.address.c_str(), 1, nullptr));
    Pump pump = s.pump();
    ASSERT_TRUE(pump.until([&] { return !pump.clients[0].events().empty(); }));
    EXPECT_EQ(pump.clients[0].events(), std::vector<Rec>{event(4, 0, 4)});
    // Replaces the stored settings on the same object, which has failed once. The next attempt has
    // to use the new ones and get through within the 0.4 s time-out.
    cnetClientSimulate(s.clients[0], 20, 10, 0);
    EXPECT_TRUE(s.connect(pump, 0));
}

TEST(Transport, JitteredMessagesStillArriveInOrderOnTheReliableChannel) {
    Session s;
    Pump pump = s.pump();
    ASSERT_TRUE(s.connect(pump, 0));
    // Jitter as large as the delay itself gives datagrams different waiting times, so later ones
    // can overtake earlier ones on the way to the server.
    cnetServerSimulate(s.server, 30, 30, 0);
    // Fifty messages stay well below the queue's 256, so every send is accepted although nothing
    // is pumped in between.
    for (uint8_t i = 0; i < 50; ++i) ASSERT_TRUE(cnetClientSend(s.clients[0], 0, &i, 1));
    ASSERT_TRUE(pump.until([&] { return pump.server.messages().size() == 50; }));
    // Each message carries its own number, so any swap, loss or repeat shows up at its position.
    for (uint8_t i = 0; i < 50; ++i) EXPECT_EQ(pump.server.messages()[i].bytes, std::vector<uint8_t>{i});
}

}  // namespace
