#pragma once
// Contacts, stairs, foot loads, first lift and gait phase of a slot, from the records of its
// curve bake.
#include "slot_curves.h"

#include <vector>

namespace canim {

/// What the bake's pose sweep recorded per sample.
struct BakeRecord {
    float duration = 0.0f;
    bool hasTravel = false;
    bool hasLimb[2] = {false, false};  // the side has a toe-or-foot joint
    std::vector<float3> P[2];          // toe-or-foot model position per side
    std::vector<float> A[2];           // foot joint height per side
    std::vector<float3> Q;             // travel joint path, vertical sample as y
};

/// Fills contacts, treads, riser, loads, firstLift and the phase of the slot's curves.
void analyseContacts(AnimatorState& a, Slot& s, const BakeRecord& rec);

}  // namespace canim
