// Loading an LNAV file into Detour, the mesh's accessors and its area costs.
#include "nav_internal.h"

#include <core/guarded.h>

#include <recastnavigation/DetourAlloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cnav {

dtNavMesh* meshNav(const cnavMesh* mesh) { return mesh->nav.get(); }
dtNavMeshQuery* meshQuery(const cnavMesh* mesh) { return mesh->query.get(); }
const float* meshAreaCosts(const cnavMesh* mesh) { return mesh->areaCosts; }
uint32_t meshCostVersion(const cnavMesh* mesh) { return mesh->costVersion; }

// Only x and z are cut, because the tile grid extends along those two axes. With tiles 32 wide, an
// x extent of 10000 becomes 256 x 32 = 8192.
void clampExtents(const cnavMesh* mesh, const float* ext, float out[3]) {
    out[0] = std::min(ext[0], kMaxTileSpan * mesh->tileWidth);
    out[1] = ext[1];
    out[2] = std::min(ext[2], kMaxTileSpan * mesh->tileHeight);
}

namespace {

// The most nodes Detour's 16-bit node indices allow; with a larger number the query's init fails.
constexpr int kQueryNodes = 65535;

cnavMesh* load(const void* bytes, size_t length) {
    std::string header;
    dtNavMeshParams params{};
    std::vector<TileBlob> tiles;
    if (!readLnav(bytes, length, header, params, tiles)) return nullptr;

    auto mesh = std::make_unique<cnavMesh>();
    mesh->header = std::move(header);
    mesh->tileWidth = params.tileWidth;
    mesh->tileHeight = params.tileHeight;
    // The array has no initialiser of its own, and filters copy it whole, so each cost needs a
    // value before the mesh is used.
    for (float& c : mesh->areaCosts) c = 1.0f;

    // Detour allocates maxTiles records before it checks its own limits: check them first.
    mesh->nav.reset(paramsUsable(params) ? dtAllocNavMesh() : nullptr);
    if (!mesh->nav || dtStatusFailed(mesh->nav->init(&params))) {
        setError("dtNavMesh init failed (maxTiles %d, maxPolys %d)", params.maxTiles, params.maxPolys);
        return nullptr;
    }
    for (TileBlob& tile : tiles) {
        const size_t size = tile.data.size();
        // A result of 0 means the data passed; any other status skips addTile and is reported
        // below.
        dtStatus status = checkTile(tile.data.data(), size, params.maxPolys);
        if (status == 0) {
            // DT_TILE_FREE_DATA makes Detour release the data with dtFree, so the copy has to come
            // from dtAlloc and not from the vector. Ownership passes only when addTile succeeds;
            // after a failure the copy is still ours to free.
            auto* copy = static_cast<unsigned char*>(dtAlloc(size, DT_ALLOC_PERM));
            if (!copy) {
                status = DT_FAILURE | DT_OUT_OF_MEMORY;
            } else {
                std::memcpy(copy, tile.data.data(), size);
                status = mesh->nav->addTile(copy, int(size), DT_TILE_FREE_DATA, 0, nullptr);
                if (dtStatusFailed(status)) dtFree(copy);
            }
        }
        // One refused tile fails the whole load; the mesh and the tiles already added are freed on
        // return.
        if (dtStatusFailed(status)) {
            setError("addTile failed (status 0x%x)", status);
            return nullptr;
        }
        // Swapping with an empty vector gives the memory back at once, where clear would keep the
        // capacity. This way the file's tiles and Detour's copies do not pile up side by side.
        std::vector<uint8_t>().swap(tile.data);
    }
    mesh->query.reset(dtAllocNavMeshQuery());
    if (!mesh->query || dtStatusFailed(mesh->query->init(mesh->nav.get(), kQueryNodes))) {
        setError("dtNavMeshQuery init failed");
        return nullptr;
    }
    const dtNavMesh* nav = mesh->nav.get();
    // getMaxTiles counts slots, not loaded tiles; a slot without a header is empty.
    for (int i = 0; i < nav->getMaxTiles(); ++i) {
        const dtMeshTile* tile = nav->getTile(i);
        if (tile && tile->header) mesh->polyCount += tile->header->polyCount;
    }
    return mesh.release();
}

}  // namespace
}  // namespace cnav

using namespace cnav;

extern "C" {

cnavMesh* cnavMeshLoad(const void* bytes, size_t length) {
    return core::guardedWith([](const char*, const char* what) { setError("out of memory (%s)", what); },
                             "cnavMeshLoad", static_cast<cnavMesh*>(nullptr),
                             [&] { return load(bytes, length); });
}

void cnavMeshDestroy(cnavMesh* mesh) { std::unique_ptr<cnavMesh> owned(mesh); }

// The text belongs to the mesh, so the pointer is good only until cnavMeshDestroy.
const char* cnavMeshHeader(const cnavMesh* mesh) { return mesh ? mesh->header.c_str() : ""; }

int32_t cnavMeshTileCount(const cnavMesh* mesh) {
    if (!mesh) return 0;
    const dtNavMesh* nav = mesh->nav.get();
    int32_t count = 0;
    for (int i = 0; i < nav->getMaxTiles(); ++i) {
        const dtMeshTile* tile = nav->getTile(i);
        if (tile && tile->header) ++count;
    }
    return count;
}

int32_t cnavMeshPolyCount(const cnavMesh* mesh) { return mesh ? mesh->polyCount : 0; }

void cnavMeshSetAreaCost(cnavMesh* mesh, uint8_t area, float cost) {
    if (!mesh || area >= CNAV_AREA_COUNT) return;
    if (!std::isfinite(cost) || cost < 0) {
        setError("area cost must be finite and at least 0");
        return;
    }
    mesh->areaCosts[area] = cost;
    // The new version tells each crowd to copy the costs at its next update. Path queries build
    // their filter from areaCosts on every call and need no signal.
    ++mesh->costVersion;
}

// Returns the calling thread's own buffer: a failure on another thread does not show here, and the
// next failure on this one overwrites the text.
const char* cnavLastError(void) { return lastError(); }

}  // extern "C"
