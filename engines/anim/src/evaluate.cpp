// Pose evaluation: clocks, events, blend weights, layer sources with inertialized transitions,
// layer combination, root motion and morph weights.
#include <anim/canim.h>

#include <algorithm>
#include <cmath>

#include <core/prefetch.h>

#include "animator.h"
#include "curve_motion.h"
#include "ik.h"
#include "module.h"
#include "post.h"
#include "rig_analysis.h"

namespace canim {
namespace {

constexpr float kTwoLn2x2 = 2.7725887f;  // 4 ln 2

/// Critically damped decay of x (velocity v) over step h with half-life hl.
void decay(float3& x, float3& v, float h, float hl) {
    // Half of 4 ln 2 over the half-life: hl = 0.1 gives y of about 13.86. The small term keeps a
    // zero half-life from dividing by zero.
    const float y = 0.5f * kTwoLn2x2 / (hl + 0.00001f);
    const float3 j = v + x * y;
    const float yh = y * h;
    const float e = 1.0f / (1.0f + yh + 0.48f * yh * yh + 0.235f * yh * yh * yh);
    x = e * (x + j * h);
    // j was taken from the old x and v, which is why x may be overwritten first.
    v = e * (v - j * y * h);
}

// Runs a scalar through the x component of the vector version, so both follow the same curve.
void decay1(float& x, float& v, float h, float hl) {
    float3 xx(x, 0, 0), vv(v, 0, 0);
    decay(xx, vv, h, hl);
    x = xx.x;
    v = vv.x;
}

/// Rotation from b to a as a scaled axis (radians).
float3 rotDiff(const quat& a, const quat& b) {
    quat r = a * glm::conjugate(b);
    // q and -q are the same rotation; a non-negative w picks the short way round, so 350 degrees
    // comes out as 10 degrees the other way.
    if (r.w < 0.0f) r = -r;
    const float3 v(r.x, r.y, r.z);
    const float n = glm::length(v);
    // Dividing by n makes v a unit axis, and the clamp keeps a w that rounding pushed past 1 from
    // turning acos into NaN.
    if (n > 0.00000001f) return v * (std::acos(std::clamp(r.w, -1.0f, 1.0f)) / n * 2.0f);
    // Near zero the vector part is already the axis times half the angle, so doubling it avoids
    // the division by n.
    return v * 2.0f;
}

// Inverse of rotDiff: turns a scaled axis in radians back into a quaternion. Tiny vectors take the
// first-order form, since sin(n) / n cannot be computed at n = 0.
quat rotExp(const float3& v) {
    const float3 h = v * 0.5f;
    const float n = glm::length(h);
    if (n < 0.00000001f) return normalizeOrIdentity(quatXYZW(h.x, h.y, h.z, 1.0f));
    const float s = std::sin(n) / n;
    return quatXYZW(h.x * s, h.y * s, h.z * s, std::cos(n));
}

// A single current slot takes precedence over the blend space. The serial is part of the key, so
// playing the same slot again compares as a new source and starts a transition.
SourceKey keyOf(const AnimatorState& a, const Layer& l) {
    if (l.current >= 0) return {kSourceSlot, l.current, a.slots[size_t(l.current)].playSerial};
    if (l.blendActive && !l.members.empty()) return {kSourceBlend, -1, l.blendSerial};
    return {};
}

// Codes sent from the evaluator: 0 when a one-shot reaches its end, 3 right after the clip events
// of that last step, 1 for a loop, 2 for a pending stop, and 4 + k for the clip's event k. The
// slot is narrowed to 16 bits and the code to 8.
void emit(AnimatorState& a, size_t slot, uint32_t code) {
    a.events.push_back({uint16_t(slot), uint8_t(code)});
}

// Reports the clip events between the last scanned position q and the new position p, both
// fractions of the clip. The start q is left out and p is taken in, so an event lying exactly on a
// step's end is not reported again by the next step.
void scanEvents(AnimatorState& a, size_t index, float p, bool wrapped, bool forward) {
    Slot& s = a.slots[index];
    const std::vector<float>& ev = s.clip->events;
    const float q = s.eventPos;
    auto pass = [&](auto in) {
        for (size_t k = 0; k < ev.size(); ++k) {
            if (in(ev[k])) emit(a, index, uint32_t(4 + k));
        }
    };
    if (forward && !wrapped) {
        pass([&](float e) { return q < e && e <= p; });
    } else if (forward) {
        // A wrap is scanned in two parts, in playing order: going from 0.9 to 0.1 covers 0.9 to 1,
        // then 0 to 0.1.
        pass([&](float e) { return q < e && e <= 1.0f; });
        pass([&](float e) { return 0.0f <= e && e <= p; });
    } else if (!wrapped) {
        pass([&](float e) { return p <= e && e < q; });
    } else {
        pass([&](float e) { return 0.0f <= e && e < q; });
        pass([&](float e) { return p <= e && e <= 1.0f; });
    }
    s.eventPos = p;
}

// Moves the clocks of the slots outside sync groups (group 0); advanceGroups handles the rest.
// Loop, end and clip events are emitted along the way.
void advanceFreeSlots(AnimatorState& a, float dt, const float rates[2]) {
    for (size_t i = 0; i < a.slots.size(); ++i) {
        Slot& s = a.slots[i];
        if (!s.playing || !s.clip || s.group != 0) continue;
        // A held slot spends this pass at its start time. The started mark makes sourceTravel take
        // its travel from the curves, as its clock has not moved.
        if (s.hold) {
            s.hold = 0;
            s.started = 1;
            continue;
        }
        const float d = s.duration();
        float lo = 0.0f, hi = d;
        // The play window applies to one-shots. It is cut to the clip, a negative windowTo means
        // the clip's end, and hi is kept from falling below lo.
        if (!s.loop) {
            lo = std::min(d, std::max(0.0f, s.windowFrom));
            hi = s.windowTo >= 0.0f ? std::min(d, std::max(lo, s.windowTo)) : d;
        }
        const float rate = s.speed * a.timeScale;
        float t;
        if (!drivenTime(a, s, hi, rates, t)) t = s.time + dt * rate;
        // Leaves before the divisions by d below.
        if (!(d > 0.0f)) {
            s.time = 0.0f;
            continue;
        }
        const bool forward = rate >= 0.0f;
        if ((forward && t >= hi) || (!forward && t <= lo)) {
            if (s.loop) {
                // With d = 2, going forward to 2.3 gives 0.3. Backward, fmod(-0.3, 2) is -0.3, so
                // d is added to give 1.7.
                t = forward ? std::fmod(t, d) : std::fmod(t, d) + d;
                s.time = t;
                s.wrapped = 1;
                emit(a, i, 1);
                scanEvents(a, i, t / d, true, forward);
                continue;
            }
            s.time = forward ? hi : lo;
            // Order matters to readers of the queue: the end comes first, then clip events up to
            // the final position, then code 3.
            emit(a, i, 0);
            scanEvents(a, i, s.time / d, false, forward);
            // endReported keeps evaluateOne from also sending code 2 for this slot if a stop is
            // pending.
            s.finished = s.endReported = 1;
            emit(a, i, 3);
            s.playing = 0;
            Layer& l = a.layers[s.layer];
            // A one-shot over an active blend space gives way to it. The release takes effect at
            // the start of the next evaluation, so the final pose is still shown in this pass, and
            // the fade is then used by the source change.
            if (l.blendActive && l.current == int32_t(i)) {
                l.release = int32_t(i);
                l.holding = 0;
                l.fade = std::max(0.0f, s.fadeOut);
            } else {
                l.holding = 1;
            }
            continue;
        }
        s.time = t;
        scanEvents(a, i, t / d, false, forward);
    }
}

// Slots in a sync group share one phase, counted in cycles, so clips of different lengths stay in
// step. A first pass over the members finds the common period and speed; a second sets their times
// from the phase. The blend weights read here are those left by the previous pass, as
// computeBlendWeights runs later.
void advanceGroups(AnimatorState& a, float dt) {
    for (size_t g = 1; g < a.groupPhase.size(); ++g) {
        size_t n = 0, leader = SIZE_MAX;
        float sumP = 0.0f, sumW = 0.0f, sumPW = 0.0f, sumSW = 0.0f, best = -1.0f;
        bool anyHold = false;
        for (size_t i = 0; i < a.slots.size(); ++i) {
            const Slot& s = a.slots[i];
            if (s.group != g || !s.playing || !s.clip || !(s.duration() > 0.0f)) continue;
            // A slot without a positive cycle count is treated as one cycle long.
            const float c = s.cycles > 0.0f ? s.cycles : 1.0f;
            const float period = s.duration() / c;
            ++n;
            sumP += period;
            sumW += s.blendWeight;
            sumPW += period * s.blendWeight;
            sumSW += s.speed * s.blendWeight;
            // The heaviest member leads, the first one on a tie. Starting best at -1 lets a member
            // of weight 0 lead when there is no heavier one.
            if (s.blendWeight > best) {
                best = s.blendWeight;
                leader = i;
            }
            anyHold = anyHold || s.hold;
        }
        if (n == 0) continue;
        // The period is the weighted mean: 1.2 s and 0.8 s at equal weight give 1 s, and rate
        // ratios of 1.2 and 0.8. Without usable weights it is the plain mean.
        const float period = sumW > 0.0001f ? sumPW / sumW : sumP / float(n);
        for (Slot& s : a.slots) {
            if (s.group != g || !s.playing || !s.clip || !(s.duration() > 0.0f)) continue;
            s.rateRatio = (s.duration() / (s.cycles > 0.0f ? s.cycles : 1.0f)) / period;
        }
        // One held member holds the whole group for this pass; moving the others would break the
        // shared phase.
        if (anyHold) {
            for (Slot& s : a.slots) {
                if (s.group == g && s.hold) {
                    s.hold = 0;
                    s.started = 1;
                }
            }
            continue;
        }
        const float cyc = groupCycles(a, uint8_t(g));
        const float rate = (sumW > 0.0001f ? sumSW / sumW : 1.0f) * a.timeScale;
        // The phase advances by played time over period: 0.1 s at rate 1 and a period of 0.5 s
        // adds 0.2 cycles.
        a.groupPhase[g] = wrapPhase(a.groupPhase[g] + dt * rate / period, cyc);
        const float phase = a.groupPhase[g];
        for (size_t i = 0; i < a.slots.size(); ++i) {
            Slot& s = a.slots[i];
            if (s.group != g || !s.playing || !s.clip || !(s.duration() > 0.0f)) continue;
            const float d = s.duration();
            const float c = s.cycles > 0.0f ? s.cycles : 1.0f;
            const float offset = s.cycles > 0.0f ? s.phaseOffset : 0.0f;
            // The phase is wrapped to the slot's own cycle count and then scaled to seconds: phase
            // 2.5 in a 2-cycle clip is 0.5 / 2, a quarter of d.
            const float t = wrapPhase(phase - offset, c) / c * d;
            // A time that jumped against the playing direction means the clip wrapped. The small
            // margin keeps rounding from looking like a wrap.
            const bool wrapped = (rate >= 0.0f && s.time - 0.000001f > t) ||
                                 (rate < 0.0f && t > s.time + 0.000001f);
            s.time = t;
            s.wrapped = wrapped;
            // The leader alone reports the loop, so a group whose members wrap together sends one
            // loop event.
            if (i == leader && wrapped) emit(a, i, 1);
            scanEvents(a, i, t / d, wrapped, rate >= 0.0f);
        }
    }
}

// Blend weights are worked out again when the layer is dirty and are kept in the slots'
// blendWeight. The shown weight is set in every pass from those and from whether a single clip
// covers the blend.
void computeBlendWeights(AnimatorState& a) {
    for (Layer& l : a.layers) {
        if (l.members.empty()) {
            if (l.current >= 0) a.slots[size_t(l.current)].weight = 1.0f;
            continue;
        }
        if (l.blendDirty) {
            const size_t n = l.members.size();
            std::vector<float> w(n, 0.0f);
            if (n == 1) {
                w[0] = 1.0f;
            } else if (!l.blend2D) {
                // The parameter is cut to the ends of the member list, which the search needs
                // sorted by x. With members at 0, 1 and 3 and blendX = 2, the second segment gives
                // f = 0.5 and weights 0, 0.5 and 0.5.
                const float p = std::min(l.members.back().x, std::max(l.members.front().x, l.blendX));
                bool found = false;
                for (size_t k = 0; k + 1 < n; ++k) {
                    if (l.members[k + 1].x >= p) {
                        const float x0 = l.members[k].x, x1 = l.members[k + 1].x;
                        // Two members at the same x would divide by zero; the left one takes the
                        // weight.
                        const float f = x1 > x0 ? (p - x0) / (x1 - x0) : 0.0f;
                        w[k] = 1.0f - f;
                        w[k + 1] += f;
                        found = true;
                        break;
                    }
                }
                if (!found) w[n - 1] = 1.0f;
            } else {
                // In 2D, a member's weight is its lowest score against the others. Its score
                // against member j falls from 1 at its own point to 0 at j's, measured along the
                // line between them. Halfway between two members both score 0.5.
                const glm::vec2 p(l.blendX, l.blendY);
                float sum = 0.0f;
                for (size_t i = 0; i < n; ++i) {
                    const glm::vec2 pi(l.members[i].x, l.members[i].y);
                    float wi = 1.0f;
                    for (size_t j = 0; j < n && wi > 0.0f; ++j) {
                        if (j == i) continue;
                        const glm::vec2 d = glm::vec2(l.members[j].x, l.members[j].y) - pi;
                        const float len2 = glm::dot(d, d);
                        // Members on the same point have no direction between them and do not
                        // limit each other.
                        if (len2 == 0.0f) continue;
                        const float h = 1.0f - glm::dot(d, p - pi) / len2;
                        wi = std::min(wi, std::clamp(h, 0.0f, 1.0f));
                    }
                    w[i] = wi;
                    sum += wi;
                }
                if (sum > 0.0f) {
                    for (float& x : w) x /= sum;
                } else {
                    // When no member scores, the nearest one takes the full weight, which avoids
                    // dividing by a zero sum.
                    size_t nearest = 0;
                    float bestD = INFINITY;
                    for (size_t i = 0; i < n; ++i) {
                        const glm::vec2 d = glm::vec2(l.members[i].x, l.members[i].y) - p;
                        if (glm::dot(d, d) < bestD) {
                            bestD = glm::dot(d, d);
                            nearest = i;
                        }
                        w[i] = 0.0f;
                    }
                    w[nearest] = 1.0f;
                }
            }
            for (size_t i = 0; i < n; ++i) {
                if (l.members[i].slot < a.slots.size()) a.slots[l.members[i].slot].blendWeight = w[i];
            }
            l.blendDirty = 0;
        }
        for (const BlendMember& m : l.members) {
            if (m.slot >= a.slots.size()) continue;
            Slot& s = a.slots[m.slot];
            s.weight = l.current >= 0 ? 0.0f : (l.blendActive ? s.blendWeight : 0.0f);
        }
        // Must follow the member loop: the current slot may also be a member and would have been
        // set to 0 there.
        if (l.current >= 0) a.slots[size_t(l.current)].weight = 1.0f;
    }
}

/// The rest pose, or the additive identity; scales false leaves p.s as it is.
void setNeutral(const AnimatorState& a, bool additive, LocalPose& p, bool scales = true) {
    // Joint 0 takes the animator's own root rest instead of the shared one. The additive branch
    // writes the scales whatever the flag says, and it fills in place, so those arrays must
    // already have their full size.
    if (!additive) {
        // Every animator gets its shared rest (and at least one joint) at creation.
        p.t = a.sharedRest->t;
        p.r = a.sharedRest->r;
        p.t[0] = a.rootRestT;
        p.r[0] = a.rootRestR;
        if (scales) {
            p.s = a.sharedRest->s;
            p.s[0] = a.rootRestS;
        }
        return;
    }
    std::fill(p.t.begin(), p.t.end(), float3(0.0f));
    std::fill(p.r.begin(), p.r.end(), kIdentity);
    std::fill(p.s.begin(), p.s.end(), float3(1.0f));
}

// Where the slot's clock stood back seconds ago at its present speed. A loop with d = 2 at 0.1 s,
// looked at 0.3 s earlier, gives 1.8; a one-shot stops at its ends.
float slotTimeBack(const AnimatorState& a, const Slot& s, float back) {
    const float d = s.duration();
    if (!(d > 0.0f)) return 0.0f;
    float t = s.time - back * s.speed * a.timeScale;
    if (s.loop) {
        t = std::fmod(t, d);
        if (t < 0.0f) t += d;
        return t;
    }
    return std::clamp(t, 0.0f, d);
}

// Brings an angle into -pi to pi by whole turns, so 4 becomes about -2.283. It steps one turn at a
// time and suits angles that are already close to the range.
float wrapPi(float x) {
    while (x > 3.14159265f) x -= 6.2831853f;
    while (x < -3.14159265f) x += 6.2831853f;
    return x;
}

// The axis must have unit length, or the result is not a unit quaternion.
quat aboutAxis(const float3& axis, float angle) {
    return quatXYZW(axis.x * std::sin(angle / 2), axis.y * std::sin(angle / 2),
                    axis.z * std::sin(angle / 2), std::cos(angle / 2));
}

// Two samples are the least headingSampleAt can interpolate between.
bool hasHeadingSamples(const Clip& c) {
    return c.marks.headingFps > 0.0f && c.marks.heading.size() >= 2;
}

// Linear between samples and held at both ends: at 30 samples per second, t = 0.05 falls at 1.5,
// midway between samples 1 and 2. The end test also keeps h[i + 1] in range.
float headingSampleAt(const Clip& c, float t) {
    const std::vector<float>& h = c.marks.heading;
    const float x = t * c.marks.headingFps;
    if (!(x > 0.0f)) return h.front();
    if (x >= float(h.size() - 1)) return h.back();
    const size_t i = size_t(x);
    return h[i] + (h[i + 1] - h[i]) * (x - float(i));
}

/// The joint whose rotation gives a slot's heading.
int32_t headingJointOf(const AnimatorState& a) {
    return a.headingJoint >= 0 ? a.headingJoint : a.rootMotionJoint;
}

bool hasHeadingSource(const AnimatorState& a, const Slot& s) {
    return s.clip && (hasHeadingSamples(*s.clip) || rotationTrackOn(s, headingJointOf(a)));
}

/// Heading of a slot's clip at time x.
float slotHeading(const AnimatorState& a, const Slot& s, float x) {
    // Stored heading samples take precedence over reading the joints.
    if (hasHeadingSamples(*s.clip)) return headingSampleAt(*s.clip, x);
    const int32_t m = a.rootMotionJoint, k = headingJointOf(a);
    // Local cursors leave the slot's own untouched, since this is called for several times within
    // one step.
    Cursor c1, c2;
    const Track* tr = rotationTrackOn(s, m);
    const quat qr = tr ? sampleQuat(*tr, x, c1) : a.rig.joints[size_t(m)].restR;
    quat qk = qr;
    // When the heading joint is the root-motion joint itself, one rotation serves as both.
    if (k != m) {
        const Track* tk = rotationTrackOn(s, k);
        qk = tk ? sampleQuat(*tk, x, c2) : a.rig.joints[size_t(k)].restR;
    }
    return poseHeading(a, qr, qk);
}

/// Turns a horizontal direction of heading h to heading 0.
float3 back(float x, float z, float h) {
    // Heading 0 points along +z: for h = 90 degrees, the direction (1, 0) that faces that heading
    // becomes (0, 1).
    return float3(x * std::cos(h) - z * std::sin(h), 0.0f, x * std::sin(h) + z * std::cos(h));
}

/// keepScale: the slot writes no scale and p.s is not written (it already holds the rest's).
void samplePose(AnimatorState& a, size_t layerIndex, bool additive, Slot& s, float t, LocalPose& p,
                bool keepScale = false) {
    // The neutral pose goes in first because joints without a track, and those skipped below, are
    // not written again.
    setNeutral(a, additive, p, !keepScale);
    // Read once: the stores below could otherwise alias every one of them.
    const BoundTrack* tracks = s.tracks.begin();
    const size_t count = s.tracks.size();
    Cursor* cursors = s.cursors.data();
    const uint8_t* aux = a.skipAux ? a.auxJoints.data() : nullptr;
    float3* pt = p.t.data();
    quat* pr = p.r.data();
    float3* ps = p.s.data();
    for (size_t k = 0; k < count; ++k) {
        const BoundTrack& b = tracks[k];
        // Tracks with a negative joint carry morph weights, which morphWeights reads instead.
        if (b.joint < 0) continue;
        const size_t j = size_t(b.joint);
        if (aux && aux[j]) continue;
        const Track& tr = *b.track;
        if (tr.path == kPathRotation) {
            const quat q = sampleQuat(tr, t, cursors[k]);
            // Additive rotations are relative to the clip's first key, with the inverse on the
            // left. combineLayer multiplies them on the right of the output, which matches this
            // order.
            pr[j] = additive ? normalizeOrIdentity(glm::conjugate(s.firsts[k].r) * q) : q;
        } else {
            const float3 v = sampleVec3(tr, t, cursors[k]);
            if (tr.path == kPathTranslation) {
                pt[j] = additive ? v - s.firsts[k].t : v;
            } else if (additive) {
                const float3 first = s.firsts[k].s;
                // Additive scale is a ratio to the first key: 1.5 over a first key of 1.2 gives
                // 1.25. A zero first component gives 1 instead of a division by zero.
                for (int c = 0; c < 3; ++c) ps[j][c] = first[c] != 0.0f ? v[c] / first[c] : 1.0f;
            } else {
                ps[j] = v;
            }
        }
    }
    const int32_t r = a.rootMotionJoint;
    // The travel is taken out of the pose on a non-additive base layer alone, as that is the layer
    // whose travel evaluateOne accumulates.
    if (layerIndex != 0 || additive || r < 0) return;
    const float3 sample = p.t[size_t(r)];
    // In the root-motion frame y is up. The x and z parts of the offset from rest leave the pose,
    // since slotTravel reports them, while the vertical part stays.
    const float3 m = a.rmFrame * (sample - a.rig.joints[size_t(r)].restT);
    p.t[size_t(r)] = sample - a.rmFrameInv * float3(m.x, 0.0f, m.z);
    if (!a.inPlace) return;
    // In place: the heading comes out of the pose too.
    const int32_t k = a.headingJoint;
    float h;
    if (hasHeadingSamples(*s.clip)) {
        h = headingSampleAt(*s.clip, t);
    } else if (k >= 0 && rotationTrackOn(s, k)) {
        h = poseHeading(a, p.r[size_t(r)], p.r[size_t(k)]);
    } else {
        return;
    }
    const float3 up = glm::normalize(a.rmFrameInv * float3(0.0f, 1.0f, 0.0f));
    // When the root-motion joint carries the heading itself, its own rotation is turned back.
    if (k == r) {
        p.r[size_t(r)] = normalizeOrIdentity(aboutAxis(up, -h) * p.r[size_t(r)]);
        return;
    }
    // Otherwise the joint keeps its rotation and its children are turned back, about the up axis
    // expressed in that joint's space. Turning both their translations and their rotations moves
    // everything below the joint rigidly.
    const float3 u = glm::normalize(glm::conjugate(p.r[size_t(r)]) * up);
    const quat undo = aboutAxis(u, -h);
    for (int32_t c : a.rootChildren) {
        p.t[size_t(c)] = undo * p.t[size_t(c)];
        p.r[size_t(c)] = normalizeOrIdentity(undo * p.r[size_t(c)]);
    }
}

// Samples the layer's source as it stood back seconds ago: one slot directly, or the weighted mean
// of the blend members. Sources that cannot be sampled give the neutral pose.
void evalSource(AnimatorState& a, size_t i, Layer& l, const SourceKey& key, float back, LocalPose& out,
                bool keepScale = false) {
    const bool additive = l.additive;
    if (key.kind == kSourceSlot) {
        Slot& s = a.slots[size_t(key.index)];
        if (!s.clip) return setNeutral(a, additive, out);
        return samplePose(a, i, additive, s, slotTimeBack(a, s, back), out, keepScale);
    }
    if (key.kind != kSourceBlend) return setNeutral(a, additive, out);
    // Members without a clip are left out of the sum, and dividing by it shares their weight among
    // the others.
    float sum = 0.0f;
    for (const BlendMember& m : l.members) {
        if (m.slot < a.slots.size() && a.slots[m.slot].clip) sum += a.slots[m.slot].blendWeight;
    }
    if (sum <= 0.0001f) return setNeutral(a, additive, out);
    bool first = true;
    const size_t n = a.rig.joints.size();
    for (const BlendMember& m : l.members) {
        if (m.slot >= a.slots.size()) continue;
        Slot& s = a.slots[m.slot];
        if (!s.clip || s.blendWeight <= 0.0001f) continue;
        const float w = s.blendWeight / sum;
        samplePose(a, i, additive, s, slotTimeBack(a, s, back), a.memberPose);
        for (size_t j = 0; j < n; ++j) {
            quat q = a.memberPose.r[j];
            // The first member overwrites out, so it needs no clearing beforehand.
            if (first) {
                out.t[j] = a.memberPose.t[j] * w;
                out.s[j] = a.memberPose.s[j] * w;
                out.r[j] = quatXYZW(q.x * w, q.y * w, q.z * w, q.w * w);
            } else {
                out.t[j] += a.memberPose.t[j] * w;
                out.s[j] += a.memberPose.s[j] * w;
                // Quaternions are brought to the same side before summing; opposite signs of
                // similar rotations would cancel out.
                if (glm::dot(q, out.r[j]) < 0.0f) q = -q;
                out.r[j] = quatXYZW(out.r[j].x + q.x * w, out.r[j].y + q.y * w,
                                    out.r[j].z + q.z * w, out.r[j].w + q.w * w);
            }
        }
        first = false;
    }
    // Reached when the sum passed the test but no single member did, for example three members at
    // 0.00005.
    if (first) return setNeutral(a, additive, out);
    // The weighted sum is not of unit length until this point.
    for (size_t j = 0; j < n; ++j) out.r[j] = normalizeOrIdentity(out.r[j]);
}

/// Horizontal travel of one slot's root-motion joint from its start time to its time.
float3 slotTravel(const AnimatorState& a, const Slot& s) {
    const int32_t m = a.rootMotionJoint;
    if (m < 0 || !s.clip) return float3(0.0f);
    const Track* track = nullptr;
    for (const BoundTrack& b : s.tracks) {
        if (b.joint == m && b.track->path == kPathTranslation) {
            track = b.track;
            break;
        }
    }
    if (!track) return float3(0.0f);
    const float3 rest = a.rig.joints[size_t(m)].restT;
    // Position relative to rest in the root-motion frame, read with a cursor of its own so the
    // slot's stay in place.
    auto P = [&](float x) {
        Cursor c;
        return a.rmFrame * (sampleVec3(*track, x, c) - rest);
    };
    const float d = s.duration(), st = s.startTime, t = s.time;
    const bool forward = s.speed * a.timeScale >= 0.0f;
    float3 dp;
    // A wrap is split at the clip's ends. Forward from 0.9 to 0.1 with d = 1, it is P(1) - P(0.9)
    // plus P(0.1) - P(0); a plain difference would give nearly a whole clip of travel backward.
    if (!s.wrapped) dp = P(t) - P(st);
    else if (forward) dp = (P(d) - P(st)) + (P(t) - P(0.0f));
    else dp = (P(0.0f) - P(st)) + (P(t) - P(d));
    // The vertical part is dropped because samplePose leaves it in the pose.
    return float3(dp.x, 0.0f, dp.z);
}

/// Travel and turn of one slot over the frame; in place, the travel is expressed in the
/// heading frame at the slot's time and the turn is the heading change (with turn correction
/// pivoting about the planted foot).
float3 slotMotion(AnimatorState& a, Slot& s, float& turn) {
    turn = 0.0f;
    float3 travel = slotTravel(a, s);
    if (!a.inPlace || a.rootMotionJoint < 0 || !hasHeadingSource(a, s)) return travel;
    const float d = s.duration(), st = s.startTime, t = s.time;
    const bool forward = s.speed * a.timeScale >= 0.0f;
    auto H = [&](float x) { return slotHeading(a, s, x); };
    float dh;
    // Each leg is wrapped on its own, so going from 179 to -179 degrees counts as 2 degrees rather
    // than -358.
    if (!s.wrapped) dh = wrapPi(H(t) - H(st));
    else if (forward) dh = wrapPi(H(d) - H(st)) + wrapPi(H(t) - H(0.0f));
    else dh = wrapPi(H(0.0f) - H(st)) + wrapPi(H(t) - H(d));
    float extra = 0.0f;
    // The extra turn is spread over turnFrom to turnTo by a smoothstep, each step taking the
    // difference of two curve values. From u = 0.25 to 0.5 it adds 0.5 - 0.15625 = 0.34375 of
    // turnExtra, and the steps across the window sum to the whole.
    if (s.turnExtra != 0.0f && !s.wrapped && s.turnFrom < s.turnTo) {
        auto u = [&](float x) { return std::clamp((x - s.turnFrom) / (s.turnTo - s.turnFrom), 0.0f, 1.0f); };
        auto S = [](float v) { return v * v * (3.0f - 2.0f * v); };
        extra = s.turnExtra * (S(u(t)) - S(u(st)));
    }
    turn = dh * s.turnScale + extra;
    const float ht = H(t);
    travel = back(travel.x, travel.z, ht);
    // The last argument is the turn added on top of the clip's own: with turnScale 2, dh 0.1 and
    // no extra, that is 0.1.
    if (s.turnScale != 1.0f || extra != 0.0f) travel += pivotTravel(a, s, t, ht, (s.turnScale - 1.0f) * dh + extra);
    return travel;
}

/// Travel and turn of a layer-0 source over a step h: a single slot by its pose deltas (by its
/// curves when probed or just started), a blend space by its members' curves.
float3 sourceTravel(AnimatorState& a, const SourceKey& key, bool probe, float h, float& turn) {
    turn = 0.0f;
    if (key.kind == kSourceSlot) {
        Slot& s = a.slots[size_t(key.index)];
        // A probe asks for the travel over a step h that was not played, so the slot's start and
        // end times cannot answer it.
        if (probe || s.started) return curveTravel(a, s, h, true, turn);
        return slotMotion(a, s, turn);
    }
    if (key.kind != kSourceBlend) return float3(0.0f);
    float sum = 0.0f;
    size_t n = 0;
    for (const BlendMember& m : a.layers[0].members) {
        if (m.slot >= a.slots.size() || !a.slots[m.slot].clip) continue;
        sum += a.slots[m.slot].blendWeight;
        ++n;
    }
    float3 travel(0.0f);
    for (const BlendMember& m : a.layers[0].members) {
        if (m.slot >= a.slots.size() || !a.slots[m.slot].clip) continue;
        Slot& s = a.slots[m.slot];
        float w;
        // The weights are normalized over the members that have clips. With no usable weights the
        // members share equally, and n is at least 1 because this member was counted above.
        if (sum > 0.0001f) {
            if (!(s.blendWeight > 0.0001f)) continue;
            w = s.blendWeight / sum;
        } else {
            w = 1.0f / float(n);
        }
        float tn = 0.0f;
        travel += curveTravel(a, s, h, false, tn) * w;
        turn += tn * w;
    }
    return travel;
}

/// Derives the last pose's velocities from the pose before it, when still pending.
void settleVelocities(Layer& l) {
    // The division is put off until a transition or a step without time needs the velocities. It
    // must run while lastT and prevT still hold the two poses that velDt separates.
    if (!l.velPending) return;
    l.velPending = 0;
    for (size_t j = 0; j < l.lastT.size(); ++j) {
        l.lastTV[j] = (l.lastT[j] - l.prevT[j]) / l.velDt;
        l.lastRV[j] = rotDiff(l.lastR[j], l.prevR[j]) / l.velDt;
        l.lastSV[j] = (l.lastS[j] - l.prevS[j]) / l.velDt;
    }
}

// Layer transitions are inertial: a source change keeps the outgoing pose as offsets that decay
// with a half-life of kFadeToHalfLife x the fade time, never below kMinHalfLifeSec.
constexpr float kMinHalfLifeSec = 0.004f;
// A fade of 0.3 s gives a half-life of 0.12 s.
constexpr float kFadeToHalfLife = 0.4f;
// An additive rotation this close to the identity is scaled linearly instead of by slerp.
constexpr float kNearIdentityW = 0.9995f;

/// The layer's pose this pass: its source sampled, or a sourceless upper layer's last pose held.
void layerSourcePose(AnimatorState& a, size_t i, Layer& l, const SourceKey& key, bool hasSource, LocalPose& pose,
                     bool keepScale) {
    // Copied rather than exchanged, as the layer's last pose is still needed for the transition
    // offsets. layerPass has already skipped a sourceless upper layer that has no last pose.
    if (i > 0 && !hasSource) {
        pose.t = l.lastT;
        pose.r = l.lastR;
        pose.s = l.lastS;
    } else {
        evalSource(a, i, l, key, 0.0f, pose, keepScale);
    }
}

/// Whether the source's pose has the rest scales: a slot sampled over the rest pose writing none.
bool sourceScalesAtRest(const AnimatorState& a, const Layer& l, const SourceKey& key) {
    // A slot without a clip counts too, since evalSource then returns the rest pose.
    if (l.additive || key.kind != kSourceSlot) return false;
    const Slot& s = a.slots[size_t(key.index)];
    return !s.clip || !s.tracks.writesScale();
}

/// Whether this pass may leave the layer's scales alone: its last and previous scales are the
/// rest's, its sampled source writes none and no transition starts or runs.
bool restScaleKept(const AnimatorState& a, const Layer& l, const SourceKey& key, bool changed) {
    // restScale holds two bits: 1 says the last pose has rest scales, 2 says the previous one
    // does, so 3 means both. A change rules this out because startTransition reads the new pose's
    // scales, which are not written when they are kept.
    return l.restScale == 3 && !changed && !(l.halfLife > 0.0f) && sourceScalesAtRest(a, l, key) &&
           a.slots[size_t(key.index)].clip && module().settings.lazyWrites;
}

/// On a source change: offsets (with velocities) from the new pose to the last one shown, so the
/// change fades out instead of popping; without a fade the offsets are cleared.
void startTransition(AnimatorState& a, size_t i, Layer& l, const SourceKey& key, bool hasSource,
                     const LocalPose& pose) {
    const size_t n = a.rig.joints.size();
    // After a seeded pose, the longer of the seed's fade and the layer's own is used.
    const float f = l.source.kind == kSourceSeed ? std::max(l.seedFade, l.fade) : l.fade;
    // Both fades are spent by the change, so a later change does not inherit them.
    l.fade = l.seedFade = 0.0f;
    // An upper layer coming from no source has no outgoing motion to carry over; its fade-in is
    // left to its presence.
    if (f > 0.0f && l.hasLast && !(i > 0 && l.source.kind == kSourceNone)) {
        // An upper layer that lost its source holds its last pose, so it needs no offsets and
        // fades by presence as well.
        if (!(i > 0 && !hasSource)) {
            settleVelocities(l);
            const float h = a.lastStep > 0.00001f ? a.lastStep : 1.0f / 60.0f;
            // The new source is sampled one step earlier as well, to find how fast it is moving at
            // the switch.
            evalSource(a, i, l, key, h, a.prevPose);
            for (size_t j = 0; j < n; ++j) {
                const float3 vT = (pose.t[j] - a.prevPose.t[j]) / h;
                const float3 w = rotDiff(pose.r[j], a.prevPose.r[j]) / h;
                const float3 vS = (pose.s[j] - a.prevPose.s[j]) / h;
                // The offset is last minus new, so the first shown pose continues from the last
                // one: last 5 and new 3 store 2, and 3 + 2 is 5 again before any decay. The
                // velocities are handled alike, so the speed does not jump either.
                l.offT[j] = l.lastT[j] - pose.t[j];
                l.offTV[j] = l.lastTV[j] - vT;
                l.offR[j] = rotDiff(l.lastR[j], pose.r[j]);
                l.offRV[j] = l.lastRV[j] - w;
                l.offS[j] = l.lastS[j] - pose.s[j];
                l.offSV[j] = l.lastSV[j] - vS;
                if (l.anticipation > 0.0f) {
                    l.offTV[j] -= vT * l.anticipation;
                    l.offRV[j] -= w * l.anticipation;
                }
            }
            l.halfLife = std::max(kMinHalfLifeSec, kFadeToHalfLife * f);
        }
    } else if (!(i > 0 && !hasSource)) {
        for (auto* v : {&l.offT, &l.offTV, &l.offR, &l.offRV, &l.offS, &l.offSV}) {
            std::fill(v->begin(), v->end(), float3(0.0f));
        }
        l.halfLife = 0.0f;
    }
    // Recorded so that the next pass with the same key does not start the transition again.
    l.source = key;
    l.anticipation = 0.0f;
    // Without a fade, an upper layer appears or disappears at once.
    if (i > 0 && f <= 0.0f) {
        l.presence = hasSource ? 1.0f : 0.0f;
        l.presenceVel = 0.0f;
    }
    l.presenceHalfLife = std::max(kMinHalfLifeSec, kFadeToHalfLife * f);
}

/// Decays the transition offsets by the played time and adds them to the pose; the transition
/// ends once every offset is negligible.
void applyTransition(Layer& l, float play, size_t n, LocalPose& pose) {
    if (!(l.halfLife > 0.0f)) return;
    float largest = 0.0f;
    for (size_t j = 0; j < n; ++j) {
        // With no played time the offsets are still added but do not shrink, so a paused
        // transition keeps its look.
        if (play > 0.0f) {
            decay(l.offT[j], l.offTV[j], play, l.halfLife);
            decay(l.offR[j], l.offRV[j], play, l.halfLife);
            decay(l.offS[j], l.offSV[j], play, l.halfLife);
        }
        pose.t[j] += l.offT[j];
        // The offset goes on the left because rotDiff measured it as last times the inverse of
        // new.
        pose.r[j] = normalizeOrIdentity(rotExp(l.offR[j]) * pose.r[j]);
        pose.s[j] += l.offS[j];
        for (const float3* v : {&l.offT[j], &l.offR[j], &l.offS[j]}) {
            largest = std::max({largest, std::fabs(v->x), std::fabs(v->y), std::fabs(v->z)});
        }
    }
    if (largest < 0.00001f) l.halfLife = 0.0f;
}

/// The pose becomes the layer's last pose by exchange (the scratch pose is refilled by the next
/// layer); the last pose before it is kept for velocities when time passed.
/// keepScale: the scales are the rest's before and after, so they stay where they are; restScales:
/// the pose's scales are the rest's.
void keepLastPose(Layer& l, float dt, size_t n, LocalPose& pose, bool keepScale, bool restScales) {
    const uint8_t atRest = restScales ? 1 : 0;
    if (dt > 0.000001f && l.hasLast && n > 0) {
        std::swap(l.prevT, l.lastT);
        std::swap(l.prevR, l.lastR);
        // With the scales kept at rest, both arrays already hold the same values, and the scratch
        // pose's scales were not written in this pass.
        if (!keepScale) std::swap(l.prevS, l.lastS);
        l.velDt = dt;
        l.velPending = 1;
        // The flag of the last pose moves up to describe the previous one, and the new flag takes
        // its place: 1 followed by another pose at rest gives 3.
        l.restScale = uint8_t((l.restScale & 1) << 1 | atRest);
    } else {
        // Must come before the exchange below, which replaces the lastT these velocities are
        // derived from.
        settleVelocities(l);  // the velocities stay as they were
        l.restScale = uint8_t((l.restScale & 2) | atRest);
    }
    std::swap(l.lastT, pose.t);
    std::swap(l.lastR, pose.r);
    if (!keepScale) std::swap(l.lastS, pose.s);
    l.hasLast = 1;
}

/// The presence to blend with: 1 for the base layer; an upper layer's springs toward 1 with a
/// source and 0 without, and a layer that has faded out forgets its pose.
float layerPresence(size_t i, Layer& l, bool hasSource, float play) {
    if (i == 0) return 1.0f;
    if (play > 0.0f) {
        // The spring works on the distance to its target, so the target is taken off before decay1
        // and added back after it.
        float x = l.presence - (hasSource ? 1.0f : 0.0f);
        decay1(x, l.presenceVel, play, std::max(kMinHalfLifeSec, l.presenceHalfLife));
        l.presence = x + (hasSource ? 1.0f : 0.0f);
    }
    // Clearing hasLast lets layerPass skip the layer until it gets a source again.
    if (!hasSource && l.presence < 0.001f) {
        l.presence = l.presenceVel = 0.0f;
        l.hasLast = 0;
        l.halfLife = 0.0f;
    }
    return std::min(l.presence, 1.0f);
}

/// Combines the layer's last pose into the output under its mask: added (additive), copied (a
/// full-weight base layer) or blended by weight w.
void combineLayer(AnimatorState& a, size_t i, const Layer& l, float w) {
    // A plain full-weight base layer is not copied; outputArrays then reads layer 0's last pose
    // directly.
    if (i == 0 && w >= 0.9999f && !l.additive && l.mask.empty() && module().settings.lazyWrites) {
        a.outIsBase = 1;  // the output is this pose until an upper layer or a correction copies it
        a.outRestScale = l.restScale & 1;
        return;
    }
    // From here the output is written, so a base pose that was only referred to is copied in
    // first.
    settleOutPose(a);
    const size_t n = a.rig.joints.size();
    const std::vector<float3>& PT = l.lastT;
    const std::vector<quat>& PR = l.lastR;
    const std::vector<float3>& PS = l.lastS;
    for (size_t j = 0; j < n; ++j) {
        if (!l.mask.empty() && !l.mask[j]) continue;
        quat q = PR[j];
        if (l.additive) {
            a.outPose.t[j] += PT[j] * w;
            // A non-negative w gives the short rotation, so scaling it by w does not go the long
            // way round.
            if (q.w < 0.0f) q = -q;
            quat qw;
            if (q.w > kNearIdentityW) {
                // Blends linearly from the identity, because sin(th) below would be close to zero.
                qw = normalizeOrIdentity(quatXYZW(q.x * w, q.y * w, q.z * w, (q.w - 1.0f) * w + 1.0f));
            } else {
                const float th = std::acos(q.w), st = std::sin(th);
                // Slerp from the identity toward q: w = 0.5 gives half the angle.
                const float k = std::sin(w * th) / st;
                qw = quatXYZW(q.x * k, q.y * k, q.z * k, std::sin((1.0f - w) * th) / st + q.w * k);
            }
            a.outPose.r[j] = normalizeOrIdentity(a.outPose.r[j] * qw);
            // Scale deltas are ratios around 1: 1.2 at w = 0.5 multiplies by 1.1.
            a.outPose.s[j] *= float3(1.0f) + (PS[j] - float3(1.0f)) * w;
        } else if (i == 0 && w >= 0.9999f) {
            a.outPose.t[j] = PT[j];
            a.outPose.r[j] = PR[j];
            a.outPose.s[j] = PS[j];
        } else {
            a.outPose.t[j] += (PT[j] - a.outPose.t[j]) * w;
            const quat o = a.outPose.r[j];
            // Flipping q to the output's side keeps the linear blend from passing near zero.
            if (glm::dot(o, q) < 0.0f) q = -q;
            a.outPose.r[j] = normalizeOrIdentity(quatXYZW(o.x * (1 - w) + q.x * w, o.y * (1 - w) + q.y * w,
                                                          o.z * (1 - w) + q.z * w, o.w * (1 - w) + q.w * w));
            a.outPose.s[j] += (PS[j] - a.outPose.s[j]) * w;
        }
    }
}

/// Keeps the slot that weighs most in the output so far (it gives the morph weights): the
/// layer's single clip, or its heaviest blend member.
void noteDominant(const AnimatorState& a, const Layer& l, float w, float& best, int32_t& dominant) {
    // The comparison is strict, so an earlier layer or member wins a tie. w already contains the
    // layer's weight and presence.
    if (l.current >= 0) {
        if (w > best) {
            best = w;
            dominant = l.current;
        }
    } else if (l.blendActive) {
        for (const BlendMember& m : l.members) {
            if (m.slot < a.slots.size() && a.slots[m.slot].clip && a.slots[m.slot].blendWeight * w > best) {
                best = a.slots[m.slot].blendWeight * w;
                dominant = m.slot;
            }
        }
    }
}

// Runs the layers from the base up: sample, handle a source change, add the decaying offsets,
// store the result, then blend it into the output. The order is fixed, since startTransition
// compares the new pose with the last one before keepLastPose replaces it.
void layerPass(AnimatorState& a, float dt, float play, int32_t& dominant) {
    const size_t n = a.driven.size();  // one per rig joint, read in the state's head
    float best = 0.0f;
    dominant = -1;
    for (size_t i = 0; i < a.layers.size(); ++i) {
        Layer& l = a.layers[i];
        // A weightless upper layer is passed over whole, so its transition and presence stand
        // still meanwhile. The base layer runs even at weight 0.
        if (i > 0 && l.weight <= 0.0001f) continue;
        const SourceKey key = keyOf(a, l);
        const bool hasSource = key.kind != kSourceNone;
        const bool changed = !(key == l.source);
        // There is nothing to show or to fade out. The key is still stored, so a later source is
        // seen as coming from none.
        if (i > 0 && !hasSource && !l.hasLast) {
            l.presence = l.presenceVel = 0.0f;
            l.source = key;
            continue;
        }
        LocalPose& pose = a.layerPose;
        const bool keepScale = restScaleKept(a, l, key, changed);
        layerSourcePose(a, i, l, key, hasSource, pose, keepScale);
        if (changed) startTransition(a, i, l, key, hasSource, pose);
        // Taken before applyTransition, which can set halfLife to 0 in the same pass in which it
        // still adds the last offsets to the scales.
        const bool restScales = keepScale || (sourceScalesAtRest(a, l, key) && !(l.halfLife > 0.0f));
        applyTransition(l, play, n, pose);
        keepLastPose(l, dt, n, pose, keepScale, restScales);
        const float p = layerPresence(i, l, hasSource, play);
        // Tested after the pose and presence were updated, so a layer that is still invisible goes
        // on fading in.
        if (i > 0 && std::max(0.0f, p) <= 0.0001f) continue;
        const float w = std::min(1.0f, l.weight) * p;
        combineLayer(a, i, l, w);
        noteDominant(a, l, w, best, dominant);
    }
}

void morphWeights(AnimatorState& a, int32_t dominant) {
    // No dominant slot means no morph output in this pass.
    if (dominant < 0) return;
    const Slot& s = a.slots[size_t(dominant)];
    if (s.tracks.weightCount() == 0) return;
    const float t = s.time;
    for (size_t i = 0; i < s.tracks.size(); ++i) {
        const BoundTrack& b = s.tracks[i];
        if (b.joint >= 0) continue;
        const Track& tr = *b.track;
        Cursor c = s.cursors[i];  // the bound track's cursor is read, not moved
        const KeyPair k = findKeys(tr.times, t, c);
        const size_t w = tr.width, stride = w * tr.groupsPerKey();
        // Cubic keys start with an in-tangent group, which is skipped to reach the values.
        const size_t offset = tr.interp == kInterpCubic ? w : 0;
        // Kept as an index because the array may move while later tracks append to it.
        const uint32_t first = uint32_t(a.morphWeights.size());
        for (size_t j = 0; j < w; ++j) {
            const float va = tr.values[k.i0 * stride + offset + j];
            const float vb = tr.values[k.i1 * stride + offset + j];
            a.morphWeights.push_back(k.i0 != k.i1 && tr.interp != kInterpStep ? va + (vb - va) * k.u : va);
        }
        a.morphOuts.push_back({s.firsts[i].matchedJoint, first, uint32_t(w)});
    }
}

}  // namespace

// The pointers refer to the animator's own arrays and hold until the next evaluation, seed or
// settleOutPose. With outRestScale set, the scales come from restScales.
PoseArrays outputArrays(const AnimatorState& a) {
    if (a.outIsBase) {
        const Layer& l = a.layers[0];
        return {l.lastT.data(), l.lastR.data(), a.outRestScale ? a.restScales.data() : l.lastS.data()};
    }
    return {a.outPose.t.data(), a.outPose.r.data(), a.outPose.s.data()};
}

// Call this before writing to outPose. It copies layer 0's last pose in once and does nothing when
// the output already stands on its own.
void settleOutPose(AnimatorState& a) {
    if (!a.outIsBase) return;
    a.outIsBase = 0;
    const Layer& l = a.layers[0];
    a.outPose.t = l.lastT;
    a.outPose.r = l.lastR;
    a.outPose.s = l.lastS;
}

// One pass: clear the last results, move the clocks, weigh the blends, evaluate and post-process
// the layers, then collect root motion and morph weights. Later stages rely on the start times,
// wrap marks and weights set by earlier ones.
void evaluateOne(AnimatorState& a, float dt) {
    a.events.clear();
    a.morphOuts.clear();
    a.morphWeights.clear();
    a.pose.valid = 0;
    // Without slots, upper layers or a seeded pose there is nothing to evaluate.
    if (a.slots.empty() && a.layers.size() <= 1 && !a.layers[0].hasLast) return;
    // The layer pass writes the whole output (or leaves it in layer 0's last pose) before any read.
    a.outIsBase = 0;
    // A set timeFlag stops the clocks and the decays, while dt itself still reaches the layer pass
    // and the post-processing.
    const float play = a.timeFlag ? 0.0f : dt;
    resolveRootJoint(a);
    // Carries out the releases noted when one-shots ended in the previous pass, before keyOf looks
    // at the layers.
    for (Layer& l : a.layers) {
        if (l.release >= 0) {
            if (l.current == l.release) l.current = -1;
            l.release = -1;
        }
    }
    for (Slot& s : a.slots) {
        // The travel functions measure from startTime to time, so this must come before the clocks
        // move.
        s.startTime = s.time;
        s.wrapped = s.started = 0;
    }
    if (!a.timeFlag) {
        float rates[2];
        measureDriveInputs(a, dt, rates);
        advanceFreeSlots(a, dt, rates);
        advanceGroups(a, dt);
    }
    // Runs after the clocks so that a slot that finished in this very pass has endReported set and
    // does not send a stop as well.
    for (size_t i = 0; i < a.slots.size(); ++i) {
        Slot& s = a.slots[i];
        if (!s.stopPending) continue;
        s.stopPending = 0;
        if (!s.endReported) {
            s.endReported = 1;
            emit(a, i, 2);
        }
    }
    for (Slot& s : a.slots) {
        if (!s.blendMember) s.weight = 0.0f;
    }
    computeBlendWeights(a);
    Layer& base = a.layers[0];
    // The key, the change and the fade are read now because startTransition stores the new source
    // and clears the fade during the layer pass.
    const SourceKey baseKey = keyOf(a, base);
    collectFootsteps(a, play);
    const bool changed = !(baseKey == base.source);
    a.sourceAge = changed ? 0.0f : std::min(1e9f, a.sourceAge + play);
    const bool rootOn = a.rootMotionJoint >= 0 && base.weight > 0.0001f;
    const float baseFade = base.fade;
    // A full-weight base layer without a mask overwrites every joint: no rest pose under it.
    if (base.additive || base.weight < 0.9999f || !base.mask.empty()) setNeutral(a, false, a.outPose);
    int32_t dominant = -1;
    layerPass(a, dt, play, dominant);
    postProcess(a, dt, play);
    // Joint transforms are worked out here for the statistics unless post-processing already did
    // so.
    if (a.statsOn && !a.pose.valid) {
        settleOutPose(a);
        forwardKinematics(a.rig.joints, a.outPose, a.pose);
        a.pose.valid = 1;
    }
    if (rootOn) {
        float turn = 0.0f, probeTurn = 0.0f;
        float3 travel = sourceTravel(a, baseKey, false, play, turn);
        if (changed) {
            // The half-life prepared for the next change is used once; at 0, the layer's own
            // transition half-life serves instead.
            a.rootHalfLife = a.rootHalfLifeNext;
            a.rootHalfLifeNext = 0.0f;
            if (baseFade > 0.0f && play > 0.0f) {
                const float h = a.lastStep > 0.00001f ? a.lastStep : 1.0f / 60.0f;
                const float3 tv = sourceTravel(a, baseKey, true, h, probeTurn);
                // The root keeps its old speed and eases into the new one: moving at 2 with a new
                // source at 0.5 starts an offset of 1.5, which decays. The probe supplies the new
                // speed over a nominal step.
                a.velOffset = a.lastRootVel - tv / h;
                a.shownVelZ = a.lastRootVel.z;
                a.newVelZ = tv.z / h;
            } else {
                a.velOffset = a.velOffsetVel = float3(0.0f);
            }
        }
        // The offset counts only while the base layer's pose transition is still running.
        if (play > 0.0f && base.halfLife > 0.0f) {
            decay(a.velOffset, a.velOffsetVel, play, a.rootHalfLife > 0.0f ? a.rootHalfLife : base.halfLife);
            travel += a.velOffset * play;
        }
        a.rootTravel += travel;
        a.rootTurn += turn;
        // The stored velocity includes the offset, so a change during a transition continues from
        // the speed actually shown.
        if (play > 0.000001f) a.lastRootVel = travel / play;
    }
    morphWeights(a, dominant);
    if (dominant >= 0) {
        const auto& c = a.slots[size_t(dominant)].cursors;
        // Noted in the state's head so that canimAnimatorPrefetch can reach these cursors without
        // reading the slot.
        a.hotCursors = c.data();
        a.hotCursorCount = uint32_t(c.size());
    }
    // With a root mode set, the motion moves into frame, which adds up over several evaluations
    // until takeRootFrame collects it.
    if (a.rootMode != 0) {
        const float3 t = a.rootTravel;
        const float turn = a.rootTurn;
        a.rootTravel = float3(0.0f);
        a.rootTurn = 0.0f;
        // A step without motion does not mark the frame as pending.
        if (t.x != 0.0f || t.y != 0.0f || t.z != 0.0f || turn != 0.0f) {
            a.frame[0] += t.x;
            a.frame[1] += t.y;
            a.frame[2] += t.z;
            a.frame[3] += turn;
            a.frameValid = 1;
        }
    }
    a.statChanged = changed ? 1.0f : 0.0f;
    a.statPhase = layerPhase(a, 0);
    if (dt > 0.000001f) a.lastStep = dt;
}

namespace {

/// One evaluation with its output copied out; returns the number of events.
uint32_t evaluateInto(AnimatorState* a, int32_t thinned, float* out, uint8_t* flags, float dt) {
    // A non-finite step would poison every clock and offset: it counts as no time passing.
    if (!std::isfinite(dt)) dt = 0.0f;
    // Thinning takes effect only when the rig has auxiliary joints. samplePose then leaves them
    // neutral, and the flags below report them as not driven.
    a->skipAux = thinned != 0 && !a->auxJoints.empty();
    guarded("canimAnimatorEvaluate", 0, [&] {
        evaluateOne(*a, dt);
        return 0;
    });
    const size_t n = a->driven.size();
    if (out) {
        const PoseArrays p = outputArrays(*a);
        for (size_t i = 0; i < n; ++i) {
            // Ten floats per joint: translation, rotation as x, y, z, w, then scale.
            // canimAnimatorSeedPose reads the same layout.
            float* o = out + kPoseStride * i;
            o[0] = p.t[i].x, o[1] = p.t[i].y, o[2] = p.t[i].z;
            o[3] = p.r[i].x, o[4] = p.r[i].y, o[5] = p.r[i].z, o[6] = p.r[i].w;
            o[7] = p.s[i].x, o[8] = p.s[i].y, o[9] = p.s[i].z;
        }
    }
    if (flags) {
        const uint8_t* driven = a->driven.data();
        if (a->skipAux) {
            const uint8_t* aux = a->auxJoints.data();
            for (size_t i = 0; i < n; ++i) flags[i] = driven[i] != 0 && aux[i] == 0;
        } else {
            for (size_t i = 0; i < n; ++i) flags[i] = driven[i] != 0;
        }
    }
    return uint32_t(a->events.size());
}

/// Bytes from the start of o through its member m.
template <class T, class M>
size_t bytesThrough(const T& o, const M& m) {
    // The result depends on the order of members in T, so moving a member in such a type changes
    // what gets prefetched.
    return size_t(reinterpret_cast<const char*>(&m) + sizeof(M) - reinterpret_cast<const char*>(&o));
}

/// Hands out and clears the pending root-motion frame; returns the mode.
int32_t takeRootFrame(AnimatorState& a, float* out) {
    // Taking the frame clears it, so a second call before new motion finds none. Mode 2 still
    // reports a frame of zeros then; otherwise the answer is 0 and out is not touched.
    if (a.frameValid) {
        std::copy(a.frame, a.frame + 4, out);
        std::fill(a.frame, a.frame + 4, 0.0f);
        a.frameValid = 0;
        return a.rootMode;
    }
    if (a.rootMode == 2) {
        std::fill(out, out + 4, 0.0f);
        return 2;
    }
    return 0;
}

}  // namespace
}  // namespace canim

using namespace canim;

extern "C" {

void canimAnimatorPrefetch(uint32_t id, int32_t stage) {
    const AnimatorState* a = findAnimator(id);
    if (!a) return;
    // Only what an evaluation reads: the head of the state, of each slot and of the base layer,
    // the bound tracks, and the pose arrays the base layer writes next.
    if (stage == 0) return core::prefetchLines(a, bytesThrough(*a, a->pose.valid));
    // The slots' lines are not read here: their cursors come from the note in the head.
    for (const Slot& s : a->slots) core::prefetchLines(&s, bytesThrough(s, s.curves.count));
    // Set by evaluateOne for the slot that was dominant last; the others' cursors are not fetched.
    core::prefetchLines(a->hotCursors, a->hotCursorCount * sizeof(Cursor));
    // Kept at rest, the scales are likely neither written nor exchanged again.
    const bool restScales = a->outIsBase && a->outRestScale;
    if (!a->layers.empty()) {
        const Layer& l = a->layers[0];
        core::prefetchLines(&l, restScales ? bytesThrough(l, l.prevR) : bytesThrough(l, l.prevS));
    }
    for (const LocalPose* p : {&a->layerPose, &a->outPose}) {
        if (p == &a->outPose && a->outIsBase) break;  // likely left in layer 0's pose again
        core::prefetchLines(p->t);
        core::prefetchLines(p->r);
        if (!restScales) core::prefetchLines(p->s);
    }
}

uint32_t canimAnimatorEvaluate(uint32_t id, int32_t thinned, float* out, uint8_t* flags, float dt) {
    AnimatorState* a = findAnimator(id);
    return a ? evaluateInto(a, thinned, out, flags, dt) : 0;
}

void canimAnimatorRunFrame(uint32_t id, const float* world, int32_t thinned, float* out, uint8_t* flags,
                           float dt, uint32_t* events, float* rootFrame, int32_t* rootMode, uint32_t* morphs,
                           CanimPoseView* view) {
    // The view exposes the vectors and quaternions as plain floats, which needs them to have no
    // padding.
    static_assert(sizeof(float3) == 3 * sizeof(float) && sizeof(quat) == 4 * sizeof(float));
    AnimatorState* a = findAnimator(id);
    // The world transform goes in first so that this evaluation already uses it.
    if (a && world) setWorld(*a, world);
    const uint32_t n = a ? evaluateInto(a, thinned, out, flags, dt) : 0;
    if (events) *events = n;
    // Zeros by default, so rootFrame is filled even for an unknown animator or when no motion is
    // pending.
    float frame[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const int32_t mode = a ? takeRootFrame(*a, frame) : 0;
    if (rootFrame) std::copy(frame, frame + 4, rootFrame);
    if (rootMode) *rootMode = mode;
    if (morphs) *morphs = a ? uint32_t(a->morphOuts.size()) : 0;
    if (view) {
        *view = CanimPoseView{nullptr, nullptr, nullptr, 0};
        if (a && !a->driven.empty()) {
            // The view points into the animator rather than at a copy, so it must be read before
            // the next evaluation or seed.
            const PoseArrays p = outputArrays(*a);
            *view = CanimPoseView{&p.t->x, &p.r->x, &p.s->x, uint32_t(a->driven.size())};
        }
    }
}

void canimAnimatorSeedPose(uint32_t id, const float* pose, float blend) {
    AnimatorState* a = findAnimator(id);
    if (!a || !pose || a->layers.empty()) return;
    // The output may still refer to layer 0's last pose, which is overwritten below.
    settleOutPose(*a);
    Layer& l = a->layers[0];
    // The given scales need not be the rest's, so the shortcut that skips scales is turned off.
    l.restScale = 0;
    const size_t n = a->rig.joints.size();
    for (auto* v : {&l.lastTV, &l.lastRV, &l.lastSV, &l.offT, &l.offTV, &l.offR, &l.offRV, &l.offS, &l.offSV}) {
        v->assign(n, float3(0.0f));
    }
    l.lastT.resize(n);
    l.lastR.resize(n);
    l.lastS.resize(n);
    for (size_t j = 0; j < n; ++j) {
        const float* p = pose + kPoseStride * j;
        l.lastT[j] = float3(p[0], p[1], p[2]);
        l.lastR[j] = normalizeOrIdentity(quatXYZW(p[3], p[4], p[5], p[6]));
        l.lastS[j] = float3(p[7], p[8], p[9]);
    }
    l.hasLast = 1;
    l.velPending = 0;
    l.halfLife = 0.0f;
    // This key differs from what keyOf returns, so the next evaluation sees a source change and
    // fades from the seeded pose.
    l.source = {kSourceSeed, -1, 0};
    l.seedFade = std::max(0.0f, blend);
    // Sets the layer's fade too, since that is what evaluateOne reads when it decides on the root
    // velocity offset.
    l.fade = std::max(l.seedFade, l.fade);
}

// Writes slot and code pairs, so out needs room for 2 * count values. Reading does not clear the
// queue; the next evaluation does.
uint32_t canimAnimatorEvents(uint32_t id, uint16_t* out, uint32_t count) {
    const AnimatorState* a = findAnimator(id);
    if (!a || !out) return 0;
    const uint32_t n = std::min<uint32_t>(count, uint32_t(a->events.size()));
    for (uint32_t i = 0; i < n; ++i) {
        out[2 * i] = a->events[i].slot;
        out[2 * i + 1] = a->events[i].code;
    }
    return n;
}

int32_t canimAnimatorRootMotionFrame(uint32_t id, float* out) {
    AnimatorState* a = findAnimator(id);
    // A null out leaves a pending frame in place for a later call.
    return a && out ? takeRootFrame(*a, out) : 0;
}

uint32_t canimAnimatorMorphCount(uint32_t id) {
    const AnimatorState* a = findAnimator(id);
    return a ? uint32_t(a->morphOuts.size()) : 0;
}

const float* canimAnimatorMorph(uint32_t id, uint32_t index, int32_t* joint, uint32_t* count) {
    const AnimatorState* a = findAnimator(id);
    if (!a || index >= a->morphOuts.size()) {
        if (joint) *joint = -1;
        if (count) *count = 0;
        return nullptr;
    }
    const MorphOut& m = a->morphOuts[index];
    if (joint) *joint = m.joint;
    if (count) *count = m.count;
    // Points into the shared weight array and holds until the next evaluation refills it.
    return a->morphWeights.data() + m.first;
}

}  // extern "C"
