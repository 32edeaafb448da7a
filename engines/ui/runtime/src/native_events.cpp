/*
 * Turns native callbacks into tree events: each entry point packs its arguments into an array of
 * NuValue and passes them to treeEmit, some with a handler for the listener's result. Node events
 * for touch start, long press, click and refresh, and most kinds sent through jsCallNodeEvent, are
 * dropped while holdDropsEvent says so; layout, scroll and the pointer-wide touch events skip that
 * check. Named events from nodeEmitEvent are first posted through dispatchNative. File picker
 * results bypass the tree and go to a heap cell.
 */
#include <uiruntime/native_events.h>

#include <runtime/dispatch.h>
#include <uiruntime/tree_events.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

/// Kinds delivered even to a node under a leaving root.
bool deliveredWhenHeld(int kind) {
    return kind == 1 || kind == 8 || kind == 12 || kind == 13 || kind == 14 || kind == 39;
}

void emit(void* node, int kind, NuValue::Array values, std::unique_ptr<ResultHandler> handler = nullptr) {
    // treeEmit needs a unique_ptr variable to work on, which this by-value parameter provides, so
    // callers can pass a temporary. A handler that treeEmit does not take is destroyed on return.
    treeEmit(node, kind, std::move(values), handler);
}

}  // namespace

bool scrollShouldReport(TreeNode* t, float offset, float endOffset) {
    // Written as a negated comparison so that a NaN threshold also means no throttling. In that
    // case lastScroll is not updated.
    if (!t || !(t->scrollThreshold > 0)) return true;
    const float last = t->lastScroll;
    // A NaN last means nothing was reported yet. With threshold 10 and last 100, offset 108 is
    // held back and 110 is reported. Reaching an edge is reported however short the move: with
    // endOffset 500 and last 495, offset 499.6 passes because it crosses 499.5.
    const bool report = std::isnan(last) || std::fabs(offset - last) >= t->scrollThreshold ||
                        (offset <= 0 && last > 0) ||  // the start was reached
                        (endOffset > 0 && offset >= endOffset - 0.5f && last < endOffset - 0.5f);  // the end
    // Stored only on a report, so small moves add up against the last reported offset instead of
    // being lost one by one.
    if (report) t->lastScroll = offset;
    return report;
}

void jsCallNodeEvent(void* node, int kind, NuValue::Array args) {
    if (!deliveredWhenHeld(kind) && holdDropsEvent(node)) return;
    emit(node, kind, std::move(args));
}

void jsCallListenersOnLayout(void* node, float a, float b, float c, float d) {
    emit(node, kTreeEventLayout, {NuValue(double(a)), NuValue(double(b)), NuValue(double(c)), NuValue(double(d))});
}

void jsCallListenersOnScroll(void* node, float offset, float endOffset) {
    if (!scrollShouldReport(treeNode(node), offset, endOffset)) return;
    emit(node, kTreeEventScroll, {NuValue(double(offset)), NuValue(double(endOffset))});
}

void jsCallListenersNodeTouchStart(void* node, int32_t pointerId, float x, float y) {
    if (holdDropsEvent(node)) return;
    // The handler carries the pointer and the node, as the listener's result is dealt with only
    // after this call has handed them over.
    emit(node, kTreeEventTouchStart, {NuValue(pointerId), NuValue(double(x)), NuValue(double(y))},
         std::make_unique<TrackResult>(pointerId, node));
}

void jsCallListenersNodeLongPress(void* node, int32_t pointerId, float x, float y) {
    if (holdDropsEvent(node)) return;
    emit(node, kTreeEventLongPress, {NuValue(pointerId), NuValue(double(x)), NuValue(double(y))},
         std::make_unique<LongPressResult>(pointerId, node));
}

void jsCallListenersNodeTouchClick(void* node, int32_t pointerId, float x, float y) {
    if (holdDropsEvent(node)) return;
    emit(node, kTreeEventTouchClick, {NuValue(pointerId), NuValue(double(x)), NuValue(double(y))});
}

void jsCallListenersTouchMove(int32_t pointerId, float a, float b, float c, float d) {
    // Sent without a node, so there is no hold to check; listeners tell pointers apart by the id.
    emit(nullptr, kTreeEventTouchMove,
         {NuValue(pointerId), NuValue(double(a)), NuValue(double(b)), NuValue(double(c)), NuValue(double(d))});
}

void jsCallListenersTouchEnd(int32_t pointerId, float a, float b, float c, float d) {
    emit(nullptr, kTreeEventTouchEnd,
         {NuValue(pointerId), NuValue(double(a)), NuValue(double(b)), NuValue(double(c)), NuValue(double(d))});
}

void jsCallListenersTouchCancel(int32_t pointerId) { emit(nullptr, kTreeEventTouchCancel, {NuValue(pointerId)}); }

void jsCallRefresh(void* node, void (*done)(void*), void* user) {
    if (holdDropsEvent(node)) {
        // The event is dropped but the caller still waits for done, so it is posted; otherwise the
        // refresh would not end.
        dispatchNative([done, user] { done(user); });
        return;
    }
    // Done follows whatever the outcome; when events are muted the handler is dropped unused.
    std::unique_ptr<ResultHandler> holder =
        std::make_unique<AwaitPromiseResult>([done](bool, void* u) { done(u); }, user);
    treeEmit(node, kTreeEventRefresh, {}, holder);
}

void postNodeEvent(void* node, NuValue::Array args) {
    // The hold check and the emit read UI state, so both wait for the main thread.
    dispatchNative([node, args = std::move(args)]() mutable { jsCallNodeEvent(node, kTreeEventNamed, std::move(args)); });
}

void nodeEmitEvent(void* node, const char* name) {
    // Without a node or a name there is nothing to deliver, and the call is ignored.
    if (!node || !name) return;
    postNodeEvent(node, {NuValue(name)});
}

void nodeEmitEvent(void* node, const char* name, NuValue value) {
    if (!node || !name) return;
    postNodeEvent(node, {NuValue(name), std::move(value)});
}

void jsCallFilePickerResponse(int64_t cell, const NuFile* files, int count) {
    // Each file becomes an array of a, name and b, with a null name as an empty string. Null files
    // or a count of 0 still dispatch an empty list, so the cell is called either way.
    NuValue::Array list;
    for (int i = 0; files && i < count; ++i)
        list.emplace_back(NuValue::Array{NuValue(files[i].a), NuValue(files[i].name ? files[i].name : ""), NuValue(files[i].b)});
    dispatchHeapCall(cell, {NuValue(std::move(list))});
}
