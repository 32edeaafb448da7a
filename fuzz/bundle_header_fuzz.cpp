// The bundle head reader and the SDK check.
#include <cstdint>

#include "bundle_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)worlds::sdkRefusal(text);
    (void)worlds::headerLine(text, "name");
    return 0;
}
