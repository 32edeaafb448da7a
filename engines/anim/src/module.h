#pragma once
// The engine's state object: every registry lives here and canimReset empties it.
//
// The parts call one way, lowest first (checked by the anim.call_order test):
//   clips      the state, clip sets and their data (loading, editing, mirroring), pose maths
//   analysis   what is derived from a rig and its clips: feet, root and heading joints, curves,
//              contacts, knee axes, pose fits
//   playback   animators, clocks, blends, evaluation, curve-driven time, foot and late IK,
//              dynamic bones
//   locomotion locomotion controllers: springs, the walking states, motion matching
#include "animator.h"
#include "clip_model.h"
#include "dyn_chain.h"
#include "loco.h"

#include <core/guarded.h>
#include <core/shared_blocks.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace canim {

/// Trace switches, read from the environment once, when the module's state is made. The contact
/// and knee analyses' traces (CANIM_STILL_TRACE, CANIM_KNEE_TRACE) are read at each analysis.
struct Settings {
    bool animTrace = false;      // VUVOZI_ANIM_TRACE: foot unlock and lock-goal lines
    bool locoStopTrace = false;  // VUVOZI_LOCO_STOP_TRACE: "[stop]" and "[step]" lines
    bool dynContacts = false;    // VUVOZI_DYN_CONTACTS: "[dyn-contacts]" lines
    bool dynTrace = false;       // VUVOZI_DYN_TRACE: "[dynspin]" lines
    // Off: every evaluation copies its output out, resets idle feet and derives an unchanged
    // world again (tests compare).
    bool lazyWrites = true;
};

/// The live animators by id in ascending order, so a lookup reads one entry of a dense array
/// (ids are handed out in order: an id's place is its distance from the first) instead of
/// hashing into nodes scattered over the heap.
class AnimatorIndex {
public:
    /// Inline: every per-frame call of the C interface starts here.
    AnimatorState* find(uint32_t id) const {
        if (!entries_.empty() && id >= entries_.front().first) {
            const size_t guess = size_t(id - entries_.front().first);
            if (guess < entries_.size() && entries_[guess].first == id) return entries_[guess].second;
        }
        return findSearched(id);
    }
    /// Makes room for one more entry, so add cannot fail after the animator is stored.
    void reserveOne() { entries_.reserve(entries_.size() + 1); }
    void add(uint32_t id, AnimatorState* a);
    void remove(uint32_t id);
    void clear() {
        entries_.clear();
        holes_ = 0;
    }

private:
    AnimatorState* findSearched(uint32_t id) const;
    size_t placeOf(uint32_t id) const;  // the entry holding id, or entries_.size()
    std::vector<std::pair<uint32_t, AnimatorState*>> entries_;  // null: removed, not yet compacted
    size_t holes_ = 0;
};

using core::SharedBlocks;

struct Module {
    Module();
    Settings settings;  // never reset
    /// Node-based, so a set and its clips never move while others come and go.
    std::unordered_map<uint32_t, ClipSet> clipSets;
    /// Never reset: ids are not reused during a run.
    uint32_t nextClipSetId = 1;
    std::unordered_map<uint32_t, AnimatorState> animators;  // owns them; node-based, so they never move
    AnimatorIndex animatorIndex;                            // finds them
    uint32_t nextAnimatorId = 1;
    SharedBlocks<LocalPose> restPoses;        // animators' shared rest poses
    SharedBlocks<BoundTracks::List> boundLists;  // slots' shared bound tracks
    core::SharedList<float3>::Blocks restScales;  // animators' rest scales
    core::SharedList<uint8_t>::Blocks drivenFlags;  // animators' driven flags
    std::unordered_map<uint32_t, Loco> locos;
    uint32_t nextLocoId = 1;  // never reset
    DynRegistry dyn;          // its id counter and trace setting are never reset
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
