// Finite but huge numbers that Bullet's float arithmetic cannot hold are refused with one line
// naming the call, and change nothing: no NaN reaches the body or anything it touches.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "physics_fixture.h"

using namespace phys_test;

namespace {

// Every pose the world holds for awake bodies is finite.
bool allFinite() {
    // The pull comes first: it gives the number of bodies whose poses are then read, ten floats
    // each for position, quaternion and scale. With no awake body the answer is true.
    const int n = cphysPullBodies(1);
    const float* poses = cphysPulledPoses();
    for (int i = 0; i < 10 * n; ++i) {
        if (!std::isfinite(poses[i])) return false;
    }
    return true;
}

// A 0.25 m box shape given the origin (0, y, 0), and a body of it turned a quarter about z.
void turnedBodyWithOrigin(float y) {
    const uint32_t shape = cphysShapeBox(0.25f, 0.25f, 0.25f);
    // The origin is set before the body exists. A refused origin must leave the shape usable,
    // because the body made next may not add a second error line.
    cphysShapeSetOrigin(shape, 0, y, 0);
    // The quaternion (0, 0, 0.7071, 0.7071) turns the origin (0, y, 0) to (-y, 0, 0), so a huge y
    // goes through the rotation arithmetic instead of being added straight to the position.
    const float pose[10] = {4, 1, 4, 0, 0, 0.7071068f, 0.7071068f, 1, 1, 1};
    cphysBodyCreate(94, shape, CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
}

struct Call {
    const char* what;
    const char* fn;  // the call the line names; null when the value is accepted
    // Receives the handles of the box and field built afresh for the case. Handles cannot be
    // captured in the table, since it is filled before either exists.
    std::function<void(uint32_t box, uint32_t field)> call;
};

}  // namespace

// Each case runs in its own world: settle two stacked boxes on a height field, make one call, then
// step on. A refused call must log exactly one line and leave the stack standing; an accepted one
// must log nothing and keep the poses finite.
TEST_F(PhysicsTest, HugeValuesAreRefusedWithOneLine) {
    std::vector<float> flat(256, 0.0f), huge(256, 0.0f), tiny(4, 0.0f);
    // One bad sample among 256 flat ones, so a refusal shows that the samples themselves are
    // looked at.
    huge[5] = 3e38f;
    // The square of 1e30 is far beyond the largest float, about 3.4e38, so a length computed from
    // it becomes infinite. The square of 1e18 is 1e36 and still fits, which is why that rotation
    // can be normalised.
    const float big = 1e30f, max = 3.4e38f;
    // The cases sit on both sides of each bound. An impulse of 2e8 on 125 kg would give 1.6e6 m/s,
    // above the 1e6 limit, while 1e8 gives 8e5 and passes. An origin at 1e6 m is refused because
    // the box reaches 0.25 m further; at 999,999 m it still fits.
    const Call calls[] = {
        {"rotation 1e30", "cphysBodySetRotation", [&](uint32_t b, uint32_t) { cphysBodySetRotation(b, big, 0, 0, 1); }},
        {"rotation of largest floats", "cphysBodySetRotation", [&](uint32_t b, uint32_t) { cphysBodySetRotation(b, max, max, max, max); }},
        {"rotation 1e18 normalises", nullptr, [&](uint32_t b, uint32_t) { cphysBodySetRotation(b, 0, 0, 0, 1e18f); }},
        {"velocity 1e30", "cphysBodySetLinearVelocity", [&](uint32_t b, uint32_t) { cphysBodySetLinearVelocity(b, big, 0, 0); }},
        {"velocity 3.4e38", "cphysBodySetLinearVelocity", [&](uint32_t b, uint32_t) { cphysBodySetLinearVelocity(b, 0, -max, 0); }},
        {"velocity at the bound is capped", nullptr, [&](uint32_t b, uint32_t) { cphysBodySetLinearVelocity(b, 0, 0, 1e6f); }},
        {"spin 1e7", "cphysBodySetAngularVelocity", [&](uint32_t b, uint32_t) { cphysBodySetAngularVelocity(b, 0, 1e7f, 0); }},
        {"impulse 1e30", "cphysBodyApplyImpulse", [&](uint32_t b, uint32_t) { cphysBodyApplyImpulse(b, 0, big, 0); }},
        {"impulse 2e8 on 125 kg", "cphysBodyApplyImpulse", [&](uint32_t b, uint32_t) { cphysBodyApplyImpulse(b, 2e8f, 0, 0); }},
        {"impulse 1e8 on 125 kg", nullptr, [&](uint32_t b, uint32_t) { cphysBodyApplyImpulse(b, 1e8f, 0, 0); }},
        {"impulse at a far point", "cphysBodyApplyImpulseAt", [&](uint32_t b, uint32_t) { cphysBodyApplyImpulseAt(b, 0, 1, 0, big, 0, 0); }},
        {"impulse spinning past the bound", "cphysBodyApplyImpulseAt", [&](uint32_t b, uint32_t) { cphysBodyApplyImpulseAt(b, 0, 1e8f, 0, 1e5f, 0, 0); }},
        {"position 1e30", "cphysBodySetPosition", [&](uint32_t b, uint32_t) { cphysBodySetPosition(b, 0, big, 0); }},
        {"position 2e6", "cphysBodySetPosition", [&](uint32_t b, uint32_t) { cphysBodySetPosition(b, 2e6f, 0, 0); }},
        {"created at 1e30", "cphysBodyCreate", [&](uint32_t, uint32_t) {
             // The ten floats are position, quaternion and scale; here only the height is out of
             // range.
             const float pose[10] = {0, big, 0, 0, 0, 0, 1, 1, 1, 1};
             cphysBodyCreate(90, cphysShapeBox(1, 1, 1), CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
         }},
        {"created turned by 1e30", "cphysBodyCreate", [&](uint32_t, uint32_t) {
             // The position is ordinary and the quaternion is (1e30, 0, 0, 1), whose squared
             // length overflows a float.
             const float pose[10] = {0, 5, 0, big, 0, 0, 1, 1, 1, 1};
             cphysBodyCreate(91, cphysShapeBox(1, 1, 1), CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
         }},
        {"dynamic sphere of radius 1e6", "cphysBodyCreate", [&](uint32_t, uint32_t) {
             // A radius of 1e6 m is within the shape's own limit, so the line must name the body
             // call. At the 1,000 kg per cubic metre that makes the half-metre box weigh 125 kg,
             // this sphere would weigh about 4e21 kg.
             const auto pose = poseAt(0, 0, 100);
             cphysBodyCreate(92, cphysShapeSphere(1e6f), CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
         }},
        {"dynamic body of 2e7 kg", "cphysBodyCreate", [&](uint32_t, uint32_t) {
             // The sphere is small and its mass is given outright, twice the 1e7 kg that a body
             // may have.
             const auto pose = poseAt(5, 0.5f, 0);
             cphysBodyCreate(93, cphysShapeSphere(0.5f), CPHYS_DYNAMIC, 2e7f, 0, 0, 1, pose.data());
         }},
        {"sphere radius 2e6", "cphysShapeSphere", [&](uint32_t, uint32_t) { cphysShapeSphere(2e6f); }},
        {"box 1e30", "cphysShapeBox", [&](uint32_t, uint32_t) { cphysShapeBox(big, 1, 1); }},
        {"box scaled by 1e30", "cphysShapeScaled", [&](uint32_t, uint32_t) { cphysShapeScaled(cphysShapeBox(1, 1, 1), big, 1, 1); }},
        {"mesh corner at 1e30", "cphysShapeMesh", [&](uint32_t, uint32_t) {
             // A single triangle with one corner out of range is enough for the whole mesh to be
             // refused.
             const float v[] = {0, 0, 0, big, 0, 0, 0, 0, 1};
             const uint32_t i[] = {0, 1, 2};
             cphysShapeMesh(v, 3, i, 3, 0, 1, 1, 1);
         }},
        {"shape origin 3.4e38, a turned body made of it", "cphysShapeSetOrigin", [&](uint32_t, uint32_t) { turnedBodyWithOrigin(max); }},
        {"shape origin 1e30", "cphysShapeSetOrigin", [&](uint32_t, uint32_t) { turnedBodyWithOrigin(big); }},
        {"shape origin 2e6", "cphysShapeSetOrigin", [&](uint32_t, uint32_t) { turnedBodyWithOrigin(2e6f); }},
        {"shape origin 1e6, the box's half past it", "cphysShapeSetOrigin", [&](uint32_t, uint32_t) { turnedBodyWithOrigin(1e6f); }},
        {"shape origin 999,999 m is taken", nullptr, [&](uint32_t, uint32_t) { turnedBodyWithOrigin(999999); }},
        {"field of cell 1e30", "cphysShapeHeightField", [&](uint32_t, uint32_t) {
             cphysShapeHeightField(flat.data(), 256, 16, 16, nullptr, 0, big, 1, 1, 1);
         }},
        {"field height 3e38", "cphysShapeHeightField", [&](uint32_t, uint32_t) {
             cphysShapeHeightField(huge.data(), 256, 16, 16, nullptr, 0, 1, 1, 1, 1);
         }},
        {"rewrite height 3e38", "cphysShapeUpdateHeightField", [&](uint32_t, uint32_t f) {
             // The field passed here is the one under the boxes, so a partly applied rewrite would
             // show in the ray check after the steps.
             cphysShapeUpdateHeightField(f, huge.data(), 256, 16, 16, 0, 0, 16, 16, nullptr, 0);
         }},
        {"rewrite from x0 0xFFFFFFF0, width 0xFFFFFFFF", "cphysShapeUpdateHeightField", [&](uint32_t, uint32_t f) {
             // The start alone lies beyond the 16 columns, and start plus width wraps in 32 bits
             // to 0xFFFFFFEF.
             cphysShapeUpdateHeightField(f, flat.data(), 256, 16, 16, 0xFFFFFFF0u, 0, 0xFFFFFFFFu, 16, nullptr, 0);
         }},
        {"rewrite of depth 0xFFFFFFFF", "cphysShapeUpdateHeightField", [&](uint32_t, uint32_t f) {
             // Row 1 plus depth 0xFFFFFFFF wraps to 0 in 32 bits, so a plain check of the sum
             // against 16 would let it through.
             cphysShapeUpdateHeightField(f, flat.data(), 256, 16, 16, 0, 1, 16, 0xFFFFFFFFu, nullptr, 0);
         }},
        {"rewrite of 16 x 16 from a 2 x 2 grid", "cphysShapeUpdateHeightField", [&](uint32_t, uint32_t f) {
             // The rewrite asks for 256 samples and the source holds 4; taking it would read past
             // the end of the vector.
             cphysShapeUpdateHeightField(f, tiny.data(), 4, 2, 2, 0, 0, 16, 16, nullptr, 0);
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        // A fresh world for each case keeps the effects of one call out of the next.
        resetAll();
        cphysInit();
        // A 125 kg box resting on a height field, another dynamic box resting on it.
        const uint32_t field = cphysShapeHeightField(flat.data(), 256, 16, 16, nullptr, 0, 1, 1, 1, 1);
        // The field's corner is at (-8, 0, -8), which puts the boxes over its middle. The centres
        // at 0.25 and 0.75 make them touch exactly, with the top of the stack at 1.0.
        const auto corner = poseAt(-8, 0, -8), low = poseAt(0, 0.25f, 0), high = poseAt(0, 0.75f, 0);
        cphysBodyCreate(1, field, CPHYS_STATIC, 0, 0, 0, 1, corner.data());
        const uint32_t box = cphysBodyCreate(2, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, low.data());
        const uint32_t onTop = cphysBodyCreate(3, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, high.data());
        ASSERT_NE(onTop, 0u);
        // The stack settles first, so that its contacts exist when the value arrives and a NaN
        // could spread from one body to the other.
        runSteps(30);
        // Cleared after the setup, so the count below belongs to the tested call and nothing
        // before it.
        errors.clear();
        c.call(box, field);
        if (c.fn) {
            EXPECT_EQ(errors.size(), 1u);
            // With no line at all the left side is npos too, so the comparison fails as it should
            // and errors[0] is not read.
            EXPECT_NE(errors.empty() ? std::string::npos : errors[0].find(c.fn), std::string::npos);
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // Stops at the first bad step and keeps its index; -1 means that all 60 steps stayed
        // finite.
        int nanAt = -1;
        for (int i = 0; i < 60 && nanAt < 0; ++i) {
            runSteps(1);
            if (!allFinite()) nanAt = i;
        }
        EXPECT_EQ(nanAt, -1) << "a pose turned non-finite at this step";
        if (c.fn) {
            // Refused: the two boxes still rest on the field.
            float hit[CPHYS_HIT_FLOATS] = {};
            // The ray starts at height 5 and must meet body 3, the upper box, at 4 * 0.25 = 1.0.
            // Accepted calls skip this check, since they may rightly move the stack.
            EXPECT_EQ(cphysRaycast(hit, 0, 5, 0, 0, -1, 0, 10), 3u);
            EXPECT_NEAR(hit[1], 1.0f, 0.01f);
        }
    }
}

namespace {

// A one-part ragdoll record: a capsule of `radius` along a bone of `length` metres (0: twice
// the radius), `mass` kg (0: from the shape), joint at (x, y, z).
uint32_t oneBoneRagdoll(float radius, float length, float mass, float x = 0, float y = 3, float z = 0) {
    // Sixteen floats of header and then twelve for the part, so radius, length and mass are floats
    // 17, 18 and 19. The refusals expected further down quote these positions, so moving a field
    // means changing them too.
    const float blob[28] = {3, 1, 12, 0.6f, 0.05f, 0.05f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                            -1, radius, length, mass, 30, 10, 0, 0, 0, 0, 0, 0};
    const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    const uint32_t pairs[2] = {50, 0};
    const float parts[13] = {x, y, z, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
    return cphysRagdollCreate(root, pairs, 2, parts, blob, 28);
}

// Creates nothing itself: it passes the handle on if activation succeeds and returns 0 if either
// step failed, so one check covers both.
uint32_t activated(uint32_t ragdoll, float vx = 0) {
    if (!ragdoll) return 0;
    const float pose[10] = {0, 3, 0, 0, 0, 0, 1, 1, 1, 1};
    return cphysRagdollActivate(ragdoll, pose, nullptr, vx, 0, 0) ? ragdoll : 0;
}

// Builds a valid four-wheel record and lets the caller spoil single floats before the vehicle is
// created, so a refusal can be put down to that edit alone.
uint32_t car(const std::function<void(std::vector<float>&)>& edit, float x = 20) {
    std::vector<float> blob(34, 0.0f);
    blob[0] = 15;
    blob[1] = 1200;
    blob[32] = 4;
    for (int i = 0; i < 4; ++i) {
        // Wheel i takes the 15 floats from 34 + 15 * i, with its radius at offset 3. Odd wheels
        // sit at x = 0.8 and even ones at -0.8; wheels 0 and 1 share z = -1.4, wheels 2 and 3
        // share 1.4.
        const float w[15] = {i % 2 ? 0.8f : -0.8f, -0.1f, i < 2 ? -1.4f : 1.4f, 0.35f, 0.2f, 0, 1, float(i / 2), 0.3f,
                             1.5f, 0.5f, 1, 1, 0, 0};
        blob.insert(blob.end(), w, w + 15);
    }
    // The edit runs once all 94 floats are in place, so it may change header and wheels alike.
    edit(blob);
    const auto pose = poseAt(x, 1, 0);
    return cphysVehicleCreate(60, cphysShapeBox(0.9f, 0.3f, 2.2f), blob.data(), uint32_t(blob.size()), pose.data());
}

}  // namespace

// Each number a script can pass that Bullet's float arithmetic cannot hold is refused with one
// line naming the call and the value; values at the bounds are taken. Either way the world keeps
// stepping: a dropped box lands, and no pose anywhere (a box 900 m away included) turns non-finite.
TEST_F(PhysicsTest, NumbersOutsideTheBoundsAreRefusedAndTheWorldSteps) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* what;
        const char* refusal;  // what the one line says; null: accepted without a line
        std::function<void()> call;
    };
    // The cases capture this variable by reference and read it when called, so the loop must
    // assign the new box before running a case.
    uint32_t box = 0;  // a resting dynamic box the calls may act on
    // A mass of 0 leaves the weight to be worked out from the shape.
    const auto sphereBody = [](float radius, float mass) {
        const auto pose = poseAt(-3, 2, 0);
        return cphysBodyCreate(40, cphysShapeSphere(radius), CPHYS_DYNAMIC, mass, 0, 0, 1, pose.data());
    };
    // The refusal texts hold values as a float prints them: 1e-40 is stored inexactly and shows as
    // 9.99995e-41, and 1e-45 becomes the smallest float, 1.4013e-45. For the long bones the mass
    // decides: radius 0.05 m over 1e6 m gives about 7.9e6 kg, under the 1e7 limit, while radius 1
    // m gives about 3.14e9 kg and is refused.
    const Case cases[] = {
        {"mass 1e-40", "cphysBodyCreate: a dynamic body of 9.99995e-41 kg", [&] { sphereBody(0.5f, 1e-40f); }},
        {"mass 1e-6 (the bound)", nullptr, [&] { sphereBody(0.5f, 1e-6f); }},
        {"mass 1e7 (the bound)", nullptr, [&] { sphereBody(0.5f, 1e7f); }},
        {"sphere radius 1e-20", "cphysShapeSphere: radius 1e-20", [&] { cphysShapeSphere(1e-20f); }},
        {"sphere radius 1e-18", "cphysShapeSphere: radius 1e-18", [&] { cphysShapeSphere(1e-18f); }},
        {"sphere radius 0", "cphysShapeSphere: radius 0", [&] { cphysShapeSphere(0); }},
        {"sphere radius 1 mm (the bound)", nullptr, [&] { sphereBody(1e-3f, 0); }},
        {"capsule radius 1e-20", "cphysShapeCapsule: half height 0.5 and radius 1e-20", [&] { cphysShapeCapsule(0.5f, 1e-20f); }},
        {"sphere scaled to 1e-6 m", "cphysShapeScaled: the shape is", [&] { cphysShapeScaled(cphysShapeSphere(1), 1e-6f, 1e-6f, 1e-6f); }},
        {"height-field cell 1e-30", "cphysShapeHeightField: cell size 1e-30", [&] {
             // Sixteen flat samples match the 4 x 4 grid, so the cell size is the one thing wrong
             // with the field.
             const std::vector<float> h(16, 0.0f);
             cphysShapeHeightField(h.data(), 16, 4, 4, nullptr, 0, 1e-30f, 1, 1, 1);
         }},
        {"friction NaN", "cphysBodySetFriction: friction nan", [&] { cphysBodySetFriction(box, nan); }},
        {"friction -1", "cphysBodySetFriction: friction -1", [&] { cphysBodySetFriction(box, -1); }},
        {"friction Infinity", "cphysBodySetFriction: friction inf", [&] { cphysBodySetFriction(box, inf); }},
        {"friction 1000 (the bound)", nullptr, [&] { cphysBodySetFriction(box, 1000); }},
        {"gravity (0, -1e7, 0)", "cphysConfigure: gravity (0, -1e+07, 0)", [&] { cphysConfigure(0, 0, -1e7f, 0); }},
        {"gravity (0, -100, 0) (the bound)", nullptr, [&] { cphysConfigure(0, 0, -100, 0); }},
        {"gravity (0, -1000, 0)", "cphysConfigure: gravity (0, -1000, 0)", [&] { cphysConfigure(0, 0, -1000, 0); }},
        {"chassis mass 1e-45", "settings record refused: chassis mass 1.4013e-45 kg (float 1)",
         [&] { car([](std::vector<float>& b) { b[1] = 1e-45f; }); }},
        {"downforce 3.4e38", "settings record refused: downforce 3.4e+38 g (float 13)",
         [&] { car([](std::vector<float>& b) { b[13] = 3.4e38f; }); }},
        {"downforce and drag 10 g (the bound)", nullptr, [&] { car([](std::vector<float>& b) { b[13] = b[14] = 10; }); }},
        {"centre-of-mass shift 1e6", "settings record refused: centre-of-mass shift 1e+06 m (float 3)",
         [&] { car([](std::vector<float>& b) { b[3] = 1e6f; }); }},
        {"centre-of-mass shift 100 (the bound)", nullptr, [&] { car([](std::vector<float>& b) { b[3] = 100; }); }},
        {"wheel radius 1e-30", "settings record refused: wheel 2: its radius 1e-30 m",
         [&] { car([](std::vector<float>& b) { b[34 + 2 * 15 + 3] = 1e-30f; }); }},
        {"wheel radius 1 mm (the bound)", nullptr, [&] { car([](std::vector<float>& b) { b[34 + 3] = b[34 + 15 + 3] = 1e-3f; }); }},
        {"vehicle reset to 1e30", "cphysVehicleReset: position (1e+30, 0, 0)",
         [&] { cphysVehicleReset(car([](std::vector<float>&) {}), 1e30f, 0, 0, 0, 0, 0, 1); }},
        {"ragdoll part mass 1e-40", "settings record refused: part 0: its mass 9.99995e-41 kg (float 19)",
         [&] { oneBoneRagdoll(0.1f, 0.5f, 1e-40f); }},
        {"ragdoll part radius 3.4e38", "settings record refused: part 0: its radius 3.4e+38 m (float 17)",
         [&] { oneBoneRagdoll(3.4e38f, 0.5f, 5); }},
        {"ragdoll bone length 1e30", "settings record refused: part 0: its bone length 1e+30 m (float 18)",
         [&] { oneBoneRagdoll(0.1f, 1e30f, 5); }},
        {"ragdoll bone of 1e6 m weighing 7.9e6 kg (the bounds)", nullptr, [&] { activated(oneBoneRagdoll(0.05f, 1e6f, 0)); }},
        {"ragdoll bone of 1e6 m and 1 m radius", "cphysRagdollCreate: part 0 weighs 3.14", [&] { oneBoneRagdoll(1, 1e6f, 0); }},
        {"ragdoll activated at 1e8 m/s", "velocity (1e+08, 0, 0) is above 1e+06 m/s", [&] {
             // The ragdoll itself is valid, so the single line comes from the activation, which
             // must also return 0.
             EXPECT_EQ(cphysRagdollActivate(oneBoneRagdoll(0.1f, 0.5f, 5), poseAt(0, 3, 0).data(), nullptr, 1e8f, 0, 0), 0);
         }},
        {"ragdoll activated at 1e6 m/s (the bound)", nullptr, [&] { EXPECT_NE(activated(oneBoneRagdoll(0.1f, 0.5f, 5), -1e6f), 0u); }},
        {"character moved at 1e30 m/s", "cphysCharacterMove: value (1e+30, 0, 0)", [&] {
             // The character is created with ordinary values first; the line must come from the
             // move.
             const auto pose = poseAt(-6, 1, 0);
             cphysCharacterMove(cphysCharacterCreate(70, cphysShapeCapsule(0.5f, 0.3f), pose.data(), 45), 1e30f, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetAll();
        cphysInit();
        // The ground has to reach beyond x = 900, where the far box rests.
        addGround(1, 1000);
        // The far box is touched by no call, so any change in it means that a bad number spread
        // through the world.
        const auto far = poseAt(900, 0.5f, 0), low = poseAt(0, 0.5f, 0), high = poseAt(2, 3, 0);
        const uint32_t farBox = cphysBodyCreate(2, cphysShapeBox(0.5f, 0.5f, 0.5f), CPHYS_DYNAMIC, 0, 0, 0, 1, far.data());
        box = cphysBodyCreate(3, cphysShapeBox(0.5f, 0.5f, 0.5f), CPHYS_DYNAMIC, 0, 0, 0, 1, low.data());
        const uint32_t dropped = cphysBodyCreate(4, cphysShapeBox(0.5f, 0.5f, 0.5f), CPHYS_DYNAMIC, 0, 0, 0, 1, high.data());
        ASSERT_NE(dropped, 0u);
        // Lines from building the scene are dropped here. The list is next read after all the
        // steps, so a line logged late by stepping also breaks the expected count.
        errors.clear();
        c.call();
        int nanAt = -1;
        for (int i = 0; i < 150 && nanAt < 0; ++i) {
            runSteps(1);
            if (!allFinite()) nanAt = i;
        }
        EXPECT_EQ(nanAt, -1) << "a pose turned non-finite at this step";
        // One line for a refusal, and nothing later from the steps.
        if (c.refusal) {
            EXPECT_EQ(errors.size(), 1u);
            EXPECT_NE(errors.empty() ? std::string::npos : errors[0].find(c.refusal), std::string::npos)
                << (errors.empty() ? "no line" : errors[0]);
        } else {
            // The text after the macro is evaluated only when the check fails, so errors[0] is not
            // read from an empty list.
            EXPECT_TRUE(errors.empty()) << errors[0];
        }
        float hit[CPHYS_HIT_FLOATS] = {};
        // The ray returns the number given when the body was created: 2 for the far box. A pose
        // gone wrong would make it miss or hit the ground instead.
        EXPECT_EQ(cphysRaycast(hit, 900, 10, 0, 0, -1, 0, 20), 2u) << "the far box is gone";
        EXPECT_TRUE(std::isfinite(hit[1]));
        float v[3];
        cphysBodyGetLinearVelocity(farBox, v);
        // Only the sideways speed is checked, since the gravity cases act along y.
        EXPECT_LT(std::fabs(v[0]) + std::fabs(v[2]), 1e-3f) << "the far box moved";
        // The dropped box has landed on the ground (or on what a case put there).
        EXPECT_EQ(cphysRaycast(hit, 2, 10, 0, 0, -1, 0, 20), 4u);
        // The box started with its top at 3.5 and ends with it near 1.0 on bare ground. The limit
        // of 2 leaves room for something thin beneath it and still shows that it fell.
        EXPECT_LT(hit[1], 2.0f);
    }
}

// A ball of the smallest radius rests on a box ground, as bigger ones do.
TEST_F(PhysicsTest, TheSmallestBallRestsOnABoxGround) {
    addGround(1);
    // Starts 5 cm up, fifty times its radius, so it has to fall and be caught by the ground
    // instead of starting in contact.
    const auto pose = poseAt(0, 0.05f, 0);
    const uint32_t ball = cphysBodyCreate(2, cphysShapeSphere(1e-3f), CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
    ASSERT_NE(ball, 0u);
    runSteps(180);
    float hit[CPHYS_HIT_FLOATS] = {};
    // The returned number, not the height, tells ball from ground: a ball that sank through would
    // leave the ray to report body 1.
    ASSERT_EQ(cphysRaycast(hit, 0, 1, 0, 0, -1, 0, 2), 2u);
    // The top of a resting ball is at twice its radius, 0.002. The allowance is as large, so
    // anything from 0 to 0.004 passes.
    EXPECT_NEAR(hit[1], 2e-3f, 2e-3f);
    EXPECT_TRUE(errors.empty());
}

// While a script call is named, error lines name it in place of the C function; without one, the
// C function.
TEST_F(PhysicsTest, ErrorLinesNameTheScriptCallTheyServe) {
    const auto pose = poseAt(0, 1, 0);
    const uint32_t box = cphysBodyCreate(1, cphysShapeBox(0.5f, 0.5f, 0.5f), CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
    // The name stays in force for the calls that follow until it is replaced or cleared.
    cphysSetCallName("physicsSetFriction");
    cphysBodySetFriction(box, -1);
    cphysSetCallName("physicsCreateBox");
    // A second name with another kind of error shows that the prefix follows the latest name and
    // is not tied to one function.
    cphysShapeBox(1e30f, 1, 1);
    // Null ends the naming, so the same friction call must now be reported under its own C name.
    cphysSetCallName(nullptr);
    cphysBodySetFriction(box, -1);
    // Asserted, because the next lines index all three entries.
    ASSERT_EQ(errors.size(), 3u);
    // The whole line is compared, so a change to the wording, the prefix or the number format has
    // to be made here too. The text also states the outcome: a negative friction is taken as 0.
    EXPECT_EQ(errors[0], "[physics] physicsSetFriction: friction -1 is below 0, read as 0");
    EXPECT_EQ(errors[1], "[physics] physicsCreateBox: the shape reaches 1e+30 m from its origin, beyond 1e+06 m");
    EXPECT_EQ(errors[2], "[physics] cphysBodySetFriction: friction -1 is below 0, read as 0");
}
