#pragma once
// Keeps a server's transport peers for real clients: a connection request whose transport
// handshake does not finish soon is dropped, and when no peer is free a new request takes the peer
// of the oldest unfinished attempt (transport handshake or hello not through) of the source
// address that has the most, so that a flood of requests cannot take every peer.
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {

class Admission {
public:
    /// Called before a peer owned by a connection in its handshake is freed to make room; the
    /// server forgets the connection.
    using EvictFn = void (*)(void* user, size_t peer);

    Admission(ENetHost* host, EvictFn onEvict, void* user);
    ~Admission();
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    ENetHost* host() const { return mHost; }
    /// Before the transport reads the datagram in the host's receive buffer: makes room for a
    /// connection request when no peer is free.
    void inspect(double now);
    /// Once per update: frees transport peers that no connection owns (unfinished requests,
    /// goodbyes not yet acknowledged) once they are older than the half-open wait plus extra.
    void sweep(double now, double extraSeconds);

private:
    /// Frees the peer of the oldest unfinished attempt of the address with the most; returns its
    /// index, or the peer count when there is no unfinished attempt.
    size_t evict();

    /// The order requests came in, and since when no connection owns the peer (0 while one does).
    struct Stamp {
        double since = 0;
        uint64_t order = 0;
    };

    /// An unfinished request, for evict.
    struct Waiting {
        enet_uint32 host;
        uint64_t order;
        size_t peer;
    };

    ENetHost* mHost;
    EvictFn mOnEvict;
    void* mUser;
    std::vector<Stamp> mStamps;  // by peer index
    std::vector<Waiting> mWaiting;
    uint64_t mOrder = 0;
};

/// The receive hook of every transport host: each datagram passes the network simulator, then
/// the server's admission, and marks the connection it belongs to as heard from.
int ENET_CALLBACK onDatagram(ENetHost* host, ENetEvent* event);

}  // namespace net
