#pragma once
// UI-tree events for the script's emitter: what the UI runtime offers the rest of the engine for
// posting events into scripts. Main thread only.
//
// Events name their node by its script id (0 for none or a node that is not live).
#include <runtime/dispatch.h>
#include <runtime/nu_value.h>
#include <uiruntime/tree.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

/// Whether a leaving root (a widget, screen or pager page in an exit transition) lies above node.
bool holdDropsEvent(void* node);

/// Posts (handle id or 0, kind, values...) to the script's emitter, with the handler taken out of
/// holder (a DiscardResult when it is empty). While events are muted nothing is posted, the handler
/// stays in holder, and the result is false.
bool treeEmit(void* node, int kind, NuValue::Array values, std::unique_ptr<ResultHandler>& holder);

/// Calls the emitter at once with (id or 0, kind, values...), taking over the values' protection.
/// The emitter's result protected; undefined without an emitter; the exception marker when it
/// threw (logged as "tree emit"). Not muted during a world reset.
JSValueRef treeEmitNow(void* node, int kind, std::vector<JSValueRef> values);
/// treeEmitNow with two values, for a caller holding the engine lock that keeps the values alive
/// until it calls (in its locals, where the collector finds them): nothing is protected or
/// released, the result is dropped. False without an emitter or when it threw (logged as
/// treeEmitNow logs it).
bool treeEmitNowHeld(void* node, int kind, JSValueRef first, JSValueRef second);
/// treeEmitNow's answer as a boolean (false when it threw).
bool treeEmitNowBool(void* node, int kind, std::vector<JSValueRef> values);
bool treeHasEmitter();

/// The pointer hovers over node (null: over nothing) at (x, y): leave, enter and move events for
/// nodes listening with flag bit 18; the core's hovered state follows.
void emitHover(void* node, float x, float y);
/// Forgets the hovered node when it is being freed (event 35 for a listener).
void hoverNodeFreed(void* node);
bool hoverIsHovered(void* node);

/// The script's emitter function as last installed (undefined when none); borrowed.
JSValueRef treeEmitterBorrowed();
/// Installs the emitter (kept protected); any value is accepted, a non-function silences events.
void treeSetEmitter(JSValueRef emitter);

/// Reads the emitter when the queue drains; an event posted before a world reset resolves nothing,
/// so it never reaches the next world's emitter.
class EmitSource final : public CallbackSource {
public:
    EmitSource();
    void resolve(JSContextRef ctx, std::vector<JSValueRef>& fns, std::vector<JSValueRef>& thisValues) override;

private:
    uint64_t mWorld;
};
