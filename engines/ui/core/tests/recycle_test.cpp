// Recycled list rows: a host that releases rows into a pool and mounts them again last-released
// first, as the runtime's scripts do, drives two lists through the same scroll steps and edits.
// One list takes its rows back through their release notes, the other adopts them as any node:
// host calls, paint records, layouts, ems, theme scopes and layout flags must agree after every
// step, also where something changed between a row's release and its mount.
#include <uicore/engine.h>
#include <uicore/lists.h>
#include <uicore/paint.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uicore/vlist.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace uicore;

struct Recycler;
std::map<const void*, Recycler*> g_lists;

/// The host of one list: its rows by key, the pool of released rows and the calls it saw.
struct Recycler {
    const void* list = nullptr;
    bool notes = true;  ///< the list's rows come back through their release notes
    std::map<std::string, const void*> rows;
    std::vector<const void*> pool;
    std::vector<std::string> log;
    /// Run between a sync's releases and its mounts with the last row released (or null).
    void (*between)(Recycler& r, const void* released) = nullptr;

    const void* make_row() {
        const void* row = createNodeRoot(0);
        setFloat(row, "height", 40);
        const void* child = createNode(row, 0, 0);
        setFloat(child, "height", 10);
        return row;
    }

    static void on_sync(int, const void* list, const char** out, int n_out, const char** in, int n_in) {
        Recycler& r = *g_lists.at(list);
        vlist::table().note_releases = r.notes;
        std::string line = "sync";
        for (int k = 0; k < n_out; ++k) line += std::string(" -") + out[k];
        for (int k = 0; k < n_in; ++k) line += std::string(" +") + in[k];
        r.log.push_back(line);
        const void* last = nullptr;
        for (int k = 0; k < n_out; ++k) {
            const auto it = r.rows.find(out[k]);
            if (it == r.rows.end()) continue;
            last = it->second;
            vlistItemReleased(list, out[k], it->second);
            r.log.push_back(std::string("parent of ") + out[k] + (getParentNode(it->second) ? " set" : " none"));
            r.pool.push_back(it->second);
            r.rows.erase(it);
        }
        if (r.between) r.between(r, last);
        for (int k = 0; k < n_in; ++k) {
            const void* row = nullptr;
            if (r.pool.empty()) {
                row = r.make_row();
            } else {
                row = r.pool.back();
                r.pool.pop_back();
            }
            const void* root = vlistCreateItemRoot(list, in[k]);
            if (!root) continue;
            adoptNode(root, row, 0);
            vlistItemMounted(list, in[k]);
            r.rows[in[k]] = row;
        }
    }
    static void on_adjust(int, const void* list, float offset) {
        g_lists.at(list)->log.push_back("adjust " + std::to_string(offset));
    }
    static void on_edge(int, const void* list, bool end) { g_lists.at(list)->log.push_back(end ? "edge end" : "edge start"); }
};

// A node's state as text: its paint record, layout, em, own variables and flags.
void dump_node(std::string& out, const void* node) {
    Ctx c = engine::ctx();
    const NodeData* n = c.nodes.get(handle::from_ptr(node));
    if (!n) {
        out += "gone\n";
        return;
    }
    const CuiBox b = getLayout(node);
    char line[256];
    std::snprintf(line, sizeof line, "box %a %a %a %a em %a scoped %d new %d laid %d moved %d dirty %d vars", b.x, b.y,
                  b.width, b.height, n->em, n->in_theme_scope, n->new_layout, n->laid_out, n->moved,
                  c.tree.meta[n->index].needs_layout);
    out += line;
    for (const auto& [id, v] : c.tree.meta[n->index].vars) {
        std::snprintf(line, sizeof line, " %u=%a", unsigned(id), v);
        out += line;
    }
    out += std::string("\npaint ") + cuiPaintJson(node) + "\n";
}

// Every mounted row, in order: its root, the row and the row's children.
std::string dump_rows(const Recycler& r) {
    std::string out;
    const vlist::VList* l = vlist::table().find(handle::from_ptr(r.list));
    if (!l) return "no list";
    for (const vlist::Mounted& m : l->mounted) {
        out += "row " + l->key(m.key) + "\n";
        dump_node(out, handle::to_ptr(m.root));
        const auto it = r.rows.find(l->key(m.key));
        if (it == r.rows.end()) continue;
        dump_node(out, it->second);
        for (uint32_t k = 0; k < cuiChildCount(it->second); ++k) dump_node(out, cuiChildAt(it->second, k));
    }
    for (const std::string& line : r.log) out += line + "\n";
    return out;
}

// What changes between a sync's releases and its mounts: on odd steps, one edit by turn.
int g_step = 0;

void edit_between(Recycler& r, const void* released) {
    const void* root = released ? getParentNode(released) : nullptr;  // none: it was detached
    const void* spare_root = nullptr;
    if (const vlist::VList* l = vlist::table().find(handle::from_ptr(r.list)); l && !l->spare.empty())
        spare_root = handle::to_ptr(l->spare.back());
    const std::string shade = "#" + std::to_string(100000 + g_step % 7);
    switch (g_step % 2 ? (g_step / 2) % 12 : -1) {
    case 0:  // the root the last row left, restyled
        if (spare_root) setString(spare_root, "color", shade.c_str());
        break;
    case 1:  // the list (the roots' theme host) restyled
        setFloat(r.list, "fontSize", static_cast<float>(12 + g_step % 5));
        break;
    case 2:  // a theme value the rows inherit
        setThemeValue("text", shade.c_str());
        applyTheme();
        break;
    case 3:  // the viewport's size
        setConditionValue(static_cast<float>(400 + g_step % 3), 800);
        break;
    case 4:  // the released row's own subtree restyled
        if (released && cuiChildCount(released) > 0) setString(cuiChildAt(released, 0), "color", shade.c_str());
        break;
    case 5:  // a child added to the released row
        if (released) setFloat(createNode(released, 0, 0), "height", 3);
        break;
    case 6:  // the released row's font size
        if (released) setFloat(released, "fontSize", static_cast<float>(11 + g_step % 3));
        break;
    case 7:  // the density, and back at the next turn (the same value for both lists)
        setDensity(1.5f);
        break;
    case 8:
        setDensity(1.0f);
        break;
    case 9:  // the released row's width
        if (released) setFloat(released, "width", static_cast<float>(100 + g_step % 4));
        break;
    case 10:  // a theme value scoped to the list (once: the scope stays)
        if (g_step > 100) setNodeThemeValue(r.list, "text", shade.c_str());
        break;
    default: break;  // the rows come back as they left
    }
    EXPECT_EQ(root, nullptr);
}

void lay_out(const void* list) {
    Ctx c = engine::ctx();
    NodeData* n = c.nodes.get(handle::from_ptr(list));
    n->laid_size[0] = 400;
    n->laid_size[1] = 800;
    vlistUpdateLayout(list);
}

TEST(UiRecycle, RowsTakenBackThroughNotesMatchPlainAdopts) {
    const std::string text = getThemeValue("text") ? getThemeValue("text") : "";
    const float density = getDensity();
    const float view[2] = {engine::ctx().env.viewport[0], engine::ctx().env.viewport[1]};
    setVListHandlers(&Recycler::on_sync, &Recycler::on_adjust, &Recycler::on_edge);
    Recycler noted, plain;
    plain.notes = false;
    std::vector<std::string> keys;
    for (int k = 0; k < 400; ++k) keys.push_back("k" + std::to_string(k));
    std::vector<const char*> texts;
    for (const std::string& k : keys) texts.push_back(k.c_str());
    const std::vector<float> heights(keys.size(), 40.0f);
    for (Recycler* r : {&noted, &plain}) {
        r->list = createNodeRoot(0);
        g_lists[r->list] = r;
        vlistInit(r->list, false, 0, 0, 0);
        vlistSetKeys(r->list, texts.data(), heights.data(), static_cast<int>(texts.size()));
        lay_out(r->list);
        r->between = edit_between;
    }
    uint64_t taken = 0;
    float y = 0;
    for (g_step = 0; g_step < 160; ++g_step) {
        y += g_step % 10 == 9 ? 301 : 97;  // now and then a longer jump: more rows than the pool holds
        for (Recycler* r : {&noted, &plain}) {
            const uint64_t before = vlist::table().noted_adopts;
            vlistOnScroll(r->list, y);
            if (r == &noted) taken += vlist::table().noted_adopts - before;
            else EXPECT_EQ(vlist::table().noted_adopts, before) << "step " << g_step;
        }
        ASSERT_EQ(dump_rows(noted), dump_rows(plain)) << "step " << g_step;
        noted.log.clear();
        plain.log.clear();
        if (g_step % 25 == 24)  // relaid at another width: every row laid out again
            for (Recycler* r : {&noted, &plain}) {
                Ctx c = engine::ctx();
                c.nodes.get(handle::from_ptr(r->list))->laid_size[0] = static_cast<float>(380 + g_step % 3);
                vlistUpdateLayout(r->list);
            }
    }
    EXPECT_GT(taken, 100u);  // the notes are taken, not only compared
    for (Recycler* r : {&noted, &plain}) {
        for (const void* row : r->pool) freeNode(row);
        for (const auto& [key, row] : r->rows) freeNode(row);
        freeNode(r->list);
        g_lists.erase(r->list);
    }
    vlist::table().note_releases = true;
    setVListHandlers(nullptr, nullptr, nullptr);
    setThemeValue("text", text.empty() ? nullptr : text.c_str());
    applyTheme();
    setDensity(density);
    setConditionValue(view[0], view[1]);
}

}  // namespace
