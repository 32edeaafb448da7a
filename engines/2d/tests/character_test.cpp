// Capsule characters: ground, slopes, jumps, platforms, one-way floors, capsule changes and the
// state and collision records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physics_fixture.h"

namespace {

using World2D = PhysicsWorld;

/// A static box whose top is at y = top.
int32_t ground(float x, float top, float hw, int32_t* body = nullptr, int32_t type = 0) {
    // The half height is 20, so the centre lies 20 below the wanted top: top = 100 gives a box
    // from y = 60 to y = 100.
    const int32_t e = entityAt(x, top - 20);
    const int32_t b = c2dPhysicsCreateBody(e, type);
    c2dPhysicsAddBox(b, hw, 20, 0, 0, 0.6f, 0, false, 0, 0);
    if (body) *body = b;
    return e;
}

/// A character of radius 16 whose capsule centres are at +-16 around its entity.
int32_t character(float x, float y, int32_t* entity = nullptr, float slope = 45) {
    // The lowest point is 16 + 16 = 32 below the entity, so a character standing on a floor at y =
    // 0 has its entity at y = 32, the height several tests expect.
    const int32_t e = entityAt(x, y);
    if (entity) *entity = e;
    return c2dCharacterCreate(e, 0, -16, 0, 16, 16, slope, 0, 0);
}

// Receives the floats of c2dCharacterGetState in the order they are written, so the fields must
// keep their order and type. In ground, 0 is standing, 1 is touching a slope too steep to walk and
// 2 is airborne. The ground entity's handle comes as a float too, hence the float(...) casts in
// the comparisons.
struct State {
    float vx, vy, ground, nx, ny, groundEntity, collisions, zero;
};
State state(int32_t ch) {
    State s;
    c2dCharacterGetState(ch, &s.vx);
    return s;
}

}  // namespace

TEST(Character2D, SettlesOnFlatGroundThenJumps) {
    World2D world;
    const int32_t floor = ground(0, 0, 400);
    int32_t e = 0;
    const int32_t ch = character(0, 100, &e);
    frames(90);
    State s = state(ch);
    EXPECT_EQ(s.ground, 0.0f);
    EXPECT_EQ(s.groundEntity, float(floor));
    EXPECT_NEAR(s.ny, 1.0f, 1e-3f);
    EXPECT_NEAR(posY(e), 32.0f, 1.0f) << "feet on the floor";
    EXPECT_NEAR(s.vy, 0.0f, 1.0f);
    // Standing, falling speed does not build up.
    const float y = posY(e);
    frames(30);
    EXPECT_NEAR(posY(e), y, 0.1f);
    c2dCharacterSetVerticalVelocity(ch, 300);
    frames(1);
    s = state(ch);
    EXPECT_EQ(s.ground, 2.0f) << "airborne the step after the jump";
    EXPECT_GT(posY(e), y);
    EXPECT_EQ(s.groundEntity, 0.0f);
}

TEST(Character2D, SteepRampIsNotWalkable) {
    World2D world;
    // A 60 degree ramp: its normal's y is 0.5.
    const int32_t ramp = entityAt(0, 0);
    // A triangle whose long side climbs to the right. The normal of a 60 degree slope has y = cos
    // 60 = 0.5, and the character below is limited to 45 degrees.
    const float pts[] = {-200, 0, 200, 0, 200, 400 * std::tan(60 * 0.017453292f)};
    c2dPhysicsAddPolygon(c2dPhysicsCreateBody(ramp, 0), pts, 3, 0.6f, 0, false, 0, 0);
    int32_t e = 0;
    // At x = -100 the ramp is 173.2 high. The entity starts 60 above that and its lower capsule
    // centre 44 above, which is 44 * cos 60 = 22 from the surface: with radius 16 it starts 6
    // units clear.
    const int32_t ch = character(-100, 100 * std::tan(60 * 0.017453292f) + 60, &e, 45);
    int steep = 0;
    for (int i = 0; i < 60; ++i) {
        frames(1);
        const State s = state(ch);
        if (s.ground == 1.0f) {
            ++steep;
            EXPECT_NEAR(s.ny, 0.5f, 0.02f);
        }
        EXPECT_NE(s.ground, 0.0f);
    }
    // Without this count a character that never touched the ramp would pass, since being airborne
    // also satisfies the check in the loop.
    EXPECT_GT(steep, 10);
}

TEST(Character2D, WalksUntilAWallAndReportsIt) {
    World2D world;
    ground(0, 0, 1000);
    const int32_t wall = entityAt(200, 100);
    c2dPhysicsAddBox(c2dPhysicsCreateBody(wall, 0), 20, 100, 0, 0, 0, 0, false, 0, 0);
    int32_t e = 0;
    const int32_t ch = character(0, 32, &e);
    // 120 steps at 200 units per second allow 400 units of travel, far more than the 164 to the
    // wall, so the end position is set by the wall.
    for (int i = 0; i < 120; ++i) {
        c2dCharacterMove(ch, 200);
        frames(1);
    }
    // The wall's near face is at 200 - 20 = 180, and the capsule stops its radius of 16 short of
    // it.
    EXPECT_NEAR(posX(e), 180.0f - 16, 1.0f);
    float out[3 * 16];
    const int32_t n = c2dCharacterGetCollisions(ch, out, 100);
    bool sawWall = false;
    // Each record takes three floats, starting with the entity and the normal's x. The normal
    // points from the wall towards the character, so a wall on the right gives -1.
    for (int32_t i = 0; i < n; ++i)
        if (out[3 * i] == float(wall)) {
            sawWall = true;
            EXPECT_NEAR(out[3 * i + 1], -1.0f, 1e-3f);
        }
    EXPECT_TRUE(sawWall);
    // A kept velocity runs into the wall and is clipped to 0.
    c2dCharacterSetVelocity(ch, 100, 0);
    frames(5);
    EXPECT_NEAR(state(ch).vx, 0.0f, 1.0f);
}

TEST(Character2D, RidesAKinematicPlatform) {
    World2D world;
    int32_t body = 0;
    const int32_t platform = ground(0, 0, 200, &body, 1);
    c2dPhysicsSetLinearVelocity(body, 60, 0);
    int32_t e = 0;
    const int32_t ch = character(0, 40, &e);
    frames(30);
    // Riding is only measured once the character has landed. The loop then compares positions step
    // by step, because the number of steps spent falling is not part of the expectation.
    ASSERT_EQ(state(ch).groundEntity, float(platform));
    for (int i = 0; i < 10; ++i) {
        const float x = posX(e);
        frames(1);
        EXPECT_NEAR(posX(e) - x, 1.0f, 0.05f);
    }
}

// Characters of every radius the capsule allows stand on box, segment and chain floors (the ground
// probe finds the floor they rest in) and ride a kinematic platform of each kind moving at 60 units
// per second: 1 unit per step; at 64 and at 100 units per metre.
TEST(Character2D, SmallCharactersStandAndRide) {
    enum class Kind { kBox, kSegment, kChain };
    struct Case {
        float ppm;
        Kind kind;
        float radius;
        bool moving;
    };
    std::vector<Case> cases;
    // 2 scales x 3 floors x 7 radii x 2 motions make 84 cases, each run in a world of its own.
    for (const float ppm : {64.0f, 100.0f})
        for (const Kind kind : {Kind::kBox, Kind::kSegment, Kind::kChain})
            for (const float r : {1.0f, 2.0f, 4.0f, 6.0f, 9.6f, 12.0f, 24.0f})
                for (const bool moving : {false, true}) cases.push_back({ppm, kind, r, moving});
    const char* const kindNames[] = {"box", "segment", "chain"};
    for (const Case& c : cases) {
        const float r = c.radius;
        SCOPED_TRACE(std::string(kindNames[int(c.kind)]) + " radius " + std::to_string(r) +
                     (c.moving ? " moving" : "") + " at " + std::to_string(int(c.ppm)) + " units per metre");
        World2D world;
        c2dPhysicsConfigure(0, -980, c.ppm, 4);
        // A floor whose top is at y = 0, kinematic when it moves.
        const int32_t floor = entityAt(0, 0);
        const int32_t body = c2dPhysicsCreateBody(floor, c.moving ? 1 : 0);
        // The middle two points cover the same span as the box and the segment, x from -200 to
        // 200.
        const float chain[] = {300, 0, 200, 0, -200, 0, -300, 0};
        switch (c.kind) {
            case Kind::kBox: c2dPhysicsAddBox(body, 200, 20, 0, -20, 0.6f, 0, false, 0, 0); break;
            case Kind::kSegment: c2dPhysicsAddSegment(body, -200, 0, 200, 0, 0.6f, 0, 0, 0); break;
            case Kind::kChain: c2dPhysicsAddChain(body, chain, 4, false, 0.6f, 0, 0, 0); break;
        }
        if (c.moving) c2dPhysicsSetLinearVelocity(body, 60, 0);
        // The feet are 2 * r below the entity, so every radius starts with its feet 2 units above
        // the floor.
        const int32_t e = entityAt(0, 2 * r + 2);
        const int32_t ch = c2dCharacterCreate(e, 0, -r, 0, r, r, 45, 0, 0);
        ASSERT_NE(ch, 0);
        // These 60 steps and the 20 below shift a moving floor by 80 units, less than its half
        // width of 200, so it stays under the character throughout.
        frames(60);
        EXPECT_NEAR(posY(e), 2 * r, 1.0f) << "feet on the floor";
        for (int i = 0; i < 20; ++i) {
            const float x = posX(e), y = posY(e);
            frames(1);
            const State s = state(ch);
            ASSERT_EQ(s.ground, 0.0f) << "step " << i;
            ASSERT_EQ(s.groundEntity, float(floor)) << "step " << i;
            EXPECT_NEAR(posX(e) - x, c.moving ? 1.0f : 0.0f, 0.05f) << "step " << i;
            EXPECT_NEAR(posY(e), y, 0.05f) << "step " << i;
        }
    }
}

TEST(Character2D, OneWayFloor) {
    World2D world;
    ground(0, 0, 1000);
    int32_t body = 0;
    // This box spans y = 60 to y = 100, while the capsule standing on the ground reaches y = 64.
    // The character therefore begins already overlapping the one-way floor from below.
    const int32_t floor = ground(0, 100, 200, &body);
    c2dPhysicsSetOneWay(body, 0, 1, 60, true);
    int32_t e = 0;
    const int32_t ch = character(0, 32, &e);
    frames(10);
    // Rises through from below and lands on top.
    c2dCharacterSetVerticalVelocity(ch, 700);
    frames(90);
    // The floor's top at 100 plus the 32 from the feet to the entity.
    EXPECT_NEAR(posY(e), 132.0f, 1.0f);
    EXPECT_EQ(state(ch).groundEntity, float(floor));
    EXPECT_EQ(state(ch).ground, 0.0f);
    // Drop-through: the moves ignore it, it falls to the ground below.
    c2dCharacterSetDropThrough(ch, floor);
    // Drop-through names the floor's entity, not its body. Coming to rest at 32 shows that the
    // ordinary ground still holds the character while the named floor is ignored.
    frames(60);
    EXPECT_NEAR(posY(e), 32.0f, 1.0f);
    c2dCharacterSetDropThrough(ch, 0);
}

TEST(Character2D, OneWayFloorForBoxes) {
    World2D world;
    int32_t body = 0;
    ground(0, 100, 200, &body);
    c2dPhysicsSetOneWay(body, 0, 1, 60, true);
    struct Case {
        const char* what;
        float y, vy, gravityScale, expectAbove;
    };
    // From above it rests on the floor; from below it rises through.
    const Case cases[] = {{"from above", 200, 0, 1, 110}, {"from below", 0, 300, 0, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t e = entityAt(0, c.y);
        const int32_t b = c2dPhysicsCreateBody(e, 2);
        c2dPhysicsAddBox(b, 10, 10, 0, 0, 0, 0, false, 0, 0);
        c2dPhysicsSetGravityScale(b, c.gravityScale);
        c2dPhysicsSetLinearVelocity(b, 0, c.vy);
        frames(60);
        // Falling, the box rests its half height above the floor, at 100 + 10 = 110. Rising
        // without gravity at 300 units per second, it would stop near y = 50 if the floor's
        // underside at 60 blocked it, so passing 120 proves it went through.
        if (c.gravityScale != 0) {
            EXPECT_NEAR(posY(e), c.expectAbove, 1.0f);
        } else {
            EXPECT_GT(posY(e), 120.0f);
        }
        // Both cases use x = 0: a box left resting on the floor would stand in the way of the one
        // rising through it.
        c2dPhysicsRemoveBody(b);
    }
}

TEST(Character2D, CapsuleChangesKeepTheFeet) {
    World2D world;
    ground(0, 0, 1000);
    // The wall's left face is at x = 40. Radius 16 leaves 24 units free, and the radius of 40
    // tried below uses up all of them.
    const int32_t wall = entityAt(60, 100);
    c2dPhysicsAddBox(c2dPhysicsCreateBody(wall, 0), 20, 100, 0, 0, 0, 0, false, 0, 0);
    int32_t e = 0;
    const int32_t ch = character(0, 32, &e);
    frames(30);
    // The height of the feet is the reference for both changes, as the entity itself moves when
    // the capsule is resized.
    const float feet = posY(e) - 32;
    // Growing into the wall is refused and nothing changes.
    EXPECT_EQ(c2dCharacterSetCapsule(ch, 0, -40, 0, 40, 40), 0);
    EXPECT_NEAR(posY(e) - 32, feet, 1e-3f);
    // Shrinking keeps the lowest point.
    EXPECT_EQ(c2dCharacterSetCapsule(ch, 0, -4, 0, 4, 8), 1);
    frames(1);
    // The new capsule reaches only 4 + 8 = 12 below the entity, so keeping the feet in place means
    // moving the entity down from about 32 to 12.
    EXPECT_NEAR(posY(e) - 12, feet, 0.5f);
    EXPECT_EQ(c2dCharacterSetCapsule(ch, 0, 0, 0, 1, NAN), 0);
}

TEST(Character2D, AtMostEightCollisions) {
    World2D world;
    // No gravity, so the character does not fall and press against only the lower circles.
    c2dPhysicsConfigure(0, 0, 64, 4);
    int32_t e = 0;
    const int32_t ch = character(0, 0, &e);
    // Twelve small circles touching the capsule all round.
    for (int i = 0; i < 12; ++i) {
        const float a = float(i) * 6.2831853f / 12;
        // This comes to (21.5 * cos a, 36 * sin a), an oval that suits the upright capsule: at the
        // top the circle's centre is at 36 and its edge at 32, just where the capsule ends.
        const int32_t c = entityAt(17.5f * 2 * std::cos(a) * 0.5f + std::cos(a) * 4, std::sin(a) * (16 + 20));
        c2dPhysicsAddCircle(c2dPhysicsCreateBody(c, 0), 4, 0, 0, 0, 0, false, 0, 0);
    }
    frames(2);
    float out[3 * 16];
    const int32_t n = c2dCharacterGetCollisions(ch, out, 100);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 8);
    EXPECT_EQ(state(ch).collisions, float(n));
    // With room for no records the count is 0, although there are collisions to report.
    EXPECT_EQ(c2dCharacterGetCollisions(ch, out, 0), 0);
}

TEST(Character2D, DeadHandleRecordAndFreeMovement) {
    World2D world;
    int32_t e = 0;
    const int32_t ch = character(0, 0, &e);
    c2dCharacterSetGravityScale(ch, 0);
    frames(10);
    State s = state(ch);
    EXPECT_EQ(s.ground, 2.0f);
    EXPECT_NEAR(posY(e), 0.0f, 1e-4f) << "no gravity, no input: it stays";
    c2dCharacterMoveFree(ch, 60, 60);
    frames(1);
    // 60 units per second for one step of 1/60 second is 1 unit.
    EXPECT_NEAR(posX(e), 1.0f, 0.01f);
    frames(1);
    EXPECT_NEAR(posX(e), 1.0f, 0.01f) << "a move lasts one frame";
    // Its proxy body removed by handle: a body reusing the handle is not moved by the character.
    const int32_t proxy = c2dPhysicsCreateBody(entityAt(500, 500), 0) - 1;
    // The proxy's handle was worked out as one below that of the next body created, since no other
    // body was made after the character.
    c2dPhysicsRemoveBody(proxy);
    int32_t other = 0;
    const int32_t reused = c2dPhysicsCreateBody(other = entityAt(300, 300), 1);
    // Confirms both that guess and the reuse; otherwise the position checks below would say
    // nothing about a recycled handle.
    ASSERT_EQ(reused, proxy);
    c2dPhysicsAddBox(reused, 4, 4, 0, 0, 0, 0, false, 0, 0);
    frames(2);
    EXPECT_EQ(posX(other), 300.0f);
    EXPECT_EQ(posY(other), 300.0f);
    c2dCharacterDestroy(ch);
    s = state(ch);
    // A destroyed character reads as airborne with its normal straight up and everything else 0.
    const State dead{0, 0, 2, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<float>(&s.vx, &s.vx + 8), std::vector<float>(&dead.vx, &dead.vx + 8));
    EXPECT_EQ(c2dCharacterCreate(9999, 0, 0, 0, 1, 5, 45, 0, 0), 0);
}
