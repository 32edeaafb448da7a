#pragma once
// Virtual lists: a list node stands for a long sequence of rows of which only those near the view
// exist as nodes. The core keeps each list's model (keys, estimated and measured heights, offsets,
// scroll offset, viewport, mounted rows) and tells the host through three callbacks which rows to
// mount and unmount (sync), where to show the list (adjust) and when the view reached an edge.
// The host creates an item root per mounted row (`vlistCreateItemRoot`), puts the row's node under
// it and reports it mounted; the core lays the root out at the list's width and keeps the content
// in view steady as measured heights arrive.
//
// Units: heights, offsets and scroll positions are physical (device pixels); estimates, overscan
// and thresholds arrive logical and are multiplied by the density when they arrive.
// Callbacks run synchronously and may call back into any function here, for the same list too
// (a sync callback may even free its list). Every call does nothing while a layout pass runs.
// Keys are NUL-terminated texts (null is the empty key); a key given twice, or inserted while
// already a row, is dropped. Estimates and heights that are not finite or are negative count as 0.
// Main thread only.
#include <cstdint>

namespace uicore {

using VListSyncFn = void (*)(int screen, const void* list, const char** unmount, int unmountCount,
                             const char** mount, int mountCount);
using VListAdjustFn = void (*)(int screen, const void* list, float offset);
using VListEdgeFn = void (*)(int screen, const void* list, bool atEnd);

/// Replaces the three callbacks; a null one is off.
void setVListHandlers(VListSyncFn sync, VListAdjustFn adjust, VListEdgeFn edge);
/// Makes the node a list (a live node only). A list made again starts fresh: the old rows are first
/// reported unmounted through one sync call and their item roots freed.
void vlistInit(const void* node, bool anchorEnd, float overscan, float startThreshold, float endThreshold);
/// Drops the model and frees the mounted rows' item roots; no callback runs.
void vlistFree(const void* node);
bool vlistExists(const void* node);
/// Replaces the rows (estimates may be null); measured heights and mounted rows stay.
void vlistSetKeys(const void* node, const char** keys, const float* heights, int count);
/// Inserts rows before `position` (negative or past the end appends), keeping the view steady.
void vlistInsertKeys(const void* node, int position, const char** keys, const float* heights, int count);
void vlistRemoveKeys(const void* node, const char** keys, int count);
/// Has the host unmount and mount one mounted row afresh.
void vlistInvalidate(const void* node, const char* key);
/// The host's scroll position (physical; not capped at the end, NaN as 0).
void vlistOnScroll(const void* node, float offset);
/// The row's offset (physical, with the gap above a short end-anchored list); NaN when none.
float vlistOffsetOf(const void* node, const char* key);
float vlistToPhysical(float value);

/// A new item root for a row (0 during a layout pass or without a model). A key already mounted
/// takes the new root and its old root is freed.
const void* vlistCreateItemRoot(const void* list, const char* key);
/// Lays the row's item root out at the list's width and records its height.
void vlistItemMounted(const void* list, const char* key);
/// Forgets the row and frees its item root with what hangs under it.
void vlistItemUnmounted(const void* list, const char* key);
/// Detaches item from its parent (when it has one), then as vlistItemUnmounted: one call for a
/// row's item leaving its list.
void vlistItemReleased(const void* list, const char* key, const void* item);
/// The offset of the mounted row whose item root (or the root's first child) is the node; NaN.
float vlistItemOffsetOf(const void* list, const void* node);
/// After the list node was laid out: takes its size, re-measures rows, syncs.
void vlistUpdateLayout(const void* list);
/// Adds the mounted rows' laid-out nodes to the layout batch; the batch's count afterwards.
int vlistCollect(const void* list);

}  // namespace uicore
