#include "standins.h"
#include "transitions.h"

#include <uiruntime/tree.h>

// No widget layer yet: a widget inserted under a node stays detached.
void widgetInsert(TreeNode*, TreeNode*, int) {}
bool widgetRemove(TreeNode*, TreeNode*) { return false; }
void widgetFreed(TreeNode*) {}
void navNodeFreed(void* node) { transitionNodeFreed(node); }
// Without the widget layer a widget leaves while its record says so; without the stack no screen does.
bool widgetLeaving(const TreeNode* widget) { return widget && widget->leaving; }
bool widgetsAnyLeaving() { return false; }
bool navScreenLeaving(const void*) { return false; }
bool navAnyScreenLeaving() { return false; }
