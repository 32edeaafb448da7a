#include <uiruntime/pagers.h>

#include <core/log.h>
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uiruntime/navigation.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/tween.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "hold.h"
#include "navigation.h"
#include "transitions.h"

namespace {

/// One pager that received content.
struct PagerInstance {
    void* node = nullptr;
    uint64_t serial = 0;                    ///< names the record in completions; handles may be reused
    std::vector<std::vector<void*>> tabs;   ///< each tab bottom to top
    std::unordered_map<const void*, int32_t> popTransitions;
    std::vector<void*> kept;                ///< released with the keep flag: still on the host
    int selected = 0;
    bool active = false;                    ///< the pager's root is on display
    void* shown = nullptr;                  ///< the page last reported shown (event 18)
    std::vector<void*> leaving;             ///< pages whose exit transition runs
};

struct Pagers {
    std::vector<std::unique_ptr<PagerInstance>> all;  ///< creation order: walks are deterministic
    std::unordered_map<const void*, PagerInstance*> byNode;
    std::vector<PagerInstance*> active;  ///< pagers with a shown page, most recently shown last
    uint64_t nextSerial = 1;
};

Pagers& pagers() {
    static Pagers p;
    return p;
}

const HostUI* ui() { return host()->ui; }

/// Steps a walk over pager and parent links may take before it counts as a cycle.
constexpr int kMaxNesting = 4096;

PagerInstance* find(const void* node) {
    if (!node) return nullptr;
    auto it = pagers().byNode.find(node);
    return it == pagers().byNode.end() ? nullptr : it->second;
}

PagerInstance* find(const void* node, uint64_t serial) {
    PagerInstance* p = find(node);
    return p && p->serial == serial ? p : nullptr;
}

PagerInstance* stateOf(const TreeNode* t) {
    return t && t->node && t->type == "pager" ? find(t->node) : nullptr;
}

template <class T>
void eraseAll(std::vector<T*>& list, const void* x) {
    list.erase(std::remove(list.begin(), list.end(), x), list.end());
}

bool contains(const std::vector<void*>& list, const void* x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

bool inTabs(const PagerInstance& p, const void* page) {
    return std::any_of(p.tabs.begin(), p.tabs.end(), [page](const auto& tab) { return contains(tab, page); });
}

std::vector<void*>* selectedTab(PagerInstance& p) {
    if (p.selected < 0 || static_cast<size_t>(p.selected) >= p.tabs.size()) return nullptr;
    return &p.tabs[static_cast<size_t>(p.selected)];
}

int clampTab(const PagerInstance& p, int32_t index) {
    if (p.tabs.empty() || index < 0) return 0;
    return static_cast<int>(std::min<int64_t>(index, static_cast<int64_t>(p.tabs.size()) - 1));
}

void firePage(void* page, int kind) {
    std::unique_ptr<ResultHandler> none;
    NuValue::Array values;
    values.emplace_back(static_cast<int32_t>(0));
    values.emplace_back(treeIdOf(page));
    treeEmit(page, kind, std::move(values), none);
}

void emit(void* node, int kind, NuValue::Array values) {
    std::unique_ptr<ResultHandler> none;
    treeEmit(node, kind, std::move(values), none);
}

/// Whether the pager's tree root is presented, a shown layer, a mounted widget or the shown page
/// of an enclosing pager.
bool rootOnDisplay(const void* pagerNode) {
    void* root = treeRootOf(const_cast<void*>(pagerNode));
    const TreeNode* t = treeNode(root);
    if (!t) return false;
    if (t->presented || t->layerShown || t->widgetMounted) return true;
    const PagerInstance* outer = find(t->pager);
    return outer && outer->shown == root;
}

// ---- lifecycle
//
// A page change switches nested pagers on and off, which change their own pages in turn. It runs
// on an explicit work stack (nesting is as deep as scripts make it): a switch emits the 19 events
// of pagers nested in the old page, 19 for the old page, 18 for the new page, then the 18 events
// of pagers nested in the new page.

struct Step {
    enum Kind { kRefresh, kSetActive, kLeave, kEnter } kind;
    void* pager;
    uint64_t serial;
    void* page;  ///< kLeave, kEnter: the page; kSetActive: unused
    int mode;    ///< kSetActive: 0 off, 1 on, 2 the root-on-display test
};

/// The pagers whose tree root is root, a pager whose node is root left out unless withRoot.
std::vector<PagerInstance*> pagersRootedAt(const void* root, bool withRoot) {
    std::vector<PagerInstance*> out;
    for (const auto& p : pagers().all)
        if ((withRoot || p->node != root) && treeRootOf(p->node) == root) out.push_back(p.get());
    return out;
}

void pushSetActive(std::vector<Step>& work, const std::vector<PagerInstance*>& list, int mode) {
    // The stack runs the last pushed first: push backwards so that the list runs in order.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        work.push_back({Step::kSetActive, (*it)->node, (*it)->serial, nullptr, mode});
}

void runSteps(std::vector<Step> work) {
    while (!work.empty()) {
        const Step s = work.back();
        work.pop_back();
        PagerInstance* p = find(s.pager, s.serial);
        if (!p) continue;
        switch (s.kind) {
            case Step::kSetActive: {
                const bool on = s.mode == 2 ? rootOnDisplay(p->node) : s.mode == 1;
                if (p->active != on) {
                    p->active = on;
                    work.push_back({Step::kRefresh, p->node, p->serial, nullptr, 0});
                }
                break;
            }
            case Step::kRefresh: {
                const std::vector<void*>* tab = selectedTab(*p);
                void* candidate = p->active && tab && !tab->empty() ? tab->back() : nullptr;
                if (candidate == p->shown) break;
                if (candidate) work.push_back({Step::kEnter, p->node, p->serial, candidate, 0});
                if (void* old = p->shown) {
                    work.push_back({Step::kLeave, p->node, p->serial, old, 0});
                    pushSetActive(work, pagersRootedAt(old, false), 0);
                }
                break;
            }
            case Step::kLeave:
                if (p->shown != s.page) break;
                firePage(s.page, 19);
                p->shown = nullptr;
                eraseAll(pagers().active, p);
                break;
            case Step::kEnter:
                if (p->shown) break;
                p->shown = s.page;
                pagers().active.push_back(p);
                firePage(s.page, 18);
                pushSetActive(work, pagersRootedAt(s.page, false), 1);
                break;
        }
    }
}

void refreshLifecycle(PagerInstance& p) { runSteps({{Step::kRefresh, p.node, p.serial, nullptr, 0}}); }

// ---- pages

/// Where root lies on the chain of roots that hold node: 0 for node's own root, 1 for the root of
/// the pager holding that root as a page, and so on; -1 when it is not on the chain.
int chainStep(const void* node, const void* root) {
    const void* at = node;
    for (int step = 0; at && step < kMaxNesting; ++step) {
        void* top = treeRootOf(const_cast<void*>(at));
        if (top == root) return step;
        const TreeNode* t = treeNode(top);
        at = t ? t->pager : nullptr;
    }
    return at != nullptr ? kMaxNesting : -1;  // a chain this long is treated as holding it
}

bool chainReaches(const void* node, const void* root) { return chainStep(node, root) >= 0; }

bool attachPage(PagerInstance& p, void* page, int64_t index) {
    TreeNode* t = treeNode(page);
    if (!t || t->type != "screen") {
        pkgLogf(3, "pager: a page must be a live screen node");
        return false;
    }
    if (contains(p.kept, page)) {
        eraseAll(p.kept, page);
        t->pager = p.node;
        uicore::setNodeThemeHost(page, p.node);
        return true;
    }
    if (treeIsAttached(t)) {
        pkgLogf(3, "pager: the page is attached elsewhere (remove it first)");
        return false;
    }
    if (chainReaches(p.node, page)) {
        pkgLogf(3, "pager: the page holds the pager itself");
        return false;
    }
    t->pager = p.node;
    uicore::setNodeThemeHost(page, p.node);
    ui()->insertNode(p.node, page, static_cast<uint16_t>(std::clamp<int64_t>(index, 0, kTreeMaxPosition)));
    return true;
}

/// Forgets the page's link to the pager: its theme host, its pager and (when detach) its tweens.
void unlinkPage(void* page, bool detach) {
    TreeNode* t = treeNode(page);
    if (!t) return;
    t->pager = nullptr;
    uicore::setNodeThemeHost(page, nullptr);
    if (detach) tweenSubtreeDetached(page);
}

/// A page whose script handle went while the pager held it has no one left to free it once it is
/// let go: it is freed by a task, after the walk over the pagers that let it go. The task names the
/// record by its serial: the core handle may name another node by then (a slot's 1,024th reuse).
void freeLaterIfOrphaned(void* page) {
    const TreeNode* t = treeNode(page);
    if (!t || !t->orphaned) return;
    const uint64_t serial = t->serial;
    dispatchNative(NativeTask([page, serial] {
        TreeNode* now = treeNode(page);
        if (now && now->serial == serial) treeFreeIfOrphaned(now);
    }));
}

void releasePage(PagerInstance& p, void* page) {
    const TreeNode* t = treeNode(page);
    if (t && (t->flags & kTreeFlagKeepPage)) {
        if (!contains(p.kept, page)) p.kept.push_back(page);
        return;
    }
    ui()->removeNode(p.node, page);
    unlinkPage(page, true);
    emit(page, 30, {});
    freeLaterIfOrphaned(page);
}

/// The flat position a page appended to the selected tab takes.
int64_t insertionIndex(const PagerInstance& p) {
    int64_t n = 0;
    for (size_t i = 0; i < p.tabs.size() && static_cast<int64_t>(i) <= p.selected; ++i) n += static_cast<int64_t>(p.tabs[i].size());
    return n;
}

/// Lays a page root out at the pager's width and (for this root) height.
void layOutPage(void* page, float width, float height) {
    if (!treeNode(page) || holdWithholds(page)) return;
    hostCommit();
    uicore::calculateRoot(page, width, pkgRootLayoutHeight(page, height));
}

void completeChange(void* pagerNode, uint64_t serial, void* oldTop) {
    PagerInstance* p = find(pagerNode, serial);
    if (!oldTop) return;
    if (p) eraseAll(p->leaving, oldTop);
    hostHoldRelease(oldTop);
    const TreeNode* t = treeNode(oldTop);
    if (!p || !t || t->pager != pagerNode) return;
    if (ui()->pagerDropPage) ui()->pagerDropPage(pagerNode, oldTop);
    if (!inTabs(*p, oldTop)) releasePage(*p, oldTop);
}

void playTop(PagerInstance& p, void* newTop, void* oldTop, int32_t transition) {
    void* node = p.node;
    const uint64_t serial = p.serial;
    if (oldTop && !contains(p.leaving, oldTop)) {
        p.leaving.push_back(oldTop);
        holdBegin(oldTop);
    }
    const uicore::CuiBox box = uicore::getLayout(node);
    if (box.width > 0 && box.height > 0) {
        // Layout may call into script (a list's rows): the record is looked up again after it.
        layOutPage(newTop, box.width, box.height);
        if (oldTop) layOutPage(oldTop, box.width, box.height);
    }
    if (PagerInstance* q = find(node, serial)) refreshLifecycle(*q);
    if (!find(node, serial)) return;
    if (ui()->pagerShowPage) ui()->pagerShowPage(node, newTop, transitionEnterOnTop(transition));
    playTransition(node, newTop, oldTop, transition,
                   [node, serial, oldTop] { completeChange(node, serial, oldTop); });
}

/// Takes the stack down to n pages (1 <= n < size): the pages between leave at once, the old top
/// with its exit transition.
void popTo(PagerInstance& p, size_t n, int32_t transition) {
    std::vector<void*>& stack = *selectedTab(p);
    void* oldTop = stack.back();
    if (transition == -1) {
        auto it = p.popTransitions.find(oldTop);
        transition = it == p.popTransitions.end() ? 0 : it->second;
    }
    const std::vector<void*> between(stack.begin() + static_cast<std::ptrdiff_t>(n), stack.end() - 1);
    stack.resize(n);
    void* newTop = stack.back();
    for (void* page : between) {
        p.popTransitions.erase(page);
        releasePage(p, page);
    }
    p.popTransitions.erase(oldTop);
    playTop(p, newTop, oldTop, transition);
}

/// The selected tab of a pager with tabs, after settling its page transition; null otherwise.
/// The settle runs completions: p may be gone after it.
PagerInstance* beginStackOp(TreeNode* pager) {
    PagerInstance* p = stateOf(pager);
    if (!p || p->tabs.empty()) return nullptr;
    void* node = p->node;
    const uint64_t serial = p->serial;
    transitionSettle(node);
    p = find(node, serial);
    return p && selectedTab(*p) ? p : nullptr;
}

}  // namespace

// ---- script operations

void pagerSetContent(TreeNode* pager, const std::vector<void*>& pages, const std::vector<int32_t>& sizes,
                     int32_t selected) {
    if (!pager || !pager->node || pager->type != "pager") return;
    Pagers& all = pagers();
    PagerInstance* p = find(pager->node);
    if (!p) {
        auto made = std::make_unique<PagerInstance>();
        made->node = pager->node;
        made->serial = all.nextSerial++;
        p = made.get();
        all.byNode[p->node] = p;
        all.all.push_back(std::move(made));
    }
    void* node = p->node;
    const uint64_t serial = p->serial;
    transitionSettle(node);
    if (!(p = find(node, serial))) return;

    std::vector<void*> old;
    for (const auto& tab : p->tabs) old.insert(old.end(), tab.begin(), tab.end());
    std::vector<std::vector<void*>> tabs;
    tabs.reserve(sizes.size());
    size_t i = 0;
    for (int32_t size : sizes) {
        std::vector<void*>& tab = tabs.emplace_back();
        for (int32_t k = 0; k < size && i < pages.size(); ++k, ++i) {
            void* page = pages[i];
            const bool placed = std::any_of(tabs.begin(), tabs.end(), [page](const auto& t) { return contains(t, page); });
            if (page && contains(old, page) && !placed) {
                tab.push_back(page);
            } else if (placed) {
                // Listed twice: the host holds a page once.
                pkgLogf(3, "pager: the page is attached elsewhere (remove it first)");
            } else if (attachPage(*p, page, static_cast<int64_t>(i))) {
                tab.push_back(page);
            }
        }
    }
    p->tabs = std::move(tabs);
    p->popTransitions.clear();
    for (void* page : old)
        if (!inTabs(*p, page)) releasePage(*p, page);
    p->selected = clampTab(*p, selected);
    if (!p->active) p->active = rootOnDisplay(node);
    refreshLifecycle(*p);
    if (ui()->pagerCommand) ui()->pagerCommand(node, "content", false);
}

void pagerSelect(TreeNode* pager, int32_t index, bool animated) {
    PagerInstance* p = stateOf(pager);
    if (!p || p->tabs.empty()) return;
    void* node = p->node;
    const uint64_t serial = p->serial;
    transitionSettle(node);
    if (!(p = find(node, serial)) || p->tabs.empty()) return;
    const int tab = clampTab(*p, index);
    if (tab != p->selected) {
        p->selected = tab;
        refreshLifecycle(*p);
    }
    if (ui()->pagerCommand) ui()->pagerCommand(node, "select", animated);
}

void pagerPush(TreeNode* pager, void* page, int32_t transition, int32_t popTransition) {
    PagerInstance* p = beginStackOp(pager);
    if (!p) return;
    std::vector<void*>& stack = *selectedTab(*p);
    void* oldTop = stack.empty() ? nullptr : stack.back();
    if (!attachPage(*p, page, insertionIndex(*p))) return;
    stack.push_back(page);
    p->popTransitions[page] = popTransition == -1 ? 0 : popTransition;
    playTop(*p, page, oldTop, transition);
}

void pagerPop(TreeNode* pager, int32_t transition) {
    PagerInstance* p = beginStackOp(pager);
    if (!p) return;
    const size_t size = selectedTab(*p)->size();
    if (size >= 2) popTo(*p, size - 1, transition);
}

void pagerPopToRoot(TreeNode* pager, int32_t transition) {
    PagerInstance* p = beginStackOp(pager);
    if (p && selectedTab(*p)->size() >= 2) popTo(*p, 1, transition);
}

void pagerReplace(TreeNode* pager, void* page, int32_t transition, int32_t popTransition) {
    PagerInstance* p = beginStackOp(pager);
    if (!p) return;
    std::vector<void*>& stack = *selectedTab(*p);
    void* oldTop = stack.empty() ? nullptr : stack.back();
    if (page == oldTop) return;
    if (!attachPage(*p, page, insertionIndex(*p))) return;
    if (popTransition == -1) {
        auto it = oldTop ? p->popTransitions.find(oldTop) : p->popTransitions.end();
        popTransition = it == p->popTransitions.end() ? 0 : it->second;
    }
    p->popTransitions[page] = popTransition;
    if (oldTop) {
        stack.back() = page;
        p->popTransitions.erase(oldTop);
    } else {
        stack.push_back(page);
    }
    playTop(*p, page, oldTop, transition);
}

// ---- the tree and the rest of the runtime

void pagerTeardown(const void* pagerNode) {
    PagerInstance* p = find(pagerNode);
    if (!p) return;
    void* node = p->node;
    const uint64_t serial = p->serial;
    transitionSettle(node);
    if (!(p = find(node, serial))) return;
    if (p->active) {
        p->active = false;
        refreshLifecycle(*p);
        if (!(p = find(node, serial))) return;
    }
    const std::vector<std::vector<void*>> tabs = std::move(p->tabs);
    p->tabs.clear();
    for (const auto& tab : tabs)
        for (void* page : tab) {
            ui()->removeNode(node, page);
            unlinkPage(page, true);
            emit(page, 30, {});
            freeLaterIfOrphaned(page);
        }
    const std::vector<void*> kept = std::move(p->kept);
    p->kept.clear();
    for (void* page : kept) {
        ui()->removeNode(node, page);
        unlinkPage(page, false);
        emit(page, 30, {});
        freeLaterIfOrphaned(page);
    }
    for (void* page : p->leaving) hostHoldRelease(page);
    Pagers& all = pagers();
    eraseAll(all.active, p);
    all.byNode.erase(node);
    all.all.erase(std::remove_if(all.all.begin(), all.all.end(), [p](const auto& x) { return x.get() == p; }),
                  all.all.end());
}

void pagerPageFreed(void* page) {
    const TreeNode* t = treeOwnerOf(page);
    PagerInstance* p = t ? find(t->pager) : nullptr;
    if (!p) return;
    for (auto& tab : p->tabs) eraseAll(tab, page);
    eraseAll(p->kept, page);
    eraseAll(p->leaving, page);
    p->popTransitions.erase(page);
    if (p->shown == page) {
        p->shown = nullptr;
        eraseAll(pagers().active, p);
    }
}

bool pagerWouldNest(const void* parent, const void* childRoot) {
    // The core itself refuses a parent inside the child; only chains through pages are left. Such a
    // chain needs a pager in the child's subtree: a childless node that is no pager holds none, so
    // a chain built downwards costs no walk up its length.
    if (pagers().all.empty()) return false;
    const TreeNode* child = treeNode(const_cast<void*>(childRoot));
    if (child && child->type != "pager" && uicore::cuiChildCount(childRoot) == 0 && child->runs.empty() &&
        child->widgets.empty())
        return false;
    return chainStep(parent, childRoot) > 0;
}

void pagerScreenActive(const void* root, bool on) {
    std::vector<Step> work;
    pushSetActive(work, pagersRootedAt(root, true), on ? 1 : 0);
    runSteps(std::move(work));
}

void pagerSubtreeMoved(const void* node) {
    if (pagers().all.empty() || !node) return;
    std::vector<PagerInstance*> moved;
    for (const auto& p : pagers().all) {
        const void* at = p->node;
        for (int step = 0; at && step < kMaxNesting * 16; ++step) {
            if (at == node) {
                moved.push_back(p.get());
                break;
            }
            at = uicore::getParentNode(at);
        }
    }
    std::vector<Step> work;
    pushSetActive(work, moved, 2);
    runSteps(std::move(work));
}

namespace {

PagerInstance* backTarget() {
    const auto& active = pagers().active;
    for (auto it = active.rbegin(); it != active.rend(); ++it) {
        const std::vector<void*>* tab = selectedTab(**it);
        if (tab && tab->size() > 1) return *it;
    }
    return nullptr;
}

}  // namespace

const void* pagerBackTargetPager() {
    const PagerInstance* p = backTarget();
    return p ? p->node : nullptr;
}

bool pagerPopForBack() {
    PagerInstance* p = backTarget();
    if (!p) return false;
    void* node = p->node;
    const uint64_t serial = p->serial;
    transitionSettle(node);
    p = find(node, serial);
    const std::vector<void*>* tab = p ? selectedTab(*p) : nullptr;
    // The settle may have changed the stack: pop only what is still there.
    if (!tab || tab->size() < 2) return true;
    const size_t size = tab->size();
    emit(node, 22, {NuValue(static_cast<int32_t>(size - 1))});
    popTo(*p, size - 1, -1);
    return true;
}

bool pagerPageLeaving(const void* pager, const void* page) {
    const PagerInstance* p = find(pager);
    return p && contains(p->leaving, page);
}

bool pagerAnyPageLeaving() {
    const auto& all = pagers().all;
    return std::any_of(all.begin(), all.end(), [](const auto& p) { return !p->leaving.empty(); });
}

bool pagerPageShown(const void* pager, const void* page) {
    PagerInstance* p = find(pager);
    if (!p || !page) return false;
    if (p->shown == page || transitionHolds(page)) return true;
    const std::vector<void*>* tab = selectedTab(*p);
    if (!tab || tab->empty() || tab->back() != page) return false;
    return transitionHolds(treeRootOf(p->node));
}

namespace {

struct PageLayout {
    void* pager;
    uint64_t serial;
    float width, height;
};

/// Lays out the pages of each pager in turn; layout may run script, so each pager's pages are
/// copied when its turn comes.
void layOutPagers(const std::vector<PageLayout>& list) {
    for (const PageLayout& l : list) {
        PagerInstance* p = find(l.pager, l.serial);
        if (!p) continue;
        std::vector<void*> pages;
        for (const auto& tab : p->tabs) pages.insert(pages.end(), tab.begin(), tab.end());
        for (void* page : pages) {
            if (!treeNode(page) || holdWithholds(page)) continue;
            uicore::calculateRoot(page, l.width, pkgRootLayoutHeight(page, l.height));
        }
    }
}

}  // namespace

void pagerLayoutAllPages() {
    hostCommit();
    std::vector<PageLayout> list;
    for (const auto& p : pagers().all) {
        const uicore::CuiBox box = uicore::getLayout(p->node);
        if (box.width > 0 && box.height > 0) list.push_back({p->node, p->serial, box.width, box.height});
    }
    layOutPagers(list);
}

void pagerCollectAllPages() {
    for (const auto& p : pagers().all)
        for (const auto& tab : p->tabs)
            for (void* page : tab)
                if (treeNode(page) && !holdWithholds(page)) uicore::collectRoot(page);
}

void pagerLayoutPages(void* pager, float width, float height) {
    const PagerInstance* p = find(pager);
    if (!p) return;
    HostEntry entry;
    hostCommit();
    layOutPagers({{p->node, p->serial, width, height}});
}

void pagerDidSelect(void* pager, int index) {
    HostEntry entry;
    PagerInstance* p = find(pager);
    if (!p || p->tabs.empty()) return;
    const int tab = clampTab(*p, index);
    if (tab == p->selected) return;
    p->selected = tab;
    emit(p->node, 21, {NuValue(static_cast<int32_t>(tab))});
    refreshLifecycle(*p);
}

// ---- queries

bool pagerExists(const void* node) { return find(node) != nullptr; }

std::vector<void*> pagerPages(const void* pager) {
    std::vector<void*> out;
    if (const PagerInstance* p = find(pager))
        for (const auto& tab : p->tabs) out.insert(out.end(), tab.begin(), tab.end());
    return out;
}

int pagerTabCount(const void* pager) {
    const PagerInstance* p = find(pager);
    return p ? static_cast<int>(p->tabs.size()) : 0;
}

int pagerSelectedIndex(const void* pager) {
    const PagerInstance* p = find(pager);
    return p ? p->selected : 0;
}

int pagerStackLen(const void* pager, int tab) {
    const PagerInstance* p = find(pager);
    if (!p || tab < 0 || static_cast<size_t>(tab) >= p->tabs.size()) return 0;
    return static_cast<int>(p->tabs[static_cast<size_t>(tab)].size());
}

void* pagerPageNode(const void* pager, int tab, int position) {
    const PagerInstance* p = find(pager);
    if (!p || tab < 0 || position < 0 || static_cast<size_t>(tab) >= p->tabs.size()) return nullptr;
    const auto& stack = p->tabs[static_cast<size_t>(tab)];
    return static_cast<size_t>(position) < stack.size() ? stack[static_cast<size_t>(position)] : nullptr;
}

void* pagerShownPage(const void* pager) {
    const PagerInstance* p = find(pager);
    return p ? p->shown : nullptr;
}

size_t pagerCount() { return pagers().all.size(); }
