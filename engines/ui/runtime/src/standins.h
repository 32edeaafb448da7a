#pragma once
// Calls into the parts of the UI runtime and core that are built elsewhere: widgets and navigation,
// pagers and virtual lists, and the core's virtual-list models. Each does the least its
// callers here rely on until its owner replaces it in place (one file per neighbour).
#include <cstdint>
#include <vector>

struct TreeNode;

// standins_navigation.cpp: widgets, layers and the navigation stack.
/// Inserts a widget under its host at a position among the host's widgets.
void widgetInsert(TreeNode* parent, TreeNode* child, int position);
/// Removes a widget from its host; whether it did.
bool widgetRemove(TreeNode* parent, TreeNode* child);
/// The widget layer forgets a node being released.
void widgetFreed(TreeNode* t);
void navNodeFreed(void* node);

// standins_pager.cpp: pagers and the virtual-list runtime.
bool pagerExists(void* node);
void pagerSubtreeMoved(void* node);
void pagerTeardown(void* node);
std::vector<void*> pagerPages(void* node);
void vlistTeardown(void* node);
void vlistInstallHandlers();


// standins_core.cpp: the core's virtual-list models.
namespace corecalls {
bool vlistExists(const void* node);
}  // namespace corecalls
