// The settings file reader and the virtual-keyboard override, on arbitrary text.
#include <cstdint>
#include <string_view>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HostAppConfig config = parseHostAppConfig(text);
    (void)applyVirtualKeyboardEnv(text, config);
    return 0;
}
