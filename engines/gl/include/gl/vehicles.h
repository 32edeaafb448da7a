#pragma once
/*
 * Wheeled vehicles in the 3D layer: the operations the `_vuvozi` vehicle rows call. A vehicle is
 * made on a chassis entity at its world pose (identity without an engine or entity) from a
 * vehicle settings blob; its chassis body moves the entity through the frame step like any body.
 * Ids, blob, input and state layouts are those of cphys (engines/physics, cphysVehicle*); failures
 * return 0 and log one line.
 *
 * Main thread only.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A vehicle on the entity with the chassis shape; 0 on failure.
uint32_t vehicleCreate(uint32_t entity, uint32_t chassisShape, const float* blob, uint32_t blobLength);
/// Removes the vehicle with its chassis body.
void vehicleDestroy(uint32_t id);
void vehicleSetInput(uint32_t id, const float* input, uint32_t count);
void vehicleSetTuning(uint32_t id, const float* blob, uint32_t blobLength);
/// Writes at most count state values (all count zeroed first) and returns how many carry state:
/// the header and the wheels that fit whole; 0 for an unknown vehicle.
int32_t vehicleGetState(uint32_t id, float* out, uint32_t count);
/// vehicleGetState into a writable array the caller hands over as const (a script's Float32Array).
int32_t vehicleGetStateInto(uint32_t id, const float* out, uint32_t count);
void vehicleReset(uint32_t id, float px, float py, float pz, float qx, float qy, float qz, float qw);
/// The chassis body id; 0 for an id that names no vehicle.
uint32_t vehicleBodyId(uint32_t id);

#ifdef __cplusplus
}
#endif
