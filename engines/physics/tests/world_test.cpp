// The fixed-step clock, the configure rules, pulls, interpolation, contacts and statistics.
#include <cmath>
#include <cstring>
#include <limits>

#include "falling_boxes.h"
#include "module.h"
#include "physics_fixture.h"

using namespace phys_test;

TEST_F(PhysicsTest, AccumulatorTakesFixedStepsAndDropsSurplus) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<float> dts;  // frames in order; the last one is checked
        int steps;
        float alpha;
    };
    const Case cases[] = {
        {"0.1 caps at four, drops the rest", {0.1f}, 4, 0.0f},
        {"0.07 caps at four", {0.07f}, 4, 0.0f},
        {"one fixed step", {1.0f / 60.0f}, 1, 0.0f},
        {"0.05 leaves just under a step", {0.05f}, 2, 0.99999976f},
        {"a second 0.05 takes three", {0.05f, 0.05f}, 3, 0.99999976f},
        {"0.01 waits", {0.01f}, 0, 0.6f},
        {"0.01 twice takes one", {0.01f, 0.01f}, 1, 0.2f},
        {"zero adds nothing", {0.01f, 0.0f}, 0, 0.6f},
        {"negative adds nothing", {0.01f, -1.0f}, 0, 0.6f},
        {"infinity adds nothing", {0.01f, inf}, 0, 0.6f},
        {"NaN adds nothing", {0.01f, std::nanf("")}, 0, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cphysShutdown();
        cphysInit();
        int steps = 0;
        float alpha = 0;
        for (float dt : c.dts) {
            steps = cphysFrameBegin(dt);
            for (int i = 0; i < steps; ++i) cphysStep();
            alpha = cphysFrameEnd();
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_NEAR(alpha, c.alpha, 1e-6f);
        if (c.alpha == 0.99999976f) {
            EXPECT_EQ(alpha, 0.99999976f);
        }
    }
    cphysShutdown();
    EXPECT_EQ(cphysFrameBegin(1.0f), 0);
    EXPECT_EQ(cphysFrameEnd(), 0.0f);
}

TEST_F(PhysicsTest, ConfigureRebuildsOnlyAnEmptyWorld) {
    // A limit of 2 applied at once to an empty world: the third body is refused.
    cphysConfigure(2, 0, -9.81f, 0);
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    EXPECT_NE(cphysBodyCreate(1, box, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
    EXPECT_NE(cphysBodyCreate(2, box, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
    EXPECT_EQ(cphysBodyCreate(3, box, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
    EXPECT_EQ(takeErrors(), 1u);

    // With bodies: the limit waits for the next world, the gravity applies now.
    cphysConfigure(8, 0, 0, 0);
    EXPECT_EQ(cphysBodyCount(), 2);
    EXPECT_EQ(cphysBodyCreate(3, box, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
    const auto high = poseAt(10, 10, 10);
    cphysBodyRemove(cphysBodyCreate(9, box, CPHYS_STATIC, 0, 0, 0, 1, nullptr));
    takeErrors();
    cphysShutdown();  // releases the shape ids too
    cphysInit();
    const uint32_t cube = cphysShapeBox(0.5f, 0.5f, 0.5f);
    uint32_t last = 0;
    for (uint32_t e = 1; e <= 8; ++e) {
        const auto apart = poseAt(3.0f * e, 10, 0);
        last = cphysBodyCreate(e, cube, CPHYS_DYNAMIC, 0, 0, 0, 1, apart.data());
    }
    EXPECT_NE(last, 0u);
    EXPECT_EQ(cphysBodyCreate(9, cube, CPHYS_DYNAMIC, 0, 0, 0, 1, high.data()), 0u);
    EXPECT_EQ(takeErrors(), 1u);
    runSteps(30);
    float v[3];
    cphysBodyGetLinearVelocity(last, v);
    EXPECT_EQ(v[1], 0.0f) << "zero gravity survives the rebuild";

    // Out-of-range limits and non-finite gravity are refused whole.
    struct Bad { int limit; float gy; };
    for (const Bad& b : {Bad{-1, -9.81f}, Bad{2000000000, -9.81f}, Bad{65537, 1.0f},
                         Bad{0, std::nanf("")}, Bad{0, std::numeric_limits<float>::infinity()}}) {
        SCOPED_TRACE(b.limit);
        cphysConfigure(b.limit, 0, b.gy, 0);
        EXPECT_EQ(takeErrors(), 1u);
    }
    EXPECT_EQ(cphysBodyCount(), 8);
    runSteps(10);
    cphysBodyGetLinearVelocity(last, v);
    EXPECT_EQ(v[1], 0.0f) << "refused gravity left the world as it was";
}

// A limit configured while the world holds bodies waits for the next world: until then the world
// keeps the limit it was made with, whether the new one is higher or lower, and its refusal names
// that limit.
TEST_F(PhysicsTest, NewBodyLimitAppliesToTheNextWorld) {
    struct Case {
        int worldLimit, newLimit;
    };
    for (const Case& c : {Case{2, 8}, Case{6, 3}}) {
        SCOPED_TRACE(testing::Message() << c.worldLimit << " then " << c.newLimit);
        cphysShutdown();
        cphysInit();
        cphysConfigure(c.worldLimit, 0, -9.81f, 0);  // empty: applies now
        uint32_t shape = cphysShapeBox(0.5f, 0.5f, 0.5f);
        ASSERT_NE(cphysBodyCreate(1, shape, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
        cphysConfigure(c.newLimit, 0, -9.81f, 0);
        const auto fill = [&shape]() {
            uint32_t entity = 1;
            while (cphysBodyCreate(++entity, shape, CPHYS_STATIC, 0, 0, 0, 1, nullptr) != 0u && entity < 100) {
            }
            return cphysBodyCount();
        };
        errors.clear();
        EXPECT_EQ(fill(), c.worldLimit);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("the world holds its limit of " + std::to_string(c.worldLimit) + " bodies"),
                  std::string::npos) << errors[0];
        cphysShutdown();
        cphysInit();
        shape = cphysShapeBox(0.5f, 0.5f, 0.5f);
        ASSERT_NE(cphysBodyCreate(1, shape, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
        errors.clear();
        EXPECT_EQ(fill(), c.newLimit);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("the world holds its limit of " + std::to_string(c.newLimit) + " bodies"),
                  std::string::npos) << errors[0];
    }
}

TEST_F(PhysicsTest, PullsAtRestAndAwake) {
    addGround(1);
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    const uint32_t kin = cphysShapeBox(0.5f, 0.5f, 0.5f);
    const auto a = poseAt(-3, 0.5f, 0), b = poseAt(3, 0.5f, 0), k = poseAt(0, 3, 0);
    cphysBodyCreate(2, box, CPHYS_DYNAMIC, 0, 0, 0, 1, a.data());
    cphysBodyCreate(3, box, CPHYS_DYNAMIC, 0, 0, 0, 1, b.data());
    cphysBodyCreate(4, kin, CPHYS_KINEMATIC, 0, 0, 0, 1, k.data());

    // Awake bodies: force 1 lists both dynamic ones (the sleeping kinematic one is not awake).
    runSteps(1);
    EXPECT_EQ(cphysPullBodies(1), 2);

    runSteps(120);  // settle and fall asleep
    EXPECT_EQ(cphysPullBodies(0), 0) << "nothing moved, nothing to write";
    EXPECT_EQ(cphysPullBodies(1), 0) << "asleep is not awake";

    cphysSetInterpolation(0);
    EXPECT_EQ(cphysFrameBegin(0.001f), 0);
    cphysFrameEnd();
    cphysBodyApplyImpulse(cphysBodyCreate(5, box, CPHYS_DYNAMIC, 0, 0, 0, 1, k.data()), 0, 1, 0);
    EXPECT_EQ(cphysPullBodies(0), 0) << "no step this frame";
    EXPECT_EQ(cphysPullBodies(1), 1);
    runSteps(1);
    EXPECT_EQ(cphysPullBodies(0), 1);
    EXPECT_EQ(cphysPulledIds()[0], 5u);
}

TEST_F(PhysicsTest, InterpolationBlendsAndTeleportsJump) {
    cphysConfigure(0, 0, 0, 0);
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    const auto start = poseAt(0, 0, 0);
    const auto scaled = std::array<float, 10>{0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    const uint32_t body = cphysBodyCreate(7, box, CPHYS_KINEMATIC, 0, 0, 0, 1, scaled.data());
    (void)start;
    cphysBodySetLinearVelocity(body, 6, 0, 0);  // 0.1 per step
    EXPECT_EQ(cphysFrameBegin(cphysFixedDt() * 1.5f), 1);
    cphysStep();
    EXPECT_NEAR(cphysFrameEnd(), 0.5f, 1e-5f);
    ASSERT_EQ(cphysPullBodies(0), 1);
    const float* p = cphysPulledPoses();
    EXPECT_NEAR(p[0], 0.05f, 1e-5f) << "half way between the last two steps";
    EXPECT_EQ(p[7], 2.0f);
    EXPECT_EQ(p[9], 4.0f) << "the entity scale comes back with the pose";

    cphysBodySetPosition(body, 10, 0, 0);
    ASSERT_EQ(cphysPullBodies(0), 1) << "a teleport shows at once";
    EXPECT_EQ(cphysPulledPoses()[0], 10.0f) << "not blended";
    EXPECT_EQ(cphysPullBodies(0), 0) << "and once";
    cphysBodySetLinearVelocity(body, 0, 0, 0);
    runSteps(1);
    ASSERT_EQ(cphysPullBodies(1), 1);
    EXPECT_NEAR(cphysPulledPoses()[0], 10.0f, 1e-5f);
}

TEST_F(PhysicsTest, ContactEvents) {
    addGround(1);
    const uint32_t ball = cphysShapeSphere(0.5f);
    const auto high = poseAt(0, 2, 0), side = poseAt(5, 2, 0);
    const uint32_t a = cphysBodyCreate(2, ball, CPHYS_DYNAMIC, 0, 0, 0, 1, high.data());
    const uint32_t b = cphysBodyCreate(3, ball, CPHYS_DYNAMIC, 0, 0, 0, 1, side.data());
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);

    // Both land within the same steps; contacts wait in the queue until the frame ends, and b is
    // removed before that: only a's contact is reported.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(cphysFrameBegin(cphysFixedDt()), 1);
        cphysStep();
    }
    cphysBodyRemove(b);
    cphysFrameEnd();
    std::vector<uint32_t> seen(cphysEventData(), cphysEventData() + 3 * cphysEventCount());
    for (int frame = 0; frame < 240; ++frame) {
        runSteps(1);
        const uint32_t* e = cphysEventData();
        seen.insert(seen.end(), e, e + 3 * cphysEventCount());
    }
    ASSERT_EQ(seen.size(), 3u) << "one began, no ended, also after falling asleep";
    EXPECT_TRUE((seen[0] == 1 && seen[1] == 2) || (seen[0] == 2 && seen[1] == 1));
    EXPECT_EQ(seen[2], uint32_t(CPHYS_CONTACT_BEGAN));
    EXPECT_EQ(cphysPullBodies(1), 0) << "the ball fell asleep";

    // Lifting the ball off ends the contact.
    cphysBodySetPosition(a, 0, 5, 0);
    seen.clear();
    for (int frame = 0; frame < 5; ++frame) {
        runSteps(1);
        const uint32_t* e = cphysEventData();
        seen.insert(seen.end(), e, e + 3 * cphysEventCount());
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], uint32_t(CPHYS_CONTACT_ENDED));
}

TEST_F(PhysicsTest, TouchingBallsReportTheirContactOnce) {
    // Two balls placed touching side by side on the ground: their contact begins once and does not
    // end while they rest (a pair that emptied its manifold every step ended and began it again
    // every step until they slept).
    addGround(1);
    const uint32_t ball = cphysShapeSphere(0.5f);
    const auto left = poseAt(-0.5f, 0.5f, 0), right = poseAt(0.5f, 0.5f, 0);
    ASSERT_NE(cphysBodyCreate(2, ball, CPHYS_DYNAMIC, 0, 0, 0, 1, left.data()), 0u);
    ASSERT_NE(cphysBodyCreate(3, ball, CPHYS_DYNAMIC, 0, 0, 0, 1, right.data()), 0u);
    int began = 0, ended = 0;
    for (int frame = 0; frame < 120; ++frame) {
        runSteps(1);
        const uint32_t* e = cphysEventData();
        for (int i = 0; i < cphysEventCount(); ++i, e += 3) {
            if (e[0] + e[1] != 5) continue;  // the balls' own contact
            (e[2] == CPHYS_CONTACT_BEGAN ? began : ended)++;
        }
    }
    EXPECT_EQ(began, 1);
    EXPECT_EQ(ended, 0);
}

TEST_F(PhysicsTest, APrismOnItsCapReportsItsContactOnce) {
    // A 12-corner prism's cap bears on more corners than one manifold keeps: however many hold
    // them, the pair's contact begins once, lasts while it rests or rocks, and ends once.
    std::vector<float> corners;
    for (int i = 0; i < 12; ++i) {
        const float a = 2 * float(M_PI) * float(i) / 12;
        for (const float y : {-0.25f, 0.25f}) corners.insert(corners.end(), {0.25f * std::cos(a), y, 0.25f * std::sin(a)});
    }
    const uint32_t prism = cphysShapeMesh(corners.data(), 24, nullptr, 0, 1, 1, 1, 1);
    ASSERT_NE(prism, 0u);
    addGround(1);
    struct Case {
        float tilt;  // about x, radians: standing, or landing on its cap's rim and rocking onto it
        float drop;  // m above resting on its cap
    };
    for (const Case c : {Case{0, 0}, Case{0, 0.05f}, Case{0.08f, 0.02f}, Case{0.15f, 0.1f}}) {
        auto pose = poseAt(0, 0.25f + 0.25f * std::sin(c.tilt) + c.drop, 0);
        pose[3] = std::sin(c.tilt / 2), pose[6] = std::cos(c.tilt / 2);
        const uint32_t body = cphysBodyCreate(2, prism, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
        ASSERT_NE(body, 0u);
        int began = 0, ended = 0;
        const auto count = [&](int frames) {
            for (int frame = 0; frame < frames; ++frame) {
                runSteps(1);
                const uint32_t* e = cphysEventData();
                for (int i = 0; i < cphysEventCount(); ++i, e += 3) (e[2] == CPHYS_CONTACT_BEGAN ? began : ended)++;
            }
        };
        count(180);
        EXPECT_EQ(began, 1) << "tilt " << c.tilt << " drop " << c.drop;
        EXPECT_EQ(ended, 0) << "tilt " << c.tilt << " drop " << c.drop;
        cphysBodySetPosition(body, 0, 5, 0);
        count(5);
        EXPECT_EQ(began, 1) << "tilt " << c.tilt << " drop " << c.drop;
        EXPECT_EQ(ended, 1) << "lifted off: tilt " << c.tilt << " drop " << c.drop;
        cphysBodyRemove(body);
        runSteps(1);
    }
}

TEST_F(PhysicsTest, StatisticsCountStepsAndReset) {
    float out[4] = {1, 1, 1, 1};
    runSteps(3);
    cphysStatsRead(out);
    EXPECT_EQ(out[3], 0.0f) << "nothing counts while off";
    cphysStatsEnable(1);
    runSteps(3);
    cphysStatsRead(out);
    EXPECT_EQ(out[3], 3.0f);
    EXPECT_GE(out[0], 0.0f);
    runSteps(2);
    cphysStatsRead(nullptr);
    cphysStatsRead(out);
    EXPECT_EQ(out[3], 0.0f) << "a read with no output still resets";
}

TEST_F(PhysicsTest, PilesRunTheSameInEveryWorld) {
    // A pile whose contacts come and go (bodies removed mid-run), each world torn down with the
    // pile in contact: a rebuilt world runs bit for bit as the first did.
    auto run = [] {
        cphysShutdown();
        cphysInit();
        addGround(1);
        const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
        std::vector<uint32_t> bodies;
        for (int i = 0; i < 150; ++i) {
            const auto pose = poseAt((i % 5) * 1.05f, 0.5f + (i / 25) * 1.1f, ((i / 5) % 5) * 1.05f + 0.01f * i);
            bodies.push_back(cphysBodyCreate(uint32_t(i + 2), box, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data()));
        }
        std::vector<float> trace;
        for (int frame = 0; frame < 120; ++frame) {
            if (frame == 40) {
                for (size_t i = 0; i < bodies.size(); i += 7) cphysBodyRemove(bodies[i]);
            }
            runSteps(1);
            const int n = cphysPullBodies(1);
            for (int k = 0; k < n; ++k) trace.push_back(float(cphysPulledIds()[k]));
            trace.insert(trace.end(), cphysPulledPoses(), cphysPulledPoses() + 10 * n);
        }
        return trace;
    };
    const std::vector<float> first = run();
    ASSERT_GT(first.size(), 150u * 11 * 60);
    EXPECT_TRUE(run() == first);
}

TEST_F(PhysicsTest, StepsAsPlainBulletSetUpTheSameWay) {
    // Boxes falling on a mesh ground, on static boxes and on each other: every frame the awake
    // bodies and their poses are bit for bit those of a plain Bullet world given the settings the
    // world gives its bodies (the speed comparisons rest on both doing the same work). Of the
    // impulse solver, whose rows are plain Bullet's: the world is made with it, whichever solver
    // new worlds default to.
    const FallingBoxes scene(300);
    constexpr int kFrames = 180;
    constexpr uint32_t kFirstDynamic = 102;  // after the ground and the 100 static boxes
    std::vector<float> host, raw;
    const phys::SolverKind kind = phys::module().solverKind;
    phys::setSolverKind(phys::SolverKind::Impulses);
    scene.buildCphys();
    phys::setSolverKind(kind);
    for (int frame = 0; frame < kFrames; ++frame) {
        runSteps(1);
        const int n = cphysPullBodies(1);
        for (int k = 0; k < n; ++k) {
            host.push_back(float(cphysPulledIds()[k]));
            host.insert(host.end(), cphysPulledPoses() + 10 * k, cphysPulledPoses() + 10 * (k + 1));
        }
    }
    cphysShutdown();
    {
        RawWorld plain;
        plain.build(scene);
        const auto& moving = plain.world.getNonStaticRigidBodies();
        for (int frame = 0; frame < kFrames; ++frame) {
            plain.world.stepSimulation(cphysFixedDt(), 0);
            for (int k = 0; k < moving.size(); ++k) {
                if (!moving[k]->isActive()) continue;
                const btTransform& t = moving[k]->getWorldTransform();
                const btQuaternion q = t.getRotation();
                raw.insert(raw.end(), {float(kFirstDynamic + uint32_t(k)), t.getOrigin().x(), t.getOrigin().y(),
                                       t.getOrigin().z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1});
            }
        }
    }
    ASSERT_GT(host.size(), 300u * 11 * kFrames / 2);
    EXPECT_TRUE(host == raw) << "first difference at float " << (std::mismatch(host.begin(), host.end(), raw.begin(), raw.end()).first - host.begin());
}

TEST_F(PhysicsTest, SolverRowsGiveBulletsOwnBits) {
    // The solver's own rows and Bullet's scalar rows step boxes falling on a mesh, on static boxes
    // and on each other, some joined in pairs, to the same bits, frame after frame, at several seeds
    // of the row order.
    const FallingBoxes scene(300);
    for (const unsigned seed : {0u, 7u, 19u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RawWorld own, bullet;
        own.solver.setSeed(seed);
        bullet.solver.setSeed(seed);
        bullet.solver.useBulletRows(true);
        own.build(scene);
        bullet.build(scene);
        const auto& a = own.world.getNonStaticRigidBodies();
        const auto& b = bullet.world.getNonStaticRigidBodies();
        ASSERT_EQ(a.size(), b.size());
        // Joint rows too: pairs of boxes side by side joined by a ball joint or a limited hinge.
        std::vector<std::unique_ptr<btTypedConstraint>> joints;
        for (RawWorld* w : {&own, &bullet}) {
            const auto& boxes = w->world.getNonStaticRigidBodies();
            for (int k = 0; k + 1 < 40; k += 2) {
                btRigidBody &p = *boxes[k], &q = *boxes[k + 1];
                const btVector3 mid = (q.getCenterOfMassPosition() - p.getCenterOfMassPosition()) * 0.5f;
                if (k % 4 == 0) {
                    joints.push_back(std::make_unique<btPoint2PointConstraint>(p, q, mid, -mid));
                } else {
                    auto hinge = std::make_unique<btHingeConstraint>(p, q, mid, -mid, btVector3(0, 0, 1), btVector3(0, 0, 1));
                    hinge->setLimit(-0.3f, 0.3f);
                    joints.push_back(std::move(hinge));
                }
                w->world.addConstraint(joints.back().get(), true);
            }
        }
        const Lockstep run = stepInLockstep(own, bullet, 240);
        EXPECT_EQ(run.differ, -1);
        EXPECT_GT(run.touching, 100);  // the boxes landed on each other
        for (size_t j = 0; j < joints.size(); ++j) (j < joints.size() / 2 ? own : bullet).world.removeConstraint(joints[j].get());
    }
}

TEST(PhysicsExitTest, ExitsWhileTornDownWorldsAreStillBeingFreed) {
    // Each world is built the moment the one before is torn down (its memory still being freed on
    // the reaper's thread), and the process exits with the last one's memory pending.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const FallingBoxes scene(2000);
            for (int round = 0; round < 3; ++round) {
                scene.buildCphys();
                runSteps(40);
            }
            cphysShutdown();
            std::exit(cphysHasWorld());
        },
        ::testing::ExitedWithCode(0), "");
}
