#pragma once
// "ip:port" text and transport addresses (IPv4).
#include <enet/enet.h>

#include <cstddef>

namespace net {

/// Parses "a.b.c.d:port" with a port of 1..65535; false for anything else (names, IPv6, port 0).
[[nodiscard]] bool parseAddress(const char* text, ENetAddress& out);

/// Writes "a.b.c.d:port" into buffer (cut to size, always terminated when size > 0).
void formatAddress(const ENetAddress& address, char* buffer, size_t size);

}  // namespace net
