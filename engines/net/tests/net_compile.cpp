// The host's header compiles on its own.
#include <net/net.h>

void (*const kNetShutdownCompiles)() = netShutdown;
