// Visibility and render layers, inherited down the hierarchy and pushed into the layer masks of
// renderables, the active flags of colliders and the visible flags of particle systems.
#include <gl/cscene.h>

#include <core/log.h>

#include "module.h"

namespace gl {
namespace {

constexpr int kMaxChain = 256;  // the entity and 255 ancestors

// The defaults are what a root inherits: visible, on layer 1.
struct Resolved {
    bool visible = true;
    uint8_t layer = 1;
    bool operator==(const Resolved&) const = default;
};

// Climbs from the entity towards the root. One hidden entity on the way hides the result, while
// the nearest explicit layer wins: a parent on 4 under a grandparent on 2 gives 4. Each search
// stops once answered, and the climb ends when neither is open.
Resolved resolve(uint32_t entity) {
    Module& m = module();
    Resolved out;
    bool seekVisible = !m.hiddenEntities.empty();
    bool seekLayer = !m.explicitLayers.empty();
    if (entity == 0 || !m.engine || (!seekVisible && !seekLayer)) return out;
    uint32_t id = entity;
    for (int steps = 0; steps < kMaxChain && id != 0 && (seekVisible || seekLayer); ++steps) {
        if (seekVisible && m.hiddenEntities.contains(id)) {
            out.visible = false;
            seekVisible = false;
        }
        if (seekLayer) {
            auto it = m.explicitLayers.find(id);
            if (it != m.explicitLayers.end()) {
                out.layer = it->second;
                seekLayer = false;
            }
        }
        const gfx::EntityRecord* r = m.engine->entities.get(id);
        if (!r) break;
        id = r->parent;
    }
    return out;
}

// The drawsNothing hook wins over everything, warmShowAll included. The layer value serves
// directly as the mask, so layer 4 gives mask 4.
uint8_t effectiveMask(uint32_t entity, bool visible, uint8_t layer) {
    if (anyOf(module().hooks.drawsNothing, entity)) return 0;
    return visible || module().warmShowAll ? layer : 0;
}

/// Pushes visibility and layer down the subtree of entity, iteratively.
void applySubtree(uint32_t entity, Resolved inherited, gfx::SceneStruct* scene) {
    Module& m = module();
    gfx::Engine& e = *m.engine;
    // Each entry pairs an entity with its parent's resolved state, to which the loop adds the
    // entity's own settings. The explicit stack keeps deep hierarchies off the call stack.
    std::vector<std::pair<uint32_t, Resolved>> stack{{entity, inherited}};
    while (!stack.empty()) {
        auto [id, in] = stack.back();
        stack.pop_back();
        gfx::EntityRecord* r = e.entities.get(id);
        if (!r) continue;
        Resolved here{in.visible && !m.hiddenEntities.contains(id), in.layer};
        if (!m.explicitLayers.empty()) {
            auto it = m.explicitLayers.find(id);
            if (it != m.explicitLayers.end()) here.layer = it->second;
        }
        r->layerMask = effectiveMask(id, here.visible, here.layer);
        if (scene) {
            // Particle systems and colliders follow the resolved visibility, not the mask, so
            // warmShowAll does not wake those of hidden entities.
            if (auto p = scene->particleSystems.find(id); p != scene->particleSystems.end()) p->second.visible = here.visible;
            if (auto c = scene->colliders.find(id); c != scene->colliders.end()) {
                c->second.box.active = here.visible;
                c->second.sphere.active = here.visible;
            }
        }
        raise(m.hooks.placementChanged, id);
        // Pushed in reverse so that the first child is popped first and the subtree is visited in
        // child order.
        for (auto it = r->children.rbegin(); it != r->children.rend(); ++it) stack.push_back({*it, here});
    }
}

void reapply(uint32_t entity) {
    Module& m = module();
    const gfx::EntityRecord* r = m.engine ? m.engine->entities.get(entity) : nullptr;
    if (!r) return;
    // Passes the parent's state, because applySubtree adds the entity's own hidden flag and layer
    // itself.
    applySubtree(entity, resolve(r->parent), getScene(entity));
}

}  // namespace

// Runs after the links have changed, which is why the old parent is passed in. It pushes state
// down only if the move alters what child inherits.
void updateVisible(uint32_t child, uint32_t oldParent, uint32_t newParent) {
    Module& m = module();
    if (m.hiddenEntities.empty() && m.explicitLayers.empty()) return;
    const Resolved before = resolve(oldParent), after = resolve(newParent);
    if (m.hiddenEntities.contains(child)) return;
    if (before.visible == after.visible) {
        if (!after.visible) return;
        auto it = m.explicitLayers.find(child);
        // 0 can mean "no layer of its own" because setEntityLayer never stores 0. An own layer
        // shields the child: with own layer 2, moving from a parent on 1 to one on 4 compares 2
        // with 2 and returns.
        const uint8_t own = it != m.explicitLayers.end() ? it->second : 0;
        if ((own ? own : before.layer) == (own ? own : after.layer)) return;
    }
    applySubtree(child, after, getScene(child));
}

// Only the tables are cleared; the stored layerMask is not recomputed here.
void forgetVisibility(uint32_t entity) {
    module().hiddenEntities.erase(entity);
    module().explicitLayers.erase(entity);
}

// Refreshes this one entity's mask; descendants, colliders and particle systems are not touched.
void applyLayerMask(uint32_t entity) {
    Module& m = module();
    gfx::EntityRecord* r = m.engine ? m.engine->entities.get(entity) : nullptr;
    if (!r) return;
    const Resolved s = resolve(entity);
    r->layerMask = effectiveMask(entity, s.visible, s.layer);
}

// Works from the tables and hooks rather than the stored layerMask.
bool isRendered(uint32_t entity) {
    const Resolved s = resolve(entity);
    return effectiveMask(entity, s.visible, s.layer) != 0;
}

void destroyAllVisibility() {
    Module& m = module();
    m.hiddenEntities.clear();
    m.explicitLayers.clear();
    m.warmShowAll = false;
}

}  // namespace gl

using namespace gl;

// Records the entity's own flag only, so showing an entity under a hidden parent leaves it hidden
// until the parent is shown.
void setVisible(uint32_t entity, bool visible) {
    if (!entityOr("setVisible", entity)) return;
    if (visible) {
        module().hiddenEntities.erase(entity);
    } else {
        module().hiddenEntities.insert(entity);
    }
    reapply(entity);
}

// Reports the inherited state and ignores warmShowAll, unlike isRendered.
bool isVisible(uint32_t entity) { return resolve(entity).visible; }

void setEntityLayer(uint32_t entity, uint8_t layer) {
    if (!entityOr("setLayer", entity)) return;
    auto& layers = module().explicitLayers;
    auto it = layers.find(entity);
    if (layer != 0) {
        if (it != layers.end() && it->second == layer) return;
        layers[entity] = layer;
    } else {
        // Layer 0 removes the entity's own layer, so it inherits again; with none stored there is
        // nothing to push.
        if (it == layers.end()) return;
        layers.erase(it);
    }
    reapply(entity);
}

uint8_t getEntityLayer(uint32_t entity) { return resolve(entity).layer; }

uint8_t getEntityLayerMask(uint32_t entity) {
    const gfx::EntityRecord* r = entityOr("getEntityLayerMask", entity);
    return r ? r->layerMask : 0;
}

void setVisibleAll(uint32_t scene, bool showAll) {
    Module& m = module();
    gfx::SceneStruct* s = findScene(scene);
    if (!s || !m.engine) return;
    // Must be set before the loop, since effectiveMask reads it while the masks are rebuilt.
    m.warmShowAll = showAll;
    // Loops over a copy, so a placementChanged listener that edits the hidden set cannot
    // invalidate the iteration.
    const std::vector<uint32_t> hidden(m.hiddenEntities.begin(), m.hiddenEntities.end());
    for (uint32_t id : hidden) {
        const gfx::EntityRecord* r = m.engine->entities.get(id);
        // A hidden entity below another hidden one is pushed more than once, with the same result
        // each time.
        if (r && s->entities.contains(id)) applySubtree(id, resolve(r->parent), s);
    }
}
