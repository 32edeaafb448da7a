// Lightmap uv1 files: packed and split units keyed by mesh fingerprints.
#include <gl/cbaked.h>

#include <cstdint>

#include "gl_fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEngine engine;
    (void)lightmapUv1Load(data, size);
    lightmapUv1Clear();
    return 0;
}
