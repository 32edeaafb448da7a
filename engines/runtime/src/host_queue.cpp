/*
 * Puts a queue between the runtime and the host's table of UI functions: callers get a table of
 * wrappers, and calls such as insertNode are recorded as operations instead of being run.
 * hostCommit applies the operations in order, and the outermost HostEntry to end triggers it;
 * wrappers that need an answer at once, such as getScroll, commit first and then call the real
 * table. While a root is leaving, operations that touch its subtree are set aside in a Hold and
 * return to the queue when the hold ends. All of this works on one shared Queue, whose cursor and
 * nesting counters let an apply queue or commit more work while a commit is running.
 */
#include <runtime/host_queue.h>

#include <core/first_use.h>
#include <core/page_memory.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Size of the stack arrays handed to the leavingRoots hook. Reported counts are clamped to 0..8,
// so a larger or negative answer cannot lead a loop outside the array.
constexpr int kLeavingCapacity = 8;

// What is kept back for one leaving root. The named and detached lists record which entries of
// Queue::namedBy and Queue::detachedBy this hold put there, so ending it can take out just those.
struct Hold {
    std::vector<HostOp> ops;  // sorted by seq
    std::vector<void*> named;
    std::vector<void*> detached;
    std::vector<void*> painted;  // a set, kept small
    // Set when the hold had to give its operations back early. The entry then stays in the map as
    // a mark, so that coveringRoot does not start holding for this root again while it is still
    // leaving.
    bool released = false;
};

struct Queue {
    // A build of thousands of nodes queues tens of thousands of operations; the list keeps its
    // room between commits.
    std::vector<HostOp, core::HugeAllocator<HostOp>> ops;
    // Index of the next operation to decide. Entries before it have been applied or set aside and
    // stay in the list as moved-from shells until the outermost commit clears it.
    size_t next = 0;
    // Keeps counting across commits, so operations from different commits can still be put in
    // order inside a hold.
    uint64_t seq = 0;
    // Depth of apply calls now running. Above zero, a commit is nested: it drains the list but
    // leaves clearing and remeasuring to the outer one.
    int applying = 0;
    int entries = 0;
    std::vector<std::function<void()>> afterEntry;
    // Nodes whose nodeFactory or setPropertyString was applied in this commit, to be remeasured at
    // its end. A node appears once per such operation, so it can be listed twice.
    std::vector<void*> told;
    void (*remeasure)(void*) = nullptr;
    HostHoldHooks hooks;
    std::map<void*, Hold> holds;
    // Maps a node to the root whose hold has an operation naming it. It is how releaseConflict
    // finds out that a later operation would overtake a held one.
    std::unordered_map<void*, void*> namedBy;
    // Maps a node whose removal is being held to the holding root, so operations below that node
    // can be matched through layoutTop.
    std::unordered_map<void*, void*> detachedBy;
    int suspended = 0;
    // Cached answer of the anyLeaving hook, renewed at the start of an outermost commit. With it
    // false and no holds present, hostCommit skips the covering checks for each operation.
    bool mayHold = false;

    const HostUI* real = nullptr;
    // A copy of the real table as it was when the wrappers were last built. Comparing against it
    // reveals members changed in place behind the same pointer.
    HostUI seen{};
    HostUI queued{};
};

Queue& q() { return core::FirstUse<Queue>::get(); }

/// A text argument copied for later, remembering null.
using Text = std::optional<std::string>;
Text copyText(const char* s) { return s ? Text(s) : Text(); }
const char* textArg(const Text& t) { return t ? t->c_str() : nullptr; }

// The operations that change which child belongs to which parent. In these, other is the child or
// page, which is why setAside paints it and coveringRoot treats them more strictly.
bool isStructural(HostUISlot slot) {
    return slot == kSlotInsertNode || slot == kSlotRemoveNode || slot == kSlotPagerShowPage ||
           slot == kSlotPagerDropPage;
}

// The hook is told only when the node is new to this hold, so the single paintHold(node, false) in
// endHold balances it.
void addPainted(Hold& h, void* node) {
    if (std::find(h.painted.begin(), h.painted.end(), node) != h.painted.end()) return;
    h.painted.push_back(node);
    if (q().hooks.paintHold) q().hooks.paintHold(node, true);
}

/// Ends the root's hold: its operations go back into the queue, next to be applied.
void endHold(void* root, bool forget) {
    Queue& s = q();
    auto it = s.holds.find(root);
    if (it == s.holds.end()) return;
    Hold& h = it->second;
    // Taken out before the entry may be erased below, since h would then dangle.
    std::vector<HostOp> ops = std::move(h.ops);
    h.ops.clear();
    for (void* n : h.named) {
        auto m = s.namedBy.find(n);
        // The entry is erased only if it still belongs to this root; another hold's claim on the
        // same node must survive.
        if (m != s.namedBy.end() && m->second == root) s.namedBy.erase(m);
    }
    for (void* n : h.detached) {
        auto m = s.detachedBy.find(n);
        if (m != s.detachedBy.end() && m->second == root) s.detachedBy.erase(m);
    }
    std::vector<void*> painted = std::move(h.painted);
    if (forget) {
        s.holds.erase(it);
    } else {
        h.released = true;
        h.named.clear();
        h.detached.clear();
        h.painted.clear();
    }
    if (s.hooks.paintHold)
        for (void* n : painted) s.hooks.paintHold(n, false);
    // Inserts at the cursor, so held operations run before anything still waiting. With next = 2,
    // a list a b c and held x y, the result is a b x y c. The insert can move the whole list, so a
    // reference into s.ops must not be used after this call.
    s.ops.insert(s.ops.begin() + static_cast<std::ptrdiff_t>(s.next), std::make_move_iterator(ops.begin()),
                 std::make_move_iterator(ops.end()));
}

/// Ends the holds of roots that stopped leaving.
void refreshHolds() {
    Queue& s = q();
    s.mayHold = s.hooks.anyLeaving ? s.hooks.anyLeaving() : false;
    if (s.holds.empty() || !s.hooks.leavingRoots) return;
    // Ended roots are collected first because endHold erases from the map being iterated.
    std::vector<void*> ended;
    for (auto& [root, hold] : s.holds) {
        void* leaving[kLeavingCapacity];
        int n = std::clamp(s.hooks.leavingRoots(root, leaving, kLeavingCapacity), 0, kLeavingCapacity);
        // A root is still leaving only if it appears in its own list of leaving roots.
        if (std::find(leaving, leaving + n, root) == leaving + n) ended.push_back(root);
    }
    for (void* root : ended) endHold(root, true);
}

/// The held root that covers op, or null.
void* coveringRoot(const HostOp& op) {
    Queue& s = q();
    if (s.mayHold && s.hooks.leavingRoots) {
        void* leaving[kLeavingCapacity];
        int n = std::clamp(s.hooks.leavingRoots(op.node, leaving, kLeavingCapacity), 0, kLeavingCapacity);
        const bool structural = isStructural(op.slot);
        for (int i = n - 1; i >= 0; --i) {  // outermost first
            // A leaving root's own properties may still change, but its children may not: setFlags
            // on root R passes, while insertNode(R, child) is held.
            if (!structural && leaving[i] == op.node) continue;
            auto h = s.holds.find(leaving[i]);
            // A root with no hold yet also covers the operation; setAside then creates the hold. A
            // released one is passed over and the next root further in is tried.
            if (h == s.holds.end() || !h->second.released) return leaving[i];
        }
    }
    // A node already detached from the leaving root may no longer have that root above it, so the
    // search goes by the top of its layout tree instead.
    if (!s.detachedBy.empty() && s.hooks.layoutTop) {
        auto d = s.detachedBy.find(s.hooks.layoutTop(op.node));
        if (d != s.detachedBy.end()) return d->second;
    }
    return nullptr;
}

/// Releases (keeping it marked) a hold other than root that names op's nodes; whether it did.
bool releaseConflict(const HostOp& op, void* root) {
    Queue& s = q();
    if (s.namedBy.empty()) return false;
    // Order per node is what matters here. If insertNode(A, x) is held for R and an uncovered
    // setFlags(x) comes next, R's hold is released so the insert runs first. An operation going
    // into the same hold is no conflict, as it is stored behind the earlier one.
    for (void* n : {op.node, op.other}) {
        if (!n) continue;
        auto it = s.namedBy.find(n);
        if (it != s.namedBy.end() && it->second != root) {
            endHold(it->second, false);
            return true;
        }
    }
    return false;
}

void setAside(void* root, HostOp& op) {
    Queue& s = q();
    Hold& h = s.holds[root];
    for (void* n : {op.node, op.other}) {
        // The root itself is left out, otherwise a property change on it, which is let through,
        // would count as a conflict and release the hold. The emplace result keeps a node from
        // being listed twice.
        if (n && n != root && s.namedBy.emplace(n, root).second) h.named.push_back(n);
    }
    if (isStructural(op.slot) && op.other && op.other != root) addPainted(h, op.other);
    if (op.slot == kSlotNodeFactory && op.node && op.node != root) addPainted(h, op.node);
    if (op.slot == kSlotRemoveNode && op.other && op.other != root && s.detachedBy.emplace(op.other, root).second)
        h.detached.push_back(op.other);
    // Operations given back by another hold can arrive here late, so appending would not do. With
    // 3 and 9 already held, operation 5 goes between them.
    auto at = std::upper_bound(h.ops.begin(), h.ops.end(), op.seq,
                               [](uint64_t seq, const HostOp& o) { return seq < o.seq; });
    h.ops.insert(at, std::move(op));
}

/// Queues a call of the real member; apply reads the member when it runs and skips a null one.
/// The operation is made in its place at the end of the list (as hostEnqueue appends one).
template <class Call>
void enqueue(HostUISlot slot, void* node, void* other, Call&& call) {
    Queue& s = q();
    core::roomForOneMore(s.ops);
    HostOp& op = s.ops.emplace_back(slot, node, other);
    op.seq = ++s.seq;
    try {
        // The callable owns copies of the text arguments, since the caller's strings need not live
        // until the commit. Other pointers, such as nodes, are kept as they are and must still be
        // valid when it runs.
        op.apply.emplace([call = std::forward<Call>(call)] {
            if (q().real) call(*q().real);
        });
    } catch (...) {
        s.ops.pop_back();  // a callable too large to hold in place found no memory: nothing queued
        throw;
    }
}

/// Commits, then calls the real member; fallback when the member is null.
template <class R, class Member, class... A>
R direct(Member HostUI::*member, R fallback, A... args) {
    // Committing first means the answer reflects the calls queued before it. Arguments need no
    // copies, because the real member is called before this returns.
    hostCommit();
    const HostUI* real = q().real;
    if (!real || !(real->*member)) return fallback;
    return (real->*member)(args...);
}

template <class Member, class... A>
void directVoid(Member HostUI::*member, A... args) {
    hostCommit();
    const HostUI* real = q().real;
    if (real && real->*member) (real->*member)(args...);
}

// ---- queued wrappers

void q_nodeFactory(void* node, const char* type, void* extra, int32_t flags) {
    // extra is also recorded as the operation's other, so the hold checks treat it as a named
    // node.
    enqueue(kSlotNodeFactory, node, extra, [node, t = copyText(type), extra, flags](const HostUI& u) {
        if (u.nodeFactory) u.nodeFactory(node, textArg(t), extra, flags);
    });
}
void q_setPropertyString(void* node, const char* key, const char* value) {
    enqueue(kSlotSetPropertyString, node, nullptr, [node, k = copyText(key), v = copyText(value)](const HostUI& u) {
        if (u.setPropertyString) u.setPropertyString(node, textArg(k), textArg(v));
    });
}
void q_setPropertyInt(void* node, const char* key, int32_t value) {
    enqueue(kSlotSetPropertyInt, node, nullptr, [node, k = copyText(key), value](const HostUI& u) {
        if (u.setPropertyInt) u.setPropertyInt(node, textArg(k), value);
    });
}
void q_setFlags(void* node, uint32_t flags) {
    enqueue(kSlotSetFlags, node, nullptr, [node, flags](const HostUI& u) {
        if (u.setFlags) u.setFlags(node, flags);
    });
}
void q_insertNode(void* parent, void* child, uint16_t index) {
    enqueue(kSlotInsertNode, parent, child, [parent, child, index](const HostUI& u) {
        if (u.insertNode) u.insertNode(parent, child, index);
    });
}
void q_removeNode(void* parent, void* child) {
    enqueue(kSlotRemoveNode, parent, child, [parent, child](const HostUI& u) {
        if (u.removeNode) u.removeNode(parent, child);
    });
}
void q_releaseNode(void* node) {
    enqueue(kSlotReleaseNode, node, nullptr, [node](const HostUI& u) {
        if (u.releaseNode) u.releaseNode(node);
    });
}
void q_openView(uint8_t kind, void* node, int32_t id, const char* a, const char* b, bool flag) {
    enqueue(kSlotOpenView, node, nullptr,
            [kind, node, id, ta = copyText(a), tb = copyText(b), flag](const HostUI& u) {
                if (u.openView) u.openView(kind, node, id, textArg(ta), textArg(tb), flag);
            });
}
void q_dropView(uint8_t kind, void* node, int32_t id) {
    enqueue(kSlotDropView, node, nullptr, [kind, node, id](const HostUI& u) {
        if (u.dropView) u.dropView(kind, node, id);
    });
}
void q_closeView() {
    // With no node there is nothing to match against a root, so hostCommit applies this in its
    // turn and never holds it.
    enqueue(kSlotCloseView, nullptr, nullptr, [](const HostUI& u) {
        if (u.closeView) u.closeView();
    });
}
void q_layerOpen(void* node, bool flag) {
    enqueue(kSlotLayerOpen, node, nullptr, [node, flag](const HostUI& u) {
        if (u.layerOpen) u.layerOpen(node, flag);
    });
}
void q_layerClose(void* node) {
    enqueue(kSlotLayerClose, node, nullptr, [node](const HostUI& u) {
        if (u.layerClose) u.layerClose(node);
    });
}
void q_vlistScroll(void* node, float offset, bool animated) {
    enqueue(kSlotVlistScroll, node, nullptr, [node, offset, animated](const HostUI& u) {
        if (u.vlistScroll) u.vlistScroll(node, offset, animated);
    });
}
void q_scrollTo(void* node, float offset, bool animated) {
    enqueue(kSlotScrollTo, node, nullptr, [node, offset, animated](const HostUI& u) {
        if (u.scrollTo) u.scrollTo(node, offset, animated);
    });
}
void q_pagerCommand(void* node, const char* command, bool flag) {
    enqueue(kSlotPagerCommand, node, nullptr, [node, c = copyText(command), flag](const HostUI& u) {
        if (u.pagerCommand) u.pagerCommand(node, textArg(c), flag);
    });
}
void q_pagerShowPage(void* pager, void* page, bool animated) {
    enqueue(kSlotPagerShowPage, pager, page, [pager, page, animated](const HostUI& u) {
        if (u.pagerShowPage) u.pagerShowPage(pager, page, animated);
    });
}
void q_pagerDropPage(void* pager, void* page) {
    enqueue(kSlotPagerDropPage, pager, page, [pager, page](const HostUI& u) {
        if (u.pagerDropPage) u.pagerDropPage(pager, page);
    });
}
void q_tweenRelease(void* node, const char* property, uint8_t lane) {
    enqueue(kSlotTweenRelease, node, nullptr, [node, p = copyText(property), lane](const HostUI& u) {
        if (u.tweenRelease) u.tweenRelease(node, textArg(p), lane);
    });
}

// ---- direct wrappers

bool q_isViewSupported(const char* type) { return direct(&HostUI::isViewSupported, false, type); }
int32_t q_viewVersion(const char* type) { return direct(&HostUI::viewVersion, int32_t{0}, type); }
void q_viewCall(int32_t id, const char* method, const NuValue* args, HostCell ok, HostCell err) {
    directVoid(&HostUI::viewCall, id, method, args, ok, err);
}
int32_t q_nodeVersion(const char* type) { return direct(&HostUI::nodeVersion, int32_t{0}, type); }
void q_nodeCall(void* node, const char* method, const NuValue* args, HostCell ok, HostCell err) {
    // Reached from the apply of a queued node call, inside a commit: no commit of its own.
    const HostUI* real = q().real;
    if (real && real->nodeCall) real->nodeCall(node, method, args, ok, err);
}
void q_registerFont(const char* family, const char* source, int32_t a, int32_t b, HostCell ok, HostCell err) {
    directVoid(&HostUI::registerFont, family, source, a, b, ok, err);
}
void q_preloadImage(const char* source, int32_t a, int32_t b, const char* c, HostCell ok, HostCell err) {
    directVoid(&HostUI::preloadImage, source, a, b, c, ok, err);
}
void q_showToast(const char* message, int32_t duration) { directVoid(&HostUI::showToast, message, duration); }
bool q_getButtonPressed(void* node) { return direct(&HostUI::getButtonPressed, false, node); }
char* q_getTextValue(void* node) { return direct(&HostUI::getTextValue, static_cast<char*>(nullptr), node); }
bool q_getBoundingRect(void* node, float rect[4]) { return direct(&HostUI::getBoundingRect, false, node, rect); }
void q_debugInput(int32_t kind, float a, float b, float c, float d, const char* text) {
    directVoid(&HostUI::debugInput, kind, a, b, c, d, text);
}
void q_touchHandler(int32_t pointerId, bool flag, uint8_t bits, void* node) {
    directVoid(&HostUI::touchHandler, pointerId, flag, bits, node);
}
void q_longPressHandler(int32_t pointerId, void* node) { directVoid(&HostUI::longPressHandler, pointerId, node); }
bool q_getScroll(void* node, float* offset) { return direct(&HostUI::getScroll, false, node, offset); }
bool q_tweenClaim(void* node, const char* property, int32_t a, const float* values, int32_t count, float b, float c,
                  int32_t d, bool e, float f) {
    return direct(&HostUI::tweenClaim, false, node, property, a, values, count, b, c, d, e, f);
}

/// The wrapper where the real member is set, null where it is not.
template <class F>
F pick(F real, F wrapper) {
    // Keeping null members null lets a caller test the queued table for a feature just as it would
    // the real one.
    return real ? wrapper : nullptr;
}

// Fills the wrapper table member by member. A new HostUI member needs a line here, or it keeps its
// initial value in the queued table even when the host provides it.
void rebuild(const HostUI& r) {
    HostUI& w = q().queued;
    w.nodeFactory = pick(r.nodeFactory, &q_nodeFactory);
    w.setPropertyString = pick(r.setPropertyString, &q_setPropertyString);
    w.setPropertyInt = pick(r.setPropertyInt, &q_setPropertyInt);
    w.setFlags = pick(r.setFlags, &q_setFlags);
    w.insertNode = pick(r.insertNode, &q_insertNode);
    w.removeNode = pick(r.removeNode, &q_removeNode);
    w.releaseNode = pick(r.releaseNode, &q_releaseNode);
    w.openView = pick(r.openView, &q_openView);
    w.dropView = pick(r.dropView, &q_dropView);
    w.closeView = pick(r.closeView, &q_closeView);
    w.isViewSupported = pick(r.isViewSupported, &q_isViewSupported);
    w.viewVersion = pick(r.viewVersion, &q_viewVersion);
    w.viewCall = pick(r.viewCall, &q_viewCall);
    w.nodeVersion = pick(r.nodeVersion, &q_nodeVersion);
    w.nodeCall = pick(r.nodeCall, &q_nodeCall);
    w.layerOpen = pick(r.layerOpen, &q_layerOpen);
    w.layerClose = pick(r.layerClose, &q_layerClose);
    w.registerFont = pick(r.registerFont, &q_registerFont);
    w.preloadImage = pick(r.preloadImage, &q_preloadImage);
    w.showToast = pick(r.showToast, &q_showToast);
    w.getButtonPressed = pick(r.getButtonPressed, &q_getButtonPressed);
    w.getTextValue = pick(r.getTextValue, &q_getTextValue);
    w.getBoundingRect = pick(r.getBoundingRect, &q_getBoundingRect);
    w.debugInput = pick(r.debugInput, &q_debugInput);
    w.touchHandler = pick(r.touchHandler, &q_touchHandler);
    w.longPressHandler = pick(r.longPressHandler, &q_longPressHandler);
    w.vlistScroll = pick(r.vlistScroll, &q_vlistScroll);
    w.scrollTo = pick(r.scrollTo, &q_scrollTo);
    w.getScroll = pick(r.getScroll, &q_getScroll);
    w.pagerCommand = pick(r.pagerCommand, &q_pagerCommand);
    w.pagerShowPage = pick(r.pagerShowPage, &q_pagerShowPage);
    w.pagerDropPage = pick(r.pagerDropPage, &q_pagerDropPage);
    w.tweenClaim = pick(r.tweenClaim, &q_tweenClaim);
    w.tweenRelease = pick(r.tweenRelease, &q_tweenRelease);
}

}  // namespace

// Returns the same table address on each call with a non-null argument, refilled when the real
// table differs. Operations still waiting use whichever real table is current when they run, as
// enqueue's callable looks it up then.
const HostUI* hostQueuedUI(const HostUI* real) {
    if (!real) return nullptr;
    Queue& s = q();
    if (real != s.real || std::memcmp(real, &s.seen, sizeof(HostUI)) != 0) {
        s.real = real;
        s.seen = *real;
        rebuild(*real);
    }
    return &s.queued;
}

// For operations built by the caller. Any seq already in op is overwritten, so order follows the
// moment of queueing.
void hostEnqueue(HostOp op) {
    Queue& s = q();
    op.seq = ++s.seq;
    core::roomForOneMore(s.ops);
    s.ops.push_back(std::move(op));
}

// Applies or sets aside operations until the cursor reaches the end, including ones queued
// meanwhile. An apply may call this again: the nested run carries on from the shared cursor, and
// the outer loop then finds nothing left.
void hostCommit() {
    Queue& s = q();
    // Holds are refreshed only by an outermost commit, so a nested one does not reshuffle the list
    // while an apply is running.
    if (s.suspended > 0) s.mayHold = false;
    else if (s.applying == 0) refreshHolds();

    while (s.next < s.ops.size()) {
        void* root = nullptr;
        {
            // This reference lives only inside the block, because releaseConflict can insert into
            // the list and invalidate it. The operation is looked up again below.
            const HostOp& op = s.ops[s.next];
            const bool immediate = s.suspended > 0 || (!s.mayHold && s.holds.empty()) || !op.node;
            if (!immediate) {
                root = coveringRoot(op);
                // A released hold's operations now stand at next and run first; decide op again.
                if (releaseConflict(op, root)) continue;
            }
        }
        HostOp& op = s.ops[s.next];
        if (root) {
            ++s.next;
            setAside(root, op);
            continue;
        }
        // The cursor moves before the apply runs; a nested commit would otherwise start on this
        // same operation again.
        ++s.next;
        if (op.slot == kSlotNodeFactory || op.slot == kSlotSetPropertyString) s.told.push_back(op.node);
        // Moved out first: the apply may queue more and grow the list.
        HostCall apply = std::move(op.apply);
        ++s.applying;
        apply();
        --s.applying;
    }
    if (s.applying > 0) return;  // the outer commit finishes the work
    s.ops.clear();
    s.next = 0;
    // Moved to a local list so that a remeasure callback which leads to another commit can fill
    // s.told without disturbing this loop.
    std::vector<void*> told = std::move(s.told);
    s.told.clear();
    if (s.remeasure)
        for (void* node : told) s.remeasure(node);
}

HostEntry::HostEntry() { ++q().entries; }

// Only the outermost entry does the work: before is 1 there and higher in nested ones. If an apply
// is on the stack, the running commit picks up the queued operations.
HostEntry::~HostEntry() {
    Queue& s = q();
    const int before = s.entries--;
    if (before > 1 || s.applying > 0) return;
    hostCommit();
    while (!s.afterEntry.empty()) {
        // Each round takes the whole list, so a callback may register another, which runs in the
        // next round after the commit below.
        std::vector<std::function<void()>> list = std::move(s.afterEntry);
        s.afterEntry.clear();
        for (auto& fn : list) fn();
        hostCommit();
    }
}

// An empty function is ignored. Without an open entry, fn waits until a later outermost entry
// ends.
void hostQueueAfterEntry(std::function<void()> fn) {
    if (fn) q().afterEntry.push_back(std::move(fn));
}

void hostQueueSetRemeasure(void (*remeasure)(void*)) { q().remeasure = remeasure; }
void hostHoldInstall(const HostHoldHooks& hooks) { q().hooks = hooks; }

// Opens or extends a hold and paints the given nodes; null entries and the root itself are
// skipped. It does nothing while suspended, and a hold already released stays so.
void hostHoldBegin(void* root, void* const* nodes, int count) {
    Queue& s = q();
    if (!root || s.suspended > 0) return;
    // Makes the rest of a commit already in progress check for holds; the next outermost commit
    // asks the hook again.
    s.mayHold = true;
    Hold& h = s.holds[root];
    if (h.released) return;
    for (int i = 0; i < count; ++i)
        if (nodes[i] && nodes[i] != root) addPainted(h, nodes[i]);
}

// Ends the hold and forgets it, so hostHoldReleased is false afterwards. The operations are only
// put back in the queue; a commit must still apply them.
void hostHoldRelease(void* root) {
    if (root) endHold(root, true);
}

// True only for a hold that releaseConflict gave up early and whose entry is still kept.
bool hostHoldReleased(void* root) {
    auto it = q().holds.find(root);
    return it != q().holds.end() && it->second.released;
}

// Suspends holding before the commit, so that what the holds gave back is applied now and not set
// aside again. Holding stays off until the matching hostQueueResetWorldEnd; the calls nest by
// count.
void hostQueueResetWorld() {
    Queue& s = q();
    ++s.suspended;
    std::vector<void*> roots;
    for (auto& [root, hold] : s.holds) roots.push_back(root);
    for (void* root : roots) endHold(root, true);
    hostCommit();
}

void hostQueueResetWorldEnd() {
    // An end without a matching reset leaves the count at zero.
    if (q().suspended > 0) --q().suspended;
}

// Operations set aside in holds are not counted, and during a commit the list stays non-empty
// until the outermost one clears it.
bool hostQueueEmpty() { return q().ops.empty(); }

void hostQueueCheckEmpty(const char*) {}

const char* hostUISlotName(uint8_t slot) {
    // Indexed by slot number, so the order must match the HostUISlot values. The 19 names serve
    // slots 0 to 18; 19 and above get the fallback text.
    static const char* const kNames[] = {
        "nodeFactory", "setPropertyString", "setPropertyInt", "setFlags",     "insertNode",
        "removeNode",  "releaseNode",       "openView",       "dropView",     "closeView",
        "nodeCall",    "layerOpen",         "layerClose",     "vlistScroll",  "scrollTo",
        "pagerCommand", "pagerShowPage",    "pagerDropPage",  "tweenRelease",
    };
    return slot < sizeof kNames / sizeof kNames[0] ? kNames[slot] : "(the runtime's own op)";
}
