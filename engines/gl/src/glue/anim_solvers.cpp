// Solver glue of animators on entities: IK chains and sockets following entities, and the late
// pass that solves the chains and writes the changed joints into the scene.
#include <gl/anim_solvers.h>

#include <anim/canim.h>
#include <core/log.h>
#include <gl/cscene.h>
#include <gl/physics.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "module.h"
#include "glue_calls.h"
#include "physics_glue.h"
#include "transform_math.h"

namespace gl {
namespace {

// Keeps a record per animator of its IK chains and of the sockets that follow entities, and feeds
// both from the scene to canim. The C functions translate joint entities into the animator's joint
// indices, pass settings on and mirror in the record what the frame pass needs later.
// lateSolveAnimators then reads the world transforms of followed entities and the local transforms
// of joints, lets canim solve, and writes the joints back once the last animator has been solved.
// probeFeet casts the ground probes of both feet and reports the results to the same animator.
AnimatorRec* recordOf(uint32_t animator) {
    auto& recs = module().animators;
    auto it = recs.find(animator);
    return it == recs.end() ? nullptr : &it->second;
}

// Position of the entity in rec.joints, which is the joint number canim is given. Entity 0 gives
// -1 just like an entity that is no joint, so a missing parent can be passed straight in.
int32_t jointIndex(const AnimatorRec& rec, uint32_t entity) {
    if (entity == 0) return -1;
    auto it = std::find(rec.joints.begin(), rec.joints.end(), entity);
    return it == rec.joints.end() ? -1 : int32_t(it - rec.joints.begin());
}

gfx::EntityRecord* entityOf(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    return e && entity ? e->entities.get(entity) : nullptr;
}

bool allFinite(const float* v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

bool probeTraceOn() { return module().settings.animTrace; }

}  // namespace

void probeFeet(uint32_t animator, const AnimatorRec& rec, float modelHeight) {
    // The probe skips the character carrying the model: the first one from the model upward.
    uint32_t self = rec.modelEntity, character = 0;
    // The guard ends the walk after 2^20 steps even if the parent links form a loop. An entity
    // without a record ends it too, since its parent counts as 0; self then stays the model
    // entity.
    for (uint32_t owner = rec.modelEntity, guard = 0; owner && guard < (1u << 20); ++guard) {
        if ((character = characterForEntity(owner)) != 0) {
            self = owner;
            break;
        }
        const gfx::EntityRecord* r = entityOf(owner);
        owner = r ? r->parent : 0;
    }
    for (uint32_t side = 0; side < 2; ++side) {
        float from[3], to[3];
        if (!canimAnimatorFootProbe(animator, side, from, to)) continue;
        // Slots 0 to 2 take the hit point and 3 to 5 the normal, preset to straight up. The entity
        // id travels as raw bits in a float, so it is copied out with memcpy instead of being
        // converted.
        float hit[7] = {0, 0, 0, 0, 1, 0, 0};  // slot 6: the hit entity's bits
        const int32_t r = physicsProbeGround(self, hit, from[0], from[1], from[2], to[0], to[1], to[2]);
        uint32_t entity = 0;
        std::memcpy(&entity, &hit[6], sizeof entity);
        if (probeTraceOn()) {
            pkgLogf(1, "[probe] id=%u side=%u from=%.9g to=%.9g hit=%d y=%.9g entity=%u self=%u",
                    animator, side, double(from[1]), double(to[1]), r, double(hit[1]), entity, self);
        }
        const float up[3] = {0, 1, 0};
        if (r == 1) {
            canimAnimatorSetGround(animator, side, 1, hit, hit + 3);
        } else if (r < 0) {
            // On a negative result the foot gets level ground at modelHeight below or above the
            // probe's start: from (2, 5, 3) with modelHeight 1 gives the point (2, 1, 3).
            const float p[3] = {from[0], modelHeight, from[2]};
            canimAnimatorSetGround(animator, side, 1, p, up);
        } else {
            const float zero[3] = {0, 0, 0};
            canimAnimatorSetGround(animator, side, 0, zero, up);
        }
    }
    // Ground states below 2 count as grounded. With no character above the model the flag is left
    // as it was.
    if (character) canimAnimatorSetGrounded(animator, characterGetGroundState(character) < 2);
}

// Reads first and writes last: writeJoints waits until the loop has ended, so a chain following a
// joint of another animator sees its transform from before this pass, whatever the map's order.
// The job pointers point into m.animators, so no record may be removed while they are held.
void lateSolveAnimators() {
    traceNeighbour("lateSolveAnimators", 0);  // keeps the frame step's order observable
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    if (m.animators.empty() || !e) return;
    std::vector<AnimatorRec*> jobs;
    for (auto& [id, rec] : m.animators) {
        if (rec.ikRecs.empty()) continue;
        const gfx::EntityRecord* model = e->entities.get(rec.modelEntity);
        if (!model) continue;
        // The solve gets the world matrix of the model's parent, not of the model itself; identity
        // stands in when there is no parent.
        const gfx::EntityRecord* parent = model->parent ? e->entities.get(model->parent) : nullptr;
        const glm::mat4 world = parent ? parent->world.get() : glm::mat4(1.0f);
        for (AnimatorRec::IkRec& ik : rec.ikRecs) {
            // A chain that follows no entity keeps the parameters canim already has, so nothing is
            // sent again.
            if (!ik.nodes[0] && !ik.nodes[1] && !ik.nodes[2]) continue;
            // Slots 0 to 2 of params hold the target position, 3 to 5 the pole position with slot
            // 6 switched to 1, and 8 to 11 the rotation quaternion. A node whose entity no longer
            // resolves leaves its slots at their last values.
            if (const gfx::EntityRecord* n = entityOf(ik.nodes[0])) {
                std::copy_n(glm::value_ptr(n->world[3]), 3, ik.params);
            }
            if (const gfx::EntityRecord* n = entityOf(ik.nodes[1])) {
                std::copy_n(glm::value_ptr(n->world[3]), 3, ik.params + 3);
                ik.params[6] = 1.0f;
            }
            if (const gfx::EntityRecord* n = entityOf(ik.nodes[2])) {
                float pose[kPoseFloats];
                decomposeTransform(n->world, pose);
                std::copy_n(pose + 3, 4, ik.params + 8);
            }
            canimAnimatorIkSet(id, ik.chain, ik.params, 20);
        }
        for (const AnimatorRec::SocketRec& s : rec.sockets) {
            if (const gfx::EntityRecord* n = entityOf(s.entity)) {
                canimAnimatorSocketSetWorld(id, s.scope.c_str(), s.name.c_str(), glm::value_ptr(n->world.get()));
            }
        }
        // The solve starts from the local transforms the scene holds now. Joint i owns the
        // kPoseFloats floats from kPoseFloats * i on, so a vanished entity still fills its place
        // with identity: position 0, rotation (0, 0, 0, 1), scale 1.
        for (size_t i = 0; i < rec.joints.size(); ++i) {
            float* p = &rec.pose[kPoseFloats * i];
            if (const gfx::EntityRecord* j = entityOf(rec.joints[i])) {
                decomposeTransform(j->local, p);
            } else {
                const float identity[kPoseFloats] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
                std::copy_n(identity, kPoseFloats, p);
            }
        }
        if (canimAnimatorLateSolve(id, glm::value_ptr(world), rec.pose.data(), rec.jointFlags.data())) {
            jobs.push_back(&rec);
        }
    }
    for (AnimatorRec* rec : jobs) writeJoints(*e, *rec);
}

}  // namespace gl

using namespace gl;

extern "C" {

uint32_t animatorIkCreate(uint32_t animator, uint32_t kind, uint32_t tipEntity) {
    AnimatorRec* rec = recordOf(animator);
    if (!rec) return 0;
    const int32_t tip = jointIndex(*rec, tipEntity);
    if (tip < 0) return 0;
    int32_t mid = -1, root = -1;
    // Kind 0 needs three joints, found by going up two parents from the tip. With upper arm, lower
    // arm and hand at joints 4, 5 and 6, the hand as tip gives root 4, mid 5, tip 6. Other kinds
    // pass -1 for root and mid.
    if (kind == 0) {
        const gfx::EntityRecord* t = entityOf(tipEntity);
        mid = t ? jointIndex(*rec, t->parent) : -1;
        const gfx::EntityRecord* mr = mid >= 0 ? entityOf(rec->joints[size_t(mid)]) : nullptr;
        root = mr ? jointIndex(*rec, mr->parent) : -1;
        if (mid < 0 || root < 0) return 0;
    }
    const uint32_t chain = canimAnimatorIkCreateJoints(animator, int32_t(kind), root, mid, tip);
    if (chain == 0) return 0;
    AnimatorRec::IkRec ik;
    ik.chain = chain;
    // The copy starts from canim's own values because the late pass sends all 20 floats once a
    // node is bound; slots that no node fills would otherwise overwrite canim's settings.
    canimAnimatorIkGet(animator, chain, ik.params, 20);
    rec->ikRecs.push_back(ik);
    return chain;
}

void animatorIkDestroy(uint32_t animator, uint32_t chain) {
    canimAnimatorIkDestroy(animator, chain);
    if (AnimatorRec* rec = recordOf(animator)) {
        std::erase_if(rec->ikRecs, [chain](const AnimatorRec::IkRec& r) { return r.chain == chain; });
    }
}

// The values are mirrored into the record, or the next late pass of a chain with nodes would send
// the old ones again. A count of 3 replaces only the first three floats, and the mirror takes at
// most 20.
void animatorIkSet(uint32_t animator, uint32_t chain, const float* params, uint32_t count) {
    canimAnimatorIkSet(animator, chain, params, count);
    AnimatorRec* rec = recordOf(animator);
    if (!rec || !params) return;
    for (AnimatorRec::IkRec& r : rec->ikRecs) {
        if (r.chain != chain) continue;
        std::copy_n(params, std::min<uint32_t>(count, 20), r.params);
        break;
    }
}

// Only stores the ids; the late pass looks the entities up each time it runs. An id of 0 stops
// following for that slot.
void animatorIkNodes(uint32_t animator, uint32_t chain, uint32_t target, uint32_t pole,
                     uint32_t rotation) {
    AnimatorRec* rec = recordOf(animator);
    if (!rec) return;
    for (AnimatorRec::IkRec& r : rec->ikRecs) {
        if (r.chain != chain) continue;
        r.nodes[0] = target, r.nodes[1] = pole, r.nodes[2] = rotation;
        break;
    }
}

void animatorIkAnchor(uint32_t animator, uint32_t chain, const char* socket) {
    canimAnimatorIkAnchor(animator, chain, socket);
}

bool animatorIkState(uint32_t animator, uint32_t chain, float* out4) {
    return canimAnimatorIkState(animator, chain, out4) != 0;
}

void animatorSetSocket(uint32_t animator, const char* scope, const char* name, uint32_t jointEntity,
                       uint32_t entity, const float* offset, uint32_t offsetCount) {
    AnimatorRec* rec = recordOf(animator);
    if (!rec || !name) return;
    const std::string sc = scope ? scope : "", nm = name;
    // A short offset array is no offset.
    if (offsetCount < 7) offset = nullptr;
    // The previous follow record goes first, so setting a socket again replaces its entity and
    // cannot leave two records for one scope and name.
    std::erase_if(rec->sockets, [&](const AnimatorRec::SocketRec& s) { return s.scope == sc && s.name == nm; });
    if (entity == 0 && !offset) {
        canimAnimatorSetSocket(animator, sc.c_str(), nm.c_str(), -1, nullptr);
        return;
    }
    const int32_t joint = jointIndex(*rec, jointEntity);
    if (joint < 0) {
        pkgLogf(2, "[Animator] socket '%s': the joint is no bone of this animator", nm.c_str());
        return;
    }
    static const float kIdentityOffset[7] = {0, 0, 0, 0, 0, 0, 1};
    canimAnimatorSetSocket(animator, sc.c_str(), nm.c_str(), joint, offset ? offset : kIdentityOffset);
    // Only a socket with an entity needs a record, for the late pass to send that entity's world
    // matrix. One with just an offset is fully described to canim by the call above.
    if (entity != 0) rec->sockets.push_back({sc, nm, entity});
}

// One non-finite value among the first 12 refuses the whole set and leaves the former parameters
// in force. Null is passed on and switches probeGround off; otherwise either of the first two
// values above 0.5 switches it on.
void animatorSetFeetParams(uint32_t animator, const float* params, uint32_t count) {
    if (params && !allFinite(params, std::min<uint32_t>(count, 12))) return;
    canimAnimatorSetFeetParams(animator, params, count);
    if (AnimatorRec* rec = recordOf(animator)) {
        rec->probeGround = params && ((count >= 1 && params[0] > 0.5f) || (count >= 2 && params[1] > 0.5f));
    }
}

bool animatorFootState(uint32_t animator, uint32_t foot, float* out8) {
    return canimAnimatorFootState(animator, foot, out8) != 0;
}

void animatorSetStepWarp(uint32_t animator, bool on, float scale, float lift, float pitch,
                         float slope) {
    const float v[4] = {scale, lift, pitch, slope};
    if (allFinite(v, 4)) canimAnimatorSetStepWarp(animator, on, scale, lift, pitch, slope);
}

// Unlike the feet parameters, null is ignored here. A NaN or infinity in the first 9 values drops
// the whole call.
void animatorSetWarpParams(uint32_t animator, const float* params, uint32_t count) {
    if (params && allFinite(params, std::min<uint32_t>(count, 9))) canimAnimatorSetWarpParams(animator, params, count);
}

void animatorSetMotion(uint32_t animator, float x, float y, float z) {
    const float v[3] = {x, y, z};
    if (allFinite(v, 3)) canimAnimatorSetMotion(animator, x, y, z);
}

}  // extern "C"
