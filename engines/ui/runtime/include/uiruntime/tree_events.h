#pragma once
// UI-tree events for the script's emitter: what the UI runtime offers the rest of the engine for
// posting events into scripts. Main thread only.
//
// Until the UI tree lands, no pointer is a live tree node (treeNode gives null, events carry the
// handle id 0) and no root is ever leaving (holdDropsEvent is false); the emitter, the muting
// during a world reset and the posting work as they will.
#include <runtime/dispatch.h>
#include <runtime/nu_value.h>

#include <cmath>
#include <cstdint>
#include <memory>

/// The record of a live UI node, as far as event posting reads it.
struct TreeNode {
    uint32_t handleId = 0;
    float scrollThreshold = 0;          ///< 0 or less: report every scroll change
    float lastScrollOffset = NAN;       ///< not a number until the first report
};

/// The record of a live tree node; null for a pointer that is not one.
TreeNode* treeNode(void* node);

/// Whether a leaving root (a widget, screen or pager page in an exit transition) lies above node.
bool holdDropsEvent(void* node);

/// Posts (handle id or 0, kind, values...) to the script's emitter, with the handler taken out of
/// holder (a DiscardResult when it is empty). While events are muted nothing is posted, the handler
/// stays in holder, and the result is false.
bool treeEmit(void* node, int kind, NuValue::Array values, std::unique_ptr<ResultHandler>& holder);

/// The script's emitter function as last installed (undefined when none); borrowed.
JSValueRef treeEmitterBorrowed();
/// Installs the emitter (kept protected); any value is accepted, a non-function silences events.
void treeSetEmitter(JSValueRef emitter);

/// Reads the emitter when the queue drains.
class EmitSource final : public CallbackSource {
public:
    void resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) override;
};
