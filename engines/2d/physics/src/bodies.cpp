// Bodies, their shapes (capsules as two circles and a box; polygons through our own hull),
// motion, material, filters and mass.
#include "internal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace p2d {

namespace {

// Any value other than 1 or 2 ends up static, so 7 or -1 gives a body that does not move. Creation
// and p2dSetMotionType both convert here, which keeps their reading of the number the same.
b2BodyType typeOf(int32_t t) { return t == 1 ? b2_kinematicBody : t == 2 ? b2_dynamicBody : b2_staticBody; }

// Counts library fixtures, not shapes: a capsule adds two or three, a chain adds one however many
// points it has. bodyForShape holds this sum against kMaxBodyFixtures.
size_t fixtureCount(const Body& b) {
    size_t n = 0;
    for (const auto& rec : b.shapes) n += size_t(rec->fixtureCount);
    return n;
}

/// The area of a polygon as the library's mass computation sums it.
float polygonArea(const b2PolygonShape& p) {
    float area = 0;
    // A fan of triangles from vertex 0. The first and last terms are zero because one edge vector
    // is zero there. The sum is signed, positive for counter-clockwise corners, so a hull wound
    // the other way would fail the area test below.
    const b2Vec2 s = p.m_vertices[0];
    for (int32 i = 0; i < p.m_count; ++i) {
        const b2Vec2 e1 = p.m_vertices[i] - s;
        const b2Vec2 e2 = i + 1 < p.m_count ? p.m_vertices[i + 1] - s : p.m_vertices[0] - s;
        area += 0.5f * b2Cross(e1, e2);
    }
    return area;
}

// A shape that is not attached yet, with the density it would get. The pointer is only borrowed
// for the length of the inertiaHolds call.
struct Extra {
    const b2Shape* shape;
    float density;
};

/// Whether a dynamic body keeps a rotational inertia the library accepts with the extra shapes
/// added (static and kinematic bodies have no mass data, and a body turning dynamic is checked
/// then). The library sums its fixtures' mass data in float and takes the centre's part away; for
/// shapes tiny against their distance from the body's origin that difference cancels to 0 or
/// below and the library aborts the process. The margin covers the library summing in another
/// order.
bool inertiaHolds(const b2Body& body, std::initializer_list<Extra> extra, bool asDynamic = false) {
    // asDynamic is for p2dSetMotionType, which asks while the body still has its old type.
    if (!asDynamic && body.GetType() != b2_dynamicBody) return true;
    float mass = 0, inertia = 0;
    b2Vec2 center(0, 0);
    // Adds one shape to the running sums and returns false for a polygon without usable area.
    // center holds the mass-weighted sum until it is divided further down, and md.I is taken about
    // the body's origin, not the shape's centre.
    const auto add = [&](const b2Shape& shape, float density) {
        // A polygon whose corners ran together in float: the library aborts on its area.
        if (shape.GetType() == b2Shape::e_polygon &&
            !(polygonArea(static_cast<const b2PolygonShape&>(shape)) > 16 * b2_epsilon))
            return false;
        b2MassData md;
        shape.ComputeMass(&md, density);
        mass += md.mass;
        center += md.mass * md.center;
        inertia += md.I;
        return true;
    };
    // Fixtures of density 0 (segments and chains) are passed over, as the library does when it
    // sums mass.
    for (const b2Fixture* f = body.GetFixtureList(); f; f = f->GetNext())
        if (f->GetDensity() != 0 && !add(*f->GetShape(), f->GetDensity())) return false;
    // The density test comes first for a reason: a capsule without a middle box passes a polygon
    // that was never set, with density 0, and its corners must not be read.
    for (const Extra& e : extra)
        if (e.density != 0 && !add(*e.shape, e.density)) return false;
    if (!(inertia > 0) || !(mass > 0)) return true;  // the library skips the inertia then
    center *= 1.0f / mass;
    // Parallel axis theorem: what remains is the inertia about the centre of mass, and it must
    // exceed a millionth of the whole. A circle of radius 0.5 m at 10 m has 0.125 / 100.125, about
    // 0.00125, and passes. One of radius 0.005 m at 100 m has about 1.25e-9 and is refused.
    return inertia - mass * b2Dot(center, center) > 1e-6f * inertia;
}

/// "SIZE is below the minimum of N units (M m at P units per metre)": a size Box2D cannot hold,
/// with the minimum in the caller's units and in metres.
void refuseBelow(const char* what, const char* size, float minMetres) {
    char why[192];
    // With 100 units per metre a minimum of 0.005 m reads as 0.5 units.
    snprintf(why, sizeof why, "%s below the minimum of %g units (%g m at %g units per metre)", size,
             double(minMetres * W().ppm), double(minMetres), double(W().ppm));
    refuse(what, why);
}

constexpr const char* kNoInertia =
    "the shape is too small for its distance from the body's origin (a dynamic body's rotational inertia would "
    "vanish)";

/// Body and shape checks shared by every adder; null (with one line) when the call is refused.
Body* bodyForShape(int32_t body, const char* what, float friction, float restitution, size_t fixtures = 1) {
    Body* b = liveBody(body);
    if (!b || !worldUsable(what)) return nullptr;
    // The library mixes frictions by a square root: a negative one would make NaN.
    if (!coord(friction) || !coord(restitution) || friction < 0) {
        refuse(what, "friction must be finite and not below 0, restitution finite");
        return nullptr;
    }
    // The caller passes the most fixtures its shape can need. A capsule asks for 3 even if it
    // turns out to need only its two circles, so it is refused on a body with room for 2.
    if (fixtureCount(*b) + fixtures > kMaxBodyFixtures) {
        // The flag limits a full body to one line however often the script keeps adding.
        // p2dClearShapes sets it back.
        if (!b->warnedFull) {
            b->warnedFull = true;
            char why[160];
            std::snprintf(why, sizeof why,
                          "a body holds at most %zu shape fixtures (a capsule is 3); further shapes on this body are "
                          "refused without a line",
                          kMaxBodyFixtures);
            refuse(what, why);
        }
        return nullptr;
    }
    return b;
}

// What a shape's fixtures share: surface and collision filter.
struct ShapeTraits {
    float friction, restitution;
    bool sensor;
    uint32_t category, mask;
};

// The body owns the record through a unique_ptr, so its address stays put while b.shapes grows.
// That matters because fixtures and the sensor list keep the raw pointer. Call it only once the
// shape has passed its checks: the record is in the body from here on.
ShapeRec* newRec(Body& b, int32_t handle, const ShapeTraits& s) {
    auto rec = std::make_unique<ShapeRec>();
    rec->entity = b.entity;
    rec->body = handle;
    rec->category = bits(s.category);
    rec->mask = bits(s.mask);
    rec->sensor = s.sensor;
    b.shapes.push_back(std::move(rec));
    return b.shapes.back().get();
}

// The library clones the shape, so callers can pass one from their stack. The fixture's own filter
// keeps the library default; category and mask live in the record, which is reached from the
// fixture through userData.
void addFixture(Body& b, ShapeRec* rec, const b2Shape& shape, const ShapeTraits& s, float density) {
    b2FixtureDef def;
    def.shape = &shape;
    def.friction = s.friction;
    def.restitution = s.restitution;
    def.isSensor = s.sensor;
    def.density = density;
    def.userData.pointer = reinterpret_cast<uintptr_t>(rec);
    rec->fixtures[rec->fixtureCount++] = b.body->CreateFixture(&def);
}

// Runs after the fixtures are made. The world's list holds raw pointers to records the bodies own,
// so a record must go through shapeLeaving before it is freed, as destroyShape and removeBody do.
void finishRec(ShapeRec* rec) {
    if (rec->sensor) W().sensors.push_back(rec);
}

/// Density per square metre giving the engine's "density 1 per square unit".
float unitDensity() { return W().ppm * W().ppm; }

// Twice the signed area of the triangle o, a, b: positive for a left turn, 0 for points on a line.
// Divided by the length of o-a it is the signed distance of b from that line.
float cross(b2Vec2 o, b2Vec2 a, b2Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

}  // namespace

/// Convex hull (counter-clockwise) of points in metres: points closer than the linear slop are
/// welded and points within the slop of the line through their neighbours dropped, so the library
/// sees a hull it accepts; fewer than 3 points means there is no hull.
std::vector<b2Vec2> convexHull(std::vector<b2Vec2> pts) {
    // Each point is compared with the ones already kept, so the first of a cluster in input order
    // survives.
    std::vector<b2Vec2> welded;
    for (const b2Vec2& p : pts) {
        bool close = false;
        for (const b2Vec2& q : welded) close = close || b2DistanceSquared(p, q) < b2_linearSlop * b2_linearSlop;
        if (!close) welded.push_back(p);
    }
    if (welded.size() < 3) return {};
    // The scan below needs the points ordered by x, then by y.
    std::sort(welded.begin(), welded.end(), [](b2Vec2 a, b2Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<b2Vec2> h(2 * welded.size());
    size_t k = 0;
    // Lower half of the hull, left to right. A point that makes no left turn is popped, which also
    // removes points exactly on an edge.
    for (size_t i = 0; i < welded.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], welded[i]) <= 0) --k;
        h[k++] = welded[i];
    }
    // Upper half, right to left. It starts at the last but one point because the rightmost is
    // already on the stack, and t keeps the pops from eating into the lower half.
    for (size_t i = welded.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], welded[i]) <= 0) --k;
        h[k++] = welded[i];
    }
    // The upper half ends on the starting point again, so the last entry is dropped. A square
    // gives k = 5 and keeps 4 corners; points on one line leave 2, which the size test at the end
    // turns into no hull.
    h.resize(k - 1);
    // Drop points lying within the slop of the edge joining their neighbours.
    bool changed = true;
    // Removing a corner changes the neighbours of those beside it, so the search starts over after
    // each removal.
    while (changed && h.size() >= 3) {
        changed = false;
        for (size_t i = 0; i < h.size(); ++i) {
            const b2Vec2 a = h[(i + h.size() - 1) % h.size()], p = h[i], b = h[(i + 1) % h.size()];
            const float len = b2Distance(a, b);
            // With a = (0, 0), b = (1, 0) and a slop of 0.005, a corner at (0.5, -0.004) gives
            // -0.004 and is dropped, while one at (0.5, -0.01) stays. The test on len comes first
            // to avoid dividing by zero.
            if (len <= 0 || cross(a, b, p) / len > -b2_linearSlop) {
                // cross(a, b, p) < 0 for a convex corner p of a counter-clockwise hull
                h.erase(h.begin() + long(i));
                changed = true;
                break;
            }
        }
    }
    // A sliver thinner than the slop loses corners until two are left and counts as no hull.
    if (h.size() < 3) return {};
    return h;
}

// shapeLeaving has to see the record while its fixtures still exist. The record itself stays in
// b.shapes; the caller clears that list afterwards.
void destroyShape(Body& b, ShapeRec* rec) {
    shapeLeaving(rec);
    for (int i = 0; i < rec->fixtureCount; ++i) b.body->DestroyFixture(rec->fixtures[i]);
    rec->fixtureCount = 0;
}

// The handle must be live, since it is used as an index without a check; p2dRemoveBody tests it
// first.
void removeBody(int32_t handle) {
    World& w = W();
    Body& b = w.bodies[size_t(handle)];
    for (auto& s : b.shapes) shapeLeaving(s.get());
    // The records must still exist during this call, because the fixtures being destroyed point at
    // them through userData. That is why b.shapes is cleared only below.
    w.world->DestroyBody(b.body);  // queues the ends of its touching contacts
    // A character whose proxy this was must not steer the body that reuses the handle.
    for (Char& c : w.chars)
        if (c.alive && c.proxyBody == handle) c.proxyBody = 0;
    b.body = nullptr;
    b.shapes.clear();
    b.alive = false;
    // Pushed last, when the slot is fully emptied: the next p2dCreateBody takes this handle first.
    w.freeBodies.push_back(handle);
}

// d is in engine units, unlike the metres used for bodies. Matching is by entity, so a character
// is carried whichever body of that entity is moved. Position and currPos shift together so the
// two stay in step.
void carryCharacters(int32_t entity, b2Vec2 d) {
    for (Char& c : W().chars) {
        if (!c.alive || c.groundEntity != entity) continue;
        c.position += d;
        c.currPos += d;
    }
}

}  // namespace p2d

using namespace p2d;

int32_t p2dCreateBody(int32_t entity, int32_t motionType, float x, float y, float angle) {
    if (entity <= 0) return 0;
    if (!coord(x) || !coord(y) || !finite(angle)) {
        refuse("physicsCreateBody", "the entity's pose is not finite");
        return 0;
    }
    World& w = W();
    // Only an existing world can be unusable at this point; without one, ensureWorld makes it
    // next.
    if (w.world && !worldUsable("physicsCreateBody")) return 0;
    ensureWorld();
    // Slot 0 is a filler that is never handed out, because handle 0 means none.
    if (w.bodies.empty()) w.bodies.emplace_back();
    int32_t handle;
    if (!w.freeBodies.empty()) {
        handle = w.freeBodies.back();
        w.freeBodies.pop_back();
    } else {
        handle = int32_t(w.bodies.size());
        w.bodies.emplace_back();
    }
    // The reference is taken after the list has grown. An emplace_back can move every Body, so a
    // Body pointer or reference must not be kept across a call that creates one.
    Body& b = w.bodies[size_t(handle)];
    // Wipes what the previous owner of a reused slot left behind.
    b = Body{};
    b2BodyDef def;
    def.type = typeOf(motionType);
    def.position = toM(b2Vec2(x, y));
    def.angle = angle;
    def.userData.pointer = uintptr_t(uint32_t(entity));
    b.body = w.world->CreateBody(&def);
    b.entity = entity;
    b.alive = true;
    b.moving = def.type != b2_staticBody;
    // Both poses start equal, so interpolation does not sweep the new body in from somewhere else.
    b.prevPos = b.currPos = def.position;
    // The angle is read back from the rotation, which brings it into -pi..pi: 4.712 becomes about
    // -1.571. p2dSetTransform does the same.
    b.prevAngle = b.currAngle = std::atan2(b.body->GetTransform().q.s, b.body->GetTransform().q.c);
    return handle;
}

void p2dRemoveBody(int32_t body) {
    if (!liveBody(body) || !worldUsable("physicsRemoveBody")) return;
    removeBody(body);
}

int32_t p2dBodyEntity(int32_t body) {
    const Body* b = liveBody(body);
    return b ? b->entity : 0;
}

void p2dSetTransform(int32_t body, float x, float y, float angle) {
    Body* b = liveBody(body);
    if (!b || !worldUsable("physicsSetFromEntity")) return;
    if (!coord(x) || !coord(y) || !finite(angle)) {
        refuse("physicsSetFromEntity", "the entity's pose is not finite");
        return;
    }
    const b2Vec2 old = b->body->GetPosition();
    const b2Vec2 p = toM(b2Vec2(x, y));
    b->body->SetTransform(p, angle);
    // The shift goes back from metres to units: 0.5 m at 100 units per metre carries characters by
    // 50. Only the move is passed on; a pure turn carries nobody.
    if (p.x != old.x || p.y != old.y) carryCharacters(b->entity, W().ppm * (p - old));
    // Previous and current pose both jump, so a teleport is not drawn as a slide between the two
    // places.
    b->prevPos = b->currPos = p;
    b->prevAngle = b->currAngle = std::atan2(b->body->GetTransform().q.s, b->body->GetTransform().q.c);
}

void p2dSetMotionType(int32_t body, int32_t type) {
    Body* b = liveBody(body);
    if (!b || !worldUsable("physicsSetMotionType")) return;
    // Shapes on a static or kinematic body were added without the inertia test, so it is made up
    // for here, before the library sums their mass.
    if (typeOf(type) == b2_dynamicBody && b->body->GetType() != b2_dynamicBody && !inertiaHolds(*b->body, {}, true))
        return refuse("physicsSetMotionType",
                      "a shape of the body is too small for its distance from the body's origin (a dynamic body's "
                      "rotational inertia would vanish)");
    b->body->SetType(typeOf(type));
    b->moving = typeOf(type) != b2_staticBody;
}

void p2dAddBox(int32_t body, float halfWidth, float halfHeight, float offsetX, float offsetY, float friction,
               float restitution, bool sensor, uint32_t category, uint32_t mask) {
    const char* what = "physicsAddBox";
    Body* b = bodyForShape(body, what, friction, restitution);
    if (!b) return;
    if (!coord(halfWidth) || !coord(halfHeight) || !coord(offsetX) || !coord(offsetY)) {
        refuse(what, "sizes and offsets must be finite");
        return;
    }
    const float hw = toM(halfWidth), hh = toM(halfHeight);
    // Also catches zero and negative sizes. Both halves are tested, so a long but paper-thin box
    // is refused too.
    if (hw < b2_linearSlop || hh < b2_linearSlop) {
        char size[96];
        snprintf(size, sizeof size, "the half width %g or half height %g is", double(halfWidth), double(halfHeight));
        refuseBelow(what, size, b2_linearSlop);
        return;
    }
    const ShapeTraits traits{friction, restitution, sensor, category, mask};
    b2PolygonShape box;
    box.SetAsBox(hw, hh, toM(b2Vec2(offsetX, offsetY)), 0);
    // Tested before newRec, so that a refusal leaves the body as it was.
    if (!inertiaHolds(*b->body, {{&box, unitDensity()}})) return refuse(what, kNoInertia);
    ShapeRec* rec = newRec(*b, body, traits);
    addFixture(*b, rec, box, traits, unitDensity());
    finishRec(rec);
}

void p2dAddCircle(int32_t body, float radius, float offsetX, float offsetY, float friction, float restitution,
                  bool sensor, uint32_t category, uint32_t mask) {
    const char* what = "physicsAddCircle";
    Body* b = bodyForShape(body, what, friction, restitution);
    if (!b) return;
    if (!coord(radius) || !coord(offsetX) || !coord(offsetY)) {
        refuse(what, "radius and offsets must be finite");
        return;
    }
    if (toM(radius) < b2_linearSlop) {
        char size[64];
        snprintf(size, sizeof size, "the radius %g is", double(radius));
        refuseBelow(what, size, b2_linearSlop);
        return;
    }
    const ShapeTraits traits{friction, restitution, sensor, category, mask};
    b2CircleShape circle;
    circle.m_radius = toM(radius);
    circle.m_p = toM(b2Vec2(offsetX, offsetY));
    if (!inertiaHolds(*b->body, {{&circle, unitDensity()}})) return refuse(what, kNoInertia);
    ShapeRec* rec = newRec(*b, body, traits);
    addFixture(*b, rec, circle, traits, unitDensity());
    finishRec(rec);
}

namespace p2d {

/// A capsule of centres a, b (metres) and radius r: two circles and, when the segment and the
/// radius are long enough, a box between them inset by the polygon skin so its sides lie on the
/// circles. Densities make the whole weigh what a capsule of that area weighs.
bool addCapsuleFixtures(Body& b, int32_t handle, b2Vec2 a, b2Vec2 c, float r, const ShapeTraits& traits, float density,
                        ShapeRec** out) {
    // A length of 0 is allowed: the two circles then coincide and no box is made.
    const float len = b2Distance(a, c);
    const float inner = r - b2_polygonRadius;
    // The skin is 0.01 m and the slop 0.005 m, so the box appears from a radius of 0.015 m.
    // capsuleArgs lets radii from 0.01 m through, and those below 0.015 m consist of the circles
    // alone.
    const bool box = len >= b2_linearSlop && inner >= b2_linearSlop;
    const float capsuleArea = b2_pi * r * r + 2 * r * len;
    b2CircleShape first, second;
    first.m_radius = second.m_radius = r;
    first.m_p = a;
    second.m_p = c;
    // The two circles together count as one full circle when there is a box; without it they share
    // the mass of the whole capsule. For r = 1, length 2 and density 1 with a box, each circle
    // weighs 1.571.
    const float circleDensity = box ? density * 0.5f : density * capsuleArea / (2 * b2_pi * r * r);
    b2PolygonShape poly;
    // The box is built along x and turned onto the line between the centres.
    if (box) poly.SetAsBox(0.5f * len, inner, 0.5f * (a + c), std::atan2(c.y - a.y, c.x - a.x));
    // Makes up for the inset. In the same example inner is 0.99, the area 3.96 and the density
    // 1.0101, so the box weighs 4 and the whole 7.14, which is pi + 4.
    const float boxDensity = box ? density * r / inner : 0.0f;
    // The library sums the mass after each fixture, so each step must hold.
    if (!inertiaHolds(*b.body, {{&first, circleDensity}}) ||
        !inertiaHolds(*b.body, {{&first, circleDensity}, {&second, circleDensity}}) ||
        !inertiaHolds(*b.body, {{&first, circleDensity}, {&second, circleDensity}, {&poly, boxDensity}}))
        return false;
    ShapeRec* rec = newRec(b, handle, traits);
    rec->capsule = true;
    addFixture(b, rec, first, traits, circleDensity);
    addFixture(b, rec, second, traits, circleDensity);
    if (box) addFixture(b, rec, poly, traits, boxDensity);
    finishRec(rec);
    // The record stays owned by the body, so the pointer handed out ends with the shape.
    if (out) *out = rec;
    return true;
}

bool capsuleArgs(const char* what, float x1, float y1, float x2, float y2, float radius) {
    if (!coord(x1) || !coord(y1) || !coord(x2) || !coord(y2) || !coord(radius)) {
        refuse(what, "centres and radius must be finite");
        return false;
    }
    if (toM(radius) < 2 * b2_linearSlop) {
        char size[64];
        snprintf(size, sizeof size, "the radius %g is", double(radius));
        refuseBelow(what, size, 2 * b2_linearSlop);
        return false;
    }
    return true;
}

}  // namespace p2d

void p2dAddCapsule(int32_t body, float x1, float y1, float x2, float y2, float radius, float friction,
                   float restitution, bool sensor, uint32_t category, uint32_t mask) {
    const char* what = "physicsAddCapsule";
    Body* b = bodyForShape(body, what, friction, restitution, 3);
    if (!b || !capsuleArgs(what, x1, y1, x2, y2, radius)) return;
    if (!addCapsuleFixtures(*b, body, toM(b2Vec2(x1, y1)), toM(b2Vec2(x2, y2)), toM(radius),
                            ShapeTraits{friction, restitution, sensor, category, mask}, unitDensity(), nullptr))
        refuse(what, kNoInertia);
}

void p2dAddSegment(int32_t body, float x1, float y1, float x2, float y2, float friction, float restitution,
                   uint32_t category, uint32_t mask) {
    const char* what = "physicsAddSegment";
    Body* b = bodyForShape(body, what, friction, restitution);
    if (!b) return;
    if (!coord(x1) || !coord(y1) || !coord(x2) || !coord(y2)) {
        refuse(what, "points must be finite");
        return;
    }
    const b2Vec2 a = toM(b2Vec2(x1, y1)), c = toM(b2Vec2(x2, y2));
    // Compared as squares in metres, while the message gives the length in the caller's units.
    // Coinciding points fall under it too.
    if (b2DistanceSquared(a, c) <= b2_linearSlop * b2_linearSlop) {
        char size[64];
        snprintf(size, sizeof size, "the segment's length %g is", double(std::hypot(x2 - x1, y2 - y1)));
        refuseBelow(what, size, b2_linearSlop);
        return;
    }
    const ShapeTraits traits{friction, restitution, false, category, mask};
    b2EdgeShape edge;
    edge.SetTwoSided(a, c);
    ShapeRec* rec = newRec(*b, body, traits);
    // Density 0 means the edge adds no mass, so neither the inertia test nor finishRec is needed:
    // it is never a sensor.
    addFixture(*b, rec, edge, traits, 0);
}

void p2dAddPolygon(int32_t body, const float* points, int32_t count, float friction, float restitution, bool sensor,
                   uint32_t category, uint32_t mask) {
    const char* what = "physicsAddPolygon";
    Body* b = bodyForShape(body, what, friction, restitution);
    // Eight corners is the most a Box2D polygon can hold.
    if (!b || !points || count < 3 || count > 8) return;
    std::vector<b2Vec2> pts;
    for (int32_t i = 0; i < count; ++i) {
        if (!coord(points[2 * i]) || !coord(points[2 * i + 1])) {
            refuse(what, "points must be finite");
            return;
        }
        pts.push_back(toM(b2Vec2(points[2 * i], points[2 * i + 1])));
    }
    // The points may come in any order. A dent in the outline is filled, since only the hull is
    // used, and welding can leave fewer corners than were passed.
    const std::vector<b2Vec2> hull = convexHull(pts);
    if (hull.size() < 3) return;
    const ShapeTraits traits{friction, restitution, sensor, category, mask};
    b2PolygonShape poly;
    poly.Set(hull.data(), int32(hull.size()));
    if (!inertiaHolds(*b->body, {{&poly, unitDensity()}})) return refuse(what, kNoInertia);
    ShapeRec* rec = newRec(*b, body, traits);
    addFixture(*b, rec, poly, traits, unitDensity());
    finishRec(rec);
}

void p2dAddChain(int32_t body, const float* points, int32_t count, bool loop, float friction, float restitution,
                 uint32_t category, uint32_t mask) {
    const char* what = "physicsAddChain";
    Body* b = bodyForShape(body, what, friction, restitution);
    // An open chain spends its first and last points as ghosts, so 4 points are the fewest that
    // leave one real edge.
    if (!b || !points || count < 4) return;
    std::vector<b2Vec2> pts(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        if (!coord(points[2 * i]) || !coord(points[2 * i + 1])) {
            refuse(what, "points must be finite");
            return;
        }
        pts[size_t(i)] = toM(b2Vec2(points[2 * i], points[2 * i + 1]));
    }
    for (int32_t i = 0; i < count; ++i) {
        // A loop also checks the closing edge from the last point to the first; for an open chain
        // -1 skips it.
        const int32_t next = i + 1 < count ? i + 1 : (loop ? 0 : -1);
        if (next >= 0 && b2DistanceSquared(pts[size_t(i)], pts[size_t(next)]) <= b2_linearSlop * b2_linearSlop) {
            refuse(what, "neighbouring points are closer than the linear slop");
            return;
        }
    }
    b2ChainShape chain;
    if (loop) {
        chain.CreateLoop(pts.data(), count);
    } else {
        // The first and last points are ghosts: they shape the ends' collisions only.
        chain.CreateChain(pts.data() + 1, count - 2, pts[0], pts[size_t(count - 1)]);
    }
    const ShapeTraits traits{friction, restitution, false, category, mask};
    ShapeRec* rec = newRec(*b, body, traits);
    addFixture(*b, rec, chain, traits, 0);
}

void p2dClearShapes(int32_t body) {
    Body* b = liveBody(body);
    if (!b || !worldUsable("physicsClearShapes")) return;
    // The library sums the mass of what is left after each removal; a static body has none to
    // sum, so no set on the way can leave a dynamic body without inertia.
    const bool dynamic = b->body->GetType() == b2_dynamicBody;
    // Saved because turning a body static zeroes its velocities; they are put back once it is
    // dynamic again.
    const b2Vec2 velocity = b->body->GetLinearVelocity();
    const float spin = b->body->GetAngularVelocity();
    if (dynamic) b->body->SetType(b2_staticBody);
    for (auto& s : b->shapes) destroyShape(*b, s.get());
    if (dynamic) {
        b->body->SetType(b2_dynamicBody);
        b->body->SetLinearVelocity(velocity);
        b->body->SetAngularVelocity(spin);
    }
    // Frees the records only after every one has been through destroyShape.
    b->shapes.clear();
    b->warnedFull = false;
    // Mass now follows from the fixtures again, so a value set by p2dSetMass does not survive.
    b->body->ResetMassData();
}

namespace {

// Runs fn on the body's oldest shapes, up to kMaxSetterShapes; shapes beyond that keep their
// values. The setters built on it change existing shapes only, so one added later starts with its
// own arguments.
template <typename Fn>
void firstShapes(int32_t body, const char* what, Fn&& fn) {
    Body* b = liveBody(body);
    if (!b || !worldUsable(what)) return;
    const size_t n = std::min<size_t>(b->shapes.size(), kMaxSetterShapes);
    for (size_t i = 0; i < n; ++i) fn(*b->shapes[i]);
}

}  // namespace

void p2dSetContactEvents(int32_t body, bool on) {
    firstShapes(body, "physicsSetContactEvents", [&](ShapeRec& s) { s.contactEvents = on; });
}

void p2dSetFriction(int32_t body, float friction) {
    // The value is checked before the handle, so a bad number is reported even for a dead body.
    if (!coord(friction) || friction < 0) return refuse("physicsSetFriction", "friction is not finite or below 0");
    firstShapes(body, "physicsSetFriction", [&](ShapeRec& s) {
        // The library applies this to new contacts; pairs already in contact keep the friction
        // they were mixed with. Restitution behaves the same.
        for (int i = 0; i < s.fixtureCount; ++i) s.fixtures[i]->SetFriction(friction);
    });
}

void p2dSetBounce(int32_t body, float restitution) {
    if (!coord(restitution)) return refuse("physicsSetBounce", "restitution is not finite");
    firstShapes(body, "physicsSetBounce", [&](ShapeRec& s) {
        for (int i = 0; i < s.fixtureCount; ++i) s.fixtures[i]->SetRestitution(restitution);
    });
}

void p2dSetFilter(int32_t body, uint32_t category, uint32_t mask) {
    firstShapes(body, "physicsSetFilter", [&](ShapeRec& s) {
        s.category = bits(category);
        s.mask = bits(mask);
        // The record is updated first, then the library is told to filter the existing contacts
        // again. Without this call, pairs already in contact would go on under the old filter.
        for (int i = 0; i < s.fixtureCount; ++i) s.fixtures[i]->Refilter();
    });
}

namespace {

// For calls that change a body. The getters use liveBody alone and return 0 for a dead handle.
Body* bodyFor(int32_t body, const char* what) {
    Body* b = liveBody(body);
    return b && worldUsable(what) ? b : nullptr;
}

}  // namespace

void p2dSetLinearVelocity(int32_t body, float vx, float vy) {
    Body* b = bodyFor(body, "physicsSetLinearVelocity");
    if (!b) return;
    if (!coord(vx) || !coord(vy)) return refuse("physicsSetLinearVelocity", "velocity is not finite");
    b->body->SetLinearVelocity(toM(b2Vec2(vx, vy)));
}

void p2dGetLinearVelocity(int32_t body, float* out2) {
    // Zeroed first, so a dead handle reads as standing still and the caller never sees stale
    // numbers.
    out2[0] = out2[1] = 0;
    const Body* b = liveBody(body);
    if (!b) return;
    const b2Vec2 v = b->body->GetLinearVelocity();
    out2[0] = v.x * W().ppm;
    out2[1] = v.y * W().ppm;
}

void p2dSetAngularVelocity(int32_t body, float degreesPerSecond) {
    Body* b = bodyFor(body, "physicsSetAngularVelocity");
    if (!b) return;
    if (!coord(degreesPerSecond)) return refuse("physicsSetAngularVelocity", "velocity is not finite");
    b->body->SetAngularVelocity(degreesPerSecond * kDegToRad);
}

float p2dGetAngularVelocity(int32_t body) {
    const Body* b = liveBody(body);
    return b ? b->body->GetAngularVelocity() * kRadToDeg : 0.0f;
}

void p2dApplyLinearImpulse(int32_t body, float ix, float iy) {
    Body* b = bodyFor(body, "physicsApplyLinearImpulse");
    if (!b) return;
    if (!coord(ix) || !coord(iy)) return refuse("physicsApplyLinearImpulse", "impulse is not finite");
    // Mass is in square units, so only the length part is converted. At 100 units per metre, an
    // impulse of 10000 on a mass of 10000 becomes 100 and gives 0.01 m/s, which is 1 unit per
    // second. The true wakes a sleeping body.
    b->body->ApplyLinearImpulseToCenter(toM(b2Vec2(ix, iy)), true);
}

void p2dApplyImpulseAt(int32_t body, float ix, float iy, float px, float py) {
    Body* b = bodyFor(body, "physicsApplyImpulseAt");
    if (!b) return;
    if (!coord(ix) || !coord(iy) || !coord(px) || !coord(py))
        return refuse("physicsApplyImpulseAt", "impulse or point is not finite");
    // The point is a world position, not an offset from the body; away from the centre of mass it
    // also adds spin.
    b->body->ApplyLinearImpulse(toM(b2Vec2(ix, iy)), toM(b2Vec2(px, py)), true);
}

void p2dApplyForce(int32_t body, float fx, float fy) {
    Body* b = bodyFor(body, "physicsApplyForce");
    if (!b) return;
    if (!coord(fx) || !coord(fy)) return refuse("physicsApplyForce", "force is not finite");
    b->body->ApplyForceToCenter(toM(b2Vec2(fx, fy)), true);
}

// A change of this flag makes the library stop the spin and recompute the mass from the densities,
// so p2dSetMass belongs after it.
void p2dSetFixedRotation(int32_t body, bool on) {
    if (Body* b = bodyFor(body, "physicsSetFixedRotation")) b->body->SetFixedRotation(on);
}

void p2dSetGravityScale(int32_t body, float scale) {
    Body* b = bodyFor(body, "physicsSetGravityScale");
    if (!b) return;
    if (!coord(scale)) return refuse("physicsSetGravityScale", "scale is not finite");
    b->body->SetGravityScale(scale);
}

void p2dSetLinearDamping(int32_t body, float damping) {
    Body* b = bodyFor(body, "physicsSetLinearDamping");
    if (!b) return;
    if (!coord(damping) || damping < 0) return refuse("physicsSetLinearDamping", "damping is not finite or below 0");
    b->body->SetLinearDamping(damping);
}

void p2dSetAngularDamping(int32_t body, float damping) {
    Body* b = bodyFor(body, "physicsSetAngularDamping");
    if (!b) return;
    if (!coord(damping) || damping < 0) return refuse("physicsSetAngularDamping", "damping is not finite or below 0");
    b->body->SetAngularDamping(damping);
}

void p2dSetBullet(int32_t body, bool on) {
    if (Body* b = bodyFor(body, "physicsSetBullet")) b->body->SetBullet(on);
}

void p2dSetEnabled(int32_t body, bool on) {
    if (Body* b = bodyFor(body, "physicsSetEnabled")) b->body->SetEnabled(on);
}

void p2dSetAwake(int32_t body, bool on) {
    if (Body* b = bodyFor(body, "physicsSetAwake")) b->body->SetAwake(on);
}

// An override that lasts until the library next sums the fixtures: adding a shape with density,
// p2dSetMotionType and p2dClearShapes each bring the density-based mass back.
void p2dSetMass(int32_t body, float mass) {
    Body* b = bodyFor(body, "physicsSetMass");
    if (!b) return;
    // Refuses NaN and plus infinity; minus infinity passes on to the branch below.
    if (std::isnan(mass) || mass > FLT_MAX) return refuse("physicsSetMass", "mass is not finite");
    // Zero or less means giving the mass back to the densities.
    if (mass <= 0) {
        b->body->ResetMassData();
        return;
    }
    b2MassData md;
    b->body->GetMassData(&md);
    // Without a mass there is nothing to scale, so the density-based one is tried first. Static
    // and kinematic bodies, and those with only segments or chains, still have none and are left
    // alone.
    if (md.mass <= 0) {
        b->body->ResetMassData();
        b->body->GetMassData(&md);
        if (md.mass <= 0) return;
    }
    // The inertia about the body's origin scales as the one about the centre of mass does. The
    // library takes the centre's part away in float and aborts when nothing is left.
    const double scale = double(mass) / md.mass;
    const double inertia = double(md.I) * scale;
    const double centred = inertia - double(mass) * double(b2Dot(md.center, md.center));
    if (md.I > 0 && (!(inertia < FLT_MAX) || !(centred > 1e-6 * inertia)))
        return refuse("physicsSetMass", "the mass leaves the body no rotational inertia in float");
    md.I = float(inertia);
    md.mass = mass;
    // The library expects the inertia about the body's origin, the same form GetMassData returned.
    b->body->SetMassData(&md);
}

float p2dGetMass(int32_t body) {
    const Body* b = liveBody(body);
    return b ? b->body->GetMass() : 0.0f;
}

float p2dGetInertia(int32_t body) {
    const Body* b = liveBody(body);
    if (!b) return 0;
    const b2Vec2 c = b->body->GetLocalCenter();
    const float ppm = W().ppm;
    // GetInertia is about the body's origin, so the centre's part is taken away: 20 - 2 * 9 = 2
    // for the body in the p2dSetMass example. Two factors of ppm turn square metres into square
    // units.
    return (b->body->GetInertia() - b->body->GetMass() * b2Dot(c, c)) * ppm * ppm;
}

// Takes metres, unlike p2dAddCapsule, and does none of its argument or fixture-count checks, so
// the caller must pass finite values in range. The capsule has no friction or bounce. When the
// inertia test fails nothing is added and no line is printed.
void p2d::addProxyCapsule(int32_t body, b2Vec2 a, b2Vec2 c, float r) {
    Body* b = liveBody(body);
    if (!b) return;
    addCapsuleFixtures(*b, body, a, c, r, ShapeTraits{0, 0, false, 0x2, 0xFFFFFFFFu}, unitDensity(), nullptr);
}
