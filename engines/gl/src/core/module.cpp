#include "module.h"

#include <gl/frame.h>

#include <core/log.h>

#include <cstdlib>


namespace gl {

namespace {
NeighbourTrace g_neighbourTrace = nullptr;
}  // namespace

Module& module() {
    static Module m;
    return m;
}

void setNeighbourTrace(NeighbourTrace trace) { g_neighbourTrace = trace; }
void traceNeighbour(const char* fn, uint32_t entity, float value) {
    if (g_neighbourTrace) g_neighbourTrace(fn, entity, value);
}

bool depthEffectsOn() {
    Module& m = module();
    if (m.depthEffects < 0) {
        // Read here (again after a reset to -1): on unless set to a value whose leading integer is 0 (or no integer).
        const char* env = envText("VUVOZI_SOFT_PARTICLES");
        m.depthEffects = env == nullptr || std::atoi(env) != 0 ? 1 : 0;
    }
    return m.depthEffects != 0;
}

gfx::Engine* engineOr(const char* fn) {
    gfx::Engine* e = module().engine.get();
    if (!e) pkgLogf(3, "%s: no engine (createEngine comes first)", fn);
    return e;
}

gfx::EntityRecord* entityOr(const char* fn, uint32_t entity) {
    gfx::Engine* e = module().engine.get();
    gfx::EntityRecord* r = e ? e->entities.get(entity) : nullptr;
    if (!r) pkgLogf(3, "%s: entity %u does not exist", fn, entity);
    return r;
}

gfx::SceneStruct* findScene(uint32_t scene) {
    auto& scenes = module().scenes;
    return scene < scenes.size() ? scenes[scene].get() : nullptr;
}

gfx::SceneStruct* sceneOr(const char* fn, uint32_t scene) {
    gfx::SceneStruct* s = findScene(scene);
    if (!s) pkgLogf(3, "%s: scene %u does not exist", fn, scene);
    return s;
}

gfx::SceneStruct* getScene(uint32_t entity) {
    Module& m = module();
    const gfx::EntityRecord* r = m.engine ? m.engine->entities.get(entity) : nullptr;
    if (!r || r->scenes.empty()) return &m.nullScene;
    gfx::SceneStruct* s = findScene(r->scenes.front());
    return s ? s : &m.nullScene;
}

void collectSubtree(uint32_t entity, std::vector<uint32_t>& out) {
    gfx::Engine* e = module().engine.get();
    const gfx::EntityRecord* root = e ? e->entities.get(entity) : nullptr;
    if (!root) return;
    // Iterative pre-order: a stack of children pushed in reverse so the first child pops first.
    std::vector<uint32_t> stack(root->children.rbegin(), root->children.rend());
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        out.push_back(id);
        const gfx::EntityRecord* r = e->entities.get(id);
        if (r) stack.insert(stack.end(), r->children.rbegin(), r->children.rend());
    }
}

void updateWorld(uint32_t entity) {
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    gfx::EntityRecord* root = e ? e->entities.get(entity) : nullptr;
    if (!root) return;
    const gfx::EntityRecord* parent = e->entities.get(root->parent);
    root->world = parent ? parent->world.get() * root->local.get() : root->local.get();
    if (root->skinWatch && m.hooks.watchedWorldWritten) m.hooks.watchedWorldWritten(entity);
    if (root->children.empty()) return;
    // Records stay where they are while worlds are written, so each child carries its parent's.
    auto& stack = m.worldStack;
    stack.clear();
    for (uint32_t c : root->children) stack.push_back({c, &root->world.get()});
    while (!stack.empty()) {
        const auto [id, parentWorld] = stack.back();
        stack.pop_back();
        gfx::EntityRecord* r = e->entities.get(id);
        if (!r) continue;
        r->world = *parentWorld * r->local.get();
        if (r->skinWatch && m.hooks.watchedWorldWritten) m.hooks.watchedWorldWritten(id);
        for (uint32_t c : r->children) stack.push_back({c, &r->world.get()});
    }
}

}  // namespace gl

// The frame record's hook and delta, read by the physics step and the render path below the
// frame step that fills them.
void setFixedUpdateFunc(GlUpdateFunc fixed) { gl::module().frame.fixed = fixed; }
bool hasFixedUpdate(void) { return gl::module().frame.fixed != nullptr; }
void dispatchFixedUpdate(float stepSeconds) {
    if (GlUpdateFunc f = gl::module().frame.fixed) f(stepSeconds);
}
float getFrameDeltaSeconds(void) { return gl::module().frame.frameDeltaSeconds; }
