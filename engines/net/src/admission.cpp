#include "admission.h"

#include <enet/protocol.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "connection.h"
#include "module.h"
#include "settings.h"
#include "simulator.h"

namespace net {
namespace {

constexpr uint16_t kPeerIdBits = static_cast<uint16_t>(
    ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK));

/// The peer index a datagram is addressed to, read from its header; false when it is too short.
bool readPeerId(const ENetHost* host, uint16_t& peerId, uint16_t& flags) {
    if (host->receivedDataLength < 2) return false;
    const uint16_t word = static_cast<uint16_t>(host->receivedData[0] << 8 | host->receivedData[1]);
    flags = word & ENET_PROTOCOL_HEADER_FLAG_MASK;
    peerId = word & kPeerIdBits;
    return true;
}

uint32_t readBigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

/// The connect id (as the transport stores it) of a connection request the transport would take;
/// false for any other datagram.
bool readRequest(const ENetHost* host, uint32_t& connectId) {
    uint16_t peerId = 0, flags = 0;
    if (!readPeerId(host, peerId, flags) || peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID) return false;
    // Compressed datagrams are dropped by a host without a compressor, as these hosts are.
    if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return false;
    size_t offset = flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? sizeof(ENetProtocolHeader) : 2;
    if (host->checksum) offset += sizeof(enet_uint32);
    if (host->receivedDataLength < offset + sizeof(ENetProtocolConnect)) return false;
    const uint8_t* command = host->receivedData + offset;
    if ((command[0] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return false;
    const uint32_t channels = readBigEndian32(command + offsetof(ENetProtocolConnect, channelCount));
    if (channels < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT || channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT) return false;
    memcpy(&connectId, command + offsetof(ENetProtocolConnect, connectID), sizeof connectId);
    return true;
}

/// A transport peer between a connection request and the connect event, owned by no connection.
bool isHalfOpen(const ENetPeer& peer) {
    return peer.data == nullptr && peer.state >= ENET_PEER_STATE_ACKNOWLEDGING_CONNECT &&
           peer.state <= ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}

/// A half-open peer, or one whose connection still waits for the client's hello.
bool isUnfinished(const ENetPeer& peer) {
    if (peer.data) return static_cast<const Connection*>(peer.data)->phase == Phase::kHandshake;
    return isHalfOpen(peer);
}

/// Marks the connection a datagram belongs to as heard from.
void noteHeard(ENetHost* host, double now) {
    uint16_t peerId = 0, flags = 0;
    if (!readPeerId(host, peerId, flags) || peerId >= host->peerCount) return;
    ENetPeer& peer = host->peers[peerId];
    if (peer.address.host != host->receivedAddress.host || peer.address.port != host->receivedAddress.port) return;
    if (auto* connection = static_cast<Connection*>(peer.data)) connection->heardAt = now;
}

}  // namespace

Admission::Admission(ENetHost* host, EvictFn onEvict, void* user)
    : mHost(host), mOnEvict(onEvict), mUser(user), mStamps(host->peerCount) {
    mWaiting.reserve(host->peerCount);  // the receive hook allocates nothing
    module().admissions.push_back(this);
}

Admission::~Admission() {
    auto& list = module().admissions;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Admission::inspect(double now) {
    uint32_t connectId = 0;
    if (!readRequest(mHost, connectId)) return;
    const ENetAddress& from = mHost->receivedAddress;
    size_t free = mHost->peerCount;
    for (size_t i = 0; i < mHost->peerCount; ++i) {
        const ENetPeer& peer = mHost->peers[i];
        if (peer.state == ENET_PEER_STATE_DISCONNECTED) {
            // The transport gives a request the first free peer.
            if (free == mHost->peerCount) free = i;
        } else if (peer.address.host == from.host && peer.address.port == from.port && peer.connectID == connectId) {
            return;  // a repeated request of a known attempt: the transport ignores it
        }
    }
    if (free == mHost->peerCount) free = evict();
    if (free < mHost->peerCount) mStamps[free] = Stamp{now, ++mOrder};
}

size_t Admission::evict() {
    std::vector<Waiting>& waiting = mWaiting;
    waiting.clear();
    for (size_t i = 0; i < mHost->peerCount; ++i)
        if (isUnfinished(mHost->peers[i])) waiting.push_back({mHost->peers[i].address.host, mStamps[i].order, i});
    if (waiting.empty()) return mHost->peerCount;
    std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
        return a.host != b.host ? a.host < b.host : a.order < b.order;
    });
    size_t best = 0, bestCount = 0;
    for (size_t start = 0; start < waiting.size();) {
        size_t end = start;
        while (end < waiting.size() && waiting[end].host == waiting[start].host) ++end;
        if (end - start > bestCount) {
            best = start;
            bestCount = end - start;
        }
        start = end;
    }
    const size_t victim = waiting[best].peer;
    if (mHost->peers[victim].data) mOnEvict(mUser, victim);
    enet_peer_reset(&mHost->peers[victim]);
    mStamps[victim] = Stamp{};
    return victim;
}

void Admission::sweep(double now, double extraSeconds) {
    const double limit = module().halfOpenSeconds + extraSeconds;
    for (size_t i = 0; i < mHost->peerCount; ++i) {
        ENetPeer& peer = mHost->peers[i];
        Stamp& stamp = mStamps[i];
        if (peer.state == ENET_PEER_STATE_DISCONNECTED) {
            stamp = Stamp{};
        } else if (peer.data != nullptr) {
            stamp.since = 0;  // owned: the request's order stays, the wait starts when it is released
        } else if (stamp.since == 0) {
            stamp.since = now;
            if (stamp.order == 0) stamp.order = ++mOrder;
        } else if (now - stamp.since > limit) {
            enet_peer_reset(&peer);
            stamp = Stamp{};
        }
    }
}

int ENET_CALLBACK onDatagram(ENetHost* host, ENetEvent*) {
    Module& m = module();
    for (Simulator* simulator : m.simulators) {
        if (simulator->host() != host) continue;
        if (simulator->take() != 0) return 1;
        break;
    }
    const double now = nowSeconds();
    for (Admission* admission : m.admissions) {
        if (admission->host() != host) continue;
        admission->inspect(now);
        break;
    }
    noteHeard(host, now);
    return 0;
}

}  // namespace net
