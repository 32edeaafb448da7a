// Skinning of loaded models: joint owners, dirty skins refreshed once a frame, bone matrices and
// skinned bounds stored in the renderable records, skin attachment for level of detail.
#include <gl/skins.h>

#include <core/log.h>
#include <core/prefetch.h>

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>

#include "module.h"
#include "glue_calls.h"
#include "skinning.h"

namespace gl {
namespace {

SkinState& skins() { return module().skins; }

/// The inverse of a world matrix; false when it is singular or not finite.
bool worldInverse(const glm::mat4& world, glm::mat4& out) {
    const float det = glm::determinant(world);
    if (!std::isfinite(det) || std::fabs(det) < 1e-20f) return false;
    out = glm::inverse(world);
    return true;
}

/// The skin's inverse bind matrices: one per joint, or none when the asset has fewer.
SkinBinds readInverseBind(const gltf::Document& doc, uint32_t s, size_t joints) {
    SkinBinds out;
    const uint32_t a = doc.skins[s].inverseBindMatrices;
    if (a == gltf::kNone) return out;
    if (a >= doc.accessors.size() || doc.accessors[a].count < joints) {
        out.fewer = true;
        return out;
    }
    out.matrices.resize(joints, glm::mat4(1.0f));
    std::array<float, 16> m{};
    for (size_t k = 0; k < joints; ++k) {
        if (!gltf::readFloats(doc.accessors[a], k, m)) {
            out.matrices.clear();
            return out;
        }
        out.matrices[k] = glm::make_mat4(m.data());
    }
    return out;
}

/// The instance's skin's inverse bind matrices, read once per document while instances hold them.
std::shared_ptr<const SkinBinds> sharedInverseBind(const gfx::GlbInstance& inst, uint32_t s, uint32_t root) {
    SkinState& st = skins();
    const size_t joints = inst.skinJoints[s].size();
    std::weak_ptr<const SkinBinds>& slot = st.binds[{inst.document.get(), s, joints}];
    std::shared_ptr<const SkinBinds> binds = slot.lock();
    if (!binds) {
        auto read = std::make_shared<SkinBinds>(readInverseBind(*inst.document, s, joints));
        read->document = inst.document;
        slot = read;
        binds = std::move(read);
        if (st.binds.size() >= std::max<size_t>(64, 2 * st.bindsSwept)) {
            std::erase_if(st.binds, [](const auto& b) { return b.second.expired(); });
            st.bindsSwept = st.binds.size();
        }
    }
    if (binds->fewer) {
        pkgLogf(2, "registerGlbJoints: skin %u of model %u has fewer inverse bind matrices than its %zu joints: "
                   "its bones use the identity", s, root, joints);
    }
    return binds;
}

/// The records of each skin's joints (null: gone), read again when the entity pool moved.
const std::vector<std::vector<const gfx::EntityRecord*>>& jointRecords(const gfx::Engine& e,
                                                                      const gfx::GlbInstance& inst,
                                                                      SkinModel& model) {
    const uint64_t layout = e.entities.layoutVersion();
    if (model.jointEngine == &e && model.jointLayout == layout && model.jointRecords.size() == inst.skinJoints.size()) {
        return model.jointRecords;
    }
    model.jointRecords.resize(inst.skinJoints.size());
    for (size_t s = 0; s < inst.skinJoints.size(); ++s) {
        const std::vector<uint32_t>& joints = inst.skinJoints[s];
        model.jointRecords[s].resize(joints.size());
        for (size_t k = 0; k < joints.size(); ++k) model.jointRecords[s][k] = e.entities.get(joints[k]);
    }
    model.jointEngine = &e;
    model.jointLayout = layout;
    return model.jointRecords;
}

/// How far the target's loaded box reaches from each joint, in the joint's bind space; once.
void measureReach(SkinTarget& t, size_t joints, const std::vector<glm::mat4>& ibm) {
    if (t.reach.size() == joints) return;
    std::vector<float> reach(joints, 0.0f);
    const glm::vec3 c = t.loadedCentre, h = t.loadedHalf;
    for (size_t k = 0; k < joints; ++k) {
        for (int corner = 0; corner < 8; ++corner) {
            const glm::vec3 p = c + h * glm::vec3(corner & 1 ? 1 : -1, corner & 2 ? 1 : -1, corner & 4 ? 1 : -1);
            const glm::vec3 q = ibm.empty() ? p : glm::vec3(ibm[k] * glm::vec4(p, 1.0f));
            reach[k] = std::max(reach[k], glm::length(q));
        }
    }
    t.reach = core::SharedList<float>(skins().reaches, std::move(reach));
}

/// The joint box of one skin being grown joint by joint.
struct JointBox {
    static constexpr float kInf = std::numeric_limits<float>::infinity();
    glm::vec3 lo{kInf}, hi{-kInf};
    float pad = 0.05f;

    /// b: the joint's transform in the renderable's space.
    void add(const glm::mat4& b, float reach) {
        // Each posed vertex is a weighted mean of points each within (joint scale x reach) of
        // its joint, so the joint box grown by the largest such distance holds them all (the
        // scale of a rotation-and-scale transform is its longest axis).
        const float scale = std::max({glm::length(glm::vec3(b[0])), glm::length(glm::vec3(b[1])),
                                      glm::length(glm::vec3(b[2]))});
        if (std::isfinite(scale)) pad = std::max(pad, scale * reach);
        const glm::vec3 p(b[3]);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    /// Stores the box, grown by its margin, in the renderable.
    void store(gfx::Renderable& r) const {
        if (!(hi.x >= lo.x)) return;
        r.centre = (lo + hi) * 0.5f;
        r.halfExtent = (hi - lo) * 0.5f + glm::vec3(pad);
    }
};

/// Recomputes the bone matrices of one attached renderable and, when box is given (a bounds
/// target of the same renderable and skin), its box in the same pass; false when it cannot be
/// refreshed.
bool refreshBones(gfx::Engine& e, const gfx::GlbInstance& inst, SkinModel& model, uint32_t entity, uint32_t s,
                  SkinTarget* box = nullptr) {
    auto rit = e.renderables.find(entity);
    const gfx::EntityRecord* rec = e.entities.get(entity);
    if (rit == e.renderables.end() || !rec || s >= inst.skinJoints.size()) return false;
    glm::mat4 v;
    if (!worldInverse(rec->world, v)) return false;  // the last bones (and box) stay
    const std::vector<const gfx::EntityRecord*>& joints = jointRecords(e, inst, model)[s];
    const std::vector<glm::mat4>& ibm = model.inverseBind[s]->matrices;
    std::vector<glm::mat4>& bones = rit->second.bones;
    bones.resize(joints.size(), glm::mat4(1.0f));
    // Every joint's world and every bone at once: the loop below would otherwise wait on them
    // one after another.
    for (const gfx::EntityRecord* j : joints) {
        if (j) core::prefetchLines(&j->world.get(), sizeof(glm::mat4));
    }
    core::prefetchLines(bones);
    JointBox grown;
    if (box) measureReach(*box, joints.size(), ibm);
    for (size_t k = 0; k < joints.size(); ++k) {
        const gfx::EntityRecord* j = joints[k];
        if (!j) continue;
        const glm::mat4 b = v * j->world.get();
        bones[k] = ibm.empty() ? b : b * ibm[k];
        if (box) grown.add(b, box->reach[k]);
    }
    if (box) grown.store(rit->second);
    ++rit->second.boneRefreshes;
    return true;
}

void refreshModel(gfx::Engine& e, const gfx::GlbInstance& inst, SkinModel& model) {
    for (const auto& [entity, s] : model.attached) refreshBones(e, inst, model, entity, s);
}

void refreshModel(gfx::Engine& e, uint32_t root) {
    auto inst = module().glbInstances.find(root);
    auto model = skins().models.find(root);
    if (inst == module().glbInstances.end() || model == skins().models.end()) return;
    refreshModel(e, inst->second, model->second);
}

/// Boxes a target around its skin's joints (in its own space), grown by its margin.
void refreshBox(gfx::Engine& e, const gfx::GlbInstance& inst, SkinModel& model, SkinTarget& t) {
    auto rit = e.renderables.find(t.entity);
    const gfx::EntityRecord* rec = e.entities.get(t.entity);
    if (rit == e.renderables.end() || !rec || t.skin >= inst.skinJoints.size()) return;
    glm::mat4 v;
    if (!worldInverse(rec->world, v)) return;  // a singular world: the box stays as it was
    const std::vector<const gfx::EntityRecord*>& joints = jointRecords(e, inst, model)[t.skin];
    measureReach(t, joints.size(), model.inverseBind[t.skin]->matrices);
    JointBox grown;
    for (size_t k = 0; k < joints.size(); ++k) {
        if (const gfx::EntityRecord* j = joints[k]) grown.add(v * j->world.get(), t.reach[k]);
    }
    grown.store(rit->second);
}

/// Bones of every attached renderable of the model and the boxes of its bounds targets (null:
/// none), each target boxed in its renderable's bone pass when it is attached with its skin.
void refreshSkins(gfx::Engine& e, const gfx::GlbInstance& inst, SkinModel& model, SkinBoundsRec* bounds) {
    if (!bounds) return refreshModel(e, inst, model);
    auto& boxed = module().skins.boxed;
    boxed.assign(bounds->targets.size(), 0);
    for (const auto& [entity, s] : model.attached) {
        size_t t = 0;
        while (t < bounds->targets.size() && (bounds->targets[t].entity != entity || bounds->targets[t].skin != s)) ++t;
        const bool fused = t < bounds->targets.size() && !boxed[t];
        refreshBones(e, inst, model, entity, s, fused ? &bounds->targets[t] : nullptr);
        if (fused) boxed[t] = 1;
    }
    for (size_t t = 0; t < bounds->targets.size(); ++t) {
        if (!boxed[t]) refreshBox(e, inst, model, bounds->targets[t]);
    }
}

/// Drops a plan: its model's bones are left to the flush.
const AnimatorRec::SkinPlan& noPlan(AnimatorRec::SkinPlan& plan) {
    plan.model = nullptr;
    plan.early = nullptr;
    plan.parts.clear();
    plan.watched.clear();
    return plan;
}

/// The animator's joint index of each entity, ascending by entity.
std::vector<std::pair<uint32_t, int32_t>> jointIndex(const AnimatorRec& rec) {
    std::vector<std::pair<uint32_t, int32_t>> index;
    index.reserve(rec.joints.size());
    for (size_t i = 0; i < rec.joints.size(); ++i) index.push_back({rec.joints[i], int32_t(i)});
    std::sort(index.begin(), index.end());
    return index;
}

/// Stores what the animation pass composed for one model: bones swapped in, boxes stored, as
/// its refresh would have. Only at the skins' version the model was planned at: its attached
/// list is then the one each entry's entity was taken from.
void storeEarly(gfx::Engine& e, const EarlySkin& skin) {
    for (SkinModel::Early& early : std::span(skin.entries, skin.count)) {
        if (!early.renderable || early.stamp != e.renderables.stamp()) {
            auto found = e.renderables.find(early.entity);
            if (found == e.renderables.end()) continue;
            early.renderable = &found->second;
            early.stamp = e.renderables.stamp();
        }
        gfx::Renderable& r = *early.renderable;
        std::swap(r.bones, early.bones);
        if (early.box) {
            JointBox grown;
            grown.lo = early.lo;
            grown.hi = early.hi;
            grown.pad = early.pad;
            grown.store(r);
        }
        ++r.boneRefreshes;
    }
}

}  // namespace

const AnimatorRec::SkinPlan& planEarlySkins(gfx::Engine& e, AnimatorRec& rec) {
    Module& m = module();
    SkinState& st = m.skins;
    AnimatorRec::SkinPlan& plan = rec.skinPlan;
    // Composing ahead needs to hear of every later world write.
    if (!st.composeInPass || m.hooks.watchedWorldWritten != noteWatchedMove) return noPlan(plan);
    if (plan.skins == st.version && plan.shared == m.sharedJoints) return plan;
    plan.skins = st.version;
    plan.shared = m.sharedJoints;
    noPlan(plan);
    const uint32_t root = rec.modelEntity;
    auto model = st.models.find(root);
    auto inst = m.glbInstances.find(root);
    if (model == st.models.end() || inst == m.glbInstances.end() || model->second.attached.empty()) return plan;
    const auto index = jointIndex(rec);
    auto indexOf = [&index](uint32_t entity) {
        auto it = std::lower_bound(index.begin(), index.end(), std::pair<uint32_t, int32_t>{entity, -1});
        return entity && it != index.end() && it->first == entity ? it->second : -1;
    };
    auto bounds = st.skinBounds.find(root);
    std::vector<SkinTarget>* targets =
        bounds != st.skinBounds.end() && bounds->second.enabled == 1 ? &bounds->second.targets : nullptr;
    std::vector<uint8_t> boxed(targets ? targets->size() : 0, 0);
    SkinModel& sm = model->second;
    for (const auto& [entity, s] : sm.attached) {
        AnimatorRec::SkinPart part;
        part.at = indexOf(entity);
        if (part.at < 0 || s >= inst->second.skinJoints.size() || s >= sm.inverseBind.size() ||
            !e.renderables.count(entity)) {
            return noPlan(plan);
        }
        std::vector<int32_t> joints;
        for (uint32_t joint : inst->second.skinJoints[s]) {
            joints.push_back(indexOf(joint));
            if (joints.back() < 0) return noPlan(plan);
            plan.watched.push_back(joint);
        }
        part.joints = core::SharedList<int32_t>(m.jointLists, std::move(joints));
        part.inverseBind = &sm.inverseBind[s]->matrices;
        // The same pairing as the flush: the first target of this renderable and skin not yet boxed.
        for (size_t t = 0; targets && t < targets->size(); ++t) {
            if ((*targets)[t].entity == entity && (*targets)[t].skin == s && !boxed[t]) {
                part.box = &(*targets)[t];
                boxed[t] = 1;
                measureReach(*part.box, part.joints.size(), *part.inverseBind);
                part.reach = part.box->reach.data();
                break;
            }
        }
        plan.watched.push_back(entity);
        plan.parts.push_back(std::move(part));
    }
    // A target boxed apart (detached for level of detail) is the flush's.
    if (std::find(boxed.begin(), boxed.end(), 0) != boxed.end()) return noPlan(plan);
    std::sort(plan.watched.begin(), plan.watched.end());
    plan.watched.erase(std::unique(plan.watched.begin(), plan.watched.end()), plan.watched.end());
    // Another animator writing one of these entities would move them after this one composed.
    for (uint32_t id : plan.watched) {
        auto count = m.animatedEntities.find(id);
        if (count == m.animatedEntities.end() || count->second != 1 || !e.entities.get(id)) return noPlan(plan);
    }
    for (uint32_t id : plan.watched) e.entities.get(id)->skinWatch = 1;
    plan.model = &sm;
    sm.early.resize(plan.parts.size());
    plan.early = sm.early.data();
    for (size_t p = 0; p < sm.early.size(); ++p) {
        SkinModel::Early& early = sm.early[p];
        if (early.entity == sm.attached[p].first) continue;
        early.entity = sm.attached[p].first;
        early.renderable = nullptr;
    }
    return plan;
}

bool composeEarlySkins(const AnimatorRec& rec, size_t movedFrom) {
    SkinState& st = skins();
    const AnimatorRec::SkinPlan& plan = rec.skinPlan;
    gfx::EntityRecord* const* recs = rec.jointRecs.records.data();
    const AnimatorRec::Line* block = rec.block.get();
    auto world = [recs, block](int32_t i) -> const glm::mat4& { return block ? block[i].m : recs[i]->world.get(); };
    // Moves of its own entities since this animator's pass began are in the worlds composed here.
    auto own = [&plan](uint32_t id) { return std::binary_search(plan.watched.begin(), plan.watched.end(), id); };
    const auto from = st.watchedMoved.begin() + std::ptrdiff_t(std::min(movedFrom, st.watchedMoved.size()));
    st.watchedMoved.erase(std::remove_if(from, st.watchedMoved.end(), own), st.watchedMoved.end());
    for (size_t p = 0; p < plan.parts.size(); ++p) {
        const AnimatorRec::SkinPart& part = plan.parts[p];
        glm::mat4 v;
        if (!worldInverse(world(part.at), v)) return false;
        const std::vector<glm::mat4>& ibm = *part.inverseBind;
        SkinModel::Early& early = plan.early[p];
        std::vector<glm::mat4>& bones = early.bones;
        const size_t count = part.joints.size();
        const int32_t* joints = part.joints.data();
        bones.resize(count);
        core::prefetchLines(bones);
        const float* reach = part.reach;
        JointBox grown;
        for (size_t k = 0; k < count; ++k) {
            const glm::mat4 b = v * world(joints[k]);
            bones[k] = ibm.empty() ? b : b * ibm[k];
            if (reach) grown.add(b, reach[k]);
        }
        early.box = part.box;
        early.lo = grown.lo;
        early.hi = grown.hi;
        early.pad = grown.pad;
    }
    if (plan.early[0].listed != st.flushes + 1) {
        plan.early[0].listed = st.flushes + 1;
        st.early.push_back({rec.modelEntity, uint32_t(plan.parts.size()), plan.early, st.version});
    }
    return true;
}

void registerGlbJoints(uint32_t root) {
    Module& m = module();
    auto it = m.glbInstances.find(root);
    if (it == m.glbInstances.end() || !m.engine || !it->second.document) return;
    const gfx::GlbInstance& inst = it->second;
    const gltf::Document& doc = *inst.document;
    SkinState& st = skins();
    for (const std::vector<uint32_t>& joints : inst.skinJoints) {
        for (uint32_t j : joints) {
            if (j) st.jointOwner[j] = root;
        }
    }
    ++st.ownerVersion;
    ++st.version;
    if (inst.skinJoints.empty()) return;
    st.dirtySkins.insert(root);
    SkinModel model;
    model.targets.resize(inst.skinJoints.size());
    for (uint32_t s = 0; s < inst.skinJoints.size() && s < doc.skins.size(); ++s) {
        model.inverseBind.push_back(sharedInverseBind(inst, s, root));
    }
    static const auto kNoBinds = std::make_shared<const SkinBinds>();
    model.inverseBind.resize(inst.skinJoints.size(), kNoBinds);
    std::vector<SkinTarget> targets;
    for (uint32_t s = 0; s < inst.skinJoints.size(); ++s) {
        for (size_t n = 0; n < doc.nodes.size() && n < inst.nodeEntities.size(); ++n) {
            if (doc.nodes[n].skin != s || doc.nodes[n].mesh == gltf::kNone) continue;
            const uint32_t entity = inst.nodeEntities[n];
            auto r = m.engine->renderables.find(entity);
            if (!entity || r == m.engine->renderables.end()) continue;
            model.targets[s].push_back(entity);
            st.targetOwner[entity] = root;
            r->second.skin = int32_t(s);
            model.attached.push_back({entity, s});
            const glm::vec3 h = r->second.halfExtent;
            targets.push_back({entity, s, std::max({h.x, h.y, h.z}), {}, r->second.centre, h});
        }
    }
    st.models[root] = std::move(model);
    if (!targets.empty()) st.skinBounds[root] = SkinBoundsRec{std::move(targets), 1};
}

void markSkinDirty(uint32_t root) { skins().dirtySkins.insert(root); }

namespace {

/// The model root an entity is a skin joint or a skinned renderable of; 0 when none.
uint32_t skinRootOf(uint32_t entity) {
    if (const uint32_t root = jointOwnerOf(entity)) return root;
    auto t = skins().targetOwner.find(entity);
    return t == skins().targetOwner.end() ? 0 : t->second;
}

}  // namespace

void noteWatchedMove(uint32_t entity) {
    SkinState& st = skins();
    st.watchedMoved.push_back(entity);
    // Moves without flushes go to the dirty roots now and then, so the list stays short.
    if (st.watchedMoved.size() >= 4096) {
        for (uint32_t id : st.watchedMoved) {
            if (const uint32_t root = skinRootOf(id)) st.dirtySkins.insert(root);
        }
        st.watchedMoved.clear();
    }
}

void markJointDirty(uint32_t joint) {
    SkinState& st = skins();
    auto it = st.jointOwner.find(joint);
    if (it != st.jointOwner.end()) st.dirtySkins.insert(it->second);
}

bool isSkinJoint(uint32_t entity) { return skins().jointOwner.count(entity) != 0; }

void forgetSkinBounds(uint32_t root) {
    skins().skinBounds.erase(root);
    ++skins().version;
}

void forgetSkinEntity(uint32_t entity) {
    SkinState& st = skins();
    const bool joint = st.jointOwner.erase(entity) != 0;
    if (joint) ++st.ownerVersion;
    st.dirtySkins.erase(entity);
    // Plans and composed skins hold joints, models, bounds records and skinned renderables only:
    // the teardown of any other entity leaves them valid.
    const bool bounds = st.skinBounds.erase(entity) != 0;
    const bool model = st.models.erase(entity) != 0;
    if (joint || bounds || model) ++st.version;
    // A destroyed skinned renderable leaves its model's lists: a later entity may reuse its id.
    auto owner = st.targetOwner.find(entity);
    if (owner == st.targetOwner.end()) return;
    ++st.version;
    const uint32_t root = owner->second;
    st.targetOwner.erase(owner);
    if (auto m = st.models.find(root); m != st.models.end()) {
        std::erase_if(m->second.attached, [entity](const auto& a) { return a.first == entity; });
        for (auto& list : m->second.targets) std::erase(list, entity);
    }
    if (auto b = st.skinBounds.find(root); b != st.skinBounds.end()) {
        std::erase_if(b->second.targets, [entity](const SkinTarget& t) { return t.entity == entity; });
    }
}

void destroyAllSkins() {
    const uint64_t owners = skins().ownerVersion, version = skins().version;
    skins() = SkinState{};
    skins().ownerVersion = owners + 1;  // owners animators remember are stale
    skins().version = version + 1;
}

uint32_t jointOwnerOf(uint32_t joint) {
    const auto& owners = skins().jointOwner;
    auto it = owners.find(joint);
    return it == owners.end() ? 0 : it->second;
}

void flushSkinning() {
    traceNeighbour("flushSkinning", 0);
    Module& m = module();
    SkinState& st = m.skins;
    if (m.engine) {
        // Skins the animation pass composed are stored unless their entities moved since (or the
        // skins changed): those refresh in full with the rest.
        for (uint32_t id : st.watchedMoved) {
            if (const uint32_t root = skinRootOf(id)) st.dirtySkins.insert(root);
        }
        for (const EarlySkin& early : st.early) {
            if (early.version != st.version) st.dirtySkins.insert(early.root);
        }
        const std::vector<uint32_t>& dirty = st.dirtySkins.settle();
        const std::vector<EarlySkin>& list = st.early;
        // Each model's composed entries, then the renderables they reach are fetched some models
        // ahead (only models still valid: the others may be gone).
        auto valid = [&list, &st](size_t j) { return j < list.size() && list[j].version == st.version; };
        for (size_t i = 0; i < list.size(); ++i) {
            if (valid(i + 4)) core::prefetchLines(list[i + 4].entries, list[i + 4].count * sizeof(SkinModel::Early));
            if (valid(i + 2)) {
                for (const SkinModel::Early& ahead : std::span(list[i + 2].entries, list[i + 2].count)) {
                    if (ahead.renderable) core::prefetchLines(ahead.renderable, sizeof(gfx::Renderable));
                }
            }
            const EarlySkin& early = list[i];
            if (early.version == st.version && !std::binary_search(dirty.begin(), dirty.end(), early.root)) {
                storeEarly(*m.engine, early);
            }
        }
        auto inst = m.glbInstances.end();
        for (uint32_t root : dirty) {
            auto model = st.models.find(root);
            if (model == st.models.end()) continue;
            // Roots come in ascending order, as instances sit in their map: often the next entry.
            const auto next = inst == m.glbInstances.end() ? inst : std::next(inst);
            inst = next != m.glbInstances.end() && next->first == root ? next : m.glbInstances.find(root);
            if (inst == m.glbInstances.end()) continue;
            auto bounds = st.skinBounds.find(root);
            const bool boxes = bounds != st.skinBounds.end() && bounds->second.enabled == 1;
            refreshSkins(*m.engine, inst->second, model->second, boxes ? &bounds->second : nullptr);
        }
    }
    st.dirtySkins.clear();
    st.early.clear();
    st.watchedMoved.clear();
    ++st.flushes;
}

int32_t glbSkinOf(uint32_t root, uint32_t entity) {
    auto model = skins().models.find(root);
    if (model == skins().models.end()) return -1;
    const auto& targets = model->second.targets;
    for (size_t s = 0; s < targets.size(); ++s) {
        if (std::find(targets[s].begin(), targets[s].end(), entity) != targets[s].end()) return int32_t(s);
    }
    return -1;
}

void glbAttachSkin(uint32_t root, int32_t skin, uint32_t entity) {
    traceNeighbour("glbAttachSkin", entity, float(root));
    Module& m = module();
    auto model = skins().models.find(root);
    if (!m.engine || model == skins().models.end() || skin < 0 || size_t(skin) >= model->second.inverseBind.size()) {
        return;
    }
    auto r = m.engine->renderables.find(entity);
    if (r == m.engine->renderables.end()) return;
    r->second.skin = skin;
    skins().targetOwner[entity] = root;
    ++skins().version;
    auto& attached = model->second.attached;
    std::erase_if(attached, [entity](const auto& a) { return a.first == entity; });
    attached.push_back({entity, uint32_t(skin)});
}

void glbDetachSkin(uint32_t root, int32_t skin, uint32_t entity) {
    traceNeighbour("glbDetachSkin", entity, float(root));
    Module& m = module();
    auto model = skins().models.find(root);
    if (!m.engine || model == skins().models.end() || skin < 0) return;
    auto& attached = model->second.attached;
    const size_t before = attached.size();
    std::erase_if(attached, [entity, skin](const auto& a) { return a.first == entity && a.second == uint32_t(skin); });
    if (attached.size() == before) return;
    ++skins().version;
    if (auto r = m.engine->renderables.find(entity); r != m.engine->renderables.end()) r->second.skin = -1;
}

void glbUpdateBoneMatrices(uint32_t root) {
    traceNeighbour("glbUpdateBoneMatrices", root);
    if (gfx::Engine* e = module().engine.get()) refreshModel(*e, root);
}

}  // namespace gl

using namespace gl;

void setSkinCullBounds(uint32_t root, bool enable) {
    SkinState& st = gl::module().skins;
    auto it = st.skinBounds.find(root);
    if (it == st.skinBounds.end()) return;
    it->second.enabled = enable ? 1 : 0;
    ++st.version;
    if (enable) st.dirtySkins.insert(root);
}

bool skinnedCullingSupported(void) { return true; }
