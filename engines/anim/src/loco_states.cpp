// The locomotion state machine: idle, starts, gait loops with fitted rate and travel scale,
// pivots, stops chosen by pose fit, foot phase and stopping distance, turns in place, scripted
// stops and the strafe blend space. It drives the animator through its playback interface only.
#include "loco.h"

#include "curve_queries.h"
#include "pose_fit.h"
#include "slot_curves.h"

#include <anim/canim.h>
#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace canim {
namespace {

constexpr float kDeg = 180.0f / float(M_PI);
constexpr float kRad = float(M_PI) / 180.0f;

// Degree wrapper around wrapAngle, which works in radians. Signed angle differences in the scoring
// code go through it, so 175 against -180 counts as 5 degrees and not 355.
float wrapDeg(float x) { return wrapAngle(x * kRad) * kDeg; }
// Works for negative input as well: frac(-0.25) is 0.75. The phase code relies on this to get the
// forward distance from one phase to another.
float frac(float x) { return x - std::floor(x); }
float hlen(const float3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

// Working state for one update, built anew in locoStateUpdate. What must survive to the next
// update lives in Loco or AnimatorState. quantities() fills the measured fields once, before any
// decision, so after a clip has been entered t, phase and remTurnDeg still describe the clip shown
// before. That is why decide() leaves a case once a transition has been made.
struct Ctx {
    AnimatorState& a;
    Loco& l;
    const std::vector<Entry>& list;
    bool moving = false, stopped = false;
    float moveAngle = 0.0f, facingAngle = 0.0f, phase = -1.0f, appliedSpeed = 0.0f;
    bool hasFacing = false;
    int reqGait = 0, stopGait = 0;
    bool gaitChange = false;
    float t = -1.0f, firstLift = 0.0f, duration = 0.0f;
    float remTurnDeg = 0.0f, moveRel = 0.0f, facingRel = 0.0f;
    bool done = false, notPlaying = false;

    float p(LocoParam i) const { return l.params[i]; }
    uint32_t id() const { return a.id; }
    // Null for a negative index, an index past the end, or a slot without a clip. The first case
    // lets callers pass shownSlot directly while it is -1, as it is for idle, loops and strafing.
    Slot* slot(int s) {
        return s >= 0 && size_t(s) < a.slots.size() && a.slots[size_t(s)].clip ? &a.slots[size_t(s)]
                                                                              : nullptr;
    }
    // The root joint is resolved before the curves are requested, so callers need not care about
    // that order.
    const SlotCurves& curves(Slot& s) {
        resolveRootJoint(a);
        return ensureSlotCurves(a, s);
    }
    // Clamps any gait to a valid list position. With an empty list the result is -1, so callers
    // must test list.empty() before indexing with it.
    int listIndex(int g) const { return std::min(int(list.size()) - 1, std::max(g, 0)); }
    float halfLifeMove() const { return l.mode <= 0 ? p(kHalfLifeGait0Sec) : p(kHalfLifeGaitUpSec); }
    float halfLifeStop() const { return p(kStopHalfLifeSec) > 0.0f ? p(kStopHalfLifeSec) : halfLifeMove(); }

    // Only a real change of state counts as a transition, restarts stateTime and drops a deferred
    // stop. A pivot that follows a pivot therefore keeps stateTime running; clipTime, reset by
    // clipEntered, is the timer that tells such clips apart.
    void setState(int s) {
        if (s != l.state) {
            ++l.transitions;
            l.stateTime = 0.0f;
            l.deferPhase = -1.0f;
        }
        l.state = s;
    }
    // Must follow every clip change. exitTime is in clip seconds, and a negative value makes
    // quantities() fall back to an exit derived from the clip's duration.
    void clipEntered(float exitTime, float yawScale) {
        l.clipTime = 0.0f;
        l.exitTime = exitTime;
        l.yawScale = yawScale;
    }

    // Uses the first idle entry found. Without one the blend is set with zero slots, and the
    // bookkeeping is still updated as if idle were shown, so the state machine goes on working.
    void playIdleClip(float fade) {
        const Entry* idle = nullptr;
        for (const Entry& e : l.entries)
            if (e.kind == kEntryIdle) {
                idle = &e;
                break;
            }
        if (idle) {
            const uint16_t s = idle->slot;
            const float pos = 0.0f;
            canimAnimatorSetBlend(id(), 0, 1, &s, &pos, nullptr, fade, 1.0f, 1);
        } else {
            canimAnimatorSetBlend(id(), 0, 1, nullptr, nullptr, nullptr, fade, 1.0f, 0);
        }
        l.shownSlot = -1;
        l.kind = kEntryIdle;
        l.gait = l.mode;
        clipEntered(-1.0f, 1.0f);
    }
    // With keep set, a pending turn request survives into state 0, where decide() can answer it
    // with a turn in place. Otherwise the request is dropped here.
    void enterIdle(bool keep, float fade) {
        playIdleClip(fade);
        setState(0);
        if (!keep) l.turnRequested = 0;
    }

    /// Rate and travel scale of a loop at goal speed v over reference speed g.
    bool fitRatio(float v, float g, float& w) const {
        // A false result leaves w untouched. Both speeds need to exceed 0.01, which avoids a
        // division by a near-zero reference and a zero ratio for a character without a goal speed.
        if (v > 0.01f && g > 0.01f) {
            w = v / g;
            return true;
        }
        return false;
    }
    // Splits the speed ratio w between stride length and playback rate. The exponent gives stride
    // its share, the limits cap it, and the rate takes the rest. With w = 1.44, exponent 0.5 and
    // default limits, 1.2 is capped to 1.15, which leaves a rate of about 1.25.
    float travelTarget(float w) const {
        const float e = std::clamp(p(kRateSplitExponent), 0.0f, 1.0f);
        const float lo = p(kMinTravelScale) > 0.0f ? p(kMinTravelScale) : 0.85f;
        const float hi = p(kMaxTravelScale) > 0.0f ? p(kMaxTravelScale) : 1.15f;
        // An upper limit below the lower one is raised to it, because std::clamp is undefined when
        // its bounds are reversed.
        return std::clamp(std::pow(w, e), lo, std::max(lo, hi));
    }

    // Starts the loop of gait g at foot phase ph, or at no particular phase if ph is negative. It
    // returns false after playing idle when there are no gaits. The state is left to the caller,
    // who picks 2 or 0 from the result.
    bool enterLoop(float fade, float ph, int g) {
        if (list.empty()) {
            playIdleClip(fade);
            return false;
        }
        const int j = listIndex(g);
        const Entry& e = list[size_t(j)];
        const float gs = gaitSpeedOf(a, l, j);
        float w = 0.0f;
        const bool hasW = fitRatio(hlen(l.goalVelocity), gs, w);
        // A fixed travel scale or rate overrides the split. If just one is fixed, the other is
        // solved so that their product still gives w: at w = 1.2 and a fixed rate of 1, the travel
        // scale becomes 1.2. Without a usable ratio the free one is 1.
        if (p(kFixedTravelScale) > 0.0f || p(kFixedRate) > 0.0f) {
            l.travelScale = p(kFixedTravelScale) > 0.0f ? p(kFixedTravelScale)
                                                        : (hasW ? w / std::max(p(kFixedRate), 0.05f) : 1.0f);
            l.rate = p(kFixedRate) > 0.0f ? p(kFixedRate) : (hasW ? w / std::max(l.travelScale, 0.05f) : 1.0f);
        } else if (hasW) {
            // Without a usable ratio neither branch runs, and the rate and scale from the previous
            // loop stay in force.
            l.rate = w / travelTarget(w);
            l.travelScale = w / std::max(l.rate, 0.05f);
        }
        const uint16_t s = e.slot;
        const float pos = 0.0f;
        float params[2] = {0.0f, 0.0f};
        bool hasParams = false;
        if (Slot* sl = slot(s)) {
            const SlotCurves& c = curves(*sl);
            if (c.hasPhase && c.phaseSpan > 0.0f) {
                params[0] = c.phaseStart;
                params[1] = c.phaseSpan;
                hasParams = true;
            }
        }
        canimAnimatorSetBlend(id(), 0, 1, &s, &pos, hasParams ? params : nullptr, fade,
                              l.rate > 0.0f ? l.rate : 1.0f, 1);
        // Seeking to the phase of the outgoing motion keeps the feet in step across the blend. It
        // has to come after the blend is set, since it addresses the slot just installed.
        if (ph >= 0.0f) canimAnimatorSeekPhase(id(), s, ph);
        // The previous gait and the time since the change are kept so that quantities() can still
        // choose stops for the old gait shortly after a switch. Re-entering the same loop must not
        // disturb them.
        if (j != l.loopGait) {
            l.previousLoopGait = l.loopGait;
            l.loopGait = j;
            l.sinceGaitChange = 0.0f;
        }
        l.shownSlot = -1;
        l.kind = kEntryGait;
        l.gait = j;
        clipEntered(-1.0f, 1.0f);
        return true;
    }
    void loopNow() { setState(enterLoop(p(kBlendSec), phase, reqGait) ? 2 : 0); }

    // Factor that stretches a clip's turn to the wanted one, limited to 1 plus or minus the
    // tolerance. Wanting 120 degrees from a 90 degree turn gives 1.33, cut to 1.2 at a tolerance
    // of 0.2. Turns under 5 degrees or in the opposite direction are left unscaled, as the ratio
    // would be meaningless.
    float yawScaleFor(float want, float turn) const {
        if (std::fabs(turn) < 5.0f) return 1.0f;
        const float A = std::max(p(kYawScaleTolerance), 0.0f);
        const float r = want / turn;
        return A > 0.0f && r > 0.0f ? std::clamp(r, 1.0f - A, 1.0f + A) : 1.0f;
    }

    void play(int s, float layerFade, float fadeOut, float seekTo) {
        canimAnimatorPlay(id(), uint32_t(s), 0, 1, 1.0f, layerFade, fadeOut);
        canimAnimatorSetSlotDrive(id(), uint32_t(s), 0, 0.0f);
        if (seekTo > 0.0f) canimAnimatorSeek(id(), uint32_t(s), seekTo);
    }

    /// Settle time of a turn in place or a stop: the clip comes to rest for 0.1 s.
    float settle(Slot& s, float earliest, float margin) {
        // Latest allowed exit: it leaves the fade time plus one 60 Hz frame before the clip ends.
        // It is also the answer when the curves are too short or no rest is found.
        const float def = std::max(s.duration() - margin - 1.0f / 60.0f, 0.0f);
        const SlotCurves& c = curves(s);
        if (c.count < 2 || c.speed.size() < size_t(c.count)) return def;
        // Number of sample steps in 0.1 s, at least one. At 30 samples per second this is 3, so
        // the test below needs four slow samples in a row.
        const int G = std::max(1, int(std::lround(0.1f / c.dt)));
        const int H = std::max(0, int(std::ceil(clampInput(earliest, 0.0f, 1e6f) / c.dt)));
        for (int J = H; J + G < c.count; ++J) {
            bool still = true;
            for (int k = J; k <= J + G && still; ++k) still = c.speed[size_t(k)] <= 0.05f;
            // The clip is held for 0.3 s after the rest begins, but not past the latest exit. If
            // rest starts at 0.6 s with earliest at 0.5 s, the exit is 0.9 s.
            if (still) return std::min(def, std::max(float(J) * c.dt, earliest) + 0.3f);
        }
        return def;
    }

    /// First time from earliest at which the clip's pose fits the loop of gait g.
    float exitByFit(int s, float e, int g) {
        Slot& sl = a.slots[size_t(s)];
        const float def = std::max(sl.duration() - p(kBlendSec) - 1.0f / 60.0f, 0.0f);
        const SlotCurves& c = curves(sl);
        // Fit-based exits need a gait loop to compare with, a positive threshold and a clip with
        // phase. If any is missing, the clip simply runs to its latest exit.
        if (list.empty() || !(p(kHandOverFit) > 0.0f) || !c.hasPhase) return def;
        const int loop = list[size_t(listIndex(g))].slot;
        if (!slot(loop)) return def;
        const std::vector<float>* scores = slotFit(a, size_t(s), size_t(loop), 0);
        if (!scores || scores->size() < 2) return def;
        const size_t k0 = size_t(std::ceil(std::max(e, 0.0f) / c.dt));
        for (size_t k = k0; k < scores->size(); ++k) {
            // Lower scores are better fits, so the scan stops at the first sample at or under the
            // threshold and does not look for the best one.
            if ((*scores)[k] > p(kHandOverFit)) continue;
            float m = std::max(float(k) * c.dt, e);
            // After the fit the exit can be moved on by a number of foot contacts. With a fit at
            // 0.5 s and contacts at 0.4, 0.9 and 1.3 s, one contact gives 0.9 and two give 1.3.
            // The move ends early if the next contact lies past the latest exit.
            const int n = toInt(std::round(p(kExitContacts)), 0, 1000);
            for (int i = 0; i < n; ++i) {
                float next = std::numeric_limits<float>::infinity();
                for (int f = 0; f < 2; ++f)
                    for (const ContactSpan& sp : c.contacts[f])
                        if (sp.from > m + 0.001f) next = std::min(next, sp.from);
                if (!std::isfinite(next) || next > def) break;
                m = next;
            }
            return std::min(m, def);
        }
        return def;
    }

    // A negative gait marks an entry usable with every gait; it is then recorded under the current
    // mode.
    int gaitOf(const Entry& e) const { return e.gait >= 0 ? e.gait : l.mode; }

    // Picks the start clip whose nominal angle lies nearest to alpha. A positive b is the time
    // reached in the start being replaced, so the new one need not begin again from zero. Both
    // failure returns come before anything is played, which lets callers try another transition.
    bool enterStart(float alpha, float b, float fade) {
        const Entry* best = nullptr;
        float bestCost = 0.0f;
        // The first pass takes entries for the current gait or for any gait; the second accepts
        // every start. With a negative mode the first pass has already seen them all, so the
        // second is skipped.
        for (int pass = 0; pass < 2 && !best; ++pass) {
            for (const Entry& e : l.entries) {
                if (e.kind != kEntryStart) continue;
                if (pass == 0 && l.mode >= 0 && !(e.gait < 0 || e.gait == l.mode)) continue;
                float cost = std::fabs(wrapDeg(alpha - e.value));
                // Breaks near ties in favour of the side the character must turn to. For alpha 175
                // the entries 180 and -180 both differ by 5 degrees, and the small penalty makes
                // 180 win.
                if (std::fabs(e.value) > 1.0f && e.value * alpha < 0.0f) cost += 0.1f;
                if (!best || cost < bestCost) {
                    best = &e;
                    bestCost = cost;
                }
            }
            if (l.mode < 0) break;
        }
        if (!best) return false;
        Slot* sl = slot(best->slot);
        if (!sl) return false;
        const Entry e = *best;
        const SlotCurves& c = curves(*sl);
        play(e.slot, fade > 0.0f ? fade : p(kBlendSec), p(kBlendSec), 0.0f);
        // Entry goes no further than the first foot lift. With a first lift at 0.2 s and b at 0.3
        // s, the new clip is entered at 0.2 s.
        const float s = b > 0.0f ? std::min(c.firstLift, b) : 0.0f;
        if (s > 0.0f) canimAnimatorSeek(id(), e.slot, s);
        // Only the turn that remains after the entry time will be played, so the yaw scale is
        // fitted to that and not to the clip's total.
        const float tau = (c.totalTurn - c.sample(c.heading, s)) * kDeg;
        const float ys = yawScaleFor(alpha, tau);
        const float ex = exitByFit(e.slot, std::max(c.firstLift, c.turnEnd), l.mode);
        clipEntered(ex, ys);
        l.shownSlot = e.slot;
        l.kind = kEntryStart;
        l.gait = gaitOf(e);
        setState(1);
        return true;
    }

    // Chooses both a pivot clip and the time to enter it, so that the feet continue at the current
    // phase and the remaining turn best matches moveAngle. As in enterStart, a false result means
    // nothing was played.
    bool enterPivot() {
        const float alpha = moveAngle;
        const Entry* best = nullptr;
        float bestScore = 0.0f, bestU = 0.0f, bestRho = 0.0f;
        for (int pass = 0; pass < 2 && !best; ++pass) {
            for (const Entry& e : l.entries) {
                if (e.kind != kEntryPivot) continue;
                Slot* sl = slot(e.slot);
                if (!sl) continue;
                if (pass == 0 && !(e.gait < 0 || e.gait == reqGait)) continue;
                const SlotCurves& c = curves(*sl);
                const float T = c.totalTurn * kDeg;
                float u = 0.0f;
                if (phase >= 0.0f && c.hasPhase && !c.phase.empty()) {
                    // Lifts the current phase, which lies within one cycle, into the clip's own
                    // running phase range. With phaseStart 2.3, a phase of 0.5 becomes 2.5, while
                    // 0.1 becomes 2.1 and then 3.1 because it must not precede the start.
                    float q = phase - frac(c.phaseStart) + c.phaseStart;
                    if (q < c.phaseStart) q += 1.0f;
                    const float last = c.phase.back();
                    float bestDist = std::numeric_limits<float>::infinity();
                    // Each whole step of q is another moment in the clip with the same foot phase.
                    // The candidate closest to the start of the turn wins, and if none qualifies
                    // the clip is entered at 0.
                    for (int i = 0; i < 1000 && q <= last; ++i, q += 1.0f) {
                        const float time = c.inverse(c.phase, q);
                        const float h = c.sample(c.heading, time);
                        // Moments at which more than half of the turn has already gone by are
                        // rejected, unless the clip hardly turns at all.
                        if (!(std::fabs(T) <= 1.0f || std::fabs(h / c.totalTurn) <= 0.5f)) continue;
                        const float dist = std::fabs(time - c.turnStart);
                        if (dist < bestDist) {
                            bestDist = dist;
                            u = time;
                        }
                    }
                }
                const float hu = c.sample(c.heading, u);
                const float f = std::fabs(T) > 1.0f ? std::fabs(hu / c.totalTurn) : 0.0f;
                const float rho = T - hu * kDeg;
                // Heading error in degrees plus up to 20 for turn already skipped. For alpha 170
                // and a 180 degree clip entered after 18 degrees, the error is 8 and the skipped
                // tenth adds 2, giving 10.
                float score = std::fabs(wrapDeg(alpha - rho)) + 20.0f * f;
                // A clip turning the wrong way may still end near the right heading, so it gets a
                // heavy penalty and is used only if the others are much worse.
                if (std::fabs(rho) > 1.0f && rho * alpha < 0.0f) score += 60.0f;
                if (!best || score < bestScore) {
                    best = &e;
                    bestScore = score;
                    bestU = u;
                    bestRho = rho;
                }
            }
        }
        if (!best) return false;
        const Entry e = *best;
        Slot& sl = a.slots[e.slot];
        const SlotCurves& c = curves(sl);
        play(e.slot, p(kBlendSec), p(kBlendSec), bestU);
        const float ex = exitByFit(e.slot, std::max(c.turnEnd, bestU), reqGait);
        clipEntered(ex, yawScaleFor(alpha, bestRho));
        l.shownSlot = e.slot;
        l.kind = kEntryPivot;
        l.gait = gaitOf(e);
        setState(3);
        return true;
    }

    // Looks for a turn clip and an entry time from which the remaining turn can be scaled to
    // facingAngle within the tolerance. Clips that offer no such time compete separately as a
    // fallback. False means nothing was played.
    bool enterTurnInPlace() {
        if (l.entries.empty()) return false;
        // Capped below 1 so that the lowest accepted ratio stays positive, which rules out entry
        // times whose remaining turn goes the wrong way.
        const float A = std::clamp(p(kYawScaleTolerance), 0.0f, 0.9f);
        const float phi = facingAngle;
        Slot* shown = slot(l.shownSlot);
        const float c0 = shown ? shown->time : -1.0f;
        const Entry* best = nullptr;
        float bestScore = 0.0f, bestU = 0.0f;
        const Entry* fallback = nullptr;
        float fallbackScore = 0.0f;
        for (const Entry& e : l.entries) {
            if (e.kind != kEntryTurn) continue;
            Slot* sl = slot(e.slot);
            if (!sl) continue;
            const SlotCurves& c = curves(*sl);
            const float T = c.totalTurn * kDeg;
            if (std::fabs(T) < 1.0f) continue;
            int first = -1, last = -1;
            for (int i = 0; i < c.count && size_t(i) < c.heading.size(); ++i) {
                const float r = T - c.heading[size_t(i)] * kDeg;
                if (std::fabs(r) < 1.0f) continue;
                // Ratio of wanted to remaining turn at this sample. For a 90 degree clip, a wanted
                // 60 and a tolerance of 0.2, samples with 50 to 75 degrees left qualify, that is
                // after 15 to 40 degrees of the turn.
                const float q = phi / r;
                if (q >= 1.0f - A && q <= 1.0f + A) {
                    if (first < 0) first = i;
                    last = i;
                }
            }
            if (first >= 0) {
                const float lo = float(first) * c.dt, hi = float(last) * c.dt;
                float u = lo, score = 0.0f;
                if (shown && c0 >= 0.0f) {
                    float cost = 0.0f;
                    // Within the usable window the entry is placed where the pose is closest to
                    // the clip now showing, which keeps the blend small. With no such clip the
                    // window's start is used and clips are ranked by heading error.
                    const float r = bestPoseMatch(a, size_t(l.shownSlot), c0, e.slot, lo, hi, &cost);
                    if (r >= 0.0f) {
                        u = r;
                        score = cost;
                    }
                } else {
                    score = std::fabs(wrapDeg(phi - (T - c.sample(c.heading, u) * kDeg)));
                }
                if (!best || score < bestScore) {
                    best = &e;
                    bestScore = score;
                    bestU = u;
                }
            } else {
                // No entry time fits, so the clip is judged by its whole turn, with a penalty for
                // the wrong direction. It would be played from the beginning.
                float score = std::fabs(wrapDeg(phi - T));
                if (T * phi < 0.0f) score += 60.0f;
                if (!fallback || score < fallbackScore) {
                    fallback = &e;
                    fallbackScore = score;
                }
            }
        }
        // Any clip with a fitting entry time beats every fallback, whatever their scores; the two
        // scores are not on the same scale.
        if (!best) {
            best = fallback;
            bestU = 0.0f;
        }
        if (!best) return false;
        const Entry e = *best;
        Slot& sl = a.slots[e.slot];
        const SlotCurves& c = curves(sl);
        play(e.slot, p(kBlendSec), p(kBlendSec), bestU);
        const float rho = (c.totalTurn - c.sample(c.heading, bestU)) * kDeg;
        const float ex = settle(sl, std::max(c.turnEnd, bestU), p(kBlendSec));
        clipEntered(ex, yawScaleFor(phi, rho));
        l.shownSlot = e.slot;
        l.kind = kEntryTurn;
        l.gait = l.mode;
        setState(5);
        l.facingJump = 0;
        return true;
    }

    /// Contact starts of both feet: how many lie after t (and after half a sample), the time to
    /// the nearest of them (duration - t when none; 0 without any foot contact).
    void contactsAhead(const SlotCurves& c, float dur, float t, int& steps, float& wait) const {
        steps = 0;
        wait = dur - t;
        bool any = false;
        for (int f = 0; f < 2; ++f)
            for (const ContactSpan& sp : c.contacts[f]) {
                any = true;
                // A contact already present at the very start of the clip is a planted foot and
                // not a step to come, so it is not counted.
                if (sp.from > t + 0.001f && sp.from > c.dt * 0.5f) {
                    ++steps;
                    wait = std::min(wait, sp.from - t);
                }
            }
        if (!any) wait = 0.0f;
    }

    // Cost of the difference between the clip's remaining travel and the distance needed.
    // Travelling too far costs 0.35 per unit and falling short costs 1: with 1.0 left and 0.6
    // needed the cost is 0.14, the other way round 0.4.
    float missAt(const SlotCurves& c, float t, float need) const {
        const float rem = c.totalDistance - c.sample(c.distance, t);
        return need < rem ? (rem - need) * 0.35f : need - rem;
    }

    // Returns 0 if there is no stop to play, 1 if one was started and 2 if the loop should run on
    // to a better phase. The caller sets state 4 on 1; on 2 the state must stay as it is, because
    // a state change would erase the deferral.
    int enterStop(float ph, int g, bool allowDefer) {
        l.stopRecordCount = 0;
        int src = -1;
        float c0 = -1.0f;
        // Determines the pose to match against: the shown clip at its current time, or else the
        // gait loop at phase ph. If c0 stays negative there is no pose to compare, and candidates
        // are judged by phase alone.
        if (slot(l.shownSlot)) {
            src = l.shownSlot;
            c0 = a.slots[size_t(src)].time;
        } else if (!list.empty()) {
            const int ls = list[size_t(listIndex(g))].slot;
            if (Slot* sl = slot(ls)) {
                src = ls;
                const SlotCurves& c = curves(*sl);
                c0 = ph >= 0.0f && c.hasPhase ? slotTimeAtPhase(*sl, ph) : -1.0f;
            }
        }
        if (l.entries.empty()) return 0;
        // Distance covered while a speed decays to zero with the given half-life, its integral
        // being speed times half-life over ln 2. At speed 3 and a half-life of 0.2 s this is about
        // 0.87.
        const float need = appliedSpeed * halfLifeStop() / float(M_LN2);
        // Cost per second of clip skipped by entering late. The constant keeps later entries
        // slightly dearer even when the parameter is zero.
        const float w = std::max(p(kStopOffsetCostPerSec), 0.0f) + 0.25f;
        struct Pick {
            const Entry* e = nullptr;
            float t = 0.0f, score = 0.0f, delta = 0.0f;
        } good, other;
        // The second pass, open to stops of other gaits, runs only if the first found no good
        // candidate. It looks at the first pass's entries again, so they can appear twice in the
        // records.
        for (int pass = 0; pass < 2 && !good.e; ++pass) {
            for (const Entry& e : l.entries) {
                if (e.kind != kEntryStop) continue;
                if (pass == 0 && !(e.gait < 0 || e.gait == g)) continue;
                Slot* sl = slot(e.slot);
                if (!sl) continue;
                const SlotCurves& c = curves(*sl);
                const float dur = sl->duration();
                const bool phased = ph >= 0.0f && c.hasPhase;
                float t = phased ? slotTimeAtPhase(*sl, ph) : 0.0f;
                float fit = -1.0f;
                if (src >= 0 && c0 >= 0.0f) {
                    float cost = 0.0f;
                    const float r = bestPoseMatch(a, size_t(src), c0, e.slot, 0.0f, dur, &cost);
                    if (r >= 0.0f) {
                        t = r;
                        fit = cost;
                    }
                }
                bool phaseFits = true, early = true;
                float delta = 0.0f;
                if (phased) {
                    float first = std::numeric_limits<float>::infinity();
                    for (int f = 0; f < 2; ++f)
                        for (const ContactSpan& sp : c.contacts[f])
                            if (sp.from > c.dt * 0.5f) first = std::min(first, sp.from);
                    // Signed phase difference between -0.5 and 0.5. A clip phase of 0.05 against a
                    // loop phase of 0.95 gives 0.1, not -0.9.
                    delta = frac(slotPhaseAt(*sl, t) - ph);
                    if (delta > 0.5f) delta -= 1.0f;
                    phaseFits = std::fabs(delta) <= 0.2f;
                    // True when the entry time is at or after the first new foot contact, or when
                    // there is no such contact. Note that this is the reverse of what the name
                    // suggests.
                    early = !std::isfinite(first) || first - 0.001f <= t;
                }
                // A measured pose fit decides alone when a threshold is set. Phase and contact
                // order count only if there is no fit or no threshold.
                const bool isGood = fit >= 0.0f && p(kStopGoodFit) > 0.0f ? fit <= p(kStopGoodFit) : phaseFits && early;
                int steps = 0;
                float wait = 0.0f;
                contactsAhead(c, dur, t, steps, wait);
                const float rem = c.totalDistance - c.sample(c.distance, t);
                const float score = w * t + (fit > 0.0f ? p(kStopFitWeight) * fit : 0.0f) + missAt(c, t, need);
                if (stopTraceOn()) {
                    std::fprintf(stderr,
                        "[stop] slot=%2d t=%.2f rem=%.2f need=%.2f wait=%.2f steps=%d "
                        "phase=%d step=%d early=%d fit=%.2f score=%.2f\n",
                        int(e.slot), double(t), double(rem), double(need), double(wait),
                        steps, int(phaseFits), 0, int(early), double(fit), double(score));
                }
                if (l.stopRecordCount < kStopRecords) {
                    float* r = l.stopRecords[l.stopRecordCount++];
                    // Element 6 packs flags: 1 for a fitting phase, 2 for early, and 4 is added
                    // below once the clip has been chosen.
                    const float rec[kStopRecordFloats] = {float(e.slot), t, rem, need, wait,
                                                          float(steps),
                                                          float(int(phaseFits) + 2 * int(early)),
                                                          score, fit};
                    std::copy(rec, rec + kStopRecordFloats, r);
                }
                // Good and other candidates are ranked apart, so a good one is taken even if
                // another has a lower score.
                Pick& into = isGood ? good : other;
                if (!into.e || score < into.score) into = Pick{&e, t, score, delta};
            }
        }
        const Pick chosen = good.e ? good : other;
        if (!chosen.e) return 0;
        const Entry e = *chosen.e;
        // Deferring: a later phase of the loop may give a better stop.
        if (allowDefer && ph >= 0.0f && !list.empty()) {
            const int ls = list[size_t(listIndex(g))].slot;
            if (Slot* loop = slot(ls)) {
                const SlotCurves& lc = curves(*loop);
                const float ld = loop->duration();
                // Seconds per phase cycle of the loop. A 2 s loop spanning 2 cycles gives 1 s, so
                // a phase distance of 0.5 means a wait of half a second.
                const float cycle = ld > 0.0f ? ld / (lc.phaseSpan > 0.0f ? lc.phaseSpan : 1.0f) : 1.0f;
                const Entry* dBest = nullptr;
                float dScore = 0.0f, dU = 0.0f, dFit = 0.0f, dWait = 0.0f;
                for (const Entry& d : l.entries) {
                    if (d.kind != kEntryStop || !(d.gait < 0 || d.gait == g)) continue;
                    Slot* sl = slot(d.slot);
                    if (!sl) continue;
                    const SlotCurves& c = curves(*sl);
                    if (!c.hasPhase) continue;
                    const std::vector<float>* scores = slotFit(a, d.slot, size_t(ls), 0);
                    if (!scores) continue;
                    const size_t kn = std::min(size_t(std::floor(1.2f / std::max(c.dt, 0.001f))),
                                               scores->size());
                    for (size_t k = 0; k < kn; ++k) {
                        const float u = float(k) * c.dt;
                        const float dd = frac(slotPhaseAt(*sl, u) - ph);
                        // Forward phase distance to the candidate entry. Below 0.08 waiting gains
                        // almost nothing over stopping now, and above 0.75 the wait is too long.
                        if (dd < 0.08f || dd > 0.75f) continue;
                        const float wt = dd * cycle;
                        // Same terms as the immediate score plus the distance travelled while
                        // waiting, weighted like an overrun, so the two scores can be compared.
                        const float s = appliedSpeed * wt * 0.35f + w * u + p(kStopFitWeight) * (*scores)[k] +
                                        missAt(c, u, need);
                        if (!dBest || s < dScore) {
                            dBest = &d;
                            dScore = s;
                            dU = u;
                            dFit = (*scores)[k];
                            dWait = wt;
                        }
                    }
                }
                // The later stop must win by a margin of 0.05; a marginal gain is not worth the
                // delay.
                if (dBest && dScore + 0.05f < chosen.score) {
                    // Only the phase and a deadline are stored, not the clip. When the moment
                    // comes, decide() calls enterStop again and chooses afresh. The deadline is in
                    // idleTime and allows 0.3 s more than the expected wait.
                    l.deferPhase = frac(slotPhaseAt(a.slots[dBest->slot], dU));
                    l.deferUntil = l.idleTime + dWait + 0.3f;
                    if (stopTraceOn()) {
                        std::fprintf(stderr,
                            "[stop] DEFER slot=%d t=%.2f fit=%.2f wait=%.2fs score=%.2f "
                            "(now %.2f)\n",
                            int(dBest->slot), double(dU), double(dFit), double(dWait),
                            double(dScore), double(chosen.score));
                    }
                    return 2;
                }
            }
        }
        Slot& sl = a.slots[e.slot];
        const SlotCurves& c = curves(sl);
        int steps = 0;
        float wait = 0.0f;
        contactsAhead(c, sl.duration(), chosen.t, steps, wait);
        l.stopPhaseError = chosen.delta;
        l.stopWait = wait;
        l.stopSteps = steps;
        for (uint32_t i = 0; i < l.stopRecordCount; ++i)
            if (int(l.stopRecords[i][0]) == int(e.slot)) l.stopRecords[i][6] += 4.0f;
        play(e.slot, p(kBlendSec), p(kStopFadeSec), chosen.t);
        // At least 0.2 s of the stop is shown before its rest is looked for, so a late entry does
        // not end at once.
        clipEntered(settle(sl, chosen.t + 0.2f, p(kStopFadeSec)), 1.0f);
        l.shownSlot = e.slot;
        l.kind = kEntryStop;
        l.gait = gaitOf(e);
        return 1;
    }

    void startOrLoop() {
        if (!enterStart(moveAngle, 0.0f, -1.0f)) loopNow();
    }
    // Deferral is allowed only out of the loop state, since only the loop can run on until the
    // wanted phase comes round. Result 2 needs no action here.
    void stopOrIdle(bool keep) {
        if (!keep) l.turnRequested = 0;
        const int r = enterStop(phase, stopGait, l.state == 2);
        if (r == 0) enterIdle(keep, p(kStopFadeSec));
        else if (r == 1) setState(4);
    }

    void strafeValue() {
        // Below 0.3 the actual velocity is too small to give a steady direction, so the goal
        // velocity supplies it.
        const float3 v = hlen(l.velocity) > 0.3f ? l.velocity : l.goalVelocity;
        const float n = glm::length(v);
        if (n < 0.001f || l.strafeSpeed <= 0.0f) return;
        // Scales the vector to the blend space's mean speed, so only its direction selects the
        // mix. The side component comes first and the forward one second, matching the sin and cos
        // order of the sample positions in enterStrafe.
        const float s = l.strafeSpeed / n;
        const float side = l.yaw + float(M_PI) / 2.0f;
        canimAnimatorSetBlendValue(id(), 0, (v.x * std::sin(side) + v.z * std::cos(side)) * s,
                                   (v.x * std::sin(l.yaw) + v.z * std::cos(l.yaw)) * s);
    }

    // Measures everything decide() reads. It depends on idleTime, modeTime and sinceGaitChange, so
    // locoStateUpdate must advance those timers first.
    void quantities() {
        moving = l.speedInput >= p(kMovingInput) && glm::length(l.moveDir) > 0.0001f;
        // A gap in the input shorter than 0.08 s is neither moving nor stopped, so a brief dropout
        // does not trigger a stop.
        stopped = !moving && l.idleTime >= 0.08f;
        moveAngle = moving ? wrapDeg(std::atan2(l.moveDir.x, l.moveDir.z) * kDeg - l.yaw * kDeg) : 0.0f;
        hasFacing = glm::length(l.facing) > 0.0001f;
        facingAngle =
            hasFacing ? wrapDeg(std::atan2(l.facing.x, l.facing.z) * kDeg - l.yaw * kDeg) : 0.0f;
        phase = canimAnimatorLayerPhase(id(), 0);
        appliedSpeed = hlen(l.appliedVelocity);
        // A shown clip names its own gait. In a loop, the gait before the last change is still
        // used for 0.35 s after it, so a stop is not picked for a gait only just entered.
        if (l.shownSlot >= 0 && l.gait >= 0) stopGait = l.gait;
        else stopGait = l.sinceGaitChange < 0.35f ? l.previousLoopGait : l.loopGait;
        reqGait = moving ? (list.empty() ? 0 : listIndex(l.mode)) : stopGait;
        const int current = l.kind == kEntryGait ? l.loopGait : l.gait;
        // A change to a higher gait counts at once. A change to a lower one has to last 0.25 s,
        // which filters out short dips of the mode.
        gaitChange = moving && l.kind != kEntryIdle && current >= 0 && reqGait != current &&
                     (reqGait >= current || l.modeTime >= 0.25f);
        t = -1.0f;
        firstLift = 0.0f;
        duration = 0.0f;
        remTurnDeg = 0.0f;
        notPlaying = false;
        bool atExit = false;
        if (Slot* sl = slot(l.shownSlot)) {
            const SlotCurves& c = curves(*sl);
            t = sl->time;
            firstLift = c.firstLift;
            duration = sl->duration();
            // Turn the clip will still add, after scaling. A 90 degree clip that has done 30, at a
            // scale of 1.1, has 66 degrees left.
            if (l.kind == kEntryStart || l.kind == kEntryPivot || l.kind == kEntryTurn)
                remTurnDeg = (c.totalTurn - c.sample(c.heading, t)) * l.yawScale * kDeg;
            notPlaying = sl->finished || !sl->playing;
            atExit = l.exitTime >= 0.0f ? t >= l.exitTime
                                        : duration > 0.0f && t >= duration - p(kBlendSec) - 1.0f / 60.0f;
        } else if (l.shownSlot >= 0) {
            notPlaying = true;  // the slot lost its clip
        }
        l.remainingTurn = remTurnDeg * kRad;
        // Error that will remain once the clip has finished turning. With movement at 90 degrees
        // and 66 still to come only 24 are left, so a clip that is already turning the right way
        // is not interrupted.
        moveRel = wrapDeg(moveAngle - remTurnDeg);
        facingRel = wrapDeg(facingAngle - remTurnDeg);
        done = notPlaying || atExit;
        l.clipTurning = std::fabs(remTurnDeg) > 2.0f || l.kind == kShownScriptedStop;
    }

    // Adapts the running loop or strafe blend to the goal speed. The rate eases towards its target
    // while the travel scale takes up the difference at once, so their product follows the speed
    // ratio without a sudden change of cadence.
    void speedFit(float dt) {
        const bool loop = l.kind == kEntryGait && !list.empty();
        const bool strafe = l.kind == kEntryStrafe && l.strafeSpeed > 0.0f;
        if (!loop && !strafe) return;
        const float g = strafe ? l.strafeSpeed : entrySpeed(a, list[size_t(listIndex(l.loopGait))]);
        const float v = moving ? hlen(l.goalVelocity) : 0.0f;
        const float h = l.mode < 1 ? p(kHalfLifeGait0Sec) : p(kHalfLifeGaitUpSec);
        // Share of the remaining gap closed in this update, independent of frame rate: half of it
        // when dt equals the half-life. A zero dt jumps straight to the target.
        const float k = dt > 0.0f ? 1.0f - std::exp2(-dt / std::max(h, 0.02f)) : 1.0f;
        // Strafing ignores the fixed settings and always uses the split.
        const float F = strafe ? 0.0f : p(kFixedTravelScale), R = strafe ? 0.0f : p(kFixedRate);
        if (!(F > 0.0f) && !(R > 0.0f)) {
            if (moving && v > 0.01f) {
                const float w = g > 0.01f ? v / g : 1.0f;
                // With w at 1.2 and the rate still at 1.0, the travel scale is 1.2 for the moment
                // and falls back as the rate rises. The limits in travelTarget bound the goal of
                // this movement, not the values on the way.
                l.rate += (w / travelTarget(w) - l.rate) * k;
                l.travelScale = w / std::max(l.rate, 0.05f);
            }
        } else {
            float w = 0.0f;
            const bool hasW = fitRatio(v, g, w);
            if (F > 0.0f) l.travelScale = F;
            else if (hasW) l.travelScale = w / std::max(R, 0.05f);
            const float target = R > 0.0f ? R : (hasW ? w / std::max(l.travelScale, 0.05f) : l.rate);
            l.rate += (target - l.rate) * k;
        }
        canimAnimatorSetLoopRate(id(), 0, l.rate);
    }

    // Plays the stop requested through stopRequest. The pending flag is cleared first, so a
    // request for a slot without a clip is dropped, not retried, and false lets the update carry
    // on with decide().
    bool scriptedStop() {
        l.stopPending = 0;
        const float* rq = l.stopRequest;
        const int s = toInt(rq[7], -1, 65535);
        Slot* sl = slot(s);
        if (!sl) return false;
        const SlotCurves& c = curves(*sl);
        const float dur = sl->duration();
        const float start = clampInput(rq[12], 0.0f, std::max(dur - 0.05f, 0.0f));
        const float fade = rq[14] > 0.0f ? rq[14] : p(kBlendSec);
        const float speed = rq[15] > 0.0f ? rq[15] : 1.0f;
        float theta = 0.0f;
        // Angle of the clip's travel relative to the character. A value of 1000 or more, or a
        // non-finite one, means it is to be worked out from the clip's own motion after the start
        // time.
        if (rq[10] < 1000.0f && std::isfinite(rq[10])) {
            theta = rq[10] * kRad;
        } else {
            double X = 0.0, Z = 0.0;
            const size_t from = size_t(std::floor(start / std::max(c.dt, 0.0001f)));
            for (size_t i = from; i < c.speed.size() && i < c.dirX.size() && i < c.dirZ.size(); ++i) {
                X += double(c.speed[i]) * c.dirX[i];
                Z += double(c.speed[i]) * c.dirZ[i];
            }
            // The sums times dt are the net displacement, so this compares its square with 0.05
            // squared. A shorter path has no reliable direction and leaves theta at 0.
            if ((X * X + Z * Z) * double(c.dt) * c.dt > 0.0025) theta = float(std::atan2(X, Z));
        }
        const float fx = std::isfinite(rq[8]) ? rq[8] : 0.0f, fz = std::isfinite(rq[9]) ? rq[9] : 0.0f;
        float shiftAngle;
        if (std::sqrt(fx * fx + fz * fz) > 0.0001f) {
            // Yaw still needed so that the clip's travel points along the requested direction.
            // With yaw and theta adding up to 90 degrees and a request at 100, the correction is
            // 10.
            l.stopYawCorrection = wrapAngle(std::atan2(fx, fz) - (theta + l.yaw));
            shiftAngle = std::atan2(fx, fz);
        } else {
            l.stopYawCorrection = 0.0f;
            shiftAngle = theta + l.yaw;
        }
        l.stopYawDuration = std::max(rq[11], 0.0f);
        l.stopYawProgress = 0.0f;
        l.stopShiftDistance = std::max(l.stopShiftInput[0], 0.0f);
        l.stopShiftDuration = std::max(l.stopShiftInput[1], 1.0f / 120.0f);
        l.stopShiftElapsed = 0.0f;
        l.stopShiftDir[0] = std::sin(shiftAngle);
        l.stopShiftDir[1] = std::cos(shiftAngle);
        canimAnimatorPlay(id(), uint32_t(s), 0, 1, speed, fade, p(kBlendSec));
        canimAnimatorSetSlotDrive(id(), uint32_t(s), 0, 0.0f);
        if (start > 0.0f) canimAnimatorSeek(id(), uint32_t(s), start);
        l.shownSlot = s;
        l.kind = kShownScriptedStop;
        l.gait = l.mode;
        l.yawScale = 1.0f;
        // An exit before the start time is moved up to it. Without a requested exit the value is
        // negative, and scriptedStopRunning lets the clip play nearly to its end.
        l.exitTime = rq[13] > 0.0f ? std::max(start, rq[13]) : -1.0f;
        ++l.transitions;
        // Set directly and not through setState, so that a scripted stop replacing another one
        // also counts as a transition and restarts stateTime.
        l.state = 6;
        l.stateTime = l.clipTime = 0.0f;
        l.deferPhase = -1.0f;
        l.turnRequested = 0;
        return true;
    }

    // Builds a two-dimensional blend in which each clip sits at its travel direction times its
    // speed. Fewer than two usable clips leave everything unchanged, so decide() carries on with
    // ordinary locomotion and the attempt is repeated on the next moving update.
    void enterStrafe() {
        std::vector<uint16_t> slots;
        std::vector<float> pos, prm, speeds, durs;
        for (const Entry& e : l.entries) {
            if (e.kind != kEntryStrafe) continue;
            Slot* sl = slot(e.slot);
            if (!sl) continue;
            const SlotCurves& c = curves(*sl);
            float ang = 0.0f;
            if (e.value < 1000.0f && std::isfinite(e.value)) {
                ang = e.value * kRad;
            } else {
                double X = 0.0, Z = 0.0;
                for (size_t i = 0; i < c.speed.size() && i < c.dirX.size() && i < c.dirZ.size(); ++i) {
                    X += double(c.speed[i]) * c.dirX[i];
                    Z += double(c.speed[i]) * c.dirZ[i];
                }
                ang = X == 0.0 && Z == 0.0 ? 0.0f : float(std::atan2(X, Z));
            }
            const float s = e.speed > 0.0f ? e.speed : std::max(c.averageSpeed, 0.1f);
            slots.push_back(e.slot);
            pos.insert(pos.end(), {std::sin(ang) * s, std::cos(ang) * s});
            const bool ph = c.hasPhase && c.phaseSpan > 0.0f;
            prm.insert(prm.end(), {ph ? c.phaseStart : 0.0f, ph ? c.phaseSpan : 0.0f});
            speeds.push_back(s);
            durs.push_back(sl->duration());
        }
        if (slots.size() < 2) return;
        const float lo = *std::min_element(durs.begin(), durs.end());
        const float hi = *std::max_element(durs.begin(), durs.end());
        // Clips of nearly equal length share the first one's phase mapping. Durations of 1.0 and
        // 1.1 s qualify, 1.0 and 1.2 s do not.
        if (lo > 0.0f && hi > 0.0f && hi / lo < 1.12f)
            for (size_t i = 1; i < slots.size(); ++i) {
                prm[2 * i] = prm[0];
                prm[2 * i + 1] = prm[1];
            }
        float sum = 0.0f;
        for (float s : speeds) sum += s;
        l.strafeSpeed = sum / float(speeds.size());
        l.rate = l.travelScale = 1.0f;
        canimAnimatorSetBlend(id(), 0, 2, slots.data(), pos.data(), prm.data(), p(kBlendSec), 1.0f,
                              uint32_t(slots.size()));
        if (phase >= 0.0f) canimAnimatorSeekPhase(id(), slots[0], phase);
        l.shownSlot = -1;
        l.kind = kEntryStrafe;
        l.gait = l.mode;
        clipEntered(-1.0f, 1.0f);
        setState(7);
    }

    void turnInPlaceIdle() {
        // Undoes the yaw scale to get the turn left in the clip itself, which is what a new scale
        // has to be fitted to.
        const float q = std::fabs(l.yawScale) > 0.001f ? remTurnDeg / l.yawScale : 0.0f;
        bool reverse = false;
        if (hasFacing) {
            // The clip is still turning one way while the wanted facing now lies far enough on the
            // other side, so rescaling cannot help and a new turn is allowed.
            reverse = std::fabs(q) > 2.0f && q * facingAngle < 0.0f && std::fabs(facingAngle) >= p(kTurnInPlaceDeg);
        }
        bool started = false;
        // A clip with more than 8 degrees still to turn is left alone unless the facing jumped or
        // the direction reversed. Otherwise a steadily moving target would restart the turn over
        // and over.
        if (std::fabs(facingRel) >= p(kTurnInPlaceDeg) && l.clipTime >= 0.15f &&
            !(std::fabs(q) > 8.0f && !l.facingJump && !reverse))
            started = enterTurnInPlace();
        if (started) return;
        if (std::fabs(facingRel) >= 2.0f && l.clipTurning && !reverse) {
            if (std::fabs(q) < 5.0f) {
                l.yawScale = 1.0f;
            } else {
                const float A = std::max(p(kYawScaleTolerance), 0.0f);
                // Refits the running turn to the drifting target: with 40 degrees left in the clip
                // and 44 wanted, the scale becomes 1.1 if the tolerance allows it.
                const float r = facingAngle / q;
                l.yawScale = A > 0.0f && r > 0.0f ? std::clamp(r, 1.0f - A, 1.0f + A) : 1.0f;
            }
        }
        if (done) {
            l.facingJump = 0;
            enterIdle(false, p(kBlendSec));
        }
    }

    void scriptedStopRunning() {
        bool ended = notPlaying || (duration > 0.0f && t >= duration - 1.0f / 30.0f);
        const float gs = gaitSpeedOf(a, l, reqGait);
        // After the exit time, new movement ends the stop only if it points roughly ahead or the
        // body is already slow. A sharp change of direction at speed waits for the clip to end.
        if (!ended && l.exitTime >= 0.0f && t >= l.exitTime && moving)
            ended = std::fabs(moveAngle) < p(kStartAngleDeg) || appliedSpeed < p(kGaitReturnFraction) * gs;
        if (!ended) return;
        const float fade = l.stopIdleFade > 0.0f ? l.stopIdleFade : p(kBlendSec);
        if (fade > p(kBlendSec)) a.rootHalfLifeNext = 0.4f * p(kBlendSec);
        if (moving) {
            // Still fast and heading forward means the loop can be joined directly; otherwise a
            // start clip is tried first, with the loop as last resort.
            if (std::fabs(moveAngle) < p(kStartAngleDeg) && appliedSpeed >= p(kGaitReturnFraction) * gs) {
                setState(enterLoop(fade, phase, reqGait) ? 2 : 0);
            } else if (!enterStart(moveAngle, 0.0f, fade)) {
                loopNow();
            }
        } else {
            // Ending at rest holds the yaw, which locoStateUpdate releases on the next movement,
            // and clears the velocity so that no leftover speed carries into idle.
            l.holdYaw = 1;
            l.velocity = l.acceleration = float3(0.0f);
            enterIdle(false, fade);
        }
    }

    // States are 0 idle, 1 start, 2 gait loop, 3 pivot, 4 stop, 5 turn in place, 6 scripted stop
    // and 7 strafe. Within a case the order of tests is the priority, and the enter functions fall
    // through to the next option by returning false.
    void decide() {
        switch (l.state) {
        case 0:
            if (moving) {
                startOrLoop();
            } else {
                // In strafe mode the character must keep to its facing, so a large enough error
                // raises the turn request without outside input.
                if (l.strafeMode && hasFacing && std::fabs(facingAngle) >= p(kTurnInPlaceDeg)) l.turnRequested = 1;
                if (hasFacing && l.turnRequested) {
                    if (std::fabs(facingAngle) >= p(kTurnInPlaceDeg)) {
                        if (!enterTurnInPlace()) l.turnRequested = 0;
                    } else {
                        l.turnRequested = 0;
                    }
                }
            }
            break;
        case 1:
            // No foot has left the ground yet, so there is no stride to bring to an end and a stop
            // clip is not needed.
            if (stopped && t < firstLift) {
                if (!(hasFacing && std::fabs(facingAngle) >= p(kTurnInPlaceDeg) && enterTurnInPlace()))
                    enterIdle(false, p(kBlendSec));
                break;
            }
            if (stopped) {
                const bool wantTurn = hasFacing && std::fabs(facingAngle) >= p(kTurnInPlaceDeg);
                // If the body would coast no more than 0.3, turning at once is preferred to a stop
                // followed by a turn. A speed of 1 with a half-life of 0.2 s coasts about 0.29 and
                // qualifies.
                if (wantTurn && appliedSpeed * halfLifeStop() / float(M_LN2) <= 0.3f &&
                    enterTurnInPlace())
                    break;
                stopOrIdle(std::fabs(facingAngle) >= p(kTurnInPlaceDeg));
                break;
            }
            if (moving && std::fabs(moveRel) >= p(kStartAngleDeg) && l.clipTime >= 0.15f) {
                // Before the first lift the start can be swapped for another at the same time.
                // Afterwards the feet are in motion, so the change needs a pivot matched by phase.
                if (t < firstLift) {
                    if (enterStart(moveAngle, t, -1.0f)) break;
                } else if (phase >= 0.0f && enterPivot()) {
                    break;
                }
            }
            if (l.clipTime >= 0.15f && gaitChange) {
                if (enterStart(moveAngle, t, -1.0f)) break;
                if (t >= firstLift && std::fabs(remTurnDeg) < 15.0f && phase >= 0.0f) {
                    loopNow();
                    break;
                }
            }
            if (done) loopNow();
            break;
        case 2:
            if (stopped && l.deferPhase >= 0.0f) {
                const float d = frac(l.deferPhase - phase);
                // Fires just before the stored phase or just after it, so that one update cannot
                // step over it. For a target of 0.40, a phase of 0.36 gives 0.04 and 0.45 gives
                // 0.95. A lost phase or the deadline also ends the wait.
                if (d < 0.05f || d > 0.92f || phase < 0.0f || l.idleTime >= l.deferUntil) {
                    l.deferPhase = -1.0f;
                    // Deferral is switched off here, so the wait cannot be renewed endlessly.
                    if (enterStop(phase, stopGait, false) == 1) setState(4);
                    else enterIdle(false, p(kStopFadeSec));
                }
            } else if (stopped) {
                stopOrIdle(false);
            } else {
                l.deferPhase = -1.0f;
                if (moving && std::fabs(moveAngle) >= p(kStartAngleDeg) && l.clipTime >= 0.15f) {
                    // The result is not needed: without a pivot the loop simply runs on, and the
                    // attempt is made again on the next update.
                    enterPivot();
                } else if (l.clipTime >= 0.15f && gaitChange) {
                    enterLoop(p(kBlendSec), phase, reqGait);
                }
            }
            break;
        case 3:
            if (stopped) {
                stopOrIdle(false);
                break;
            }
            if (moving && std::fabs(moveRel) >= p(kStartAngleDeg) && l.clipTime >= 0.15f && enterPivot()) break;
            // A gait change in the middle of a pivot is worth a new pivot only while a good part
            // of the turn remains. Otherwise the clip finishes and its exit leads into the new
            // loop.
            if (l.clipTime >= 0.15f && gaitChange && std::fabs(remTurnDeg) >= p(kStartAngleDeg) / 2.0f) {
                if (enterPivot()) break;
                if (done) {
                    loopNow();
                    break;
                }
            }
            if (done) loopNow();
            break;
        case 4:
            // Movement resumed while the body is still fast enough, so the stop is left for the
            // loop or a pivot at the current phase. Once it is slower, the character has to start
            // again.
            if (moving && appliedSpeed >= p(kGaitReturnFraction) * gaitSpeedOf(a, l, stopGait) && phase >= 0.0f) {
                if (!(std::fabs(moveAngle) >= p(kStartAngleDeg) && enterPivot())) loopNow();
            } else if (moving) {
                startOrLoop();
            } else if (done) {
                // Keeps the turn request, so a turn asked for during the stop is carried out from
                // idle.
                enterIdle(true, p(kStopFadeSec));
            }
            break;
        case 5:
            if (moving) startOrLoop();
            else turnInPlaceIdle();
            break;
        case 6:
            scriptedStopRunning();
            break;
        case 7:
            if (moving && !l.strafeMode) {
                loopNow();
            } else if (!moving && (l.idleTime >= 0.08f || !l.strafeMode)) {
                const float sp = std::sqrt(a.lastRootVel.x * a.lastRootVel.x +
                                           a.lastRootVel.z * a.lastRootVel.z);
                if (sp > 0.05f)
                    a.rootHalfLifeNext = std::min(0.4f * p(kStopFadeSec), std::max(0.02f, 0.1732868f / sp));
                l.velocity = l.acceleration = float3(0.0f);
                enterIdle(true, p(kStopFadeSec));
            } else {
                strafeValue();
            }
            break;
        default:
            break;
        }
    }
};

}  // namespace

// Runs one step: advance the timers, measure, fit the loop rate, then let a scripted stop,
// strafing and the ordinary state logic act in that order. The order matters, because each later
// step reads what the earlier ones have set.
void locoStateUpdate(AnimatorState& a, Loco& l, float dt) {
    Ctx c{a, l, gaits(l)};
    // Needed ahead of quantities(), which derives stopped from idleTime and so must find that
    // timer already updated.
    c.moving = l.speedInput >= l.params[kMovingInput] && glm::length(l.moveDir) > 0.0001f;
    l.stateTime += dt;
    l.clipTime += dt;
    l.idleTime = c.moving ? 0.0f : l.idleTime + dt;
    if (c.moving && l.kind != kShownScriptedStop) l.holdYaw = 0;
    l.sinceGaitChange += dt;
    if (l.mode == l.lastMode) {
        l.modeTime += dt;
    } else {
        l.lastMode = l.mode;
        l.modeTime = 0.0f;
    }
    c.quantities();
    c.speedFit(dt);
    // A started scripted stop ends the update, because decide() would otherwise judge the new clip
    // by measurements of the old one.
    if (l.stopPending && c.scriptedStop()) return;
    // Comes before decide() so that state 7 is already active there and the blend point is set in
    // the same update in which strafing begins.
    if (c.moving && l.strafeMode && l.state != 6 && l.state != 7 && !l.entries.empty()) c.enterStrafe();
    c.decide();
    // Entering a clip sets kind, so -1 in idle means none has been shown yet. The idle clip then
    // appears without a fade, as there is nothing to fade from.
    if (l.state == 0 && l.kind == -1) c.playIdleClip(0.0f);
}

}  // namespace canim
