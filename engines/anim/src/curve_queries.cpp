// Slot curve queries: whole curves, values at a time, summaries, contacts, treads, body figures
// and the 37-float gait feature vector.
#include "curve_queries.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "knees.h"
#include "module.h"
#include "rig_analysis.h"

namespace canim {

namespace {

// Tests the curves as they are and doesn't bake them, so slotPhaseAt and slotTimeAtPhase take
// their fallbacks on a slot that isn't baked yet.
bool hasPhaseCurve(const Slot& s) {
    return s.curves.baked && s.duration() > 0.0f && s.curves.hasPhase;
}

/// The slot with its root resolved and curves baked; null when the id, index or clip is missing.
Slot* prepared(uint32_t id, uint32_t slot, AnimatorState*& a) {
    // a is assigned before the checks, so it may be null when the result is null. Callers test the
    // returned slot first.
    a = findAnimator(id);
    slot &= 0xFFFFu;
    if (!a || slot >= a->slots.size() || !a->slots[slot].clip) return nullptr;
    resolveRootJoint(*a);
    ensureSlotCurves(*a, a->slots[slot]);
    return &a->slots[slot];
}

// Null means an unknown kind, or kind 0 on curves without a phase. The pointer refers into c and
// copies nothing.
const std::vector<float>* curveOfKind(const SlotCurves& c, uint32_t kind) {
    switch (kind) {
        case 0: return c.hasPhase ? &c.phase : nullptr;
        case 1: return &c.distance;
        case 2: return &c.heading;
        case 3: return &c.speed;
        case 4: return &c.dirX;
        case 5: return &c.dirZ;
        case 6: return &c.headingOffset;
        default: return nullptr;
    }
}

/// A per-sample list read at t with the grid's clamped linear blend.
template <class T>
T atSample(const SlotCurves& c, const std::vector<T>& v, float t) {
    // With dt 0.1 and t 0.25, x is 2.5 and the result lies halfway between samples 2 and 3. At the
    // last sample j equals i, so nothing past the end is read. The list must hold c.count entries.
    const float x = clampInput(t / c.dt, 0.0f, float(c.count - 1));
    const size_t i = size_t(x), j = std::min(i + 1, size_t(c.count - 1));
    return v[i] + (v[j] - v[i]) * (x - float(i));
}

// A negative time stands for the slot's own clock. Both cases are clamped to the clip.
float timeArg(const Slot& s, float time) {
    return clampInput(time < 0.0f ? s.time : time, 0.0f, s.duration());
}

// Rebuilds the ground path as (x, z) from the start of the clip by adding up steps: the distance
// gained between two samples, along the direction at the later one. For dt 0.1 and tau 0.25 that
// is steps 1 and 2 in full and half of step 3. The cost grows with tau.
glm::vec2 positionWithin(const SlotCurves& c, float tau) {
    const int N = c.count, n = N - 1;
    glm::vec2 p(0.0f);
    if (N < 1) return p;
    const float x = clampInput(tau / c.dt, 0.0f, float(n));
    const int k = std::min(n, int(x));
    for (int j = 1; j <= k; ++j) {
        const float d = c.distance[size_t(j)] - c.distance[size_t(j - 1)];
        p += d * glm::vec2(c.dirX[size_t(j)], c.dirZ[size_t(j)]);
    }
    // At the last sample there is no next step, so the partial one is skipped.
    if (k + 1 < N) {
        const float d = c.distance[size_t(k + 1)] - c.distance[size_t(k)];
        p += (x - float(k)) * d * glm::vec2(c.dirX[size_t(k + 1)], c.dirZ[size_t(k + 1)]);
    }
    return p;
}

}  // namespace

// Returns -1 when the slot has no phase curve. Otherwise the stored value is returned as it is,
// without wrapping to 0..1.
float slotPhaseAt(const Slot& s, float t) {
    if (!hasPhaseCurve(s)) return -1.0f;
    const SlotCurves& c = s.curves;
    if (c.phase.empty()) return 0.0f;
    return atSample(c, c.phase, t);
}

float slotTimeAtPhase(const Slot& s, float p) {
    const float d = s.duration();
    if (!s.clip || !(d > 0.0f) || !std::isfinite(p)) return 0.0f;
    // Whole cycles are dropped, also for negative phases: -0.25 becomes 0.75. Without a phase
    // curve this fraction is spread evenly over the duration.
    const float f = p - std::floor(p);
    if (!hasPhaseCurve(s) || s.curves.phase.empty()) return f * d;
    const SlotCurves& c = s.curves;
    // Lifts the fraction into the curve's own range, which begins at phaseStart. With phaseStart
    // 2.3, a phase of 0.5 looks up 2.5, while 0.1 gives 2.1, lies before the start and becomes
    // 3.1. The last sample caps the result.
    float q = f + std::floor(c.phaseStart);
    if (q < c.phaseStart) q += 1.0f;
    return c.inverse(c.phase, std::min(c.phase[size_t(c.count - 1)], q));
}

// Builds time and value keys from the spans and interpolates between them. The value is -0.25 at
// touchdown, 0 while still and 0.25 at lift; it climbs to 1 by mid-swing, jumps to -1 and climbs
// back to -0.25 at the next touchdown. No spans gives 0.
float contactPhaseAt(const SlotCurves& c, int kind, float t, float duration) {
    const std::vector<ContactSpan>& spans = c.contacts[kind];
    if (spans.empty()) return 0.0f;
    std::vector<std::pair<float, float>> keys;
    auto add = [&](float time, float value) {
        // Keys must rise in time while they are being added. One that would tie or go back is
        // moved 0.001 past its predecessor, as when stillFrom equals from.
        if (!keys.empty() && !(time > keys.back().first)) time = keys.back().first + 0.001f;
        keys.emplace_back(time, value);
    };
    for (size_t k = 0; k < spans.size(); ++k) {
        const ContactSpan& s = spans[k];
        add(s.from, -0.25f);
        if (s.stillFrom >= 0.0f) {
            add(s.stillFrom, 0.0f);
            add(s.stillTo, 0.0f);
        }
        add(s.to, 0.25f);
        // The swing ends at the next span, or for a cyclic clip at the first span one duration
        // later. The -1 after the last span of other clips fails the test below, so no swing keys
        // are added.
        const float u = k + 1 < spans.size() ? spans[k + 1].from : c.cyclic ? spans[0].from + duration : -1.0f;
        if (u > s.to) {
            // For a lift at 0.4 and the next touchdown at 0.8, the keys are 1 at 0.599 and -1 at
            // 0.601.
            const float m = (u + s.to) / 2.0f;
            add(m - 0.001f, 1.0f);
            add(m + 0.001f, -1.0f);
        }
    }
    if (c.cyclic) {
        // Copies of the keys one duration earlier and later let times near both ends of a cyclic
        // clip interpolate across the seam. n is fixed first so that the copies aren't copied, and
        // the sort restores the time order the search below needs.
        const size_t n = keys.size();
        for (size_t k = 0; k < n; ++k) {
            keys.emplace_back(keys[k].first - duration, keys[k].second);
            keys.emplace_back(keys[k].first + duration, keys[k].second);
        }
        std::sort(keys.begin(), keys.end());
    }
    const float t0 = keys[0].first, y0 = keys[0].second;
    if (!(t > t0)) {
        if (c.cyclic || y0 != -0.25f) return y0;
        if (!(t0 > 0.001f)) return -0.25f;
        const float w = std::min(t0, 0.3f);
        // Before the first touchdown of a clip that isn't cyclic, the value ramps from -1 to -0.25
        // over at most 0.3 s. With touchdown at 0.5 and t 0.35 the ramp is half done, giving
        // -0.625.
        return 0.75f * clampInput((t - (t0 - w)) / w, 0.0f, 1.0f) - 1.0f;
    }
    for (size_t j = 1; j < keys.size(); ++j) {
        if (t <= keys[j].first) {
            const float span = keys[j].first - keys[j - 1].first;
            if (!(span > 0.0001f)) return keys[j].second;
            const float f = (t - keys[j - 1].first) / span;
            return keys[j - 1].second + (keys[j].second - keys[j - 1].second) * f;
        }
    }
    // Past the last key the value holds, so a clip that isn't cyclic stays at 0.25 after its final
    // lift.
    return keys.back().second;
}

// Ground position and heading at t, which may lie past the end of the clip. The features use this
// to look ahead of the clock.
glm::vec2 pathAt(const SlotCurves& c, float t, float duration, float& heading) {
    if (!(t > duration) || !(duration > 0.0f)) {
        heading = c.sample(c.heading, t);
        return positionWithin(c, t);
    }
    const glm::vec2 end = positionWithin(c, duration);
    if (c.cyclic) {
        // Full cycles add their whole displacement and turn, and the remainder is read from the
        // clip: t 2.5 with duration 1 is two cycles plus the path up to 0.5.
        const float cycles = std::floor(t / duration);
        const float r = clampInput(t - cycles * duration, 0.0f, duration);
        heading = cycles * c.totalTurn + c.sample(c.heading, r);
        return cycles * end + positionWithin(c, r);
    }
    // A clip that isn't cyclic coasts on at its mean velocity over the last 0.1 s, or over the
    // whole clip if shorter, with the heading held at its final value.
    const float w = std::max(duration - 0.1f, 0.0f);
    const glm::vec2 v = duration - w > 1e-4f ? (end - positionWithin(c, w)) / (duration - w) : glm::vec2(0.0f);
    heading = c.sample(c.heading, duration);
    return end + v * (t - duration);
}

}  // namespace canim

using namespace canim;

extern "C" {

uint32_t canimAnimatorSlotCurve(uint32_t id, uint32_t slot, uint32_t kind, float* out, uint32_t capacity) {
    return guarded("canimAnimatorSlotCurve", 0u, [&]() -> uint32_t {
        AnimatorState* a;
        Slot* s = prepared(id, slot, a);
        const std::vector<float>* curve = s ? curveOfKind(s->curves, kind) : nullptr;
        if (!curve) return 0;
        // Copies what fits but returns the full sample count, so a call with a null out tells the
        // caller how much room is needed.
        if (out) std::copy_n(curve->begin(), std::min<size_t>(capacity, curve->size()), out);
        return uint32_t(curve->size());
    });
}

float canimAnimatorSlotCurveAt(uint32_t id, uint32_t slot, uint32_t kind, float time) {
    // Phase fails with -1 because 0 is a valid phase; the other kinds fail with 0.
    const float fail = kind == 0 ? -1.0f : 0.0f;
    return guarded("canimAnimatorSlotCurveAt", fail, [&]() -> float {
        AnimatorState* a;
        Slot* s = prepared(id, slot, a);
        if (!s) return fail;
        // This check and the separate path for kind 0 keep curveOfKind from returning null where
        // it is dereferenced below.
        if (kind > 6) return 0.0f;
        const float t = time < 0.0f ? s->time : time;
        if (kind == 0) return slotPhaseAt(*s, t);
        return s->curves.sample(*curveOfKind(s->curves, kind), t);
    });
}

int32_t canimAnimatorSlotMarks(uint32_t id, uint32_t slot, float* out) {
    if (!out) return 0;
    return guarded("canimAnimatorSlotMarks", 0, [&]() -> int32_t {
        AnimatorState* a;
        Slot* s = prepared(id, slot, a);
        if (!s) return 0;
        const SlotCurves& c = s->curves;
        // Without a phase the first three values are -1, 0 and 0. out needs room for eight floats.
        const float v[8] = {c.hasPhase ? c.phaseStart : -1.0f, c.hasPhase ? c.phaseSpan : 0.0f,
                            c.hasPhase ? 1.0f : 0.0f, c.turnStart, c.turnEnd, c.firstLift,
                            c.totalTurn, c.totalDistance};
        std::copy(v, v + 8, out);
        return 1;
    });
}

int32_t canimAnimatorSlotCurveInfo(uint32_t id, uint32_t slot, float* out) {
    if (!out) return 0;
    return guarded("canimAnimatorSlotCurveInfo", 0, [&]() -> int32_t {
        AnimatorState* a;
        Slot* s = prepared(id, slot, a);
        if (!s) return 0;
        const SlotCurves& c = s->curves;
        const float v[4] = {c.dt, c.totalDistance, c.averageSpeed, c.inPlace ? 1.0f : 0.0f};
        std::copy(v, v + 4, out);
        return 1;
    });
}

uint32_t canimAnimatorSlotContacts(uint32_t id, uint32_t slot, float* out, uint32_t capacity) {
    return guarded("canimAnimatorSlotContacts", 0u, [&]() -> uint32_t {
        AnimatorState* a;
        Slot* s = prepared(id, slot, a);
        if (!s) return 0;
        uint32_t total = 0;
        for (int kind = 0; kind < 4; ++kind) {
            for (const ContactSpan& span : s->curves.contacts[kind]) {
                // capacity counts contacts of eight floats, not floats. Counting goes on after it
                // is full: with capacity 2 and three contacts, 16 floats are written and 3 is
                // returned.
                if (out && total < capacity) {
                    const float v[8] = {float(kind), span.from, span.to, span.point.x,
                                        span.point.y, span.point.z, span.stillFrom, span.stillTo};
                    std::copy(v, v + 8, out + size_t(total) * 8);
                }
                ++total;
            }
        }
        return total;
    });
}

uint32_t canimAnimatorSlotTreads(uint32_t id, uint32_t slot, float* out, uint32_t capacity) {
    return guarded("canimAnimatorSlotTreads", 0u, [&]() -> uint32_t {
        AnimatorState* a;
        Slot* s = prepared(id, slot, a);
        if (!s) return 0;
        const SlotCurves& c = s->curves;
        // Here capacity counts floats, and the riser takes the first. The returned count leaves
        // the riser out, so reading three treads takes a capacity of 4.
        if (out && capacity >= 1) {
            out[0] = c.riser;
            for (size_t k = 0; k < c.treads.size() && 1 + k < capacity; ++k) out[1 + k] = c.treads[k];
        }
        return uint32_t(c.treads.size());
    });
}

int32_t canimAnimatorSlotPhysics(uint32_t id, uint32_t slot, float* out, float time) {
    if (!out) return 0;
    return guarded("canimAnimatorSlotPhysics", 0, [&]() -> int32_t {
        AnimatorState* a;
        Slot* s = prepared(id, slot, a);
        // Curves without a centre of mass path give 0 and leave out untouched. Otherwise 11 floats
        // are written.
        if (!s || s->curves.com.empty()) return 0;
        const SlotCurves& c = s->curves;
        const float t = timeArg(*s, time);
        const float3 p = atSample(c, c.com, t), v = atSample(c, c.comVelocity, t);
        const float3 L = atSample(c, c.angularMomentum, t);
        const float values[11] = {p.x, p.y, p.z, v.x, v.y, v.z, L.x, L.y, L.z,
                                  atSample(c, c.loadLeft, t), atSample(c, c.loadRight, t)};
        std::copy(values, values + 11, out);
        return 1;
    });
}

uint32_t canimAnimatorSlotFeatures(uint32_t id, uint32_t slot, float* out, float time) {
    if (!out) return 0;
    return guarded("canimAnimatorSlotFeatures", 0u, [&]() -> uint32_t {
        AnimatorState* a;
        Slot* s = prepared(id, slot, a);
        if (!s) return 0;
        ensureFeet(*a);
        ensureKneeAxis(*a);
        const int32_t lf = a->footJoints[0].foot, rf = a->footJoints[1].foot;
        if (lf < 0 || rf < 0) return 0;
        int32_t pelvis = lf;
        // The pelvis is taken as the third ancestor of the left foot joint. A shorter chain ends
        // at -1 and the query returns 0.
        for (int k = 0; k < 3 && pelvis >= 0; ++k) pelvis = a->rig.joints[size_t(pelvis)].parent;
        if (pelvis < 0) return 0;
        const SlotCurves& c = s->curves;
        const float d = s->duration();
        const float t = timeArg(*s, time);
        // Velocities come from two poses around t. At the clip's ends the window is cut to one
        // side, and inv divides by its actual length; a window of almost no length gives zero
        // velocities.
        const float hd = std::min(0.5f * d, c.dt);
        const float t1 = std::max(t - hd, 0.0f), t2 = std::min(t + hd, d);
        const float inv = t2 - t1 > 1e-6f ? 1.0f / (t2 - t1) : 0.0f;
        ModelPose P, P1, P2;
        slotClipPose(*a, *s, t, P);
        slotClipPose(*a, *s, t1, P1);
        slotClipPose(*a, *s, t2, P2);
        const float h = c.sample(c.heading, t), sn = std::sin(h), cs = std::cos(h);
        // Both project onto the body's axes at the clip's heading at t. For a quarter turn, a
        // vector along +x is fully forward with no lateral part.
        auto lateral = [&](const float3& v) { return v.x * cs - v.z * sn; };
        auto forward = [&](const float3& v) { return v.x * sn + v.z * cs; };
        float ground = 0.0f;
        // Ground height is the lower of the valid toe plants, and stays 0 when neither is valid.
        if (a->plantValid[0] && a->plantValid[1]) ground = std::min(a->plantToe[0], a->plantToe[1]);
        else if (a->plantValid[0]) ground = a->plantToe[0];
        else if (a->plantValid[1]) ground = a->plantToe[1];
        auto vel = [&](int32_t j) { return (P2.positions[size_t(j)] - P1.positions[size_t(j)]) * inv; };
        float f[37] = {};
        const float3 pp = P.positions[size_t(pelvis)];
        const int32_t feet[2] = {lf, rf};
        for (int side = 0; side < 2; ++side) {
            const float3 r = P.positions[size_t(feet[side])] - pp;
            // Entries 0 to 5 hold foot positions and 6 to 11 foot velocities, three per side.
            // Sideways and forward offsets are relative to the pelvis, but the height is measured
            // from the ground.
            f[3 * side + 0] = lateral(r);
            f[3 * side + 1] = P.positions[size_t(feet[side])].y - ground;
            f[3 * side + 2] = forward(r);
            const float3 v = vel(feet[side]);
            f[6 + 3 * side] = lateral(v);
            f[7 + 3 * side] = v.y;
            f[8 + 3 * side] = forward(v);
        }
        const float3 pv = vel(pelvis);
        f[12] = lateral(pv);
        f[13] = pv.y;
        f[14] = forward(pv);
        f[15] = pp.y - ground;
        // Without these curves, entries 16 to 20 and 23 keep the zero they were initialised with.
        if (!c.comVelocity.empty()) {
            const float3 cv = atSample(c, c.comVelocity, t);
            f[16] = lateral(cv);
            f[17] = cv.y;
            f[18] = forward(cv);
            f[19] = atSample(c, c.loadLeft, t);
            f[20] = atSample(c, c.loadRight, t);
            f[23] = atSample(c, c.angularMomentum, t).y;
        }
        f[21] = contactPhaseAt(c, 0, t, d);
        f[22] = contactPhaseAt(c, 1, t, d);
        float h0;
        const glm::vec2 p0 = pathAt(c, t, d, h0);
        const float ahead[4] = {0.3f, 0.6f, 1.0f, 1.5f};
        for (int k = 0; k < 4; ++k) {
            float hk;
            // Each look-ahead gives the offset from the present point in the present body axes,
            // plus the heading change since now. Times past the clip's end are extended by pathAt.
            const glm::vec2 off = pathAt(c, t + ahead[k], d, hk) - p0;
            const float3 o(off.x, 0.0f, off.y);
            f[24 + 2 * k] = lateral(o);
            f[25 + 2 * k] = forward(o);
            f[32 + k] = hk - h0;
        }
        f[36] = c.cyclic ? 1.0f : 0.0f;
        // out is written only here, after the early returns, so those leave the caller's buffer
        // unchanged. It needs room for 37 floats.
        std::copy(f, f + 37, out);
        return 37u;
    });
}

}  // extern "C"
