#pragma once
// Calls into the parts of the UI runtime that are built elsewhere: pagers. Each does the least its
// callers here rely on until its owner replaces it in place (one file per neighbour).
#include <cstdint>
#include <vector>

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
/// Every pager whose tree root is root becomes active or inactive.
void pagerScreenActive(const void* root, bool on);
/// Whether a pager's page counts as shown for the widgets inside it.
bool pagerPageShown(const void* pager, const void* page);
/// The pager the back chain would step back, or null.
const void* pagerBackTargetPager();
bool pagerPopForBack();
void pagerLayoutAllPages();
void pagerCollectAllPages();
