// Animators: creation, clip binding, the world transform, the feet and warp defaults and the
// slot/layer bookkeeping shared by playback.
#include "animator.h"

#include <anim/canim.h>

#include <glm/gtc/matrix_inverse.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "module.h"
#include "post.h"

namespace canim {
namespace {

// Matches anywhere in the lowercased short name, so "LeftToeBase" counts through "toe". Only
// "_end" must be a suffix.
bool isAuxName(const std::string& name) {
    std::string s = shortBoneName(name);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kWords[] = {"finger", "thumb", "index", "middle", "ring",
                                         "pinky",  "toe",   "twist", "roll",   "leaf"};
    for (const char* w : kWords) {
        if (s.find(w) != std::string::npos) return true;
    }
    // The size test comes first because size() - 4 would wrap on a shorter name and make compare
    // throw.
    return s.size() >= 4 && s.compare(s.size() - 4, 4, "_end") == 0;
}

}  // namespace

void ensureLayer(AnimatorState& a, size_t index) {
    // The output may still live in layer 0's last pose, so it is settled into outPose before the
    // arrays below can be overwritten.
    settleOutPose(a);
    while (a.layers.size() <= index) a.layers.emplace_back();
    const size_t n = a.rig.joints.size();
    for (Layer& l : a.layers) {
        // offT's size stands for all the per-joint arrays: a layer already sized keeps its running
        // state, so repeated calls are harmless.
        if (l.offT.size() == n) continue;
        for (auto* v : {&l.offT, &l.offTV, &l.offR, &l.offRV, &l.offS, &l.offSV, &l.lastT,
                        &l.lastTV, &l.lastRV, &l.lastSV}) {
            v->assign(n, float3(0.0f));
        }
        l.lastS.assign(n, float3(1.0f));
        l.lastR.assign(n, kIdentity);
        l.prevT.assign(n, float3(0.0f));
        l.prevS.assign(n, float3(1.0f));
        l.prevR.assign(n, kIdentity);
        l.velPending = 0;
        // lastS and prevS now hold ones rather than the rig's rest scales, so neither bit may stay
        // set.
        l.restScale = 0;
    }
}

void setDriven(AnimatorState& a, size_t j) {
    if (a.driven[j]) return;
    // Other animators may share the current block, so the flags are copied, changed and interned
    // again, never edited in place. The early return above spares that work for a joint already
    // driven.
    std::vector<uint8_t> flags(a.driven.begin(), a.driven.end());
    flags[j] = 1;
    a.driven = core::SharedList<uint8_t>(module().drivenFlags, std::move(flags));
}

void stopSlot(Slot& s) {
    s.playing = 0;
    s.weight = 0.0f;
    // A new slot starts with endReported set, so stopping one that was never played leaves no stop
    // to report.
    if (!s.finished && !s.endReported) s.stopPending = 1;
}

void setWorld(AnimatorState& a, const float* m) {
    // The same bytes again (a model standing still) leave everything derived as it is.
    if (a.hasWorld && std::memcmp(a.world, m, sizeof(a.world)) == 0 && module().settings.lazyWrites) return;
    std::copy(m, m + 16, a.world);
    // Affine inverse by cofactors; a singular 3x3 part inverts to the identity.
    const glm::mat3 r(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]);
    const float det = glm::determinant(r);
    // The cutoff is on the determinant, which goes with the cube of a uniform scale: 1e-6 gives
    // 1e-18 and is inverted, 1e-7 gives 1e-21 and falls back to the identity.
    const glm::mat3 ri = std::fabs(det) < 1e-20f ? glm::mat3(1.0f) : glm::inverse(r);
    // Undoing p -> r * p + t takes -(ri * t) as translation. With scale 2 and translation (4, 0,
    // 0), ri scales by 0.5 and the result is (-2, 0, 0).
    const glm::vec3 t = -(ri * glm::vec3(m[12], m[13], m[14]));
    const float inv[16] = {ri[0][0], ri[0][1], ri[0][2], 0, ri[1][0], ri[1][1], ri[1][2], 0,
                           ri[2][0], ri[2][1], ri[2][2], 0, t.x, t.y, t.z, 1};
    std::copy(inv, inv + 16, a.worldInv);
    // Only the X axis's length is measured, so a non-uniform scale is represented by its X part.
    // The floor keeps the value above zero.
    a.worldScale = std::max(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]), 0.0001f);
    a.hasWorld = 1;
}

namespace {

/// The bytes of every joint's entry but joint 0's.
template <class T>
std::string_view bytesOf(const std::vector<T>& v) {
    // An empty vector needs its own case, since size() - 1 would wrap; a single joint gives a view
    // of length zero. The view borrows the vector's memory.
    return v.empty() ? std::string_view() : std::string_view(reinterpret_cast<const char*>(v.data() + 1), (v.size() - 1) * sizeof(T));
}

}  // namespace

std::shared_ptr<const LocalPose> sharedRestPose(const LocalPose& rest) {
    const std::hash<std::string_view> hash;
    // The differing multipliers (961 is 31 * 31) keep equal hashes of two arrays from cancelling
    // in the XOR. Collisions are settled by the byte comparison below.
    const size_t key = hash(bytesOf(rest.t)) ^ (hash(bytesOf(rest.r)) * 31) ^ (hash(bytesOf(rest.s)) * 961);
    // Joint 0 takes no part in the key or the comparison, so a reused block may carry another
    // animator's root. Readers must take the root from rootRestT, rootRestR and rootRestS.
    return module().restPoses.intern(key, LocalPose(rest), [](const LocalPose& p, const LocalPose& q) {
        return bytesOf(p.t) == bytesOf(q.t) && bytesOf(p.r) == bytesOf(q.r) && bytesOf(p.s) == bytesOf(q.s);
    });
}

void BoundTracks::assign(List&& list) {
    // Both summaries are taken here, before the list is moved into the shared block.
    weights_ = uint32_t(std::count_if(list.begin(), list.end(), [](const BoundTrack& b) { return b.joint < 0; }));
    scales_ = std::any_of(list.begin(), list.end(),
                          [](const BoundTrack& b) { return b.joint >= 0 && b.track->path == kPathScale; });
    if (list.empty()) return list_.reset();
    size_t key = list.size();
    for (const BoundTrack& b : list) {
        key = key * 1000003u ^ std::hash<const void*>()(b.track) ^ (size_t(uint32_t(b.joint)) << 1);
    }
    list_ = module().boundLists.intern(key, std::move(list), [](const List& p, const List& q) {
        return std::equal(p.begin(), p.end(), q.begin(), q.end(), [](const BoundTrack& x, const BoundTrack& y) {
            // Tracks compare by address, so lists are shared only between slots bound to the same
            // clip's tracks, with the same joints in the same order.
            return x.track == y.track && x.joint == y.joint;
        });
    });
}

}  // namespace canim

using namespace canim;

extern "C" {

// out must have room for kFeetParams floats. AnimatorState's feetParams initializer repeats these
// values, so change both together.
void canimAnimatorFeetDefaults(float* out) {
    static const float kDefaults[kFeetParams] = {0, 0, 0.35f, 0.1f, 0.08f, 0.12f,
                                                 0.15f, 1.0f, 0.6f, 0.35f, 0.12f, 0.2f};
    if (out) std::copy(kDefaults, kDefaults + kFeetParams, out);
}

// Needs room for kWarpParams floats; the warpParams initializer in AnimatorState holds the same
// numbers.
void canimAnimatorWarpDefaults(float* out) {
    static const float kDefaults[kWarpParams] = {0, 0.85f, 1.2f, 0, 20.0f, 0.15f, 0.2f, 0.25f, 0.15f};
    if (out) std::copy(kDefaults, kDefaults + kWarpParams, out);
}

void canimAnimatorSetWorld(uint32_t id, const float* m) {
    AnimatorState* a = findAnimator(id);
    if (a && m) setWorld(*a, m);
}

// Returns the new animator's id, or 0 when there are no joints or when parents or rest is null.
uint32_t canimAnimatorCreate(uint32_t count, const int32_t* parents, const char* names,
                             const float* rest, const uint8_t* skinFlags, int32_t tag) {
    if (count == 0 || !parents || !rest) return 0;
    return guarded("canimAnimatorCreate", 0u, [&]() -> uint32_t {
        AnimatorState a;
        fillRig(a.rig, count, parents, names, rest, skinFlags);
        a.tag = tag;
        a.auxJoints.resize(count);
        std::vector<uint8_t> driven(count);
        for (uint32_t i = 0; i < count; ++i) driven[i] = a.rig.joints[i].driven;
        a.driven = core::SharedList<uint8_t>(module().drivenFlags, std::move(driven));
        for (uint32_t i = 0; i < count; ++i) a.auxJoints[i] = isAuxName(a.rig.joints[i].name);
        for (LocalPose* p : {&a.memberPose, &a.layerPose, &a.outPose, &a.prevPose, &a.restPose}) {
            p->resize(count);
        }
        for (uint32_t i = 0; i < count; ++i) {
            a.restPose.t[i] = a.rig.joints[i].restT;
            a.restPose.r[i] = a.rig.joints[i].restR;
            a.restPose.s[i] = a.rig.joints[i].restS;
        }
        a.sharedRest = sharedRestPose(a.restPose);
        a.rootRestT = a.restPose.t[0];
        a.rootRestR = a.restPose.r[0];
        a.rootRestS = a.restPose.s[0];
        a.restScales = core::SharedList<float3>(module().restScales, std::vector<float3>(a.restPose.s));
        // Must follow fillRig, because the layer arrays are sized from the rig's joint count.
        ensureLayer(a, 0);
        canimAnimatorFeetDefaults(a.feetParams);
        canimAnimatorWarpDefaults(a.warpParams);
        Module& m = module();
        a.id = m.nextAnimatorId;
        m.animatorIndex.reserveOne();
        const auto placed = m.animators.emplace(a.id, std::move(a));
        // The index stores a pointer to the animator inside the map, so it is added only after the
        // state has been moved there.
        m.animatorIndex.add(placed.first->first, &placed.first->second);
        return m.nextAnimatorId++;
    });
}

uint32_t canimAnimatorDestroy(uint32_t id) {
    Module& m = module();
    // The index entry points into the map, so it goes before the animator it refers to.
    m.animatorIndex.remove(id);
    return m.animators.erase(id) ? 1 : 0;
}

void canimAnimatorsDestroyTagged(int32_t tag) {
    Module& m = module();
    std::erase_if(m.animators, [&](const auto& e) {
        if (e.second.tag != tag) return false;
        m.animatorIndex.remove(e.first);
        return true;
    });
}

uint32_t canimAnimatorCount(void) { return uint32_t(module().animators.size()); }

uint32_t canimAnimatorShadowedNames(uint32_t id) {
    const AnimatorState* a = findAnimator(id);
    return a ? a->rig.shadowedCount : 0;
}

uint32_t canimAnimatorJointCount(uint32_t id) {
    const AnimatorState* a = findAnimator(id);
    return a ? uint32_t(a->rig.joints.size()) : 0;
}

// out needs kPoseStride floats per joint, laid out as translation, rotation x y z w, then scale.
// flags is optional and takes one byte per joint; an unknown id writes nothing.
void canimAnimatorRest(uint32_t id, float* out, uint8_t* flags) {
    const AnimatorState* a = findAnimator(id);
    if (!a || !out) return;
    for (size_t i = 0; i < a->rig.joints.size(); ++i) {
        const Joint& j = a->rig.joints[i];
        float* o = out + kPoseStride * i;
        const float v[kPoseStride] = {j.restT.x, j.restT.y, j.restT.z, j.restR.x, j.restR.y,
                             j.restR.z, j.restR.w, j.restS.x, j.restS.y, j.restS.z};
        std::copy(v, v + kPoseStride, o);
        if (flags) flags[i] = j.driven;
    }
}

uint32_t canimAnimatorBind(uint32_t id, uint32_t clipSet, uint32_t clip, uint32_t layer) {
    AnimatorState* a = findAnimator(id);
    const Clip* c = findClip(clipSet, clip);
    // The slot stores the clip index in 16 bits, so a larger one is refused.
    if (!a || !c || clip > 0xFFFFu) return 0xFFFFFFFFu;
    return guarded("canimAnimatorBind", 0xFFFFFFFFu, [&]() -> uint32_t {
        Slot s;
        s.clipSet = clipSet;
        s.clipIndex = uint16_t(clip);
        s.clip = c;
        s.layer = uint8_t(layer);
        BoundTracks::List tracks;
        for (const Track& t : c->tracks) {
            // Tracks the samplers cannot read (incomplete, or a width that does not fit the
            // path) bind to nothing.
            if (!t.isComplete()) continue;
            if (t.path < kPathWeights && t.width != (t.path == kPathRotation ? 4 : 3)) continue;
            if (t.path > kPathWeights) continue;
            const int32_t j = findJoint(a->rig, t.name, t.scope);
            if (j < 0) continue;
            BoundTrack b;
            TrackFirst first;
            b.track = &t;
            // Kept for weight tracks too, whose BoundTrack joint stays -1; that -1 is what
            // weightCount counts.
            first.matchedJoint = j;
            if (t.path != kPathWeights) {
                b.joint = j;
                // The flag lives both in the rig and in the shared list, and setDriven updates
                // only the list.
                a->rig.joints[size_t(j)].driven = 1;
                setDriven(*a, size_t(j));
                // A throwaway cursor, so reading the value at time 0 leaves the slot's own cursors
                // at their start.
                Cursor fresh;
                if (t.path == kPathTranslation) first.t = sampleVec3(t, 0.0f, fresh);
                if (t.path == kPathRotation) first.r = sampleQuat(t, 0.0f, fresh);
                if (t.path == kPathScale) first.s = sampleVec3(t, 0.0f, fresh);
            }
            // Pushed in pairs so that tracks, firsts and cursors share one index.
            tracks.push_back(b);
            s.firsts.push_back(first);
        }
        // The counts are read before tracks is moved from below.
        s.boundCount = uint32_t(tracks.size());
        s.cursors.assign(tracks.size(), Cursor{});
        s.tracks.assign(std::move(tracks));
        ensureLayer(*a, s.layer);
        a->slots.push_back(std::move(s));
        // The new clip may drive other joints, so the root joint and knee calibration are marked
        // for renewal.
        a->rootDirty = 1;
        a->kneesCalibrated = 0;
        return uint32_t(a->slots.size() - 1);
    });
}

uint32_t canimAnimatorBoundTracks(uint32_t id, uint32_t slot) {
    const AnimatorState* a = findAnimator(id);
    // Only the low 16 bits select the slot: 0x10002 reads slot 2.
    slot &= 0xFFFFu;
    return a && slot < a->slots.size() ? a->slots[slot].boundCount : 0;
}

void canimAnimatorSetStats(uint32_t id, int32_t on) {
    if (AnimatorState* a = findAnimator(id)) a->statsOn = on != 0;
}

void canimAnimatorStats(uint32_t id, float* out, uint32_t count) {
    if (!out || count == 0) return;
    const AnimatorState* a = findAnimator(id);
    // Entries 7 and 8 carry values and the rest are 0, so a count of 8 stops short of the phase.
    // An unknown id fills the array with zeros.
    for (uint32_t i = 0; i < count; ++i) out[i] = !a ? 0.0f : i == 7 ? a->statChanged : i == 8 ? a->statPhase : 0.0f;
}

const char* canimVersion(void) { return "0.2.0"; }

}  // extern "C"
