#pragma once
// Fixed connection settings shared by server and client.
#include <cstddef>
#include <cstdint>

namespace net {

constexpr uint64_t kProtocolId = 0x566F7250616E6501ull;

constexpr int kNumChannels = 2;
constexpr int kReliableChannel = 0;
constexpr int kUnreliableChannel = 1;
constexpr int kMaxMessageSize = 1024;
constexpr int kMaxBlockSize = 65536;
/// Messages a connection keeps in flight per channel (queued or sent and not yet acknowledged).
constexpr uint32_t kSendQueueSize = 256;

/// Largest datagram; bigger transport packets are fragmented.
constexpr uint32_t kMaxPacketSize = 1200;
/// The time without a datagram from the peer after which a connection ends, and the time after
/// which an attempt without a connection ends.
constexpr double kTimeoutSeconds = 10.0;
/// How often an idle connection asks its peer for a sign of life, ms: short beside the time-out
/// so that a silent peer is noticed close to it.
constexpr uint32_t kPingIntervalMs = 250;
/// How long a connection request may wait on the server for the transport handshake (and a
/// goodbye for its acknowledgement) before its transport peer is freed.
constexpr double kHalfOpenSeconds = 2.0;

/// How long closing a connection waits at most for the peer to acknowledge the reliable messages
/// already sent, so that a "goodbye" sent just before a restart or a disconnect arrives.
constexpr double kCloseFlushSeconds = 1.0;

/// Received payload bytes a connection may hold undelivered before it fails ("out of memory").
constexpr size_t kConnectionMemory = 2 * 1024 * 1024;

/// Datagrams the network simulator holds at most; more are dropped.
constexpr size_t kMaxSimulatorPackets = 4096;

constexpr int kMaxClients = 64;
/// Transport peers beyond the client limit, so that a full server can still answer "denied".
constexpr int kSparePeers = 8;
/// Events one update takes from the transport at most; the rest wait for the next update.
constexpr int kMaxEventsPerUpdate = 8192;

}  // namespace net
