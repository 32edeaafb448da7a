// KTX1 containers: the header, key/value data, levels and faces, then the "sh" entry.
#include <array>
#include <cstdint>
#include <string>

#include "ktx1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ktx1::Image image;
    std::string error;
    if (!ktx1::read(data, size, image, error)) return 0;
    std::array<float, 27> sh{};
    (void)ktx1::sphericalHarmonics(image, sh);
    return 0;
}
