// The redaction of URLs for log lines (credentials, query and fragment): it grows a URL by a few
// bytes at most, and what it gives is already redacted.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/http/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::string shown = redactUrl(url);
    if (shown.size() > url.size() + 7) abort();  // "***" for each of the three parts, at most
    if (redactUrl(shown) != shown) abort();
    return 0;
}
