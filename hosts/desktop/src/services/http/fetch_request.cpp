#include "services/http/fetch_request.h"

#include <runtime/device_cache.h>
#include <runtime/dispatch.h>
#include <core/log.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "services/http/request_text.h"
#include "services/io_pool.h"
#include "services/resources.h"

namespace resources {
namespace {

std::string textOr(const char* text, const char* fallback) { return text ? text : fallback; }

// "id:" URLs name a fetch buffer: the rest read as a decimal number (spaces and a sign allowed,
// no digits reading as 0). Numbers outside 32 bits name no buffer.
void answerFromBuffer(const std::string& url, HostCell ok, HostCell err) {
    errno = 0;
    const long long n = strtoll(url.c_str() + 3, nullptr, 10);
    const bool inRange = errno != ERANGE && n >= INT32_MIN && n <= INT32_MAX;
    const int32_t id = static_cast<int32_t>(n);
    if (inRange && has(id)) {
        dispatchHeapCall(ok, {NuValue(id), NuValue(int32_t{200})});
        jsFree(err);
    } else {
        dispatchHeapCall(err, {NuValue("asset not found: " + url)});
        jsFree(ok);
    }
}

// Text for a log line: controls shown as escapes, at most 80 bytes, cut where a character begins.
std::string printable(std::string_view text) {
    size_t end = std::min<size_t>(text.size(), 80);
    if (end < text.size())
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string out;
    for (const char ch : text.substr(0, end)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        out += escape;
    }
    return out;
}

// Why the request may not be sent as the script gave it ("" when it may), as a browser refuses a
// method or a header that would end a line of the request; the headers are left as they are sent.
std::string requestRefusal(const std::string& method, std::vector<std::string>& headers) {
    if (!http::isToken(method)) return "the method '" + printable(method) + "' is not a token";
    for (size_t i = 1; i < headers.size(); i += 2) {
        std::string sent;
        const std::string why = http::headerRefusal(headers[i - 1], headers[i], sent);
        if (!why.empty()) return "header '" + printable(headers[i - 1]) + "': " + why;
        headers[i] = std::move(sent);
    }
    return {};
}

// The fetches of one script world (named by its global context): the group its transfers end
// with, and the callbacks of the fetches not answered yet, freed when the world is torn down.
struct WorldFetches {
    std::shared_ptr<HttpGroup> group = std::make_shared<HttpGroup>();
    std::unordered_map<uint64_t, std::pair<HostCell, HostCell>> waiting;
};

struct FetchWorlds {
    std::unordered_map<JSContextRef, WorldFetches> worlds;
    uint64_t lastFetch = 0;
};

FetchWorlds& fetchWorlds() {
    static FetchWorlds w;
    return w;
}

void appendSafe(std::string& out, const char* text) {
    for (const char* p = text; p && *p; ++p) out += (*p == '\n' || *p == '\r' || *p == '"') ? '_' : *p;
}

}  // namespace

std::string newBoundary() {
    // A boundary nobody can predict, so a part's text cannot end the form early.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char kHex[] = "0123456789abcdef";
    std::string b = "----vorpane";
    for (int i = 0; i < 24; ++i) b += kHex[rng() & 0xf];
    return b;
}

std::string encodeMultipart(const FetchFormEntry* parts, size_t count, const std::string& boundary) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const FetchFormEntry& p = parts[i];
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"";
        appendSafe(out, p.name);
        out += '"';
        if (!p.value) {
            out += "; filename=\"";
            appendSafe(out, p.filename ? p.filename : "file");
            out += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
            if (const std::vector<uint8_t>* b = bytes(p.id)) out.append(b->begin(), b->end());
        } else {
            out += "\r\n\r\n";
            out += p.value;
        }
        out += "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

void startFetch(FetchJob job, std::function<void(FetchOutcome&&)> onMain) {
    adjustPending(1);
    const int mode = job.mode, area = job.area;
    std::string url = job.url;
    httpStartCached(std::move(job), mode, area,
                    [url = std::move(url), onMain = std::move(onMain)](HttpResult&& r) mutable {
                        FetchOutcome outcome{std::move(url), r.ok, r.status, r.fromCache, std::move(r.body)};
                        mainPost([outcome = std::move(outcome), onMain = std::move(onMain)]() mutable {
                            adjustPending(-1);
                            onMain(std::move(outcome));
                        });
                    });
}

int32_t storeFetched(FetchOutcome& outcome) {
    if (!outcome.ok) return -1;
    const size_t size = outcome.body.size();
    const int32_t id = putReleasable(std::move(outcome.body));
    pkgPrintf("[fetch] %s -> id %d (%d, %zu bytes%s)\n", redactUrl(outcome.url).c_str(), id, outcome.status, size,
              outcome.fromCache ? ", the kept copy" : "");
    return id;
}

void onRequest(const char* urlText, const char* method, const char* const* headers, int32_t headerCount,
               const char* body, size_t bodyLength, const FetchFormEntry* form, int32_t formCount, const char* cache,
               int32_t timeoutMs, HostCell ok, HostCell err, HostCell progress) {
    jsFree(progress);  // this host reports no progress
    const std::string url = textOr(urlText, "");
    if (url.compare(0, 3, "id:") == 0) {
        answerFromBuffer(url, ok, err);
        return;
    }

    FetchJob job;
    // The URL as it goes out (percent-encoded as a browser sends it) names the request everywhere:
    // the device cache, log lines and errors.
    std::string why;
    if (!http::browserUrl(url, job.url, why)) {
        pkgLogf(3, "[fetch] request refused: %s", why.c_str());
        dispatchHeapCall(err, {NuValue("fetch refused: " + why)});
        jsFree(ok);
        return;
    }
    job.method = textOr(method, "GET");
    if (body) job.body.assign(body, bodyLength);
    for (int32_t i = 0; headers && i < headerCount; ++i) job.headers.emplace_back(textOr(headers[i], ""));
    if (form && formCount > 0) {
        const std::string boundary = newBoundary();
        job.body = encodeMultipart(form, static_cast<size_t>(formCount), boundary);
        job.headers.emplace_back("content-type");
        job.headers.emplace_back("multipart/form-data; boundary=" + boundary);
    }
    if (why = requestRefusal(job.method, job.headers); !why.empty()) {
        pkgLogf(3, "[fetch] %s refused: %s", redactUrl(job.url).c_str(), why.c_str());
        dispatchHeapCall(err, {NuValue("fetch refused: " + why)});
        jsFree(ok);
        return;
    }
    job.mode = pkgCacheMode(cache);
    job.area = pkgCacheArea();
    job.timeoutMs = timeoutMs;

    // The fetch belongs to the current world: it ends with it, and an answer that comes once the
    // world was replaced is dropped (the world's teardown frees the callbacks).
    FetchWorlds& all = fetchWorlds();
    const JSContextRef world = global_ctx;
    WorldFetches& mine = all.worlds[world];
    const uint64_t serial = ++all.lastFetch;
    mine.waiting.emplace(serial, std::make_pair(ok, err));
    job.group = mine.group;
    std::shared_ptr<HttpGroup> group = mine.group;
    startFetch(std::move(job), [world, serial, group = std::move(group)](FetchOutcome&& outcome) {
        if (group->ended.load() || world != global_ctx) return;
        FetchWorlds& worlds = fetchWorlds();
        auto at = worlds.worlds.find(world);
        if (at == worlds.worlds.end()) return;
        auto cells = at->second.waiting.find(serial);
        if (cells == at->second.waiting.end()) return;
        const auto [ok, err] = cells->second;
        at->second.waiting.erase(cells);
        const int32_t id = storeFetched(outcome);
        if (id >= 0) {
            dispatchHeapCall(ok, {NuValue(id), NuValue(int32_t{outcome.status}), NuValue(outcome.fromCache)});
            jsFree(err);
        } else {
            dispatchHeapCall(err, {NuValue("fetch failed: " + redactUrl(outcome.url))});
            jsFree(ok);
        }
    });
}

void releaseWorldFetches(JSContextRef world) {
    FetchWorlds& all = fetchWorlds();
    auto at = all.worlds.find(world);
    if (at == all.worlds.end()) return;
    httpEndGroup(*at->second.group);
    for (const auto& [serial, cells] : at->second.waiting) {
        jsFree(cells.first);
        jsFree(cells.second);
    }
    all.worlds.erase(at);
}

}  // namespace resources
