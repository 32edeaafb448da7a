// Two-bone IK, subtree refresh and the IK chain records.
#include "ik.h"

#include <anim/canim.h>

#include <cmath>

#include "module.h"

namespace canim {

// Bends two-bone chains onto a target, rebuilds the model pose below a changed joint and keeps an
// animator's chain records. ikTwoBone takes model-space points and rotations and returns local
// rotations, the form from which refreshSubtree computes model space again. Both creation calls
// end in createChain, and a chain's handle is its one-based index, with 0 for failure. This vector
// marks the subtree being refreshed; all refreshSubtree calls share it and each overwrites it.
std::vector<uint8_t> gInSub;

namespace {

// Rounding can push a cosine slightly past 1, where acos would return NaN.
float clamp1(float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

quat angleAxis(float angle, const float3& n) {
    const float s = std::sin(angle * 0.5f);
    return quatXYZW(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
}

// A joint is not its own ancestor, so the two checks in createChain also force root, mid and tip
// to be three different joints. Other joints may lie between them.
bool isAncestor(const Rig& rig, int32_t ancestor, int32_t joint) {
    for (int32_t j = rig.joints[size_t(joint)].parent; j >= 0; j = rig.joints[size_t(j)].parent) {
        if (j == ancestor) return true;
    }
    return false;
}

// Reuses the first inactive record before growing the list, so live handles never shift. With
// three chains and the second destroyed, the next chain gets handle 2 again.
uint32_t ikStore(AnimatorState& a, IkChain chain) {
    chain.active = 1;
    for (size_t i = 0; i < a.ikChains.size(); ++i) {
        if (a.ikChains[i].active != 1) {
            a.ikChains[i] = std::move(chain);
            return uint32_t(i + 1);
        }
    }
    a.ikChains.push_back(std::move(chain));
    return uint32_t(a.ikChains.size());
}

uint32_t createChain(AnimatorState& a, int32_t kind, int32_t root, int32_t mid, int32_t tip) {
    const int32_t n = int32_t(a.rig.joints.size());
    if (tip < 0 || tip >= n) return 0;
    IkChain c;
    c.kind = kind;
    c.tip = tip;
    if (kind == 0) {
        if (root < 0 || root >= n || mid < 0 || mid >= n) return 0;
        if (!isAncestor(a.rig, mid, tip) || !isAncestor(a.rig, root, mid)) return 0;
        c.root = root;
        c.mid = mid;
    }
    return ikStore(a, std::move(c));
}

}  // namespace

// A quaternion and its negation are the same rotation, so a negative dot product flips b to take
// the shorter arc.
quat slerpShort(const quat& a, const quat& bIn, float t) {
    quat b = bIn;
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0.0f) {
        b = -b;
        d = -d;
    }
    // Near-equal rotations make sin(th) almost zero, so a normalised linear blend replaces the
    // division.
    if (d > 0.9995f) return normalizeOrIdentity(a + (b - a) * t);
    const float th = std::acos(d), s = std::sin(th);
    return a * (std::sin((1.0f - t) * th) / s) + b * (std::sin(t * th) / s);
}

void ikTwoBone(quat& rootLocal, quat& midLocal, float3 a, float3 b, float3 c, float3 target,
               float3 pole, quat rootModel, quat midModel, quat parentModel, float eps) {
    const float lab = glm::length(b - a), lcb = glm::length(b - c);
    // eps holds the limb short of fully straight. With two bones of 0.4 and eps 0.01 the reach is
    // 0.79, and a target 1.0 away is pulled in to 0.79 on the same line.
    const float reach = lab + lcb - eps;
    float lat = glm::length(target - a);
    // The negated comparisons also catch NaN lengths.
    if (!(lab > 1e-6f) || !(lcb > 1e-6f) || !(lat > 1e-6f) || !(reach > 1e-6f)) {
        // Undefined geometry: the joints keep their model rotations.
        rootLocal = normalizeOrIdentity(glm::conjugate(parentModel) * rootModel);
        midLocal = normalizeOrIdentity(glm::conjugate(rootModel) * midModel);
        return;
    }
    if (lat > reach) {
        target = a + unitOr(target - a) * reach;
        lat = glm::length(target - a);
    }
    const float3 ca = unitOr(c - a);
    // The bend axis is normal to the plane of limb and pole. A pole parallel to the limb gives no
    // plane, so the Y axis and then the X axis stand in for it.
    float3 axis0 = glm::cross(ca, pole);
    if (glm::length(axis0) < 0.000001f) axis0 = glm::cross(ca, float3(0, 1, 0));
    if (glm::length(axis0) < 0.000001f) axis0 = glm::cross(ca, float3(1, 0, 0));
    axis0 = unitOr(axis0);
    // Turn the limb about the root-tip line so the middle joint lies in the bend plane, on the
    // pole's side: bending about axis0 then keeps the triangle planar and the tip on the target.
    quat twist = kIdentity;
    const float3 ab = b - a;
    // u is the middle joint's offset from the root-tip line and v the pole's direction across that
    // line; the signed angle from u to v is the twist. A straight limb has no u and needs none.
    const float3 u = ab - ca * glm::dot(ab, ca), v = glm::cross(axis0, ca);
    if (glm::length(u) > 0.000001f) {
        const float angle = std::atan2(glm::dot(ca, glm::cross(u, v)), glm::dot(u, v));
        twist = angleAxis(angle, ca);
        b = a + twist * ab;
        rootModel = normalizeOrIdentity(twist * rootModel);
        midModel = normalizeOrIdentity(twist * midModel);
    }
    const float ab0 = std::acos(clamp1(glm::dot(ca, unitOr(b - a))));
    const float bc0 = std::acos(clamp1(glm::dot(unitOr(a - b), unitOr(c - b))));
    // The law of cosines gives the wanted angles at root and middle joint. For bones of 1 and a
    // target at 1 both are 60 degrees; a limb now at 45 and 90 therefore turns by +15 and -30.
    const float ab1 = std::acos(clamp1((lab * lab + lat * lat - lcb * lcb) / (2.0f * lab * lat)));
    const float bc1 = std::acos(clamp1((lab * lab + lcb * lcb - lat * lat) / (2.0f * lab * lcb)));
    const float3 ta = unitOr(target - a);
    const float3 axis1 = glm::cross(ca, ta);
    const float at = std::acos(clamp1(glm::dot(ca, ta)));
    const quat r0 = angleAxis(ab1 - ab0, axis0);
    const quat r1 = angleAxis(bc1 - bc0, axis0);
    const quat r2 = glm::length(axis1) > 0.000001f ? angleAxis(at, unitOr(axis1)) : kIdentity;
    rootLocal = normalizeOrIdentity(glm::conjugate(parentModel) * r2 * r0 * rootModel);
    // r2 and r0 turn both bones alike and cancel out of the middle joint's local rotation, leaving
    // r1.
    midLocal = normalizeOrIdentity(glm::conjugate(rootModel) * r1 * midModel);
}

// One forward pass suffices because it relies on parents standing before their children in the
// list. The parent of start must already have a current model transform, as it is read but not
// recomputed.
void refreshSubtree(const std::vector<Joint>& joints, const LocalPose& local, ModelPose& pose,
                    int32_t start) {
    const size_t n = joints.size();
    if (start < 0 || size_t(start) >= n || pose.positions.size() < n) return;
    gInSub.assign(n, 0);
    for (size_t i = size_t(start); i < n; ++i) {
        const int32_t p = joints[i].parent;
        if (i == size_t(start)) {
            gInSub[i] = 1;
            if (p < 0) {
                pose.positions[i] = local.t[i];
                pose.rotations[i] = local.r[i];
                pose.scales[i] = local.s[i];
                continue;
            }
        } else {
            if (p < 0 || !gInSub[size_t(p)]) continue;
            gInSub[i] = 1;
        }
        const size_t pi = size_t(p);
        // The parent's scale applies to the offset before its rotation does.
        pose.positions[i] = pose.positions[pi] + pose.rotations[pi] * (pose.scales[pi] * local.t[i]);
        pose.rotations[i] = normalizeOrIdentity(pose.rotations[pi] * local.r[i]);
        pose.scales[i] = pose.scales[pi] * local.s[i];
    }
}

void refreshSubtree(AnimatorState& a, int32_t start) {
    settleOutPose(a);
    refreshSubtree(a.rig.joints, a.outPose, a.pose, start);
}

}  // namespace canim

using namespace canim;

extern "C" {

// Kind 0 reads three names in the order root, middle, tip; other kinds read one, the tip. Further
// names are ignored, and one unknown joint fails the whole call.
uint32_t canimAnimatorIkCreate(uint32_t id, int32_t kind, const char* names) {
    AnimatorState* a = findAnimator(id);
    if (!a || !names) return 0;
    return guarded("canimAnimatorIkCreate", 0u, [&]() -> uint32_t {
        std::vector<std::string> lines = splitLines(names);
        if (lines.empty()) lines.emplace_back();
        const size_t need = kind == 0 ? 3 : 1;
        if (lines.size() < need) return 0;
        int32_t j[3] = {-1, -1, -1};
        for (size_t i = 0; i < need; ++i) {
            j[i] = findJoint(a->rig, lines[i], std::string());
            if (j[i] < 0) return 0;
        }
        return kind == 0 ? createChain(*a, 0, j[0], j[1], j[2]) : createChain(*a, kind, -1, -1, j[0]);
    });
}

uint32_t canimAnimatorIkCreateJoints(uint32_t id, int32_t kind, int32_t root, int32_t mid,
                                     int32_t tip) {
    AnimatorState* a = findAnimator(id);
    if (!a) return 0;
    return guarded("canimAnimatorIkCreateJoints", 0u,
                   [&] { return createChain(*a, kind, root, mid, tip); });
}

// A shorter array replaces just the leading values: a count of 8 sets parameters 0 to 7 and keeps
// 8 to 19.
void canimAnimatorIkSet(uint32_t id, uint32_t index, const float* params, uint32_t count) {
    AnimatorState* a = findAnimator(id);
    if (!a || index == 0 || !params || index > a->ikChains.size()) return;
    std::copy(params, params + std::min<uint32_t>(count, kIkParams), a->ikChains[index - 1].params.begin());
}

void canimAnimatorIkDestroy(uint32_t id, uint32_t index) {
    AnimatorState* a = findAnimator(id);
    if (!a || index == 0 || index > a->ikChains.size()) return;
    // The record stays in place so that the other handles keep their meaning; ikStore may hand
    // this one out again.
    a->ikChains[index - 1].active = 0;
}

}  // extern "C"
