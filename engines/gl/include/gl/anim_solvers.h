#pragma once
/*
 * Solvers on animators of 3D entities: IK chains whose target, pole and target rotation follow
 * entities, sockets whose world transform follows an entity, and the late pass that runs the
 * chains after the script's late update and writes the joints they changed into the scene.
 *
 * Chains and sockets are those of canim (see anim/canim.h for the 20-float parameter block);
 * these functions find joints by their entities. Main thread only.
 *
 * Feet, step warp and motion drive (parameter blocks in anim/canim.h): while feet parameter 0 or
 * 1 is on, the evaluation pass casts each foot's probe against the physics world (skipping the
 * character that carries the model) and hands the hit back; without a physics world the ground
 * is taken at the model's height. The carrying character's ground state sets the grounded flag.
 * With "VUVOZI_ANIM_TRACE" set, each probe logs "[probe] id=.. side=.. from=.. to=.. hit=.. y=..
 * entity=.. self=..".
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A chain ending at tipEntity, one of the animator's joints; kind 0 takes the tip's parent and
/// grandparent as middle and root joints. 0 when refused.
uint32_t animatorIkCreate(uint32_t animator, uint32_t kind, uint32_t tipEntity);
void animatorIkDestroy(uint32_t animator, uint32_t chain);
/// Copies the first min(count, 20) parameters into the chain.
void animatorIkSet(uint32_t animator, uint32_t chain, const float* params, uint32_t count);
/// Entities (0 = none) whose world position gives the target point, whose world position gives
/// the pole point and whose world rotation gives the target rotation, read before each solve.
void animatorIkNodes(uint32_t animator, uint32_t chain, uint32_t target, uint32_t pole,
                     uint32_t rotation);
void animatorIkAnchor(uint32_t animator, uint32_t chain, const char* socket);
/// 4 floats: remaining distance or angle, anchor offset length and angle, weight used.
bool animatorIkState(uint32_t animator, uint32_t chain, float* out4);
/// Sets the socket (scope, name) on the joint entity with offset (7 floats: position, rotation
/// x y z w; fewer than 7 or null: none, the identity) and makes it follow entity (0: stays at
/// its offset). Entity 0 without an offset removes the socket.
void animatorSetSocket(uint32_t animator, const char* scope, const char* name, uint32_t jointEntity,
                       uint32_t entity, const float* offset, uint32_t offsetCount);

/// Copies the first min(count, 12) feet parameters; ground probing is on while parameter 0 or 1
/// is above 0.5. An array holding a non-finite value changes nothing.
void animatorSetFeetParams(uint32_t animator, const float* params, uint32_t count);
/// 8 floats: locked (1/0), lock weight, anchor x y z, goal x y z (world); false for foot > 1.
bool animatorFootState(uint32_t animator, uint32_t foot, float* out8);
/// Step warping: stride scale (not above 0: 1), swing lift (m), foot pitch and slope (degrees).
/// Non-finite values change nothing.
void animatorSetStepWarp(uint32_t animator, bool on, float scale, float lift, float pitch,
                         float slope);
/// Copies the first min(count, 9) warp parameters; a non-finite value changes nothing.
void animatorSetWarpParams(uint32_t animator, const float* params, uint32_t count);
/// The commanded world velocity of the motion drive; non-finite values change nothing.
void animatorSetMotion(uint32_t animator, float x, float y, float z);

#ifdef __cplusplus
}
#endif
