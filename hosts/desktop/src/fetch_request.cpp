/*
 * Encodes multipart forms, runs HTTP requests on the IO pool and stores their bodies as buffers.
 * startFetch counts a request as pending, a worker performs it, and the outcome returns through
 * mainPost to the caller's callback on the main thread. That callback can pass the outcome to
 * storeFetched to get a buffer id.
 */
#include "fetch_request.h"

#include <runtime/log.h>

#include <random>

#include "io.h"
#include "res.h"

namespace res {
namespace {

// Line breaks and double quotes would end the quoted header value early, so each becomes an
// underscore: a"b turns into a_b. Null adds nothing.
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

std::string encodeMultipart(const FormPart* parts, size_t count, const std::string& boundary) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const FormPart& p = parts[i];
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"";
        appendSafe(out, p.name);
        out += '"';
        // Only a null value marks a byte part; an empty text is still a text part.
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
    // The closing delimiter has two more dashes. With no parts it is the whole body.
    out += "--" + boundary + "--\r\n";
    return out;
}

void startFetch(FetchJob job, std::function<void(FetchOutcome&&)> onMain) {
    // Counted before the job is queued, so the count already includes it when this returns.
    adjustPending(1);
    ioPost([job = std::move(job), onMain = std::move(onMain)]() mutable {
        FetchOutcome outcome;
        outcome.ok = httpRequestCached(job.url, job.method, job.body, job.headers, job.mode, job.area,
                                       job.timeoutMs, outcome.body, outcome.status, outcome.fromCache);
        outcome.url = std::move(job.url);
        mainPost([outcome = std::move(outcome), onMain = std::move(onMain)]() mutable {
            // Lowered before the callback, which therefore no longer sees its own request as
            // pending.
            adjustPending(-1);
            onMain(std::move(outcome));
        });
    });
}

int32_t storeFetched(FetchOutcome& outcome) {
    // Only ok decides; the HTTP status is merely logged.
    if (!outcome.ok) return -1;
    // Read before the body is moved away.
    const size_t size = outcome.body.size();
    const int32_t id = put(std::move(outcome.body));
    pkgPrintf("[fetch] %s -> id %d (%d, %zu bytes%s)\n", redactUrl(outcome.url).c_str(), id, outcome.status, size,
              outcome.fromCache ? ", the kept copy" : "");
    return id;
}

}  // namespace res
