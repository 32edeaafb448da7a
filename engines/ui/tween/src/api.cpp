// The engine's state object and its control and query entry points.
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zerevo {

// The one state object behind all entry points, constructed on the first call that needs it.
Engine& engine() {
    static Engine e;
    return e;
}

// Null covers unknown ids and also removed tweens, because remove takes the entry out of the map
// at once.
Animation* find(uint32_t id) {
    Engine& e = engine();
    const auto it = e.anims.find(id);
    return it == e.anims.end() ? nullptr : it->second.get();
}

void remove(Animation& a) {
    Engine& e = engine();
    const auto it = e.anims.find(a.id);
    if (it == e.anims.end()) return;
    a.removed = true;
    e.graveyard.push_back(std::move(it->second));
    e.anims.erase(it);
    ++e.removedInOrder;
}

// Cleanup waits for the outermost scope: an entry point called from a host callback leaves depth
// above 0 and returns early, so tweens in use further up the stack are not freed.
CallScope::~CallScope() {
    Engine& e = engine();
    if (--e.depth > 0 || e.graveyard.empty()) return;
    std::vector<uint64_t> keys;
    for (const auto& a : e.graveyard)
        for (const Track& t : a->tracks) keys.push_back(targetKey(t.targetKind, t.targetIndex));
    // Sorting and deduplicating means each target's bucket is filtered once, however many removed
    // tracks pointed at it.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const uint64_t k : keys) {
        const auto it = e.byTarget.find(k);
        if (it == e.byTarget.end()) continue;
        // The references must go before the graveyard is cleared, because r.anim would dangle
        // afterwards.
        std::erase_if(it->second, [](const TrackRef& r) { return r.anim->removed; });
        if (it->second.empty()) e.byTarget.erase(it);
    }
    e.graveyard.clear();
    // Stale ids are swept when they exceed half of the list, which spreads the cost over many
    // removals. With 10 ids, 5 removals leave it alone (10 > 10 is false) and the sixth triggers
    // the sweep.
    if (e.removedInOrder * 2 > e.order.size()) {
        std::erase_if(e.order, [&](uint32_t id) { return !e.anims.count(id); });
        e.removedInOrder = 0;
    }
}

namespace {

// What playing and seeking share: host-held tracks come back, keys are captured, and this tween
// takes its properties over from older ones.
void startAt(Animation& a) {
    releaseAll(a, ZEREVO_RELEASE_STOPPED);
    capture(a);
    takeOver(a);
}

}  // namespace
}  // namespace zerevo

using namespace zerevo;

extern "C" {

void zerevoSetHost(const ZerevoHost* host) { engine().host = host ? *host : ZerevoHost{}; }

bool zerevoExists(uint32_t id) { return find(id) != nullptr; }

void zerevoPlay(uint32_t id) {
    CallScope scope;
    Animation* a = find(id);
    if (!a) return;
    startAt(*a);
    a->playing = true;
    // The clock runs from minus the delay up to 0, so a delay of 200 starts at -200. The getters
    // clamp this negative part to 0.
    a->time = -a->delay;
    a->lastCallTime = -1;
    // zerevoCurrentValue ignores tracks that are not marked written, so clearing the flag keeps
    // values of an earlier run from being reported as current.
    for (Track& t : a->tracks) t.written = false;
    fireCalls(*a, -1, 0);
    a->lastCallTime = 0;
    pose(*a, 0, false);
    offerClaims(*a);
}

// Leaves the clock untouched, so zerevoResume continues from the same point. Tracks held by the
// host are taken back.
void zerevoPause(uint32_t id) {
    CallScope scope;
    if (Animation* a = find(id)) {
        a->playing = false;
        releaseAll(*a, ZEREVO_RELEASE_STOPPED);
    }
}

// Only the flag changes: unlike zerevoPlay, this neither resets the clock nor captures keys nor
// offers claims.
void zerevoResume(uint32_t id) {
    if (Animation* a = find(id)) a->playing = true;
}

void zerevoCancel(uint32_t id) {
    CallScope scope;
    if (Animation* a = find(id)) {
        releaseAll(*a, ZEREVO_RELEASE_STOPPED);
        remove(*a);
    }
}

void zerevoFinish(uint32_t id) {
    CallScope scope;
    if (Animation* a = find(id)) finish(*a, std::nullopt);
}

// Moves the clock without changing whether the tween plays. The time counts from the end of the
// delay, so a seek to 0 or later skips any delay still running.
void zerevoSeek(uint32_t id, float time) {
    CallScope scope;
    Animation* a = find(id);
    if (!a) return;
    startAt(*a);
    float t = std::fmax(time, 0.0f);  // NaN becomes 0
    // Bounded tweens stop at their total length: 3 iterations with a cycle length of 500 turn a
    // seek to 2000 into 1500. A negative iteration count has no upper limit.
    if (a->iterations >= 0) t = std::fmin(t, static_cast<float>(a->iterations) * cycleLength(*a));
    // An infinite time survives the clamp when the tween is unbounded, and it would leave no
    // usable local time, so it restarts at 0.
    if (!std::isfinite(t)) t = 0;
    a->time = t;
    const float local = localTime(*a, t);
    // A negative lastCallTime means that no call position has been recorded yet, so the range then
    // starts at -1, below time 0.
    fireCalls(*a, a->lastCallTime >= 0 ? a->lastCallTime : -1.0f, local);
    a->lastCallTime = local;
    pose(*a, local, false);
}

void zerevoSetRate(uint32_t id, float rate) {
    CallScope scope;
    Animation* a = find(id);
    if (!a) return;
    // A claim carries the rate it was offered with, so a changed rate takes the tracks back from
    // the host. Setting the same rate again leaves them there.
    if (rate != a->rate || std::isnan(rate) || std::isnan(a->rate)) releaseAll(*a, ZEREVO_RELEASE_STOPPED);
    a->rate = rate;
}

float zerevoGetTime(uint32_t id) {
    const Animation* a = find(id);
    // The negated comparison also catches a NaN duration, which `a->duration <= 0` would let
    // through.
    if (!a || !(a->duration > 0)) return 0;
    return localTime(*a, std::max(a->time, 0.0f));
}

float zerevoGetElapsed(uint32_t id) {
    const Animation* a = find(id);
    return a ? std::max(a->time, 0.0f) : 0.0f;
}

bool zerevoIsPlaying(uint32_t id) {
    const Animation* a = find(id);
    return a && a->playing;
}

void zerevoCancelTarget(uint32_t targetKind, uint32_t targetIndex) {
    CallScope scope;
    Engine& e = engine();
    const auto it = e.byTarget.find(targetKey(targetKind, targetIndex));
    if (it == e.byTarget.end()) return;
    std::vector<TrackRef>& bucket = it->second;
    // Host callbacks may create tweens, so the bucket is indexed and its size read anew on each
    // pass. It cannot shrink meanwhile, as entries are erased when the outermost scope closes.
    for (size_t i = 0; i < bucket.size(); ++i) {
        Animation& a = *bucket[i].anim;
        if (a.removed) continue;
        Track& t = a.tracks[bucket[i].track];
        // The track is marked and not erased, because TrackRefs address tracks by index and
        // erasing one would shift the others.
        t.dropped = true;
        release(a, t, ZEREVO_RELEASE_SUPERSEDED, true);
    }
}

bool zerevoTargetHeld(uint32_t targetKind, uint32_t targetIndex) {
    const Engine& e = engine();
    const auto it = e.byTarget.find(targetKey(targetKind, targetIndex));
    if (it == e.byTarget.end()) return false;
    // Removed tweens can remain in the bucket until the outermost scope closes, so a non-empty
    // bucket alone proves nothing.
    return std::any_of(it->second.begin(), it->second.end(), [](const TrackRef& r) { return !r.anim->removed; });
}

void zerevoTick(float step, float scaledStep) {
    CallScope scope;
    tick(step, scaledStep);
}

int zerevoPollEvents(ZerevoEvent* out, int max) {
    Engine& e = engine();
    if (!out || max <= 0) return 0;
    int n = 0;
    while (n < max && !e.events.empty()) {
        out[n++] = e.events.front();
        e.events.pop_front();
    }
    return n;
}

int zerevoCount(void) { return static_cast<int>(engine().anims.size()); }

bool zerevoCurrentValue(uint32_t targetKind, uint32_t targetIndex, const char* property, int valueKind, float* out,
                        int lanes) {
    if (!property || !out) return false;
    Engine& e = engine();
    const auto it = e.byTarget.find(targetKey(targetKind, targetIndex));
    if (it == e.byTarget.end()) return false;
    const std::vector<TrackRef>& bucket = it->second;
    // Newest tween first; inside it, its tracks in order.
    const Track* best = nullptr;
    const Animation* bestAnim = nullptr;
    // The walk goes backwards and a later match overwrites an earlier one, so if tracks 0 and 2 of
    // the same tween match, track 0 wins. Reaching another tween after a match ends the search,
    // which relies on a tween's entries being adjacent.
    for (size_t i = bucket.size(); i-- > 0;) {
        const Animation& a = *bucket[i].anim;
        if (bestAnim && &a != bestAnim) break;
        if (a.removed) continue;
        const Track& t = a.tracks[bucket[i].track];
        if (t.dropped || !t.written || t.valueKind != valueKind || t.lanes != lanes ||
            std::strcmp(a.property(t), property) != 0)
            continue;
        best = &t, bestAnim = &a;
    }
    if (!best) return false;
    std::copy(best->current.begin(), best->current.begin() + std::min<size_t>(best->current.size(), static_cast<size_t>(std::max(lanes, 0))), out);
    return true;
}

int zerevoSampleTrack(uint32_t id, uint32_t track, int count, float* out) {
    Animation* a = find(id);
    // At least two points are required because the spacing divides by count - 1.
    if (!a || track >= a->tracks.size() || !out || count <= 1) return 0;
    Track& t = a->tracks[track];
    if (t.valueKind == kind::Text || t.valueKind == kind::TextToResolve) return 0;
    const size_t lanes = static_cast<size_t>(t.lanes);
    for (int i = 0; i < count; ++i) {
        // Both ends are included: delay 100, duration 400 and 5 points give 100, 200, 300, 400 and
        // 500.
        const float x = t.delay + t.duration * static_cast<float>(i) / static_cast<float>(count - 1);
        const std::vector<float>& v = evaluate(*a, t, x);
        std::copy(v.begin(), v.end(), out + static_cast<size_t>(i) * lanes);
    }
    return t.lanes;
}

void zerevoStats(int out[4]) {
    if (!out) return;
    Engine& e = engine();
    int tracks = 0;
    for (const auto& [id, a] : e.anims)
        for (const Track& t : a->tracks) tracks += t.dropped ? 0 : 1;
    out[0] = static_cast<int>(e.anims.size());
    out[1] = tracks;
    out[2] = e.statWrites;
    out[3] = e.statSkipped;
    // Reading resets the counters, so two callers polling separately would each see part of the
    // writes.
    e.statWrites = e.statSkipped = 0;
}

void zerevoReset(void) {
    CallScope scope;
    Engine& e = engine();
    // Pointers are gathered first because remove erases from e.anims, which would break a loop
    // over that map. They stay valid here, since the scope frees the tweens at the end.
    std::vector<Animation*> all;
    for (const auto& [id, a] : e.anims) all.push_back(a.get());
    for (Animation* a : all) {
        for (Track& t : a->tracks) release(*a, t, ZEREVO_RELEASE_SUPERSEDED, false);
        remove(*a);
    }
    e.events.clear();
}

}  // extern "C"
