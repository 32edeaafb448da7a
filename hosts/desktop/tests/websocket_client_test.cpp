// The WebSocket client's delivery rules against a raw server on 127.0.0.1.
#include <gtest/gtest.h>
#include <runtime/dispatch.h>
#include <runtime/jsb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "services/websocket/websocket_client.h"
#include "services/websocket/websocket_handshake.h"

#include "js_fixture.h"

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

/// Accepts one connection, answers its handshake, sends the text frame "hi" at once and waits
/// (bounded) for the client to go away.
class GreetingServer {
public:
    GreetingServer() {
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
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos && readable(fd)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string field = "Sec-WebSocket-Key: ";
        const size_t at = request.find(field);
        const std::string key =
            at == std::string::npos ? "" : request.substr(at + field.size(), request.find("\r\n", at) - at - field.size());
        const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: " + ws::acceptFor(key) + "\r\n\r\n" + "\x81\x02hi";
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        while (readable(fd) && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }

    int mListen = -1;
    int mPort = 0;
    std::thread mThread;
};

TEST(WsClient, CloseDropsEventsAlreadyQueued) {
    jstest::ensureRuntime();
    evalString("globalThis.wsEvents = []; 0");
    const std::string src = "(function (ev, data) { wsEvents.push(ev + ' ' + data); })";
    JSValueRef fn = jsb::eval(global_ctx, src.c_str(), src.size(), "test.js");
    const HostCell listener = jsb::cellToInt(jsb::newHeapCell(fn));
    jsb::unprotect(fn);

    GreetingServer server;
    const int32_t id = ws_open(server.url().c_str(), listener);
    // "open" and "message" both wait in the queue when the script closes the connection.
    for (int i = 0; i < 5000 && g_dispatch.pendingCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(g_dispatch.pendingCount(), 2u);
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

}  // namespace
