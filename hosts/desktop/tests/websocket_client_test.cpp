// The WebSocket client's delivery rules against a raw server on 127.0.0.1.
#include <gtest/gtest.h>
#include <runtime/dispatch.h>
#include <runtime/jsb.h>
#include <runtime/runtime.h>
#include <core/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "services/websocket/websocket_client.h"
#include "services/websocket/websocket_handshake.h"
#include "services/websocket/websocket_inbox.h"

#include "js_fixture.h"
#include "no_descriptors.h"

namespace {

using jstest::evalString;

/// A listening socket on 127.0.0.1 with a port of the kernel's choice (port 0 when that failed).
int listenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    return fd;
}

/// Reads the request and answers the handshake of an accepted connection, all at once or (with a
/// gap) one byte every gapMs; false when that failed.
bool answerHandshake(int fd, const std::string& after = {}, int gapMs = 0) {
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        request.append(buf, static_cast<size_t>(n));
    }
    const std::string field = "Sec-WebSocket-Key: ";
    const size_t at = request.find(field);
    if (at == std::string::npos) return false;
    const std::string key = request.substr(at + field.size(), request.find("\r\n", at) - at - field.size());
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + ws::acceptFor(key) + "\r\n\r\n" + after;
    if (gapMs == 0) return ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    for (char c : reply) {
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    return true;
}

/// Accepts one connection, answers its handshake (a byte every gapMs when that is above 0), sends
/// the text frame "hi" at once and waits (bounded) for the client to go away.
class GreetingServer {
public:
    explicit GreetingServer(int gapMs = 0) : mGapMs(gapMs) {
        mListen = listenLoopback(mPort);
        if (mPort) mThread = std::thread([this] { serve(); });
    }
    ~GreetingServer() {
        if (mThread.joinable()) mThread.join();
        ::close(mListen);
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(mPort) + "/"; }

private:
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 10000) == 1;
    }
    void serve() {
        if (!readable(mListen)) return;
        const int fd = ::accept(mListen, nullptr, nullptr);
        if (fd < 0) return;
        char buf[1024];
        if (answerHandshake(fd, "\x81\x02hi", mGapMs)) {
            while (readable(fd) && ::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        }
        ::close(fd);
    }

    int mGapMs = 0;
    int mListen = -1;
    int mPort = 0;
    std::thread mThread;
};

/// The listener cell of a script function that records into the script's globals.
HostCell listenerOf(const std::string& src) {
    JSValueRef fn = jsb::eval(global_ctx, src.c_str(), src.size(), "test.js");
    const HostCell listener = jsb::cellToInt(jsb::newHeapCell(fn));
    jsb::unprotect(fn);
    return listener;
}

/// Waits (by time, at most 10 s) until done() holds; whether it did.
template <class F>
bool waitFor(F&& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

TEST(WsClient, CloseDropsEventsAlreadyQueued) {
    jstest::ensureRuntime();
    evalString("globalThis.wsEvents = []; 0");
    const HostCell listener = listenerOf("(function (ev, data) { wsEvents.push(ev + ' ' + data); })");

    GreetingServer server;
    const int32_t id = ws_open(server.url().c_str(), listener);
    // "open" and "message" both wait for the script when it closes the connection.
    ASSERT_TRUE(waitFor([&] { return ws_inboxStats(id).events == 2; }));
    ws_close(id);
    while (executeJobs(global_ctx)) {
    }
    EXPECT_EQ(evalString("wsEvents.join('|')"), "");
    ws_shutdownAll();
}

/// Accepts connections and reads what arrives, never answering.
class QuietServer {
public:
    QuietServer() { mListen = listenLoopback(mPort); }
    ~QuietServer() { ::close(mListen); }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(mPort) + "/"; }

private:
    int mListen = -1;
    int mPort = 0;
};

TEST(WsClient, AServerThatNeverAnswersTheHandshakeIsGivenUpOn) {
    jstest::ensureRuntime();
    evalString("globalThis.wsEvents = []; 0");
    const std::string src = "(function (ev, data) { wsEvents.push(ev + ' ' + data); })";
    JSValueRef fn = jsb::eval(global_ctx, src.c_str(), src.size(), "test.js");
    const HostCell listener = jsb::cellToInt(jsb::newHeapCell(fn));
    jsb::unprotect(fn);

    QuietServer server;  // the kernel completes the connection; nobody ever answers
    ws_setHandshakeTimeoutMs(200);
    (void)ws_open(server.url().c_str(), listener);
    for (int i = 0; i < 2500 && g_dispatch.pendingCount() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (executeJobs(global_ctx)) {
    }
    EXPECT_EQ(evalString("wsEvents.join('|')"), "error websocket: no handshake answer within 200 ms");
    ws_setHandshakeTimeoutMs(0);
    ws_shutdownAll();
}

TEST(WsClient, AHandshakeAnsweredAByteAtATimeEndsAtOneDeadline) {
    jstest::ensureRuntime();
    evalString("globalThis.wsEvents = []; 0");
    const HostCell listener = listenerOf("(function (ev, data) { wsEvents.push(ev + ' ' + data); })");
    // Each byte of the answer comes well within the time limit, the whole answer does not.
    GreetingServer server(20);
    ws_setHandshakeTimeoutMs(300);
    (void)ws_open(server.url().c_str(), listener);
    for (int i = 0; i < 5000 && g_dispatch.pendingCount() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (executeJobs(global_ctx)) {
    }
    EXPECT_EQ(evalString("wsEvents.join('|')"), "error websocket: no handshake answer within 300 ms");
    ws_setHandshakeTimeoutMs(0);
    ws_shutdownAll();
}

TEST(WsClient, NoDescriptorLeftFailsTheOpenWithOneLine) {
    jstest::ensureRuntime();
    evalString("globalThis.wsEvents = []; 0");
    const HostCell listener = listenerOf("(function (ev, data) { wsEvents.push(ev + ' ' + data); })");
    std::string log;
    pkgSetLogSink([&log](int, const char* text) { log += std::string(text) + "\n"; });
    QuietServer server;  // never reached: no socket can be made
    {
        NoDescriptors none;
        ASSERT_TRUE(none.active());
        (void)ws_open(server.url().c_str(), listener);
        for (int i = 0; i < 5000 && g_dispatch.pendingCount() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pkgSetLogSink({});
    while (executeJobs(global_ctx)) {
    }
    EXPECT_EQ(evalString("wsEvents.join('|')"), "error websocket: no file descriptor left for a socket");
    EXPECT_EQ(log, "websocket: no file descriptor left for a socket to 127.0.0.1:" +
                       server.url().substr(15, server.url().size() - 16) + "\n");
    ws_shutdownAll();
}

/// Accepts one connection, answers its handshake and sends `count` text messages of `bytes` bytes
/// each (numbered, space-padded) as fast as the client takes them, then waits for the client to go.
class FloodServer {
public:
    FloodServer(size_t count, size_t bytes) : mCount(count), mBytes(bytes) {
        mListen = listenLoopback(mPort);
        if (mPort) mThread = std::thread([this] { serve(); });
    }
    ~FloodServer() {
        if (mThread.joinable()) mThread.join();
        ::close(mListen);
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(mPort) + "/"; }
    size_t wireBytes() const { return mCount * (mBytes + 2); }
    size_t sentBytes() const { return mSent.load(); }

private:
    void serve() {
        pollfd p{mListen, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return;
        const int fd = ::accept(mListen, nullptr, nullptr);
        if (fd < 0) return;
        if (answerHandshake(fd)) {
            std::string batch;
            for (size_t i = 0; i < mCount; ++i) {
                char head[2] = {static_cast<char>(0x81), static_cast<char>(mBytes)};
                std::string text = std::to_string(i);
                text.resize(mBytes, ' ');
                batch.append(head, 2).append(text);
                if (batch.size() < 65536 && i + 1 < mCount) continue;
                if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(batch.size())) break;
                mSent += batch.size();
                batch.clear();
            }
            pollfd end{fd, POLLIN, 0};  // until the client goes (bounded), so it sees no "close"
            (void)::poll(&end, 1, 10000);
        }
        ::close(fd);
    }

    size_t mCount, mBytes;
    int mListen = -1;
    int mPort = 0;
    std::atomic<size_t> mSent{0};
    std::thread mThread;
};

// A server that sends faster than the script reads is held back: the connection stops reading at
// its inbox limit (the server's sends wait in TCP), then the script is handed everything, in order,
// in slices of at most 2,048 events a frame.
TEST(WsClient, AFloodIsHeldBackAndHandedOverInSlices) {
    jstest::ensureRuntime();
    evalString("globalThis.wsFlood = {n: 0, bad: 0, inFrame: 0, most: 0, other: ''}; 0");
    const HostCell listener = listenerOf(
        "(function (ev, data) {"
        "  if (ev !== 'message') { wsFlood.other += ev + ' '; return; }"
        "  if (parseInt(data, 10) !== wsFlood.n) wsFlood.bad++;"
        "  wsFlood.n++; wsFlood.inFrame++;"
        "})");
    constexpr size_t kMessages = 400000, kBytes = 100;  // 41 MB on the wire, beyond any socket buffer
    constexpr size_t kLimit = size_t(256) << 10;
    FloodServer server(kMessages, kBytes);
    ws_setInboxLimitBytes(kLimit);
    const int32_t id = ws_open(server.url().c_str(), listener);
    ws_setInboxLimitBytes(0);
    // Nothing is handed to the script yet, so the inbox fills up to its limit and no further.
    const size_t oneMore = ws::eventCost(kBytes);
    ASSERT_TRUE(waitFor([&] { return ws_inboxStats(id).costBytes + oneMore > kLimit; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const WsInboxStats full = ws_inboxStats(id);
    EXPECT_EQ(full.limitBytes, kLimit);
    EXPECT_LE(full.costBytes, kLimit);
    EXPECT_GT(full.costBytes + oneMore, kLimit);
    EXPECT_LT(server.sentBytes(), server.wireBytes());  // the server is still waiting to send

    int64_t nowMs = 0;
    int frames = 0;
    size_t most = 0;
    while (evalString("String(wsFlood.n)") != std::to_string(kMessages) && frames < 100000) {
        runTickCore(nowMs += 16);
        ++frames;
        most = std::max<size_t>(most, std::stoul(evalString("String(wsFlood.inFrame)")));
        evalString("wsFlood.inFrame = 0");
        if (ws_inboxStats(id).events == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(evalString("wsFlood.n + ' ' + wsFlood.bad + ' ' + wsFlood.other"), std::to_string(kMessages) + " 0 open ");
    EXPECT_LE(most, 2048u);
    ws_close(id);
    ws_shutdownAll();
    while (executeJobs(global_ctx)) {  // the listener's release, so later tests find the queue empty
    }
}

}  // namespace
