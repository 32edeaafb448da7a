// `_vuvozi2d`: the hand-written entries in their fixed order, then the generated rows of rows/;
// the engine's update callbacks held as script functions, first-use initialisation and owned
// kind 5.
#include <c2d/script.h>

#include <c2d/c2d.h>
#include <runtime/host.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>
#include <vuvozi/host.gen.h>

#include <gen_2d_rows.h>

#include <cstdlib>
#include <vector>

namespace {

using jsb::jsc::g_undefined;

constexpr const char* kCallbackTag = "_vuvozi2d callback";
constexpr const char* kTextureTag = "_vuvozi2d createTexture";

jsb::WorldRef g_onEarlyUpdate;
jsb::WorldRef g_onLateUpdate;
jsb::WorldRef g_onPhysicsEvent;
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

/// Calls a held script function with one number; undefined and null call nothing.
void callSlot(const jsb::WorldRef& slot, double value) {
    JSValueRef fn = slot.get();
    if (JSValueIsUndefined(global_ctx, fn) || JSValueIsNull(global_ctx, fn)) return;
    JSValueRef arg = JSValueMakeNumber(global_ctx, value);
    jsb::callAndDrop(fn, g_undefined, 1, &arg, kCallbackTag);
}

void trampEarly(float dt) { callSlot(g_onEarlyUpdate, dt); }
void trampLate(float dt) { callSlot(g_onLateUpdate, dt); }

/// One physics event as eight numbers: entities, kind, point, normal, speed.
void trampPhysics(int32_t a, int32_t b, int32_t kind, float x, float y, float nx, float ny, float speed) {
    JSValueRef fn = g_onPhysicsEvent.get();
    if (JSValueIsUndefined(global_ctx, fn) || JSValueIsNull(global_ctx, fn)) return;
    const double values[8] = {double(a), double(b), double(kind), x, y, nx, ny, speed};
    JSValueRef args[8];
    for (int i = 0; i < 8; ++i) args[i] = JSValueMakeNumber(global_ctx, values[i]);
    jsb::callAndDrop(fn, g_undefined, 8, args, kCallbackTag);
}

void wireCallbacks() {
    if (g_c2dCallbacksWired) return;
    g_c2dCallbacksWired = true;
    c2dSetUpdateCallbacks(trampEarly, trampLate);
    c2dSetPhysicsEventCallback(trampPhysics);
}

JSValueRef js_closeScene(const jsb::Args&) {
    c2dCloseScene();
    g_scene2dOpen = false;
    const Host2DHooks* h = host2d();
    if (h && h->sceneClosed) h->sceneClosed();
    return g_undefined;
}

JSValueRef js_openScene(const jsb::Args& args) {
    const uint32_t scene = jsb::toUint32(args.ctx, args[0]);
    ensureInited();
    wireCallbacks();
    c2dOpenScene(int32_t(scene));
    g_scene2dOpen = true;
    g_lastNow = 0.0;
    const Host2DHooks* h = host2d();
    if (h && h->sceneOpen) h->sceneOpen(scene);
    return g_undefined;
}

JSValueRef js_backend() { return jsb::makeString("sokol", 5); }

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

JSValueRef js_setOnPhysicsEvent(const jsb::Args& args) {
    wireCallbacks();
    g_onPhysicsEvent = jsb::WorldRef(args[0]);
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

template <jsb::Body B>
constexpr jsb::Entry row(const char* name, int argc) {
    return {name, argc, jsb::trampoline<B>, nullptr};
}

// Hand-written entries in their fixed order; entries of the engine's later parts join at theirs.
const jsb::Entry vuvozi2d_funcs[] = {
    row<js_closeScene>("closeScene", 0),
    row<js_openScene>("openScene", 1),
    {"backend", 0, nullptr, jsb::getterTrampoline<js_backend>},
    row<js_setEarlyUpdate>("setEarlyUpdate", 1),
    row<js_setLateUpdate>("setLateUpdate", 1),
    row<js_setOnPhysicsEvent>("setOnPhysicsEvent", 1),
    row<js_destroyEntity>("destroyEntity", 1),
    row<js_createTexture>("createTexture", 4),
    row<js_createFont>("createFont", 3),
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

void c2dRegisterKinds() { ownedRegisterKind(kOwnedEntity2d, OwnedOps{"2D entity", entity2dIsOwned, entity2dRelease}); }

JSValueRef vuvozi2dHandler() {
    JSValueRef object = jsb::newObject();
    jsb::install(object, vuvozi2d_funcs);
    jsb::install(object, _gen_2d_entries, _gen_2d_entries_count);
    return object;
}
