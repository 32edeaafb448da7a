// `_vuvozi2d`: the hand-written entries in their fixed order, then the generated rows of rows/;
// the script functions the engine calls back (update list, early and late update, animation
// events, pointer), first-use initialisation, owned kind 5, the view-destination hooks, the
// per-world shutdown and the frame driver of hosts that step 2D frames themselves.
#include <c2d/script.h>

#include <c2d/c2d.h>
#include <canvas/canvas_script.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>
#include <vuvozi/host.gen.h>

#include <gen_2d_rows.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bind_2d_rows.h"
#include "engine.h"
#include "text.h"

namespace {

using jsb::jsc::g_undefined;

constexpr const char* kCallbackTag = "_vuvozi2d callback";
constexpr const char* kTextureTag = "_vuvozi2d createTexture";

// Script functions held for the engine; each goes with the world it came from.
jsb::WorldRef g_onEarlyUpdate;
jsb::WorldRef g_onLateUpdate;
jsb::WorldRef g_onAnimEvent;
jsb::WorldRef g_onPhysicsEvent;
jsb::WorldRef g_onPointer;
/// The slots a world swap empties.
jsb::WorldRef* const kSlots[] = {&g_onEarlyUpdate, &g_onLateUpdate, &g_onAnimEvent, &g_onPhysicsEvent, &g_onPointer};
std::vector<jsb::WorldRef> g_onUpdate;  // the update list, in call order; may repeat a function

bool g_scene2dOpen = false;
double g_lastNow = 0.0;
bool g_c2dInited = false;
bool g_c2dCallbacksWired = false;

const Host2DHooks* host2d() { return host()->hooks2d; }

/// The engine is initialised once per process, by the host's hook when it gives one.
void ensureInited() {
    if (g_c2dInited) return;
    g_c2dInited = true;
    const Host2DHooks* h = host2d();
    if (h && h->init) h->init();
    else c2dInit();
}

bool isEmptySlot(JSValueRef fn) { return JSValueIsUndefined(global_ctx, fn) || JSValueIsNull(global_ctx, fn); }

/// Calls a held script function with numbers; undefined and null call nothing.
template <size_t N>
void callSlot(const jsb::WorldRef& slot, const double (&values)[N]) {
    JSValueRef fn = slot.get();
    if (isEmptySlot(fn)) return;
    JSValueRef args[N];
    for (size_t i = 0; i < N; ++i) args[i] = JSValueMakeNumber(global_ctx, values[i]);
    jsb::callAndDrop(fn, g_undefined, N, args, kCallbackTag);
}

void trampEarly(float dt) { callSlot(g_onEarlyUpdate, {double(dt)}); }
void trampLate(float dt) { callSlot(g_onLateUpdate, {double(dt)}); }

/// One animation event as a fresh {entityId, clipId, type} object.
void trampAnim(int32_t entity, int32_t clip, int32_t type) {
    JSValueRef fn = g_onAnimEvent.get();
    if (isEmptySlot(fn)) return;
    JSValueRef event = jsb::newObject();
    jsb::set(event, "entityId", JSValueMakeNumber(global_ctx, entity));
    jsb::set(event, "clipId", JSValueMakeNumber(global_ctx, clip));
    jsb::set(event, "type", JSValueMakeNumber(global_ctx, type));
    jsb::callAndDrop(fn, g_undefined, 1, &event, kCallbackTag);
    jsb::unprotect(event);
}

/// One physics event as eight numbers: entities, kind, point, normal, speed.
void trampPhysics(int32_t a, int32_t b, int32_t kind, float x, float y, float nx, float ny, float speed) {
    callSlot(g_onPhysicsEvent, {double(a), double(b), double(kind), x, y, nx, ny, speed});
}

void wireCallbacks() {
    if (g_c2dCallbacksWired) return;
    g_c2dCallbacksWired = true;
    c2dSetUpdateCallbacks(trampEarly, trampLate);
    c2dSetAnimEventCallback(trampAnim);
    c2dSetPhysicsEventCallback(trampPhysics);
}

/// Shows a scene: the steps openScene and c2dDestPresent share.
void presentScene(int32_t scene) {
    ensureInited();
    wireCallbacks();
    c2dOpenScene(scene);
    g_scene2dOpen = true;
    g_lastNow = 0.0;
}

JSValueRef js_closeScene(const jsb::Args&) {
    c2dDestClose();
    return g_undefined;
}

JSValueRef js_openScene(const jsb::Args& args) {
    const uint32_t scene = jsb::toUint32(args.ctx, args[0]);
    presentScene(int32_t(scene));
    const Host2DHooks* h = host2d();
    if (h && h->sceneOpen) h->sceneOpen(scene);
    return g_undefined;
}

JSValueRef js_backend() { return jsb::makeString("sokol", 5); }

JSValueRef js_onUpdate(const jsb::Args& args) {
    g_onUpdate.emplace_back(args[0]);
    return g_undefined;
}

/// Removes the first entry that is the very same object; other values remove nothing.
JSValueRef js_offUpdate(const jsb::Args& args) {
    JSValueRef fn = args[0];
    if (!JSValueIsObject(args.ctx, fn)) return g_undefined;
    auto it = std::find_if(g_onUpdate.begin(), g_onUpdate.end(),
                           [&](const jsb::WorldRef& r) { return JSValueIsStrictEqual(args.ctx, r.get(), fn); });
    if (it != g_onUpdate.end()) g_onUpdate.erase(it);
    return g_undefined;
}

JSValueRef js_setEarlyUpdate(const jsb::Args& args) {
    wireCallbacks();
    g_onEarlyUpdate = jsb::WorldRef(args[0]);
    return g_undefined;
}

JSValueRef js_setLateUpdate(const jsb::Args& args) {
    wireCallbacks();
    g_onLateUpdate = jsb::WorldRef(args[0]);
    return g_undefined;
}

JSValueRef js_setOnAnimEvent(const jsb::Args& args) {
    wireCallbacks();
    g_onAnimEvent = jsb::WorldRef(args[0]);
    return g_undefined;
}

JSValueRef js_setOnPhysicsEvent(const jsb::Args& args) {
    wireCallbacks();
    g_onPhysicsEvent = jsb::WorldRef(args[0]);
    return g_undefined;
}

JSValueRef js_setOnPointer(const jsb::Args& args) {
    g_onPointer = jsb::WorldRef(args[0]);
    return g_undefined;
}

JSValueRef js_destroyEntity(const jsb::Args& args) {
    entity2dFree(jsb::toUint32(args.ctx, args[0]));
    return g_undefined;
}

/// A heap copy of the bytes of the fetch buffer named by the first argument (null when there is
/// none); the caller frees it.
uint8_t* fetchedBytes(const jsb::Args& args, size_t& length) {
    const HostFetch* fetch = host()->fetch;
    length = 0;
    if (args.count < 1 || !fetch || !fetch->buffer) return nullptr;
    return fetch->buffer(int32_t(jsb::toUint32(args.ctx, args[0])), false, &length);
}

/// Calls a callback argument of createTexture (a missing one fails like any value that is no
/// function, and the failure is logged under the entry's tag).
void answer(JSValueRef fn, size_t count, const JSValueRef* values) { jsb::callAndDrop(fn, g_undefined, count, values, kTextureTag); }

JSValueRef js_createTexture(const jsb::Args& args) {
    ensureInited();
    JSValueRef onComplete = args[1], onError = args[2];
    size_t length = 0;
    uint8_t* bytes = fetchedBytes(args, length);
    if (bytes && length > 0) {
        const bool mipmaps = args.count >= 4 && !JSValueIsUndefined(args.ctx, args[3]) &&
                             !JSValueIsNull(args.ctx, args[3]) && jsb::toBool(args.ctx, args[3]);
        // Byte counts beyond the engine's int32 length are no image it could take.
        const int32_t texture = length <= size_t(INT32_MAX) ? c2dCreateTexture(bytes, int32_t(length), mipmaps) : 0;
        free(bytes);
        if (texture != 0) {
            noteWorldTexture(texture);
            const JSValueRef values[3] = {JSValueMakeNumber(args.ctx, texture),
                                          JSValueMakeNumber(args.ctx, c2dGetTextureWidth(texture)),
                                          JSValueMakeNumber(args.ctx, c2dGetTextureHeight(texture))};
            answer(onComplete, 3, values);
        } else {
            JSValueRef message = jsb::makeString("vuvozi-2d: texture decode failed");
            answer(onError, 1, &message);
            jsb::unprotect(message);
        }
        return g_undefined;
    }
    free(bytes);
    JSValueRef message = jsb::makeString("vuvozi-2d: no data for texture systemId");
    answer(onError, 1, &message);
    jsb::unprotect(message);
    return g_undefined;
}

/// createFont(bufferId, onComplete, onError): a font from a fetch buffer's bytes, answered before
/// it returns; the engine is not initialised for it.
JSValueRef js_createFont(const jsb::Args& args) {
    constexpr const char* kFontTag = "_vuvozi2d createFont";
    JSValueRef onComplete = args[1], onError = args[2];
    size_t length = 0;
    uint8_t* bytes = fetchedBytes(args, length);
    const char* failure = "vuvozi-2d: no data for font systemId";
    if (bytes && length > 0) {
        const int32_t font = length <= size_t(INT32_MAX) ? c2dCreateFont(bytes, int32_t(length)) : 0;
        free(bytes);
        if (font != 0) {
            c2d::fontSetOwner(font, JSContextGetGlobalContext(args.ctx));
            JSValueRef id = JSValueMakeNumber(args.ctx, font);
            jsb::callAndDrop(onComplete, g_undefined, 1, &id, kFontTag);
            return g_undefined;
        }
        failure = "vuvozi-2d: not a TTF/OTF font";
    } else {
        free(bytes);
    }
    JSValueRef message = jsb::makeString(failure);
    jsb::callAndDrop(onError, g_undefined, 1, &message, kFontTag);
    jsb::unprotect(message);
    return g_undefined;
}

JSValueRef js_createTextureFromCanvas(const jsb::Args& args) {
    int32_t width = 0, height = 0;
    uint8_t* pixels = canvasGetPixels(int32_t(jsb::toUint32(args.ctx, args[0])), &width, &height);
    int32_t texture = 0;
    if (pixels && width > 0 && height > 0) {
        ensureInited();
        texture = c2dCreateTextureFromRGBA(pixels, width, height);
        noteWorldTexture(texture);
    }
    free(pixels);
    return JSValueMakeNumber(args.ctx, texture);
}

JSValueRef js_updateTextureFromCanvas(const jsb::Args& args) {
    const int32_t texture = int32_t(jsb::toUint32(args.ctx, args[0]));
    int32_t width = 0, height = 0;
    uint8_t* pixels = canvasGetPixels(int32_t(jsb::toUint32(args.ctx, args[1])), &width, &height);
    if (pixels && width > 0 && height > 0) c2dUpdateTextureFromRGBA(texture, pixels, width, height);
    free(pixels);
    return g_undefined;
}

template <jsb::Body B>
constexpr jsb::Entry row(const char* name, int argc) {
    return {name, argc, jsb::trampoline<B>, nullptr};
}

// Hand-written entries in their fixed order; entries of the engine's later parts join at theirs.
const jsb::Entry vuvozi2d_funcs[] = {
    row<js_closeScene>("closeScene", 0),
    row<js_openScene>("openScene", 1),
    {"backend", 0, nullptr, jsb::getterTrampoline<js_backend>},
    row<js_onUpdate>("onUpdate", 1),
    row<js_offUpdate>("offUpdate", 1),
    row<js_setEarlyUpdate>("setEarlyUpdate", 1),
    row<js_setLateUpdate>("setLateUpdate", 1),
    row<js_setOnAnimEvent>("setOnAnimEvent", 1),
    row<js_setOnPhysicsEvent>("setOnPhysicsEvent", 1),
    row<js_setOnPointer>("setOnPointer", 1),
    row<js_destroyEntity>("destroyEntity", 1),
    row<js_createTexture>("createTexture", 4),
    row<js_createFont>("createFont", 3),
    row<js_createTextureFromCanvas>("createTextureFromCanvas", 1),
    row<js_updateTextureFromCanvas>("updateTextureFromCanvas", 2),
};

bool entity2dIsOwned(Owned* record) { return c2dEntityIsOwned(int32_t(static_cast<IdOwned*>(record)->id)); }
void entity2dRelease(Owned* record) { entity2dFree(static_cast<IdOwned*>(record)->id); }

}  // namespace

void entity2dFree(uint32_t id) {
    // The ids are collected first: the destroy takes the subtree with it.
    std::vector<double> freed;
    std::vector<int32_t> stack{int32_t(id)};
    while (!stack.empty()) {
        const int32_t e = stack.back();
        stack.pop_back();
        freed.push_back(double(uint32_t(e)));
        for (int32_t i = c2dGetChildCount(e); i-- > 0;)
            if (const int32_t child = c2dGetChild(e, i)) stack.push_back(child);
    }
    c2dDestroyEntity(int32_t(id));
    for (double e : freed)
        if (IdOwned* record = ownedFind(kOwnedEntity2d, uint32_t(e))) ownedFreed(record);
    ownedEmitFreed(kOwnedEntity2d, freed);
}

void c2dRegisterKinds() {
    ownedRegisterKind(kOwnedEntity2d,
                      OwnedOps{.name = "2D entity",
                               .isOwned = entity2dIsOwned,
                               .release = entity2dRelease,
                               .describe = [](Owned* r) { return "entity " + std::to_string(static_cast<IdOwned*>(r)->id); },
                               .heldWhile = "it is in a scene or has a parent",
                               .freeWith = "_vuvozi2d.destroyEntity(id)"});
}

JSValueRef vuvozi2dHandler() {
    c2d::fontsSetWorldSource([]() -> const void* { return global_ctx; });
    JSValueRef object = jsb::newObject();
    jsb::install(object, vuvozi2d_funcs);
    jsb::install(object, _gen_2d_entries, _gen_2d_entries_count);
    return object;
}

void scene2dShutdownWorld() {
    for (jsb::WorldRef* slot : kSlots) *slot = jsb::WorldRef();
    while (!g_onUpdate.empty()) g_onUpdate.pop_back();
    g_scene2dOpen = false;
    g_lastNow = 0.0;
    const std::vector<std::pair<int32_t, uint32_t>> made = takeWorldEntities();
    if (g_c2dInited) {
        c2dCloseScene();
        for (double id : ownedForgetKind(kOwnedEntity2d)) c2dDestroyEntity(int32_t(uint32_t(id)));
    }
    // Entities made without the engine started (createEntity needs no scene) go too. Only those
    // still alive as the entities the world made: a freed id may name a newer one.
    for (const auto& [id, serial] : made) {
        const c2d::Entity2D* e = c2d::liveEntity(id);
        if (e && e->serial == serial) c2dDestroyEntity(id);
    }
    destroyWorldScenesAndTextures();
    // Last: the destroys above queue the contact ends of the bodies they removed.
    c2dDropEvents();
}

void scene2dReleaseWorld(JSContextRef ctx) {
    if (!ctx) return;
    const JSGlobalContextRef world = JSContextGetGlobalContext(ctx);
    if (world != global_ctx) c2d::fontsReleaseOwner(world);
}

extern "C" {

void c2dDestPresent(int32_t sceneId) { presentScene(sceneId); }

void c2dDestPause(void) { g_scene2dOpen = false; }

void c2dDestClose(void) {
    c2dCloseScene();
    g_scene2dOpen = false;
    const Host2DHooks* h = host2d();
    if (h && h->sceneClosed) h->sceneClosed();
}

void pkg2dEnsureInited(void) { ensureInited(); }

bool pkg2dSceneOpen(void) { return g_scene2dOpen; }

void pkg2dRenderFrame(int64_t nowMs) {
    HostEntry entry;
    const double now = double(nowMs);
    const double dt = g_lastNow != 0.0 ? (now - g_lastNow) / 1000.0 : 0.0;
    g_lastNow = now;
    if (!g_onUpdate.empty()) {
        // A copy: functions added or removed by the calls take effect from the next frame.
        std::vector<jsb::Ref> calls;
        calls.reserve(g_onUpdate.size());
        for (const jsb::WorldRef& r : g_onUpdate) calls.emplace_back(r.get());
        JSValueRef arg = JSValueMakeNumber(global_ctx, std::max(0.0, std::min(0.05, dt)));
        for (const jsb::Ref& fn : calls) jsb::callAndDrop(fn.get(), g_undefined, 1, &arg, kCallbackTag);
    }
    c2dResetStateCache();
    if (g_scene2dOpen) c2dRender(now);
    else c2dTick(now);
}

void pkg2dEmitPointer(int32_t a, int32_t b, float x, float y) {
    HostEntry entry;
    callSlot(g_onPointer, {double(a), double(b), double(x), double(y)});
}

}  // extern "C"
