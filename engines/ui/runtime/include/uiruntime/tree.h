#pragma once
// The UI node tree: every node a script creates is a TreeNode here and, one to one, a node of the
// UI core, which keeps the record as the node's owner. The core holds styles, layout and paint;
// the record holds what only the runtime needs (type, texts, flags, the script id and the links of
// navigation, widgets, pagers and inline text runs). Every change also goes to the host's UI table
// through the queued copy host() hands out; a freed subtree's core nodes are released only after
// the outermost HostEntry has committed the queue.
//
// Nodes are named by their core handle (a pointer-sized value) inside the engine and by their slot
// id in scripts. Slot ids start at 1 and are reused, the most recently released first. A handle
// that is not a live tree node makes every call here do nothing or answer its empty value.
//
// Main thread only.
#include <core/block_pool.h>
#include <runtime/owned.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

/// The runtime's record of one UI node (owned kind 0, "tree node").
struct TreeNode final : Owned {
    TreeNode() : Owned(kOwnedTreeNode) {}
    static void* operator new(size_t size) { return core::BlockPool<TreeNode>::allocate(size); }
    static void operator delete(void* p, size_t size) { core::BlockPool<TreeNode>::release(p, size); }

    void* node = nullptr;   ///< the UI-core node; null once released
    uint32_t id = 0;        ///< script id (slot index); 0 once released
    uint64_t serial = 0;    ///< names this record alone: core handles and slot ids are reused
    std::string type;
    bool measured = false;  ///< created as a measured leaf
    std::string name;
    std::string text;       ///< kept on nodes of type "text" only
    std::string src;
    uint32_t flags = 0;     ///< bit 0 interactive, 14 keep released page, 15 back handler, 18 hover listener
    float scrollThreshold = 0;
    float lastScroll = NAN;
    bool presented = false;
    bool inStack = false;
    void* pager = nullptr;
    void* widgetHost = nullptr;
    std::vector<void*> widgets;
    bool layerShown = false;
    int32_t widgetPose = 0;
    uint8_t widgetMounted = 0;
    void* mountedInto = nullptr;
    int8_t lastShown = -1;
    bool leaving = false;
    uint8_t reconcileMark = 0;
    int32_t canvasId = 0;
    void* inlineHost = nullptr;  ///< the text whose inline run holds this node
    std::vector<void*> runs;     ///< a text's inline runs, in order
    std::vector<uint16_t> blockLayers;  ///< class and state layers its style blocks wrote, sorted
};

inline constexpr uint32_t kTreeFlagInteractive = 1u << 0;
inline constexpr uint32_t kTreeFlagHoverListener = 1u << 18;
/// The largest child position the UI core and the host take.
inline constexpr int kTreeMaxPosition = 65535;

/// Creates a node; its protected script handle (whose `id` is the slot id), or null when the UI
/// core made no node.
JSValueRef treeCreate(const char* type, bool measured);
/// treeCreate for the create row, which returns the handle at once (see ownedCreateResult).
JSValueRef treeCreateResult(const char* type, bool measured);
/// Frees a detached node's subtree (event 31 names the freed ids scripts still hold); an attached
/// node is refused with an error line.
void treeDestroy(void* node);
/// Inserts child under parent: an inline run under a "text", a widget through the widget layer,
/// else a core child at position (clamped to the child count and to 65535).
void treeInsert(void* parent, void* child, int32_t position);
/// treeInsert for records already looked up (null does nothing).
void treeInsertRecord(TreeNode* parent, TreeNode* child, int32_t position);
void treeRemove(void* parent, void* child);
/// The parent as scripts see it (pager, widget host, inline host, else an owned core parent).
void* treeParent(void* node);
/// The children as scripts see them (pages, inline runs, or owned core children then widgets).
std::vector<void*> treeChildren(void* node);

/// String property; null value empties the stored texts and reaches the host as null.
void treeSetString(TreeNode* t, const char* key, const char* value);
void treeSetInt(TreeNode* t, const char* key, int32_t value);
void treeSetFlags(TreeNode* t, uint32_t flags);

/// Frees t's subtree, its inline runs and its widgets, then emits event 31 with the ids of freed
/// nodes whose script handles are alive (never t's own).
void treeFreeSubtree(TreeNode* t);
/// The same without the event.
void treeFreeNested(TreeNode* t);
/// Whether the node is held by the tree (under an owned parent, a run, a page, a widget, shown).
bool treeIsAttached(const TreeNode* t);
/// Frees the subtree of a node whose script handle was collected while the tree held it, once
/// nothing holds it any more; whether it did.
bool treeFreeIfOrphaned(TreeNode* t);

/// The record of a live tree node; null for anything else.
TreeNode* treeNode(void* node);
/// The record named by a script id: a whole number from 1 below the slot table's size.
TreeNode* treeNode(double id);
/// The core node named by a script id, or null.
void* treePtr(double id);
/// The script id of a live node; 0 otherwise.
double treeIdOf(void* node);
/// The node's owner without the live check.
TreeNode* treeOwnerOf(void* node);
/// Climbs while the core parent exists and has an owner.
void* treeRootOf(void* node);
/// Parent links treeRootOf climbed so far: the work that grows with depth, for tests.
uint64_t treeRootSteps();
/// The core parent, else the owner's inline host.
void* treeUpOf(void* node);
/// The outermost text of t's run chain; null when a link is not a live node.
TreeNode* treeParagraphOf(TreeNode* t);
/// The visible text: runs' texts in order when there are runs, else the node's text; images give "".
std::string treeTextOf(const TreeNode* t);
/// Marks the outermost text of t's run chain for layout when it measures its own content.
void remeasureContent(TreeNode* t);
/// The same from a node handle (the host queue's hook).
void treeRemeasure(void* node);

/// The display size given to onResize, in CSS pixels.
void displaySize(float& width, float& height);
/// The display size in device pixels when both sides are positive; false (outputs untouched) else.
bool viewportPx(float* width, float* height);

/// Live tree nodes and slots ever handed out (tests and benchmarks).
size_t treeLiveCount();
size_t treeSlotCount();
