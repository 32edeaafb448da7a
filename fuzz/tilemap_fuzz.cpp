// Tilemaps from arbitrary bytes through the script's row: map and tile sizes, the atlas grid and a
// tile array of any length (shorter than the map included), then cells set inside and outside the
// map, and the map drawn and read back under the camera the input places.
#include <c2d/c2d.h>

#include "bind_2d_rows.h"
#include "c2d_fuzz.h"
#include "fuzz_bytes.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    c2dFuzzBegin();
    FuzzBytes in{data, size};
    const uint8_t pixels[4 * 4 * 4] = {255, 255, 255, 255};
    const int32_t texture = in.byte() % 2 ? c2dCreateTextureFromRGBA(pixels, 4, 4) : 0;
    const int32_t mapWidth = in.i32(), mapHeight = in.i32();
    const float tileWidth = in.f32(), tileHeight = in.f32();
    const int32_t columns = in.i32(), rows = in.i32();
    const float camera[4] = {in.f32(), in.f32(), in.f32(), in.f32()};  // x, y, zoom, degrees
    const uint8_t sets = in.byte();
    std::vector<int32_t> cells;
    for (uint8_t k = 0; k < sets; ++k) cells.insert(cells.end(), {in.i32(), in.i32(), in.i32()});
    // The rest is the tile array, exactly as long as the bytes hold.
    std::vector<uint32_t> tiles(in.left() / 4);
    if (!tiles.empty()) std::memcpy(tiles.data(), data + in.at, tiles.size() * 4);
    const int32_t map = c2dRowCreateTilemap(texture, mapWidth, mapHeight, tileWidth, tileHeight, columns, rows,
                                            tiles.data(), uint32_t(tiles.size()));
    if (map == 0) return 0;
    for (size_t k = 0; k + 2 < cells.size(); k += 3) c2dSetTile(map, cells[k], cells[k + 1], cells[k + 2]);
    const int32_t scene = c2dCreateScene();
    c2dAddEntityToScene(scene, map);
    c2dCameraSetPosition(scene, camera[0], camera[1]);
    c2dCameraSetZoom(scene, camera[2]);
    c2dCameraSetRotation(scene, camera[3]);
    c2dFuzzEnd(scene);
    return 0;
}
