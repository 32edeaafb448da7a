/*
 * Converts between "ip:port" text and the transport's address, and tests a host against reserved
 * ranges and the local interfaces. Hosts stay in network byte order, ports in host order.
 */
#include "address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace net {

bool parseAddress(const char* text, ENetAddress& out) {
    if (!text) return false;
    // Splits at the last colon: "::1:80" gives the host "::1", which inet_pton then rejects as
    // IPv4.
    const char* colon = strrchr(text, ':');
    if (!colon || colon == text) return false;
    const std::string host(text, static_cast<size_t>(colon - text));
    const char* portText = colon + 1;
    // Five digits reach 99999 at most, so the sum below cannot overflow before its range check.
    if (*portText == '\0' || strlen(portText) > 5) return false;
    unsigned port = 0;
    for (const char* p = portText; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        port = port * 10 + static_cast<unsigned>(*p - '0');
    }
    if (port == 0 || port > 65535) return false;
    in_addr ip{};
    if (inet_pton(AF_INET, host.c_str(), &ip) != 1) return false;
    // Written only after every check, so a failed parse leaves out untouched.
    out.host = ip.s_addr;  // network byte order, as the transport keeps it
    out.port = static_cast<enet_uint16>(port);
    return true;
}

bool isBroadcastOrMulticast(enet_uint32 host) {
    const uint32_t h = ntohl(host);
    // The top four bits are 0xE for 224 to 239 and 0xF for 240 to 255.
    if ((h >> 28) == 0xE || (h >> 28) == 0xF) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* a = list; a && !found; a = a->ifa_next) {
        const sockaddr* b = a->ifa_broadaddr;
        // The flag matters: on a point-to-point interface this field can hold the peer's address
        // instead.
        found = (a->ifa_flags & IFF_BROADCAST) && b && b->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr == host;
    }
    freeifaddrs(list);
    return found;
}

void formatAddress(const ENetAddress& address, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    in_addr ip{};
    ip.s_addr = address.host;
    char host[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &ip, host, sizeof host);
    snprintf(buffer, size, "%s:%u", host, static_cast<unsigned>(address.port));
}

}  // namespace net
