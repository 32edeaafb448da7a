#pragma once
/*
 * cnet: the multiplayer layer's flat C interface.
 *
 * What it does
 * - Transport: one server object (up to 64 client slots) and one client object over UDP (ENet),
 *   two channels per connection (0 reliable-ordered, 1 unreliable-unordered), payloads of up to
 *   1024 bytes on either channel and up to 65536 bytes on channel 0, connection events with
 *   reason codes, per-connection statistics and a network simulation (latency, jitter, loss).
 * - Time-outs: a connection ends 10 s after the last datagram from its peer ("timed out" on the
 *   server, "connection timed out" on the client), an attempt 10 s after it started ("connection
 *   request timed out"). A server drops connection requests whose transport handshake has not
 *   finished within 2 s; when no transport peer is free, a new request takes the place of the
 *   oldest unfinished one of the source address with the most, and when every slot is taken, a
 *   new client takes the slot of the oldest connection still waiting for its hello (turned away
 *   with "connection denied"). A flood of requests cannot lock clients out.
 * - Endpoint: the one server or client of the process, the launch settings of the command line,
 *   a pump that keeps the records of the last poll with owned copies of their payloads.
 *
 * What it does not do
 * - No encryption or authentication: a peer is accepted when it speaks this protocol (its
 *   protocol id) and a slot is free. The private-key arguments are accepted and ignored.
 * - No threads: the socket work happens inside the update calls on the calling thread.
 *
 * Per frame (transport): cnet*Update, then cnet*Receive with a callback, then any sends; the
 * sends go out on the next update. The endpoint does both in cnetPump.
 *
 * Every function runs on the main thread, throws nothing and reports failure by its return value
 * (null, false, 0 or -1). Transport failures print one line beginning "cnet: server: " or
 * "cnet: client: " through the print function (by default as an error line of the host's log) while
 * the log level is 1 or more.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CNET_MAX_CLIENTS 64
#define CNET_NUM_CHANNELS 2
#define CNET_MAX_MESSAGE_SIZE 1024   /* largest payload on channel 1, and of one inline message */
#define CNET_MAX_BLOCK_SIZE 65536    /* largest payload on channel 0 */
#define CNET_KEY_BYTES 32
#define CNET_CONNECT_TOKEN_BYTES 2048

/* Record kinds. */
#define CNET_RECORD_CONNECTED 1
#define CNET_RECORD_DISCONNECTED 2
#define CNET_RECORD_MESSAGE 3
#define CNET_RECORD_CONNECT_FAILED 4 /* client only: the attempt ended without a connection */

/* Client states (cnetClientState, cnetState). */
#define CNET_STATE_DISCONNECTED 0
#define CNET_STATE_CONNECTING 1
#define CNET_STATE_CONNECTED 2
#define CNET_STATE_FAILED 3

typedef struct cnetServer cnetServer;
typedef struct cnetClient cnetClient;

/* One event or received message, as a receive callback sees it. */
typedef struct cnetRecord {
    uint8_t kind;         /* CNET_RECORD_* */
    uint8_t client;       /* server: the slot; client: its own slot for kinds 1 and 3, else 0 */
    uint8_t channel;      /* channel of a message; 0 for events */
    uint8_t reason;       /* reason code of kinds 2 and 4; 0 otherwise */
    uint32_t size;        /* payload size of a message; 0 for events */
    const uint8_t* data;  /* payload, valid only during the callback; null for events */
} cnetRecord;

typedef void (*cnetReceiveFn)(void* user, const cnetRecord* record);
typedef int (*cnetPrintfFn)(const char* format, ...);

/* Statistics of one connection. Counters count messages (one transport packet each). */
typedef struct cnetInfo {
    float rtt;           /* smoothed round-trip time, ms */
    float minRtt;        /* lowest smoothed round-trip time seen on this connection, ms */
    float jitter;        /* round-trip time variance, ms */
    float packetLoss;    /* percent */
    float sentKbps;
    float receivedKbps;
    float ackedKbps;
    uint64_t packetsSent;
    uint64_t packetsReceived;
    uint64_t packetsAcked;
} cnetInfo;

/* ---- library lifetime and utilities ---- */

/// Counted start of the transport library; false (count unchanged) when it cannot start. The
/// first successful call sets the log level to 2.
bool cnetInit(void);
/// Undoes one successful cnetInit; the library stops when the count reaches 0.
void cnetShutdown(void);
/// 0 none, 1 error, 2 info, 3 debug. The level is 0 until the first cnetInit.
void cnetSetLogLevel(int level);
/// The function transport lines are printed with; null restores the default (error lines of the
/// host's log).
void cnetSetPrintf(cnetPrintfFn fn);
/// 0x566F7250616E6501: the id every peer of this protocol presents when it connects.
uint64_t cnetProtocolId(void);
/// Fills count bytes from the system's secure random source; nothing for null or count <= 0.
void cnetRandomBytes(uint8_t* data, int count);
/// Reason names; "(unknown)" outside 0..15 (client) or 0..10 (server). Never null.
const char* cnetClientReasonString(int code);
const char* cnetServerReasonString(int code);

/* ---- server ---- */

/// A started server bound to "ip:port" (IPv4) for 1..64 clients, or null after printing why.
/// privateKey is ignored. Destroy with cnetServerDestroy.
cnetServer* cnetServerCreate(const char* address, int maxClients, const uint8_t* privateKey);
/// Closes every connection (clients see "disconnected by server") and frees the server; null is
/// ignored. Before a client is dropped it is given up to 1 s (at most the connection time-out) to
/// acknowledge the reliable messages sent to it; one that does not (frozen, gone) is dropped with a
/// warning line giving their number. This call waits for that; the endpoint does not (see
/// cnetEndpointService).
void cnetServerDestroy(cnetServer* server);
/// Sends what is queued, receives what arrived and advances timeouts.
void cnetServerUpdate(cnetServer* server);
/// Delivers pending events, then each connected slot's messages (channel 0, then 1); returns the
/// number of records delivered. Events raised during the callbacks wait for the next call.
int cnetServerReceive(cnetServer* server, cnetReceiveFn fn, void* user);
/// False for a bad channel or size, a slot out of range or not connected, or a full send queue.
/// A size above the channel's limit is logged the first time in a connection (size and limit).
/// A full queue logs the first refusal of a run; when the queue takes messages again (seen by a
/// send or an update) or the connection ends, a run of more than one refusal logs its count.
/// The size is checked before data is read.
bool cnetServerSend(cnetServer* server, int client, int channel, const uint8_t* data, int size);
/// Disconnects a connected slot (reason "kicked"); anything else does nothing.
void cnetServerDisconnect(cnetServer* server, int client);
bool cnetServerClientConnected(const cnetServer* server, int client);
/// The id the client presented; 0 when the slot is out of range or not connected.
uint64_t cnetServerClientId(const cnetServer* server, int client);
int cnetServerNumClients(const cnetServer* server);
int cnetServerMaxClients(const cnetServer* server);
/// False for a null info, a slot out of range or not connected.
bool cnetServerClientInfo(const cnetServer* server, int client, cnetInfo* info);
/// Writes the bound address as "ip:port" into buffer (cut to size) and returns buffer.
const char* cnetServerAddress(const cnetServer* server, char* buffer, int size);
/// Simulates latency and jitter (ms) and loss (percent) on the datagrams the server receives.
void cnetServerSimulate(cnetServer* server, float latencyMs, float jitterMs, float packetLossPercent);

/* ---- client ---- */

/// A client object with no connection; destroy with cnetClientDestroy.
cnetClient* cnetClientCreate(void);
/// Disconnects and frees the client; null is ignored. As every end of a client's connection (a
/// disconnect, a new connect), it does not wait for the server: the connection reports its end at
/// once, and its socket stays open until the server acknowledged the reliable messages sent to it
/// (updated by the client's cnetClientUpdate, or by cnetEndpointService once the client let it
/// go), a server that does not with a warning line when its 1 s is over. cnetShutdown waits what
/// is left of that second.
void cnetClientDestroy(cnetClient* client);
/// Starts connecting to "ip:port" (IPv4) with the given id, replacing any earlier connection.
/// privateKey is ignored. False for a bad address or when the socket cannot be made.
bool cnetClientConnect(cnetClient* client, const char* address, uint64_t clientId, const uint8_t* privateKey);
/// Connect tokens belong to secured sessions, which this transport does not have: always false.
bool cnetClientConnectToken(cnetClient* client, uint64_t clientId, const uint8_t* connectToken);
/// Ends the connection (reason "disconnected"); the client object stays.
void cnetClientDisconnect(cnetClient* client);
void cnetClientUpdate(cnetClient* client);
int cnetClientReceive(cnetClient* client, cnetReceiveFn fn, void* user);
/// As cnetServerSend, to the server.
bool cnetClientSend(cnetClient* client, int channel, const uint8_t* data, int size);
/// CNET_STATE_*; 0 before the first connect.
int cnetClientState(const cnetClient* client);
/// The client's slot on the server while connected, else -1.
int cnetClientIndex(const cnetClient* client);
/// The reason code of the current or last connection; 0 before the first connect.
int cnetClientDisconnectReason(const cnetClient* client);
/// False for a null info or when not connected.
bool cnetClientInfo(const cnetClient* client, cnetInfo* info);
/// Stores the simulation values and applies them to the current and every later connection.
void cnetClientSimulate(cnetClient* client, float latencyMs, float jitterMs, float packetLossPercent);

/* ---- endpoint: the one server or client of the process ---- */

typedef struct cnetLaunch {
    const char* role;     /* "server", "client" */
    const char* address;  /* "ip:port" for the client role, else "" */
    int port;
    int maxClients;
} cnetLaunch;

typedef struct cnetStats {
    float rtt;         /* ms */
    float packetLoss;  /* percent */
    float sentKbps;
    float receivedKbps;
} cnetStats;

/// Stores the launch settings; null texts are stored as "".
void cnetSetLaunch(const char* role, const char* address, int port, int maxClients);
/// 0 (launch untouched) when no role was given; else fills launch and returns 1. Its texts stay
/// valid until cnetSetLaunch is called again.
int cnetGetLaunch(cnetLaunch* launch);
/// Ends the current endpoint and listens on the port (bind address 0.0.0.0, or VUVOZI_NET_BIND)
/// for maxClients clamped to 1..64. False, listening nowhere, when VUVOZI_NET_BIND is set to
/// anything but an IPv4 address.
bool cnetListen(int port, int maxClients);
/// Ends the current endpoint and starts connecting to "ip:port".
bool cnetConnect(const char* address);
/// Disconnects the client (the object stays) and destroys the server.
void cnetDisconnect(void);
void cnetKick(int client);
/// To a slot on a server, to the server on a client (client ignored); false with no endpoint.
bool cnetSendBytes(int client, int channel, const uint8_t* data, int size);
/// Updates the endpoint and keeps the records it delivered, replacing the last pump's; returns
/// their number.
int cnetPump(void);
/// A record of the last pump, valid until the next pump; null when index is out of range.
const cnetRecord* cnetPolled(int index);
/// 0 none, 1 client, 2 server.
int cnetMode(void);
/// 2 with a server; the client's state with a client; else 0.
int cnetState(void);
/// Zeroes stats, then fills it from the slot's (server) or the connection's (client) statistics.
int cnetStatsOf(int client, cnetStats* stats);
void cnetSimulate(float latencyMs, float jitterMs, float packetLossPercent);
/// The server's reason name when isServer is non-zero, else the client's.
const char* cnetReasonString(int code, int isServer);
/// Destroys the server and the client object (a world swap); the library stays started. As every
/// end of the endpoint's server (a listen, a connect, a disconnect), it does not wait for the
/// clients: each that answers is dropped once it acknowledged the reliable messages sent to it, on
/// the socket that stays open meanwhile, and one that does not is dropped with a warning line when
/// its 1 s is over. A listen on the same address takes that socket over at once.
void cnetEndpointClose(void);
/// Once per frame: updates the servers the endpoint let go while a client of theirs still owes
/// acknowledgements, and frees each once none does. Nothing when there are none.
void cnetEndpointService(void);
/// As cnetEndpointClose, then frees the held records and stops the library if the endpoint
/// started it. Repeating it is harmless.
void cnetEndpointShutdown(void);

#ifdef __cplusplus
}
#endif
