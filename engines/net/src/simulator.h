#pragma once
// Network simulation on one transport host: the datagrams it receives are dropped (packet loss)
// or held back (latency plus or minus jitter) before the transport sees them.
//
// The transport reads datagrams itself; the simulator takes each one in the host's receive hook
// (onDatagram) and stores it. A held datagram that has come due is handed back to the transport in
// place of a later datagram; when none arrives by itself, pump() sends the host a one-byte nudge
// from its own socket to make room for one.
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {

class Simulator {
public:
    explicit Simulator(ENetHost* host);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    /// Negative or non-finite values count as 0; loss is clamped to 0..100.
    void configure(float latencyMs, float jitterMs, float lossPercent);
    /// Once per update, before the transport receives: nudges for the held datagrams now due.
    void pump(double now);
    /// For the receive hook: 0 when the transport should read host->receivedData (the datagram
    /// that arrived, or a held one put in its place), 1 when it should skip it.
    int take();

    ENetHost* host() const { return mHost; }
    /// The longest delay the simulation adds to a datagram, seconds.
    double delaySeconds() const { return (mLatencyMs + mJitterMs) / 1000.0; }

    bool isActive() const { return mLatencyMs > 0 || mJitterMs > 0 || mLossPercent > 0; }
    size_t heldCount() const { return mHeld.size(); }

private:
    struct Held {
        double due;
        uint64_t order;
        ENetAddress from;
        std::vector<uint8_t> bytes;
    };

    double randomUnit();
    size_t earliestDue() const;

    ENetHost* mHost;
    ENetAddress mSelf{};
    float mLatencyMs = 0, mJitterMs = 0, mLossPercent = 0;
    std::vector<Held> mHeld;
    uint64_t mOrder = 0;
    uint64_t mRandom = 0;
};

}  // namespace net
