// Wheeled vehicles in the 3D layer: creation at the chassis entity's pose and the forwarders.
#include <gl/vehicles.h>
#include <physics/cphys.h>

#include <core/log.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "glue_calls.h"
#include "physics_glue.h"

namespace gl {

namespace {

// Vehicles that have told of an input they cannot read (vehicleSetInput is called every frame):
// dropped with the vehicle and with the world.
std::unordered_set<uint32_t>& toldOfInput() {
    // Built on first use and kept for the life of the process, so entries leave only through the
    // erase in vehicleDestroy and the clear in forgetVehicleNotes.
    static std::unordered_set<uint32_t> told;
    return told;
}

}  // namespace

void forgetVehicleNotes() { toldOfInput().clear(); }

// Runs the check and, on refusal, logs the reason found in why under the given tag and call name.
// On false the callers return before handing the blob to the physics module.
bool settingsRecordTaken(SettingsCheck check, const char* tag, const char* call, const float* blob,
                         uint32_t count) {
    // What stays if the check never ran (the physics module could not be opened).
    char why[320] = "the physics module is not available";
    if (check(blob, count, why, sizeof why)) return true;
    pkgLogf(3, "%s %s: settings record refused: %s", tag, call, why);
    return false;
}

// Only logs: vehicles whose chassis entity is among ids are neither destroyed nor changed here.
void vehiclesNoteDestroyed(uint32_t root, const std::vector<uint32_t>& ids) {
    if (!cphysHasWorld()) return;
    // The first call, with no arrays, yields just the count that sizes both vectors; the second
    // fills them so that vehicles[i] and chassis[i] belong together.
    const uint32_t count = cphysVehicleList(nullptr, nullptr, 0);
    if (count == 0) return;
    std::vector<uint32_t> vehicles(count), chassis(count);
    cphysVehicleList(vehicles.data(), chassis.data(), count);
    const std::unordered_set<uint32_t> gone(ids.begin(), ids.end());
    for (uint32_t i = 0; i < count; ++i) {
        if (!gone.count(chassis[i])) continue;
        pkgLogf(2,
                "[vehicle] destroyEntity(%u): vehicle %u on entity %u stays in the world, its chassis body still "
                "colliding and driving, until vehicleDestroy(%u)",
                root, vehicles[i], chassis[i], vehicles[i]);
    }
}

}  // namespace gl

extern "C" {

uint32_t vehicleCreate(uint32_t entity, uint32_t chassisShape, const float* blob, uint32_t blobLength) {
    if (!gl::settingsRecordTaken(cphysVehicleSettingsCheck, "[vehicle]", "vehicleCreate", blob, blobLength))
        return 0;
    float pose[10];
    gl::readEntityPose(entity, pose);
    const gl::ScriptCall call("vehicleCreate");
    return cphysVehicleCreate(entity, chassisShape, blob, blobLength, pose);
}

void vehicleDestroy(uint32_t id) {
    cphysVehicleDestroy(id);
    // A later vehicle given the same id can then log its unreadable input again.
    gl::toldOfInput().erase(id);
}
void vehicleSetInput(uint32_t id, const float* input, uint32_t count) {
    const gl::ScriptCall call("vehicleSetInput");
    // The insert must stay last: an id is stored only for a null input on a vehicle that has a
    // body, and second is true only the first time, so the message comes once per vehicle.
    if (!input && cphysVehicleBodyId(id) != 0 && gl::toldOfInput().insert(id).second)
        pkgLogf(3, "[vehicle] vehicleSetInput(%u): the input is no Float32Array (a plain Array is not read); the "
                   "inputs stay as they were",
                id);
    cphysVehicleSetInput(id, input, count);
}
void vehicleSetTuning(uint32_t id, const float* blob, uint32_t blobLength) {
    // An id without a body skips the check, so no refusal is logged for it; the call is still
    // forwarded.
    if (cphysVehicleBodyId(id) != 0 &&
        !gl::settingsRecordTaken(cphysVehicleSettingsCheck, "[vehicle]", "vehicleSetTuning", blob, blobLength))
        return;
    const gl::ScriptCall call("vehicleSetTuning");
    cphysVehicleSetTuning(id, blob, blobLength);
}

// Returns how many floats of out count as state, 0 for a null or empty buffer or an id without a
// body. A wheel that fits only partly is left out.
int32_t vehicleGetState(uint32_t id, float* out, uint32_t count) {
    cphysVehicleGetState(id, out, count);
    if (!out || count == 0 || cphysVehicleBodyId(id) == 0) return 0;
    const uint32_t wheels = cphysVehicleWheelCount(id);
    // Testing count first keeps the unsigned subtraction from wrapping. Were the header 10 floats
    // and a wheel 6, a count of 25 with four wheels would give 2 whole wheels and a result of 22.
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
    const gl::ScriptCall call("vehicleReset");
    cphysVehicleReset(id, px, py, pz, qx, qy, qz, qw);
}

// The calls above take a result of 0 to mean there is no such vehicle.
uint32_t vehicleBodyId(uint32_t id) { return cphysVehicleBodyId(id); }

}  // extern "C"
