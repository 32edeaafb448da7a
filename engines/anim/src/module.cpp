#include "module.h"

#include <anim/canim.h>

#include <cstdlib>

namespace canim {

Module::Module() {
    clipSets.max_load_factor(1.0f);
    settings.animTrace = std::getenv("VUVOZI_ANIM_TRACE") != nullptr;
    settings.locoStopTrace = std::getenv("VUVOZI_LOCO_STOP_TRACE") != nullptr;
    settings.dynContacts = std::getenv("VUVOZI_DYN_CONTACTS") != nullptr;
    settings.dynTrace = std::getenv("VUVOZI_DYN_TRACE") != nullptr;
}

Module& module() {
    static Module state;
    return state;
}

AnimatorState* findAnimator(uint32_t id) {
    auto& all = module().animators;
    auto it = all.find(id);
    return it == all.end() ? nullptr : &it->second;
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
        canim::Module& m = canim::module();
        m.locos.clear();
        m.animators.clear();
        m.restPoses.clear();
        m.restPosesSwept = 0;
        m.dyn.chains.clear();
        m.clipSets.clear();
        return 0;
    });
}
