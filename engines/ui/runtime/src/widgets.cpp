/*
 * Keeps inserted widgets, open layers and layer bindings in one static state and turns them into
 * mounts on the host UI. An insert records the widget and calls widgetsReconcile, which resolves
 * each widget's outer root, lets decide() say whether it stays wanted, and hands mountInto one
 * paint-ordered list per root. Exits are asynchronous: a leaving widget stays mounted until
 * playExit clears its flag and a later reconcile unmounts it. Transition calls can change the
 * tree, so TreeNode pointers are looked up again from the raw node after them.
 */
#include "widgets.h"

#include <core/log.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <uicore/paint.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uiruntime/navigation.h>
#include <uiruntime/pagers.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/ui.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "navigation.h"
#include "hold.h"
#include "transitions.h"

namespace {

/// Nesting steps a widget's host chain may take before it counts as having no outer root
/// (a widget hosted inside itself would climb for ever).
constexpr int kMaxNesting = 64;

// The pointers here do not own their nodes. widgetFreed has to take a node out of these lists when
// the tree frees it.
struct Widgets {
    std::vector<void*> widgets;     ///< inserted widgets, in order of insertion
    std::vector<void*> openLayers;  ///< in order of opening
    void* appLayer = nullptr;
    std::unordered_map<std::string, void*> destLayers;
    /// Per root, the widgets mounted into it in paint order (first = bottom); in order of creation.
    std::vector<std::pair<void*, std::vector<void*>>> mountedOrder;
    // Set while widgetsReconcile runs, so a nested call returns at once instead of working on
    // half-updated mounts.
    bool reconciling = false;
};

Widgets& st() {
    static Widgets w;
    return w;
}

const HostUI* ui() { return host()->ui; }

void eraseOne(std::vector<void*>& list, const void* node) {
    auto it = std::find(list.begin(), list.end(), node);
    if (it != list.end()) list.erase(it);
}

// The result points into mountedOrder, so adding or erasing a root's entry invalidates it. Callers
// look it up again after such a change.
std::vector<void*>* mountedOf(const void* root) {
    for (auto& [r, list] : st().mountedOrder)
        if (r == root) return &list;
    return nullptr;
}

void eraseMountedOf(const void* root) {
    auto& all = st().mountedOrder;
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it->first == root) {
            all.erase(it);
            return;
        }
}

void forgetMounted(const void* widget) {
    for (auto& entry : st().mountedOrder) eraseOne(entry.second, widget);
}

// Must give the same text for binding and lookup. Kind 2 with id 7 becomes "2:7.000000", since
// to_string writes a double with six decimals.
std::string destKey(uint8_t kind, double id) { return std::to_string(unsigned(kind)) + ":" + std::to_string(id); }

void* boundLayer(uint8_t kind, double id) {
    auto& map = st().destLayers;
    if (map.empty()) return nullptr;
    auto it = map.find(destKey(kind, id));
    return it == map.end() ? nullptr : it->second;
}

// The flag and the display layer are switched together: decide() enables the layer when it sets
// leaving, and dropping it here lets the widget's own style hide it again.
void clearLeaving(TreeNode* t) {
    if (!t->leaving) return;
    t->leaving = false;
    uicore::disableNodeLayer(t->node, kWidgetDisplayLayer);
}

void emitShown(void* widget, bool shown) {
    std::unique_ptr<ResultHandler> none;
    NuValue::Array values;
    values.emplace_back(static_cast<int32_t>(shown ? 1 : 0));
    treeEmit(widget, 36, std::move(values), none);
}

/// Takes a mounted widget off its root (when the root still exists) and detaches it in the core.
void dropMount(TreeNode* t) {
    if (t->widgetMounted) {
        // If the root is already gone there is nothing to remove the node from, but the mount
        // fields must still be cleared.
        if (treeNode(t->mountedInto)) ui()->removeNode(t->mountedInto, t->node);
        t->widgetMounted = 0;
        t->mountedInto = nullptr;
    }
    uicore::widgetDetach(t->node);
}

// Ends the exit and the hold and deactivates pager screens while the node is still mounted, then
// drops the mount. A widget that is not mounted is left alone, so callers need not check first.
void hostUnmount(TreeNode* t) {
    if (!t->widgetMounted) return;
    clearLeaving(t);
    hostHoldRelease(t->node);
    pagerScreenActive(t->node, false);
    dropMount(t);
}

void layerShow(TreeNode* layer, bool show) {
    // Ignoring a repeated state keeps each open paired with one close and keeps a layer from
    // entering openLayers twice.
    if (!layer || layer->layerShown == show) return;
    void* node = layer->node;
    layer->layerShown = show;
    if (show) {
        st().openLayers.push_back(node);
        float w, h;
        // Lays the layer out before the host opens it. With no viewport size yet this is skipped,
        // and widgetsLayout does it later.
        if (viewportPx(&w, &h)) {
            hostCommit();
            uicore::calculateRoot(node, w, h);
        }
        // The flag is false for the app layer alone, so layerSet must store appLayer before it
        // calls this.
        ui()->layerOpen(node, node != st().appLayer);
    } else {
        ui()->layerClose(node);
        eraseOne(st().openLayers, node);
    }
    pagerScreenActive(node, show);
}

/// The root the presented destination's widgets mount into: its screen, else its bound layer.
void* currentOuterRoot() {
    const ViewDest* d = navCurrentDest();
    if (!d) return nullptr;
    // For kind 0 the destination's own node is the root. Other kinds depend on a bound layer and
    // give null without one.
    if (d->kind == 0) return d->node;
    return boundLayer(d->kind, d->destId());
}

bool scrimOf(const void* node) {
    const uicore::CuiPaint* p = uicore::cuiPaintOf(node);
    return p && (reinterpret_cast<const uint8_t*>(p)[2] & 0x80);
}

/// Ends a widget's exit: the next reconcile unmounts it, its own style keeps it hidden.
void playExit(void* widget) {
    // Looked up by node because this runs as a transition's completion, when the widget may be
    // gone. The mount is kept: the next decide() finds it hidden, unchanged and not leaving, and
    // unmounts it.
    if (TreeNode* t = treeNode(widget)) {
        clearLeaving(t);
        hostHoldRelease(widget);
    }
}

// eligible first means that the host chain is live. widgetsReconcile then overwrites it with
// decide()'s verdict.
struct Resolved {
    void* widget;
    void* outer;
    bool eligible;
    int depth;
};

// Climbs from the widget's host to the root that has neither pager nor host. A widget on a plain
// screen gets depth 0. One in a page of a pager on that screen gets depth 1, and if that pager
// sits inside another widget, depth 2.
Resolved resolve(void* widget) {
    Resolved r{widget, nullptr, false, 0};
    const TreeNode* wt = treeNode(widget);
    if (!wt) return r;
    void* current = wt->widgetHost;
    bool live = true;
    for (int depth = 0; depth < kMaxNesting; ++depth) {
        void* root = treeNode(current) ? treeRootOf(current) : nullptr;
        const TreeNode* u = treeNode(root);
        if (!u) return r;
        if (u->pager) {
            // A hidden page makes the widget ineligible, but the climb goes on so that outer and
            // depth are still filled in.
            live = live && pagerPageShown(u->pager, root);
            current = u->pager;
        } else if (u->widgetHost) {
            // Reads the mount state from before this pass, because all widgets are resolved before
            // any is mounted. A host widget mounted in this pass counts from the next one.
            live = live && u->widgetMounted;
            current = u->widgetHost;
        } else {
            r.outer = root;
            r.eligible = live && (u->presented || u->layerShown || transitionHolds(root));
            r.depth = depth;
            return r;
        }
    }
    return r;
}

/// Decides one widget: the display change, bringing back, exits and unmounts. Whether it stays
/// eligible for mounting into its outer root.
bool decide(const Resolved& r) {
    TreeNode* t = treeNode(r.widget);
    if (!t) return false;
    void* w = r.widget;
    // Leaves out the layer that keeps a leaving widget displayed; otherwise a widget playing its
    // exit would read as shown again.
    const bool disp = uicore::cuiDisplayedExcluding(w, kWidgetDisplayLayer);
    bool changed = false;
    // -1 marks the first look after an insert. An event goes out just when the result differs from
    // the widget's own style, and changed stays false, so no entry transition starts.
    if (t->lastShown == -1) {
        t->lastShown = disp;
        if (disp != uicore::cuiOwnDisplayed(w)) emitShown(w, disp);
    } else if (t->lastShown != int8_t(disp)) {
        t->lastShown = disp;
        emitShown(w, disp);
        changed = true;
    }
    if (disp && r.eligible) {
        if (t->leaving) {
            // Shown again during its exit. Settling may run playExit or change the tree, hence the
            // new lookup before the remaining exit state is cleared.
            transitionSettle(w);
            if (!(t = treeNode(w))) return false;
            clearLeaving(t);
            hostHoldRelease(w);
            // The widget is still mounted, so its entry can start here. A fresh mount waits until
            // widgetsReconcile has laid it out.
            if (changed && t->widgetPose != 0) transitionRun(w, w, nullptr, t->widgetPose, nullptr);
        } else if (t->widgetMounted && t->mountedInto != r.outer) {
            // The outer root changed. The widget must be unmounted first, because mountInto skips
            // widgets still marked as mounted.
            hostUnmount(t);
            t->reconcileMark = changed;
        } else if (!t->widgetMounted) {
            t->reconcileMark = changed;
        }
        return true;
    }
    if (!t->widgetMounted) return false;
    if (t->leaving) {
        if (!r.eligible) {
            // Its root is no longer live, so the exit is cut short and the widget unmounted at
            // once.
            transitionSettle(w);
            if (!(t = treeNode(w))) return false;
            clearLeaving(t);
            hostHoldRelease(w);
            hostUnmount(t);
        }
    } else if (changed && r.eligible && t->widgetPose != 0) {
        // The layer, the flag and the hold must be in place before the transition starts, because
        // its completion, playExit, undoes them. The callback captures the node, not the TreeNode,
        // which may be freed by then.
        uicore::enableNodeLayer(w, kWidgetDisplayLayer);
        t->leaving = true;
        holdBegin(w);
        transitionRun(w, nullptr, w, t->widgetPose, [w] { playExit(w); });
    } else if (!(changed && r.eligible)) {
        hostUnmount(t);
    }
    t = treeNode(w);
    // A hidden widget stays in the wanted list just while it is leaving.
    return t && t->leaving;
}

/// Brings root's mounted widgets in step with the wanted list (paint order).
void mountInto(void* root, const std::vector<void*>& wanted) {
    std::vector<void*>* current = mountedOf(root);
    // Equal lists mean no host calls. Otherwise all are taken off and put back: going from A, B to
    // A, C, B removes A and B, then inserts the three in order.
    if (current ? *current == wanted : wanted.empty()) return;
    if (current) {
        const std::vector<void*> was = *current;
        for (void* w : was) {
            TreeNode* t = treeNode(w);
            // A widget that moved in this pass may already sit in its new root while the old
            // root's list still names it. It must not be removed from there.
            if (!t || !t->widgetMounted || t->mountedInto != root) continue;
            // A widget that is still wanted keeps its leaving flag and hold, so reordering does
            // not end its exit.
            if (std::find(wanted.begin(), wanted.end(), w) == wanted.end()) {
                clearLeaving(t);
                hostHoldRelease(w);
            }
            ui()->removeNode(root, w);
            t->widgetMounted = 0;
            t->mountedInto = nullptr;
        }
    }
    // Widgets go after the root's own children, which paints them on top. With 5 children the
    // first two widgets get positions 5 and 6.
    const uint32_t base = std::min<uint32_t>(uicore::cuiChildCount(root), kTreeMaxPosition);
    uint32_t inserted = 0;
    for (void* w : wanted) {
        TreeNode* t = treeNode(w);
        if (!t || t->widgetMounted) continue;
        ui()->insertNode(root, w, static_cast<uint16_t>(base + inserted++));
        t->widgetMounted = 1;
        t->mountedInto = root;
    }
    if (wanted.empty()) {
        eraseMountedOf(root);
    } else if ((current = mountedOf(root))) {
        *current = wanted;
    } else {
        st().mountedOrder.emplace_back(root, wanted);
    }
}

}  // namespace

// ---- reconcile

void widgetsReconcile() {
    Widgets& s = st();
    if ((s.widgets.empty() && s.mountedOrder.empty()) || s.reconciling) return;
    s.reconciling = true;
    // A copy: completions and transitions started here may change the list.
    const std::vector<void*> list = s.widgets;
    std::vector<Resolved> resolved;
    resolved.reserve(list.size());
    // All are resolved before any is decided, since decide() unmounts widgets and starts
    // transitions, which would change what later climbs read.
    for (void* w : list) resolved.push_back(resolve(w));
    for (Resolved& r : resolved) {
        r.eligible = decide(r);
        if (!r.eligible) r.outer = nullptr;
    }

    // Roots: outer roots of eligible widgets in order of first appearance, then every other root
    // that still has mounted widgets listed.
    std::vector<void*> roots;
    std::unordered_map<void*, size_t> rootIndex;
    std::vector<std::vector<std::pair<int, void*>>> wanted;
    for (const Resolved& r : resolved) {
        if (!r.outer) continue;
        // A new root gets the index it is about to take in roots, which keeps roots and wanted
        // parallel.
        auto [it, fresh] = rootIndex.try_emplace(r.outer, roots.size());
        if (fresh) {
            roots.push_back(r.outer);
            wanted.emplace_back();
        }
        wanted[it->second].emplace_back(r.depth, r.widget);
    }
    // Roots that lost all their widgets get an empty list, so mountInto clears them. Freed roots
    // are skipped.
    for (const auto& entry : s.mountedOrder)
        if (treeNode(entry.first) && rootIndex.try_emplace(entry.first, roots.size()).second) {
            roots.push_back(entry.first);
            wanted.emplace_back();
        }

    // Taken after decide() and before mounting: a widget that changed roots counts as new below,
    // while one that is just reinserted for order does not.
    std::vector<uint8_t> mountedBefore(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const TreeNode* t = treeNode(list[i]);
        mountedBefore[i] = t && t->widgetMounted;
    }
    std::vector<void*> order;
    for (size_t i = 0; i < roots.size(); ++i) {
        auto& byDepth = wanted[i];
        // Deeper widgets paint above shallower ones, and the stable sort keeps insertion order
        // within a depth. Depths A1, B0, C0 give B, C, A.
        std::stable_sort(byDepth.begin(), byDepth.end(), [](auto& a, auto& b) { return a.first < b.first; });
        order.clear();
        for (auto& [depth, w] : byDepth) order.push_back(w);
        mountInto(roots[i], order);
    }

    float width = 0, height = 0;
    const bool sized = viewportPx(&width, &height);
    for (size_t i = 0; i < list.size(); ++i) {
        void* w = list[i];
        TreeNode* t = treeNode(w);
        if (!t || !t->widgetMounted || mountedBefore[i]) continue;
        if (sized && !holdWithholds(w)) {
            hostCommit();
            uicore::calculateWidget(w, width, pkgRootLayoutHeight(w, height));
        }
        pagerScreenActive(w, true);
        if (!(t = treeNode(w))) continue;
        // The entry starts after layout, so it runs on computed geometry. The mark was left by
        // decide() when the display state changed.
        if (t->reconcileMark && t->widgetPose != 0) transitionRun(w, w, nullptr, t->widgetPose, nullptr);
        if ((t = treeNode(w))) t->reconcileMark = 0;
    }
    s.reconciling = false;
}

// ---- widgets

bool widgetInsert(TreeNode* host, TreeNode* widget, int index) {
    if (!host || (host->type != "screen" && host->type != "layer")) {
        pkgLogf(3,
                "tree: a widget can only be a child of a screen or a layer (it belongs to the window, not to a box: "
                "a floating element of a %s is an absolute child, not a widget)",
                host ? host->type.c_str() : "?");
        return false;
    }
    if (!widget || treeIsAttached(widget)) {
        pkgLogf(3, "tree: insert() of an attached widget (remove it first)");
        return false;
    }
    // With two widgets present, index -1 becomes 0 and 9 becomes 2. The index orders host->widgets
    // alone; paint order follows the order of insertion in the shared list.
    const size_t at = std::clamp<int64_t>(index, 0, static_cast<int64_t>(host->widgets.size()));
    host->widgets.insert(host->widgets.begin() + static_cast<ptrdiff_t>(at), widget->node);
    widget->widgetHost = host->node;
    widget->lastShown = -1;
    uicore::setNodeCascadeHost(widget->node, host->node);
    st().widgets.push_back(widget->node);
    widgetsReconcile();
    return true;
}

bool widgetRemove(TreeNode* host, TreeNode* widget) {
    if (!host || !widget || widget->widgetHost != host->node) return false;
    void* w = widget->node;
    // Settles first so that no running transition outlives the removal. Its completion may change
    // the tree, hence the lookup.
    transitionSettle(w);
    if (!(widget = treeNode(w))) return false;
    clearLeaving(widget);
    hostHoldRelease(w);
    hostUnmount(widget);
    forgetMounted(w);
    if ((host = treeNode(host->node))) eraseOne(host->widgets, w);
    widget->widgetHost = nullptr;
    widget->lastShown = -1;
    uicore::setNodeCascadeHost(w, nullptr);
    eraseOne(st().widgets, w);
    return true;
}

void widgetFreed(TreeNode* t) {
    Widgets& s = st();
    void* node = t->node;
    if (t->widgetHost) {
        // The host may have been freed before its widget, so it is looked up before its list is
        // touched.
        if (TreeNode* host = treeNode(t->widgetHost)) eraseOne(host->widgets, node);
        t->widgetHost = nullptr;
    }
    if (t->type == "widget") {
        transitionSettle(node);
        clearLeaving(t);
        hostHoldRelease(node);
        // dropMount rather than hostUnmount, which returns early for an unmounted widget and would
        // skip the detach in the core.
        dropMount(t);
        forgetMounted(node);
        eraseOne(s.widgets, node);
    }
    if (t->type == "layer") {
        eraseOne(s.openLayers, node);
        if (s.appLayer == node) s.appLayer = nullptr;
        std::erase_if(s.destLayers, [node](const auto& e) { return e.second == node; });
    }
    if (!s.mountedOrder.empty()) eraseMountedOf(node);
}

void widgetSetPose(TreeNode* widget, int32_t pose) {
    if (widget) widget->widgetPose = pose;
}

size_t widgetsCount() { return st().widgets.size(); }

std::vector<DisplayedRoot> displayedRoots() {
    std::vector<DisplayedRoot> out;
    if (void* screen = navLiveScreen(navCurrentDest())) out.push_back({"screen", screen});
    for (void* layer : st().openLayers) out.push_back({"layer", layer});
    for (void* w : st().widgets)
        if (const TreeNode* t = treeNode(w); t && t->widgetMounted) out.push_back({"widget", w});
    return out;
}

bool widgetLeaving(const TreeNode* t) {
    // Also true for a mounted widget whose style already hides it but which no reconcile has
    // handled yet.
    return t && (t->leaving || (t->widgetMounted && !uicore::cuiDisplayedExcluding(t->node, kWidgetDisplayLayer)));
}

bool widgetsAnyLeaving() {
    for (void* w : st().widgets)
        if (widgetLeaving(treeNode(w))) return true;
    return false;
}

// ---- layers

void layerSet(uint8_t kind, double id, TreeNode* layer) {
    Widgets& s = st();
    if (layer && layer->type != "layer") {
        pkgLogf(3, "_vuvoziTree.setLayer: not a layer node");
        return;
    }
    void* node = layer ? layer->node : nullptr;
    if (kind == 255) {
        if (node == s.appLayer) return;
        layerShow(treeNode(s.appLayer), false);
        // The old app layer is closed first, and the new one stored before it opens, because
        // layerShow compares against appLayer.
        s.appLayer = node;
        layerShow(layer, true);
        return;
    }
    const std::string key = destKey(kind, id);
    auto it = s.destLayers.find(key);
    void* old = it == s.destLayers.end() ? nullptr : it->second;
    if (node == old) return;
    const ViewDest* current = navCurrentDest();
    // A layer bound to a destination that is not current stays closed until layerPresent shows it.
    const bool presented = current && current->kind == kind && current->destId() == id;
    layerShow(treeNode(old), false);
    if (layer) {
        s.destLayers[key] = node;
        if (presented) layerShow(layer, true);
    } else {
        s.destLayers.erase(key);
    }
}

void layerPresent(uint8_t kind, double id, bool shown) {
    if (void* layer = boundLayer(kind, id)) layerShow(treeNode(layer), shown);
}

// ---- frame layout and the back chain

void widgetsLayout(float width, float height) {
    // Written as negated comparisons so that NaN is rejected along with zero and negative sizes.
    if (!(width > 0) || !(height > 0)) return;
    hostCommit();
    // Both loops walk copies, so a list may change during layout. Withheld widgets are skipped and
    // keep their last layout.
    for (void* layer : std::vector<void*>(st().openLayers)) uicore::calculateRoot(layer, width, height);
    for (void* w : std::vector<void*>(st().widgets)) {
        const TreeNode* t = treeNode(w);
        if (!t || !t->widgetMounted || holdWithholds(w)) continue;
        hostCommit();
        uicore::calculateWidget(w, width, pkgRootLayoutHeight(w, height));
    }
}

void widgetsCollect() {
    for (void* layer : st().openLayers) uicore::collectRoot(layer);
    for (void* w : st().widgets) {
        const TreeNode* t = treeNode(w);
        if (t && t->widgetMounted && !holdWithholds(w)) uicore::collectRoot(w);
    }
}

namespace {

/// The mounted widgets of the app layer, then of the current outer root, not leaving.
std::vector<void*> shownOnTop() {
    std::vector<void*> out;
    for (void* root : {st().appLayer, currentOuterRoot()}) {
        const std::vector<void*>* list = root ? mountedOf(root) : nullptr;
        if (!list) continue;
        for (void* w : *list)
            if (!widgetLeaving(treeNode(w))) out.push_back(w);
    }
    return out;
}

}  // namespace

std::vector<void*> widgetsBackOrder() {
    std::vector<void*> out;
    for (void* root : {st().appLayer, currentOuterRoot()}) {
        const std::vector<void*>* list = root ? mountedOf(root) : nullptr;
        if (!list) continue;
        // Lists are stored bottom first, so walking backwards offers the topmost widget first,
        // with the app layer's widgets ahead of the current root's.
        for (auto it = list->rbegin(); it != list->rend(); ++it)
            if (!widgetLeaving(treeNode(*it))) out.push_back(*it);
    }
    return out;
}

bool widgetsScrimShown() {
    for (void* w : shownOnTop())
        if (scrimOf(w)) return true;
    return false;
}

void widgetsResetWorld() {
    Widgets& s = st();
    // Transitions are settled while the lists still exist, on a copy, because completions may edit
    // them.
    for (void* w : std::vector<void*>(s.widgets)) {
        transitionSettle(w);
        TreeNode* t = treeNode(w);
        if (!t) continue;
        clearLeaving(t);
        hostHoldRelease(w);
        dropMount(t);
    }
    for (void* layer : std::vector<void*>(s.openLayers)) {
        if (TreeNode* t = treeNode(layer)) t->layerShown = false;
        ui()->layerClose(layer);
    }
    s.openLayers.clear();
    // The old world's widgets are freed with its tree later: until then a reconcile of the next
    // world must not see them (their display changes would reach the new emitter).
    s.widgets.clear();
    s.mountedOrder.clear();
    s.destLayers.clear();
    s.appLayer = nullptr;
}
