// Playback from baked curves: drive clocks, curve travel, the turn-correction pivot, footsteps,
// and the slot drive and turn operations.
#include "curve_motion.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>

#include "module.h"

namespace canim {

namespace {

// Undoes a turn by h about the vertical axis, where heading runs from +z toward +x: the direction
// (sin h, cos h) comes back as (0, 1). The height of the result is 0.
float3 back(float x, float z, float h) {
    return float3(x * std::cos(h) - z * std::sin(h), 0.0f, x * std::sin(h) + z * std::cos(h));
}

// Only the low 16 bits of slot pick the entry. A null animator or an index past the list gives
// null.
Slot* slotOf(AnimatorState* a, uint32_t slot) {
    slot &= 0xFFFFu;
    return a && slot < a->slots.size() ? &a->slots[slot] : nullptr;
}

}  // namespace

// Rates are absolute, so driving backward also counts as moving. A rate needs an input from the
// previous call too: 1.0 then 1.1 with dt 0.05 gives 2 per second. The previous values are stored
// even when dt is 0.
void measureDriveInputs(AnimatorState& a, float dt, float rates[2]) {
    rates[0] = rates[1] = 0.0f;
    if (a.driveSet && dt > 0.0f && a.drivePrevSet) {
        for (int k = 0; k < 2; ++k) rates[k] = std::fabs(a.driveInput[k] - a.drivePrev[k]) / dt;
    }
    a.drivePrev[0] = a.driveInput[0];
    a.drivePrev[1] = a.driveInput[1];
    a.drivePrevSet = a.driveSet;
}

bool drivenTime(AnimatorState& a, Slot& s, float hi, const float rates[2], float& t) {
    const float d = s.duration();
    if (s.driveMode == 0 || !a.driveSet || !(d > 0.0f)) return false;
    const SlotCurves& c = ensureSlotCurves(a, s);
    const bool byDistance = s.driveMode == 1;
    const float input = a.driveInput[byDistance ? 0 : 1];
    const float rate = rates[byDistance ? 0 : 1];
    const std::vector<float>& curve = byDistance ? c.distance : c.heading;
    // The clip's own pace at its clock: the baked speed, or the heading change over one sample
    // step. At the clip's end both heading reads coincide, so the pace is 0 and a heading drive
    // leaves the slot to its ordinary clock.
    const float own = byDistance ? c.sample(c.speed, s.time)
                                 : std::fabs(c.sample(c.heading, std::min(d, s.time + c.dt)) -
                                             c.sample(c.heading, s.time)) / c.dt;
    // Anchors the drive once, so that the present input maps to driveStart on the curve. With
    // input 12 and driveStart 0.5 the offset is 11.5, and a later input of 13 looks up 1.5. It
    // happens before the pace test below, so the anchor holds even if that test returns false.
    if (!s.driveOffsetSet) {
        s.driveOffset = input - s.driveStart;
        s.driveOffsetSet = 1;
    }
    // On a nearly flat stretch of curve one value fits many times, so the lookup says little
    // there. A slot that doesn't loop also needs a moving input, otherwise it would hang
    // unfinished when the input stops.
    if (curve.empty() || !(own > (byDistance ? 0.1f : 0.2f)) || !(s.loop || rate > 0.05f)) return false;
    // The outer max keeps the clock from running backward when the input drops; hi caps how far it
    // may jump ahead.
    t = std::max(s.time, std::min(hi, c.inverse(curve, input - s.driveOffset)));
    return true;
}

float3 curveTravel(AnimatorState& a, Slot& s, float h, bool singleSource, float& turn) {
    turn = 0.0f;
    if (!s.clip || a.rootMotionJoint < 0) return float3(0.0f);
    const SlotCurves& c = ensureSlotCurves(a, s);
    if (c.count < 2) return float3(0.0f);
    const float t = s.time;
    float3 v = c.sample(c.speed, t) * float3(c.sample(c.dirX, t), 0.0f, c.sample(c.dirZ, t));
    float w = 0.0f;
    if (a.inPlace) {
        const float D = c.dt, E = float(c.count - 1) * D;
        // The heading rate spans one sample on both sides of t and becomes one-sided at the ends
        // of the curve.
        const float t0 = std::max(t - D, 0.0f), t1 = std::min(t + D, E);
        w = t1 - t0 > 0.000001f ? (c.sample(c.heading, t1) - c.sample(c.heading, t0)) / (t1 - t0) : 0.0f;
        float extra = 0.0f;
        if (s.turnFrom < s.turnTo) {
            const float u = (t - s.turnFrom) / (s.turnTo - s.turnFrom);
            // The bump 6u(1-u) has area 1, so the extra turn adds up to turnExtra over the window
            // and starts and ends at rate 0. For turnExtra 0.6 over 0.5 s it peaks at 1.8 per
            // second in the middle.
            if (u > 0.0f && u < 1.0f) extra = 6.0f * s.turnExtra * u * (1.0f - u) / (s.turnTo - s.turnFrom);
        }
        w = w * s.turnScale + extra;
        // With in-place root motion the baked direction is turned back by the clip's heading,
        // which makes the travel relative to the body.
        v = back(v.x, v.z, c.sample(c.heading, t));
    }
    const float g = s.speed * a.timeScale * s.rateRatio;
    turn = (s.started && singleSource) ? 0.0f : w * g * h;
    return float3(v.x * g, 0.0f, v.z * g) * h;
}

float3 pivotTravel(AnimatorState& a, Slot& s, float t, float heading, float theta) {
    const SlotCurves& c = ensureSlotCurves(a, s);
    const ContactSpan* best = nullptr;
    int rating = 0;
    for (int side = 0; side < 2; ++side) {
        for (const ContactSpan& span : c.contacts[side]) {
            if (!(span.from <= t && t <= span.to)) continue;
            // A span whose still window covers t beats one that merely touches the ground. A
            // negative stillFrom means there is no such window, and on a tie the first span found
            // stays.
            const int r = span.stillFrom >= 0.0f && span.stillFrom <= t && t <= span.stillTo ? 2 : 1;
            if (r > rating) {
                rating = r;
                best = &span;
            }
        }
    }
    if (!best) return float3(0.0f);
    float3 m(0.0f);
    const int32_t j = a.rootMotionJoint;
    for (const BoundTrack& b : s.tracks) {
        if (b.joint == j && b.track->path == kPathTranslation) {
            Cursor cursor;
            m = a.rmFrame * sampleVec3(*b.track, t, cursor);
            break;
        }
    }
    const float3 p = back(best->point.x - m.x, best->point.z - m.z, heading);
    // The shift that holds p still under a turn by theta, expressed in the frame after the turn.
    // For p = (0, 0, 1) and a quarter turn it is (-1, 0, -1); for theta 0 it is zero.
    return back(p.x, p.z, theta) - p;
}

void collectFootsteps(AnimatorState& a, float play) {
    a.steps.clear();
    const Layer& base = a.layers[0];
    int32_t lead = base.current;
    if (lead < 0 && base.blendActive && !base.members.empty()) {
        float best = -1.0f;
        for (const BlendMember& m : base.members) {
            // Without a current slot the heaviest blend member leads, the first one on equal
            // weights.
            if (m.slot < a.slots.size() && a.slots[m.slot].blendWeight > best) {
                best = a.slots[m.slot].blendWeight;
                lead = m.slot;
            }
        }
    }
    if (lead < 0 || size_t(lead) >= a.slots.size() || !(play != 0.0f)) return;
    Slot& s = a.slots[size_t(lead)];
    if (!s.clip) return;
    const SlotCurves& c = ensureSlotCurves(a, s);
    const float st = s.startTime, t = s.time;
    if (t == st || !c.footContacts) return;
    const bool forward = s.speed * a.timeScale >= 0.0f;
    for (int side = 0; side < 2; ++side) {
        for (const ContactSpan& span : c.contacts[side]) {
            const float e = span.from;
            bool take;
            // The interval excludes its start and includes its end, so a contact exactly at t
            // isn't reported again when the next step starts there. After a wrap from 0.9 to 0.1,
            // contacts at 0.95 and 0.05 both count.
            if (!s.wrapped) take = forward ? (st < e && e <= t) : (t <= e && e < st);
            else take = forward ? (e > st || e <= t) : (e < st || e >= t);
            if (!take) continue;
            // The root's rest offset, read only for a step taken.
            const float3 r = a.rootJoint >= 0 ? a.rootFrame * a.rig.joints[size_t(a.rootJoint)].restT : float3(0.0f);
            a.steps.push_back({side, float3(span.point.x + r.x, span.point.y, span.point.z + r.z)});
        }
    }
}

}  // namespace canim

using namespace canim;

extern "C" {

uint32_t canimAnimatorStepCount(uint32_t id) {
    const AnimatorState* a = findAnimator(id);
    return a ? uint32_t(a->steps.size()) : 0;
}

// Returns the foot side, or -1 for a bad id or index. out may be null; otherwise it receives three
// floats.
int32_t canimAnimatorStep(uint32_t id, uint32_t index, float* out) {
    const AnimatorState* a = findAnimator(id);
    if (!a || index >= a->steps.size()) return -1;
    const AnimatorState::Step& st = a->steps[index];
    if (out) {
        out[0] = st.position.x;
        out[1] = st.position.y;
        out[2] = st.position.z;
    }
    return st.foot;
}

void canimAnimatorSetDriveInput(uint32_t id, float distance, float heading) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    a->driveInput[0] = distance;
    a->driveInput[1] = heading;
    a->driveSet = 1;
}

void canimAnimatorSetSlotDrive(uint32_t id, uint32_t slot, int32_t mode, float value) {
    Slot* s = slotOf(findAnimator(id), slot);
    if (!s) return;
    // A mode outside 0 to 2 switches the drive off. Clearing driveOffsetSet makes drivenTime
    // anchor again at the new driveStart.
    s->driveMode = mode >= 0 && mode <= 2 ? mode : 0;
    s->driveStart = value;
    s->driveOffsetSet = 0;
}

float canimAnimatorSlotTurn(uint32_t id, uint32_t slot) {
    AnimatorState* a = findAnimator(id);
    Slot* s = slotOf(a, slot);
    if (!s || !s->clip) return 0.0f;
    return guarded("canimAnimatorSlotTurn", 0.0f, [&] {
        resolveRootJoint(*a);
        return ensureSlotCurves(*a, *s).totalTurn;
    });
}

float canimAnimatorSlotTimeAtTurn(uint32_t id, uint32_t slot, float angle) {
    AnimatorState* a = findAnimator(id);
    Slot* s = slotOf(a, slot);
    if (!s || !s->clip) return 0.0f;
    return guarded("canimAnimatorSlotTimeAtTurn", 0.0f, [&] {
        resolveRootJoint(*a);
        const SlotCurves& c = ensureSlotCurves(*a, *s);
        // Uses the same inverse lookup as a heading drive in drivenTime, but without its offset
        // and clock limits.
        return c.inverse(c.heading, angle);
    });
}

}  // extern "C"
