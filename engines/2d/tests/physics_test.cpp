// 2D physics through the engine: the fixed step, poses written into entities, events, bodies,
// shapes, mass and queries. Trajectories are checked against analytic answers with tolerances.
#include <gtest/gtest.h>

#include <physics2d/p2d.h>

#include <cmath>
#include <vector>

#include "bind_2d_rows.h"
#include "physics_fixture.h"
#include "neighbours.h"

namespace {

// One callback's arguments. The tests see kind 0 when a touch begins, 1 when it ends, 2 when
// something enters a sensor and 3 when it leaves. The field order must match the braces in record,
// which fill the fields by position.
struct Event {
    int32_t a, b, kind;
    float x, y, nx, ny, speed;
};
// A global because the callback is a plain function without a user pointer; World2D empties it at
// the start of a test.
std::vector<Event> g_events;
void record(int32_t a, int32_t b, int32_t kind, float x, float y, float nx, float ny, float speed) {
    g_events.push_back({a, b, kind, x, y, nx, ny, speed});
}

/// A fresh world whose events are recorded.
struct World2D : PhysicsWorld {
    World2D() {
        c2dSetPhysicsEventCallback(record);
        g_events.clear();
    }
    // Runs before the base destructor, so the recorder is unhooked while the engine still exists
    // and nothing reported during the shutdown lands in g_events.
    ~World2D() { c2dSetPhysicsEventCallback(nullptr); }
};

/// A body with one box, its entity at (x, y).
int32_t boxBody(float x, float y, float hw, float hh, int32_t type, int32_t* entity = nullptr) {
    // The body type is 0 for a static body, 1 for one moved by its velocity alone and 2 for a
    // dynamic one.
    const int32_t e = entityAt(x, y);
    const int32_t b = c2dPhysicsCreateBody(e, type);
    // After the half extents come the offset, friction, restitution, the sensor flag, and the
    // filter's category and mask. Zeros in the last two leave the body colliding with the other
    // bodies made this way.
    c2dPhysicsAddBox(b, hw, hh, 0, 0, 0.6f, 0, false, 0, 0);
    if (entity) *entity = e;
    return b;
}


// The comparison adds 1 for a match and 0 otherwise.
int count(int32_t kind) {
    int n = 0;
    for (const Event& e : g_events) n += e.kind == kind;
    return n;
}

}  // namespace

TEST(Physics2D, FreeFallMatchesTheFixedStep) {
    World2D world;
    int32_t e = 0;
    const int32_t b = boxBody(0, 0, 8, 8, 2, &e);
    frames(60);
    // The solver updates the velocity before the position, so 60 steps fall 980 / 3600 * (1 + 2 +
    // ... + 60) = 980 / 3600 * 1830 = 498.2 units. The continuous formula gives 490, which the
    // tolerance of 2 shuts out.
    EXPECT_NEAR(posY(e), -498.2f, 2.0f);
    float v[2];
    c2dPhysicsGetLinearVelocity(b, v);
    EXPECT_NEAR(v[1], -980.0f, 1.0f);
    EXPECT_NEAR(v[0], 0.0f, 1e-4f);
}

TEST(Physics2D, AccumulatorRunsAtMostFourSteps) {
    World2D world;
    boxBody(0, 0, 8, 8, 2);
    struct Case {
        const char* what;
        float dt;
        bool stepped;
        float alpha;
    };
    // The cases share one accumulator, so their order matters. 0.01 s is 0.6 of a step and runs
    // nothing; 0.0066667 s more completes one step with no rest. 0.1 s would be six steps but four
    // run and the rest is dropped. In the last case the 0.001 s left after four steps is dropped
    // too, otherwise alpha would be 0.06.
    const Case cases[] = {
        {"below one step", 0.01f, false, 0.6f},
        {"the rest of one step", 0.0066667f, true, 0.0f},
        {"a 0.1 s frame: four steps, the rest dropped", 0.1f, true, 0.0f},
        {"four steps and a little", 4 * kStep + 0.001f, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p2dStep(c.dt);
        EXPECT_EQ(p2dStepped(), c.stepped);
        EXPECT_NEAR(p2dAlpha(), c.alpha, 1e-3f);
    }
    // Interpolation off: a frame without a step writes nothing.
    c2dSetInterpolation(false);
    // The body is created while the entity is at the origin and the entity is moved afterwards.
    // 0.005 s is less than a step and the accumulator is empty, so the sync has no new pose and
    // must leave the entity at 100.
    const int32_t e = c2dCreateEntity();
    const int32_t body = c2dPhysicsCreateBody(e, 2);
    c2dPhysicsAddCircle(body, 4, 0, 0, 0, 0, false, 0, 0);
    c2dSetPosition(e, 100, 100);
    c2d::c2d_physicsStep(0.005f);
    c2d::c2d_physicsSyncForRender();
    EXPECT_EQ(posX(e), 100.0f);
}

TEST(Physics2D, InterpolatedAngleTurnsThroughPi) {
    World2D world;
    // No gravity, so the rotation is the whole motion.
    c2dPhysicsConfigure(0, 0, 64, 4);
    const int32_t e = c2dCreateEntity();
    // Entity rotations and angular velocities are given in degrees; 57.29578 converts from
    // radians.
    c2dSetRotation(e, 3.1f * 57.29578f);
    const int32_t b = c2dPhysicsCreateBody(e, 1);
    c2dPhysicsAddBox(b, 8, 8, 0, 0, 0, 0, false, 0, 0);
    // From 3.1 to -3.1 (2 pi - 6.2 = 0.0832 rad) in one step.
    c2dPhysicsSetAngularVelocity(b, 0.08318531f * 60 * 57.29578f);
    // The first call runs one whole step and the second adds half a step, so the sync blends half
    // way between the two angles. The short way round gives 3.1 + 0.0416 = pi, while a plain
    // average of 3.1 and -3.1 would give 0.
    c2d::c2d_physicsStep(kStep);
    c2d::c2d_physicsStep(kStep * 0.5f);
    c2d::c2d_physicsSyncForRender();
    float t[5];
    c2dGetLocalTransform(e, t);
    // Compared through the cosine because 180 and -180 degrees are the same angle. The wrong way
    // round would give +1.
    const float angle = t[2] * 0.017453292f;
    EXPECT_NEAR(std::cos(angle), -1.0f, 1e-4f) << "degrees " << t[2];
}

TEST(Physics2D, PosesWrittenUnderAParent) {
    World2D world;
    c2dPhysicsConfigure(0, 0, 64, 4);
    const int32_t parent = entityAt(100, 50);
    c2dSetRotation(parent, 90);
    const int32_t child = entityAt(10, 0);  // world (100, 60)
    // The last argument keeps the child's local position, so (10, 0) is turned by the parent's 90
    // degrees into an offset of (0, 10) from (100, 50).
    c2dSetParent(child, parent, false);
    const int32_t b = c2dPhysicsCreateBody(child, 2);
    c2dPhysicsAddBox(b, 4, 4, 0, 0, 0, 0, false, 0, 0);
    c2dPhysicsSetLinearVelocity(b, 60, 0);  // one unit per step along world x
    frames(1);
    float w[2];
    c2dGetWorldPosition(child, w);
    // A step along world x is a step along the child's negative local y, so the body's world pose
    // has to go through the inverse of the parent's transform. Writing it straight into the local
    // position would put the child somewhere else entirely.
    EXPECT_NEAR(w[0], 101.0f, 1e-3f);
    EXPECT_NEAR(w[1], 60.0f, 1e-3f);
}

TEST(Physics2D, OneBeginPerTouchWithHitSpeed) {
    struct Case {
        const char* what;
        bool capsule;
    };
    // A capsule is built from three fixtures that can touch the ground separately, yet it must
    // report one begin like the box.
    for (const Case c : {Case{"box", false}, Case{"lying capsule", true}}) {
        SCOPED_TRACE(c.what);
        World2D world;
        int32_t ground = 0;
        boxBody(0, -20, 400, 20, 0, &ground);
        const int32_t e = entityAt(0, 100);
        const int32_t b = c2dPhysicsCreateBody(e, 2);
        if (c.capsule) c2dPhysicsAddCapsule(b, -20, 0, 20, 0, 10, 0.6f, 0, false, 0, 0);
        else c2dPhysicsAddBox(b, 10, 10, 0, 0, 0.6f, 0, false, 0, 0);
        // Switched on for the falling body alone; one side of the pair is enough.
        c2dPhysicsSetContactEvents(b, true);
        // Three seconds: the box falls 90 units in about 0.43 s and then lies still, so further
        // begins or an early end would have time to show.
        frames(180);
        ASSERT_EQ(count(0), 1);
        EXPECT_EQ(count(1), 0);
        const Event& hit = g_events[0];
        // The order of the two entities is not fixed, and the sign of the normal goes with it,
        // hence the absolute value below.
        EXPECT_TRUE((hit.a == e && hit.b == ground) || (hit.a == ground && hit.b == e));
        EXPECT_NEAR(std::fabs(hit.ny), 1.0f, 1e-3f);
        // From a drop of 90 units the impact speed is about sqrt(2 * 980 * 90) = 420 units per
        // second. The bound only asks for a speed taken before the solver stopped the body.
        EXPECT_GT(hit.speed, 64.0f);
        EXPECT_NEAR(hit.y, 0.0f, 2.0f);
        EXPECT_NEAR(posY(e), 10.0f, 2.0f) << "rests on the ground";
        // Removing the body ends the touch, naming the entities its shapes carried.
        c2dPhysicsRemoveBody(b);
        // The end of the touch is looked for after one more frame.
        frames(1);
        ASSERT_EQ(count(1), 1);
        EXPECT_EQ(g_events.back().kind, 1);
    }
}

TEST(Physics2D, NoContactEventsUnlessSwitchedOn) {
    World2D world;
    boxBody(0, -20, 400, 20, 0);
    int32_t e = 0;
    boxBody(0, 50, 10, 10, 2, &e);
    // The box falls and lands as in the test before, so the empty event list means silence and not
    // a missed collision.
    frames(120);
    EXPECT_TRUE(g_events.empty());
    EXPECT_NEAR(posY(e), 10.0f, 2.0f);
}

TEST(Physics2D, SensorSeesDynamicBodiesAndCharacters) {
    World2D world;
    int32_t ground = 0;
    boxBody(0, -20, 1000, 20, 0, &ground);
    const int32_t zone = entityAt(0, 150);
    const int32_t sensor = c2dPhysicsCreateBody(zone, 0);
    // The zone covers y 110 to 190, between the faller's start at 300 and the ground.
    c2dPhysicsAddBox(sensor, 40, 40, 0, 0, 0, 0, true, 0, 0);
    int32_t faller = 0;
    boxBody(0, 300, 10, 10, 2, &faller);
    frames(120);
    // Contact events are off, so landing on the ground adds nothing and the enter and leave pair
    // is the whole list.
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].kind, 2);
    EXPECT_EQ(g_events[1].kind, 3);
    EXPECT_EQ(g_events[0].a, zone);
    EXPECT_EQ(g_events[0].b, faller);
    EXPECT_NEAR(posY(faller), 10.0f, 2.0f) << "a sensor stops nothing";

    // A character walking through a sensor at ground level.
    g_events.clear();
    const int32_t gate = entityAt(300, 40);
    // The gate spans x 280 to 320 from the ground up to y 80, across the character's way from x
    // 200.
    c2dPhysicsAddBox(c2dPhysicsCreateBody(gate, 0), 20, 40, 0, 0, 0, 0, true, 0, 0);
    const int32_t walker = entityAt(200, 40);
    // The capsule runs from -10 to 10 with radius 10, so its lowest point is 20 below the entity
    // and it starts 20 above the ground.
    const int32_t ch = c2dCharacterCreate(walker, 0, -10, 0, 10, 10, 45, 0, 0);
    // Five seconds at 120 units per second are enough for 600 units. The position check past 360
    // shows that the gate did not block the character, which makes the leave event due as well.
    for (int i = 0; i < 300; ++i) {
        c2dCharacterMove(ch, 120);
        frames(1);
    }
    EXPECT_GT(posX(walker), 360.0f);
    std::vector<int32_t> kinds;
    for (const Event& ev : g_events)
        if (ev.a == gate && ev.b == walker) kinds.push_back(ev.kind);
    // Comparing the whole list checks the order and also that neither event came twice.
    EXPECT_EQ(kinds, (std::vector<int32_t>{2, 3}));
}

TEST(Physics2D, MassInertiaAndAngularVelocity) {
    World2D world;
    const int32_t b = boxBody(0, 0, 32, 32, 2);
    // Mass is area at a density of 1 per square unit: 64 * 64 = 4096.
    EXPECT_NEAR(c2dPhysicsGetMass(b), 4096.0f, 1.0f);
    const float inertia = p2dGetInertia(b);
    c2dPhysicsSetMass(b, 8192);
    EXPECT_NEAR(c2dPhysicsGetMass(b), 8192.0f, 1e-2f);
    // Setting a mass scales the inertia by the same factor, here 8192 / 4096 = 2.
    EXPECT_NEAR(p2dGetInertia(b) / inertia, 2.0f, 1e-3f);
    // A mass of 0 is not a massless body: it drops the override and returns to the mass and
    // inertia of the shapes.
    c2dPhysicsSetMass(b, 0);
    EXPECT_NEAR(c2dPhysicsGetMass(b), 4096.0f, 1.0f);
    EXPECT_NEAR(p2dGetInertia(b) / inertia, 1.0f, 1e-3f);
    c2dPhysicsSetAngularVelocity(b, 90);
    EXPECT_NEAR(c2dPhysicsGetAngularVelocity(b), 90.0f, 1e-3f);
    // A capsule weighs what its area does: pi r^2 + 2 r length.
    const int32_t cap = c2dPhysicsCreateBody(entityAt(500, 0), 2);
    c2dPhysicsAddCapsule(cap, 0, -32, 0, 32, 16, 0, 0, false, 0, 0);
    // With radius 16 and length 64 this is 804.2 + 2048 = 2852.2.
    EXPECT_NEAR(c2dPhysicsGetMass(cap), 3.14159265f * 256 + 2 * 16 * 64, 1.0f);
}

TEST(Physics2D, HandlesReusedLastFreedFirst) {
    World2D world;
    const int32_t a = boxBody(0, 0, 8, 8, 2);
    const int32_t b = boxBody(50, 0, 8, 8, 2);
    EXPECT_EQ(b, a + 1);
    // Freed handles come back like a stack: b is released last and so is handed out first, then a.
    c2dPhysicsRemoveBody(a);
    c2dPhysicsRemoveBody(b);
    EXPECT_EQ(boxBody(0, 0, 8, 8, 2), b);
    EXPECT_EQ(boxBody(0, 0, 8, 8, 2), a);
    // An entity that does not exist gets no body, and the answer is handle 0.
    EXPECT_EQ(c2dPhysicsCreateBody(9999, 2), 0);
    EXPECT_EQ(c2dPhysicsCreateBody(0, 2), 0);
}

TEST(Physics2D, RaysHitAtTheAnalyticPoints) {
    World2D world;
    const int32_t circle = entityAt(0, 0);
    c2dPhysicsAddCircle(c2dPhysicsCreateBody(circle, 0), 50, 0, 0, 0, 0, false, 0, 0);
    const int32_t box = entityAt(300, 0);
    c2dPhysicsAddBox(c2dPhysicsCreateBody(box, 0), 40, 40, 0, 0, 0, 0, false, 0, 0);
    struct Case {
        // The ray's start and end, the entity expected, then the point and the outward normal of
        // the hit.
        const char* what;
        float x1, y1, x2, y2;
        int32_t entity;
        float px, py, nx, ny;
    };
    // The diagonal ray meets the circle where x = y and both are 50 / sqrt(2) = 35.36.
    const float d = 50 / std::sqrt(2.0f);
    const Case cases[] = {
        {"circle from the left", -200, 0, 0, 0, circle, -50, 0, -1, 0},
        {"circle diagonally", 100, 100, 0, 0, circle, d, d, 0.70710678f, 0.70710678f},
        {"box from above", 300, 200, 300, 0, box, 300, 40, 0, 1},
        {"box from the right", 500, 10, 300, 10, box, 340, 10, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float out[7];
        c2dPhysicsRaycastClosest(c.x1, c.y1, c.x2, c.y2, 0, nullptr, 0, out);
        // The result holds a hit flag, the entity id as a float, the point, the normal and the
        // fraction of the ray travelled.
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], float(c.entity));
        EXPECT_NEAR(out[2], c.px, 0.05f);
        EXPECT_NEAR(out[3], c.py, 0.05f);
        EXPECT_NEAR(out[4], c.nx, 1e-3f);
        EXPECT_NEAR(out[5], c.ny, 1e-3f);
        const float len = std::hypot(c.x2 - c.x1, c.y2 - c.y1);
        // The fraction times the ray's length must be the distance to the hit. For the first case
        // that is 0.75 * 200 = 150, from x -200 to -50.
        EXPECT_NEAR(out[6] * len, std::hypot(c.px - c.x1, c.py - c.y1), 0.05f);
    }
    // Excluded entities are passed over; a ray meeting only them reports nothing.
    const float exclude[] = {float(circle)};
    float out[7];
    c2dPhysicsRaycastClosest(-200, 0, 0, 0, 0, exclude, 1, out);
    // A miss writes zeros into all seven floats, so nothing from an earlier hit stays in the
    // buffer.
    for (float v : out) EXPECT_EQ(v, 0.0f);
    // The longer ray passes through the excluded circle and must go on to the box behind it.
    c2dPhysicsRaycastClosest(-200, 0, 600, 0, 0, exclude, 1, out);
    EXPECT_EQ(out[1], float(box));
}

TEST(Physics2D, RaycastAllKeepsTheNearest64InOrder) {
    World2D world;
    // The boxes are created from the farthest to the nearest, so hits kept in creation order would
    // come out the wrong way round.
    for (int i = 0; i < 100; ++i) boxBody(float(99 - i) * 10, 0, 2, 20, 0);
    std::vector<float> out(6 * 100);
    // The ray crosses all 100 boxes and the buffer has room for 100 records, so the 64 is the
    // engine's own limit.
    const int32_t n = c2dPhysicsRaycastAll(-10, 0, 1000, 0, 0, nullptr, 0, out.data(), 100);
    ASSERT_EQ(n, 64);
    // A record is six floats with the fraction last; fractions must not decrease from one record
    // to the next.
    for (int i = 1; i < n; ++i) EXPECT_LE(out[size_t(6 * (i - 1) + 5)], out[size_t(6 * i + 5)]);
    // With no room for records the answer is 0 and nothing is written.
    EXPECT_EQ(c2dPhysicsRaycastAll(-10, 0, 1000, 0, 0, nullptr, 0, out.data(), 0), 0);
    // A capsule's parts are one shape: one record.
    const int32_t cap = entityAt(0, 300);
    c2dPhysicsAddCapsule(c2dPhysicsCreateBody(cap, 0), -40, 0, 40, 0, 10, 0, 0, false, 0, 0);
    EXPECT_EQ(c2dPhysicsRaycastAll(-100, 300, 100, 300, 0, nullptr, 0, out.data(), 10), 1);
}

TEST(Physics2D, OverlapUsesTheFirstEightPointsAndListsEachEntityOnce) {
    World2D world;
    const int32_t twoShapes = entityAt(0, 0);
    const int32_t b = c2dPhysicsCreateBody(twoShapes, 0);
    // The box and the circle share an entity and both lie under the query, which would list the
    // entity twice without the merging.
    c2dPhysicsAddBox(b, 10, 10, -5, 0, 0, 0, false, 0, 0);
    c2dPhysicsAddCircle(b, 10, 5, 0, 0, 0, false, 0, 0);
    const int32_t far = entityAt(1000, 1000);
    c2dPhysicsAddCircle(c2dPhysicsCreateBody(far, 0), 10, 0, 0, 0, 0, false, 0, 0);
    std::vector<float> pts;
    // Eight points in two columns at x -2 and 2, with y from -2 to 1 through the integer division.
    for (int i = 0; i < 8; ++i) pts.insert(pts.end(), {float(i % 2) * 4 - 2, float(i / 2) - 2});
    // These lie on the far circle. If the query used them its hull would reach that entity and the
    // count would be 2.
    pts.insert(pts.end(), {1000, 1000, 1001, 1000});  // points 9 and 10
    float out[64];
    const int32_t n = c2dPhysicsOverlap(pts.data(), 10, 1, 0, nullptr, 0, out, 64);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0], float(twoShapes));
    // One point makes a circle, two a capsule.
    EXPECT_EQ(c2dPhysicsOverlap(pts.data() + 16, 1, 5, 0, nullptr, 0, out, 64), 1);
    const float line[] = {-100, 30, 100, 30};
    // The line runs at y 30 and the shapes end at y 10. A radius of 25 reaches down to 5 and
    // touches them, a radius of 5 stops at 25.
    EXPECT_EQ(c2dPhysicsOverlap(line, 2, 25, 0, nullptr, 0, out, 64), 1);
    EXPECT_EQ(c2dPhysicsOverlap(line, 2, 5, 0, nullptr, 0, out, 64), 0);
}

TEST(Physics2D, PointPicksPriorityThenZThenId) {
    World2D world;
    const int32_t a = entityAt(0, 0), b = entityAt(0, 0);
    c2dPhysicsAddBox(c2dPhysicsCreateBody(a, 0), 10, 10, 0, 0, 0, 0, false, 0, 0);
    // The second box is a sensor, so this also shows that point queries find sensors.
    c2dPhysicsAddBox(c2dPhysicsCreateBody(b, 0), 10, 10, 0, 0, 0, 0, true, 0, 0);
    EXPECT_EQ(c2dPhysicsOverlapPoint(1, 1, 0, nullptr, 0), b) << "equal priority and z: the larger id";
    c2dSetZ(a, 5);
    EXPECT_EQ(c2dPhysicsOverlapPoint(1, 1, 0, nullptr, 0), a) << "the greater z";
    // Now a has the greater z and b the greater priority, which separates the two rules.
    c2dSetRenderPriority(b, 9);
    EXPECT_EQ(c2dPhysicsOverlapPoint(1, 1, 0, nullptr, 0), b) << "priority first";
    const float exclude[] = {float(b)};
    EXPECT_EQ(c2dPhysicsOverlapPoint(1, 1, 0, exclude, 1), a);
    // No entity under the point gives 0.
    EXPECT_EQ(c2dPhysicsOverlapPoint(50, 50, 0, nullptr, 0), 0);
}

TEST(Physics2D, FiltersAreThirtyTwoBits) {
    World2D world;
    const int32_t ground = c2dPhysicsCreateBody(entityAt(0, -20), 0);
    // The ground is in category 1, which the falling box's mask does not contain.
    c2dPhysicsAddBox(ground, 400, 20, 0, 0, 0, 0, false, 1, 0);
    const int32_t high = entityAt(0, 100);
    const int32_t b = c2dPhysicsCreateBody(high, 2);
    // Its mask (bit 20, past 2.4.1's 16 bits) misses the ground's category: it falls through.
    c2dPhysicsAddBox(b, 10, 10, 0, 0, 0, 0, false, 1u << 20, 1u << 20);
    // In one second the box falls almost 500 units from y 100, far past the ground's underside at
    // -40.
    frames(60);
    EXPECT_LT(posY(high), -100.0f);
    float out[7];
    // The query's mask is matched against shape categories, so this ray passes the ground and
    // finds the box; with bit 21 it matches neither shape.
    c2dPhysicsRaycastClosest(0, 1000, 0, -1000, 1u << 20, nullptr, 0, out);
    EXPECT_EQ(out[1], float(high));
    c2dPhysicsRaycastClosest(0, 1000, 0, -1000, 1u << 21, nullptr, 0, out);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(Physics2D, RestitutionOneBallReturnsToItsHeight) {
    World2D world;
    const int32_t floor = entityAt(0, -20);
    const int32_t fb = c2dPhysicsCreateBody(floor, 0);
    // The floor has restitution 1 as well, and no friction, so neither surface takes anything from
    // the bounce.
    c2dPhysicsAddBox(fb, 400, 20, 0, 0, 0, 1, false, 0, 0);
    // Dropped from 31 m: the solver's one step of gravity at the bounce stays below 2 %.
    const float height = 1984;
    // The radius is added so that the ball's lowest point starts at the drop height above the
    // floor's top, which is at y 0.
    const int32_t ball = entityAt(0, height + 16);
    const int32_t b = c2dPhysicsCreateBody(ball, 2);
    c2dPhysicsAddCircle(b, 16, 0, 0, 0, 1, false, 0, 0);
    float top = 0;
    bool bounced = false;
    // The fall takes about sqrt(2 * 1984 / 980) = 2.01 s, or 121 frames, and the way back as long
    // again, so 300 frames contain the top of the first bounce.
    for (int i = 0; i < 300; ++i) {
        frames(1);
        float v[2];
        c2dPhysicsGetLinearVelocity(b, v);
        // An upward velocity marks the bounce. Heights count from then on, otherwise the starting
        // position would be taken for the top and the test would pass without a bounce.
        if (v[1] > 0) bounced = true;
        if (bounced) top = std::max(top, posY(ball));
    }
    ASSERT_TRUE(bounced);
    EXPECT_NEAR(top - 16, height, height * 0.02f);
}

TEST(Physics2D, TenBoxStackStaysStill) {
    World2D world;
    boxBody(0, -20, 400, 20, 0);
    std::vector<int32_t> boxes;
    for (int i = 0; i < 10; ++i) {
        int32_t e = 0;
        // The boxes are 32 high and placed 33 apart, so they start with gaps of one unit and first
        // have to settle.
        boxBody(0, 16 + float(i) * 33, 16, 16, 2, &e);
        boxes.push_back(e);
    }
    frames(60);
    std::vector<float> settled;
    for (int32_t e : boxes) settled.push_back(posY(e));
    // The settled heights are the reference for ten more seconds; the drift is measured from them,
    // not from the ideal heights.
    frames(600);
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(posY(boxes[i]), settled[i], 0.5f);
        EXPECT_NEAR(posX(boxes[i]), 0.0f, 0.5f);
    }
}

TEST(Physics2D, RefusedInputsChangeNothing) {
    World2D world;
    int32_t e = 0;
    // A box of 16 x 16 weighs 256. A shape with area that got through would raise the mass, which
    // is how the checks below notice it.
    const int32_t b = boxBody(0, 100, 8, 8, 2, &e);
    const float nan = NAN, inf = INFINITY;
    c2dPhysicsAddBox(b, nan, 8, 0, 0, 0, 0, false, 0, 0);
    c2dPhysicsAddBox(b, 8, inf, 0, 0, 0, 0, false, 0, 0);
    c2dPhysicsAddBox(b, 0, 8, 0, 0, 0, 0, false, 0, 0);
    c2dPhysicsAddCircle(b, -1, 0, 0, 0, 0, false, 0, 0);
    c2dPhysicsAddCapsule(b, 0, 0, 0, 10, nan, 0, 0, false, 0, 0);
    c2dPhysicsAddSegment(b, 1, 1, 1, 1, 0, 0, 0, 0);
    const float repeated[] = {0, 0, 0, 0, 10, 0, 10, 0, 20, 0};
    c2dPhysicsAddChain(b, repeated, 5, false, 0, 0, 0, 0);
    // Three points on one line enclose no area, so they make no polygon.
    const float collinear[] = {0, 0, 5, 0, 10, 0};
    c2dPhysicsAddPolygon(b, collinear, 3, 0, 0, false, 0, 0);
    EXPECT_NEAR(c2dPhysicsGetMass(b), 256.0f, 0.1f) << "only the first box";
    // Arrays shorter than their counts: refused or clamped.
    const float square[] = {0, 0, 10, 0, 10, 10};
    // The array has six floats but the count claims four points, which would need eight. Cutting
    // the count to three would add a triangle of area 50, so the unchanged mass shows that the
    // polygon is refused.
    c2dRowAddPolygon(b, square, 6, 4, 0, 0, false, 0, 0);
    c2dRowAddChain(b, square, 6, 4, false, 0, 0, 0, 0);
    EXPECT_NEAR(c2dPhysicsGetMass(b), 256.0f, 0.1f);
    float out[7];
    // The start and the end are the same point, and the count of 5 exceeds an exclusion array of
    // length 0.
    c2dRowRaycastClosest(0, 100, 0, 100, 0, nullptr, 0, 5, out);  // zero length
    EXPECT_EQ(out[0], 0.0f);
    const float ex[] = {float(e)};
    // Here the array holds one id and the count claims a million. The one real id still applies,
    // so the ray passes the body and reports no hit.
    c2dRowRaycastClosest(0, 1000, 0, -1000, 0, ex, 1, 1000000, out);
    EXPECT_EQ(out[0], 0.0f);
    std::vector<float> many(6 * 4096);
    // Both the exclusion count and the record limit are far larger than the arrays. With an
    // exclusion length of 0 the body is not excluded, so it is the single hit.
    EXPECT_EQ(c2dRowRaycastAll(0, 1000, 0, -1000, 0, ex, 0, 1000000, 1000000000, many.data()), 1);
    c2dPhysicsSetLinearVelocity(b, nan, 0);
    c2dPhysicsApplyLinearImpulse(b, inf, 0);
    c2dPhysicsApplyForce(b, 0, nan);
    c2dPhysicsSetFriction(b, -1);
    c2dPhysicsSetLinearDamping(b, -1);
    c2dPhysicsAddCircle(b, 4, 0, 0, -0.5f, 0, false, 0, 0);
    c2dPhysicsConfigure(nan, -980, 64, 4);
    EXPECT_EQ(c2dCharacterCreate(e, 0, 0, 0, 10, nan, 45, 0, 0), 0);
    frames(10);
    float v[2];
    c2dPhysicsGetLinearVelocity(b, v);
    // Ten steps of the original gravity give 980 * 10 / 60 = 163.3 units per second. A NaN taken
    // by any of the calls above would spread into this velocity.
    EXPECT_NEAR(v[1], -980.0f * 10 / 60, 1.0f) << "the old gravity and velocity kept";
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_NEAR(c2dPhysicsGetMass(b), 256.0f, 0.1f) << "no circle of negative friction";
}

TEST(Physics2D, DestroyedEntityTakesItsBodiesAndOneWayRecord) {
    World2D world;
    int32_t floorEntity = 0;
    const int32_t floor = boxBody(0, -20, 400, 20, 0, &floorEntity);
    // The direction (0, 1) makes the floor one-way from below, the side from which the riser comes
    // later.
    c2dPhysicsSetOneWay(floor, 0, 1, 60, true);
    c2dDestroyEntity(floorEntity);
    // The id comes back for a new entity, which must not be one-way: a box rising into it stops.
    const int32_t again = entityAt(0, 100);
    // The rest of the test means something only if the id is really reused, so it stops here
    // otherwise.
    ASSERT_EQ(again, floorEntity);
    c2dPhysicsAddBox(c2dPhysicsCreateBody(again, 0), 400, 10, 0, 0, 0, 0, false, 0, 0);
    int32_t riser = 0;
    const int32_t rb = boxBody(0, 50, 10, 10, 2, &riser);
    // Without gravity the riser keeps its 120 units per second until something stops it.
    c2dPhysicsSetGravityScale(rb, 0);
    c2dPhysicsSetLinearVelocity(rb, 0, 120);
    frames(60);
    // The new box's underside is at y 90 and the riser's half height is 10, so it stops at 80. Had
    // the one-way record survived, it would have gone through to about 170.
    EXPECT_LT(posY(riser), 81.0f);
}

TEST(Physics2D, ShapesPerBodyAreCappedWithOneLine) {
    // The library's cost of adding to and stepping one body grows with the square of its
    // fixtures; past the cap a body takes no more shapes, so twice the calls add nothing more.
    World2D world;
    constexpr int kCap = 1024;
    // One circle weighs pi * 16 = 50.27, so the total mass tells how many circles were taken.
    const float circleMass = 3.14159265f * 4 * 4;
    float x = 0;
    for (int calls : {2000, 4000}) {
        SCOPED_TRACE(calls);
        // Each body is created 1000 units further along, so the bodies of different rounds do not
        // touch.
        const int32_t b = c2dPhysicsCreateBody(entityAt(x += 1000, 0), 2);
        testing::internal::CaptureStdout();
        for (int k = 0; k < calls; ++k) c2dPhysicsAddCircle(b, 4, 0, 0, 0.5f, 0, false, 0, 0);
        // A different kind of shape, sent after the limit was reported, must stay silent too: the
        // line is printed once per body, not once per call.
        c2dPhysicsAddCapsule(b, 0, 0, 0, 10, 4, 0, 0, false, 0, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(c2dPhysicsGetMass(b), kCap * circleMass, kCap * circleMass * 1e-4f);
        // Both rounds expect the same text, which shows that the number of refused calls does not
        // matter.
        EXPECT_EQ(out, "[vuvozi-2d] physicsAddCircle refused: a body holds at most 1024 shape fixtures (a capsule is "
                       "3); further shapes on this body are refused without a line\n");
        frames(2);
    }
    // Cleared, a body takes shapes again, and three below the cap no capsule fits.
    const int32_t b = c2dPhysicsCreateBody(entityAt(x += 1000, 0), 2);
    // Exactly the cap, so nothing is refused and the body has not printed its line yet when the
    // capsule below is turned away.
    for (int k = 0; k < kCap; ++k) c2dPhysicsAddCircle(b, 4, 0, 0, 0.5f, 0, false, 0, 0);
    c2dPhysicsClearShapes(b);
    // 1022 fixtures leave room for two and a capsule needs three. It has to be refused as a whole,
    // since taking part of it would leave a broken shape and a different mass.
    for (int k = 0; k < kCap - 2; ++k) c2dPhysicsAddCircle(b, 4, 0, 0, 0.5f, 0, false, 0, 0);
    testing::internal::CaptureStdout();
    c2dPhysicsAddCapsule(b, 0, 0, 0, 10, 4, 0, 0, false, 0, 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("physicsAddCapsule refused"), std::string::npos);
    EXPECT_NEAR(c2dPhysicsGetMass(b), (kCap - 2) * circleMass, kCap * circleMass * 1e-4f);
}

// A shape smaller than the library can hold is refused with a line naming its size and the
// minimum (in units and in metres at the world's scale), never a reason that reads as a zero size.
TEST(Physics2D, ShapesBelowTheMinimumNameIt) {
    World2D world;
    const int32_t body = c2dPhysicsCreateBody(entityAt(0, 0), 2);
    // The minimum is 0.005 m, which at 64 units per metre is 0.32 units.
    const std::string slop = " below the minimum of 0.32 units (0.005 m at 64 units per metre)\n";
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*add)(int32_t body);
        std::string line;  // empty: taken
    };
    // The sizes sit close to the limit on both sides: 0.3 is refused and 0.33 taken. A box is
    // refused when one half extent is too small even if the other is 10, and a capsule needs twice
    // the minimum radius.
    const Case cases[] = {
        {"circle 0.1", [](int32_t b) { c2dPhysicsAddCircle(b, 0.1f, 0, 0, 0, 0, false, 0, 0); },
         "[vuvozi-2d] physicsAddCircle refused: the radius 0.1 is" + slop},
        {"circle 0.3", [](int32_t b) { c2dPhysicsAddCircle(b, 0.3f, 0, 0, 0, 0, false, 0, 0); },
         "[vuvozi-2d] physicsAddCircle refused: the radius 0.3 is" + slop},
        {"circle 0", [](int32_t b) { c2dPhysicsAddCircle(b, 0, 0, 0, 0, 0, false, 0, 0); },
         "[vuvozi-2d] physicsAddCircle refused: the radius 0 is" + slop},
        {"circle 0.33", [](int32_t b) { c2dPhysicsAddCircle(b, 0.33f, 0, 0, 0, 0, false, 0, 0); }, ""},
        {"box 0.1 x 0.1", [](int32_t b) { c2dPhysicsAddBox(b, 0.1f, 0.1f, 0, 0, 0, 0, false, 0, 0); },
         "[vuvozi-2d] physicsAddBox refused: the half width 0.1 or half height 0.1 is" + slop},
        {"box 10 x 0.2", [](int32_t b) { c2dPhysicsAddBox(b, 10, 0.2f, 0, 0, 0, 0, false, 0, 0); },
         "[vuvozi-2d] physicsAddBox refused: the half width 10 or half height 0.2 is" + slop},
        {"box 0.4 x 0.4", [](int32_t b) { c2dPhysicsAddBox(b, 0.4f, 0.4f, 0, 0, 0, 0, false, 0, 0); }, ""},
        {"capsule radius 0.5", [](int32_t b) { c2dPhysicsAddCapsule(b, 0, 0, 0, 10, 0.5f, 0, 0, false, 0, 0); },
         "[vuvozi-2d] physicsAddCapsule refused: the radius 0.5 is below the minimum of 0.64 units (0.01 m at 64 "
         "units per metre)\n"},
        {"segment 0.2", [](int32_t b) { c2dPhysicsAddSegment(b, 0, 0, 0.2f, 0, 0, 0, 0, 0); },
         "[vuvozi-2d] physicsAddSegment refused: the segment's length 0.2 is" + slop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        c.add(body);
        // The whole output is compared, so an accepted shape must print nothing and a refused one
        // no second line.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}

TEST(Physics2D, ShapesFarFromTheirBodyAreRefusedBeforeTheLibrarySeesThem) {
    // A shape tiny against its distance from a dynamic body's origin leaves the body no rotational
    // inertia in the library's float sums (or a box no area), which it answers by aborting: such
    // shapes are refused with one line on dynamic bodies; a static body takes them (it has no mass
    // to sum) and refuses to turn dynamic instead.
    World2D world;
    // Floats near 1e8 are 8 apart, so a half width of 1 added to such an offset is rounded away.
    const float far = 1e8f;
    // At 1e6 floats are 0.0625 apart, so this triangle keeps its exact corners. It is refused for
    // its small size against the distance, not for collapsing.
    const float polygon[] = {1e6f, 1e6f, 1e6f + 8, 1e6f, 1e6f + 8, 1e6f + 8};
    struct Case {
        const char* what;
        void (*add)(int32_t body, float far, const float* polygon);
    };
    const Case cases[] = {
        {"physicsAddBox", [](int32_t b, float d, const float*) { c2dPhysicsAddBox(b, 1, 1, d, 0, 0, 0, false, 0, 0); }},
        {"physicsAddCircle", [](int32_t b, float d, const float*) { c2dPhysicsAddCircle(b, 1, 0, d, 0, 0, false, 0, 0); }},
        {"physicsAddCapsule",
         [](int32_t b, float d, const float*) { c2dPhysicsAddCapsule(b, d, 0, d, 10, 1, 0, 0, false, 0, 0); }},
        {"physicsAddPolygon",
         [](int32_t b, float, const float* p) { c2dPhysicsAddPolygon(b, p, 3, 0, 0, false, 0, 0); }},
    };
    const std::string why = " refused: the shape is too small for its distance from the body's origin (a dynamic "
                            "body's rotational inertia would vanish)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t moving = c2dPhysicsCreateBody(entityAt(0, 0), 2);
        testing::internal::CaptureStdout();
        c.add(moving, far, polygon);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("[vuvozi-2d] ") + c.what + why);
        // The refusal leaves the body usable: a circle at the origin is taken and is its whole
        // mass.
        c2dPhysicsAddCircle(moving, 4, 0, 0, 0, 0, false, 0, 0);
        EXPECT_NEAR(c2dPhysicsGetMass(moving), 3.14159265f * 16, 0.01f);
        const int32_t still = c2dPhysicsCreateBody(entityAt(0, 0), 0);
        testing::internal::CaptureStdout();
        // The static body takes the shape without a line, so the text below comes from the change
        // of motion type alone.
        c.add(still, far, polygon);
        c2dPhysicsSetMotionType(still, 2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[vuvozi-2d] physicsSetMotionType refused: a shape of the body is too small for its distance from "
                  "the body's origin (a dynamic body's rotational inertia would vanish)\n");
        // Steps the world with both bodies in it, since an abort by the library could also come at
        // this point.
        frames(1);
    }
    // A mass so large the inertia overflows a float is refused the same way.
    const int32_t b = c2dPhysicsCreateBody(entityAt(0, 0), 2);
    // The circle sits 1000 units from the body's origin, so the offset adds mass times distance
    // squared to the inertia: 1e38 * 1e6 in world units, far past the float limit of 3.4e38.
    c2dPhysicsAddCircle(b, 4, 1000, 0, 0, 0, false, 0, 0);
    testing::internal::CaptureStdout();
    c2dPhysicsSetMass(b, 1e38f);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("physicsSetMass refused"), std::string::npos);
    // The refused mass leaves the circle's own area as the mass.
    EXPECT_NEAR(c2dPhysicsGetMass(b), 3.14159265f * 16, 0.01f);
    // Clearing passes through no set of shapes the library would abort on, and keeps the motion.
    c2dPhysicsAddCircle(b, 4, 0, 0, 0, 0, false, 0, 0);
    // Set while the body holds one distant and one central circle; removing shapes recomputes the
    // mass data, and the velocity has to come through that unchanged.
    c2dPhysicsSetLinearVelocity(b, 30, 0);
    c2dPhysicsClearShapes(b);
    float v[2];
    c2dPhysicsGetLinearVelocity(b, v);
    EXPECT_EQ(v[0], 30.0f);
}
