#pragma once
// The paint hold of leaving roots: a screen, pager page or widget in its exit transition stays
// painted, unchanged, until the host queue releases its hold, and script events from its nodes are
// dropped while it is leaving (holdDropsEvent, tree_events.h). holdInstall hands the queue its
// hooks. Main thread only.

/// The leaving roots that contain the node, innermost first, at most capacity of them (the host
/// queue's hook): from each root up through its container (pager, inline host, mounted widget
/// host, list), at most 64 steps.
int leavingRoots(void* node, void** out, int capacity);
/// Starts the hold of a leaving root with the nodes it covers: its children, the pages of pagers,
/// the mounted items of lists, inline runs and mounted widgets below it (at most 4096 visits).
void holdBegin(void* root);
/// Whether the node lies in a leaving root whose hold the host has not released: layout and paint
/// collection leave it alone.
bool holdWithholds(void* node);
