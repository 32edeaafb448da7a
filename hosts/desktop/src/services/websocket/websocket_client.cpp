#include "services/websocket/websocket_client.h"

#include <runtime/dispatch.h>
#include <runtime/jsb.h>
#include <runtime/runtime.h>
#include <runtime/values.h>
#include <core/log.h>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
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

#include "services/http/http_client.h"
#include "services/websocket/websocket_frame.h"
#include "services/websocket/websocket_handshake.h"
#include "services/websocket/websocket_inbox.h"

namespace {

// Bytes of outgoing frames a connection may hold; past them the connection ends, never the process.
constexpr size_t kMaxQueuedBytes = size_t(64) << 20;
// What the events a connection holds for the script may cost (bytes and per-event overhead, see
// ws::Inbox); at the limit its reader stops reading from the socket until the script catches up.
std::atomic<size_t> g_inboxLimitBytes{size_t(64) << 20};
// One frame hands a connection's script at most this many events, and no more once this many
// bytes were handed (a single larger message goes alone), so a flood never stalls the loop.
constexpr size_t kSliceEvents = 2048;
constexpr size_t kSliceBytes = size_t(4) << 20;
// A message this long is made into the script's string by the connection's reader thread.
constexpr size_t kMadeHereBytes = size_t(64) << 10;
// The time one frame spends handing events to scripts, all connections together (a slow listener
// or a loaded machine gets smaller slices, so the frame rate holds).
constexpr std::chrono::microseconds kFrameDeliveryTime{8000};
// How long connecting, sending the upgrade request and reading the whole answer may take together.
std::atomic<int> g_handshakeTimeoutMs{30000};
// How often a reader waiting for its connect looks whether the script closed the connection.
constexpr int kCancelCheckMs = 50;
// Connections alive at once: a quarter of the open-file limit (each holds one descriptor, the
// rest stays for files, transfers and the engine), never more than kMaxSockets (each also holds
// two threads).
constexpr int kMaxSockets = 512;

/// One connection, shared by the table, its reader and writer threads and its queued events.
/// No lock is ever held across socket I/O: the reader reads without it, and every frame goes out
/// through the outgoing queue, written by the connection's own writer thread.
struct WsConn : std::enable_shared_from_this<WsConn> {
    std::mutex mx;            // guards everything below
    std::condition_variable outReady;
    std::deque<std::string> outQueue;  // whole frames, written in order by the writer thread
    size_t outBytes = 0;
    bool writerStop = false;  // the writer ends once its queue is empty
    ws::Inbox inbox{g_inboxLimitBytes.load()};  // events not yet handed to the script
    std::condition_variable inboxRoom;  // the reader waits here while the inbox is full
    bool deliveryPending = false;  // a delivery of the inbox is posted or scheduled
    uint64_t slicedInFrame = 0;    // main thread: the frame (WsState::frame) of its last slice
    int fd = -1;              // -1 while no socket is usable; only the reader closes it
    HostCell listener = 0;
    bool closed = false;      // no event may be queued any more (the listener is freed once the
                              // last one queued has been handed over)
    bool closedByScript = false;  // ws_close ran: events already queued are dropped when they run
    bool listenerFreed = false;
    bool isOpen = false;      // the handshake was accepted: script sends may go out
    int32_t id = 0;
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
    std::vector<std::shared_ptr<WsConn>> waiting;  // main thread only: inboxes for the next frame
    // Main thread only: counts the frames that follow one in which events were handed over, which
    // is enough to tell whether a connection had its slice in the current frame.
    uint64_t frame = 1;
    uint64_t budgetFrame = 0;                  // the frame `spent` belongs to
    std::chrono::steady_clock::duration spent{};  // delivery time spent in that frame
    bool refusing = false;  // main thread: the last open was refused (one line per run of them)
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

void deliver(const std::shared_ptr<WsConn>& conn);

/// Main thread, at the start of a frame after one that handed events over: the next slice of
/// every inbox left waiting, run by the call queue in this frame.
void nextFrame() {
    WsState& st = wsState();
    ++st.frame;
    std::vector<std::shared_ptr<WsConn>> waiting;
    waiting.swap(st.waiting);
    for (std::shared_ptr<WsConn>& conn : waiting) dispatchNative([conn = std::move(conn)] { deliver(conn); });
}

/// Calls the listener with one event (whatever function its cell holds now); a throw is logged.
void callListener(const jsb::HeapCell& cell, ws::Event event) {
    JSValueRef fn = jsb::norm(cell.value);
    if (!jsb::isFunction(fn)) return;
    JSValueRef args[2] = {toJS(global_ctx, NuValue(ws::eventName(event.kind))),
                          event.text.text ? toJS(global_ctx, NuValue(std::move(event.text)))
                                          : toJS(global_ctx, NuValue(std::move(event.data)))};
    jsb::callAndDrop(fn, jsb::jsc::g_undefined, 2, args, "websocket listener");
    for (JSValueRef a : args) jsb::unprotect(a);
    // Each event is a task of its own: its promise jobs run before the next event.
    if (jsb::canDrainMicrotasks()) jsb::drainMicrotasks();
}

/// Main thread, run by the call queue: hands the script the next slice of a connection's inbox,
/// oldest first, and leaves the rest for the next frame. A slice ends at kSliceEvents events, at
/// kSliceBytes bytes or when the frame's delivery time is spent (each connection gets at least
/// one event a frame); a connection that had its slice in this frame waits for the next. The
/// listener is freed once the final event has been handed over (through the queue, after it).
void deliver(const std::shared_ptr<WsConn>& conn) {
    WsConn& c = *conn;
    WsState& st = wsState();
    const jsb::HeapCell* cell = nullptr;
    bool slicedNow = false;
    {
        std::lock_guard<std::mutex> lock(c.mx);
        if (c.closedByScript) {  // ws_close emptied the inbox and freed the listener
            c.deliveryPending = false;
            return;
        }
        slicedNow = c.slicedInFrame == st.frame;
        c.slicedInFrame = st.frame;
        cell = jsb::intToCell(c.listener);
    }
    if (st.budgetFrame != st.frame) {
        st.budgetFrame = st.frame;
        st.spent = {};
    }
    // The cell stays valid during the loop: ws_close frees it through the queue, after this task.
    const auto began = std::chrono::steady_clock::now();
    size_t events = 0, bytes = 0;
    for (;;) {
        ws::Event event;
        {
            std::lock_guard<std::mutex> lock(c.mx);
            if (c.closedByScript) {
                c.deliveryPending = false;
                break;
            }
            if (c.inbox.empty()) {
                c.deliveryPending = false;
                if (c.closed) freeListenerLocked(c);
                break;
            }
            // The clock is read every 64 events: reading it costs as much as a small event.
            const bool sliceDone =
                slicedNow || events >= kSliceEvents ||
                (events > 0 && (bytes >= kSliceBytes ||
                                (events % 64 == 0 &&
                                 st.spent + (std::chrono::steady_clock::now() - began) >= kFrameDeliveryTime)));
            if (sliceDone) {
                st.waiting.push_back(conn);
                break;
            }
            event = c.inbox.pop();
        }
        ++events;
        bytes += event.data.size() + event.textLength;
        if (cell) callListener(*cell, std::move(event));
    }
    st.spent += std::chrono::steady_clock::now() - began;
    // The reader, waiting for room, goes on once the slice is out, not after every event.
    if (events > 0) c.inboxRoom.notify_one();
    if (events > 0 || !st.waiting.empty()) scheduleNextTick(nextFrame);
}

/// Queues an event for the script; a final one ("close", "error") is the last the connection
/// queues. Any thread; the first event of an empty inbox posts its delivery.
void emitEventLocked(WsConn& c, ws::Event event, bool final) {
    if (c.closed) return;
    c.inbox.push(std::move(event));
    if (final) c.closed = true;
    if (!c.deliveryPending) {
        c.deliveryPending = true;
        dispatchNative([conn = c.shared_from_this()] { deliver(conn); });
    }
}

void emitEventLocked(WsConn& c, ws::EventKind kind, std::string data, bool final) {
    emitEventLocked(c, ws::Event{kind, std::move(data)}, final);
}

void emitEvent(WsConn& c, ws::EventKind kind, std::string data, bool final) {
    std::lock_guard<std::mutex> lock(c.mx);
    emitEventLocked(c, kind, std::move(data), final);
}

/// Ends a connection that broke a limit: "error" with the reason, then "close"; the socket is shut
/// down so both threads of the connection finish.
void failLocked(WsConn& c, const std::string& reason) {
    emitEventLocked(c, ws::EventKind::kError, reason, false);
    emitEventLocked(c, ws::EventKind::kClose, "", true);
    c.inboxRoom.notify_one();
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

using Clock = std::chrono::steady_clock;

/// Milliseconds left before the deadline, 0 once it has passed.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
}

bool closedByScript(WsConn& c) {
    std::lock_guard<std::mutex> lock(c.mx);
    return c.closedByScript;
}

enum class ConnectResult { kConnected, kFailed, kNoDescriptor, kTimedOut, kCancelled };

/// A non-blocking connect, given up at the deadline or soon after the script closes the
/// connection. The socket stays non-blocking for the handshake.
ConnectResult connectTo(const addrinfo& ai, WsConn& c, Clock::time_point deadline, int& out) {
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? ConnectResult::kNoDescriptor : ConnectResult::kFailed;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return ConnectResult::kFailed;
        }
        for (;;) {
            const int left = msLeft(deadline);
            if (left == 0) {
                ::close(fd);
                return ConnectResult::kTimedOut;
            }
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, std::min(left, kCancelCheckMs));
            if (n < 0 && errno != EINTR) {
                ::close(fd);
                return ConnectResult::kFailed;
            }
            if (closedByScript(c)) {
                ::close(fd);
                return ConnectResult::kCancelled;
            }
            if (n > 0) break;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            return ConnectResult::kFailed;
        }
    }
    out = fd;
    return ConnectResult::kConnected;
}

/// Sends everything on a non-blocking socket before the deadline; false when the send failed or
/// the time ran out (then timedOut is set).
bool sendBefore(int fd, const char* data, size_t size, Clock::time_point deadline, bool& timedOut) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        const int left = msLeft(deadline);
        pollfd p{fd, POLLOUT, 0};
        if (left == 0 || (::poll(&p, 1, left) == 0 && msLeft(deadline) == 0)) {
            timedOut = true;
            return false;
        }
    }
    return true;
}

/// Reports frames of an open connection to the script, and answers pings and close frames.
class ConnHandler final : public ws::FrameHandler {
public:
    explicit ConnHandler(WsConn& c) : mConn(c) {}
    void onMessage(std::string message) override {
        ws::Event event{ws::EventKind::kMessage, std::move(message)};
        // A long message becomes the script's string here, so the frame loop only hands it over.
        if (event.data.size() >= kMadeHereBytes) {
            std::string refusal;
            event.textLength = event.data.size();
            event.text = jsb::makeText(std::move(event.data), refusal);
            event.data = std::string();
        }
        std::unique_lock<std::mutex> lock(mConn.mx);
        // Back-pressure: while the script is behind, nothing more is read from the socket, so the
        // server's sends wait in TCP rather than in this process.
        mConn.inboxRoom.wait(lock, [&] { return mConn.closed || mConn.inbox.hasRoomFor(event.heldBytes()); });
        emitEventLocked(mConn, std::move(event), false);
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
        emitEventLocked(mConn, ws::EventKind::kClose, "", true);
    }
    void onProtocolError(std::string_view reason) override { mProblem = reason; }
    const std::string& problem() const { return mProblem; }

private:
    WsConn& mConn;
    std::string mProblem;
};

/// Connects, performs the handshake and reads frames until the connection ends.
void runConnection(WsConn& c, const std::string& url) {
    ws::WsUrl u;
    std::string error;
    if (!ws::parseUrl(url, u, error)) {
        emitEvent(c, ws::EventKind::kError, "websocket: " + error + " (" + redactUrl(url) + ")", true);
        return;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(u.address.c_str(), u.port.c_str(), &hints, &list) != 0 || !list) {
        if (list) ::freeaddrinfo(list);
        emitEvent(c, ws::EventKind::kError, "websocket: cannot resolve " + u.host, true);
        return;
    }
    // One deadline for connecting, sending the request and reading the whole answer: a server
    // that answers a byte at a time cannot stretch the handshake.
    const int limitMs = g_handshakeTimeoutMs.load();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    const std::string tooSlow = "websocket: no handshake answer within " + std::to_string(limitMs) + " ms";
    int fd = -1;
    ConnectResult result = ConnectResult::kFailed;
    for (addrinfo* ai = list; ai && result == ConnectResult::kFailed; ai = ai->ai_next)
        result = connectTo(*ai, c, deadline, fd);
    ::freeaddrinfo(list);
    switch (result) {
        case ConnectResult::kConnected: break;
        case ConnectResult::kCancelled: return;  // closed by the script: no event
        case ConnectResult::kTimedOut: emitEvent(c, ws::EventKind::kError, tooSlow, true); return;
        case ConnectResult::kNoDescriptor:
            pkgLogf(3, "websocket: no file descriptor left for a socket to %s:%s", u.host.c_str(), u.port.c_str());
            emitEvent(c, ws::EventKind::kError, "websocket: no file descriptor left for a socket", true);
            return;
        case ConnectResult::kFailed:
            emitEvent(c, ws::EventKind::kError, "websocket: cannot connect to " + u.host + ":" + u.port, true);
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

    bool timedOut = false;
    const std::string key = ws::randomKey();
    const std::string request = ws::handshakeRequest(u, key);
    if (!sendBefore(fd, request.data(), request.size(), deadline, timedOut)) {
        dropSocket(c, fd);
        emitEvent(c, ws::EventKind::kError, timedOut ? tooSlow : std::string("websocket: handshake send failed"), true);
        return;
    }

    bool handshaking = true;  // reads wait at most until the deadline; later ones block
    ws::RecvBuffer in([fd, deadline, &handshaking, &timedOut](uint8_t* out, size_t capacity) -> ssize_t {
        for (;;) {
            if (handshaking) {
                pollfd p{fd, POLLIN, 0};
                const int left = msLeft(deadline);
                const int ready = left > 0 ? ::poll(&p, 1, left) : 0;
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) {
                    timedOut = true;
                    return -1;
                }
            }
            const ssize_t n = ::recv(fd, out, capacity, 0);
            if (n < 0 && (errno == EINTR || (handshaking && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
            return n;
        }
    });
    std::string header;
    switch (ws::readResponseHeader(in, header)) {
        case ws::HeaderRead::kStreamEnd:
            dropSocket(c, fd);
            emitEvent(c, ws::EventKind::kError,
                      timedOut ? tooSlow : std::string("websocket: connection closed during handshake"), true);
            return;
        case ws::HeaderRead::kTooLong:
            // A header this long is refused whatever it says: its end was never seen.
            dropSocket(c, fd);
            emitEvent(c, ws::EventKind::kError, "websocket: upgrade rejected: " + header.substr(0, header.find("\r\n")), true);
            return;
        case ws::HeaderRead::kComplete:
            break;
    }
    error = ws::checkResponse(header, key);
    if (!error.empty()) {
        dropSocket(c, fd);
        emitEvent(c, ws::EventKind::kError, std::move(error), true);
        return;
    }
    // Reading now waits as long as the server is quiet; sends wait at most a few seconds each,
    // and only on the writer thread.
    handshaking = false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const timeval sendLimit{5, 0};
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
        emitEvent(c, ws::EventKind::kError, "websocket: cannot start a writer thread", true);
        return;
    }
    emitEvent(c, ws::EventKind::kOpen, "", false);

    ConnHandler handler(c);
    switch (ws::readFrames(in, handler)) {
        case ws::ReadEnd::kStreamEnd: emitEvent(c, ws::EventKind::kClose, "", true); break;
        case ws::ReadEnd::kOversized: emitEvent(c, ws::EventKind::kError, "websocket: oversized frame", true); break;
        case ws::ReadEnd::kProtocolError: {
            // The connection fails with status 1002 (protocol error), then the socket closes.
            std::lock_guard<std::mutex> lock(c.mx);
            if (!c.closed) queueFrameLocked(c, ws::kOpClose, std::string_view("\x03\xEA", 2));
            emitEventLocked(c, ws::EventKind::kError, "websocket: " + handler.problem(), true);
            break;
        }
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

/// How many connections may be alive at once: a quarter of the open-file limit, at most kMaxSockets.
int socketLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kMaxSockets;
    return static_cast<int>(std::clamp<rlim_t>(files.rlim_cur / 4, 1, kMaxSockets));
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
    {
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        conn->id = st.g_nextWsId++;
        st.g_ws[conn->id] = conn;
    }
    // Every reader not yet joined holds (or is about to hold) a socket and threads.
    const int limit = socketLimit();
    if (st.g_readers.size() >= static_cast<size_t>(limit)) {
        if (!st.refusing)
            pkgLogf(3, "websocket: refused: %d connections are open, the most this host allows (a quarter of the "
                       "open-file limit, %d at most)", limit, kMaxSockets);
        st.refusing = true;
        emitEvent(*conn, ws::EventKind::kError, "websocket: too many open connections (" + std::to_string(limit) + ")",
                  true);
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        st.g_ws.erase(conn->id);
        return conn->id;
    }
    st.refusing = false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread(readerMain, conn, std::string(url ? url : ""), done);
        st.g_readers.push_back(Reader{std::move(thread), done});
    } catch (const std::system_error& e) {
        pkgLogf(3, "websocket: cannot start a reader thread: %s", e.what());
        emitEvent(*conn, ws::EventKind::kError, "websocket: cannot start a reader thread", true);
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        st.g_ws.erase(conn->id);
    }
    return conn->id;
}

void ws_send(int32_t id, const char* text, size_t length) {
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
    queueFrameLocked(*conn, ws::kOpText, text ? std::string_view(text, length) : std::string_view());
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
        conn->closed = true;
        freeListenerLocked(*conn);
        conn->inbox.clear();
        conn->inboxRoom.notify_one();
        // The reader sees the end of the stream (or its cancelled connect) and closes the socket;
        // a writer blocked on a server that reads nothing fails at once.
        if (conn->fd >= 0) ::shutdown(conn->fd, SHUT_RDWR);
        conn->writerStop = true;
        conn->outQueue.clear();
        conn->outBytes = 0;
        conn->outReady.notify_one();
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
    st.waiting.clear();
}

void ws_setInboxLimitBytes(size_t bytes) { g_inboxLimitBytes.store(bytes > 0 ? bytes : size_t(64) << 20); }

WsInboxStats ws_inboxStats(int32_t id) {
    WsState& st = wsState();
    std::shared_ptr<WsConn> conn;
    {
        std::lock_guard<std::mutex> lock(st.g_wsMx);
        auto it = st.g_ws.find(id);
        if (it == st.g_ws.end()) return {};
        conn = it->second;
    }
    std::lock_guard<std::mutex> lock(conn->mx);
    return WsInboxStats{conn->inbox.size(), conn->inbox.cost(), conn->inbox.limit()};
}
