// The credential redaction of URLs for log lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/http/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    if (redactUrl(url).size() > url.size() + 3) abort();
    return 0;
}
