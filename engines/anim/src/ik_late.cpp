// Sockets, anchor capture, exact spring-dampers and the late solve of IK chains.
#include "ik.h"

#include <anim/canim.h>

#include <cmath>

#include "module.h"

namespace canim {
namespace {

constexpr float kPi = 3.14159265358979f;

// Both scope and name must match exactly; an empty scope is a key like any other, not a wildcard.
// The pointer refers into the vector, so adding or erasing sockets invalidates it.
Socket* findSocket(std::vector<Socket>& sockets, const std::string& scope, const std::string& name) {
    for (Socket& s : sockets) {
        if (s.name == name && s.scope == scope) return &s;
    }
    return nullptr;
}

// Column-major product a * b, with row r of column c at c * 4 + r. out must not overlap a or b,
// which are still being read while it is written.
void multiply(const float* a, const float* b, float* out) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            out[c * 4 + r] = a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1] + a[8 + r] * b[c * 4 + 2] +
                             a[12 + r] * b[c * 4 + 3];
        }
    }
}

// Expresses a model-space position and rotation relative to joint j by undoing translation,
// rotation and scale in that order. For an unrotated joint at x = 1 with scale 2, a point at x = 5
// becomes 2; solveTwoBone goes the other way with 1 + 2 * 2 = 5.
void toJointSpace(const ModelPose& pose, int32_t j, float3 p, quat r, float3& outP, quat& outR) {
    const size_t k = size_t(j);
    const quat inv = glm::conjugate(pose.rotations[k]);
    outP = inv * (p - pose.positions[k]);
    for (int c = 0; c < 3; ++c) {
        // An axis scaled to zero cannot be inverted and is left undivided.
        if (pose.scales[k][c] != 0.0f) outP[c] /= pose.scales[k][c];
    }
    outR = normalizeOrIdentity(inv * r);
}

// params[17] acts as an on/off switch and params[7] is the chain's weight; a weight this close to
// zero counts as off.
bool chainEnabled(const IkChain& c) {
    return c.active == 1 && c.params[17] > 0.5f && c.params[7] > 0.0001f;
}

// Only kind 0, the two-bone solve, uses an anchor; an anchor name on an aim chain has no effect
// here.
bool anchored(const IkChain& c) { return c.kind == 0 && chainEnabled(c) && !c.anchorName.empty(); }

// Rational approximation of exp(-yd): 1 at yd = 0 and about 0.368 at yd = 1. For yd >= 0 the
// divisor is at least 1, so a long time step cannot make the springs blow up.
float springE(float yd) { return 1.0f / (1.0f + yd + 0.48f * yd * yd + 0.235f * yd * yd * yd); }

/// Running weighted blend of a position, a rotation and a scalar.
struct Blend {
    float3 p{0.0f};
    quat r = kIdentity;
    float b = 0.0f;
    float sum = 0.0f;
    bool any = false;
    // Keeps a weighted mean without storing the entries: 0 with weight 1, then 10 with weight 3,
    // gives t = 0.75 and 7.5. The first entry is taken whole, so the default values never mix in.
    // Rotations are slerped pairwise, so their result can depend on the order.
    void add(const float3& pi, const quat& ri, float bi, float w) {
        if (!any) {
            p = pi, r = ri, b = bi, sum = w, any = true;
            return;
        }
        sum += w;
        const float t = sum > 0.0f ? w / sum : 0.0f;
        p += (pi - p) * t;
        r = slerpShort(r, ri, t);
        b += (bi - b) * t;
    }
};

// Goals in the anchor joint's space. pos and rot move the captured tip, while blend says how far
// it is then pulled to socketPos and socketRot. The defaults leave the captured tip where it is.
struct AnchorGoals {
    float3 pos{0.0f};
    quat rot = kIdentity;
    float blend = 0.0f;
    float3 socketPos{0.0f};
    quat socketRot = kIdentity;
};

// Averages the playing clips within a layer, then blends the non-additive layers in order. Group A
// averages the correction and the pull over the clips that have an entry for the tip; group B
// averages socket offsets by weight times pull, so a clip that does not pull has no say in where
// the socket lies.
AnchorGoals anchorGoals(AnimatorState& a, const IkChain& chain) {
    const std::string& tipName = a.rig.joints[size_t(chain.tip)].name;
    AnchorGoals g;
    bool anySocketBlend = false, anyGroupB = false;
    for (size_t li = 0; li < a.layers.size(); ++li) {
        const Layer& layer = a.layers[li];
        if (layer.additive) continue;
        Blend groupA, groupB;
        for (const Slot& s : a.slots) {
            // The negated comparison also skips a NaN weight.
            if (s.layer != li || !(s.weight > 0.0001f) || !s.clip) continue;
            const ClipAnchors* entry = nullptr;
            for (const ClipAnchors& e : s.clip->anchors) {
                if (e.joint == tipName) {
                    entry = &e;
                    break;
                }
            }
            if (!entry) continue;
            const float phase = s.clip->duration > 0.0f ? s.time / s.clip->duration : 0.0f;
            // Used when no span covers the phase: the chain's own anchor, the full rotation
            // correction and params[19] as the pull.
            std::string name = chain.anchorName;
            float f = 1.0f, b = std::clamp(chain.params[19], 0.0f, 1.0f);
            for (const ClipAnchorSpan& span : entry->spans) {
                // Spans include their start but not their end, so with spans 0 to 0.5 and 0.5 to 1
                // a phase of 0.5 picks the second.
                if (span.from <= phase && phase < span.to) {
                    name = span.target;
                    f = span.blend;
                    b = span.weight;
                    break;
                }
            }
            float3 P(0.0f), sp(0.0f);
            quat R = kIdentity, sr = kIdentity;
            const Socket* s1 = name.empty() ? nullptr : findSocket(a.sockets, std::string(), name);
            // Without the socket the clip still enters group A, with no correction and no pull,
            // and so dilutes the other clips.
            if (!s1) {
                b = 0.0f;
            } else {
                sp = s1->offsetPos;
                sr = s1->offsetRot;
                const Socket* s2 = entry->targetScope.empty()
                                       ? nullptr
                                       : findSocket(a.sockets, entry->targetScope, name);
                if (s2) {
                    // The correction carries the socket of the target scope onto the one with the
                    // empty scope. With no rotation, offsets at x = 1 and x = 3 give P = 2, so a
                    // tip captured at 1.5 goes to 3.5. A partial f reduces only the rotation; P is
                    // computed from the reduced one, so the two socket positions still coincide.
                    const quat q = normalizeOrIdentity(s1->offsetRot * glm::conjugate(s2->offsetRot));
                    const quat qf = f >= 0.999f ? q : (f <= 0.001f ? kIdentity : slerpShort(kIdentity, q, f));
                    R = qf;
                    P = s1->offsetPos - qf * s2->offsetPos;
                }
            }
            groupA.add(P, R, b, s.weight);
            if (s.weight * b > 0.000001f) {
                groupB.add(sp, sr, 0.0f, s.weight * b);
                anyGroupB = true;
            }
        }
        // The first layer ignores its presence; later ones are faded by it.
        const float fade = li == 0 ? 1.0f : std::min(layer.presence, 1.0f);
        const float f = std::clamp(layer.weight * fade, 0.0f, 1.0f);
        // A layer moves the result so far towards its own by f: from 2 towards 4 with f = 0.25
        // gives 2.5. A layer with no matching clip changes nothing.
        if (groupA.any) {
            g.pos += (groupA.p - g.pos) * f;
            g.rot = slerpShort(g.rot, groupA.r, f);
            g.blend += (groupA.b - g.blend) * f;
        }
        if (groupB.any) {
            // The first socket goal is taken whole whatever f is; blending it from the default
            // would drag it towards the joint's origin.
            if (!anySocketBlend) {
                g.socketPos = groupB.p;
                g.socketRot = groupB.r;
                anySocketBlend = true;
            } else {
                g.socketPos += (groupB.p - g.socketPos) * f;
                g.socketRot = slerpShort(g.socketRot, groupB.r, f);
            }
        }
    }
    // No clip supplied a socket, so socketPos is still its default and must not become a goal.
    if (!anyGroupB) g.blend = 0.0f;
    return g;
}

// Turns the tip joint alone so that its local axis in params[13] to params[15] points at the world
// target in params[0] to params[2]. False means the pose was not changed.
bool solveAim(AnimatorState& a, IkChain& c, float w, uint8_t* changed) {
    // Refers to the same scratch pose that is written below, so the refresh sees the new rotation.
    const LocalPose& L = a.scratch;
    ModelPose& M = a.pose;
    const size_t tip = size_t(c.tip);
    const float3 aim = M.rotations[tip] * unitOr(float3(c.params[13], c.params[14], c.params[15]));
    const float3 target = transformPoint(a.worldInv, float3(c.params[0], c.params[1], c.params[2]));
    float3 d = target - M.positions[tip];
    if (glm::length(d) < 0.00001f) return false;
    d = unitOr(d);
    // Rounding can push the dot product just past 1, where acos would return NaN.
    const float angle = std::acos(std::clamp(glm::dot(aim, d), -1.0f, 1.0f));
    // params[16] limits the turn in degrees, and the weight scales what is left. For an angle of
    // 90 degrees, a limit of 60 and a weight of 0.5, the joint turns 30 and the residual is 60
    // degrees, kept in radians.
    const float step = std::min(c.params[16] * kPi / 180.0f, angle) * w;
    c.residual = std::max(angle - step, 0.0f);
    c.appliedWeight = w;
    if (step < 0.00001f) return false;
    float3 axis = glm::cross(aim, d);
    // Parallel or opposite directions define no axis to turn about, so the joint stays as it is.
    if (glm::length(axis) < 0.000001f) return false;
    axis = unitOr(axis);
    const float s = std::sin(step * 0.5f);
    const quat q = quatXYZW(axis.x * s, axis.y * s, axis.z * s, std::cos(step * 0.5f));
    const quat next = q * M.rotations[tip];
    const int32_t p = a.rig.joints[tip].parent;
    // The turn was made in model space; removing the parent's rotation gives the local one. A
    // root's local rotation is its model rotation.
    a.scratch.r[tip] = normalizeOrIdentity(p >= 0 ? glm::conjugate(M.rotations[size_t(p)]) * next : next);
    refreshSubtree(a.rig.joints, L, M, c.tip);
    changed[tip] = 1;
    return true;
}

// Finds a model-space target, either from the world values in params or from the anchor, bends the
// limb towards it and then restores or blends the tip's rotation. Returns false, with the pose
// unchanged, when the anchor is missing or nothing was captured for it.
bool solveTwoBone(AnimatorState& a, IkChain& c, float w, float dt, uint8_t* changed) {
    ModelPose& M = a.pose;
    const float rotW = std::clamp(c.params[12], 0.0f, 1.0f) * w;
    float3 targetPos;
    quat targetRot = kIdentity;
    if (c.anchorName.empty()) {
        targetPos = transformPoint(a.worldInv, float3(c.params[0], c.params[1], c.params[2]));
        if (rotW > 0.0001f) {
            const quat q = normalizeOrIdentity(quatXYZW(c.params[8], c.params[9], c.params[10], c.params[11]));
            // Removes the character's world rotation, because the solve runs in model space.
            targetRot = normalizeOrIdentity(glm::conjugate(matrixRotation(a.world)) * q);
        }
    } else {
        const Socket* anchor = findSocket(a.sockets, std::string(), c.anchorName);
        if (!anchor || anchor->joint < 0 || c.captured != 1) return false;
        const AnchorGoals g = anchorGoals(a, c);
        // The first solve after an anchor change starts at the goals with zero velocity, so the
        // limb does not swing in from old spring values.
        if (!c.smoothStarted) {
            c.smoothPos = g.pos;
            c.smoothRot = g.rot;
            c.smoothBlend = g.blend;
            c.smoothVel = c.smoothAngVel = float3(0.0f);
            c.smoothBlendVel = 0.0f;
            c.smoothStarted = 1;
        } else {
            // params[18] is the half-life shared by the position, blend and rotation springs.
            const float h = std::max(c.params[18], 0.001f);
            for (int k = 0; k < 3; ++k) springDamperExact(c.smoothPos[k], c.smoothVel[k], g.pos[k], h, dt);
            springDamperExact(c.smoothBlend, c.smoothBlendVel, g.blend, h, dt);
            simpleSpringDamperExact(c.smoothRot, c.smoothAngVel, g.rot, h, dt);
        }
        float3 tp = c.smoothRot * c.capturedPos + c.smoothPos;
        quat tr = c.smoothRot * c.capturedRot;
        const float b = std::clamp(c.smoothBlend, 0.0f, 1.0f);
        if (b > 0.0001f) {
            tr = slerpShort(tr, g.socketRot, b);
            tp += (g.socketPos - tp) * b;
        }
        const size_t J = size_t(anchor->joint);
        // Uses the joint as it stands in the current pose, including what earlier chains did to
        // it, so the limb follows the anchor joint's late movement.
        targetPos = M.positions[J] + M.rotations[J] * (M.scales[J] * tp);
        targetRot = normalizeOrIdentity(M.rotations[J] * tr);
    }
    const size_t root = size_t(c.root), mid = size_t(c.mid), tip = size_t(c.tip);
    const float3 middle = (M.positions[root] + M.positions[tip]) * 0.5f;
    // The pole is measured from the midpoint between root and tip. Without a pole point from
    // params the present bend direction is kept.
    float3 pole = c.params[6] > 0.5f
                      ? transformPoint(a.worldInv, float3(c.params[3], c.params[4], c.params[5])) - middle
                      : M.positions[mid] - middle;
    // Happens for instance with a straight limb of two equal bones, whose middle joint lies on the
    // midpoint; its own z axis then decides the bend.
    if (glm::length(pole) < 0.0001f) pole = M.rotations[mid] * float3(0, 0, 1);
    pole = unitOr(pole);
    // Saved now, since refreshing from the root turns the tip along with the limb.
    const quat tipBefore = M.rotations[tip];
    const int32_t parent = a.rig.joints[root].parent;
    quat rootLocal = a.scratch.r[root], midLocal = a.scratch.r[mid];
    ikTwoBone(rootLocal, midLocal, M.positions[root], M.positions[mid], M.positions[tip], targetPos,
              pole, M.rotations[root], M.rotations[mid],
              parent >= 0 ? M.rotations[size_t(parent)] : kIdentity, 0.005f);
    // The weight blends local rotations, not positions, so a partly weighted limb generally stops
    // short of the target.
    a.scratch.r[root] = slerpShort(a.scratch.r[root], rootLocal, w);
    a.scratch.r[mid] = slerpShort(a.scratch.r[mid], midLocal, w);
    // Must run before the tip's local rotation is worked out, which needs the middle joint's new
    // model rotation.
    refreshSubtree(a.rig.joints, a.scratch, M, c.root);
    const quat desired = rotW > 0.0001f ? slerpShort(tipBefore, targetRot, rotW) : tipBefore;
    // Gives the tip its wanted model rotation despite the bent limb. This relies on the middle
    // joint being the tip's direct parent.
    a.scratch.r[tip] = normalizeOrIdentity(glm::conjugate(M.rotations[mid]) * desired);
    refreshSubtree(a.rig.joints, a.scratch, M, c.tip);
    // A distance here, whereas solveAim stores an angle.
    c.residual = glm::length(M.positions[tip] - targetPos);
    c.appliedWeight = w;
    changed[tip] = changed[mid] = changed[root] = 1;
    return true;
}

}  // namespace

float3 transformPoint(const float* m, const float3& p) {
    return float3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                  m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                  m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

/// Rotation of a matrix's upper 3x3 part with the scale divided out.
quat matrixRotation(const float* m) {
    float3 c0(m[0], m[1], m[2]), c1(m[4], m[5], m[6]), c2(m[8], m[9], m[10]);
    const float l0 = glm::length(c0), l1 = glm::length(c1), l2 = glm::length(c2);
    if (l0 > 0.0f) c0 /= l0;
    if (l1 > 0.0f) c1 /= l1;
    if (l2 > 0.0f) c2 /= l2;
    // A mirrored matrix is not a rotation, and quat_cast needs one. Flipping one column restores
    // it: a scale of (-1, 1, 1) comes out as identity.
    if (glm::dot(glm::cross(c0, c1), c2) < 0.0f) c0 = -c0;
    return normalizeOrIdentity(glm::quat_cast(glm::mat3(c0, c1, c2)));
}

void springDamperExact(float& x, float& v, float goal, float halfLife, float dt) {
    const float y = springY(halfLife), yd = y * dt, e = springE(yd);
    // j0 and j1 hold the old state, so x can be overwritten before v is updated.
    const float j0 = x - goal, j1 = v + j0 * y;
    x = e * (j0 + j1 * dt) + goal;
    v = e * (v - j1 * yd);
}

void simpleSpringDamperExact(quat& x, float3& v, const quat& goal, float halfLife, float dt) {
    const float y = springY(halfLife), yd = y * dt, e = springE(yd);
    quat d = x * glm::conjugate(goal);
    // d and -d are the same rotation; a non-negative w selects the shorter way to the goal.
    if (d.w < 0.0f) d = -d;
    float3 axis(d.x, d.y, d.z);
    const float l = glm::length(axis);
    // acos gives half the angle and the next step doubles it: for 90 degrees, w is 0.707, acos
    // gives 0.785 and j0 has length 1.571. The spring then runs on this rotation vector as on a
    // plain position.
    if (l >= 0.00000001f) axis *= std::acos(std::clamp(d.w, -1.0f, 1.0f)) / l;
    const float3 j0 = 2.0f * axis;
    const float3 j1 = v + j0 * y;
    const float3 h3 = e * (j0 + j1 * dt) / 2.0f;
    const float m = glm::length(h3);
    quat r;
    // Near zero sin(m) / m would divide by almost nothing, so the other branch uses the
    // small-angle form and normalises it.
    if (m >= 0.00000001f) {
        const float s = std::sin(m) / m;
        r = quatXYZW(h3.x * s, h3.y * s, h3.z * s, std::cos(m));
    } else {
        r = normalizeOrIdentity(quatXYZW(h3.x, h3.y, h3.z, 1.0f));
    }
    x = r * goal;
    v = e * (v - j1 * yd);
}

bool anchorsWantPose(const AnimatorState& a) {
    for (const IkChain& c : a.ikChains) {
        if (anchored(c)) return true;
    }
    return false;
}

void captureAnchors(AnimatorState& a) {
    for (IkChain& c : a.ikChains) {
        if (!anchored(c)) continue;
        const Socket* s = findSocket(a.sockets, std::string(), c.anchorName);
        if (!s || s->joint < 0 || size_t(s->joint) >= a.pose.positions.size()) {
            // Clearing the flag makes solveTwoBone skip the chain instead of using an old capture.
            c.captured = 0;
            continue;
        }
        const size_t tip = size_t(c.tip);
        toJointSpace(a.pose, s->joint, a.pose.positions[tip], a.pose.rotations[tip], c.capturedPos,
                     c.capturedRot);
        c.captured = 1;
    }
}

}  // namespace canim

using namespace canim;

extern "C" {

// Adds or updates a socket, or removes it when offset is null. offset holds seven floats: a
// position, then a quaternion as x, y, z, w. A null scope counts as the empty one.
void canimAnimatorSetSocket(uint32_t id, const char* scope, const char* name, int32_t joint,
                            const float* offset) {
    AnimatorState* a = findAnimator(id);
    if (!a || !name) return;
    guarded("canimAnimatorSetSocket", 0, [&] {
        const std::string sc = scope ? scope : "", nm = name;
        if (!offset) {
            for (auto it = a->sockets.begin(); it != a->sockets.end(); ++it) {
                if (it->name == nm && it->scope == sc) {
                    a->sockets.erase(it);
                    break;
                }
            }
            return 0;
        }
        // An invalid joint leaves an existing socket as it was.
        if (joint < 0 || size_t(joint) >= a->rig.joints.size()) return 0;
        Socket* s = findSocket(a->sockets, sc, nm);
        if (!s) {
            a->sockets.push_back(Socket{sc, nm});
            // Fetched after the push, which may have moved the vector's storage.
            s = &a->sockets.back();
        }
        s->joint = joint;
        s->offsetPos = float3(offset[0], offset[1], offset[2]);
        s->offsetRot = normalizeOrIdentity(quatXYZW(offset[3], offset[4], offset[5], offset[6]));
        // Drops a waiting world matrix, which would otherwise replace this offset at the next late
        // solve.
        s->hasWorld = 0;
        return 0;
    });
}

// Only stores the 16 floats; canimAnimatorLateSolve turns them into an offset once the joint poses
// are known. The socket must already exist, and a later call before that solve replaces the
// matrix.
void canimAnimatorSocketSetWorld(uint32_t id, const char* scope, const char* name, const float* m) {
    AnimatorState* a = findAnimator(id);
    if (!a || !name || !m) return;
    Socket* s = findSocket(a->sockets, scope ? scope : "", name);
    if (!s) return;
    std::copy(m, m + 16, s->world);
    s->hasWorld = 1;
}

// Chain indices start at 1. A null or empty name removes the anchor, and the chain goes back to
// its world target.
void canimAnimatorIkAnchor(uint32_t id, uint32_t index, const char* name) {
    AnimatorState* a = findAnimator(id);
    if (!a || index == 0 || index > a->ikChains.size()) return;
    IkChain& c = a->ikChains[index - 1];
    const char* nm = name ? name : "";
    // Setting the same name again keeps the capture and spring state, so repeated calls do not
    // restart the smoothing.
    if (c.anchorName == nm) return;
    guarded("canimAnimatorIkAnchor", 0, [&] {
        c.anchorName = nm;
        return 0;
    });
    // The old capture belongs to another joint space, so the chain waits for captureAnchors to run
    // again.
    c.captured = 0;
    c.smoothStarted = 0;
}

// Copies at most kIkParams values, however large count is. On a return of 0, out is untouched.
int32_t canimAnimatorIkGet(uint32_t id, uint32_t index, float* out, uint32_t count) {
    const AnimatorState* a = findAnimator(id);
    if (!a || index == 0 || !out || index > a->ikChains.size()) return 0;
    const IkChain& c = a->ikChains[index - 1];
    if (c.active != 1) return 0;
    std::copy(c.params.begin(), c.params.begin() + std::min<uint32_t>(count, kIkParams), out);
    return 1;
}

// out must have room for four floats.
int32_t canimAnimatorIkState(uint32_t id, uint32_t index, float* out) {
    const AnimatorState* a = findAnimator(id);
    if (!a || index == 0 || !out || index > a->ikChains.size()) return 0;
    const IkChain& c = a->ikChains[index - 1];
    if (c.active != 1) return 0;
    const bool hasAnchor = !c.anchorName.empty();
    out[0] = c.residual;
    out[1] = hasAnchor ? glm::length(c.smoothPos) : 0.0f;
    // Angle of the smoothed correction in radians. The absolute value measures the shorter way
    // round, and min keeps rounding from pushing acos out of range.
    out[2] = hasAnchor ? 2.0f * std::acos(std::min(1.0f, std::fabs(c.smoothRot.w))) : 0.0f;
    out[3] = c.appliedWeight;
    return 1;
}

// Takes the caller's local pose, solves the enabled chains on it and writes back only the joints
// they changed. pose holds kPoseStride floats per joint and changed one byte per joint. Returns
// the number of chains solved.
uint32_t canimAnimatorLateSolve(uint32_t id, const float* world, float* pose, uint8_t* changed) {
    AnimatorState* a = findAnimator(id);
    if (!a || !pose || !changed) return 0;
    const size_t n = a->rig.joints.size();
    // Cleared before the early return, so the flags are valid even when no chain is enabled.
    std::fill(changed, changed + n, uint8_t(0));
    bool any = false;
    for (const IkChain& c : a->ikChains) any = any || chainEnabled(c);
    if (!any) return 0;
    return guarded("canimAnimatorLateSolve", 0u, [&]() -> uint32_t {
        // Has to come before the sockets and chains, which read the world matrix and its inverse;
        // a null world keeps the previous one.
        if (world) canimAnimatorSetWorld(id, world);
        LocalPose& L = a->scratch;
        L.t.resize(n);
        L.r.resize(n);
        L.s.resize(n);
        for (size_t j = 0; j < n; ++j) {
            // Ten floats are used: translation, then rotation as x, y, z, w, then scale.
            const float* p = pose + kPoseStride * j;
            L.t[j] = float3(p[0], p[1], p[2]);
            L.r[j] = normalizeOrIdentity(quatXYZW(p[3], p[4], p[5], p[6]));
            L.s[j] = float3(p[7], p[8], p[9]);
        }
        forwardKinematics(a->rig.joints, L, a->pose);
        // Must follow forwardKinematics, as the offsets are taken against the fresh joint poses. A
        // world matrix is used once; afterwards the socket moves with its joint.
        for (Socket& s : a->sockets) {
            if (!s.hasWorld) continue;
            s.hasWorld = 0;
            if (s.joint < 0 || size_t(s.joint) >= n) continue;
            float m[16];
            multiply(a->worldInv, s.world, m);
            toJointSpace(a->pose, s.joint, float3(m[12], m[13], m[14]), matrixRotation(m), s.offsetPos,
                         s.offsetRot);
        }
        // The springs need a positive step; a sixtieth of a second stands in when the last one was
        // practically zero.
        const float dt = a->lastStep > 0.00001f ? a->lastStep : 1.0f / 60.0f;
        uint32_t solved = 0;
        // Chains run in list order on one shared pose, so a later chain sees the result of the
        // earlier ones.
        for (IkChain& c : a->ikChains) {
            if (!chainEnabled(c)) continue;
            const float w = std::min(c.params[7], 1.0f);
            const bool ran = c.kind != 0 ? solveAim(*a, c, w, changed) : solveTwoBone(*a, c, w, dt, changed);
            if (ran) ++solved;
        }
        for (size_t j = 0; j < n; ++j) {
            // Joints without a mark keep the caller's exact floats rather than the normalised
            // copies.
            if (!changed[j]) continue;
            float* o = pose + kPoseStride * j;
            o[0] = L.t[j].x, o[1] = L.t[j].y, o[2] = L.t[j].z;
            o[3] = L.r[j].x, o[4] = L.r[j].y, o[5] = L.r[j].z, o[6] = L.r[j].w;
            o[7] = L.s[j].x, o[8] = L.s[j].y, o[9] = L.s[j].z;
        }
        a->pose.valid = 1;
        return solved;
    });
}

}  // extern "C"
