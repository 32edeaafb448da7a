// Capsule characters moved by our own mover on the library's distance queries: contact planes
// from the capsule's closest points, an iterative plane solver, a conservative cast, a ground
// probe, and the one-way rules for all of them.
#include "internal.h"

#include <algorithm>
#include <cfloat>

namespace p2d {

namespace {

// Upper limit on the contact planes gathered in one pass; characterPass sizes its array with it,
// and collidePlanes ignores further shapes once that many are stored.
constexpr int kMaxPlanes = 8;
/// Shapes this close (beyond touching) already give a plane, so a resting character keeps its.
constexpr float kPlaneMargin = 2.0f * b2_linearSlop;

// Null when the character has no live proxy; accepts then excludes nothing on that account.
const b2Body* proxyOf(const Char& c) {
    const Body* b = liveBody(c.proxyBody);
    return b ? b->body : nullptr;
}

// Both sides must agree: each one's category has to meet the other's mask. The character's own
// proxy is left out, or the capsule would collide with itself.
bool accepts(const Char& c, const b2Fixture* f, const b2Body* proxy) {
    const ShapeRec* s = recOf(f);
    if (!s || f->IsSensor() || f->GetBody() == proxy) return false;
    return (c.category & s->mask) != 0 && (s->category & c.mask) != 0;
}

// Needs at least one vertex, since verts[0] seeds both corners.
b2AABB boxAround(const b2Vec2* verts, int count, float r) {
    b2AABB box;
    box.lowerBound = box.upperBound = verts[0];
    for (int i = 1; i < count; ++i) {
        box.lowerBound = b2Min(box.lowerBound, verts[i]);
        box.upperBound = b2Max(box.upperBound, verts[i]);
    }
    box.lowerBound -= b2Vec2(r, r);
    box.upperBound += b2Vec2(r, r);
    return box;
}

// The normal points from the fixture toward the moving shape. It stays (0, 1) when no direction
// could be measured.
struct Cast {
    bool hit = false;
    bool initial = false;  // already touching where the cast starts
    float fraction = 1;
    b2Vec2 normal{0, 1};
};

/// Conservative advancement of a convex point set of radius r along delta toward one fixture
/// child (metres). Along a straight translation the distance is convex, so each step to where
/// the tangent reaches the target stays short of the contact.
Cast castOne(const b2Fixture* f, int32 child, const b2Vec2* verts, int count, float r, b2Vec2 delta) {
    Cast out;
    float t = 0;
    // Room for two points, so count may be 1 (the probe's circle) or 2 (a capsule's segment).
    b2Vec2 moved[2];
    for (int iter = 0; iter < 30; ++iter) {
        for (int i = 0; i < count; ++i) moved[i] = verts[i] + t * delta;
        const Closest cl = closestTo(f, child, moved, count);
        const float sep = cl.distance - (r + cl.radius);
        // With the cores practically touching there is no direction to divide out. On the first
        // step this is reported as initial without a hit, later as a hit with the default normal.
        if (cl.distance < 10.0f * b2_epsilon) {
            out.initial = iter == 0;
            out.hit = iter != 0;
            out.fraction = t;
            return out;
        }
        const b2Vec2 n = (1.0f / cl.distance) * (cl.onOther - cl.onShape);
        // The first step uses the wider limit of half a slop, so a shape resting against the
        // fixture counts as initial. Later steps need a quarter slop, which a step aimed at an
        // eighth can reach.
        if ((iter == 0 && sep < 0.5f * b2_linearSlop) || sep < 0.25f * b2_linearSlop) {
            out.initial = iter == 0;
            out.hit = true;
            out.fraction = t;
            out.normal = n;
            return out;
        }
        // Distance closed per unit of t. Zero or less means sliding along or moving away, and as
        // the distance is convex the shapes won't approach later either.
        const float rate = -b2Dot(n, delta);
        if (rate <= 0) return out;
        // With delta (0, -2), normal (0, 1) and a separation of 1 m, rate is 2 and t grows to just
        // under 0.5. Separation is at least a quarter slop here, so t always advances.
        t += (sep - 0.125f * b2_linearSlop) / rate;
        if (t >= 1) return out;
    }
    // Out of steps while still closing in: the t reached so far is taken as the hit, with the
    // default normal.
    out.hit = true;
    out.fraction = t;
    return out;
}

/// The fixture children a character's move may meet, gathered by one tree query over a box that
/// covers the whole move; the mover's queries inside that box read the list instead of the tree.
struct Nearby {
    struct Item {
        b2Fixture* fixture;
        int32 child;
    };
    b2AABB box;
    bool valid = false;
    std::vector<Item> items;
};
// Shared by the queries of one characterPass. It holds raw fixture pointers already filtered for
// one character, so it must not stay valid once that pass ends.
Nearby g_nearby;

// The filter runs here and is not repeated when the list is read, so the character's category,
// mask and proxy must not change while the list is valid.
void gatherNearby(const Char& c, const b2AABB& box) {
    const b2Body* proxy = proxyOf(c);
    g_nearby.items.clear();
    g_nearby.box = box;
    g_nearby.valid = true;
    queryProxies(box, [&](b2Fixture* f, int32 child) {
        if (accepts(c, f, proxy)) g_nearby.items.push_back({f, child});
        return true;
    });
}

/// Calls fn(fixture, child) for the accepted fixture children whose boxes overlap box.
template <typename Fn>
void forNearby(const Char& c, const b2AABB& box, Fn&& fn) {
    // The list serves only boxes it fully covers. If the solver pushes the capsule outside the
    // gathered box, the tree is asked instead, so a box guessed too small costs time and not
    // contacts.
    if (g_nearby.valid && g_nearby.box.Contains(box)) {
        for (const Nearby::Item& it : g_nearby.items)
            if (b2TestOverlap(it.fixture->GetAABB(it.child), box)) fn(it.fixture, it.child);
        return;
    }
    const b2Body* proxy = proxyOf(c);
    queryProxies(box, [&](b2Fixture* f, int32 child) {
        if (accepts(c, f, proxy)) fn(f, child);
        return true;
    });
}

// Fills planes with the surfaces near the capsule segment a-b and returns their number. Normals
// point toward the capsule; everything is in metres.
int collidePlanes(Char& c, b2Vec2 a, b2Vec2 b, float r, Plane* planes) {
    const b2Vec2 verts[2] = {a, b};
    int count = 0;
    forNearby(c, boxAround(verts, 2, r + kPlaneMargin), [&](b2Fixture* f, int32 child) {
        if (count >= kMaxPlanes) return;
        const Closest cl = closestTo(f, child, verts, 2);
        const float total = r + cl.radius;
        // Touching cores give no usable normal, so such a shape yields no plane.
        if (cl.distance >= total + kPlaneMargin || cl.distance < 10.0f * b2_epsilon) return;
        const b2Vec2 n = (1.0f / cl.distance) * (cl.onOther - cl.onShape);
        const int32_t entity = recOf(f)->entity;
        if (const OneWay* o = oneWayOf(entity)) {
            // A one-way surface counts only when its normal lies within the allowed angle of its
            // direction. With direction (0, 1) and minCos 0.5, a top contact of normal (0, 1)
            // gives 1 and is kept, while a side contact of normal (1, 0) gives 0 and is skipped.
            if (entity == c.dropThrough || o->minCos > n.x * o->dirX + n.y * o->dirY) return;
            // A character already moving along the one-way direction faster than 1 unit per second
            // gets no plane, so it can pass through on its way up.
            if (c.velX * o->dirX + c.vertVel * o->dirY > 1.0f) return;
        }
        // The offset is the overlap depth, negative while a gap remains: a total radius of 0.5 at
        // distance 0.48 gives 0.02.
        planes[count++] = Plane{n, total - cl.distance, 0, entity};
    });
    return count;
}

// Finds a move close to target that respects the planes, by correcting for one plane after another
// until a round changes almost nothing. Without planes the target comes back unchanged. The push
// left in each plane is read afterwards by clipVector.
b2Vec2 solvePlanes(b2Vec2 target, Plane* planes, int count) {
    for (int i = 0; i < count; ++i) planes[i].push = 0;
    b2Vec2 delta = target;
    for (int iter = 0; iter < 20; ++iter) {
        float total = 0;
        for (int i = 0; i < count; ++i) {
            Plane& p = planes[i];
            // Zero separation leaves one slop of overlap, which keeps a resting contact alive. For
            // a floor with offset 0.02, slop 0.005 and a target of (0, -0.1), separation is
            // -0.115, the push is 0.115 and delta.y ends at 0.015.
            const float separation = b2Dot(p.normal, delta) - p.offset + b2_linearSlop;
            const float before = p.push;
            // The accumulated push is clamped, not the single correction, so a later round can
            // take back what an earlier one overdid, yet a plane never pulls.
            p.push = std::max(0.0f, p.push - separation);
            const float push = p.push - before;
            delta += push * p.normal;
            total += std::fabs(push);
        }
        if (total < b2_linearSlop) break;
    }
    return delta;
}

// Must run on planes solvePlanes has just worked on: those with zero push did not resist the move
// and leave the velocity alone. Only the part heading into a plane is removed, so (3, -4) against
// a floor of normal (0, 1) becomes (3, 0).
b2Vec2 clipVector(b2Vec2 v, const Plane* planes, int count) {
    for (int i = 0; i < count; ++i) {
        if (planes[i].push == 0) continue;
        v -= std::min(0.0f, b2Dot(v, planes[i].normal)) * planes[i].normal;
    }
    return v;
}

// Returns the share of delta the capsule can travel before the first new contact, 1 when nothing
// is in the way.
float castMover(const Char& c, b2Vec2 a, b2Vec2 b, float r, b2Vec2 delta) {
    const b2Vec2 verts[4] = {a, b, a + delta, b + delta};
    const b2Vec2 seg[2] = {a, b};
    float fraction = 1;
    forNearby(c, boxAround(verts, 4, r + b2_linearSlop), [&](b2Fixture* f, int32 child) {
        const Cast hit = castOne(f, child, seg, 2, r, delta);
        // Shapes touched where the move starts are the planes' business.
        if (hit.hit && !hit.initial) fraction = std::min(fraction, hit.fraction);
    });
    return fraction;
}

/// How far up the ground probe starts at least, above the capsule's lowest point (metres). A
/// resting capsule sinks up to one linear slop into its floor (the plane solver's target), and a
/// probe starting closer than half a slop to a shape counts as starting inside it; the probe's own
/// margin of 0.05 x radius covers that only from a radius of 0.15 m up.
constexpr float kProbeClearance = 2.0f * b2_linearSlop;

struct Ground {
    bool found = false;
    float drop = 0;  // how far the probe travels down to the hit (metres); below 0 above its start
    b2Vec2 normal{0, 1};
    int32_t entity = 0;
};

/// Casts a circle of radius r from center down by length, started lift higher (and cast as much
/// further), so a floor the capsule rests in is found from above instead of from inside.
Ground probeGround(const Char& c, b2Vec2 center, float r, float length, float lift) {
    const b2Vec2 start = center + b2Vec2(0, lift);
    // Lengthened by the lift, so the probe ends at the same depth whatever height it starts from.
    const b2Vec2 delta(0, -(length + lift));
    const b2Vec2 verts[2] = {start, start + delta};
    Ground g;
    forNearby(c, boxAround(verts, 2, r + b2_linearSlop), [&](b2Fixture* f, int32 child) {
        const Cast hit = castOne(f, child, &start, 1, r, delta);
        // A probe that starts inside a shape (falling through a one-way floor) finds no ground there.
        if (!hit.hit || hit.initial) return;
        const int32_t entity = recOf(f)->entity;
        if (const OneWay* o = oneWayOf(entity))
            if (o->minCos > hit.normal.x * o->dirX + hit.normal.y * o->dirY) return;
        // Measured from the unlifted centre: a length of 0.3, a lift of 0.01 and a fraction of 0.5
        // give 0.155 - 0.01 = 0.145. The smallest drop wins.
        const float drop = hit.fraction * (length + lift) - lift;
        if (!g.found || drop < g.drop) g = Ground{true, drop, hit.normal, entity};
    });
    return g;
}

}  // namespace

// Advances one character by one fixed step: ride the ground, form the velocity, slide toward the
// target, clip the velocity, probe for ground, then move the proxy. Positions and velocities are
// in world units and are divided by ppm for the library's metres.
void characterPass(Char& c, int32_t, b2Vec2 g) {
    World& w = W();
    const float ppm = w.ppm;
    const float dt = kStep;
    // The getter derives its velocity from this pair, so the old position has to be kept before
    // anything moves it.
    c.prevPos = c.currPos;
    const float s = c.gravityScale;
    b2Vec2 v;
    if (s != 0) {
        // Carries the character along with the ground found in the previous step. This comes
        // before the target is computed, so the character's own motion is added on top.
        if (c.groundEntity != 0) {
            const auto it = w.movingByEntity.find(c.groundEntity);
            if (it != w.movingByEntity.end()) {
                const Body& b = w.bodies[size_t(it->second)];
                c.position += ppm * (b.currPos - b.prevPos);
            }
        }
        const float vx = c.moveActive ? c.moveX : c.velX;
        // On walkable ground the downward speed is dropped, so gravity does not build up from step
        // to step. The one step of gravity added next still presses the capsule onto the floor.
        const float vy = c.groundState == 0 && c.vertVel < 0 ? 0.0f : c.vertVel;
        v = b2Vec2(vx, vy) + (s * dt) * g;
        c.vertVel = v.y;
    } else {
        v = c.freeMoveActive ? b2Vec2(c.moveX, c.moveY) : b2Vec2(c.velX, c.velY);
    }
    const b2Vec2 target = c.position + dt * v;
    // One percent of the radius, but at least 0.01 units; a pass that moves less than this ends
    // the loop.
    const float tolerance = c.radius > 1 ? 0.01f * c.radius : 0.01f;
    const float r = c.radius / ppm;
    {
        // One tree query for the whole move, the ground probe below it included.
        const b2Vec2 a = (1.0f / ppm) * (c.center1 + c.position), b = (1.0f / ppm) * (c.center2 + c.position);
        const b2Vec2 d = (1.0f / ppm) * (target - c.position);
        const b2Vec2 verts[4] = {a, b, a + d, b + d};
        // The probe reaches 0.6 r down with a circle of 0.95 r, so 1.55 r below the lower centre.
        // The slops on top cover its lift and query margin.
        gatherNearby(c, boxAround(verts, 4, 1.6f * r + kPlaneMargin + 4 * b2_linearSlop));
    }
    Plane planes[kMaxPlanes];
    int count = 0;
    // The target stays fixed while each pass solves for the remaining way. When the cast stops the
    // capsule at a new surface, the next pass gets a plane for it and slides along.
    for (int pass = 0; pass < 5; ++pass) {
        const b2Vec2 a = (1.0f / ppm) * (c.center1 + c.position), b = (1.0f / ppm) * (c.center2 + c.position);
        count = collidePlanes(c, a, b, r, planes);
        const b2Vec2 delta = solvePlanes((1.0f / ppm) * (target - c.position), planes, count);
        const float f = castMover(c, a, b, r, delta);
        const b2Vec2 moved = (f * ppm) * delta;
        c.position += moved;
        if (tolerance * tolerance > moved.LengthSquared()) break;
    }
    // Uses the planes and pushes of the last pass. A commanded moveX is not touched, so pushing
    // against a wall does not cancel the command.
    const b2Vec2 clipped = clipVector(v, planes, count);
    c.vertVel = clipped.y;
    if (!c.moveActive && !c.freeMoveActive) c.velX = clipped.x;
    if (s == 0 && !c.freeMoveActive) c.velY = clipped.y;
    // Reports the last pass's planes, near ones that did not push included. The two lists share
    // their indices.
    c.hitEntities.clear();
    c.hitNormals.clear();
    for (int i = 0; i < count; ++i) {
        c.hitEntities.push_back(planes[i].entity);
        c.hitNormals.push_back(planes[i].normal);
    }
    if (s != 0) {
        const float length = 0.6f * c.radius;
        const b2Vec2 low = c.center2.y < c.center1.y ? c.center2 : c.center1;
        // With a slop of 0.005 m, a radius of 0.1 m needs a lift of 0.005 m, and from 0.2 m up
        // none is needed.
        const float lift = std::max(0.0f, kProbeClearance - 0.05f * r);
        const Ground ground = probeGround(c, (1.0f / ppm) * (low + c.position), 0.95f * r, length / ppm, lift);
        // A character rising faster than 1 unit per second counts as airborne even with a floor in
        // reach; otherwise the snap below could cancel a jump.
        if (c.vertVel > 1 || !ground.found) {
            c.groundState = 2;
            c.groundEntity = 0;
            c.groundNormal = b2Vec2(0, 1);
        } else {
            c.groundNormal = ground.normal;
            c.groundEntity = ground.entity;
            // State 0 is walkable ground, 1 is ground too steep and 2 is airborne. With a limit of
            // 45 degrees (cosine about 0.707), a 60 degree slope has normal.y 0.5 and gives 1.
            c.groundState = ground.normal.y < c.maxSlopeCos ? 1 : 0;
            if (c.groundState == 0 && c.vertVel <= 0) {
                // The probe circle is 0.05 x radius smaller than the capsule, so on a flat floor
                // that much drop means contact. With radius 20, ppm 100 and a drop of 0.03 m, the
                // gap is 3 - 1 = 2 units. Only a positive gap is closed, which keeps the character
                // on the floor when walking downhill.
                const float gap = ppm * ground.drop - 0.050000012f * c.radius;
                if (gap > 0) {
                    c.position.y -= gap;
                    c.vertVel = 0;
                }
            }
        }
    } else {
        c.groundState = 2;
        c.groundEntity = 0;
        c.groundNormal = b2Vec2(0, 1);
    }
    // Ends the list's use before the proxy moves; another character's query must not read fixtures
    // filtered for this one.
    g_nearby.valid = false;
    if (Body* proxy = liveBody(c.proxyBody)) {
        const b2Vec2 p = (1.0f / ppm) * c.position;
        proxy->body->SetTransform(p, 0);
        proxy->prevPos = proxy->currPos = p;
    }
    c.currPos = c.position;
}

// The caller must pass a live handle: destroying one twice would put it on the free list twice and
// give two characters the same slot.
void destroyCharacter(int32_t ch) {
    World& w = W();
    Char& c = w.chars[size_t(ch)];
    if (liveBody(c.proxyBody)) removeBody(c.proxyBody);
    c.alive = false;
    c.proxyBody = 0;
    w.freeChars.push_back(ch);
}

}  // namespace p2d

using namespace p2d;

// Returns the new handle, or 0 when the entity or an argument is refused.
int32_t p2dCharacterCreate(int32_t entity, float x1, float y1, float x2, float y2, float radius,
                           float maxSlopeDegrees, uint32_t category, uint32_t mask, float x, float y) {
    const char* what = "characterCreate";
    if (entity <= 0) return 0;
    World& w = W();
    if (w.world && !worldUsable(what)) return 0;
    if (!coord(x) || !coord(y) || !finite(maxSlopeDegrees)) {
        refuse(what, "position or slope is not finite");
        return 0;
    }
    if (!capsuleArgs(what, x1, y1, x2, y2, radius)) return 0;
    ensureWorld();
    // Slot 0 is filled with a dummy, so no character gets handle 0, which means failure.
    if (w.chars.empty()) w.chars.emplace_back();
    int32_t handle;
    if (!w.freeChars.empty()) {
        handle = w.freeChars.back();
        w.freeChars.pop_back();
    } else {
        handle = int32_t(w.chars.size());
        w.chars.emplace_back();
    }
    Char& c = w.chars[size_t(handle)];
    // A reused slot still holds its former character's state, so the whole record is reset.
    c = Char{};
    c.entity = entity;
    c.alive = true;
    c.center1 = b2Vec2(x1, y1);
    c.center2 = b2Vec2(x2, y2);
    c.radius = radius;
    c.maxSlopeCos = std::cos(maxSlopeDegrees * kDegToRad);
    c.category = bits(category);
    c.mask = bits(mask);
    c.position = c.prevPos = c.currPos = b2Vec2(x, y);
    const int32_t proxy = p2dCreateBody(entity, 1, x, y, 0);
    // The body table may have grown: look the character up again.
    Char& cc = w.chars[size_t(handle)];
    cc.proxyBody = proxy;
    if (Body* b = liveBody(proxy)) {
        addProxyCapsule(proxy, (1.0f / w.ppm) * cc.center1, (1.0f / w.ppm) * cc.center2, radius / w.ppm);
        // Looked up again after the shape was added, instead of trusting the earlier pointer.
        b = liveBody(proxy);
        b->moving = false;
    }
    return handle;
}

void p2dCharacterDestroy(int32_t ch) {
    if (!liveChar(ch) || !worldUsable("characterDestroy")) return;
    destroyCharacter(ch);
}

namespace {

// Common guard of the setters: a dead handle is ignored silently, a bad value is reported. All
// values are checked before the caller writes a field, so a refused call changes nothing.
Char* charFor(int32_t ch, const char* what, std::initializer_list<float> values) {
    Char* c = liveChar(ch);
    if (!c) return nullptr;
    for (float v : values)
        if (!coord(v)) {
            refuse(what, "a value is not finite");
            return nullptr;
        }
    return c;
}

}  // namespace

// The command persists over steps until p2dCharacterSetVelocity clears it.
void p2dCharacterMove(int32_t ch, float vx) {
    if (Char* c = charFor(ch, "characterMove", {vx})) {
        c->moveX = vx;
        c->moveActive = true;
        c->velX = 0;
    }
}

// The pair drives the character only while its gravity scale is 0; with gravity on, characterPass
// does not read moveY.
void p2dCharacterMoveFree(int32_t ch, float vx, float vy) {
    if (Char* c = charFor(ch, "characterMoveFree", {vx, vy})) {
        c->moveX = vx;
        c->moveY = vy;
        c->freeMoveActive = true;
        c->velX = c->velY = 0;
    }
}

// Sets both fields because characterPass reads vertVel with gravity and velY without it.
void p2dCharacterSetVerticalVelocity(int32_t ch, float vy) {
    if (Char* c = charFor(ch, "characterSetVerticalVelocity", {vy})) c->vertVel = c->velY = vy;
}

void p2dCharacterSetVelocity(int32_t ch, float vx, float vy) {
    if (Char* c = charFor(ch, "characterSetVelocity", {vx, vy})) {
        c->velX = vx;
        c->velY = c->vertVel = vy;
        c->moveActive = c->freeMoveActive = false;
    }
}

// Zero also switches characterPass to its gravity-free branch, which has no ground probe or
// riding.
void p2dCharacterSetGravityScale(int32_t ch, float scale) {
    if (Char* c = charFor(ch, "characterSetGravityScale", {scale})) c->gravityScale = scale;
}

void p2dCharacterSetMaxSlope(int32_t ch, float degrees) {
    if (Char* c = charFor(ch, "characterSetMaxSlope", {degrees})) c->maxSlopeCos = std::cos(degrees * kDegToRad);
}

void p2dCharacterSetFilter(int32_t ch, uint32_t category, uint32_t mask) {
    if (Char* c = liveChar(ch)) {
        c->category = bits(category);
        c->mask = bits(mask);
    }
}

void p2dCharacterSetDropThrough(int32_t ch, int32_t entity) {
    if (Char* c = liveChar(ch)) c->dropThrough = entity;
}

// Swaps the capsule if the new one fits, returning 1, or changes nothing and returns 0. With the
// lower centre at -10 and radius 10, a new one at -5 and radius 5 shifts the position by -10, so
// the bottom stays at 20 below the old position.
int32_t p2dCharacterSetCapsule(int32_t ch, float x1, float y1, float x2, float y2, float radius) {
    const char* what = "characterSetCapsule";
    Char* c = liveChar(ch);
    if (!c || !worldUsable(what) || !capsuleArgs(what, x1, y1, x2, y2, radius)) return 0;
    World& w = W();
    const float ppm = w.ppm;
    // The lowest point of the capsule stays where it is.
    const b2Vec2 pos(c->position.x,
                     c->position.y + (std::min(c->center1.y, c->center2.y) - c->radius) - (std::min(y1, y2) - radius));
    if (!coord(pos.y)) {
        refuse(what, "the new position is out of range");
        return 0;
    }
    const float rm = radius / ppm;
    // Tested slightly smaller, so floors and walls merely touched don't block. A radius of 0.1 m
    // with a slop of 0.005 m is tested at 0.09 m; small capsules keep at least half their radius.
    const float testR = std::max(0.5f * rm, rm - 2.0f * b2_linearSlop);
    const b2Vec2 seg[2] = {(1.0f / ppm) * (b2Vec2(x1, y1) + pos), (1.0f / ppm) * (b2Vec2(x2, y2) + pos)};
    int32_t found[4];
    int nFound = 0;
    bool blocked = false;
    queryProxies(boxAround(seg, 2, testR), [&](b2Fixture* f, int32 child) {
        const ShapeRec* s = recOf(f);
        if (!s || f->IsSensor() || s->entity == 0) return true;
        if ((c->category & s->mask) == 0 || (s->category & c->mask) == 0) return true;
        // Each entity is recorded once, so further shapes of one already found need no distance
        // query.
        if (std::find(found, found + nFound, s->entity) != found + nFound) return true;
        const Closest cl = closestTo(f, child, seg, 2);
        if (cl.distance >= cl.radius + testR) return true;
        found[nFound++] = s->entity;
        // Overlapping the character's own entity, its proxy included, is expected and does not
        // block.
        if (s->entity != c->entity) blocked = true;
        return nFound < 4 && !blocked;
    });
    if (blocked) return 0;
    c->center1 = b2Vec2(x1, y1);
    c->center2 = b2Vec2(x2, y2);
    c->radius = radius;
    // All three are set together, so the change of position does not show up as velocity.
    c->position = c->prevPos = c->currPos = pos;
    if (liveBody(c->proxyBody)) {
        const int32_t proxy = c->proxyBody;
        p2dClearShapes(proxy);
        addProxyCapsule(proxy, (1.0f / ppm) * c->center1, (1.0f / ppm) * c->center2, rm);
        Body* b = liveBody(proxy);
        b->body->SetTransform((1.0f / ppm) * pos, 0);
        b->prevPos = b->currPos = (1.0f / ppm) * pos;
    }
    return 1;
}

int32_t p2dCharacterEntity(int32_t ch) {
    const Char* c = liveChar(ch);
    return c ? c->entity : 0;
}

// Teleports without a collision test, clearing velocities and ground. Active move commands stay in
// force.
void p2dCharacterSetPosition(int32_t ch, float x, float y) {
    Char* c = liveChar(ch);
    if (!c || !worldUsable("characterSetFromEntity")) return;
    if (!coord(x) || !coord(y)) return refuse("characterSetFromEntity", "the entity's position is not finite");
    c->position = c->prevPos = c->currPos = b2Vec2(x, y);
    c->velX = c->velY = c->vertVel = 0;
    c->groundState = 2;
    c->groundEntity = 0;
    if (Body* b = liveBody(c->proxyBody)) {
        const b2Vec2 p = (1.0f / W().ppm) * c->position;
        b->body->SetTransform(p, 0);
        b->prevPos = b->currPos = p;
    }
}

// out8 needs room for eight floats. A dead handle reads as airborne with an upward normal, and the
// last slot stays 0.
void p2dCharacterGetState(int32_t ch, float* out8) {
    std::fill(out8, out8 + 8, 0.0f);
    const Char* c = liveChar(ch);
    if (!c) {
        out8[2] = 2;
        out8[4] = 1;
        return;
    }
    // The velocity is the real displacement of the last step, including ground riding and the snap
    // to the floor.
    out8[0] = (c->currPos.x - c->prevPos.x) / kStep;
    out8[1] = (c->currPos.y - c->prevPos.y) / kStep;
    out8[2] = float(c->groundState);
    out8[3] = c->groundNormal.x;
    out8[4] = c->groundNormal.y;
    out8[5] = float(c->groundEntity);
    out8[6] = float(c->hitEntities.size());
}

// Writes triples of entity, normal x and normal y, so out needs three floats for each entry
// requested, up to 16 entries.
int32_t p2dCharacterGetCollisions(int32_t ch, float* out, int32_t maxCount) {
    const Char* c = liveChar(ch);
    if (!c || maxCount <= 0) return 0;
    const int32_t n = std::min<int32_t>(std::min(maxCount, 16), int32_t(c->hitEntities.size()));
    for (int32_t i = 0; i < n; ++i) {
        out[3 * i] = float(c->hitEntities[size_t(i)]);
        out[3 * i + 1] = c->hitNormals[size_t(i)].x;
        out[3 * i + 2] = c->hitNormals[size_t(i)].y;
    }
    return n;
}

// The rule is stored by entity, not by body, so it covers every shape recorded under that entity.
void p2dSetOneWay(int32_t body, float dirX, float dirY, float angleDegrees, bool enable) {
    const Body* b = liveBody(body);
    if (!b) return;
    World& w = W();
    if (!enable) {
        w.oneWay.erase(b->entity);
        return;
    }
    if (!coord(dirX) || !coord(dirY) || !finite(angleDegrees)) return refuse("physicsSetOneWay", "a value is not finite");
    // Computed in double, so squaring large or tiny floats neither overflows nor vanishes. A zero
    // direction is ignored and leaves an existing rule as it was.
    const double len2 = double(dirX) * dirX + double(dirY) * dirY;
    if (len2 == 0) return;
    const float inv = float(1.0 / std::sqrt(len2));
    // Unit direction and cosine let the contact test be a plain dot product: (3, 4) becomes (0.6,
    // 0.8), and 60 degrees becomes 0.5.
    w.oneWay[b->entity] = OneWay{dirX * inv, dirY * inv, std::cos(angleDegrees * kDegToRad)};
}
