// Step warping (stride scale, swing lift, slope and foot pitch with knee-plane leg solves) and
// the motion drive (legs turned and strides scaled towards a commanded velocity); C operations.
#include "post.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>

#include "ik.h"
#include "module.h"
#include "rig_analysis.h"

namespace canim {
namespace {

constexpr float kDeg = 0.0174532925f;

/// Turns a joint, with everything below it, about the model's up axis.
void turnAboutUp(AnimatorState& a, int32_t j, float angle) {
    const quat q = quatXYZW(0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f));
    setModelRotation(a, j, normalizeOrIdentity(q * a.pose.rotations[size_t(j)]));
}

/// How much of an over-reach the hips take up: 1 up to the still core of a contact, fading to 0
/// at its end; between contacts rising over the 0.15 s before the next one.
float approachFactor(AnimatorState& a, Slot& s, std::span<const FootSpan> spans, float t) {
    for (const FootSpan& c : spans) {
        if (!(c.from <= t && t <= c.to)) continue;
        const float e = c.stillFrom >= 0.0f ? c.stillTo : (c.from + c.to) * 0.5f;
        if (t <= e) return 1.0f;
        return e < c.to ? 1.0f - std::clamp((t - e) / (c.to - e), 0.0f, 1.0f) : 0.0f;
    }
    (void)a;
    float next = 1e30f, first = 1e30f;
    for (const FootSpan& c : spans) {
        if (c.from > t) next = std::min(next, c.from);
        first = std::min(first, c.from);
    }
    const float d = s.duration();
    if (next == 1e30f && s.loop && d > 0.0f && first != 1e30f) next = d + first;
    return next != 1e30f && next - t < 0.15f ? 1.0f - (next - t) / 0.15f : 0.0f;
}

float boneSum(const ModelPose& M, const Leg& leg) {
    return glm::length(M.positions[size_t(leg.knee)] - M.positions[size_t(leg.hip)]) +
           glm::length(M.positions[size_t(leg.foot)] - M.positions[size_t(leg.knee)]);
}

}  // namespace

bool stepWarpActive(const AnimatorState& a) {
    return a.stepWarp &&
           (a.strideScale != 1.0f || a.liftHeight != 0.0f || a.footPitch != 0.0f || a.slope != 0.0f);
}

float3 warpFoot(float3 F, const float3& H, float dx, float dz, float scale, float slopeDeg) {
    const float proj = (F.x - H.x) * dx + (F.z - H.z) * dz;
    F.x += dx * (scale - 1.0f) * proj;
    F.z += dz * (scale - 1.0f) * proj;
    F.y += proj * std::tan(slopeDeg * kDeg) * scale;
    return F;
}

bool warpLegSolve(AnimatorState& a, const Leg& leg, const float3& A, const float3& G,
                  quat& kneeModel) {
    const ModelPose& M = a.pose;
    const size_t hip = size_t(leg.hip), knee = size_t(leg.knee), foot = size_t(leg.foot);
    const float3 H = M.positions[hip], K = M.positions[knee], F = M.positions[foot];
    const float la = glm::length(K - H), lb = glm::length(F - K);
    if (la < 0.00001f || lb < 0.00001f) return false;
    const float c = glm::length(G - H);
    if (c < 0.00001f) return false;
    // The reach approaches 99.95 % of the leg's length smoothly and never reaches it.
    float d = std::max(std::fabs(la - lb) * 1.02f + 0.0001f, c);
    const float s = 0.995f * (la + lb);
    if (d > s) {
        const float r = 0.9995f * (la + lb) - s;
        d = s + r * (1.0f - std::exp(-(d - s) / r));
    }
    const float3 dn = (G - H) / c;
    float3 p = A - glm::dot(A, dn) * dn;
    if (glm::length(p) < 0.0001f) return false;
    p = unitOr(p);
    const float3 b = unitOr(glm::cross(p, dn));
    const float x = (d * d + la * la - lb * lb) / (2.0f * d);
    const float h = std::sqrt(std::max(la * la - x * x, 0.0f));
    const float3 K2 = H + x * dn + h * b, F2 = H + d * dn;
    const quat q1 = arc((K - H) / la, unitOr(K2 - H));
    const quat rh = normalizeOrIdentity(q1 * M.rotations[hip]);
    const int32_t parent = a.rig.joints[hip].parent;
    const quat parentRot = parent >= 0 ? M.rotations[size_t(parent)] : kIdentity;
    markDriven(a, leg.hip);
    markDriven(a, leg.knee);
    a.outPose.r[hip] = normalizeOrIdentity(glm::conjugate(parentRot) * rh);
    const float3 l = unitOr(q1 * (F - K));
    const quat q2 = arc(l, unitOr(F2 - K2));
    kneeModel = normalizeOrIdentity(q2 * q1 * M.rotations[knee]);
    a.outPose.r[knee] = normalizeOrIdentity(glm::conjugate(rh) * kneeModel);
    return true;
}

bool stepWarpPhase(AnimatorState& a, float dt) {
    const bool wantPose = anchorsWantPose(a);
    forwardKinematics(a.rig.joints, a.outPose, a.pose);
    ensureFeet(a);
    const int32_t lead = leadWithContacts(a);
    Slot* ls = lead >= 0 ? &a.slots[size_t(lead)] : nullptr;
    const float t = ls ? ls->time : 0.0f;
    const float tanSlope = std::tan(a.slope * kDeg);
    Leg legs[2];
    float3 axis[2], G[2];
    quat F0[2];
    bool hasGoal[2] = {false, false}, swinging[2] = {false, false};
    float liftSum = 0.0f;
    const ModelPose& M = a.pose;
    for (int side = 0; side < 2; ++side) {
        legs[side] = legOf(a, side);
        const Leg& leg = legs[side];
        if (leg.hip < 0 || !kneeAxisOf(a, side, axis[side])) continue;
        float3 F = M.positions[size_t(leg.foot)];
        const float3 H = M.positions[size_t(leg.hip)];
        F0[side] = M.rotations[size_t(leg.foot)];
        const float w = ls ? swingWeight(footSpans(a, *ls, side), t) : 1.0f;
        if (ls && (a.strideScale != 1.0f || tanSlope != 0.0f)) {
            float speed, dx, dz;
            travelAt(a, *ls, t, speed, dx, dz);
            const float len = std::sqrt(dx * dx + dz * dz);
            if (len > 0.0001f) dx /= len, dz /= len;
            F = warpFoot(F, H, dx, dz, a.strideScale, a.slope);
        }
        if (a.liftHeight != 0.0f) {
            F.y += a.liftHeight * w;
            liftSum += a.liftHeight * w;
        }
        G[side] = F;
        hasGoal[side] = true;
        swinging[side] = w > 0.5f;
    }
    // Raise the hips by half the lifts, as far as the planted legs reach.
    float r = liftSum * 0.5f;
    for (int side = 0; side < 2; ++side) {
        if (!hasGoal[side] || swinging[side] || !(r > 0.0f)) continue;
        const float3 H = M.positions[size_t(legs[side].hip)];
        r = std::min(r, std::max(0.0f, (0.9995f * boneSum(M, legs[side]) - glm::length(G[side] - H)) * 0.95f));
    }
    // Drop them for goals beyond reach, as a contact approaches.
    float drop = 0.0f;
    for (int side = 0; side < 2; ++side) {
        if (!hasGoal[side]) continue;
        const float over = glm::length(G[side] - M.positions[size_t(legs[side].hip)]) - 0.995f * boneSum(M, legs[side]);
        if (!(over > 0.0f)) continue;
        const float k = ls ? approachFactor(a, *ls, footSpans(a, *ls, side), t) : 1.0f;
        drop = std::max(drop, std::clamp(over * k, 0.0f, 0.15f));
    }
    a.warpDrop += (drop - a.warpDrop) * (dt > 0.0f ? std::min(dt * 18.0f, 1.0f) : 1.0f);
    if (a.warpDrop < 0.0001f) a.warpDrop = 0.0f;
    const float delta = r - a.warpDrop;
    if (std::fabs(delta) > 0.00001f && (hasGoal[0] || hasGoal[1])) {
        const int32_t j = a.rig.joints[size_t(legs[hasGoal[0] ? 0 : 1].hip)].parent;
        if (j >= 0) offsetJoint(a, j, float3(0.0f, delta, 0.0f));
    }
    const float angle = (a.footPitch + a.slope) * kDeg;
    for (int side = 0; side < 2; ++side) {
        if (!hasGoal[side]) continue;
        const Leg& leg = legs[side];
        const float3 A = M.rotations[size_t(leg.hip)] * axis[side];
        quat rk = M.rotations[size_t(leg.knee)];
        if (glm::length(G[side] - M.positions[size_t(leg.foot)]) > 0.000001f &&
            !warpLegSolve(a, leg, A, G[side], rk)) {
            continue;
        }
        quat target = F0[side];
        const float al = glm::length(A);
        if (std::fabs(angle) > 0.00001f && al > 0.0001f) {
            const float3 u = A / al * std::sin(angle * 0.5f);
            target = normalizeOrIdentity(quatXYZW(u.x, u.y, u.z, std::cos(angle * 0.5f)) * F0[side]);
        }
        markDriven(a, leg.foot);
        a.outPose.r[size_t(leg.foot)] = normalizeOrIdentity(glm::conjugate(rk) * target);
        refreshSubtree(a, leg.hip);
    }
    return wantPose;
}

float strideTarget(const AnimatorState& a, float speed, float baseSpeed) {
    if (!(baseSpeed > 0.0f)) return 1.0f;
    const float r = std::clamp(speed / baseSpeed, a.warpParams[1], a.warpParams[2]);
    return std::fabs(r - 1.0f) <= 0.08f ? 1.0f : r;
}

float turnTarget(const AnimatorState& a, float bx, float bz, float cx, float cz) {
    const float limit = a.warpParams[4] * kDeg;
    return std::clamp(std::atan2(bz * cx - bx * cz, bx * cx + bz * cz), -limit, limit);
}

void motionDrive(AnimatorState& a, float playDt, const Leg legs[2], float3 warpGoal[2],
                 bool hasWarp[2]) {
    const float* wp = a.warpParams;
    Layer& base = a.layers[0];
    // Base motion: weighted speed and direction of the base layer around its play time.
    float maxHalf = 0.0f, speedSum = 0.0f, wSum = 0.0f;
    float3 dirSum(0.0f);
    auto contribute = [&](Slot& s, float wt) {
        float sp, dx, dz;
        if (!travelAt(a, s, 0.0f, sp, dx, dz)) return;
        const float d = s.duration(), t = s.time;
        const float c = halfGaitCycle(a, s);
        const float f = std::min({std::max(d - t, 0.0f), t, c});
        const float lo = std::max(t - f, 0.0f), hi = d > 0.0f ? std::min(t + f, d) : t;
        float avgS = 0.0f, avgX = 0.0f, avgZ = 0.0f;
        for (int k = 0; k <= 8; ++k) {
            travelAt(a, s, lo + float(k) * (hi - lo) / 8.0f, sp, dx, dz);
            avgS += sp, avgX += dx, avgZ += dz;
        }
        maxHalf = std::max(maxHalf, f);
        speedSum += std::fabs(s.speed) * (avgS / 9.0f) * wt;
        dirSum += float3(avgX / 9.0f, 0.0f, avgZ / 9.0f) * wt;
        wSum += wt;
    };
    if (base.current >= 0 && size_t(base.current) < a.slots.size() && a.slots[size_t(base.current)].clip) {
        contribute(a.slots[size_t(base.current)], 1.0f);
    } else if (base.blendActive) {
        for (const BlendMember& m : base.members) {
            if (m.slot >= a.slots.size()) continue;
            Slot& s = a.slots[m.slot];
            if (s.clip && s.blendWeight > 0.0001f) contribute(s, s.blendWeight);
        }
    }
    const float baseSpeed = wSum > 0.0001f ? speedSum / wSum : 0.0f;
    float bx = 0.0f, bz = 1.0f;
    const float dl = glm::length(dirSum);
    if (wSum > 0.0001f && dl > 0.0001f) bx = dirSum.x / dl, bz = dirSum.z / dl;
    // Commanded velocity, smoothed over half the sampled window.
    if (playDt > 0.0f) {
        const float h = std::max(0.5f * maxHalf, 0.02f);
        springStep(a.motionState.x, a.motionVel.x, a.motion.x, h, playDt);
        springStep(a.motionState.z, a.motionVel.z, a.motion.z, h, playDt);
    } else {
        a.motionState = a.motion;
    }
    const float3 vM = transformDir(a.worldInv, a.motionState) / a.worldScale;
    const float speed = std::sqrt(vM.x * vM.x + vM.z * vM.z);
    const bool moving = wSum > 0.0001f && baseSpeed > wp[6] && speed > wp[6];
    const float cx = moving ? vM.x / speed : bx, cz = moving ? vM.z / speed : bz;
    const bool blendBase = moving && base.current < 0;
    // Turn warp: the legs face the command, the body above the pelvis keeps its facing.
    const float turnGoal = blendBase && wp[3] > 0.5f ? turnTarget(a, bx, bz, cx, cz) : 0.0f;
    if (playDt > 0.0f) springStep(a.turn, a.turnVel, turnGoal, halfLifeOf(wp[5]), playDt);
    const int32_t pelvis = pelvisOf(a, legs);
    if ((legs[0].valid() || legs[1].valid()) && pelvis >= 0 && std::fabs(a.turn) > 0.0001f) {
        turnAboutUp(a, pelvis, a.turn);
        for (size_t j = size_t(pelvis) + 1; j < a.rig.joints.size(); ++j) {
            if (a.rig.joints[j].parent != pelvis) continue;
            if ((legs[0].valid() && legs[0].hip == int32_t(j)) || (legs[1].valid() && legs[1].hip == int32_t(j))) continue;
            turnAboutUp(a, int32_t(j), -a.turn);
            break;
        }
    }
    // Stride ratio.
    const float ratioGoal = blendBase && wp[0] > 0.5f ? strideTarget(a, speed, baseSpeed) : 1.0f;
    if (playDt > 0.0f) {
        springStep(a.strideRatio, a.strideRatioVel, ratioGoal, halfLifeOf(wp[8]), playDt);
    } else {
        a.strideRatio = ratioGoal;
    }
    a.warpReach = 0.0f;
    struct Remembered {
        bool on = false;
        float3 F{0.0f}, g{0.0f};
        float L = 0.0f, pw = 1.0f;
    } kept[2];
    bool hasLower = false;
    float lower = 0.0f, over = 0.0f;
    if (moving && wp[0] > 0.5f && std::fabs(a.strideRatio - 1.0f) > 0.005f) {
        const int32_t lead = leadWithContacts(a);
        const ModelPose& M = a.pose;
        for (int side = 0; side < 2; ++side) {
            const Leg& leg = legs[side];
            if (!leg.valid()) continue;
            const float3 F = M.positions[size_t(leg.foot)], K = M.positions[size_t(leg.knee)];
            const float3 H = M.positions[size_t(leg.hip)];
            const float along = ((F.x - H.x) * cx + (F.z - H.z) * cz) * (a.strideRatio - 1.0f);
            const float3 g(F.x + cx * along, F.y, F.z + cz * along);
            if (lead >= 0) {
                Remembered& r = kept[side];
                r.on = true, r.F = F, r.g = g, r.L = glm::length(F - H), r.pw = 1.0f;
                float progress, length, height, toLift;
                if (contactNow(a, side, progress, length, height, toLift)) {
                    Slot& s = a.slots[size_t(lead)];
                    r.pw = swingWeight(footSpans(a, s, side), s.time);
                }
                if (r.pw < 1.0f) {
                    const float dxz = (g.x - H.x) * (g.x - H.x) + (g.z - H.z) * (g.z - H.z);
                    const float ls = (1.0f - r.pw) * ((g.y - H.y) + std::sqrt(std::max(r.L * r.L - dxz, 0.0f)));
                    lower = hasLower ? std::min(lower, ls) : ls;
                    hasLower = true;
                }
            } else {
                warpGoal[side] = transformPoint(a.world, g);
                hasWarp[side] = true;
                over = std::max(over, glm::length(g - H) - 0.98f * (glm::length(K - H) + glm::length(F - K)));
                a.warpReach = std::max(a.warpReach, glm::length(g - F) * a.worldScale);
            }
        }
    }
    // Hips offset keeping the stretched legs reachable.
    const float hipGoal = hasLower ? std::clamp(lower, -wp[7], wp[7]) : -std::min(wp[7], std::max(0.0f, over));
    if (playDt > 0.0f) springStep(a.hipWarp, a.hipWarpVel, hipGoal * a.worldScale, 0.06f, playDt);
    if (std::fabs(a.hipWarp) > 0.00001f && pelvis >= 0) {
        offsetJoint(a, pelvis, transformDir(a.worldInv, float3(0.0f, a.hipWarp, 0.0f)));
    }
    for (int side = 0; side < 2; ++side) {
        const Remembered& r = kept[side];
        if (!r.on) continue;
        const float3 H = a.pose.positions[size_t(legs[side].hip)];
        const float dxz = (r.g.x - H.x) * (r.g.x - H.x) + (r.g.z - H.z) * (r.g.z - H.z);
        const float y = r.g.y + ((H.y - std::sqrt(std::max(r.L * r.L - dxz, 0.04f * r.L * r.L))) - r.g.y) * r.pw;
        const float3 goal(r.g.x, y, r.g.z);
        warpGoal[side] = transformPoint(a.world, goal);
        hasWarp[side] = true;
        a.warpReach = std::max(a.warpReach, glm::length(goal - r.F) * a.worldScale);
    }
}

}  // namespace canim

using namespace canim;

extern "C" {

void canimAnimatorSetStepWarp(uint32_t id, int32_t on, float scale, float lift, float pitch,
                              float slope) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    a->stepWarp = on != 0;
    a->strideScale = scale > 0.0f ? scale : 1.0f;
    a->liftHeight = lift;
    a->footPitch = pitch;
    a->slope = slope;
}

void canimAnimatorSetWarpParams(uint32_t id, const float* params, uint32_t count) {
    AnimatorState* a = findAnimator(id);
    if (!a || !params || count == 0) return;
    std::copy(params, params + std::min<uint32_t>(count, kWarpParams), a->warpParams);
}

void canimAnimatorSetMotion(uint32_t id, float x, float y, float z) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    a->motion = float3(x, y, z);
    a->motionSet = 1;
}

}  // extern "C"
