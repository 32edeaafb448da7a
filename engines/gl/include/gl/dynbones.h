#pragma once
/*
 * Dynamic bones on 3D entities: chains of bone entities (hair, tails, cloth strips) simulated by
 * canim's dynamic-bone chains, sphere and capsule colliders attached to entities, fixed or
 * ground-following floors and per-bone targets. Once per frame, after the late animator solve,
 * the frame step reads every chain's animated bone transforms and its colliders' world places,
 * steps the chain and writes the simulated bones back.
 *
 * Settings blob, version 1 (floats; integers read by truncation toward zero):
 *   [0] version 1, [1] bone count, [2] bone record stride s >= 7,
 *   [3..27] the 25 chain parameters (canim.h), then per bone i at 28 + i*s its 7 bone parameters.
 * Counts are checked in 64-bit arithmetic before any is converted, so NaN, infinite or huge
 * values are refused, never wrapped.
 *
 * Collider values (8 floats, the entity's local space): point A, point B, radius, directional
 * flag; A = B makes a sphere. Points follow the entity's world matrix and the radius its largest
 * axis scale.
 *
 * Chain ids are records of this layer, not canim's chain ids. Unknown ids do nothing and return
 * 0. Main thread only.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A chain over boneCount bone entities (parents first; every bone after the first a child of
/// an earlier one) steered by a settings blob; links are pairs of bone indices kept at their rest
/// distance. 0 on failure, with one warning for a bad blob or bone.
uint32_t dynamicBoneCreate(uint32_t owner, const uint32_t* bones, uint32_t boneCount, const float* blob,
                           uint32_t blobCount, const uint16_t* links, uint32_t linkCount);
void dynamicBoneDestroy(uint32_t chain);
/// Applies a settings blob's chain parameters, and its bone parameters when they fit the chain.
void dynamicBoneSet(uint32_t chain, const float* blob, uint32_t blobCount);
/// Floor mode 0 none, 1 the fixed plane (point, normal), 2 the ground under the root bone;
/// any other mode is 0, a normal shorter than 1e-6 becomes (0, 1, 0).
void dynamicBoneSetFloor(uint32_t chain, int32_t mode, float px, float py, float pz, float nx, float ny, float nz);
/// Places the chain on its animated pose at the next step.
void dynamicBoneReset(uint32_t chain);
/// Sets per-bone targets: count records of 5 floats (bone index, x, y, z, weight).
void dynamicBoneTargets(uint32_t chain, const float* targets, int32_t count);
/// Replaces the chain's collider list.
void dynamicBoneSetColliders(uint32_t chain, const uint32_t* ids, uint32_t count);
/// Copies up to count particle world positions (3 floats each) into out; returns how many.
int32_t dynamicBoneParticles(uint32_t chain, float* out, int32_t count);
/// dynamicBoneParticles into a writable array the caller hands over as const (a script's Float32Array).
uint32_t dynamicBoneParticlesInto(uint32_t chain, const float* out, uint32_t count);
/// A collider on the entity; 0 without an engine, for a missing entity or non-finite values.
uint32_t dynamicBoneColliderCreate(uint32_t entity, float ax, float ay, float az, float bx, float by, float bz,
                                   float radius, float flag);
void dynamicBoneColliderSet(uint32_t collider, float ax, float ay, float az, float bx, float by, float bz,
                            float radius, float flag);
void dynamicBoneColliderDestroy(uint32_t collider);

#ifdef __cplusplus
}
#endif
