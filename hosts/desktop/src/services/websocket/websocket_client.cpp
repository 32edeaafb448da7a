#include "services/websocket/websocket_client.h"

#include <runtime/dispatch.h>
#include <runtime/jsb.h>
#include <core/log.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "services/websocket/websocket_frame.h"
#include "services/websocket/websocket_handshake.h"

namespace {

// Bytes of outgoing frames and of delivered-but-unread incoming messages a connection may hold;
// past either the connection ends, never the process.
constexpr size_t kMaxQueuedBytes = size_t(64) << 20;
// How long the server may take to answer the opening handshake.
std::atomic<int> g_handshakeTimeoutMs{30000};

/// One connection, shared by the table, its reader and writer threads and its queued events.
/// No lock is ever held across socket I/O: the reader reads without it, and every frame goes out
/// through the outgoing queue, written by the connection's own writer thread.
struct WsConn : std::enable_shared_from_this<WsConn> {
    std::mutex mx;            // guards everything below but inBytes
    std::condition_variable outReady;
    std::deque<std::string> outQueue;  // whole frames, written in order by the writer thread
    size_t outBytes = 0;
    bool writerStop = false;  // the writer ends once its queue is empty
    std::atomic<size_t> inBytes{0};  // message bytes queued for the script and not yet delivered
    int fd = -1;              // -1 while no socket is usable; only the reader closes it
    HostCell listener = 0;
    bool closed = false;      // no event may be queued any more
    bool closedByScript = false;  // ws_close ran: events already queued are dropped when they run
    bool listenerFreed = false;
    bool isOpen = false;      // the handshake was accepted: script sends may go out
    int32_t id = 0;
    int cancelFd = -1;        // eventfd: wakes a reader waiting for its connect to finish

    ~WsConn() {
        if (cancelFd >= 0) ::close(cancelFd);
    }
};

struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// The module's state, reset by its shutdown; members keep the names the design gives this state.
struct WsState {
    std::unordered_map<int32_t, std::shared_ptr<WsConn>> g_ws;
    std::mutex g_wsMx;       // guards g_ws and g_nextWsId
    int32_t g_nextWsId = 1;  // not reset by ws_shutdownAll: an id is never reused in a process
    std::vector<Reader> g_readers;  // main thread only
};

WsState& wsState() {
    static WsState s;
    return s;
}

void freeListenerLocked(WsConn& c) {
    if (c.listenerFreed) return;
    c.listenerFreed = true;
    jsFree(c.listener);
}

/// The listener of a connection, looked at when the queue runs the event: an event queued before
/// the script closed the connection is dropped then.
class ListenerSource final : public CallbackSource {
public:
    ListenerSource(std::shared_ptr<WsConn> conn, const JSValueRef* slot, size_t bytes)
        : mConn(std::move(conn)), mListener(slot), mBytes(bytes) {}
    ~ListenerSource() override { mConn->inBytes.fetch_sub(mBytes); }
    void resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) override {
        {
            std::lock_guard<std::mutex> lock(mConn->mx);
            if (mConn->closedByScript) return;
        }
        mListener.resolve(ctx, fns, thisValues);
    }

private:
    std::shared_ptr<WsConn> mConn;
    BorrowedSource mListener;
    size_t mBytes;
};

void emitEventLocked(WsConn& c, const char* name, std::string data, bool final) {
    if (c.closed) return;
    // The cell outlives this call: it is freed through the queue after it, never before.
    if (jsb::HeapCell* cell = jsb::intToCell(c.listener)) {
        const size_t bytes = data.size();
        c.inBytes.fetch_add(bytes);
        g_dispatch.post(JsTask{std::make_unique<ListenerSource>(c.shared_from_this(), &cell->value, bytes),
                               NuValue::Array{NuValue(name), NuValue(std::move(data))},
                               std::make_unique<DiscardResult>()});
    }
    if (final) {
        c.closed = true;
        freeListenerLocked(c);
    }
}

void emitEvent(WsConn& c, const char* name, std::string data, bool final) {
    std::lock_guard<std::mutex> lock(c.mx);
    emitEventLocked(c, name, std::move(data), final);
}

/// Ends a connection that broke a limit: "error" with the reason, then "close"; the socket is shut
/// down so both threads of the connection finish.
void failLocked(WsConn& c, const std::string& reason) {
    emitEventLocked(c, "error", reason, false);
    emitEventLocked(c, "close", "", true);
    if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    c.writerStop = true;
    c.outReady.notify_one();
}

/// Queues one masked frame for the writer thread; past the outgoing limit the connection ends.
void queueFrameLocked(WsConn& c, uint8_t opcode, std::string_view payload) {
    if (c.writerStop || c.fd < 0) return;
    std::string frame = ws::encodeFrame(opcode, payload, ws::randomMask());
    if (c.outBytes + frame.size() > kMaxQueuedBytes) {
        failLocked(c, "websocket: the server does not read (64 MiB unsent)");
        return;
    }
    c.outBytes += frame.size();
    c.outQueue.push_back(std::move(frame));
    c.outReady.notify_one();
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

/// Writes queued frames in order until told to stop with an empty queue, or a send fails (the
/// reader then sees the broken connection).
void writerMain(std::shared_ptr<WsConn> conn, int fd) {
    WsConn& c = *conn;
    std::unique_lock<std::mutex> lock(c.mx);
    for (;;) {
        c.outReady.wait(lock, [&] { return c.writerStop || !c.outQueue.empty(); });
        if (c.outQueue.empty()) return;
        std::string frame = std::move(c.outQueue.front());
        c.outQueue.pop_front();
        c.outBytes -= frame.size();
        lock.unlock();
        const bool sent = sendAll(fd, frame.data(), frame.size());
        lock.lock();
        if (!sent) {
            c.outQueue.clear();
            c.outBytes = 0;
            c.writerStop = true;
            return;
        }
    }
}

/// Takes the socket away from the connection, then closes it; only readers call this.
void dropSocket(WsConn& c, int fd) {
    {
        std::lock_guard<std::mutex> lock(c.mx);
        c.fd = -1;
    }
    ::close(fd);
}

enum class ConnectResult { kConnected, kFailed, kCancelled };

/// A non-blocking connect that the connection's cancel event can interrupt.
ConnectResult connectTo(const addrinfo& ai, int cancelFd, int& out) {
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) return ConnectResult::kFailed;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return ConnectResult::kFailed;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        int n;
        do {
            n = ::poll(fds, 2, -1);
        } while (n < 0 && errno == EINTR);
        if (n < 0 || (fds[1].revents & POLLIN)) {
            ::close(fd);
            return n < 0 ? ConnectResult::kFailed : ConnectResult::kCancelled;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            return ConnectResult::kFailed;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out = fd;
    return ConnectResult::kConnected;
}

/// Reports frames of an open connection to the script, and answers pings and close frames.
class ConnHandler final : public ws::FrameHandler {
public:
    explicit ConnHandler(WsConn& c) : mConn(c) {}
    void onMessage(std::string message) override {
        std::lock_guard<std::mutex> lock(mConn.mx);
        if (mConn.inBytes.load() + message.size() > kMaxQueuedBytes) {
            failLocked(mConn, "websocket: messages arrive faster than the script reads them (64 MiB queued)");
            return;
        }
        emitEventLocked(mConn, "message", std::move(message), false);
    }
    bool onPing(std::string_view payload) override {
        std::lock_guard<std::mutex> lock(mConn.mx);
        if (mConn.closed || mConn.fd < 0 || mConn.writerStop) return false;
        queueFrameLocked(mConn, ws::kOpPong, payload);
        return !mConn.writerStop;
    }
    void onCloseFrame(std::string_view payload) override {
        std::lock_guard<std::mutex> lock(mConn.mx);
        // The reply echoes the status code (its first two bytes), without the reason.
        if (!mConn.closed) queueFrameLocked(mConn, ws::kOpClose, payload.substr(0, payload.size() >= 2 ? 2 : 0));
        emitEventLocked(mConn, "close", "", true);
    }

private:
    WsConn& mConn;
};

/// Connects, performs the handshake and reads frames until the connection ends.
void runConnection(WsConn& c, const std::string& url) {
    ws::WsUrl u;
    std::string error;
    if (!ws::parseUrl(url, u, error)) {
        emitEvent(c, "error", "websocket: " + error + " (" + url + ")", true);
        return;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(u.host.c_str(), u.port.c_str(), &hints, &list) != 0 || !list) {
        if (list) ::freeaddrinfo(list);
        emitEvent(c, "error", "websocket: cannot resolve " + u.host, true);
        return;
    }
    int fd = -1;
    ConnectResult result = ConnectResult::kFailed;
    for (addrinfo* ai = list; ai && result == ConnectResult::kFailed; ai = ai->ai_next)
        result = connectTo(*ai, c.cancelFd, fd);
    ::freeaddrinfo(list);
    if (result == ConnectResult::kCancelled) return;  // closed by the script: no event
    if (result == ConnectResult::kFailed) {
        emitEvent(c, "error", "websocket: cannot connect to " + u.host + ":" + u.port, true);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c.mx);
        if (c.closed) {
            ::close(fd);
            return;
        }
        c.fd = fd;
    }

    // The handshake has a time limit; a send to a server that reads nothing gives up too.
    const int limitMs = g_handshakeTimeoutMs.load();
    const timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    const std::string key = ws::randomKey();
    const std::string request = ws::handshakeRequest(u, key);
    if (!sendAll(fd, request.data(), request.size())) {
        dropSocket(c, fd);
        emitEvent(c, "error", "websocket: handshake send failed", true);
        return;
    }

    bool timedOut = false;
    ws::RecvBuffer in([fd, &timedOut](uint8_t* out, size_t capacity) -> ssize_t {
        ssize_t n;
        do {
            n = ::recv(fd, out, capacity, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut = true;
        return n;
    });
    std::string header;
    switch (ws::readResponseHeader(in, header)) {
        case ws::HeaderRead::kStreamEnd:
            dropSocket(c, fd);
            emitEvent(c, "error",
                      timedOut ? "websocket: no handshake answer within " + std::to_string(limitMs) + " ms"
                               : std::string("websocket: connection closed during handshake"),
                      true);
            return;
        case ws::HeaderRead::kTooLong:
            // A header this long is refused whatever it says: its end was never seen.
            dropSocket(c, fd);
            emitEvent(c, "error", "websocket: upgrade rejected: " + header.substr(0, header.find("\r\n")), true);
            return;
        case ws::HeaderRead::kComplete:
            break;
    }
    error = ws::checkResponse(header, key);
    if (!error.empty()) {
        dropSocket(c, fd);
        emitEvent(c, "error", std::move(error), true);
        return;
    }
    // Reading now waits as long as the server is quiet; sends wait at most a few seconds each,
    // and only on the writer thread.
    const timeval none{0, 0};
    const timeval sendLimit{5, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(c.mx);
        try {
            writer = std::thread(writerMain, c.shared_from_this(), fd);
            c.isOpen = true;
        } catch (const std::system_error&) {
            c.writerStop = true;
        }
    }
    if (!writer.joinable()) {
        dropSocket(c, fd);
        emitEvent(c, "error", "websocket: cannot start a writer thread", true);
        return;
    }
    emitEvent(c, "open", "", false);

    ConnHandler handler(c);
    switch (ws::readFrames(in, handler)) {
        case ws::ReadEnd::kStreamEnd: emitEvent(c, "close", "", true); break;
        case ws::ReadEnd::kOversized: emitEvent(c, "error", "websocket: oversized frame", true); break;
        case ws::ReadEnd::kMasked: emitEvent(c, "error", "websocket: the server sent a masked frame", true); break;
        case ws::ReadEnd::kCloseFrame:  // "close" already emitted after the reply
        case ws::ReadEnd::kPingFailed:  // the connection was closed
            break;
    }
    {
        std::lock_guard<std::mutex> lock(c.mx);
        c.writerStop = true;  // the writer sends what is queued (a close reply), then ends
        c.outReady.notify_one();
    }
    writer.join();
    dropSocket(c, fd);
}

void readerMain(std::shared_ptr<WsConn> conn, std::string url, std::shared_ptr<std::atomic<bool>> done) {
    WsState& st = wsState();
    runConnection(*conn, url);
    {
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        auto it = st.g_ws.find(conn->id);
        if (it != st.g_ws.end() && it->second == conn) st.g_ws.erase(it);
    }
    done->store(true);
}

void joinFinishedReaders() {
    WsState& st = wsState();
    for (size_t i = 0; i < st.g_readers.size();) {
        if (st.g_readers[i].done->load()) {
            st.g_readers[i].thread.join();
            st.g_readers[i] = std::move(st.g_readers.back());
            st.g_readers.pop_back();
        } else {
            ++i;
        }
    }
}

}  // namespace

int32_t ws_open(const char* url, HostCell listener) {
    WsState& st = wsState();
    joinFinishedReaders();
    auto conn = std::make_shared<WsConn>();
    conn->listener = listener;
    conn->cancelFd = ::eventfd(0, EFD_CLOEXEC);
    {
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        conn->id = st.g_nextWsId++;
        st.g_ws[conn->id] = conn;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread(readerMain, conn, std::string(url ? url : ""), done);
        st.g_readers.push_back(Reader{std::move(thread), done});
    } catch (const std::system_error& e) {
        pkgLogf(3, "websocket: cannot start a reader thread: %s", e.what());
        emitEvent(*conn, "error", "websocket: cannot start a reader thread", true);
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        st.g_ws.erase(conn->id);
    }
    return conn->id;
}

void ws_send(int32_t id, const char* text) {
    WsState& st = wsState();
    std::shared_ptr<WsConn> conn;
    {
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        auto it = st.g_ws.find(id);
        if (it == st.g_ws.end()) return;
        conn = it->second;
    }
    std::lock_guard<std::mutex> lock(conn->mx);
    if (conn->closed || conn->fd < 0 || !conn->isOpen) return;
    queueFrameLocked(*conn, ws::kOpText, text ? std::string_view(text) : std::string_view());
}

void ws_close(int32_t id) {
    WsState& st = wsState();
    std::shared_ptr<WsConn> conn;
    {
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        auto it = st.g_ws.find(id);
        if (it != st.g_ws.end()) {
            conn = std::move(it->second);
            st.g_ws.erase(it);
        }
    }
    if (conn) {
        std::lock_guard<std::mutex> lock(conn->mx);
        conn->closedByScript = true;
        if (!conn->closed) {
            conn->closed = true;
            freeListenerLocked(*conn);
        }
        // The reader sees the end of the stream (or its cancelled connect) and closes the socket;
        // a writer blocked on a server that reads nothing fails at once.
        if (conn->fd >= 0) ::shutdown(conn->fd, SHUT_RDWR);
        conn->writerStop = true;
        conn->outQueue.clear();
        conn->outBytes = 0;
        conn->outReady.notify_one();
        if (conn->cancelFd >= 0) {
            const uint64_t one = 1;
            (void)!::write(conn->cancelFd, &one, sizeof one);
        }
    }
    joinFinishedReaders();
}

void ws_setHandshakeTimeoutMs(int ms) { g_handshakeTimeoutMs.store(ms > 0 ? ms : 30000); }

void ws_shutdownAll() {
    WsState& st = wsState();
    std::vector<int32_t> ids;
    {
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        ids.reserve(st.g_ws.size());
        for (const auto& [id, conn] : st.g_ws) ids.push_back(id);
    }
    for (int32_t id : ids) ws_close(id);
    // A reader still resolving a name finishes that lookup first; every other one ends promptly.
    for (Reader& r : st.g_readers) r.thread.join();
    st.g_readers.clear();
}
