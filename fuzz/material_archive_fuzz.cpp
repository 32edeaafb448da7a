// The material archive: zstd frames searched for a named package. The name is the text before
// the first zero byte; the archive follows it.
#include <gl/cmaterial.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!zero) return 0;
    const std::string name(reinterpret_cast<const char*>(data), size_t(zero - data));
    size_t found = 0;
    uint8_t* blob = readMaterialArchive(zero + 1, size - size_t(zero + 1 - data), name.c_str(), &found);
    std::free(blob);
    return 0;
}
