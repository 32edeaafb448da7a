// The key-value store text reader; whatever it accepts must survive a write and a second read.
#include <cstdint>
#include <cstdlib>

#include <runtime/storage_text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    storage::StringMap map;
    storage::ParseError error;
    if (storage::parseFlatObjectToMap(text, map, &error)) {
        storage::StringMap again;
        if (!storage::parseFlatObjectToMap(storage::mapToJsonStringObject(map), again) || again != map) abort();
    } else if (error.position > size) {
        abort();
    }
    return 0;
}
