// KTX2 containers (levels, zstd supercompression, light pages) read into texture records; the
// first byte picks the flags and the size cap.
#include <gl/cmaterial.h>

#include <cstdint>

#include "gl_fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzEngine engine;
    setTextureMaxSize((data[0] & 1) ? 64 : 0);
    (void)createTextureFromKtx2Flags(data + 1, size - 1, (data[0] >> 1) & 3u);
    setTextureMaxSize(0);
    return 0;
}
