#pragma once
// The WebSocket client behind the HostSocket table: "ws://" only (no TLS), one reader thread per
// connection that connects, performs the opening handshake and reads frames, and one writer thread
// per open connection that sends the queued frames. Connecting, sending the upgrade request and
// reading the whole answer share one deadline (30 s). A connection holds one descriptor; at most a
// quarter of the open-file limit of connections (512 at most) are alive at once: an open past
// that is refused with an "error" event (and one log line per run of refusals). A script's send only queues
// its frame, so the main thread never waits on a server. A connection holds at most 64 MiB of
// unsent frames (past them it ends with "error" and "close") and events for the script costing at
// most 64 MiB, each counted with its overhead (ws::Inbox): at that bound the reader stops reading
// from the socket until the script has caught up, so a flooding server is held back by TCP. Each
// frame hands a connection's script at most 2,048 events (and no more once 4 MiB were handed).
// A frame no server may send (masked, reserved bits or opcodes, a fragmented or oversized control
// frame) fails the connection: a close frame with status 1002, then "error".
//
// Every event of a connection reaches the script through its listener heap cell, called with two
// strings: "open" (""), "message" (the payload), "close" ("") or "error" (a text). "close" and
// "error" are final: the listener cell is freed after them and nothing more is delivered. After
// ws_close nothing is delivered either (events queued before it are dropped), and the cell has been
// freed exactly once.
//
// Threads: ws_open, ws_send, ws_close and ws_shutdownAll run on the main thread. Reader threads
// are joined (finished ones at the next open or close, all of them by ws_shutdownAll), never
// detached; each reader joins its writer. Lock order: a connection's lock before the call queue's.
// No lock is held across socket I/O.
#include <vuvozi/host.gen.h>

#include <cstddef>
#include <cstdint>

/// Registers a connection and starts its reader; returns the new id (1, 2, ... never reused).
/// Every failure arrives later as an "error" event.
int32_t ws_open(const char* url, HostCell listener);

/// Sends one text message (the `length` bytes of `text`, NULs included). Ignored for an unknown or closed id, and
/// before the connection's "open" event.
void ws_send(int32_t id, const char* text, size_t length);

/// Closes a connection from the script's side: no close frame, no further event. Unknown ids do
/// nothing.
void ws_close(int32_t id);

/// Closes every connection and joins every reader thread (host shutdown). Sockets are shut down
/// first, so it ends promptly whatever the servers do.
void ws_shutdownAll();

/// The handshake's deadline, from the start of the connect to the end of the answer (30 s; tests
/// shorten it).
void ws_setHandshakeTimeoutMs(int ms);

/// The cost limit of the events a connection holds for the script, for connections opened from
/// now on (64 MiB; 0 restores it; tests lower it).
void ws_setInboxLimitBytes(size_t bytes);

/// A connection's events not yet handed to the script: their count, cost and the limit (all 0 for
/// an unknown id).
struct WsInboxStats {
    size_t events = 0;
    size_t costBytes = 0;
    size_t limitBytes = 0;
};
WsInboxStats ws_inboxStats(int32_t id);
