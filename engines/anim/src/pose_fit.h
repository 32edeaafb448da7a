#pragma once
// Pose fitting between two slots of an animator: feet, toes, knees and the root compared in a
// frame that follows the root's ground track and the clip's heading.
#include "animator.h"

#include <vector>

namespace canim {

/// The time in the target slot's window [lo, hi] whose pose best continues the source slot's pose
/// at time t; -1 when a slot or the fit joints are missing. The caller resolves the root joint.
float bestPoseMatch(AnimatorState& a, size_t source, float t, size_t target, float lo, float hi,
                    float* cost);
/// The source slot's cached score per baked sample against the target (mode 0: phase-matched
/// target time, else the same time); null when a slot is missing. The caller resolves the root.
const std::vector<float>* slotFit(AnimatorState& a, size_t source, size_t target, int mode);

}  // namespace canim
