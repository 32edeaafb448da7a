#pragma once
// The UI core's node, cascade, theme and environment calls. Node arguments and results are
// handles carried in `const void*` (0 is none); a handle that is not live makes a call do nothing
// and answer its empty result. Every call does nothing while a layout pass runs. Main thread only.
#include <cstdint>

namespace uicore {

struct CuiLayerTransitionProp;
using NodeFreeFn = void (*)(const void* node);
using NodeVisitFn = void (*)(const void* node, void* data);
using LayerTransitionFn = void (*)(const void* node, int screen, unsigned short layer,
                                   const CuiLayerTransitionProp* props, int count, float duration,
                                   float delay, const char* easing);

// --- Nodes ----------------------------------------------------------------------------------
const void* createNodeRoot(uint32_t screen);
const void* createNode(const void* parent, int position, unsigned char measured);
void adoptNode(const void* parent, const void* child, int position);
void detachNode(const void* parent, const void* child);
void removeNode(const void* parent, const void* child);
void freeNode(const void* node);
void freeWidget(const void* node);
void widgetDetach(const void* node);
const void* getParentNode(const void* node);
uint32_t cuiChildCount(const void* node);
/// The child at the index; in-order walks (0, 1, 2, ...) are linear overall.
const void* cuiChildAt(const void* node, uint32_t index);
/// Depth first, parent before children; a subtree freed by the callback is skipped.
void forEachNode(const void* node, NodeVisitFn fn, void* data);
void* getNodeOwner(const void* node);
void setNodeOwner(const void* node, void* owner);
uint32_t getScreenId(const void* node);
/// Called once per freeNode, with the handle of the node being freed, before anything is released.
void setNodeFreeHandler(NodeFreeFn fn);
/// Live UI nodes.
uint32_t cuiNodeCount();
/// Steps the core took up links (cycle checks of edits, searches for the root a moved node is
/// under): the work that grows with depth, for tests.
uint64_t cuiAncestorSteps();

// --- Values ---------------------------------------------------------------------------------
void setStringExt(uint16_t layer, const void* node, const char* prop, const char* value);
void setFloatExt(uint16_t layer, const void* node, const char* prop, float value);
void resetPropExt(uint16_t layer, const void* node, const char* prop);
/// The same in the inline layer (256).
void setString(const void* node, const char* prop, const char* value);
void setFloat(const void* node, const char* prop, float value);
void resetProp(const void* node, const char* prop);

// --- Layers, classes, states and hosts ------------------------------------------------------
uint16_t getLayer(const void* node, const char* name);
/// The layer of a "$" name known already; 0 for a name no layer was handed out for (none is).
uint16_t cuiKnownLayer(const char* name);
/// The class layers still to be handed out.
uint32_t cuiClassLayersLeft();
void setNodeClass(const void* node, const char* cls, bool on);
void enableNodeLayer(const void* node, uint16_t layer);
void disableNodeLayer(const void* node, uint16_t layer);
void setNodeHovered(const void* node, bool on);
void setNodePressed(const void* node, bool on);
void setNodeFocused(const void* node, bool on);
void setNodeInteractive(const void* node, bool on);
void setConditionValue(float width, float height);
void setNodeInlineHost(const void* run, const void* host);
const void* getNodeInlineHost(const void* node);
void setNodeCascadeHost(const void* root, const void* host);
bool cuiOwnDisplayed(const void* node);
bool cuiDisplayedExcluding(const void* node, uint16_t layer);
void mergeNodeLayer(const void* node, uint16_t from, uint16_t to);
void resetNodeLayer(const void* node, uint16_t layer);
void setLayerTransitionHandler(LayerTransitionFn handler);

// --- Themes ---------------------------------------------------------------------------------
void setThemeValue(const char* name, const char* value);
/// "" when unset; the text stays valid until a later call for the same name returns another text.
const char* getThemeValue(const char* name);
void setNodeThemeValue(const void* node, const char* name, const char* value);
void setNodeThemeRoot(const void* node);
void setNodeThemeHost(const void* node, const void* host);
void applyTheme();
void applyNodeTheme(const void* node);
/// Saves the theme values so that a world swap can be rolled back.
void beginThemeSwap();
/// Ends the innermost swap: restore puts the saved values back, otherwise they are dropped.
void endThemeSwap(bool restore);
/// A CSS colour text packed 0xRRGGBBAA; 0 for invalid UTF-8 or no colour.
uint32_t getColor(const char* css);

// --- Density and safe areas -----------------------------------------------------------------
float getDensity();
void setDensity(float density);
void setSafeAreaBars(uint32_t bits);
void setSafePaddings(const void* root, float top, float right, float bottom, float left);
/// Keyboard height in device pixels for the root's domain; negative removes it.
void overrideRootSafeBottom(const void* root, float bottom);

}  // namespace uicore
