#pragma once
// The scene core's hooks: the events it raises and the questions it asks of the folders above it.
// The core names no subsystem. frame/hooks.cpp registers every handler before the first engine
// (installHooks), and each list runs in registration order, which that file documents: the
// entity teardown order is the order in which subsystems drop what they keep for an entity.
#include <cstdint>
#include <type_traits>
#include <vector>

namespace gfx {
struct SceneStruct;
struct View;
}  // namespace gfx

namespace gl {

using EntityHook = void (*)(uint32_t entity);
using EntityTest = bool (*)(uint32_t entity);

struct Hooks {
    /// An entity is being destroyed: each subsystem drops what it keeps for it, before the
    /// entity's own records and scene memberships go.
    std::vector<EntityHook> entityDestroyed;
    /// destroyEntity is about to destroy root and its subtree (ids, root included): a subsystem
    /// whose objects outlive their entities says so.
    std::vector<void (*)(uint32_t root, const std::vector<uint32_t>& ids)> subtreeDestroying;
    /// The entity's records are gone (the model instance it rooted is forgotten).
    std::vector<EntityHook> entityForgotten;
    /// The entity's placement or visibility may have changed (also for refused moves).
    std::vector<EntityHook> placementChanged;
    /// A local transform is about to be written by a script call.
    std::vector<EntityHook> transformWritten;
    /// The entity joined another scene with the model it roots.
    std::vector<EntityHook> sceneChanged;
    /// Something keeps the entity from drawing (a hidden level of detail, an empty particle
    /// system): its layer mask is 0 while any test answers true.
    std::vector<EntityTest> drawsNothing;
    /// Whether the entity is a joint of a loaded model's skin (joints win name searches).
    EntityTest isJoint = nullptr;
    /// The world of an entity marked skinWatch was written.
    EntityHook watchedWorldWritten = nullptr;
    /// Whether something outside the renderables draws with the material instance (an
    /// instanced mesh, a terrain).
    std::vector<bool (*)(uint32_t materialInstance)> materialInUse;
    /// A material instance was copied for one renderable (copy keeps source's meaning).
    std::vector<void (*)(uint32_t source, uint32_t copy)> materialCopied;
    /// The entity's renderables' material instances were rebound.
    std::vector<EntityHook> materialsChanged;
    /// Whether baked statics cast real-time shadows changed.
    std::vector<void (*)()> shadowCastersChanged;
    /// The sun's shadow type changed.
    std::vector<void (*)()> sunShadowTypeChanged;
    /// A texture is being destroyed: whatever draws into or reads it lets go.
    std::vector<void (*)(uint32_t texture)> textureDestroyed;
    /// The entities that draw for the entity (a terrain's chunks); empty when it draws itself.
    std::vector<uint32_t> (*drawnBy)(uint32_t entity) = nullptr;
    /// A ground's lightmap page was bound (page, aux, sampler and the uv rectangle).
    void (*groundLightmapBound)(uint32_t entity, uint32_t page, uint32_t aux, uint32_t sampler,
                                const float rect[4]) = nullptr;
    /// How much of the model's animation is thinned out (0 none; level of detail raises it).
    int32_t (*animationLevel)(uint32_t root) = nullptr;
    /// Moves whenever a level animationLevel reports may have changed (never 0).
    uint64_t (*animationLevelVersion)() = nullptr;
    /// Whether the texture is a prefiltered render texture (its environment needs no harmonics).
    bool (*isPrefilteredTexture)(uint32_t texture) = nullptr;
    /// Runs one frame step (time in microseconds): the render path of hosts that draw steps
    /// frames the host has not stepped itself.
    void (*stepFrame)(int64_t timeUs) = nullptr;
    /// A new instance of the model rooted at source; 0 when source roots none.
    uint32_t (*cloneModel)(uint32_t source) = nullptr;
    /// Another owner of the entity takes a render priority (a particle system); false when none.
    bool (*takePriority)(uint32_t entity, uint8_t priority) = nullptr;

    // Scenes and views.
    /// A new scene's view takes the current shadow settings.
    void (*viewCreated)(gfx::View& view) = nullptr;
    /// A new scene takes the current tone mapping.
    void (*sceneCreated)(gfx::SceneStruct& scene) = nullptr;
    /// A scene's camera changed.
    void (*cameraAttached)(gfx::SceneStruct& scene) = nullptr;
    /// The open scene, a viewport or a projection changed: sizes that follow views are refreshed.
    void (*viewsResized)() = nullptr;
    /// A scene was opened or closed.
    void (*openSceneChanged)() = nullptr;
    bool installed = false;
};

/// Calls every hook of the list with the entity, in order.
inline void raise(const std::vector<EntityHook>& list, uint32_t entity) {
    for (EntityHook h : list) h(entity);
}

/// The entities that draw for the entity; empty when it draws itself.
inline std::vector<uint32_t> drawnBy(const Hooks& h, uint32_t entity) {
    return h.drawnBy ? h.drawnBy(entity) : std::vector<uint32_t>{};
}

/// Calls every hook of the list, in order.
template <typename... Args>
inline void raiseAll(const std::vector<void (*)(Args...)>& list, std::type_identity_t<Args>... args) {
    for (auto h : list) h(args...);
}

/// Whether any test of the list answers true for the id.
inline bool anyOf(const std::vector<EntityTest>& list, uint32_t id) {
    for (EntityTest t : list) {
        if (t(id)) return true;
    }
    return false;
}

/// Registers every handler once (frame/hooks.cpp); engine creation and the host's first calls
/// run it.
void installHooks();

}  // namespace gl
