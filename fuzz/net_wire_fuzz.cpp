// The transport packet framing and the address text reader. The first byte picks the channel
// (including invalid ones); the packet is copied to an exact-size block so any overread is seen.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "address.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int channel = static_cast<int8_t>(data[0]) % 4;
    const size_t length = size - 1;
    auto* packet = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (length) memcpy(packet, data + 1, length);
    const net::wire::Packet p = net::wire::parse(channel, length ? packet : nullptr, length);
    if (p.fault == net::wire::Fault::kNone) {
        if (p.body + p.size != packet + length) abort();
        uint8_t sum = 0;
        for (size_t i = 0; i < p.size; ++i) sum = static_cast<uint8_t>(sum + p.body[i]);
        if (p.type == net::wire::Type::kHello) {
            uint64_t protocolId = 0, clientId = 0;
            net::wire::readHello(p, protocolId, clientId);
        }
        if (p.type == net::wire::Type::kWelcome && p.body[0] == sum + 1) sum = 0;
    }
    free(packet);

    const std::string text(reinterpret_cast<const char*>(data), size);
    ENetAddress address{};
    if (net::parseAddress(text.c_str(), address)) {
        char out[32];
        net::formatAddress(address, out, sizeof out);
    }
    return 0;
}
