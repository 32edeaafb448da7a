// The host-facing side of navigation: the back chain, the shrunk root, a frame's layout and
// paint collection, and the display size.
#include <uiruntime/navigation.h>

#include <runtime/host_queue.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uiruntime/pagers.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/ui.h>

#include <memory>

#include "navigation.h"
#include "hold.h"
#include "transitions.h"
#include "widgets.h"

namespace {

// Tested against TreeNode::flags; only nodes carrying this bit are offered a back as widgets or as
// the current screen.
constexpr uint32_t kBackHandler = 1u << 15;

// State kept between host calls. shrunkRoot is only compared with other pointers here, never
// dereferenced.
struct Frame {
    float display[2] = {0, 0};
    void* shrunkRoot = nullptr;
    float shrunkOverlap = 0;
};

Frame& frame() {
    static Frame f;
    return f;
}

struct BackResult {
    int kind = 0;  ///< 0 nothing, 1 a listener or handler, 2 a pager, 3 the stack
    void* node = nullptr;
    bool consumed = false;
};

bool handlesBack(const TreeNode* t) { return t && (t->flags & kBackHandler); }

/// Event 20 answered at once: whether the script took the back.
bool emitBack(void* node, double a, double b) {
    return treeEmitNowBool(node, 20, {jsb::makeNumber(a), jsb::makeNumber(b)});
}

/// The screen a pop would reveal: the entry below the top when it is a screen.
void* revealed() {
    // With entries A, B, C this gives B. A single entry has nothing below it and gives null, as
    // does an entry below that is not a screen.
    const NavigationController* c = navController();
    if (!c || c->entries.size() < 2) return nullptr;
    const ViewDest* below = c->entries[c->entries.size() - 2];
    return below->kind == 0 ? below->node : nullptr;
}

// Offers the back to widgets, then the current destination, then pagers, then the stack. With act
// false nothing runs or pops, and the first candidate is reported. Since a handler's answer is
// unknown until it is asked, that may be kind 1 where the real back is declined and goes on to a
// pager or the stack.
BackResult backChain(bool act) {
    // Listeners run script: candidates are named by handle and looked up again before each call.
    for (void* w : widgetsBackOrder()) {
        // An earlier listener in this loop may have freed the widget or changed its flags, so both
        // are read afresh.
        if (!handlesBack(treeNode(w))) continue;
        if (!act) return {1, nullptr, false};
        if (emitBack(w, 255, 0)) return {1, nullptr, true};
    }
    if (const ViewDest* current = navCurrentDest()) {
        // A destination that is not a screen is asked without a flag check, through an event with
        // no node that carries its kind and id.
        if (current->kind != 0) {
            if (!act) return {1, nullptr, false};
            if (emitBack(nullptr, current->kind, current->destId())) return {1, nullptr, true};
        } else if (TreeNode* t = treeNode(current->node); handlesBack(t)) {
            if (!act) return {1, revealed(), false};
            if (emitBack(t->node, 0, t->id)) return {1, nullptr, true};
        }
    }
    // Pagers come before the stack, so their inner pages are popped before the screen that shows
    // them.
    if (const void* pager = pagerBackTargetPager()) {
        if (act) pagerPopForBack();
        return {2, const_cast<void*>(pager), act};
    }
    // The last remaining entry is never popped by a back.
    if (NavigationController* c = navController(); c && c->entries.size() >= 2) {
        // Read before the pop, because revealed() looks at the same entries that the pop works on.
        void* node = revealed();
        if (act) c->pop(-1, -1);
        return {3, node, act};
    }
    BackResult r;
    // With nothing left to pop, the script gets one last event without a node, and its answer
    // alone decides whether the back counts as consumed. The kind stays 0.
    if (act) r.consumed = emitBack(nullptr, 255, 0);
    return r;
}

}  // namespace

bool onBackPressed() {
    HostEntry entry;
    return backChain(true).consumed;
}

bool pkgBackCommitted() {
    HostEntry entry;
    // The flag must span the whole chain, since the pop happens inside it. Keep early returns out
    // of this stretch, or the flag would stay set for later backs.
    navSetGestureBack(true);
    const bool consumed = backChain(true).consumed;
    navSetGestureBack(false);
    return consumed;
}

// A dry run of the chain. The node can be null for kinds other than 0, for instance when a widget
// would take the back.
int pkgBackTarget(void** node) {
    const BackResult r = backChain(false);
    if (node) *node = r.node;
    return r.kind;
}

bool pkgBackSwipeBlocked() { return widgetsScrimShown(); }

void pkgSettleTransitions() {
    HostEntry entry;
    transitionSettleAll();
}

// An overlap of zero or less clears the shrunk root, and a null root always stores an overlap of
// 0.
void pkgSetShrunkRoot(void* root, float overlap) {
    Frame& f = frame();
    const bool on = overlap > 0;
    f.shrunkRoot = on ? root : nullptr;
    f.shrunkOverlap = on && root ? overlap : 0;
}

// For the shrunk root, a height of 800 with an overlap of 300 gives 500, and an overlap of 900
// gives 0 rather than a negative height. Other roots keep the full height.
float pkgRootLayoutHeight(void* root, float height) {
    const Frame& f = frame();
    if (!root || root != f.shrunkRoot) return height;
    const float h = height - f.shrunkOverlap;
    return h > 0 ? h : 0;
}

int pkgLayoutFrame(float width, float height) {
    HostEntry entry;
    // Pending host operations are committed first, so that the layout below works on their
    // outcome.
    hostCommit();
    void* screen = navLiveScreen(navCurrentDest());
    // Without a usable size, only a recalculation of the current screen runs, yet paint is still
    // collected at the end.
    const bool sized = width > 0 && height > 0;
    if (screen) {
        if (sized) uicore::calculate(screen, width, pkgRootLayoutHeight(screen, height));
        else uicore::recalculate();
    }
    if (sized) {
        if (const NavigationController* c = navController()) {
            // The roots are gathered before any is calculated, so the walk over the entries has
            // ended by the time layout runs.
            std::vector<void*> others;
            for (const ViewDest* d : c->entries)
                if (void* s = navLiveScreen(d); s && s != screen) others.push_back(s);
            // A screen whose hold is not released keeps its old layout, because its painted
            // picture must not change.
            for (void* s : others)
                if (!holdWithholds(s)) uicore::calculateRoot(s, width, height);
        }
        {
            HostEntry nested;
            widgetsReconcile();
            widgetsLayout(width, height);
        }
        pagerLayoutAllPages();
    }
    // Collection starts only after every layout pass above, and the order is screen, widgets,
    // pager pages.
    uicore::collectBegin();
    if (screen) uicore::collectRoot(screen);
    widgetsCollect();
    pagerCollectAllPages();
    return uicore::collectCount();
}

// Brings layout up to date for a measurement between frames. It neither reconciles widgets nor
// collects paint, and does nothing until a display size is known.
void layoutForRead() {
    float width, height;
    if (!viewportPx(&width, &height)) return;
    HostEntry entry;
    hostCommit();
    // Each pass skips a root whose nodes and space did not change since its last one.
    if (void* screen = navLiveScreen(navCurrentDest())) uicore::calculate(screen, width, pkgRootLayoutHeight(screen, height));
    widgetsLayout(width, height);
    pagerLayoutAllPages();
}

void pkgLayoutOverlays(float width, float height) {
    HostEntry entry;
    widgetsReconcile();
    widgetsLayout(width, height);
}

// The display size is kept, as it belongs to the host and not to the script world.
void frameResetWorld() {
    frame().shrunkRoot = nullptr;
    frame().shrunkOverlap = 0;
}

// ---- display size

void onResize(float width, float height) {
    HostEntry entry;
    // Stored before the event goes out, so a listener that asks for the display size gets the new
    // one.
    frame().display[0] = width;
    frame().display[1] = height;
    std::unique_ptr<ResultHandler> none;
    NuValue::Array values;
    values.emplace_back(static_cast<double>(width));
    values.emplace_back(static_cast<double>(height));
    treeEmit(nullptr, 26, std::move(values), none);
}

void displaySize(float& width, float& height) {
    width = frame().display[0];
    height = frame().display[1];
}

// Scales the stored size by the density: 400 x 800 at density 2 gives 800 x 1600. The negated
// comparisons also reject NaN, and on false the outputs are left unwritten.
bool viewportPx(float* width, float* height) {
    const Frame& f = frame();
    if (!(f.display[0] > 0) || !(f.display[1] > 0)) return false;
    const float density = uicore::getDensity();
    *width = f.display[0] * density;
    *height = f.display[1] * density;
    return true;
}
