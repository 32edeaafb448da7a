/*
 * Checks the framing of packets, reads and writes the hello, and turns a fault into the reason
 * code of either side. parse() copies nothing: the body it returns points into the caller's
 * buffer, which has to outlive the Packet. A packet with a fault may still carry a type and a
 * body, so callers look at the fault first.
 */
#include "wire.h"

#include "settings.h"

namespace net::wire {

uint8_t serverReason(Fault fault) {
    switch (fault) {
        case Fault::kNone: return 0;
        case Fault::kDesync: return 5;
        case Fault::kBlocksDisabled: return 7;
        case Fault::kMessageTooLarge: return 8;
        case Fault::kOutOfMemory: return 9;
        case Fault::kReadFailed: return 10;
    }
    return 10;
}

// The client's table lists the same faults five places further on.
uint8_t clientReason(Fault fault) { return fault == Fault::kNone ? 0 : static_cast<uint8_t>(serverReason(fault) + 5); }

Packet parse(int channel, const uint8_t* data, size_t size) {
    Packet p;
    if (!data || size < kHeaderSize || channel < 0 || channel >= kNumChannels) {
        p.fault = Fault::kReadFailed;
        return p;
    }
    p.body = data + kHeaderSize;
    p.size = size - kHeaderSize;
    switch (data[0]) {
        case static_cast<uint8_t>(Type::kMessage):
            p.type = Type::kMessage;
            if (p.size > static_cast<size_t>(kMaxMessageSize)) p.fault = Fault::kMessageTooLarge;
            break;
        case static_cast<uint8_t>(Type::kBlock):
            p.type = Type::kBlock;
            // The first failing check decides: an oversized block on channel 1 reports
            // kBlocksDisabled, not kMessageTooLarge.
            if (channel != kReliableChannel) p.fault = Fault::kBlocksDisabled;
            else if (p.size > static_cast<size_t>(kMaxBlockSize)) p.fault = Fault::kMessageTooLarge;
            else if (p.size <= static_cast<size_t>(kMaxMessageSize)) p.fault = Fault::kReadFailed;
            break;
        case static_cast<uint8_t>(Type::kHello):
            p.type = Type::kHello;
            if (channel != kReliableChannel || size != kHelloSize) p.fault = Fault::kReadFailed;
            break;
        case static_cast<uint8_t>(Type::kWelcome):
            p.type = Type::kWelcome;
            // The size is tested before body[0] is read, so a welcome without its slot byte is
            // never read past its end. Valid slots are 0..63.
            if (channel != kReliableChannel || size != kWelcomeSize || p.body[0] >= kMaxClients)
                p.fault = Fault::kReadFailed;
            break;
        default:
            p.fault = Fault::kReadFailed;
            break;
    }
    return p;
}

namespace {
void putU64(uint8_t* out, uint64_t v) {
    // Shifting gives the same bytes on any machine: 0x0102 becomes 02 01, then six zeros.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t getU64(const uint8_t* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
    return v;
}
}  // namespace

void writeHello(uint8_t (&out)[kHelloSize], uint64_t protocolId, uint64_t clientId) {
    out[0] = static_cast<uint8_t>(Type::kHello);
    putU64(out + 1, protocolId);
    putU64(out + 9, clientId);
}

// Needs a kHello packet that parse() returned without a fault; only then are the 16 bytes read
// here known to exist.
void readHello(const Packet& hello, uint64_t& protocolId, uint64_t& clientId) {
    protocolId = getU64(hello.body);
    clientId = getU64(hello.body + 8);
}

}  // namespace net::wire
