// The host's header compiles on its own.
#include <net/net.h>

[[maybe_unused]] void (*const kNetShutdownCompiles)() = netShutdown;
