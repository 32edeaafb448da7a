// Motion that must neither stop nor lose energy: slow bodies stay awake, bodies glide over the
// inner edges of meshes and height fields, and kinematic bodies meet only dynamic ones.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "seeds.h"
#include "soft_step.h"

namespace phys_test {
namespace {

constexpr float kPi = 3.14159265f;

using MotionTest = SeededTest;

btVector3 velocityOf(uint32_t body) {
    float v[3] = {0, 0, 0};
    cphysBodyGetLinearVelocity(body, v);
    return {v[0], v[1], v[2]};
}

btVector3 positionOf(uint32_t body) { return phys::bodyOrigin(*phys::findBody(body)); }

// A frictionless static body.
uint32_t addSlippery(uint32_t entity, uint32_t shape, float x, float y, float z) {
    const auto pose = poseAt(x, y, z);
    const uint32_t body = cphysBodyCreate(entity, shape, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
    cphysBodySetFriction(body, 0);
    return body;
}

uint32_t addFrictionlessBall(uint32_t entity, float x, float y, float z, float vx) {
    const auto pose = poseAt(x, y, z);
    const uint32_t body = cphysBodyCreate(entity, cphysShapeSphere(0.25f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
    cphysBodySetFriction(body, 0);
    cphysBodySetLinearVelocity(body, vx, 0, 0);
    return body;
}

// A trough of radius 2 m around the axis (0, 2, z), from -40 to 40 degrees in 2-degree strips.
uint32_t meshTrough() {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    const int strips = 40;
    for (int i = 0; i <= strips; ++i) {
        const float a = (-40.0f + 2.0f * float(i)) * kPi / 180.0f;
        for (float z : {-1.0f, 1.0f}) vertices.insert(vertices.end(), {2 * std::sin(a), 2 - 2 * std::cos(a), z});
    }
    for (uint32_t i = 0; i < uint32_t(strips); ++i) {
        const uint32_t a = 2 * i, d = a + 1, b = a + 2, e = a + 3;
        indices.insert(indices.end(), {a, d, e, a, e, b});
    }
    return cphysShapeMesh(vertices.data(), uint32_t(vertices.size() / 3), indices.data(),
                          uint32_t(indices.size()), 0, 1, 1, 1);
}

// The damping law for the default damping of 0.05 per second: each step of dt scales a velocity,
// linear and angular, by 1 - 0.05 dt.
constexpr double kDamping = 0.05;
double kept(int steps) { return std::pow(1 - kDamping * double(cphysFixedDt()), steps); }

TEST_F(MotionTest, SlowBodiesStayAwake) {
    {
        SCOPED_TRACE("a box sliding at 0.2 m/s on a frictionless floor");
        addSlippery(1, cphysShapeBox(50, 1, 50), 0, -1, 0);
        const auto pose = poseAt(0, 0.25f, 0);
        const uint32_t box = cphysBodyCreate(2, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
        cphysBodySetFriction(box, 0);
        runSteps(30);  // settle on the floor
        cphysBodySetLinearVelocity(box, 0.2f, 0, 0);
        runSteps(600);
        EXPECT_NEAR(velocityOf(box).x(), 0.2 * kept(600), 0.02 * 0.2 * kept(600));
    }
    cphysShutdown();
    cphysInit();
    {
        SCOPED_TRACE("a ball swinging at 0.2 m/s in a mesh trough");
        addSlippery(1, meshTrough(), 0, 0, 0);
        const uint32_t ball = addFrictionlessBall(2, 0, 0.25f, 0, 0.2f);
        runSteps(600);
        // Over the next 3 s (more than one swing) it still passes the bottom at speed.
        float fastest = 0, left = 0, right = 0;
        for (int i = 0; i < 180; ++i) {
            runSteps(1);
            fastest = std::max(fastest, std::fabs(velocityOf(ball).x()));
            left = std::min(left, positionOf(ball).x());
            right = std::max(right, positionOf(ball).x());
        }
        EXPECT_GT(fastest, 0.08f);
        EXPECT_LT(left, -0.03f);
        EXPECT_GT(right, 0.03f);
    }
}

TEST_F(MotionTest, BallsGlideOverInnerEdges) {
    for (const bool mesh : {true, false}) {
        SCOPED_TRACE(mesh ? "triangle mesh floor" : "height field floor");
        cphysShutdown();
        cphysInit();
        addSlippery(1, flatFloor(mesh, 81, 9, 0.5f), 0, 0, 0);
        const uint32_t ball = addFrictionlessBall(2, 1, 0.25f, 2.1f, 0);
        runSteps(30);  // settle
        const float rest = positionOf(ball).y();
        EXPECT_NEAR(rest, 0.25f, 1e-3f);
        cphysBodySetLinearVelocity(ball, 3, 0, 0);
        float low = rest, high = rest;
        double worst = 0;
        for (int i = 1; i <= 360; ++i) {
            runSteps(1);
            low = std::min(low, positionOf(ball).y());
            high = std::max(high, positionOf(ball).y());
            const double want = 3 * kept(i);
            worst = std::max(worst, std::fabs(velocityOf(ball).length() - want) / want);
        }
        EXPECT_GT(low, 0.249f);
        EXPECT_LT(high, 0.251f);
        EXPECT_LT(worst, 0.01f);
        EXPECT_LT(positionOf(ball).x(), 39.0f);  // still on the floor
    }
}

// Balls and capsules glide over the seams of a floor of flush box tiles, whose edges Bullet rounds
// by the boxes' margin, and still meet the edges the tiles' faces do not continue: a tile 5 cm
// lower, or one 2 cm away. Over the seams they hopped at up to 0.5 m/s.
TEST_F(MotionTest, BallsAndCapsulesGlideOverTileSeamsAndStillMeetRealEdges) {
    struct Case {
        const char* what;
        float drop, gap;  // of every other tile: how much lower its top lies, how far apart
    };
    for (const Case c : {Case{"flush tiles", 0, 0}, Case{"every other tile 5 cm lower", 0.05f, 0}, Case{"tiles 2 cm apart", 0, 0.02f}}) {
        for (const bool capsule : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (capsule ? ", capsule" : ", ball"));
            cphysShutdown();
            cphysInit();
            const uint32_t tile = cphysShapeBox(0.5f, 0.5f, 2);
            for (int i = 0; i < 12; ++i) addSlippery(uint32_t(10 + i), tile, float(i) * (1 + c.gap), -0.5f - float(i % 2) * c.drop, 0);
            const uint32_t shape = capsule ? cphysShapeCapsule(0.3f, 0.25f) : cphysShapeSphere(0.25f);
            const std::array<float, 10> pose = {0, 0.25f, 0, capsule ? 0.7071068f : 0, 0, 0, capsule ? 0.7071068f : 1, 1, 1, 1};
            const uint32_t body = cphysBodyCreate(2, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
            cphysBodySetFriction(body, 0);
            cphysBodySetLinearVelocity(body, 3, 0, 0);
            float up = 0, low = 1;
            for (int i = 0; i < 150; ++i) {
                runSteps(1);
                up = std::max(up, velocityOf(body).y());
                low = std::min(low, positionOf(body).y());
            }
            if (c.drop == 0 && c.gap == 0) {
                EXPECT_LT(up, 0.01f) << "no hop at the seams";
                EXPECT_GT(low, 0.249f);
            } else if (c.drop > 0) {
                EXPECT_LT(low, 0.25f - 0.8f * c.drop) << "it dropped onto the lower tiles";
            } else {
                EXPECT_LT(low, 0.2495f) << "it dipped into the gaps";
            }
        }
    }
}

// A step of two static boxes, as a flight of stairs is built: the upper box on a lower one whose
// top lies flush with the tread in front, under the upper box. The lower box's edge at the foot of
// the riser has both its faces covered, so no face of it continues there; a capsule thrown against
// the riser, its axis square to the step's edge, is pushed only within that plane (nothing
// across the flight, which runs on unchanged 4 m either side). It was stood on the lower box's end
// face, pushed along the step as deep as its radius, when the closest-point search left its normal
// a hair off that plane.
TEST_F(MotionTest, ACapsuleThrownAtTheFootOfAStepOfTwoBoxesIsNotPushedAcrossTheFlight) {
    constexpr float kRadius = 0.035f, kHalf = 0.15f;  // thinner than a box's 4 cm rounding
    // m: nothing drives it across; the closest-point search's normals err by up to about 1 %,
    // over the half metre it travels against the step.
    constexpr float kAcross = 0.01f * 0.5f;
    struct Case {
        const char* what;
        float tilt;  // of the axis from upright, towards the riser
    };
    for (const Case c : {Case{"upright", 0}, Case{"end on", kPi / 2}, Case{"leaning away", -kPi / 4}}) {
        for (unsigned seed = 0; seed < kSeeds; ++seed) {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            freshWorld(seed);
            const uint32_t block = cphysShapeBox(4, 0.125f, 0.25f);
            addSlippery(10, block, 0, 0.375f, 0);                            // the step's upper box
            addSlippery(11, block, 0, 0.125f, 0);                            // its lower box, its top covered
            addSlippery(12, cphysShapeBox(4, 0.125f, 1), 0, 0.125f, 1.25f);  // the tread below, flush with it
            const float up = kHalf * std::fabs(std::cos(c.tilt)) + kRadius;
            const float s = std::sin(-c.tilt / 2), q = std::cos(c.tilt / 2);
            const float x = 0.3f, from = 0.3f + 0.5f * float(seed) / float(kSeeds);
            const std::array<float, 10> pose = {x, 0.25f + up + 0.001f, 0.25f + from, s, 0, 0, q, 1, 1, 1};
            const uint32_t body = cphysBodyCreate(2, cphysShapeCapsule(kHalf, kRadius), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
            cphysBodySetLinearVelocity(body, 0, 0, -3);
            float across = 0;
            for (int i = 0; i < 120; ++i) {
                runSteps(1);
                across = std::max(across, std::fabs(positionOf(body).x() - x));
            }
            EXPECT_LT(across, kAcross);
        }
    }
}

// A half cylinder of `radius` around the axis (0, radius, z), 4 m deep, in `strips` strips; its
// triangles face the axis, or away from it (a mesh wound the other way).
uint32_t halfPipe(double radius, int strips, bool facingAxis) {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (int i = 0; i <= strips; ++i) {
        const double a = M_PI * (double(i) / strips - 0.5);
        for (float z : {-2.0f, 2.0f}) {
            vertices.insert(vertices.end(), {float(radius * std::sin(a)), float(radius - radius * std::cos(a)), z});
        }
    }
    for (uint32_t i = 0; i < uint32_t(strips); ++i) {
        const uint32_t a = 2 * i, d = a + 1, b = a + 2, e = a + 3;
        if (facingAxis) {
            indices.insert(indices.end(), {a, d, e, a, e, b});
        } else {
            indices.insert(indices.end(), {a, e, d, a, b, e});
        }
    }
    return cphysShapeMesh(vertices.data(), uint32_t(vertices.size() / 3), indices.data(),
                          uint32_t(indices.size()), 0, 1, 1, 1);
}

// The period of a pendulum of `length` metres swinging `amplitude` radians either side (the
// complete elliptic integral through the arithmetic-geometric mean).
double pendulumPeriod(double length, double amplitude) {
    double a = 1, b = std::cos(amplitude / 2);
    while (std::fabs(a - b) > 1e-15) {
        const double m = (a + b) / 2;
        b = std::sqrt(a * b);
        a = m;
    }
    return 2 * M_PI * std::sqrt(length / 9.81) / a;
}

// A frictionless ball of radius 0.25 released `amplitude` radians up a half pipe of radius 5 m
// (a pendulum of length 4.75 m), swung for ten periods and a bit: how far its energy strays from
// the damping law each time it passes the bottom (a swing loses on average half of what a body at
// the same speed would, so after n steps E = E0 (1 - 0.05 dt)^n, exactly so at the bottom), the
// most it kept above that and the most it lost, the times it passes the bottom moving towards +x,
// and whether it ever slept. `periods` swings and a bit.
constexpr double kBallLength = 4.75;
struct BallSwing {
    double worstEnergy = 0, gained = 0, lost = 0;
    std::vector<double> upCrossings;
    bool slept = false;
};
BallSwing swingBall(int strips, bool facingAxis, double amplitude, unsigned seed = 0, int periods = 10) {
    const double period = pendulumPeriod(kBallLength, amplitude);
    freshWorld(seed);
    addSlippery(1, halfPipe(5, strips, facingAxis), 0, 0, 0);
    const auto pose = poseAt(float(kBallLength * std::sin(amplitude)), float(5 - kBallLength * std::cos(amplitude)), 0);
    const uint32_t ball = cphysBodyCreate(2, cphysShapeSphere(0.25f), CPHYS_DYNAMIC, 2, 0, 0, 1, pose.data());
    cphysBodySetFriction(ball, 0);
    auto energy = [&] {  // per kilogram, from the lowest point
        return 9.81 * (double(positionOf(ball).y()) - 0.25) + 0.5 * double(velocityOf(ball).length2());
    };
    const double e0 = energy();
    BallSwing out;
    double x = positionOf(ball).x();
    const int steps = int((periods + 0.9) * period * 60);
    for (int i = 1; i <= steps; ++i) {
        runSteps(1);
        const double t = i / 60.0, was = x;
        x = positionOf(ball).x();
        if ((was < 0) != (x < 0) && t < periods * period) {
            const double off = energy() / (e0 * kept(i)) - 1;
            out.worstEnergy = std::max(out.worstEnergy, std::fabs(off));
            out.gained = std::max(out.gained, off);
            out.lost = std::max(out.lost, -off);
        }
        if (was < 0 && x >= 0) out.upCrossings.push_back(t - (x / (x - was)) / 60.0);
        out.slept = out.slept || !phys::findBody(ball)->rb->isActive();
    }
    return out;
}

TEST_F(MotionTest, BallSwingsInAMeshTroughOfEitherWinding) {
    // In the trough of 720 strips, over ten swings every period is the closed form's and each time
    // the ball passes the bottom its energy is the damping law's within 5 %. Left uncorrected,
    // edge contacts on the back faces act as walls and take 80 % of the energy in the first swing.
    // Corrected, both windings get the same contact normals. What the strips themselves take
    // (each turns the ball by a quarter of a degree) is about 2 % over ten periods; a ball that
    // loses its contact under it to an edge contact beside it sinks in and loses several percent
    // more, more or less depending on the start (the second start here is 2.4 mm higher).
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const bool facingAxis : {true, false}) {
            for (const double amplitude : {10 * M_PI / 180, 10 * M_PI / 180 + 0.0024 / kBallLength}) {
                SCOPED_TRACE(testing::Message() << (facingAxis ? "triangles facing the ball" : "triangles facing away from the ball")
                                                << ", amplitude " << amplitude << ", seed " << seed);
                const double period = pendulumPeriod(kBallLength, amplitude);
                const BallSwing swing = swingBall(720, facingAxis, amplitude, seed);
                EXPECT_LE(swing.worstEnergy, 0.05);
                ASSERT_EQ(swing.upCrossings.size(), 11u);
                for (size_t k = 1; k < swing.upCrossings.size(); ++k) {
                    EXPECT_NEAR(swing.upCrossings[k] - swing.upCrossings[k - 1], period, 0.01 * period) << "swing " << k;
                }
                EXPECT_FALSE(swing.slept);
            }
        }
    }
}

// What the turns of a ball swinging `amplitude` either side in a trough of `strips` strips may
// take of its energy over `periods` periods besides the damping law, under the soft-contact
// solver. A turn of its path by theta, inelastic, takes theta^2 of its kinetic energy K; its path
// turns at each strip it crosses (pi / strips) and at most once a substep of h, by what it went
// round in it, so each turn is at most pi / strips + v h / L and they add up to the angle it swings
// through: a half swing takes at most the integral of (pi / strips + v h / L) K over that angle.
double turnsTake(int strips, double amplitude, int periods) {
    const double h = double(cphysFixedDt()) / phys::SoftStep::kSubsteps;
    const int n = 1000;  // the midpoint rule
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        const double angle = amplitude * (2 * (k + 0.5) / n - 1);
        const double kinetic = std::cos(angle) - std::cos(amplitude);  // of g L
        const double speed = std::sqrt(2 * 9.81 * kBallLength * kinetic);
        sum += (M_PI / strips + speed * h / kBallLength) * kinetic;
    }
    return 2 * periods * sum * (2 * amplitude / n) / (1 - std::cos(amplitude));
}

TEST_F(MotionTest, UnderSoftContactsABallInAMeshTroughKeepsItsEnergy) {
    // Under the soft-contact solver, a ball passing from triangle to triangle of a curved mesh
    // follows the mesh: each time it passes the bottom over ten periods its energy is at most the
    // damping law's (0.3 %: how much the bottom's height differs with where the ball lies on its
    // strip) and at least that less what its path's turns take (turnsTake), in coarse and fine
    // troughs alike. Held to the plane it began the step on, it sank into the next triangle and,
    // pushed out, gained 2.8 % every half swing. In a trough of 11,520 strips each turns from the
    // next by less than a float normal's rounding (3.7e-8 off 1): the next triangle, taken for the
    // ball's own plane and left out, let it sink and rise for nothing at every crossing, and it
    // gained 4.5 %. The plane that took over from the last started without its push: the ball
    // dipped and was pushed out by the damped spring at every crossing, and lost more the finer the
    // strips, 3.7 % with 11,520.
    phys::setSolverKind(phys::SolverKind::SoftStep);
    for (const int strips : {720, 2880, 5760, 11520}) {
        for (const bool facingAxis : {true, false}) {
            for (const double degrees : {10.0, 12.0}) {
                SCOPED_TRACE(testing::Message() << strips << " strips " << (facingAxis ? "facing the ball" : "facing away from the ball")
                                                << ", released at " << degrees << " degrees");
                const double amplitude = degrees * M_PI / 180;
                const BallSwing swing = swingBall(strips, facingAxis, amplitude);
                EXPECT_LE(swing.gained, 0.003);
                EXPECT_LE(swing.lost, turnsTake(strips, amplitude, 10));
                EXPECT_EQ(swing.upCrossings.size(), 11u);
            }
        }
    }
}

TEST_F(MotionTest, DampingScalesVelocitiesByOneMinusDampingTimesStep) {
    // Each step scales a body's linear and angular velocities by 1 - 0.05 dt; Bullet's own rule,
    // (1 - 0.05)^dt, keeps 1.3 % more speed after 10 s and a swinging ball 5.7 % more energy after
    // ten periods.
    {
        SCOPED_TRACE("a ball spinning through empty space");
        cphysConfigure(0, 0, 0, 0);
        const auto pose = poseAt(0, 0, 0);
        const uint32_t ball = cphysBodyCreate(1, cphysShapeSphere(0.5f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
        cphysBodySetLinearVelocity(ball, 3, -1, 2);
        cphysBodySetAngularVelocity(ball, 0, 4, 1);
        int steps = 0;
        for (const int more : {1, 59, 540}) {
            runSteps(more);
            steps += more;
            float w[3];
            cphysBodyGetAngularVelocity(ball, w);
            const btVector3 v = velocityOf(ball);
            EXPECT_NEAR(v.x() / 3, kept(steps), 1e-5) << "after " << steps << " steps";
            EXPECT_NEAR(v.z() / 2, kept(steps), 1e-5) << "after " << steps << " steps";
            EXPECT_NEAR(w[1] / 4, kept(steps), 1e-5) << "after " << steps << " steps";
            EXPECT_NEAR(w[2], kept(steps), 1e-5) << "after " << steps << " steps";
        }
    }
    cphysConfigure(0, 0, -9.81f, 0);
    {
        // The strips of a trough this fine take less than 1 % over ten periods.
        SCOPED_TRACE("a ball swinging in a trough of 2,880 strips");
        EXPECT_LE(swingBall(2880, true, 10 * M_PI / 180).worstEnergy, 0.02);
    }
}

// A body's energy as the world has it: potential above `lowest` (its centre of mass's height at
// rest) and kinetic, turning included, with the body's own mass and inertia.
double energyOf(uint32_t body, double lowest) {
    const btRigidBody& rb = *phys::findBody(body)->rb;
    const double m = 1 / double(rb.getInvMass());
    const btVector3 w = rb.getWorldTransform().getBasis().transpose() * rb.getAngularVelocity();
    const btVector3 inverse = rb.getInvInertiaDiagLocal();
    double turning = 0;
    for (int k = 0; k < 3; ++k) turning += inverse[k] > 0 ? double(w[k]) * w[k] / inverse[k] : 0;
    return m * 9.81 * (double(rb.getCenterOfMassPosition().y()) - lowest) +
           0.5 * m * double(rb.getLinearVelocity().length2()) + 0.5 * turning;
}

// Each seed of the solver's order is a test of its own: ten periods of three bodies take seconds.
class TroughSwingTest : public SeededTest, public testing::WithParamInterface<unsigned> {};

TEST_P(TroughSwingTest, CapsulesCylindersAndBoxesSwingInAMeshTrough) {
    // A frictionless capsule, cylinder or box lying along a curved mesh (the axis of the trough
    // along z), released at 15 degrees, swings as a pendulum: capsules and cylinders slide on
    // their side lines, a box rocks on its two long bottom edges. Nothing sinks into the mesh more
    // than 3 mm; nothing turns about an axis the mesh's normal forces cannot turn it about (they
    // pass through a capsule's or a cylinder's axis, and through the trough's: a box may turn
    // only about z); and each time the body passes the bottom its energy is what the damping law
    // leaves, within 5 % over ten periods, the bound a ball swinging in a curved mesh keeps
    // (BallSwingsInAMeshTroughOfEitherWinding, docs/3d.md). Left to Bullet, these sank 13-21 mm,
    // spun at up to 4.6 rad/s and kept 0.36-1.9 times that energy.
    enum class Kind { Capsule, Cylinder, Box };
    constexpr double kAmplitude = 15 * M_PI / 180, kRadius = 0.2, kHalfLength = 0.5, kHalfWidth = 0.2, kHalfHeight = 0.15;
    const unsigned seed = GetParam();
    for (const auto& trough : {std::pair{2.0, 400}, std::pair{5.0, 720}}) {
        // Plain locals: clang 14 cannot capture structured bindings in lambdas.
        const double pipeRadius = trough.first;
        const int strips = trough.second;
        for (const bool facingAxis : {true, false}) {
            // A seed takes the troughs and windings by turns: each body swings at twenty seeds,
            // each trough and winding at five.
            if ((pipeRadius < 3) != (seed % 2 == 0) || facingAxis != (seed / 2 % 2 == 0)) continue;
            for (const Kind kind : {Kind::Capsule, Kind::Cylinder, Kind::Box}) {
                const char* name = kind == Kind::Capsule ? "capsule" : kind == Kind::Cylinder ? "cylinder" : "box";
                SCOPED_TRACE(testing::Message() << name << " in a " << pipeRadius << " m trough of " << strips << " strips, "
                                                << (facingAxis ? "triangles facing the body" : "triangles facing away") << ", seed "
                                                << seed);
                freshWorld(seed);
                addSlippery(1, halfPipe(pipeRadius, strips, facingAxis), 0, 0, 0);
                // The centre of mass's distance from the trough's axis at rest.
                const double along = kind == Kind::Box ? std::sqrt(pipeRadius * pipeRadius - kHalfWidth * kHalfWidth) - kHalfHeight
                                                       : pipeRadius - kRadius;
                const uint32_t shape = kind == Kind::Capsule    ? cphysShapeCapsule(float(kHalfLength - kRadius), float(kRadius))
                                       : kind == Kind::Cylinder ? cphysShapeCylinder(float(kHalfLength), float(kRadius))
                                                                : cphysShapeBox(float(kHalfWidth), float(kHalfHeight), float(kHalfLength));
                // Lying along z (a capsule's and a cylinder's axis is their y), turned to the slope.
                const btQuaternion lying = kind == Kind::Box ? btQuaternion::getIdentity() : btQuaternion(btVector3(1, 0, 0), float(M_PI / 2));
                const btQuaternion q = btQuaternion(btVector3(0, 0, 1), float(kAmplitude)) * lying;
                const std::array<float, 10> pose = {float(along * std::sin(kAmplitude)), float(pipeRadius - along * std::cos(kAmplitude)), 0,
                                                    q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t body = cphysBodyCreate(2, shape, CPHYS_DYNAMIC, 3, 0, 0, 1, pose.data());
                cphysBodySetFriction(body, 0);
                const btRigidBody& rb = *phys::findBody(body)->rb;
                const double lowest = pipeRadius - along;
                const double e0 = energyOf(body, lowest);
                // A box turns with its swing: a pendulum of its inertia about the trough's axis.
                const double length = kind == Kind::Box ? along + 1 / (double(rb.getInvInertiaDiagLocal().z()) * 3 * along) : along;
                const double period = pendulumPeriod(length, kAmplitude);
                // How far a point of the body is inside the mesh's circle (the body's ends and edges).
                auto sink = [&] {
                    const btTransform& t = rb.getWorldTransform();
                    double worst = -1;
                    for (int k = 0; k < 8; ++k) {
                        const double sx = k & 1 ? 1 : -1, sy = k & 2 ? 1 : -1, sz = k & 4 ? 1 : -1;
                        btVector3 local;
                        double inset = 0;
                        if (kind == Kind::Box) {
                            local = btVector3(float(sx * kHalfWidth), float(sy * kHalfHeight), float(sz * kHalfLength));
                        } else {
                            local = btVector3(0, float(sz * (kind == Kind::Capsule ? kHalfLength - kRadius : kHalfLength)), 0);
                            inset = kRadius;
                        }
                        const btVector3 p = t(local);
                        worst = std::max(worst, std::hypot(double(p.x()), double(p.y()) - pipeRadius) + inset - pipeRadius);
                    }
                    return worst;
                };
                double deepest = 0, fastestTurn = 0, worstEnergy = 0;
                int crossings = 0;
                bool slept = false;
                double x = pose[0];
                for (int i = 1; i <= int(10 * period * 60); ++i) {
                    runSteps(1);
                    deepest = std::max(deepest, sink());
                    const btVector3 w = rb.getAngularVelocity();
                    fastestTurn = std::max(fastestTurn, double(kind == Kind::Box ? btVector3(w.x(), w.y(), 0).length() : w.length()));
                    const double was = x;
                    x = rb.getCenterOfMassPosition().x();
                    if ((was < 0) != (x < 0)) {
                        ++crossings;
                        worstEnergy = std::max(worstEnergy, std::fabs(energyOf(body, lowest) / (e0 * kept(i)) - 1));
                    }
                    slept = slept || !rb.isActive();
                }
                EXPECT_LE(deepest, 0.003);
                EXPECT_LE(fastestTurn, 0.1);
                EXPECT_LE(worstEnergy, 0.05);
                EXPECT_GE(crossings, 19);
                EXPECT_FALSE(slept);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TroughSwingTest, testing::Range(0u, kSeeds));

TEST_F(MotionTest, UnderSoftContactsABoxSwingingInAMeshTroughKeepsItsEnergy) {
    // A frictionless box lying along the 2 m trough rocks on its two long bottom edges and turns
    // with its swing, a pendulum of its inertia about the trough's axis. Nothing but the damping
    // law takes its energy (the mesh's forces do no work on it), so each time it passes the bottom
    // over ten periods its energy is the damping law's within the 5 % a curved mesh's strips may
    // take of a ball's (BallSwingsInAMeshTroughOfEitherWinding). Under the soft-contact solver,
    // its rows left as they began the step while it turned lost 0.4 % every half swing, 8 % over
    // ten periods, from either winding and any start.
    phys::setSolverKind(phys::SolverKind::SoftStep);
    constexpr double kPipe = 2, kHalfWidth = 0.2, kHalfHeight = 0.15, kHalfLength = 0.5;
    const double along = std::sqrt(kPipe * kPipe - kHalfWidth * kHalfWidth) - kHalfHeight;
    for (const bool facingAxis : {true, false}) {
        for (const double degrees : {10.0, 15.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << (facingAxis ? "triangles facing the box" : "triangles facing away") << ", released at "
                                            << degrees << " degrees");
            const double amplitude = degrees * M_PI / 180;
            freshWorld(0);
            addSlippery(1, halfPipe(kPipe, 400, facingAxis), 0, 0, 0);
            const btQuaternion q(btVector3(0, 0, 1), float(amplitude));
            const std::array<float, 10> pose = {float(along * std::sin(amplitude)), float(kPipe - along * std::cos(amplitude)), 0,
                                                q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t body = cphysBodyCreate(2, cphysShapeBox(float(kHalfWidth), float(kHalfHeight), float(kHalfLength)), CPHYS_DYNAMIC,
                                                  3, 0, 0, 1, pose.data());
            cphysBodySetFriction(body, 0);
            const btRigidBody& rb = *phys::findBody(body)->rb;
            const double lowest = kPipe - along;
            const double e0 = energyOf(body, lowest);
            const double period = pendulumPeriod(along + 1 / (double(rb.getInvInertiaDiagLocal().z()) * 3 * along), amplitude);
            double worst = 0, x = pose[0];
            int crossings = 0;
            for (int i = 1; i <= int(10 * period * 60); ++i) {
                runSteps(1);
                const double was = x;
                x = rb.getCenterOfMassPosition().x();
                if ((was < 0) != (x < 0)) {
                    ++crossings;
                    worst = std::max(worst, std::fabs(energyOf(body, lowest) / (e0 * kept(i)) - 1));
                }
            }
            EXPECT_LE(worst, 0.05);
            EXPECT_GE(crossings, 19);
        }
    }
}

TEST_F(MotionTest, BoxesSlideDownMeshRampsFromAnyStart) {
    // A cube on a ramp of triangle mesh (1 m cells of two triangles), friction mu on both, slides
    // at a = g (sin - mu cos) with the damping law (as on a plank) wherever it starts on the grid:
    // its centre over a vertex, over the middle of an edge or inside a cell; and it does not
    // wobble. Left to Bullet, a cube started over a vertex of a 35 degree ramp lost a quarter of
    // its acceleration and wobbled at up to 0.5 rad/s.
    constexpr float kHalf = 0.25f;
    struct Start {
        const char* name;
        float x, z;  // on the ramp's grid, from a vertex
    };
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const auto& [degrees, mu] : {std::pair{35.0, 0.6}, std::pair{20.0, 0.3}}) {
            const double th = degrees * M_PI / 180, a = 9.81 * (std::sin(th) - mu * std::cos(th));
            const btQuaternion q(btVector3(0, 0, 1), float(-th));
            for (const Start& start : {Start{"vertex", 0, 0}, Start{"edge", 0.5f, 0}, Start{"cross edge", 0, 0.5f},
                                       Start{"diagonal", 0.5f, 0.5f}, Start{"cell", 0.31f, 0.73f}}) {
                SCOPED_TRACE(testing::Message() << degrees << " degrees, friction " << mu << ", from " << start.name << ", seed " << seed);
                freshWorld(seed);
                const std::array<float, 10> rampPose = {0, 0, 0, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t ramp = cphysBodyCreate(1, flatFloor(true, 25, 5, 1), CPHYS_STATIC, 0, 0, 0, 1, rampPose.data());
                cphysBodySetFriction(ramp, float(mu));
                const btVector3 at = quatRotate(q, btVector3(4 + start.x, kHalf, 2 + start.z));
                const std::array<float, 10> cubePose = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t cube = cphysBodyCreate(2, cphysShapeBox(kHalf, kHalf, kHalf), CPHYS_DYNAMIC, 1, 0, 0, 1, cubePose.data());
                cphysBodySetFriction(cube, float(mu));
                double wobble = 0;
                for (const int seconds : {1, 2}) {
                    for (int i = 0; i < 60; ++i) {
                        runSteps(1);
                        float w[3];
                        cphysBodyGetAngularVelocity(cube, w);
                        wobble = std::max(wobble, double(btVector3(w[0], w[1], w[2]).length()));
                    }
                    const double v = velocityOf(cube).length(), want = a * (1 - kept(60 * seconds)) / kDamping;
                    EXPECT_NEAR(v, want, 0.02 * want) << "at " << seconds << " s";
                }
                EXPECT_LT(wobble, 0.05);
            }
        }
    }
}

TEST_F(MotionTest, FlatSidedBodiesRestOnMeshesAndHeightFields) {
    // Boxes, capsules and cylinders, lying and standing, placed touching a flat triangle mesh or
    // height field over a vertex of its grid or inside a cell, stay where they are (within a
    // millimetre and a tenth of a degree) and fall asleep.
    struct Body {
        const char* name;
        uint32_t (*shape)();
        bool lying;   // turned a quarter about x (a capsule's and a cylinder's axis is their y)
        float rest;   // the centre's height when touching
    };
    const Body bodies[] = {
        {"box", [] { return cphysShapeBox(0.4f, 0.25f, 0.3f); }, false, 0.25f},
        {"capsule lying", [] { return cphysShapeCapsule(0.3f, 0.2f); }, true, 0.2f},
        {"capsule standing", [] { return cphysShapeCapsule(0.3f, 0.2f); }, false, 0.5f},
        {"cylinder lying", [] { return cphysShapeCylinder(0.4f, 0.25f); }, true, 0.25f},
        {"cylinder standing", [] { return cphysShapeCylinder(0.4f, 0.25f); }, false, 0.4f},
    };
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const bool mesh : {true, false}) {
            for (const Body& body : bodies) {
                for (const auto& [x, z] : {std::pair{4.0f, 4.0f}, std::pair{4.3f, 4.6f}}) {
                    SCOPED_TRACE(testing::Message() << body.name << " on a " << (mesh ? "mesh" : "height field") << " at " << x << ", " << z
                                                    << ", seed " << seed);
                    freshWorld(seed);
                    addSlippery(1, flatFloor(mesh, 9, 9, 1), 0, 0, 0);
                    const btQuaternion q = body.lying ? btQuaternion(btVector3(1, 0, 0), float(M_PI / 2)) : btQuaternion::getIdentity();
                    const std::array<float, 10> pose = {x, body.rest, z, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                    const uint32_t b = cphysBodyCreate(2, body.shape(), CPHYS_DYNAMIC, 2, 0, 0, 1, pose.data());
                    cphysBodySetFriction(b, 0.6f);
                    runSteps(120);
                    const btVector3 p = positionOf(b);
                    EXPECT_LT(p.distance(btVector3(x, body.rest, z)), 1e-3f);
                    EXPECT_GT(std::fabs(phys::bodyRotation(*phys::findBody(b)).dot(q)), std::cos(0.1 * M_PI / 180 / 2));
                    EXPECT_FALSE(phys::findBody(b)->rb->isActive());
                }
            }
        }
    }
}

TEST_F(MotionTest, BoxesPlacedOnFineMeshesAndHeightFieldsStayPut) {
    // Unit boxes placed exactly on a flat mesh or height field of 0.25 m cells, one over a vertex
    // and one inside a cell 24 m away, stay within a millimetre and 0.01 m/s for 5 s. Exactly
    // touching, a box got a triangle's point with any normal from Bullet; the pair took the face's
    // back for its side, stood the box on its top face's corners and the box sank 50 mm in a step
    // and was thrown up at 0.44 m/s, at one seed in ten.
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const bool mesh : {true, false}) {
            SCOPED_TRACE(testing::Message() << (mesh ? "mesh" : "height field") << ", seed " << seed);
            freshWorld(seed);
            addSlippery(1, flatFloor(mesh, 121, 121, 0.25f), -2, 0, -2);
            cphysBodySetFriction(1, 0.6f);
            const uint32_t shape = cphysShapeBox(0.5f, 0.5f, 0.5f);
            const btVector3 at[] = {{1, 0.5f, 1}, {25.1f, 0.5f, 1.3f}};
            std::vector<uint32_t> boxes;
            for (const btVector3& p : at) {
                const auto pose = poseAt(p.x(), p.y(), p.z());
                boxes.push_back(cphysBodyCreate(uint32_t(2 + boxes.size()), shape, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data()));
            }
            double moved = 0, fastest = 0;
            for (int step = 0; step < 300; ++step) {
                runSteps(1);
                for (size_t i = 0; i < boxes.size(); ++i) {
                    moved = std::max(moved, double(positionOf(boxes[i]).distance(at[i])));
                    fastest = std::max(fastest, double(velocityOf(boxes[i]).length()));
                }
            }
            EXPECT_LT(moved, 0.001);
            EXPECT_LT(fastest, 0.01);
        }
    }
}

TEST_F(MotionTest, CubesSlideDownPlanksAtTheClosedFormSpeed) {
    // A cube on a plank tilted by `degrees`, friction mu on both: a = g (sin - mu cos), each
    // step's velocity the last one's damped plus a dt, so after n steps v = a (1 - k^n) / 0.05
    // with k = 1 - 0.05 dt; at 15 degrees and 0.3 the friction holds it. At 35 degrees and 0.6 the
    // cube slides at a seventh of g sin, so friction beyond mu times a corner's push shows (a
    // corner left with no push kept its friction: 15-20 % slow). Each start differs from the
    // others by fractions of a millimetre and draws its own seed of the solver's order.
    constexpr float kHalf = 0.25f, kPlankHalf = 0.1f;
    for (const auto& [degrees, mu] : {std::pair{15.0f, 0.3f}, std::pair{20.0f, 0.3f}, std::pair{30.0f, 0.3f}, std::pair{35.0f, 0.6f}}) {
        const double th = degrees * M_PI / 180;
        const double a = std::max(0.0, 9.81 * (std::sin(th) - mu * std::cos(th)));
        auto closedForm = [&](int seconds) { return a * (1 - kept(60 * seconds)) / kDamping; };
        const btVector3 down(float(std::cos(th)), float(-std::sin(th)), 0), up(float(std::sin(th)), float(std::cos(th)), 0);
        const float q[4] = {0, 0, float(-std::sin(th / 2)), float(std::cos(th / 2))};
        for (int start = 0; start < 20; ++start) {
            SCOPED_TRACE(testing::Message() << degrees << " degrees, friction " << mu << ", start and seed " << start);
            freshWorld(unsigned(start));
            const std::array<float, 10> plankPose = {0, 0, 0, q[0], q[1], q[2], q[3], 1, 1, 1};
            const uint32_t plank = cphysBodyCreate(1, cphysShapeBox(8, kPlankHalf, 1), CPHYS_STATIC, 0, 0, 0, 1, plankPose.data());
            cphysBodySetFriction(plank, mu);
            const btVector3 at = down * (-6.0f + 0.00137f * float(start)) + up * (kHalf + kPlankHalf) +
                                 btVector3(0, 0, 0.00071f * float(start) - 0.007f);
            const std::array<float, 10> cubePose = {at.x(), at.y(), at.z(), q[0], q[1], q[2], q[3], 1, 1, 1};
            const uint32_t cube = cphysBodyCreate(2, cphysShapeBox(kHalf, kHalf, kHalf), CPHYS_DYNAMIC, 1, 0, 0, 1, cubePose.data());
            cphysBodySetFriction(cube, mu);
            for (const int seconds : {1, 2}) {
                runSteps(60);
                const double v = velocityOf(cube).length(), want = closedForm(seconds);
                EXPECT_NEAR(v, want, a > 0 ? 0.01 * want : 0.005) << "at " << seconds << " s";
            }
        }
    }
}

// Every entity pair of the frame's contact events, as (smaller, larger).
std::vector<std::pair<uint32_t, uint32_t>> eventPairs() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint32_t* e = cphysEventData();
    for (int i = 0; i < cphysEventCount(); ++i) {
        out.emplace_back(std::min(e[3 * i], e[3 * i + 1]), std::max(e[3 * i], e[3 * i + 1]));
    }
    return out;
}

TEST_F(MotionTest, KinematicBodiesMeetOnlyDynamicOnes) {
    cphysConfigure(0, 0, 0, 0);  // nothing falls
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    auto place = [&](uint32_t entity, int motion, bool sensor, float x) {
        const auto pose = poseAt(x, 0, 0);
        return cphysBodyCreate(entity, box, motion, 1, sensor, 0, 1, pose.data());
    };
    const uint32_t mover = place(1, CPHYS_KINEMATIC, false, -4);
    place(2, CPHYS_STATIC, false, 0);
    place(3, CPHYS_STATIC, true, 3);
    place(4, CPHYS_KINEMATIC, false, 6);
    place(5, CPHYS_DYNAMIC, false, 9);
    cphysBodySetLinearVelocity(mover, 6, 0, 0);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (int i = 0; i < 150; ++i) {
        runSteps(1);
        for (const auto& p : eventPairs()) seen.push_back(p);
    }
    for (const auto& [a, b] : seen) {
        SCOPED_TRACE(testing::Message() << "event between " << a << " and " << b);
        EXPECT_TRUE(a == 1 && b == 5);
    }
    EXPECT_FALSE(seen.empty());  // the dynamic box was met
}

}  // namespace
}  // namespace phys_test
