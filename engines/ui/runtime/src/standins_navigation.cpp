#include "standins.h"
#include "transitions.h"

// No widget layer yet: a widget inserted under a node stays detached.
void widgetInsert(TreeNode*, TreeNode*, int) {}
bool widgetRemove(TreeNode*, TreeNode*) { return false; }
void widgetFreed(TreeNode*) {}
void navNodeFreed(void* node) { transitionNodeFreed(node); }
