/*
 * Ties canvas surfaces to the script worlds that own them and carries finished draw lists to the
 * host. A paint first stores a copy of its list, which lastListJson can print later, and then
 * passes the list to the host's canvas if there is one. Freeing a surface clears its stored list
 * and owner entry along with it. Pixel reads and owner counting accept only surfaces of the
 * current world, while canvasReleaseWorld frees those of a world that has been replaced.
 */
#include "surfaces.h"

#include <canvas/canvas_script.h>

#include <runtime/host.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace canvasscript {
namespace {

/// The draw list last painted onto a surface.
struct LastList {
    // Floats and strings are deep copies, so the JSON can be made after the painted list is gone.
    std::vector<float> data;
    std::vector<std::string> strings;
};

// Null until context() first runs, so other code must reach it through that function.
ac_context* g_ctx = nullptr;
std::unordered_map<int32_t, LastList> g_lastList;
/// The global context of the world that created each surface.
std::unordered_map<int32_t, JSGlobalContextRef> g_owner;

/// The record of a surface handle in the current world, or null.
IdOwned* handleRecord(int32_t id) { return id > 0 ? ownedFind(kOwnedCanvas, static_cast<uint32_t>(id)) : nullptr; }

}  // namespace

ac_context* context() {
    if (!g_ctx) g_ctx = ac_context_create();
    return g_ctx;
}

bool ownedBy(int32_t id, JSGlobalContextRef world) {
    const auto it = g_owner.find(id);
    // An owner entry alone is not enough: the context must still know the surface as well.
    return it != g_owner.end() && it->second == world && ac_surface_info(context(), id, nullptr, nullptr, nullptr);
}

void setOwner(int32_t id, JSGlobalContextRef world) { g_owner[id] = world; }

void paintList(int32_t id, int32_t pixelWidth, int32_t pixelHeight, float density, const ac_drawlist& list) {
    LastList& last = g_lastList[id];
    // A null pointer or a count of zero or less gives an empty range, which clears what the
    // previous paint left.
    last.data.assign(list.data, list.data + (list.count > 0 && list.data ? list.count : 0));
    last.strings.clear();
    // A std::string cannot be built from null, so a null entry is stored as "", which also keeps
    // later strings at their index.
    for (int32_t i = 0; i < list.nstrings; ++i) last.strings.emplace_back(list.strings[i] ? list.strings[i] : "");
    if (const HostCanvas* canvas = host()->canvas)
        canvas->paint(id, pixelWidth, pixelHeight, list.data, static_cast<uint32_t>(std::max(list.count, 0)),
                      list.strings, static_cast<uint32_t>(std::max(list.nstrings, 0)), density);
}

void paintList(int32_t id, int32_t pixelWidth, int32_t pixelHeight, float density, const dadizaviz::DrawList& list) {
    std::vector<const char*> strings;
    strings.reserve(list.strings.size());
    for (const std::string& s : list.strings) strings.push_back(s.c_str());
    // The view only borrows from list and from the local pointer array; both outlive the call
    // below, which makes its own copy for the record.
    const ac_drawlist view{list.floats.data(), static_cast<int32_t>(list.floats.size()), 0, strings.data(),
                           static_cast<int32_t>(strings.size()), 0};
    paintList(id, pixelWidth, pixelHeight, density, view);
}

bool surfaceFree(int32_t id) {
    // An id the context does not know leaves both maps untouched, which is why canvasReleaseWorld
    // erases the owner entry itself on failure.
    if (!ac_surface_remove(context(), id)) return false;
    g_lastList.erase(id);
    g_owner.erase(id);
    // UI changes that still show the surface reach the platform before the surface goes.
    hostCommit();
    if (const HostCanvas* canvas = host()->canvas) canvas->releaseSurface(id);
    return true;
}

std::string lastListJson(int32_t id) {
    const auto it = g_lastList.find(id);
    // An empty result means that nothing has been painted on this surface, or that no text could
    // be made.
    if (it == g_lastList.end()) return {};
    std::vector<const char*> strings;
    for (const std::string& s : it->second.strings) strings.push_back(s.c_str());
    const ac_drawlist list{it->second.data.data(), static_cast<int32_t>(it->second.data.size()), 0, strings.data(),
                           static_cast<int32_t>(strings.size()), 0};
    char* text = ac_drawlist_json(&list);
    if (!text) return {};
    std::string result(text);
    // The text belongs to the library's allocator, so it is copied into result and handed back
    // through ac_free.
    ac_free(text);
    return result;
}

}  // namespace canvasscript

using namespace canvasscript;

void canvasReleaseWorld(JSContextRef ctx) {
    if (!ctx) return;
    // Owners are stored as global contexts, so ctx is reduced to its own before any comparison.
    const JSGlobalContextRef world = JSContextGetGlobalContext(ctx);
    // The current world's surfaces stay; every torn-down world has been swapped out first.
    if (world == global_ctx) return;
    // The ids are gathered first because surfaceFree erases from g_owner, which would invalidate
    // the iterator of a loop still running over it.
    std::vector<int32_t> ids;
    for (const auto& [id, owner] : g_owner)
        if (owner == world) ids.push_back(id);
    // Hash map order is unspecified; sorting makes surfaces go in ascending id order.
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) {
        IdOwned* record = handleRecord(id);
        // Drop the owner entry even if the table lost the surface, so no stale world stays mapped.
        if (!surfaceFree(id)) g_owner.erase(id);
        ownedFreed(record);
    }
}

uint8_t* canvasGetPixels(int32_t id, int32_t* width, int32_t* height) {
    // The sizes are zeroed up front so that an early null return never leaves old values with the
    // caller.
    if (width) *width = 0;
    if (height) *height = 0;
    const HostCanvas* canvas = host()->canvas;
    if (!canvas || !ownedBy(id, global_ctx)) return nullptr;
    // Locals give the host valid places to write even when the caller passes null for a size.
    int32_t w = 0, h = 0;
    uint8_t* pixels = canvas->readPixels(id, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

bool canvasOwnerAdd(int32_t id) {
    // Fails for a surface that is gone or belongs to another world, so the caller must not assume
    // that its count was taken.
    if (id < 1 || !ownedBy(id, global_ctx)) return false;
    IdOwned* record = handleRecord(id);
    if (!record) return false;
    ownersAdd(record);
    return true;
}

void canvasOwnerRemove(int32_t id) {
    // A removal that arrives after the surface was freed, or from a different world, is ignored.
    if (id < 1 || !ownedBy(id, global_ctx)) return;
    ownersRemove(handleRecord(id));
}
