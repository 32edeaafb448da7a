// Entities: life cycle, scene membership, names, findNode and cloning.
#include <gl/cscene.h>

#include <core/log.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "module.h"

namespace gl {
namespace {

using EntityPool = core::HandlePool<gfx::EntityRecord>;

// Hands the entity's particle, decal and collider records over as map nodes, so a moved record
// keeps its address. Where the target already has one, that one stays and the extracted record is
// destroyed.
void moveRecords(uint32_t entity, gfx::SceneStruct& from, gfx::SceneStruct& to) {
    auto move = [entity](auto& fromMap, auto& toMap) {
        auto node = fromMap.extract(entity);
        if (!node.empty() && !toMap.contains(entity)) toMap.insert(std::move(node));
    };
    move(from.particleSystems, to.particleSystems);
    move(from.decalSets, to.decalSets);
    move(from.colliders, to.colliders);
}

// Keeps both sides of the membership in step: the scene's set and the entity's ascending id list.
// The set's insert result stops a duplicate id; scene 3 joining {1, 4} gives {1, 3, 4}.
void joinScene(gfx::SceneStruct& scene, uint32_t entity, gfx::EntityRecord& r) {
    if (!scene.entities.insert(entity).second) return;
    r.scenes.insert(std::lower_bound(r.scenes.begin(), r.scenes.end(), scene.id), scene.id);
}

void leaveScene(gfx::SceneStruct& scene, uint32_t entity, gfx::EntityRecord& r) {
    scene.entities.erase(entity);
    auto it = std::lower_bound(r.scenes.begin(), r.scenes.end(), scene.id);
    // lower_bound may land on the next larger id, so the match is checked: leaving 3 with {1, 4}
    // points at 4, which must stay.
    if (it != r.scenes.end() && *it == scene.id) r.scenes.erase(it);
}

/// The entity and its subtree, pre-order.
std::vector<uint32_t> withSubtree(uint32_t entity) {
    std::vector<uint32_t> ids{entity};
    collectSubtree(entity, ids);
    return ids;
}

// The part after the last | or :, so "rig|body:Hips" gives "Hips"; a name with neither is returned
// whole. The view points into the argument's text, which must outlive it.
std::string_view shortName(std::string_view name) {
    const size_t cut = name.find_last_of("|:");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool isJoint(uint32_t entity) {
    const EntityTest test = module().hooks.isJoint;
    return test && test(entity);
}

// Lower is better: 0 and 1 for an exact match, 2 and 3 for a match of short names, the joint first
// in each pair; -1 is no match. An exact non-joint thus beats a joint that matches by short name.
int nameMatchRank(std::string_view nodeName, bool isJoint, std::string_view sought, std::string_view soughtShort) {
    if (nodeName.empty()) return -1;
    if (nodeName == sought) return isJoint ? 0 : 1;
    if (shortName(nodeName) == soughtShort) return isJoint ? 2 : 3;
    return -1;
}

/// Tears one entity down, the hooks first, in their fixed order.
void teardownOne(gfx::Engine& e, uint32_t entity) {
    Module& m = module();
    raise(m.hooks.entityDestroyed, entity);
    // The entity's own components, its per-scene records and its scene membership go with it, so
    // no scan or cast meets a dead id.
    gfx::EntityRecord* r = e.entities.get(entity);
    for (uint32_t sceneId : r->scenes) {
        if (gfx::SceneStruct* s = findScene(sceneId)) {
            s->entities.erase(entity);
            s->colliders.erase(entity);
            s->particleSystems.erase(entity);
            s->decalSets.erase(entity);
        }
    }
    // Entities taken out of their scene keep their records here, and the null scene is not reached
    // through r->scenes, so it is cleared on its own.
    m.nullScene.colliders.erase(entity);
    m.nullScene.particleSystems.erase(entity);
    m.nullScene.decalSets.erase(entity);
    e.renderables.erase(entity);
    e.meshBuffers.erase(entity);
    raise(m.hooks.entityForgotten, entity);
    e.lights.erase(entity);
    e.cameras.erase(entity);
    // Looked up again because a hook has run since r was fetched. The name is moved out just
    // before the record goes, so getName can still answer for the old id.
    if (gfx::EntityRecord* dead = e.entities.get(entity); dead && dead->hasName)
        e.retiredNames[EntityPool::indexOf(entity)] = {entity, std::move(dead->name)};
    e.entities.remove(entity);
}

}  // namespace

// Appends to out without clearing it, and skips glTF nodes that have no entity. False means root
// is no model instance; addEntityToScene then walks the subtree instead.
bool glbInstanceEntities(uint32_t root, std::vector<uint32_t>& out) {
    auto it = module().glbInstances.find(root);
    if (it == module().glbInstances.end()) return false;
    for (uint32_t e : it->second.nodeEntities) {
        if (e) out.push_back(e);
    }
    return true;
}

}  // namespace gl

using namespace gl;

uint32_t createEntity(void) {
    gfx::Engine* e = engineOr("createEntity");
    if (!e) return 0;
    const uint32_t id = e->entities.add(gfx::EntityRecord{});
    if (!id) pkgLogf(3, "createEntity: no entity slot left");
    return id;
}

bool entityExists(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    return e && e->entities.contains(entity);
}

// Either tie is enough: a child of an entity outside any scene still counts as owned.
bool entityIsOwned(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    const gfx::EntityRecord* r = e ? e->entities.get(entity) : nullptr;
    return r && (r->parent != 0 || !r->scenes.empty());
}

void addEntityToScene(uint32_t sceneId, uint32_t entity) {
    gfx::SceneStruct* target = sceneOr("addEntityToScene", sceneId);
    gfx::EntityRecord* r = target ? entityOr("addEntityToScene", entity) : nullptr;
    if (!r) return;
    // Used unchecked below, so getScene has to return a scene even for an entity in none; that one
    // is the null scene, as removeEntityFromScene tests.
    gfx::SceneStruct* holder = getScene(entity);
    if (holder == target) return;
    moveRecords(entity, *holder, *target);
    gfx::Engine& e = *module().engine;
    std::vector<uint32_t> model;
    if (glbInstanceEntities(entity, model)) {
        for (uint32_t id : model) {
            if (gfx::EntityRecord* m = e.entities.get(id)) joinScene(*target, id, *m);
        }
        joinScene(*target, entity, *r);
        // Raised in a second pass, so a hook sees the whole model already in the scene.
        for (uint32_t id : model) raise(module().hooks.sceneChanged, id);
        return;
    }
    for (uint32_t id : withSubtree(entity)) joinScene(*target, id, *e.entities.get(id));
}

void removeEntityFromScene(uint32_t, uint32_t entity) {
    if (!entityOr("removeEntityFromScene", entity)) return;
    gfx::SceneStruct* holder = getScene(entity);
    if (holder == &module().nullScene) return;
    // Parking the records in the null scene keeps them: a later addEntityToScene finds that holder
    // and moves them on.
    moveRecords(entity, *holder, module().nullScene);
    gfx::Engine& e = *module().engine;
    for (uint32_t id : withSubtree(entity)) {
        leaveScene(*holder, id, *e.entities.get(id));
        raise(module().hooks.sceneChanged, id);
    }
}

void destroyEntity(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    if (!e || !e->entities.contains(entity)) {
        pkgLogf(3, "destroyEntity: entity %u does not exist", entity);
        return;
    }
    // Post-order without recursion: each child's subtree, in child order, before its parent.
    std::vector<uint32_t> order;
    std::vector<std::pair<uint32_t, bool>> stack{{entity, false}};
    while (!stack.empty()) {
        auto [id, expanded] = stack.back();
        stack.pop_back();
        if (expanded) {
            order.push_back(id);
            continue;
        }
        // Pushed back marked as expanded, so it is recorded only once its children are done. With
        // 1 holding 2 and 3, and 2 holding 4, the order is 4, 2, 3, 1.
        stack.push_back({id, true});
        if (const gfx::EntityRecord* r = e->entities.get(id)) {
            for (auto it = r->children.rbegin(); it != r->children.rend(); ++it) stack.push_back({*it, false});
        }
    }
    raiseAll(module().hooks.subtreeDestroying, entity, order);
    // Only the root has a parent that outlives the call.
    if (gfx::EntityRecord* p = e->entities.get(e->entities.get(entity)->parent)) std::erase(p->children, entity);
    ++e->hierarchyVersion;
    for (uint32_t id : order) {
        // A hook may already have destroyed an id of the list, and teardownOne needs a live
        // record.
        if (e->entities.contains(id)) teardownOne(*e, id);
    }
}

char* getName(uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    if (!e) return nullptr;
    const std::string* name = nullptr;
    if (const gfx::EntityRecord* r = e->entities.get(entity)) {
        if (r->hasName) name = &r->name;
    } else if (entity) {
        // A destroyed entity keeps the name it was given.
        const auto it = e->retiredNames.find(EntityPool::indexOf(entity));
        // The slot may have been reused by a later entity, so the stored id has to match in full.
        if (it != e->retiredNames.end() && it->second.entity == entity) name = &it->second.name;
    }
    if (!name) return nullptr;
    // The caller owns this malloc copy and must release it with free; a null result means no name
    // or no memory.
    char* copy = static_cast<char*>(malloc(name->size() + 1));
    if (copy) memcpy(copy, name->c_str(), name->size() + 1);
    return copy;
}

void setName(uint32_t entity, const char* name) {
    gfx::EntityRecord* r = entityOr("setName", entity);
    if (!r) return;
    r->name = name ? name : "";
    r->hasName = true;
}

uint32_t findNode(uint32_t root, const char* name) {
    gfx::Engine* e = module().engine.get();
    const gfx::EntityRecord* r = e ? e->entities.get(root) : nullptr;
    if (!r) return 0;
    const std::string_view sought = name ? name : "";
    const std::string_view soughtShort = shortName(sought);
    uint32_t best = 0;
    // One worse than the worst rank, so any match is taken. The walk is pre-order and a tie keeps
    // the earlier node; rank 0 cannot be beaten and ends it. The root itself is not tested.
    int bestRank = 4;
    std::vector<uint32_t> stack(r->children.rbegin(), r->children.rend());
    while (!stack.empty() && bestRank > 0) {
        const uint32_t id = stack.back();
        stack.pop_back();
        const gfx::EntityRecord* n = e->entities.get(id);
        if (!n) continue;
        if (n->hasName) {
            const int rank = nameMatchRank(n->name, isJoint(id), sought, soughtShort);
            if (rank >= 0 && rank < bestRank) {
                best = id;
                bestRank = rank;
            }
        }
        stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
    }
    return best;
}

uint32_t cloneEntity(uint32_t source) {
    gfx::EntityRecord* src = entityOr("cloneEntity", source);
    if (!src) return 0;
    gfx::Engine& e = *module().engine;
    // Copied out now because adding entities can move the pool's records and leave src dangling.
    const uint32_t parent = src->parent;
    const glm::mat4 local = src->local;
    const std::vector<uint32_t> sourceScenes = src->scenes;
    // The ids are ascending, so this is the source's lowest-numbered scene, the only one the clone
    // is joined to here.
    gfx::SceneStruct* holder = sourceScenes.empty() ? nullptr : findScene(sourceScenes.front());
    uint32_t clone = module().hooks.cloneModel ? module().hooks.cloneModel(source) : 0;
    if (clone) {
        std::vector<uint32_t> model;
        if (holder && glbInstanceEntities(clone, model)) {
            for (uint32_t id : model) {
                if (gfx::EntityRecord* m = e.entities.get(id)) joinScene(*holder, id, *m);
            }
        }
        if (parent) setParent(clone, parent, false);
    } else {
        clone = createEntity();
        if (!clone) return 0;
        if (parent) {
            gfx::EntityRecord* c = e.entities.get(clone);
            c->parent = parent;
            gfx::EntityRecord* p = e.entities.get(parent);
            p->children.insert(p->children.begin(), clone);
            ++e.hierarchyVersion;
        }
    }
    if (gfx::EntityRecord* c = e.entities.get(clone)) {
        c->local = local;
        updateWorld(clone);
        if (holder) {
            // Model parts joined above come round again here; joinScene ignores an entity the
            // scene already holds.
            for (uint32_t id : withSubtree(clone)) joinScene(*holder, id, *e.entities.get(id));
        }
    }
    return clone;
}
