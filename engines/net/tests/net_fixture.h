#pragma once
// Helpers shared by the transport tests and benchmarks: free ports, records kept for checking,
// and a pump that updates server and clients until a condition holds.
#include <net/cnet.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nettest {

/// A UDP port on 127.0.0.1 that was free a moment ago.
int freeUdpPort();
/// "127.0.0.1:<port>".
std::string loopback(int port);

/// One delivered record with its payload copied.
struct Rec {
    int kind, client, channel, reason;
    std::vector<uint8_t> bytes;
    bool operator==(const Rec&) const = default;
};

struct Recorder {
    std::vector<Rec> records;
    static void onRecord(void* user, const cnetRecord* record);
    /// The events (kinds 1, 2, 4) as (kind, client, reason), in order.
    std::vector<Rec> events() const;
    std::vector<Rec> messages() const;
    void clear() { records.clear(); }
};

/// Updates and receives a server and clients (any may be null) until done() or the time is up.
class Pump {
public:
    Pump(cnetServer* server, std::vector<cnetClient*> clients);
    /// True when done() held before the deadline.
    bool until(const std::function<bool()>& done, double seconds = 5.0);
    /// Runs for the given time, whatever happens.
    void run(double seconds);
    void step();

    Recorder server;
    std::vector<Recorder> clients;

private:
    cnetServer* mServer;
    std::vector<cnetClient*> mClients;
};

/// Library started for a test's duration; lines printed by the transport are kept.
class NetLibrary {
public:
    NetLibrary();
    ~NetLibrary();
    NetLibrary(const NetLibrary&) = delete;
    NetLibrary& operator=(const NetLibrary&) = delete;
    static std::vector<std::string>& lines();
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed = 0);

}  // namespace nettest
