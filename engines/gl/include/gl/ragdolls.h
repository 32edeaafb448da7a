#pragma once
/*
 * Ragdolls on joint entities: the operations the `_vuvozi` ragdoll rows call. A ragdoll is made
 * from a model's joint entities (one part per joint, with an optional tip entity marking where
 * the bone ends) and a ragdoll settings blob (engines/physics, cphys.h). Activated, it takes the
 * joints' current poses and last-frame velocities, may learn its joint limits once from the
 * animator's clips, holds the model's other joints below its root part, and each frame writes
 * its simulated part poses into the joint entities; with a drive it follows the animated pose.
 * Deactivated, it writes its last pose and can hand it to the animator as a blend start.
 * Ids are cphys ragdoll ids; failures return 0 or false with one error line.
 *
 * Environment: VUVOZI_RAGDOLL_TRACE (set, any value) prints the learned limits.
 * Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A ragdoll on the joint entities of pairs (pairValues values: joint entity, then tip entity or
/// 0, per part) from a settings blob of blobLength floats; 0 with one error line when refused.
uint32_t ragdollCreate(uint32_t rootEntity, const uint32_t* pairs, uint32_t pairValues,
                       const float* blob, uint32_t blobLength);
void ragdollDestroy(uint32_t id);
/// Starts the simulation, adding (vx, vy, vz) in m/s to every part (a non-finite component counts 0;
/// a speed above 1,000,000 m/s is refused with one error line and false); true when it simulates.
bool ragdollActivate(uint32_t id, float vx, float vy, float vz);
/// Writes the last pose into the joints and stops; blendSeconds > 0 seeds the animator from it.
void ragdollDeactivate(uint32_t id, float blendSeconds);
/// strength 0..1 (non-finite: 0) drives the joints toward the animated pose; on pins the root
/// part to the animated root joint.
void ragdollSetDrive(uint32_t id, bool on, float strength);
/// ragdollSetDrive with the script's argument order (strength, then the pin).
void ragdollSetDriveRow(uint32_t id, float strength, bool on);
bool ragdollActive(uint32_t id);
/// Body id of a part; 0 for a negative or out-of-range index or an unknown id.
uint32_t ragdollBodyId(uint32_t id, int32_t part);

#ifdef __cplusplus
}
#endif
