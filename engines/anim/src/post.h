#pragma once
// The pose post-process run at the end of every evaluation: foot locking on probed ground, hips
// lowering, leg solves and feet turned to the ground (post_feet.cpp); step warping and the motion
// drive (post_warp.cpp). It works in place on the animator's outPose and model pose.
#include "animator.h"
#include "slot_curves.h"

#include <span>

namespace canim {

constexpr size_t kFeetParams = 12;
constexpr size_t kWarpParams = 9;

/// Corrects outPose in place; playDt is dt, or 0 while the animator's clock is held.
void postProcess(AnimatorState& a, float dt, float playDt);

/// A leg of the rig: foot, knee = its parent, hip = the knee's parent, optional toe.
struct Leg {
    int32_t foot = -1, knee = -1, hip = -1, toe = -1;
    bool valid() const { return foot >= 0 && knee >= 0 && hip >= 0; }
};
Leg legOf(AnimatorState& a, int side);
/// Parent of side 0's hip when that leg is valid, else of side 1's; -1 when none.
int32_t pelvisOf(const AnimatorState& a, const Leg legs[2]);

/// Layer 0's current slot, else (blend space active) its member with the largest weight; -1.
int32_t leadSlot(const AnimatorState& a);

// ---- Analyses of the bound clips the post-process reads (post_analysis.cpp) ----

/// A foot contact of a clip: [from, to] seconds, the still core (-1 when none) and the point.
using FootSpan = ContactSpan;
/// The slot's foot contact spans of one side (baked when needed); empty without data.
std::span<const FootSpan> footSpans(AnimatorState& a, Slot& s, int side);
/// Travel speed and unit ground direction of the slot's clip at t; false without baked travel.
bool travelAt(AnimatorState& a, Slot& s, float t, float& speed, float& dirX, float& dirZ);
/// Half a gait cycle of the slot's clip in seconds, 0.25 without a gait phase.
float halfGaitCycle(AnimatorState& a, Slot& s);
/// The calibrated knee hinge axis of a side in its hip's frame; false when unknown.
bool kneeAxisOf(AnimatorState& a, int side, float3& axis);

/// The lead slot's current contact of a side: progress, length, contact height and the time
/// left before the foot lifts (1e9 when the contact runs to the clip's end).
bool contactNow(AnimatorState& a, int side, float& progress, float& length, float& height,
                float& toLift);
/// The lead slot when it has foot contacts, else -1.
int32_t leadWithContacts(AnimatorState& a);
/// Swing weight at t: 1 outside every contact of the spans, 0 in a contact's still core
/// (its middle without one), ramping in between.
float swingWeight(std::span<const FootSpan> spans, float t);

// ---- Shared geometry ----

/// Critically damped spring step of (x, v) towards g with half-life h over dt.
void springStep(float& x, float& v, float g, float h, float dt);
/// The half-life of a base value: max(base x 0.4, 0.004).
inline float halfLifeOf(float base) { return base * 0.4f > 0.004f ? base * 0.4f : 0.004f; }
/// Shortest-arc rotation between unit vectors (half turns about a perpendicular axis).
quat arc(const float3& u, const float3& v);
/// Flags a joint the post-process wrote as driven for good, so hosts writing only driven joints
/// take its correction (and its animated or rest pose once the correction stops).
inline void markDriven(AnimatorState& a, int32_t j) {
    setDriven(a, size_t(j));
    a.rig.joints[size_t(j)].driven = 1;
}
/// Adds a model-space offset to a joint's translation, expressed in its parent's frame (a zero
/// parent scale component drops that component), and refreshes its subtree.
void offsetJoint(AnimatorState& a, int32_t j, float3 o);
/// Sets a joint's model rotation through its local rotation and refreshes its subtree.
void setModelRotation(AnimatorState& a, int32_t j, const quat& model);

// ---- Step warp and motion drive (post_warp.cpp) ----

/// Step warping is on and changes something.
bool stepWarpActive(const AnimatorState& a);
/// A foot position moved along the unit travel direction d by the stride scale and raised by
/// the slope (degrees) relative to the hip H.
float3 warpFoot(float3 F, const float3& H, float dx, float dz, float scale, float slopeDeg);
/// Bends a leg so its foot reaches towards the model-space goal G (at most 99.95 % of the leg's
/// length), the knee moving in the plane normal to the model-space knee axis A: writes the hip's
/// and knee's local rotations and the knee's new model rotation. False, and nothing written, for
/// bones shorter than 0.00001, a goal at the hip or an axis along the hip-goal line.
bool warpLegSolve(AnimatorState& a, const Leg& leg, const float3& A, const float3& G,
                  quat& kneeModel);
/// Step warp phase: model pose, goals, hips raise or drop, leg solves and foot pitch. Returns
/// whether anchors want the pose.
bool stepWarpPhase(AnimatorState& a, float dt);
/// Stride ratio target of the drive for a commanded and a clip speed.
float strideTarget(const AnimatorState& a, float speed, float baseSpeed);
/// Turn target of the drive (radians) from the clip's travel direction to the command.
float turnTarget(const AnimatorState& a, float bx, float bz, float cx, float cz);
/// Motion drive phase: turn and stride warps; writes warp goals (world) of the sides it moves.
void motionDrive(AnimatorState& a, float playDt, const Leg legs[2], float3 warpGoal[2],
                 bool hasWarp[2]);

}  // namespace canim
