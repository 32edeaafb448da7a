#pragma once
// Pagers: a "pager" node shows one of its tabs, and each tab is a stack of pages. A page is a
// "screen" node that is a root of its own in the UI core, attached under the pager only on the
// host (insertNode) and linked to it through TreeNode::pager. Every page change plays an enter
// and exit transition keyed by the pager's node.
//
// The top page of the selected tab of a pager whose root is on display is its shown page; the
// script's emitter hears event 18 when a page becomes shown, 19 when it stops being shown, 30 when
// a page is detached, 21 when the host selects a tab and 22 when the back chain pops a page.
// Pagers nested in a page follow its visibility.
//
// A pager has no state until its first content; the state lives until its node is released.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct TreeNode;

/// Most pages, and most tab sizes, one pagerSetContent takes; longer arrays are refused.
inline constexpr uint32_t kPagerMaxPages = 65536;
/// The flag bit that keeps a released page on the host for its pager.
inline constexpr uint32_t kTreeFlagKeepPage = 1u << 14;

// ---- script operations (a node that is not a pager, or a pager without state, does nothing)

/// Replaces the tabs: sizes[i] pages each, taken in order from pages (a size below 1 makes an
/// empty tab); refused pages still count. Old pages left out are released.
void pagerSetContent(TreeNode* pager, const std::vector<void*>& pages, const std::vector<int32_t>& sizes,
                     int32_t selected);
void pagerSelect(TreeNode* pager, int32_t index, bool animated);
/// Pushes a page on the selected tab; popTransition (-1 stored as 0) plays when it is popped.
void pagerPush(TreeNode* pager, void* page, int32_t transition, int32_t popTransition);
void pagerPop(TreeNode* pager, int32_t transition);
void pagerPopToRoot(TreeNode* pager, int32_t transition);
/// Replaces the selected tab's top (popTransition -1 takes the replaced page's).
void pagerReplace(TreeNode* pager, void* page, int32_t transition, int32_t popTransition);

// ---- the tree and the rest of the runtime

/// Detaches every page (event 30 each) and forgets the pager; called while its node is released.
void pagerTeardown(const void* pagerNode);
/// Forgets a page the tree is freeing.
void pagerPageFreed(void* page);
/// Whether parent lies in childRoot or, through the pages holding it, in a page of a pager that
/// childRoot holds: inserting childRoot there would make the host's tree hold itself.
bool pagerWouldNest(const void* parent, const void* childRoot);
/// Every pager whose tree root is root (root itself included) becomes active or inactive.
void pagerScreenActive(const void* root, bool on);
/// Every pager at or below node follows whether its root is on display.
void pagerSubtreeMoved(const void* node);
/// The pager the back chain would step back (the most recently shown with two or more pages on
/// its selected tab), or null.
const void* pagerBackTargetPager();
/// Pops that pager's selected tab by one page (event 22 first); false when there is none.
bool pagerPopForBack();
/// Whether the page's exit transition runs on that pager; whether any pager has such a page.
bool pagerPageLeaving(const void* pager, const void* page);
bool pagerAnyPageLeaving();
/// Whether a pager's page counts as shown for the widgets inside it.
bool pagerPageShown(const void* pager, const void* page);
/// Lays out every stacked page of every laid-out pager at the pager's size.
void pagerLayoutAllPages();
/// Collects the paint of every stacked page.
void pagerCollectAllPages();

// ---- a platform host's pager view (the windowless host calls neither)

/// Lays out every stacked page of the pager at that size.
void pagerLayoutPages(void* pager, float width, float height);
/// The host selected a tab: event 21 then the page change; nothing goes back to the host.
void pagerDidSelect(void* pager, int index);

// ---- queries (neutral answers for a node that is no pager)

bool pagerExists(const void* node);
/// Every stacked page, tab by tab and bottom to top (kept pages are not listed).
std::vector<void*> pagerPages(const void* pager);
int pagerTabCount(const void* pager);
int pagerSelectedIndex(const void* pager);
int pagerStackLen(const void* pager, int tab);
void* pagerPageNode(const void* pager, int tab, int position);
/// The page last reported shown, or null (tests and inspection).
void* pagerShownPage(const void* pager);
/// Pagers with state (tests).
size_t pagerCount();
