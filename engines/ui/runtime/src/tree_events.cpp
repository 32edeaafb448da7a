/*
 * Delivers tree events to a single script function, the emitter, with the node id, the event kind
 * and then the values as arguments. treeEmit posts a task whose EmitSource picks the emitter when
 * the task is resolved, while the treeEmitNow functions call it directly. Emitter, mute flag and
 * world counter are shared by both ways. treeResetWorld and treeResetWorldEnd bracket a reset,
 * during which treeEmit posts nothing.
 */
#include <uiruntime/tree_events.h>

#include <core/log.h>
#include <uiruntime/ui.h>

#include <atomic>

namespace {

struct Events {
    jsb::Ref emitter;
    std::atomic<bool> muted{false};
    uint64_t world = 0;  ///< counts world resets
};

Events& events() {
    static Events e;
    return e;
}

}  // namespace

JSValueRef treeEmitterBorrowed() { return events().emitter.get(); }

// Anything that is not a function clears the emitter.
void treeSetEmitter(JSValueRef emitter) {
    emitter = jsb::norm(emitter);
    events().emitter = jsb::isFunction(emitter) ? jsb::Ref(emitter) : jsb::Ref();
}

bool treeHasEmitter() { return jsb::isFunction(events().emitter.get()); }

EmitSource::EmitSource() : mWorld(events().world) {}

void EmitSource::resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) {
    // An event posted before a world reset adds no function, so it cannot reach an emitter
    // installed afterwards.
    if (mWorld != events().world) return;
    JSValueRef emitter = jsb::norm(treeEmitterBorrowed());
    if (!JSValueIsObject(ctx, emitter) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, emitter, nullptr))) return;
    // The function is protected on its own here, so replacing the emitter does not release it for
    // this task.
    fns.push_back(jsb::protect(emitter));
    thisValues.push_back(jsb::jsc::g_undefined);
}

bool treeEmit(void* node, int kind, NuValue::Array values, std::unique_ptr<ResultHandler>& holder) {
    if (events().muted.load()) return false;
    NuValue::Array args;
    args.reserve(values.size() + 2);
    // The id is read when posting, so the event still names the node if it is freed before
    // delivery. A null or unknown node gives 0.
    args.emplace_back(treeIdOf(node));
    args.emplace_back(static_cast<int32_t>(kind));
    for (NuValue& v : values) args.push_back(std::move(v));
    // The holder is emptied only past the mute check, so after a false result the caller still has
    // its handler.
    std::unique_ptr<ResultHandler> handler = holder ? std::move(holder) : std::make_unique<DiscardResult>();
    g_dispatch.post(JsTask{std::make_unique<EmitSource>(), std::move(args), std::move(handler)});
    return true;
}

// Takes over the caller's protection of values and releases it on both paths. If the script
// throws, the error is logged and the marker is returned.
JSValueRef treeEmitNow(void* node, int kind, std::vector<JSValueRef> values) {
    // Kept for the call: the emitter may install another one, which releases this one.
    jsb::Ref fn(events().emitter.get());
    if (!jsb::isFunction(fn.get())) {
        for (JSValueRef v : values) jsb::unprotect(v);
        return jsb::jsc::g_undefined;
    }
    std::vector<JSValueRef> args;
    args.reserve(values.size() + 2);
    args.push_back(jsb::makeNumber(treeIdOf(node)));
    args.push_back(jsb::makeNumber(kind));
    args.insert(args.end(), values.begin(), values.end());
    JSValueRef result = jsb::callIn(global_ctx, fn.get(), jsb::jsc::g_undefined, args.size(), args.data());
    if (jsb::jsc::isMarker(result)) {
        JSValueRef e = jsb::jsc::takePending();
        pkgLogf(3, "%s %s", "tree emit", jsb::jsc::valueToLogString(global_ctx, e).c_str());
        jsb::unprotect(e);
    }
    // The id and kind are numbers, never protected.
    for (JSValueRef v : values) jsb::unprotect(v);
    return result;
}

// Calls with exactly two values and no argument vector. True means the call finished without
// throwing, whatever the script returned; treeEmitNowBool gives the script's answer instead.
bool treeEmitNowHeld(void* node, int kind, JSValueRef first, JSValueRef second) {
    // An installed emitter is a function (treeSetEmitter keeps nothing else); the running call's
    // frame keeps it alive should the script install another.
    JSValueRef fn = events().emitter.get();
    if (!JSValueIsObject(global_ctx, fn)) return false;
    // Nothing allocates from here to the call, which then holds the values.
    const JSValueRef args[] = {JSValueMakeNumber(global_ctx, treeIdOf(node)), JSValueMakeNumber(global_ctx, kind),
                               jsb::norm(first), jsb::norm(second)};
    JSValueRef exc = nullptr;
    const JSValueRef r =
        JSObjectCallAsFunction(global_ctx, jsb::objectOf(global_ctx, fn), nullptr, 4, args, &exc);
    if (r) return true;
    jsb::jsc::setPending(global_ctx, exc);
    JSValueRef e = jsb::jsc::takePending();
    pkgLogf(3, "%s %s", "tree emit", jsb::jsc::valueToLogString(global_ctx, e).c_str());
    jsb::unprotect(e);
    return false;
}

bool treeEmitNowBool(void* node, int kind, std::vector<JSValueRef> values) {
    JSValueRef r = treeEmitNow(node, kind, std::move(values));
    // A marker stands for a thrown error and must not reach toBool. Without an emitter the result
    // is undefined, which converts to false.
    if (jsb::jsc::isMarker(r)) return false;
    const bool answer = jsb::toBool(global_ctx, r);
    jsb::unprotect(r);
    return answer;
}

// Muting comes first, then the emitter is dropped; raising the world number disarms events already
// queued.
void treeResetWorld() {
    events().muted.exchange(true);
    events().emitter = jsb::Ref();
    ++events().world;
}

void treeResetWorldEnd() { events().muted.exchange(false); }
