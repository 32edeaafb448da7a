// Playback: the clock, call events, capture, take-over, the pose of each channel, evaluation and
// interpolation by value kind, shadow padding and host claims.
#include "easing.h"
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zerevo {
namespace {

// Moves live tweens along their clocks and turns clock positions into lane values for the host.
// tick advances a clock, folds it into a local time, queues the call events passed on the way and
// lets pose pick one track per channel, evaluate it and write changed results. capture has to come
// before evaluation, because it fills keys that arrived without a value. takeOver and offerClaims
// settle who drives a property, and finish closes a tween. These steps share the track's current,
// written, claimed and dropped state.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

float lane(const std::vector<float>& v, size_t i) { return i < v.size() ? v[i] : 0.0f; }

bool isTextKind(int k) { return k == kind::Text || k == kind::TextToResolve; }

// The ends are settled here because the easing functions expect u strictly inside 0..1. Unknown
// ease numbers, such as the -1 build stores for an unreadable one, run linearly.
float easeAt(const Key& k, float u) {
    const auto ease = static_cast<Ease>(k.ease);
    // A steps easing with second parameter 1 has already taken its first step here: params 4 and 1
    // give 0.25 at u = 0.
    if (u <= 0.0f) return ease == Ease::Steps && k.params[1] == 1.0f ? 1.0f / stepCount(k.params[0]) : 0.0f;
    if (u >= 1.0f) return 1.0f;
    switch (ease) {
    case Ease::Named: return easeNamed(static_cast<int>(intOf(k.params[0], -1, 1 << 30).value_or(0)), u);
    case Ease::Bezier: return easeBezier(k.params, u);
    case Ease::Steps: return easeSteps(k.params, u);
    case Ease::Sampled: return k.curve ? easeSampled(k.curve, u) : u;
    default: return u;
    }
}

void slerp(const std::vector<float>& a, const std::vector<float>& b, size_t at, float t, float* out) {
    float qa[4], qb[4];
    float dot = 0;
    for (size_t i = 0; i < 4; ++i) {
        qa[i] = lane(a, at + i), qb[i] = lane(b, at + i);
        dot += qa[i] * qb[i];
    }
    // q and -q are the same rotation, so flipping one side takes the shorter arc.
    if (dot < 0) {
        for (float& v : qb) v = -v;
        dot = -dot;
    }
    float wa = 1.0f - t, wb = t;
    // Nearly equal rotations keep the linear weights, since sin(theta) would be a divisor close to
    // zero.
    if (1.0f - dot > 1e-6f) {
        const float theta = std::acos(std::fmin(dot, 1.0f));
        const float s = std::sin(theta);
        wa = std::sin((1.0f - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    float len2 = 0;
    for (size_t i = 0; i < 4; ++i) {
        out[i] = wa * qa[i] + wb * qb[i];
        len2 += out[i] * out[i];
    }
    if (len2 > 0) {
        const float inv = 1.0f / std::sqrt(len2);
        for (size_t i = 0; i < 4; ++i) out[i] *= inv;
    }
}

void interpolate(const Track& t, const Key& k0, const Key& k1, float e, std::vector<float>& out) {
    const std::vector<float>& a = k0.values;
    const std::vector<float>& b = k1.values;
    const size_t n = out.size();
    const auto linear = [&](size_t from, size_t to) {
        for (size_t i = from; i < std::min(to, n); ++i) out[i] = lane(a, i) + (lane(b, i) - lane(a, i)) * e;
    };
    const auto jump = [&] {
        const std::vector<float>& src = e < 1.0f ? a : b;
        for (size_t i = 0; i < n; ++i) out[i] = lane(src, i);
    };
    switch (t.valueKind) {
    case kind::Transform2D: {
        linear(0, n);
        if (n > 2) {
            float d = lane(b, 2) - lane(a, 2);
            // Lane 2 is an angle in radians. From 3 to -3 the raw difference is -6; the remainder
            // makes it about 0.283, so halfway gives about 3.14 instead of 0.
            if (std::fabs(d) > kPi) d = std::remainder(d, kTwoPi);  // the short way round
            out[2] = lane(a, 2) + d * e;
        }
        break;
    }
    case kind::Quaternion:
        if (n >= 4) slerp(a, b, 0, e, out.data());
        break;
    case kind::Text:
    case kind::TextToResolve:
        if (n > 0) out[0] = lane(e < 1.0f ? a : b, 0);
        break;
    case kind::Transform3D:
        linear(0, 3);
        if (n >= 7) slerp(a, b, 3, e, out.data() + 3);
        linear(7, 10);
        break;
    case kind::Shadow:
        // Lane 8 of a layer is a flag split at 0.5. It has no in-between state, so one differing
        // layer makes the whole list switch at once.
        for (size_t i = 8; i < n; i += 9) {
            if ((lane(a, i) >= 0.5f) != (lane(b, i) >= 0.5f)) return jump();
        }
        linear(0, n);
        break;
    default:
        linear(0, n);
    }
}

// The lane count a value record carries: for shadow lists the layers of the key last evaluated,
// without trailing invisible layers.
int recordLanes(const Track& t, const float* lanes) {
    int n = t.lanes;
    if (t.valueKind != kind::Shadow || t.segment < 0 || static_cast<size_t>(t.segment) >= t.keys.size()) return n;
    n = std::min(t.keys[static_cast<size_t>(t.segment)].layers * 9, t.lanes);
    while (n >= 9) {
        const float* l = lanes + n - 9;
        // Lanes 4, 5, 6 and 8 are not tested, because padShadow may fill them in layers that are
        // otherwise zero. A key with 2 layers starts at 18 and drops to 9 if its second layer is
        // invisible.
        if (l[0] != 0 || l[1] != 0 || l[2] != 0 || l[3] != 0 || l[7] != 0) break;
        n -= 9;
    }
    return n;
}

ZerevoValue record(const Animation& a, const Track& t, const float* lanes, int count) {
    ZerevoValue v{};
    v.tweenId = a.id;
    v.targetKind = t.targetKind;
    v.targetIndex = t.targetIndex;
    v.property = a.property(t);
    v.valueKind = t.valueKind;
    v.unit = a.unit(t);
    v.lanes = lanes;
    v.laneCount = count;
    if (isTextKind(t.valueKind) && lanes && count > 0) {
        const auto i = intOf(lanes[0], 0, static_cast<int64_t>(a.strings.size()) - 1);
        if (i) v.text = a.strings[static_cast<size_t>(*i)].c_str();
    }
    return v;
}

void writeCurrent(const Animation& a, const Track& t) {
    Engine& e = engine();
    const ZerevoValue v = record(a, t, t.current.data(), recordLanes(t, t.current.data()));
    e.host.write(e.host.user, &v);
    ++e.statWrites;
}

// Prefers the started track with the latest delay, a tie going to the later entry; before one has
// started, the smallest delay wins. With delays 0, 2 and 5, local 3 picks delay 2. Returns -1 when
// no undropped track is left.
int chooseTrack(const Animation& a, const std::vector<int>& channel, float local) {
    int started = -1, first = -1;
    for (const int i : channel) {
        const Track& t = a.tracks[static_cast<size_t>(i)];
        if (t.dropped) continue;
        if (t.delay <= local && (started < 0 || t.delay >= a.tracks[static_cast<size_t>(started)].delay)) started = i;
        if (first < 0 || t.delay < a.tracks[static_cast<size_t>(first)].delay) first = i;
    }
    return started >= 0 ? started : first;
}

}  // namespace

// One alternating iteration is the way there and back, so duration 2 gives a cycle of 4. A single
// iteration ignores yoyo.
float cycleLength(const Animation& a) {
    if (!(a.duration > 0)) return 0;
    return a.yoyo && a.iterations != 1 ? 2 * a.duration : a.duration;
}

float localTime(const Animation& a, float t) {
    const float d = a.duration;
    if (!(d > 0)) return 0;
    const bool alternating = a.yoyo && a.iterations != 1;
    const float cycle = cycleLength(a);
    float local = std::fmod(t, cycle);
    // At the exact end fmod would give 0. The full cycle keeps a plain repeat at its duration,
    // while the fold below still returns an alternating one to 0.
    if (a.iterations > 0 && t > 0 && t >= static_cast<float>(a.iterations) * cycle) local = cycle;
    if (alternating && local > d) local = 2 * d - local;
    return local;
}

// The range leaves out its start and includes its end, so adjoining ranges queue nothing twice:
// with calls at 0, 1 and 2, going from -1 to 1 queues the first two, and 1 to 2 the last. Starting
// at -1 lets a call at 0 fire.
void fireCalls(Animation& a, float from, float to) {
    if (a.callOrder.empty() || from == to) return;
    Engine& e = engine();
    if (to > from) {
        for (const uint32_t i : a.callOrder) {
            const float c = a.callTimes[i];
            if (from < c && c <= to) e.events.push_back({a.id, ZEREVO_EVENT_CALL, static_cast<int>(i)});
        }
    } else {
        for (auto it = a.callOrder.rbegin(); it != a.callOrder.rend(); ++it) {
            const float c = a.callTimes[*it];
            if (to <= c && c < from) e.events.push_back({a.id, ZEREVO_EVENT_CALL, static_cast<int>(*it)});
        }
    }
}

// Brings the keys to one lane count so that layers blend pairwise. Each key's layers field keeps
// its unpadded count, so capture can run this again after a read.
void padShadow(Track& t) {
    int m = 0;
    for (const Key& k : t.keys) m = std::max(m, k.layers);
    m = std::min(m, ZEREVO_MAX_SHADOW_LANES / 9);
    t.lanes = 9 * m;
    const size_t n = t.keys.size();
    for (size_t i = 0; i < n; ++i) {
        Key& k = t.keys[i];
        k.values.resize(static_cast<size_t>(t.lanes), 0.0f);
        for (int layer = std::max(k.layers, 0); layer < m; ++layer) {
            float* l = k.values.data() + layer * 9;
            std::fill(l, l + 9, 0.0f);
            if (n < 2) continue;
            // A padded layer is zero except for lanes 4, 5, 6 and 8, taken from the nearest key
            // that has the layer itself, the later one at equal distance. Sharing the flag in lane
            // 8 avoids a needless jump in interpolate.
            for (size_t d = 1; d < n; ++d) {
                const Key* donor = nullptr;
                if (i + d < n && t.keys[i + d].layers > layer) donor = &t.keys[i + d];
                else if (i >= d && t.keys[i - d].layers > layer) donor = &t.keys[i - d];
                if (!donor) continue;
                for (const int c : {4, 5, 6, 8}) l[c] = lane(donor->values, static_cast<size_t>(layer * 9 + c));
                break;
            }
        }
    }
}

// Asks the host for missing key values. The flag is set before the first host call, so a nested
// call returns at once.
void capture(Animation& a) {
    if (a.captured) return;
    a.captured = true;
    Engine& e = engine();
    for (Track& t : a.tracks) {
        const bool shadow = t.valueKind == kind::Shadow;
        for (size_t i = 0; i < t.keys.size(); ++i) {
            Key& k = t.keys[i];
            if (k.hasValue) continue;
            const int want = shadow ? ZEREVO_MAX_SHADOW_LANES : t.lanes;
            k.values.assign(static_cast<size_t>(want), 0.0f);
            bool ok = false;
            if (e.host.read && !isTextKind(t.valueKind)) {
                ZerevoValue v = record(a, t, nullptr, want);
                const int r = e.host.read(e.host.user, &v, k.values.data());
                if (shadow) {
                    // For shadows the result is a lane count and 0 is a valid empty list; for
                    // other kinds 0 means failure.
                    ok = r >= 0 && r % 9 == 0 && r <= ZEREVO_MAX_SHADOW_LANES;
                    if (ok) k.values.resize(static_cast<size_t>(r)), k.layers = r / 9;
                } else {
                    ok = r != 0;
                }
            }
            if (!ok) {
                // The next key with a value is preferred. The key before is the fallback and is
                // already filled, because keys are handled in order.
                const Key* from = nullptr;
                for (size_t j = i + 1; j < t.keys.size() && !from; ++j)
                    if (t.keys[j].hasValue) from = &t.keys[j];
                if (!from && i > 0) from = &t.keys[i - 1];
                if (from) {
                    k.values = from->values;
                    k.layers = from->layers;
                } else if (shadow) {
                    k.values.clear();
                    k.layers = 0;
                }
            }
            k.hasValue = true;
        }
        if (shadow) padShadow(t);
    }
}

// Drops tracks of other tweens that drive the same property of the same target. A claimed one is
// released with its current value, and a committing one still delivers its last key.
void takeOver(Animation& a) {
    Engine& e = engine();
    for (const Track& mine : a.tracks) {
        if (mine.dropped) continue;
        const auto it = e.byTarget.find(targetKey(mine.targetKind, mine.targetIndex));
        if (it == e.byTarget.end()) continue;
        std::vector<TrackRef>& bucket = it->second;  // host callbacks may append: index it
        for (size_t i = 0; i < bucket.size(); ++i) {
            Animation& other = *bucket[i].anim;
            if (&other == &a || other.removed) continue;
            Track& old = other.tracks[bucket[i].track];
            if (old.dropped || old.targetKind == kScriptValueTarget ||
                std::strcmp(other.property(old), a.property(mine)) != 0)
                continue;
            // Set before the callbacks, so a nested call that meets this track skips it.
            old.dropped = true;
            release(other, old, ZEREVO_RELEASE_SUPERSEDED, true);
            if (e.host.commit && old.commit && !old.keys.empty() && old.keys.back().hasValue) {
                const Key& last = old.keys.back();
                int count = std::min(static_cast<int>(last.values.size()), old.lanes);
                if (old.valueKind == kind::Shadow) count = std::min(last.layers * 9, count);
                const ZerevoValue v = record(other, old, last.values.data(), count);
                e.host.commit(e.host.user, &v);
            }
        }
    }
}

// Expects keys sorted by offset. The result refers to the track's scratch buffer, which the next
// call for that track overwrites. With delay 1 and duration 4, x = 2 gives p = 0.25.
const std::vector<float>& evaluate(const Animation& a, Track& t, float x) {
    float p;
    if (!(t.duration > 0)) {
        p = x >= t.delay ? 1.0f : 0.0f;
    } else {
        p = (x - t.delay) / t.duration;
        p = std::isnan(p) ? 0.0f : std::fmin(std::fmax(p, 0.0f), 1.0f);
    }
    std::vector<float>& out = t.scratch;
    out.resize(static_cast<size_t>(t.lanes), 0.0f);
    t.segment = -1;
    if (t.keys.empty()) return out;
    const auto take = [&](size_t k) {
        const std::vector<float>& v = t.keys[k].values;
        for (size_t i = 0; i < out.size(); ++i) out[i] = lane(v, i);
        t.segment = static_cast<int>(k);
        // Returning out itself would deduce a copy, and evaluate would then return a reference to
        // a temporary.
        return std::cref(out);
    };
    const size_t last = t.keys.size() - 1;
    if (p <= t.keys[0].offset || last == 0) return take(0);
    if (p >= t.keys[last].offset) return take(last);
    // Finds the first key beyond p, so keys sharing an offset form a hard cut: with offsets 0,
    // 0.5, 0.5 and 1, p = 0.5 starts from the second of the pair.
    size_t k1 = 1;
    while (k1 < last && !(t.keys[k1].offset > p)) ++k1;
    const Key& k0 = t.keys[k1 - 1];
    const Key& k1r = t.keys[k1];
    const float span = k1r.offset - k0.offset;
    const float u = span > 0 ? (p - k0.offset) / span : 1.0f;
    interpolate(t, k0, k1r, easeAt(k0, u), out);
    return out;
}

void pose(Animation& a, float local, bool final) {
    Engine& e = engine();
    if (!e.host.write) return;
    for (const std::vector<int>& channel : a.channels) {
        const int chosen = chooseTrack(a, channel, local);
        if (chosen < 0) continue;
        Track& t = a.tracks[static_cast<size_t>(chosen)];
        const std::vector<float>& lanes = evaluate(a, t, local);
        const bool unchanged = t.written && lanes == t.current;
        // A claimed track is still evaluated and remembered, so release has an up-to-date value to
        // write.
        if (t.claimed || unchanged) {
            t.current = lanes;
            t.written = true;
            ++e.statSkipped;
        } else {
            t.current = lanes;
            t.written = true;
            writeCurrent(a, t);
        }
        if (final && e.host.commit && t.commit) {
            const ZerevoValue v = record(a, t, t.current.data(), recordLanes(t, t.current.data()));
            e.host.commit(e.host.user, &v);
        }
    }
}

// Does nothing for an unclaimed track. The claim is cleared before the callbacks, and the value is
// written before the host hears of the release.
void release(Animation& a, Track& t, int reason, bool writeCurrentValue) {
    if (!t.claimed) return;
    t.claimed = false;
    Engine& e = engine();
    if (writeCurrentValue && e.host.write && t.written) writeCurrent(a, t);
    if (e.host.release) e.host.release(e.host.user, a.id, t.targetKind, t.targetIndex, a.property(t), reason);
}

void releaseAll(Animation& a, int reason) {
    for (Track& t : a.tracks) release(a, t, reason, true);
}

// Lets the host drive a track itself. Channels with several tracks are not offered, because
// chooseTrack may switch between them over time.
void offerClaims(Animation& a) {
    Engine& e = engine();
    if (!e.host.claim) return;
    for (const std::vector<int>& channel : a.channels) {
        if (channel.size() != 1) continue;
        Track& t = a.tracks[static_cast<size_t>(channel[0])];
        if (t.dropped || t.claimed || t.targetKind == kScriptValueTarget || isTextKind(t.valueKind) ||
            !(t.duration > 0) || t.keys.size() < 2)
            continue;
        const ZerevoClaim c{a.id, channel[0], t.targetKind, t.targetIndex, a.property(t), t.valueKind, a.unit(t),
                            t.lanes, a.delay + t.delay, t.duration, t.delay, a.duration, a.iterations,
                            a.yoyo ? 1 : 0, a.rate, a.timeBase};
        if (e.host.claim(e.host.user, &c)) t.claimed = true;
    }
}

// The finished event is queued after the remaining calls, and removal comes last because the steps
// before it still use the tween.
void finish(Animation& a, std::optional<float> ranOutFrom) {
    capture(a);
    const float d = a.duration;
    if (a.iterations == 1) {
        fireCalls(a, a.lastCallTime >= 0 ? a.lastCallTime : -1.0f, d);
        a.lastCallTime = d;
        pose(a, d, true);
    } else {
        // A repeating tween that runs out still fires the calls left in its last cycle, in that
        // cycle's direction; its end pose stays the start pose.
        if (ranOutFrom && *ranOutFrom >= 0 && a.iterations > 0 && d > 0) {
            const float prev = a.lastCallTime >= 0 ? a.lastCallTime : -1.0f;
            // With d = 2 and an earlier clock of 9, 9 mod 4 is 1, still outbound: the rest of the
            // way out fires, then the way back. A clock of 11 gives 3, so the return leg alone is
            // left.
            if (!a.yoyo) {
                fireCalls(a, prev, d);
            } else if (std::fmod(*ranOutFrom, 2 * d) <= d) {
                fireCalls(a, prev, d);
                fireCalls(a, d, 0);
            } else {
                fireCalls(a, prev, 0);
            }
        }
        pose(a, 0, false);
    }
    for (Track& t : a.tracks) release(a, t, ZEREVO_RELEASE_FINISHED, true);
    engine().events.push_back({a.id, ZEREVO_EVENT_FINISHED, 0});
    remove(a);
}

void tick(float step, float scaledStep) {
    Engine& e = engine();
    if (e.order.empty()) return;
    const std::vector<uint32_t> ids = e.order;  // tweens created during the tick wait for the next one
    for (const uint32_t id : ids) {
        Animation* a = find(id);
        if (!a || !a->playing) continue;
        const float s = (a->timeBase == 1 ? scaledStep : step) * a->rate;
        if (s == 0 || !std::isfinite(s)) continue;
        const float cycle = cycleLength(*a);
        // -1 means no end, for negative iterations. Zero iterations give an end of 0, reached as
        // soon as the delay is over.
        const float end = a->iterations >= 0 ? static_cast<float>(a->iterations) * cycle : -1.0f;
        const float old = a->time;
        const float t = old + s;
        const bool finished = end >= 0 && t >= end;
        a->time = std::max(-a->delay, finished ? end : t);
        if (a->time < 0) continue;
        if (finished) {
            finish(*a, old);
            continue;
        }
        // An alternating tween passes its cycle boundary without a leap in local time, so that is
        // no wrap.
        bool wrapped = false;
        if (cycle > 0 && old >= 0 && std::floor(a->time / cycle) != std::floor(old / cycle))
            wrapped = a->iterations == 1 ? true : !a->yoyo;
        const float local = localTime(*a, a->time);
        float prev = a->lastCallTime >= 0 ? a->lastCallTime : -1.0f;
        // With duration 2, going from 1.5 to 2.5 first fires what is left after 1.5, then restarts
        // at -1 so that calls from 0 to 0.5 fire too.
        if (wrapped && a->lastCallTime >= 0) {
            fireCalls(*a, a->lastCallTime, a->duration + 1);
            prev = -1;
        }
        fireCalls(*a, prev, local);
        a->lastCallTime = local;
        pose(*a, local, false);
    }
}

}  // namespace zerevo
