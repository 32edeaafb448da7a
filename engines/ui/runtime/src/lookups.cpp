/*
 * Walks the displayed UI trees with explicit stacks to dump them as JSON, to find the node that
 * best matches a name or text, and to collect empty editable nodes. The walks start at the
 * displayed roots and go down through core children and through subtrees held elsewhere: vlist
 * rows, pager pages and, for the dump and the search, a node's runs. The pkg functions at the end
 * pass in the roots displayed now, and also read one node's name, rectangle or paint. The dump
 * returns a shared static buffer, so its text must be used before the next dump.
 */
#include <uiruntime/lookups.h>

#include <runtime/host.h>
#include <uicore/paint.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uiruntime/navigation.h>
#include <uiruntime/pagers.h>
#include <uiruntime/tree.h>
#include <uiruntime/vlists.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "lookups_walk.h"
#include "widgets.h"

namespace {

using namespace std::string_view_literals;

// A null node gives false, so the result of treeOwnerOf can be passed in unchecked.
bool isType(const TreeNode* t, const char* type) { return t && t->type == type; }
bool isEditable(const TreeNode* t) { return isType(t, "input") || isType(t, "textarea"); }

/// The host's current text of an editable node; null when the host has no getTextValue.
bool hostText(void* node, std::string& out) {
    const HostUI* ui = host()->ui;
    if (!ui->getTextValue) return false;
    // The host hands over heap text that is freed here. A null text counts as empty and still
    // returns true, so false means that the text cannot be read, not that there is none.
    char* text = ui->getTextValue(node);
    out = text ? text : "";
    free(text);
    return true;
}

/// The core children of a node, in order.
std::vector<void*> coreChildren(void* node) {
    std::vector<void*> out;
    const uint32_t n = uicore::cuiChildCount(node);
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        if (const void* c = uicore::cuiChildAt(node, i)) out.push_back(const_cast<void*>(c));
    return out;
}

/// Every page of a known pager, tab by tab and bottom to top, with whether it is the selected
/// tab's top page.
struct PageRef {
    int tab, pos;
    void* node;
    bool top;
};
std::vector<PageRef> pagesOf(void* pager) {
    std::vector<PageRef> out;
    if (!pagerExists(pager)) return out;
    // At most one page of a pager is marked top. With tab 1 selected and three pages on it, that
    // is tab 1, pos 2; the last page of tab 0 is not top although nothing covers it within its own
    // tab.
    const int selected = pagerSelectedIndex(pager);
    for (int tab = 0, tabs = pagerTabCount(pager); tab < tabs; ++tab)
        for (int pos = 0, len = pagerStackLen(pager, tab); pos < len; ++pos)
            if (void* page = pagerPageNode(pager, tab, pos)) out.push_back({tab, pos, page, tab == selected && pos == len - 1});
    return out;
}

/// The item roots of a list's mounted rows (the item itself when it has no root), in offset order.
std::vector<void*> itemRootsOf(void* list) {
    std::vector<void*> out;
    for (void* item : vlistMountedItems(list)) {
        const void* root = uicore::getParentNode(item);
        out.push_back(root ? const_cast<void*>(root) : item);
    }
    return out;
}

// ---- the dump: an explicit stack of nodes to dump and texts to write, so depth costs no stack

using DumpStep = std::variant<void*, std::string_view, std::string>;

// JSON has no NaN or infinity, so those become null. Finite values get two decimals, 12.5 giving
// 12.50. The largest float needs a sign, 39 digits, the point and two decimals, 43 characters in
// all, which fits the buffer.
void appendNumber(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null"sv;
        return;
    }
    char buf[64];  // "%.2f" of any finite float
    out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 2).ptr);
}

void appendUnsigned(std::string& out, uint64_t v) {
    // The largest 64-bit value has 20 digits, so the conversion has room to spare.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

/// Pushes a JSON array of node dumps (in order) onto the LIFO stack, closed by close.
void pushArray(std::vector<DumpStep>& steps, const std::vector<void*>& nodes) {
    // The closing bracket goes in first because it must come out last. For nodes A and B the
    // pushes are "]", B, ",", A, which pop as A,B]. The opening bracket is left to the caller,
    // which pushes it afterwards together with the key.
    steps.emplace_back("]"sv);
    for (size_t i = nodes.size(); i-- > 0;) {
        steps.emplace_back(nodes[i]);
        if (i > 0) steps.emplace_back(","sv);
    }
}

// Writes the node's own fields straight to out and leaves the nested nodes as steps for the loop
// in debugDumpOf, so the object is still open on return. A core node without a tree owner is
// dumped too, with id 0, an empty type and flags 0, and its children are still walked.
void dumpHead(std::string& out, void* node, std::vector<DumpStep>& steps) {
    TreeNode* t = treeOwnerOf(node);
    out += "{\"id\":"sv;
    appendUnsigned(out, t ? t->id : 0);
    out += ",\"type\":"sv;
    lookups::appendJsonString(out, t ? std::string_view(t->type) : std::string_view());
    if (t) {
        if (!t->name.empty()) {
            out += ",\"name\":"sv;
            lookups::appendJsonString(out, t->name);
        }
        const std::string text = treeTextOf(t);
        if (!text.empty()) {
            out += ",\"text\":"sv;
            lookups::appendJsonString(out, text);
        }
        if (!t->src.empty()) {
            out += ",\"src\":"sv;
            lookups::appendJsonString(out, t->src);
        }
        // An empty value is written as well, unlike an empty name, text or src; the key is missing
        // only for nodes that are not editable or when the host cannot read text.
        std::string value;
        if (isEditable(t) && hostText(node, value)) {
            out += ",\"value\":"sv;
            lookups::appendJsonString(out, value);
        }
        if (isType(t, "pager") && pagerExists(node)) {
            out += ",\"selected\":"sv;
            out += std::to_string(pagerSelectedIndex(node));
        }
    }
    out += ",\"flags\":"sv;
    appendUnsigned(out, t ? t->flags : 0u);
    out += ",\"layout\":["sv;
    // A node with inlineHost set keeps this zero box, as its layout is not read from the core.
    float box[4] = {0, 0, 0, 0};
    if (!t || !t->inlineHost) {
        const uicore::CuiBox b = uicore::getLayout(node);
        box[0] = b.x, box[1] = b.y, box[2] = b.width, box[3] = b.height;
    }
    for (int i = 0; i < 4; ++i) {
        if (i) out += ',';
        appendNumber(out, box[i]);
    }
    out += "],\"paint\":"sv;
    uicore::appendPaintJson(out, node);

    // What follows the head, pushed last first: pages, items, children and the closing brace.
    steps.emplace_back("}"sv);
    std::vector<void*> children = coreChildren(node);
    // Runs are not core children, so they are appended here and appear at the end of the same
    // children array.
    if (t) children.insert(children.end(), t->runs.begin(), t->runs.end());
    pushArray(steps, children);
    steps.emplace_back(",\"children\":["sv);
    if (t && isType(t, "vlist")) {
        // The dump lists the mounted items themselves, while the search and the empty-editables
        // walk go down from the roots given by itemRootsOf.
        pushArray(steps, vlistMountedItems(node));
        steps.emplace_back(",\"items\":["sv);
    }
    if (t && isType(t, "pager") && pagerExists(node)) {
        const std::vector<PageRef> pages = pagesOf(node);
        // Each page takes three steps, pushed in reverse: the closing brace, the page node, then
        // the opening text with its tab and pos. The second page of tab 0 comes out as
        // ,{"tab":0,"pos":1,"node": followed by its dump and the brace. The opening text is built
        // here, so it is an owned string and not a view.
        steps.emplace_back("]"sv);
        for (size_t i = pages.size(); i-- > 0;) {
            steps.emplace_back("}"sv);
            steps.emplace_back(pages[i].node);
            steps.emplace_back((i ? "," : "") + std::string("{\"tab\":") + std::to_string(pages[i].tab) +
                               ",\"pos\":" + std::to_string(pages[i].pos) + ",\"node\":");
        }
        steps.emplace_back(",\"pages\":["sv);
    }
}

// ---- the search walks

struct FindState {
    // The candidates below are listed from strongest to weakest: an interactive or editable node
    // with that name, another node with that name, a node whose text equals the query, and a node
    // whose text contains it.
    std::string query;
    void* best = nullptr;
    void* name = nullptr;
    void* exact = nullptr;
    void* contains = nullptr;
};

// Ranks one node against the query, then pushes its subtrees. Names are compared even on hidden
// pages, text only where visible is true.
void findVisit(FindState& s, void* node, bool visible, std::vector<std::pair<void*, bool>>& stack) {
    TreeNode* t = treeOwnerOf(node);
    if (t) {
        if (t->name == s.query) {
            // A screen never counts as best, even when interactive. With a screen and a later
            // input both named "login", the screen is kept in name and the walk goes on until the
            // input becomes best.
            if (!isType(t, "screen") && ((t->flags & kTreeFlagInteractive) || isEditable(t))) s.best = node;
            else if (!s.name) s.name = node;
        }
        // Any name match outranks a text match, so once one is known the text is no longer
        // fetched.
        if (visible && !s.name) {
            const std::string text = treeTextOf(t);
            if (!text.empty() && text == s.query) {
                if (!s.exact) s.exact = node;
            } else if (!text.empty() && text.find(s.query) != std::string::npos) {
                if (!s.contains) s.contains = node;
            }
        }
    }
    // Pushed in reverse: sub-roots (pages, item roots, runs) first, then the core children.
    const std::vector<void*> children = coreChildren(node);
    // The stack is last in, first out, so reverse pushes keep document order. That order decides
    // the result, because the first match of each rank wins.
    for (size_t i = children.size(); i-- > 0;) stack.emplace_back(children[i], visible);
    if (!t) return;
    for (size_t i = t->runs.size(); i-- > 0;) stack.emplace_back(t->runs[i], visible);
    if (isType(t, "vlist")) {
        const std::vector<void*> roots = itemRootsOf(node);
        for (size_t i = roots.size(); i-- > 0;) stack.emplace_back(roots[i], visible);
    }
    const std::vector<PageRef> pages = pagesOf(node);
    // Hiding is inherited: everything below a covered page or an unselected tab is walked with
    // visible false. For a node that is not a pager pagesOf returns an empty list.
    for (size_t i = pages.size(); i-- > 0;) stack.emplace_back(pages[i].node, visible && pages[i].top);
}

}  // namespace

namespace lookups {

void appendJsonString(std::string& out, std::string_view text) { uicore::paint_json::string(out, text); }

const char* debugDumpOf(const std::vector<DisplayedRoot>& roots) {
    // The returned pointer refers to this string, so it has to outlive the call.
    static std::string out;
    out.clear();
    out += "{\"roots\":[";
    std::vector<DumpStep> steps;
    for (size_t r = 0; r < roots.size(); ++r) {
        if (r) out += ',';
        out += "{\"kind\":";
        appendJsonString(out, roots[r].kind);
        out += ",\"node\":";
        steps.emplace_back(roots[r].node);
        while (!steps.empty()) {
            // The step is moved out before the pop because dumpHead pushes onto the same vector,
            // which may reallocate it.
            DumpStep step = std::move(steps.back());
            steps.pop_back();
            if (auto* text = std::get_if<std::string_view>(&step)) out += *text;
            else if (auto* owned = std::get_if<std::string>(&step)) out += *owned;
            else dumpHead(out, std::get<void*>(step), steps);
        }
        out += '}';
    }
    out += "]}";
    return out.c_str();
}

void* findNodeIn(const std::vector<DisplayedRoot>& roots, const char* query) {
    // An empty query would equal the empty name of unnamed nodes, so it is turned away before the
    // walk.
    if (!query || !*query) return nullptr;
    FindState s;
    s.query = query;
    for (const DisplayedRoot& root : roots) {
        // The state s is shared by all roots while the stack is new for each one, so an exact text
        // in a later root still beats a partial match in an earlier one.
        std::vector<std::pair<void*, bool>> stack{{root.node, true}};
        while (!stack.empty() && !s.best) {
            const auto [node, visible] = stack.back();
            stack.pop_back();
            findVisit(s, node, visible, stack);
        }
        if (s.best) break;
    }
    if (s.best) return s.best;
    if (s.name) return s.name;
    return s.exact ? s.exact : s.contains;
}

// Returns how many empty editables there are, not how many were stored: with five of them and
// capacity 3, three are written and 5 is returned. A null out just counts. Covered pages are
// included, and nothing is counted when the host cannot read text.
int emptyEditablesIn(const std::vector<DisplayedRoot>& roots, void** out, int capacity) {
    int count = 0;
    for (const DisplayedRoot& root : roots) {
        std::vector<void*> stack{root.node};
        while (!stack.empty()) {
            void* node = stack.back();
            stack.pop_back();
            TreeNode* t = treeOwnerOf(node);
            std::string text;
            if (isEditable(t) && hostText(node, text) && text.empty()) {
                if (out && count < capacity) out[count] = node;
                ++count;
            }
            const std::vector<void*> children = coreChildren(node);
            for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i]);
            if (t && isType(t, "vlist")) {
                const std::vector<void*> roots = itemRootsOf(node);
                for (size_t i = roots.size(); i-- > 0;) stack.push_back(roots[i]);
            }
            const std::vector<PageRef> pages = pagesOf(node);
            for (size_t i = pages.size(); i-- > 0;) stack.push_back(pages[i].node);
        }
    }
    return count;
}

}  // namespace lookups

void* pkgFindNode(const char* text) { return lookups::findNodeIn(displayedRoots(), text); }
int pkgEmptyEditables(void** out, int capacity) { return lookups::emptyEditablesIn(displayedRoots(), out, capacity); }

std::string pkgNodeName(void* node) {
    const TreeNode* t = treeNode(node);
    return t ? t->name : std::string();
}

const char* pkgDebugDump() {
    // The dump reads layout boxes, so pending layout is brought up to date first.
    layoutForRead();
    return lookups::debugDumpOf(displayedRoots());
}

// Gives the node's rectangle relative to its displayed root, in density-independent units. On
// false, rect is left untouched.
bool pkgDisplayedRect(void* node, float rect[4]) {
    const TreeNode* t = treeNode(node);
    if (!t || t->inlineHost) return false;
    layoutForRead();
    // A node under display: none, or hidden itself, is not on display (its box is left as it was).
    for (const void* n = node; n; n = uicore::getParentNode(n))
        if (!uicore::cuiDisplayedExcluding(n, 0)) return false;
    const uicore::CuiBox own = uicore::getLayout(node);
    if (!std::isfinite(own.width) || !std::isfinite(own.height)) return false;
    // Offsets add up to the core root, which must be on display.
    float x = 0, y = 0;
    // A subtree that is laid out but not attached to a displayed root has offsets too, so the root
    // reached here is compared with the displayed ones.
    const void* top = nullptr;
    if (!uicore::getRootOffset(node, x, y, top)) return false;
    bool shown = false;
    for (const DisplayedRoot& root : displayedRoots()) shown = shown || root.node == top;
    if (!shown) return false;
    const float density = uicore::getDensity();
    // Core boxes are in pixels: at density 2 an x of 100 becomes 50. A zero, negative or
    // non-finite density falls back to a scale of 1.
    const float scale = density > 0 && std::isfinite(density) ? 1.0f / density : 1.0f;
    const float box[4] = {x * scale, y * scale, own.width * scale, own.height * scale};
    for (const float v : box)
        if (!std::isfinite(v)) return false;
    // Copied only after all four numbers proved finite, so the caller does not get a half-filled
    // rectangle.
    std::copy(box, box + 4, rect);
    return true;
}

const char* pkgDebugPaint(void* node) { return uicore::cuiPaintJson(treeNode(node) ? node : nullptr); }
