// Library lifetime, logging, random bytes and reason names.
#include <net/cnet.h>

#include <enet/enet.h>
#include <sodium.h>

#include <array>

#include "client.h"
#include "module.h"

namespace {

// Counts successful cnetInit calls not yet matched by a cnetShutdown; the libraries start when it
// leaves 0 and ENet stops when it returns there.
int g_initCount = 0;

// Indexed by the client reason code, so a name inserted in the middle would shift every later one.
// The server's codes differ: 3 is "connection denied" here and "kicked" in the table below.
constexpr std::array<const char*, 16> kClientReasons = {
    "none",
    "disconnected",
    "disconnected by server",
    "connection denied",
    "connection request timed out",
    "connection response timed out",
    "connection timed out",
    "invalid connect token",
    "connect token expired",
    "failed to serialize",
    "desync",
    "send queue full",
    "blocks disabled",
    "message too large",
    "out of memory",
    "read packet failed",
};

constexpr std::array<const char*, 11> kServerReasons = {
    "none",
    "disconnected",
    "timed out",
    "kicked",
    "failed to serialize",
    "desync",
    "send queue full",
    "blocks disabled",
    "message too large",
    "out of memory",
    "read packet failed",
};

template <size_t N>
const char* lookup(const std::array<const char*, N>& names, int code) {
    // With 11 names, code 10 gives the last one, while 11 and -1 both give "(unknown)".
    return code >= 0 && static_cast<size_t>(code) < N ? names[static_cast<size_t>(code)] : "(unknown)";
}

}  // namespace

extern "C" {

bool cnetInit(void) {
    // A failed start leaves the count at 0, so the next call tries again.
    if (g_initCount == 0) {
        // sodium_init returns 1 when another user already initialised it.
        if (sodium_init() < 0) return false;
        if (enet_initialize() != 0) return false;
        // Replaces a level set before the first init; nested inits leave the level alone.
        net::module().logLevel = 2;
    }
    ++g_initCount;
    return true;
}

void cnetShutdown(void) {
    if (g_initCount <= 0) return;
    if (--g_initCount > 0) return;
    net::endClientLinks();
    enet_deinitialize();
}

void cnetSetLogLevel(int level) { net::module().logLevel = level; }

void cnetSetPrintf(cnetPrintfFn fn) { net::module().print = fn; }

uint64_t cnetProtocolId(void) { return net::kProtocolId; }

void cnetRandomBytes(uint8_t* data, int count) {
    // A negative count would become a huge size_t in the call below.
    if (!data || count <= 0) return;
    // randombytes_buf initialises libsodium's generator on first use when needed.
    randombytes_buf(data, static_cast<size_t>(count));
}

const char* cnetClientReasonString(int code) { return lookup(kClientReasons, code); }
const char* cnetServerReasonString(int code) { return lookup(kServerReasons, code); }

}  // extern "C"
