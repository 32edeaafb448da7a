#include <uiruntime/tree_events.h>

#include <uiruntime/ui.h>

namespace {

struct Events {
    jsb::Ref emitter;
    bool muted = false;
};

Events& events() {
    static Events e;
    return e;
}

}  // namespace

TreeNode* treeNode(void*) { return nullptr; }

bool holdDropsEvent(void*) { return false; }

JSValueRef treeEmitterBorrowed() { return events().emitter.get(); }

void treeSetEmitter(JSValueRef emitter) { events().emitter = jsb::Ref(emitter); }

void EmitSource::resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) {
    JSValueRef emitter = jsb::norm(treeEmitterBorrowed());
    if (!JSValueIsObject(ctx, emitter) || !JSObjectIsFunction(ctx, JSValueToObject(ctx, emitter, nullptr))) return;
    fns.push_back(jsb::protect(emitter));
    thisValues.push_back(jsb::jsc::g_undefined);
}

bool treeEmit(void* node, int kind, NuValue::Array values, std::unique_ptr<ResultHandler>& holder) {
    if (events().muted) return false;
    const TreeNode* t = node ? treeNode(node) : nullptr;
    NuValue::Array args;
    args.reserve(values.size() + 2);
    args.emplace_back(static_cast<double>(t ? t->handleId : 0));
    args.emplace_back(static_cast<int32_t>(kind));
    for (NuValue& v : values) args.push_back(std::move(v));
    std::unique_ptr<ResultHandler> handler = holder ? std::move(holder) : std::make_unique<DiscardResult>();
    g_dispatch.post(JsTask{std::make_unique<EmitSource>(), std::move(args), std::move(handler)});
    return true;
}

void treeResetWorld() {
    events().muted = true;
    events().emitter = jsb::Ref();
}

void treeResetWorldEnd() { events().muted = false; }
