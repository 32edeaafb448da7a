/*
 * Drops or delays the datagrams a transport host receives, from inside its receive hook. take()
 * decides what becomes of an arrival, stores it with a due time, then hands the transport the
 * earliest datagram now due by overwriting the host's receive fields. A held datagram leaves only
 * in the place of an arriving one, so pump() makes the socket send to itself when something is
 * due.
 */
#include "simulator.h"

#include <net/cnet.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "module.h"
#include "settings.h"

namespace net {
namespace {

constexpr uint8_t kNudge[] = {'n', 'u', 'd', 'g', 'e'};
constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr size_t kMaxNudgesPerPump = 256;

float sanitize(float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; }

}  // namespace

Simulator::Simulator(ENetHost* host) : mHost(host) {
    if (enet_socket_get_address(host->socket, &mSelf) != 0) mSelf = host->address;
    // A wildcard address cannot be the source of a datagram. Nudges go to loopback and arrive from
    // there, which is what take() compares with.
    if (mSelf.host == ENET_HOST_ANY) mSelf.host = htonl(INADDR_LOOPBACK);
    uint8_t seed[8];
    cnetRandomBytes(seed, sizeof seed);
    for (uint8_t b : seed) mRandom = (mRandom << 8) | b;
    mRandom |= 1;  // the generator's state must not be 0
    module().simulators.push_back(this);
}

Simulator::~Simulator() {
    auto& list = module().simulators;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Simulator::configure(float latencyMs, float jitterMs, float lossPercent) {
    mLatencyMs = sanitize(latencyMs);
    mJitterMs = sanitize(jitterMs);
    mLossPercent = std::min(sanitize(lossPercent), 100.0f);
}

double Simulator::randomUnit() {
    // xorshift64*: fast, and good enough to decide which datagrams to drop.
    mRandom ^= mRandom >> 12;
    mRandom ^= mRandom << 25;
    mRandom ^= mRandom >> 27;
    return static_cast<double>((mRandom * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
}

size_t Simulator::earliestDue() const {
    size_t best = kNone;
    for (size_t i = 0; i < mHeld.size(); ++i) {
        // Equal due times go by arrival order; the position in mHeld says nothing, since take()
        // moves the last entry into gaps.
        if (best == kNone || mHeld[i].due < mHeld[best].due ||
            (mHeld[i].due == mHeld[best].due && mHeld[i].order < mHeld[best].order))
            best = i;
    }
    return best;
}

void Simulator::pump(double now) {
    size_t due = 0;
    for (const Held& h : mHeld)
        if (h.due <= now) ++due;
    due = std::min(due, kMaxNudgesPerPump);
    for (size_t i = 0; i < due; ++i) {
        ENetBuffer buffer;
        buffer.data = const_cast<uint8_t*>(kNudge);
        buffer.dataLength = sizeof kNudge;
        enet_socket_send(mHost->socket, &mSelf, &buffer, 1);
    }
}

int Simulator::take() {
    const double now = nowSeconds();
    const ENetAddress from = mHost->receivedAddress;
    const size_t length = mHost->receivedDataLength;
    const bool isNudge = from.host == mSelf.host && from.port == mSelf.port && length == sizeof kNudge &&
                         memcmp(mHost->receivedData, kNudge, sizeof kNudge) == 0;
    if (!isNudge) {
        const bool lost = mLossPercent > 0 && randomUnit() * 100.0 < mLossPercent;
        if (!lost) {
            double delayMs = mLatencyMs;
            // Latency 100 with jitter 30 gives 70 to 130 ms. Jitter above the latency can go below
            // zero, which counts as no delay.
            if (mJitterMs > 0) delayMs += (randomUnit() * 2.0 - 1.0) * mJitterMs;
            // Passed straight through only while nothing is held; otherwise it is queued, so it
            // cannot overtake a datagram already due.
            if (delayMs <= 0 && mHeld.empty()) return 0;
            if (mHeld.size() < kMaxSimulatorPackets) {
                Held held{now + std::max(delayMs, 0.0) / 1000.0, mOrder++, from,
                          std::vector<uint8_t>(mHost->receivedData, mHost->receivedData + length)};
                mHeld.push_back(std::move(held));
            }
        }
    }
    // Nudges, lost datagrams and stored ones all get here: each arrival makes room for one due
    // datagram.
    const size_t next = earliestDue();
    if (next == kNone || mHeld[next].due > now) return 1;
    Held held = std::move(mHeld[next]);
    mHeld[next] = std::move(mHeld.back());
    mHeld.pop_back();
    // Held datagrams came out of this buffer, so they fit in it.
    memcpy(mHost->packetData[0], held.bytes.data(), held.bytes.size());
    mHost->receivedData = mHost->packetData[0];
    mHost->receivedDataLength = held.bytes.size();
    mHost->receivedAddress = held.from;
    return 0;
}

}  // namespace net
