// Dynamic-bone settings blobs over a chain of up to 16 bone entities (the first byte picks the
// count), with two links, then a few frames. A settings value the chain takes must leave its
// particles finite.
#include <gl/cscene.h>
#include <gl/dynbones.h>

#include <cstdint>

#include "float_input.h"
#include "gl_fuzz_engine.h"
#include "glue_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzEngine engine;
    const uint32_t count = data[0] % 17;
    const std::vector<float> blob = floatsOf(data + 1, size - 1);
    const uint32_t owner = createEntity();
    uint32_t bones[16] = {};
    for (uint32_t i = 0; i < count; ++i) {
        bones[i] = createEntity();
        setParent(bones[i], i ? bones[i - 1] : owner, false);
        setPosition(bones[i], 0.0f, 0.2f, 0.0f);
    }
    const uint16_t links[4] = {0, 2, 1, 15};
    const uint32_t chain = dynamicBoneCreate(owner, bones, count, blob.data(), uint32_t(blob.size()), links, 2);
    if (chain) {
        dynamicBoneSet(chain, blob.data(), uint32_t(blob.size()));
        for (int i = 0; i < 3; ++i) gl::updateDynamicBones(1.0f / 60.0f);
        float particles[3 * 32];
        const int32_t n = dynamicBoneParticles(chain, particles, 32);
        abortUnlessFinite(particles, size_t(3 * n));
        dynamicBoneDestroy(chain);
    }
    return 0;
}
