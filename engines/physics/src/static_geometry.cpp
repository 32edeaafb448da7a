// The static bodies' triangles in world space as one tagged "NGEO" blob.
#include "module.h"

#include <cstdlib>
#include <cstring>

namespace phys {

namespace {

// Gathers the triangles of static, non-sensor bodies and writes them as a 16-byte header followed
// by 40 bytes a triangle: nine floats for its corners, then its body's tag. The exported call
// checks that a world exists and runs the builder under a guard. The builder fills the records
// first, because the header carries totals known only after the walk, then joins both in one
// malloc'd block that passes to the caller.
constexpr uint32_t kMagic = 0x4F45474E;  // "NGEO" little-endian
constexpr uint32_t kVersion = 1;

void put32(std::vector<uint8_t>& bytes, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes.insert(bytes.end(), b, b + 4);
}

// Goes through the float's bits, so 1.0f (0x3F800000) is stored as 00 00 80 3F.
void putFloat(std::vector<uint8_t>& bytes, float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    put32(bytes, v);
}

uint8_t* buildBlob(const uint32_t* entityIds, const uint8_t* tags, uint32_t count, size_t* outSize) {
    World& w = *world();
    std::unordered_map<uint32_t, uint8_t> tagOf;
    if (entityIds && tags) {
        // An entity listed twice keeps its last tag.
        for (uint32_t i = 0; i < count; ++i) tagOf[entityIds[i]] = tags[i];
    }
    std::vector<uint8_t> records;
    std::vector<float> tris;
    uint32_t triangles = 0, bodies = 0;
    for (const auto& [entity, record] : w.records) {
        if (record.interpolated) continue;
        auto t = tagOf.find(entity);
        // An entity the caller did not list is still written, with tag 0.
        const uint32_t tag = t == tagOf.end() ? 0 : t->second;
        if (tag == CPHYS_TAG_EXCLUDE) continue;
        const Body* b = findBody(record.body);
        if (!b || b->sensor || b->layer != kLayerStatic) continue;
        tris.clear();
        shapeTriangles(*b->shape, tris);
        const btTransform& xf = b->rb->getWorldTransform();  // centre of mass, as the triangles are
        for (size_t i = 0; i + 8 < tris.size(); i += 9) {
            for (int k = 0; k < 3; ++k) {
                const btVector3 p = xf * btVector3(tris[i + 3 * k], tris[i + 3 * k + 1], tris[i + 3 * k + 2]);
                putFloat(records, p.x());
                putFloat(records, p.y());
                putFloat(records, p.z());
            }
            put32(records, tag);
        }
        // Whole triangles only, matching the loop's bound: 20 floats give two records, and the
        // last two floats are ignored in both.
        const uint32_t n = uint32_t(tris.size() / 9);
        triangles += n;
        if (n) ++bodies;
    }
    std::vector<uint8_t> header;
    put32(header, kMagic);
    put32(header, kVersion);
    put32(header, triangles);
    put32(header, bodies);
    auto* out = static_cast<uint8_t*>(std::malloc(header.size() + records.size()));
    if (!out) return nullptr;
    std::memcpy(out, header.data(), header.size());
    if (!records.empty()) std::memcpy(out + header.size(), records.data(), records.size());
    if (outSize) *outSize = header.size() + records.size();
    return out;
}

}  // namespace

}  // namespace phys

using namespace phys;

extern "C" uint8_t* cphysStaticGeometry(const uint32_t* entityIds, const uint8_t* tags,
                                        uint32_t count, size_t* outSize) {
    // Cleared first, so a null result leaves a size of 0.
    if (outSize) *outSize = 0;
    if (!world()) return nullptr;
    return guarded("cphysStaticGeometry", static_cast<uint8_t*>(nullptr),
                   [&] { return buildBlob(entityIds, tags, count, outSize); });
}
