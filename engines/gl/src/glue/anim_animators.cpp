// Animators on 3D entities: creation over an entity subtree, the operations in their script
// row order, and the per-frame pass.
#include <gl/animators.h>

#include <anim/canim.h>
#include <gl/cscene.h>
#include <gl/physics.h>

#include <core/log.h>
#include <core/prefetch.h>
#include <core/world_epoch.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "transform_math.h"
#include "module.h"
#include "glue_calls.h"
#include "skinning.h"

namespace gl {
namespace {

bool finite(std::initializer_list<float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

/// Translation, rotation (x, y, z, w) and scale of a local matrix.
void decompose(const glm::mat4& m, float* out) {
    glm::vec3 cols[3] = {glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
    float scale[3];
    for (int c = 0; c < 3; ++c) {
        scale[c] = glm::length(cols[c]);
        if (scale[c] != 0.0f) cols[c] /= scale[c];
    }
    glm::quat q = glm::quat_cast(glm::mat3(cols[0], cols[1], cols[2]));
    const float len = glm::length(q);
    q = len > 0.0f && std::isfinite(len) ? q / len : glm::quat(1, 0, 0, 0);
    const float v[kPoseFloats] = {m[3].x, m[3].y, m[3].z, q.x, q.y, q.z, q.w, scale[0], scale[1], scale[2]};
    std::copy(v, v + kPoseFloats, out);
}

}  // namespace

/// The animator's footsteps of this evaluation, carried into the world by the model's parent.
static void gatherFootsteps(gfx::Engine& e, const AnimatorRec& rec, uint32_t id) {
    glm::mat4 W(1.0f);
    if (const gfx::EntityRecord* model = e.entities.get(rec.modelEntity)) {
        if (const gfx::EntityRecord* parent = model->parent ? e.entities.get(model->parent) : nullptr) W = parent->world;
    }
    const uint32_t count = canimAnimatorStepCount(id);
    for (uint32_t i = 0; i < count; ++i) {
        float p[3];
        const int32_t side = canimAnimatorStep(id, i, p);
        if (side < 0) continue;
        const glm::vec4 w = W * glm::vec4(p[0], p[1], p[2], 1.0f);
        module().pendingSteps.push_back({id, side, w.x, w.y, w.z});
    }
}

void setAnimatorStepFunc(void (*fn)(uint32_t, int32_t, float, float, float)) {
    module().animatorStepFunc = fn;
}

/// Counts the animator's joints in (or out of) the animators over each entity.
static void countAnimated(const AnimatorRec& rec, bool in) {
    Module& m = module();
    for (uint32_t joint : rec.joints) {
        if (in) {
            if (++m.animatedEntities[joint] == 2) ++m.sharedJoints;
            continue;
        }
        auto it = m.animatedEntities.find(joint);
        if (it == m.animatedEntities.end()) continue;
        if (--it->second == 1) ++m.sharedJoints;
        if (it->second == 0) m.animatedEntities.erase(it);
    }
}

namespace {

/// True when the model's subtree is exactly the animator's joints in their creation order (the
/// same pre-order), each under its recorded parent joint.
bool subtreeIsJoints(const gfx::Engine& e, const AnimatorRec& rec) {
    if (rec.jointParents.size() != rec.joints.size()) return false;
    auto& stack = module().jointStack;
    stack.assign(1, {rec.modelEntity, -1});
    size_t next = 0;
    while (!stack.empty()) {
        const auto [id, parent] = stack.back();
        stack.pop_back();
        const gfx::EntityRecord* r = e.entities.get(id);
        if (!r || next >= rec.joints.size() || rec.joints[next] != id || rec.jointParents[next] != parent) {
            return false;
        }
        const int32_t index = int32_t(next++);
        for (auto c = r->children.rbegin(); c != r->children.rend(); ++c) stack.push_back({*c, index});
    }
    return next == rec.joints.size();
}

/// The joints' records, read again after the entity pool or the hierarchy moved; true when
/// worlds can be written in joint order.
bool refreshJointRecords(gfx::Engine& e, AnimatorRec& rec) {
    AnimatorRec::JointRecords& c = rec.jointRecs;
    const uint64_t layout = e.entities.layoutVersion();
    const bool sameHierarchy = c.engine == &e && c.hierarchy == e.hierarchyVersion;
    if (sameHierarchy && c.layout == layout) return c.flatWorld;
    // Without a parent change the subtree can only have lost records, which the reads find.
    bool flat = sameHierarchy ? c.flatWorld : subtreeIsJoints(e, rec);
    c.records.resize(rec.joints.size());
    for (size_t i = 0; i < rec.joints.size(); ++i) {
        c.records[i] = e.entities.get(rec.joints[i]);
        flat = flat && c.records[i];
    }
    const gfx::EntityRecord* model = e.entities.get(rec.modelEntity);
    c.modelParent = model ? e.entities.get(model->parent) : nullptr;
    c.engine = &e;
    c.layout = layout;
    c.hierarchy = e.hierarchyVersion;
    c.flatWorld = flat && !rec.joints.empty();
    return c.flatWorld;
}

}  // namespace

namespace {

/// Copies a pose read in place into joint poses of kPoseFloats floats, as many as both hold.
void copyPose(const CanimPoseView& view, std::vector<float>& pose) {
    const size_t n = std::min<size_t>(view.count, pose.size() / kPoseFloats);
    for (size_t i = 0; i < n; ++i) {
        float* o = &pose[kPoseFloats * i];
        std::copy_n(view.t + 3 * i, 3, o);
        std::copy_n(view.r + 4 * i, 4, o + 3);
        std::copy_n(view.s + 3 * i, 3, o + 7);
    }
}

/// The entries an animator's plan composes its model's skins into, while the skins' version it
/// was made at holds (they may be gone since); null otherwise.
const SkinModel::Early* plannedEarly(const AnimatorRec& rec) {
    return rec.skinPlan.model && rec.skinPlan.skins == module().skins.version ? rec.skinPlan.early : nullptr;
}

/// Starts fetching an animator's joint lists (the records' only while it holds no block).
void prefetchJointLists(const AnimatorRec& rec) {
    if (!rec.block) core::prefetchLines(rec.jointRecs.records);
    core::prefetchLines(rec.jointFlags);
    if (!rec.ownedByModel) core::prefetchLines(rec.jointOwners);
    if (const SkinModel::Early* early = plannedEarly(rec)) {
        core::prefetchLines(early, rec.skinPlan.parts.size() * sizeof(SkinModel::Early));
    }
    core::prefetchLines(rec.skinPlan.parts);
}

/// Starts fetching the transforms of an animator's joints (its lists fetched before): its block,
/// or the records, which may be stale (the pool moved since): a prefetch never faults.
void prefetchJoints(const AnimatorRec& rec) {
    if (rec.block) {
        core::prefetchLines(rec.block.get(), 2 * rec.joints.size() * sizeof(AnimatorRec::Line));
    } else {
        // The cells' own addresses: reading a stale record's link would read freed storage.
        for (const gfx::EntityRecord* r : rec.jointRecs.records) {
            if (r) core::prefetchLines(&r->local, 2 * sizeof(gfx::TransformCell));
        }
    }
    // And the bones its model's skins are composed into.
    if (const SkinModel::Early* early = plannedEarly(rec)) {
        for (size_t p = 0; p < rec.skinPlan.parts.size(); ++p) core::prefetchLines(early[p].bones);
    }
}

}  // namespace

bool writeJoints(gfx::Engine& e, AnimatorRec& rec, bool composing, const CanimPoseView* view) {
    SkinState& skins = module().skins;
    auto local = [&rec, view](size_t i) {
        return view ? composeTransform(view->t + 3 * i, view->r + 4 * i, view->s + 3 * i)
                    : composeTransform(&rec.pose[kPoseFloats * i]);
    };
    if (rec.ownersSeen != skins.ownerVersion) {
        rec.jointOwners.resize(rec.joints.size());
        rec.ownedByModel = true;
        for (size_t i = 0; i < rec.joints.size(); ++i) {
            rec.jointOwners[i] = jointOwnerOf(rec.joints[i]);
            rec.ownedByModel = rec.ownedByModel && (rec.jointOwners[i] == 0 || rec.jointOwners[i] == rec.modelEntity);
        }
        rec.ownersSeen = skins.ownerVersion;
    }
    uint32_t marked = 0;  // joints of one model come in a run: its root goes in once
    // Bones composed ahead of the flush are the pass's; any other write refreshes them.
    const uint32_t composed = rec.skinPlan.model ? rec.modelEntity : 0;
    if (!composing && composed) skins.dirtySkins.insert(composed);
    if (refreshJointRecords(e, rec)) {
        const uint32_t skip = composing ? composed : 0;
        // Parents come before their children: each world is its parent joint's times its local.
        // Held joints are written in the block alone; the others through their records.
        gfx::EntityRecord* const* recs = rec.jointRecs.records.data();
        const gfx::EntityRecord* modelParent = rec.jointRecs.modelParent;
        const size_t n = rec.joints.size();
        const uint8_t* flags = rec.jointFlags.data();
        // Composing the model's skins, joints it owns mark nothing: their list is not read.
        const uint32_t* owners = composing && rec.ownedByModel ? nullptr : rec.jointOwners.data();
        const int32_t* parents = rec.jointParents.data();
        // One loop per storage, so neither asks per joint where its transforms are.
        auto write = [&](auto localOf, auto worldOf) {
            for (size_t i = 0; i < n; ++i) {
                glm::mat4& l = localOf(i);
                if (flags[i]) {
                    l = local(i);
                    if (const uint32_t owner = owners ? owners[i] : 0; owner && owner != marked && owner != skip) {
                        skins.dirtySkins.insert(owner);
                        marked = owner;
                    }
                }
                const int32_t p = parents[i];
                worldOf(i) = p >= 0 ? worldOf(size_t(p)) * l : modelParent ? modelParent->world.get() * l : l;
            }
        };
        if (AnimatorRec::Line* block = rec.block.get()) {
            write([block, n](size_t i) -> glm::mat4& { return block[n + i].m; },
                  [block](size_t i) -> glm::mat4& { return block[i].m; });
        } else {
            write([recs](size_t i) -> glm::mat4& { return recs[i]->local.ref(); },
                  [recs](size_t i) -> glm::mat4& { return recs[i]->world.ref(); });
        }
        return true;
    }
    for (size_t i = 0; i < rec.joints.size(); ++i) {
        if (!rec.jointFlags[i]) continue;
        gfx::EntityRecord* r = e.entities.get(rec.joints[i]);
        if (!r) continue;
        r->local = local(i);
        if (const uint32_t owner = rec.jointOwners[i]; owner && owner != marked) {
            skins.dirtySkins.insert(owner);
            marked = owner;
        }
    }
    if (e.entities.get(rec.modelEntity)) updateWorld(rec.modelEntity);
    return false;
}

namespace {

/// Turns a local transform by yaw about +Y, keeping its translation.
glm::mat4 turnedBy(const glm::mat4& l, float yaw) {
    return yaw != 0.0f ? l * glm::mat4_cast(glm::angleAxis(yaw, glm::vec3(0, 1, 0))) : l;
}

/// A character root motion no longer drives keeps no stale velocity: it gets (0, 0) once.
void releaseCharacter(AnimatorRec& rec, uint32_t now) {
    if (rec.drivenCharacter && rec.drivenCharacter != now) characterSetExternalVelocity(rec.drivenCharacter, 0, 0);
    rec.drivenCharacter = now;
}

/// Moves the model (or the character carrying it) by the root-motion frame f taken with its mode.
void applyRootMotion(gfx::Engine& e, AnimatorRec& rec, float step, int32_t mode, const float* f) {
    // Without root motion the model's record is not looked up.
    gfx::EntityRecord* model = mode != 0 ? e.entities.get(rec.modelEntity) : nullptr;
    if (mode != 2 || !model) releaseCharacter(rec, 0);
    if (mode == 0 || !model) return;
    if (mode == 2) {
        // A character carrying the model (the model or an ancestor) moves by velocity instead.
        uint32_t owner = rec.modelEntity, character = 0;
        for (int guard = 0; owner && guard < 1 << 20; ++guard) {
            if ((character = characterForEntity(owner)) != 0) break;
            const gfx::EntityRecord* r = e.entities.get(owner);
            owner = r ? r->parent : 0;
        }
        if (character) {
            if (gfx::EntityRecord* o = e.entities.get(owner); o && f[3] != 0.0f) {
                o->local = turnedBy(o->local, f[3]);
                updateWorld(owner);
            }
            const glm::vec3 v = glm::mat3(e.entities.get(rec.modelEntity)->world) * glm::vec3(f[0], f[1], f[2]);
            const float k = step > 0.0f ? 1.0f / step : 0.0f;
            releaseCharacter(rec, character);
            characterSetExternalVelocity(character, v.x * k, v.z * k);
            return;
        }
        releaseCharacter(rec, 0);
    }
    if (f[0] == 0.0f && f[1] == 0.0f && f[2] == 0.0f && f[3] == 0.0f) return;
    const glm::mat4 l = model->local;
    glm::mat4 turned = turnedBy(l, f[3]);
    turned[3] = glm::vec4(glm::vec3(l[3]) + glm::mat3(turned) * glm::vec3(f[0], f[1], f[2]), 1.0f);
    model->local = turned;
    updateWorld(rec.modelEntity);
}

}  // namespace

/// Morph weights the evaluation produced, onto the renderable of their joint's entity.
void writeMorphWeights(gfx::Engine& e, const AnimatorRec& rec, uint32_t id, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t joint = -1;
        uint32_t n = 0;
        const float* w = canimAnimatorMorph(id, i, &joint, &n);
        if (!w || joint < 0 || size_t(joint) >= rec.joints.size() || n == 0) continue;
        auto r = e.renderables.find(rec.joints[size_t(joint)]);
        if (r != e.renderables.end()) r->second.morphWeights.assign(w, w + n);
    }
}

void holdJoints(gfx::Engine& e, AnimatorRec& rec) {
    if (!module().holdJointBlocks) return;
    for (uint32_t id : rec.joints) {
        const gfx::EntityRecord* r = e.entities.get(id);
        if (!r || r->local.slot() || r->world.slot()) return;  // another animator holds it
    }
    const size_t n = rec.joints.size();
    rec.block = std::make_unique<AnimatorRec::Line[]>(2 * n);
    for (size_t i = 0; i < n; ++i) {
        gfx::EntityRecord* r = e.entities.get(rec.joints[i]);
        r->local.attach(&rec.blockLocal(i));
        r->world.attach(&rec.blockWorld(i));
    }
}

void releaseJoints(AnimatorRec& rec) {
    if (!rec.block) return;
    const size_t n = rec.joints.size();
    if (gfx::Engine* e = module().engine.get()) {
        for (size_t i = 0; i < n; ++i) {
            gfx::EntityRecord* r = e->entities.get(rec.joints[i]);
            if (r && r->local.slot() == &rec.blockLocal(i)) r->local.detach();
            if (r && r->world.slot() == &rec.blockWorld(i)) r->world.detach();
        }
    }
    rec.block.reset();
}

bool animTraceOn() { return module().settings.animTrace; }

/// One trace line of an evaluated animator from its statistics.
void traceAnimator(uint32_t id, uint32_t pass) {
    float s[28] = {};
    canimAnimatorStats(id, s, 28);
    const int contact = int(s[2]);
    pkgLogf(1, "[anim] f=%u id=%u ph=%.9g%s c=%c%c slide=%.9g/%.9g foot=%.9g/%.9g hips=%.9g,%.9g root=%.9g,%.9g "
               "velOff=%.9g sw(shown=%.9g new=%.9g) lock=%.9g/%.9g feet=%d over=%.9g/%.9g res=%.9g/%.9g "
               "sole=%.9g/%.9g footY=%.9g/%.9g",
            pass, id, s[8], s[7] > 0.5f ? " SWITCH" : "", contact & 1 ? 'L' : '.', contact & 2 ? 'R' : '.', s[0],
            s[1], s[15], s[16], s[3], s[4], s[5], s[6], s[9], s[10], s[11], s[17], s[18], int(s[19]), s[20], s[21],
            s[22], s[23], s[24], s[25], s[26], s[27]);
}

uint32_t animatorOwning(uint32_t entity) {
    for (const auto& [id, rec] : module().animators) {
        if (std::find(rec.joints.begin(), rec.joints.end(), entity) != rec.joints.end()) return id;
    }
    return 0;
}

const std::vector<uint32_t>* animatorJoints(uint32_t animator) {
    auto& recs = module().animators;
    auto it = recs.find(animator);
    return it == recs.end() ? nullptr : &it->second.joints;
}

void seedAnimatorFromEntities(uint32_t animator, float blendTime) {
    gfx::Engine* e = module().engine.get();
    const std::vector<uint32_t>* joints = animatorJoints(animator);
    if (!e || !joints || !std::isfinite(blendTime)) return;
    std::vector<float> pose(joints->size() * kPoseFloats);
    for (size_t i = 0; i < joints->size(); ++i) {
        float* p = &pose[kPoseFloats * i];
        if (const gfx::EntityRecord* r = e->entities.get((*joints)[i])) {
            decompose(r->local, p);
        } else {
            const float identity[kPoseFloats] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
            std::copy(identity, identity + kPoseFloats, p);
        }
    }
    canimAnimatorSeedPose(animator, pose.empty() ? nullptr : pose.data(), blendTime);
}

void forgetAnimatorsOf(uint32_t entity) {
    canimAnimatorsDestroyTagged(int32_t(entity));
    auto& recs = module().animators;
    for (auto it = recs.begin(); it != recs.end();) {
        if (it->second.modelEntity != entity) {
            ++it;
            continue;
        }
        releaseCharacter(it->second, 0);
        countAnimated(it->second, false);
        releaseJoints(it->second);
        it = recs.erase(it);
    }
}

void onEntityDestroyedSkeleton(uint32_t entity) {
    traceNeighbour("onEntityDestroyedAnimation", entity);
    onEntityDestroyedDynamicBones(entity);
    forgetSkinEntity(entity);
}

void onEntityDestroyedAnimators(uint32_t entity) {
    releaseGlbClipSet(entity);
    forgetAnimatorsOf(entity);
}

}  // namespace gl

using namespace gl;

extern "C" {

uint32_t animatorCreate(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    if (!e || !e->entities.get(entity)) return 0;
    std::vector<uint32_t> joints;
    std::vector<int32_t> parents;
    std::string names;
    std::vector<float> rest;
    // A loaded model's joints are its own nodes: entities scripts added under it are left out.
    std::vector<uint32_t> allowed;
    const bool filtered = glbInstanceEntities(entity, allowed);
    std::sort(allowed.begin(), allowed.end());
    // Depth-first pre-order in child order, without recursion.
    std::vector<std::pair<uint32_t, int32_t>> stack{{entity, -1}};
    while (!stack.empty()) {
        const auto [id, parent] = stack.back();
        stack.pop_back();
        const gfx::EntityRecord* r = e->entities.get(id);
        if (!r) continue;
        if (filtered && parent >= 0 && !std::binary_search(allowed.begin(), allowed.end(), id)) continue;
        const int32_t index = int32_t(joints.size());
        if (index > 0) names += '\n';
        if (r->hasName) names += r->name;
        joints.push_back(id);
        parents.push_back(parent);
        rest.resize(rest.size() + kPoseFloats);
        decompose(r->local, &rest[rest.size() - kPoseFloats]);
        for (auto c = r->children.rbegin(); c != r->children.rend(); ++c) stack.push_back({*c, index});
    }
    std::vector<uint8_t> skinned(joints.size(), 0);
    for (size_t i = 0; i < joints.size(); ++i) skinned[i] = isSkinJoint(joints[i]);
    const uint32_t id = canimAnimatorCreate(uint32_t(joints.size()), parents.data(), names.c_str(),
                                            rest.data(), skinned.data(), int32_t(entity));
    if (!id) return 0;
    if (const uint32_t twice = canimAnimatorShadowedNames(id)) {
        pkgLogf(2, "[Animator] %u bone name(s) exist twice under this model (a leftover skeleton "
                   "copy?) — bound to the skinned ones; run 'vorpane assets doctor' on the GLB", twice);
    }
    if (animTraceOn()) canimAnimatorSetStats(id, 1);
    AnimatorRec& rec = module().animators[id];
    rec.modelEntity = entity;
    rec.modelRest = e->entities.get(entity)->local;
    rec.pose.assign(joints.size() * kPoseFloats, 0.0f);
    rec.jointFlags.assign(joints.size(), 0);
    rec.joints = std::move(joints);
    rec.jointParents = core::SharedList<int32_t>(module().jointLists, std::move(parents));
    countAnimated(rec, true);
    holdJoints(*e, rec);
    return id;
}

void animatorDestroy(uint32_t animator) {
    auto& recs = module().animators;
    auto it = recs.find(animator);
    if (it != recs.end()) {
        AnimatorRec& rec = it->second;
        canimAnimatorRest(animator, rec.pose.data(), rec.jointFlags.data());
        if (gfx::Engine* e = module().engine.get()) writeJoints(*e, rec);
        markSkinDirty(rec.modelEntity);
        releaseCharacter(rec, 0);
        countAnimated(rec, false);
        releaseJoints(rec);
        recs.erase(it);
    }
    canimAnimatorDestroy(animator);
}

int32_t animatorBind(uint32_t animator, uint32_t clipSet, uint16_t clip, uint8_t layer) {
    return int32_t(canimAnimatorBind(animator, clipSet, clip, layer));
}

uint32_t animatorBoundTracks(uint32_t animator, uint16_t slot) {
    return canimAnimatorBoundTracks(animator, slot);
}

void animatorSetBlend(uint32_t animator, uint8_t layer, uint8_t dimensions, const uint16_t* slots,
                      uint32_t slotCount, const float* positions, uint32_t positionCount,
                      float fade, float speed, const float* memberParams,
                      uint32_t memberParamCount) {
    if (!finite({fade, speed})) return;
    const uint32_t dims = dimensions >= 2 ? 2 : 1;
    uint32_t n = std::min(positionCount / dims, slotCount);
    if (!slots || !positions) n = 0;
    for (uint32_t i = 0; i < n * dims; ++i) {
        if (!std::isfinite(positions[i])) return;
    }
    const float* params = memberParams && memberParamCount >= 2 * n ? memberParams : nullptr;
    canimAnimatorSetBlend(animator, layer, int32_t(dims), slots, positions, params, fade, speed, n);
}

void animatorSetBlendValue(uint32_t animator, uint8_t layer, float x, float y) {
    if (finite({x, y})) canimAnimatorSetBlendValue(animator, layer, x, y);
}

// The rows give some operations their arguments in another order than canim: each function
// below maps them by meaning (the rows' order is the script contract).
//   row animatorPlay:        loop, fadeOut, layerFade, speed, restart
//                   canim:   loop, restart, speed, layerFade, fadeOut
//   row animatorSlotSetTurn: angle, on        canim: enable, turn
//   row animatorSetLayer:    weight, additive, mask   canim: additive, mask, weight
//   row animatorSetGlobal:   scale, flag      canim: flag, scale
void animatorPlay(uint32_t animator, uint16_t slot, bool loop, float fadeOut, float layerFade,
                  float speed, bool restart) {
    if (!finite({fadeOut, layerFade, speed})) return;
    canimAnimatorPlay(animator, slot, loop, restart, speed, layerFade, fadeOut);
}

void animatorSlotSetTurn(uint32_t animator, uint16_t slot, float angle, bool on) {
    if (finite({angle})) canimAnimatorSlotSetTurn(animator, slot, on, angle);
}

void animatorSlotSetWindow(uint32_t animator, uint16_t slot, float from, float to) {
    if (finite({from, to})) canimAnimatorSlotSetWindow(animator, slot, from, to);
}

void animatorStop(uint32_t animator, uint32_t layer, uint32_t slot, float fade) {
    if (finite({fade})) canimAnimatorStop(animator, int32_t(layer), int32_t(slot), fade);
}

void animatorSeek(uint32_t animator, uint16_t slot, float time) {
    if (finite({time})) canimAnimatorSeek(animator, slot, time);
}

float animatorGetSlotTime(uint32_t animator, uint16_t slot) {
    return canimAnimatorSlotTime(animator, slot);
}

float animatorGetSlotWeight(uint32_t animator, uint16_t slot) {
    return canimAnimatorSlotWeight(animator, slot);
}

void animatorSetLayer(uint32_t animator, uint8_t layer, float weight, bool additive,
                      const char* mask) {
    if (finite({weight})) canimAnimatorSetLayer(animator, layer, additive, mask, weight);
}

void animatorSetLayerAnticipation(uint32_t animator, uint8_t layer, float time) {
    if (finite({time})) canimAnimatorSetLayerAnticipation(animator, layer, time);
}

void animatorSetGlobal(uint32_t animator, float scale, bool frozen) {
    if (finite({scale})) canimAnimatorSetGlobal(animator, frozen, scale);
}

void animatorSetRootMotion(uint32_t animator, const char* joint, uint8_t mode) {
    canimAnimatorSetRootMotion(animator, joint, mode);
}

void animatorGetRootMotion(uint32_t animator, float* out3) {
    if (out3) canimAnimatorRootMotion(animator, out3);
}

void animatorSetFeet(uint32_t animator, const char* left, const char* right) {
    canimAnimatorSetFeet(animator, left, right);
}

void evaluateAnimators(float dt) {
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    if (m.animators.empty() || !e) return;
    if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;
    m.pendingEvents.clear();
    const uint32_t pass = ++m.animationPasses;
    const uint64_t levels = m.hooks.animationLevelVersion ? m.hooks.animationLevelVersion() : 0;
    const auto first = m.animators.begin(), last = m.animators.end();
    for (auto at = first; at != last; ++at) {
        auto& [id, rec] = *at;
        // The pass is bound by memory latency: the next animators' records are fetched ahead.
        if (last - at > 3) {
            const char* head = reinterpret_cast<const char*>(&at[3]);
            core::prefetchLines(head, size_t(reinterpret_cast<const char*>(&at[3].second.skinPlan.watched) - head));
        }
        if (last - at > 2) {
            canimAnimatorPrefetch(at[2].first, 0);
            prefetchJointLists(at[2].second);
        }
        if (last - at > 1) {
            canimAnimatorPrefetch(at[1].first, 1);
            prefetchJoints(at[1].second);
        }
        // Level of detail thins evaluation: level 2 every second pass, 3 and above every fourth,
        // spread over passes by id; the time is gathered, never lost.
        rec.dtAccum += dt;
        if (!m.hooks.animationLevel) {
            rec.level = 0;
        } else if (levels == 0 || rec.levelSeen != levels) {
            rec.level = m.hooks.animationLevel(rec.modelEntity);
            rec.levelSeen = levels;
        }
        const int32_t level = rec.level;
        const uint32_t phase = id + pass;
        if ((level == 2 && phase % 2 != 0) || (level >= 3 && phase % 4 != 0)) continue;
        const float step = rec.dtAccum;
        rec.dtAccum = 0.0f;
        // The animator's world is the model's parent's; the model's height stands in for ground.
        // The model is joint 0: held, its transforms are read in the block, its parent's record
        // from the joints' list, and neither the model's record nor the list of records is read
        // (written in joint order, every joint has its record).
        const bool inBlock = rec.block && refreshJointRecords(*e, rec);
        const gfx::EntityRecord* model = inBlock ? nullptr : e->entities.get(rec.modelEntity);
        const bool hasModel = inBlock || model;
        const glm::mat4* modelWorld = inBlock ? &rec.blockWorld(0) : model ? &model->world.get() : nullptr;
        const float modelHeight = hasModel ? (*modelWorld)[3].y : 0.0f;
        glm::mat4 w(1.0f);
        if (hasModel) {
            const gfx::EntityRecord* parent = inBlock ? rec.jointRecs.modelParent
                                              : model->parent ? e->entities.get(model->parent) : nullptr;
            if (parent) w = parent->world;
            // A model joint no clip writes stays at its rest in the animator: moves of the model
            // since (root motion, setters) go into the animator's world instead.
            const glm::mat4& modelLocal = inBlock ? rec.blockLocal(0) : model->local.get();
            if ((rec.jointFlags.empty() || !rec.jointFlags[0]) && modelLocal != rec.modelRest) {
                w = w * modelLocal * glm::inverse(rec.modelRest);
            }
        }
        uint32_t n = 0, morphs = 0;
        float frame[4] = {0, 0, 0, 0};
        int32_t rootMode = 0;
        // The joints read the evaluated pose in place, unless it is not one per joint.
        CanimPoseView view{};
        canimAnimatorRunFrame(id, hasModel ? glm::value_ptr(w) : nullptr, level >= 2 ? 1 : 0, nullptr,
                              rec.jointFlags.data(), step, &n, frame, &rootMode, &morphs, &view);
        const bool inPlace = view.count == rec.joints.size();
        if (!inPlace) copyPose(view, rec.pose);
        // The model's bones are composed here while its joint worlds are at hand, when it can be.
        const size_t movedFrom = m.skins.watchedMoved.size();
        const bool composing = planEarlySkins(*e, rec).model != nullptr;
        const bool flat = writeJoints(*e, rec, composing, inPlace ? &view : nullptr);
        writeMorphWeights(*e, rec, id, morphs);
        applyRootMotion(*e, rec, step, rootMode, frame);
        if (hasModel && rec.probeGround) probeFeet(id, rec, modelHeight);
        if (!(composing && flat && composeEarlySkins(rec, movedFrom))) markSkinDirty(rec.modelEntity);
        if (m.animatorStepFunc) gatherFootsteps(*e, rec, id);
        if (animTraceOn()) traceAnimator(id, pass);
        if (n == 0) continue;
        m.eventPairs.resize(2 * size_t(n));
        const uint32_t got = canimAnimatorEvents(id, m.eventPairs.data(), n);
        for (uint32_t k = 0; k < got; ++k) {
            m.pendingEvents.push_back({id, m.eventPairs[2 * k], uint8_t(m.eventPairs[2 * k + 1])});
        }
    }
    // Delivered after the pass, footsteps first: a callback may create or destroy animators, or
    // end its world, after which nothing more of this pass is delivered.
    const uint32_t epoch = core::worldEpoch();
    std::vector<PendingAnimatorStep> steps;
    steps.swap(m.pendingSteps);
    for (const PendingAnimatorStep& st : steps) {
        if (!core::worldEventsOpen(epoch)) break;
        if (auto fn = m.animatorStepFunc) fn(st.animator, st.side, st.x, st.y, st.z);
    }
    steps.clear();
    m.pendingSteps.swap(steps);
    std::vector<PendingAnimatorEvent> events;
    events.swap(m.pendingEvents);
    for (const PendingAnimatorEvent& ev : events) {
        if (!core::worldEventsOpen(epoch)) break;
        if (AnimatorEventFn fn = m.animatorEventFunc) fn(ev.animator, ev.slot, ev.code);
    }
    events.clear();
    m.pendingEvents.swap(events);  // keeps the storage for the next pass
}

void setAnimatorEventFunc(AnimatorEventFn fn) { module().animatorEventFunc = fn; }


size_t animatorCount(void) { return module().animators.size(); }

}  // extern "C"
