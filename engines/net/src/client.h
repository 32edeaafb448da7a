#pragma once
// What the endpoint and the library ask of clients beyond the flat interface: the links they let go
// while the server still owed acknowledgements.

namespace net {

/// Updates once every link a client let go (a new connect, a destroyed client) while it was
/// closing; true when none is left. The endpoint calls it once per frame.
bool settleClientLinks();
/// Settles those links until each is over (at most its close wait of up to 1 s): the process ends.
void endClientLinks();

}  // namespace net
