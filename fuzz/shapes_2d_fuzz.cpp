// 2D shape input from arbitrary bytes: physics shapes of every kind (polygons and chains through
// the script's rows, with point arrays exactly as long as the bytes hold) on bodies of each motion
// type, stepped and queried; and vector paths (outlines, holes, verb streams, strokes) drawn and
// read back. Each op is a byte choosing what to do, then its fields.
#include <c2d/c2d.h>

#include "bind_2d_rows.h"
#include "c2d_fuzz.h"
#include "fuzz_bytes.h"
#include "rows_shapes.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int kMaxOps = 64;

/// Up to 255 floats led by a count byte, as an array of exactly that many.
std::vector<float> floatArray(FuzzBytes& in) {
    std::vector<float> v(in.byte());
    for (float& f : v) f = in.f32();
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    c2dFuzzBegin();
    c2dPhysicsConfigure(0, -980, 64, 4);
    FuzzBytes in{data, size};
    const int32_t scene = c2dCreateScene();
    int32_t body = 0, path = 0;
    for (int op = 0; op < kMaxOps && in.left() > 0; ++op) {
        // Every op reads its kind, a flag byte and five floats, then what it needs more.
        const uint8_t kind = in.byte() % 14, flags = in.byte();
        float a[5];
        for (float& v : a) v = in.f32();
        const float f = a[3], r = a[4];  // friction and restitution of the shape ops
        const bool flag = flags & 1;
        switch (kind) {
            case 0: {
                const int32_t e = c2dCreateEntity();
                c2dSetPosition(e, a[0], a[1]);
                body = c2dPhysicsCreateBody(e, flags % 3);
                break;
            }
            case 1: c2dPhysicsAddBox(body, a[0], a[1], a[2], a[0], f, r, flag, 0, 0); break;
            case 2: c2dPhysicsAddCircle(body, a[0], a[1], a[2], f, r, flag, 0, 0); break;
            case 3: c2dPhysicsAddCapsule(body, a[0], a[1], a[2], a[1], a[0], f, r, flag, 0, 0); break;
            case 4: c2dPhysicsAddSegment(body, a[0], a[1], a[2], a[0], f, r, 0, 0); break;
            case 5: {
                const int32_t count = in.i32();
                const std::vector<float> points = floatArray(in);
                c2dRowAddPolygon(body, points.data(), uint32_t(points.size()), count, f, r, flag, 0, 0);
                break;
            }
            case 6: {
                const int32_t count = in.i32();
                const std::vector<float> points = floatArray(in);
                c2dRowAddChain(body, points.data(), uint32_t(points.size()), count, flag, f, r, 0, 0);
                break;
            }
            case 7: c2dPhysicsSetMotionType(body, flags % 3); break;
            case 8: c2dPhysicsClearShapes(body); break;
            case 9: c2dTickHeadless(1.0 / 60); break;
            case 10: {
                path = c2dCreateEntity();
                c2dAddEntityToScene(scene, path);
                const int32_t count = in.i32();
                const std::vector<float> points = floatArray(in);
                c2dRowSetPath(path, points.data(), uint32_t(points.size()), count, flag);
                break;
            }
            case 11: {
                const int32_t count = in.i32();
                const std::vector<float> points = floatArray(in);
                c2dRowPathAddHole(path, points.data(), uint32_t(points.size()), count);
                break;
            }
            case 12: {
                std::vector<uint8_t> verbs(in.byte() % 32);
                for (uint8_t& v : verbs) v = in.byte();
                const std::vector<float> coords = floatArray(in);
                c2dRowSetPathVerbs(path, verbs.data(), uint32_t(verbs.size()), coords.data(),
                                   uint32_t(coords.size()), flag, a[0]);
                break;
            }
            default: {
                c2dSetPathFill(path, flag, 1, 1, 1, 1);
                c2dSetPathStroke(path, a[0], flags & 2, (flags >> 2) % 3, (flags >> 4) % 3, 1, 1, 1, 1);
                c2dSetPathOutline(path, a[1], 0, 0, 0, 1);
                c2dSetPathAntialias(path, flags & 64);
                break;
            }
        }
    }
    c2dTickHeadless(1.0 / 60);
    const float box[8] = {-50, -50, 50, -50, 50, 50, -50, 50};
    float hits[6 * C2D_MAX_QUERY_HITS];
    c2dPhysicsOverlap(box, 4, 1, 0, nullptr, 0, hits, C2D_MAX_QUERY_HITS);
    c2dPhysicsRaycastAll(-1000, -1000, 1000, 1000, 0, nullptr, 0, hits, C2D_MAX_QUERY_HITS);
    c2dPhysicsOverlapPoint(0, 0, 0, nullptr, 0);
    c2dFuzzEnd(scene);
    return 0;
}
