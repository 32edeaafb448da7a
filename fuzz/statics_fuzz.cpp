// Static placement blobs: sections, references and bake ranges, placed under two parents.
#include <gl/cscene.h>
#include <gl/cstatics.h>

#include <cstdint>

#include "gl_fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEngine engine;
    const uint32_t scene = createScene();
    const uint32_t parents[2] = {createEntity(), createEntity()};
    const uint32_t kinds = staticsBegin(scene, parents, 2, data, size);
    for (uint32_t k = 0; k < kinds && k < 4; ++k) (void)staticsBuildKind(k, 0, nullptr, 0);
    (void)staticsEnd();
    return 0;
}
