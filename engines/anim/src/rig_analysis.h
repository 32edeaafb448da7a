#pragma once
// Rig analysis: feet, toes and body-mass segments of an animator's rig, found from joint names
// and the hierarchy (or named by the caller) and cached in the animator.
#include "animator.h"

#include <string>

namespace canim {

/// 0 no side, 1 left, 2 right, from the joint's short name.
int sideOf(const std::string& name);
/// True for a short name of at least 4 characters ending in "_end" (any case).
bool isEndName(const std::string& name);
/// Classifies the feet unless they are already known.
void ensureFeet(AnimatorState& a);
/// Estimates the body-mass segments unless they are already known.
void ensureBodyMass(AnimatorState& a);
/// Model pose of a slot's clip alone at time t: the rest pose with every bound track sampled.
void slotClipPose(const AnimatorState& a, const Slot& s, float t, ModelPose& pose);
/// Model pose of one slot's clip alone at time t (rest for unanimated joints).
void clipPoseAt(const AnimatorState& a, size_t slot, float t, ModelPose& pose);
/// The rotation track a slot binds to joint, null when none.
inline const Track* rotationTrackOn(const Slot& s, int32_t joint) {
    for (const BoundTrack& b : s.tracks) {
        if (b.joint == joint && b.track->path == kPathRotation) return b.track;
    }
    return nullptr;
}
/// The knee (parent of the foot) and hip (parent of the knee) of side 0/1; false without a leg chain.
bool legChain(AnimatorState& a, int side, int32_t& foot, int32_t& knee, int32_t& hip);

}  // namespace canim
