#pragma once
// The host side of a script's fetch: multipart form encoding, the request job on the IO pool
// (through the device cache) and the completion on the main thread that stores the body as a
// fetch buffer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http_client.h"

namespace res {

/// One form part: a text part has a value; a byte part has a null value and the id of the fetch
/// buffer whose bytes it carries (a missing buffer sends no bytes). filename may be null.
struct FormPart {
    const char* name;
    const char* value;
    int32_t id;
    const char* filename;
};

/// "----vorpane" and 24 random lowercase hex digits.
std::string newBoundary();
/// The multipart/form-data body of the parts.
std::string encodeMultipart(const FormPart* parts, size_t count, const std::string& boundary);

struct FetchJob {
    std::string url;
    std::string method;
    std::string body;
    std::vector<std::string> headers;
    int mode = 0;
    int area = 0;
    int timeoutMs = 0;
};

struct FetchOutcome {
    std::string url;
    bool ok = false;
    int status = 0;
    bool fromCache = false;
    HttpBytes body;
};

/// Runs the job on the IO pool and hands its outcome to onMain at a later mainDrain. Counts the
/// request as pending until then. Main thread.
void startFetch(FetchJob job, std::function<void(FetchOutcome&&)> onMain);

/// Stores a successful outcome's body as a new fetch buffer and logs it; returns the id, or -1
/// for a failed transfer (nothing stored or logged). Main thread.
int32_t storeFetched(FetchOutcome& outcome);

}  // namespace res
