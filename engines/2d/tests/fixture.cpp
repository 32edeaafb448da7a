/*
 * Loads files, makes small textures and sprites, and reads draw lists back for the tests, using
 * the engine's C interface.
 */
#include "fixture.h"

#include <fstream>
#include <iterator>

std::vector<uint8_t> readFile(const std::string& path) {
    // Opening at the end makes tellg give the size; the position must go back to 0 before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

int32_t solidTexture(int32_t w, int32_t h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 255);
    return c2dCreateTextureFromRGBA(px.data(), w, h);
}

int32_t spriteAt(int32_t scene, int32_t texture, float x, float y) {
    const int32_t e = c2dCreateEntity();
    c2dSetSprite(e, texture);
    c2dSetPosition(e, x, y);
    c2dAddEntityToScene(scene, e);
    return e;
}

DrawList readBack(int32_t scene) {
    int32_t counts[2] = {-1, -1};
    DrawList d;
    // The first call has no buffers and only fetches the counts that size the vectors for the
    // second.
    c2dReadDrawList(scene, nullptr, 0, nullptr, 0, counts);
    d.floats.assign(size_t(counts[0]), 0.0f);
    d.ints.assign(size_t(counts[1]), 0);
    d.triangles = c2dReadDrawList(scene, d.floats.data(), counts[0], d.ints.data(), counts[1], counts);
    return d;
}
