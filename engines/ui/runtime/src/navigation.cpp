/*
 * Keeps the stack of destinations and the one presented now, and moves between them. A
 * NavigationController changes its entries first and then calls presentDest, which pauses or
 * closes the old destination, opens the new one and starts the transition. When the transition
 * completes, completeChange drops the old view. Records that left the stack are retired and
 * deleted later by a posted task, so code running during a change can still read them. The shared
 * state is one Nav object, whose world counter cancels work left over from before a reset.
 */
#include "navigation.h"

#include <c2d/script.h>
#include <core/env.h>
#include <core/log.h>
#include <gl/script.h>
#include <runtime/dispatch.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uiruntime/navigation.h>
#include <uiruntime/pagers.h>
#include <uiruntime/tree.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/tween.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_set>

#include "hold.h"
#include "transitions.h"
#include "widgets.h"

namespace {

// The presented destination can be outside the controller's entries, so current and the stack are
// tracked apart. A screen in leavingScreens has a hold from holdBegin, which must be released when
// it is taken off the list. Records in retired wait for destroyRetiredDests.
struct Nav {
    ViewDest* current = nullptr;
    std::vector<void*> leavingScreens;
    std::vector<ViewDest*> retired;
    NavigationController* controller = nullptr;
    bool gestureBack = false;
    /// Bumped by each world reset: completions and tasks of an older world do nothing.
    uint64_t world = 0;
};

Nav& nav() {
    static Nav n;
    return n;
}

const HostUI* ui() { return host()->ui; }

bool navTrace() {
    // The environment is read once, on the first call; later changes have no effect.
    static const bool on = core::envValue("VUVOZI_NAV_TRACE") != nullptr;
    return on;
}

void emitDest(int kind, void* node, uint8_t destKind, double destId) {
    std::unique_ptr<ResultHandler> none;
    NuValue::Array values;
    values.emplace_back(static_cast<int32_t>(destKind));
    values.emplace_back(destId);
    treeEmit(node, kind, std::move(values), none);
}

// True while the record is still in the stack, which decides between pausing and closing a
// destination that leaves. The answer depends on the controller having updated its entries
// beforehand.
bool kept(const ViewDest* dest) { return nav().controller && nav().controller->contains(dest); }

void eraseOne(std::vector<void*>& list, const void* node) {
    auto it = std::find(list.begin(), list.end(), node);
    if (it != list.end()) list.erase(it);
}

// Takes a destination off display: keep pauses its c2d or gl content for a later return, otherwise
// it is closed. The event goes out first, while the screen is still marked as presented.
void leaveDest(ViewDest* dest, bool keep) {
    void* screen = navLiveScreen(dest);
    if (dest->kind == 0) pagerScreenActive(dest->node, false);
    emitDest(19, screen, dest->kind, dest->destId());
    if (dest->kind == 2) {
        if (keep) c2dDestPause();
        else c2dDestClose();
    } else if (dest->kind == 1) {
        if (keep) glDestPause();
        else glDestClose();
    }
    if (TreeNode* t = treeNode(screen)) {
        tweenSubtreeDeactivated(screen);
        t->presented = false;
        if (keep && navTrace()) pkgLogf(1, "[nav] screen %d covered, tweens stopped", int(uicore::getScreenId(screen)));
    }
}

void screenLeaves(ViewDest* dest) {
    void* screen = navLiveScreen(dest);
    // A screen already leaving is not added again, so one hold is matched by one release.
    if (!screen || navScreenLeaving(screen)) return;
    nav().leavingScreens.push_back(screen);
    holdBegin(screen);
}

void destroyRetiredDests() {
    std::vector<ViewDest*> list;
    // The list is swapped out because handlers run by treeEmit may retire more records, and those
    // must go to a fresh list instead of the one being walked.
    list.swap(nav().retired);
    std::vector<void*> left;  // screens off the navigation for good
    for (ViewDest* dest : list) {
        void* screen = navLiveScreen(dest);
        // A running transition still uses this screen, so the record goes back on the list;
        // completeChange posts another pass when it ends.
        if (dest->kind == 0 && transitionHolds(dest->node)) {
            nav().retired.push_back(dest);
            continue;
        }
        if (dest == nav().current) {
            pkgLogf(3, "retireDest: refusing to destroy the presented destination");
            continue;
        }
        if (TreeNode* t = treeNode(screen)) {
            // The same screen can be named by several records. If another entry still holds it,
            // only this record goes, and the screen stays in the stack without a detach event.
            if (nav().controller && nav().controller->holdsNode(screen)) {
                t->inStack = true;
            } else {
                t->inStack = false;
                // A screen still presented through another record is not reported as detached or
                // freed here.
                if (!t->presented) {
                    if (navTrace()) pkgLogf(1, "[nav] screen %d detached", int(t->id));
                    std::unique_ptr<ResultHandler> none;
                    treeEmit(screen, 30, {}, none);
                    left.push_back(screen);
                }
            }
        }
        delete dest;
    }
    // The navigation owned them: one whose script handle went meanwhile is freed now (freeing
    // may drop retired records naming it, so after the walk).
    for (void* screen : left) treeFreeIfOrphaned(treeNode(screen));
}

void postDestroyRetired() {
    // The world is captured so that a task posted before a reset finds a different number and does
    // nothing.
    const uint64_t world = nav().world;
    dispatchNative(NativeTask([world] {
        if (world == nav().world) destroyRetiredDests();
    }));
}

/// What a change's completion needs of the destination that left; the record may be gone by then.
struct Left {
    uint8_t kind;
    void* node;
    int32_t hostId;
    double destId;
    uint64_t world;
};

void completeChange(const Left& old) {
    if (old.world != nav().world) return;
    // If the node was freed during the transition, navNodeFreed has already taken it off the list
    // and released its hold, so this test prevents a second release.
    if (old.node && navScreenLeaving(old.node)) {
        eraseOne(nav().leavingScreens, old.node);
        hostHoldRelease(old.node);
    }
    layerPresent(old.kind, old.destId, false);
    // The host view is dropped only now because the exit transition was still showing it.
    ui()->dropView(old.kind, old.node, old.hostId);
    if (!nav().retired.empty()) postDestroyRetired();
}

// A change made by the back gesture runs with transition 0 whatever was asked for, and so does -1.
int32_t played(int32_t transition) { return nav().gestureBack || transition == -1 ? 0 : transition; }

void playChange(ViewDest* dest, ViewDest* old, int32_t transition) {
    std::function<void()> done;
    if (old) {
        // Copied by value because the record may be deleted before the transition ends. Without an
        // old destination done stays empty.
        const Left left{old->kind, old->node, old->hostId(), old->destId(), nav().world};
        done = [left] { completeChange(left); };
    }
    transitionRun(nullptr, navLiveScreen(dest), navLiveScreen(old), played(transition), std::move(done));
}

}  // namespace

// ---- records

double ViewDest::destId() const {
    switch (kind) {
        case 3: return hostViewId;
        case 1:
        case 2: return id;
        default: return treeIdOf(node);
    }
}

int32_t ViewDest::hostId() const {
    if (kind == 1 || kind == 2) return static_cast<int32_t>(id);
    return kind == 3 ? hostViewId : 0;
}

void* navLiveScreen(const ViewDest* dest) {
    // Null for destinations that are not screens and for screens whose node is gone, so callers
    // can pass the result on to treeNode without checking the kind.
    return dest && dest->kind == 0 && treeNode(dest->node) ? dest->node : nullptr;
}

namespace {

/// A double truncated into the integer range (NaN gives 0).
template <class T>
T truncated(double v) {
    // NaN is the one value not equal to itself. The limits below are applied before the cast,
    // since converting an out-of-range double to an integer is undefined: for uint32_t -5 gives 0,
    // for int32_t 3.9 gives 3 and 5e9 gives 2147483647.
    if (!(v == v)) return 0;
    const double t = std::trunc(v);
    if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}

}  // namespace

// Returns a new record that the caller owns until it enters the stack or is presented, or null for
// an unknown kind or a node that is not a live screen. For kind 0 the id is looked up as a tree
// id; name and params are used by kind 3 alone.
ViewDest* createDest(uint8_t kind, double id, const std::string& name, const std::string& params) {
    if (kind == 1 || kind == 2) {
        auto* d = new ViewDest();
        d->kind = kind;
        d->id = truncated<uint32_t>(id);
        return d;
    }
    if (kind == 3) {
        auto* d = new ViewDest();
        d->kind = 3;
        d->hostViewId = truncated<int32_t>(id);
        d->name = name;
        d->params = params.empty() ? "{}" : params;
        return d;
    }
    if (kind == 0) {
        TreeNode* t = treeNode(id);
        if (!t || t->type != "screen") {
            pkgLogf(3, "navigation: not a live screen node");
            return nullptr;
        }
        auto* d = new ViewDest();
        d->node = t->node;
        return d;
    }
    pkgLogf(3, "navigation: %u is not a destination kind (a video is a node: put the UIVideo in a UIScreen)",
            unsigned(kind));
    return nullptr;
}

// ---- presenting

void presentDest(ViewDest* dest, int32_t transition) {
    Nav& n = nav();
    // Presenting the current destination again does nothing, so no events are sent and no
    // transition starts.
    if (!dest || dest == n.current) return;
    // The change still running is settled before current moves, so its completion does not mix
    // with the new one.
    transitionSettle(nullptr);
    ViewDest* old = n.current;
    if (old) {
        // After a push the old destination is still in the stack and is paused; after a pop or
        // replace it has been taken out and is closed.
        leaveDest(old, kept(old));
        screenLeaves(old);
    }
    n.current = dest;
    void* screen = navLiveScreen(dest);
    if (TreeNode* t = treeNode(screen)) {
        t->presented = true;
        float w, h;
        if (viewportPx(&w, &h)) {
            // Pending host changes are committed before the layout, so the screen has its boxes
            // when openView shows it.
            hostCommit();
            uicore::calculate(screen, w, h);
        }
    }
    if (dest->kind == 2) c2dDestPresent(static_cast<int32_t>(dest->id));
    else if (dest->kind == 1) glDestPresent(dest->id);
    bool onTop = false;
    // With no live screen to cover or uncover, the new screen goes on top; otherwise the
    // transition decides.
    if (screen) onTop = !navLiveScreen(old) || transitionEnterOnTop(transition);
    ui()->openView(dest->kind, dest->node, dest->hostId(), dest->name.c_str(), dest->params.c_str(), onTop);
    layerPresent(dest->kind, dest->destId(), true);
    emitDest(18, screen, dest->kind, dest->destId());
    if (screen) pagerScreenActive(screen, true);
    // This only queues the record, so playChange can still read old on the next line.
    if (old && !kept(old)) retireDest(old);
    playChange(dest, old, transition);
}

void closeCurrentView(int32_t transition) {
    Nav& n = nav();
    transitionSettle(nullptr);
    ViewDest* current = n.current;
    // The host is told to close even when nothing is presented here.
    if (!current) {
        ui()->closeView();
        return;
    }
    // A destination still in the stack keeps its record and is only paused, so restore can present
    // it again.
    const bool keep = kept(current);
    leaveDest(current, keep);
    screenLeaves(current);
    n.current = nullptr;
    if (!keep) retireDest(current);
    ui()->closeView();
    playChange(nullptr, current, transition);
}

bool closeViewOf(uint8_t kind, double id, int32_t transition) {
    const ViewDest* current = nav().current;
    // Closes only what is presented now; a match deeper in the stack is left alone and gives
    // false.
    if (!current || current->kind != kind || current->destId() != id) return false;
    closeCurrentView(transition);
    return true;
}

void retireDest(ViewDest* dest) {
    // One record may be retired twice in a change, first by presentDest and then by replace or
    // pop. The flag keeps it on the list once, so it is not deleted twice.
    if (!dest || dest->retired) return;
    dest->retired = true;
    nav().retired.push_back(dest);
    postDestroyRetired();
}

ViewDest* navCurrentDest() { return nav().current; }

bool navScreenLeaving(const void* node) {
    const auto& list = nav().leavingScreens;
    return node && std::find(list.begin(), list.end(), node) != list.end();
}

bool navAnyScreenLeaving() { return !nav().leavingScreens.empty(); }

void navNodeFreed(void* node) {
    Nav& n = nav();
    // Everything that refers to the node must let go of it here: the transitions, the hold and the
    // retired records.
    transitionNodeFreed(node);
    if (navScreenLeaving(node)) {
        eraseOne(n.leavingScreens, node);
        hostHoldRelease(node);
    }
    auto& list = n.retired;
    for (auto it = list.begin(); it != list.end();) {
        // The presented record is kept even if its node is gone, because current still points to
        // it.
        if ((*it)->kind == 0 && (*it)->node == node && *it != n.current) {
            delete *it;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void playTransition(const void* key, const void* enter, const void* exit, int32_t transition,
                    std::function<void()> done) {
    transitionRun(key, enter, exit, played(transition), std::move(done));
}

void navSetGestureBack(bool on) { nav().gestureBack = on; }

// ---- the stack

NavigationController* navController() { return nav().controller; }

bool NavigationController::contains(const ViewDest* dest) const {
    // Compares records, whereas holdsNode compares screen nodes, so two entries for one screen
    // differ here and match there.
    return std::find(entries.begin(), entries.end(), dest) != entries.end();
}

bool NavigationController::holdsNode(const void* node) const {
    return std::any_of(entries.begin(), entries.end(), [node](const ViewDest* d) { return d->kind == 0 && d->node == node; });
}

namespace {

void markInStack(ViewDest* dest) {
    if (TreeNode* t = treeNode(navLiveScreen(dest))) t->inStack = true;
}

}  // namespace

void NavigationController::openHomePage(ViewDest* dest) {
    entries.push_back(dest);
    markInStack(dest);
    // Unlike push, this goes straight to presentDest and so sends no change event.
    presentDest(dest, 0);
}

void NavigationController::notifyChange(ViewDest* dest, int32_t transition) {
    presentDest(dest, transition);
    emitDest(27, nullptr, dest->kind, dest->destId());
}

void NavigationController::push(ViewDest* dest, int32_t transition, int32_t backTransition) {
    // Stored on the entry being opened, since it is used when that entry is popped.
    dest->backTransition = backTransition == -1 ? 0 : backTransition;
    entries.push_back(dest);
    markInStack(dest);
    notifyChange(dest, transition);
}

void NavigationController::replace(ViewDest* dest, int32_t transition, int32_t backTransition) {
    if (entries.empty()) {
        push(dest, transition, backTransition);
        return;
    }
    ViewDest* old = entries.back();
    // With -1 the new entry inherits the way back: replacing an entry whose backTransition is 3
    // keeps 3.
    dest->backTransition = backTransition == -1 ? old->backTransition : backTransition;
    entries.back() = dest;
    markInStack(dest);
    notifyChange(dest, transition);
    // Needed when old was not the one presented, for instance after closeCurrentView; otherwise
    // presentDest has retired it already and this does nothing.
    retireDest(old);
}

// Gives the index of the entry that ends up on top. With five entries, -1 gives 3, -2 gives 2, -9
// is clamped to 0, 2 gives 2, and 7 is clamped to 4, the present top.
int64_t NavigationController::resolvePopIndex(int32_t target) const {
    const int64_t n = static_cast<int64_t>(entries.size());
    if (target == -1) return n - 2;
    if (target < -1) return std::max<int64_t>(0, n + target - 1);
    if (target == 0) return 0;
    return std::min<int64_t>(target, n - 1);
}

void NavigationController::pop(int32_t target, int32_t transition) {
    const int64_t n = static_cast<int64_t>(entries.size());
    if (n < 2) return;
    const int64_t k = resolvePopIndex(target);
    if (k < 0 || k >= n) return;
    // Read before the resize, because it belongs to the top entry that is about to go.
    if (transition == -1) transition = entries.back()->backTransition;
    // From A, B, C, D with k 1, C and D are set aside and B is presented. The entries shrink
    // before notifyChange so that D no longer counts as kept and is closed, not paused.
    std::vector<ViewDest*> removed(entries.begin() + k + 1, entries.end());
    entries.resize(static_cast<size_t>(k + 1));
    notifyChange(entries.back(), transition);
    for (ViewDest* d : removed) retireDest(d);
}

void NavigationController::restore(int32_t transition) {
    // Shows the top entry again after the view was closed, without a change event. An empty stack
    // is left as it is.
    if (!entries.empty()) presentDest(entries.back(), transition);
}

void navRouterInit(ViewDest* dest, bool) {
    Nav& n = nav();
    if (NavigationController* old = n.controller) {
        // Cleared before the old entries are retired, so that nothing counts as kept by the old
        // stack.
        n.controller = nullptr;
        for (ViewDest* d : old->entries) {
            // The presented record is left to openHomePage, whose presentDest closes and retires
            // it unless it is the new home page itself.
            if (d != n.current) retireDest(d);
            else if (TreeNode* t = treeNode(navLiveScreen(d))) t->inStack = false;
        }
        delete old;
    }
    n.controller = new NavigationController();
    n.controller->openHomePage(dest);
}

bool routerPop() {
    NavigationController* c = nav().controller;
    // The last entry stays; false tells the caller that there was nothing to go back to.
    if (!c || c->entries.size() < 2) return false;
    HostEntry entry;
    c->pop(-1, -1);
    return true;
}

// ---- world reset

void navResetWorld() {
    Nav& n = nav();
    transitionSettleAll();
    transitionResetWorld();
    // Every screen the navigation held: those whose script handles went are its to free.
    std::vector<void*> held(n.leavingScreens);
    // The list is moved into a temporary, so the loop does not run over a member that a release
    // might change.
    for (void* screen : std::vector<void*>(std::move(n.leavingScreens))) hostHoldRelease(screen);
    n.leavingScreens.clear();
    widgetsResetWorld();
    // A set, because one record can be both current and retired, and it must be deleted once.
    std::unordered_set<ViewDest*> gone;
    if (NavigationController* c = n.controller) {
        n.controller = nullptr;
        for (ViewDest* d : c->entries) {
            if (TreeNode* t = treeNode(navLiveScreen(d))) t->inStack = false;
            if (d != n.current) gone.insert(d);
        }
        delete c;
    }
    if (ViewDest* current = n.current) {
        // There is no transition here, so the steps that completeChange would do later are done at
        // once.
        leaveDest(current, false);
        ui()->closeView();
        layerPresent(current->kind, current->destId(), false);
        ui()->dropView(current->kind, current->node, current->hostId());
        n.current = nullptr;
        gone.insert(current);
    }
    // Retired screens still marked as stacked would stay attached (and never freed) otherwise.
    for (ViewDest* d : n.retired) {
        if (TreeNode* t = treeNode(navLiveScreen(d))) t->inStack = false;
        gone.insert(d);
    }
    n.retired.clear();
    for (ViewDest* d : gone) {
        // The screen is noted before its record is deleted, for freeing at the end.
        if (void* screen = navLiveScreen(d)) held.push_back(screen);
        delete d;
    }
    n.gestureBack = false;
    // From here on, completions and tasks that captured the old number return without doing
    // anything.
    ++n.world;
    frameResetWorld();
    // After the records are gone, so freeing finds no destination naming the screen; a screen
    // freed as part of an earlier one's subtree is no longer live and is skipped.
    for (void* screen : held) treeFreeIfOrphaned(treeNode(screen));
}
