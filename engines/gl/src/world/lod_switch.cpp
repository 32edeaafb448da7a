// Level switching: hiding the levels not shown, cross-fading foliage, holding renderables out of
// their scene and deciding instance-batch membership.
#include "lod.h"

#include <gl/clights.h>

#include <algorithm>

#include "module.h"
#include "glue_calls.h"

namespace gl::lod {

namespace {

// Carries out the level choices made elsewhere: it shows one mesh level, cross-fades two for
// plants, and decides whether a renderable is drawn from the scene, by a batch or not at all.
// applyMeshLevel changes visibility and starts fades, batchUpdate settles batch membership, and
// syncLevels then makes the scene's entity set agree with both. The synced flag ties them
// together: whatever changes the shown level or the batches clears it, and syncLevels sets it
// again. Renderables taken out of a scene are kept in state().detached with the scene's id, so
// that they can be put back.
gfx::Renderable* renderableOf(uint32_t e) {
    gfx::Engine* en = module().engine.get();
    if (!en) return nullptr;
    auto it = en->renderables.find(e);
    return it == en->renderables.end() ? nullptr : &it->second;
}

/// The signed cross-fade share: + fading in, - fading out, 0 none.
void setFade(uint32_t e, float value) { setLodFade(e, value); }

void show(uint32_t e, bool shown) {
    State& st = state();
    // The layer mask is reapplied only if the hidden set really changed, so repeated calls with
    // the same value cost little.
    if (shown ? st.hidden.erase(e) > 0 : st.hidden.insert(e)) applyLayerMask(e);
}

bool validLevel(const Group& g, int level) { return level >= 0 && static_cast<size_t>(level) < g.levels.size(); }

void holdOut(uint32_t e, gfx::SceneStruct* scene) {
    // Recorded only if the renderable was in the scene, so one that was not there is not put in
    // later by syncLevels.
    if (scene->entities.erase(e)) state().detached[e] = scene->id;
}

/// Shows or hides one renderable, binding its skin while shown; true when a skin was bound.
bool showLevelRenderable(const Group& g, const Renderable& lr, bool shown) {
    show(lr.entity, shown);
    if (lr.skin < 0) return false;
    if (shown) {
        glbAttachSkin(g.root, lr.skin, lr.entity);
    } else {
        glbDetachSkin(g.root, lr.skin, lr.entity);
    }
    return shown;
}

// The caller must clear g.synced afterwards, as batchUpdate does through its changed flag, so that
// syncLevels can return the renderable to the scene.
void leaveBatch(Renderable& lr, Group& g) {
    lodbatch::leave(lr.batch, lr.entity);
    lr.batch = nullptr;
    state().batchOwner.erase(lr.entity);
    if (g.batchedCount > 0) --g.batchedCount;
}

}  // namespace

void applyFirstLevel(Group& g) {
    bool attached = false;
    for (size_t i = 0; i < g.levels.size(); ++i) {
        for (const Renderable& lr : g.levels[i]) attached |= showLevelRenderable(g, lr, i == 0);
    }
    g.meshLevel = 0;
    g.applied = true;
    g.synced = false;
    // Done once after the loops, and only if a skin was bound, rather than for each renderable.
    if (attached) glbUpdateBoneMatrices(g.root);
}

void finishFade(Group& g) {
    // A negative fadeFrom means no fade is running, so the function may be called freely before
    // any switch.
    if (g.fadeFrom < 0) return;
    if (validLevel(g, g.fadeFrom)) {
        for (const Renderable& lr : g.levels[g.fadeFrom]) {
            // Renderables that no longer exist are passed over.
            if (!renderableOf(lr.entity)) continue;
            setFade(lr.entity, 0.0f);
            showLevelRenderable(g, lr, false);
        }
    }
    if (validLevel(g, g.meshLevel)) {
        for (const Renderable& lr : g.levels[g.meshLevel]) setFade(lr.entity, 0.0f);
    }
    g.fadeFrom = -1;
    g.fadeT = 0.0f;
    auto& f = state().fading;
    // The last root fills the gap, so the list keeps no order, and a loop over it must not advance
    // after this call.
    if (auto it = std::find(f.begin(), f.end(), g.root); it != f.end()) {
        *it = f.back();
        f.pop_back();
    }
}

void fadeShares(Group& g) {
    // The floor of 1/255 keeps a fade that has just begun from having share 0, which would mean no
    // fade at all.
    const float t = std::clamp(g.fadeT, 1.0f / 255.0f, 1.0f);
    if (validLevel(g, g.meshLevel)) {
        for (const Renderable& lr : g.levels[g.meshLevel]) setFade(lr.entity, t);
    }
    if (validLevel(g, g.fadeFrom)) {
        for (const Renderable& lr : g.levels[g.fadeFrom]) setFade(lr.entity, -t);
    }
}

void applyMeshLevel(Group& g, int level, gfx::SceneStruct* scene) {
    State& st = state();
    // Only plants already showing a valid level fade. A first switch, or one made while the group
    // is held out, happens at once.
    const bool fade = st.fadeOn && g.plant && g.applied && !g.detached && level != g.meshLevel &&
                      validLevel(g, g.meshLevel);
    if (fade) {
        // Turning back in mid-fade mirrors the progress: going from level 0 to 1 at 0.3 and back
        // again continues at 0.7 with 1 now fading out, so nothing jumps. A switch to a third
        // level ends the old fade first, since only two levels can blend.
        if (g.fadeFrom == level) {
            g.fadeT = 1.0f - g.fadeT;
        } else {
            finishFade(g);
            g.fadeT = 0.0f;
        }
        g.fadeFrom = g.meshLevel;
        if (std::find(st.fading.begin(), st.fading.end(), g.root) == st.fading.end()) st.fading.push_back(g.root);
    } else {
        finishFade(g);
    }
    bool attached = false;
    for (size_t i = 0; i < g.levels.size(); ++i) {
        const bool shown = static_cast<int>(i) == level || static_cast<int>(i) == g.fadeFrom;
        for (const Renderable& lr : g.levels[i]) {
            if (renderableOf(lr.entity)) attached |= showLevelRenderable(g, lr, shown);
        }
    }
    // Must be set before syncLevels and fadeShares, which both read it to tell the incoming level
    // from the outgoing one.
    g.meshLevel = level;
    g.applied = true;
    g.synced = false;
    syncLevels(g, scene);
    if (g.fadeFrom >= 0) fadeShares(g);
    if (attached) glbUpdateBoneMatrices(g.root);
}

void syncLevels(Group& g, gfx::SceneStruct* scene) {
    // Returning early leaves synced as it was, so a later call can still do the work once there is
    // a scene and the group is attached.
    if (!scene || g.detached) return;
    State& st = state();
    const bool keepAll = !st.settings.detachLevels || abHolds("lod_levels");
    for (size_t i = 0; i < g.levels.size(); ++i) {
        const bool kept = keepAll || static_cast<int>(i) == g.meshLevel || static_cast<int>(i) == g.fadeFrom;
        for (const Renderable& lr : g.levels[i]) {
            // A batched renderable is held out even on the shown level, because its batch draws it
            // and leaving it in the scene would draw it twice.
            if (kept && !lr.batch) {
                auto it = st.detached.find(lr.entity);
                if (it == st.detached.end()) continue;
                // The renderable goes back to the scene it came from, which need not be the one
                // passed in. If that scene no longer exists, the record is dropped all the same.
                if (gfx::SceneStruct* back = findScene(it->second)) back->entities.insert(lr.entity);
                st.detached.erase(it);
            } else {
                holdOut(lr.entity, scene);
            }
        }
    }
    g.synced = true;
}

// Call it only when the state really changes: the cell's attached count moves with each call, and
// walkCells skips whole cells on the strength of that count.
void setDetached(Group& g, bool detached, gfx::SceneStruct* scene) {
    if (!scene) return;
    State& st = state();
    if (detached) {
        finishFade(g);
        for (const auto& level : g.levels) {
            for (const Renderable& lr : level) holdOut(lr.entity, scene);
        }
    }
    if (g.cellKey != kNoCell) {
        if (Cell* found = st.cells.find(g.cellKey)) {
            Cell& c = *found;
            if (detached) {
                if (c.attached > 0) --c.attached;
            } else {
                ++c.attached;
            }
        }
    }
    // Set before syncLevels, which does nothing for a group still marked as detached.
    g.detached = detached;
    if (!detached) syncLevels(g, scene);
}

void batchUpdate(Group& g, uint32_t root, gfx::SceneStruct* scene) {
    // batchable is -1 while unknown, 0 when no renderable has a usable signature and 1 otherwise,
    // so hopeless groups cost a single test from then on.
    if (g.batchable == 0) return;
    State& st = state();
    // Batches take only settled, static groups. Passing a null scene is the way to force every
    // member out.
    const bool mustLeave = !scene || g.skinned || g.anchored || g.mover || g.asleep || g.detachedInView ||
                           g.boundsEmpty || g.fadeFrom >= 0 || g.forcedMesh >= 0 || g.cellKey == kNoCell;
    bool any = false, changed = false;
    for (size_t i = 0; i < g.levels.size(); ++i) {
        for (Renderable& lr : g.levels[i]) {
            // 0 means not worked out yet. Skinned renderables get kNoSignature and are thereby
            // kept out of batches.
            if (lr.signature == 0) lr.signature = lr.skin >= 0 ? kNoSignature : lodbatch::signatureOf(root, lr.entity);
            const bool valid = lr.signature != kNoSignature;
            any |= valid;
            bool may = valid && !mustLeave && static_cast<int>(i) == g.meshLevel;
            if (may) {
                const bool impostor = lodbatch::kindOf(lr.signature) == lodbatch::Kind::Impostor;
                may = !abHolds(impostor ? "impostor_batch" : "static_batch");
            }
            if (!may) {
                if (lr.batch) {
                    leaveBatch(lr, g);
                    changed = true;
                }
                continue;
            }
            bool join = false, leave = false;
            // A renderable may join if it is in this scene or was held out of this same one, as
            // batched members are. One that is in neither place must not be drawn, so it leaves
            // its batch.
            if (scene->entities.contains(lr.entity)) {
                join = !lr.batch;
            } else if (auto it = st.detached.find(lr.entity); it != st.detached.end()) {
                if (it->second == scene->id) {
                    join = !lr.batch;
                } else {
                    leave = lr.batch != nullptr;
                }
            } else {
                leave = lr.batch != nullptr;
            }
            if (join) {
                lr.batch = lodbatch::join(lr.signature, g.center.x, g.center.z, lr.entity);
                // A refused join leaves the renderable unbatched, and the scene goes on drawing
                // it.
                if (!lr.batch) continue;
                st.batchOwner[lr.entity] = root;
                ++g.batchedCount;
                changed = true;
            } else if (leave) {
                leaveBatch(lr, g);
                changed = true;
            }
        }
    }
    if (g.batchable < 0) g.batchable = any ? 1 : 0;
    if (changed) g.synced = false;
}

}  // namespace gl::lod
