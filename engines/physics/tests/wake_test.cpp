// Every change that can move a resting body wakes it, and nothing else: removals, placements, static
// and kinematic bodies made where others rest, vehicles, height-field rewrites, gravity and friction.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

#include "module.h"
#include "physics_fixture.h"
#include "seeds.h"
#include "vehicle_scene.h"

using namespace phys_test;

namespace {

bool asleep(uint32_t body) { return !phys::findBody(body)->rb->isActive(); }

btVector3 where(uint32_t body) { return phys::bodyOrigin(*phys::findBody(body)); }

// Steps until every body sleeps; false when some are awake after `seconds`.
bool settle(float seconds) {
    for (int i = 0; i < int(seconds * 60); ++i) {
        runSteps(1);
        if (cphysPullBodies(1) == 0) return true;
    }
    return false;
}

const auto kBox = [] { return cphysShapeBox(0.25f, 0.25f, 0.25f); };

// Five 0.5 m boxes stacked on the ground at the origin; their ids bottom first.
std::vector<uint32_t> stackOfFive(uint32_t firstEntity) {
    std::vector<uint32_t> boxes;
    const uint32_t shape = kBox();
    for (int i = 0; i < 5; ++i) {
        const auto pose = poseAt(0, 0.25f + 0.5f * i, 0);
        boxes.push_back(cphysBodyCreate(firstEntity + i, shape, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data()));
    }
    return boxes;
}

// A box at the origin resting on a slab of the given motion type whose top is at y = 1: 4 m along
// x, 2 × halfDepth along z and 0.2 m thick, centred at (x, 0.9, 0). Returns the box; the slab in
// *support.
uint32_t boxOnSlab(int motion, float x, uint32_t* support, float halfDepth = 2) {
    const auto slab = poseAt(x, 0.9f, 0);
    *support = cphysBodyCreate(50, cphysShapeBox(2, 0.1f, halfDepth), motion, 0, 0, 0, 1, slab.data());
    const auto above = poseAt(0, 1.25f, 0);
    return cphysBodyCreate(51, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, above.data());
}

// A box resting on a static ramp falling towards +x at `degrees`; the ramp in *ramp.
uint32_t boxOnRamp(float degrees, uint32_t* ramp) {
    const float a = degrees * 0.017453292f;
    const float turn[10] = {0, 0, 0, 0, 0, std::sin(-a / 2), std::cos(-a / 2), 1, 1, 1};
    *ramp = cphysBodyCreate(1, cphysShapeBox(5, 0.5f, 2), CPHYS_STATIC, 0, 0, 0, 1, turn);
    const float at[10] = {0.75f * std::sin(a), 0.75f * std::cos(a), 0, turn[3], turn[4], turn[5], turn[6], 1, 1, 1};
    return cphysBodyCreate(2, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, at);
}

// A parked car on a slab of the given motion type whose top is at y = 1: 3 m wide, 6 m long and
// 0.2 m thick, centred at (0, 0.9, 0). Returns the car's chassis body; the slab in *support.
uint32_t carOnSlab(int motion, uint32_t* support) {
    const auto slab = poseAt(0, 0.9f, 0);
    *support = cphysBodyCreate(50, cphysShapeBox(1.5f, 0.1f, 3), motion, 0, 0, 0, 1, slab.data());
    const std::vector<float> blob = carBlob();
    const auto pose = poseAt(0, 2.0f, 0);
    return cphysVehicleBodyId(cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose.data()));
}

// A one-part ragdoll on the moving bodies' layer: a capsule of radius 0.3 lying along x from the
// origin to x = 1.2, which freezes once it has lain still for a second. Its id.
uint32_t lyingRagdoll() {
    const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    const float blob[] = {3, 1, 12, 0.6f, 0.05f, 0.05f, 0, 0, 1, 0, 1, 500, 0, 0, 0, 0,
                          -1, 0.3f, 0, 0, 30, 10, 0, 0, 0, 0, 0, 0};
    const uint32_t pairs[] = {10, 100};
    const float partPose[13] = {0, 0.3f, 0, 0, 0, 0, 1, 1, 1, 1, 1.2f, 0.3f, 0};
    const uint32_t id = cphysRagdollCreate(root, pairs, 2, partPose, blob, uint32_t(std::size(blob)));
    if (id) cphysRagdollActivate(id, partPose, nullptr, 0, 0, 0);
    return id;
}

struct Way {
    const char* what;
    // Builds the scene; returns the body to watch.
    std::function<uint32_t()> build;
    // The change; what it should do to the watched body's position within two seconds.
    std::function<void()> change;
    btVector3 expectMove;  // at least this far along each non-zero axis (sign included)
};

}  // namespace

TEST_F(PhysicsTest, EveryChangeThatCanMoveARestingBodyWakesIt) {
    std::vector<uint32_t> stack;
    uint32_t support = 0, vehicle = 0, ragdoll = 0, fieldShape = 0;
    const std::vector<float> flat(16 * 16, 0.0f), low(16 * 16, -2.0f);
    const Way ways[] = {
        {"bottom box of five removed",
         [&] { addGround(1); stack = stackOfFive(10); return stack[4]; },
         [&] { cphysBodyRemove(stack[0]); }, btVector3(0, -0.4f, 0)},
        {"middle box of five removed by its entity",
         [&] { addGround(1); stack = stackOfFive(10); return stack[4]; },
         [&] { cphysBodyRemoveOf(12); }, btVector3(0, -0.4f, 0)},
        {"static shelf removed",
         [&] { addGround(1); return boxOnSlab(CPHYS_STATIC, 0, &support); },
         [&] { cphysBodyRemove(support); }, btVector3(0, -0.9f, 0)},
        {"static shelf given a narrower shape",
         [&] { addGround(1); return boxOnSlab(CPHYS_STATIC, 1.9f, &support); },
         [&] { cphysBodySetShape(support, cphysShapeBox(0.5f, 0.1f, 2), 0); }, btVector3(0, -0.9f, 0)},
        {"kinematic platform placed 1 m lower",
         [&] { addGround(1); return boxOnSlab(CPHYS_KINEMATIC, 0, &support); },
         [&] { cphysBodySetPosition(support, 0, -0.1f, 0); }, btVector3(0, -0.9f, 0)},
        {"kinematic platform placed elsewhere",
         [&] { addGround(1); return boxOnSlab(CPHYS_KINEMATIC, 0, &support); },
         [&] { cphysBodySetPosition(support, 20, 0.9f, 0); }, btVector3(0, -0.9f, 0)},
        {"static shelf turned away from under the box",
         [&] { addGround(1); return boxOnSlab(CPHYS_STATIC, 1.9f, &support, 0.5f); },
         [&] { cphysBodySetRotation(support, 0, 0.70710677f, 0, 0.70710677f); }, btVector3(0, -0.9f, 0)},
        {"car under a box destroyed",
         [&] {
             addGround(1);
             const std::vector<float> blob = carBlob();
             const auto pose = poseAt(0, 1.0f, 0);
             vehicle = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
             runSteps(120);
             const btVector3 car = where(cphysVehicleBodyId(vehicle));
             const auto above = poseAt(car.x(), car.y() + kCarHalfHeight + 0.26f, car.z());
             return cphysBodyCreate(3, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, above.data());
         },
         [&] { cphysVehicleDestroy(vehicle); }, btVector3(0, -0.3f, 0)},
        {"ragdoll under a box destroyed",
         [&] {
             addGround(1);
             ragdoll = lyingRagdoll();
             runSteps(120);  // lies still and freezes
             // A plate lying along the capsule's top.
             const btRigidBody& part = *phys::findBody(cphysRagdollBodyId(ragdoll, 0))->rb;
             const btVector3 top = part.getCenterOfMassPosition() + btVector3(0, 0.3f, 0);
             const auto above = poseAt(top.x(), top.y() + 0.05f, top.z());
             return cphysBodyCreate(3, cphysShapeBox(0.3f, 0.05f, 0.3f), CPHYS_DYNAMIC, 0, 0, 0, 1, above.data());
         },
         [&] { cphysRagdollDestroy(ragdoll); }, btVector3(0, -0.4f, 0)},
        {"height field lowered under a box",
         [&] {
             fieldShape = cphysShapeHeightField(flat.data(), 256, 16, 16, nullptr, 0, 1, 1, 1, 1);
             const auto origin = poseAt(-8, 0, -8);
             cphysBodyCreate(1, fieldShape, CPHYS_STATIC, 0, 0, 0, 1, origin.data());
             const auto above = poseAt(0, 0.25f, 0);
             return cphysBodyCreate(2, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, above.data());
         },
         [&] { cphysShapeUpdateHeightField(fieldShape, low.data(), 256, 16, 16, 6, 6, 4, 4, nullptr, 0); },
         btVector3(0, -1.5f, 0)},
        // A parked car rests on its wheels' rays, not on contacts.
        {"static slab under a parked car removed", [&] { addGround(1); return carOnSlab(CPHYS_STATIC, &support); },
         [&] { cphysBodyRemove(support); }, btVector3(0, -0.8f, 0)},
        {"static slab under a parked car removed by its entity", [&] { addGround(1); return carOnSlab(CPHYS_STATIC, &support); },
         [&] { cphysBodyRemoveOf(50); }, btVector3(0, -0.8f, 0)},
        {"kinematic slab under a parked car placed elsewhere", [&] { addGround(1); return carOnSlab(CPHYS_KINEMATIC, &support); },
         [&] { cphysBodySetPosition(support, 20, 0.9f, 0); }, btVector3(0, -0.8f, 0)},
        {"static slab under a parked car placed elsewhere", [&] { addGround(1); return carOnSlab(CPHYS_STATIC, &support); },
         [&] { cphysBodySetPosition(support, 20, 0.9f, 0); }, btVector3(0, -0.8f, 0)},
        {"height field lowered under a parked car",
         [&] {
             fieldShape = cphysShapeHeightField(flat.data(), 256, 16, 16, nullptr, 0, 1, 1, 1, 1);
             const auto origin = poseAt(-8, 0, -8);
             cphysBodyCreate(1, fieldShape, CPHYS_STATIC, 0, 0, 0, 1, origin.data());
             const std::vector<float> blob = carBlob();
             const auto pose = poseAt(0, 1.0f, 0);
             return cphysVehicleBodyId(cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose.data()));
         },
         [&] { cphysShapeUpdateHeightField(fieldShape, low.data(), 256, 16, 16, 0, 0, 16, 16, nullptr, 0); },
         btVector3(0, -1.5f, 0)},
        {"static wall made through a box",
         [&] { addGround(1); return cphysBodyCreate(2, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, poseAt(0, 0.25f, 0).data()); },
         [&] { cphysBodyCreate(3, cphysShapeBox(0.5f, 1, 1), CPHYS_STATIC, 0, 0, 0, 1, poseAt(0.6f, 1, 0).data()); },
         btVector3(-0.1f, 0, 0)},
        {"kinematic wall made through a box",
         [&] { addGround(1); return cphysBodyCreate(2, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, poseAt(0, 0.25f, 0).data()); },
         [&] { cphysBodyCreate(3, cphysShapeBox(0.5f, 1, 1), CPHYS_KINEMATIC, 0, 0, 0, 1, poseAt(0.6f, 1, 0).data()); },
         btVector3(-0.1f, 0, 0)},
        {"gravity turned upward",
         [&] { addGround(1); stack = stackOfFive(10); return stack[4]; },
         [&] { cphysConfigure(0, 0, 9.81f, 0); }, btVector3(0, 2, 0)},
        {"friction set to 0 on a 20-degree ramp", [&] { return boxOnRamp(20, &support); },
         [&] { cphysBodySetFriction(support, 0); }, btVector3(0.5f, -0.1f, 0)},
        // Contact points kept from step to step hold the friction they were made with.
        {"friction set to 0 on a 10-degree ramp", [&] { return boxOnRamp(10, &support); },
         [&] { cphysBodySetFriction(support, 0); }, btVector3(0.5f, -0.05f, 0)},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        resetAll();
        cphysInit();
        const uint32_t watched = way.build();
        ASSERT_NE(watched, 0u);
        ASSERT_TRUE(settle(10)) << "the scene sleeps before the change";
        const btVector3 before = where(watched);
        way.change();
        runSteps(120);
        const btVector3 moved = where(watched) - before;
        for (int axis = 0; axis < 3; ++axis) {
            const float want = way.expectMove[axis];
            if (want > 0) {
                EXPECT_GE(moved[axis], want) << "axis " << axis;
            } else if (want < 0) {
                EXPECT_LE(moved[axis], want) << "axis " << axis;
            }
        }
        EXPECT_EQ(takeErrors(), 0u);
    }
}

// A body asleep on an awake one that drops away wakes and follows it. The sleeper's points with its
// support lie a little apart as it sleeps (the heap's window counts points within 1 mm), and the
// support then falls without closing them: the support's own pedestal is taken from under it inside
// Bullet, which wakes nothing, and the sleeper is put back to sleep as the sleep rule left it. In a
// pile of rubble a box so left behind hung against a wall, its support 6-10 mm below.
TEST_F(PhysicsTest, ASleeperWhoseSupportDropsAwayFollowsIt) {
    for (const float apart : {0.0005f, 0.002f}) {
        SCOPED_TRACE(testing::Message() << "points " << apart * 1000 << " mm apart");
        cphysShutdown();
        cphysInit();
        addGround(1);
        const auto pedestalAt = poseAt(0, 0.5f, 0), supportAt = poseAt(0, 1.25f, 0), topAt = poseAt(0, 1.75f, 0);
        const uint32_t pedestal = cphysBodyCreate(2, cphysShapeBox(0.5f, 0.5f, 0.5f), CPHYS_STATIC, 0, 0, 0, 1, pedestalAt.data());
        const uint32_t support = cphysBodyCreate(3, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, supportAt.data());
        const uint32_t top = cphysBodyCreate(4, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, topAt.data());
        ASSERT_TRUE(settle(10));
        phys::findBody(support)->rb->activate(true);
        runSteps(1);
        btDiscreteDynamicsWorld& world = phys::world()->world;
        btRigidBody& gone = *phys::findBody(pedestal)->rb;
        world.removeRigidBody(&gone);
        btRigidBody& sleeper = *phys::findBody(top)->rb;
        btTransform raised = sleeper.getWorldTransform();
        raised.getOrigin() += btVector3(0, apart, 0);
        sleeper.setWorldTransform(raised);
        sleeper.setLinearVelocity(btVector3(0, 0, 0));
        sleeper.setAngularVelocity(btVector3(0, 0, 0));
        sleeper.setActivationState(ISLAND_SLEEPING);
        runSteps(60);
        EXPECT_LT(where(support).y(), 0.3f) << "the support reached the ground";
        EXPECT_LT(where(top).y(), 0.8f) << "the sleeper followed it";
        // Put back as the module made it, far below, so the world is torn down as it was built.
        gone.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, -100, 0)));
        world.addRigidBody(&gone);
    }
}

// Only what touched a changed body or lies in its bounds wakes: a level section removed or made, or a
// box placed, far from a sleeping stack or a parked car leaves them asleep, without visiting the stack.
TEST_F(PhysicsTest, ChangesFarAwayLeaveSleepersAlone) {
    addGround(1, 200);
    const std::vector<uint32_t> stack = stackOfFive(10);
    const std::vector<float> blob = carBlob();
    const auto parked = poseAt(0, 1, 20);
    const uint32_t car = cphysVehicleBodyId(cphysVehicleCreate(30, carChassis(), blob.data(), uint32_t(blob.size()), parked.data()));
    const auto farShelf = poseAt(100, 3, 0), farBox = poseAt(-100, 0.25f, 0);
    const uint32_t shelf = cphysBodyCreate(20, cphysShapeBox(5, 0.1f, 5), CPHYS_STATIC, 0, 0, 0, 1, farShelf.data());
    const uint32_t box = cphysBodyCreate(21, kBox(), CPHYS_DYNAMIC, 0, 0, 0, 1, farBox.data());
    ASSERT_TRUE(settle(10));
    cphysBodyRemove(shelf);
    const auto farWall = poseAt(0, 1, 100);
    cphysBodyCreate(22, cphysShapeBox(5, 1, 0.2f), CPHYS_STATIC, 0, 0, 0, 1, farWall.data());
    cphysBodySetPosition(box, -120, 0.25f, 0);
    cphysBodySetFriction(box, 0.1f);
    runSteps(1);
    for (uint32_t b : stack) EXPECT_TRUE(asleep(b));
    EXPECT_TRUE(asleep(car));
    EXPECT_FALSE(asleep(box)) << "the placed box itself wakes";
}

TEST_F(PhysicsTest, SleepersWokenByABodyComingToRestOnThemKeepTheirWeight) {
    // A column of 15 boxes asleep; a light box dropped on it joins its island as it lands and wakes
    // it. The woken boxes are solved with their weight in that step: their contacts start from the
    // impulses that bore it, and without it those threw the column up at 37 mm/s (a heap of 1,000
    // boxes, woken so by a column beside it, at up to 0.16 m/s, g dt). The bound is the speed a
    // player sees (the proving ground's 10 mm/s).
    for (unsigned seed = 0; seed < 10; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        phys::setSolverSeed(seed);
        cphysShutdown();
        cphysInit();
        addGround(1);
        std::vector<uint32_t> stack;
        for (int i = 0; i < 15; ++i) {
            const auto pose = poseAt(0, 0.25f + 0.5f * float(i), 0);
            stack.push_back(cphysBodyCreate(uint32_t(10 + i), cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data()));
        }
        ASSERT_TRUE(settle(10));
        const float top = where(stack.back()).y();
        const auto above = poseAt(0, 8.1f, 0);
        const uint32_t light = cphysBodyCreate(20, cphysShapeBox(0.1f, 0.1f, 0.1f), CPHYS_DYNAMIC, 0.05f, 0, 0, 1, above.data());
        bool woke = false;
        float rise = 0;
        for (int i = 0; i < 60; ++i) {
            runSteps(1);
            for (const uint32_t b : stack) {
                float v[3];
                cphysBodyGetLinearVelocity(b, v);
                rise = std::max(rise, v[1]);
                woke = woke || !asleep(b);
            }
        }
        EXPECT_TRUE(woke) << "the column woke";
        EXPECT_LT(rise, 0.01f) << "a box of the column rose at " << rise << " m/s";
        // The light box (50 g on 1.9 t) rests where the column's top stood before it landed, within
        // the proving ground's at-rest 5 mm: the woken column kept its height, however far the
        // solver's contacts give under the weight they bore all along.
        EXPECT_LT(std::fabs(where(light).y() - (top + 0.35f)), 0.005f);
    }
    phys::setSolverSeed(0);
}

// A plank asleep leaning on a tall block wakes and falls when the block goes as a game sends it
// off: pushed away at 5 m/s (it slides 2 m at friction 0.6, past the plank's 1.2 m), removed, or
// its friction cut so the plank's own lean pushes it away (within 4 s). The plank's top touches
// the block as it sleeps, or lies 1.4 mm from it, a gap its sleep leaves (in a pile of rubble a
// box so left leaned on nothing); over leans of 15 and 25 degrees and several seeds of the
// solver's order. Fallen, the plank lies on the ground: its centre within its half thickness and a
// few mm.
TEST_F(SeededTest, ASleeperLeaningOnABodyThatLeavesFalls) {
    struct Way {
        const char* what;
        std::function<void(uint32_t block)> change;
    };
    const Way ways[] = {
        {"pushed away", [](uint32_t block) { cphysBodySetLinearVelocity(block, 5, 0, 0); }},
        {"removed", [](uint32_t block) { cphysBodyRemove(block); }},
        {"its friction cut", [](uint32_t block) { cphysBodySetFriction(block, 0); }},
    };
    constexpr float kHalfLength = 0.6f, kHalfThick = 0.05f;
    for (const Way& way : ways) {
        for (const float gap : {0.0f, 0.0014f}) {
            for (const float lean : {15.0f, 25.0f}) {
                for (unsigned seed = 0; seed < 3; ++seed) {
                    SCOPED_TRACE(testing::Message() << way.what << ", gap " << gap * 1000 << " mm, lean " << lean << " deg, seed " << seed);
                    freshWorld(seed);
                    addGround(1);
                    const auto blockAt = poseAt(0, 0.75f, 0);
                    const uint32_t block = cphysBodyCreate(2, cphysShapeBox(0.25f, 0.75f, 0.5f), CPHYS_DYNAMIC, 0, 0, 0, 1, blockAt.data());
                    const float a = lean * 0.017453292f;
                    // Its foot on the ground, its top's far edge 1 mm from the block's face (x = -0.25).
                    const float x = -0.25f - kHalfLength * std::sin(a) - kHalfThick * std::cos(a) - 0.001f;
                    const float y = kHalfLength * std::cos(a) + kHalfThick * std::sin(a);
                    const float plankAt[10] = {x, y, 0, 0, 0, std::sin(-a / 2), std::cos(-a / 2), 1, 1, 1};
                    const uint32_t plank = cphysBodyCreate(3, cphysShapeBox(kHalfThick, kHalfLength, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, plankAt);
                    ASSERT_TRUE(settle(10));
                    ASSERT_GT(where(plank).y(), 0.4f) << "the plank leans on the block";
                    if (gap > 0) {
                        btRigidBody& sleeper = *phys::findBody(plank)->rb;
                        btTransform moved = sleeper.getWorldTransform();
                        moved.getOrigin() -= btVector3(gap, 0, 0);
                        sleeper.setWorldTransform(moved);
                    }
                    way.change(block);
                    runSteps(240);
                    EXPECT_LT(where(plank).y(), kHalfThick + 0.005f) << "the plank fell";
                }
            }
        }
    }
}

// A cube resting on a slab 0.2 m thick falls to the ground when the slab slides out from under it:
// a kinematic platform moving at 4-8 m/s, or a dynamic drawer on the ground pulled at that speed,
// frictionless or at friction 0.6, the cube 0.1-0.5 m across, asleep or awake in its sleep window
// as the slab goes. With each seed the cube stands a sixth of the slab's step farther back, so the
// slab's edge leaves it at another point of a step: a cube asleep on a frictionless drawer slept
// again 1.5 mm under the drawer's old top, its last points the ones the drawer's edge left behind,
// or touching nothing in the step it fell freely through. Fallen, the cube rests on the ground: its
// centre within its half side and a few mm.
TEST_F(SeededTest, ACubeWhoseSupportSlidesFromUnderItFalls) {
    struct Support {
        const char* what;
        int motion;
    };
    const Support supports[] = {{"kinematic platform", CPHYS_KINEMATIC}, {"dynamic drawer", CPHYS_DYNAMIC}};
    constexpr float kTop = 0.2f, kSlabHalf = 0.6f, kSeeds = 6;
    for (const Support& support : supports) {
        for (const float friction : {0.0f, 0.6f}) {
            for (const float speed : {4.0f, 6.0f, 8.0f}) {
                for (const float side : {0.1f, 0.2f, 0.5f}) {
                    for (const bool sleeps : {true, false}) {
                        for (unsigned seed = 0; seed < kSeeds; ++seed) {
                            SCOPED_TRACE(testing::Message() << support.what << ", friction " << friction << ", " << speed << " m/s, cube "
                                                            << int(side * 1000 + 0.5f) << " mm, " << (sleeps ? "asleep" : "in its window") << ", seed " << seed);
                            freshWorld(seed);
                            addGround(1);
                            const auto slabAt = poseAt(0, kTop - 0.1f, 0);
                            const uint32_t slab =
                                cphysBodyCreate(2, cphysShapeBox(kSlabHalf, 0.1f, kSlabHalf), support.motion, 0, 0, 0, 1, slabAt.data());
                            cphysBodySetFriction(slab, friction);
                            const float back = speed * cphysFixedDt() * float(seed) / kSeeds;
                            const float half = side / 2;
                            const auto cubeAt = poseAt(-back, kTop + half, 0);
                            const uint32_t cube = cphysBodyCreate(3, cphysShapeBox(half, half, half), CPHYS_DYNAMIC, 0, 0, 0, 1, cubeAt.data());
                            if (sleeps) {
                                ASSERT_TRUE(settle(10));
                            } else {
                                runSteps(20);
                                ASSERT_FALSE(asleep(cube));
                            }
                            for (int i = 0; i < 240; ++i) {
                                cphysBodySetLinearVelocity(slab, speed, 0, 0);
                                runSteps(1);
                            }
                            ASSERT_GT(where(slab).x() - kSlabHalf, where(cube).x() + side) << "the slab has gone from under the cube";
                            EXPECT_NEAR(where(cube).y(), half, 0.005f) << "the cube rests on the ground";
                        }
                    }
                }
            }
        }
    }
}

// A ball resting on the saddle of two fixed balls 60 mm past its top, held there by the face of a
// block on its far side, which bears the share of its weight the saddle does not (sin a of it, a =
// 60 mm / 0.71 m: 8 %). From a few steps before the ball's sleep window ends, the block is pushed
// away at 3-10 cm/s at every step for half a second; 540 kg at friction 0.6 on the ground, it stops
// within each step and creeps off a fraction of a millimetre a step, about still at each step's
// end. With nothing left to bear that share, the ball rolls after it. Asleep, the ball must lie where
// something holds it: within the saddle's reach of its top (its patches' friction, as
// ABallRolledOntoTwoBallsSleepsOnlyWhereTheyHoldIt finds it: 2 mm), within a millimetre of the
// block, or on the ground. It slept in the step the block began to creep, 60 mm past the top, and
// stayed asleep as the block went. Pushed at 6.2 cm/s, the block was caught by the ball rolling
// after it at 4.4 cm/s, and the ball slept in the step after that strike and stayed asleep as the
// block crept on: the turn the strike gave it and the roll's, the other way, averaged to balance.
TEST_F(SeededTest, ABallWhoseSupportDriftsAwaySleepsOnlyWhereSomethingHoldsIt) {
    const btScalar apart = 0.7f, radius = 0.5f, rise = std::sqrt(4 * radius * radius - apart * apart);
    const btScalar angle = 0.06f / rise, half = 0.3f;
    const btVector3 centre(0, radius + rise * std::cos(angle), rise * std::sin(angle));
    for (const float speed : {0.03f, 0.05f, 0.06f, 0.062f, 0.08f, 0.1f}) {
        for (const int before : {0, 1, 2, 3, 4, 6}) {
            for (unsigned seed = 0; seed < 4; ++seed) {
                SCOPED_TRACE(testing::Message() << "block at " << speed * 100 << " cm/s from " << before << " steps before the window ends, seed " << seed);
                freshWorld(seed);
                addGround(1);
                const uint32_t shape = cphysShapeSphere(radius);
                for (const btScalar side : {-apart, apart}) {
                    const auto pose = poseAt(side, radius, 0);
                    cphysBodyCreate(side < 0 ? 2 : 3, shape, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
                }
                const auto blockAt = poseAt(0, 0.75f, centre.z() + radius + half);
                const uint32_t block = cphysBodyCreate(4, cphysShapeBox(half, 0.75f, half), CPHYS_DYNAMIC, 0, 0, 0, 1, blockAt.data());
                const auto ballAt = poseAt(centre.x(), centre.y(), centre.z());
                const uint32_t ball = cphysBodyCreate(5, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, ballAt.data());
                btRigidBody& rb = *phys::findBody(ball)->rb;
                int pulled = -1;
                for (int step = 0; step < 4 * 60; ++step) {
                    if (pulled < 0 && rb.getDeactivationTime() + btScalar(before + 1) * cphysFixedDt() > phys::kSleepWindow) pulled = step;
                    if (pulled >= 0 && step < pulled + 30) cphysBodySetLinearVelocity(block, 0, 0, speed);
                    runSteps(1);
                    if (!asleep(ball)) continue;
                    const btVector3 p = where(ball), b = where(block);
                    const btScalar toBlock = (b.z() - half) - (p.z() + radius);
                    const bool held = std::fabs(p.z()) < 0.002f || toBlock < 0.001f || p.y() < radius + 0.005f;
                    if (pulled >= 0 && !held) {
                        ADD_FAILURE() << "asleep " << p.z() * 1000 << " mm past the saddle's top, " << toBlock * 1000 << " mm from the block, at step "
                                      << step - pulled << " of the pull";
                        break;
                    }
                }
            }
        }
    }
}

// A cube resting on a slab, one side flush on a fixed wall that bears none of it. The slab stands
// on a pedestal and is kept awake (as by an island still moving elsewhere), so the cube, held,
// waits past its window for its island. Then the pedestal goes and the slab drops at 0.5-2 m/s, as
// a blow leaves it: nothing pushes the cube, whose side still lies on the wall within the holding
// gap. Asleep, the cube must lie on the slab; it slept in the step the slab dropped, hanging by
// the wall.
TEST_F(SeededTest, ACubeWhoseSupportDropsAwaySleepsOnlyWhereSomethingBearsIt) {
    constexpr float kHalf = 0.1f, kSlabHalf = 0.05f, kTop = 0.6f;  // kTop: the slab's top
    const float pedestalHalf = (kTop - 2 * kSlabHalf) / 2;
    for (const float speed : {0.5f, 1.0f, 2.0f}) {
        for (const int wait : {0, 3, 10}) {
            for (unsigned seed = 0; seed < 4; ++seed) {
                SCOPED_TRACE(testing::Message() << "dropped at " << speed << " m/s, " << wait << " steps past the cube's window, seed " << seed);
                freshWorld(seed);
                addGround(1);
                const auto pedestalAt = poseAt(0, pedestalHalf, 0), slabAt = poseAt(0, kTop - kSlabHalf, 0);
                const uint32_t pedestal = cphysBodyCreate(2, cphysShapeBox(0.3f, pedestalHalf, 0.3f), CPHYS_STATIC, 0, 0, 0, 1, pedestalAt.data());
                const uint32_t slab = cphysBodyCreate(3, cphysShapeBox(0.3f, kSlabHalf, 0.3f), CPHYS_DYNAMIC, 0, 0, 0, 1, slabAt.data());
                // The wall's face at the cube's side, its foot 20 mm over the slab.
                const auto wallAt = poseAt(kHalf + 0.1f, kTop + 0.52f, 0);
                cphysBodyCreate(4, cphysShapeBox(0.1f, 0.5f, 0.5f), CPHYS_STATIC, 0, 0, 0, 1, wallAt.data());
                const auto cubeAt = poseAt(0, kTop + kHalf, 0);
                const uint32_t cube = cphysBodyCreate(5, cphysShapeBox(kHalf, kHalf, kHalf), CPHYS_DYNAMIC, 0, 0, 0, 1, cubeAt.data());
                btRigidBody& slabBody = *phys::findBody(slab)->rb;
                slabBody.setActivationState(DISABLE_DEACTIVATION);
                const btRigidBody& cubeBody = *phys::findBody(cube)->rb;
                int steps = 0;
                while (cubeBody.getDeactivationTime() <= phys::kSleepWindow + btScalar(wait) * cphysFixedDt() && steps < 5 * 60) {
                    runSteps(1);
                    ++steps;
                }
                ASSERT_FALSE(asleep(cube));
                ASSERT_EQ(cubeBody.getActivationState(), WANTS_DEACTIVATION) << "held on the slab";
                // Taken out and set on the bodies, not through calls that wake what lies by them.
                btDiscreteDynamicsWorld& world = phys::world()->world;
                btRigidBody& gone = *phys::findBody(pedestal)->rb;
                world.removeRigidBody(&gone);
                slabBody.setLinearVelocity(btVector3(0, -speed, 0));
                slabBody.forceActivationState(ACTIVE_TAG);
                bool failed = false;
                for (int step = 0; step < 4 * 60; ++step) {
                    runSteps(1);
                    if (!asleep(cube) || failed) continue;
                    const float above = where(cube).y() - kHalf - (where(slab).y() + kSlabHalf);
                    if (above > 0.002f) {
                        ADD_FAILURE() << "asleep " << above * 1000 << " mm over the slab at step " << step << " of the drop";
                        failed = true;
                    }
                }
                EXPECT_TRUE(asleep(cube)) << "at rest on the slab on the ground";
                EXPECT_NEAR(where(cube).y(), 2 * kSlabHalf + kHalf, 0.005f);
                // Put back as the module made it, far below, so the world is torn down as it was built.
                gone.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, -100, 0)));
                world.addRigidBody(&gone);
            }
        }
    }
}

// A cylinder lying in the groove of a fixed capsule and a free one beside it, both lying on the
// ground, 30 degrees round from their tops, held there by friction. The free capsule is kept
// awake (as by an island still moving elsewhere), so the cylinder, at rest, waits in its sleep
// window. Then the capsule rolls away at 3-10 cm/s, found as the step begins 0.3-1.2 mm farther
// along its normal from the cylinder than it lay (0.3 mm deep): within the gap the support test
// counts while a body rocks, and for most past the one that joins a body's island to what holds it. Left on the fixed capsule
// alone, 50 mm to the side of its centre, the cylinder rolls down after the other. Asleep, it must
// lie where something bears it: on both capsules, within a millimetre, or on the ground. It slept
// in the step the capsule left, borne at one point off its centre.
TEST_F(SeededTest, ACylinderWhoseSupportRollsAwaySleepsOnlyWhereSomethingBearsIt) {
    constexpr float kRadius = 0.1f;  // both the cylinder's and the capsules'
    const float a = 30 * 0.017453292f, apart = 2 * kRadius * std::sin(a);
    const btQuaternion lying(btVector3(1, 0, 0), float(M_PI / 2));
    const auto lyingAt = [&](float x, float y) { return std::array<float, 10>{x, y, 0, lying.x(), lying.y(), lying.z(), lying.w(), 1, 1, 1}; };
    for (const float gap : {0.0003f, 0.0005f, 0.0007f, 0.0009f, 0.0012f}) {
        for (const float speed : {0.03f, 0.06f, 0.1f}) {
            for (const int wait : {0, 3}) {
                for (unsigned seed = 0; seed < 3; ++seed) {
                    SCOPED_TRACE(testing::Message() << gap * 1000 << " mm off, rolling at " << speed * 100 << " cm/s, " << wait << " steps after the cylinder's test passed, seed " << seed);
                    freshWorld(seed);
                    addGround(1);
                    const uint32_t capsule = cphysShapeCapsule(0.4f, kRadius);
                    const auto fixedAt = lyingAt(-apart, kRadius), freeAt = lyingAt(apart, kRadius);
                    const uint32_t fixed = cphysBodyCreate(2, capsule, CPHYS_STATIC, 0, 0, 0, 1, fixedAt.data());
                    const uint32_t rolls = cphysBodyCreate(3, capsule, CPHYS_DYNAMIC, 0, 0, 0, 1, freeAt.data());
                    const auto cylinderAt = lyingAt(0, kRadius + 2 * kRadius * std::cos(a));
                    const uint32_t cylinder = cphysBodyCreate(4, cphysShapeCylinder(0.3f, kRadius), CPHYS_DYNAMIC, 0, 0, 0, 1, cylinderAt.data());
                    const btRigidBody& body = *phys::findBody(cylinder)->rb;
                    btRigidBody& leaving = *phys::findBody(rolls)->rb;
                    leaving.setActivationState(DISABLE_DEACTIVATION);
                    int waited = -1, left = -1;
                    for (int step = 0; step < 4 * 60; ++step) {
                        if (waited < 0 && body.getActivationState() == WANTS_DEACTIVATION) waited = 0;
                        if (left < 0 && waited >= 0 && waited++ == wait) {
                            // Set on the body, not through calls that wake what lies by it.
                            btTransform moved = leaving.getWorldTransform();
                            moved.getOrigin() += btVector3(gap / std::sin(a), 0, 0);
                            leaving.setWorldTransform(moved);
                            leaving.setLinearVelocity(btVector3(speed, 0, 0));
                            leaving.setAngularVelocity(btVector3(0, 0, -speed / kRadius));
                            left = step;
                        }
                        runSteps(1);
                        if (left < 0 || !asleep(cylinder)) continue;
                        const btVector3 c = where(cylinder);
                        const auto gapTo = [&](uint32_t other) {
                            const btVector3 o = where(other);
                            return btVector3(c.x() - o.x(), c.y() - o.y(), 0).length() - 2 * kRadius;
                        };
                        const bool borne = (gapTo(fixed) < 0.001f && gapTo(rolls) < 0.001f) || c.y() < kRadius + 0.002f;
                        if (!borne) {
                            ADD_FAILURE() << "asleep " << (c.y() - kRadius) * 1000 << " mm over the ground, " << gapTo(fixed) * 1000 << " and " << gapTo(rolls) * 1000
                                          << " mm from the capsules, at step " << step - left << " of the roll";
                            break;
                        }
                    }
                    EXPECT_GE(left, 0) << "the cylinder's test passed";
                }
            }
        }
    }
}
