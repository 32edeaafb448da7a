#include "services/http/http_client.h"

#include <runtime/device_cache.h>

#include <core/log.h>
#include <core/shared_library.h>

#include "services/http/request_text.h"

#include <curl/curl.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>


namespace {

constexpr const char* kUserAgent = "vor-pane-desktop/1.0";
constexpr const char* kProtocols = "http,https";

// libcurl and its many libraries load with the first transfer rather than with the process: most
// runs make none, and loading them costs a good part of the start-up.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLM* (*multi_init)();
    CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeoutMs, int* ready);
    CURLMcode (*multi_wakeup)(CURLM* multi);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
    CURLMcode (*multi_cleanup)(CURLM* multi);
};

// The loaded library, set up once for the process and unchanged after. Its share lets finished
// transfers leave their connections (and name lookups) for the next blocking transfer to the same
// host, whichever thread runs it.
struct Curl {
    CurlLibrary fn{};
    CURLSH* share = nullptr;
    std::mutex shareLocks[CURL_LOCK_DATA_LAST];
    bool loaded = false;
};

Curl& curl() {
    static Curl c;
    return c;
}

void shareLock(CURL*, curl_lock_data data, curl_lock_access, void*) { curl().shareLocks[data].lock(); }
void shareUnlock(CURL*, curl_lock_data data, void*) { curl().shareLocks[data].unlock(); }

using core::bindSymbol;

bool loadCurl(CurlLibrary& c) {
    void* library = core::openLibrary("libcurl.so.4", "[http]", "libcurl");
    if (!library) return false;
    const bool ok = bindSymbol(library, "curl_global_init", c.global_init) && bindSymbol(library, "curl_easy_init", c.easy_init) &&
                    bindSymbol(library, "curl_easy_setopt", c.easy_setopt) &&
                    bindSymbol(library, "curl_easy_perform", c.easy_perform) &&
                    bindSymbol(library, "curl_easy_getinfo", c.easy_getinfo) &&
                    bindSymbol(library, "curl_easy_cleanup", c.easy_cleanup) &&
                    bindSymbol(library, "curl_share_init", c.share_init) &&
                    bindSymbol(library, "curl_share_setopt", c.share_setopt) &&
                    bindSymbol(library, "curl_slist_append", c.slist_append) &&
                    bindSymbol(library, "curl_slist_free_all", c.slist_free_all) &&
                    bindSymbol(library, "curl_multi_init", c.multi_init) &&
                    bindSymbol(library, "curl_multi_setopt", c.multi_setopt) &&
                    bindSymbol(library, "curl_multi_add_handle", c.multi_add_handle) &&
                    bindSymbol(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
                    bindSymbol(library, "curl_multi_perform", c.multi_perform) &&
                    bindSymbol(library, "curl_multi_poll", c.multi_poll) &&
                    bindSymbol(library, "curl_multi_wakeup", c.multi_wakeup) &&
                    bindSymbol(library, "curl_multi_info_read", c.multi_info_read) &&
                    bindSymbol(library, "curl_multi_cleanup", c.multi_cleanup);
    if (!ok) pkgLogf(3, "[http] libcurl lacks a function this host uses");
    return ok;
}

const CurlLibrary& lib() { return curl().fn; }

/// Loads and sets up libcurl once; false when it is not available (every transfer then fails).
bool curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        Curl& c = curl();
        if (!loadCurl(c.fn)) return;
        c.loaded = true;
        c.fn.global_init(CURL_GLOBAL_ALL);
        CURLSH* share = c.fn.share_init();
        if (!share) return;
        c.fn.share_setopt(share, CURLSHOPT_LOCKFUNC, shareLock);
        c.fn.share_setopt(share, CURLSHOPT_UNLOCKFUNC, shareUnlock);
        c.fn.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        c.fn.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        c.fn.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        c.share = share;
    });
    return curl().loaded;
}

struct EasyDeleter {
    void operator()(CURL* h) const { lib().easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Called often during a transfer and about once a second while it waits: a non-zero answer aborts.
int abortWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return ioStopping() ? 1 : 0; }

// Where a transfer's body goes; the first chunk reserves the announced length (up to a cap, so a
// server cannot make us reserve more than that up front).
struct Sink {
    HttpBytes* out;
    CURL* handle;
    bool sized = false;
};
constexpr curl_off_t kReserveCap = curl_off_t(512) << 20;
// Largest body a transfer keeps; a longer one fails the transfer.
constexpr size_t kMaxBodyBytes = size_t(512) << 20;
// A transfer slower than 1 byte/s for 60 s has stalled and fails.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;

size_t curlAppend(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    try {
        if (!sink->sized) {
            sink->sized = true;
            curl_off_t length = -1;
            if (lib().easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
                sink->out->reserve(sink->out->size() + static_cast<size_t>(std::min(length, kReserveCap)));
        }
        HttpBytes& out = *sink->out;
        if (n > kMaxBodyBytes - std::min(out.size(), kMaxBodyBytes)) return 0;  // aborts: too long
        // Grow by doubling, but never past the cap: a body at the cap never holds twice the cap.
        if (out.size() + n > out.capacity())
            out.reserve(std::min(std::max(out.capacity() * 2, out.size() + n), kMaxBodyBytes));
        out.insert(out.end(), data, data + n);
    } catch (const std::bad_alloc&) {
        return 0;  // aborts the transfer instead of throwing through the library
    }
    return n;
}

// The options every transfer shares; false (with one line) for a URL no browser would send. The
// URL goes out as a browser sends it: tabs and line breaks dropped, spaces and controls in its
// path and query percent-encoded. A blocking transfer shares connections and name lookups through
// the library's share; the transfer thread's keep theirs in its multi handle.
bool setCommon(CURL* h, const char* url, bool shared = true) {
    std::string sent, why;
    if (!http::browserUrl(url ? url : "", sent, why)) {
        pkgLogf(3, "[http] request refused: %s", why.c_str());
        return false;
    }
    lib().easy_setopt(h, CURLOPT_URL, sent.c_str());
    if (shared && curl().share) lib().easy_setopt(h, CURLOPT_SHARE, curl().share);
    lib().easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    lib().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    lib().easy_setopt(h, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
    lib().easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
    lib().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    lib().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kHttpConnectTimeoutMs);
    lib().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    lib().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    lib().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    // Worker threads: no signals for name-resolution timeouts.
    lib().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    lib().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
    return true;
}

bool isGet(const std::string& method) { return method.empty() || method == "GET"; }

bool answerFromCache(int area, const std::string& url, HttpBytes& out, int& status, bool& fromCache) {
    size_t length = 0;
    uint8_t* kept = pkgCacheRead(area, url.c_str(), &length);
    if (!kept) return false;
    out.assign(kept, kept + length);
    free(kept);
    status = 200;
    fromCache = true;
    return true;
}

/// Sets up a transfer: the common options, the method, the body (kept by the caller until the
/// transfer ends), the header lines (kept in `list`) and the sink for the answer's body; false
/// (with one line) for a request no browser would send.
bool prepare(CURL* h, const std::string& url, const std::string& method, const std::string& body,
             const std::vector<std::string>& headers, int timeoutMs, Sink& sink, Slist& list, bool shared) {
    // No method or header value may end a line of the request early.
    if (!isGet(method) && !http::isToken(method)) {
        pkgLogf(3, "[http] request refused: the method is not a token");
        return false;
    }
    std::vector<std::string> lines;
    for (size_t i = 1; i < headers.size(); i += 2) {
        std::string value;
        const std::string why = http::headerRefusal(headers[i - 1], headers[i], value);
        if (!why.empty()) {
            pkgLogf(3, "[http] request refused: %s", why.c_str());
            return false;
        }
        // "Name;" is how the library sends a header with an empty value ("Name:" would drop it).
        lines.push_back(value.empty() ? headers[i - 1] + ";" : headers[i - 1] + ": " + value);
    }
    if (timeoutMs > 0) lib().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    if (!setCommon(h, url.c_str(), shared)) return false;
    lib().easy_setopt(h, CURLOPT_WRITEFUNCTION, curlAppend);
    lib().easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // A HEAD answer announces a body it never sends: as a plain custom method the transfer would
    // wait for that body until the server closes the connection.
    if (method == "HEAD") lib().easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (!isGet(method)) lib().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        lib().easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        lib().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // Each line is appended after the last node, never walking the list from its head: the list
    // is built in time linear in its length.
    curl_slist* last = nullptr;
    for (const std::string& line : lines) {
        curl_slist* grown = lib().slist_append(last, line.c_str());
        if (!grown) break;
        if (!last) list.reset(grown);
        last = last ? last->next : grown;
    }
    if (list) lib().easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    return true;
}

struct Stream {
    void* user;
    void (*size)(void*, int64_t);
    bool (*data)(void*, const uint8_t*, size_t);
    CURL* handle;
    bool started = false;
};

size_t curlStreamWrite(char* bytes, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const size_t n = size * count;
    if (!s->started) {
        s->started = true;
        curl_off_t length = -1;
        if (lib().easy_getinfo(s->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        if (s->size) s->size(s->user, static_cast<int64_t>(length));
    }
    if (s->data && !s->data(s->user, reinterpret_cast<const uint8_t*>(bytes), n)) return 0;
    return n;
}

}  // namespace

bool httpRequest(const std::string& url, const std::string& method, const std::string& body,
                 const std::vector<std::string>& headers, HttpBytes& out, int& status, int timeoutMs) {
    if (ioStopping()) {
        out.clear();
        return false;
    }
    if (!curlGlobalInit()) return false;
    Easy h(lib().easy_init());
    if (!h) return false;

    Sink sink{&out, h.get()};
    Slist list;
    if (!prepare(h.get(), url, method, body, headers, timeoutMs, sink, list, true)) {
        out.clear();
        return false;
    }
    const CURLcode rc = lib().easy_perform(h.get());
    if (rc != CURLE_OK) {
        out.clear();
        return false;
    }
    long code = 0;
    lib().easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    return true;
}

bool httpRequestCached(const std::string& url, const std::string& method, const std::string& body,
                       const std::vector<std::string>& headers, int mode, int area, int timeoutMs,
                       HttpBytes& out, int& status, bool& fromCache) {
    fromCache = false;
    // Only plain GETs touch the cache: a body turns the request into a POST.
    if (!isGet(method) || !body.empty()) return httpRequest(url, method, body, headers, out, status, timeoutMs);
    if (mode == 1 && answerFromCache(area, url, out, status, fromCache)) return true;
    if (!httpRequest(url, method, body, headers, out, status, timeoutMs)) {
        return mode == 2 && answerFromCache(area, url, out, status, fromCache);
    }
    if ((mode == 1 || mode == 2) && status == 200) pkgCacheWrite(area, url.c_str(), out.data(), out.size());
    return true;
}

namespace {

// Transfers running at once on the transfer thread: a quarter of the open-file limit (each holds
// a descriptor), at most kMaxTransfers; more wait in the multi handle for a free connection.
constexpr long kMaxTransfers = 256;

long transferLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kMaxTransfers;
    return static_cast<long>(std::clamp<rlim_t>(files.rlim_cur / 4, 1, kMaxTransfers));
}

/// One transfer of the transfer thread, pinned in memory: libcurl holds pointers to its body,
/// header list and sink while it runs. Answered exactly once.
struct Transfer {
    HttpJob job;
    HttpDone done;
    std::atomic<int>* pending = nullptr;  // the owner's count of unanswered transfers
    HttpBytes out;
    Easy handle;
    Slist headers;
    Sink sink{&out, nullptr};
    bool noDescriptor = false;  // a socket could not be had: the open-file limit was reached

    bool groupEnded() const { return job.group && job.group->ended.load(); }

    /// Hands the result on; the transfer stops counting as pending once done has returned.
    void answer(HttpResult&& r) {
        HttpDone call = std::move(done);
        done = nullptr;
        if (call) call(std::move(r));
        if (pending) pending->fetch_sub(1);
        pending = nullptr;
    }
    void fail() { answer(HttpResult{}); }

    void finish(CURLcode result) {
        HttpResult r;
        if (result == CURLE_OK) {
            long code = 0;
            lib().easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code);
            r.ok = true;
            r.status = static_cast<int>(code);
            r.body = std::move(out);
        } else if (noDescriptor) {
            pkgLogf(3, "[http] no file descriptor left for a transfer: %s", redactUrl(job.url).c_str());
        }
        answer(std::move(r));
    }
};
using TransferList = std::deque<std::unique_ptr<Transfer>>;

void failAll(TransferList& list) {
    for (std::unique_ptr<Transfer>& t : list) t->fail();
    list.clear();
}

// Opens the transfer's sockets, noting when the open-file limit refused one (the transfer then
// fails as a refused connection does).
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) static_cast<Transfer*>(user)->noDescriptor = true;
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

/// One generation of the transfer thread: a libcurl multi handle and the thread that runs every
/// transfer on it, made together and ended together. The thread leaves by itself once the IO pool
/// begins to stop (failing what it holds); the loop then takes nothing more. Ending the loop fails
/// every transfer still in it (each done is called), joins the thread and frees the handle.
class TransferLoop {
public:
    /// A running loop, or null (with one line) when no handle or thread can be had.
    static std::unique_ptr<TransferLoop> open();
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    /// Queues the transfer (taking it); false, leaving it to the caller, once the loop ends.
    bool add(std::unique_ptr<Transfer>& t);
    /// The thread looks for transfers of ended groups at its next turn and fails them.
    void sweep();
    /// The thread has left: the loop takes no more transfers.
    bool finished();

private:
    explicit TransferLoop(CURLM* multi) : mMulti(multi) {}
    void run();

    CURLM* const mMulti;
    std::mutex mMx;  // guards the queue and the flags
    TransferList mIncoming;
    bool mStop = false;
    bool mSweep = false;
    bool mFinished = false;
    std::thread mThread;
};

std::unique_ptr<TransferLoop> TransferLoop::open() {
    CURLM* multi = lib().multi_init();
    if (!multi) {
        pkgLogf(3, "[http] cannot start transfers: no multi handle (%s)", std::strerror(errno));
        return nullptr;
    }
    const long limit = transferLimit();
    lib().multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, limit);
    lib().multi_setopt(multi, CURLMOPT_MAXCONNECTS, limit);
    std::unique_ptr<TransferLoop> loop(new TransferLoop(multi));
    try {
        loop->mThread = std::thread([l = loop.get()] { l->run(); });
    } catch (const std::system_error& e) {
        pkgLogf(3, "[http] cannot start the transfer thread: %s", e.what());
        return nullptr;
    }
    return loop;
}

TransferLoop::~TransferLoop() {
    {
        std::lock_guard lock(mMx);
        mStop = true;
    }
    lib().multi_wakeup(mMulti);
    if (mThread.joinable()) mThread.join();
    TransferList left;
    {
        std::lock_guard lock(mMx);
        left.swap(mIncoming);
    }
    failAll(left);
    lib().multi_cleanup(mMulti);
}

bool TransferLoop::add(std::unique_ptr<Transfer>& t) {
    {
        std::lock_guard lock(mMx);
        if (mStop || mFinished) return false;
        mIncoming.push_back(std::move(t));
    }
    lib().multi_wakeup(mMulti);
    return true;
}

void TransferLoop::sweep() {
    {
        std::lock_guard lock(mMx);
        mSweep = true;
    }
    lib().multi_wakeup(mMulti);
}

bool TransferLoop::finished() {
    std::lock_guard lock(mMx);
    return mFinished;
}

void TransferLoop::run() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    auto remove = [this, &active](auto it) {
        std::unique_ptr<Transfer> t = std::move(it->second);
        lib().multi_remove_handle(mMulti, t->handle.get());
        active.erase(it);
        return t;
    };
    for (;;) {
        TransferList fresh;
        bool leave, sweep;
        {
            std::lock_guard lock(mMx);
            // A stop, or the IO pool stopping: every transfer fails at once, as a blocking one
            // gives up, and the thread leaves.
            if (mStop || ioStopping()) mFinished = true;
            leave = mFinished;
            fresh.swap(mIncoming);
            sweep = std::exchange(mSweep, false);
        }
        if (leave) {
            failAll(fresh);
            while (!active.empty()) remove(active.begin())->fail();
            return;
        }
        for (std::unique_ptr<Transfer>& t : fresh) {
            if (t->groupEnded() || lib().multi_add_handle(mMulti, t->handle.get()) != CURLM_OK) {
                t->fail();
                continue;
            }
            CURL* key = t->handle.get();
            active.emplace(key, std::move(t));
        }
        if (sweep) {
            for (auto it = active.begin(); it != active.end();) {
                if (!it->second->groupEnded()) {
                    ++it;
                    continue;
                }
                auto next = std::next(it);
                remove(it)->fail();
                it = next;
            }
        }
        int running = 0;
        lib().multi_perform(mMulti, &running);
        int left = 0;
        while (CURLMsg* m = lib().multi_info_read(mMulti, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            const CURLcode result = m->data.result;
            auto it = active.find(m->easy_handle);
            if (it != active.end()) remove(it)->finish(result);
        }
        // Wakes for socket activity, a new transfer, a sweep or a stop, and at least once a second
        // for the timeouts and the pool's stop.
        if (lib().multi_poll(mMulti, nullptr, 0, 1000, nullptr) != CURLM_OK)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// The one owner of the transfers: it opens a loop with the first transfer and replaces a loop
/// whose thread left. A stop closes intake first (a transfer started meanwhile fails at once),
/// ends the loop, then opens intake again; the stop and the next start never share a loop.
class TransferClient {
public:
    TransferClient() = default;
    ~TransferClient() { stop(); }
    TransferClient(const TransferClient&) = delete;
    TransferClient& operator=(const TransferClient&) = delete;

    void start(std::unique_ptr<Transfer> t);
    void stop();
    void sweep();
    /// Transfers started and not yet answered.
    std::atomic<int>& pending() { return mPending; }

private:
    std::mutex mMx;  // guards mLoop and mStopping
    std::unique_ptr<TransferLoop> mLoop;
    bool mStopping = false;
    std::atomic<int> mPending{0};
};

void TransferClient::start(std::unique_ptr<Transfer> t) {
    std::unique_ptr<TransferLoop> left;
    {
        std::lock_guard lock(mMx);
        if (!mStopping && !ioStopping()) {
            if (mLoop && mLoop->finished()) left = std::move(mLoop);
            if (!mLoop) mLoop = TransferLoop::open();
            if (mLoop) mLoop->add(t);
        }
    }
    left.reset();  // outside the lock: ending a loop answers what it held
    if (t) t->fail();
}

void TransferClient::stop() {
    std::unique_ptr<TransferLoop> ending;
    {
        std::lock_guard lock(mMx);
        mStopping = true;
        ending = std::move(mLoop);
    }
    ending.reset();
    std::lock_guard lock(mMx);
    mStopping = false;
}

void TransferClient::sweep() {
    std::lock_guard lock(mMx);
    if (mLoop) mLoop->sweep();
}

TransferClient& client() {
    static TransferClient c;
    return c;
}

/// Runs cache work on the IO pool, or here once the pool is stopping (it would never run there).
void onPool(NativeTask task) {
    if (ioStopping()) task();
    else ioPost(std::move(task));
}

}  // namespace

void httpStart(HttpJob job, HttpDone done) {
    TransferClient& owner = client();
    owner.pending().fetch_add(1);
    auto t = std::make_unique<Transfer>();
    t->job = std::move(job);
    t->done = std::move(done);
    t->pending = &owner.pending();
    if (ioStopping() || t->groupEnded() || !curlGlobalInit()) return t->fail();
    t->handle.reset(lib().easy_init());
    if (!t->handle) return t->fail();
    t->sink.handle = t->handle.get();
    if (!prepare(t->handle.get(), t->job.url, t->job.method, t->job.body, t->job.headers, t->job.timeoutMs,
                 t->sink, t->headers, false))
        return t->fail();
    lib().easy_setopt(t->handle.get(), CURLOPT_OPENSOCKETFUNCTION, openSocket);
    lib().easy_setopt(t->handle.get(), CURLOPT_OPENSOCKETDATA, t.get());
    owner.start(std::move(t));
}

void httpEndGroup(HttpGroup& group) {
    group.ended.store(true);
    client().sweep();
}

void httpStartCached(HttpJob job, int mode, int area, HttpDone done) {
    // Only plain GETs touch the cache: a body turns the request into a POST.
    if ((mode != 1 && mode != 2) || !isGet(job.method) || !job.body.empty())
        return httpStart(std::move(job), std::move(done));
    auto answer = std::make_shared<HttpDone>(std::move(done));
    // The cache is read and written on the IO pool, never on the transfer thread.
    HttpDone network = [answer, mode, area, url = job.url](HttpResult&& r) mutable {
        const bool keep = r.ok && r.status == 200;
        if (!keep && !(mode == 2 && !r.ok)) return (*answer)(std::move(r));
        onPool([answer, area, keep, url = std::move(url), r = std::move(r)]() mutable {
            if (keep) pkgCacheWrite(area, url.c_str(), r.body.data(), r.body.size());
            else r.ok = answerFromCache(area, url, r.body, r.status, r.fromCache);
            (*answer)(std::move(r));
        });
    };
    if (mode == 2) return httpStart(std::move(job), std::move(network));
    onPool([answer, area, job = std::move(job), network = std::move(network)]() mutable {
        HttpResult r;
        if (answerFromCache(area, job.url, r.body, r.status, r.fromCache)) {
            r.ok = true;
            (*answer)(std::move(r));
        } else {
            httpStart(std::move(job), std::move(network));
        }
    });
}

void httpStop() { client().stop(); }

bool httpTransfersPending() { return client().pending().load() > 0; }

void hostFetchAsync(std::string url, std::function<void(HttpBytes&&, int, bool)> completion, int mode) {
    HttpJob job;
    job.url = std::move(url);
    httpStartCached(std::move(job), mode, pkgCacheArea(), [completion = std::move(completion)](HttpResult&& r) mutable {
        mainPost([completion = std::move(completion), r = std::move(r)]() mutable {
            completion(std::move(r.body), r.status, r.ok);
        });
    });
}

size_t urlTailStart(const std::string& url) {
    http::UrlParts parts;
    if (!http::splitUrl(url, parts) || (!parts.hasQuery && !parts.hasFragment)) return std::string::npos;
    return parts.authorityEnd + parts.path.size();
}

std::string redactUrl(const std::string& url) {
    http::UrlParts parts;
    if (!http::splitUrl(url, parts)) return url;
    // An authority that does not parse may hold anything: all of it and what follows is hidden.
    if (!parts.portValid || !parts.hostValid) return url.substr(0, parts.authorityStart) + "***";
    std::string out = url.substr(0, parts.authorityStart);
    if (parts.hasUserinfo) out += "***@";
    out += url.substr(parts.hostStart, parts.authorityEnd - parts.hostStart);
    out += parts.path;
    // The query and the fragment may carry tokens: each non-empty one becomes "***".
    if (parts.hasQuery) out += parts.query.empty() ? "?" : "?***";
    if (parts.hasFragment) out += parts.fragment.empty() ? "#" : "#***";
    return out;
}

std::string withoutUserInfo(const std::string& url) {
    http::UrlParts parts;
    if (!http::splitUrl(url, parts) || !parts.hasUserinfo) return url;
    return url.substr(0, parts.authorityStart) + url.substr(parts.hostStart);
}

extern "C" bool desktopHttpGetStream(const char* url, void* user, void (*size)(void*, int64_t),
                                     bool (*data)(void*, const uint8_t*, size_t)) {
    if (ioStopping()) return false;
    if (!curlGlobalInit()) return false;
    Easy h(lib().easy_init());
    if (!h) return false;
    Stream stream{user, size, data, h.get()};
    if (!setCommon(h.get(), url)) return false;
    lib().easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
    lib().easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, curlStreamWrite);
    lib().easy_setopt(h.get(), CURLOPT_WRITEDATA, &stream);
    return lib().easy_perform(h.get()) == CURLE_OK;
}
