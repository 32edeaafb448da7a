#include "module.h"
#include "loco.h"

#include "dyn_chain.h"

#include <anim/canim.h>

namespace canim {

Module& module() {
    static Module state;
    return state;
}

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
        canim::resetLocos();
        canim::resetAnimators();
        canim::dynResetAll();
        canim::module().clipSets.clear();
        return 0;
    });
}
