/*
 * Finds roots in an exit transition and the nodes that must stay frozen with them. One walk goes
 * up from a node through its containers and collects the leaving roots around it; layout, event
 * dropping and the host queue's hook all rely on it. The other goes down from a leaving root and
 * gathers what its hold covers, crossing into pages, list items, inline runs and widgets. Whether
 * a root is leaving is asked of widgets, navigation or pagers each time, so no copy of that state
 * is kept here.
 */
#include "hold.h"

#include <runtime/host_queue.h>
#include <uicore/lists.h>
#include <uicore/paint.h>
#include <uicore/ui.h>
#include <uiruntime/pagers.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/ui.h>
#include <uiruntime/vlists.h>

#include "navigation.h"
#include "widgets.h"

#include <unordered_set>
#include <vector>

namespace {

constexpr int kMaxWalkSteps = 64;
constexpr int kMaxAskedRoots = 8;
constexpr int kMaxCoverVisits = 4096;

void* mut(const void* node) { return const_cast<void*>(node); }

// A screen inside a pager is judged by that pager, any other screen by navigation. Roots of other
// types are never leaving.
bool rootLeaving(void* root, const TreeNode* t) {
    if (t->type == "widget") return widgetLeaving(t);
    if (t->type != "screen") return false;
    return t->pager ? pagerPageLeaving(t->pager, root) : navScreenLeaving(root);
}

bool anyLeaving() { return widgetsAnyLeaving() || navAnyScreenLeaving() || pagerAnyPageLeaving(); }

// Climbs layout parents and, where there is none, steps over to the inline host. A node with
// neither is its own top.
void* layoutTop(void* node) {
    if (!node) return nullptr;
    const void* top = node;
    // Bounded: a chain longer than any tree is a cycle.
    for (int step = 0; step < (1 << 20); ++step) {
        const void* up = uicore::getParentNode(top);
        if (!up) up = uicore::getNodeInlineHost(top);
        if (!up) break;
        top = up;
    }
    return mut(top);
}

void paintHold(void* root, bool hold) { uicore::paintHoldRoot(root, hold); }

// The nodes found so far. seen admits each node once, which also stops cycles; covered is the
// result, and stack holds what is still to be visited.
struct Cover {
    std::vector<void*> covered;
    std::vector<void*> stack;
    std::unordered_set<void*> seen;

    void add(void* node) {
        if (node && seen.insert(node).second) {
            covered.push_back(node);
            stack.push_back(node);
        }
    }
};

// Called for the nodes forEachNode reaches; data is the Cover. Whatever is added here gets a visit
// of its own later.
void visit(const void* node, void* data) {
    auto* c = static_cast<Cover*>(data);
    void* n = mut(node);
    if (pagerExists(n))
        for (void* page : pagerPages(n)) c->add(page);
    if (uicore::vlistExists(n))
        for (void* item : vlistMountedItems(n)) c->add(item);
    if (const TreeNode* t = treeNode(n))
        for (void* run : t->runs) c->add(run);
}

}  // namespace

// For a leaving widget mounted in a leaving page, out receives the widget, then the page. Roots
// that are not leaving are passed through without being counted.
int leavingRoots(void* node, void** out, int capacity) {
    if (!node || !treeNode(node)) return 0;
    int count = 0;
    void* at = node;
    for (int step = 0; step < kMaxWalkSteps && count < capacity; ++step) {
        void* root = treeRootOf(at);
        const TreeNode* t = root ? treeNode(root) : nullptr;
        if (!t) break;
        if (rootLeaving(root, t)) out[count++] = root;
        // An unmounted widget yields no container, which ends the walk there.
        if (t->pager) at = t->pager;
        else if (t->inlineHost) at = t->inlineHost;
        else if (t->widgetHost) at = t->widgetMounted ? t->widgetHost : nullptr;
        else at = vlistListOfItem(root);
        if (!at) break;
    }
    return count;
}

void holdInstall() { hostHoldInstall(HostHoldHooks{leavingRoots, anyLeaving, layoutTop, paintHold}); }

void holdBegin(void* root) {
    const TreeNode* rt = treeNode(root);
    if (!rt) return;
    Cover c;
    // Marked as seen up front, so the root never appears among its own covered nodes.
    c.seen.insert(root);
    const uint32_t children = uicore::cuiChildCount(root);
    for (uint32_t i = 0; i < children; ++i) {
        void* child = mut(uicore::cuiChildAt(root, i));
        // Direct children are covered but not stacked; the walk starts from the root alone.
        if (treeNode(child) && c.seen.insert(child).second) c.covered.push_back(child);
    }
    c.stack.push_back(root);
    for (int visits = 0; visits < kMaxCoverVisits && !c.stack.empty(); ++visits) {
        void* x = c.stack.back();
        c.stack.pop_back();
        uicore::forEachNode(x, visit, &c);
        if (const TreeNode* t = treeNode(x))
            for (void* w : t->widgets) {
                const TreeNode* wt = treeNode(w);
                // Widgets that are not mounted are left out of the hold.
                if (wt && wt->widgetMounted) c.add(w);
            }
    }
    // The array belongs to the local Cover and is gone once this function returns.
    hostHoldBegin(root, c.covered.data(), static_cast<int>(c.covered.size()));
}

// One unreleased root is enough, even if the other leaving roots around the node have been
// released.
bool holdWithholds(void* node) {
    void* roots[kMaxAskedRoots];
    const int n = leavingRoots(node, roots, kMaxAskedRoots);
    for (int i = 0; i < n; ++i)
        if (!hostHoldReleased(roots[i])) return true;
    return false;
}

// Ignores whether the hold was released: events stay dropped for as long as a root around the node
// is leaving.
bool holdDropsEvent(void* node) {
    void* roots[kMaxAskedRoots];
    return leavingRoots(node, roots, kMaxAskedRoots) > 0;
}
