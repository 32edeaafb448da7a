/*
 * Keeps the engine's shared state in one object and offers the lookups and registrations that go
 * through it. The object is built on the first call to module(), which is also when the trace
 * switches are read. Animators are found through a sorted index of pointers beside the map that
 * owns them, so the two must be changed together. Clips are reached through their set, and new
 * sets take their id from a counter that a reset leaves running.
 */
#include "module.h"

#include <anim/canim.h>
#include <core/env.h>

#include <algorithm>
#include <cstdlib>

namespace canim {

Module::Module() {
    clipSets.max_load_factor(1.0f);
    // Any non-null value switches a trace on, whatever its text.
    settings.animTrace = core::envValue("VUVOZI_ANIM_TRACE") != nullptr;
    settings.locoStopTrace = core::envValue("VUVOZI_LOCO_STOP_TRACE") != nullptr;
    settings.dynContacts = core::envValue("VUVOZI_DYN_CONTACTS") != nullptr;
    settings.dynTrace = core::envValue("VUVOZI_DYN_TRACE") != nullptr;
}

Module& module() {
    static Module state;
    return state;
}

// With ids 5, 6, 7, 8, id 7 is guessed at place 2 directly. Once 6 has been compacted away, place
// 2 holds 8 and the binary search takes over. The entry found may be a hole.
size_t AnimatorIndex::placeOf(uint32_t id) const {
    if (entries_.empty() || id < entries_.front().first) return entries_.size();
    const size_t guess = size_t(id - entries_.front().first);
    if (guess < entries_.size() && entries_[guess].first == id) return guess;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const auto& e, uint32_t x) { return e.first < x; });
    return it != entries_.end() && it->first == id ? size_t(it - entries_.begin()) : entries_.size();
}

AnimatorState* AnimatorIndex::findSearched(uint32_t id) const {
    const size_t i = placeOf(id);
    return i < entries_.size() ? entries_[i].second : nullptr;
}

void AnimatorIndex::add(uint32_t id, AnimatorState* a) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const auto& e, uint32_t x) { return e.first < x; });
    if (it != entries_.end() && it->first == id) {
        // Refilling a hole must lower the count, or compaction would start too early.
        if (!it->second) --holes_;
        it->second = a;
        return;
    }
    entries_.insert(it, {id, a});  // at the end unless ids wrapped around
}

void AnimatorIndex::remove(uint32_t id) {
    const size_t i = placeOf(id);
    // A second removal of the same id stops here, so a hole is counted once.
    if (i == entries_.size() || !entries_[i].second) return;
    entries_[i].second = nullptr;
    // Compacted once half are holes: removing many one by one stays linear overall.
    if (++holes_ * 2 > entries_.size()) {
        std::erase_if(entries_, [](const auto& e) { return e.second == nullptr; });
        holes_ = 0;
    }
}

AnimatorState* findAnimator(uint32_t id) { return module().animatorIndex.find(id); }

ClipSet* findSet(uint32_t id) {
    auto& sets = module().clipSets;
    auto it = sets.find(id);
    return it == sets.end() ? nullptr : &it->second;
}

Clip* findClip(uint32_t set, uint32_t index) {
    ClipSet* s = findSet(set);
    const size_t i = index & 0xFFFFu;
    if (!s || i >= s->clips.size()) return nullptr;
    return &s->clips[i];
}

uint32_t registerSet(ClipSet&& set) {
    Module& m = module();
    const uint32_t id = m.nextClipSetId;
    m.clipSets.emplace(id, std::move(set));
    // Advanced only after the insertion, so a throwing emplace uses up no id.
    ++m.nextClipSetId;
    return id;
}

uint32_t addSingleClip(Clip&& clip, const Rig* rig) {
    ClipSet set;
    if (rig) set.rig = *rig;
    set.clips.push_back(std::move(clip));
    return registerSet(std::move(set));
}

}  // namespace canim

extern "C" void canimReset(void) {
    canim::guarded("canimReset", 0, [] {
        canim::Module& m = canim::module();
        m.locos.clear();
        // The index holds raw pointers into this map, so it is emptied right after it.
        m.animators.clear();
        m.animatorIndex.clear();
        m.restPoses.clear();
        m.boundLists.clear();
        m.dyn.chains.clear();
        m.clipSets.clear();
        return 0;
    });
}
