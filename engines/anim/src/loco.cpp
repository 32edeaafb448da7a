// Locomotion controllers: registry, entries, parameters, input, the trajectory step, the motion
// exchange of each update and the read-outs.
#include "loco.h"

#include "module.h"
#include "slot_curves.h"

#include <anim/canim.h>
#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace canim {
namespace {

// Moves a character by blending a spring-driven velocity with the root motion of its clips.
// canimLocoSetInput stores the wishes, canimLocoStep turns them into velocity, yaw and a predicted
// path, and canimLocoUpdate collects the animator's root motion, feeds the resulting motion back
// and runs the state machine or motion matching. The two meet in the bank: update pays in clip
// displacement with its time, and a later step draws it out as a velocity. Controllers hold their
// animator by id and look it up when needed. This table fills the parameters of a new controller.
constexpr float kDefaults[kLocoParams] = {
    0.27f, 0.2f, 0.15f, 0.0f,  0.0f,  0.0f, 0.2f, 60.0f, 135.0f, 0.2f, 0.3f, 0.25f,
    0.4f,  0.4f, 0.0f,  0.0f,  0.1f,  0.2f, 30.0f, 0.0f, 0.15f,  0.5f, 0.3f, 0.15f,
    0.5f,  0.0f, 0.0f,  0.0f,  0.25f, 1.0f, 0.5f, 0.85f, 1.15f, 0.0f, 0.0f};

float hlen(const float3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

/// Normalised (x, 0, z) when longer than 0.0001, else as given.
float3 flatUnit(float x, float z) {
    float3 v(x, 0.0f, z);
    const float n = glm::length(v);
    return n > 0.0001f ? v / n : v;
}

// Advances a critically damped spring on velocity and acceleration in place. j0 is the offset from
// the goal and j1 the slope term; both are taken from the old state before v is overwritten.
float3 springStep(float3& v, float3& acc, const float3& g, float h, float dt) {
    const float y = springY(h);
    const float3 j0 = v - g;
    const float3 j1 = acc + j0 * y;
    const float yd = y * dt;
    const float e = 1.0f / (1.0f + yd + 0.48f * yd * yd + 0.235f * yd * yd * yd);
    v = e * (j0 + j1 * dt) + g;
    acc = e * (acc - j1 * y * dt);
    return v;
}

// The same spring for one number, returning the change so that the caller can limit it before use.
float scalarSpring(float& x, float& vel, float goal, float h, float dt) {
    const float y = springY(h);
    const float j0 = x - goal;
    const float j1 = vel + j0 * y;
    const float yd = y * dt;
    const float e = 1.0f / (1.0f + yd + 0.48f * yd * yd + 0.235f * yd * yd * yd);
    const float old = x;
    x = e * (j0 + j1 * dt) + goal;
    vel = e * (vel - j1 * y * dt);
    return x - old;
}

// Both the input strength and a direction are required; strength alone does not count as moving.
bool moving(const Loco& l) {
    return l.speedInput >= l.params[kMovingInput] && glm::length(l.moveDir) > 0.0001f;
}

// Runs in a fixed order: goal, spring, bank, applied velocity, yaw, prediction. The position comes
// from the caller and is not integrated here; the caller can read the applied velocity through
// canimLocoRead.
void step(AnimatorState& a, Loco& l, float dt, float x, float y, float z) {
    l.position = float3(x, y, z);
    l.stepped = 1;
    const bool mv = moving(l);
    const float hMove = l.mode <= 0 ? l.params[kHalfLifeGait0Sec] : l.params[kHalfLifeGaitUpSec];
    float h = hMove;
    if (mv) {
        float target;
        // A strafe may carry its own speed. Start and pivot entries use the gait stored in the
        // controller, the others the requested mode.
        if (l.kind == kEntryStrafe && l.strafeSpeed > 0.0f) target = l.strafeSpeed;
        else target = gaitSpeedOf(a, l, (l.kind == kEntryStart || l.kind == kEntryPivot) ? l.gait : l.mode);
        l.goalVelocity = l.moveDir * target * l.speedInput;
    } else {
        l.goalVelocity = float3(0.0f);
        // The stop half-life takes over only when it is set above zero; otherwise the movement one
        // stays.
        if (l.params[kStopHalfLifeSec] > 0.0f) h = l.params[kStopHalfLifeSec];
    }
    const float3 oldV = l.velocity;
    float3 v = l.velocity;
    springStep(v, l.acceleration, l.goalVelocity, h, dt);
    const float s = hlen(v);
    // Leftover acceleration could carry the spring past its goal. Going from 2 to 3 m/s, a result
    // of 3.2 is scaled back to 3.
    const float cap = std::max(hlen(l.goalVelocity), hlen(oldV));
    if (s > cap && s > 0.0f) {
        v.x *= cap / s;
        v.z *= cap / s;
    }
    // Ends the spring's long tail, so that a stopped character truly rests.
    if (hlen(v) < 0.03f && !mv) {
        v = float3(0.0f);
        l.acceleration = float3(0.0f);
    }
    // The bank of clip root motion.
    l.clipVelocity = l.bankTime > 0.000001f ? l.bank / l.bankTime : float3(0.0f);
    // Spends at most the time the bank holds. With 0.06 m over 0.03 s the clip velocity is 2 m/s;
    // a 0.02 s step takes 0.04 m and leaves 0.02 m over 0.01 s.
    const float u = std::min(l.bankTime, dt);
    l.bank -= l.clipVelocity * u;
    l.bankTime -= u;

    float3 applied;
    const int src = toInt(l.params[kVelocitySource], -1000, 1000);
    // Turn entries follow the clip whatever the velocity source. Copying its speed into v with
    // zero acceleration lets the spring carry on from there without a jump.
    if (l.kind == kEntryTurn) {
        applied = l.clipVelocity;
        v = float3(applied.x, 0.0f, applied.z);
        l.acceleration = float3(0.0f);
    } else if (src == 2) {
        float3 clip = l.clipVelocity;
        if (l.kind == kShownScriptedStop) {
            if (l.stopSpeedScale > 0.0f) {
                float k = l.stopSpeedScale;
                if (l.stopScaleFrom > 0.0f && l.stopScaleTo > 0.0f && l.shownSlot >= 0 &&
                    size_t(l.shownSlot) < a.slots.size() && a.slots[size_t(l.shownSlot)].clip) {
                    // Over 0.12 s of clip time the speed scale eases from its first value to its
                    // second. Going from 0.8 to 1.0, the halfway point gives 0.9.
                    const float f = std::clamp(
                        (a.slots[size_t(l.shownSlot)].time - l.stopScaleFrom) / 0.12f, 0.0f, 1.0f);
                    k += (3.0f - 2.0f * f) * f * f * (l.stopScaleTo - k);
                }
                clip.x *= k;
                clip.z *= k;
            }
            if (l.stopShiftDistance > 0.0f && dt > 0.000001f &&
                l.stopShiftDuration > l.stopShiftElapsed) {
                const float e2 = std::min(dt + l.stopShiftElapsed, l.stopShiftDuration);
                // Spreads an extra distance over the stop with a falling speed. For 0.2 m over 0.4
                // s, the first 0.1 s covers 0.2 * (1 - 0.75 * 0.75) = 0.0875 m. The shares add up
                // to the full distance whatever the step lengths, because each begins where the
                // last ended.
                const float r0 = 1.0f - l.stopShiftElapsed / l.stopShiftDuration;
                const float r1 = 1.0f - e2 / l.stopShiftDuration;
                const float portion = l.stopShiftDistance * (r0 * r0 - r1 * r1);
                l.stopShiftElapsed = e2;
                // The share is a distance and clip is a velocity, hence the division by dt.
                clip.x += l.stopShiftDir[0] * portion / dt;
                clip.z += l.stopShiftDir[1] * portion / dt;
            }
        }
        // These kinds follow the clip exactly, and the spring state is overwritten to match.
        if (l.kind == kEntryStart || l.kind == kEntryStop || l.kind == kEntryPivot || l.kind == kShownScriptedStop) {
            applied = clip;
            v = float3(applied.x, 0.0f, applied.z);
            l.acceleration = float3(0.0f);
        } else {
            const bool loop = l.kind == kEntryGait || l.kind == kEntryStrafe;
            if (loop) {
                clip.x *= l.travelScale;
                clip.z *= l.travelScale;
            }
            glm::vec2 d(v.x - clip.x, v.z - clip.z);
            const glm::vec2 c(clip.x, clip.z);
            const float cc = glm::dot(c, c);
            // In loops the forward speed belongs to the clip, so only the sideways difference is
            // kept. With the clip at (0, 2) and v at (0.3, 2.5), the difference (0.3, 0.5) becomes
            // (0.3, 0).
            if (loop && cc > 0.000001f) d -= c * (glm::dot(d, c) / cc);
            const float lim = std::max(l.params[kRootVelocitySlackMps], 0.0f);
            const float dl = glm::length(d);
            // The spring may pull the character off the clip's velocity by no more than the slack,
            // which at 0 leaves the clip's motion alone.
            if (dl > lim) d *= lim / dl;
            applied = float3(clip.x + d.x, clip.y, clip.z + d.y);
        }
    } else {
        applied = v;
    }
    l.velocity = v;
    l.appliedVelocity = applied;
    // Distance counts what was applied, not the spring's velocity; update passes it to the
    // animator as drive input.
    l.travelled += hlen(applied) * dt;
    if (stopTraceOn()) {
        std::fprintf(stderr,
            "[step] kind=%d shown=%d v=%.3f clipVel=%.3f applied=%.3f rate=%.2f trav=%.2f "
            "stride=%.2f bank=%.4fm/%.3fs\n",
            l.kind, l.shownSlot, double(hlen(l.velocity)), double(hlen(l.clipVelocity)),
            double(hlen(applied)), double(l.rate), double(l.travelScale),
            double(a.strideRatio), double(hlen(l.bank)), double(l.bankTime));
    }
    // Yaw.
    float3 dir(0.0f);
    bool hasDir = false;
    // An explicit facing wins over the direction of movement.
    if (glm::length(l.facing) > 0.0001f) {
        dir = l.facing;
        hasDir = true;
    } else if (mv) {
        dir = l.moveDir;
        hasDir = true;
    }
    l.yawRate = 0.0f;
    bool turns = false;
    if (hasDir && !l.clipTurning && (mv || !l.holdYaw)) {
        // The wrapped difference picks the short way round: from -170 to 170 degrees it is -20,
        // not 340.
        const float alpha = wrapAngle(std::atan2(dir.x, dir.z) - l.yaw);
        bool anyTurnEntry = false;
        for (const Entry& e : l.entries) anyTurnEntry |= e.kind == kEntryTurn;
        // A character that stands still turns here only for angles under 3 degrees, or in strafe
        // mode when no turn entry exists. Larger angles are not turned by the spring.
        turns = mv || hlen(applied) >= 0.1f || std::fabs(alpha) < 3.0f * float(M_PI) / 180.0f ||
                (l.strafeMode && !anyTurnEntry);
        if (turns) {
            float yy = l.yaw;
            // The goal is yaw plus the short difference rather than the wrapped target, which
            // could lie a full turn away.
            float delta = scalarSpring(yy, l.yawVelocity, l.yaw + alpha, l.params[kYawHalfLifeSec], dt);
            const float maxRate = l.params[kMaxYawRateDegPerSec];
            if (maxRate > 0.0f && std::fabs(delta) > maxRate * float(M_PI) / 180.0f * dt) {
                // A limit of 120 degrees per second allows 2 degrees in a 1/60 s step. The
                // spring's speed is cut as well, so it does not keep pushing with speed that was
                // never used.
                delta = std::copysign(maxRate * float(M_PI) / 180.0f * dt, delta);
                l.yawVelocity = delta / dt;
            }
            l.yawRate = delta / dt;
            l.turned += delta;
            l.yaw = wrapAngle(l.yaw + delta);
        }
    }
    // The next turn then starts from rest rather than with an old speed.
    if (!turns) l.yawVelocity = 0.0f;
    // Prediction.
    const float sy = springY(h);
    static const float kTau[3] = {0.2f, 0.4f, 0.7f};
    // The predictions use the half-life chosen above, so a stop is foreseen with its own braking.
    // When the predicted speed is 0.05 or less, its direction is unreliable and the new yaw gives
    // the facing.
    for (int i = 0; i < 3; ++i) {
        float3 disp, w;
        springAhead(l.velocity, l.acceleration, l.goalVelocity, sy, kTau[i], disp, w);
        l.predictedPos[i] = l.position + disp;
        const float3 flat(w.x, 0.0f, w.z);
        l.predictedDir[i] = glm::length(w) > 0.05f && glm::length(flat) > 0.0f
                                ? flat / glm::length(flat)
                                : float3(std::sin(l.yaw), 0.0f, std::cos(l.yaw));
    }
}

/// The motion exchange that opens every update, then the state machine or motion matching.
/// Gives the animator the root-motion mode of parameter 14 when it changed.
void applyRootMotionMode(AnimatorState& a, Loco& l) {
    const int m = toInt(l.params[kVelocitySource], -1000, 1000);
    if (m != l.lastRootMotionMode) {
        canimAnimatorSetRootMotion(a.id, "*", m == 1 ? 6u : 4u);
        l.lastRootMotionMode = m;
    }
}

// Collects the motion played since the last update before anything changes the state. The animator
// then receives the velocity of the latest step, and only after that are new clips chosen.
void update(AnimatorState& a, Loco& l, float dt) {
    applyRootMotionMode(a, l);
    const int m = l.lastRootMotionMode;
    float d[3] = {0, 0, 0};
    canimAnimatorRootMotion(a.id, d);
    // In mode 6 the evaluation hands the turn out with its frame before this read, so the
    // animator's rootTurn is already 0 here and the recorded delta is 0.
    const float psi = a.rootTurn;
    // Cleared once read, so that the same turn is not added twice.
    a.rootTurn = 0.0f;
    l.rootYawDelta = psi;
    const float cy = std::cos(l.yaw), sy = std::sin(l.yaw);
    // Clip motion is relative to the character and is turned by the yaw held before this update's
    // changes. At a yaw of 90 degrees, forward (0, 0, 1) becomes (1, 0, 0).
    l.bank += float3(d[0] * cy + d[2] * sy, d[1], d[2] * cy - d[0] * sy);
    // The motion just read belongs to the previous update, so it is paired with that update's dt.
    l.bankTime += l.lastDt;
    if (l.bankTime > 0.1f) {
        // Shrinking distance and time together keeps the velocity: 0.3 m over 0.15 s becomes 0.2 m
        // over 0.1 s, still 2 m/s.
        l.bank *= 0.1f / l.bankTime;
        l.bankTime = 0.1f;
    }
    l.lastDt = dt;
    // Velocity source 1 does not take its yaw from the clips.
    if (m != 1 && psi != 0.0f) {
        l.yaw = wrapAngle(l.yaw + psi * l.yawScale);
        l.turned += psi * l.yawScale;
    }
    if (l.kind == kShownScriptedStop && l.stopYawCorrection != 0.0f && l.stopYawProgress < 1.0f) {
        const float p = l.stopYawDuration > 0.0001f
                            ? std::min(dt / l.stopYawDuration + l.stopYawProgress, 1.0f)
                            : 1.0f;
        auto s = [](float x) { return (3.0f - 2.0f * x) * x * x; };
        // Adds the eased progress gained since the last update, so the parts sum to the whole
        // correction whatever the frame rate. A duration near zero applies the rest at once.
        const float add = l.stopYawCorrection * (s(p) - s(l.stopYawProgress));
        l.yaw = wrapAngle(l.yaw + add);
        l.turned += add;
        l.stopYawProgress = p;
    }
    canimAnimatorSetMotion(a.id, l.appliedVelocity.x, l.appliedVelocity.y, l.appliedVelocity.z);
    canimAnimatorSetDriveInput(a.id, l.travelled, l.turned);
    if (l.params[kMotionMatching] > 0.5f) {
        matchUpdate(a, l, dt);
        return;
    }
    locoStateUpdate(a, l, dt);
}

}  // namespace

Loco* findLoco(uint32_t id) {
    auto& m = module().locos;
    auto it = m.find(id);
    return it == m.end() ? nullptr : &it->second;
}

bool stopTraceOn() { return module().settings.locoStopTrace; }

// Maps to the range above -pi up to and including pi, so 270 degrees becomes -90. Non-finite input
// gives 0 and cannot spread into the yaw.
float wrapAngle(float x) {
    if (!std::isfinite(x)) return 0.0f;
    const float twoPi = 2.0f * float(M_PI);
    x = std::remainder(x, twoPi);
    if (x <= -float(M_PI)) x += twoPi;
    return x;
}

// Limits are applied before the cast, because converting an out-of-range float to an integer is
// undefined. NaN gives 0, and fractions are cut towards zero.
int32_t toInt(float x, int32_t lo, int32_t hi) {
    if (!(x == x)) return 0;
    if (x <= float(lo)) return lo;
    if (x >= float(hi)) return hi;
    return int32_t(x);
}

// Evaluates the spring tau seconds ahead without touching its state. disp is the integral of vel
// and is zero at tau = 0; y divides, so it must not be zero.
void springAhead(const float3& v, const float3& a, const float3& g, float y, float tau,
                 float3& disp, float3& vel) {
    const float3 j0 = v - g;
    const float3 j1 = a + j0 * y;
    // The closed form integrates exp(-y tau); the rational stand-in of the per-frame step would
    // put the 0.7 s point a centimetre off the path the spring actually takes.
    const float e = std::exp(-y * tau);
    disp = e * ((-j0 - j1 * tau) / y - j1 / (y * y)) + j1 / (y * y) + j0 / y + g * tau;
    vel = e * (j0 + j1 * tau) + g;
}

// Rebuilt only after the entries change and sorted by their stored speed, with ties in the order
// they were added. The reference shows new contents after the next rebuild.
const std::vector<Entry>& gaits(Loco& l) {
    if (l.gaitListDirty) {
        l.gaitList.clear();
        for (const Entry& e : l.entries)
            if (e.kind == kEntryGait) l.gaitList.push_back(e);
        std::stable_sort(l.gaitList.begin(), l.gaitList.end(),
                         [](const Entry& x, const Entry& y) { return x.speed < y.speed; });
        l.gaitListDirty = 0;
    }
    return l.gaitList;
}

// A speed given with the entry wins; otherwise it is the clip's measured average, held to at least
// 0.1. An empty slot counts as 1.
float entrySpeed(AnimatorState& a, const Entry& e) {
    if (e.speed > 0.0f) return e.speed;
    if (e.slot >= a.slots.size() || !a.slots[e.slot].clip) return 1.0f;
    resolveRootJoint(a);
    return std::max(ensureSlotCurves(a, a.slots[e.slot]).averageSpeed, 0.1f);
}

float gaitSpeedOf(AnimatorState& a, Loco& l, int g) {
    const float p = g <= 0 ? l.params[kGait0SpeedMps] : (g == 1 ? l.params[kGait1SpeedMps] : l.params[kGait2SpeedMps]);
    if (p > 0.0f) return p;
    const auto& list = gaits(l);
    if (list.empty()) return 1.0f;
    // Gait numbers beyond the list use its nearest end: with two gaits, gait 5 gets the faster
    // one.
    return entrySpeed(a, list[size_t(std::min(int(list.size()) - 1, std::max(g, 0)))]);
}

}  // namespace canim

using namespace canim;

extern "C" {

uint32_t canimLocoCreate(uint32_t animator) {
    return guarded("canimLocoCreate", 0u, [&] {
        if (!findAnimator(animator)) return 0u;
        Module& r = module();
        Loco l;
        l.animator = animator;
        std::memcpy(l.params, kDefaults, sizeof kDefaults);
        const uint32_t id = r.nextLocoId;
        r.locos.emplace(id, std::move(l));
        // Advanced only once the controller is stored, so a failed insertion does not use up an
        // id.
        ++r.nextLocoId;
        return id;
    });
}

void canimLocoDefaults(float* out) {
    if (out) std::memcpy(out, kDefaults, sizeof kDefaults);
}

void canimLocoDestroy(uint32_t id) { module().locos.erase(id); }

// A shorter array sets just the leading parameters, and values past the last parameter are
// ignored.
void canimLocoSetParams(uint32_t id, const float* values, uint32_t count) {
    Loco* l = findLoco(id);
    if (!l || !values || count == 0) return;
    std::memcpy(l->params, values, sizeof(float) * std::min<uint32_t>(count, kLocoParams));
}

void canimLocoSetEntry(uint32_t id, uint32_t slot, int32_t kind, float value, float speed,
                       int32_t gait) {
    guarded("canimLocoSetEntry", 0, [&] {
        Loco* l = findLoco(id);
        if (!l) return 0;
        const uint16_t s = uint16_t(slot & 0xffffu);
        Entry e{s, kind, value, speed, gait};
        l->gaitListDirty = 1;
        // Slot and kind together form the key, so one slot can serve several kinds while a
        // repeated call replaces its entry.
        for (Entry& x : l->entries) {
            if (x.slot == s && x.kind == kind) {
                x = e;
                return 0;
            }
        }
        l->entries.push_back(e);
        return 0;
    });
}

void canimLocoClearSet(uint32_t id) {
    if (Loco* l = findLoco(id)) {
        l->entries.clear();
        l->gaitListDirty = 1;
    }
}

// Fewer than six values leave the input unchanged. Later ones are optional: the stop request needs
// 16, strafe mode 21 and the stop shift 23.
void canimLocoSetInput(uint32_t id, const float* in, uint32_t count) {
    Loco* l = findLoco(id);
    if (!l || !in || count < 6) return;
    auto fin = [](float x) { return std::isfinite(x) ? x : 0.0f; };
    l->moveDir = flatUnit(fin(in[0]), fin(in[1]));
    l->speedInput = clampInput(in[2], 0.0f, 1.0f);
    const float3 f = flatUnit(fin(in[3]), fin(in[4]));
    if (glm::length(f) > 0.0001f) {
        if (glm::length(l->prevFacing) < 0.0001f) {
            l->turnRequested = 1;
            l->holdYaw = 0;
        } else {
            const float d = wrapAngle(std::atan2(f.x, f.z) - std::atan2(l->prevFacing.x, l->prevFacing.z));
            // The change is measured from the previous call, so a facing that drifts less than 2
            // degrees per call requests no turn.
            if (std::fabs(d) > 2.0f * float(M_PI) / 180.0f) {
                l->turnRequested = 1;
                l->holdYaw = 0;
            }
            if (std::fabs(d) > 20.0f * float(M_PI) / 180.0f) l->facingJump = 1;
        }
    }
    // A zero facing is stored too, which makes the next real one count as the first and request a
    // turn.
    l->prevFacing = l->facing = f;
    l->mode = toInt(in[5], -1000000, 1000000);
    l->strafeMode = count >= 21 && in[20] > 0.5f;
    // A stop is taken once per token: repeating the same value every frame has no effect, and a
    // new stop needs a different positive number.
    if (count >= 16 && in[6] > 0.0f && in[6] != l->stopToken) {
        l->stopToken = in[6];
        std::memcpy(l->stopRequest, in, sizeof(float) * 16);
        l->stopIdleFade = count > 16 ? in[16] : 0.0f;
        l->stopSpeedScale = count > 17 ? in[17] : 0.0f;
        l->stopScaleFrom = count > 18 ? in[18] : 0.0f;
        l->stopScaleTo = count > 19 ? in[19] : 0.0f;
        l->stopShiftInput[0] = count >= 23 ? in[21] : 0.0f;
        l->stopShiftInput[1] = count >= 23 ? in[22] : 0.0f;
        l->stopPending = 1;
    }
}

void canimLocoStep(uint32_t id, float dt, float x, float y, float z) {
    guarded("canimLocoStep", 0, [&] {
        Loco* l = findLoco(id);
        // Rejects NaN as well as zero, since the step divides by dt.
        if (!l || !(dt > 0.0f)) return 0;
        AnimatorState* a = findAnimator(l->animator);
        if (!a) return 0;
        step(*a, *l, dt, x, y, z);
        return 0;
    });
}

void canimLocoUpdate(uint32_t id, float dt) {
    guarded("canimLocoUpdate", 0, [&] {
        Loco* l = findLoco(id);
        if (!l) return 0;
        AnimatorState* a = findAnimator(l->animator);
        if (!a) return 0;
        // A non-finite dt becomes 0 but the update still runs, so the banked motion is collected.
        update(*a, *l, std::isfinite(dt) ? dt : 0.0f);
        return 0;
    });
}

void canimLocoRead(uint32_t id, float* dst, uint32_t len) {
    Loco* l = findLoco(id);
    if (!l || !dst || len == 0) return;
    float r[kLocoRead];
    r[0] = float(l->state);
    r[1] = hlen(l->appliedVelocity);
    r[2] = l->appliedVelocity.x;
    r[3] = l->appliedVelocity.y;
    r[4] = l->appliedVelocity.z;
    r[5] = l->yaw;
    r[6] = l->yawRate;
    r[7] = canimAnimatorLayerPhase(l->animator, 0);
    r[8] = float(l->transitions);
    // Each prediction takes four floats, position x and z and then direction x and z, filling 9 to
    // 20.
    for (int i = 0; i < 3; ++i) {
        r[9 + 4 * i] = l->predictedPos[i].x;
        r[10 + 4 * i] = l->predictedPos[i].z;
        r[11 + 4 * i] = l->predictedDir[i].x;
        r[12 + 4 * i] = l->predictedDir[i].z;
    }
    r[21] = l->remainingTurn;
    // A value of -1 here means that no slot is shown; the stop fields below use it when no stop
    // entry plays.
    r[22] = l->shownSlot >= 0 ? canimAnimatorSlotTime(l->animator, uint32_t(l->shownSlot)) : -1.0f;
    r[23] = l->exitTime;
    const bool stop = l->kind == kEntryStop;
    r[24] = stop ? l->stopPhaseError : 0.0f;
    r[25] = stop ? float(l->stopSteps) : -1.0f;
    r[26] = stop ? l->stopWait : -1.0f;
    std::memcpy(dst, r, sizeof(float) * std::min<uint32_t>(len, kLocoRead));
}

uint32_t canimLocoStopReport(uint32_t id, float* dst, uint32_t n) {
    Loco* l = findLoco(id);
    if (!l || !dst) return 0;
    // n counts records, not floats, so dst must hold n times kStopRecordFloats.
    const uint32_t m = std::min(n, l->stopRecordCount);
    for (uint32_t i = 0; i < m; ++i)
        std::memcpy(dst + size_t(i) * kStopRecordFloats, l->stopRecords[i],
                    sizeof(float) * kStopRecordFloats);
    return m;
}

uint32_t canimLocoBuildDatabase(uint32_t id) {
    return guarded("canimLocoBuildDatabase", 0u, [&] {
        Loco* l = findLoco(id);
        if (!l) return 0u;
        AnimatorState* a = findAnimator(l->animator);
        if (!a) return 0u;
        // Built before the first update, the database still sees the controller's root joint.
        applyRootMotionMode(*a, *l);
        return buildMatchDatabase(*a, *l);
    });
}

int32_t canimLocoMatchSlot(uint32_t id) {
    Loco* l = findLoco(id);
    return l ? l->matchSlot : -1;
}

float canimLocoMatchTime(uint32_t id) {
    Loco* l = findLoco(id);
    return l ? l->matchTime : 0.0f;
}

}  // extern "C"
