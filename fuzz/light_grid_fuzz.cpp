// Light grid files, then samples inside, at and past the grid.
#include <gl/cbaked.h>

#include <cstdint>

#include "gl_fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEngine engine;
    if (lightVolumeLoad(data, size)) {
        float out[25];
        for (const float p : {-1e30f, -1.0f, 0.0f, 0.5f, 3.0f, 1e30f}) (void)lightVolumeSample(out, p, p * 0.5f, -p);
    }
    lightVolumeClear();
    return 0;
}
