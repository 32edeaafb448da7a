/*
 * Keeps a record for each node that scripts create on top of the UI core, and handles its lookup,
 * insertion, removal, freeing and setters. A live record is reachable by core handle (live), by id
 * (slots) and through the core node's owner pointer; createRecord sets up these three links and
 * releaseOne undoes them. Structure changes go to the core and are also reported to the host table
 * through ui(). Inline runs and widgets are tracked by links in the records, so walks over the
 * tree follow those links as well as core parents.
 */
#include <uiruntime/tree.h>

#include <canvas/canvas_script.h>
#include <core/first_use.h>
#include <core/log.h>
#include <core/pointer_map.h>
#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uiruntime/native_events.h>
#include <uiruntime/pagers.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/tween.h>
#include <uiruntime/vlists.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "navigation.h"
#include "widgets.h"

namespace {

struct Registries {
    core::PointerMap<TreeNode*> live;  // the core node of each live record, to the record
    std::vector<TreeNode*> slots{nullptr};  // slot 0 is never handed out
    // Ids given back by releaseOne; createRecord reuses the most recently freed one first.
    std::vector<uint32_t> freeSlots;
    // Ids of freed nodes whose script handle was still alive, gathered until treeFreeSubtree
    // reports them.
    std::vector<double> freedIds;
    uint32_t nextRootId = 1;
    // Grows with each record and is not reused, unlike ids.
    uint64_t lastSerial = 0;
    uint64_t rootSteps = 0;  // treeRootOf's climbs
};

Registries& reg() { return core::FirstUse<Registries>::get(); }

/// The slot of the runtime's own queued operation (one past the host table's members).
constexpr HostUISlot kSlotRuntimeOwn = static_cast<HostUISlot>(kSlotTweenRelease + 1);

const HostUI* ui() { return host()->ui; }

bool isType(const TreeNode* t, const char* type) { return t->type == type; }

/// Steps any walk along inline-host links may take: a linked cycle ends the walk.
size_t linkWalkLimit() { return reg().live.size() + 1; }

/// Treated as the owner pointer of every record the tree makes.
TreeNode* ownerRecord(const void* node) { return static_cast<TreeNode*>(uicore::getNodeOwner(node)); }

// Clamps before narrowing, so a negative position becomes 0 instead of wrapping to a large one.
uint16_t hostPosition(int64_t position) { return static_cast<uint16_t>(std::clamp<int64_t>(position, 0, kTreeMaxPosition)); }

void eraseHandle(std::vector<void*>& list, void* node) {
    auto it = std::find(list.begin(), list.end(), node);
    if (it != list.end()) list.erase(it);
}

// Makes child an inline run of a text. The core gets an inline-host link instead of an adopted
// child, and the order is kept in parent->runs.
void insertRun(TreeNode* parent, TreeNode* child, int32_t position) {
    if (!isType(child, "text") && !isType(child, "image")) {
        pkgLogf(3,
                "tree: insert() into a text: a %s cannot be inside a text, only a text or an image can (an inline run) "
                "\u2014 put the text and the %s side by side in a row",
                child->type.c_str(), child->type.c_str());
        return;
    }
    if (treeIsAttached(child)) {
        pkgLogf(3, "tree: insert() of an attached %s (remove it first)", child->type.c_str());
        return;
    }
    // Climbs from parent through its inline hosts to keep the links free of loops. If text A is a
    // run of B, inserting B into A meets B on the way up and is refused.
    TreeNode* at = parent;
    for (size_t steps = 0; at && steps < linkWalkLimit(); ++steps) {
        if (at == child) {
            pkgLogf(3, "tree: insert() of a text into its own run");
            return;
        }
        at = at->inlineHost ? treeNode(at->inlineHost) : nullptr;
    }
    // A negative position inserts first and one past the end appends: with 2 runs, position 7
    // becomes 2.
    const size_t runPos = position < 0 ? 0 : std::min<size_t>(static_cast<size_t>(position), parent->runs.size());
    parent->runs.insert(parent->runs.begin() + static_cast<std::ptrdiff_t>(runPos), child->node);
    child->inlineHost = parent->node;
    // A run is not measured by itself, since its paragraph's top measures the content. treeRemove
    // restores measuring from child->measured.
    uicore::setNodeMeasure(child->node, 0);
    uicore::setNodeInlineHost(child->node, parent->node);
    ui()->insertNode(parent->node, child->node, hostPosition(static_cast<int64_t>(runPos)));
    remeasureContent(parent);
}

/// Collects the core subtree of node, parent before children.
std::vector<void*> subtreeOf(void* node) {
    std::vector<void*> out;
    uicore::forEachNode(
        node, [](const void* n, void* data) { static_cast<std::vector<void*>*>(data)->push_back(const_cast<void*>(n)); },
        &out);
    return out;
}

/// Releases one owned node of a subtree being freed.
void releaseOne(TreeNode* t) {
    void* node = t->node;
    hostHoldRelease(node);
    hoverNodeFreed(node);
    if (pagerExists(node)) pagerTeardown(node);
    if (t->pager) pagerPageFreed(node);
    vlistTeardown(node);
    widgetFreed(t);
    if (t->inlineHost) {
        // The host may already be gone, in which case there is no list to correct.
        if (TreeNode* host = treeNode(t->inlineHost)) eraseHandle(host->runs, node);
        t->inlineHost = nullptr;
    }
    ui()->releaseNode(node);
    navNodeFreed(node);
    // From here on lookups no longer find the node. The core node itself lives on until the queued
    // free, so its owner pointer is cleared too.
    reg().live.erase(node);
    uicore::setNodeOwner(node, nullptr);
    t->node = nullptr;
    if (t->canvasId != 0) {
        canvasOwnerRemove(t->canvasId);
        t->canvasId = 0;
    }
    // This has to read the id before it is reset below.
    if (ownedHandleAlive(t)) reg().freedIds.push_back(t->id);
    // The slot is given back only if it still holds this record, so another record's id cannot be
    // released by mistake.
    if (t->id != 0 && t->id < reg().slots.size() && reg().slots[t->id] == t) {
        reg().slots[t->id] = nullptr;
        reg().freeSlots.push_back(t->id);
    }
    t->id = 0;
    ownedFreed(t);  // may delete t
}

// Being attached is what counts as owned, so treeOwnedRelease is meant for detached records.
bool treeOwnedIsOwned(Owned* record) { return treeIsAttached(static_cast<TreeNode*>(record)); }

void treeOwnedRelease(Owned* record) { treeFreeSubtree(static_cast<TreeNode*>(record)); }

}  // namespace

// ---- lookups

TreeNode* treeNode(void* node) {
    TreeNode* const* t = reg().live.find(node);
    return t ? *t : nullptr;
}

TreeNode* treeNode(double id) {
    const std::vector<TreeNode*>& slots = reg().slots;
    // Written as a negated range so that NaN is refused too, before the cast. An id of 2.5 passes
    // here, becomes slot 2 and fails the comparison below.
    if (!(id >= 1 && id < static_cast<double>(slots.size()))) return nullptr;
    const size_t slot = static_cast<size_t>(id);  // whole ids only
    return static_cast<double>(slot) == id ? slots[slot] : nullptr;
}

void* treePtr(double id) {
    TreeNode* t = treeNode(id);
    return t ? t->node : nullptr;
}

double treeIdOf(void* node) {
    TreeNode* t = treeNode(node);
    return t ? t->id : 0;
}

// Reads the core's owner pointer and does not consult live, unlike treeNode.
TreeNode* treeOwnerOf(void* node) { return node ? ownerRecord(node) : nullptr; }

// Climbs as long as the core parent has an owner, so a parent without a record is not returned.
// The step bound ends the walk on overly deep chains, and the steps are added to the counter that
// treeRootSteps reports.
void* treeRootOf(void* node) {
    size_t steps = 0;
    for (; node && steps < kTreeMaxPosition * 64u; ++steps) {
        void* parent = const_cast<void*>(uicore::getParentNode(node));
        if (!parent || !uicore::getNodeOwner(parent)) break;
        node = parent;
    }
    reg().rootSteps += steps;
    return node;
}

uint64_t treeRootSteps() { return reg().rootSteps; }

// One step up for walks that cross from an inline run to its text: the core parent if there is
// one, else the inline host.
void* treeUpOf(void* node) {
    if (void* parent = const_cast<void*>(uicore::getParentNode(node))) return parent;
    TreeNode* t = treeOwnerOf(node);
    return t ? t->inlineHost : nullptr;
}

// Returns the text at the top of a chain of inline runs, or the record itself when it is not a
// run. The result is null for a linked cycle or a host that is no longer live.
TreeNode* treeParagraphOf(TreeNode* t) {
    for (size_t steps = 0; t && t->inlineHost; ++steps) {
        if (steps >= linkWalkLimit()) return nullptr;
        t = treeNode(t->inlineHost);
    }
    return t;
}

std::string treeTextOf(const TreeNode* t) {
    // A text without runs gives its own text. Once it has runs, only theirs count and its own text
    // is left out.
    if (t && t->runs.empty()) return isType(t, "image") ? std::string() : t->text;
    std::string out;
    // Runs of runs: an explicit stack in document order, bounded by the live nodes.
    std::vector<const TreeNode*> stack{t};
    size_t visits = 0;
    while (!stack.empty() && visits++ < linkWalkLimit() * 2) {
        const TreeNode* n = stack.back();
        stack.pop_back();
        if (!n || isType(n, "image")) continue;
        if (n->runs.empty()) {
            out += n->text;
            continue;
        }
        // Pushed in reverse so that the first run is popped first: for runs a and b, b goes on the
        // stack before a.
        for (auto it = n->runs.rbegin(); it != n->runs.rend(); ++it) stack.push_back(treeNode(*it));
    }
    return out;
}

bool treeIsAttached(const TreeNode* t) {
    if (!t || !t->node) return false;
    if (t->presented || t->inStack || t->layerShown || t->pager || t->widgetHost || t->inlineHost) return true;
    const void* parent = uicore::getParentNode(t->node);
    if (!parent) return false;
    // A core parent without an owner still counts as attachment, except for a widget.
    return uicore::getNodeOwner(parent) != nullptr || !isType(t, "widget");
}

// After a true result t must not be used, as freeing may have deleted it.
bool treeFreeIfOrphaned(TreeNode* t) {
    if (!t || !t->node || !t->orphaned || treeIsAttached(t)) return false;
    treeFreeSubtree(t);
    return true;
}

size_t treeLiveCount() { return reg().live.size(); }
// Leaves out the reserved slot 0 but counts free slots, so it can exceed treeLiveCount.
size_t treeSlotCount() { return reg().slots.size() - 1; }

// ---- remeasure

void remeasureContent(TreeNode* t) {
    TreeNode* top = treeParagraphOf(t);
    // A paragraph's top is measured exactly when it was made measured (only inline runs drop it).
    if (!top || !top->node || !top->measured) return;
    // Content cannot change the size of a node with a fixed size, so that one is not marked dirty.
    if (uicore::nodeHasMeasure(top->node) && !uicore::nodeHasFixedSize(top->node))
        uicore::markNodeDirty(top->node);
}

void treeRemeasure(void* node) {
    if (TreeNode* t = treeNode(node)) remeasureContent(t);
}

// ---- creation

namespace {

// Makes the core node and its record and links them. Returns null, with no root id or slot used,
// when the core makes no node.
TreeNode* createRecord(const char* type, bool measured) {
    Registries& r = reg();
    const std::string_view kind = type ? type : "";
    void* node = const_cast<void*>(uicore::createNodeRoot(r.nextRootId));
    if (!node) {
        pkgLogf(3, "tree: create() of a %s: the UI core made no node", type ? type : "");
        return nullptr;
    }
    ++r.nextRootId;
    if (measured) uicore::setNodeMeasure(node, 1);
    if (kind == "screen" || kind == "widget" || kind == "layer") uicore::setNodeThemeRoot(node);
    if (kind == "widget") uicore::setStringExt(60270, node, "display", "flex");
    auto* t = new TreeNode();
    t->node = node;
    t->serial = ++r.lastSerial;
    t->measured = measured;
    t->type = kind;
    uicore::setNodeOwner(node, t);
    r.live.insert(node, t);
    if (!r.freeSlots.empty()) {
        t->id = r.freeSlots.back();
        r.freeSlots.pop_back();
        r.slots[t->id] = t;
    } else {
        t->id = static_cast<uint32_t>(r.slots.size());
        r.slots.push_back(t);
    }
    // The host is told last, when the node can already be found by handle and by id.
    ui()->nodeFactory(node, t->type.c_str(), nullptr, 0);
    return t;
}

}  // namespace

JSValueRef treeCreate(const char* type, bool measured) {
    TreeNode* t = createRecord(type, measured);
    return t ? ownedCreate(t, t->id) : jsb::jsc::g_null;
}

JSValueRef treeCreateResult(const char* type, bool measured) {
    TreeNode* t = createRecord(type, measured);
    return t ? ownedCreateResult(t, t->id) : jsb::jsc::g_null;
}

// ---- insertion and removal

void treeInsert(void* parentNode, void* childNode, int32_t position) {
    treeInsertRecord(treeNode(parentNode), treeNode(childNode), position);
}

// Routes by type before touching anything: pagers refuse, texts take inline runs, widgets go to
// widgetInsert and the rest become core children. A refused insert leaves both records as they
// were.
void treeInsertRecord(TreeNode* parent, TreeNode* child, int32_t position) {
    if (!parent || !child) return;
    if (isType(parent, "pager")) {
        pkgLogf(3, "tree: insert() on a pager \u2014 pages go through pagerSetContent / pagerPush");
        return;
    }
    if (isType(parent, "text")) {
        insertRun(parent, child, position);
        return;
    }
    // Checked after the text branch, because a measured text may still take runs.
    if (parent->measured) {
        pkgLogf(3, "tree: insert() into a %s: it has no children \u2014 put the %s beside it", parent->type.c_str(),
                child->type.c_str());
        return;
    }
    if (isType(child, "widget")) {
        // Turns the position into an index among the widgets, which treeChildren lists after the
        // core children. With 3 core children, position 5 becomes 2 and position 1 becomes 0.
        const int64_t past = static_cast<int64_t>(position) - uicore::cuiChildCount(parent->node);
        widgetInsert(parent, child, static_cast<int>(std::clamp<int64_t>(past, 0, INT32_MAX)));
        return;
    }
    if (treeIsAttached(child)) {
        pkgLogf(3, "tree: insert() of an attached %s node (remove it first)", child->type.c_str());
        return;
    }
    if (pagerWouldNest(parent->node, child->node)) {
        pkgLogf(3, "tree: insert() of a node into a page of a pager it holds");
        return;
    }
    const int64_t count = uicore::cuiChildCount(parent->node);
    // Negative positions insert first and large ones append: with 4 children, 9 becomes 4.
    const int at = static_cast<int>(std::min<int64_t>(std::clamp<int64_t>(position, 0, count), kTreeMaxPosition));
    uicore::adoptNode(parent->node, child->node, at);
    // The core refuses some adoptions (a parent inside the child): the host hears only of real ones.
    if (uicore::getParentNode(child->node) != parent->node) return;
    ui()->insertNode(parent->node, child->node, static_cast<uint16_t>(at));
    pagerSubtreeMoved(child->node);
}

void treeRemove(void* parentNode, void* childNode) {
    TreeNode* parent = treeNode(parentNode);
    TreeNode* child = treeNode(childNode);
    if (!parent || !child) return;
    // The kind of link decides how child is detached. A parent that does not match is ignored
    // without a log message, and so is a refusal by widgetRemove.
    if (child->widgetHost && child->widgetHost == parent->node) {
        if (!widgetRemove(parent, child)) return;
    } else if (child->inlineHost) {
        if (child->inlineHost != parent->node) return;
        ui()->removeNode(parent->node, child->node);
        uicore::setNodeInlineHost(child->node, nullptr);
        eraseHandle(parent->runs, child->node);
        child->inlineHost = nullptr;
        uicore::setNodeMeasure(child->node, child->measured ? 1 : 0);
        // The link is cleared by now, so child counts as its own paragraph; earlier, this call
        // would have climbed to the old host instead.
        remeasureContent(child);
        remeasureContent(parent);
    } else {
        if (uicore::getParentNode(child->node) != parent->node) return;
        ui()->removeNode(parent->node, child->node);
        uicore::detachNode(parent->node, child->node);
        pagerSubtreeMoved(child->node);
    }
    // Reached only after a real removal, since the mismatches above return early.
    tweenSubtreeDetached(child->node);
}

// Gives the parent as scripts see it: pager, widget host and inline host go before the core
// parent, and a core parent without a record is reported as none.
void* treeParent(void* node) {
    TreeNode* t = treeNode(node);
    if (!t) return nullptr;
    if (t->pager) return t->pager;
    if (t->widgetHost) return t->widgetHost;
    if (t->inlineHost) return t->inlineHost;
    void* parent = const_cast<void*>(uicore::getParentNode(node));
    return parent && uicore::getNodeOwner(parent) ? parent : nullptr;
}

std::vector<void*> treeChildren(void* node) {
    TreeNode* t = treeNode(node);
    if (!t) return {};
    if (pagerExists(node)) return pagerPages(node);
    if (isType(t, "text")) return t->runs;
    std::vector<void*> out;
    const uint32_t count = uicore::cuiChildCount(node);
    out.reserve(count + t->widgets.size());
    for (uint32_t i = 0; i < count; ++i) {
        void* c = const_cast<void*>(uicore::cuiChildAt(node, i));
        // Core children without a record are not shown to scripts.
        if (c && uicore::getNodeOwner(c)) out.push_back(c);
    }
    out.insert(out.end(), t->widgets.begin(), t->widgets.end());
    return out;
}

// ---- destruction

void treeDestroy(void* node) {
    TreeNode* t = treeNode(node);
    if (!t) return;
    if (treeIsAttached(t)) {
        pkgLogf(3, "tree: destroy() on an attached %s node (remove / hide / close it first)", t->type.c_str());
        return;
    }
    treeFreeSubtree(t);
}

void treeFreeSubtree(TreeNode* t) {
    // Taken before the free, which may delete t. This id is filtered out below, so the event names
    // only the other nodes that were freed along with it.
    const double own = t && t->node && treeNode(t->node) == t ? t->id : 0;
    treeFreeNested(t);  // may delete t
    std::vector<double> ids;
    // The list is emptied before the event goes out, so nodes freed by the script during the event
    // are collected separately.
    ids.swap(reg().freedIds);
    ids.erase(std::remove(ids.begin(), ids.end(), own), ids.end());
    if (ids.empty()) return;
    treeEmitNowBool(nullptr, kTreeEventFreed, {jsb::numbers(ids.data(), ids.size())});
}

// Each frame passes three stages: its widgets, the runs of its subtree, then its own nodes. For a
// text T with a run R, T's frame first lists R, R gets its own frame and is released, and only
// then is T released.
void treeFreeNested(TreeNode* t) {
    if (!t || !t->node) return;
    // Depth first as a recursion would go (a node's widgets, then the inline runs of its subtree,
    // then the subtree itself), on an explicit stack: run chains nest as deep as scripts make them.
    struct Frame {
        Frame(void* r, std::vector<void*> first) : root(r), pending(std::move(first)) {}
        void* root;
        std::vector<void*> pending;  // widgets, then runs, still to free first
        size_t next = 0;
        bool runsListed = false;
        std::vector<void*> nodes;
    };
    std::vector<Frame> stack;
    stack.emplace_back(t->node, t->widgets);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.pending.size()) {
            // The index moves on before the push, because growing the stack may invalidate f. The
            // loop then fetches the top frame again.
            TreeNode* nested = treeNode(f.pending[f.next++]);
            if (nested && nested->node) stack.emplace_back(nested->node, nested->widgets);
            continue;
        }
        if (!f.runsListed) {
            f.runsListed = true;
            // Listed only after the widgets are done, and kept because the last stage releases
            // exactly these nodes.
            f.nodes = subtreeOf(f.root);
            f.pending.clear();
            f.next = 0;
            for (void* n : f.nodes)
                if (TreeNode* owner = ownerRecord(n)) f.pending.insert(f.pending.end(), owner->runs.begin(), owner->runs.end());
            continue;
        }
        // Root and node list are taken out first, since pop_back destroys the frame that f refers
        // to.
        void* root = f.root;
        const std::vector<void*> nodes = std::move(f.nodes);
        stack.pop_back();
        for (void* n : nodes)
            if (TreeNode* owner = ownerRecord(n); owner && owner->node == n) releaseOne(owner);
        // The core nodes outlive every queued host call naming them: freed after the outermost entry.
        HostOp op;
        op.slot = kSlotRuntimeOwn;
        op.node = root;
        op.apply = [root] { hostQueueAfterEntry([root] { uicore::freeNode(root); }); };
        hostEnqueue(std::move(op));
    }
}

// ---- setters

void treeSetString(TreeNode* t, const char* key, const char* value) {
    if (!t || !t->node || !key) return;
    const std::string_view k(key);
    const char* text = value ? value : "";
    if (k == "name") t->name = text;
    if (k == "text" && isType(t, "text")) t->text = text;
    if (k == "src") t->src = text;
    if (k == "srcTintColor") {
        // The tint goes to the core only and returns early, so the host does not see this key. An
        // empty value removes the tint.
        if (*text) uicore::setStringExt(255, t->node, "tintColor", text);
        else uicore::resetPropExt(255, t->node, "tintColor");
        return;
    }
    if (k == "src") {
        // A new source drops the tint, so srcTintColor has to be set after src.
        uicore::resetPropExt(255, t->node, "tintColor");
        int32_t canvas = 0;
        if (std::strncmp(text, "canvas:", 7) == 0) {
            // strtol sets errno only on failure, so an older error must be cleared first.
            errno = 0;
            // For "canvas:12" this gives 12. Zero, negative or unreadable ids leave canvas at 0,
            // meaning no canvas.
            const long id = std::strtol(text + 7, nullptr, 10);
            // An id out of range names no surface (strtol saturates; a cast would wrap).
            if (errno == 0 && id > 0 && id <= INT32_MAX) canvas = static_cast<int32_t>(id);
        }
        if (canvas != t->canvasId) {
            // The new canvas is claimed before the old one is let go; if the claim fails, the node
            // ends up with none.
            const bool added = canvasOwnerAdd(canvas);
            canvasOwnerRemove(t->canvasId);
            t->canvasId = added ? canvas : 0;
        }
    }
    if (k == "text" || k == "src" || k == "value") remeasureContent(t);
    // The host gets the caller's value as passed, possibly null, while the record stores an empty
    // string for null.
    ui()->setPropertyString(t->node, key, value);
}

void treeSetInt(TreeNode* t, const char* key, int32_t value) {
    if (!t || !t->node || !key) return;
    ui()->setPropertyInt(t->node, key, value);
}

void treeSetFlags(TreeNode* t, uint32_t flags) {
    if (!t || !t->node) return;
    // The XOR picks out changed bits, so the core is called only when the interactive flag flips;
    // the host gets the flags each time.
    if ((flags ^ t->flags) & kTreeFlagInteractive) uicore::setNodeInteractive(t->node, flags & kTreeFlagInteractive);
    t->flags = flags;
    ui()->setFlags(t->node, flags);
}

// ---- start-up

void treeRegisterKind() {
    OwnedOps ops;
    ops.name = "tree node";
    ops.isOwned = treeOwnedIsOwned;
    ops.release = treeOwnedRelease;
    // Builds text such as: node 7 (type "text", name "title"), leaving out an empty name.
    ops.describe = [](Owned* r) {
        const TreeNode* t = static_cast<TreeNode*>(r);
        std::string text = "node " + std::to_string(t->id) + " (type \"" + t->type + "\"";
        if (!t->name.empty()) text += ", name \"" + t->name + "\"";
        return text + ")";
    };
    ops.heldWhile = "it has a parent or is shown (a screen, layer, page or widget)";
    ops.freeWith = "_vuvoziTree.remove, then _vuvoziTree.destroy(id)";
    ownedRegisterKind(kOwnedTreeNode, ops);
    // The callback looks the handle up in live, so a node already released is ignored.
    hostQueueSetRemeasure(treeRemeasure);
}
