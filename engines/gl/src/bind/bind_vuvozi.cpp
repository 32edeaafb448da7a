// `_vuvozi`: the hand-written rows, in their fixed order, then the generated rows of the tables in
// rows/ (gen_gl_rows.h).
#include <gl/script.h>

#include <gl/cmaterial.h>
#include <gl/cmesh.h>
#include <gl/crender.h>
#include <gl/cscene.h>
#include <gl/frame.h>
#include <gl/gl.h>

#include <core/log.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>
#include <runtime/runtime.h>

#include <gen_gl_rows.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "bind_animators.h"
#include "bind_clips.h"
#include "bind_glb.h"
#include "bind_lights.h"
#include "bind_materials.h"
#include "bind_physics.h"
#include "module.h"
#include "script_refs.h"
#include "glue_calls.h"

namespace {

using jsb::jsc::g_undefined;

constexpr const char* kArError = "AR is the \"ar\" plugin since 2.3: add it to \"plugins\" of app.json";

// Can be null, and so can each of its callbacks, so the callers below test both before a call.
const HostGL* hostGL() { return host()->gl; }

// isGLViewCreated pairs the host's open and close calls: a second open while it is set calls
// nothing. A host with no sceneOpen leaves the flag false, so closeHostScene then skips
// sceneClosed as well.
void callHostSceneOpen() {
    gl::Module& m = gl::module();
    const HostGL* h = hostGL();
    if (h && h->sceneOpen && !m.isGLViewCreated) {
        h->sceneOpen();
        m.isGLViewCreated = true;
    }
}

// Only the host call depends on the flag. The module's own scene is closed on each call, even when
// the host was not told of a view.
void closeHostScene() {
    gl::Module& m = gl::module();
    const HostGL* h = hostGL();
    if (h && h->sceneClosed && m.isGLViewCreated) {
        h->sceneClosed();
        m.isGLViewCreated = false;
    }
    pkgSetSceneOpen(false);
    gl::closeScene();
}

JSValueRef js_closeScene(const jsb::Args&) {
    closeHostScene();
    return g_undefined;
}

JSValueRef js_openScene(const jsb::Args& args) {
    const uint32_t scene = jsb::toUint32(args.ctx, args[0]);
    // An unknown scene id returns before anything is opened or flagged. For a known one the host
    // is called last, once the scene is open on this side.
    if (!gl::sceneOr("openScene", scene)) return g_undefined;
    gl::openScene(scene);
    pkgSetSceneOpen(true);
    callHostSceneOpen();
    return g_undefined;
}

// ---- update hooks: held script values and the native trampolines the step calls

/// Calls a held hook with numbers; an exception (or a held value that is no function) is one
/// error line tagged with the phase; undefined (and null where skipNull) calls nothing.
template <size_t N>
void dispatchHook(const jsb::WorldRef& ref, const char* tag, const double (&numbers)[N], bool skipNull = false) {
    HostEntry entry;
    // Read afresh for each event, so a script that swaps its hook needs no new trampoline. N
    // follows from the braced list passed in: physicsEvent gives 3 numbers, animatorStep 5.
    JSValueRef fn = ref.get();
    if (JSValueIsUndefined(global_ctx, fn) || (skipNull && JSValueIsNull(global_ctx, fn))) return;
    JSValueRef args[N];
    for (size_t i = 0; i < N; ++i) args[i] = JSValueMakeNumber(global_ctx, numbers[i]);
    jsb::callAndDrop(fn, g_undefined, N, args, tag);
}

void earlyUpdateTrampoline(float dt) { dispatchHook(gl::scriptRefs().onEarlyUpdate, "earlyUpdate", {double(dt)}); }
void lateUpdateTrampoline(float dt) { dispatchHook(gl::scriptRefs().onLateUpdate, "lateUpdate", {double(dt)}); }
void fixedUpdateTrampoline(float dt) { dispatchHook(gl::scriptRefs().onFixedUpdate, "fixedUpdate", {double(dt)}); }
void physicsEventTrampoline(uint32_t a, uint32_t b, int32_t kind) {
    dispatchHook(gl::scriptRefs().onPhysicsEvent, "physicsEvent", {double(a), double(b), double(kind)});
}
// The one trampoline with skipNull: null switches this hook off quietly, while null in another
// hook goes on to the call and ends as an error line.
void animatorStepTrampoline(uint32_t animator, int32_t side, float x, float y, float z) {
    dispatchHook(gl::scriptRefs().onAnimatorStep, "animatorStep", {double(animator), double(side), double(x), double(y), double(z)},
                 true);
}

/// Stores a hook (the new value protected before the old one is released).
void store(jsb::WorldRef& slot, JSValueRef value) { slot = jsb::WorldRef(value); }

// setUpdateFuncs takes both trampolines at once, so this setter and setLateUpdate each install the
// pair. The one whose hook is still undefined returns early in dispatchHook.
JSValueRef js_setEarlyUpdate(const jsb::Args& a) {
    setUpdateFuncs(earlyUpdateTrampoline, lateUpdateTrampoline);
    store(gl::scriptRefs().onEarlyUpdate, a[0]);
    return g_undefined;
}
JSValueRef js_setLateUpdate(const jsb::Args& a) {
    setUpdateFuncs(earlyUpdateTrampoline, lateUpdateTrampoline);
    store(gl::scriptRefs().onLateUpdate, a[0]);
    return g_undefined;
}
// Differs from the other setters: anything but a function is stored as undefined and also takes
// the native callback away, so the fixed step has nothing to call.
JSValueRef js_setFixedUpdate(const jsb::Args& a) {
    const bool isFn = jsb::isFunction(a[0]);
    store(gl::scriptRefs().onFixedUpdate, isFn ? a[0] : g_undefined);
    setFixedUpdateFunc(isFn ? fixedUpdateTrampoline : nullptr);
    return g_undefined;
}
JSValueRef js_setOnPhysicsEvent(const jsb::Args& a) {
    gl::setPhysicsEventFunc(physicsEventTrampoline);
    store(gl::scriptRefs().onPhysicsEvent, a[0]);
    return g_undefined;
}
JSValueRef js_setOnAnimatorEvent(const jsb::Args& a) {
    gl::installAnimatorEventHook();
    store(gl::scriptRefs().onAnimatorEvent, a[0]);
    return g_undefined;
}
JSValueRef js_setOnAnimatorStep(const jsb::Args& a) {
    gl::setAnimatorStepFunc(animatorStepTrampoline);
    store(gl::scriptRefs().onAnimatorStep, a[0]);
    return g_undefined;
}

JSValueRef js_backend() { return jsb::makeString("metal", 5); }

JSValueRef js_createEngine(const jsb::Args& args) {
    // Releasing a material or texture passes on just the stored id, so a record kept past its
    // engine would act on whatever the next engine holds under that id. These records are
    // therefore dropped before the engine changes.
    ownedForgetKind(kOwnedMaterial);
    ownedForgetKind(kOwnedTexture);
    const HostGL* h = hostGL();
    if (h && h->createContext) {
        // No GPU here: an engine on a shared context cannot be made.
        gl::teardownEngine();
        pkgPrintf("[vuvozi-gl] ERROR: Filament Engine creation failed (GPU/driver unavailable; shared GL context rejected)\n");
    } else {
        gl::createEngineRecords();
    }
    // Runs on both paths, ahead of the validity check, so the host is called even when the error
    // below is thrown.
    if (h && h->engineCreated) h->engineCreated();
    if (!isEngineValid()) {
        return jsb::throwError(
            "Filament engine could not be created (GPU/driver does not support the shared OpenGL context)");
    }
    gl::initGlbSupportFromHost();
    // Reached only with a valid engine. The global context is stored, not the calling one, because
    // glReleaseWorld compares it with JSContextGetGlobalContext results.
    gl::scriptRefs().engineWorld = JSContextGetGlobalContext(args.ctx);
    return g_undefined;
}

JSValueRef js_attachCameraToAR(const jsb::Args& args) {
    attachCameraToScene(jsb::toUint32(args.ctx, args[0]), jsb::toUint32(args.ctx, args[1]));
    return g_undefined;
}

JSValueRef js_setCastShadowsGlobal(const jsb::Args& args) {
    setCastShadowsGlobal(jsb::toBool(args.ctx, args[0]));
    return g_undefined;
}

JSValueRef js_raycastView(const jsb::Args& args) {
    const float x = static_cast<float>(jsb::toNumber(args.ctx, args[0]));
    const float y = static_cast<float>(jsb::toNumber(args.ctx, args[1]));
    return JSValueMakeNumber(args.ctx, raycastView(x, y));
}

JSValueRef js_traverse(const jsb::Args& args) {
    const uint32_t entity = jsb::toUint32(args.ctx, args[0]);
    // The ids are collected before the script runs: it may change the hierarchy while it is called.
    std::vector<uint32_t> ids;
    gl::collectSubtree(entity, ids);
    jsb::Ref fn(args[1]);
    for (uint32_t id : ids) {
        JSValueRef arg = JSValueMakeNumber(args.ctx, id);
        JSValueRef r = jsb::callIn(args.ctx, fn.get(), g_undefined, 1, &arg);
        // callIn may answer a marker in place of a value; the pending value is then taken and
        // released instead. Either way the result is dropped and the loop goes on to the next id.
        jsb::unprotect(jsb::jsc::isMarker(r) ? jsb::jsc::takePending() : r);
    }
    return g_undefined;
}

JSValueRef js_destroyEntity(const jsb::Args& args) {
    const uint32_t entity = jsb::toUint32(args.ctx, args[0]);
    // Only logged: glEntityFree still runs, so an owned record left for a dead id is marked freed.
    if (!entityExists(entity)) pkgLogf(3, "destroyEntity: entity %u does not exist", entity);
    glEntityFree(entity);
    return g_undefined;
}

JSValueRef js_arError(const jsb::Args&) { return jsb::throwError(kArError); }

JSValueRef js_launchVR(const jsb::Args& args) {
    const HostGL* h = hostGL();
    if (h && h->launchVR) {
        h->launchVR(jsb::toUint32(args.ctx, args[0]), jsb::cellToInt(args.callback(1)), jsb::cellToInt(args.callback(2)));
        return g_undefined;
    }
    // Without host support the third argument receives an error object and nothing is thrown. The
    // object is released only after the call has used it.
    if (jsb::isFunction(args[2])) {
        JSValueRef error = jsb::error("VR is not supported on this device");
        JSValueRef r = jsb::callIn(args.ctx, args[2], g_undefined, 1, &error);
        jsb::unprotect(jsb::jsc::isMarker(r) ? jsb::jsc::takePending() : r);
        jsb::unprotect(error);
    }
    return g_undefined;
}

JSValueRef js_stopVR(const jsb::Args&) {
    const HostGL* h = hostGL();
    if (h && h->stopVR) h->stopVR();
    return g_undefined;
}

JSValueRef js_createGLView(const jsb::Args&) {
    callHostSceneOpen();
    return g_undefined;
}

JSValueRef js_createMediaPlayerTexture(const jsb::Args& args) {
    const HostGL* h = hostGL();
    const int32_t id = h && h->createMediaPlayerTexture ? h->createMediaPlayerTexture(jsb::toUint32(args.ctx, args[0])) : 0;
    return JSValueMakeNumber(args.ctx, id);
}

JSValueRef js_getDisplaySize(const jsb::Args&) {
    const gl::Module& m = gl::module();
    // Each axis is divided by its own density; a density of 0 or less counts as 1, which avoids
    // dividing by zero. A viewport 1170 wide at density 3 gives 390.
    const float dx = m.densityX > 0.0f ? m.densityX : 1.0f;
    const float dy = m.densityY > 0.0f ? m.densityY : 1.0f;
    const float size[2] = {static_cast<float>(m.viewportWidth) / dx, static_cast<float>(m.viewportHeight) / dy};
    return jsb::numbers(size, 2);
}

template <jsb::Body B>
constexpr jsb::Entry row(const char* name, int argc) {
    // The body is a template argument, so each body gets a trampoline of its own. The last field
    // is the getter slot, null for functions; backend fills it instead of the third.
    return {name, argc, jsb::trampoline<B>, nullptr};
}

// Hand-written rows in their fixed order; rows of later modules join at their positions.
const jsb::Entry vuvozi_funcs[] = {
    row<js_closeScene>("closeScene", 0),
    row<js_openScene>("openScene", 1),
    row<js_setEarlyUpdate>("setEarlyUpdate", 1),
    row<js_setLateUpdate>("setLateUpdate", 1),
    row<js_setFixedUpdate>("setFixedUpdate", 1),
    row<gl::js_setNextGlbLightmapped>("setNextGlbLightmapped", 3),
    row<gl::js_glbTriangles>("glbTriangles", 1),
    row<js_setOnPhysicsEvent>("setOnPhysicsEvent", 1),
    {"backend", 0, nullptr, jsb::getterTrampoline<js_backend>},
    row<js_createEngine>("createEngine", 0),
    row<js_attachCameraToAR>("attachCameraToAR", 2),
    row<gl::js_setDefaultIbl>("setDefaultIbl", 3),
    row<js_setCastShadowsGlobal>("setCastShadowsGlobal", 1),
    row<js_traverse>("traverse", 1),
    row<js_raycastView>("raycastView", 2),
    row<js_destroyEntity>("destroyEntity", 1),
    row<gl::js_createTexture>("createTexture", 4),
    row<gl::js_createTextureFromCanvas>("createTextureFromCanvas", 1),
    row<gl::js_builtinMaterial>("builtinMaterial", 1),
    row<gl::js_updateTextureFromCanvas>("updateTextureFromCanvas", 2),
    row<gl::js_createGlb>("createGlb", 3),
    row<gl::js_loadClips>("loadClips", 3),
    row<js_setOnAnimatorEvent>("setOnAnimatorEvent", 1),
    row<js_setOnAnimatorStep>("setOnAnimatorStep", 1),
    row<js_arError>("launchAR", 3),
    row<js_arError>("stopAR", 0),
    row<js_launchVR>("launchVR", 3),
    row<js_stopVR>("stopVR", 0),
    row<js_createGLView>("createGLView", 0),
    row<js_arError>("createARController", 4),
    row<js_arError>("createRootAnchor", 1),
    row<js_arError>("createAnchor", 3),
    row<gl::js_setSceneBackground>("setSceneBackground", 3),
    row<js_createMediaPlayerTexture>("createMediaPlayerTexture", 1),
    row<js_getDisplaySize>("getDisplaySize", 0),
    row<gl::js_warmRender>("warmRender", 2),
    row<gl::js_precompileShaders>("precompileShaders", 2),
    row<gl::js_captureImage>("captureImage", 3),
    row<gl::js_readRenderTexturePixels>("readRenderTexturePixels", 7),
};

// The casts here and in the release functions rely on these kinds being used only for IdOwned
// records.
bool entityOwned(Owned* record) { return entityIsOwned(static_cast<IdOwned*>(record)->id); }
// Does not call ownedFreed itself: glEntityFree marks the record of this entity and of each
// descendant, so a call here would be a second one for the same record.
void releaseEntity(Owned* record) { glEntityFree(static_cast<IdOwned*>(record)->id); }

void releaseMaterialInstance(Owned* record) {
    destroyMaterialInstance(static_cast<IdOwned*>(record)->id);
    ownedFreed(record);
}
void releaseTexture(Owned* record) {
    destroyTexture(static_cast<IdOwned*>(record)->id);
    ownedFreed(record);
}
void releaseRenderView(Owned* record) {
    destroyRenderView(static_cast<IdOwned*>(record)->id);
    ownedFreed(record);
}

}  // namespace

void glRegisterKinds() {
    ownedRegisterKind(kOwnedMaterial, OwnedOps{.name = "material instance", .release = releaseMaterialInstance});
    ownedRegisterKind(kOwnedTexture, OwnedOps{.name = "texture", .release = releaseTexture});
    ownedRegisterKind(kOwnedEntity,
                      OwnedOps{.name = "entity",
                               .isOwned = entityOwned,
                               .release = releaseEntity,
                               .describe = [](Owned* r) { return "entity " + std::to_string(static_cast<IdOwned*>(r)->id); },
                               .heldWhile = "it is in a scene or has a parent",
                               .freeWith = "_vuvozi.destroyEntity(id)"});
    ownedRegisterKind(kOwnedRenderView, OwnedOps{.name = "render view", .release = releaseRenderView});
}

void glReleaseWorld(JSContextRef ctx) {
    gl::ScriptRefs& r = gl::scriptRefs();
    if (!ctx) return;
    JSContextRef world = JSContextGetGlobalContext(ctx);
    // Removed before the search below, so a world that is going away while still current cannot be
    // picked as the engine's next holder.
    std::erase(r.scriptWorlds, world);
    // An engine a later world made has replaced this world's already.
    if (!gl::module().engine || r.engineWorld != world) return;
    // A current world that can reach the engine takes it over; one that cannot (a start-up world
    // that never read `_vuvozi`) leaves nothing that could use it.
    JSContextRef current = JSContextGetGlobalContext(global_ctx);
    if (std::find(r.scriptWorlds.begin(), r.scriptWorlds.end(), current) != r.scriptWorlds.end()) {
        r.engineWorld = current;
        return;
    }
    closeHostScene();
    destroyEngine();
    r.engineWorld = nullptr;
}

// Has to match what vuvoziGLHandler installs: the hand-written table plus the generated one.
size_t vuvoziRowCount() { return std::size(vuvozi_funcs) + _gen_gl_entries_count; }

JSValueRef vuvoziGLHandler() {
    std::vector<JSContextRef>& worlds = gl::scriptRefs().scriptWorlds;
    JSContextRef world = JSContextGetGlobalContext(global_ctx);
    // A world is listed once however often it asks, though each call builds a new object.
    if (std::find(worlds.begin(), worlds.end(), world) == worlds.end()) worlds.push_back(world);
    JSValueRef object = jsb::newObject();
    jsb::install(object, vuvozi_funcs);
    jsb::install(object, _gen_gl_entries, _gen_gl_entries_count);
    return object;
}

void glEntityFree(uint32_t entity) {
    gl::Module& m = gl::module();
    // Taken before destruction, as it decides both whether destroyEntity runs and whether the
    // freed ids are announced. For a dead id only leftover owned records are marked.
    const bool existed = entityExists(entity);
    m.subtreeIds.clear();
    m.subtreeIds.push_back(entity);
    // The ids must be gathered while the hierarchy still stands; after destroyEntity there are no
    // child links to follow.
    gl::collectSubtree(entity, m.subtreeIds);
    std::vector<uint32_t> ids;
    // Swapped into a local because destroying raises hooks, and a nested call would refill the
    // module's list during this one.
    ids.swap(m.subtreeIds);
    if (existed) destroyEntity(entity);
    std::vector<double> freed;
    freed.reserve(ids.size());
    for (uint32_t id : ids) {
        if (IdOwned* record = ownedFind(kOwnedEntity, id)) ownedFreed(record);
        freed.push_back(id);
    }
    // One announcement covers the whole subtree: freeing 5 with children 6 and 7 reports three ids
    // in a single call.
    if (existed) ownedEmitFreed(kOwnedEntity, freed);
}

// Opens the scene as js_openScene does, but neither calls the host's sceneOpen nor touches
// isGLViewCreated. An unknown scene changes nothing.
void glDestPresent(uint32_t sceneIndex) {
    if (!gl::sceneOr("glDestPresent", sceneIndex)) return;
    gl::openScene(sceneIndex);
    pkgSetSceneOpen(true);
}

// Leaves out gl::closeScene, unlike glDestClose, so a pause does not close the module's scene.
void glDestPause() { pkgSetSceneOpen(false); }

void glDestClose() {
    pkgSetSceneOpen(false);
    gl::closeScene();
    // Cleared before the host is called, so a closeScene made from inside sceneClosed does not
    // call the host again. Unlike closeHostScene, this path ignores what the flag said.
    gl::module().isGLViewCreated = false;
    const HostGL* h = hostGL();
    if (h && h->sceneClosed) h->sceneClosed();
}
