// The server object: slots, the handshake, events and messages of each connected client.
#include "server.h"

#include <net/cnet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "address.h"
#include "admission.h"
#include "connection.h"
#include "module.h"
#include "simulator.h"

using net::Connection;
using net::Phase;
namespace wire = net::wire;

// One ENet host with a table of connections beside it. A connection is found by its peer's index
// in the host and a client by its slot; slots maps the second to the first. A connection takes its
// slot when it connects, before its hello, and gives it up when it ends or starts closing, so
// after a reopen a slot can have a new holder while the old one is still closing.
struct cnetServer {
    // Free slots need -1, because 0 is a valid connection index.
    explicit cnetServer(int limit) : maxClients(limit) { slots.fill(-1); }

    // Declared before the host: packets the host frees on destruction call back into these.
    std::unique_ptr<Connection[]> connections;  // one per transport peer, by peer index
    std::unique_ptr<ENetHost, net::HostDeleter> host;
    // The simulator and the admission check are built on the host, so they are declared after it
    // and destroyed before it.
    std::unique_ptr<net::Simulator> simulator;
    std::unique_ptr<net::Admission> admission;
    int maxClients;
    std::array<int, CNET_MAX_CLIENTS> slots;  // connection index per slot; -1 free
    std::vector<net::Event> events;
    // The batch cnetServerReceive is walking through. It is kept apart from events because a
    // callback that raises an event there could otherwise reallocate the list under the loop.
    std::vector<net::Event> delivering;
    bool reportedSocketError = false;
    /// Clients turned away while every slot was taken: one line a second at most, telling how many
    /// went unlogged since the last.
    double fullLineAt = -1e9;
    uint32_t fullUnlogged = 0;
    /// Let go by the endpoint: no new connection is taken until it listens again.
    bool retiring = false;

    // Also returns a connection still in its handshake, so callers that need a finished one must
    // test isConnected.
    Connection* slotConnection(int slot) {
        if (slot < 0 || slot >= maxClients || slots[static_cast<size_t>(slot)] < 0) return nullptr;
        return &connections[static_cast<size_t>(slots[static_cast<size_t>(slot)])];
    }
    const Connection* connectedSlot(int slot) const {
        if (slot < 0 || slot >= maxClients || slots[static_cast<size_t>(slot)] < 0) return nullptr;
        const Connection& c = connections[static_cast<size_t>(slots[static_cast<size_t>(slot)])];
        return c.isConnected() ? &c : nullptr;
    }

    void update();
    void handle(const ENetEvent& event, double now);
    void onConnect(Connection& c, ENetPeer* peer, uint32_t data, double now);
    void tellFull(const ENetPeer* peer, double now);
    /// With every slot taken: frees the slot of the oldest connection still waiting for its hello,
    /// of the address with the most such; -1 when none waits.
    int reclaimSlot();
    void onDisconnect(Connection& c, uint32_t data);
    void onReceive(Connection& c, int channel, ENetPacket* packet);
    /// Ends a connection the server no longer wants: no event unless it was connected.
    void drop(Connection& c, net::Farewell why, bool gracefully);
    void fail(Connection& c, wire::Fault fault);
    /// Ends a connected slot whose client fell silent ("timed out").
    void timeOut(Connection& c);
    /// Ends every connection without waiting for the peers: a connected client with reliable
    /// messages not yet acknowledged is closing (no slot, nothing delivered) until it acknowledges
    /// them or the close wait is over; every other connection ends at once. What send accepted goes
    /// out now. New requests are turned away until the server listens again.
    void closeAll(double now);
    /// Ends each closing connection whose peer acknowledged everything, or whose wait is over at
    /// now (a warning tells what that client lost); returns how many still wait.
    int settleClosing(double now);
    // The refusal lines print c.slot, so they come before the close. A closing connection has slot
    // -1 already, and the slot table is left alone for it: that slot may belong to someone else by
    // now.
    void release(Connection& c) {
        if (c.isConnected()) endFullRuns(c, true);
        if (c.slot >= 0) slots[static_cast<size_t>(c.slot)] = -1;
        c.close();
    }
    /// Tells how many sends each run of full-queue refusals that is over refused.
    static void endFullRuns(Connection& c, bool closing) {
        c.endFullRuns(closing, [&](int channel, uint32_t refused) {
            net::printError("cnet: server: send queue full (client %d, channel %d): %u sends refused in all\n", c.slot,
                            channel, refused);
        });
    }
};

// Runs one pass: events first, then the deadlines, so that a hello that has just arrived counts
// before its connection can be dropped as late. The time is read once and shared by all the checks
// of the pass.
void cnetServer::update() {
    const double now = net::nowSeconds();
    simulator->pump(now);
    net::pollEvents(host.get(), "server", reportedSocketError, [&](ENetEvent& event) { handle(event, now); });
    for (size_t i = 0; i < host->peerCount; ++i) {
        Connection& c = connections[i];
        // A handshake that ran out of time raises no event, since no connected event was raised
        // for it either.
        if (c.phase == Phase::kHandshake && now > c.deadline) drop(c, net::Farewell::kDenied, false);
        else if (c.isConnected() && c.isSilent(now)) timeOut(c);
        else if (c.isConnected()) {
            c.sample(now);
            endFullRuns(c, false);
        }
    }
    settleClosing(now);
    admission->sweep(now, simulator->delaySeconds());
    // Sends what this pass queued, such as welcomes, now instead of at the next pass.
    enet_host_flush(host.get());
}

void cnetServer::closeAll(double now) {
    retiring = true;
    // Events not yet received are discarded: a retired server reports nothing more about its old
    // clients.
    events.clear();
    // Must come before the drops below, because enet_peer_disconnect_now throws away what is still
    // queued for the peer.
    enet_host_flush(host.get());
    for (size_t i = 0; i < host->peerCount; ++i) {
        Connection& c = connections[i];
        // Only reliable messages hold a connection open: a client with 3 unacknowledged ones
        // starts closing, one with none is dropped at once. A connection already closing matches
        // neither branch and keeps its first deadline, so destroying a retired server does not
        // start its wait again.
        if (c.isConnected() && c.reliableInFlight() > 0) {
            endFullRuns(c, true);
            slots[static_cast<size_t>(c.slot)] = -1;
            // The old number is kept for the warning in settleClosing; from here on the connection
            // no longer owns a slot.
            c.closingSlot = std::exchange(c.slot, -1);
            c.phase = Phase::kClosing;
            c.deadline = now + net::closeWaitSeconds();
        } else if (c.phase == Phase::kConnected || c.phase == Phase::kHandshake) {
            drop(c, net::Farewell::kClosed, false);
        }
    }
}

int cnetServer::settleClosing(double now) {
    int waiting = 0;
    for (size_t i = 0; i < host->peerCount; ++i) {
        Connection& c = connections[i];
        if (c.phase != Phase::kClosing) continue;
        const uint32_t left = c.reliableInFlight();
        // An infinite now fails this test for every connection, which is how cnetServerDestroy
        // ends those still left.
        if (left > 0 && now < c.deadline) {
            ++waiting;
            continue;
        }
        // A frozen or vanished client (a laptop asleep): the others were served meanwhile.
        if (left > 0)
            net::printWarning("cnet: server: client %d did not acknowledge %u reliable messages within %.1f s of the "
                              "close; they are lost to it\n", c.closingSlot, left, net::closeWaitSeconds());
        enet_peer_disconnect_now(c.peer, static_cast<uint32_t>(net::Farewell::kClosed));
        // A plain close is enough here, as closeAll already freed the slot and ended the refusal
        // runs.
        c.close();
    }
    return waiting;
}

void cnetServer::handle(const ENetEvent& event, double now) {
    // The connections array runs parallel to the host's peers, so the peer's offset is the
    // connection's index.
    Connection& c = connections[static_cast<size_t>(event.peer - host->peers)];
    switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: onConnect(c, event.peer, event.data, now); break;
        case ENET_EVENT_TYPE_DISCONNECT: onDisconnect(c, event.data); break;
        case ENET_EVENT_TYPE_RECEIVE: onReceive(c, event.channelID, event.packet); break;
        case ENET_EVENT_TYPE_NONE: break;
    }
}

// Gives a new peer the lowest free slot and starts its handshake; the client is not reported as
// connected until onReceive gets its hello.
void cnetServer::onConnect(Connection& c, ENetPeer* peer, uint32_t data, double now) {
    int slot = -1;
    for (int i = 0; i < maxClients && slot < 0; ++i)
        if (slots[static_cast<size_t>(i)] < 0) slot = i;
    // Only a peer with the right connect data may push out a waiting handshake.
    if (data == net::kConnectData && slot < 0) slot = reclaimSlot();
    // Another protocol's peer, no free slot, or a server let go: turned away before it holds
    // anything.
    if (data != net::kConnectData || slot < 0 || retiring) {
        if (data == net::kConnectData && slot < 0 && !retiring) tellFull(peer, now);
        // The connection was never opened for this peer and holds no slot, so there is nothing to
        // release.
        enet_peer_disconnect(peer, static_cast<uint32_t>(net::Farewell::kDenied));
        return;
    }
    c.open(peer, now);
    c.slot = slot;
    // Links the slot back to the connection: a peer at index 5 that gets slot 2 is stored as
    // slots[2] = 5.
    slots[static_cast<size_t>(slot)] = static_cast<int>(peer - host->peers);
}

// With refusals at 10.0, 10.3, 10.9 and 11.2 s, the first is logged, the next two are counted, and
// the fourth is logged with "and 2 more". A count left over stays unlogged until a later refusal.
void cnetServer::tellFull(const ENetPeer* peer, double now) {
    if (now - fullLineAt < 1.0) {
        ++fullUnlogged;
        return;
    }
    fullLineAt = now;
    char from[32];
    net::formatAddress(peer->address, from, sizeof from);
    if (fullUnlogged > 0)
        net::printError("cnet: server: full (%d of %d clients): turned away a client from %s (and %u more since the "
                        "last such line)\n",
                        maxClients, maxClients, from, fullUnlogged);
    else
        net::printError("cnet: server: full (%d of %d clients): turned away a client from %s\n", maxClients,
                        maxClients, from);
    fullUnlogged = 0;
}

// Keeps one address from holding all the slots with connections that never send a hello. Connected
// clients are not candidates, so -1 means that each slot belongs to one.
int cnetServer::reclaimSlot() {
    Connection* victim = nullptr;
    int victimShare = 0;
    for (int i = 0; i < maxClients; ++i) {
        Connection* c = slotConnection(i);
        if (!c || c->phase != Phase::kHandshake) continue;
        int share = 0;
        for (int j = 0; j < maxClients; ++j) {
            const Connection* other = slotConnection(j);
            // Compares the address without the port, so several connections from one machine count
            // together.
            if (other && other->phase == Phase::kHandshake && other->peer->address.host == c->peer->address.host) ++share;
        }
        // An earlier deadline means an older connection. If address A waits with deadlines 5 and 7
        // and B with 4, A has the larger share and its connection with deadline 5 goes. Each
        // candidate counts itself, so the first one has a share of at least 1 and sets victim
        // before the deadline comparison reads it.
        if (share > victimShare || (share == victimShare && c->deadline < victim->deadline)) {
            victim = c;
            victimShare = share;
        }
    }
    if (!victim) return -1;
    // Read before the drop, which releases the connection; the caller then gets a slot that is
    // free.
    const int slot = victim->slot;
    drop(*victim, net::Farewell::kDenied, false);
    return slot;
}

// The peer left or was lost. Its unread messages move into the event list ahead of the
// disconnected event, because cnetServerReceive hands out events before queued messages and the
// slot may have a new client by then.
void cnetServer::onDisconnect(Connection& c, uint32_t data) {
    if (c.isConnected()) {
        const uint8_t slot = static_cast<uint8_t>(c.slot);
        const auto why = static_cast<net::Farewell>(data);
        const uint8_t reason = why == net::Farewell::kTimedOut ? 2 : 1;  // "timed out" : "disconnected"
        c.keepReceived(events);  // what it sent before it left comes first
        release(c);
        events.push_back({CNET_RECORD_DISCONNECTED, slot, reason});
    } else if (c.phase == Phase::kHandshake || c.phase == Phase::kClosing) {
        // No event: the receiver was never told of a handshake, and a closing client was let go
        // with the server.
        release(c);
    }
}

// Owns the packet: each path destroys it or passes it to the connection's queue. The first packet
// of a connection must be a hello with this protocol's id; after that only messages and blocks are
// accepted.
void cnetServer::onReceive(Connection& c, int channel, ENetPacket* packet) {
    const wire::Packet p = wire::parse(channel, packet->data, packet->dataLength);
    if (c.phase == Phase::kHandshake) {
        uint64_t protocolId = 0, clientId = 0;
        const bool hello = p.fault == wire::Fault::kNone && p.type == wire::Type::kHello;
        // The ids are copied out while the packet's bytes, which p was parsed from, still exist.
        if (hello) wire::readHello(p, protocolId, clientId);
        enet_packet_destroy(packet);
        if (!hello || protocolId != net::kProtocolId) {
            drop(c, net::Farewell::kDenied, true);
            return;
        }
        c.phase = Phase::kConnected;
        c.clientId = clientId;
        const uint8_t welcome[wire::kWelcomeSize] = {static_cast<uint8_t>(wire::Type::kWelcome),
                                                     static_cast<uint8_t>(c.slot)};
        // The welcome tells the client its slot number, which was reserved at connect.
        c.sendControl(welcome, sizeof welcome);
        events.push_back({CNET_RECORD_CONNECTED, static_cast<uint8_t>(c.slot), 0});
        return;
    }
    if (!c.isConnected()) {
        enet_packet_destroy(packet);
        return;
    }
    wire::Fault fault = p.fault;
    // A well-formed packet of another type, such as a second hello, ends the connection as a
    // desync.
    if (fault == wire::Fault::kNone && p.type != wire::Type::kMessage && p.type != wire::Type::kBlock)
        fault = wire::Fault::kDesync;
    if (fault == wire::Fault::kNone) {
        fault = c.queue(channel, packet);  // takes the packet
    } else {
        enet_packet_destroy(packet);
    }
    if (fault != wire::Fault::kNone) fail(c, fault);
}

// Raises no event itself; callers that end a connected client add one with their own reason
// afterwards.
void cnetServer::drop(Connection& c, net::Farewell why, bool gracefully) {
    if (c.peer) {
        // The graceful form has ENet repeat the notice until the peer acknowledges it. The other
        // sends it once and frees the peer immediately, with no disconnect event to follow.
        if (gracefully) enet_peer_disconnect(c.peer, static_cast<uint32_t>(why));
        else enet_peer_disconnect_now(c.peer, static_cast<uint32_t>(why));
    }
    release(c);
}

// Ends a connected client that broke the protocol or whose packet could not be queued. The slot is
// saved first because drop releases it, while the event still has to name it.
void cnetServer::fail(Connection& c, wire::Fault fault) {
    const uint8_t slot = static_cast<uint8_t>(c.slot);
    const uint8_t reason = wire::serverReason(fault);
    net::printError("cnet: server: client %d: %s\n", slot, cnetServerReasonString(reason));
    drop(c, net::Farewell::kFault, false);
    events.push_back({CNET_RECORD_DISCONNECTED, slot, reason});
}

void cnetServer::timeOut(Connection& c) {
    const uint8_t slot = static_cast<uint8_t>(c.slot);
    drop(c, net::Farewell::kTimedOut, false);
    events.push_back({CNET_RECORD_DISCONNECTED, slot, 2});  // "timed out"
}

extern "C" {

// Returns null, after an error line, on bad arguments, an unreadable address, a failed bind or a
// failed allocation. The caller owns the server and ends it with cnetServerDestroy.
cnetServer* cnetServerCreate(const char* address, int maxClients, const uint8_t* /*privateKey*/) {
    if (!address || maxClients < 1 || maxClients > CNET_MAX_CLIENTS) {
        net::printError("cnet: server: bad arguments (maxClients %d)\n", maxClients);
        return nullptr;
    }
    ENetAddress bind{};
    if (!net::parseAddress(address, bind)) {
        net::printError("cnet: server: invalid bind address '%s' (need ip:port)\n", address);
        return nullptr;
    }
    return net::guarded("cnetServerCreate", static_cast<cnetServer*>(nullptr), [&]() -> cnetServer* {
        auto server = std::make_unique<cnetServer>(maxClients);
        // The spare peers let a client reach onConnect while all slots are taken, so that it can
        // be refused with an answer or given a reclaimed slot. Closing connections also keep their
        // peers without holding a slot.
        const size_t peers = static_cast<size_t>(maxClients + net::kSparePeers);
        server->connections = std::make_unique<Connection[]>(peers);
        // Cleared so that an older error is not reported as the reason for this failure.
        errno = 0;
        server->host.reset(enet_host_create(&bind, peers, net::kNumChannels, 0, 0));
        if (!server->host) {
            // The socket's bind set errno (the port is taken, the address is not this machine's).
            const int why = errno;
            net::printError("cnet: server: could not start on %s: %s\n", address,
                            why ? strerror(why) : "the socket could not be opened");
            return nullptr;
        }
        net::configureHost(server->host.get());
        server->simulator = std::make_unique<net::Simulator>(server->host.get());
        // Called with a peer index to free that connection's slot without raising an event. The
        // server pointer it gets stays valid after the return below, since release hands over the
        // same object.
        auto evicted = [](void* user, size_t peer) {
            auto* self = static_cast<cnetServer*>(user);
            self->release(self->connections[peer]);
        };
        server->admission = std::make_unique<net::Admission>(server->host.get(), evicted, server.get());
        server->events.reserve(16);
        server->delivering.reserve(16);
        return server.release();
    });
}

void cnetServerDestroy(cnetServer* server) {
    if (!server) return;
    // Each client that answers has every reliable message sent to it before it is dropped; the wait
    // ends for each at its close wait. Whatever arrives meanwhile is dropped.
    server->closeAll(net::nowSeconds());
    // Blocks the caller for up to the close wait. Each round sleeps in ENet for at most 1 ms, so
    // deadlines are checked even when nothing arrives.
    while (server->settleClosing(net::nowSeconds()) > 0) {
        const double now = net::nowSeconds();
        server->simulator->pump(now);
        ENetEvent event;
        const int r = enet_host_service(server->host.get(), &event, 1);
        // With a failing socket no acknowledgement can be read, so the wait ends early.
        if (r < 0) break;
        if (r > 0) server->handle(event, now);
    }
    // Ends what a socket error left waiting, with the usual warning for each client that loses
    // messages.
    server->settleClosing(std::numeric_limits<double>::infinity());
    // Closes each connection while the host and its peers still exist; deleting the server frees
    // them.
    for (size_t i = 0; i < server->host->peerCount; ++i) {
        Connection& c = server->connections[i];
        if (c.phase != Phase::kIdle && c.peer)
            enet_peer_disconnect_now(c.peer, static_cast<uint32_t>(net::Farewell::kClosed));
        if (c.isConnected()) cnetServer::endFullRuns(c, true);
        c.close();
    }
    delete server;
}

void cnetServerUpdate(cnetServer* server) {
    if (!server) return;
    // An exception ends this pass after one error line; the server stays usable for the next
    // update.
    net::guarded("cnetServerUpdate", 0, [&] {
        server->update();
        return 0;
    });
}

// Hands out events first, then messages slot by slot and channel by channel, so a client's
// connected event precedes its messages. Arrival order between two channels is not kept. Returns
// the number of records handed out.
int cnetServerReceive(cnetServer* server, cnetReceiveFn fn, void* user) {
    if (!server || !fn) return 0;
    int count = 0;
    // Events raised by the callbacks land in the emptied list and wait for the next receive.
    server->delivering.clear();
    std::swap(server->events, server->delivering);
    for (const net::Event& e : server->delivering) {
        // The data pointer refers to the event's own body, so a callback that keeps the bytes must
        // copy them.
        const cnetRecord record{e.kind, e.peer, e.channel, e.reason, static_cast<uint32_t>(e.body.size()),
                                e.body.empty() ? nullptr : e.body.data()};
        fn(user, &record);
        ++count;
    }
    for (int slot = 0; slot < server->maxClients; ++slot) {
        for (int channel = 0; channel < net::kNumChannels; ++channel) {
            // Looked up again for each channel because a callback may have disconnected this
            // client.
            Connection* c = server->slotConnection(slot);
            if (!c || !c->isConnected()) break;
            count += c->deliver(channel, [&](const uint8_t* body, size_t size) {
                const cnetRecord record{CNET_RECORD_MESSAGE, static_cast<uint8_t>(slot), static_cast<uint8_t>(channel),
                                        0, static_cast<uint32_t>(size), body};
                fn(user, &record);
            });
        }
    }
    return count;
}

// Returns false when the message was not taken: bad payload, no such connected client, or a full
// queue. Clients still in their handshake count as not connected.
bool cnetServerSend(cnetServer* server, int client, int channel, const uint8_t* data, int size) {
    if (!server) return false;
    Connection* c = server->slotConnection(client);
    const int limit = net::payloadLimit(channel);
    // Logged ahead of the silent refusal below. firstOversize is tested last so that the
    // once-per-connection line is not used up by a send that is within the limit.
    if (limit > 0 && size > limit && c && c->isConnected() && c->firstOversize())
        net::printError("cnet: server: send of %d bytes refused: channel %d takes at most %d, tag byte included "
                        "(a payload of at most %d; client %d; logged once per connection)\n", size, channel, limit,
                        limit - 1, client);
    if (!net::payloadAllowed(channel, data, size)) return false;
    if (!c || !c->isConnected()) return false;
    if (!c->canSend(channel)) {
        // Not every refusal gets a line: endFullRuns later gives the total of the run.
        if (c->refuseFull(channel))
            net::printError("cnet: server: send queue full (client %d, channel %d)\n", client, channel);
        return false;
    }
    // This channel has room again, so a run of refusals on it can be summed up before the send.
    cnetServer::endFullRuns(*c, false);
    return c->sendPayload(channel, data, static_cast<size_t>(size));
}

// The event is added here because drop raises none; it reaches the caller at the next
// cnetServerReceive. A client still in its handshake is left alone.
void cnetServerDisconnect(cnetServer* server, int client) {
    if (!server) return;
    Connection* c = server->slotConnection(client);
    if (!c || !c->isConnected()) return;
    server->drop(*c, net::Farewell::kKicked, true);
    server->events.push_back({CNET_RECORD_DISCONNECTED, static_cast<uint8_t>(client), 3});  // "kicked"
}

bool cnetServerClientConnected(const cnetServer* server, int client) {
    return server && server->connectedSlot(client) != nullptr;
}

// Returns the id from the client's hello, or 0 when the slot has no connected client.
uint64_t cnetServerClientId(const cnetServer* server, int client) {
    const Connection* c = server ? server->connectedSlot(client) : nullptr;
    return c ? c->clientId : 0;
}

// Slots held by unfinished handshakes are not counted, so a result below the maximum does not
// prove that a slot is free.
int cnetServerNumClients(const cnetServer* server) {
    if (!server) return 0;
    int n = 0;
    for (int slot = 0; slot < server->maxClients; ++slot)
        if (server->connectedSlot(slot)) ++n;
    return n;
}

int cnetServerMaxClients(const cnetServer* server) { return server ? server->maxClients : 0; }

// On false, info is left untouched.
bool cnetServerClientInfo(const cnetServer* server, int client, cnetInfo* info) {
    const Connection* c = server && info ? server->connectedSlot(client) : nullptr;
    if (!c) return false;
    c->fillInfo(*info);
    return true;
}

// Gives an empty string for a null server, and returns the buffer so that the call can be used as
// an argument.
const char* cnetServerAddress(const cnetServer* server, char* buffer, int size) {
    if (!buffer || size <= 0) return buffer;
    buffer[0] = '\0';
    if (server) net::formatAddress(server->host->address, buffer, static_cast<size_t>(size));
    return buffer;
}

void cnetServerSimulate(cnetServer* server, float latencyMs, float jitterMs, float packetLossPercent) {
    if (server) server->simulator->configure(latencyMs, jitterMs, packetLossPercent);
}

}  // extern "C"

namespace net {

// Starts the close without blocking. True means no client owes acknowledgements and the server can
// be destroyed at once; false means serverSettle has to be called until it returns true.
bool serverRetire(cnetServer* server) {
    const double now = nowSeconds();
    server->closeAll(now);
    return server->settleClosing(now) == 0;
}

bool serverSettle(cnetServer* server) {
    // The update reads the acknowledgements that arrived and resends lost packets; without it only
    // the deadline would end the wait.
    cnetServerUpdate(server);
    return server->settleClosing(nowSeconds()) == 0;
}

ENetAddress serverBinding(const cnetServer* server) { return server->host->address; }

// Takes a retired server back into use on the same socket. The limits are checked before anything
// changes, so a refusal leaves the server as it was.
bool serverReopen(cnetServer* server, int maxClients) {
    if (maxClients < 1 || maxClients > CNET_MAX_CLIENTS ||
        static_cast<size_t>(maxClients + kSparePeers) > server->host->peerCount)
        return false;
    server->maxClients = maxClients;
    // Closing connections hold no slot, so they finish their wait under update while new clients
    // join.
    server->slots.fill(-1);
    server->events.clear();
    server->retiring = false;
    server->reportedSocketError = false;
    // The last session's simulated latency and loss must not carry over into the next.
    server->simulator->configure(0, 0, 0);
    return true;
}

}  // namespace net
