#include "services/http/http_client.h"

#include <runtime/device_cache.h>

#include <core/log.h>
#include <core/shared_library.h>

#include "services/http/request_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>


namespace {

constexpr const char* kUserAgent = "vor-pane-desktop/1.0";
constexpr const char* kProtocols = "http,https";

// One share for the process: finished transfers leave their connections (and name lookups) for
// the next transfer to the same host, whichever worker runs it.
CURLSH* g_share = nullptr;
std::mutex g_shareLocks[CURL_LOCK_DATA_LAST];

void shareLock(CURL*, curl_lock_data data, curl_lock_access, void*) { g_shareLocks[data].lock(); }
void shareUnlock(CURL*, curl_lock_data data, void*) { g_shareLocks[data].unlock(); }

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
};

CurlLibrary g_curl{};
bool g_curlLoaded = false;

using core::bindSymbol;

bool loadCurl() {
    void* library = core::openLibrary("libcurl.so.4", "[http]", "libcurl");
    if (!library) return false;
    CurlLibrary& c = g_curl;
    const bool ok = bindSymbol(library, "curl_global_init", c.global_init) && bindSymbol(library, "curl_easy_init", c.easy_init) &&
                    bindSymbol(library, "curl_easy_setopt", c.easy_setopt) &&
                    bindSymbol(library, "curl_easy_perform", c.easy_perform) &&
                    bindSymbol(library, "curl_easy_getinfo", c.easy_getinfo) &&
                    bindSymbol(library, "curl_easy_cleanup", c.easy_cleanup) &&
                    bindSymbol(library, "curl_share_init", c.share_init) &&
                    bindSymbol(library, "curl_share_setopt", c.share_setopt) &&
                    bindSymbol(library, "curl_slist_append", c.slist_append) &&
                    bindSymbol(library, "curl_slist_free_all", c.slist_free_all);
    if (!ok) pkgLogf(3, "[http] libcurl lacks a function this host uses");
    return ok;
}

const CurlLibrary& lib() { return g_curl; }

/// Loads and sets up libcurl once; false when it is not available (every transfer then fails).
bool curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!loadCurl()) return;
        g_curlLoaded = true;
        lib().global_init(CURL_GLOBAL_ALL);
        g_share = lib().share_init();
        if (!g_share) return;
        lib().share_setopt(g_share, CURLSHOPT_LOCKFUNC, shareLock);
        lib().share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, shareUnlock);
        lib().share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        lib().share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        lib().share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    return g_curlLoaded;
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
// path and query percent-encoded.
bool setCommon(CURL* h, const char* url) {
    std::string sent, why;
    if (!http::browserUrl(url ? url : "", sent, why)) {
        pkgLogf(3, "[http] request refused: %s", why.c_str());
        return false;
    }
    lib().easy_setopt(h, CURLOPT_URL, sent.c_str());
    if (g_share) lib().easy_setopt(h, CURLOPT_SHARE, g_share);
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
    out.clear();
    if (ioStopping()) return false;
    // No method or header value may end a line of the request early.
    if (!isGet(method) && !http::isToken(method)) {
        pkgLogf(3, "[http] request refused: the method is not a token");
        return false;
    }
    std::string why;
    std::vector<std::string> lines;
    for (size_t i = 1; i < headers.size(); i += 2) {
        std::string value;
        why = http::headerRefusal(headers[i - 1], headers[i], value);
        if (!why.empty()) {
            pkgLogf(3, "[http] request refused: %s", why.c_str());
            return false;
        }
        lines.push_back(headers[i - 1] + ": " + value);
    }
    if (!curlGlobalInit()) return false;
    Easy h(lib().easy_init());
    if (!h) return false;

    if (timeoutMs > 0) lib().easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    if (!setCommon(h.get(), url.c_str())) return false;
    Sink sink{&out, h.get()};
    lib().easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, curlAppend);
    lib().easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
    // A HEAD answer announces a body it never sends: as a plain custom method the transfer would
    // wait for that body until the server closes the connection.
    if (method == "HEAD") lib().easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
    else if (!isGet(method)) lib().easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        lib().easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.data());
        lib().easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    Slist list;
    for (const std::string& line : lines) {
        curl_slist* grown = lib().slist_append(list.get(), line.c_str());
        if (!grown) break;
        list.release();
        list.reset(grown);
    }
    if (list) lib().easy_setopt(h.get(), CURLOPT_HTTPHEADER, list.get());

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

void hostFetchAsync(std::string url, std::function<void(HttpBytes&&, int, bool)> completion, int mode) {
    const int area = pkgCacheArea();
    ioPost([url = std::move(url), completion = std::move(completion), mode, area]() mutable {
        HttpBytes bytes;
        int status = 0;
        bool fromCache = false;
        const bool ok = httpRequestCached(url, "GET", {}, {}, mode, area, 0, bytes, status, fromCache);
        mainPost([completion = std::move(completion), bytes = std::move(bytes), status, ok]() mutable {
            completion(std::move(bytes), status, ok);
        });
    });
}

namespace {

// Where a URL's user information ("user:pass") lies: [start, at) with the '@' at `at`; false when
// it has none.
bool userInfoRange(const std::string& url, size_t& start, size_t& at) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    return at != std::string::npos && at >= start;
}

}  // namespace

size_t urlTailStart(const std::string& url) {
    const size_t scheme = url.find("://");
    return scheme == std::string::npos ? std::string::npos : url.find_first_of("?#", scheme + 3);
}

std::string redactUrl(const std::string& url) {
    std::string out = url;
    // The query and the fragment may carry tokens: each non-empty one becomes "***". The fragment
    // goes first, so the query's end stays where it was found.
    if (const size_t tail = urlTailStart(url); tail != std::string::npos) {
        const size_t hash = url.find('#', tail);
        if (hash != std::string::npos && hash + 1 < url.size()) out.replace(hash + 1, std::string::npos, "***");
        const size_t queryEnd = hash == std::string::npos ? url.size() : hash;
        if (url[tail] == '?' && queryEnd > tail + 1) out.replace(tail + 1, queryEnd - tail - 1, "***");
    }
    size_t start, at;
    if (!userInfoRange(out, start, at)) return out;
    return out.substr(0, start) + "***" + out.substr(at);
}

std::string withoutUserInfo(const std::string& url) {
    size_t start, at;
    if (!userInfoRange(url, start, at)) return url;
    return url.substr(0, start) + url.substr(at + 1);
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
