// Pairs of a hull and a box, or of two hulls (see contacts.h).
#include <algorithm>
#include <array>

#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>

#include "contacts.h"
#include "faces.h"
#include "manifold_pair.h"
#include "own_surface.h"

namespace phys {

namespace {

// Bullet's convex pair clipped the face of a hull lying on a box or hull against the other face
// and handed the manifold every corner of the result, up to 32 of them. The manifold keeps four:
// always its deepest point, which on a level face is whichever corner rounding puts lowest, with
// the three that span most area beside it, so the four changed nearly every step. A 12-corner
// prism sliding down a ramp stood on three corners of one side and one of the other, tipped over
// the diagonal between them, landed and tipped again, and slid 5-21 % faster than the closed form;
// a column of six such prisms swayed and never slept. A hull of more than 32 points (a prism of 24
// corners) went without its faces (the separating-axis test tries every pair of edges) and met a
// face at one new point a step.
//
// Here the pair's closest points give the normal; when it lies within a few degrees of a face of
// either body, the other body's face nearest to it is clipped against that face in the clipped
// body's own frame, where its corners are the same numbers every step, and four corners that span
// the result are chosen by where they lie on that body, never by which is lowest: a prism resting
// or sliding on its cap keeps the same four corners step after step. In soft worlds the part's
// points within the manifold's threshold of each other count once, none of the four has a gap
// that stays open through the step while a touching corner more than 0.1 mm deeper than it that is
// the deepest, or one held touching, is left out, and none lies 2 mm shallower at the step's end
// than a corner nearest it left out.
// Kept points are matched to new ones by where they lie on the clipped body, so a hull sliding
// farther in a step than the manifold's breaking threshold keeps its points and their impulses; a
// leaning hull stands on the corners of its face within that threshold of the face under it.
// Under the soft-contact solver the corners it bears on beyond the four that widen their outline
// are held too, in manifolds of the pair's own (kMoreManifolds).
// Other contacts (an edge across an edge) keep the one closest point.

// A face is touched when the pair's normal is within about 3 degrees of its normal.
constexpr btScalar kTouchedFace = btScalar(0.9986);

// Corners of a face the pair clips: the caps of prisms of up to 32 corners (the clipping's room,
// kMostClipped, holds two such faces).
constexpr int kMostCorners = kMostClipped / 2;

// A face of a body in the body's own frame: corners in order and the outward normal.
struct Face {
    btVector3 normal;
    btVector3 corners[kMostCorners];
    int count = 0;
    btScalar area() const {
        btVector3 sum(0, 0, 0);
        for (int i = 2; i < count; ++i) sum += (corners[i - 1] - corners[0]).cross(corners[i] - corners[0]);
        return sum.length() * btScalar(0.5);
    }
};

// The face of a box or faced hull whose outward normal lies nearest to d (in the body's frame) and
// at least `least` along it. False when there is none.
bool faceAlong(const btCollisionShape* shape, const btVector3& d, btScalar least, Face& out) {
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
        const btVector3 e = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
        const int axis = d.absolute().maxAxis();
        if (btFabs(d[axis]) < least) return false;
        out.normal.setZero();
        out.normal[axis] = d[axis] > 0 ? 1 : -1;
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        static const btScalar kSigns[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        for (int i = 0; i < 4; ++i) {
            out.corners[i][axis] = out.normal[axis] * e[axis];
            out.corners[i][u] = kSigns[i][0] * e[u];
            out.corners[i][v] = kSigns[i][1] * e[v];
        }
        out.count = 4;
        return true;
    }
    const btConvexPolyhedron* p = static_cast<const btConvexHullShape*>(shape)->getConvexPolyhedron();
    if (!p) return false;
    int best = -1;
    for (int f = 0; f < p->m_faces.size(); ++f) {
        const btScalar* plane = p->m_faces[f].m_plane;
        const btScalar along = btVector3(plane[0], plane[1], plane[2]).dot(d);
        if (along >= least) {
            least = along;
            best = f;
        }
    }
    if (best < 0 || p->m_faces[best].m_indices.size() > kMostCorners) return false;
    const btFace& face = p->m_faces[best];
    out.normal = btVector3(face.m_plane[0], face.m_plane[1], face.m_plane[2]);
    out.count = face.m_indices.size();
    for (int i = 0; i < out.count; ++i) out.corners[i] = p->m_vertices[face.m_indices[i]];
    return true;
}

// Four of the points of a convex polygon (in order, normal n) that span it, chosen by where they
// lie alone, never by depth: spanFrom the point farthest from their middle, then, while one of the
// others in place of one of the four spans more than 1 % more area, the one that spans most takes
// its place. Moves them, with their depths, to the front; the count kept.
// Spanned from the farthest alone, a prism lying on its side over the rim of another's cap (a
// part of five corners) dropped one end of the side for a corner spanning 30 times less, chosen
// by a hair's difference in lengths that turned from step to step: the corner left out sank
// 1.4 mm, the body rocked onto it and back, and the column under it shook at 1-5 cm/s.
int spreadFour(btVector3* p, btScalar* depth, int n, const btVector3& normal) {
    if (n <= 4) return n;
    btVector3 middle(0, 0, 0);
    for (int i = 0; i < n; ++i) middle += p[i];
    middle /= btScalar(n);
    int first = 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] - middle).length2() > (p[first] - middle).length2()) first = i;
    }
    int span[4];
    spanFrom(first, n, normal, [p](int i) { return p[i]; }, span);
    bool in[kMostClipped] = {};
    for (const int i : span) {
        if (i >= 0) in[i] = true;
    }
    // Twice the area of the chosen points, taken in the polygon's order.
    const auto area = [&] {
        btVector3 sum(0, 0, 0);
        int first = -1, last = -1;
        for (int i = 0; i < n; ++i) {
            if (!in[i]) continue;
            if (first < 0) first = i;
            else if (last >= 0) sum += (p[last] - p[first]).cross(p[i] - p[first]);
            last = i;
        }
        return btFabs(sum.dot(normal));
    };
    int chosen = 0;
    for (int i = 0; i < n; ++i) chosen += in[i];
    for (btScalar now = area();;) {
        int out = -1, take = -1;
        btScalar best = now * btScalar(1.01);
        for (int j = 0; j < n; ++j) {
            if (in[j]) continue;
            in[j] = true;
            if (chosen < 4) {
                const btScalar a = area();
                if (a > best || take < 0) {
                    best = a;
                    take = j;
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    if (!in[i] || i == j) continue;
                    in[i] = false;
                    const btScalar a = area();
                    in[i] = true;
                    if (a > best) {
                        best = a;
                        out = i;
                        take = j;
                    }
                }
            }
            in[j] = false;
        }
        if (take < 0) break;
        if (out >= 0) in[out] = false;
        else ++chosen;
        in[take] = true;
        now = best;
    }
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (!in[i]) continue;
        p[k] = p[i];
        depth[k++] = depth[i];
    }
    return k;
}

// Points of a clipped part lying within `apart` of each other are one point to the manifold, which
// matches a new point to a kept one within its threshold: of each such cluster only the one
// farthest from the part's middle is kept (chosen by place), the others go; the rest keep their
// order. Where a corner of one face lies on an edge of the other the clip gives it twice, a hair
// apart: a prism lying on its side across another's cap, its side exactly as wide as the cap's
// flat, kept one corner twice among its four, left out the corner across from it and rocked onto
// it and back at 0.1 m/s without end. A convex part whose neighbours along its outline all lie
// farther apart has no such cluster, and most are left as they are after that one pass.
int mergeNear(btVector3* p, btScalar* depth, int n, btScalar apart) {
    const btScalar within = apart * apart;
    bool any = false;
    for (int i = 0; i < n && !any; ++i) any = (p[(i + 1) % n] - p[i]).length2() < within;
    if (n < 2 || !any) return n;
    btVector3 middle(0, 0, 0);
    for (int i = 0; i < n; ++i) middle += p[i];
    middle /= btScalar(n);
    bool keep[kMostClipped] = {}, done[kMostClipped] = {};
    for (int round = 0; round < n; ++round) {
        int far = -1;
        for (int i = 0; i < n; ++i) {
            if (!done[i] && (far < 0 || (p[i] - middle).length2() > (p[far] - middle).length2())) far = i;
        }
        done[far] = true;
        keep[far] = true;
        for (int j = 0; j < n; ++j) {
            if (j != far && keep[j] && (p[j] - p[far]).length2() < within) keep[far] = false;
        }
    }
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (!keep[i]) continue;
        p[k] = p[i];
        depth[k++] = depth[i];
    }
    return k;
}

// Where the four chosen by place hold a point with a gap that stays open through the step (at the
// bodies' speeds) while a touching point is left out that is the deepest found or one the manifold
// holds touching (`held`, by where it lies on the clipped body), that point takes the place of the
// one nearest it of those with such a gap, until none is left (taking the widest gap's place, the
// four of a prism rocking on its cap's rim gathered on the side it turned on and the side it landed
// on went unheld). Chosen by place alone, a prism tilted on its cap kept a corner 9.9 mm clear and
// left out one 2.7 mm deep: that corner sank while out and took the weight at once when it came
// back, a kick every few steps in a settled heap. A corner whose gap closes within the step is where
// the body lands, and stays. A touching corner takes a place only while it lies deeper than the
// point there by more than kNearTie.
// m: corners nearer each other in depth than this touch alike (the world joins bodies and holds
// them by points within 0.1 mm). Swapped at any difference, the corners of a level cap, which lie
// within microns of each other, the deepest by rounding alone, changed as a kept corner's gap of
// microns came and went: a prism standing on its cap under another lying across it rocked onto
// the corner left out and back at 1-5 cm/s without end.
constexpr btScalar kNearTie = 0.0001f;
// Then each of the four stands for the corners nearest it, and one of those that will lie deeper
// than it by more than kDeeper (2 mm) at the step's end, at the bodies' speeds (`closing`: how much
// deeper a point lies after the step), takes its place. With all four touching, a prism rocking on
// its cap landed on a corner left out 2-3 mm deep within a step, its spring lifted it out again,
// and columns of prisms standing on their caps in a heap rocked on at 0.1-0.4 m/s.
// At 1 mm the four of a column's level caps changed as it swayed, and columns of ten prisms slept
// late in 7 drops of 60.
constexpr btScalar kDeeper = 0.002f;

template <class Held, class Closing>
void keepTouching(btVector3* p, btScalar* depth, int kept, const btVector3* found, const btScalar* foundDepth, int count,
                  Held&& held, Closing&& closing) {
    int deepest = 0;
    for (int j = 1; j < count; ++j) {
        if (foundDepth[j] < foundDepth[deepest]) deepest = j;
    }
    for (;;) {
        // A kept point whose gap stays open through the step.
        const auto open = [&](int i) { return depth[i] > 0 && depth[i] + closing(p[i]) > 0; };
        bool gap = false;
        for (int i = 0; i < kept; ++i) gap = gap || open(i);
        if (!gap) break;
        int take = -1;
        for (int j = 0; j < count; ++j) {
            // Kept already: the same x, y and z (a btVector3's fourth float is left unset, and
            // comparing it made the choice hang on memory: a run's bits changed with far bodies).
            const bool keptAlready = std::any_of(p, p + kept, [&](const btVector3& q) {
                return q.x() == found[j].x() && q.y() == found[j].y() && q.z() == found[j].z();
            });
            if (foundDepth[j] > 0 || keptAlready) continue;
            if (j != deepest && !held(found[j])) continue;
            if (take < 0 || foundDepth[j] < foundDepth[take]) take = j;
        }
        if (take < 0) break;
        int nearest = -1;
        for (int i = 0; i < kept; ++i) {
            if (open(i) && (nearest < 0 || (found[take] - p[i]).length2() < (found[take] - p[nearest]).length2())) nearest = i;
        }
        if (depth[nearest] - foundDepth[take] <= kNearTie) break;
        p[nearest] = found[take];
        depth[nearest] = foundDepth[take];
    }
    // Each of the four takes the place of a corner nearest it that will lie deeper at the step's
    // end by more than kDeeper, until none does (each move sinks their sum by kDeeper at least).
    btScalar at[MANIFOLD_CACHE_SIZE];
    for (int i = 0; i < kept; ++i) at[i] = depth[i] + closing(p[i]);
    for (bool moved = true; moved;) {
        moved = false;
        for (int j = 0; j < count; ++j) {
            int nearest = -1;
            for (int i = 0; i < kept; ++i) {
                if (nearest < 0 || (found[j] - p[i]).length2() < (found[j] - p[nearest]).length2()) nearest = i;
            }
            if (nearest < 0 || (found[j] - p[nearest]).length2() == 0) continue;
            const btScalar there = foundDepth[j] + closing(found[j]);
            if (there >= at[nearest] - kDeeper) continue;
            p[nearest] = found[j];
            depth[nearest] = foundDepth[j];
            at[nearest] = there;
            moved = true;
        }
    }
}

// Four of the points of a convex polygon that span those it bears on in the step: the points
// touching (deeper than the face, or within kTied of the deepest) and, of the others within
// kDeeper of the deepest any lies at the step's end at the bodies' speeds (`closing`: how much
// deeper a point lies after the step), those closing within kTied of the fastest, where a body
// turning onto the face lands. Where four or more bear, spreadFour spans them alone; where fewer
// do, each takes the place of the one nearest it of the four spreadFour spans the polygon with.
// Moves them, with their depths, to the front; the count kept. Marks in `bore` which of the
// polygon's points bear.
// Spanned over the whole polygon, the four of a prism rocking on its cap's rim held corners 2-10 mm
// clear while the corners it turned on, at a hair's gap, or those it landed on were left out: it
// dropped 1.7 mm in a step onto the others, or landed on corners nearer its middle, which stop less
// of its turn, and it kept up to 1.8 times the turn a rigid body keeps at each landing.
// A contact's spring sags 0.07 mm under a body's whole weight (at 60 Hz), so points within that of
// the deepest share its load.
constexpr btScalar kTied = btScalar(1e-4);

template <class Closing>
int bearingFour(btVector3* p, btScalar* depth, int n, const btVector3& normal, Closing&& closing, bool* bore) {
    btScalar close[kMostClipped];
    btScalar lowest = BT_LARGE_FLOAT, lowestEnd = BT_LARGE_FLOAT;
    for (int i = 0; i < n; ++i) {
        close[i] = closing(p[i]);
        lowest = btMin(lowest, depth[i]);
        lowestEnd = btMin(lowestEnd, depth[i] + close[i]);
    }
    bool bears[kMostClipped];
    btScalar fastest = BT_LARGE_FLOAT;
    for (int i = 0; i < n; ++i) {
        bears[i] = depth[i] <= btMax(btScalar(0), lowest + kTied);
        if (!bears[i] && depth[i] + close[i] <= lowestEnd + kDeeper) fastest = btMin(fastest, close[i]);
    }
    int bearing = 0;
    for (int i = 0; i < n; ++i) {
        bears[i] = bears[i] || (depth[i] + close[i] <= lowestEnd + kDeeper && close[i] <= fastest + kTied);
        bearing += bears[i];
    }
    std::copy(bears, bears + n, bore);
    if (bearing >= 4) {
        // Kept in the polygon's order, so they are a convex polygon's points in order.
        int k = 0;
        for (int i = 0; i < n; ++i) {
            if (!bears[i]) continue;
            p[k] = p[i];
            depth[k++] = depth[i];
        }
        return spreadFour(p, depth, k, normal);
    }
    btVector3 bearers[4];
    btScalar bearerDepths[4];
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (!bears[i]) continue;
        bearers[k] = p[i];
        bearerDepths[k++] = depth[i];
    }
    const int kept = spreadFour(p, depth, n, normal);
    bool held[4] = {};
    for (int b = 0; b < bearing; ++b) {
        const btVector3& at = bearers[b];
        int same = -1, nearest = -1;
        for (int i = 0; i < kept; ++i) {
            if (p[i].x() == at.x() && p[i].y() == at.y() && p[i].z() == at.z()) same = i;
            if (held[i]) continue;
            if (nearest < 0 || (p[i] - at).length2() < (p[nearest] - at).length2()) nearest = i;
        }
        if (same >= 0) {
            held[same] = true;
            continue;
        }
        if (nearest < 0) continue;
        p[nearest] = at;
        depth[nearest] = bearerDepths[b];
        held[nearest] = true;
    }
    return kept;
}

// Under the soft-contact solver a face patch holds up to this many corners beyond the manifold's
// four, of those it bears on (bearingFour), in manifolds of the pair's own: four corners of a
// 12-corner prism's cap span a square of inradius 0.177 m inside the cap's apothem of 0.2415 m,
// and a prism leaning on its cap turned about the square's edge where a rigid one stands until
// its weight's line leaves the cap. Only corners it bears on: with every corner of the cap held, a
// prism rocking on its rim rose up to 4 % higher after a landing than a rigid one's law lets it.
constexpr int kMoreManifolds = 2;
constexpr int kMorePoints = kMoreManifolds * MANIFOLD_CACHE_SIZE;
// m: a corner lying less than this outside the outline of those chosen widens their support by
// too little to be worth a point of its own.
constexpr btScalar kWidens = btScalar(0.001);

// Marks (in `in`, over the polygon's points in order, normal n) up to `most` more of the points
// of a convex polygon beyond those marked, of those `may` names, each time the one lying farthest
// outside the outline of those marked (between its marked neighbours along the polygon), while
// one lies kWidens outside it. Chosen by place alone. The count marked.
int widenOutline(const btVector3* p, int n, const btVector3& normal, const bool* may, bool* in, int most) {
    btVector3 sum(0, 0, 0);
    for (int i = 2; i < n; ++i) sum += (p[i - 1] - p[0]).cross(p[i] - p[0]);
    const btScalar turn = sum.dot(normal) >= 0 ? 1 : -1;  // the polygon's sense about n
    int marked = 0, added = 0;
    for (int i = 0; i < n; ++i) marked += in[i];
    if (marked < 2) return 0;
    for (; added < most; ++added) {
        int take = -1;
        btScalar farthest = kWidens;
        for (int j = 0; j < n; ++j) {
            if (in[j] || !may[j]) continue;
            int before = j, after = j;
            do before = (before + n - 1) % n;
            while (!in[before]);
            do after = (after + 1) % n;
            while (!in[after]);
            const btVector3 edge = p[after] - p[before];
            const btScalar length = edge.length();
            if (!(length > 0)) continue;
            const btScalar outside = -turn * edge.cross(p[j] - p[before]).dot(normal) / length;
            if (outside > farthest) {
                farthest = outside;
                take = j;
            }
        }
        if (take < 0) break;
        in[take] = true;
    }
    return added;
}

// How far a box or faced hull reaches along the world direction d: the most of its corners' x.d,
// its own corners (a hull's points, a box's half extents), not the rounded shape Bullet's closest
// points search. False for a hull without faces.
bool reachAlong(const btCollisionObjectWrapper* w, const btVector3& d, btScalar& out) {
    const OwnSurface own(w);
    if (!own.known()) return false;
    out = own.support(d);
    return true;
}

// The outward normal `n` (in the world) of the face of a box or faced hull turned nearest the world
// direction d, and how far the body reaches along it (`out`, as reachAlong).
bool faceNearest(const btCollisionObjectWrapper* w, const btVector3& d, btVector3& n, btScalar& out) {
    const btCollisionShape* shape = w->getCollisionShape();
    const btTransform& t = w->getWorldTransform();
    const btVector3 local = t.getBasis().transpose() * d;
    btVector3 face(0, 0, 0);
    btScalar offset;
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
        const int axis = local.absolute().maxAxis();
        face[axis] = local[axis] > 0 ? 1 : -1;
        offset = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin()[axis];
    } else {
        const btConvexPolyhedron* p = static_cast<const btConvexHullShape*>(shape)->getConvexPolyhedron();
        if (!p || p->m_faces.size() == 0) return false;
        int best = 0;
        btScalar most = -BT_LARGE_FLOAT;
        for (int f = 0; f < p->m_faces.size(); ++f) {
            const btScalar* plane = p->m_faces[f].m_plane;
            const btScalar along = plane[0] * local.x() + plane[1] * local.y() + plane[2] * local.z();
            if (along > most) most = along, best = f;
        }
        const btScalar* plane = p->m_faces[best].m_plane;
        face.setValue(plane[0], plane[1], plane[2]);
        offset = -plane[3];
    }
    n = t.getBasis() * face;
    out = t.getOrigin().dot(n) + offset;
    return true;
}

class HullPair final : public FacePair {
public:
    using FacePair::FacePair;
    ~HullPair() override {
        for (btPersistentManifold* m : mMore) {
            if (m) m_dispatcher->releaseManifold(m);
        }
    }

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btDispatcherInfo& info,
                          btManifoldResult* out) override {
        mPatched = false;
        FacePair::processCollision(a, b, info, out);
        // The manifolds beyond the pair's hold a face patch's points only while it is found.
        for (btPersistentManifold* m : mMore) {
            if (!m || m->getNumContacts() == 0) continue;
            if (!mPatched) {
                m->clearManifold();
            } else if (m->getBody0() == a->getCollisionObject()) {
                m->refreshContactPoints(a->getWorldTransform(), b->getWorldTransform());
            } else {
                m->refreshContactPoints(b->getWorldTransform(), a->getWorldTransform());
            }
        }
    }

    void getAllContactManifolds(btManifoldArray& manifolds) override {
        FacePair::getAllContactManifolds(manifolds);
        for (btPersistentManifold* m : mMore) {
            if (m) manifolds.push_back(m);
        }
    }

private:
    btPersistentManifold* mMore[kMoreManifolds] = {};  // beyond the pair's, made when a patch needs them
    bool mPatched = false;  // this step's face patch was spread over them

    // Bullet's closest points are those of the shapes with their margin, whose edges and corners
    // are rounded by it (5 cm) inside the bodies' own: two prisms crossing edge on edge sat 17 mm
    // into each other while their rounded edges touched, until the normal came within a face's few
    // degrees, the face's corners were found 17 mm deep and pushed out within a step, kicking a
    // dozen resting bodies of a heap to 0.1-0.2 m/s. The bodies' own corners give the depth, as a
    // face's corners do. Along any direction convex bodies lie at most as far apart as they are, so
    // of the normal found and the faces of either turned nearest it, the one they lie farthest apart
    // along gives it: along the normal alone a ground box's far corner, rising along a normal 4
    // degrees off its top, put a prism rocking on it 5.4 m deep.
    // Bullet's search against a 50 m ground box has returned normals 20-30 degrees off its top and
    // pointing into the prism lying on it: along the box's face turned nearest such a normal, its
    // bottom, the prism lay 2.4 m deep, and with Bullet's depth, 50 mm clear, the pair held nothing;
    // the faces turned nearest the opposite normal give the depth and the normal.
    btScalar edgeRounding(const btConvexShape* a, const btConvexShape* b) const override { return a->getMargin() + b->getMargin(); }
    void onEdge(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, btVector3& normal, btVector3& pointOnB,
                btScalar& depth) override {
        btScalar reachA, reachB;
        if (!reachAlong(a, -normal, reachA) || !reachAlong(b, normal, reachB)) return;
        if (-reachA - reachB >= depth) return;  // along the faces they lie no nearer
        // A rounded shape lies within two margins inside its body's faces, so along the normal
        // Bullet's search meant the bodies lie no more than twice their rounding nearer than its depth.
        // Where they do along each direction tried, the normal found points the other way.
        const btScalar slack = 2 * edgeRounding(static_cast<const btConvexShape*>(a->getCollisionShape()),
                                                static_cast<const btConvexShape*>(b->getCollisionShape()));
        for (const btScalar sign : {btScalar(1), btScalar(-1)}) {
            const btVector3 toward = normal * sign;
            if (sign < 0 && (!reachAlong(a, -toward, reachA) || !reachAlong(b, toward, reachB))) return;
            btScalar apart = -reachA - reachB;  // A's least along it less B's most
            btScalar from = reachB;
            btVector3 along = toward;
            btVector3 u;
            btScalar fromA, fromB;
            if (faceNearest(a, -toward, u, fromA) && reachAlong(b, -u, fromB) && -fromA - fromB > apart) {
                apart = -fromA - fromB;  // along -u, from b to a
                from = fromB;
                along = -u;
            }
            if (faceNearest(b, toward, u, fromB) && reachAlong(a, -u, fromA) && -fromA - fromB > apart) {
                apart = -fromA - fromB;
                from = fromB;
                along = u;
            }
            if (apart < depth - slack) continue;
            if (apart >= depth) return;
            pointOnB += along * (from - pointOnB.dot(along));
            depth = apart;
            if (sign < 0) normal = along;
            return;
        }
    }
    bool ownApart(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btVector3& normal,
                  btScalar& apart) const override {
        btScalar reachA, reachB;
        if (!reachAlong(a, -normal, reachA) || !reachAlong(b, normal, reachB)) return false;
        apart = -reachA - reachB;
        return true;
    }

    // Whether a face of either body is touched along `normal` (from b to a); if so, the manifold
    // holds the corners of the other body's face over it.
    bool onFace(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btVector3& normal,
                btScalar breaking, btManifoldResult& out) override {
        const btTransform& ta = a->getWorldTransform();
        const btTransform& tb = b->getWorldTransform();
        Face fa, fb;
        const bool onA = faceAlong(a->getCollisionShape(), ta.getBasis().transpose() * -normal, kTouchedFace, fa);
        const bool onB = faceAlong(b->getCollisionShape(), tb.getBasis().transpose() * normal, kTouchedFace, fb);
        if (!onA && !onB) return false;
        // The larger face is the one clipped against, so the smaller keeps its own corners.
        const bool faceOfB = onB && (!onA || fb.area() >= fa.area());
        const Face& face = faceOfB ? fb : fa;
        const btCollisionObjectWrapper* faced = faceOfB ? b : a;
        const btCollisionObjectWrapper* clipped = faceOfB ? a : b;
        // The face in the clipped body's frame, and that body's face turned most against it.
        const btTransform& tc = clipped->getWorldTransform();
        const btTransform toClipped = tc.inverseTimes(faced->getWorldTransform());
        const btVector3 n = toClipped.getBasis() * face.normal;
        btVector3 corners[kMostCorners];
        for (int i = 0; i < face.count; ++i) corners[i] = toClipped(face.corners[i]);
        Face part;
        if (!faceAlong(clipped->getCollisionShape(), -n, -BT_LARGE_FLOAT, part)) return false;
        btVector3 inside[kMostClipped];
        const int count = clipToPolygon(part.corners, part.count, corners, face.count, n, inside);
        btVector3 points[kMostClipped];
        btScalar depths[kMostClipped];
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            const btScalar depth = (inside[i] - corners[0]).dot(n);
            if (depth > breaking) continue;
            points[kept] = inside[i];
            depths[kept++] = depth;
        }
        if (kept == 0) return false;
        if (reachesAhead()) kept = mergeNear(points, depths, kept, breakingAsMade());
        btVector3 found[kMostClipped];
        btScalar foundDepths[kMostClipped];
        const int foundCount = kept;
        const btVector3 faceNormal = faced->getWorldTransform().getBasis() * face.normal;  // in the world
        // How much deeper a corner lies after the step at the bodies' speeds.
        const auto closing = [&](const btVector3& at) {
            const btVector3 on = tc(at);
            const btVector3 v = pointVelocity(clipped->getCollisionObject(), on) - pointVelocity(faced->getCollisionObject(), on);
            return v.dot(faceNormal) * mTimeStep;
        };
        bool bears[kMostClipped] = {};
        if (reachesAhead() && kept > 4) {
            std::copy(points, points + kept, found);
            std::copy(depths, depths + kept, foundDepths);
            kept = bearingFour(points, depths, kept, part.normal, closing, bears);
        } else {
            kept = spreadFour(points, depths, kept, part.normal);
        }
        if (reachesAhead() && foundCount > kept) {
            const bool clippedFirst = mManifold->getBody0() == clipped->getCollisionObject();
            const btScalar reach = mManifold->getContactBreakingThreshold();
            keepTouching(points, depths, kept, found, foundDepths, foundCount, [&](const btVector3& at) {
                for (const btPersistentManifold* m : manifolds()) {
                    for (int k = 0; m && k < m->getNumContacts(); ++k) {
                        const btManifoldPoint& cp = m->getContactPoint(k);
                        if (cp.getDistance() > 0) continue;
                        if (((clippedFirst ? cp.m_localPointA : cp.m_localPointB) - at).length2() < reach * reach) return true;
                    }
                }
                return false;
            }, closing);
            // The corners it bears on that widen the four's outline most join them.
            bool in[kMostClipped] = {};
            for (int j = 0; j < foundCount; ++j) {
                in[j] = std::any_of(points, points + kept, [&](const btVector3& q) {
                    return q.x() == found[j].x() && q.y() == found[j].y() && q.z() == found[j].z();
                });
            }
            bool was[kMostClipped];
            std::copy(in, in + foundCount, was);
            if (widenOutline(found, foundCount, part.normal, bears, in, kMorePoints) > 0) {
                for (int j = 0; j < foundCount; ++j) {
                    if (!in[j] || was[j]) continue;
                    points[kept] = found[j];
                    depths[kept++] = foundDepths[j];
                }
            }
        }
        // Each point on the clipped body and on the face.
        btVector3 onClipped[MANIFOLD_CACHE_SIZE + kMorePoints], onFaced[MANIFOLD_CACHE_SIZE + kMorePoints];
        for (int i = 0; i < kept; ++i) {
            onClipped[i] = tc(points[i]);
            onFaced[i] = onClipped[i] - faceNormal * depths[i];
        }
        const auto add = [&](int i) {
            // The manifold's normal points from b to a.
            if (faceOfB) {
                out.addContactPoint(faceNormal, onFaced[i], depths[i]);
            } else {
                out.addContactPoint(-faceNormal, onClipped[i], depths[i]);
            }
        };
        if (kept <= MANIFOLD_CACHE_SIZE && !morePoints()) {
            hold(*mManifold, clipped->getCollisionObject(), onClipped, onFaced, kept, add);
        } else {
            holdAll(clipped->getCollisionObject(), onClipped, onFaced, kept, out, add);
            mPatched = true;
        }
        return true;
    }

    // The pair's manifold and those of its own beyond it (null where not made).
    std::array<btPersistentManifold*, 1 + kMoreManifolds> manifolds() const {
        std::array<btPersistentManifold*, 1 + kMoreManifolds> all{mManifold};
        std::copy(mMore, mMore + kMoreManifolds, all.begin() + 1);
        return all;
    }
    // Whether a manifold beyond the pair's holds points.
    bool morePoints() const {
        return std::any_of(mMore, mMore + kMoreManifolds, [](const btPersistentManifold* m) { return m && m->getNumContacts() > 0; });
    }

    // Spreads `count` points over the pair's manifold and those beyond it, four to each: a point
    // lying on the clipped body within the breaking threshold of one a manifold keeps goes to that
    // manifold (each kept point to one new point), so it keeps its impulses; the others fill the
    // room left, the pair's manifold first. A manifold given none is emptied.
    template <class Add>
    void holdAll(const btCollisionObject* clipped, const btVector3* onClipped, const btVector3* onFaced, int count,
                 btManifoldResult& out, Add&& add) {
        const int needed = (count + MANIFOLD_CACHE_SIZE - 1) / MANIFOLD_CACHE_SIZE;
        for (int j = 0; j < kMoreManifolds; ++j) {
            if (!mMore[j] && j + 1 < needed) mMore[j] = m_dispatcher->getNewManifold(mManifold->getBody0(), mManifold->getBody1());
            if (mMore[j]) mMore[j]->setContactBreakingThreshold(mManifold->getContactBreakingThreshold());
        }
        const auto all = manifolds();
        const btTransform& tc = clipped->getWorldTransform();
        int owner[MANIFOLD_CACHE_SIZE + kMorePoints];
        int given[1 + kMoreManifolds] = {};
        bool taken[1 + kMoreManifolds][MANIFOLD_CACHE_SIZE] = {};
        for (int i = 0; i < count; ++i) {
            const btVector3 local = tc.invXform(onClipped[i]);
            owner[i] = -1;
            int at = -1;
            btScalar shortest = 0;
            for (int j = 0; j <= kMoreManifolds; ++j) {
                if (!all[size_t(j)]) continue;
                const btPersistentManifold& m = *all[size_t(j)];
                const bool clippedFirst = m.getBody0() == clipped;
                const btScalar reach = m.getContactBreakingThreshold();
                for (int k = 0; k < m.getNumContacts(); ++k) {
                    const btManifoldPoint& p = m.getContactPoint(k);
                    const btScalar d = ((clippedFirst ? p.m_localPointA : p.m_localPointB) - local).length2();
                    if (!taken[j][k] && d < reach * reach && (owner[i] < 0 || d < shortest)) {
                        shortest = d;
                        owner[i] = j;
                        at = k;
                    }
                }
            }
            if (owner[i] >= 0) {
                taken[owner[i]][at] = true;
                ++given[owner[i]];
            }
        }
        for (int i = 0; i < count; ++i) {
            if (owner[i] >= 0) continue;
            for (int j = 0; j <= kMoreManifolds && owner[i] < 0; ++j) {
                if (all[size_t(j)] && given[j] < MANIFOLD_CACHE_SIZE) owner[i] = j, ++given[j];
            }
        }
        for (int j = 0; j <= kMoreManifolds; ++j) {
            btPersistentManifold* m = all[size_t(j)];
            if (!m) continue;
            int index[MANIFOLD_CACHE_SIZE];
            btVector3 c[MANIFOLD_CACHE_SIZE], f[MANIFOLD_CACHE_SIZE];
            int n = 0;
            for (int i = 0; i < count; ++i) {
                if (owner[i] != j) continue;
                index[n] = i;
                c[n] = onClipped[i];
                f[n++] = onFaced[i];
            }
            if (n == 0) {
                if (m->getNumContacts() > 0) m->clearManifold();
                continue;
            }
            out.setPersistentManifold(m);
            hold(*m, clipped, c, f, n, [&](int i) { add(index[i]); });
        }
        out.setPersistentManifold(mManifold);
    }

    // Makes the manifold hold the `count` new points only. A kept point lying on the clipped body
    // within the breaking threshold of a new one is taken over by it with its impulses (the
    // manifold matches by where points lie on its first body, which may be the face's, and a hull
    // sliding farther than the threshold in a step would get fresh points); the others go. While
    // none is matched the first kept point stays until a new one is in, so the contact never ends.
    template <class Add>
    void hold(btPersistentManifold& m, const btCollisionObject* clipped, const btVector3* onClipped, const btVector3* onFaced, int count,
              Add&& add) {
        const bool clippedFirst = m.getBody0() == clipped;
        const btTransform& tc = clipped->getWorldTransform();
        const btTransform& t0 = m.getBody0()->getWorldTransform();
        const btScalar reach = m.getContactBreakingThreshold();
        int takenBy[MANIFOLD_CACHE_SIZE] = {-1, -1, -1, -1};
        bool any = false;
        for (int i = 0; i < count; ++i) {
            const btVector3 local = tc.invXform(onClipped[i]);
            int nearest = -1;
            btScalar shortest = reach * reach;
            for (int k = 0; k < m.getNumContacts(); ++k) {
                const btManifoldPoint& p = m.getContactPoint(k);
                const btScalar d = ((clippedFirst ? p.m_localPointA : p.m_localPointB) - local).length2();
                if (takenBy[k] < 0 && d < shortest) {
                    shortest = d;
                    nearest = k;
                }
            }
            if (nearest < 0) continue;
            takenBy[nearest] = i;
            any = true;
            // Where the manifold looks for the new point, so it takes this one's place.
            m.getContactPoint(nearest).m_localPointA = t0.invXform(clippedFirst ? onClipped[i] : onFaced[i]);
        }
        // Unmatched kept points go, from the last, so every index still to visit keeps its point.
        for (int k = m.getNumContacts() - 1; k >= (any ? 0 : 1); --k) {
            if (takenBy[k] < 0) m.removeContactPoint(k);
        }
        // The manifold gives a new point the place of the kept one nearest it within its threshold,
        // which reaching ahead spans the body: the four corners a spinning prism came down on became
        // one point, and its turn drove the next corner 0.37 m into the ground. While the bodies may
        // move farther than the threshold points were matched within, a new point no kept one
        // matched is added beside those held.
        const auto addNew = [&](int i) {
            if (!mAhead || std::find(takenBy, takenBy + MANIFOLD_CACHE_SIZE, i) != takenBy + MANIFOLD_CACHE_SIZE) {
                add(i);
                return;
            }
            addPastHidden(m, [](int) { return true; }, [&] { add(i); });
        };
        if (!any && m.getNumContacts() > 0 && count > 0) {
            // Far from every new point, so the first one is added beside it.
            m.getContactPoint(0).m_localPointA.setValue(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
            add(0);
            m.removeContactPoint(0);
            for (int i = 1; i < count; ++i) addNew(i);
            return;
        }
        for (int i = 0; i < count; ++i) addNew(i);
    }
};

}  // namespace

void useHullPairs(btCollisionDispatcher& dispatcher, ContactPairs& pairs) {
    auto& hull = pairs.makers.emplace_back(std::make_unique<PairWithCreate<HullPair, ContactPairs>>(pairs));
    dispatcher.registerCollisionCreateFunc(CONVEX_HULL_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, hull.get());
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, CONVEX_HULL_SHAPE_PROXYTYPE, hull.get());
    dispatcher.registerCollisionCreateFunc(CONVEX_HULL_SHAPE_PROXYTYPE, CONVEX_HULL_SHAPE_PROXYTYPE, hull.get());
}

}  // namespace phys
