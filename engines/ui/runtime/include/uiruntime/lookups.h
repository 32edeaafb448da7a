#pragma once
// Lookups of displayed UI nodes for the automation script. Main thread only.
//
// They search the current screen and the displayed widget and layer roots (selected pager pages
// included). Until the UI tree exists nothing is displayed: no node is found and the dump is empty.
#include <string>

/// A node by text: an exact name on a node that is not a screen, then an exact name on a screen,
/// then exact text, then text containing it; null when there is none (or text is null).
void* pkgFindNode(const char* text);
/// Fills out (up to capacity) with the "input" and "textarea" nodes whose value is empty; the count.
int pkgEmptyEditables(void** out, int capacity);
/// The node's name; empty when the pointer is not a tree node.
std::string pkgNodeName(void* node);
/// The paint record of a live tree node as JSON (of no node, "null", otherwise); valid until the
/// next call.
const char* pkgDebugPaint(void* node);
/// The node's laid-out box on display as x, y, width, height in CSS px from the display's top left
/// (transforms and scrolling not applied): for a node of the presented screen, an open layer or a
/// mounted widget that was laid out. False, rect untouched, for anything else (a node never laid
/// out or not on display, a text run, a list row or a pager's page).
bool pkgDisplayedRect(void* node, float rect[4]);
/// The JSON dump of the displayed UI: {"roots":[...]}. The text stays owned by the UI runtime.
const char* pkgDebugDump();
