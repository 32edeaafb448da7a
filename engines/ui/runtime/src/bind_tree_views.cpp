// Rows of native host views and host nodes: version questions and method calls answered through
// two callbacks. A node call is queued with the node's other host operations; a call the host
// never received is refused through the error callback, and a cell nobody settled is freed.
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <runtime/values.h>
#include <uiruntime/tree.h>

#include <memory>
#include <string>

#include "tree_rows.h"

namespace treerows {

namespace {

constexpr const char* kNoViewCalls = "NativeView calls are not supported on this host";
constexpr const char* kNoNodeCalls = "host node calls are not supported on this host";
constexpr const char* kNodeGone = "the host node is gone";

const HostUI* ui() { return host()->ui; }

/// One call in flight: its argument, kept and converted, its method and the two callback cells.
struct ChannelCall {
    jsb::Ref argsRef;
    NuValue args;
    std::string method;
    HostCell onResult = 0;
    HostCell onError = 0;

    ChannelCall() = default;
    ChannelCall(const ChannelCall&) = delete;
    ChannelCall& operator=(const ChannelCall&) = delete;
    // A call dropped before anyone settled its cells (a queue discarded unrun) frees them.
    ~ChannelCall() {
        if (onResult) jsFree(onResult);
        if (onError) jsFree(onError);
    }

    /// The host owns the cells from here on.
    void handedOver() { onResult = onError = 0; }

    /// A refusal after the row returned: the error callback through the queue, the other freed.
    void refuseKept(const char* text) {
        if (onError) dispatchHeapCall(onError, {NuValue(text)});
        if (onResult) jsFree(onResult);
        handedOver();
    }
};

/// A refusal while the row runs: the error argument is called at once.
void refuseNow(const jsb::Args& a, size_t errorArg, const char* text, const char* tag) {
    JSValueRef fn = a[errorArg];
    if (!jsb::isFunction(fn)) return;
    JSValueRef message = jsb::makeString(text, std::char_traits<char>::length(text));
    jsb::callAndDrop(fn, jsb::jsc::g_undefined, 1, &message, tag);
    jsb::unprotect(message);
}

/// The record of a call: the argument converted (a TypeError naming the row when it cannot be),
/// then the method and the callback cells. Null with the exception pending on a failure.
std::shared_ptr<ChannelCall> makeCall(const jsb::Args& a, const char* row) {
    auto call = std::make_shared<ChannelCall>();
    call->argsRef = jsb::Ref(a[2]);
    std::string error;
    if (!readValue(a[2], call->args, error)) {
        jsb::throwType((std::string("_vuvoziTree.") + row + ": args: " + error).c_str());
        return nullptr;
    }
    call->method = jsb::Str(a.ctx, a[1]).str();
    call->onResult = jsb::cellToInt(a.callback(3));
    call->onError = jsb::cellToInt(a.callback(4));
    return call;
}

}  // namespace

JSValueRef isViewSupported(const jsb::Args& a) {
    if (!ui()->isViewSupported) return jsb::jsc::g_false;
    jsb::Str name(a.ctx, a[0]);
    return name.data && ui()->isViewSupported(name.data) ? jsb::jsc::g_true : jsb::jsc::g_false;
}

JSValueRef viewVersion(const jsb::Args& a) {
    jsb::Str name(a.ctx, a[0]);
    double version = 0;
    if (name.data) {
        if (ui()->viewVersion) version = ui()->viewVersion(name.data);
        else if (ui()->isViewSupported) version = ui()->isViewSupported(name.data) ? 1 : 0;
    }
    return jsb::makeNumber(version);
}

JSValueRef nodeVersion(const jsb::Args& a) {
    jsb::Str name(a.ctx, a[0]);
    return jsb::makeNumber(name.data && ui()->nodeVersion ? ui()->nodeVersion(name.data) : 0);
}

JSValueRef viewCall(const jsb::Args& a) {
    const uint32_t viewId = uint32Arg(a, 0, 0);
    if (!ui()->viewCall) {
        refuseNow(a, 4, kNoViewCalls, "viewCall");
        return nullptr;
    }
    std::shared_ptr<ChannelCall> call = makeCall(a, "viewCall");
    if (!call) return jsb::jsc::exceptionValue();
    ui()->viewCall(static_cast<int32_t>(viewId), call->method.c_str(), &call->args, call->onResult, call->onError);
    call->handedOver();
    return nullptr;
}

JSValueRef nodeCall(const jsb::Args& a) {
    void* node = treePtr(idArg(a, 0));
    if (!ui()->nodeCall || !node) {
        refuseNow(a, 4, !ui()->nodeCall ? kNoNodeCalls : kNodeGone, "nodeCall");
        return nullptr;
    }
    std::shared_ptr<ChannelCall> call = makeCall(a, "nodeCall");
    if (!call) return jsb::jsc::exceptionValue();
    HostOp op;
    op.slot = kSlotNodeCall;
    op.node = node;
    op.apply = [node, call] {
        if (!treeNode(node)) return call->refuseKept(kNodeGone);
        const HostUI* table = host()->ui;
        if (!table->nodeCall) return call->refuseKept(kNoNodeCalls);
        table->nodeCall(node, call->method.c_str(), &call->args, call->onResult, call->onError);
        call->handedOver();
    };
    hostEnqueue(std::move(op));
    return nullptr;
}

}  // namespace treerows
