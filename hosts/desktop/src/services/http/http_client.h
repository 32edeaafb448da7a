#pragma once
// The HTTP client over libcurl easy handles: blocking requests (any thread; each transfer owns its
// handle), the same with the device cache in front, a GET that answers on the main thread, and a
// streaming GET for native modules.
//
// Every transfer: http and https only (redirects too), at most 20 redirects, a connect timeout of
// kHttpConnectTimeoutMs, User-Agent "vor-pane-desktop/1.0". A transfer gives up as soon as the IO
// pool begins to stop (ioStopping), so shutdown never waits for a server that does not answer.
// An HTTP error status (4xx, 5xx) is a completed transfer.
#include <cstddef>
#include <cstdint>
#include <functional>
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

/// A cached GET on the IO pool whose completion runs on the main thread (at a mainDrain) with the
/// body, the status (0 without an answer) and whether it succeeded. Main thread.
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
