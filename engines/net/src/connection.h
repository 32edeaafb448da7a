#pragma once
// One connection as both ends keep it: the transport peer, the handshake phase, the messages in
// flight and received, and the statistics.
#include <net/cnet.h>

#include <enet/enet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "module.h"
#include "settings.h"
#include "wire.h"

namespace net {

/// Why a connection was ended on purpose, carried in the transport's disconnect data; the
/// transport itself reports a time-out as 0.
enum class Farewell : uint32_t { kTimedOut = 0, kLeft = 1, kKicked = 2, kDenied = 3, kClosed = 4, kFault = 5 };

/// The data a client presents with its connection request: the protocol id folded to 32 bits, so
/// that peers of other protocols are turned away before they take a slot.
constexpr uint32_t kConnectData = static_cast<uint32_t>(kProtocolId) ^ static_cast<uint32_t>(kProtocolId >> 32);

/// Whether a send of size bytes on channel passes the size and channel checks both ends apply.
bool payloadAllowed(int channel, const uint8_t* data, int size);
/// The largest payload a channel carries (1024 bytes on channel 1, 65536 on channel 0); 0 for
/// no channel.
int payloadLimit(int channel);

/// Applies the connection settings to a new transport host and hooks its receiving (onDatagram).
void configureHost(ENetHost* host);
/// Applies the ping interval and the transport's own time-out to a peer. That time-out is twice
/// the connection time-out: the transport checks it only when a backed-off resend is due, so the
/// connection time-out itself is kept by the update calls.
void configurePeer(ENetPeer* peer);

struct HostDeleter {
    void operator()(ENetHost* host) const { enet_host_destroy(host); }
};

/// One connection event waiting for the next receive: a state change, or a message the peer sent
/// before it left (kept, with its channel, to be handed over ahead of the disconnect).
struct Event {
    Event(uint8_t kind, uint8_t peer, uint8_t reason, uint8_t channel = 0, std::vector<uint8_t> body = {})
        : kind(kind), peer(peer), reason(reason), channel(channel), body(std::move(body)) {}

    uint8_t kind;
    uint8_t peer;
    uint8_t reason;
    uint8_t channel;
    std::vector<uint8_t> body;
};

enum class Phase : uint8_t {
    kIdle,        // no connection, or one being turned away
    kHandshake,   // transport connected, hello or welcome not yet through
    kConnected,
    kClosing,     // ended by this side; waits for the peer to acknowledge its reliable messages
};

class Connection {
public:
    Connection() = default;
    ~Connection() { dropIncoming(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Starts a connection on a transport peer: handshake phase, counters zeroed, time-outs set.
    void open(ENetPeer* peer, double now);
    /// Back to idle; undelivered messages are dropped and the peer is forgotten.
    void close();

    bool isConnected() const { return phase == Phase::kConnected; }
    /// True the first time in this connection that a send above a channel's limit is refused,
    /// so that the refusal is logged once per connection.
    bool firstOversize() { return !std::exchange(mOversizeSeen, true); }
    bool canSend(int channel) const { return mInFlight[static_cast<size_t>(channel)] < kSendQueueSize; }
    /// Reliable messages sent and not yet acknowledged by the peer.
    uint32_t reliableInFlight() const { return mInFlight[kReliableChannel]; }
    /// Moves the messages received and not yet delivered into events (kind message), in order: a
    /// connection the peer ended still hands them over before its disconnect.
    void keepReceived(std::vector<Event>& events);
    /// Counts a send refused by a full queue; true for the first refusal of a run, the one logged
    /// at once (the rest are told as a count when the run ends, see endFullRuns).
    bool refuseFull(int channel) { return mRefusedFull[static_cast<size_t>(channel)]++ == 0; }
    /// Ends each run of refusals whose channel takes sends again (every run when closing) and
    /// tells report(channel, refusals) of each run that refused more than one send.
    template <class F>
    void endFullRuns(bool closing, F&& report);
    /// Sends one script payload as a message (up to 1024 bytes) or a block; false when the
    /// transport refuses it.
    bool sendPayload(int channel, const uint8_t* data, size_t size);
    /// Sends a handshake packet (already framed) on channel 0.
    bool sendControl(const uint8_t* bytes, size_t size);

    /// Takes a received message or block packet; a fault (and the packet freed) when the
    /// connection may not hold it.
    wire::Fault queue(int channel, ENetPacket* packet);

    /// Hands each queued message of a channel to fn(body, size) and frees it, stopping when the
    /// connection ends meanwhile; returns the number delivered.
    template <class F>
    int deliver(int channel, F&& fn);

    /// Updates the rates and the lowest round-trip time.
    void sample(double now);
    void fillInfo(cnetInfo& info) const;
    /// Whether the peer has sent nothing for the connection time-out.
    bool isSilent(double now) const { return now - heardAt >= module().timeoutSeconds; }

    ENetPeer* peer = nullptr;
    Phase phase = Phase::kIdle;
    int slot = -1;
    uint64_t clientId = 0;
    /// When the handshake must be through, or a closing connection's wait ends (seconds on the
    /// steady clock).
    double deadline = 0;
    /// The slot a closing connection held, for its lines.
    int closingSlot = -1;
    /// When the last datagram from the peer arrived (set by the receive hook).
    double heardAt = 0;

private:
    bool sendFramed(int channel, wire::Type type, const uint8_t* body, size_t size);
    void dropIncoming();
    static void onPacketFreed(ENetPacket* packet);

    std::array<uint32_t, kNumChannels> mInFlight{};
    std::array<std::vector<ENetPacket*>, kNumChannels> mIncoming;
    std::array<size_t, kNumChannels> mHead{};
    size_t mIncomingBytes = 0;

    struct Totals {
        uint64_t sent = 0, received = 0, acked = 0;
    };
    Totals mPackets, mBytes, mWindowBytes;
    double mWindowStart = 0;
    float mSentKbps = 0, mReceivedKbps = 0, mAckedKbps = 0;
    uint32_t mMinRtt = 0;
    bool mOversizeSeen = false;
    std::array<uint32_t, kNumChannels> mRefusedFull{};
};

template <class F>
void Connection::endFullRuns(bool closing, F&& report) {
    for (int channel = 0; channel < kNumChannels; ++channel) {
        uint32_t& refused = mRefusedFull[static_cast<size_t>(channel)];
        if (refused == 0 || (!closing && !canSend(channel))) continue;
        if (refused > 1) report(channel, refused);
        refused = 0;
    }
}

template <class F>
int Connection::deliver(int channel, F&& fn) {
    auto& queue = mIncoming[static_cast<size_t>(channel)];
    size_t& head = mHead[static_cast<size_t>(channel)];
    int count = 0;
    // The callback may end the connection (close empties the queue) or queue more.
    while (isConnected() && head < queue.size()) {
        ENetPacket* packet = queue[head];
        queue[head++] = nullptr;
        mIncomingBytes -= packet->dataLength;
        fn(packet->data + wire::kHeaderSize, packet->dataLength - wire::kHeaderSize);
        enet_packet_destroy(packet);
        ++count;
    }
    if (head >= queue.size()) {
        queue.clear();
        head = 0;
    }
    return count;
}

}  // namespace net

namespace net {

/// Services the host's socket without waiting and hands each event to handle, at most
/// kMaxEventsPerUpdate per update. A socket error ends the update and is reported once per side.
template <class F>
void pollEvents(ENetHost* host, const char* side, bool& reportedSocketError, F&& handle) {
    ENetEvent event;
    for (int i = 0; i < kMaxEventsPerUpdate; ++i) {
        const int r = enet_host_service(host, &event, 0);
        if (r < 0) {
            if (!reportedSocketError) printError("cnet: %s: socket receive failed\n", side);
            reportedSocketError = true;
            return;
        }
        if (r == 0) return;
        handle(event);
    }
}

}  // namespace net
