// Ragdoll settings blobs over up to 16 parts (the first byte picks how many pairs are given),
// then activation and a few steps. Settings the ragdoll takes must leave its parts finite.
#include <physics/cphys.h>

#include <cstdint>

#include "float_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t parts = data[0] % 17;
    const std::vector<float> blob = floatsOf(data + 1, size - 1);
    std::vector<uint32_t> pairs;
    std::vector<float> poses;
    for (uint32_t i = 0; i < 16; ++i) {
        pairs.insert(pairs.end(), {10 + i, i % 3 == 0 ? 100 + i : 0u});
        const float y = 0.3f * float(i);
        poses.insert(poses.end(), {0, y, 0, 0, 0, 0, 1, 1, 1, 1, 0, y + 0.25f, 0});
    }
    const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    cphysInit();
    const uint32_t id =
        cphysRagdollCreate(root, pairs.data(), 2 * parts, poses.data(), blob.data(), uint32_t(blob.size()));
    if (id) {
        (void)cphysRagdollActivate(id, nullptr, nullptr, 0, 0, 0);
        for (int i = 0; i < 4; ++i) cphysStep();
        for (uint32_t part = 0; part < cphysRagdollPartCount(id); ++part) {
            float v[6];
            cphysBodyGetLinearVelocity(cphysRagdollBodyId(id, part), v);
            cphysBodyGetAngularVelocity(cphysRagdollBodyId(id, part), v + 3);
            abortUnlessFinite(v, 6);
        }
    }
    cphysShutdown();
    return 0;
}
