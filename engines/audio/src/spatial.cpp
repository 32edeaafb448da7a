// Spatial sources, the listener, occlusion and reverb zones, and the spatializer: per spatial
// voice, the distance and cone gains, the doppler pitch and the two channels' directional gains,
// worked out on the main thread whenever a pose or setting changes and handed to the mixer.
#include "spatial.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <core/log.h>

#include "module.h"

namespace audio {

namespace {

// In metres per second, so the doppler shift comes out true when positions are in metres and
// velocities in metres per second.
constexpr float kSpeedOfSound = 343.3f;
constexpr float kDegToRad = 0.017453292519943295f;

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const float* a) { return std::sqrt(dot(a, a)); }
void cross(const float* a, const float* b, float* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
/// Normalised when longer than 1e-6; left as it is otherwise.
void normalise(float* v) {
    const float l = length(v);
    if (l > 0.000001f) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    }
}
bool finite3(const float* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A handle is the record's index + 1, so 0 can mean "no zone". A dead record also gives null,
// which makes a second destroy a no-op and keeps an index from entering the free heap twice.
Zone* zoneAt(uint32_t handle) {
    Engine& e = engine();
    if (!e.running || handle == 0 || handle > e.zones.size()) return nullptr;
    Zone& z = e.zones[handle - 1];
    return z.alive ? &z : nullptr;
}

/// Reuses the first dead record (the top of the free heap), else appends below the cap; the
/// handle (index + 1), 0 with one error line at the cap.
template <class T>
uint32_t createRecord(std::vector<T>& list, std::vector<uint32_t>& freeHeap, uint32_t cap, const char* what) {
    // With handles 1, 2 and 3 made and then 2 and 1 freed, the next create returns 1. The cap is
    // not tested here because reuse does not grow the list.
    if (!freeHeap.empty()) {
        std::pop_heap(freeHeap.begin(), freeHeap.end(), std::greater<>());
        const uint32_t i = freeHeap.back();
        freeHeap.pop_back();
        // Resets the whole record, so nothing set on the previous owner (pose, params, voice list)
        // leaks into the new one.
        list[i] = T{};
        list[i].alive = true;
        return i + 1;
    }
    if (list.size() >= cap) {
        pkgLogf(3, "[audio] %u %ss exist, at most %u", uint32_t(list.size()), what, cap);
        return 0;
    }
    // May reallocate the list, so a Source or Zone pointer must not be held across a create.
    list.emplace_back();
    list.back().alive = true;
    return uint32_t(list.size());
}

void freeRecord(std::vector<uint32_t>& freeHeap, uint32_t handle) {
    freeHeap.push_back(handle - 1);
    std::push_heap(freeHeap.begin(), freeHeap.end(), std::greater<>());
}

// Degrees limited to 0..360, then turned into radians: -10 gives 0 and 400 gives a full turn.
float coneAngle(float degrees) { return (degrees < 0.0f ? 0.0f : std::min(degrees, 360.0f)) * kDegToRad; }

// Turns an occlusion of 0..1 into a low-pass cutoff and a volume factor. The cutoff falls evenly
// in pitch rather than in hertz: about 20000 Hz at 0, 4000 Hz at 0.5 and 800 Hz at 1. The gain
// falls in a straight line from 1 to 0.25, so 0.5 gives 0.625.
void applyOcclusion(uint32_t slot, float x) {
    Engine& e = engine();
    x = std::clamp(x, 0.0f, 1.0f);
    Voice& v = e.voices[slot];
    VoiceShared& s = e.mixer->voice(slot);
    const float cutoff = x < 0.001f ? 20000.0f : std::exp(9.903487f - 3.2188754f * x);
    s.cutoffTarget.store(cutoff, std::memory_order_relaxed);
    v.occlusionGain = 1.0f - 0.75f * x;
    // The mixer sees one volume, the product of the voice's own and the occlusion gain. Storing
    // v.volume alone would undo the occlusion until the next call.
    s.volume.store(v.volume * v.occlusionGain, std::memory_order_relaxed);
}

void applyToVoices(uint32_t handle) {
    Source* s = sourceAt(handle);
    if (!s) return;
    for (uint16_t slot : s->voices) applySource(slot);
}

// For listener changes, which affect the spatial voices of every source at once; a change to one
// source goes through applyToVoices() instead.
void applyAllSpatial() {
    Engine& e = engine();
    for (uint32_t slot = 0; slot < e.voices.size(); ++slot) {
        const Voice& v = e.voices[slot];
        if (v.active && v.spatial && v.source) applySource(slot);
    }
}

void resetListener() {
    Engine& e = engine();
    e.listener = Listener{};
    e.listenerZone = 0;
    e.listenerZoneWeight = 0.0f;
}

}  // namespace

Source* sourceAt(uint32_t handle) {
    Engine& e = engine();
    if (!e.running || handle == 0 || handle > e.sources.size()) return nullptr;
    Source& s = e.sources[handle - 1];
    return s.alive ? &s : nullptr;
}

bool sourceAlive(uint32_t source) { return sourceAt(source) != nullptr; }

// Entry 9 of the params holds the bus as a float. It is range-checked before the cast and then
// truncated, so 3.7 gives bus 3, while -1 or 16 falls back to bus 1.
int sourceDefaultBus(uint32_t source) {
    const Source* s = sourceAt(source);
    if (!s) return 1;
    const float b = s->params[9];
    return b >= 0.0f && b < 16.0f ? int(b) : 1;
}

// An estimate from distance alone: it always uses the inverse law and leaves out the source's
// model, maximum distance and cone. With a minimum of 1, a source 4 away gives 0.25. A voice that
// is not spatial, or whose source is gone, counts as 1.
float sourceGain(const Voice& v) {
    if (!v.spatial || !v.source) return 1.0f;
    const Source* s = sourceAt(v.source);
    if (!s) return 1.0f;
    const float m = std::max(s->params[0], 0.01f);
    const float* l = engine().listener.position;
    const float d[3] = {s->position[0] - l[0], s->position[1] - l[1], s->position[2] - l[2]};
    const float dist = length(d);
    return dist > m ? m / dist : 1.0f;
}

// Links the voice to the source, then brings it up to date at once. The occlusion is taken at its
// current eased value, because updateOcclusion() skips a source that already sits at its target
// and would never pass the value on to a new voice.
void sourceAttachVoice(uint32_t source, uint32_t slot) {
    Source* s = sourceAt(source);
    if (!s) return;
    s->voices.push_back(uint16_t(slot));
    applySource(slot);
    applyOcclusion(slot, s->occlusion);
}

void sourceDropVoice(uint32_t source, uint32_t slot) {
    Source* s = sourceAt(source);
    if (!s) return;
    std::erase(s->voices, uint16_t(slot));
}

// Forgets the voices without stopping them. While the record stays dead, applySource() finds no
// source for such a voice and returns early, so the mixer keeps the last gains and pitch stored
// for it.
void sourceRelease(uint32_t source) {
    Source* s = sourceAt(source);
    if (!s) return;
    s->voices.clear();
    s->alive = false;
    freeRecord(engine().freeSources, source);
}

// Works out everything from the current source and listener state, with nothing carried over from
// the last call, so it can be repeated after any change. It needs a live mixer and a valid slot; a
// voice without a living source is left as it is.
void applySource(uint32_t slot) {
    Engine& e = engine();
    const Voice& v = e.voices[slot];
    VoiceShared& shared = e.mixer->voice(slot);
    const Source* s = v.spatial ? sourceAt(v.source) : nullptr;
    if (!s) return;
    const float* p = s->params;
    const Listener& l = e.listener;

    // Distance gain, the distance clamped to [min, max].
    const float minD = std::max(p[0], 0.01f);
    // Keeping the maximum at or above the minimum gives the clamp below a valid range, and the
    // floor of 0.01 on the minimum keeps the division by distance away from zero.
    const float maxD = std::max(std::max(p[1], 0.1f), minD);
    int model = int(p[2]);
    if (model < 0 || model > 3) model = 1;
    const float rel[3] = {l.position[0] - s->position[0], l.position[1] - s->position[1],
                          l.position[2] - s->position[2]};  // source -> listener
    const float d = length(rel);
    const float dc = std::clamp(d, minD, maxD);
    float gain = 1.0f;
    // Models 1 and 3 share the inverse law, 2 is a straight line, and 0 leaves the gain at 1. With
    // min 1 and max 50, a distance of 10 gives 0.1 by the inverse law and about 0.82 by the line.
    // Beyond 50 the inverse law holds at 0.02, while the line has reached 0.
    if (model == 1 || model == 3) gain = minD / dc;
    else if (model == 2) gain = maxD > minD ? 1.0f - (dc - minD) / (maxD - minD) : 1.0f;

    // Cone: the angle between the source's direction and the way to the listener.
    const float inner = coneAngle(p[3]);
    // With outer never below inner, the blend further down is reached only when outer is strictly
    // larger, so its divisor cannot be zero.
    const float outer = std::max(coneAngle(p[4]), inner);
    const float outerGain = std::clamp(p[5], 0.0f, 1.0f);
    float dir[3] = {s->direction[0], s->direction[1], s->direction[2]};
    normalise(dir);
    // Skipped when the listener sits on the source, where no angle exists, and for a full-circle
    // inner cone, which covers every direction.
    if (d > 0.0001f && inner < 6.2831f) {
        // Rounding can push the cosine just past 1, for which acos would return NaN.
        const float cosA = std::clamp(dot(dir, rel) / d, -1.0f, 1.0f);
        const float a = std::acos(cosA);
        float cone = 1.0f;
        if (a > outer / 2.0f) cone = outerGain;
        else if (a > inner / 2.0f) {
            // Linear from 1 at the inner edge to outerGain at the outer edge. The params are full
            // angles, hence the halves: with inner 90, outer 180 and outerGain 0.2, a listener
            // 67.5 degrees off axis is halfway between 45 and 90 and gets 0.6.
            cone = 1.0f + (outerGain - 1.0f) * (a - inner / 2.0f) / (outer / 2.0f - inner / 2.0f);
        }
        gain *= cone;
    }

    // Doppler along the line between them.
    float pitch = 1.0f;
    const float factor = std::clamp(p[6], 0.0f, 1.0f) * e.dopplerScale;
    if (factor > 0.0f && d > 0.0001f) {
        const float limit = kSpeedOfSound / factor;
        // rel points from source to listener, so a positive vl means the listener is moving away
        // and a positive vs means the source is closing in. With factor 1, a source approaching at
        // 34.33 gives 343.3 / 308.97, about 1.11; a listener receding at that speed gives 0.9.
        const float vl = std::min(dot(rel, l.velocity) / d, limit);
        const float vs = std::min(dot(rel, s->velocity) / d, limit);
        const float den = kSpeedOfSound - factor * vs;
        // At the speed limit the divisor reaches zero, so the pitch goes straight to the ceiling
        // of 16 instead of dividing.
        pitch = den > 0.0f ? (kSpeedOfSound - factor * vl) / den : 16.0f;
        pitch = std::clamp(pitch, 0.01f, 16.0f);
    }

    // Channels at 45 degrees either side of ahead; right = forward x up.
    const float f = v.binaural ? 0.0f : (p[7] < 0.0f ? 1.0f : 1.0f - std::min(p[7], 1.0f));
    float gl = 1.0f, gr = 1.0f;
    // Without directional panning both channels stay at 1 and carry just the distance and cone
    // gain. That is the case for binaural voices and for a blend param of 1 or more.
    if (d > 0.0001f && f > 0.0f) {
        float fwd[3] = {l.direction[0], l.direction[1], l.direction[2]};
        float up[3] = {l.up[0], l.up[1], l.up[2]};
        float right[3];
        cross(l.direction, l.up, right);
        normalise(fwd);
        normalise(up);
        normalise(right);
        const float to[3] = {-rel[0] / d, -rel[1] / d, -rel[2] / d};
        const float x = dot(to, right), z = dot(to, fwd);
        const float c45 = 0.70710678f;
        const float cosL = -x * c45 + z * c45, cosR = x * c45 + z * c45;
        // Each channel ranges from 0.2 facing away to 1 facing the sound, so neither goes silent.
        // A sound straight ahead gives about 0.88 in both; one directly to the right gives 0.88
        // right and 0.32 left.
        gl = 0.2f + 0.8f * (1.0f + cosL) / 2.0f;
        gr = 0.2f + 0.8f * (1.0f + cosR) / 2.0f;
        // Fades the directional gain towards 1 as f drops: at f = 0.5, a gain of 0.32 becomes
        // 0.66.
        gl = 1.0f + f * (gl - 1.0f);
        gr = 1.0f + f * (gr - 1.0f);
    }
    // Three independent relaxed stores: the mixer may pick up a new left gain with an old right
    // one for a block, so no value may rely on another having arrived.
    shared.spatialL.store(gain * gl, std::memory_order_relaxed);
    shared.spatialR.store(gain * gr, std::memory_order_relaxed);
    shared.doppler.store(pitch, std::memory_order_relaxed);
}

void updateOcclusion(float dt) {
    Engine& e = engine();
    // A full swing from 0 to 1 takes 0.1 seconds, so a dt of 0.016 moves at most 0.16. A dt of
    // zero or less jumps to the target at once.
    const float step = dt > 0.0f ? dt / 0.1f : 1.0f;
    for (Source& s : e.sources) {
        if (!s.alive || s.occlusion == s.occlusionTarget) continue;
        s.occlusion += std::clamp(s.occlusionTarget - s.occlusion, -step, step);
        // Snapping the last small gap makes the equality test above succeed, so a settled source
        // costs nothing on later calls.
        if (std::fabs(s.occlusionTarget - s.occlusion) < 0.001f) s.occlusion = s.occlusionTarget;
        for (uint16_t slot : s.voices) applyOcclusion(slot, s.occlusion);
    }
}

// Finds the zone the listener is in, then writes the reverb inputs of every living bus, including
// buses no zone touches, which is how a bus returns to its own settings after the listener leaves.
// Each living bus must already have its effect node in the mixer.
void updateZones() {
    Engine& e = engine();
    if (!e.running) return;
    const float* L = e.listener.position;
    uint32_t winner = 0;
    float best = 1e30f, depthOfWinner = 0.0f;
    for (size_t i = 0; i < e.zones.size(); ++i) {
        const Zone& z = e.zones[i];
        // A zone takes no part until caudZoneSetPose() has accepted a matrix for it.
        if (!z.alive || !z.posed) continue;
        float local[3];
        for (int r = 0; r < 3; ++r) {
            // The listener is brought into the zone's own space, where the box is axis-aligned and
            // centred on the origin, so rotation needs no further handling.
            local[r] = z.inverse[r * 3] * L[0] + z.inverse[r * 3 + 1] * L[1] +
                       z.inverse[r * 3 + 2] * L[2] + z.inverseT[r];
        }
        float depth, volume;
        if (z.sphere) {
            const float r = z.size[0] / 2.0f;
            const float sc = (z.scale[0] + z.scale[1] + z.scale[2]) / 3.0f;
            // The size is a diameter, and the average of the three scales stands in for a uneven
            // one. Multiplying by it turns the local depth back into world units, the units blend
            // is compared in.
            depth = (r - length(local)) * sc;
            volume = 4.18879f * (r * sc) * (r * sc) * (r * sc);
        } else {
            depth = 1e30f;
            volume = 1.0f;
            for (int a = 0; a < 3; ++a) {
                // Depth is the distance to the nearest face, negative outside. In an unscaled 10 x
                // 4 x 10 box with the listener at local (4, 0, 0), the faces are 1, 2 and 5 away,
                // so the depth is 1.
                depth = std::min(depth, (z.size[a] / 2.0f - std::fabs(local[a])) * z.scale[a]);
                volume *= z.size[a] * z.scale[a];
            }
        }
        // The smallest zone around the listener wins, so a small room inside a large hall takes
        // over. On equal volumes the lower index stays.
        if (depth > 0.0f && volume < best) {
            best = volume;
            winner = uint32_t(i + 1);
            depthOfWinner = depth;
        }
    }
    float weight = 0.0f;
    if (winner) {
        const Zone& z = e.zones[winner - 1];
        // The weight rises from the surface inwards: depth 1 with blend 2 gives 0.5, and anything
        // deeper than blend gives 1. A blend of zero or less applies the zone in full at once.
        weight = z.blend > 0.0f && depthOfWinner / z.blend <= 1.0f ? depthOfWinner / z.blend : 1.0f;
    }
    e.listenerZone = winner;
    e.listenerZoneWeight = weight;
    for (uint32_t b = 0; b < kBusCount; ++b) {
        const Bus& bus = e.buses[b];
        if (!bus.alive) continue;
        float v[5];
        const Zone* z = winner ? &e.zones[winner - 1] : nullptr;
        if (z && z->bus == b) {
            // Index 3, the wet level, is handled apart. A bus with its own reverb moves gradually
            // towards the zone's settings; one without takes the zone's character whole and fades
            // in through the wet level alone.
            for (int k : {0, 1, 2, 4}) {
                v[k] = bus.reverbOn ? bus.reverb[k] + (z->reverb[k] - bus.reverb[k]) * weight
                                    : z->reverb[k];
            }
            // With weight 0.5, a zone wet of 0.8 and a bus wet of 0.3, the result is 0.55 when the
            // bus has reverb on and 0.4 when it does not.
            v[3] = bus.reverbOn ? z->reverb[3] * weight + bus.reverb[3] * (1.0f - weight)
                                : z->reverb[3] * weight;
        } else {
            for (int k = 0; k < 5; ++k) v[k] = bus.reverb[k];
            if (!bus.reverbOn) v[3] = 0.0f;
        }
        BusFxParams& p = e.mixer->bus(b).fx->params;
        p.roomSize.store(std::clamp(v[0], 0.0f, 1.0f), std::memory_order_relaxed);
        p.damping.store(std::clamp(v[1], 0.0f, 1.0f), std::memory_order_relaxed);
        p.width.store(std::clamp(v[2], 0.0f, 1.0f), std::memory_order_relaxed);
        p.reverbWet.store(std::clamp(v[3], 0.0f, 1.0f), std::memory_order_relaxed);
        p.preDelay.store(std::clamp(v[4], 0.0f, 0.25f), std::memory_order_relaxed);
    }
}

void resetSpatial() {
    Engine& e = engine();
    e.sources.clear();
    e.zones.clear();
    e.freeSources.clear();
    e.freeZones.clear();
    e.dopplerScale = 1.0f;
    e.hrtfOn = false;
    e.maxBinaural = 16;
    resetListener();
    // Runs last, with the zone list already empty, so living buses fall back to their own reverb.
    // It does nothing when the engine is not running.
    updateZones();
}

}  // namespace audio

using namespace audio;

extern "C" {

uint32_t caudSourceCreate(void) {
    Engine& e = engine();
    return e.running ? createRecord(e.sources, e.freeSources, CAUD_MAX_SOURCES, "source") : 0;
}

// Entries past the tenth are ignored, and a non-finite value leaves the old one in place, so
// callers can pass a shorter array or skip an entry with NaN.
void caudSourceSetParams(uint32_t source, const float* values, uint32_t count) {
    Source* s = sourceAt(source);
    if (!s || !values) return;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 10); ++i) {
        if (std::isfinite(values[i])) s->params[i] = values[i];
    }
    applyToVoices(source);
    // Turning occlusion off only moves the target; updateOcclusion() then eases the muffling out.
    if (s->params[8] < 0.5f) s->occlusionTarget = 0.0f;
}

// Each of the three vectors is optional: a null or non-finite one keeps its previous value while
// the others still apply.
void caudSourceSetPose(uint32_t source, const float* position, const float* direction,
                       const float* velocity) {
    Source* s = sourceAt(source);
    if (!s) return;
    if (position && finite3(position)) std::copy_n(position, 3, s->position);
    if (direction && finite3(direction)) std::copy_n(direction, 3, s->direction);
    if (velocity && finite3(velocity)) std::copy_n(velocity, 3, s->velocity);
    applyToVoices(source);
}

// Stores the target only. Attached voices change when updateOcclusion() next runs.
void caudSourceSetOcclusion(uint32_t source, float occlusion) {
    Source* s = sourceAt(source);
    if (!s || !std::isfinite(occlusion)) return;
    s->occlusionTarget = std::clamp(occlusion, 0.0f, 1.0f);
}

int caudSourceOcclusionEnabled(uint32_t source) {
    const Source* s = sourceAt(source);
    return s && s->params[8] >= 0.5f ? 1 : 0;
}

uint32_t caudSourceVoices(uint32_t source) {
    const Source* s = sourceAt(source);
    return s ? uint32_t(s->voices.size()) : 0;
}

// Refreshes the voices but not the zone choice, which follows the new position at the next
// updateZones().
void caudListenerSetPose(const float* position, const float* direction, const float* worldUp,
                         const float* velocity) {
    Engine& e = engine();
    if (!e.running) return;
    Listener& l = e.listener;
    if (position && finite3(position)) std::copy_n(position, 3, l.position);
    if (direction && finite3(direction)) std::copy_n(direction, 3, l.direction);
    if (worldUp && finite3(worldUp)) std::copy_n(worldUp, 3, l.up);
    if (velocity && finite3(velocity)) std::copy_n(velocity, 3, l.velocity);
    applyAllSpatial();
}

void caudListenerSetDoppler(float scale) {
    Engine& e = engine();
    if (!e.running || !std::isfinite(scale)) return;
    e.dopplerScale = std::clamp(scale, 0.0f, 10.0f);
    applyAllSpatial();
}

// Reports what the last updateZones() found: the zone's handle, or 0 when the listener is in none.
uint32_t caudListenerZone(float* weight) {
    Engine& e = engine();
    if (weight) *weight = e.running ? e.listenerZoneWeight : 0.0f;
    return e.running ? e.listenerZone : 0;
}

uint32_t caudZoneCreate(void) {
    Engine& e = engine();
    return e.running ? createRecord(e.zones, e.freeZones, CAUD_MAX_ZONES, "zone") : 0;
}

// Shape 1 is a sphere, anything else a box. A sphere needs one size value and a box three; with
// fewer, or with non-finite ones, the former size stays. A bus that is out of range or not alive
// becomes bus 1.
void caudZoneSet(uint32_t zone, int32_t shape, const float* size, uint32_t sizeCount, uint32_t bus,
                 const float* reverb, uint32_t reverbCount, float blend) {
    Zone* z = zoneAt(zone);
    if (!z) return;
    Engine& e = engine();
    z->sphere = shape == 1;
    if (size && z->sphere && sizeCount >= 1 && std::isfinite(size[0])) {
        z->size[0] = z->size[1] = z->size[2] = size[0];
    } else if (size && !z->sphere && sizeCount >= 3 && finite3(size)) {
        std::copy_n(size, 3, z->size);
    }
    if (std::isfinite(blend)) z->blend = blend;
    z->bus = bus < kBusCount && e.buses[bus].alive ? bus : 1;
    if (reverb) {
        for (uint32_t i = 0; i < std::min<uint32_t>(reverbCount, 5); ++i) {
            if (std::isfinite(reverb[i])) z->reverb[i] = reverb[i];
        }
    }
    updateZones();
}

// Takes a 4x4 affine matrix and stores its inverse, so updateZones() needs no inversion. One
// non-finite element rejects the whole matrix, leaving the last good pose. The new pose counts
// from the next updateZones().
void caudZoneSetPose(uint32_t zone, const float* m) {
    Zone* z = zoneAt(zone);
    if (!z || !m) return;
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m[i])) return;
    }
    // Column-major: element (row r, column c) is m[c * 4 + r].
    auto a = [m](int r, int c) { return double(m[c * 4 + r]); };
    for (int c = 0; c < 3; ++c) {
        // The length of each column is the scale along that local axis, used later to turn local
        // depths into world units.
        z->scale[c] = float(std::sqrt(a(0, c) * a(0, c) + a(1, c) * a(1, c) + a(2, c) * a(2, c)));
    }
    double det = a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                 a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                 a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
    if (std::fabs(det) < 1e-12) det = 1e-12;
    const double inv[9] = {
        (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) / det, (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det,
        (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det, (a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2)) / det,
        (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det, (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det,
        (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) / det, (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det,
        (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det};
    for (int i = 0; i < 9; ++i) z->inverse[i] = float(inv[i]);
    for (int r = 0; r < 3; ++r) {
        // Inverse translation is minus the inverse 3x3 times the position. With scale 2 and x =
        // 10, the inverse is 0.5 and this term -5, so a listener at x = 12 lands at local 1.
        z->inverseT[r] = float(-(inv[r * 3] * m[12] + inv[r * 3 + 1] * m[13] + inv[r * 3 + 2] * m[14]));
    }
    z->posed = true;
}

void caudZoneDestroy(uint32_t zone) {
    Zone* z = zoneAt(zone);
    if (!z) return;
    // Marked dead before updateZones() runs, so the search below cannot pick this zone again and
    // its reverb leaves the bus right away.
    z->alive = false;
    freeRecord(engine().freeZones, zone);
    updateZones();
}

}  // extern "C"
