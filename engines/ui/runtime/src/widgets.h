#pragma once
// Widgets and layers: the window-level parts of the UI. A widget is its own core root, inserted
// into a screen or layer (its host) and mounted on the platform host into its outer root, after
// that root's own children, while it wants to be shown and that root is live. A layer is a root
// shown above the screens, bound to one destination or as the single app layer. Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

struct TreeNode;

/// The core layer that keeps a leaving widget displayed until its exit ends.
inline constexpr uint16_t kWidgetDisplayLayer = 60270;

bool widgetInsert(TreeNode* host, TreeNode* widget, int index);
bool widgetRemove(TreeNode* host, TreeNode* widget);
/// Forgets a node the tree is freeing, whatever its type.
void widgetFreed(TreeNode* t);
void widgetSetPose(TreeNode* widget, int32_t pose);
/// Binds (or with null unbinds) a layer to a destination; kind 255 names the app layer.
void layerSet(uint8_t kind, double id, TreeNode* layer);
void layerPresent(uint8_t kind, double id, bool shown);
void widgetsLayout(float width, float height);
void widgetsCollect();
/// Back candidates: the app layer's mounted widgets, then the current outer root's, topmost first.
std::vector<void*> widgetsBackOrder();
bool widgetsScrimShown();
bool widgetLeaving(const TreeNode* widget);
bool widgetsAnyLeaving();
void widgetsResetWorld();
/// A displayed root: the presented screen ("screen"), then open layers ("layer") and mounted
/// widgets ("widget").
struct DisplayedRoot {
    const char* kind;
    void* node;
};
std::vector<DisplayedRoot> displayedRoots();
/// Widgets currently inserted into hosts (tests and benchmarks).
size_t widgetsCount();
