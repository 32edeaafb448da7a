// Vehicle settings blobs: creation on a box chassis, a re-tuning with the same blob, a few steps
// with full throttle and steering. Settings the vehicle takes must leave its chassis finite.
#include <physics/cphys.h>

#include <cstdint>

#include "float_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<float> blob = floatsOf(data, size);
    cphysInit();
    const uint32_t chassis = cphysShapeBox(0.9f, 0.5f, 2.0f);
    const uint32_t id = cphysVehicleCreate(1, chassis, blob.data(), uint32_t(blob.size()), nullptr);
    if (id) {
        cphysVehicleSetTuning(id, blob.data(), uint32_t(blob.size()));
        const float input[4] = {1.0f, 0.0f, 0.5f, 0.0f};
        cphysVehicleSetInput(id, input, 4);
        for (int i = 0; i < 4; ++i) cphysStep();
        float v[6];
        cphysBodyGetLinearVelocity(cphysVehicleBodyId(id), v);
        cphysBodyGetAngularVelocity(cphysVehicleBodyId(id), v + 3);
        abortUnlessFinite(v, 6);
    }
    cphysShutdown();
    return 0;
}
