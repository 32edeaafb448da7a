// Clip-set registry: raw-track clips, queries and destruction.
#include "module.h"

#include <anim/canim.h>

#include <cmath>

namespace canim {
namespace {

/// Clears every slot's reference into a clip set that is being destroyed.
void detachClipSet(uint32_t set) {
    for (auto& [id, a] : module().animators) {
        for (Slot& s : a.slots) {
            // canimClipsDestroy erases the set before this runs, so the test uses only the stored
            // set id and whether a clip is held.
            if (s.clipSet != set || !s.clip) continue;
            s.clip = nullptr;
            s.tracks.clear();
            s.cursors.clear();
            s.firsts.clear();
            s.weight = 0.0f;
            s.playing = 0;
        }
    }
}

/// A float holding a count: finite, not below 0 and below 2^32, truncated toward zero.
bool readCount(float v, uint64_t& out) {
    if (!(v > -1.0f) || !(v < 4294967296.0f)) return false;  // also NaN and infinities
    // fmax lifts values between -1 and 0 to 0 before the unsigned cast: -0.5 gives 0 and 3.9 gives
    // 3.
    out = uint64_t(std::trunc(std::fmax(v, 0.0f)));
    return true;
}

/// A float holding a code: finite and within 32 bits, truncated, kept in its low 8 bits.
bool readCode(float v, uint8_t& out) {
    if (!(v > -2147483648.0f) || !(v < 2147483648.0f)) return false;
    // Going through int32_t and uint32_t keeps negative codes defined: 257 gives 1 and -1 gives
    // 255.
    out = uint8_t(uint32_t(int32_t(v)) & 0xFFu);
    return true;
}

bool allFinite(const float* f, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(f[i])) return false;
    }
    return true;
}

// Reads a track count and a duration override, then for each track four header floats (path,
// interpolation, width, key count), its times and its values. A linear track of width 3 with 2
// keys takes 4 + 2 + 6 = 12 floats, so count must be at least 14. Malformed input returns 0 before
// anything is added.
uint32_t clipsFromTracks(const char* names, const float* f, uint32_t count) {
    if (!f || count < 2) return 0;
    uint64_t trackCount = 0;
    if (!readCount(f[0], trackCount)) return 0;
    const float override = f[1];
    if (std::isinf(override)) return 0;
    const std::vector<std::string> lines = splitLines(names);

    Clip clip;
    clip.name = "clip";
    uint64_t i = 2;
    for (uint64_t j = 0; j < trackCount; ++j) {
        // This also bounds the loop when the track count claims more than the buffer holds.
        if (i + 4 > count) return 0;
        Track track;
        uint64_t keys = 0;
        if (!readCode(f[i], track.path) || !readCode(f[i + 1], track.interp) ||
            !readCode(f[i + 2], track.width) || !readCount(f[i + 3], keys)) {
            return 0;
        }
        if (track.width == 0 || keys == 0) return 0;
        // keys < 2^32 and width * 3 < 2^10: no product below wraps in 64 bits.
        const uint64_t valueCount = keys * track.width * track.groupsPerKey();
        const uint64_t end = i + 4 + keys + valueCount;
        if (end > count) return 0;
        const float* times = f + i + 4;
        const float* values = times + keys;
        if (!allFinite(times, size_t(keys)) || !allFinite(values, size_t(valueCount))) return 0;
        // Equal neighbouring times are allowed; only a step backwards is refused.
        for (uint64_t k = 1; k < keys; ++k) {
            if (times[k] < times[k - 1]) return 0;
        }
        clip.duration = std::fmax(clip.duration, times[keys - 1]);
        // Names pair with tracks by index. A track without a name is checked and counts toward the
        // duration, but is not stored.
        if (j < lines.size() && !lines[j].empty()) {
            track.name = lines[j];
            track.times.assign(times, times + keys);
            track.values.assign(values, values + valueCount);
            clip.tracks.push_back(std::move(track));
        }
        i = end;
    }
    // Zero, a negative value or NaN keeps the latest key time as the duration.
    if (override > 0.0f) clip.duration = override;
    return addSingleClip(std::move(clip), nullptr);
}

}  // namespace
}  // namespace canim

using namespace canim;

extern "C" {

uint32_t canimClipsFromTracks(const char* names, const float* f, uint32_t count) {
    return guarded("canimClipsFromTracks", 0u, [&] { return clipsFromTracks(names, f, count); });
}

uint16_t canimClipsCount(uint32_t set) {
    const ClipSet* s = findSet(set);
    return s ? uint16_t(s->clips.size()) : 0;
}

const char* canimClipName(uint32_t set, uint32_t clip) {
    // The pointer leads into the clip's own string, so it lasts no longer than that string does.
    const Clip* c = findClip(set, clip);
    return c ? c->name.c_str() : nullptr;
}

float canimClipDuration(uint32_t set, uint32_t clip) {
    const Clip* c = findClip(set, clip);
    return c ? c->duration : 0.0f;
}

uint32_t canimClipTrackCount(uint32_t set, uint32_t clip) {
    const Clip* c = findClip(set, clip);
    return c ? uint32_t(c->tracks.size()) : 0;
}

void canimClipsDestroy(uint32_t set) {
    if (module().clipSets.erase(set) == 0) return;
    detachClipSet(set);
}

}  // extern "C"
