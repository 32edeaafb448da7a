/*
 * Carries framed messages between a caller and an ENet peer, with limits on what may be in flight
 * and what may wait undelivered. Outgoing payloads get a type byte and are counted until ENet
 * frees their packet, and that free callback is also what counts acknowledgements. Incoming
 * packets stay in per-channel queues, owned by the connection, until they are delivered or
 * dropped. open() has to come before sending, and close() forgets the peer but not the in-flight
 * counts.
 */
#include "connection.h"

#include <algorithm>
#include <cstring>

#include "admission.h"
#include "module.h"
#include "simulator.h"

namespace net {

bool payloadAllowed(int channel, const uint8_t* data, int size) {
    if (channel != kReliableChannel && channel != kUnreliableChannel) return false;
    if (size < 0) return false;
    // Blocks exist only on the reliable channel: 1500 bytes pass on channel 0 and are refused on
    // channel 1, where 1024 is the most.
    if (size > kMaxMessageSize && (channel != kReliableChannel || size > kMaxBlockSize)) return false;
    return size == 0 || data != nullptr;
}

int payloadLimit(int channel) {
    if (channel == kReliableChannel) return kMaxBlockSize;
    return channel == kUnreliableChannel ? kMaxMessageSize : 0;
}

void configureHost(ENetHost* host) {
    host->mtu = kMaxPacketSize;
    host->maximumPacketSize = wire::kHeaderSize + static_cast<size_t>(kMaxBlockSize);
    host->maximumWaitingData = kConnectionMemory;
    host->intercept = onDatagram;
}

void configurePeer(ENetPeer* peer) {
    const uint32_t ms = timeoutMs();
    // Doubling would wrap around above half the 32-bit range, so it is capped there; 5000 ms gives
    // 10000.
    const uint32_t backstop = ms > UINT32_MAX / 2 ? UINT32_MAX : 2 * ms;
    // With minimum and maximum equal, the number of resend attempts no longer matters and only the
    // elapsed time decides.
    enet_peer_timeout(peer, 0, backstop, backstop);
    enet_peer_ping_interval(peer, kPingIntervalMs);
}

void Connection::open(ENetPeer* transportPeer, double now) {
    dropIncoming();
    peer = transportPeer;
    phase = Phase::kHandshake;
    slot = -1;
    clientId = 0;
    deadline = now + module().timeoutSeconds;
    // Counts as having heard from the peer, so isSilent() allows a full time-out before the first
    // datagram.
    heardAt = now;
    mInFlight = {};
    mPackets = mBytes = mWindowBytes = Totals{};
    mWindowStart = now;
    mSentKbps = mReceivedKbps = mAckedKbps = 0;
    mMinRtt = 0;
    mOversizeSeen = false;
    mRefusedFull = {};
    if (peer) {
        peer->data = this;
        configurePeer(peer);
    }
}

void Connection::close() {
    dropIncoming();
    // Cleared only while it still points here, so another connection that has taken over the peer
    // keeps its link.
    if (peer && peer->data == this) peer->data = nullptr;
    peer = nullptr;
    phase = Phase::kIdle;
    slot = -1;
}

void Connection::dropIncoming() {
    for (size_t c = 0; c < mIncoming.size(); ++c) {
        // Starts at the head, since entries before it were handed to deliver(), which frees them
        // itself. That lets a callback close the connection in the middle of a delivery without a
        // packet being freed twice.
        for (size_t i = mHead[c]; i < mIncoming[c].size(); ++i)
            if (mIncoming[c][i]) enet_packet_destroy(mIncoming[c][i]);
        mIncoming[c].clear();
        mHead[c] = 0;
    }
    mIncomingBytes = 0;
}

// Runs whenever ENet frees a counted packet, including when the host is destroyed, so the
// Connection must outlive its packets.
void Connection::onPacketFreed(ENetPacket* packet) {
    auto* self = static_cast<Connection*>(packet->userData);
    if (!self) return;
    const bool reliable = (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
    uint32_t& inFlight = self->mInFlight[reliable ? kReliableChannel : kUnreliableChannel];
    // open() zeroes the counts, and a packet sent before that may be freed afterwards; the test
    // keeps the count from wrapping below zero.
    if (inFlight > 0) --inFlight;
    // A reliable packet is freed once the peer acknowledged it (or the connection was reset).
    if (reliable && (packet->flags & ENET_PACKET_FLAG_SENT)) {
        ++self->mPackets.acked;
        self->mBytes.acked += packet->dataLength;
    }
}

bool Connection::sendFramed(int channel, wire::Type type, const uint8_t* body, size_t size) {
    if (!peer) return false;
    const enet_uint32 flags = channel == kReliableChannel ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED;
    ENetPacket* packet = enet_packet_create(nullptr, wire::kHeaderSize + size, flags);
    if (!packet) return false;
    packet->data[0] = static_cast<uint8_t>(type);
    // An empty payload may come with a null pointer, which must not reach memcpy.
    if (size > 0) memcpy(packet->data + wire::kHeaderSize, body, size);
    // Handshake packets are not the caller's: they take no room in the send queue and are left
    // out of the statistics.
    const bool counted = type == wire::Type::kMessage || type == wire::Type::kBlock;
    if (counted) {
        // Counted before the send so that the free callback balances a refused send too.
        ++mInFlight[static_cast<size_t>(channel)];
        packet->userData = this;
        packet->freeCallback = onPacketFreed;
    }
    if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) != 0) {
        // A refused packet still belongs to the caller. Destroying it runs the free callback,
        // which takes back the count added above.
        if (packet->referenceCount == 0) enet_packet_destroy(packet);
        return false;
    }
    if (counted) {
        ++mPackets.sent;
        mBytes.sent += packet->dataLength;
    }
    return true;
}

bool Connection::sendPayload(int channel, const uint8_t* data, size_t size) {
    // 1024 bytes still go as a message; 1025 become a block.
    const wire::Type type = size > static_cast<size_t>(kMaxMessageSize) ? wire::Type::kBlock : wire::Type::kMessage;
    return sendFramed(channel, type, data, size);
}

bool Connection::sendControl(const uint8_t* bytes, size_t size) {
    if (size < wire::kHeaderSize) return false;
    return sendFramed(kReliableChannel, static_cast<wire::Type>(bytes[0]), bytes + wire::kHeaderSize,
                      size - wire::kHeaderSize);
}

// Owns the packet from here on, even when it returns a fault. The memory limit covers both
// channels together and counts headers as well as payloads.
wire::Fault Connection::queue(int channel, ENetPacket* packet) {
    const size_t size = packet->dataLength;
    if (mIncomingBytes + size > kConnectionMemory) {
        enet_packet_destroy(packet);
        return wire::Fault::kOutOfMemory;
    }
    mIncoming[static_cast<size_t>(channel)].push_back(packet);
    mIncomingBytes += size;
    ++mPackets.received;
    mBytes.received += size;
    return wire::Fault::kNone;
}

void Connection::sample(double now) {
    if (!peer) return;
    if (peer->roundTripTime > 0 && (mMinRtt == 0 || peer->roundTripTime < mMinRtt)) mMinRtt = peer->roundTripTime;
    const double elapsed = now - mWindowStart;
    // Rates cover windows of at least a quarter second: 25000 bytes over 0.5 s give 400 kbps.
    // Shorter gaps leave the previous rates standing.
    if (elapsed < 0.25) return;
    auto kbps = [elapsed](uint64_t bytes) { return static_cast<float>(bytes * 8.0 / 1000.0 / elapsed); };
    mSentKbps = kbps(mBytes.sent - mWindowBytes.sent);
    mReceivedKbps = kbps(mBytes.received - mWindowBytes.received);
    mAckedKbps = kbps(mBytes.acked - mWindowBytes.acked);
    mWindowBytes = mBytes;
    mWindowStart = now;
}

void Connection::fillInfo(cnetInfo& info) const {
    info = cnetInfo{};
    if (!peer) return;
    info.rtt = static_cast<float>(peer->roundTripTime);
    // Until sample() has stored a minimum, the current round-trip time stands in for it.
    info.minRtt = static_cast<float>(mMinRtt ? mMinRtt : peer->roundTripTime);
    info.jitter = static_cast<float>(peer->roundTripTimeVariance);
    // ENet keeps loss as a fraction of its scale, 65536, so 32768 becomes 50 percent.
    info.packetLoss = static_cast<float>(peer->packetLoss) * 100.0f / static_cast<float>(ENET_PEER_PACKET_LOSS_SCALE);
    info.sentKbps = mSentKbps;
    info.receivedKbps = mReceivedKbps;
    info.ackedKbps = mAckedKbps;
    info.packetsSent = mPackets.sent;
    info.packetsReceived = mPackets.received;
    info.packetsAcked = mPackets.acked;
}

}  // namespace net

namespace net {

// Works only while the phase is kConnected, so it must run before close(). Channel 0 is emptied
// before channel 1; order holds within a channel, not between them.
void Connection::keepReceived(std::vector<Event>& events) {
    for (int channel = 0; channel < kNumChannels; ++channel)
        deliver(channel, [&](const uint8_t* body, size_t size) {
            // The body is copied because deliver() frees the packet after this call.
            events.push_back({CNET_RECORD_MESSAGE, static_cast<uint8_t>(slot), 0, static_cast<uint8_t>(channel),
                              std::vector<uint8_t>(body, body + size)});
        });
}

}  // namespace net
