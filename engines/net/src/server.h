#pragma once
// What the endpoint asks of a server beyond the flat interface: letting it go without waiting for
// its clients, and taking it back when the next listen binds the same address.
#include <net/cnet.h>

#include <enet/enet.h>

namespace net {

/// Ends every connection of a server the endpoint lets go without waiting: a client still owing
/// acknowledgements of reliable messages is closing (dropped once it acknowledges them, or with a
/// warning line when the close wait of up to 1 s is over); new requests are turned away. True when
/// no client is left to wait for.
bool serverRetire(cnetServer* server);
/// Updates a retired server once; true when no client is left to wait for (destroy it then).
bool serverSettle(cnetServer* server);
/// The address the server's socket is bound to.
ENetAddress serverBinding(const cnetServer* server);
/// Makes a retired server listen again for 1..64 clients on the same socket, as a new one: no
/// clients, no events, no simulation; its closing clients go on closing. False, and nothing
/// changed, when its transport host has too few peers for that limit.
bool serverReopen(cnetServer* server, int maxClients);

}  // namespace net
