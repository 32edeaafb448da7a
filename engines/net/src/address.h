#pragma once
// "ip:port" text and transport addresses (IPv4).
#include <enet/enet.h>

#include <cstddef>

namespace net {

/// Parses "a.b.c.d:port" with a port of 1..65535; false for anything else (names, IPv6, port 0).
[[nodiscard]] bool parseAddress(const char* text, ENetAddress& out);

/// Whether host (network byte order) is one no peer can reach as a listening address: multicast
/// (224.0.0.0/4), the reserved block 240.0.0.0/4 with the limited broadcast 255.255.255.255, or the
/// broadcast address of one of this machine's interfaces.
[[nodiscard]] bool isBroadcastOrMulticast(enet_uint32 host);

/// Writes "a.b.c.d:port" into buffer (cut to size, always terminated when size > 0).
void formatAddress(const ENetAddress& address, char* buffer, size_t size);

}  // namespace net
