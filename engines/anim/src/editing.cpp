// Clip editing: event times, anchor spans, slices, copies, derived clips and rig replacement.
#include "mirror.h"
#include "module.h"
#include "sampling.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>

namespace canim {
namespace {

// Margin in seconds. An event this far outside the range still counts as inside, while a key this
// close to a cut is dropped, because appendBoundaryKey already writes a key there.
constexpr float kSliceEpsilon = 0.000001f;

/// Appends the key of a track at source time s, shifted by from, to out.
void appendBoundaryKey(const Track& src, float s, float from, Track& out) {
    const size_t w = src.width;
    out.times.push_back(s - from);
    // Cubic keys are stored as in-tangent, value, out-tangent, so the value is framed by two
    // groups of w zeros: a 3-wide track gets 9 floats here. Without both groups the stride of the
    // following keys would be off.
    if (src.interp == kInterpCubic) out.values.insert(out.values.end(), w, 0.0f);
    Cursor cursor;
    if (src.path == kPathRotation && w == 4) {
        const quat q = sampleQuat(src, s, cursor);
        out.values.insert(out.values.end(), {q.x, q.y, q.z, q.w});
    } else if (w == 3 && src.path != kPathWeights) {
        const float3 v = sampleVec3(src, s, cursor);
        out.values.insert(out.values.end(), {v.x, v.y, v.z});
    } else {
        // Component-wise, between key values (a cubic track's tangents are ignored here).
        const KeyPair k = findKeys(src.times, s, cursor);
        const size_t stride = w * src.groupsPerKey();
        // Skips the in-tangent group, so v0 and v1 point at the key values.
        const size_t offset = src.interp == kInterpCubic ? w : 0;
        const float* v0 = src.values.data() + k.i0 * stride + offset;
        const float* v1 = src.values.data() + k.i1 * stride + offset;
        for (size_t c = 0; c < w; ++c) {
            out.values.push_back(src.interp == kInterpStep ? v0[c] : v0[c] + (v1[c] - v0[c]) * k.u);
        }
    }
    if (src.interp == kInterpCubic) out.values.insert(out.values.end(), w, 0.0f);
}

/// Rebuilds a span list for the range [from, end] of a clip of new length len.
std::vector<ClipMarkSpan> sliceSpans(const std::vector<ClipMarkSpan>& spans, float from,
                                     float end, float len) {
    // Times move to the slice's origin and are cut to its length. With from 2 and len 3, a span 1
    // to 3 becomes 0 to 1; a still part 1.5 to 1.8 gives a = 0 and b = -0.2, so it is marked as
    // absent with -1.
    std::vector<ClipMarkSpan> out;
    for (const ClipMarkSpan& s : spans) {
        if (from > s.to || s.from > end) continue;
        ClipMarkSpan n = s;
        n.from = std::max(s.from - from, 0.0f);
        n.to = std::min(s.to - from, len);
        // A negative stillFrom means the span has no still part, and the copied values stay as
        // they are.
        if (s.stillFrom >= 0.0f) {
            const float a = std::max(s.stillFrom - from, 0.0f);
            const float b = std::min(s.stillTo - from, len);
            n.stillFrom = b > a ? a : -1.0f;
            n.stillTo = b > a ? b : -1.0f;
        }
        out.push_back(n);
    }
    return out;
}

}  // namespace

// Builds a new clip from the keys, events and mark spans inside the range and registers it through
// addSingleClip. A rejected range gives 0 before anything is registered.
uint32_t sliceClip(const Clip& source, const Rig& rig, float from, float to) {
    const Clip* src = &source;
    // Written as a negation so that a NaN start is refused along with a negative one.
    if (!(from >= 0.0f)) return 0;
    const float d = src->duration;
    // The end is cut to the clip's length; a clip without a positive duration has nothing to cut
    // to, so to is used as given.
    const float end = d > 0.0f ? std::min(to, d) : to;
    if (!(end > from)) return 0;  // also a NaN end
    const float len = end - from;

    Clip clip;
    clip.name = src->name;
    clip.duration = len;
    // Events are fractions of the duration, so they pass through seconds. With d = 4 and a slice
    // from 1 to 3, event 0.5 is at 2 s and becomes (2 - 1) / 2 = 0.5; event 0.25 becomes 0. The
    // clamp absorbs what kSliceEpsilon let in.
    for (float e : src->events) {
        const float t = e * d;
        if (t >= from - kSliceEpsilon && t <= end + kSliceEpsilon) {
            clip.events.push_back(std::clamp((t - from) / len, 0.0f, 1.0f));
        }
    }
    if (src->marks.present) {
        clip.marks = src->marks;
        for (int side = 0; side < 2; ++side) {
            clip.marks.feet[side] = sliceSpans(src->marks.feet[side], from, end, len);
            clip.marks.hands[side] = sliceSpans(src->marks.hands[side], from, end, len);
        }
    }
    for (const Track& t : src->tracks) {
        if (!t.isComplete()) continue;
        Track n;
        n.name = t.name;
        n.scope = t.scope;
        n.path = t.path;
        n.interp = t.interp;
        n.width = t.width;
        const size_t stride = size_t(t.width) * t.groupsPerKey();
        // Sampled keys at both cuts make the track span the whole slice: keys at 0, 1 and 2 s
        // sliced from 0.5 to 1.5 become 0, 0.5 and 1. The start key, inner keys and end key must
        // be appended in this order to keep the times ascending.
        appendBoundaryKey(t, from, from, n);
        for (size_t k = 0; k < t.times.size(); ++k) {
            const float time = t.times[k];
            if (time > from + kSliceEpsilon && time < end - kSliceEpsilon) {
                n.times.push_back(time - from);
                const float* v = t.values.data() + k * stride;
                n.values.insert(n.values.end(), v, v + stride);
            }
        }
        appendBoundaryKey(t, end, from, n);
        clip.tracks.push_back(std::move(n));
    }
    return addSingleClip(std::move(clip), &rig);
}

}  // namespace canim

using namespace canim;

extern "C" {

void canimClipsSetEvents(uint32_t set, uint32_t clip, const float* f, uint32_t n) {
    Clip* c = findClip(set, clip);
    // A null array is accepted when n is 0, which clears the list.
    if (!c || (n > 0 && !f)) return;
    guarded("canimClipsSetEvents", 0, [&] {
        // The limit applies before sorting, so it keeps the first kMaxEvents values given, not the
        // earliest in time.
        c->events.assign(f, f + std::min<size_t>(n, kMaxEvents));
        // scanEvents reports an event by its index in this list, so the sorted order decides the
        // codes a caller sees.
        std::sort(c->events.begin(), c->events.end());
        return 0;
    });
}

void canimClipsSetAnchors(uint32_t set, uint32_t clip, const char* joint, const char* scope,
                          const char* names, const float* f, uint32_t n) {
    Clip* c = findClip(set, clip);
    if (!joint || !c) return;
    guarded("canimClipsSetAnchors", 0, [&] {
        auto it = std::find_if(c->anchors.begin(), c->anchors.end(),
                               [joint](const ClipAnchors& a) { return a.joint == joint; });
        // No spans and no scope removes the joint's entry; no spans with a scope keeps an entry
        // whose span list is empty.
        if (n == 0 && (!scope || !*scope)) {
            if (it != c->anchors.end()) c->anchors.erase(it);
            return 0;
        }
        if (it == c->anchors.end()) {
            c->anchors.push_back(ClipAnchors{});
            // push_back may move the storage and invalidate the old iterator, so it is taken
            // again.
            it = c->anchors.end() - 1;
            it->joint = joint;
        }
        it->targetScope = scope ? scope : "";
        it->spans.clear();
        if (n > 0 && f) {
            const std::vector<std::string> lines = splitLines(names);
            for (uint32_t k = 0; k < n; ++k) {
                ClipAnchorSpan s;
                // With fewer names than spans, the remaining spans keep their default target.
                if (k < lines.size()) s.target = lines[k];
                // Four floats per span: from, to, blend, weight. The size_t index keeps 4 * k from
                // wrapping in 32 bits.
                s.from = f[4 * size_t(k)];
                s.to = f[4 * size_t(k) + 1];
                s.blend = std::clamp(f[4 * size_t(k) + 2], 0.0f, 1.0f);
                s.weight = std::clamp(f[4 * size_t(k) + 3], 0.0f, 1.0f);
                // Drops empty and reversed ranges, and those with a NaN bound.
                if (s.to > s.from) it->spans.push_back(std::move(s));
            }
            std::sort(it->spans.begin(), it->spans.end(),
                      [](const ClipAnchorSpan& a, const ClipAnchorSpan& b) {
                          return a.from < b.from;
                      });
        }
        return 0;
    });
}

uint32_t canimClipsSlice(uint32_t set, uint32_t clip, float from, float to) {
    return guarded("canimClipsSlice", 0u, [&]() -> uint32_t {
        const Clip* c = findClip(set, clip);
        // The set's pointer is used unchecked because findClip has just found a clip in that set.
        return c ? sliceClip(*c, findSet(set)->rig, from, to) : 0;
    });
}

uint32_t canimClipsDerive(uint32_t set, uint32_t clip, int mirror, float from, float to) {
    return guarded("canimClipsDerive", 0u, [&]() -> uint32_t {
        const Clip* src = findClip(set, clip);
        if (!src) return 0;
        const Rig& rig = findSet(set)->rig;
        if (mirror) {
            // A start that is not at least 0 asks for the whole clip; further down, a negative to
            // stands for the clip's end.
            if (!(from >= 0.0f)) return canimClipsMirror(set, clip);
            // The mirrored clip is sliced before it is registered, so no id is spent on it.
            Clip mirrored;
            if (!mirrorClip(rig, *src, mirrored)) return 0;
            return sliceClip(mirrored, rig, from, to < 0.0f ? mirrored.duration : to);
        }
        if (from >= 0.0f) return sliceClip(*src, rig, from, to < 0.0f ? src->duration : to);
        // The copy is needed because the source stays registered while addSingleClip takes over
        // the clip it is given.
        Clip copy = *src;
        return addSingleClip(std::move(copy), &rig);
    });
}

void canimClipsSetRig(uint32_t set, uint32_t n, const int32_t* parents, const char* names,
                      const float* rest) {
    ClipSet* s = findSet(set);
    if (!rest || !parents || n == 0 || !s) return;
    guarded("canimClipsSetRig", 0, [&] {
        // Built apart and moved in last, so an exception in fillRig leaves the set's present rig
        // untouched.
        Rig rig;
        fillRig(rig, n, parents, names, rest, nullptr);
        s->rig = std::move(rig);
        return 0;
    });
}

}  // extern "C"
