#pragma once
// Layout passes over UI roots and widgets, node measure switches, layout read-back and the
// layout batch. Node arguments are handles in `const void*`; main thread only. Every call that
// reads or edits nodes answers its empty result while a pass runs (a measure callback re-entering).
#include <cstdint>

namespace uicore {

struct CuiBox {
    float x, y, width, height;
};
struct CuiOffset {
    float x, y;
};
struct CuiEdges {
    float left, top, right, bottom;
};

/// Lays the root out in (width, height) and remembers both for `recalculate`; a non-finite axis
/// is left free.
void calculate(const void* root, float width, float height);
void calculateRoot(const void* root, float width, float height);
/// Lays a root widget out absolutely inside its own box.
void calculateWidget(const void* node, float width, float height);
void recalculate();
const void* getCachedRoot();
bool consumeNeedsLayout();
void setNodeMeasure(const void* node, unsigned char kind);
unsigned char nodeHasMeasure(const void* node);
void markNodeDirty(const void* node);
bool nodeHasFixedSize(const void* node);
int cuiNodeSizeStyle(const void* node, float* width, float* height);
/// x, y, width, height in the parent's coordinates; (0, 0, NaN, NaN) before the first layout.
CuiBox getLayout(const void* node);
/// The node's x and y summed up its parents to its root (`top`); false when the node, or a node
/// above it, has no layout yet. Remembered until a parent or a published layout changes, so
/// asking for every node of a deep chain walks each link once.
bool getRootOffset(const void* node, float& x, float& y, const void*& top);
/// Consumes the node's new-layout mark; when it was set writes getLayout's four values.
bool getLayoutPointer(const void* node, float* out);
/// The same relative to the parent's border edge; false during a pass (the mark is kept).
bool getLayoutDOMPointer(const void* node, float* out);
CuiOffset getOffset(const void* node);
CuiEdges getPadding(const void* node);
void getPaddingPointer(const void* node, float* out);
float getContentWidth(const void* node);
float getContentHeight(const void* node);
bool hasNewLayout(const void* node);

// --- Layout batch ---------------------------------------------------------------------------------
void collectBegin();
/// Collects the root (when it has a new layout) and its changed subtree in pre-order.
void collectRoot(const void* root);
void collectSubtree(const void* node);
int collectCount();
const void* const* collectNodes();
/// Left, top, right, bottom per collected node.
const float* collectRects();
int collectRootCount();
const void* const* collectRoots();

}  // namespace uicore
