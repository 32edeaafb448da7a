#pragma once
// The layout of every transport packet: one type byte, then the body.
//
//   type 0 message  body 0..1024 bytes, channel 0 or 1
//   type 1 block    body 1025..65536 bytes, channel 0 only
//   type 2 hello    protocol id, client id (little-endian uint64 each), channel 0; client -> server
//   type 3 welcome  the client's slot (uint8), channel 0; server -> client
//
// A client is connected once the server has checked its hello and answered with a welcome.
#include <cstddef>
#include <cstdint>

namespace net::wire {

enum class Type : uint8_t { kMessage = 0, kBlock = 1, kHello = 2, kWelcome = 3 };

constexpr size_t kHeaderSize = 1;
constexpr size_t kHelloSize = 17;
constexpr size_t kWelcomeSize = 2;

/// What is wrong with a packet or with when it came; each ends the connection with the reason
/// of the same name.
enum class Fault : uint8_t {
    kNone,
    kDesync,           // a packet that does not belong to the connection's phase
    kBlocksDisabled,   // a block on channel 1
    kMessageTooLarge,  // a body above the type's limit
    kOutOfMemory,      // more undelivered bytes than a connection may hold
    kReadFailed,       // anything else malformed
};

/// Reason codes a fault ends a connection with.
uint8_t serverReason(Fault fault);
uint8_t clientReason(Fault fault);

struct Packet {
    Type type = Type::kMessage;
    Fault fault = Fault::kNone;
    const uint8_t* body = nullptr;
    size_t size = 0;
};

/// Checks the framing of a received packet (not the connection's phase).
Packet parse(int channel, const uint8_t* data, size_t size);

void writeHello(uint8_t (&out)[kHelloSize], uint64_t protocolId, uint64_t clientId);
/// The two ids of a parsed hello.
void readHello(const Packet& hello, uint64_t& protocolId, uint64_t& clientId);

}  // namespace net::wire
