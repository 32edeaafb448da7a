#pragma once
// Style objects into the UI core's layers: plain script objects whose keys are style properties
// and whose values are numbers, texts, booleans, handles, null or undefined (a reset). A key
// beginning with "$" holds a state block whose keys go into that class or state layer. Theme
// objects become global or node-scoped theme values. Main thread only.
#include <JavaScriptCore/JavaScript.h>

#include <cstdint>

/// Deepest state block merged; deeper blocks are skipped with one warning per merge.
inline constexpr int kStyleMaxDepth = 32;
/// Most distinct state blocks (class and state layers) one node's styles write; blocks past it
/// are skipped with one warning per merge.
inline constexpr size_t kStyleMaxBlocks = 256;
/// Class layers kept for classes switched on nodes: a style block naming a class never seen
/// before is skipped (one warning per merge) once no more than this many are left.
inline constexpr uint32_t kStyleClassReserve = 8192;

/// Sets one style property of node in layer from a script value: numbers and booleans as numbers,
/// texts and handles ("id:N") as texts, null and undefined as a reset.
void treeApplyStyle(void* node, uint16_t layer, const char* key, JSValueRef value);
void treeSetStyle(void* node, const char* key, JSValueRef value);
/// Merges a style object into the inline layer; anything but an object does nothing.
void treeMergeStyle(void* node, JSValueRef style);
/// Writes the theme object's keys as theme values of node (null: global ones).
void writeTheme(JSValueRef theme, void* node);
