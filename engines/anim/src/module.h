#pragma once
// The engine's state object: every registry lives here and canimReset empties it.
#include "animator.h"
#include "clip_model.h"

#include <core/guarded.h>

#include <unordered_map>

namespace canim {

struct Module {
    Module() { clipSets.max_load_factor(1.0f); }
    /// Node-based, so a set and its clips never move while others come and go.
    std::unordered_map<uint32_t, ClipSet> clipSets;
    /// Never reset: ids are not reused during a run.
    uint32_t nextClipSetId = 1;
    std::unordered_map<uint32_t, AnimatorState> animators;
    uint32_t nextAnimatorId = 1;
};

Module& module();

/// The set registered under id, null when none.
ClipSet* findSet(uint32_t id);
/// The clip at the low 16 bits of index, null when the set or clip does not exist.
Clip* findClip(uint32_t set, uint32_t index);

/// Registers a set under the next id and returns the id.
uint32_t registerSet(ClipSet&& set);
/// Registers a new set holding exactly this clip and a copy of rig (an empty rig when null).
uint32_t addSingleClip(Clip&& clip, const Rig* rig);

/// Runs body; an exception (a failed allocation) becomes onFailure. The engine never logs.
template <class R, class F>
R guarded(const char* fn, R onFailure, F&& body) noexcept {
    return core::guardedWith([](const char*, const char*) {}, fn, onFailure,
                             static_cast<F&&>(body));
}

}  // namespace canim
