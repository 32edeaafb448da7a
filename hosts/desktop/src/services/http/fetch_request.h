#pragma once
// The host side of a script's fetch: multipart form encoding, the request on the transfer thread
// (through the device cache) and the completion on the main thread that stores the body as a
// fetch buffer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <JavaScriptCore/JavaScript.h>
#include <vuvozi/host.gen.h>

#include "services/http/http_client.h"

namespace resources {

/// "----vorpane" and 24 random lowercase hex digits.
std::string newBoundary();
/// The multipart/form-data body of the parts: a text part has a value; a byte part has a null
/// value and carries the bytes of fetch buffer `id` (none when the buffer is missing).
std::string encodeMultipart(const FetchFormEntry* parts, size_t count, const std::string& boundary);

/// A script's request: the transfer, and the device cache's mode and area for it.
struct FetchJob : HttpJob {
    int mode = 0;
    int area = 0;
};

struct FetchOutcome {
    std::string url;
    bool ok = false;
    int status = 0;
    bool fromCache = false;
    HttpBytes body;
};

/// Runs the job on the transfer thread (httpStartCached) and hands its outcome to onMain at a later
/// mainDrain. Counts the
/// request as pending until then. Main thread.
void startFetch(FetchJob job, std::function<void(FetchOutcome&&)> onMain);

/// Stores a successful outcome's body as a new fetch buffer and logs it; returns the id, or -1
/// for a failed transfer (nothing stored or logged). Main thread.
int32_t storeFetched(FetchOutcome& outcome);

/// HostFetch.request: answers "id:" URLs from the fetch buffers at once and sends everything else
/// on the IO pool; exactly one of ok and err is called (with the body's id, the status and whether
/// it came from the device cache; or with "fetch failed: URL" / "asset not found: URL"), the other
/// freed. The progress cell is freed unused. Main thread.
void onRequest(const char* url, const char* method, const char* const* headers, int32_t headerCount,
               const char* body, size_t bodyLength, const FetchFormEntry* form, int32_t formCount, const char* cache,
               int32_t timeoutMs, HostCell ok, HostCell err, HostCell progress);

/// A script world is torn down: the transfers of its fetches end, their answers are dropped
/// unstored, and the callbacks of those not answered yet are freed. Main thread.
void releaseWorldFetches(JSContextRef world);

}  // namespace resources
