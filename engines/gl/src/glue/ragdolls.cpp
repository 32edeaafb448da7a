// Ragdolls on joint entities: creation from the joints' world poses, activation with learned
// limits, start velocities and held joints, the per-frame drive targets and write-back, and the
// hand-back to the animator.
#include <gl/ragdolls.h>

#include <anim/canim.h>
#include <core/log.h>
#include <physics/cphys.h>

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "module.h"
#include "glue_calls.h"
#include "physics_glue.h"
#include "transform_math.h"

namespace gl {

// Takes the turn between the two rotations as an axis and an angle, and divides the angle by dt. A
// quarter turn about y in 0.5 s gives w and y of 0.7071 and an angle of 1.5708, so out is (0,
// 3.14, 0).
void jointAngularVelocity(const float prevPose[kPoseFloats], const float pose[kPoseFloats], float dt, float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    // Poses store w last, while the glm constructor takes it first.
    const glm::quat cur(pose[6], pose[3], pose[4], pose[5]);
    const glm::quat prev(prevPose[6], prevPose[3], prevPose[4], prevPose[5]);
    const float len2 = glm::dot(prev, prev);
    // Written as negated comparisons so that NaN also ends here, with the zeros already in out.
    if (!(len2 > 0.0f) || !(dt > 0.0f)) return;
    // Dividing the conjugate by the squared length gives the true inverse even if prev is not of
    // unit length. With cur on the left, the difference is expressed in world axes.
    glm::quat d = cur * (glm::conjugate(prev) / len2);
    // A quaternion and its negative are the same rotation; a positive w picks the short way round,
    // so a turn of 350 degrees counts as 10 degrees the other way.
    if (d.w < 0.0f) d = -d;
    // s is the sine of half the angle. Rounding can push w slightly above 1, which would put a
    // negative number under the root.
    const float s = std::sqrt(std::max(0.0f, 1.0f - d.w * d.w));
    // Below this the axis can't be told from rounding noise, and dividing by s would blow it up.
    if (s > 1e-6f) {
        const float f = 2.0f * std::acos(std::min(d.w, 1.0f)) / s / dt;
        out[0] = d.x * f;
        out[1] = d.y * f;
        out[2] = d.z * f;
    }
}

namespace {

constexpr float kRadToDeg = 57.295776f;
constexpr uint32_t kMaxDepth = 1u << 16;  // parent walks stop here (a cycle cannot hang)

// What this layer remembers about one ragdoll, from ragdollCreate until ragdollDestroy or the
// physics shutdown. The joint order is the part order, and the sample arrays use it too.
struct RagdollHost {
    uint32_t rootEntity = 0;
    std::vector<uint32_t> joints;  // one per part
    // The two buffers are swapped each frame rather than copied; samples holds the newer poses.
    std::vector<float> prevSamples, samples;  // world poses, kPoseFloats per joint
    // How many of the two buffers hold valid poses, from 0 to 2. Start velocities need 2.
    int32_t sampleCount = 0;
    float sampleDt = 1.0f / 60.0f;
    bool active = false;
    float driveStrength = 0;
    bool driveOn = false;
    // Joints of the same animator that hang below the root part without being parts themselves.
    // The entry at index k in attachedLocal is the local transform held for attached[k], so both
    // lists must change together.
    std::vector<uint32_t> attached;
    std::vector<glm::mat4> attachedLocal;
    bool learnLimits = false;
    float limitMargin = 0;
    bool limitsLearned = false;
};

std::map<uint32_t, RagdollHost>& hosts() {
    // An std::map keeps its elements in place, so a pointer from hostOf survives the creation of
    // other ragdolls, until its own entry is erased.
    static std::map<uint32_t, RagdollHost> all;
    return all;
}

RagdollHost* hostOf(uint32_t id) {
    auto it = hosts().find(id);
    return it == hosts().end() ? nullptr : &it->second;
}

gfx::EntityRecord* recordOf(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    return e ? e->entities.get(entity) : nullptr;
}

// The ragdoll's animator and its joints, or null.
const std::vector<uint32_t>* animatorOf(const RagdollHost& h, uint32_t& animator) {
    // The first joint alone decides which animator the ragdoll belongs to.
    animator = h.joints.empty() ? 0 : animatorOwning(h.joints[0]);
    return animator ? animatorJoints(animator) : nullptr;
}

// Matches parts to the animator's joints, has the clips sampled for the angles between each part
// and its parent, and sets these ranges, widened by the margin, as joint limits. An early return
// leaves limitsLearned false, so the next activation from rest tries again.
void learnLimits(uint32_t id, RagdollHost& h) {
    uint32_t animator = 0;
    const std::vector<uint32_t>* joints = animatorOf(h, animator);
    if (!joints) return;
    std::unordered_map<uint32_t, int32_t> index;
    for (size_t i = 0; i < joints->size(); ++i) index.emplace((*joints)[i], int32_t(i));
    std::vector<float> frames(9 * h.joints.size());
    // Nine floats a part: the parent's part index, then eight floats describing the joint frame.
    // Another count than the host's means that the two sides disagree about the parts.
    if (cphysRagdollJointFrames(id, frames.data()) != h.joints.size()) return;

    std::vector<int32_t> pairs;
    std::vector<float> frameFloats;
    std::vector<size_t> partOf;
    for (size_t i = 0; i < h.joints.size(); ++i) {
        const float parent = frames[9 * i];
        // The negated test rejects NaN as well as the negative index of a part without a parent.
        // The upper bound keeps the index inside h.joints.
        if (!(parent >= 0) || parent >= float(h.joints.size())) continue;
        auto child = index.find(h.joints[i]);
        auto up = index.find(h.joints[size_t(parent)]);
        if (child == index.end() || up == index.end()) continue;
        pairs.insert(pairs.end(), {child->second, up->second});
        frameFloats.insert(frameFloats.end(), &frames[9 * i + 1], &frames[9 * i + 9]);
        // Skipped parts leave gaps, so partOf leads from the k-th pair back to its part. It grows
        // in step with pairs and frameFloats.
        partOf.push_back(i);
    }
    if (partOf.empty()) return;
    std::vector<float> ranges(6 * partOf.size());
    const uint32_t sampled = canimAnimatorJointRanges(animator, pairs.data(), uint32_t(partOf.size()),
                                                      frameFloats.data(), ranges.data());
    if (sampled == 0) return;
    // Sized for the whole ragdoll; parts that had no pair keep six zeros.
    std::vector<float> limits(6 * h.joints.size(), 0.0f);
    for (size_t k = 0; k < partOf.size(); ++k) {
        for (int j = 0; j < 6; ++j) {
            const float deg = ranges[6 * k + j] * kRadToDeg;
            // Even entries are lower bounds and odd ones upper bounds, so the margin widens both
            // ends. A range of -0.5 to 0.25 rad is about -28.6 to 14.3 degrees, and with a margin
            // of 10 it becomes -38.6 to 24.3.
            limits[6 * partOf[k] + j] = j % 2 == 0 ? deg - h.limitMargin : deg + h.limitMargin;
        }
    }
    if (!cphysRagdollSetLimits(id, limits.data())) return;
    h.limitsLearned = true;
    if (!envText("VUVOZI_RAGDOLL_TRACE")) return;  // read at each activation
    std::printf("[ragdoll %u] limits learned from %u clip frames (margin %.0f deg)\n", id, sampled,
                double(h.limitMargin));
    for (size_t k = 0; k < partOf.size(); ++k) {
        const float* l = &limits[6 * partOf[k]];
        std::printf("  part %zu: twist [%.0f, %.0f] plane [%.0f, %.0f] normal [%.0f, %.0f]\n", partOf[k],
                    double(l[0]), double(l[1]), double(l[2]), double(l[3]), double(l[4]), double(l[5]));
    }
    std::fflush(stdout);
}

// Linear (6 floats per joint) from the last two samples; null when there are not two.
bool startVelocities(const RagdollHost& h, std::vector<float>& out) {
    // With fewer than two samples there is no movement to measure, and a tiny time step would
    // inflate the difference.
    if (h.sampleCount < 2 || !(h.sampleDt > 1e-5f)) return false;
    const size_t n = h.joints.size();
    if (h.samples.size() < kPoseFloats * n || h.prevSamples.size() < kPoseFloats * n) return false;
    out.assign(6 * n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const float* now = &h.samples[kPoseFloats * i];
        const float* was = &h.prevSamples[kPoseFloats * i];
        // A joint that moved 0.02 along x in 1/60 s starts at 1.2 units per second. The angular
        // part fills the next three floats.
        for (int k = 0; k < 3; ++k) out[6 * i + k] = (now[k] - was[k]) / h.sampleDt;
        jointAngularVelocity(was, now, h.sampleDt, &out[6 * i + 3]);
    }
    return true;
}

// The animator's other joints below part 0's joint, with their local transforms now.
void captureHeldJoints(RagdollHost& h) {
    // Cleared before the early returns, so a ragdoll without an animator holds nothing instead of
    // joints from an earlier activation.
    h.attached.clear();
    h.attachedLocal.clear();
    uint32_t animator = 0;
    const std::vector<uint32_t>* joints = module().engine ? animatorOf(h, animator) : nullptr;
    if (!joints) return;
    const uint32_t root = h.joints[0];
    if (root == 0) return;
    for (uint32_t joint : *joints) {
        // Parts get their poses from the simulation and must not be held as well.
        if (std::find(h.joints.begin(), h.joints.end(), joint) != h.joints.end()) continue;
        const gfx::EntityRecord* r = recordOf(joint);
        if (!r) continue;
        uint32_t up = r->parent;
        // Climbs until it meets the root part or runs out of parents. A joint whose climb doesn't
        // end at the root is left out.
        for (uint32_t guard = 0; up && up != root && guard < kMaxDepth; ++guard) {
            const gfx::EntityRecord* p = recordOf(up);
            up = p ? p->parent : 0;
        }
        if (up != root) continue;
        h.attached.push_back(joint);
        h.attachedLocal.push_back(r->local);
    }
}

// Blends position, rotation and scale separately, from a at h = 0 to b at h = 1. Mixing the
// matrices directly would shrink and skew the joint halfway through a turn.
glm::mat4 blendLocal(const glm::mat4& a, const glm::mat4& b, float h) {
    float pa[kPoseFloats], pb[kPoseFloats];
    decomposeTransform(a, pa);
    decomposeTransform(b, pb);
    float out[kPoseFloats];
    for (int k : {0, 1, 2, 7, 8, 9}) out[k] = pa[k] + (pb[k] - pa[k]) * h;
    const glm::quat qa(pa[6], pa[3], pa[4], pa[5]), qb(pb[6], pb[3], pb[4], pb[5]);
    glm::quat q = glm::slerp(qa, qb, h);
    const float len = glm::length(q);
    // A zero-length result falls back to no rotation; the first constructor argument is w.
    q = len > 0.0f ? q / len : glm::quat(1, 0, 0, 0);
    out[3] = q.x;
    out[4] = q.y;
    out[5] = q.z;
    out[6] = q.w;
    return composeTransform(out);
}

// World transforms of the pass: the records being written, else the locals up the hierarchy
// (never the stored world transforms, which lag the writes of this pass).
struct WorldResolver {
    std::unordered_map<uint32_t, glm::mat4> written;
    // Collects locals on the way up, with the parent's on the left, until it meets a written
    // entity. For C under B under a written A, the result is A's written world * B's local * C's
    // local.
    glm::mat4 of(uint32_t entity) const {
        glm::mat4 m(1.0f);
        for (uint32_t guard = 0; entity && guard < kMaxDepth; ++guard) {
            auto it = written.find(entity);
            if (it != written.end()) return it->second * m;
            const gfx::EntityRecord* r = recordOf(entity);
            if (!r) return m;
            m = r->local.get() * m;
            entity = r->parent;
        }
        return m;
    }
};

// Recomputes the world transforms below every written entity that has no written ancestor.
void updateWritten(const std::unordered_set<uint32_t>& touched) {
    for (uint32_t entity : touched) {
        const gfx::EntityRecord* r = recordOf(entity);
        if (!r) continue;
        // updateWorld on an ancestor reaches its descendants too, so they need no call of their
        // own. If A and its child B were both written, one call on A does for both.
        bool covered = false;
        uint32_t up = r->parent;
        for (uint32_t guard = 0; up && guard < kMaxDepth && !covered; ++guard) {
            covered = touched.count(up) != 0;
            const gfx::EntityRecord* p = recordOf(up);
            up = p ? p->parent : 0;
        }
        if (!covered) updateWorld(entity);
    }
}

// Writes world poses (10 floats each) into joint entities as local transforms under their
// parents, parents written in the same pass included.
void writeRagdollParts(const uint32_t* entities, const float* poses, uint32_t count,
                       std::unordered_set<uint32_t>& touched) {
    if (!module().engine || count == 0) return;
    WorldResolver resolver;
    resolver.written.reserve(count);
    // The map is filled before a single local is computed, so a child listed ahead of its parent
    // still finds the parent's new pose.
    for (uint32_t i = 0; i < count; ++i) resolver.written[entities[i]] = composeTransform(poses + kPoseFloats * i);
    for (uint32_t i = 0; i < count; ++i) {
        gfx::EntityRecord* r = recordOf(entities[i]);
        if (!r) continue;
        const glm::mat4& world = resolver.written[entities[i]];
        // Only the local is set here. Stored world transforms stay old until the caller runs
        // updateWritten on the touched set.
        r->local = r->parent && recordOf(r->parent) ? affineInverse(resolver.of(r->parent)) * world : world;
        markJointDirty(entities[i]);
        touched.insert(entities[i]);
    }
}

}  // namespace

void ragdollSyncForRender(float dt) {
    traceNeighbour("ragdollSyncForRender", 0);
    // Without a world there is nothing to pull, and no samples are taken either.
    if (hosts().empty() || !module().engine || !cphysHasWorld()) return;
    size_t n = 0;
    for (auto& [id, h] : hosts()) {
        const size_t want = kPoseFloats * h.joints.size();
        if (h.samples.size() != want) {
            h.samples.assign(want, 0.0f);
            h.prevSamples.assign(want, 0.0f);
            // The buffers have just been zeroed, so counting them as samples would produce false
            // velocities.
            h.sampleCount = 0;
        }
        // Last frame's poses move to prevSamples, and the older set is overwritten by the next
        // line.
        std::swap(h.samples, h.prevSamples);
        // Sampling comes before this pass writes a transform, so it captures the poses the
        // entities have on entry. The same values serve as the drive target below.
        for (size_t i = 0; i < h.joints.size(); ++i) readEntityPose(h.joints[i], &h.samples[kPoseFloats * i]);
        if (dt > 1e-5f) h.sampleDt = dt;
        h.sampleCount = std::min(h.sampleCount + 1, 2);
        // Resting ragdolls are sampled as well, so that an activation at some later time has start
        // velocities ready.
        if (!h.active) continue;
        if (h.driveStrength > 0 || h.driveOn) cphysRagdollSetTarget(id, h.samples.data());
        n += h.joints.size() + h.attached.size();
    }
    if (n == 0) return;

    std::unordered_set<uint32_t> touched;
    for (auto& [id, h] : hosts()) {
        if (!h.active || h.attached.empty()) continue;
        float blend = std::clamp(h.driveStrength, 0.0f, 1.0f);
        // Strength is the share covered in 1/60 s, rescaled to dt so that the pull doesn't depend
        // on the frame rate. Strength 0.5 gives 0.5 at 1/60 s and 1 - 0.5 * 0.5 = 0.75 at 1/30 s.
        // Exactly 0 and 1 skip this.
        if (blend > 0 && blend < 1) blend = 1.0f - std::pow(1.0f - blend, 60.0f * dt);
        for (size_t k = 0; k < h.attached.size(); ++k) {
            gfx::EntityRecord* r = recordOf(h.attached[k]);
            if (!r) continue;
            if (blend >= 1) {
                // At full drive the joint keeps its current local transform, which is also stored,
                // so that a later drop in strength holds from there.
                h.attachedLocal[k] = r->local;
            } else if (blend <= 0) {
                // Without drive the joint is put back to its held local transform and simply rides
                // on its parent.
                r->local = h.attachedLocal[k];
            } else {
                // The result is stored as the next frame's starting point, so the joint closes in
                // on its current transform over several frames.
                h.attachedLocal[k] = blendLocal(h.attachedLocal[k], r->local, blend);
                r->local = h.attachedLocal[k];
            }
            markJointDirty(h.attached[k]);
            touched.insert(h.attached[k]);
        }
    }
    // Parts come after the held joints because their locals are computed through the locals above
    // them, which may include a held joint just changed.
    const int k = cphysPullRagdolls();
    if (k > 0) writeRagdollParts(cphysPulledIds(), cphysPulledPoses(), uint32_t(k), touched);
    updateWritten(touched);
}

// Drops the records without calling the physics module; physicsShutdown calls it after the module
// itself has been shut down.
void forgetRagdollHosts() { hosts().clear(); }

void ragdollsNoteDestroyed(uint32_t root, const std::vector<uint32_t>& ids) {
    if (hosts().empty()) return;
    // A set, because the root and joints of each ragdoll are looked up in it.
    const std::unordered_set<uint32_t> gone(ids.begin(), ids.end());
    for (const auto& [id, h] : hosts()) {
        const bool hit = gone.count(h.rootEntity) ||
                         std::any_of(h.joints.begin(), h.joints.end(), [&](uint32_t j) { return gone.count(j) != 0; });
        if (!hit) continue;
        pkgLogf(2,
                "[ragdoll] destroyEntity(%u): ragdoll %u (model root %u) stays in the world, its parts still "
                "colliding, until ragdollDestroy(%u)",
                root, id, h.rootEntity, id);
    }
}

}  // namespace gl

using namespace gl;

extern "C" {

uint32_t ragdollCreate(uint32_t rootEntity, const uint32_t* pairs, uint32_t pairValues,
                       const float* blob, uint32_t blobLength) {
    // Has to come first: the reads of blob[1], blob[13] and blob[14] below rely on a checked
    // record.
    if (!settingsRecordTaken(cphysRagdollSettingsCheck, "[ragdoll]", "ragdollCreate", blob, blobLength)) return 0;
    // The record is whole: its part count is at least 1 and below its length.
    if (!pairs || std::trunc(double(blob[1])) > double(pairValues / 2)) {
        // Integer division drops an odd value: 9 pair values make 4 pairs, so a record with 5
        // parts is refused.
        pkgLogf(3, "[ragdoll] ragdollCreate: %u joint pair values for %g parts: 2 a part are wanted (joint entity, "
                   "then tip entity or 0, in a Uint32Array)",
                pairs ? pairValues : 0, double(std::trunc(blob[1])));
        return 0;
    }
    const uint32_t n = uint32_t(blob[1]);
    float root[kPoseFloats];
    readEntityPose(rootEntity, root);
    // Thirteen floats a part: ten for the joint's world pose and three for the tip's world
    // position, which stay 0 when the tip is 0 or unknown.
    std::vector<float> parts(13 * size_t(n), 0.0f);
    std::vector<uint32_t> joints(n);
    for (uint32_t i = 0; i < n; ++i) {
        float* p = &parts[13 * size_t(i)];
        joints[i] = pairs[2 * i];
        readEntityPose(joints[i], p);
        if (const gfx::EntityRecord* tip = pairs[2 * i + 1] ? recordOf(pairs[2 * i + 1]) : nullptr) {
            p[10] = tip->world[3].x;
            p[11] = tip->world[3].y;
            p[12] = tip->world[3].z;
        }
    }
    const ScriptCall call("ragdollCreate");
    const uint32_t id = cphysRagdollCreate(root, pairs, pairValues, parts.data(), blob, blobLength);
    // A refused ragdoll leaves no host record, so hostOf finds nothing for it.
    if (!id) return 0;
    RagdollHost& h = hosts()[id];
    h.rootEntity = rootEntity;
    h.joints = std::move(joints);
    h.learnLimits = blob[13] != 0;  // NaN included
    // A negative or non-finite margin counts as 0, so the margin can widen the learned limits but
    // not narrow them.
    h.limitMargin = std::isfinite(blob[14]) && blob[14] > 0 ? blob[14] : 0.0f;
    return id;
}

void ragdollDestroy(uint32_t id) {
    cphysRagdollDestroy(id);
    hosts().erase(id);
}

bool ragdollActivate(uint32_t id, float vx, float vy, float vz) {
    RagdollHost* h = hostOf(id);
    if (!h) return false;
    // Learning samples clips, so it is done once per ragdoll, and not while it is already active.
    if (!h->active && h->learnLimits && !h->limitsLearned && !h->joints.empty()) learnLimits(id, *h);
    std::vector<float> poses(kPoseFloats * h->joints.size());
    for (size_t i = 0; i < h->joints.size(); ++i) readEntityPose(h->joints[i], &poses[kPoseFloats * i]);
    std::vector<float> velocities;
    const bool withVelocities = !h->active && startVelocities(*h, velocities);
    // Taken before the simulation takes over, while the locals are still the entities' own.
    // Calling this again on an active ragdoll keeps the transforms captured the first time.
    if (!h->active) captureHeldJoints(*h);
    const ScriptCall call("ragdollActivate");
    const int ok = cphysRagdollActivate(id, poses.empty() ? nullptr : poses.data(),
                                        withVelocities ? velocities.data() : nullptr, vx, vy, vz);
    // A failed call doesn't clear the flag of a ragdoll that was active before.
    if (ok) h->active = true;
    return ok != 0;
}

void ragdollDeactivate(uint32_t id, float blendSeconds) {
    RagdollHost* h = hostOf(id);
    if (!h) return;
    if (h->active && module().engine && cphysHasWorld()) {
        std::unordered_set<uint32_t> touched;
        for (size_t k = 0; k < h->attached.size(); ++k) {
            if (gfx::EntityRecord* r = recordOf(h->attached[k])) {
                // Held joints are restored before the parts are written, for the same reason as in
                // ragdollSyncForRender.
                r->local = h->attachedLocal[k];
                markJointDirty(h->attached[k]);
                touched.insert(h->attached[k]);
            }
        }
        const int k = cphysRagdollPose(id);
        if (k > 0) writeRagdollParts(cphysPulledIds(), cphysPulledPoses(), uint32_t(k), touched);
        updateWritten(touched);
        uint32_t animator = 0;
        // Seeding follows updateWritten, so the animator starts its blend from the ragdoll's last
        // pose with local and world transforms in agreement.
        if (blendSeconds > 0 && animatorOf(*h, animator)) seedAnimatorFromEntities(animator, blendSeconds);
    }
    // Comes after cphysRagdollPose, which still needs the simulated pose.
    cphysRagdollDeactivate(id);
    h->active = false;
    // Samples from the active time are not reused: a new activation needs two fresh frames before
    // it gets start velocities.
    h->sampleCount = 0;
    h->attached.clear();
    h->attachedLocal.clear();
}

void ragdollSetDrive(uint32_t id, bool on, float strength) {
    RagdollHost* h = hostOf(id);
    if (!h) return;
    // NaN and infinities become 0. The host and the physics module get the same cleaned value, as
    // the host uses it to blend the held joints.
    strength = std::isfinite(strength) ? std::clamp(strength, 0.0f, 1.0f) : 0.0f;
    h->driveStrength = strength;
    h->driveOn = on;
    cphysRagdollSetDrive(id, on ? 1 : 0, strength);
}

void ragdollSetDriveRow(uint32_t id, float strength, bool on) { ragdollSetDrive(id, on, strength); }

bool ragdollActive(uint32_t id) { return cphysRagdollActive(id) != 0; }

uint32_t ragdollBodyId(uint32_t id, int32_t part) {
    // Cast to unsigned, -1 would turn into part 4294967295, so negative parts are answered here.
    return part < 0 ? 0 : cphysRagdollBodyId(id, uint32_t(part));
}

}  // extern "C"
