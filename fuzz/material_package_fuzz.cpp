// Material packages: a material, then an instance, from the same bytes.
#include <gl/cmaterial.h>

#include <cstdint>

#include "gl_fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEngine engine;
    (void)createMaterial(data, size);
    (void)createMaterialInstanceFromBytes(data, size);
    return 0;
}
