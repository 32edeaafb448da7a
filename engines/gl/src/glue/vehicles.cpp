// Wheeled vehicles in the 3D layer: creation at the chassis entity's pose and the forwarders.
#include <gl/vehicles.h>
#include <physics/cphys.h>

#include <algorithm>

#include "physics_glue.h"

extern "C" {

uint32_t vehicleCreate(uint32_t entity, uint32_t chassisShape, const float* blob, uint32_t blobLength) {
    float pose[10];
    gl::readEntityPose(entity, pose);
    return cphysVehicleCreate(entity, chassisShape, blob, blobLength, pose);
}

void vehicleDestroy(uint32_t id) { cphysVehicleDestroy(id); }
void vehicleSetInput(uint32_t id, const float* input, uint32_t count) { cphysVehicleSetInput(id, input, count); }
void vehicleSetTuning(uint32_t id, const float* blob, uint32_t blobLength) {
    cphysVehicleSetTuning(id, blob, blobLength);
}

int32_t vehicleGetState(uint32_t id, float* out, uint32_t count) {
    cphysVehicleGetState(id, out, count);
    if (!out || count == 0 || cphysVehicleBodyId(id) == 0) return 0;
    const uint32_t wheels = cphysVehicleWheelCount(id);
    const uint32_t whole = count < CPHYS_VEHICLE_STATE_HEADER
                               ? 0
                               : std::min(wheels, (count - CPHYS_VEHICLE_STATE_HEADER) / CPHYS_VEHICLE_STATE_PER_WHEEL);
    return int32_t(std::min<uint32_t>(count, CPHYS_VEHICLE_STATE_HEADER) + whole * CPHYS_VEHICLE_STATE_PER_WHEEL);
}

int32_t vehicleGetStateInto(uint32_t id, const float* out, uint32_t count) {
    // The script's array is writable memory viewed in place; the row hands it over as const.
    return vehicleGetState(id, const_cast<float*>(out), count);
}

void vehicleReset(uint32_t id, float px, float py, float pz, float qx, float qy, float qz, float qw) {
    cphysVehicleReset(id, px, py, pz, qx, qy, qz, qw);
}

uint32_t vehicleBodyId(uint32_t id) { return cphysVehicleBodyId(id); }

}  // extern "C"
