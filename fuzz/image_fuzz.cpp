// PNG and JPEG bytes through the header check and the decode the texture loads run.
#include <cstdint>

#include "gl_fuzz_engine.h"
#include "texture_loads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEngine engine;
    (void)createTextureNow(data, size, 0);
    return 0;
}
