// The pose post-process: phase order, foot locks on probed ground, hips lowering, goal
// composition, leg solves and feet turned to the ground normal; its C operations.
#include "post.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ik.h"
#include "module.h"
#include "rig_analysis.h"

namespace canim {
namespace {

constexpr float kTwoPi = 6.28318530717959f;

void resetFeet(AnimatorState& a) {
    if (a.feetIdle && module().settings.lazyWrites) return;
    a.feetIdle = 1;
    for (FootLock& f : a.feet) {
        f.locked = 0;
        f.weight = f.weightVel = 0.0f;
        f.tracked = 0;
        f.releaseOffset = float3(0.0f);
    }
}

/// World y of joint 0's model position.
float rootHeight(const AnimatorState& a) {
    const float3& p = a.pose.positions[0];
    return a.world[1] * p.x + a.world[5] * p.y + a.world[9] * p.z + a.world[13];
}

/// Per-frame values of one side that the phases after the foot loop read.
struct SideFrame {
    float3 aw{0.0f};
    float lift = 0.0f;
    bool hasLift = false;
    float3 goal{0.0f};
    bool hasGoal = false;
};

void release(FootLock& f, int side, const char* why, float speed, float yawRate, float sourceAge,
             float toLift, const float3& aw) {
    f.locked = 0;
    if (module().settings.animTrace) {
        std::fprintf(stderr, "[unlock] side=%d why=%s v=%.2f yaw=%.2f sw=%.2f toLift=%.2f res=%.3f\n",
                     side, why, double(speed), double(yawRate), double(sourceAge), double(toLift),
                     double(glm::length(aw - f.anchor)));
    }
}

void footLoop(AnimatorState& a, float playDt, const Leg legs[2], const float3 warpGoal[2],
              const bool hasWarp[2], bool haveContacts, SideFrame sides[2]) {
    const float* f = a.feetParams;
    const float rootY = rootHeight(a);
    const quat worldRot = matrixRotation(a.world);
    const bool lockingOn = f[1] > 0.5f && a.grounded;
    const float absYaw = std::fabs(a.yawRate);
    for (int side = 0; side < 2; ++side) {
        FootLock& foot = a.feet[side];
        SideFrame& sf = sides[side];
        const Leg& leg = legs[side];
        if (!leg.valid()) {
            foot.locked = 0;
            foot.weight = 0.0f;
            continue;
        }
        // 1-3: animated foot, probe request, ground and speed.
        const float3 aw = hasWarp[side] ? warpGoal[side] : transformPoint(a.world, a.pose.positions[size_t(leg.foot)]);
        const quat fw = normalizeOrIdentity(worldRot * a.pose.rotations[size_t(leg.foot)]);
        sf.aw = aw;
        const float3 p = foot.locked ? float3(foot.anchor.x, aw.y, foot.anchor.z) : aw;
        foot.probeFrom = p + float3(0.0f, f[8], 0.0f);
        foot.probeTo = p - float3(0.0f, f[8], 0.0f);
        const float groundY = foot.groundHit ? foot.groundPoint.y : rootY;
        const float speed = playDt > 0.0f && foot.tracked ? glm::length(aw - foot.prevFoot) / playDt : 0.0f;
        foot.footHeight = aw.y - rootY;
        float toLift = 1e9f;
        // 4: contact, from the clip's contacts when it has them, else from speed and height.
        bool contact;
        if (haveContacts) {
            float progress, length, height;
            if (contactNow(a, side, progress, length, height, toLift)) {
                foot.footHeight -= (height - a.rig.joints[0].restT.y) * a.worldScale;
                contact = foot.locked || foot.footHeight <= f[10];
            } else {
                contact = false;
            }
        } else {
            contact = playDt > 0.0f && foot.tracked && speed < f[9] && aw.y - groundY < f[10];
        }
        foot.prevFoot = aw;
        foot.tracked = 1;
        // 6: contact blend.
        const float target = contact ? 1.0f : 0.0f;
        if (playDt > 0.0f) {
            springStep(foot.contact, foot.contactVel, target, halfLifeOf(contact ? f[4] : f[5]), playDt);
        } else {
            foot.contact = target;
        }
        foot.contact = std::clamp(foot.contact, 0.0f, 1.0f);
        // 7: ground lift.
        if (f[0] > 0.5f && foot.groundHit && a.grounded && foot.contact > 0.001f) {
            sf.lift = foot.contact * (foot.groundPoint.y - rootY);
            sf.hasLift = true;
        }
        // 8: plant or release.
        const uint8_t wasLocked = foot.locked;
        if (contact && lockingOn) {
            if (!foot.locked && absYaw <= 1.6f && speed < f[11] &&
                glm::length(foot.releaseOffset) < 0.01f && toLift > 0.12f) {
                foot.locked = 1;
                foot.anchor = aw;
                foot.anchorRot = fw;
                if (f[0] > 0.5f && foot.groundHit) foot.anchor.y = aw.y + (foot.groundPoint.y - rootY);
                foot.clearance = foot.groundHit ? foot.anchor.y - foot.groundPoint.y : -1.0f;
            }
            if (foot.locked) {
                if (absYaw > 1.6f) {
                    release(foot, side, "yaw", speed, a.yawRate, a.sourceAge, toLift, aw);
                } else if (speed > 0.3f && a.sourceAge > 0.45f) {
                    release(foot, side, "vel", speed, a.yawRate, a.sourceAge, toLift, aw);
                }
            }
        } else if (foot.locked) {
            release(foot, side, lockingOn ? "up" : "off", speed, a.yawRate, a.sourceAge, toLift, aw);
        }
        // 9: a held anchor only goes down, and is dragged along within reach of the animation.
        if (foot.locked) {
            const float floorY = aw.y + (f[0] > 0.5f && foot.groundHit ? foot.groundPoint.y - rootY : 0.0f);
            if (foot.anchor.y > floorY) {
                foot.anchor.y = floorY;
                if (foot.groundHit) foot.clearance = floorY - foot.groundPoint.y;
            }
            const float r = glm::length(aw - foot.anchor);
            const float maxR = std::min(toLift * 0.3f + 0.02f, f[3]);
            if (r > 0.000001f && r > maxR) foot.anchor = aw - (aw - foot.anchor) * (maxR / r);
        }
        // 10: the anchor goal, rolled about the toe and re-based on the ground.
        float3 g = aw;
        if (foot.locked || foot.weight > 0.001f) {
            g = foot.anchor;
            if (leg.toe >= 0) {
                const float3 v = a.rig.joints[size_t(leg.toe)].restT;
                const float3 d = unitOr(v);
                const float pa = std::asin(std::clamp((foot.anchorRot * d).y, -1.0f, 1.0f));
                const float pb = std::asin(std::clamp((fw * d).y, -1.0f, 1.0f));
                const float k = std::clamp((pa - pb) / 1.0471976f, 0.0f, 1.0f) * a.worldScale;
                const float3 pv = v * k;
                g = foot.anchor + foot.anchorRot * pv - fw * pv;
            }
            if (foot.groundHit && f[0] > 0.5f && foot.clearance >= 0.0f) {
                g.y += foot.clearance + foot.groundPoint.y - foot.anchor.y;
            }
        }
        // 11: a released foot glides back from where it was held. The goal composition adds the
        // ground lift to the animated foot again, so the offset leaves it out: no jump on release.
        if (wasLocked && !foot.locked) {
            const float3 lifted = aw + float3(0.0f, sf.hasLift ? sf.lift : 0.0f, 0.0f);
            foot.releaseOffset = (g - lifted) * foot.weight;
            foot.weight = foot.weightVel = 0.0f;
        }
        if (module().settings.animTrace && (foot.locked || wasLocked)) {
            std::fprintf(stderr,
                         "[lockgoal] side=%d locked=%d w=%.2f anchor=%.3f,%.3f,%.3f goal=%.3f,%.3f,%.3f "
                         "anim=%.3f,%.3f,%.3f res=%.3f toLift=%.2f v=%.2f\n",
                         side, int(foot.locked), double(foot.weight), double(foot.anchor.x),
                         double(foot.anchor.y), double(foot.anchor.z), double(g.x), double(g.y),
                         double(g.z), double(aw.x), double(aw.y), double(aw.z),
                         double(glm::length(aw - foot.anchor)), double(toLift), double(speed));
        }
        // 13: lock weight, or the release offset's decay.
        sf.hasGoal = hasWarp[side];
        sf.goal = hasWarp[side] ? warpGoal[side] : float3(0.0f);
        if (foot.locked) {
            foot.releaseOffset = float3(0.0f);
            if (playDt > 0.0f) {
                const float wt = 1.0f - std::clamp((absYaw - 0.8f) / 0.8f, 0.0f, 1.0f);
                springStep(foot.weight, foot.weightVel, wt, halfLifeOf(f[4]), playDt);
            }
            foot.weight = std::clamp(foot.weight, 0.0f, 1.0f);
            if (foot.weight > 0.0001f) {
                sf.goal = aw + (g - aw) * foot.weight;
                sf.hasGoal = true;
            }
        } else if (playDt > 0.0f && glm::length(foot.releaseOffset) > 0.0001f) {
            foot.releaseOffset *= std::exp(-0.6931472f * playDt / std::max(f[5], 0.02f));
        } else {
            foot.releaseOffset = float3(0.0f);
        }
        foot.goal = sf.hasGoal ? sf.goal : float3(0.0f);
        foot.goalSet = 1;
    }
}

void legSolve(AnimatorState& a, const Leg& leg, const FootLock& foot, float3 g) {
    const float* f = a.feetParams;
    ModelPose& M = a.pose;
    const size_t hip = size_t(leg.hip), knee = size_t(leg.knee), ft = size_t(leg.foot);
    const float3 hipW = transformPoint(a.world, M.positions[hip]);
    const float reach = (glm::length(M.positions[hip] - M.positions[knee]) +
                         glm::length(M.positions[knee] - M.positions[ft])) * a.worldScale * 0.995f;
    const float dist = glm::length(g - hipW);
    if (dist > reach) g = hipW + (g - hipW) * (reach / std::max(dist, 0.000001f));
    const float3 gM = transformPoint(a.worldInv, g);
    float3 pole = M.positions[knee] - (M.positions[hip] + M.positions[ft]) * 0.5f;
    if (glm::length(pole) < 0.0001f) pole = M.rotations[knee] * float3(0.0f, 0.0f, 1.0f);
    pole = unitOr(pole);
    const quat f0 = M.rotations[ft];
    const int32_t parent = a.rig.joints[hip].parent;
    const quat parentRot = parent >= 0 ? M.rotations[size_t(parent)] : kIdentity;
    quat hipLocal, kneeLocal;
    ikTwoBone(hipLocal, kneeLocal, M.positions[hip], M.positions[knee], M.positions[ft], gM, pole,
              M.rotations[hip], M.rotations[knee], parentRot, 0.005f);
    // Keep each rotation's sign so blends with the previous pose stay on the short arc.
    auto keepSign = [](quat q, const quat& old) {
        if (q.x * old.x + q.y * old.y + q.z * old.z + q.w * old.w < 0.0f) q = -q;
        return normalizeOrIdentity(q);
    };
    markDriven(a, leg.hip);
    markDriven(a, leg.knee);
    markDriven(a, leg.foot);
    a.outPose.r[hip] = keepSign(hipLocal, a.outPose.r[hip]);
    a.outPose.r[knee] = keepSign(kneeLocal, a.outPose.r[knee]);
    refreshSubtree(a, leg.hip);
    quat target = f0;
    if (f[0] > 0.5f && foot.groundHit && f[7] > 0.0001f) {
        const float3 nM = unitOr(transformDir(a.worldInv, foot.groundNormal));
        const float3 uM = unitOr(transformDir(a.worldInv, float3(0.0f, 1.0f, 0.0f)));
        target = slerpShort(f0, normalizeOrIdentity(arc(uM, nM) * f0), f[7]);
    }
    a.outPose.r[ft] = normalizeOrIdentity(glm::conjugate(M.rotations[knee]) * target);
    refreshSubtree(a, leg.foot);
}

}  // namespace

void springStep(float& x, float& v, float g, float h, float dt) { springDamperExact(x, v, g, h, dt); }

quat arc(const float3& u, const float3& v) {
    const float d = glm::dot(u, v);
    if (d >= 0.999999f) return kIdentity;
    if (d <= -0.999999f) {
        float3 axis = glm::cross(u, float3(1.0f, 0.0f, 0.0f));
        if (glm::length(axis) < 0.0001f) axis = glm::cross(u, float3(0.0f, 1.0f, 0.0f));
        axis = unitOr(axis);
        return quatXYZW(axis.x, axis.y, axis.z, 0.0f);
    }
    const float s = std::sqrt(2.0f * (1.0f + d));
    const float3 c = glm::cross(u, v) / s;
    return normalizeOrIdentity(quatXYZW(c.x, c.y, c.z, s * 0.5f));
}

void offsetJoint(AnimatorState& a, int32_t j, float3 o) {
    const int32_t p = a.rig.joints[size_t(j)].parent;
    if (p >= 0) {
        o = glm::conjugate(a.pose.rotations[size_t(p)]) * o;
        const float3& s = a.pose.scales[size_t(p)];
        for (int c = 0; c < 3; ++c) o[c] = s[c] != 0.0f ? o[c] / s[c] : 0.0f;
    }
    markDriven(a, j);
    a.outPose.t[size_t(j)] += o;
    refreshSubtree(a, j);
}

void setModelRotation(AnimatorState& a, int32_t j, const quat& model) {
    const int32_t p = a.rig.joints[size_t(j)].parent;
    markDriven(a, j);
    a.outPose.r[size_t(j)] =
        p >= 0 ? normalizeOrIdentity(glm::conjugate(a.pose.rotations[size_t(p)]) * model) : model;
    refreshSubtree(a, j);
}

Leg legOf(AnimatorState& a, int side) {
    Leg leg;
    legChain(a, side, leg.foot, leg.knee, leg.hip);
    leg.toe = a.footJoints[side].toe;
    return leg;
}

int32_t pelvisOf(const AnimatorState& a, const Leg legs[2]) {
    const Leg& l = legs[0].valid() ? legs[0] : legs[1];
    return l.valid() ? a.rig.joints[size_t(l.hip)].parent : -1;
}

int32_t leadSlot(const AnimatorState& a) {
    const Layer& base = a.layers[0];
    if (base.current >= 0) return base.current;
    if (!base.blendActive) return -1;
    int32_t best = -1;
    float bestW = -1.0f;
    for (const BlendMember& m : base.members) {
        if (m.slot < a.slots.size() && a.slots[m.slot].blendWeight > bestW) {
            bestW = a.slots[m.slot].blendWeight;
            best = m.slot;
        }
    }
    return best;
}

int32_t leadWithContacts(AnimatorState& a) {
    const int32_t lead = leadSlot(a);
    if (lead < 0 || size_t(lead) >= a.slots.size()) return -1;
    Slot& s = a.slots[size_t(lead)];
    if (!s.clip) return -1;
    return footSpans(a, s, 0).empty() && footSpans(a, s, 1).empty() ? -1 : lead;
}

bool contactNow(AnimatorState& a, int side, float& progress, float& length, float& height,
                float& toLift) {
    toLift = 1e9f;
    progress = length = height = 0.0f;
    const int32_t lead = leadWithContacts(a);
    if (lead < 0) return false;
    Slot& s = a.slots[size_t(lead)];
    const float t = s.time;
    for (const FootSpan& c : footSpans(a, s, side)) {
        if (!(c.from - 0.0001f <= t && t <= c.to + 0.0001f)) continue;
        progress = c.to > c.from ? std::clamp((t - c.from) / (c.to - c.from), 0.0f, 1.0f) : 0.0f;
        length = std::max(c.to - c.from, 0.0f);
        height = c.point.y;
        if (c.to < s.duration() - 0.05f) toLift = std::max(c.to - t, 0.0f);
        return true;
    }
    return false;
}

float swingWeight(std::span<const FootSpan> spans, float t) {
    for (const FootSpan& c : spans) {
        if (!(c.from <= t && t <= c.to)) continue;
        const float m = (c.from + c.to) * 0.5f;
        const float p1 = c.stillFrom >= 0.0f ? c.stillFrom : m;
        const float p2 = c.stillFrom >= 0.0f ? c.stillTo : m;
        float w = 0.0f;
        if (t < p1) {
            w = p1 > c.from ? (p1 - t) / (p1 - c.from) : 0.0f;
        } else if (t > p2) {
            w = c.to > p2 ? (t - p2) / (c.to - p2) : 0.0f;
        }
        return std::clamp(w, 0.0f, 1.0f);
    }
    return 1.0f;
}

void postProcess(AnimatorState& a, float dt, float playDt) {
    const float* f = a.feetParams;
    // 1-4: what runs, and the model pose only when something reads it.
    const bool warpDrive = a.motionSet && (a.warpParams[0] > 0.5f || a.warpParams[3] > 0.5f);
    const bool need = a.feetOn || warpDrive;
    bool wantPose;
    if (stepWarpActive(a)) {
        a.feetIdle = 0;
        settleOutPose(a);
        wantPose = stepWarpPhase(a, dt);
    } else {
        a.warpDrop = 0.0f;
        wantPose = anchorsWantPose(a);
        if (!need && !wantPose) {
            resetFeet(a);
            a.pose.valid = 0;
            return;
        }
        a.feetIdle = 0;
        settleOutPose(a);
        forwardKinematics(a.rig.joints, a.outPose, a.pose);
    }
    if (!need) {
        if (wantPose) captureAnchors(a);
        a.pose.valid = 1;
        return;
    }
    // 5: legs.
    const Leg legs[2] = {legOf(a, 0), legOf(a, 1)};
    // 6: turn rate of the world transform.
    const float yaw = std::atan2(a.world[8], a.world[10]);
    const float rate = playDt > 0.0f && a.prevYawSet ? std::remainder(yaw - a.prevYaw, kTwoPi) / playDt : 0.0f;
    const float k = playDt > 0.0f ? 1.0f - std::exp(-playDt / 0.06f) : 1.0f;
    a.yawRate += (rate - a.yawRate) * k;
    a.prevYaw = yaw;
    a.prevYawSet = 1;
    // 7: motion drive.
    float3 warpGoal[2] = {float3(0.0f), float3(0.0f)};
    bool hasWarp[2] = {false, false};
    if (warpDrive) motionDrive(a, playDt, legs, warpGoal, hasWarp);
    // 8: feet.
    SideFrame sides[2];
    footLoop(a, playDt, legs, warpGoal, hasWarp, leadWithContacts(a) >= 0, sides);
    // 9: hips lowering, towards the lower of the lifts; never up.
    float target = 0.0f;
    if (f[0] > 0.5f && a.grounded) {
        float m = 0.0f;
        bool any = false;
        for (const SideFrame& s : sides) {
            if (s.hasLift) m = any ? std::min(m, s.lift) : s.lift, any = true;
        }
        target = std::min(0.0f, std::max(-f[2], m));
    }
    if (playDt > 0.0f) springStep(a.hipDrop, a.hipDropVel, target, halfLifeOf(f[6]), playDt);
    // 10: goals on adapted ground and released feet gliding back.
    for (int side = 0; side < 2; ++side) {
        if (!legs[side].valid()) continue;
        FootLock& foot = a.feet[side];
        SideFrame& s = sides[side];
        if (f[0] > 0.5f && s.hasLift && foot.weight < 0.999f) {
            const float3 base = s.aw + float3(0.0f, s.lift, 0.0f);
            s.goal = base + ((s.hasGoal ? s.goal : base) - base) * foot.weight;
            s.hasGoal = true;
        }
        if (!foot.locked && glm::length(foot.releaseOffset) > 0.001f) {
            s.goal = (s.hasGoal ? s.goal : s.aw) + foot.releaseOffset;
            s.hasGoal = true;
            foot.goal = s.goal;
        }
    }
    // 11: hips offset.
    const int32_t pelvis = pelvisOf(a, legs);
    if (std::fabs(a.hipDrop) > 0.00001f && pelvis >= 0) {
        offsetJoint(a, pelvis, transformDir(a.worldInv, float3(0.0f, a.hipDrop, 0.0f)));
    }
    // 12: legs to their goals, feet to the ground.
    for (int side = 0; side < 2; ++side) {
        if (legs[side].valid() && sides[side].hasGoal) legSolve(a, legs[side], a.feet[side], sides[side].goal);
    }
    // 13: anchors of the late solve.
    if (wantPose) captureAnchors(a);
    a.pose.valid = 1;
}

}  // namespace canim

using namespace canim;

extern "C" {

void canimAnimatorSetFeetParams(uint32_t id, const float* params, uint32_t count) {
    AnimatorState* a = findAnimator(id);
    if (!a || !params || count == 0) return;
    std::copy(params, params + std::min<uint32_t>(count, kFeetParams), a->feetParams);
    a->feetOn = a->feetParams[0] > 0.5f || a->feetParams[1] > 0.5f;
}

void canimAnimatorSetGrounded(uint32_t id, int32_t grounded) {
    if (AnimatorState* a = findAnimator(id)) a->grounded = grounded != 0;
}

int32_t canimAnimatorFootProbe(uint32_t id, uint32_t side, float* from, float* to) {
    AnimatorState* a = findAnimator(id);
    if (!a) return 0;
    ensureFeet(*a);
    if (side >= 2 || a->footJoints[side].foot < 0 || !a->feet[side].tracked) return 0;
    const FootLock& f = a->feet[side];
    if (from) std::copy_n(&f.probeFrom.x, 3, from);
    if (to) std::copy_n(&f.probeTo.x, 3, to);
    return 1;
}

void canimAnimatorSetGround(uint32_t id, uint32_t side, int32_t hit, const float* point,
                            const float* normal) {
    AnimatorState* a = findAnimator(id);
    if (!a || side >= 2) return;
    FootLock& f = a->feet[side];
    f.groundHit = hit != 0;
    if (!hit) return;
    if (point) f.groundPoint = float3(point[0], point[1], point[2]);
    const float3 n = normal ? float3(normal[0], normal[1], normal[2]) : float3(0.0f, 1.0f, 0.0f);
    const float len = glm::length(n);
    f.groundNormal = len > 0.000001f ? n / len : float3(0.0f, 1.0f, 0.0f);
}

int32_t canimAnimatorFootState(uint32_t id, uint32_t side, float* out) {
    const AnimatorState* a = findAnimator(id);
    if (!a || side >= 2 || !out) return 0;
    const FootLock& f = a->feet[side];
    const float v[8] = {f.locked ? 1.0f : 0.0f, f.weight, f.anchor.x, f.anchor.y, f.anchor.z,
                        f.goal.x, f.goal.y, f.goal.z};
    std::copy(v, v + 8, out);
    return 1;
}

int32_t canimAnimatorJointPosition(uint32_t id, int32_t joint, float* out) {
    AnimatorState* a = findAnimator(id);
    if (!a || joint < 0 || size_t(joint) >= a->rig.joints.size() || !out) return 0;
    return guarded("canimAnimatorJointPosition", 0, [&] {
        if (!a->pose.valid || a->pose.positions.size() != a->rig.joints.size()) {
            settleOutPose(*a);
            forwardKinematics(a->rig.joints, a->outPose, a->pose);
        }
        std::copy_n(&a->pose.positions[size_t(joint)].x, 3, out);
        return 1;
    });
}

}  // extern "C"
