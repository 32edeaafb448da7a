/*
 * Triangulates a polygon with holes, given as flat x, y pairs, by cutting off ears and appending
 * point indices to the output in threes. The outer ring becomes a circular linked list, each hole
 * is spliced into it through a bridge, and a work stack then clips ears, falling back to cleaning,
 * curing small crossings and splitting when no ear is left. Larger inputs also thread the nodes in
 * z-order so that an ear test visits only nearby points. Loops count steps against a budget, which
 * stops costly input early. Nodes come from a pool shared by the whole thread, so two
 * triangulations must not overlap on one thread.
 */
#include "earcut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace c2d {
namespace {

// A ring corner. i is the point's index, not its offset in the coordinates, and copies made by a
// split share it. prev and next form the ring; prevZ and nextZ form a null-ended list sorted by z,
// where z 0 means not computed yet. steiner keeps a single-point hole from being filtered out.
struct Node {
    uint32_t i;
    double x, y;
    Node* prev = nullptr;
    Node* next = nullptr;
    int32_t z = 0;
    Node* prevZ = nullptr;
    Node* nextZ = nullptr;
    bool steiner = false;
};

/// A double truncated and wrapped to 32 bits, as the z-order hash of the published algorithm
/// takes its integer coordinates.
int32_t wrapToInt32(double d) {
    if (d > -2147483649.0 && d < 2147483648.0) return int32_t(d);  // truncation, the common case
    if (!std::isfinite(d)) return 0;
    // Reduces modulo 2^32 and lifts negatives into range before the cast, since casting an
    // out-of-range double is undefined. 4294967301 gives 5 and -2147483649 gives 2147483647.
    double t = std::fmod(std::trunc(d), 4294967296.0);
    if (t < 0) t += 4294967296.0;
    return int32_t(uint32_t(t));
}

// Scales a point to the grid and interleaves the bits, x in the even places and y in the odd ones,
// so points close in z tend to be close in the plane. Grid cell (3, 1) spreads to 5 and 1, giving
// 5 | 2 = 7.
int32_t zOrder(double x, double y, double minX, double minY, double invSize) {
    uint32_t ix = uint32_t(wrapToInt32((x - minX) * invSize));
    uint32_t iy = uint32_t(wrapToInt32((y - minY) * invSize));
    ix = (ix | (ix << 8)) & 0x00FF00FFu;
    ix = (ix | (ix << 4)) & 0x0F0F0F0Fu;
    ix = (ix | (ix << 2)) & 0x33333333u;
    ix = (ix | (ix << 1)) & 0x55555555u;
    iy = (iy | (iy << 8)) & 0x00FF00FFu;
    iy = (iy | (iy << 4)) & 0x0F0F0F0Fu;
    iy = (iy | (iy << 2)) & 0x33333333u;
    iy = (iy | (iy << 1)) & 0x55555555u;
    return int32_t(ix | (iy << 1));
}

// Twice the signed area of the corner, negative for a counterclockwise turn with y up: (0,0),
// (1,0), (0,1) gives -1. linkedList winds the outer ring that way, so below a negative value means
// convex, a positive one reflex and 0 collinear.
double area(const Node* p, const Node* q, const Node* r) {
    return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
}

bool equals(const Node* a, const Node* b) { return a->x == b->x && a->y == b->y; }

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Only a bounding box test, so it is valid only when the three points are already known to be
// collinear.
bool onSegment(const Node* p, const Node* q, const Node* r) {
    return q->x <= std::max(p->x, r->x) && q->x >= std::min(p->x, r->x) && q->y <= std::max(p->y, r->y) &&
           q->y >= std::min(p->y, r->y);
}

bool intersects(const Node* p1, const Node* q1, const Node* p2, const Node* q2) {
    const int o1 = sign(area(p1, q1, p2));
    const int o2 = sign(area(p1, q1, q2));
    const int o3 = sign(area(p2, q2, p1));
    const int o4 = sign(area(p2, q2, q1));
    // Each segment has its ends on different sides of the other. The cases below handle collinear
    // points, where touching counts as crossing.
    if (o1 != o2 && o3 != o4) return true;
    if (o1 == 0 && onSegment(p1, p2, q1)) return true;
    if (o2 == 0 && onSegment(p1, q2, q1)) return true;
    if (o3 == 0 && onSegment(p2, p1, q2)) return true;
    if (o4 == 0 && onSegment(p2, q1, q2)) return true;
    return false;
}

// Points on an edge count as inside. The corners must run counterclockwise with y up; in the other
// order an interior point fails the test.
bool pointInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

// Splits and bridges leave copies of a corner at the same place, and one lying on the first corner
// must not block the ear.
bool pointInTriangleExceptFirst(double ax, double ay, double bx, double by, double cx, double cy, double px,
                                double py) {
    return !(ax == px && ay == py) && pointInTriangle(ax, ay, bx, by, cx, cy, px, py);
}

// Whether the line from a towards b starts inside the polygon's corner at a. A convex corner needs
// b on the inner side of both edges, a reflex one of either edge.
bool locallyInside(const Node* a, const Node* b) {
    return area(a->prev, a, a->next) < 0 ? area(a, b, a->next) >= 0 && area(a, a->prev, b) >= 0
                                         : area(a, b, a->prev) < 0 || area(a, a->next, b) < 0;
}

// Even-odd test of the diagonal's midpoint: a ray to one side flips inside at each edge it
// crosses. This rejects diagonals that run outside the ring without crossing it.
bool middleInside(const Node* a, const Node* b, uint64_t& steps) {
    const Node* p = a;
    bool inside = false;
    const double px = (a->x + b->x) / 2, py = (a->y + b->y) / 2;
    do {
        if (((p->y > py) != (p->next->y > py)) && p->next->y != p->y &&
            (px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x))
            inside = !inside;
        p = p->next;
        ++steps;
    } while (p != a);
    return inside;
}

bool intersectsPolygon(const Node* a, const Node* b, uint64_t& steps) {
    const Node* p = a;
    do {
        // Edges that end at a or b are skipped by index rather than by node, so copies of those
        // points are skipped as well.
        if (p->i != a->i && p->next->i != a->i && p->i != b->i && p->next->i != b->i && intersects(p, p->next, a, b))
            return true;
        p = p->next;
        ++steps;
    } while (p != a);
    return false;
}

// Neighbours are refused because the cut would be an existing edge. A normal diagonal must cross
// no edge, lie inside and not be flat at both ends; the last case lets two coincident points be
// joined when both corners are reflex.
bool isValidDiagonal(const Node* a, const Node* b, uint64_t& steps) {
    return a->next->i != b->i && a->prev->i != b->i && !intersectsPolygon(a, b, steps) &&
           ((locallyInside(a, b) && locallyInside(b, a) && middleInside(a, b, steps) &&
             (area(a->prev, a, b->prev) != 0 || area(a, b->prev, b) != 0)) ||
            (equals(a, b) && area(a->prev, a, a->next) > 0 && area(b->prev, b, b->next) > 0));
}

// The removed node keeps its own links, and callers go on reading p->prev or p->next after the
// call.
void removeNode(Node* p) {
    p->next->prev = p->prev;
    p->prev->next = p->next;
    if (p->prevZ) p->prevZ->nextZ = p->nextZ;
    if (p->nextZ) p->nextZ->prevZ = p->prevZ;
}

// Twice the ring's area by the shoelace sum, with j trailing one point behind i and starting at
// the last. It is positive for counterclockwise rings with y up.
double signedArea(const std::vector<double>& data, size_t start, size_t end) {
    double sum = 0;
    if (end <= start) return 0;
    for (size_t i = start, j = end - 2; i < end; i += 2) {
        sum += (data[j] - data[i]) * (data[i + 1] + data[j + 1]);
        j = i;
    }
    return sum;
}

/// Nodes in blocks kept from call to call: addresses stay put while a triangulation runs, and a
/// rebuild allocates nothing once the blocks are there.
class NodePool {
public:
    void reset() { mUsed = 0; }
    Node* make(uint32_t i, double x, double y) {
        const size_t block = mUsed / kBlock, slot = mUsed % kBlock;
        // Growing the vector moves the block pointers, not the nodes, so links between nodes stay
        // valid. With 5000 nodes used, the next one is slot 904 of block 1.
        if (block == mBlocks.size()) mBlocks.push_back(std::make_unique<Node[]>(kBlock));
        ++mUsed;
        Node* n = &mBlocks[block][slot];
        *n = Node{i, x, y};
        return n;
    }

private:
    static constexpr size_t kBlock = 4096;
    std::vector<std::unique_ptr<Node[]>> mBlocks;
    size_t mUsed = 0;
};

thread_local NodePool t_nodes;

class Earcut {
public:
    // Keeps references, so both vectors must outlive the object, and takes over the thread's node
    // pool, which ends the use of nodes from an earlier instance.
    Earcut(const std::vector<double>& data, std::vector<uint32_t>& out)
        : mData(data), mOut(out), mBudget(earcutBudget(data.size() / 2)) {
        t_nodes.reset();
    }

    /// False when the budget ran out before the triangulation finished.
    bool run(const std::vector<uint32_t>& holeStarts) {
        const size_t total = mData.size() & ~size_t(1);
        const bool hasHoles = !holeStarts.empty();
        // The outer ring ends where the first hole starts, clamped to the data.
        const size_t outerLen = hasHoles ? std::min<size_t>(size_t(holeStarts[0]) * 2, total) : total;
        Node* outer = linkedList(0, outerLen, true);
        // One or two nodes enclose no area, so this is a finished triangulation with no triangles.
        if (!outer || outer->next == outer->prev) return true;
        if (hasHoles) outer = eliminateHoles(holeStarts, outer, total);
        // Above 80 points the z-order index pays off; otherwise mInvSize stays 0 and the plain ear
        // test is used. The box comes from the outer ring alone and is scaled to 32767 steps, so a
        // size of 100 gives 327.67 per unit.
        if (total > 80 * 2) {
            mMinX = mData[0];
            mMinY = mData[1];
            double maxX = mMinX, maxY = mMinY;
            for (size_t i = 2; i < outerLen; i += 2) {
                const double x = mData[i], y = mData[i + 1];
                mMinX = std::min(mMinX, x);
                mMinY = std::min(mMinY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
            const double size = std::max(maxX - mMinX, maxY - mMinY);
            mInvSize = size != 0 ? 32767 / size : 0;
        }
        earcutLinked(outer, 0);
        return mSteps <= mBudget;
    }
    uint64_t steps() const { return mSteps; }

private:
    Node* createNode(uint32_t i, double x, double y) { return t_nodes.make(i, x, y); }

    bool spent() const { return mSteps > mBudget; }

    Node* insertNode(uint32_t i, double x, double y, Node* last) {
        Node* p = createNode(i, x, y);
        if (!last) {
            p->prev = p;
            p->next = p;
        } else {
            p->next = last->next;
            p->prev = last;
            last->next->prev = p;
            last->next = p;
        }
        return p;
    }

    // Builds a ring from the numbers in [start, end), walking backwards when needed so that the
    // result has the requested winding whatever the input's. The outer ring and the holes ask for
    // opposite windings, which lets a bridge join them into one consistent ring.
    Node* linkedList(size_t start, size_t end, bool clockwise) {
        Node* last = nullptr;
        if (end <= start) return nullptr;
        if (clockwise == (signedArea(mData, start, end) > 0)) {
            for (size_t i = start; i < end; i += 2) last = insertNode(uint32_t(i / 2), mData[i], mData[i + 1], last);
        } else {
            for (size_t i = end; i > start;) {
                i -= 2;
                last = insertNode(uint32_t(i / 2), mData[i], mData[i + 1], last);
            }
        }
        // Drops a closing point that repeats the first. A single node is its own neighbour, so
        // removing it changes nothing and it survives as a one-point ring.
        if (last && equals(last, last->next)) {
            removeNode(last);
            last = last->next;
        }
        return last;
    }

    // Removes points that repeat their neighbour or lie on a straight line, such as (1,0) between
    // (0,0) and (2,0). Callers must go on with the returned node, because the one they passed in
    // may be gone.
    Node* filterPoints(Node* start, Node* end = nullptr) {
        if (!start) return start;
        if (!end) end = start;
        Node* p = start;
        bool again;
        do {
            ++mSteps;
            again = false;
            if (!p->steiner && (equals(p, p->next) || area(p->prev, p, p->next) == 0)) {
                removeNode(p);
                // Steps back and moves the end there, since a removal can make the previous point
                // collinear in turn.
                p = end = p->prev;
                if (p == p->next) break;
                again = true;
            } else {
                p = p->next;
            }
        } while (again || p != end);
        return end;
    }

    void push(const Node* a, const Node* b, const Node* c) {
        mOut.push_back(a->i);
        mOut.push_back(b->i);
        mOut.push_back(c->i);
    }

    bool isEar(const Node* ear) const {
        const Node *a = ear->prev, *b = ear, *c = ear->next;
        if (area(a, b, c) >= 0) return false;
        const double ax = a->x, bx = b->x, cx = c->x, ay = a->y, by = b->y, cy = c->y;
        const double x0 = std::min({ax, bx, cx}), y0 = std::min({ay, by, cy});
        const double x1 = std::max({ax, bx, cx}), y1 = std::max({ay, by, cy});
        for (const Node* p = c->next; p != a; p = p->next) {
            ++mSteps;
            // The cheap box test comes first. Convex points are passed over: if one lies inside
            // the ear, a reflex or flat one does too.
            if (p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 &&
                pointInTriangleExceptFirst(ax, ay, bx, by, cx, cy, p->x, p->y) && area(p->prev, p, p->next) >= 0)
                return false;
        }
        return true;
    }

    bool isEarHashed(const Node* ear) const {
        const Node *a = ear->prev, *b = ear, *c = ear->next;
        if (area(a, b, c) >= 0) return false;
        const double ax = a->x, bx = b->x, cx = c->x, ay = a->y, by = b->y, cy = c->y;
        const double x0 = std::min({ax, bx, cx}), y0 = std::min({ay, by, cy});
        const double x1 = std::max({ax, bx, cx}), y1 = std::max({ay, by, cy});
        // z grows with both grid coordinates, so the points inside the ear's box have z between
        // those of its two corners, and the search can stop outside that range.
        const int32_t minZ = zOrder(x0, y0, mMinX, mMinY, mInvSize);
        const int32_t maxZ = zOrder(x1, y1, mMinX, mMinY, mInvSize);
        auto blocks = [&](const Node* q) {
            ++mSteps;
            return q->x >= x0 && q->x <= x1 && q->y >= y0 && q->y <= y1 && q != a && q != c &&
                   pointInTriangleExceptFirst(ax, ay, bx, by, cx, cy, q->x, q->y) && area(q->prev, q, q->next) >= 0;
        };
        const Node* p = ear->prevZ;
        const Node* n = ear->nextZ;
        // Looks outwards from the ear in both directions at once, as a blocking point is likely to
        // be near. The two loops after it finish whichever side is left.
        while (p && p->z >= minZ && n && n->z <= maxZ) {
            if (blocks(p)) return false;
            p = p->prevZ;
            if (blocks(n)) return false;
            n = n->nextZ;
        }
        while (p && p->z >= minZ) {
            if (blocks(p)) return false;
            p = p->prevZ;
        }
        while (n && n->z <= maxZ) {
            if (blocks(n)) return false;
            n = n->nextZ;
        }
        return true;
    }

    // Finds places where the edges before and after p->next's edge cross, emits the triangle a, p,
    // b and drops the two points between, joining a to b. The walk then restarts from b, as the
    // change can expose another crossing.
    Node* cureLocalIntersections(Node* start) {
        Node* p = start;
        do {
            ++mSteps;
            Node* a = p->prev;
            Node* b = p->next->next;
            if (!equals(a, b) && intersects(a, p, p->next, b) && locallyInside(a, b) && locallyInside(b, a)) {
                push(a, p, b);
                removeNode(p);
                removeNode(p->next);
                p = start = b;
            }
            p = p->next;
        } while (p != start);
        return filterPoints(p);
    }

    // Links a to b and joins copies of both the other way round. With both nodes in one ring this
    // cuts it in two; with nodes in two rings it merges them, which is how holes are bridged. The
    // returned node is the copy of b.
    Node* splitPolygon(Node* a, Node* b) {
        Node* a2 = createNode(a->i, a->x, a->y);
        Node* b2 = createNode(b->i, b->x, b->y);
        Node* an = a->next;
        Node* bp = b->prev;
        a->next = b;
        b->prev = a;
        a2->next = an;
        an->prev = a2;
        b2->next = a2;
        a2->prev = b2;
        bp->next = b2;
        b2->prev = bp;
        return b2;
    }

    /// Pushes the two halves of the first valid split (the first half on top); false when none.
    bool splitEarcut(Node* start) {
        Node* a = start;
        do {
            for (Node* b = a->next->next; b != a->prev; b = b->next) {
                if (++mSteps > mBudget) return false;
                if (a->i != b->i && isValidDiagonal(a, b, mSteps)) {
                    Node* c = splitPolygon(a, b);
                    // a->next is now b, so the filter checks just the corner at the cut, going
                    // further only if it removes something.
                    a = filterPoints(a, a->next);
                    c = filterPoints(c, c->next);
                    mWork.push_back({c, 0});
                    mWork.push_back({a, 0});
                    return true;
                }
            }
            a = a->next;
        } while (a != start);
        return false;
    }

    // Bottom-up merge sort on the nextZ links, with no allocation. Runs double in length until a
    // round needs a single merge: five nodes take 3, 2 and then 1 merges. Taking p on equal z
    // keeps the sort stable.
    Node* sortLinked(Node* list) {
        int inSize = 1;
        int numMerges;
        do {
            Node* p = list;
            list = nullptr;
            Node* tail = nullptr;
            numMerges = 0;
            while (p) {
                ++numMerges;
                Node* q = p;
                int pSize = 0;
                for (int i = 0; i < inSize; ++i) {
                    ++pSize;
                    q = q->nextZ;
                    if (!q) break;
                }
                int qSize = inSize;
                while (pSize > 0 || (qSize > 0 && q)) {
                    ++mSteps;
                    Node* e;
                    if (pSize != 0 && (qSize == 0 || !q || p->z <= q->z)) {
                        e = p;
                        p = p->nextZ;
                        --pSize;
                    } else {
                        e = q;
                        q = q->nextZ;
                        --qSize;
                    }
                    if (tail) tail->nextZ = e;
                    else list = e;
                    e->prevZ = tail;
                    tail = e;
                }
                p = q;
            }
            tail->nextZ = nullptr;
            inSize *= 2;
        } while (numMerges > 1);
        return list;
    }

    void indexCurve(Node* start) {
        Node* p = start;
        do {
            ++mSteps;
            if (p->z == 0) p->z = zOrder(p->x, p->y, mMinX, mMinY, mInvSize);
            p->prevZ = p->prev;
            p->nextZ = p->next;
            p = p->next;
        } while (p != start);
        // The copied links form a circle; cutting it before the start gives the null-ended list
        // that sortLinked expects. The sorted head is not kept, because isEarHashed starts from
        // the ear's own links.
        p->prevZ->nextZ = nullptr;
        p->prevZ = nullptr;
        sortLinked(p);
    }

    // The published algorithm recurses (passes 1 and 2, then both halves of a split); the work
    // stack keeps its order without deep native recursion on hostile outlines.
    void earcutLinked(Node* first, int firstPass) {
        mWork.push_back({first, firstPass});
        while (!mWork.empty()) {
            if (spent()) return;
            auto [ear, pass] = mWork.back();
            mWork.pop_back();
            if (!ear) continue;
            // Only pass 0 builds the index; removeNode keeps it current, so passes 1 and 2 can
            // reuse it.
            if (!pass && mInvSize != 0) indexCurve(ear);
            Node* stop = ear;
            while (ear->prev != ear->next) {
                if (spent()) return;
                Node* prev = ear->prev;
                Node* next = ear->next;
                if (mInvSize != 0 ? isEarHashed(ear) : isEar(ear)) {
                    push(prev, ear, next);
                    removeNode(ear);
                    // Moves two corners on, so that cuts spread round the ring instead of fanning
                    // out from prev. Resetting stop allows a full lap after each cut. A square 0,
                    // 1, 2, 3 starts at 3 and gives 2 3 0, then 0 1 2.
                    ear = next->next;
                    stop = next->next;
                    continue;
                }
                ear = next;
                // A full lap found no ear, so the next remedy is tried: filtering, then curing
                // crossings, then a split whose halves start again at pass 0.
                if (ear == stop) {
                    if (pass == 0) mWork.push_back({filterPoints(ear), 1});
                    else if (pass == 1) mWork.push_back({cureLocalIntersections(filterPoints(ear)), 2});
                    else splitEarcut(ear);
                    break;
                }
            }
        }
    }

    static Node* getLeftmost(Node* start) {
        Node* p = start;
        Node* leftmost = start;
        do {
            if (p->x < leftmost->x || (p->x == leftmost->x && p->y < leftmost->y)) leftmost = p;
            p = p->next;
        } while (p != start);
        return leftmost;
    }

    static bool sectorContainsSector(const Node* m, const Node* p) {
        return area(m->prev, m, p->prev) < 0 && area(p->next, m, m->next) < 0;
    }

    Node* findHoleBridge(Node* hole, Node* outer) {
        Node* p = outer;
        const double hx = hole->x, hy = hole->y;
        double qx = -std::numeric_limits<double>::infinity();
        Node* m = nullptr;
        if (equals(hole, p)) return p;
        do {
            ++mSteps;
            if (equals(hole, p->next)) return p->next;
            // Casts a ray to the left of the hole point. Only edges going down are considered, as
            // these have the inside on their right, and the nearest crossing wins. For the edge
            // (0,4) to (0,0) and a hole at (3,1), qx is 0.
            if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
                const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
                if (x <= hx && x > qx) {
                    qx = x;
                    m = p->x < p->next->x ? p : p->next;
                    if (x == hx) return m;
                }
            }
            p = p->next;
        } while (p != outer);
        if (!m) return nullptr;
        Node* stop = m;
        const double mx = m->x, my = m->y;
        double tanMin = std::numeric_limits<double>::infinity();
        p = m;
        do {
            ++mSteps;
            // Ring points in the triangle between the hole, the crossing and m could block the
            // bridge. The one at the smallest angle to the ray replaces m, and ties go to the
            // larger x.
            if (hx >= p->x && p->x >= mx && hx != p->x &&
                pointInTriangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y)) {
                const double tan = std::fabs(hy - p->y) / (hx - p->x);
                if (locallyInside(p, hole) &&
                    (tan < tanMin || (tan == tanMin && (p->x > m->x || (p->x == m->x && sectorContainsSector(m, p)))))) {
                    m = p;
                    tanMin = tan;
                }
            }
            p = p->next;
        } while (p != stop);
        return m;
    }

    Node* eliminateHole(Node* hole, Node* outer) {
        Node* bridge = findHoleBridge(hole, outer);
        // Without an edge to the left there is no bridge, and the ring is returned without the
        // hole.
        if (!bridge) return outer;
        Node* bridgeReverse = splitPolygon(bridge, hole);
        filterPoints(bridgeReverse, bridgeReverse->next);
        return filterPoints(bridge, bridge->next);
    }

    Node* eliminateHoles(const std::vector<uint32_t>& holeStarts, Node* outer, size_t total) {
        std::vector<Node*> queue;
        for (size_t i = 0; i < holeStarts.size(); ++i) {
            const size_t start = std::min<size_t>(size_t(holeStarts[i]) * 2, total);
            const size_t end = i + 1 < holeStarts.size() ? std::min<size_t>(size_t(holeStarts[i + 1]) * 2, total) : total;
            Node* list = linkedList(start, end, false);
            if (!list) continue;
            if (list == list->next) list->steiner = true;
            queue.push_back(getLeftmost(list));
        }
        // x, then y, then the slope of the next edge; an undefined slope compares equal.
        std::stable_sort(queue.begin(), queue.end(), [](const Node* a, const Node* b) {
            double r = a->x - b->x;
            if (r == 0) {
                r = a->y - b->y;
                if (r == 0) {
                    const double sa = (a->next->y - a->y) / (a->next->x - a->x);
                    const double sb = (b->next->y - b->y) / (b->next->x - b->x);
                    r = sa - sb;
                }
            }
            return r < 0;
        });
        // Holes are merged from left to right, so a bridge, which looks to the left, can also land
        // on a hole already joined to the ring.
        for (Node* h : queue) {
            if (spent()) break;
            outer = eliminateHole(h, outer);
        }
        return outer;
    }

    const std::vector<double>& mData;
    std::vector<uint32_t>& mOut;
    struct Work {
        Node* ear;
        int pass;
    };
    std::vector<Work> mWork;
    double mMinX = 0, mMinY = 0, mInvSize = 0;
    // Inner-loop steps (points visited by ear tests, filtering, splits, sorting and bridging).
    mutable uint64_t mSteps = 0;
    const uint64_t mBudget;
};

}  // namespace

uint64_t earcutBudget(size_t points) {
    // The smallest power of two that reaches the point count, at least 1, so the allowance grows
    // as n log n: 1000 points give 10, since 2^10 is 1024.
    uint64_t log2 = 1;
    while ((uint64_t(1) << log2) < points) ++log2;
    return kEarcutBaseSteps + kEarcutStepsPerPoint * uint64_t(points) * log2;
}

// Appends to out without clearing it. On false the triangles found so far remain there, and steps,
// if given, is set in either case.
bool earcut(const std::vector<double>& coords, const std::vector<uint32_t>& holeStarts, std::vector<uint32_t>& out,
            uint64_t* steps) {
    Earcut e(coords, out);
    const bool done = e.run(holeStarts);
    if (steps) *steps = e.steps();
    return done;
}

}  // namespace c2d
