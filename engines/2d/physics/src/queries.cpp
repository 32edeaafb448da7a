// Rays, shape overlaps and point queries. Queries present themselves with every category bit and
// the given mask; sensors answer no ray.
#include "internal.h"

#include <algorithm>

namespace p2d {

// Scans the list linearly, so an empty list excludes nothing. The range test has to come before
// the cast, because converting NaN or an oversized float to int32_t is undefined. With truncation,
// 7.9 names entity 7 and -0.5 names entity 0.
bool excluded(int32_t entity, const float* exclude, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const float v = exclude[i];
        // Truncated toward zero; values no int32 holds name no entity.
        if (std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f && int32_t(v) == entity) return true;
    }
    return false;
}

// Works on bare cores: useRadii is false, so callers add the returned radius and their own before
// judging contact. The points in verts are already in world metres, which is why their transform
// is the identity.
Closest closestTo(const b2Fixture* f, int32 child, const b2Vec2* verts, int32 count) {
    b2DistanceInput in;
    in.proxyA.Set(f->GetShape(), child);
    in.proxyB.Set(verts, count, 0);
    in.transformA = f->GetBody()->GetTransform();
    in.transformB.SetIdentity();
    in.useRadii = false;
    b2SimplexCache cache;
    // A count of zero tells b2Distance there is no earlier simplex to start from; the rest of the
    // cache stays unset and is not read.
    cache.count = 0;
    b2DistanceOutput out;
    b2Distance(&out, &cache, &in);
    return Closest{out.distance, in.proxyA.m_radius, out.pointA, out.pointB};
}

namespace {

// A mask of 0 becomes all bits, so it meets every shape that has a category bit set. A fixture
// without a record never matches.
bool maskMeets(const ShapeRec* s, uint32_t mask) { return s && (s->category & bits(mask)) != 0; }

/// A ray from p1 to p2 in world units; false (with one line) when it cannot be cast.
bool rayArgs(const char* what, float x1, float y1, float x2, float y2) {
    if (!coord(x1) || !coord(y1) || !coord(x2) || !coord(y2)) {
        refuse(what, "the ray is not finite");
        return false;
    }
    if (x1 == x2 && y1 == y2) {
        refuse(what, "the ray has no length");
        return false;
    }
    return true;
}

// The value fn returns steers the library: -1 ignores the fixture, a fraction clips the ray there,
// 1 carries on unclipped. fn is borrowed by address, which holds because RayCast finishes before
// this returns.
template <typename Fn>
void castRay(float x1, float y1, float x2, float y2, Fn&& fn) {
    struct Cb : b2RayCastCallback {
        Fn* fn;
        float ReportFixture(b2Fixture* f, const b2Vec2& p, const b2Vec2& n, float fraction) override {
            return (*fn)(f, p, n, fraction);
        }
    } cb;
    cb.fn = &fn;
    const b2Vec2 a = toM(b2Vec2(x1, y1)), b = toM(b2Vec2(x2, y2));
    // Scaling may bring two distinct points together.
    if (b2DistanceSquared(a, b) <= 0) return;
    W().world->RayCast(&cb, a, b);
}

}  // namespace

}  // namespace p2d

using namespace p2d;

void p2dRaycastClosest(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude,
                       int32_t excludeCount, float* out7) {
    // Cleared before any check, so a refused ray or a miss leaves the hit flag in out7[0] at 0.
    std::fill(out7, out7 + 7, 0.0f);
    if (!W().world || !rayArgs("physicsRaycastClosest", x1, y1, x2, y2)) return;
    if (!exclude) excludeCount = 0;
    const float ppm = W().ppm;
    castRay(x1, y1, x2, y2, [&](b2Fixture* f, const b2Vec2& p, const b2Vec2& n, float fraction) -> float {
        const ShapeRec* s = recOf(f);
        if (!maskMeets(s, mask) || f->IsSensor() || excluded(s->entity, exclude, excludeCount)) return -1;
        const float rec[7] = {1, float(s->entity), p.x * ppm, p.y * ppm, n.x, n.y, fraction};
        std::copy(rec, rec + 7, out7);
        // Clipping at this hit means later reports can only be nearer, so the last one written is
        // the closest. After a hit at 0.6, one at 0.3 overwrites it, while a fixture at 0.8 is no
        // longer reported.
        return fraction;
    });
}

// Writes records of six floats (entity, point, normal, fraction) and returns how many. The
// caller's buffer needs room for min(maxHits, kMaxQueryHits) records. The library reports fixtures
// in no order of distance, hence the sort at the end.
int32_t p2dRaycastAll(float x1, float y1, float x2, float y2, uint32_t mask, const float* exclude,
                      int32_t excludeCount, float* out, int32_t maxHits) {
    if (maxHits <= 0 || !W().world || !rayArgs("physicsRaycastAll", x1, y1, x2, y2)) return 0;
    if (!exclude) excludeCount = 0;
    const int32_t cap = std::min(maxHits, kMaxQueryHits);
    const float ppm = W().ppm;
    std::vector<const ShapeRec*> owners;
    int32_t n = 0;
    castRay(x1, y1, x2, y2, [&](b2Fixture* f, const b2Vec2& p, const b2Vec2& nrm, float fraction) -> float {
        const ShapeRec* s = recOf(f);
        if (!maskMeets(s, mask) || f->IsSensor() || excluded(s->entity, exclude, excludeCount)) return -1;
        // A capsule's parts are one shape: its nearest hit stands for it.
        const auto it = std::find(owners.begin(), owners.end(), s);
        float* rec;
        if (it != owners.end()) {
            // owners and out grow together, so a shape's index in one is its record number in the
            // other. Slot 5 is the fraction, and the record is replaced only by a nearer hit.
            rec = out + 6 * (it - owners.begin());
            if (rec[5] <= fraction) return 1;
        } else {
            // Returns 1 rather than 0 so the ray goes on: shapes already recorded may still get a
            // nearer hit from another of their parts.
            if (n >= cap) return 1;
            owners.push_back(s);
            rec = out + 6 * n++;
        }
        const float r[6] = {float(s->entity), p.x * ppm, p.y * ppm, nrm.x, nrm.y, fraction};
        std::copy(r, r + 6, rec);
        return 1;
    });
    // Stable insertion sort by fraction.
    for (int32_t i = 1; i < n; ++i) {
        float rec[6];
        std::copy(out + 6 * i, out + 6 * i + 6, rec);
        int32_t j = i;
        // The strict comparison keeps equal fractions in the order they were found. For 0.7, 0.2,
        // 0.5 the first round gives 0.2, 0.7, 0.5; then 0.5 is held, 0.7 moves up one slot and 0.5
        // drops in before it.
        while (j > 0 && out[6 * (j - 1) + 5] > rec[5]) {
            std::copy(out + 6 * (j - 1), out + 6 * j, out + 6 * j);
            --j;
        }
        std::copy(rec, rec + 6, out + 6 * j);
    }
    return n;
}

// Tests a convex point set rounded by radius: the broad phase yields candidates by box, then
// closestTo decides. Each entity is written at most once, however many of its fixtures overlap.
int32_t p2dOverlap(const float* points, int32_t count, float radius, uint32_t mask, const float* exclude,
                   int32_t excludeCount, float* out, int32_t maxOut) {
    if (!points || count <= 0 || maxOut <= 0 || !W().world) return 0;
    if (!exclude) excludeCount = 0;
    const char* what = "physicsOverlap";
    if (!coord(radius) || radius < 0) {
        refuse(what, "the radius is not finite or below 0");
        return 0;
    }
    std::vector<b2Vec2> pts;
    // Points past the eighth are ignored without a message.
    for (int32_t i = 0; i < std::min(count, 8); ++i) {
        if (!coord(points[2 * i]) || !coord(points[2 * i + 1])) {
            refuse(what, "points must be finite");
            return 0;
        }
        pts.push_back(toM(b2Vec2(points[2 * i], points[2 * i + 1])));
    }
    std::vector<b2Vec2> shape = convexHull(pts);
    if (shape.empty()) {
        // One point or a line: the point, or the segment between the two points farthest apart.
        shape = {pts[0]};
        // Starting at 0 with a strict test leaves a single point when all points coincide. For
        // (0,0), (1,0), (3,0) the best squared distance goes 1, then 9, giving the segment from
        // (0,0) to (3,0).
        float best = 0;
        for (const b2Vec2& a : pts)
            for (const b2Vec2& b : pts)
                if (b2DistanceSquared(a, b) > best) {
                    best = b2DistanceSquared(a, b);
                    shape = {a, b};
                }
    }
    const float r = toM(radius);
    b2AABB box;
    box.lowerBound = box.upperBound = shape[0];
    for (const b2Vec2& p : shape) {
        box.lowerBound = b2Min(box.lowerBound, p);
        box.upperBound = b2Max(box.upperBound, p);
    }
    // Only the query's own radius is added here; the fixture's radius is already part of its proxy
    // box.
    box.lowerBound -= b2Vec2(r, r);
    box.upperBound += b2Vec2(r, r);
    const int32_t cap = std::min(maxOut, kMaxQueryHits);
    int32_t n = 0;
    queryProxies(box, [&](b2Fixture* f, int32 child) {
        const ShapeRec* s = recOf(f);
        // In this callback true means go on to the next proxy and false ends the query.
        if (!maskMeets(s, mask) || s->entity == 0 || excluded(s->entity, exclude, excludeCount)) return true;
        for (int32_t i = 0; i < n; ++i)
            if (int32_t(out[i]) == s->entity) return true;
        const Closest c = closestTo(f, child, shape.data(), int32(shape.size()));
        // Touching counts as overlap. With radii of 0.25 and 0.5 m, cores up to 0.75 m apart pass,
        // plus a few float epsilons for rounding.
        if (c.distance > c.radius + r + 10.0f * b2_epsilon) return true;
        out[n++] = float(s->entity);
        return n < cap;
    });
    return n;
}

// Returns the number of entities found, which may exceed max; only the first max are written to
// out.
int32_t p2dPointCandidates(float x, float y, uint32_t mask, const float* exclude, int32_t excludeCount,
                           int32_t* out, int32_t max) {
    if (!W().world) return 0;
    if (!coord(x) || !coord(y)) {
        refuse("physicsOverlapPoint", "the point is not finite");
        return 0;
    }
    if (!exclude) excludeCount = 0;
    const b2Vec2 p = toM(b2Vec2(x, y));
    b2AABB box;
    // The small box only gathers candidates; TestPoint below decides with the exact point.
    box.lowerBound = toM(b2Vec2(x - 0.01f, y - 0.01f));
    box.upperBound = toM(b2Vec2(x + 0.01f, y + 0.01f));
    std::vector<int32_t> found;
    queryProxies(box, [&](b2Fixture* f, int32) {
        const ShapeRec* s = recOf(f);
        if (!maskMeets(s, mask) || s->entity <= 0 || excluded(s->entity, exclude, excludeCount)) return true;
        // Only entities already hit are skipped, so a miss on one fixture does not keep the
        // entity's other fixtures from being tested.
        if (std::find(found.begin(), found.end(), s->entity) != found.end()) return true;
        if (f->TestPoint(p)) found.push_back(s->entity);
        return true;
    });
    for (size_t i = 0; i < found.size() && int32_t(i) < max; ++i) out[i] = found[i];
    return int32_t(found.size());
}
