/*
 * Drives a transport server and its clients from a single thread and keeps copies of what they
 * deliver, so that tests can wait for conditions. Each step updates an object and then empties it
 * into its own recorder through a callback; the waiting loop repeats steps until a predicate holds
 * or the time is up. The library guard starts the transport and routes its printed lines into one
 * process-wide list, which is emptied at each start. It must therefore outlive the objects a test
 * creates.
 */
#include "net_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace nettest {

int freeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    // Port 0 lets the system choose, and getsockname tells which port it chose. The result stays 0
    // if any call fails.
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

void Recorder::onRecord(void* user, const cnetRecord* r) {
    auto* self = static_cast<Recorder*>(user);
    Rec rec{r->kind, r->client, r->channel, r->reason, {}};
    if (r->data) rec.bytes.assign(r->data, r->data + r->size);
    self->records.push_back(std::move(rec));
}

std::vector<Rec> Recorder::events() const {
    std::vector<Rec> out;
    for (const Rec& r : records)
        if (r.kind != CNET_RECORD_MESSAGE) out.push_back(r);
    return out;
}

std::vector<Rec> Recorder::messages() const {
    std::vector<Rec> out;
    for (const Rec& r : records)
        if (r.kind == CNET_RECORD_MESSAGE) out.push_back(r);
    return out;
}

// The recorders are sized before the list is moved from, which holds because clients is declared
// ahead of mClients.
Pump::Pump(cnetServer* server, std::vector<cnetClient*> clientList)
    : clients(clientList.size()), mServer(server), mClients(std::move(clientList)) {}

void Pump::step() {
    if (mServer) {
        cnetServerUpdate(mServer);
        cnetServerReceive(mServer, Recorder::onRecord, &server);
    }
    for (size_t i = 0; i < mClients.size(); ++i) {
        // A null client is skipped but keeps its position, so recorder i still belongs to client
        // i.
        if (!mClients[i]) continue;
        cnetClientUpdate(mClients[i]);
        cnetClientReceive(mClients[i], Recorder::onRecord, &clients[i]);
    }
}

bool Pump::until(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Waiting on datagrams and the transport's timers, never asserting on time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Pump::run(double seconds) {
    until([] { return false; }, seconds);
}

namespace {
int capture(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    NetLibrary::lines().emplace_back(line);
    return 0;
}
}  // namespace

std::vector<std::string>& NetLibrary::lines() {
    static std::vector<std::string> kept;
    return kept;
}

NetLibrary::NetLibrary() {
    cnetInit();
    cnetSetPrintf(capture);
    lines().clear();
}

NetLibrary::~NetLibrary() {
    cnetSetPrintf(nullptr);
    cnetShutdown();
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    // i * 31 alone repeats every 256 bytes; the last term shifts each block. With seed 0, v[0] is
    // 0 and v[256] is 1, so a misplaced block shows up.
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
    return v;
}

}  // namespace nettest
