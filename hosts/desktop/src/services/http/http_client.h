#pragma once
// The HTTP client over libcurl: blocking requests (any thread; each transfer owns its handle), the
// same with the device cache in front, a streaming GET for native modules, and transfers that
// answer through a callback. Those run together on one transfer thread (a libcurl multi handle),
// so a slow server holds only its own transfers and never a thread another request needs: script
// fetches and URL downloads go that way, and the IO pool keeps only the device cache's reads and
// writes. At most a quarter of the open-file limit of them (256 at most) are connected at once;
// the rest wait for a connection.
//
// Every transfer: http and https only (redirects too), at most 20 redirects, a connect timeout of
// kHttpConnectTimeoutMs, User-Agent "vor-pane-desktop/1.0". A transfer gives up as soon as the IO
// pool begins to stop (ioStopping), so shutdown never waits for a server that does not answer.
// An HTTP error status (4xx, 5xx) is a completed transfer.
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/io_pool.h"

constexpr long kHttpConnectTimeoutMs = 30000;
constexpr long kHttpMaxRedirects = 20;

using HttpBytes = std::vector<uint8_t>;

/// One transfer. method: empty or exactly "GET" for the default (a body then makes it a POST),
/// "HEAD" asks for the headers only, anything else is sent as given. headers alternate name and
/// value; a last name without a value is ignored. timeoutMs bounds the whole transfer when above
/// 0. Returns whether the transfer completed: then status holds the HTTP status and out the body;
/// otherwise out is emptied and status left as it was.
bool httpRequest(const std::string& url, const std::string& method, const std::string& body,
                 const std::vector<std::string>& headers, HttpBytes& out, int& status, int timeoutMs);

/// httpRequest behind the device cache. Only a GET without a body uses the cache: mode 1
/// ("force-cache") reads it first and goes to the network on a miss; mode 2 ("fallback") reads it
/// when the transfer fails (not on an error status); both keep 200 answers. A cached answer has
/// status 200 and fromCache set.
bool httpRequestCached(const std::string& url, const std::string& method, const std::string& body,
                       const std::vector<std::string>& headers, int mode, int area, int timeoutMs,
                       HttpBytes& out, int& status, bool& fromCache);

/// Transfers that end together (a script world's fetches): once ended, those still running fail
/// and later ones fail at once.
struct HttpGroup {
    std::atomic<bool> ended{false};
};

/// A request for the transfer thread (the arguments of httpRequest) and the group it belongs to.
struct HttpJob {
    std::string url;
    std::string method;
    std::string body;
    std::vector<std::string> headers;
    int timeoutMs = 0;
    std::shared_ptr<HttpGroup> group;
};

/// How a transfer ended: ok and status as httpRequest answers them, the body, and whether the
/// device cache answered.
struct HttpResult {
    bool ok = false;
    int status = 0;
    bool fromCache = false;
    HttpBytes body;
};
using HttpDone = std::function<void(HttpResult&&)>;

/// Runs the job on the transfer thread and calls done once with its result, on that thread (or
/// at once on the caller's when the transfer cannot start). Any thread.
void httpStart(HttpJob job, HttpDone done);
/// httpStart behind the device cache, modes as httpRequestCached; the cache is read and written
/// on the IO pool, and done may run there.
void httpStartCached(HttpJob job, int mode, int area, HttpDone done);
/// Ends the group: its transfers fail (each done is called, on the transfer thread), and any of
/// its jobs started later fails at once. Any thread.
void httpEndGroup(HttpGroup& group);
/// Fails every transfer still running (each done is called) and ends the transfer thread; a
/// transfer started while it runs fails at once, and one started after it starts a new thread.
/// Host shutdown calls it before ioStop. The thread also ends once the IO pool begins to stop.
void httpStop();
/// A transfer was started and its done has not returned yet (whatever done posted is queued by
/// then). Any thread.
bool httpTransfersPending();

/// A cached GET (httpStartCached) whose completion runs on the main thread (at a mainDrain) with
/// the body, the status (0 without an answer) and whether it succeeded. Main thread.
void hostFetchAsync(std::string url, std::function<void(HttpBytes&&, int, bool)> completion, int mode);

/// The URL for log lines: its credentials ("user:pass@") replaced by "***@", and a non-empty query
/// or fragment by "***" ("http://***@host/app.js?***#***"). Text without "://" is returned as is.
std::string redactUrl(const std::string& url);
/// The URL with its user information ("user:pass@") removed, for names derived from it.
std::string withoutUserInfo(const std::string& url);
/// Where a URL's query or fragment begins (its first '?' or '#' after "scheme://"); npos when it
/// has neither, or when the text has no "://".
size_t urlTailStart(const std::string& url);

extern "C" {
/// Streaming GET for native modules: size(user, announced length or -1) once before the first
/// chunk, then data(user, bytes, count) per chunk; data returning false aborts. An HTTP status of
/// 400 or more fails. Blocks for the transfer; any thread.
bool desktopHttpGetStream(const char* url, void* user, void (*size)(void* user, int64_t length),
                          bool (*data)(void* user, const uint8_t* bytes, size_t count));
}
