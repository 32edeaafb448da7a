// The client object: one connection attempt at a time, its handshake, events and messages.
#include <net/cnet.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "address.h"
#include "client.h"
#include "connection.h"
#include "module.h"
#include "simulator.h"

using net::Connection;
using net::Phase;
namespace wire = net::wire;

namespace {

// Reason codes of the client's table that this file sets.
constexpr int kDisconnected = 1;
constexpr int kDisconnectedByServer = 2;
constexpr int kDenied = 3;
// Used while the transport has not connected; once it has, a missing welcome gives
// kResponseTimedOut instead.
constexpr int kRequestTimedOut = 4;
constexpr int kResponseTimedOut = 5;
constexpr int kTimedOut = 6;

/// One connection attempt and what follows it; every connect replaces it.
struct Link {
    // Declared before the host: packets the host frees on destruction call back into it.
    Connection connection;
    std::unique_ptr<ENetHost, net::HostDeleter> host;
    // Built on the host's raw pointer, so it is declared after the host and destroyed before it.
    std::unique_ptr<net::Simulator> simulator;
    // Owned by the host. It stays set when connection.close() forgets its own copy, so a closing
    // link can still say goodbye through it.
    ENetPeer* peer = nullptr;
    uint64_t clientId = 0;
    /// When the attempt started (seconds on the steady clock).
    double startedAt = 0;
    int state = CNET_STATE_CONNECTING;
    int reason = 0;
    bool transportConnected = false;
    bool reportedSocketError = false;
    /// Disconnected for the script while the server still owes acknowledgements of reliable
    /// messages: settled (settleClose) until it has them, or until closeUntil.
    bool closing = false;
    double closeUntil = 0;
    /// Messages the server sent before it ended the connection, to hand over before the disconnect.
    std::vector<net::Event> farewell;

    bool isLive() const { return state == CNET_STATE_CONNECTING || state == CNET_STATE_CONNECTED; }

    /// Ends the connection with a state and a reason (a reason once set stays).
    void end(int newState, int newReason) {
        if (reason == 0) reason = newReason;
        // Comes before the state changes, since only a connected link has refusals to tell.
        // Passing true also reports runs whose queue is still full, because no later call would.
        if (state == CNET_STATE_CONNECTED) endFullRuns(true);
        state = newState;
        // close() drops undelivered messages and forgets the peer but leaves the in-flight counts
        // alone, so reliableInFlight() keeps falling while a closing link waits for
        // acknowledgements.
        connection.close();
    }

    /// Tells how many sends each run of full-queue refusals that is over refused.
    void endFullRuns(bool closing) {
        connection.endFullRuns(closing, [](int channel, uint32_t refused) {
            net::printError("cnet: client: send queue full (channel %d): %u sends refused in all\n", channel, refused);
        });
    }

    /// Ends the connection for the script at once, never waiting for the server: a connected link
    /// whose server has not acknowledged every reliable message sent is left closing.
    void disconnect() {
        // A second call changes nothing: closing and closeUntil keep their values, so a connect
        // that follows a disconnect does not restart the wait.
        if (!isLive()) return;
        if (state == CNET_STATE_CONNECTED) {
            // Queued messages must go out first, because enet_peer_disconnect discards what is
            // still queued. For the same reason the goodbye is held back while reliable messages
            // are unacknowledged: with 2 in flight, closing becomes true and settleClose says it
            // later.
            enet_host_flush(host.get());
            closing = connection.reliableInFlight() > 0;
            closeUntil = net::nowSeconds() + net::closeWaitSeconds();
        }
        if (!closing) sayGoodbye();
        end(CNET_STATE_DISCONNECTED, kDisconnected);
    }

    /// One turn of a closing link: true once it is over (the server acknowledged everything or went
    /// away, or the close wait passed; a warning line tells what it never acknowledged).
    bool settleClose(double now) {
        if (!closing) return true;
        simulator->pump(now);
        bool gone = false;
        ENetEvent event;
        int r = 0;
        // Acknowledgements are handled inside enet_host_service, which frees the acknowledged
        // packets and so lowers the in-flight count. Messages that still arrive are destroyed,
        // since the script already sees the link as disconnected.
        while ((r = enet_host_service(host.get(), &event, 0)) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) gone = true;
        }
        // A server that went away or a socket error counts as nothing left to wait for. Otherwise,
        // with 2 messages left and closeUntil at 11.0, a call at 10.3 returns false and a call at
        // 11.0 warns about 2 and finishes.
        const uint32_t left = gone || r < 0 ? 0 : connection.reliableInFlight();
        if (left > 0 && now < closeUntil) return false;
        // A frozen or vanished server: the frame went on meanwhile.
        if (left > 0)
            net::printWarning("cnet: client: the server did not acknowledge %u reliable messages within %.1f s of the "
                              "disconnect; they are lost to it\n", left,
                              net::closeWaitSeconds());
        if (!gone) sayGoodbye();
        // Later calls now return true at once, and a client that still holds the link goes back to
        // update(), which keeps servicing the host.
        closing = false;
        return true;
    }

    // The flush puts the disconnect on the wire now; the link, and its host with it, may be
    // destroyed right after this.
    void sayGoodbye() {
        enet_peer_disconnect(peer, static_cast<uint32_t>(net::Farewell::kLeft));
        enet_host_flush(host.get());
    }

    // Ends the link over a protocol fault. enet_peer_disconnect_now notifies the server once,
    // resets the peer immediately and raises no disconnect event, so end() has to set the state
    // here.
    void fail(wire::Fault fault) {
        const int code = wire::clientReason(fault);
        net::printError("cnet: client: %s\n", cnetClientReasonString(code));
        enet_peer_disconnect_now(peer, static_cast<uint32_t>(net::Farewell::kFault));
        end(CNET_STATE_FAILED, code);
    }

    void update();
    void onTransportDisconnect(uint32_t data);
    void onReceive(int channel, ENetPacket* packet);
};

// One turn of a link that is not closing: events first, then the time limits, then statistics.
// Each limit tests the state again, so once one has ended the link the later ones do not fire.
void Link::update() {
    const double now = net::nowSeconds();
    simulator->pump(now);
    net::pollEvents(host.get(), "client", reportedSocketError, [&](ENetEvent& event) {
        switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                if (state != CNET_STATE_CONNECTING || event.peer != peer) break;
                transportConnected = true;
                // open() sets a new deadline, so the welcome gets a full time-out of its own. With
                // a 5 s time-out, an attempt started at 100 whose transport connects at 103 has
                // until 108.
                connection.open(peer, now);
                {
                    uint8_t hello[wire::kHelloSize];
                    wire::writeHello(hello, net::kProtocolId, clientId);
                    connection.sendControl(hello, sizeof hello);
                }
                break;
            case ENET_EVENT_TYPE_DISCONNECT: onTransportDisconnect(event.data); break;
            case ENET_EVENT_TYPE_RECEIVE: onReceive(event.channelID, event.packet); break;
            case ENET_EVENT_TYPE_NONE: break;
        }
    });
    // Covers the time before the transport connects: started at 100 with a 5 s time-out, the
    // attempt fails at 105. The peer is reset without a notice, as no connection was established.
    if (state == CNET_STATE_CONNECTING && !transportConnected && now - startedAt >= net::module().timeoutSeconds) {
        enet_peer_reset(peer);
        end(CNET_STATE_FAILED, kRequestTimedOut);
    }
    if (state == CNET_STATE_CONNECTING && transportConnected && now > connection.deadline) {
        enet_peer_disconnect_now(peer, static_cast<uint32_t>(net::Farewell::kTimedOut));
        end(CNET_STATE_FAILED, kResponseTimedOut);
    }
    // The transport's own time-out is set to twice this one, so a silent server is normally
    // noticed here first.
    if (state == CNET_STATE_CONNECTED && connection.isSilent(now)) {
        enet_peer_disconnect_now(peer, static_cast<uint32_t>(net::Farewell::kTimedOut));
        end(CNET_STATE_FAILED, kTimedOut);
    }
    if (state == CNET_STATE_CONNECTED) {
        connection.sample(now);
        endFullRuns(false);
    }
    // Sends what this turn queued, such as the hello, instead of leaving it for the next update.
    enet_host_flush(host.get());
}

// Turns the transport's disconnect data into a state and reason. While connecting, data 0 gives
// kRequestTimedOut or kResponseTimedOut, depending on whether the transport had connected, and any
// other value gives kDenied. A link that has already ended ignores the event.
void Link::onTransportDisconnect(uint32_t data) {
    const bool timedOut = static_cast<net::Farewell>(data) == net::Farewell::kTimedOut;
    if (state == CNET_STATE_CONNECTED) {
        // Must come before end(): closing the connection drops undelivered messages, and deliver()
        // hands out nothing once the phase is no longer kConnected.
        connection.keepReceived(farewell);
        if (timedOut) end(CNET_STATE_FAILED, kTimedOut);
        else end(CNET_STATE_DISCONNECTED, kDisconnectedByServer);
    } else if (state == CNET_STATE_CONNECTING) {
        if (!timedOut) end(CNET_STATE_FAILED, kDenied);
        else end(CNET_STATE_FAILED, transportConnected ? kResponseTimedOut : kRequestTimedOut);
    }
}

// Owns the packet: each path either destroys it or passes it to connection.queue, which takes it
// even when it reports a fault.
void Link::onReceive(int channel, ENetPacket* packet) {
    const wire::Packet p = wire::parse(channel, packet->data, packet->dataLength);
    if (!isLive() || connection.phase == Phase::kIdle) {
        enet_packet_destroy(packet);
        return;
    }
    if (state == CNET_STATE_CONNECTING) {
        const bool welcome = p.fault == wire::Fault::kNone && p.type == wire::Type::kWelcome;
        // Copied out before the packet is destroyed; -1 stands for no welcome.
        const int slot = welcome ? p.body[0] : -1;
        // An unreliable message may overtake the welcome that was sent before it: lost, as
        // unreliable messages may be.
        const bool overtaken = p.fault == wire::Fault::kNone && channel == net::kUnreliableChannel;
        enet_packet_destroy(packet);
        if (welcome) {
            connection.slot = slot;
            connection.phase = Phase::kConnected;
            state = CNET_STATE_CONNECTED;
        } else if (!overtaken) {
            // A packet that parses but is no welcome, such as a message on the reliable channel,
            // counts as kDesync: that channel keeps its order, so nothing may come ahead of the
            // welcome.
            fail(p.fault != wire::Fault::kNone ? p.fault : wire::Fault::kDesync);
        }
        return;
    }
    wire::Fault fault = p.fault;
    // After the handshake only messages and blocks are accepted; a second welcome, for example,
    // ends the link with kDesync.
    if (fault == wire::Fault::kNone && p.type != wire::Type::kMessage && p.type != wire::Type::kBlock)
        fault = wire::Fault::kDesync;
    if (fault == wire::Fault::kNone) {
        fault = connection.queue(channel, packet);  // takes the packet
    } else {
        enet_packet_destroy(packet);
    }
    if (fault != wire::Fault::kNone) fail(fault);
}

using Links = std::vector<std::unique_ptr<Link>>;

/// Closing links whose client let them go (a new connect, a destroyed client): settled by
/// net::settleClientLinks.
Links& letGoLinks() {
    // Held outside any client, so a link can go on waiting for acknowledgements after its client
    // is deleted.
    static Links links;
    return links;
}

/// Keeps a closing link until it settles; any other link ends here.
void letGo(std::unique_ptr<Link> link) {
    // Returning destroys the link, and its host and socket with it, because the parameter owns it.
    if (!link || !link->closing) return;
    try {
        letGoLinks().push_back(std::move(link));
    } catch (const std::exception&) {
        // No room to keep it: it goes without waiting.
    }
}

/// Settles each link once; removes those that are over.
void settle(Links& links, double now) {
    // remove_if calls settleClose once per link; erasing a finished link closes its socket.
    links.erase(std::remove_if(links.begin(), links.end(), [now](const std::unique_ptr<Link>& l) { return l->settleClose(now); }),
                links.end());
}

}  // namespace

namespace net {

bool settleClientLinks() {
    settle(letGoLinks(), nowSeconds());
    return letGoLinks().empty();
}

// Blocks the caller, polling about every millisecond. It comes to an end because settleClose gives
// up on a link once its closeUntil has passed.
void endClientLinks() {
    while (!settleClientLinks()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace net

// What the script holds: the current link, the events not yet delivered, and settings that outlast
// a link. State changes happen in the link; noteState turns them into events, which
// cnetClientReceive hands out.
struct cnetClient {
    std::unique_ptr<Link> link;
    // The state last turned into an event; noteState compares the link against it.
    int noted = CNET_STATE_DISCONNECTED;
    // Kept here so that each new link's simulator starts with them.
    float latencyMs = 0, jitterMs = 0, lossPercent = 0;
    std::vector<net::Event> events;
    std::vector<net::Event> delivering;

    int currentState() const { return link ? link->state : CNET_STATE_DISCONNECTED; }

    // Records at most one event for the change since the last call, so it has to follow each step
    // that may change the link's state. Leaving kConnecting for anything but connected is a failed
    // connect, even when the script itself disconnected.
    void noteState() {
        const int current = currentState();
        if (current == noted) return;
        const uint8_t reason = static_cast<uint8_t>(link ? link->reason : 0);
        if (noted == CNET_STATE_CONNECTING && current == CNET_STATE_CONNECTED)
            events.push_back({CNET_RECORD_CONNECTED, static_cast<uint8_t>(link->connection.slot), 0});
        else if (noted == CNET_STATE_CONNECTING && current != CNET_STATE_CONNECTED)
            events.push_back({CNET_RECORD_CONNECT_FAILED, 0, reason});
        else if (noted == CNET_STATE_CONNECTED)
            events.push_back({CNET_RECORD_DISCONNECTED, 0, reason});
        noted = current;
    }

    void dropLink() {
        if (!link) return;
        link->disconnect();
        // Before the link is moved away, because the event takes its reason from the link.
        noteState();
        letGo(std::move(link));
    }
};

extern "C" {

cnetClient* cnetClientCreate(void) {
    return net::guarded("cnetClientCreate", static_cast<cnetClient*>(nullptr), [] {
        auto client = std::make_unique<cnetClient>();
        // The unique_ptr frees the client if a reserve throws; release() hands it to the caller
        // only when all is ready.
        client->events.reserve(8);
        client->delivering.reserve(8);
        return client.release();
    });
}

void cnetClientDestroy(cnetClient* client) {
    if (!client) return;
    if (client->link) {
        client->link->disconnect();
        client->noteState();
        // Moved out before the delete, so reliable messages still owed can reach the server.
        letGo(std::move(client->link));
    }
    delete client;
}

// True means only that an attempt has started; its outcome arrives later as an event.
bool cnetClientConnect(cnetClient* client, const char* address, uint64_t clientId, const uint8_t* /*privateKey*/) {
    if (!client || !address) return false;
    ENetAddress server{};
    // Checked before the old link is dropped, so an unusable address leaves the current connection
    // as it is.
    if (!net::parseAddress(address, server)) {
        net::printError("cnet: client: invalid server address '%s' (need ip:port)\n", address);
        return false;
    }
    return net::guarded("cnetClientConnect", false, [&] {
        client->dropLink();
        auto link = std::make_unique<Link>();
        ENetAddress bind{};
        bind.host = ENET_HOST_ANY;
        bind.port = 0;
        // One peer is enough for a client; the two zeros leave bandwidth unlimited in both
        // directions.
        link->host.reset(enet_host_create(&bind, 1, net::kNumChannels, 0, 0));
        if (!link->host) {
            net::printError("cnet: client: could not open a socket\n");
            return false;
        }
        net::configureHost(link->host.get());
        link->simulator = std::make_unique<net::Simulator>(link->host.get());
        link->simulator->configure(client->latencyMs, client->jitterMs, client->lossPercent);
        link->peer = enet_host_connect(link->host.get(), &server, net::kNumChannels, net::kConnectData);
        if (!link->peer) return false;
        net::configurePeer(link->peer);
        link->startedAt = net::nowSeconds();
        link->clientId = clientId;
        // The client takes the link only once it is complete. Any earlier return destroys the new
        // link and leaves the client with none, since the old one was dropped first.
        client->link = std::move(link);
        // Starting from connecting makes the next state change count as the outcome of this
        // attempt.
        client->noted = CNET_STATE_CONNECTING;
        client->noteState();
        return true;
    });
}

bool cnetClientConnectToken(cnetClient* client, uint64_t /*clientId*/, const uint8_t* connectToken) {
    if (!client || !connectToken) return false;
    net::printError("cnet: client: connect tokens are not supported\n");
    return false;
}

// The link stays with the client, so updates can settle it and its reason can still be read.
void cnetClientDisconnect(cnetClient* client) {
    if (!client || !client->link) return;
    client->link->disconnect();
    client->noteState();
}

void cnetClientUpdate(cnetClient* client) {
    if (!client || !client->link) return;
    net::guarded("cnetClientUpdate", 0, [&] {
        if (client->link->closing) client->link->settleClose(net::nowSeconds());
        else client->link->update();
        return 0;
    });
    // Ahead of the disconnect noteState records.
    for (net::Event& e : client->link->farewell) client->events.push_back(std::move(e));
    client->link->farewell.clear();
    client->noteState();
}

// Hands out recorded events first, then the messages waiting on a live connection, channel 0
// before channel 1; returns how many records fn was given.
int cnetClientReceive(cnetClient* client, cnetReceiveFn fn, void* user) {
    if (!client || !fn) return 0;
    int count = 0;
    client->delivering.clear();
    // Swapped out so that a callback which causes new events, for example by disconnecting, adds
    // them to the other vector and not to the one being walked; they come with the next receive.
    std::swap(client->events, client->delivering);
    for (const net::Event& e : client->delivering) {
        const cnetRecord record{e.kind, e.peer, e.channel, e.reason, static_cast<uint32_t>(e.body.size()),
                                e.body.empty() ? nullptr : e.body.data()};
        fn(user, &record);
        ++count;
    }
    for (int channel = 0; channel < net::kNumChannels; ++channel) {
        // Read again for each channel, because a callback may have ended the link.
        Link* link = client->link.get();
        if (!link || link->state != CNET_STATE_CONNECTED) break;
        // Copied, since close() sets the connection's slot to -1 if a callback disconnects.
        const auto slot = static_cast<uint8_t>(link->connection.slot);
        count += link->connection.deliver(channel, [&](const uint8_t* body, size_t size) {
            // body points into the received packet, which is freed once fn returns.
            const cnetRecord record{CNET_RECORD_MESSAGE, slot, static_cast<uint8_t>(channel), 0,
                                    static_cast<uint32_t>(size), body};
            fn(user, &record);
        });
    }
    return count;
}

bool cnetClientSend(cnetClient* client, int channel, const uint8_t* data, int size) {
    if (!client) return false;
    Link* link = client->link.get();
    const bool connected = link && link->state == CNET_STATE_CONNECTED;
    const int limit = net::payloadLimit(channel);
    // firstOversize() stands last because calling it uses up the one log line; a size within the
    // limit or an unconnected link must not spend it.
    if (limit > 0 && size > limit && connected && link->connection.firstOversize())
        net::printError("cnet: client: send of %d bytes refused: channel %d takes at most %d, tag byte included "
                        "(a payload of at most %d; logged once per connection)\n", size, channel, limit, limit - 1);
    if (!net::payloadAllowed(channel, data, size)) return false;
    if (!connected) return false;
    // Of five refusals in a row, the first is logged here at once and the total of 5 is told when
    // the run ends; a single refusal gets no second line.
    if (!link->connection.canSend(channel)) {
        if (link->connection.refuseFull(channel)) net::printError("cnet: client: send queue full (channel %d)\n", channel);
        return false;
    }
    link->endFullRuns(false);
    return link->connection.sendPayload(channel, data, static_cast<size_t>(size));
}

int cnetClientState(const cnetClient* client) { return client ? client->currentState() : CNET_STATE_DISCONNECTED; }

int cnetClientIndex(const cnetClient* client) {
    if (!client || !client->link || client->link->state != CNET_STATE_CONNECTED) return -1;
    return client->link->connection.slot;
}

// Stays readable after the link has ended, until a connect replaces the link.
int cnetClientDisconnectReason(const cnetClient* client) {
    return client && client->link ? client->link->reason : 0;
}

bool cnetClientInfo(const cnetClient* client, cnetInfo* info) {
    if (!client || !info || !client->link || client->link->state != CNET_STATE_CONNECTED) return false;
    client->link->connection.fillInfo(*info);
    return true;
}

void cnetClientSimulate(cnetClient* client, float latencyMs, float jitterMs, float packetLossPercent) {
    if (!client) return;
    client->latencyMs = latencyMs;
    client->jitterMs = jitterMs;
    client->lossPercent = packetLossPercent;
    if (client->link) client->link->simulator->configure(latencyMs, jitterMs, packetLossPercent);
}

}  // extern "C"
