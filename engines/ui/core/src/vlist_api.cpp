// The virtual-list C functions and the operations behind them: scroll clamping, the sync passes,
// the edges, key conversion, item roots, measured heights with anchoring and the relayout.
#include "entry.h"

#include <uicore/lists.h>
#include <uicore/passes.h>
#include <uicore/pipeline.h>
#include <uicore/standins.h>
#include <uicore/vlist.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace uicore {

using entry_point::entry;
using entry_point::entry_counted;
using entry_point::entry_void;
using entry_point::entry_void_counted;
using entry_point::H;
using entry_point::str;

namespace vlist {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kMaxSyncPasses = 4;

// The model a caller held before a callback, or null when the callback dropped or re-made it.
VList* still(Handle node, uint64_t serial) {
    VList* l = table().find(node);
    return l && l->serial == serial ? l : nullptr;
}

// Forgets the texts a sync handed over, when the model is still there.
struct Unhand {
    Handle node;
    uint64_t serial;
    Unhand(Handle n, uint64_t s) : node(n), serial(s) {}
    Unhand(const Unhand&) = delete;
    Unhand& operator=(const Unhand&) = delete;
    ~Unhand() {
        if (VList* l = still(node, serial)) l->unhand();
    }
};

std::vector<const char*> c_strings(const std::vector<std::string>& keys) {
    std::vector<const char*> out;
    out.reserve(keys.size());
    for (const std::string& k : keys) out.push_back(k.c_str());
    return out;
}

// Keys from C: a null pointer is the empty key.
std::vector<std::string_view> keys_of(const char** keys, int count) {
    std::vector<std::string_view> out;
    if (!keys || count <= 0) return out;
    out.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) out.push_back(str(keys[k]));
    return out;
}

std::vector<float> estimates_of(const float* heights, int count, float density) {
    std::vector<float> out;
    if (!heights || count <= 0) return out;
    out.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) out.push_back(heights[k] * density);
    return out;
}

void free_roots(Ctx& c, const std::vector<Mounted>& rows) {
    for (const Mounted& m : rows) lifecycle::free(c, m.root);
}

// Frees the roots kept for reuse; the list is not touched after (freeing may re-enter). An empty
// list keeps its room for the next sync.
void free_spare(Ctx& c, VList& l) {
    if (l.spare.empty()) return;
    for (const Handle r : std::exchange(l.spare, {})) lifecycle::free(c, r);
}


}  // namespace

void set_scroll(Handle node, float y) {
    Lists& t = table();
    VList* l = t.find(node);
    if (!l) return;
    const float top = std::max(l->total() - l->viewport, 0.0f);
    l->scroll_offset = std::isnan(y) ? 0.0f : std::max(std::min(top, y), 0.0f);
    if (t.on_adjust) {
        t.on_adjust(static_cast<int>(l->screen), handle::to_ptr(node), l->scroll_offset);
        engine::changed();
    }
}

void sync(Handle node) {
    Lists& t = table();
    VList* l = t.find(node);
    if (!t.on_sync || !l) return;
    if (l->syncing) {
        l->resync = true;
        return;
    }
    l->syncing = true;
    const uint64_t serial = l->serial;
    for (int pass = 1;; ++pass) {
        l->resync = false;
        Diff d = l->diff();
        if (d.empty() || !t.on_sync) {
            l->diff_room = std::move(d);
            break;
        }
        // The keys' C texts, in place for a scroll step's few.
        const size_t n = d.unmount.size() + d.mount.size();
        const char* small[64];
        std::vector<const char*> big;
        const char** texts = small;
        if (n > std::size(small)) {
            big.resize(n);
            texts = big.data();
        }
        for (size_t k = 0; k < d.unmount.size(); ++k) texts[k] = d.unmount[k].c_str();
        for (size_t k = 0; k < d.mount.size(); ++k) texts[d.unmount.size() + k] = d.mount[k].c_str();
        // The texts stay in `d` while the callback runs: the rows it releases and mounts with them
        // are known by address until it returns (or throws).
        l->hand(texts, d);
        {
            const Unhand unhand{node, serial};
            t.on_sync(static_cast<int>(l->screen), handle::to_ptr(node), texts, static_cast<int>(d.unmount.size()),
                      texts + d.unmount.size(), static_cast<int>(d.mount.size()));
        }
        engine::changed();
        if (!(l = still(node, serial))) return;
        l->diff_room = std::move(d);
        if (!l->resync || pass >= kMaxSyncPasses) break;
    }
    l->syncing = false;
    Ctx c = engine::ctx();
    free_spare(c, *l);
}

void check_edges(Handle node) {
    Lists& t = table();
    VList* l = t.find(node);
    if (!t.on_edge || !l) return;
    const uint64_t serial = l->serial;
    const int screen = static_cast<int>(l->screen);
    for (bool end : l->edges()) {
        if (!t.on_edge || !still(node, serial)) return;
        t.on_edge(screen, handle::to_ptr(node), end);
        engine::changed();
    }
}

float offset_of(Handle node, std::string_view key) {
    VList* l = table().find(node);
    if (!l) return kNaN;
    const std::optional<uint32_t> id = l->find(key);
    if (!id || l->position(*id) == kNone) return kNaN;
    const float base = l->base_offset();
    return base + l->offsets[l->position(*id)];
}

void with(Handle node) {
    if (VList* l = table().find(node)) l->follow_end = true;
}

std::optional<float> content_height(Handle node) {
    VList* l = table().find(node);
    if (!l) return std::nullopt;
    const float total = l->total();
    return l->anchor_end ? std::max(total, l->viewport) : total;
}

void forget(Handle node) {
    const std::unique_ptr<VList> old = table().take(node);
    if (!old) return;
    Ctx c = engine::ctx();
    free_roots(c, old->mounted);
    free_spare(c, *old);
}

namespace {

// A root as vlistCreateItemRoot left it, emptied: a theme root hosted by the list, with no
// parent, children, stored values, layers, timings or hosted nodes and no length beyond its width.
bool reusable(Ctx& c, Handle root, Handle list) {
    const NodeData* n = c.nodes.get(root);
    if (!n || !n->theme_root || n->theme_host != list || n->cascade_host || n->inline_host || n->owner) return false;
    const uilayout::Links& links = c.tree.links[n->index];
    return !links.parent.is_some() && !links.first_child.is_some() && n->store.props().empty() && n->layers.empty() &&
           n->timings.empty() && n->fans.empty() && n->lengths.size() <= 1 && !n->theme_scope && n->guests.empty() &&
           n->inline_runs.empty() && !n->interactive && n->own[0] == 0 && n->own[1] == 0 && n->shadow_slot == -1;
}

// Whether the root's style changed.
bool force_width(Ctx& c, Handle root, float width) {
    NodeData* n = c.nodes.get(root);
    return n && layout::force_width(c, *n, width);
}

// A row's item root laid out alone at the width, its height free; 0 during a pass.
float lay_out_row(Ctx& c, Handle root, float width) {
    const NodeData* n = c.nodes.get(root);
    if (engine::LAYING_OUT || !n) return 0;
    const NodeId id = n->id();
    passes::lay_out(c, root, false, width, std::numeric_limits<float>::quiet_NaN());
    return c.tree.contains(id) ? c.tree.layout(id).height : 0.0f;
}

// A measured height for the row at `pos`: recorded always; a change above half a pixel moves the
// offsets, keeps the content in view steady and asks a running sync for another pass.
void apply_measured(Handle node, uint32_t id, uint32_t pos, float h) {
    VList* l = table().find(node);
    if (!l || pos >= l->count()) return;
    const float old = l->height_of(pos);
    l->set_measured(id, h);
    const float d = l->height_of(pos) - old;
    if (std::fabs(d) <= 0.5f) return;
    l->ensure_offsets();
    const float top = l->offsets[pos];
    l->invalidate_from(pos);
    if (l->scroll_offset > top) set_scroll(node, l->scroll_offset + d);
    else if (l->anchor_end && l->follow_end) set_scroll(node, std::max(l->total() - l->viewport, 0.0f));
    if ((l = table().find(node))) l->resync = true;
}

}  // namespace

}  // namespace vlist

using vlist::VList;

void setVListHandlers(VListSyncFn sync, VListAdjustFn adjust, VListEdgeFn edge) {
    entry_void("setVListHandlers", [&](Ctx&) {
        vlist::Lists& t = vlist::table();
        t.on_sync = sync;
        t.on_adjust = adjust;
        t.on_edge = edge;
    });
}

// A list made again starts fresh; the old rows are reported unmounted and their roots freed
// rather than leaked.
void vlistInit(const void* node, bool anchorEnd, float overscan, float startThreshold, float endThreshold) {
    entry_void("vlistInit", [&](Ctx& c) {
        const Handle h = H(node);
        if (!c.nodes.get(h)) return;
        vlist::Lists& t = vlist::table();
        if (VList* old = t.find(h)) {
            const uint64_t serial = old->serial;
            if (t.on_sync && !old->mounted.empty() && !old->syncing) {
                std::vector<std::string> keys;
                for (const vlist::Mounted& m : old->mounted) keys.push_back(old->key(m.key));
                std::vector<const char*> out = vlist::c_strings(keys);
                old->syncing = true;
                t.on_sync(static_cast<int>(old->screen), node, out.data(), static_cast<int>(out.size()), nullptr, 0);
                engine::changed();
                old = vlist::still(h, serial);
            }
            if (old) vlist::forget(h);
            if (!c.nodes.get(h)) return;
        }
        const float d = c.env.density;
        // NaN overscan counts as negative (one viewport).
        const float ov = overscan >= 0 ? overscan * d : -1.0f;
        auto threshold = [d](float v) { return std::isnan(v) ? 0.0f : v * d; };
        t.put(h, std::make_unique<VList>(c.nodes.get(h)->screen, anchorEnd, ov, threshold(startThreshold),
                                         threshold(endThreshold)));
    });
}

void vlistFree(const void* node) {
    entry_void("vlistFree", [&](Ctx&) { vlist::forget(H(node)); });
}

bool vlistExists(const void* node) {
    return entry("vlistExists", false, [&](Ctx&) { return vlist::table().find(H(node)) != nullptr; });
}

void vlistSetKeys(const void* node, const char** keys, const float* heights, int count) {
    entry_void("vlistSetKeys", [&](Ctx& c) {
        const Handle h = H(node);
        VList* l = vlist::table().find(h);
        if (!l) return;
        l->set_rows(vlist::keys_of(keys, count), vlist::estimates_of(heights, count, c.env.density));
        vlist::set_scroll(h, l->scroll_offset);
        vlist::sync(h);
        vlist::check_edges(h);
    });
}

void vlistInsertKeys(const void* node, int position, const char** keys, const float* heights, int count) {
    entry_void("vlistInsertKeys", [&](Ctx& c) {
        const Handle h = H(node);
        VList* l = vlist::table().find(h);
        if (count <= 0 || !l) return;
        const uint32_t old = static_cast<uint32_t>(l->count());
        const uint32_t at = position >= 0 && static_cast<uint32_t>(position) < old ? static_cast<uint32_t>(position) : old;
        const float added = l->insert_rows(at, vlist::keys_of(keys, count), vlist::estimates_of(heights, count, c.env.density));
        l->ensure_offsets();
        if (old > 0 && at < old && l->offsets[at] <= l->scroll_offset + 0.5f)
            vlist::set_scroll(h, l->scroll_offset + added);
        else if (l->anchor_end && l->follow_end && at == old)
            vlist::set_scroll(h, std::max(l->total() - l->viewport, 0.0f));
        vlist::sync(h);
        vlist::check_edges(h);
    });
}

void vlistRemoveKeys(const void* node, const char** keys, int count) {
    entry_void("vlistRemoveKeys", [&](Ctx&) {
        const Handle h = H(node);
        VList* l = vlist::table().find(h);
        if (!l) return;
        l->ensure_offsets();
        float removed = 0;
        for (std::string_view key : vlist::keys_of(keys, count)) {
            const std::optional<uint32_t> id = l->find(key);
            if (!id || l->position(*id) == vlist::kNone) continue;
            const uint32_t i = l->position(*id);
            if (l->scroll_offset >= l->offsets[i + 1]) removed += l->height_of(i);
            l->remove_row(i);
            l->ensure_offsets();
        }
        vlist::set_scroll(h, removed > 0 ? l->scroll_offset - removed : l->scroll_offset);
        vlist::sync(h);
        vlist::check_edges(h);
    });
}

void vlistInvalidate(const void* node, const char* key) {
    entry_void("vlistInvalidate", [&](Ctx& c) {
        const Handle h = H(node);
        vlist::Lists& t = vlist::table();
        VList* l = t.find(h);
        if (!l || !t.on_sync || l->syncing) return;
        const std::optional<uint32_t> id = l->find(str(key));
        if (!id || !l->root_of(*id)) return;
        const std::string copy(l->key(*id));
        const char* one[] = {copy.c_str()};
        const uint64_t serial = l->serial;
        l->syncing = true;
        t.on_sync(static_cast<int>(l->screen), node, one, 1, one, 1);
        engine::changed();
        if (!(l = vlist::still(h, serial))) return;
        l->syncing = false;
        vlist::free_spare(c, *l);
        if (!(l = vlist::still(h, serial))) return;
        if (std::exchange(l->resync, false)) vlist::sync(h);
    });
}

void vlistOnScroll(const void* node, float offset) {
    entry_void("vlistOnScroll", [&](Ctx&) {
        const Handle h = H(node);
        VList* l = vlist::table().find(h);
        if (!l) return;
        const float total = l->total();
        // Past the end is kept (a host may overscroll); infinity would leave every answer infinite.
        if (std::isinf(offset) && offset > 0) offset = total;
        l->scroll_offset = offset > 0 ? offset : 0.0f;
        l->follow_end = l->scroll_offset + l->viewport >= total - 2;
        vlist::sync(h);
        vlist::check_edges(h);
    });
}

float vlistOffsetOf(const void* node, const char* key) {
    return entry("vlistOffsetOf", vlist::kNaN, [&](Ctx&) { return vlist::offset_of(H(node), str(key)); });
}

float vlistToPhysical(float value) {
    return entry("vlistToPhysical", vlist::kNaN, [&](Ctx& c) { return value * c.env.density; });
}

// Counts its changes: taking a spare root changes no node.
const void* vlistCreateItemRoot(const void* list, const char* key) {
    return handle::to_ptr(entry_counted("vlistCreateItemRoot", Handle(0), [&](Ctx& c) -> Handle {
        const Handle h = H(list);
        VList* l = vlist::table().find(h);
        if (!l) return 0;
        // A root a row left earlier in this sync, while it is still as it was made (as it was
        // found when it was kept, for one a row left with nothing changed since).
        Handle root = 0;
        while (!root && !l->spare.empty()) {
            const Handle s = l->spare.back();
            l->spare.pop_back();
            if (vlist::released_root(s) || vlist::reusable(c, s, h)) {
                root = s;
            } else {
                lifecycle::free(c, s);
                if (!(l = vlist::table().find(h))) return 0;
            }
        }
        if (!root) {
            engine::changed();
            root = lifecycle::create_root(c, l->screen);
            if (!root) return 0;
            theme::link_theme_host(c, root, h);
            theme::set_theme_root(c, root);
        }
        if (!(l = vlist::table().find(h))) {
            lifecycle::free(c, root);
            return 0;
        }
        if (vlist::force_width(c, root, l->row_width)) engine::changed();
        // A key mounted again takes the new root; the one it replaces is freed, not leaked.
        const Handle replaced = l->mount(l->intern_c(key), root);
        if (replaced) lifecycle::free(c, replaced);
        return root;
    }));
}

// During a layout pass the row would read 0 as its height: the call does nothing then.
// Counts its changes: a row's pass the layout tree skipped changes no node.
void vlistItemMounted(const void* list, const char* key) {
    entry_void_counted("vlistItemMounted", [&](Ctx& c) {
        const Handle h = H(list);
        VList* l = vlist::table().find(h);
        if (!l) return;
        const std::optional<uint32_t> id = l->find_c(key);
        if (!id || !l->root_of(*id) || l->position(*id) == vlist::kNone) return;
        const uint64_t serial = l->serial;
        const uint64_t skipped = c.tree.skipped_passes;
        const float height = vlist::lay_out_row(c, l->root_of(*id), l->row_width);
        if (c.tree.skipped_passes == skipped) engine::changed();
        if (!(l = vlist::table().find(h))) return;
        // The same model knows a handed key by address, or its id still names the key and a row
        // (the usual cases): no lookup.
        std::optional<uint32_t> again;
        if (l->serial == serial) {
            const uint32_t handed = l->handed(key);
            if (handed != vlist::kNone) again = handed;
            else if (l->key(*id) == str(key) && l->position(*id) != vlist::kNone) again = id;
        }
        if (!again) again = l->find_c(key);
        if (!again || l->position(*again) == vlist::kNone) return;
        vlist::apply_measured(h, *again, l->position(*again), height);
    });
}

namespace vlist {
namespace {

// The root kept for the sync's next rows, if any.
Handle unmount_key(Ctx& c, Handle list, const char* key) {
    VList* l = table().find(list);
    if (!l) return 0;
    const std::optional<uint32_t> id = l->find_c(key);
    if (!id) return 0;
    const Handle root = l->unmount(*id);
    if (!root) return 0;
    // During a sync the rows it mounts next take the emptied root (freed if none does).
    if (l->syncing && reusable(c, root, list)) {
        l->spare.push_back(root);
        return root;
    }
    lifecycle::free(c, root);
    return 0;
}

// The notes that hold (none once the change count moved).
std::vector<Lists::Release>& notes() {
    Lists& t = table();
    if (t.released_at != engine::CHANGES) t.released.clear();
    return t.released;
}

// Whether a note that holds names either node.
bool noted(Handle a, Handle b) {
    for (const Lists::Release& r : notes())
        if (r.row == a || r.root == a || r.row == b || r.root == b) return true;
    return false;
}

}  // namespace

bool released_root(Handle root) {
    for (const Lists::Release& r : notes())
        if (r.root == root) return true;
    return false;
}

bool take_release(Handle row, Handle root) {
    std::vector<Lists::Release>& list = notes();
    for (size_t k = 0; k < list.size(); ++k) {
        if (list[k].row != row && list[k].root != root) continue;
        const bool holds = list[k].row == row && list[k].root == root;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        if (holds) table().noted_adopts += 1;
        return holds;
    }
    return false;
}

namespace {

// Notes that `row` left `root`, kept for the sync's next rows.
void note_release(Handle row, Handle root) {
    Lists& t = table();
    if (!t.note_releases) return;
    std::vector<Lists::Release>& list = notes();
    constexpr size_t kMaxNotes = 16;
    if (list.size() >= kMaxNotes) list.erase(list.begin());
    list.push_back({row, root});
    t.released_at = engine::CHANGES;
}

}  // namespace
}  // namespace vlist

void vlistItemUnmounted(const void* list, const char* key) {
    entry_void("vlistItemUnmounted", [&](Ctx& c) { vlist::unmount_key(c, H(list), key); });
}

// Counts its changes: a row leaving a parentless root that no note names changes nothing the
// notes rely on (the theme edges it syncs again are as the last change left them), and is noted
// itself when its root is kept.
void vlistItemReleased(const void* list, const char* key, const void* item) {
    entry_void_counted("vlistItemReleased", [&](Ctx& c) {
        const Handle n = H(item);
        const Handle parent = links::parent(c, n);
        const NodeData* p = c.nodes.get(parent);
        const bool alone = p && !c.tree.links[p->index].parent.is_some() && !vlist::noted(parent, n);
        if (!alone) engine::changed();
        const uint64_t before = engine::CHANGES;
        if (parent) lifecycle::detach(c, parent, n);
        const Handle kept = vlist::unmount_key(c, H(list), key);
        if (alone && kept == parent && engine::CHANGES == before) vlist::note_release(n, parent);
    });
}

float vlistItemOffsetOf(const void* list, const void* node) {
    return entry("vlistItemOffsetOf", vlist::kNaN, [&](Ctx& c) {
        const Handle h = H(list), n = H(node);
        VList* l = vlist::table().find(h);
        if (!l || !n) return vlist::kNaN;
        for (const vlist::Mounted& m : std::vector<vlist::Mounted>(l->mounted)) {
            bool match = m.root == n;
            if (!match)
                if (const NodeData* r = c.nodes.get(m.root)) {
                    const NodeId first = c.tree.links[r->index].first_child;
                    match = first.is_some() && handle::of(first) == n;
                }
            if (match) return vlist::offset_of(h, l->key(m.key));
        }
        return vlist::kNaN;
    });
}

void vlistUpdateLayout(const void* list) {
    entry_void("vlistUpdateLayout", [&](Ctx& c) {
        const Handle h = H(list);
        const NodeData* n = c.nodes.get(h);
        VList* l = vlist::table().find(h);
        if (!n || !l) return;
        const float width = n->laid_size[0], height = n->laid_size[1];
        if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height))) return;
        const uint64_t serial = l->serial;
        const float dw = std::fabs(width - l->row_width);
        const float old_viewport = l->viewport;
        l->row_width = width;
        l->viewport = height;
        if (l->total() <= l->viewport) l->follow_end = true;
        if (dw > 0.5f) l->offsets_valid = 0;
        layout::settle_styles(c);  // rows' written styles reach the tree before its dirty marks are read
        for (const vlist::Mounted& m : std::vector<vlist::Mounted>(l->mounted)) {
            if (!(l = vlist::still(h, serial))) return;
            if (dw > 0.5f) {
                vlist::force_width(c, m.root, width);
                const float rh = vlist::lay_out_row(c, m.root, width);
                if ((l = vlist::still(h, serial)) && l->root_of(m.key) == m.root) l->set_measured(m.key, rh);
                continue;
            }
            const NodeData* r = c.nodes.get(m.root);
            if (!r || !c.tree.needs_layout_at(r->id())) continue;
            if (l->root_of(m.key) != m.root || l->position(m.key) == vlist::kNone) continue;
            const float rh = vlist::lay_out_row(c, m.root, l->row_width);
            if (!(l = vlist::still(h, serial)) || l->root_of(m.key) != m.root || l->position(m.key) == vlist::kNone)
                continue;
            vlist::apply_measured(h, m.key, l->position(m.key), rh);
        }
        if (!(l = vlist::still(h, serial))) return;
        const float dh = std::fabs(height - old_viewport);
        if (l->first_layout) {
            l->first_layout = false;
            if (l->anchor_end) {
                vlist::set_scroll(h, std::max(l->total() - l->viewport, 0.0f));
                vlist::with(h);
            }
        } else if (dh > 0.5f && l->anchor_end && l->follow_end) {
            vlist::set_scroll(h, std::max(l->total() - l->viewport, 0.0f));
        } else if (dw > 0.5f) {
            vlist::set_scroll(h, l->scroll_offset);
        }
        vlist::sync(h);
    });
}

int vlistCollect(const void* list) {
    return entry("vlistCollect", 0, [&](Ctx&) {
        if (const VList* l = vlist::table().find(H(list)))
            for (const vlist::Mounted& m : std::vector<vlist::Mounted>(l->mounted)) collectSubtree(handle::to_ptr(m.root));
        return collectCount();
    });
}

}  // namespace uicore
