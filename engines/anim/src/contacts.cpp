// Foot contacts detected from the motion (or authored), hand contacts, stairs, foot loads, the
// first lift and the gait phase of a baked slot.
#include "contacts.h"

#include <core/env.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "animator.h"
#include "rig_analysis.h"

namespace canim {

namespace {

// Works on evenly spaced samples of a BakeRecord, where sample i stands for time i * dt and
// nearestSample maps a time back to an index. analyseContacts first fills c.contacts, from the
// clip's marks when present and otherwise through the speed and height thresholds of detectSide;
// entries 0 and 1 are the feet, 2 and 3 the hands. Stair treads, loads, the first lift and the
// gait phase are derived from those spans, so they must come later. Names from the metadata match
// rig joints by lower-case short name, so rig:LeftToe equals lefttoe.
std::string lowerShortName(const std::string& name) {
    std::string s = shortBoneName(name);
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

/// Central differences as the bake takes them.
std::vector<float3> velocities(const std::vector<float3>& x, float dt) {
    const int n = int(x.size()) - 1;
    std::vector<float3> v(x.size(), float3(0.0f));
    // A single sample has no neighbour to compare with and keeps zero velocity.
    if (n < 1) return v;
    v[0] = (x[1] - x[0]) / dt;
    for (int j = 1; j <= n; ++j) {
        // At the last sample hi stays at n, so the difference turns one-sided and the divisor
        // shrinks from 2 * dt to dt.
        const int hi = std::min(j + 1, n);
        v[size_t(j)] = (x[size_t(hi)] - x[size_t(j - 1)]) / (float(hi - j + 1) * dt);
    }
    return v;
}

size_t nearestSample(float t, float dt, int n) {
    // Rounds to the nearest index and clamps to 0..n: with dt 0.1, t 0.26 gives 3. The negated
    // test below sends NaN to 0 as well as negative times.
    const float x = std::floor(t / dt + 0.5f);
    if (!(x > 0.0f)) return 0;
    return size_t(std::min(x, float(n)));
}

// Marks each sample as down or not, turns runs of down samples into contact spans, and looks in
// each span for its longest still stretch. Thresholds scale with the clip's own speed and height
// ranges and have fixed floors, so small motions are not split by noise.
void detectSide(SlotCurves& c, const BakeRecord& rec, int side, bool trace, const std::string& name) {
    const int N = c.count, n = N - 1;
    const float dt = c.dt;
    const std::vector<float3>& P = rec.P[side];
    const std::vector<float>& A = rec.A[side];
    const std::vector<float3> v = velocities(P, dt);
    const size_t count = size_t(N);
    std::vector<float> sp(count), vv(count), ht(count);
    std::vector<uint8_t> held(count, 0), slow(count), low(count), down(count);
    float spMin = 1e30f, spMax = -1e30f, aMin = 1e30f, aMax = -1e30f, hMin = 1e30f, hMax = -1e30f;
    std::vector<float> fwd(count);
    for (int i = 0; i < N; ++i) {
        const float h = rec.hasTravel ? c.heading[size_t(i)] : 0.0f;
        sp[size_t(i)] = std::sqrt(v[size_t(i)].x * v[size_t(i)].x + v[size_t(i)].z * v[size_t(i)].z);
        vv[size_t(i)] = std::fabs(v[size_t(i)].y);
        ht[size_t(i)] = P[size_t(i)].y;
        // Speed along the heading, where heading 0 points along +z. Negative values mean the foot
        // moves backwards.
        fwd[size_t(i)] = v[size_t(i)].x * std::sin(h) + v[size_t(i)].z * std::cos(h);
        spMin = std::min(spMin, sp[size_t(i)]);
        spMax = std::max(spMax, sp[size_t(i)]);
        aMin = std::min(aMin, A[size_t(i)]);
        aMax = std::max(aMax, A[size_t(i)]);
        hMin = std::min(hMin, ht[size_t(i)]);
        hMax = std::max(hMax, ht[size_t(i)]);
    }
    const float range = spMax - spMin;
    for (int i = 0; i < N;) {
        int e = i;
        while (e < N && sp[size_t(e)] < 0.12f && vv[size_t(e)] < 0.12f) ++e;
        // Only 15 or more quiet samples in a row count as held; such a foot is down at whatever
        // height it rests.
        if (e - i >= 15) std::fill(held.begin() + i, held.begin() + e, uint8_t(1));
        // When sample i itself is not quiet, e equals i, so i + 1 is what keeps the loop moving.
        i = std::max(e, i + 1);
    }
    // Slow means within the lowest fifth of the speed range, but never stricter than 0.15. Speeds
    // from 0.1 to 2.1 give 0.1 + 0.4 = 0.5.
    const float thr = std::max(range * 0.2f + spMin, 0.15f);
    // Low means under the middle of the height range, or within 0.02 of the lowest point when the
    // foot hardly rises.
    const float hThr = hMin + std::max(0.5f * (hMax - hMin), 0.02f);
    const char letter = side == 0 ? 'L' : 'R';
    for (int i = 0; i < N; ++i) {
        const size_t k = size_t(i);
        // In a clip played in place a planted foot slides backwards at speed, so a small or
        // negative forward speed also counts as slow.
        slow[k] = sp[k] < thr || (c.inPlace && fwd[k] <= 0.15f * spMax);
        low[k] = ht[k] < hThr;
        // If the speed varies by less than 0.05 over the clip, all samples count as down, whatever
        // their height.
        down[k] = range < 0.05f || held[k] || (slow[k] && low[k]);
        if (trace) {
            std::printf("[down] %c t %.2f sp %.3f (thr %.3f) vv %.3f hs %.3f held %d slow %d low %d -> %d\n",
                        letter, double(float(i) * dt), double(sp[k]), double(thr), double(vv[k]),
                        double(ht[k]), held[k], slow[k], low[k], down[k]);
        }
    }
    // Stricter than the down threshold: 5 percent of the range instead of 20, so speeds from 0.1
    // to 2.1 give 0.2.
    const float stillThr = std::max(range * 0.05f + spMin, 0.12f);
    for (int s0 = 0; s0 < N;) {
        if (!down[size_t(s0)]) {
            ++s0;
            continue;
        }
        int e = s0;
        while (e < N && down[size_t(e)]) ++e;
        // A lone down sample has no length and is dropped.
        if (e - s0 >= 2) {
            ContactSpan span;
            span.from = float(s0) * dt;
            // e is one past the run, so the span ends at sample e - 1, capped in case that sample
            // lies beyond the clip's duration.
            span.to = std::min(float(e - 1) * dt, rec.duration);
            span.point = P[size_t(s0)];
            span.minAnkle = *std::min_element(A.begin() + s0, A.begin() + e);
            span.minToe = *std::min_element(ht.begin() + s0, ht.begin() + e);
            // Still samples must also stay near the span's own minima, within 4 percent of the
            // clip's range or the fixed floor, whichever is larger.
            const float aThr = span.minAnkle + std::max(0.04f * (aMax - aMin), 0.01f);
            const float htThr = span.minToe + std::max(0.04f * (hMax - hMin), 0.015f);
            if (trace) {
                std::printf("[still] %s %c span %.2f-%.2f  thr %.3f hThr %.3f aThr %.3f\n", name.c_str(),
                            letter, double(span.from), double(span.to), double(stillThr), double(htThr),
                            double(aThr));
            }
            int bestA = -1, bestB = -1, runA = -1;
            // Runs one step past the span, where still is false, so a still stretch reaching the
            // end is closed too.
            for (int i = s0; i <= e; ++i) {
                bool still = false;
                if (i < e) {
                    const size_t k = size_t(i);
                    const bool okSp = sp[k] < stillThr, okVv = vv[k] < stillThr, okHt = ht[k] < htThr,
                               okA = A[k] < aThr;
                    still = okSp && okVv && okHt && okA;
                    if (trace) {
                        std::printf("[still]   t %.2f sp %.3f%c vv %.3f%c hs %.3f%c ah %.3f%c -> %s\n",
                                    double(float(i) * dt), double(sp[k]), okSp ? ' ' : '!', double(vv[k]),
                                    okVv ? ' ' : '!', double(ht[k]), okHt ? ' ' : '!', double(A[k]),
                                    okA ? ' ' : '!', still ? "still" : "-");
                    }
                }
                if (still && runA < 0) runA = i;
                if (!still && runA >= 0) {
                    // The strict comparison keeps the earliest of equally long stretches. bestB is
                    // one past the last still sample.
                    if (bestA < 0 || i - runA > bestB - bestA) {
                        bestA = runA;
                        bestB = i;
                    }
                    runA = -1;
                }
            }
            // The stretch must last 0.08 from its first to its last sample: at a dt of 1/60 that
            // takes 6 samples. A shorter one leaves the span's still range unset.
            if (bestA >= 0 && float(bestB - 1 - bestA) * dt >= 0.08f) {
                span.stillFrom = float(bestA) * dt;
                span.stillTo = std::min(float(bestB - 1) * dt, rec.duration);
            }
            c.contacts[side].push_back(span);
        }
        s0 = e;
    }
    (void)n;
}

/// Authored spans cut to the clip, with the still range cut to the span.
bool cutSpan(const ClipMarkSpan& m, float duration, float dt, int n, ContactSpan& out, size_t& i0,
             size_t& i1) {
    // With a duration of 2, a span from -0.2 to 0.5 becomes 0 to 0.5, while one from 3 to 4
    // becomes 3 to 2 and is rejected below. A span of zero length is kept.
    const float a = std::max(m.from, 0.0f), b = std::min(m.to, duration);
    if (!(a <= b)) return false;
    i0 = nearestSample(a, dt, n);
    i1 = nearestSample(b, dt, n);
    out = ContactSpan{};
    out.from = a;
    out.to = b;
    if (m.stillFrom >= 0.0f) {
        out.stillFrom = std::max(m.stillFrom, a);
        out.stillTo = std::min(m.stillTo, b);
    }
    return true;
}

void authoredFeet(AnimatorState& a, SlotCurves& c, const Clip& clip, const BakeRecord& rec) {
    const int n = c.count - 1;
    for (int side = 0; side < 2; ++side) {
        if (!rec.hasLimb[side]) continue;
        const AnimatorState::FootJoint& fj = a.footJoints[side];
        const int32_t limb = fj.toe >= 0 ? fj.toe : fj.foot;
        const std::string own = lowerShortName(a.rig.joints[size_t(limb)].name);
        // Marks are taken by position unless a foot name in them matches this side's joint, so
        // marks listed in swapped order still reach the right foot.
        int from = side;
        for (int m = 0; m < 2; ++m) {
            if (!clip.marks.footName[m].empty() && lowerShortName(clip.marks.footName[m]) == own) from = m;
        }
        const std::vector<float>& A = rec.A[side];
        for (const ClipMarkSpan& m : clip.marks.feet[from]) {
            ContactSpan span;
            size_t i0, i1;
            if (!cutSpan(m, rec.duration, c.dt, n, span, i0, i1)) continue;
            span.point = rec.P[side][i0];
            span.step = m.step;
            span.minAnkle = 1e30f;
            span.minToe = 1e30f;
            // cutSpan returns a start no later than the end, so at least one sample is read and
            // the 1e30 starting values are replaced.
            for (size_t k = i0; k <= std::max(i0, i1); ++k) {
                span.minAnkle = std::min(span.minAnkle, A[k]);
                span.minToe = std::min(span.minToe, rec.P[side][k].y);
            }
            c.contacts[side].push_back(span);
        }
    }
}

void authoredHands(const AnimatorState& a, const Slot& s, SlotCurves& c, const Clip& clip,
                   const BakeRecord& rec) {
    const int n = c.count - 1;
    ModelPose pose;
    for (int side = 0; side < 2; ++side) {
        if (clip.marks.handName[side].empty()) continue;
        const std::string want = lowerShortName(clip.marks.handName[side]);
        int32_t hand = -1;
        // The first joint in rig order with a matching name wins; hand stays -1 when there is
        // none.
        for (size_t j = 0; j < a.rig.joints.size() && hand < 0; ++j)
            if (lowerShortName(a.rig.joints[j].name) == want) hand = int32_t(j);
        for (const ClipMarkSpan& m : clip.marks.hands[side]) {
            ContactSpan span;
            size_t i0, i1;
            if (!cutSpan(m, rec.duration, c.dt, n, span, i0, i1)) continue;
            if (hand >= 0) {
                // The contact point is where the clip puts the hand at the start of the span.
                // Without a matching joint, the point stored in the marks is used instead.
                slotClipPose(a, s, std::min(float(i0) * c.dt, rec.duration), pose);
                span.point = pose.positions[size_t(hand)];
            } else {
                span.point = m.at;
            }
            c.contacts[2 + side].push_back(span);
        }
    }
}

// Estimates the height of step 0 from still feet, then lists the heights of all steps from the
// lowest to the highest one touched. Needs a positive riser and at least one foot span with a step
// index.
void stairs(SlotCurves& c, const ClipMarks& marks, const BakeRecord& rec) {
    if (!marks.hasStairs || !(marks.riser > 0.0f)) return;
    const int n = c.count - 1;
    int lo = 0, hi = -1;
    bool any = false;
    std::vector<float> samples;
    for (int side = 0; side < 2; ++side) {
        for (const ContactSpan& span : c.contacts[side]) {
            if (span.step < 0) continue;
            if (!any || span.step < lo) lo = span.step;
            if (!any || span.step > hi) hi = span.step;
            any = true;
            // A span without a still range widens the range of steps but says nothing about the
            // base height.
            if (span.stillFrom < 0.0f) continue;
            const size_t k0 = nearestSample(span.stillFrom, c.dt, n);
            const size_t k1 = nearestSample(span.stillTo, c.dt, n);
            // Taking off the step's rise makes samples from different steps comparable: at height
            // 0.65 on step 3 with a riser of 0.2, the base is 0.05.
            for (size_t k = k0; k <= k1; ++k)
                samples.push_back(rec.P[side][k].y - float(span.step) * marks.riser);
        }
    }
    if (!any) return;
    float base = marks.base;
    if (!samples.empty()) {
        // The median keeps a few badly placed samples from moving the base; marks.base serves only
        // when there are no samples.
        std::nth_element(samples.begin(), samples.begin() + ptrdiff_t(samples.size() / 2), samples.end());
        base = samples[samples.size() / 2];
    }
    // Step indices come from the file: a span of more than 2^20 steps is not a staircase.
    if (int64_t(hi) - int64_t(lo) > (1 << 20)) return;
    // Steps between lo and hi that no foot touches get a height too. Base 0.05, riser 0.2 and
    // steps 1 to 3 give 0.25, 0.45 and 0.65.
    for (int st = lo; st <= hi; ++st) c.treads.push_back(base + float(st) * marks.riser);
    c.riser = marks.riser;
}

void loads(SlotCurves& c, const BakeRecord& rec) {
    if (c.com.empty()) return;
    const int N = c.count, n = N - 1;
    const float dt = c.dt;
    std::vector<float> flag[2];
    for (int side = 0; side < 2; ++side) {
        flag[side].assign(size_t(N), 0.0f);
        for (const ContactSpan& span : c.contacts[side]) {
            const size_t k0 = nearestSample(span.from, dt, n), k1 = nearestSample(span.to, dt, n);
            for (size_t k = k0; k <= k1; ++k) flag[side][k] = 1.0f;
        }
    }
    // Smooths a copy, because differentiating raw velocity amplifies noise and c.comVelocity must
    // stay as it is.
    std::vector<float3> vel = c.comVelocity;
    smoothGauss(vel, dt, 0.035f);
    const std::vector<float3> acc = velocities(vel, dt);
    c.loadLeft.assign(size_t(N), 0.0f);
    c.loadRight.assign(size_t(N), 0.0f);
    for (int i = 0; i < N; ++i) {
        const size_t k = size_t(i);
        const float3 ac = acc[k];
        // Total load as a multiple of standing weight: 1 at rest, 0 in free fall, capped at 3.
        const float f = std::clamp(1.0f + ac.y / 9.81f, 0.0f, 3.0f);
        float wL = 0.0f, wR = 0.0f;
        if (flag[0][k] > 0.0f && flag[1][k] > 0.0f) {
            const float3 L = rec.P[0][k], R = rec.P[1][k];
            const glm::vec2 d(R.x - L.x, R.z - L.z);
            const float d2 = glm::dot(d, d);
            wR = 0.5f;
            if (d2 > 1e-6f) {
                // The floor of 2 keeps the divisions below bounded when the downward acceleration
                // nears gravity.
                const float g = std::max(ac.y + 9.81f, 2.0f);
                const float hc = c.com[k].y - (L.y + R.y) / 2.0f;
                const glm::vec2 z(c.com[k].x - ac.x * hc / g, c.com[k].z - ac.z * hc / g);
                // Projects the balance point onto the line from left to right foot; the fraction
                // along it is the right foot's share. A quarter of the way gives 0.25 right and
                // 0.75 left. Feet almost on one spot share equally.
                wR = std::clamp(glm::dot(z - glm::vec2(L.x, L.z), d) / d2, 0.0f, 1.0f);
            }
            wL = 1.0f - wR;
        } else if (flag[0][k] > 0.0f) {
            wL = 1.0f;
        } else if (flag[1][k] > 0.0f) {
            wR = 1.0f;
        }
        c.loadLeft[k] = wL * f;
        c.loadRight[k] = wR * f;
    }
    // Smoothing the finished loads softens the jumps where a contact begins or ends.
    smoothGauss(c.loadLeft, dt, 0.035f);
    smoothGauss(c.loadRight, dt, 0.035f);
}

// The start of one foot contact, used as an anchor for the gait phase.
struct Down {
    float time;
    int32_t side;
};

// Gives each touchdown a phase value, with a full cycle counting 1, and fills the samples around
// them. Returns without a phase when there are too few touchdowns to tell the rhythm.
void gaitPhase(SlotCurves& c, const BakeRecord& rec) {
    const int N = c.count, n = N - 1;
    const float dt = c.dt, duration = rec.duration;
    bool early[2] = {false, false};
    for (int side = 0; side < 2; ++side)
        for (const ContactSpan& span : c.contacts[side]) early[side] = early[side] || span.from <= dt / 2.0f;
    std::vector<Down> downs;
    for (int side = 0; side < 2; ++side) {
        if (!rec.hasLimb[side]) continue;
        float lo = 1e30f, hi = -1e30f;
        for (const float3& p : rec.P[side]) {
            lo = std::min(lo, p.y);
            hi = std::max(hi, p.y);
        }
        // A foot that rises less than 0.03 over the whole clip is not stepping, so its contacts
        // are no touchdowns.
        if (hi - lo < 0.03f) continue;
        bool wrapsIn = true;
        // Checks whether the foot is in contact through about the last 15 percent of the clip:
        // with 61 samples, indices 51 to 60. If so, a contact at time 0 continues from the end of
        // the loop.
        for (int i = std::max(n - int(float(N) * 0.15f), 0); i <= n && wrapsIn; ++i) {
            const float t = float(i) * dt;
            bool inside = false;
            for (const ContactSpan& span : c.contacts[side])
                inside = inside || (t >= span.from - dt / 2.0f && t <= span.to + dt / 2.0f);
            wrapsIn = inside;
        }
        for (const ContactSpan& span : c.contacts[side]) {
            // A contact at the start is no touchdown if both feet start down or if it wraps in
            // from the end.
            if (span.from <= dt / 2.0f && ((early[0] && early[1]) || wrapsIn)) continue;
            downs.push_back({span.from, side});
        }
    }
    std::stable_sort(downs.begin(), downs.end(), [](const Down& x, const Down& y) { return x.time < y.time; });

    const bool haveSep = rec.hasLimb[0] && rec.hasLimb[1];
    std::vector<float> sep;
    float sMin = 0.0f, sMax = 0.0f;
    if (haveSep) {
        sep.resize(size_t(N));
        sMin = 1e30f;
        sMax = -1e30f;
        for (int i = 0; i < N; ++i) {
            const float h = rec.hasTravel ? c.heading[size_t(i)] : 0.0f;
            const float3 d = rec.P[0][size_t(i)] - rec.P[1][size_t(i)];
            // How far the left foot is ahead of the right along the heading; negative when it is
            // behind.
            sep[size_t(i)] = d.x * std::sin(h) + d.z * std::cos(h);
            sMin = std::min(sMin, sep[size_t(i)]);
            sMax = std::max(sMax, sep[size_t(i)]);
        }
    }
    const float range = haveSep ? sMax - sMin : 0.0f;
    const float mid = (sMin + sMax) / 2.0f;
    const bool bySep = haveSep && range >= 0.12f;
    // One touchdown is enough only if the feet separate clearly; otherwise at least two are
    // needed.
    if (downs.empty() || !(bySep || downs.size() >= 2)) return;
    c.hasPhase = true;
    const size_t E = downs.size();
    std::vector<float> p(E);
    p[0] = downs[0].side == 0 ? 0.0f : 0.5f;
    // The other foot comes half a cycle later, the same foot again a full cycle: left, right, left
    // gives 0, 0.5, 1.
    for (size_t k = 1; k < E; ++k) p[k] = p[k - 1] + (downs[k].side != downs[k - 1].side ? 0.5f : 1.0f);
    float rate;
    if (E == 1) {
        rate = 0.5f / std::max(duration, 1e-4f);
    } else {
        // Time from the last touchdown through the loop point to the first. With duration 1, a
        // left at 0.2 and a right at 0.7, the gap is 0.5 and the rate 0.5 / 0.5 = 1.
        const float gap = (duration - downs[E - 1].time) + downs[0].time;
        if (gap <= 1e-4f) rate = (p[1] - p[0]) / std::max(downs[1].time - downs[0].time, 1e-4f);
        else rate = (downs[0].side == downs[E - 1].side ? 1.0f : 0.5f) / gap;
    }
    auto sepAt = [&](float t) { return c.sample(sep, t); };
    // Progress from the separation at t0 toward the opposite extreme, from 0 to 1. Returns -1 when
    // the two are under 0.06 apart, and the callers then use the constant rate.
    auto fromSep = [&](float t0, float t) {
        const float s0 = sepAt(t0);
        const float target = s0 < mid ? sMax : sMin;
        const float span = target - s0;
        if (std::fabs(span) < 0.06f) return -1.0f;
        return std::clamp((sepAt(t) - s0) / span, 0.0f, 1.0f);
    };
    c.phase.assign(size_t(N), 0.0f);
    const float tFirst = downs[0].time, tLast = downs[E - 1].time;
    for (int i = 0; i < N; ++i) {
        const float t = float(i) * dt;
        float ph;
        if (t >= tLast) {
            const float f = bySep ? fromSep(tLast, t) : -1.0f;
            ph = f >= 0.0f ? p[E - 1] + 0.5f * f : p[E - 1] + (t - tLast) * rate;
        } else if (t <= tFirst) {
            const float f = bySep ? fromSep(tFirst, t) : -1.0f;
            ph = f >= 0.0f ? p[0] - 0.5f * f : p[0] - (tFirst - t) * rate;
        } else {
            size_t k = 0;
            while (k + 1 < E && downs[k + 1].time < t) ++k;
            const float u = (t - downs[k].time) / std::max(downs[k + 1].time - downs[k].time, 1e-4f);
            ph = p[k] + (p[k + 1] - p[k]) * u;
        }
        // The running maximum keeps the phase from ever going backwards when the separation
        // wavers.
        c.phase[size_t(i)] = i > 0 ? std::max(ph, c.phase[size_t(i - 1)]) : ph;
    }
    c.phaseStart = c.phase[0];
    c.phaseSpan = std::max(c.phase[size_t(n)] - c.phase[0], 0.25f);
}

}  // namespace

// Needs a slot with a clip and filled curves. Spans are appended, so c.contacts should be empty on
// entry or they pile up.
void analyseContacts(AnimatorState& a, Slot& s, const BakeRecord& rec) {
    SlotCurves& c = s.curves;
    const Clip& clip = *s.clip;
    if (clip.marks.present) {
        authoredFeet(a, c, clip, rec);
        authoredHands(a, s, c, clip, rec);
        stairs(c, clip.marks, rec);
    } else {
        const char* env = core::envValue("CANIM_STILL_TRACE");
        const bool trace = env && clip.name == env;
        for (int side = 0; side < 2; ++side)
            if (rec.hasLimb[side]) detectSide(c, rec, side, trace, clip.name);
        if (trace) std::fflush(stdout);
    }
    loads(c, rec);
    // The earliest end of a foot contact that starts with the clip and ends before it does; the
    // full duration if there is none.
    c.firstLift = rec.duration;
    for (int side = 0; side < 2; ++side) {
        for (const ContactSpan& span : c.contacts[side]) {
            if (span.from <= c.dt / 2.0f && span.to < rec.duration - c.dt / 2.0f)
                c.firstLift = std::min(c.firstLift, span.to);
        }
    }
    gaitPhase(c, rec);
}

}  // namespace canim
