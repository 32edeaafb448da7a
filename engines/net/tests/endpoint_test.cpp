// The process's one endpoint: launch settings, modes, the pump's held records and shutdown.
#include <net/cnet.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "net_fixture.h"

namespace {

using nettest::Rec;

/// The broadcast address of one of this machine's interfaces, or "" when none has one.
std::string interfaceBroadcast() {
    // Walks the system's interface list until one entry yields an address, so the caller gets the
    // first IPv4 broadcast address found. A failed lookup and a machine without such an interface
    // both give an empty string.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string out;
    for (const ifaddrs* a = list; a && out.empty(); a = a->ifa_next) {
        // Both the flag and the pointer are checked because an entry can lack either, and the
        // family check must come before the cast to sockaddr_in below.
        if (!(a->ifa_flags & IFF_BROADCAST) || !a->ifa_broadaddr || a->ifa_broadaddr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr, text, sizeof text);
        out = text;
    }
    // The list is released only here, after the loop has copied the address text into out; nothing
    // returned points into it.
    freeifaddrs(list);
    return out;
}

/// Lines the endpoint prints, and a clean endpoint before and after each test.
class Endpoint : public ::testing::Test {
protected:
    // Binding to loopback keeps the listening tests off the machine's other interfaces. The sink
    // captures this fixture, so TearDown has to remove it before the object dies.
    void SetUp() override {
        setenv("VUVOZI_NET_BIND", "127.0.0.1", 1);
        pkgSetLogSink([this](int, const char* text) { lines.emplace_back(text); });
        port = nettest::freeUdpPort();
    }
    void TearDown() override {
        // Shutdown comes first, while the sink can still take what it prints. The bind variable is
        // removed last so that it does not leak into later tests in the same process.
        cnetEndpointShutdown();
        pkgSetLogSink({});
        unsetenv("VUVOZI_NET_BIND");
    }
    /// The records of the last pump, with their payloads.
    static std::vector<Rec> polled() {
        std::vector<Rec> out;
        // Indices run from 0 and the first null marks the end, so no separate count is needed.
        for (int i = 0; const cnetRecord* r = cnetPolled(i); ++i) {
            Rec rec{r->kind, r->client, r->channel, r->reason, {}};
            // A held record points at its copy, and at nothing when it has no bytes.
            EXPECT_EQ(r->data == nullptr, r->size == 0);
            // The payload is copied because the held bytes last only until the next pump, while
            // tests compare records gathered over several pumps.
            if (r->data) rec.bytes.assign(r->data, r->data + r->size);
            out.push_back(std::move(rec));
        }
        return out;
    }
    /// Pumps the endpoint (and a transport peer) until the endpoint delivered count records.
    std::vector<Rec> pumpFor(size_t count, cnetServer* server = nullptr, cnetClient* client = nullptr) {
        // Each round steps the transport peer first and then pumps the endpoint. If the time runs
        // out, the records gathered so far are returned, and the caller's comparison shows what is
        // missing.
        std::vector<Rec> all;
        nettest::Pump peer(server, client ? std::vector<cnetClient*>{client} : std::vector<cnetClient*>{});
        peer.until([&] {
            cnetPump();
            // Records are taken after each pump because the next one replaces them; reading only
            // at the end would lose all but the last batch.
            for (Rec& r : polled()) all.push_back(std::move(r));
            return all.size() >= count;
        });
        return all;
    }

    std::vector<std::string> lines;
    int port = 0;
};

TEST_F(Endpoint, LaunchSettingsAreReadOnlyWithARole) {
    struct Case {
        const char* role;
        const char* address;
        int port, maxClients;
        int result;
        const char* expectRole;
        const char* expectAddress;
    };
    const Case cases[] = {
        {"server", nullptr, 40000, 16, 1, "server", ""},
        {"client", "10.0.0.2:4000", 40000, 16, 1, "client", "10.0.0.2:4000"},
        {"", "", 1234, 3, 0, "untouched", "untouched"},
        {nullptr, nullptr, 1234, 3, 0, "untouched", "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectRole);
        cnetSetLaunch(c.role, c.address, c.port, c.maxClients);
        // The struct starts with marker values so that a refused read can be told from one that
        // wrote something. With role "" and port 1234, the result is 0 and the port must still be
        // -1.
        cnetLaunch launch{"untouched", "untouched", -1, -1};
        EXPECT_EQ(cnetGetLaunch(&launch), c.result);
        EXPECT_STREQ(launch.role, c.expectRole);
        EXPECT_STREQ(launch.address, c.expectAddress);
        EXPECT_EQ(launch.port, c.result ? c.port : -1);
        EXPECT_EQ(launch.maxClients, c.result ? c.maxClients : -1);
    }
}

TEST_F(Endpoint, ListenClampsTheClientLimit) {
    struct Case {
        int asked, limit;
    };
    // The accepted range is 1 to 64: 0 and -5 are raised to 1, 100 is lowered to 64, and values
    // inside the range pass unchanged.
    const Case cases[] = {{0, 1}, {-5, 1}, {1, 1}, {16, 16}, {64, 64}, {100, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        lines.clear();
        // There is no close between the cases, so each listen also has to replace the previous
        // server on the same port.
        ASSERT_TRUE(cnetListen(port, c.asked));
        EXPECT_EQ(lines, std::vector<std::string>{"[net] listening on 127.0.0.1:" + std::to_string(port) +
                                                  " (max " + std::to_string(c.limit) + ")\n"});
        // Mode 2 means the endpoint is a server; the other tests here expect 1 for a client and 0
        // for no endpoint.
        EXPECT_EQ(cnetMode(), 2);
        EXPECT_EQ(cnetState(), CNET_STATE_CONNECTED);
    }
}

TEST_F(Endpoint, BindAddressComesFromTheEnvironment) {
    std::vector<std::pair<int, std::string>> logged;
    pkgSetLogSink([&](int level, const char* text) { logged.emplace_back(level, text); });
    const auto listening = [&](const std::string& host) {
        // The two outcomes differ in level and in form: the success line is plain and carries its
        // own newline, while the refusal is logged at level 3 without one.
        return std::pair<int, std::string>(kLogPlain, "[net] listening on " + host + ":" + std::to_string(port) + " (max 2)\n");
    };
    const auto refused = [](const std::string& value) {
        return std::pair<int, std::string>(
            3, "[net] not listening: VUVOZI_NET_BIND='" + value + "' (want an IPv4 address such as 127.0.0.1)");
    };
    struct Case {
        const char* value;  // null: unset
        const char* host;   // null: refused
    };
    // A bind address that is not one never widens the server to every interface; one that binds
    // but takes no unicast traffic (broadcast, multicast) is refused alike.
    std::vector<Case> cases = {
        {nullptr, "0.0.0.0"}, {"", "0.0.0.0"},       {"127.0.0.1", "127.0.0.1"}, {"::1", nullptr},
        {"garbage", nullptr}, {"localhost", nullptr}, {"127.0.0.1:80", nullptr}, {"127.1", nullptr},
        {" 127.0.0.1", nullptr}, {"255.255.255.255", nullptr}, {"224.0.0.1", nullptr}, {"239.255.0.9", nullptr},
        {"240.0.0.1", nullptr},
    };
    // The case added below keeps a pointer into this string, so the string has to live as long as
    // the table is used.
    const std::string own = interfaceBroadcast();
    if (!own.empty()) cases.push_back({own.c_str(), nullptr});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("VUVOZI_NET_BIND", c.value, 1);
        else unsetenv("VUVOZI_NET_BIND");
        logged.clear();
        EXPECT_EQ(cnetListen(port, 2), c.host != nullptr);
        // Exactly one line is expected for each case. The only case with a null value has a host,
        // so refused() is not handed a null pointer.
        EXPECT_EQ(logged, std::vector{c.host ? listening(c.host) : refused(c.value)});
        EXPECT_EQ(cnetMode(), c.host ? 2 : 0);
        // Closing here makes every case start with no endpoint, so mode 0 after a refusal does not
        // depend on the case before it.
        cnetEndpointClose();
    }
}

// A port the system will not give: one error line of the host's log with the system's reason.
TEST_F(Endpoint, ListenOnATakenPortSaysWhy) {
    // A plain UDP socket takes the port before the endpoint tries it, which makes the bind fail
    // for a known reason.
    const int taken = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No NetLibrary is created in this test: its print hook would take the transport's lines, and
    // here they are wanted from the log sink together with their level.
    std::vector<std::pair<int, std::string>> logged;
    pkgSetLogSink([&](int level, const char* text) { logged.emplace_back(level, text); });
    EXPECT_FALSE(cnetListen(port, 2));
    EXPECT_EQ(cnetMode(), 0);
    EXPECT_EQ(logged, (std::vector<std::pair<int, std::string>>{
                          {3, "cnet: server: could not start on 127.0.0.1:" + std::to_string(port) +
                                  ": Address already in use"}}));
    close(taken);
}

TEST_F(Endpoint, PumpHoldsOwnedCopiesUntilTheNextPump) {
    ASSERT_TRUE(cnetListen(port, 4));
    nettest::NetLibrary library;
    cnetClient* client = cnetClientCreate();
    ASSERT_TRUE(cnetClientConnect(client, nettest::loopback(port).c_str(), 9, nullptr));
    // The first record is the connection itself: kind 1 in slot 0, with no channel, reason or
    // bytes.
    EXPECT_EQ(pumpFor(1, nullptr, client), std::vector<Rec>{(Rec{1, 0, 0, 0, {}})});
    nettest::Pump peer(nullptr, {client});
    // The server's connected record can arrive before the client knows it is connected, and sends
    // are refused until then. The comparison with 0 only lets cnetPump run as part of the
    // condition.
    ASSERT_TRUE(peer.until([&] { return cnetPump() >= 0 && cnetClientState(client) == CNET_STATE_CONNECTED; }));
    const uint8_t bytes[] = {1, 'h', 'i'};
    // An empty message is a message too. It must arrive as a record of its own, ahead of the
    // three-byte one, and polled() checks that its data pointer is null.
    ASSERT_TRUE(cnetClientSend(client, 0, nullptr, 0));
    ASSERT_TRUE(cnetClientSend(client, 0, bytes, 3));
    const std::vector<Rec> got = pumpFor(2, nullptr, client);
    EXPECT_EQ(got, (std::vector<Rec>{{3, 0, 0, 0, {}}, {3, 0, 0, 0, {1, 'h', 'i'}}}));
    // A pump with nothing waiting forgets the last records.
    EXPECT_EQ(cnetPump(), 0);
    EXPECT_EQ(cnetPolled(0), nullptr);
    EXPECT_EQ(cnetPolled(-1), nullptr);
    cnetClientDestroy(client);
}

// A server the endpoint lets go (a world swap) waits for no client: the close returns before a
// silent client's wait is over, a listen on the address takes the socket over at once, a client
// that answers has every message sent before the close and then its disconnect (and connects to
// the new server while the silent one still waits), and the silent client is dropped after its
// wait with one warning.
TEST_F(Endpoint, CloseWaitsForNoClient) {
    std::vector<std::pair<int, std::string>> logged;
    pkgSetLogSink([&](int level, const char* text) { logged.emplace_back(level, text); });
    const std::string address = nettest::loopback(port);
    ASSERT_TRUE(cnetListen(port, 4));
    cnetClient* answering = cnetClientCreate();
    cnetClient* silent = cnetClientCreate();
    ASSERT_TRUE(cnetClientConnect(answering, address.c_str(), 1, nullptr));
    ASSERT_TRUE(cnetClientConnect(silent, address.c_str(), 2, nullptr));
    nettest::Pump both(nullptr, {answering, silent});
    // Counts the connected records of both clients. The wait needs these as well as the two client
    // states, so that no connect event is left over for the later checks.
    int in = 0;
    ASSERT_TRUE(both.until([&] {
        cnetPump();
        in += static_cast<int>(polled().size());
        return in == 2 && cnetClientState(answering) == CNET_STATE_CONNECTED &&
               cnetClientState(silent) == CNET_STATE_CONNECTED;
    }));
    // The slot is read now because an index exists only while the client is connected, and the
    // warning checked at the end names it.
    const int silentSlot = cnetClientIndex(silent);
    // Ten one-byte messages go to each client on the reliable channel. Neither client is updated
    // between here and the close, so none of them can have been acknowledged by then.
    for (uint8_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(cnetSendBytes(cnetClientIndex(answering), 0, &i, 1));
        ASSERT_TRUE(cnetSendBytes(silentSlot, 0, &i, 1));
    }
    logged.clear();
    cnetEndpointClose();
    EXPECT_EQ(cnetMode(), 0);
    EXPECT_TRUE(logged.empty());
    ASSERT_TRUE(cnetListen(port, 4));
    // Drops the line that the new listen printed, so that the only entry left at the end is the
    // warning about the silent client.
    logged.clear();
    // From here on only the answering client runs.
    nettest::Pump one(nullptr, {answering});
    ASSERT_TRUE(one.until([&] {
        cnetPump();
        return !one.clients[0].events().empty();
    }));
    // The new pump has its own recorder, so it holds just what arrived after the close: ten
    // messages in sending order, then a disconnect with reason 2, "disconnected by server".
    std::vector<Rec> messages;
    for (uint8_t i = 0; i < 10; ++i) messages.push_back({3, 0, 0, 0, {i}});
    EXPECT_EQ(one.clients[0].messages(), messages);
    EXPECT_EQ(one.clients[0].events(), (std::vector<Rec>{{2, 0, 0, 2, {}}}));
    ASSERT_TRUE(cnetClientConnect(answering, address.c_str(), 3, nullptr));
    std::vector<Rec> fresh;
    ASSERT_TRUE(one.until([&] {
        cnetPump();
        for (Rec& r : polled()) fresh.push_back(std::move(r));
        return !fresh.empty();
    }));
    EXPECT_EQ(fresh[0].kind, CNET_RECORD_CONNECTED);
    // Pumping the endpoint also moves the old server's wait along, although a new server is in
    // place. The warning is due after 1.0 s, well within the default limit of 5 s.
    ASSERT_TRUE(one.until([&] {
        cnetPump();
        return !logged.empty();
    }));
    EXPECT_EQ(logged, (std::vector<std::pair<int, std::string>>{
                          {2, "cnet: server: client " + std::to_string(silentSlot) +
                                  " did not acknowledge 10 reliable messages within 1.0 s of the close; they are lost "
                                  "to it"}}));
    cnetClientDestroy(answering);
    cnetClientDestroy(silent);
}

TEST_F(Endpoint, ConnectEndsTheServerWithoutDeliveringItsEvents) {
    ASSERT_TRUE(cnetListen(port, 4));
    nettest::NetLibrary library;
    cnetClient* client = cnetClientCreate();
    ASSERT_TRUE(cnetClientConnect(client, nettest::loopback(port).c_str(), 9, nullptr));
    nettest::Pump peer(nullptr, {client});
    // Let the endpoint's server accept the client but keep its event undelivered.
    peer.until([&] {
        cnetPump();
        return cnetClientState(client) == CNET_STATE_CONNECTED;
    });
    // Nothing listens on this port, so the endpoint's new client stays in the connecting state
    // while the checks below run.
    const std::string elsewhere = nettest::loopback(nettest::freeUdpPort());
    ASSERT_TRUE(cnetConnect(elsewhere.c_str()));
    EXPECT_EQ(lines.back(), "[net] connecting to " + elsewhere + "\n");
    EXPECT_EQ(cnetMode(), 1);
    EXPECT_EQ(cnetState(), CNET_STATE_CONNECTING);
    // The count must be 0: no record of the ended server may turn up after the switch, and the new
    // client has nothing to report yet.
    EXPECT_EQ(cnetPump(), 0);
    cnetClientDestroy(client);
}

TEST_F(Endpoint, DisconnectKeepsTheClientObject) {
    nettest::NetLibrary library;
    const std::string address = nettest::loopback(port);
    // This server is made directly with the transport, because the endpoint itself plays the
    // client here and can hold only one role at a time.
    cnetServer* server = cnetServerCreate(address.c_str(), 4, nullptr);
    ASSERT_NE(server, nullptr);
    struct Case {
        const char* what;
        bool waitForConnection;
        std::vector<Rec> records;
    };
    // Leaving an established connection gives a disconnect, kind 2, after the connect. Leaving
    // during the attempt gives one failure, kind 4, instead. Both carry reason 1.
    const Case cases[] = {
        {"while connected", true, {{1, 0, 0, 0, {}}, {2, 0, 0, 1, {}}}},
        {"while connecting", false, {{4, 0, 0, 1, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(cnetConnect(address.c_str()));
        EXPECT_EQ(lines.back(), "[net] connecting to " + address + "\n");
        std::vector<Rec> got;
        if (c.waitForConnection) got = pumpFor(1, server);
        cnetDisconnect();
        // The mode stays 1 although the state is disconnected: the client object remains, and it
        // still has one record to deliver at the next pump. Only the close below brings the mode
        // back to 0.
        EXPECT_EQ(cnetMode(), 1);
        EXPECT_EQ(cnetState(), CNET_STATE_DISCONNECTED);
        EXPECT_EQ(cnetPump(), 1);
        for (Rec& r : polled()) got.push_back(std::move(r));
        EXPECT_EQ(got, c.records);
        cnetEndpointClose();
    }
    cnetServerDestroy(server);
}

TEST_F(Endpoint, FailuresLeaveTheRightMode) {
    struct Case {
        const char* what;
        bool listenFirst;
        const char* address;
        int mode;
    };
    // A null address is refused before the running server is touched, so the mode stays 2. An
    // address that is present but unusable is found out only after the server has been ended,
    // which leaves 0.
    const Case cases[] = {
        {"null address keeps the server", true, nullptr, 2},
        {"invalid address ends the server", true, "nowhere", 0},
        {"invalid address with no endpoint", false, "1.2.3.4:0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.listenFirst) {
            ASSERT_TRUE(cnetListen(port, 2));
        }
        EXPECT_FALSE(cnetConnect(c.address));
        EXPECT_EQ(cnetMode(), c.mode);
        cnetEndpointClose();
    }
}

TEST_F(Endpoint, WithNoEndpointNothingHappens) {
    const uint8_t byte = 1;
    EXPECT_FALSE(cnetSendBytes(0, 0, &byte, 1));
    cnetKick(0);
    cnetSimulate(100, 10, 50);
    // The fields start out nonzero so that the checks below can tell cleared statistics from ones
    // left alone.
    cnetStats stats{1, 2, 3, 4};
    EXPECT_EQ(cnetStatsOf(0, &stats), 0);
    EXPECT_EQ(stats.rtt, 0.0f);
    EXPECT_EQ(stats.receivedKbps, 0.0f);
    EXPECT_EQ(cnetMode(), 0);
    EXPECT_EQ(cnetState(), 0);
    EXPECT_EQ(cnetPump(), 0);
    // The second argument picks the table: code 3 is "kicked" in the server's and "connection
    // denied" in the client's.
    EXPECT_STREQ(cnetReasonString(3, 1), "kicked");
    EXPECT_STREQ(cnetReasonString(3, 0), "connection denied");
    EXPECT_TRUE(lines.empty());
}

TEST_F(Endpoint, CloseKeepsRecordsAndShutdownFreesThemTwiceHarmlessly) {
    // Nobody listens on the port, so the attempt is still open when it is given up, and the next
    // pump holds exactly one record for the checks below.
    ASSERT_TRUE(cnetConnect(nettest::loopback(port).c_str()));
    cnetDisconnect();
    ASSERT_EQ(cnetPump(), 1);
    cnetEndpointClose();
    EXPECT_EQ(cnetMode(), 0);
    // Closing ends the endpoint but keeps the held record readable; it is the shutdown that
    // releases it. A second shutdown then finds nothing left to free.
    EXPECT_NE(cnetPolled(0), nullptr);
    cnetEndpointShutdown();
    EXPECT_EQ(cnetPolled(0), nullptr);
    cnetEndpointShutdown();
    // The library starts again on the next listen.
    EXPECT_TRUE(cnetListen(port, 1));
}

}  // namespace
