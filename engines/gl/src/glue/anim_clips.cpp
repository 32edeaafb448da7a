// Clip sets of the 3D layer: forwarders to canim and the model-root registry.
#include <gl/clips.h>

#include <anim/canim.h>

#include <core/log.h>

#include <string>
#include <vector>

#include "lod.h"
#include "module.h"
#include "glue_calls.h"

namespace gl {

// Gives up one root's claim on its clip set. The map itself serves as the reference count: if
// roots 5 and 6 both map to set 3, releasing 5 only erases its entry, and releasing 6 then
// destroys set 3. A root with no entry is a no-op.
void releaseGlbClipSet(uint32_t root) {
    auto& sets = module().glbClipSets;
    auto it = sets.find(root);
    if (it == sets.end()) return;
    const uint32_t set = it->second;
    // The id is copied out first because erasing invalidates the iterator, and the entry must be
    // gone before the scan below, or the root would find itself and the set would never be
    // destroyed.
    sets.erase(it);
    // A model and its clones share one set: it goes with the last of them.
    for (const auto& [other, id] : sets) {
        if (id == set) return;
    }
    canimClipsDestroy(set);
}

void destroyAnimationResources() {
    destroyAllDynamicBones();
    canimReset();
    // The joints are released while the records still exist; clearing the map first would leave
    // nothing to walk.
    for (auto& [id, rec] : module().animators) releaseJoints(rec);
    module().animators.clear();
    module().animatedEntities.clear();
    ++module().sharedJoints;
    module().glbClipSets.clear();
    destroyAllSkins();  // skinned-bounds records too: their entities die with the engine
}

}  // namespace gl

extern "C" {

uint32_t loadClips(const uint8_t* bytes, size_t length) { return canimClipsLoad(bytes, length); }

uint32_t createClipFromTracks(const char* names, const float* tracks, uint32_t count) {
    return canimClipsFromTracks(names, tracks, count);
}

uint16_t getClipSetCount(uint32_t set) { return canimClipsCount(set); }

const char* clipSetClipName(uint32_t set, uint16_t clip) { return canimClipName(set, clip); }

// Returns the set's full clip count, not the number written, so a caller can pass a null array to
// size its buffer. With 5 clips and a capacity of 2, two entries are filled and 5 is returned.
uint32_t getClipInfos(uint32_t set, ClipInfo* out, uint32_t capacity) {
    const uint16_t count = canimClipsCount(set);
    const uint32_t n = capacity < count ? capacity : count;
    if (!out) return count;
    for (uint32_t i = 0; i < n; ++i) {
        const char* name = canimClipName(set, i);
        // A null name becomes an empty string, so readers of the entry need no null check. The
        // pointer is stored as canim gave it, without copying the text.
        out[i].name = name ? name : "";
        out[i].duration = canimClipDuration(set, i);
        out[i].trackCount = canimClipTrackCount(set, i);
    }
    return count;
}

uint32_t deriveClip(uint32_t set, uint16_t clip, bool mirror, float from, float to) {
    return canimClipsDerive(set, clip, mirror ? 1 : 0, from, to);
}

void setClipEvents(uint32_t set, uint16_t clip, const float* times, uint32_t count) {
    canimClipsSetEvents(set, clip, times, count);
}

void setClipAnchors(uint32_t set, uint16_t clip, const char* joint, const char* scope,
                    const char* sockets, const float* spans, uint32_t count) {
    canimClipsSetAnchors(set, clip, joint, scope, sockets, spans, count);
}

void destroyClipSet(uint32_t set) {
    // Animators playing its clips fall silent: say which.
    if (const uint32_t n = canimClipsUsers(set, nullptr, 0)) {
        std::vector<uint32_t> users(n);
        canimClipsUsers(set, users.data(), n);
        std::string ids;
        for (uint32_t id : users) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        pkgLogf(2, "destroyClipSet: clip set %u is still bound to animator(s) %s; their slots stop", set,
                ids.c_str());
    }
    canimClipsDestroy(set);
    // Unlike releaseGlbClipSet, this does not wait for other roots, so the entry of each root
    // sharing the set is dropped; one left behind would hand out a destroyed id.
    std::erase_if(gl::module().glbClipSets, [set](const auto& e) { return e.second == set; });
}

uint32_t getGlbClipSet(uint32_t root) {
    const auto& sets = gl::module().glbClipSets;
    auto it = sets.find(root);
    return it == sets.end() ? 0 : it->second;
}

void registerGlbClips(uint32_t root, const uint8_t* bytes, size_t size) {
    const uint32_t id = canimClipsLoad(bytes, size);
    // Loading comes before the release, so a failed load leaves the root's earlier set in place.
    if (!id) return;
    gl::releaseGlbClipSet(root);  // a replaced set goes unless another root holds it
    gl::module().glbClipSets[root] = id;
}

void registerGlbCloneClips(uint32_t source, uint32_t clone) {
    const uint32_t id = getGlbClipSet(source);
    // With source equal to clone, the release below could destroy the very set whose id is then
    // stored again. If the clone already shares the source's set, the source's entry keeps it
    // alive through the release.
    if (!id || source == clone) return;
    gl::releaseGlbClipSet(clone);
    gl::module().glbClipSets[clone] = id;
}

}  // extern "C"
