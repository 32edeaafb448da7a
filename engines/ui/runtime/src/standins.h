#pragma once
// Calls into the parts of the UI runtime that are built elsewhere: widgets, navigation and pagers.
// Each does the least its callers here rely on until its owner replaces it in place (one file per
// neighbour).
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
/// Whether the widget's exit plays; whether any widget's does.
bool widgetLeaving(const TreeNode* widget);
bool widgetsAnyLeaving();
/// Whether the screen is on the list of leaving screens; whether that list has any.
bool navScreenLeaving(const void* node);
bool navAnyScreenLeaving();

// standins_display.cpp: what is displayed.
/// A displayed root: the presented screen ("screen"), then open layers ("layer") and mounted
/// widgets ("widget").
struct DisplayedRoot {
    const char* kind;
    void* node;
};
std::vector<DisplayedRoot> displayedRoots();

// standins_pager.cpp: pagers.
bool pagerExists(void* node);
int pagerSelectedIndex(void* pager);
int pagerTabCount(void* pager);
int pagerStackLen(void* pager, int tab);
void* pagerPageNode(void* pager, int tab, int position);
void pagerSubtreeMoved(void* node);
void pagerTeardown(void* node);
std::vector<void*> pagerPages(void* node);
/// Whether the page is in the pager's leaving pages; whether any pager has one.
bool pagerPageLeaving(const void* pager, const void* page);
bool pagerAnyPageLeaving();
