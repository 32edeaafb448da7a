// ".cube" colour look-up tables (text) set on a scene.
#include <gl/clights.h>
#include <gl/cscene.h>

#include <cstdint>

#include "gl_fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEngine engine;
    setColorLut(createScene(), data, size);
    return 0;
}
