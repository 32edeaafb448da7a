// Boxes, capsules, cylinders and hulls on meshes (see contacts.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "contacts.h"
#include "faces.h"
#include "held_mesh_pair.h"
#include "manifold_pair.h"

namespace phys {

namespace {

// A box, capsule, cylinder or hull touches a mesh along a line or over a face, which one point per
// triangle cannot hold: left to Bullet, the manifold gathers points over successive steps, so a
// body moving more than a point's reach in a step stands on one point at a time (a capsule lying
// in a curved mesh sank 13-21 mm and spun at up to 4.6 rad/s about axes that get no torque; a box
// sliding down a mesh ramp lost a quarter of its acceleration and wobbled; a cube hull on a 35
// degree mesh ramp rocked, spun at up to 1.3 rad/s and slid 2.5-8.4 % faster than the closed
// form). Here each triangle gives the corners of the body's part facing it (a box's or hull's face,
// a side line, a cylinder's end)
// that lie over it, at their own depths, and a triangle the body is not over gives Bullet's
// point. Of the points along one direction at one place the deepest stays; Bullet's point goes
// where a corner presses along its direction; of more than four the manifold keeps the four that
// span the most area, starting from the deepest. The manifold then holds these points only, each
// taking over the kept point it matches with its impulse (the solver's warm start).
struct FlatSidedRule {
    struct Candidate {
        btVector3 normalOnB, pointOnB;
        btScalar depth;
        btVector3 normal;  // after the contact callback
        btVector3 onA;
        int held;
        bool facing;
    };
    // Kept points by cell: chains through the kept list from buckets hashed by cell, in storage
    // reused from pair to pair and step to step.
    class Grid {
    public:
        void reset(size_t expected) {
            size_t buckets = 64;
            while (buckets < 2 * expected) buckets *= 2;
            heads.assign(buckets, kNone);
            next.clear();
            cells.clear();
        }
        /// Lists the next kept point (entries count from 0, as the kept list).
        void add(uint64_t cell) {
            uint32_t& head = heads[bucket(cell)];
            cells.push_back(cell);
            next.push_back(head);
            head = uint32_t(next.size() - 1);
        }
        /// Whether `near` holds for a kept point listed in `cell`.
        template <class F>
        bool any(uint64_t cell, F&& near) const {
            for (uint32_t i = heads[bucket(cell)]; i != kNone; i = next[i]) {
                if (cells[i] == cell && near(i)) return true;
            }
            return false;
        }

    private:
        static constexpr uint32_t kNone = ~0u;
        size_t bucket(uint64_t cell) const { return size_t((cell * 0x9E3779B97F4A7C15ull) >> 32) & (heads.size() - 1); }
        std::vector<uint32_t> heads, next;
        std::vector<uint64_t> cells;
    };
    // Scratch of a world's pairs (pairs are tested one at a time, on the world's thread), so the
    // pair stays within the size of Bullet's own pair algorithms.
    struct Scratch {
        std::vector<Candidate> found, kept;
        std::vector<btVector3> directions;  // the kept points' normals, each once
        Grid places;                        // kept points by cell
    };
    static constexpr bool kGrowReach = true;
    static constexpr size_t kDirect = 16;  // kept points compared one by one up to this many

    Scratch* scratch = nullptr;

    void choose(HeldMeshPoints& out, std::vector<HeldPoint>& held, const btCollisionObjectWrapper* convex, btPersistentManifold& m,
                btScalar reach) {
        auto& [found, kept, directions, places] = *scratch;
        found.clear();
        kept.clear();
        for (int i = 0; i < int(held.size()); ++i) gather(out, held, i, convex, reach);
        std::stable_sort(found.begin(), found.end(), [](const Candidate& x, const Candidate& y) { return x.depth < y.depth; });
        // Corners first (nearby ones found through a grid of cells the size of the reach once
        // there are many), then Bullet's points against the directions kept so far.
        places.reset(found.size());
        directions.clear();
        const btScalar cell = reach > 0 ? reach : btScalar(1e-3);
        for (const Candidate& c : found) {
            if (!c.facing || nearKept(c, reach, cell)) continue;
            keep(c, cell);
        }
        for (const Candidate& c : found) {
            if (c.facing) continue;
            const bool same = std::any_of(directions.begin(), directions.end(),
                                          [&](const btVector3& d) { return c.normal.dot(d) > kSameDirection; });
            if (!same) keep(c, cell);
        }
        if (kept.empty()) return;
        std::stable_sort(kept.begin(), kept.end(), [](const Candidate& x, const Candidate& y) { return x.depth < y.depth; });
        if (kept.size() > MANIFOLD_CACHE_SIZE) {
            spanMost(kept, convex->getWorldTransform().getOrigin());
        } else {
            dropInnerPoints(kept, reach);
        }
        replace(out, held, kept, m);
        if (m.getNumContacts() == MANIFOLD_CACHE_SIZE) untwist(m);
    }

private:
    static uint64_t cellOf(const btVector3& p, btScalar cell, int dx = 0, int dy = 0, int dz = 0) {
        auto axis = [&](btScalar v, int d) { return uint64_t(int64_t(std::floor(v / cell)) + d) & 0x1FFFFF; };
        return axis(p.x(), dx) | axis(p.y(), dy) << 21 | axis(p.z(), dz) << 42;
    }

    // Whether a kept point presses along c's direction within the reach of c's place.
    bool nearKept(const Candidate& c, btScalar reach, btScalar cell) const {
        const std::vector<Candidate>& kept = scratch->kept;
        auto near = [&](const Candidate& k) {
            return c.normal.dot(k.normal) > kSameDirection && (c.onA - k.onA).length2() < reach * reach;
        };
        if (kept.size() <= kDirect) return std::any_of(kept.begin(), kept.end(), near);
        for (int d = 0; d < 27; ++d) {
            const uint64_t at = cellOf(c.onA, cell, d % 3 - 1, d / 3 % 3 - 1, d / 9 - 1);
            if (scratch->places.any(at, [&](uint32_t i) { return near(kept[i]); })) return true;
        }
        return false;
    }

    void keep(const Candidate& c, btScalar cell) {
        auto& [found, kept, directions, places] = *scratch;
        kept.push_back(c);
        if (kept.size() == kDirect + 1) {
            for (const Candidate& k : kept) places.add(cellOf(k.onA, cell));
        } else if (kept.size() > kDirect + 1) {
            places.add(cellOf(c.onA, cell));
        }
        const bool known = std::any_of(directions.begin(), directions.end(),
                                       [&](const btVector3& d) { return c.normal.dot(d) > btScalar(1 - 1e-7); });
        if (!known) directions.push_back(c.normal);
    }

    void gather(HeldMeshPoints& out, const std::vector<HeldPoint>& held, int i, const btCollisionObjectWrapper* convex, btScalar reach) {
        std::vector<Candidate>& found = scratch->found;
        const HeldPoint& h = held[i];
        const btVector3 v[3] = {h.transform(h.vertices[0]), h.transform(h.vertices[1]), h.transform(h.vertices[2])};
        btVector3 n = (v[1] - v[0]).cross(v[2] - v[0]);
        const btScalar area2 = n.length2();
        const size_t before = found.size();
        if (area2 > btScalar(1e-16)) {
            // The face's normal on the body's side: Bullet's can be some degrees off it when the body
            // lies flat on the face, and of a body exactly touching, any direction (a box placed on a
            // flat mesh got the face's back, stood on its top face's corners a metre deep and sank
            // by its margin in a step). The side is the body's centre's, Bullet's only when the
            // centre lies in the face's plane.
            n /= btSqrt(area2);
            const btScalar side = n.dot(convex->getWorldTransform().getOrigin() - v[0]);
            if (side < 0 || (side == 0 && n.dot(h.normalOnB) < 0)) n = -n;
            btVector3 feature[kMostFacing], clipped[kMostFacing + 3];
            const int count = facingFeature(convex->getCollisionShape(), convex->getWorldTransform(), -n, feature);
            const int inside = count > 0 ? clipToPolygon(feature, count, v, 3, n, clipped) : 0;
            for (int k = 0; k < inside; ++k) {
                const btScalar depth = (clipped[k] - v[0]).dot(n) - h.margin;
                if (depth > reach) continue;
                const btVector3 onB = clipped[k] - n * depth;
                found.push_back({n, onB, depth, out.correctedNormal(h, n, onB, depth), clipped[k], i, true});
            }
        }
        if (found.size() == before && h.depth <= reach) {
            found.push_back({h.normalOnB, h.pointOnB, h.depth, out.correctedNormal(h, h.normalOnB, h.pointOnB, h.depth),
                             h.pointOnB + h.normalOnB * h.depth, i, false});
        }
    }

    // Drops each kept point lying between two others pressing along its direction (within the
    // reach of the segment joining them): a capsule's or a cylinder's side line over two triangles
    // of one strip gives a point where it crosses the diagonal too, and three points in a line
    // share the load in any way the solver's order happens to give, rocking the body.
    static void dropInnerPoints(std::vector<Candidate>& kept, btScalar reach) {
        for (size_t i = kept.size(); i-- > 0;) {
            const Candidate& p = kept[i];
            bool inner = false;
            for (size_t j = 0; j < kept.size() && !inner; ++j) {
                for (size_t k = j + 1; k < kept.size() && !inner; ++k) {
                    if (j == i || k == i) continue;
                    const Candidate &q = kept[j], &r = kept[k];
                    if (p.normal.dot(q.normal) <= kSameDirection || p.normal.dot(r.normal) <= kSameDirection) continue;
                    const btVector3 line = r.onA - q.onA;
                    const btScalar length2 = line.length2();
                    if (length2 <= reach * reach) continue;
                    const btScalar t = (p.onA - q.onA).dot(line) / length2;
                    inner = t > 0 && t < 1 && (q.onA + line * t - p.onA).length2() < reach * reach;
                }
            }
            if (inner) kept.erase(kept.begin() + std::ptrdiff_t(i));
        }
    }

    // Keeps the four kept points that span the most area: the deepest (of those within a tenth of
    // a millimetre of it, the farthest from the body's centre), the farthest from it, the farthest
    // from the line of these two and the one adding the most area to their triangle.
    static void spanMost(std::vector<Candidate>& kept, const btVector3& centre) {
        const btScalar deepest = kept[0].depth;
        size_t first = 0;
        for (size_t i = 1; i < kept.size() && kept[i].depth < deepest + btScalar(1e-4); ++i) {
            if ((kept[i].onA - centre).length2() > (kept[first].onA - centre).length2()) first = i;
        }
        auto best = [&](auto&& score) {
            size_t at = 0;
            btScalar top = -1;
            for (size_t i = 0; i < kept.size(); ++i) {
                const btScalar s = score(kept[i].onA);
                if (s > top) {
                    top = s;
                    at = i;
                }
            }
            return std::make_pair(at, top);
        };
        const btVector3 p0 = kept[first].onA;
        const size_t second = best([&](const btVector3& p) { return (p - p0).length2(); }).first;
        const btVector3 p1 = kept[second].onA;
        auto area = [](const btVector3& a, const btVector3& b, const btVector3& c) { return (b - a).cross(c - a).length(); };
        const auto [third, spread] = best([&](const btVector3& p) { return area(p0, p1, p); });
        Candidate chosen[4] = {kept[first], kept[second], kept[third]};
        size_t n = spread > btScalar(1e-8) ? 3 : 2;
        if (n == 3) {
            const btVector3 p2 = kept[third].onA;
            const btScalar base = area(p0, p1, p2);
            const auto [fourth, gain] = best([&](const btVector3& p) { return area(p0, p1, p) + area(p1, p2, p) + area(p2, p0, p) - base; });
            if (gain > btScalar(1e-8)) chosen[n++] = kept[fourth];
        }
        kept.assign(chosen, chosen + n);
    }

    // Four points can carry a load that twists them against each other (more on one diagonal,
    // less on the other) without pushing the body; the solver cannot remove it in its
    // iterations, so a warm start would keep it from step to step, and on a curved mesh, whose
    // normals differ from point to point, it turns a body about an axis the mesh cannot turn it
    // about (a box lying in a trough yawed at 0.3 rad/s). It is dropped from the warm start: of
    // the loads that push the same, the least one (impulses staying at least 0).
    static void untwist(btPersistentManifold& m) {
        btVector3 normal(0, 0, 0);
        for (int i = 0; i < 4; ++i) normal += m.getContactPoint(i).m_normalWorldOnB;
        auto at = [&](int i) { return m.getContactPoint(i).m_positionWorldOnA; };
        auto area = [&](int a, int b, int c) { return (at(b) - at(a)).cross(at(c) - at(a)).dot(normal); };
        const btScalar v[4] = {area(1, 2, 3), -area(0, 2, 3), area(0, 1, 3), -area(0, 1, 2)};
        btScalar vv = 0, lv = 0;
        for (int i = 0; i < 4; ++i) {
            vv += v[i] * v[i];
            lv += v[i] * m.getContactPoint(i).m_appliedImpulse;
        }
        if (!(vv > btScalar(1e-12))) return;
        btScalar s = lv / vv;
        for (int i = 0; i < 4; ++i) {
            const btScalar l = m.getContactPoint(i).m_appliedImpulse;
            if (l - s * v[i] < 0) s = l / v[i];
        }
        for (int i = 0; i < 4; ++i) m.getContactPoint(i).m_appliedImpulse -= s * v[i];
    }

    static void replace(HeldMeshPoints& out, const std::vector<HeldPoint>& held, const std::vector<Candidate>& kept,
                        btPersistentManifold& m) {
        btVector3 onA[MANIFOLD_CACHE_SIZE];
        const int count = int(std::min(kept.size(), size_t(MANIFOLD_CACHE_SIZE)));
        for (int i = 0; i < count; ++i) onA[i] = kept[size_t(i)].onA;
        holdOnly(m, onA, count, [&](int i) {
            const Candidate& c = kept[size_t(i)];
            out.add(held[c.held], c.normalOnB, c.pointOnB, c.depth);
        });
    }
};


}  // namespace

// A world's flat-sided pairs' makers, handing each pair the world's scratch.
struct ContactPairs::FlatSided {
    FlatSidedRule::Scratch scratch;
    HeldMeshCreate<FlatSidedRule, false> flatMesh{FlatSidedRule{&scratch}};
    HeldMeshCreate<FlatSidedRule, true> meshFlat{FlatSidedRule{&scratch}};
};

ContactPairs::ContactPairs() : flatSided(std::make_unique<FlatSided>()) {}
ContactPairs::~ContactPairs() = default;

void useFlatSidedMeshPairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs) {
    for (const int mesh : kHeldMeshTypes) {
        for (const int flat : {BOX_SHAPE_PROXYTYPE, CAPSULE_SHAPE_PROXYTYPE, CYLINDER_SHAPE_PROXYTYPE, CONVEX_HULL_SHAPE_PROXYTYPE}) {
            dispatcher.registerCollisionCreateFunc(flat, mesh, &pairs.flatSided->flatMesh);
            dispatcher.registerCollisionCreateFunc(mesh, flat, &pairs.flatSided->meshFlat);
        }
    }
}

}  // namespace phys
