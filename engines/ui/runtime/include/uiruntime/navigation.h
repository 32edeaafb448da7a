#pragma once
// What a platform host asks of and tells the UI runtime outside scripts: the back button and the
// back gesture, a keyboard that shrinks one root, settling transitions, and a whole frame's layout
// and paint collection. The headless host calls none of these (it calls onResize, ui.h); each
// opens a HostEntry, so the host operations it queues are committed when it returns.
// Main thread only.

/// Runs the back chain and acts on it: widgets that handle back, the presented destination, a
/// pager that can step back, then the navigation stack; whether the back was acted on.
bool onBackPressed();
/// The same for the host's committed back gesture: every navigation transition plays as none.
bool pkgBackCommitted();
/// The back chain without acting and without events: 0 nothing would take it (the script would
/// only be told), 1 a listener or a back-handling node, 2 a pager, 3 the navigation stack. When
/// node is given it gets the screen a pop would reveal (kinds 1 and 3) or the pager (kind 2).
int pkgBackTarget(void** node);
/// Whether a shown widget with a scrim blocks the host's back swipe.
bool pkgBackSwipeBlocked();
/// Ends every running transition at once.
void pkgSettleTransitions();
/// One root whose layout height is reduced by overlap pixels (a keyboard); an overlap of 0 or
/// less clears it.
void pkgSetShrunkRoot(void* root, float overlap);
/// The height a root is laid out in: reduced by the overlap for the shrunk root, never below 0.
float pkgRootLayoutHeight(void* root, float height);
/// Lays out (when both sides are above 0) and collects the whole UI; the collected paint count.
int pkgLayoutFrame(float width, float height);
/// Lays out what changed in the displayed roots (the presented screen, open layers, mounted
/// widgets, pager pages) at the display size, before a read of their boxes: this host runs no
/// frame layout, so a box read is what lays out a screen edited after it was shown.
void layoutForRead();
/// Reconciles and lays out widgets and layers only.
void pkgLayoutOverlays(float width, float height);
/// Pops one stack entry with its back transition; false without a stack of two or more entries.
bool routerPop();
