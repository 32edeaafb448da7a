// The sub-stepped soft-contact solver against closed forms of what stands (crates stacked on a
// ramp, a plank leaning on a wall, a column without friction, heavy loads on light crates) and of
// joints (a hinged pendulum), and a heap that comes to rest.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include "ragdoll.h"
#include "ragdoll_figure.h"
#include "soft_step.h"
#include "vehicle_scene.h"

#include "seeds.h"

namespace phys_test {
namespace {

class SoftStepTest : public SeededTest {
protected:
    void SetUp() override {
        phys::setSolverKind(phys::SolverKind::SoftStep);
        SeededTest::SetUp();
    }
};

btVector3 positionOf(uint32_t body) { return phys::bodyOrigin(*phys::findBody(body)); }

// A body's energy: of its motion, and of its mass at height `y` (m).
double energyOf(const btRigidBody& rb, double mass, double y) {
    const btVector3 w = rb.getAngularVelocity();
    return 0.5 * mass * double(rb.getLinearVelocity().length2()) + 0.5 * double(w.dot(rb.getInvInertiaTensorWorld().inverse() * w)) +
           mass * 9.81 * y;
}

constexpr float kHalf = 0.25f;  // the crates are 0.5 m cubes

// A column of `count` crates standing on each other from the ground up.
std::vector<uint32_t> column(int count) {
    std::vector<uint32_t> boxes;
    for (int i = 0; i < count; ++i)
        boxes.push_back(cphysBodyCreate(uint32_t(10 + i), cphysShapeBox(kHalf, kHalf, kHalf), CPHYS_DYNAMIC, 0, 0, 0, 1,
                                        poseAt(0, kHalf * float(1 + 2 * i), 0).data()));
    return boxes;
}

// Steps until the body sleeps, at most `most` steps; whether it did.
bool sleepsWithin(uint32_t body, int most) {
    for (int steps = 0; steps < most; ++steps) {
        if (!phys::findBody(body)->rb->isActive()) return true;
        runSteps(1);
    }
    return !phys::findBody(body)->rb->isActive();
}

uint32_t crate(uint32_t entity, const btVector3& at, const btQuaternion& q, float mass, float friction) {
    const float pose[10] = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
    const uint32_t body = cphysBodyCreate(entity, cphysShapeBox(kHalf, kHalf, kHalf), CPHYS_DYNAMIC, mass, 0, 0, 1, pose);
    cphysBodySetFriction(body, friction);
    return body;
}

// The farthest any body strayed from where it started.
double farthest(const std::vector<uint32_t>& bodies, const std::vector<btVector3>& start) {
    double most = 0;
    for (size_t i = 0; i < bodies.size(); ++i) most = std::max(most, double((positionOf(bodies[i]) - start[i]).length()));
    return most;
}

std::vector<btVector3> positions(const std::vector<uint32_t>& bodies) {
    std::vector<btVector3> out;
    for (uint32_t b : bodies) out.push_back(positionOf(b));
    return out;
}

// The fastest any point within `reach` of a body's centre moves over the next `steps` steps.
float fastestPointOver(const std::vector<uint32_t>& bodies, float reach, int steps) {
    float fastest = 0;
    for (int step = 0; step < steps; ++step) {
        runSteps(1);
        for (const uint32_t b : bodies) {
            float v[3], w[3];
            cphysBodyGetLinearVelocity(b, v);
            cphysBodyGetAngularVelocity(b, w);
            fastest = std::max(fastest, std::hypot(v[0], v[1], v[2]) + std::hypot(w[0], w[1], w[2]) * reach);
        }
    }
    return fastest;
}

// After a second's steps, whether the bodies then rest for two more: no point within `reach` of a
// centre faster than 1 cm/s and no centre more than 1 mm from where it was.
void expectAtRestAfterASecond(const std::vector<uint32_t>& bodies, float reach) {
    runSteps(60);
    const std::vector<btVector3> settled = positions(bodies);
    EXPECT_LT(fastestPointOver(bodies, reach, 120), 0.01f);
    EXPECT_LT(farthest(bodies, settled), 0.001);
}

// A twelve-corner prism of the radius and half length given, its axis along y, its corners at
// (i + 1/2) 30 degrees about it.
uint32_t prismShape(float radius, float half) {
    std::vector<float> corners;
    for (int i = 0; i < 12; ++i) {
        const float a = float(2 * M_PI) * (float(i) + 0.5f) / 12;
        for (const float y : {-half, half}) corners.insert(corners.end(), {radius * std::cos(a), y, radius * std::sin(a)});
    }
    return cphysShapeMesh(corners.data(), uint32_t(corners.size() / 3), nullptr, 0, 1, 1, 1, 1);
}

// A twelve-corner prism of radius and half length kHalf.
uint32_t prismShape() { return prismShape(kHalf, kHalf); }

// How far apart two convex bodies' shapes lie (negative: how deep they overlap), as Bullet's
// GJK and EPA find it.
// A body's own surface: a hull's points without the margin Bullet rounds its edges and corners by.
const btConvexShape* ownSurface(const btCollisionShape* shape, btConvexHullShape& scratch) {
    if (shape->getShapeType() == CONVEX_HULL_SHAPE_PROXYTYPE) {
        if (const btConvexPolyhedron* p = static_cast<const btConvexHullShape*>(shape)->getConvexPolyhedron()) {
            for (int i = 0; i < p->m_vertices.size(); ++i) scratch.addPoint(p->m_vertices[i], false);
            scratch.recalcLocalAabb();
            scratch.setMargin(0);
            return &scratch;
        }
    }
    return static_cast<const btConvexShape*>(shape);
}

float gapBetween(const btConvexShape* a, const btTransform& ta, const btConvexShape* b, const btTransform& tb) {
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    btGjkPairDetector gjk(a, b, &simplex, &epa);
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA = ta;
    input.m_transformB = tb;
    btPointCollector found;
    gjk.getClosestPoints(input, found, nullptr);
    return found.m_hasResult ? found.m_distance : BT_LARGE_FLOAT;
}

float gapBetween(uint32_t a, uint32_t b) {
    const btRigidBody& ra = *phys::findBody(a)->rb;
    const btRigidBody& rb = *phys::findBody(b)->rb;
    btConvexHullShape ownA, ownB;
    return gapBetween(ownSurface(ra.getCollisionShape(), ownA), ra.getWorldTransform(), ownSurface(rb.getCollisionShape(), ownB),
                      rb.getWorldTransform());
}

// A box's or cylinder's own surface, with its edges and rims sharp: the box's corners, or 128
// points on each of the cylinder's rims (at most 0.08 mm inside them at a 0.25 m radius).
void sharpSurface(const btCollisionShape* shape, btConvexHullShape& out) {
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
        const btVector3 e = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
        for (int i = 0; i < 8; ++i) out.addPoint(btVector3(i & 1 ? e.x() : -e.x(), i & 2 ? e.y() : -e.y(), i & 4 ? e.z() : -e.z()), false);
    } else {
        const btVector3 e = static_cast<const btCylinderShape*>(shape)->getHalfExtentsWithMargin();  // Bullet's y cylinder
        for (int i = 0; i < 128; ++i) {
            const float a = float(2 * M_PI) * float(i) / 128;
            for (const float y : {-e.y(), e.y()}) out.addPoint(btVector3(e.x() * std::cos(a), y, e.x() * std::sin(a)), false);
        }
    }
    out.recalcLocalAabb();
    out.setMargin(0);
}

TEST_F(SoftStepTest, CratesStackedOnARampStandBelowTheirTippingAngle) {
    // Columns of 0.5 m cubes (1 kg, friction 0.8) placed at rest on a static ramp. Friction holds
    // them below atan 0.8 = 38.7 degrees; a column of n tips from atan(1 / n): 18.4 degrees for
    // three, 26.6 for two. Below those every crate stays where it was put; past them the column falls.
    struct Case {
        double degrees;
        int high;
        bool stands;
    };
    const Case cases[] = {{10, 3, true}, {15, 3, true}, {20, 2, true}, {24, 3, false}, {32, 2, false}};
    for (unsigned seed = 0; seed < 3; ++seed) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.high << " high at " << c.degrees << " degrees, seed " << seed);
            freshWorld(seed);
            const double theta = c.degrees * M_PI / 180;
            const btQuaternion tilt(btVector3(0, 0, 1), btScalar(-theta));
            const btVector3 up = quatRotate(tilt, btVector3(0, 1, 0));
            const float ramp[10] = {-up.x() * 0.1f, -up.y() * 0.1f, -up.z() * 0.1f, tilt.x(), tilt.y(), tilt.z(), tilt.w(), 1, 1, 1};
            cphysBodySetFriction(cphysBodyCreate(1, cphysShapeBox(8, 0.1f, 2), CPHYS_STATIC, 0, 0, 0, 1, ramp), 0.8f);
            std::vector<uint32_t> crates;
            for (int k = 0; k < c.high; ++k) crates.push_back(crate(uint32_t(2 + k), up * (kHalf * float(2 * k + 1)), tilt, 1, 0.8f));
            const std::vector<btVector3> start = positions(crates);
            runSteps(300);
            if (c.stands) {
                EXPECT_LT(farthest(crates, start), 0.01);
            } else {
                EXPECT_GT(farthest(crates, start), 0.2);
            }
        }
    }
}

TEST_F(SoftStepTest, APlankLeaningOnAWallHoldsFromItsFrictionAngle) {
    // A plank 0.1 x 3 x 0.6 m (10 kg, friction 0.6) with its foot on the ground and its top on a
    // wall. Friction at both ends holds it from atan((1 - 0.6^2) / 1.2) = 28.07 degrees; against a
    // wall without friction, from atan(1 / 1.2) = 39.8 degrees. Below those it slides down flat.
    struct Case {
        double degrees;
        float wallFriction;
        bool holds;
    };
    const Case cases[] = {{32, 0.6f, true}, {40, 0.6f, true}, {45, 0, true}, {24, 0.6f, false}, {35, 0, false}};
    for (unsigned seed = 0; seed < 3; ++seed) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.degrees << " degrees, wall friction " << c.wallFriction << ", seed " << seed);
            freshWorld(seed);
            cphysBodySetFriction(addGround(1), 0.6f);
            const double theta = c.degrees * M_PI / 180;
            const btScalar s = btScalar(std::sin(theta)), co = btScalar(std::cos(theta));
            // The plank's long axis along (cos, sin), its thin side facing (-sin, cos).
            const btVector3 centre(0, 1.5f * s + 0.05f * co, 0);
            const float wallX = centre.x() + 1.5f * co + 0.05f * s;
            const float wall[10] = {wallX + 0.5f, 2, 0, 0, 0, 0, 1, 1, 1, 1};
            cphysBodySetFriction(cphysBodyCreate(2, cphysShapeBox(0.5f, 2, 2), CPHYS_STATIC, 0, 0, 0, 1, wall), c.wallFriction);
            const btQuaternion q(btVector3(0, 0, 1), btScalar(theta - M_PI / 2));
            const float pose[10] = {centre.x(), centre.y(), centre.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t plank = cphysBodyCreate(3, cphysShapeBox(0.05f, 1.5f, 0.3f), CPHYS_DYNAMIC, 10, 0, 0, 1, pose);
            cphysBodySetFriction(plank, 0.6f);
            runSteps(300);
            const double drop = double(centre.y() - positionOf(plank).y());
            if (c.holds) {
                EXPECT_LT(drop, 0.01);
            } else {
                EXPECT_GT(drop, 0.2);
            }
        }
    }
}

TEST_F(SoftStepTest, AColumnWithoutFrictionStandsAndSleeps) {
    // Six aligned cubes on the ground, no friction anywhere: every contact force is vertical, so
    // nothing moves sideways and the column stands. Placed at rest on level faces, each cube is
    // held there and the column sleeps once its window has passed (half a second), well before the
    // three seconds a body nothing holds waits.
    for (unsigned seed = 0; seed < 5; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        cphysBodySetFriction(addGround(1), 0);
        std::vector<uint32_t> cubes;
        for (int k = 0; k < 6; ++k) cubes.push_back(crate(uint32_t(2 + k), btVector3(0, kHalf * float(2 * k + 1), 0), btQuaternion::getIdentity(), 1, 0));
        const std::vector<btVector3> start = positions(cubes);
        EXPECT_TRUE(sleepsWithin(cubes.back(), 60)) << "asleep within a second";
        runSteps(600);
        EXPECT_LT(farthest(cubes, start), 0.01);
    }
}

// A ragdoll of two parts: a root of radius 0.1 m pinned at (0, 2, 0) and a limb of `length` m
// hanging from (0, 1.9, 0) on a hinge about z (its range +-80 degrees), turned `degrees` about z;
// no damping to speak of, no joint friction. The limb's body id.
uint32_t hingedLimb(float length, float degrees) {
    const std::vector<float> blob = {3, 2, 12, 0, 1e-6f, 1e-6f, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                                     -1, 0.1f, 0, 0, 30, 10, 0, 0, 0, 0, 0, 0,
                                     0, 0.05f, 0, 0, 30, 10, 1, 0, 0, 1, -80, 80};
    const uint32_t pairs[4] = {10, 100, 11, 101};
    const float parts[26] = {0, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0, 2.2f, 0, 0, 1.9f, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1.9f - length, 0};
    const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    const uint32_t id = cphysRagdollCreate(root, pairs, 4, parts, blob.data(), uint32_t(blob.size()));
    if (!id) return 0;
    cphysRagdollSetDrive(id, 1, 0);
    const btQuaternion q(btVector3(0, 0, 1), degrees * btScalar(M_PI / 180));
    const float poses[20] = {0, 2, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1.9f, 0, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
    return cphysRagdollActivate(id, poses, nullptr, 0, 0, 0) ? cphysRagdollBodyId(id, 1) : 0;
}

TEST_F(SoftStepTest, AHingedLimbSwingsAtItsPendulumsPeriodAndKeepsItsEnergy) {
    // A limb swinging freely on a hinge is a physical pendulum: about its pivot, inertia I, its
    // centre d below it, released at a0 it swings with period 4 sqrt(I / (m g d)) K(sin(a0 / 2)),
    // and without damping or friction it keeps its energy.
    constexpr double kG = 9.81;
    for (const auto& [length, degrees] : {std::pair{0.6f, 60.0f}, std::pair{0.4f, 20.0f}}) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE(testing::Message() << length << " m released at " << degrees << " degrees, seed " << seed);
            freshWorld(seed);
            const uint32_t limb = hingedLimb(length, degrees);
            ASSERT_NE(limb, 0u);
            const btRigidBody& rb = *phys::findBody(limb)->rb;
            const btVector3 pivot(0, 1.9f, 0);
            const double m = 1 / double(rb.getInvMass());
            const double d = double((rb.getCenterOfMassPosition() - pivot).length());
            const double inertia = 1 / double(rb.getInvInertiaDiagLocal().x()) + m * d * d;  // about z: the bone's y is up
            double a = 1, b = std::cos(degrees * M_PI / 360);
            while (std::fabs(a - b) > 1e-15) {
                const double mean = (a + b) / 2;
                b = std::sqrt(a * b);
                a = mean;
            }
            const double period = 2 * M_PI * std::sqrt(inertia / (m * kG * d)) / a;
            const auto energy = [&] { return energyOf(rb, m, double(rb.getCenterOfMassPosition().y())); };
            const double e0 = energy(), swing = m * kG * d * (1 - std::cos(degrees * M_PI / 180));
            std::vector<double> crossings;  // times the limb passes the bottom moving towards +x
            double x = double(rb.getCenterOfMassPosition().x()), worst = 0;
            for (int step = 1; step <= int(5.5 * period * 60); ++step) {
                runSteps(1);
                const double was = x;
                x = double(rb.getCenterOfMassPosition().x());
                if (was < 0 && x >= 0) crossings.push_back((step - x / (x - was)) / 60);
                worst = std::max(worst, std::fabs(energy() - e0) / swing);
            }
            ASSERT_GE(crossings.size(), 5u);
            EXPECT_NEAR((crossings.back() - crossings.front()) / double(crossings.size() - 1), period, 0.01 * period);
            EXPECT_LT(worst, 0.03);
        }
    }
}

// The 15-part figure (its parts with rolling friction, `jointFriction` N m at each joint) standing
// at `at`, activated tipped forwards (every part at 1 m/s along z, or towards `heading` radians
// from z about the vertical): its ragdoll id, 0 when refused. Its parts' entities from `entity` up.
uint32_t dropFigure(const btVector3& at, float jointFriction = 0, uint32_t entity = 10, float heading = 0) {
    std::vector<uint32_t> pairs;
    std::vector<float> parts, poses;
    for (const proving::FigurePart& f : proving::kFigure) {
        pairs.insert(pairs.end(), {entity, entity + 1});
        entity += 2;
        const btVector3 joint = at + btVector3(f.jx, f.jy, f.jz), tip = at + btVector3(f.tx, f.ty, f.tz);
        parts.insert(parts.end(), {joint.x(), joint.y(), joint.z(), 0, 0, 0, 1, 1, 1, 1, tip.x(), tip.y(), tip.z()});
        poses.insert(poses.end(), {joint.x(), joint.y(), joint.z(), 0, 0, 0, 1, 1, 1, 1});
    }
    const std::vector<float> blob = proving::figureBlob(jointFriction);
    const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    const uint32_t id = cphysRagdollCreate(root, pairs.data(), uint32_t(pairs.size()), parts.data(), blob.data(), uint32_t(blob.size()));
    return id && cphysRagdollActivate(id, poses.data(), nullptr, std::sin(heading), 0, std::cos(heading)) ? id : 0;
}

TEST_F(SoftStepTest, AFigureDroppedOnFlatGroundLandsWithoutBouncing) {
    // The figure (0.5 N m of joint friction) dropped from 0.5 to 8 m onto flat ground, moving at
    // 1 m/s sideways, lands without restitution: the ground takes the fall's vertical speed, and
    // its centre of mass can rise after the first touch only on the energy the fall did not bring
    // straight down, its sideways motion turned upwards as it pivots over its feet and its parts'
    // motion about the centre: M u^2 / 2 <= M h^2 / 2 + K at the first touch (a light end may
    // whip; the whole cannot bounce). Its parts' contacts, found only once they lay within the
    // manifold's breaking threshold, let a foot land 3-15 cm deep, and the relaxations, taking the
    // springs' push-out back from each point once before the joints' passes, left it in the
    // figure: its centre rose at 0.8-2.8 m/s.
    for (const float height : {0.5f, 2.0f, 4.0f, 8.0f}) {
        for (unsigned seed = 0; seed < 6; ++seed) {
            freshWorld(seed);
            const uint32_t ground = addGround(1);
            cphysBodySetFriction(ground, 0.6f);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            const float heading = float(2 * M_PI) * unit(rng), drop = height + 0.2f * unit(rng);
            SCOPED_TRACE(testing::Message() << "dropped from " << drop << " m heading " << heading);
            const uint32_t id = dropFigure(btVector3(0, drop, 0), 0.5f, 10, heading);
            ASSERT_NE(id, 0u);
            std::vector<uint32_t> parts;
            double mass = 0;
            for (int p = 0; p < proving::kFigureParts; ++p) {
                parts.push_back(cphysRagdollBodyId(id, uint32_t(p)));
                mass += 1 / double(phys::findBody(parts.back())->rb->getInvMass());
            }
            double bound = -1, rising = 0;  // the bound is set at the first touch
            for (int step = 0; step < 3 * 60; ++step) {
                btVector3 momentum(0, 0, 0);
                double kinetic = 0;
                for (const uint32_t part : parts) {
                    const btRigidBody& rb = *phys::findBody(part)->rb;
                    const btVector3 v = rb.getLinearVelocity(), w = rb.getAngularVelocity();
                    momentum += v / rb.getInvMass();
                    kinetic += 0.5 * double(v.length2()) / double(rb.getInvMass()) + 0.5 * double(w.dot(rb.getInvInertiaTensorWorld().inverse() * w));
                }
                const btVector3 centre = momentum / btScalar(mass);
                if (bound >= 0) rising = std::max(rising, double(centre.y()));
                runSteps(1);
                if (bound < 0 && std::any_of(parts.begin(), parts.end(), [&](uint32_t part) { return gapBetween(part, ground) < 0.001f; })) {
                    // As the step that touched began: its sideways speed and its parts' energy about it.
                    const double sideways = double(centre.x() * centre.x() + centre.z() * centre.z());
                    bound = std::sqrt(sideways + 2 * (kinetic - 0.5 * mass * double(centre.length2())) / mass);
                }
            }
            ASSERT_GE(bound, 0) << "it landed";
            EXPECT_LE(rising, bound);
        }
    }
}

TEST_F(SoftStepTest, AFigureDroppedOnFlatGroundSleepsWithinSixSeconds) {
    // The figure dropped from standing onto flat ground comes to rest and sleeps within 6 s
    // wherever it lands.
    for (unsigned seed = 0; seed < 5; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        cphysBodySetFriction(addGround(1), 0.6f);
        const uint32_t id = dropFigure(btVector3(0.1f * float(seed), 0.1f, 0));
        ASSERT_NE(id, 0u);
        runSteps(6 * 60);
        EXPECT_EQ(cphysRagdollActive(id), 0);
    }
}

TEST_F(SoftStepTest, APileOfFiguresComesToRestAndSleeps) {
    // Twenty figures with 0.5 N m of joint friction dropped in four layers into a pen 3 m across come
    // to rest on each other and sleep within 12 s, wherever they land. Joint rows that closed their
    // error by a rigid push at the joint's rate held a light end part open against a contact's
    // spring, and the pile was kicked awake by it for as long as it ran.
    for (unsigned seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        addGround(1);
        for (int side = 0; side < 4; ++side) {
            const float x = side < 2 ? (side ? 1.6f : -1.6f) : 0, z = side < 2 ? 0 : (side == 2 ? 1.6f : -1.6f);
            const uint32_t wall = side < 2 ? cphysShapeBox(0.1f, 3, 1.7f) : cphysShapeBox(1.7f, 3, 0.1f);
            cphysBodyCreate(uint32_t(2 + side), wall, CPHYS_STATIC, 0, 0, 0, 1, poseAt(x, 3, z).data());
        }
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> off(-0.2f, 0.2f);
        std::vector<uint32_t> figures;
        for (int i = 0; i < 20; ++i) {
            const btVector3 at(off(rng), 0.1f + 2.2f * float(i / 5), -1 + 0.5f * float(i % 5));
            figures.push_back(dropFigure(at, 0.5f, uint32_t(10 + 40 * i)));
            ASSERT_NE(figures.back(), 0u);
        }
        runSteps(12 * 60);
        for (const uint32_t id : figures) EXPECT_EQ(cphysRagdollActive(id), 0) << "figure " << id;
    }
}

TEST_F(SoftStepTest, AFigureDroppedOnStairsLiesStillOnThem) {
    // The figure dropped onto stairs of 0.25 m steps lands with parts hanging over their edges,
    // held by its joints' limits, or tumbles down to the ground. Wherever it lands its trunk comes
    // to rest within 12 s and does not crawl: its hips move less than a player sees (20 mm) over
    // the next 12 s. Limits corrected at the substeps' rate kept parts rocking and the hips
    // crawling up to 400 mm. A hand or head hanging free may still swing, its energy falling only
    // as its damping takes it (a part's energy e^(-0.1 t) under the figure's 0.1/s linear damping):
    // that it sleeps by some time is no law, so 20 drops along the top step say no more than this.
    for (unsigned drop = 0; drop < 20; ++drop) {
        SCOPED_TRACE(testing::Message() << "dropped at x " << 0.1f * float(drop));
        freshWorld(drop);
        addGround(1);
        const uint32_t step = cphysShapeBox(2, 0.125f, 0.25f);
        for (int i = 0; i < 20; ++i) {
            const auto pose = poseAt(0, 2.375f - 0.25f * float(i % 10) - (i < 10 ? 0 : 0.25f), 0.5f * float(i % 10));
            cphysBodySetFriction(cphysBodyCreate(uint32_t(100 + i), step, CPHYS_STATIC, 0, 0, 0, 1, pose.data()), 0.6f);
        }
        const uint32_t id = dropFigure(btVector3(0.1f * float(drop), 2.6f, 0));
        ASSERT_NE(id, 0u);
        runSteps(12 * 60);
        const btVector3 hips = positionOf(cphysRagdollBodyId(id, 0));
        runSteps(12 * 60);
        EXPECT_LT((positionOf(cphysRagdollBodyId(id, 0)) - hips).length(), 0.02f);
    }
}

TEST_F(SoftStepTest, APlankLeaningOnAWallFromALightBoardStaysWhereItSettles) {
    // The plank of the test above (10 kg, friction 0.6), kept awake, leaning on the wall at 45 to
    // 70 degrees with its foot on a board 2.2 to 5 times lighter (0.8 x 0.2 x 0.8 m) on the ground,
    // the whole turned about the vertical. Even without the wall's friction its foot pushes out at
    // most W / (2 tan 45) = W / 2, within what friction holds on the board (0.6 W), so the plank
    // stays where it settled. The solve's friction held it against sinking into the lighter board,
    // which the layered pass then held it up from: the plank crept 1-2.3 mm in 2 s.
    for (unsigned seed = 0; seed < 40; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> angle(45, 70), mass(2, 4.5f), offset(-0.1f, 0.1f), heading(0, float(2 * M_PI));
        const double theta = double(angle(rng)) * M_PI / 180;
        const float boardMass = mass(rng), footAt = offset(rng);
        const btQuaternion turn(btVector3(0, 1, 0), heading(rng));
        SCOPED_TRACE(testing::Message() << theta * 180 / M_PI << " degrees, a " << boardMass << " kg board, seed " << seed);
        freshWorld(seed);
        cphysBodySetFriction(addGround(1), 0.6f);
        const auto place = [&](uint32_t entity, uint32_t shape, int motion, float m, const btVector3& at, const btQuaternion& q) {
            const btVector3 p = quatRotate(turn, at);
            const btQuaternion r = turn * q;
            const float pose[10] = {p.x(), p.y(), p.z(), r.x(), r.y(), r.z(), r.w(), 1, 1, 1};
            const uint32_t body = cphysBodyCreate(entity, shape, motion, m, 0, 0, 1, pose);
            cphysBodySetFriction(body, 0.6f);
            return body;
        };
        const btScalar s = btScalar(std::sin(theta)), co = btScalar(std::cos(theta));
        // The plank's long axis along (cos, sin), its thin side facing (-sin, cos), the middle of
        // its foot `footAt` from the board's.
        const btVector3 centre(footAt + 1.5f * co - 0.05f * s, 0.2f + 1.5f * s + 0.05f * co, 0);
        const float wallX = centre.x() + 1.5f * co + 0.05f * s;
        place(2, cphysShapeBox(0.5f, 3, 2), CPHYS_STATIC, 0, btVector3(wallX + 0.5f, 3, 0), btQuaternion::getIdentity());
        const uint32_t board = place(3, cphysShapeBox(0.4f, 0.1f, 0.4f), CPHYS_DYNAMIC, boardMass, btVector3(0, 0.1f, 0),
                                     btQuaternion::getIdentity());
        const uint32_t plank = place(4, cphysShapeBox(0.05f, 1.5f, 0.3f), CPHYS_DYNAMIC, 10, centre,
                                     btQuaternion(btVector3(0, 0, 1), btScalar(theta - M_PI / 2)));
        for (const uint32_t b : {plank, board}) phys::findBody(b)->rb->setActivationState(DISABLE_DEACTIVATION);
        runSteps(60);
        const btVector3 settled = positionOf(plank);
        runSteps(120);
        EXPECT_LT((positionOf(plank) - settled).length(), 0.001);
    }
}

TEST_F(SoftStepTest, HeavyLoadsStandOnLightCrates) {
    // Heavy boxes on light ones on the ground, each placed up to 2 mm off the one below (or the
    // load dropped 12 cm), made bottom first or top first: a stack on flat ground stands whatever
    // its masses, so each body ends where it rests on the one below. Bounds from the geometry: no
    // body ends more than 2 cm (a twenty-fifth of a crate) from its resting place, and none moves
    // faster than a fall through its placement's 2 mm, or the drop, would make it. A contact's
    // spring set by the light body under the load sank it 0.1 to 1.4 m and squeezed the light
    // cubes out at up to 10 m/s.
    struct Layer {
        float half[3];  // the box's half extents
        float mass;
        int across;     // a square of across x across boxes, 0.6 m apart
    };
    struct Case {
        const char* name;
        std::vector<Layer> layers;  // bottom up
        float drop;                 // the top layer placed this far above where it rests
    };
    const Layer cube{{kHalf, kHalf, kHalf}, 1, 1}, load{{kHalf, kHalf, kHalf}, 1000, 1};
    const std::vector<Case> cases = {
        {"1000 kg on 1 kg", {cube, load}, 0},
        {"1000 kg on two 1 kg", {cube, cube, load}, 0},
        {"1200 kg dropped onto four 10 kg crates", {{{kHalf, kHalf, kHalf}, 10, 2}, {{0.6f, 0.2f, 0.6f}, 1200, 1}}, 0.12f},
    };
    for (unsigned seed = 0; seed < 8; ++seed) {
        for (const Case& c : cases) {
            for (const bool topFirst : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << (topFirst ? ", made top first" : "") << ", seed " << seed);
                freshWorld(seed);
                addGround(1);
                struct Placed {
                    Layer layer;
                    btVector3 rest, at;
                };
                std::vector<Placed> placed;
                uint32_t h = seed * 2654435761u + 1;
                const auto off = [&] {  // -2 to 2 mm
                    h = h * 1664525u + 1013904223u;
                    return float(h >> 8) / float(1 << 24) * 0.004f - 0.002f;
                };
                float floor = 0;
                for (size_t k = 0; k < c.layers.size(); ++k) {
                    const Layer& l = c.layers[k];
                    const float lift = k + 1 == c.layers.size() ? c.drop : 0;
                    for (int i = 0; i < l.across * l.across; ++i) {
                        const btVector3 rest(0.6f * (float(i % l.across) - 0.5f * float(l.across - 1)), floor + l.half[1],
                                             0.6f * (float(i / l.across) - 0.5f * float(l.across - 1)));
                        placed.push_back({l, rest, rest + btVector3(off(), lift, off())});
                    }
                    floor += 2 * l.half[1];
                }
                if (topFirst) std::reverse(placed.begin(), placed.end());
                std::vector<uint32_t> bodies;
                for (const Placed& p : placed) {
                    const auto pose = poseAt(p.at.x(), p.at.y(), p.at.z());
                    const uint32_t shape = cphysShapeBox(p.layer.half[0], p.layer.half[1], p.layer.half[2]);
                    bodies.push_back(cphysBodyCreate(uint32_t(2 + bodies.size()), shape, CPHYS_DYNAMIC, p.layer.mass, 0, 0, 1, pose.data()));
                }
                const double fastest = std::sqrt(2 * 9.81 * (c.drop + 0.002));
                double fastestSeen = 0;
                for (int step = 0; step < 240; ++step) {
                    runSteps(1);
                    for (const uint32_t b : bodies) fastestSeen = std::max(fastestSeen, double(phys::findBody(b)->rb->getLinearVelocity().length()));
                }
                for (size_t i = 0; i < bodies.size(); ++i) EXPECT_LT((positionOf(bodies[i]) - placed[i].rest).length(), 0.02) << "body " << i;
                EXPECT_LT(fastestSeen, fastest);
            }
        }
    }
}

// Ground and four walls 6.8 m high (friction 0.6) around a square bin `inner` from its middle to
// each wall.
void bin(float inner) {
    cphysBodySetFriction(addGround(1), 0.6f);
    const uint32_t wall = cphysShapeBox(0.1f, 3.4f, inner + 0.2f);
    for (int k = 0; k < 4; ++k) {
        const btQuaternion q(btVector3(0, 1, 0), btScalar(k * M_PI / 2));
        const btVector3 at = quatRotate(q, btVector3(inner + 0.1f, 3.4f, 0));
        const float pose[10] = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
        cphysBodySetFriction(cphysBodyCreate(uint32_t(2 + k), wall, CPHYS_STATIC, 0, 0, 0, 1, pose), 0.6f);
    }
}

// Steps `steps` steps; the step from which every one of the bodies slept to the last, -1 when one
// is awake at the end.
int asleepFrom(const std::vector<uint32_t>& bodies, int steps) {
    int from = -1;
    for (int step = 1; step <= steps; ++step) {
        runSteps(1);
        bool all = true;
        for (const uint32_t b : bodies) all = all && !phys::findBody(b)->rb->isActive();
        if (!all) from = -1;
        else if (from < 0) from = step;
    }
    return from;
}

// 200 boxes 0.5 m across (1 kg, friction 0.6), each turned about the vertical as `seed` draws,
// dropped in eight layers of 5 x 5 on a 0.6 m grid into a bin 3.3 m across: the top layer lands
// within a second.
std::vector<uint32_t> dropHeap(unsigned seed) {
    constexpr int kSide = 5, kLayers = 8;
    constexpr float kInner = 0.3f * kSide + 0.15f;
    bin(kInner);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> turn(0, float(2 * M_PI));
    std::vector<uint32_t> boxes;
    for (int i = 0; i < kSide * kSide * kLayers; ++i) {
        const int layer = i / (kSide * kSide), at = i % (kSide * kSide);
        const btVector3 p(0.6f * (float(at % kSide) - 2), 0.5f + 0.6f * float(layer), 0.6f * (float(at / kSide) - 2));
        boxes.push_back(crate(uint32_t(10 + i), p, btQuaternion(btVector3(0, 1, 0), turn(rng)), 1, 0.6f));
    }
    return boxes;
}

TEST_F(SoftStepTest, AHeapInABinComesToRestAndSleeps) {
    // Kept awake, the heap comes to rest: between 4 and 6 s half its boxes move less than 1 mm and
    // none more than 20 mm (1 cm/s, what a player sees). Left to the sleep rule, it is asleep by 4 s
    // and stays so. With contact springs damped ten times past critical half the boxes crept more
    // than 2 mm, some up to 22 mm, and the heap slept at 4-8.4 s: a box rocking between the edges of two others
    // failed the held test at one step or another, and the heap, one island, slept only once each
    // such box had kept still for three seconds.
    for (unsigned seed = 0; seed < 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        std::vector<uint32_t> boxes = dropHeap(seed);
        for (const uint32_t b : boxes) phys::findBody(b)->rb->setActivationState(DISABLE_DEACTIVATION);
        runSteps(240);
        const std::vector<btVector3> at4 = positions(boxes);
        runSteps(120);
        std::vector<double> moved;
        for (size_t i = 0; i < boxes.size(); ++i) moved.push_back((positionOf(boxes[i]) - at4[i]).length());
        std::sort(moved.begin(), moved.end());
        EXPECT_LT(moved[moved.size() / 2], 0.001);
        EXPECT_LT(moved.back(), 0.02);

        freshWorld(seed);
        boxes = dropHeap(seed);
        const int sleptAt = asleepFrom(boxes, 300);
        EXPECT_GE(sleptAt, 0) << "awake at 5 s";
        EXPECT_LE(sleptAt, 240) << "asleep at " << sleptAt / 60.0 << " s";
    }
}

TEST_F(SoftStepTest, AHeapOfPrismsTurnedEveryWaySleeps) {
    // 96 twelve-corner prisms (r 0.25 m, 0.5 m long, 1 kg, friction 0.6), each turned as `seed`
    // draws, dropped in six layers of 4 x 4 on a 0.75 m grid (no two overlap) into a bin 3.1 m
    // across: the top layer lands within a second. Squeezed among their neighbours, prisms are
    // pushed far harder than their weight and those pushes' sum leans any way, while their
    // friction balances them: the heap sleeps by 10 s, as a heap of 1,000 must, and stays asleep.
    // Asked whether the pushes' sum alone leans within the friction angle, one prism or another
    // was refused at every step and the heap, one island, slept late or never.
    for (unsigned seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        constexpr int kSide = 4, kLayers = 6;
        constexpr float kGrid = 0.75f;
        bin(0.5f * kGrid * kSide + 0.05f);
        const uint32_t prism = prismShape();
        std::mt19937 rng(seed);
        std::normal_distribution<float> draw(0, 1);
        std::vector<uint32_t> prisms;
        for (int i = 0; i < kSide * kSide * kLayers; ++i) {
            const int layer = i / (kSide * kSide), at = i % (kSide * kSide);
            const btVector3 p(kGrid * (float(at % kSide) - 1.5f), 0.5f + kGrid * float(layer), kGrid * (float(at / kSide) - 1.5f));
            const btQuaternion q = btQuaternion(draw(rng), draw(rng), draw(rng), draw(rng)).normalized();
            const float pose[10] = {p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            prisms.push_back(cphysBodyCreate(uint32_t(10 + i), prism, CPHYS_DYNAMIC, 1, 0, 0, 1, pose));
            cphysBodySetFriction(prisms.back(), 0.6f);
        }
        const int sleptAt = asleepFrom(prisms, 720);
        EXPECT_GE(sleptAt, 0) << "awake at 12 s";
        EXPECT_LE(sleptAt, 600) << "asleep at " << sleptAt / 60.0 << " s";
    }
}

// Two bodies of the shape `makeShape` makes (1 kg each), each turned as `seed` draws (every way, or
// only about the line they move along), in a fresh world set to meet in free space at 1 to 3 m/s,
// as bodies falling into a heap do, their gap when they start drawn over a step's travel.
struct Meeting {
    uint32_t still, moving;
    float speed;
};
Meeting meetInFreeSpace(unsigned seed, uint32_t (*makeShape)(), bool aboutTheirLine = false) {
    freshWorld(seed);
    cphysConfigure(0, 0, 0, 0);
    const uint32_t shape = makeShape();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    std::normal_distribution<float> draw(0, 1);
    const auto turned = [&](float x) {
        const btQuaternion q = aboutTheirLine ? btQuaternion(btVector3(1, 0, 0), float(M_PI) * unit(rng))
                                              : btQuaternion(draw(rng), draw(rng), draw(rng), draw(rng)).normalized();
        return std::array<float, 10>{x, 1, 0, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
    };
    Meeting m;
    m.speed = 1 + 2 * unit(rng);
    m.still = cphysBodyCreate(10, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, turned(0).data());
    m.moving = cphysBodyCreate(11, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, turned(1.2f + m.speed * phys::kFixedDt * unit(rng)).data());
    cphysBodySetLinearVelocity(m.moving, -m.speed, 0, 0);
    return m;
}

TEST_F(SoftStepTest, BodiesMeetingAtAHeapsSpeedsOverlapNoDeeperThanASubstepsTravel) {
    // Two twelve-corner prisms turned every way, or two 0.5 m cubes turned about the line they move
    // along (face to face, as a car's chassis comes down on a crate), meeting in free space
    // (meetInFreeSpace). The solver closes a gap that its points show within the substep it closes
    // in, so the bodies overlap by at most what the approach covers in one substep (v dt / 4). Found
    // only once within the manifold's breaking threshold (about 1 cm), their first point lay as deep
    // as the approach's step (v dt) beyond it: up to 40 mm at 3 m/s, and the springs threw them apart.
    for (const bool cubes : {false, true}) {
        for (unsigned seed = 0; seed < 16; ++seed) {
            SCOPED_TRACE(testing::Message() << (cubes ? "cubes" : "prisms") << ", seed " << seed);
            const auto [still, moving, speed] =
                cubes ? meetInFreeSpace(seed, [] { return cphysShapeBox(kHalf, kHalf, kHalf); }, true) : meetInFreeSpace(seed, prismShape);
            float deepest = BT_LARGE_FLOAT;
            for (int step = 0; step < 90; ++step) {
                runSteps(1);
                deepest = std::min(deepest, gapBetween(still, moving));
            }
            EXPECT_LT(deepest, 0.02f) << "they met";
            EXPECT_GT(deepest, -speed * phys::kFixedDt / phys::SoftStep::kSubsteps) << "at " << speed << " m/s";
        }
    }
}

TEST_F(SoftStepTest, APrismSpinningOntoTheGroundCornerFirstNeverSinksFartherThanASubstepsTravel) {
    // A heavy twelve-corner prism turned every way, falling at 6 to 14 m/s and spinning at 20 to 45
    // rad/s about a level axis (as a piece struck in a heap flies), lands corner first on a static
    // box. However fast it turns, the points it lands on are found before it sinks: it overlaps the
    // ground by at most what its fastest point covers in one substep ((v + w r) dt / 4, r its
    // corners' reach), and lies on it, no deeper than a margin, a second later. The manifold, its
    // threshold reaching a step's travel ahead, gave each new corner the place of the one nearest:
    // four became one point, the prism turned about it, and the next corner sank 0.1 to 0.6 m.
    const float reach = std::hypot(kHalf, kHalf);
    for (unsigned seed = 0; seed < 32; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        const uint32_t ground = addGround(1);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0, 1);
        std::normal_distribution<float> draw(0, 1);
        const btQuaternion q = btQuaternion(draw(rng), draw(rng), draw(rng), draw(rng)).normalized();
        const float pose[10] = {0, 1.2f, 0, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
        const uint32_t prism = cphysBodyCreate(2, prismShape(), CPHYS_DYNAMIC, 200, 0, 0, 1, pose);
        const float speed = 6 + 8 * unit(rng), spin = 20 + 25 * unit(rng), heading = float(2 * M_PI) * unit(rng);
        cphysBodySetLinearVelocity(prism, 0, -speed, 0);
        cphysBodySetAngularVelocity(prism, spin * std::cos(heading), 0, spin * std::sin(heading));
        float deepest = BT_LARGE_FLOAT;
        for (int step = 0; step < 30; ++step) {
            runSteps(1);
            deepest = std::min(deepest, gapBetween(prism, ground));
        }
        EXPECT_LT(deepest, 0.05f) << "it came down to the ground";
        EXPECT_GT(deepest, -(speed + spin * reach) * phys::kFixedDt / phys::SoftStep::kSubsteps) << "at " << speed << " m/s, " << spin << " rad/s";
        runSteps(60);
        EXPECT_GT(gapBetween(prism, ground), -0.01f) << "lying on the ground";
    }
}

TEST_F(SoftStepTest, ABlockRockingOnAnEdgeLosesAtEachLandingWhatARigidBlockDoes) {
    // A slender box tipped a few degrees onto a bottom edge and let go rocks from edge to edge. A
    // rigid block of half angle a (tan a = half width / half height) keeps 1 - 3/2 sin^2 a of its
    // turn at each landing, so the height its centre rises above standing, its energy at the top
    // of each swing, is at most the square of that times the last one (the damping takes a little
    // more). It rocks on the ground, on a heavy slab lying on the ground, and on a kinematic slab
    // rising at a steady 1 m/s, the box let go at the slab's speed (the same law in the slab's
    // frame), tipped and turned about the vertical as the seed draws. Its landing corner
    // was found only once it had sunk a step's travel in, and pushed back out it lifted the box: it
    // rose 0.80-1.04 as high after each landing (the law: 0.72-0.80). On the rising slab the corner
    // was sought at the box's speed alone, as if the slab stood still: 1.1-1.4 times the law.
    enum Under { Ground, Slab, Lift };
    struct Case {
        float halfWidth, halfHeight;
        Under under;
    };
    const char* names[] = {"on the ground", "on a slab", "on a slab rising at 1 m/s"};
    for (const Case c : {Case{0.1f, 0.3f, Ground}, Case{0.12f, 0.4f, Ground}, Case{0.163f, 0.6f, Ground}, Case{0.12f, 0.4f, Slab},
                         Case{0.163f, 0.6f, Slab}, Case{0.12f, 0.4f, Lift}, Case{0.163f, 0.6f, Lift}}) {
        const double sin2 = std::pow(std::sin(std::atan2(double(c.halfWidth), double(c.halfHeight))), 2);
        const double kept = std::pow(1 - 1.5 * sin2, 2);
        const btVector3 speed = c.under == Lift ? btVector3(0, 1, 0) : btVector3(0, 0, 0);
        for (unsigned seed = 0; seed < 8; ++seed) {
            SCOPED_TRACE(testing::Message() << c.halfWidth << " x " << c.halfHeight << " " << names[c.under] << ", seed " << seed);
            freshWorld(seed);
            addGround(1);
            float floor = 0;
            uint32_t slab = 0;
            if (c.under != Ground) {
                const float pose[10] = {0, 0.1f, 0, 0, 0, 0, 1, 1, 1, 1};
                slab = cphysBodyCreate(3, cphysShapeBox(1, 0.1f, 1), c.under == Slab ? CPHYS_DYNAMIC : CPHYS_KINEMATIC, 5000, 0, 0, 1, pose);
                cphysBodySetLinearVelocity(slab, speed.x(), speed.y(), speed.z());
                floor = 0.2f;
            }
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            const float tilt = (3 + 5 * unit(rng)) * float(M_PI / 180), heading = float(2 * M_PI) * unit(rng);
            const btQuaternion turn(btVector3(0, 1, 0), heading);
            const btQuaternion q = turn * btQuaternion(btVector3(0, 0, 1), -tilt);
            // Tipped about its bottom edge at x = half width, the edge left on the floor.
            const btVector3 edge = quatRotate(turn, btVector3(c.halfWidth, floor, 0));
            const btVector3 at = edge + quatRotate(q, btVector3(-c.halfWidth, c.halfHeight, 0));
            const float pose[10] = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t box = cphysBodyCreate(2, cphysShapeBox(c.halfWidth, c.halfHeight, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
            cphysBodySetLinearVelocity(box, speed.x(), speed.y(), speed.z());
            // The tops of its swings: its centre's height above standing, at the steps it stops rising.
            const auto above = [&] { return positionOf(box).y() - (slab ? positionOf(slab).y() + 0.1f : floor) - c.halfHeight; };
            std::vector<double> tops;
            double last = above();
            bool rising = false;
            for (int step = 0; step < 240 && tops.size() < 5; ++step) {
                runSteps(1);
                const double h = above();
                if (rising && h < last && last > 1e-3) tops.push_back(last);
                rising = h > last;
                last = h;
            }
            ASSERT_GE(tops.size(), 2u) << "it rocked";
            for (size_t k = 1; k < tops.size(); ++k) EXPECT_LE(tops[k], kept * tops[k - 1]) << "swing " << k;
        }
    }
}

TEST_F(SoftStepTest, APrismRockingOnItsCapLosesAtEachLandingWhatARigidOneDoes) {
    // A slender twelve-corner prism standing on its cap, tipped 3-8 degrees onto the edge between
    // two corners of its cap's rim at a heading the seed draws, and let go: it rocks from edge to
    // edge across the cap (tipped onto a corner it rocks about a point and turns about the vertical
    // as it goes, landing off the corner opposite). A rigid body of half height h and inertia I about
    // its centre, turning about a pivot b1 from its axis, lands on one b2 from it across the cap and
    // keeps (I + m (h^2 - b1 b2)) / (I + m (h^2 + b2^2)) of its turn (the turn about the new pivot
    // that keeps its momentum about it), so the height its centre rises above standing at the top of
    // each swing is at most (I + m (h^2 - b1 b2))^2 / ((I + m (h^2 + b1^2)) (I + m (h^2 + b2^2)))
    // times the last one (the damping takes a little more). The rim lies at least the apothem a
    // from the axis whichever way it rocks, and b1 = b2 = a lets it keep most: ((I + m (h^2 - a^2)) /
    // (I + m (h^2 + a^2)))^2. A top is the highest its centre rose between landings (its centre
    // coming down within a quarter of the last top's height of standing).
    // The four points its cap kept left out the corners it turned on, at a hair's gap, or those it
    // landed on: in 57 of these 64 drops it rose higher than the law lets it, up to 0.94 as high as
    // the last top where the law lets it 0.65 (0.2 m across the axis) and 0.77 where it lets it 0.51
    // (0.25 m).
    struct Case {
        float radius, half;
    };
    for (const Case c : {Case{0.15f, 0.5f}, Case{0.2f, 0.5f}, Case{0.25f, 0.5f}, Case{0.15f, 0.35f}}) {
        const double apothem = c.radius * std::cos(M_PI / 12), h = c.half;
        for (unsigned seed = 0; seed < 16; ++seed) {
            SCOPED_TRACE(testing::Message() << c.radius << " x " << c.half << ", seed " << seed);
            freshWorld(seed);
            addGround(1);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            const float tilt = (3 + 5 * unit(rng)) * float(M_PI / 180), heading = float(2 * M_PI) * unit(rng);
            // Turned about its axis so the middle of the edge between the corners at 15 and 45
            // degrees lies along x, then tipped about that edge, left on the ground at the origin.
            const btQuaternion own(btVector3(0, 1, 0), float(M_PI / 6));
            const btQuaternion q = btQuaternion(btVector3(0, 1, 0), heading) * btQuaternion(btVector3(0, 0, 1), -tilt) * own;
            const btVector3 pivot = quatRotate(own.inverse(), btVector3(btScalar(apothem), -c.half, 0));  // in its frame
            const btVector3 at = -quatRotate(q, pivot);
            const float pose[10] = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t prism = cphysBodyCreate(2, prismShape(c.radius, c.half), CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
            const btRigidBody& body = *phys::findBody(prism)->rb;
            // Its inertia over its mass about a level axis through its centre (its x and z alike).
            const double inertia = double(body.getInvMass()) / double(body.getInvInertiaDiagLocal().x());
            const double kept = std::pow((inertia + h * h - apothem * apothem) / (inertia + h * h + apothem * apothem), 2);
            const auto above = [&] { return double(positionOf(prism).y()) - h; };
            std::vector<double> tops;
            double last = above(), peak = 0;
            bool landed = false;
            for (int step = 0; step < 300 && tops.size() < 5; ++step) {
                runSteps(1);
                const double y = above();
                if (!landed) {
                    landed = y < 0.25 * last;
                    continue;
                }
                peak = std::max(peak, y);
                if (peak > 1e-3 && y < 0.25 * peak) {
                    tops.push_back(peak);
                    last = peak;
                    peak = 0;
                }
            }
            ASSERT_GE(tops.size(), 2u) << "it rocked";
            for (size_t k = 1; k < tops.size(); ++k) EXPECT_LE(tops[k], kept * tops[k - 1]) << "swing " << k;
        }
    }
}

TEST_F(SoftStepTest, ABodyFallingOntoALighterOneFallsFreelyUntilItTouches) {
    // A 10 kg cube or twelve-corner prism, turned about the vertical and set off the middle as
    // `seed` draws, drops 0.1 to 0.5 m onto a 1 kg one of its shape resting on the ground (the
    // pair stands in the layered pass, the upper body ten times the lower). In every step it ends
    // apart from the lower body, nothing touched it: its speed grows by gravity's alone (less the
    // damping law's share). Its points with the lower body, found a step ahead of the touch,
    // held it still in the air in the layered pass's relaxation: it stopped a gap above the
    // crate and came down at a substep's gravity a substep.
    for (const bool cubes : {false, true}) {
        for (unsigned seed = 0; seed < 8; ++seed) {
            SCOPED_TRACE(testing::Message() << (cubes ? "cubes" : "prisms") << ", seed " << seed);
            freshWorld(seed);
            addGround(1);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            const uint32_t shape = cubes ? cphysShapeBox(kHalf, kHalf, kHalf) : prismShape();
            const uint32_t lower = cphysBodyCreate(2, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, poseAt(0, kHalf, 0).data());
            const btQuaternion q(btVector3(0, 1, 0), float(M_PI) * unit(rng));
            const float drop = 0.1f + 0.4f * unit(rng);
            const float pose[10] = {0.1f * unit(rng) - 0.05f, 3 * kHalf + drop, 0.1f * unit(rng) - 0.05f, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t upper = cphysBodyCreate(3, shape, CPHYS_DYNAMIC, 10, 0, 0, 1, pose);
            const btRigidBody& body = *phys::findBody(upper)->rb;
            const float fall = body.getGravity().y() * phys::kFixedDt;
            const float kept = std::pow(1 - body.getLinearDamping(), phys::kFixedDt);  // the damping law
            bool touched = false;
            for (int step = 0; step < 60 && !touched; ++step) {
                const float before = body.getLinearVelocity().y();
                runSteps(1);
                touched = gapBetween(upper, lower) <= 0.001f;
                if (!touched) {
                    EXPECT_NEAR(body.getLinearVelocity().y(), before * kept + fall, 1e-4f) << "apart after step " << step;
                }
            }
            EXPECT_TRUE(touched);
        }
    }
}

// The points the world holds between two bodies.
int pointsBetween(uint32_t a, uint32_t b) {
    const btCollisionObject* oa = phys::findBody(a)->rb.get();
    const btCollisionObject* ob = phys::findBody(b)->rb.get();
    btDispatcher& dispatcher = *phys::world()->world.getDispatcher();
    int points = 0;
    for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
        const btPersistentManifold& mf = *dispatcher.getManifoldByIndexInternal(m);
        if ((mf.getBody0() == oa && mf.getBody1() == ob) || (mf.getBody0() == ob && mf.getBody1() == oa)) points += mf.getNumContacts();
    }
    return points;
}

TEST_F(SoftStepTest, BoxesTurnedEveryWayMeetingAtAHeapsSpeedsHoldPointsWhileTheyOverlap) {
    // Two 0.5 m cubes meeting in free space (meetInFreeSpace). Every step that begins with them
    // overlapping by more than the reach within which the pair counts boxes as touching ends with
    // points between them, and no overlap grows past the step it arises in: the pair is never
    // deeper than its points may close in one step at the fastest the cubes moved (their centres'
    // speed apart and each turn times the cube's half diagonal). Where an edge met an edge, the
    // pair kept only points pressing along a face and dropped them all: two cubes passed through
    // each other, 0.36 m deep for ten steps.
    const btScalar halfDiagonal = kHalf * std::sqrt(btScalar(3));
    for (unsigned seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto [still, moving, speed] = meetInFreeSpace(seed, [] { return cphysShapeBox(kHalf, kHalf, kHalf); });
        const btRigidBody& a = *phys::findBody(still)->rb;
        const btRigidBody& b = *phys::findBody(moving)->rb;
        const btScalar touching = a.getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold);
        bool met = false;
        btScalar deepest = BT_LARGE_FLOAT, fastest = 0;
        for (int step = 0; step < 90; ++step) {
            const float before = gapBetween(still, moving);
            fastest = btMax(fastest, (a.getLinearVelocity() - b.getLinearVelocity()).length() +
                                         (a.getAngularVelocity().length() + b.getAngularVelocity().length()) * halfDiagonal);
            runSteps(1);
            const int points = pointsBetween(still, moving);
            met = met || points > 0;
            if (before < -touching) {
                EXPECT_GT(points, 0) << "overlapping " << -before << " m at step " << step;
            }
            deepest = btMin(deepest, gapBetween(still, moving));
        }
        EXPECT_TRUE(met);
        EXPECT_GT(deepest, -fastest * phys::kFixedDt) << "at " << speed << " m/s";
    }
}

TEST_F(SoftStepTest, ACylinderTippedOnTwoCapsulesLandsFlatWithoutGainingEnergy) {
    // A cylinder (radius and half height 0.25 m, 1 kg) tipped by 1.7 to 5.2 degrees over two static
    // capsules lying side by side (radius 0.15 m, half length 0.15 m) falls onto its cap and
    // rocks to rest on the two lines where the cap meets them. Nothing pushes it but its weight and
    // what it stands on, so its kinetic and potential energy never rise above the least they have
    // been. Bullet's one point somewhere along each capsule's line let it rock on two points and
    // find the side it tipped to only once the cap had sunk in there by millimetres: the landing
    // gave back up to 14 mJ. A landing may give back no more than the weight's work over half a
    // millimetre (m g 0.5 mm = 4.9 mJ), well over what the springs of a resting cap hold.
    constexpr float kRadius = 0.25f, kCapsule = 0.15f, kTop = 2 * kCapsule;
    constexpr double kMass = 1, kGain = kMass * 9.81 * 0.0005;
    int run = 0;
    for (int heading = 0; heading < 12; ++heading) {
        for (const float tilt : {0.03f, 0.05f, 0.07f, 0.09f}) {
            for (int off = 0; off < 3; ++off, ++run) {
                SCOPED_TRACE(testing::Message() << "tipped " << tilt << " rad about a heading of " << heading * 15 << " degrees, off by " << off);
                freshWorld(unsigned(run) % kSeeds);
                addGround(1, 20);
                const btQuaternion lying(btVector3(1, 0, 0), btScalar(M_PI / 2));
                for (const float side : {-1.0f, 1.0f}) {
                    const float pose[10] = {side * kCapsule, kCapsule, 0, lying.x(), lying.y(), lying.z(), lying.w(), 1, 1, 1};
                    cphysBodyCreate(uint32_t(side > 0 ? 2 : 3), cphysShapeCapsule(kCapsule, kCapsule), CPHYS_STATIC, 0, 0, 0, 1, pose);
                }
                // Its lowest rim point 1 mm over the capsules' tops.
                const float about = float(heading) * float(M_PI / 12);
                const btQuaternion q(btVector3(std::cos(about), 0, std::sin(about)), tilt);
                const float pose[10] = {0.03f * float(off), kTop + 0.001f + kRadius * (std::cos(tilt) + std::sin(tilt)), 0.04f * float(off),
                                        q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t cylinder = cphysBodyCreate(4, cphysShapeCylinder(kRadius, kRadius), CPHYS_DYNAMIC, float(kMass), 0, 0, 1, pose);
                const btRigidBody& rb = *phys::findBody(cylinder)->rb;
                const auto energy = [&] { return energyOf(rb, kMass, double(positionOf(cylinder).y())); };
                double least = energy(), gained = 0;
                for (int step = 0; step < 300; ++step) {
                    runSteps(1);
                    const double e = energy();
                    gained = std::max(gained, e - least);
                    least = std::min(least, e);
                }
                EXPECT_LT(gained, kGain);
                EXPECT_NEAR(positionOf(cylinder).y(), kTop + kRadius, 0.001) << "it rests on its cap";
            }
        }
    }
}

TEST_F(SoftStepTest, ACylinderWobblingOnItsRimLosesWhatTheDampingTakes) {
    // A cylinder (radius and half height 0.25 m, 1 kg) leaning 7-10 degrees on the lowest point of
    // its cap's rim, on the ground or on the cap of a wide standing cylinder, turning about the
    // level line its lean points along and rolling on that point without slipping: its lean goes
    // round and round as a coin's does spinning down. Nothing pushes it but its weight and what it
    // stands on, which does no work on a rolling point, so its energy falls at least by what the
    // damping law takes of its motion each step (1 - (1 - 0.05 dt)^2 of its kinetic energy), give
    // or take the weight's work over half a millimetre of spring (m g 0.5 mm).
    constexpr float kSize = 0.25f, kWide = 0.6f;
    constexpr double kMass = 1, kSlack = kMass * 9.81 * 0.0005;
    const double keep = std::pow(1 - 0.05 / 60, 2);
    int run = 0;
    for (const bool onCylinder : {false, true}) {
        for (const float degrees : {7.0f, 8.5f, 10.0f}) {
            for (const float spin : {1.6f, 2.0f}) {
                for (int heading = 0; heading < 4; ++heading, ++run) {
                    SCOPED_TRACE(testing::Message() << (onCylinder ? "on a cylinder's cap, " : "on the ground, ") << degrees << " degrees, "
                                                    << spin << " rad/s, heading " << heading * 90 + 20);
                    freshWorld(unsigned(run) % kSeeds);
                    addGround(1);
                    const float top = onCylinder ? 2 * kSize : 0;
                    if (onCylinder) cphysBodyCreate(3, cphysShapeCylinder(kSize, kWide), CPHYS_STATIC, 0, 0, 0, 1, poseAt(0, kSize, 0).data());
                    const float tilt = degrees * float(M_PI / 180), about = float(heading) * float(M_PI / 2) + 0.35f;
                    const btVector3 lean(std::cos(about), 0, std::sin(about));
                    const btQuaternion q(btVector3(0, 1, 0).cross(lean), tilt);
                    const btVector3 axis = quatRotate(q, btVector3(0, 1, 0));
                    // Its rim's lowest point on what it stands on, over the origin: its cap's centre
                    // less the radius along the cap towards that point.
                    const btVector3 down = (btVector3(0, -1, 0) + axis * axis.y()).normalized();
                    const btVector3 centre = btVector3(0, top, 0) + axis * kSize - down * kSize;
                    const btVector3 w = lean * spin, v = w.cross(centre - btVector3(0, top, 0));
                    const float pose[10] = {centre.x(), centre.y(), centre.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                    const uint32_t cylinder = cphysBodyCreate(2, cphysShapeCylinder(kSize, kSize), CPHYS_DYNAMIC, float(kMass), 0, 0, 1, pose);
                    cphysBodySetLinearVelocity(cylinder, v.x(), v.y(), v.z());
                    cphysBodySetAngularVelocity(cylinder, w.x(), w.y(), w.z());
                    const btRigidBody& rb = *phys::findBody(cylinder)->rb;
                    const auto motion = [&] { return energyOf(rb, kMass, 0); };
                    const auto energy = [&] { return energyOf(rb, kMass, double(positionOf(cylinder).y())); };
                    double allowed = energy(), worst = -1e9;
                    for (int step = 0; step < 240; ++step) {
                        allowed -= (1 - keep) * motion();
                        runSteps(1);
                        worst = std::max(worst, energy() - allowed);
                    }
                    EXPECT_LT(worst, kSlack);
                }
            }
        }
    }
}

TEST_F(SoftStepTest, ACylinderTiltedOnAnothersCapIsHeldAsDeepAsItLies) {
    // A cylinder (radius and half height 0.25 m) standing on the cap of another, its axis 0.1-0.24 m
    // from the other's and tilted 2-8 degrees every way, its cap 2 mm into the other at its lowest
    // over the other's cap (inside its cap, where it leans out over the rim, or at its own rim).
    // The pair's deepest point is as deep as that, give or take a millimetre (tilted, the cylinders
    // lie apart along the cap's normal by less than along a normal between the caps', by at most
    // 2 mm (1 - cos 8 degrees) < 0.02 mm), and none deeper.
    constexpr float kSize = 0.25f, kDeep = 0.002f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0, 1);
    int run = 0;
    for (const float offset : {0.1f, 0.16f, 0.2f, 0.23f, 0.24f}) {
        for (const float degrees : {2.0f, 3.2f, 3.6f, 4.5f, 6.0f, 8.0f}) {
            for (int heading = 0; heading < 8; ++heading, ++run) {
                const float side = 2 * float(M_PI) * unit(rng), lean = float(heading) * float(M_PI / 4) + 0.3f * unit(rng);
                SCOPED_TRACE(testing::Message() << offset << " m off, " << degrees << " degrees, heading " << side << ", lean " << lean);
                freshWorld(unsigned(run) % kSeeds);
                cphysBodyCreate(3, cphysShapeCylinder(kSize, kSize), CPHYS_STATIC, 0, 0, 0, 1, poseAt(0, kSize, 0).data());
                const btVector3 along(std::cos(side + lean), 0, std::sin(side + lean));
                const btQuaternion q(btVector3(0, 1, 0).cross(along), degrees * float(M_PI / 180));
                const btVector3 axis = quatRotate(q, btVector3(0, 1, 0));
                btVector3 u, v;
                btPlaneSpace1(axis, u, v);
                // Its bottom cap's lowest point over the other's cap, with its centre over (offset, side).
                const btVector3 flat(offset * std::cos(side), 0, offset * std::sin(side));
                float lowest = 1e9f;
                for (int r = 0; r <= 50; ++r) {
                    for (int k = 0; k < 360; ++k) {
                        const float a = 2 * float(M_PI) * float(k) / 360, s = kSize * float(r) / 50;
                        const btVector3 p = flat - axis * kSize + (u * std::cos(a) + v * std::sin(a)) * s;
                        if (p.x() * p.x() + p.z() * p.z() <= kSize * kSize) lowest = std::min(lowest, p.y());
                    }
                }
                const btVector3 centre = flat + btVector3(0, 2 * kSize - kDeep - lowest, 0);
                const float pose[10] = {centre.x(), centre.y(), centre.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                cphysBodyCreate(2, cphysShapeCylinder(kSize, kSize), CPHYS_DYNAMIC, 1, 0, 0, 1, pose);
                phys::world()->world.performDiscreteCollisionDetection();
                btDispatcher& dispatcher = *phys::world()->world.getDispatcher();
                btScalar deepest = BT_LARGE_FLOAT;
                for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
                    const btPersistentManifold& mf = *dispatcher.getManifoldByIndexInternal(m);
                    for (int k = 0; k < mf.getNumContacts(); ++k) deepest = std::min(deepest, mf.getContactPoint(k).getDistance());
                }
                EXPECT_NEAR(deepest, -kDeep, 1e-3f);
            }
        }
    }
}

TEST_F(SoftStepTest, ACylinderLyingOverAnothersRimIsHeldAsDeepAsItLies) {
    // A cylinder (radius and half height 0.25 m) lying over the rim of a standing one, its side
    // 5-50 um into the rim at a point 0-0.1 m from its middle, the line from that point to its axis
    // 8-25 degrees out from the cap's normal (no face is touched), its axis turned 0-20 degrees
    // either way from the rim's tangent there: beside the rim, the side parts from it slowly, the
    // nearest point running far along the rim for a small turn. The pair's deepest point lies as
    // deep as the rim lies in the side (the least, over the rim, of a point's distance from the
    // side's axis less its radius, in double) within a micrometre, within a millimetre of that
    // rim point; none lies deeper.
    constexpr double kSize = 0.25;
    constexpr double kDeg = M_PI / 180;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    int run = 0;
    for (const double deep : {5e-6, 2e-5, 5e-5}) {
        for (const double out : {8.0, 14.0, 25.0}) {
            for (const double turn : {-20.0, -8.0, 0.0, 8.0, 20.0}) {
                for (const double along : {-0.1, 0.0, 0.1}) {
                    const double heading = 2 * M_PI * unit(rng);
                    SCOPED_TRACE(testing::Message() << deep * 1e6 << " um deep, " << out << " degrees out, turned " << turn << ", " << along << " m along, heading " << heading);
                    freshWorld(unsigned(run++) % kSeeds);
                    const uint32_t standing = cphysBodyCreate(3, cphysShapeCylinder(float(kSize), float(kSize)), CPHYS_STATIC, 0, 0, 0, 1, poseAt(0, float(kSize), 0).data());
                    // The rim point, the way from it to the lying axis, the rim's tangent there.
                    const double c = std::cos(heading), s = std::sin(heading);
                    const double rim[3] = {kSize * c, 2 * kSize, kSize * s};
                    const double m[3] = {std::sin(out * kDeg) * c, std::cos(out * kDeg), std::sin(out * kDeg) * s};
                    const double t[3] = {-s, 0, c};
                    const double k[3] = {m[1] * t[2] - m[2] * t[1], m[2] * t[0] - m[0] * t[2], m[0] * t[1] - m[1] * t[0]};
                    double axis[3], centre[3];
                    for (int i = 0; i < 3; ++i) {
                        axis[i] = std::cos(turn * kDeg) * t[i] + std::sin(turn * kDeg) * k[i];
                        centre[i] = rim[i] + m[i] * (kSize - deep) - axis[i] * along;
                    }
                    const btQuaternion q = shortestArcQuat(btVector3(0, 1, 0), btVector3(float(axis[0]), float(axis[1]), float(axis[2])));
                    const float pose[10] = {float(centre[0]), float(centre[1]), float(centre[2]), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                    const uint32_t lying = cphysBodyCreate(2, cphysShapeCylinder(float(kSize), float(kSize)), CPHYS_DYNAMIC, 1, 0, 0, 1, pose);
                    // As the bodies stand (their poses in float): the rim's depth in the side, in double.
                    const btTransform& at = phys::findBody(lying)->rb->getWorldTransform();
                    const btVector3 fa = at.getBasis().getColumn(1);
                    const double o[3] = {at.getOrigin().x(), at.getOrigin().y(), at.getOrigin().z()}, u[3] = {fa.x(), fa.y(), fa.z()};
                    const auto depthAt = [&](double angle) {
                        const double p[3] = {kSize * std::cos(angle), 2 * kSize, kSize * std::sin(angle)};
                        double w[3], dot = 0, length2 = 0;
                        for (int i = 0; i < 3; ++i) dot += (w[i] = p[i] - o[i]) * u[i];
                        dot = std::clamp(dot, -kSize, kSize);
                        for (int i = 0; i < 3; ++i) length2 += (w[i] - u[i] * dot) * (w[i] - u[i] * dot);
                        return std::sqrt(length2) - kSize;
                    };
                    double lo = 0, best = depthAt(0);
                    for (int i = 1; i < 36000; ++i) {
                        const double a = 2 * M_PI * i / 36000;
                        if (depthAt(a) < best) best = depthAt(a), lo = a;
                    }
                    double from = lo - 2 * M_PI / 36000, to = lo + 2 * M_PI / 36000;
                    for (int i = 0; i < 200; ++i) {
                        const double a = from + (to - from) / 3, b = to - (to - from) / 3;
                        (depthAt(a) < depthAt(b) ? to : from) = depthAt(a) < depthAt(b) ? b : a;
                    }
                    const double nearest = (from + to) / 2, expected = depthAt(nearest);
                    const btVector3 onRim(float(kSize * std::cos(nearest)), float(2 * kSize), float(kSize * std::sin(nearest)));
                    phys::world()->world.performDiscreteCollisionDetection();
                    btDispatcher& dispatcher = *phys::world()->world.getDispatcher();
                    const btCollisionObject* standingObject = phys::findBody(standing)->rb.get();
                    const btManifoldPoint* deepest = nullptr;
                    bool standingFirst = false;
                    for (int n = 0; n < dispatcher.getNumManifolds(); ++n) {
                        const btPersistentManifold& mf = *dispatcher.getManifoldByIndexInternal(n);
                        for (int i = 0; i < mf.getNumContacts(); ++i) {
                            if (deepest && mf.getContactPoint(i).getDistance() >= deepest->getDistance()) continue;
                            deepest = &mf.getContactPoint(i);
                            standingFirst = mf.getBody0() == standingObject;
                        }
                    }
                    ASSERT_NE(deepest, nullptr);
                    EXPECT_NEAR(deepest->getDistance(), expected, 1e-6);
                    const btVector3 found = standingFirst ? deepest->getPositionWorldOnA() : deepest->getPositionWorldOnB();
                    EXPECT_LT((found - onRim).length(), 1e-3f);
                }
            }
        }
    }
}

TEST_F(SoftStepTest, ACylinderRockingOnARimKeptAwakeLosesEnergy) {
    // A cylinder (radius and half height 0.25 m, 1 kg) lying across a fixed standing one's rim and
    // a fixed lying capsule, as a bin of mixed bodies left one: it rocks on the rim, the point it
    // bears on running up to 12 cm along it. Kept awake, a rigid body there only loses energy to
    // the damping: its highest energy in its last 2 s of 12 is at most its highest in its first 3,
    // from three of its poses and over seeds.
    struct Pose {
        btVector3 p;
        btQuaternion q;
        btVector3 v, w;
    };
    const Pose starts[] = {
        {{-1.5726377f, 0.7476534f, -0.2310266f}, {-0.6677351f, -0.1184411f, 0.3043100f, 0.6689522f}, {-0.0009f, 0.00052f, 0.00091f}, {0.00564f, 0.00143f, 0.00612f}},
        {{-1.5681760f, 0.7473263f, -0.2075024f}, {-0.6382802f, -0.1343955f, 0.2846065f, 0.7025208f}, {-0.0059f, 0.00532f, 0.02489f}, {0.10951f, -0.02059f, 0.03158f}},
        {{-1.5677454f, 0.7473426f, -0.2075344f}, {-0.6376120f, -0.1329299f, 0.2861230f, 0.7027903f}, {-0.00969f, 0.00714f, 0.02607f}, {0.11891f, -0.01999f, 0.04892f}},
    };
    const auto pose = [](const btVector3& p, const btQuaternion& q) {
        return std::array<float, 10>{p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
    };
    const double ia = 0.5 * 0.25 * 0.25, ip = (3 * 0.25 * 0.25 + 4 * 0.25 * 0.25) / 12.0;  // per kg
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (size_t k = 0; k < std::size(starts); ++k) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", start " << k);
            freshWorld(seed);
            const uint32_t cylinder = cphysShapeCylinder(0.25f, 0.25f);
            const uint32_t standing = cphysBodyCreate(3, cylinder, CPHYS_STATIC, 0, 0, 0, 1,
                                                      pose({-1.2809066f, 0.2499769f, -0.2560951f}, {0, 0.9987407f, 0, 0.0501695f}).data());
            const uint32_t capsule = cphysBodyCreate(4, cphysShapeCapsule(0.15f, 0.15f), CPHYS_STATIC, 0, 0, 0, 1,
                                                     pose({-1.8571008f, 0.2832555f, -0.1579771f}, {0.7223048f, -0.1458077f, 0.6500248f, 0.1856977f}).data());
            const uint32_t rocker = cphysBodyCreate(2, cylinder, CPHYS_DYNAMIC, 1, 0, 0, 1, pose(starts[k].p, starts[k].q).data());
            for (const uint32_t b : {standing, capsule, rocker}) cphysBodySetFriction(b, 0.6f);
            cphysBodySetLinearVelocity(rocker, starts[k].v.x(), starts[k].v.y(), starts[k].v.z());
            cphysBodySetAngularVelocity(rocker, starts[k].w.x(), starts[k].w.y(), starts[k].w.z());
            btRigidBody& body = *phys::findBody(rocker)->rb;
            body.setActivationState(DISABLE_DEACTIVATION);
            double early = 0, late = 0;
            for (int step = 1; step <= 12 * 60; ++step) {
                runSteps(1);
                const btVector3 v = body.getLinearVelocity(), w = body.getWorldTransform().getBasis().transpose() * body.getAngularVelocity();
                const double e = 0.5 * v.length2() + 0.5 * (ip * (w.x() * w.x() + w.z() * w.z()) + ia * w.y() * w.y()) + 9.81 * body.getCenterOfMassPosition().y();
                if (step <= 3 * 60) early = std::max(early, e);
                if (step > 10 * 60) late = std::max(late, e);
            }
            EXPECT_LE(late, early);
        }
    }
}

TEST_F(SoftStepTest, APrismLyingOnAWideGroundBoxIsHeldNoDeeperThanItsCorners) {
    // Twelve-corner prisms lying on a 50 m ground box, each as a heap left it: Bullet's closest
    // points for these poses have a normal 20-30 degrees off the box's top, pointing into the
    // prism. No point the pair holds lies deeper than the prism's lowest corner lies below the top.
    struct Case {
        float radius, half;
        btVector3 at;
        btMatrix3x3 turn;
    };
    const Case cases[] = {
        {0x1.9b3186p-3f, 0x1.e0732ep-2f, {-0x1.1c3e58p+1f, 0x1.92be36p-3f, 0x1.3ea934p+1f},
         {0x1.24f8ap-4f, 0x1.b1fcdcp-3f, -0x1.f307c4p-1f, -0x1.fe9c8cp-1f, -0x1.d35p-10f, -0x1.2d5b78p-4f, -0x1.1be84p-6f, 0x1.f45f14p-1f, 0x1.b08ccp-3f}},
        {0x1.9b3186p-3f, 0x1.e0732ep-2f, {-0x1.1b8364p+1f, 0x1.8f8a7p-3f, 0x1.3e8aeap+1f},
         {0x1.7aea4p-6f, 0x1.c6417cp-3f, -0x1.f31b3p-1f, -0x1.ffdb1cp-1f, -0x1.0cp-17f, -0x1.849f8p-6f, -0x1.594f8p-8f, 0x1.f33f22p-1f, 0x1.c620bp-3f}},
        {0x1.9b3186p-3f, 0x1.e0732ep-2f, {-0x1.1a5b98p+1f, 0x1.8f94d6p-3f, 0x1.3e473p+1f},
         {-0x1.7f16p-6f, 0x1.c6221cp-3f, -0x1.f31c3p-1f, -0x1.ffda58p-1f, -0x1.1ep-15f, 0x1.88bccp-6f, 0x1.5a2c8p-8f, 0x1.f340fp-1f, 0x1.c6011p-3f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.radius << " x " << c.half);
        freshWorld(0);
        const uint32_t ground = addGround(1);
        std::vector<float> corners;
        for (int i = 0; i < 12; ++i) {
            const float a = 2 * 3.14159265f * (float(i) + 0.5f) / 12;
            for (const float y : {-c.half, c.half}) corners.insert(corners.end(), {c.radius * std::cos(a), y, c.radius * std::sin(a)});
        }
        const uint32_t prism = cphysBodyCreate(2, cphysShapeMesh(corners.data(), 24, nullptr, 0, 1, 1, 1, 1), CPHYS_DYNAMIC, 1, 0, 0, 1,
                                               poseAt(0, 1, 0).data());
        btRigidBody& body = *phys::findBody(prism)->rb;
        body.setWorldTransform(btTransform(c.turn, c.at));
        btScalar lowest = BT_LARGE_FLOAT;
        for (size_t k = 0; k < corners.size(); k += 3) lowest = std::min(lowest, body.getWorldTransform()(btVector3(corners[k], corners[k + 1], corners[k + 2])).y());
        phys::world()->world.performDiscreteCollisionDetection();
        const btCollisionObject* floor = phys::findBody(ground)->rb.get();
        btDispatcher& dispatcher = *phys::world()->world.getDispatcher();
        int points = 0;
        for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
            const btPersistentManifold& mf = *dispatcher.getManifoldByIndexInternal(m);
            if (mf.getBody0() != floor && mf.getBody1() != floor) continue;
            for (int k = 0; k < mf.getNumContacts(); ++k, ++points) EXPECT_GE(mf.getContactPoint(k).getDistance(), std::min(lowest, btScalar(0)) - 1e-4f);
        }
        EXPECT_GT(points, 0) << "lowest corner at " << lowest;
    }
}

TEST_F(SoftStepTest, APrismTiltedOnItsCapKeepsItsTouchingCornersAmongItsFourPoints) {
    // A twelve-corner prism standing on its cap, tilted 0.6 or 1.1 degrees towards one corner of
    // it and sunk 2 mm at that corner into the ground: the cap's other corners lie up to 7.6 mm
    // clear of the ground, within the manifold's reach, and the pair keeps four of them (and those
    // it bears on beyond them, in manifolds of its own). Whenever one of the pair's points has a
    // gap, the deepest corner is among them; tilted on towards its
    // neighbour (the two then a fraction of a millimetre apart in height, both touching), the
    // manifold keeps the corner it held touching as well as the new deepest. Chosen by where they lay alone, the four spanned the
    // cap with a corner 8 mm clear while the deepest was left out: it sank until it came back
    // and took the weight at once, a kick every few steps in a settled heap.
    const btScalar radius = kHalf, sunk = 0.002f;
    const auto corner = [&](int i) {
        const btScalar a = btScalar(2 * M_PI) * (btScalar(i % 12) + btScalar(0.5)) / 12;
        return btVector3(radius * std::cos(a), -kHalf, radius * std::sin(a));
    };
    for (const float degrees : {0.6f, 1.1f}) {
        for (int toward = 0; toward < 12; ++toward) {
            SCOPED_TRACE(testing::Message() << degrees << " degrees towards corner " << toward);
            freshWorld(unsigned(toward));
            const uint32_t ground = addGround(1);
            const uint32_t prism = cphysBodyCreate(2, prismShape(), CPHYS_DYNAMIC, 1, 0, 0, 1, poseAt(0, 1, 0).data());
            btRigidBody& body = *phys::findBody(prism)->rb;
            const btCollisionObject* floor = phys::findBody(ground)->rb.get();
            // Tilted about a level axis at `heading` so the cap's edge that way goes down.
            const auto tilt = [&](btScalar heading) {
                const btQuaternion q(btVector3(std::sin(heading), 0, -std::cos(heading)), degrees * btScalar(M_PI / 180));
                btScalar lowest = BT_LARGE_FLOAT;
                for (int i = 0; i < 12; ++i) lowest = std::min(lowest, quatRotate(q, corner(i)).y());
                body.setWorldTransform(btTransform(q, btVector3(0, -sunk - lowest, 0)));
                phys::world()->world.performDiscreteCollisionDetection();
            };
            // Whether the pair's points (in each of its manifolds) hold no gap, or hold each
            // corner `held` names.
            const auto keeps = [&](std::initializer_list<int> held) {
                btDispatcher& dispatcher = *phys::world()->world.getDispatcher();
                std::vector<const btManifoldPoint*> points;
                std::vector<btVector3> on;
                for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
                    const btPersistentManifold& mf = *dispatcher.getManifoldByIndexInternal(m);
                    if (mf.getBody0() != floor && mf.getBody1() != floor) continue;
                    for (int k = 0; k < mf.getNumContacts(); ++k) {
                        const btManifoldPoint& p = mf.getContactPoint(k);
                        points.push_back(&p);
                        on.push_back(mf.getBody0() == floor ? p.m_localPointB : p.m_localPointA);
                    }
                }
                if (points.empty()) return false;
                if (std::none_of(points.begin(), points.end(), [](const btManifoldPoint* p) { return p->getDistance() > 0; })) return true;
                for (const int i : held) {
                    if (std::none_of(on.begin(), on.end(), [&](const btVector3& at) { return (at - corner(i)).length() < 0.1 * radius; })) return false;
                }
                return true;
            };
            const btScalar at = btScalar(2 * M_PI) * (btScalar(toward) + btScalar(0.5)) / 12;
            tilt(at);
            EXPECT_TRUE(keeps({toward})) << "tilted towards it";
            tilt(at + btScalar(2 * M_PI) / 12 * btScalar(0.6));
            EXPECT_TRUE(keeps({toward, toward + 1})) << "tilted on towards its neighbour";
        }
    }
}

TEST_F(SoftStepTest, APrismLyingAcrossTheCapOfAnotherRestsThere) {
    // A twelve-corner prism (0.5 m across, 1 kg), kept awake, laid on one of its sides on the cap
    // of a static one standing upright, across it at a heading and an offset so that the cap's
    // rim cuts the side into a part of more than four corners; its centre of mass lies well
    // inside that part, so it must come to rest where it lies: from 1 s on it moves no point
    // faster than 1 cm/s and its centre no more than 1 mm. Spanned from the corner farthest from
    // the middle, the four kept points of such a part changed every few steps between near ties,
    // the corner left out sank and the body rocked onto it and back at 3-8 cm/s without end.
    const btScalar apothem = kHalf * std::cos(btScalar(M_PI / 12));
    struct Placing {
        float heading, across, along;  // degrees about the vertical; offsets of its centre (m)
    };
    for (const Placing& at : {Placing{0, 0.09f, 0}, Placing{0, 0.14f, 0.04f}, Placing{20, 0.1f, 0.02f},
                              Placing{35, 0.13f, -0.03f}, Placing{50, 0.06f, 0.05f}, Placing{75, 0.12f, 0}}) {
        for (unsigned seed = 0; seed < 8; ++seed) {
            SCOPED_TRACE(testing::Message() << "heading " << at.heading << " deg, " << at.across << " m across, "
                                            << at.along << " m along, seed " << seed);
            freshWorld(seed);
            cphysBodyCreate(1, prismShape(), CPHYS_STATIC, 0, 0, 0, 1, poseAt(0, kHalf, 0).data());
            const uint32_t prism = cphysBodyCreate(2, prismShape(), CPHYS_DYNAMIC, 1, 0, 0, 1, poseAt(0, 2, 0).data());
            btRigidBody& body = *phys::findBody(prism)->rb;
            // Its axis level along the heading, the side facing down lying on the cap 0.3 mm in.
            const btScalar h = at.heading * btScalar(M_PI / 180);
            const btQuaternion q = btQuaternion(btVector3(0, 1, 0), h) * btQuaternion(btVector3(0, 0, 1), btScalar(M_PI / 2));
            const btVector3 axis = quatRotate(q, btVector3(0, 1, 0)), side = btVector3(0, 1, 0).cross(axis);
            const btVector3 centre = axis * at.along + side * at.across + btVector3(0, 2 * kHalf + apothem - 0.0003f, 0);
            body.setWorldTransform(btTransform(q, centre));
            body.setCenterOfMassTransform(body.getWorldTransform());
            body.setActivationState(DISABLE_DEACTIVATION);  // as in an island still awake
            expectAtRestAfterASecond({prism}, kHalf * float(M_SQRT2));
        }
    }
}

TEST_F(SoftStepTest, APrismLandingOnItsSideAcrossACapFlatAsWideAsItsSideComesToRest) {
    // A twelve-corner prism (1 kg), kept awake, dropped 0.2 mm onto the cap of a static one
    // standing upright, its side down, rolled a little about its axis, the middle of its side over
    // the cap's centre, its axis along a heading at which the side, as wide as the cap's flat, ends
    // on two of the cap's corners. Its centre of mass lies over the middle of what it touches, so
    // it lands and rests: from 1 s on no point of it moves faster than 1 cm/s and its centre no more
    // than 1 mm.
    const btScalar apothem = kHalf * std::cos(btScalar(M_PI / 12)), halfSide = kHalf * std::sin(btScalar(M_PI / 12));
    for (const float heading : {0.f, 30.f, 60.f, 90.f, 150.f}) {
        for (const float roll : {-0.3f, 0.3f}) {
            for (unsigned seed = 0; seed < 8; ++seed) {
                SCOPED_TRACE(testing::Message() << "heading " << heading << " deg, rolled " << roll << " deg, seed " << seed);
                freshWorld(seed);
                cphysBodyCreate(1, prismShape(), CPHYS_STATIC, 0, 0, 0, 1, poseAt(0, kHalf, 0).data());
                const btScalar h = heading * btScalar(M_PI / 180), r = roll * btScalar(M_PI / 180);
                const btQuaternion q = btQuaternion(btVector3(0, 1, 0), h) * btQuaternion(btVector3(0, 0, 1), btScalar(M_PI / 2)) *
                                       btQuaternion(btVector3(0, 1, 0), r);
                // Its lowest corner 0.2 mm over the cap.
                const btVector3 centre(0, 2 * kHalf + apothem * std::cos(r) + halfSide * std::fabs(std::sin(r)) + 0.0002f, 0);
                const float pose[10] = {centre.x(), centre.y(), centre.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t prism = cphysBodyCreate(2, prismShape(), CPHYS_DYNAMIC, 1, 0, 0, 1, pose);
                cphysBodySetFriction(prism, 0.6f);
                phys::findBody(prism)->rb->setActivationState(DISABLE_DEACTIVATION);  // as in an island still awake
                expectAtRestAfterASecond({prism}, kHalf * float(M_SQRT2));
            }
        }
    }
}

TEST_F(SoftStepTest, APrismStandingOnItsCapUnderAnotherLyingAcrossItComesToRest) {
    // A twelve-corner prism (1 kg) standing on its cap on the ground, and another lying on its side
    // across its upper cap, dropped 0.2 mm onto it at a heading and an offset, both kept awake. The
    // upper one's centre of mass lies over the middle of what it touches and the lower one's over
    // its cap, so both rest: from 1 s on no point of either moves faster than 1 cm/s and neither
    // centre more than 1 mm. A level cap's corners lie within a hair of each other, the deepest of
    // them by rounding alone.
    const btScalar apothem = kHalf * std::cos(btScalar(M_PI / 12));
    for (const float heading : {0.f, 10.f, 30.f, 45.f, 60.f}) {
        for (const float across : {0.f, 0.03f}) {
            for (unsigned seed = 0; seed < 8; ++seed) {
                SCOPED_TRACE(testing::Message() << "heading " << heading << " deg, " << across << " m across, seed " << seed);
                freshWorld(seed);
                addGround(1);
                const uint32_t lower = cphysBodyCreate(2, prismShape(), CPHYS_DYNAMIC, 1, 0, 0, 1, poseAt(0, kHalf + 0.0002f, 0).data());
                const btScalar h = heading * btScalar(M_PI / 180);
                const btQuaternion q = btQuaternion(btVector3(0, 1, 0), h) * btQuaternion(btVector3(0, 0, 1), btScalar(M_PI / 2));
                const btVector3 side = btVector3(0, 1, 0).cross(quatRotate(q, btVector3(0, 1, 0)));
                const btVector3 centre = side * across + btVector3(0, 2 * kHalf + apothem + 0.0004f, 0);
                const float pose[10] = {centre.x(), centre.y(), centre.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t upper = cphysBodyCreate(3, prismShape(), CPHYS_DYNAMIC, 1, 0, 0, 1, pose);
                for (const uint32_t b : {lower, upper}) {
                    cphysBodySetFriction(b, 0.6f);
                    phys::findBody(b)->rb->setActivationState(DISABLE_DEACTIVATION);  // as in an island still awake
                }
                expectAtRestAfterASecond({lower, upper}, kHalf * float(M_SQRT2));
            }
        }
    }
}

TEST_F(SoftStepTest, APrismTurningOntoACornerOfItsCapHoldsWhereItWillLand) {
    // A twelve-corner prism standing level on its cap, every corner 0.3 mm into the ground, turning
    // about a level axis at 1 to 4 rad/s towards a corner or towards the edge between two (its
    // lowest corners go 4-17 mm down in a step, the far side comes up as much). Its manifold holds
    // four of the cap's corners, and at the step's end, at the speeds it has, the deepest of the
    // four lies within 2 mm of the cap's deepest corner: it lands on what it holds.
    // Chosen by where they lay alone, with all four touching, the four spanned the cap while the
    // corner it landed on was left out and sank 2-3 mm within a step: found that deep, its spring
    // lifted the body out again, and columns of prisms standing on their caps in a heap rocked on
    // at 0.1-0.4 m/s, landing on a corner left out every few steps.
    const btScalar radius = kHalf, sunk = 0.0003f, dt = phys::kFixedDt;
    const auto corner = [&](int i) {
        const btScalar a = btScalar(2 * M_PI) * (btScalar(i % 12) + btScalar(0.5)) / 12;
        return btVector3(radius * std::cos(a), -kHalf, radius * std::sin(a));
    };
    for (const float rate : {1.0f, 2.0f, 4.0f}) {
        for (const float offset : {0.0f, 0.5f}) {  // past the corner, in corners
            for (int toward = 0; toward < 12; ++toward) {
                SCOPED_TRACE(testing::Message() << rate << " rad/s towards corner " << toward << " and " << offset << " on");
                freshWorld(unsigned(toward));
                const uint32_t ground = addGround(1);
                const uint32_t prism = cphysBodyCreate(2, prismShape(), CPHYS_DYNAMIC, 1, 0, 0, 1, poseAt(0, 1, 0).data());
                btRigidBody& body = *phys::findBody(prism)->rb;
                const btCollisionObject* floor = phys::findBody(ground)->rb.get();
                const btScalar heading = btScalar(2 * M_PI) * (btScalar(toward) + btScalar(0.5) + btScalar(offset)) / 12;
                body.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, kHalf - sunk, 0)));
                body.setAngularVelocity(btVector3(std::sin(heading), 0, -std::cos(heading)) * rate);
                phys::world()->world.getDispatchInfo().m_timeStep = dt;  // as a step finds its points
                phys::world()->world.performDiscreteCollisionDetection();
                // A point of the body (in its frame): its height at the step's end, at its speed.
                const auto heightAtEnd = [&](const btVector3& local) {
                    const btVector3 at = body.getWorldTransform()(local);
                    return at.y() + body.getVelocityInLocalPoint(at - body.getCenterOfMassPosition()).y() * dt;
                };
                btScalar deepest = BT_LARGE_FLOAT;
                for (int i = 0; i < 12; ++i) deepest = std::min(deepest, heightAtEnd(corner(i)));
                btDispatcher& dispatcher = *phys::world()->world.getDispatcher();
                btScalar held = BT_LARGE_FLOAT;
                for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
                    const btPersistentManifold& mf = *dispatcher.getManifoldByIndexInternal(m);
                    if (mf.getBody0() != floor && mf.getBody1() != floor) continue;
                    for (int k = 0; k < mf.getNumContacts(); ++k) {
                        const btManifoldPoint& p = mf.getContactPoint(k);
                        held = std::min(held, heightAtEnd(mf.getBody0() == floor ? p.m_localPointB : p.m_localPointA));
                    }
                }
                EXPECT_LE(held, deepest + 0.002f) << "deepest corner at the step's end " << deepest * 1000 << " mm";
            }
        }
    }
}

TEST_F(SoftStepTest, ASlenderPrismRockingOnItsCapStopsAsARigidBlockDoes) {
    // A slender twelve-corner prism standing level on its cap, set rocking about the rim of its cap
    // at 0.2 to 0.45 rad/s towards a corner or an edge. A rigid block rocking on a base of half
    // width b keeps 1 - 2 m b^2 / I of its turn at each landing (I about the rim) and rises and
    // falls back in 2 w I / (m g b), so its rocking ends within w I^2 / (m^2 g b^3) of a landing at
    // w; taken at the cap's apothem, the narrowest base, that bounds when its farthest point last
    // moves faster than a player sees. Where its four points, rocking, all gathered on the side
    // it stood on, it landed on corners left out that sank 1.2 mm within a step, their springs
    // lifted it as far, and it rocked from one side to the other every three steps without end.
    struct Shape {
        float radius, halfLength;
    };
    for (const Shape shape : {Shape{0.19f, 0.285f}, Shape{0.2f, 0.44f}}) {
        const btScalar r = shape.radius, h = shape.halfLength, apothem = r * std::cos(btScalar(M_PI / 12));
        std::vector<float> corners;
        for (int i = 0; i < 12; ++i) {
            const float a = float(2 * M_PI) * (float(i) + 0.5f) / 12;
            for (const float y : {-h, h}) corners.insert(corners.end(), {r * std::cos(a), y, r * std::sin(a)});
        }
        // A solid regular polygon's second moment about a line in its plane through its middle,
        // over its mass, is (r^2 / 12) (2 + cos(2 pi / n)); the prism's about a level axis adds L^2 / 12.
        const double level = r * r / 12 * (2 + std::cos(M_PI / 6)) + (2 * h) * (2 * h) / 12;
        const double aboutRim = level + double(apothem) * apothem + double(h) * h;  // over its mass
        const double reach = std::hypot(double(r), double(h));
        for (const float rate : {0.2f, 0.3f, 0.45f}) {
            const double lasts = rate * aboutRim * aboutRim / (9.81 * std::pow(double(apothem), 3));
            for (int toward = 0; toward < 24; ++toward) {  // a corner, then the edge past it
                SCOPED_TRACE(testing::Message() << r << " x " << h << " m, " << rate << " rad/s towards " << (toward % 2 ? "the edge past corner " : "corner ")
                                                << toward / 2);
                freshWorld(unsigned(toward));
                addGround(1);
                const uint32_t prism = cphysBodyCreate(2, cphysShapeMesh(corners.data(), 24, nullptr, 0, 1, 1, 1, 1), CPHYS_DYNAMIC, 1, 0, 0, 1,
                                                       poseAt(0, h - 0.0003f, 0).data());
                btRigidBody& body = *phys::findBody(prism)->rb;
                // Turning about the rim of its cap at `heading`, the far side lifting.
                const btScalar heading = btScalar(2 * M_PI) * (btScalar(toward) * btScalar(0.5) + btScalar(0.5)) / 12;
                const btVector3 out(std::cos(heading), 0, std::sin(heading));
                const btVector3 w = btVector3(std::sin(heading), 0, -std::cos(heading)) * rate;
                body.setAngularVelocity(w);
                body.setLinearVelocity(w.cross(body.getCenterOfMassPosition() - (out * apothem + btVector3(0, 0, 0))));
                int lastSeen = 0;
                for (int step = 1; step <= 120; ++step) {
                    runSteps(1);
                    float v[3], s[3];
                    cphysBodyGetLinearVelocity(prism, v);
                    cphysBodyGetAngularVelocity(prism, s);
                    if (std::hypot(v[0], v[1], v[2]) + std::hypot(s[0], s[1], s[2]) * reach > 0.01) lastSeen = step;
                }
                EXPECT_LE(lastSeen * phys::kFixedDt, lasts + 2 * phys::kFixedDt) << "a rigid block: " << lasts << " s";
            }
        }
    }
}

TEST_F(SoftStepTest, APlankRockingAcrossAnEdgeLosesAtEachLandingWhatARigidOneDoes) {
    // A plank lying across the top edge of a box, its far end down on the ground and its centre of
    // mass a little past the edge, tipped up about the edge and let go, rocks as a seesaw: it
    // lands on its end, turns about it lifting off the edge, lands back on the edge, and so on. A
    // rigid plank of inertia I about its centre c, turning about one support X, lands on the other
    // Y and keeps the turn about Y that keeps its momentum about Y: (I + m (c - X).(c - Y)) /
    // (I + m |c - Y|^2) of it (none where that is negative: it stops on both). So the height its
    // centre rises above lying on both, at the top of each swing, is at most
    // (I + m (c - P).(c - E))^2 / ((I + m |c - P|^2) (I + m |c - E|^2)) times the last one, the
    // same law landing either way, the first at most that times the height it was tipped to; and
    // as each swing about X lasts 2 w I_X / (m g a_X) (a_X: its centre's reach past X), its
    // farthest point moves faster than a player sees only until the sum of its swings while the
    // turn it keeps moves it faster than that. The box under it is static or a loose one forty
    // times the plank's mass, either may be a hull of its corners, or the edge is the top corner
    // of a static twelve-corner prism lying on its side; the plank lies at a heading and is tipped
    // 0.5-5 degrees as the seed draws.
    struct Case {
        float halfLength, halfThick, past;  // past: its centre beyond the edge, along the plank
        bool loose;
        bool hullPlank, hullBox, prism;
    };
    std::vector<Case> cases;
    // Kinds: boxes; the plank a hull of its corners; the box under it one; a prism's corner under it.
    for (const int kind : {0, 1, 2, 3}) {
        for (const bool loose : {false, true}) {
            if (kind == 3 && loose) continue;  // the prism stands on a corner
            // Half length, half thickness, and how far its centre lies past the edge.
            for (const std::array<float, 3> p : {std::array<float, 3>{0.5f, 0.05f, 0.05f}, {0.5f, 0.05f, 0.1f}, {0.4f, 0.1f, 0.06f},
                                                 {0.6f, 0.08f, 0.12f}, {0.5f, 0.05f, 0.25f}}) {
                cases.push_back({p[0], p[1], p[2], loose, kind == 1, kind == 2, kind == 3});
            }
        }
    }
    const auto boxShape = [](float x, float y, float z, bool hull) {
        if (!hull) return cphysShapeBox(x, y, z);
        std::vector<float> corners;
        for (int i = 0; i < 8; ++i) corners.insert(corners.end(), {i & 1 ? x : -x, i & 2 ? y : -y, i & 4 ? z : -z});
        return cphysShapeMesh(corners.data(), 8, nullptr, 0, 1, 1, 1, 1);
    };
    constexpr double kG = 9.81, kHalfWidth = 0.2, kVisible = 0.01;
    for (const Case c : cases) {
        const double hl = c.halfLength, ht = c.halfThick, d = c.past;
        // The edge's height: the prism's faces slope 15 degrees from its top corner, and the
        // plank slopes less, clear of them.
        const double height = c.prism ? 0.1 : 0.2;
        const double reach = hl + d;  // from the edge to the far end, along the plank's underside
        const double slope = std::asin(height / reach);
        // Over its mass: its inertia about its centre, and about each support.
        const double inertia = (hl * hl + ht * ht) / 3, aboutP = inertia + d * d + ht * ht, aboutE = inertia + hl * hl + ht * ht;
        const double across = std::max(inertia + ht * ht - hl * d, 0.0);  // I + (c - P).(c - E)
        const double keep = across * across / (aboutP * aboutE);
        // Its centre's reach past each support, level, lying on both.
        const double armP = d * std::cos(slope) + ht * std::sin(slope), armE = hl * std::cos(slope) - ht * std::sin(slope);
        const double far = std::sqrt(hl * hl + ht * ht + kHalfWidth * kHalfWidth);
        for (unsigned seed = 0; seed < 12; ++seed) {
            SCOPED_TRACE(testing::Message() << "plank " << hl << " x " << ht << (c.hullPlank ? " (a hull)" : "") << ", its centre " << d
                                            << " past the edge of a " << (c.loose ? "loose" : "static") << (c.prism ? " prism" : c.hullBox ? " hull box" : " box")
                                            << ", seed " << seed);
            freshWorld(seed);
            addGround(1);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            const double tip = (0.5 + 4.5 * double(unit(rng))) * M_PI / 180;
            const btQuaternion turn(btVector3(0, 1, 0), float(2 * M_PI) * unit(rng));
            const uint32_t plankShape = boxShape(float(hl), float(ht), float(kHalfWidth), c.hullPlank);
            const float plankMass = float(8 * hl * ht * kHalfWidth * 1000);
            // The edge along z: the box's at x = 0.3 in its frame, or the prism's top corner over its axis.
            const btVector3 edge(c.prism ? 0 : 0.3f, float(height), 0);
            if (c.prism) {
                // Its axis along z, turned so a corner points up (its corners lie at 15 + 30 k degrees).
                constexpr float kRadius = 0.15f;
                const btQuaternion q = turn * btQuaternion(btVector3(0, 0, 1), float(M_PI / 12)) * btQuaternion(btVector3(1, 0, 0), float(M_PI / 2));
                const float pose[10] = {0, float(height) - kRadius, 0, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                cphysBodyCreate(2, prismShape(kRadius, 0.5f), CPHYS_STATIC, 0, 0, 0, 1, pose);
            } else {
                const float pose[10] = {0, float(height / 2), 0, turn.x(), turn.y(), turn.z(), turn.w(), 1, 1, 1};
                cphysBodyCreate(2, boxShape(0.3f, float(height / 2), 0.5f, c.hullBox), c.loose ? CPHYS_DYNAMIC : CPHYS_STATIC,
                                c.loose ? 40 * plankMass : 0, 0, 0, 1, pose);
            }
            // Lying on the edge and on the ground, turned up about the edge by `tip`.
            const auto centreAt = [&](double angle) {
                const btVector3 along(float(std::cos(angle)), float(-std::sin(angle)), 0), up(float(std::sin(angle)), float(std::cos(angle)), 0);
                return edge + along * float(d) + up * float(ht);
            };
            const double restY = centreAt(slope).y(), tipped = centreAt(slope - tip).y() - restY;
            const btQuaternion q = turn * btQuaternion(btVector3(0, 0, 1), float(tip - slope));
            const btVector3 at = quatRotate(turn, centreAt(slope - tip));
            const float pose[10] = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t plank = cphysBodyCreate(3, plankShape, CPHYS_DYNAMIC, plankMass, 0, 0, 1, pose);

            // When it moves faster than a player sees last, for a rigid plank: its fall about the
            // edge (its centre's reach past the edge least at one end of it), then its swings.
            const double armLeast = std::min(d * std::cos(slope - tip) + ht * std::sin(slope - tip), armP);
            double lasts = std::sqrt(2 * tip * aboutP / (kG * armLeast));
            double turnRate = std::sqrt(2 * kG * tipped / aboutP);
            for (bool onEnd = true; turnRate * (std::sqrt(onEnd ? aboutE - inertia : aboutP - inertia) + far) > kVisible; onEnd = !onEnd) {
                turnRate *= across / (onEnd ? aboutE : aboutP);
                lasts += 2 * turnRate * (onEnd ? aboutE / armE : aboutP / armP) / kG;
            }

            const auto above = [&] { return double(positionOf(plank).y()) - restY; };
            std::vector<double> tops;
            double peak = 0;
            bool landed = false;
            int lastSeen = 0;
            for (int step = 1; step <= 180; ++step) {
                runSteps(1);
                float v[3], w[3];
                cphysBodyGetLinearVelocity(plank, v);
                cphysBodyGetAngularVelocity(plank, w);
                if (std::hypot(v[0], v[1], v[2]) + std::hypot(w[0], w[1], w[2]) * far > kVisible) lastSeen = step;
                const double y = above();
                if (!landed) {
                    landed = y < 0.25 * tipped;
                    continue;
                }
                peak = std::max(peak, y);
                if (peak > 1e-5 && y < 0.25 * peak) {
                    tops.push_back(peak);
                    peak = 0;
                }
            }
            ASSERT_TRUE(landed);
            double before = tipped;
            for (size_t k = 0; k < tops.size(); ++k) {
                EXPECT_LE(tops[k], keep * before + 1e-5) << "swing " << k << " (the law keeps " << keep << ")";
                before = tops[k];
            }
            EXPECT_LE(lastSeen * phys::kFixedDt, lasts + 2 * phys::kFixedDt) << "a rigid plank: " << lasts << " s";
            EXPECT_LT(std::abs(above()), 1e-3) << "it lies on the edge and the ground";
        }
    }
}

TEST_F(SoftStepTest, ABallSpinningOnTheGroundStopsAsItsPatchsFrictionStopsIt) {
    // A ball (r 0.25 m, 1 kg, friction 0.6 on ground of 0.6) spinning about the vertical, kept awake.
    // Its one point's friction rows hold nothing against that turn; the patch's friction, spread
    // over a disc of radius a, brakes it by 2/3 mu a m g against I = 2/5 m r^2, with the world's
    // damping of 5 % a second: w(t) = (w0 + b / c) e^-ct - b / c. Without it the ball spun on.
    constexpr double kRadius = 0.25, kMu = 0.6, kDampingRate = 0.05;
    const double brake = 2.0 / 3.0 * kMu * double(phys::SoftStep::kPatchRadius) * 9.81 / (0.4 * kRadius * kRadius);
    for (const double w0 : {1.0, 3.0}) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE(testing::Message() << w0 << " rad/s, seed " << seed);
            freshWorld(seed);
            cphysBodySetFriction(addGround(1), float(kMu));
            const uint32_t ball = cphysBodyCreate(2, cphysShapeSphere(float(kRadius)), CPHYS_DYNAMIC, 1, 0, 0, 1, poseAt(0, float(kRadius), 0).data());
            cphysBodySetFriction(ball, float(kMu));
            phys::findBody(ball)->rb->setActivationState(DISABLE_DEACTIVATION);
            runSteps(10);  // settled on its point
            cphysBodySetAngularVelocity(ball, 0, float(w0), 0);
            const auto spin = [&] { return double(phys::findBody(ball)->rb->getAngularVelocity().y()); };
            const double k = brake / kDampingRate;
            const double stops = std::log((w0 + k) / k) / kDampingRate;
            runSteps(30);
            const double half = 0.5;
            EXPECT_NEAR(spin(), (w0 + k) * std::exp(-kDampingRate * half) - k, 0.05 * w0) << "at 0.5 s";
            runSteps(int(std::ceil((stops - half) * 60)) + 30);
            EXPECT_LT(std::fabs(spin()), 0.01) << "0.5 s after it should have stopped at " << stops << " s";
            EXPECT_LT((positionOf(ball) - btVector3(0, btScalar(kRadius), 0)).length(), 0.002);
        }
    }
}

TEST_F(SoftStepTest, AStackWhoseSupportGoesFalls) {
    // Five boxes asleep on one another; the bottom one or the middle one removed: what stood on it
    // falls at least 0.4 m within two seconds. Sleepers woken with their island keep the speed they
    // slept at, and the springs under them still push as they let out: the boxes above slept again
    // in mid-air after two steps of falling.
    for (const int removed : {0, 2}) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE(testing::Message() << "box " << removed << " removed, seed " << seed);
            freshWorld(seed);
            addGround(1);
            const std::vector<uint32_t> boxes = column(5);
            ASSERT_TRUE(sleepsWithin(boxes[4], 600)) << "the stack sleeps first";
            const float before = positionOf(boxes[4]).y();
            cphysBodyRemove(boxes[size_t(removed)]);
            runSteps(120);
            EXPECT_LE(positionOf(boxes[4]).y(), before - 0.4f);
        }
    }
}

TEST_F(SoftStepTest, ACarHeldByItsBrakesStaysWhereItStands) {
    // A car on flat ground and on ramps of 10 and 20 degrees, its brakes well above the torque that
    // holds it and kept awake by its brake input every step: once its springs settle it moves
    // nowhere along the ground and, on average, not into its springs either, under either solver.
    // The wheels' impulses handed to the chassis at once, ahead of the substeps' gravity, moved it
    // (6/16) g dt^2 a step against the speed it kept: the held cars crept down the ramps at
    // (6/16) g sin(angle) dt a step and every car kept 6 cm/s into its springs.
    const std::vector<float> blob = carBlob();
    const std::vector<float> braked = {0, 0, 1, 0, 0, 3000, 3000, 3000, 3000};
    for (const phys::SolverKind kind : {phys::SolverKind::SoftStep, phys::SolverKind::Impulses}) {
        for (const float deg : {0.0f, 10.0f, 20.0f}) {
            SCOPED_TRACE(testing::Message() << (kind == phys::SolverKind::SoftStep ? "soft step, " : "impulses, ") << deg
                                            << " degrees");
            phys::setSolverKind(kind);
            freshWorld(0);
            const float angle = deg * float(M_PI) / 180, sin = std::sin(angle / 2), cos = std::cos(angle / 2);
            const float ramp[10] = {0, -1, 0, -sin, 0, 0, cos, 1, 1, 1};
            cphysBodyCreate(1, cphysShapeBox(30, 1, 60), CPHYS_STATIC, 0, 0, 0, 1, ramp);
            const float pose[10] = {0, 1, 0, -sin, 0, 0, cos, 1, 1, 1};
            const uint32_t car = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), pose);
            ASSERT_NE(car, 0u);
            const btRigidBody& chassis = *phys::findBody(cphysVehicleBodyId(car))->rb;
            const btVector3 normal(0, std::cos(angle), -std::sin(angle));
            auto hold = [&] {
                cphysVehicleSetInput(car, braked.data(), uint32_t(braked.size()));
                runSteps(1);
            };
            for (int i = 0; i < 120; ++i) hold();
            const btVector3 from = chassis.getCenterOfMassPosition();
            double into = 0;
            constexpr int kSteps = 120;
            for (int i = 0; i < kSteps; ++i) {
                hold();
                into += chassis.getLinearVelocity().dot(normal) / kSteps;
            }
            ASSERT_TRUE(chassis.isActive());
            const btVector3 moved = chassis.getCenterOfMassPosition() - from;
            EXPECT_LT((moved - normal * moved.dot(normal)).length(), 0.002f);
            EXPECT_LT(std::fabs(into), 0.005);
        }
    }
}

TEST_F(SoftStepTest, ABoxSlidingToAStopNeverComesBack) {
    // A crate set sliding (0.3-2 m/s, any heading, turned any way about the vertical) on the
    // ground or on a broad crate lying on it, mu 0.6: friction stops it after v^2 / (2 mu g) and
    // holds it there. Where it stands (the middle of its bottom face: its lean as it brakes and
    // straightens turns it about there) comes back at most by what its friction springs give at
    // friction's limit, mu g / omega^2 at the solver's softer rate (60 Hz), once it has stopped;
    // more is work friction did on it, or a creep (watched for 3 s after it stops).
    const double mu = 0.6, omega = 2 * M_PI * 60, give = mu * 9.81 / (omega * omega);
    for (const bool onCrate : {false, true}) {
        for (unsigned seed = 0; seed < kSeeds; ++seed) {
            SCOPED_TRACE(testing::Message() << (onCrate ? "on a crate" : "on the ground") << ", seed " << seed);
            freshWorld(seed);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            cphysBodySetFriction(addGround(1), float(mu));
            btScalar floor = 0;
            uint32_t slab = 0;
            if (onCrate) {
                slab = cphysBodyCreate(2, cphysShapeBox(3, 0.25f, 3), CPHYS_DYNAMIC, 0, 0, 0, 1, poseAt(0, 0.25f, 0).data());
                cphysBodySetFriction(slab, float(mu));
                floor = 0.5f;
            }
            const btQuaternion yaw(btVector3(0, 1, 0), unit(rng) * btScalar(M_PI));
            const uint32_t box = crate(3, btVector3(0, floor + kHalf, 0), yaw, 0, float(mu));
            btRigidBody& rb = *phys::findBody(box)->rb;
            rb.setActivationState(DISABLE_DEACTIVATION);
            runSteps(30);  // settled on its springs
            const btScalar heading = unit(rng) * btScalar(2 * M_PI);
            const btVector3 along(btCos(heading), 0, btSin(heading));
            const btScalar speed = 0.3f + 1.7f * unit(rng);
            rb.setLinearVelocity(along * speed);
            const auto stands = [&] { return double((rb.getWorldTransform()(btVector3(0, -kHalf, 0)) - (slab ? positionOf(slab) : btVector3(0, 0, 0))).dot(along)); };
            const double start = stands();
            double farthest = 0, back = 0;
            for (int step = 0; step < int(speed / (mu * 9.81) * 60) + 180; ++step) {
                runSteps(1);
                const double went = stands() - start;
                farthest = std::max(farthest, went);
                back = std::max(back, farthest - went);
            }
            EXPECT_LT(back, give) << "it slid " << farthest << " m";
        }
    }
}

TEST_F(SoftStepTest, AWokenColumnKeepsItsWeightWhereBulletRenewsItsPoints) {
    // A column of eight boxes asleep, then woken, one of its contacts with some or all of its
    // points found anew as Bullet leaves a point it adds in place of one (no impulses, no slip,
    // first seen this step). The new points take the push the contact carried and the kept ones
    // no longer do, laid so that it bears where it bore, so the column keeps its weight: its
    // centre of mass moves up or down no faster than the proving ground's 1 cm/s at rest. From
    // none, it sank and sprang back at up to 25 mm/s; shared evenly among three renewed points,
    // the push moved off where it bore and the column rocked at 15 mm/s.
    for (const int contact : {1, 2, 3}) {
        for (const int renewed : {1, 2, 3, 4}) {
            for (unsigned seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE(testing::Message() << renewed << " points renewed under box " << contact << ", seed " << seed);
                freshWorld(seed);
                addGround(1);
                const std::vector<uint32_t> boxes = column(8);
                ASSERT_TRUE(sleepsWithin(boxes[7], 600)) << "the column sleeps first";
                for (const uint32_t b : boxes) phys::findBody(b)->rb->activate(true);
                const btCollisionObject* lower = phys::findBody(boxes[size_t(contact - 1)])->rb.get();
                const btCollisionObject* upper = phys::findBody(boxes[size_t(contact)])->rb.get();
                btDispatcher& dispatcher = *phys::world()->world.getDispatcher();
                int found = 0;
                for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
                    btPersistentManifold& manifold = *dispatcher.getManifoldByIndexInternal(m);
                    const bool pair = (manifold.getBody0() == lower && manifold.getBody1() == upper) ||
                                      (manifold.getBody0() == upper && manifold.getBody1() == lower);
                    for (int k = 0; pair && k < std::min(renewed, manifold.getNumContacts()); ++k, ++found) {
                        btManifoldPoint& p = manifold.getContactPoint(k);
                        p.m_appliedImpulse = p.m_appliedImpulseLateral1 = p.m_appliedImpulseLateral2 = p.m_prevRHS = 0;
                        p.m_lifeTime = 0;
                    }
                }
                ASSERT_EQ(found, renewed);
                float fastest = 0;
                for (int i = 0; i < 30; ++i) {
                    runSteps(1);
                    float v[3], mean = 0;
                    for (const uint32_t b : boxes) cphysBodyGetLinearVelocity(b, v), mean += v[1] / float(boxes.size());
                    fastest = std::max(fastest, std::fabs(mean));
                }
                EXPECT_LT(fastest, 0.01f);
            }
        }
    }
}

TEST_F(SoftStepTest, ACrateTurnedOnAnotherKeepsThePointsOfItsPatch) {
    // A crate standing turned about the vertical and off centre on another: the faces meet in a
    // patch of up to eight corners, of which the pair's test reports four. Held awake, the crates
    // lie still, so once they have settled a point the manifold holds where it held one the step
    // before is that point, not one found anew. Where the patch had more corners than the manifold
    // keeps, the manifold threw out a corner the test reported to keep one it no longer did, and
    // took it in again as new at every step: each time without its push's place or where its
    // friction began to stick, a tall column of such crates swayed in a circle for seconds.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> turn(-0.4f, 0.4f), off(-0.08f, 0.08f);
    for (unsigned seed = 0; seed < 40; ++seed) {
        const float yaw = turn(rng), dx = off(rng), dz = off(rng);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", turned " << yaw << " rad, off by " << dx << ", " << dz << " m");
        freshWorld(seed);
        addGround(1);
        const uint32_t lower = crate(2, btVector3(0, kHalf, 0), btQuaternion::getIdentity(), 0, 0.6f);
        const uint32_t upper = crate(3, btVector3(dx, 3 * kHalf, dz), btQuaternion(btVector3(0, 1, 0), yaw), 0, 0.6f);
        const btCollisionObject* a = phys::findBody(lower)->rb.get();
        const btCollisionObject* b = phys::findBody(upper)->rb.get();
        for (const uint32_t c : {lower, upper}) phys::findBody(c)->rb->setActivationState(DISABLE_DEACTIVATION);
        constexpr int kSettle = 30;  // steps for the crates placed touching to find their points
        constexpr btScalar kSamePlace = 0.001f;  // m
        std::vector<btVector3> before;  // where the manifold held points the step before
        int renewedInPlace = 0;
        for (int step = 0; step < kSettle + 60; ++step) {
            runSteps(1);
            std::vector<btVector3> now;
            btDispatcher& dispatcher = *phys::world()->world.getDispatcher();
            for (int m = 0; m < dispatcher.getNumManifolds(); ++m) {
                const btPersistentManifold& manifold = *dispatcher.getManifoldByIndexInternal(m);
                if (!((manifold.getBody0() == a && manifold.getBody1() == b) || (manifold.getBody0() == b && manifold.getBody1() == a))) continue;
                for (int k = 0; k < manifold.getNumContacts(); ++k) {
                    const btManifoldPoint& p = manifold.getContactPoint(k);
                    now.push_back(p.m_positionWorldOnB);
                    const bool held = std::any_of(before.begin(), before.end(), [&](const btVector3& q) { return q.distance(p.m_positionWorldOnB) < kSamePlace; });
                    renewedInPlace += step >= kSettle && held && p.getLifeTime() <= 1;
                }
            }
            before = now;
        }
        EXPECT_EQ(renewedInPlace, 0);
    }
}

TEST_F(SoftStepTest, ACarDroppedFlatComesDownOnItsBumpStops) {
    // Dropped flat from 3 m onto flat ground, a car's chassis comes down on its bump stops (the
    // wheels' attachment 0.1 m below its origin, the stops at 0.4 of the 0.3 m travel, the radius
    // 0.35 m) and no further, under either solver. The stops' impulses spread over the step as the
    // springs' are caught the car 47 mm past them.
    const std::vector<float> blob = carBlob();
    const float stop = -kWheelY + 0.4f * 0.3f + kWheelRadius;
    for (const phys::SolverKind kind : {phys::SolverKind::SoftStep, phys::SolverKind::Impulses}) {
        SCOPED_TRACE(kind == phys::SolverKind::SoftStep ? "soft step" : "impulses");
        phys::setSolverKind(kind);
        freshWorld(0);
        addGround(1);
        const uint32_t car = cphysVehicleCreate(2, carChassis(), blob.data(), uint32_t(blob.size()), poseAt(0, 3.9f, 0).data());
        ASSERT_NE(car, 0u);
        const phys::Body& chassis = *phys::findBody(cphysVehicleBodyId(car));
        float lowest = 1e9f;
        for (int i = 0; i < 90; ++i) {
            runSteps(1);
            lowest = std::min(lowest, float(phys::bodyOrigin(chassis).y()));
        }
        EXPECT_GE(lowest, stop - 0.002f);
        EXPECT_LT(lowest, stop + 0.05f);  // it came down to them
    }
}

TEST_F(SoftStepTest, ABodyPushedOutOfAnOverlapLeavesWithNoSpeedItDidNotTravel) {
    // A kinematic board placed 0.3 m into the side of a 10 kg crate resting on the ground pushes it
    // out sideways; the crate leaves no faster than a body nothing struck may (3 g dt + 0.2 m/s),
    // and stands where it was pushed to. Friction drawn from the push-out (which the solve takes
    // back) held the crate up as it was pushed while the speed it kept fell freely: it left at
    // 0.87 m/s, falling.
    for (unsigned seed = 0; seed < 3; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        addGround(1);
        const uint32_t board = cphysBodyCreate(2, cphysShapeBox(2, 0.4f, 0.1f), CPHYS_KINEMATIC, 0, 0, 0, 1, poseAt(-2, 0.5f, 0).data());
        const uint32_t crate = cphysBodyCreate(3, cphysShapeBox(0.4f, 0.4f, 0.4f), CPHYS_DYNAMIC, 10, 0, 0, 1, poseAt(1.5f, 0.4f, 0).data());
        runSteps(30);
        cphysBodySetPosition(board, 1.5f - 0.4f - 2 + 0.3f, 0.5f, 0);
        const float fastest = fastestOver(crate, 60);
        EXPECT_LT(fastest, 3 * 9.81f / 60 + 0.2f);
        EXPECT_GT(positionOf(crate).x(), 1.5f + 0.29f) << "pushed out";
        EXPECT_NEAR(positionOf(crate).y(), 0.4f, 0.005f) << "standing on the ground";
    }
}

TEST_F(SoftStepTest, ALoadOnACratePushedOutOfTheGroundLeavesWithNoSpeedItDidNotTravel) {
    // A 10 kg crate sunk 1 or 2 cm into the ground with a 1,200 kg box resting on it (the pair
    // stands in the layered pass, the load held on the crate as on the ground), set off the middle
    // and turned about the vertical as `seed` draws. The ground's spring pushes the crate out and
    // the load with it, moving them: the load leaves no faster than a body nothing struck may
    // (3 g dt + 0.2 m/s), and both come to stand on the ground. The layered pass held the load on
    // the crate at the crate's push-out speed and the relaxations took it back from the crate
    // alone: the load leapt off at 0.7-1.1 m/s from 2 cm, a car's chassis off the crates it had
    // landed on at 1.3 m/s.
    for (const float sunk : {0.01f, 0.02f}) {
        for (unsigned seed = 0; seed < 8; ++seed) {
            SCOPED_TRACE(testing::Message() << "sunk " << sunk << " m, seed " << seed);
            freshWorld(seed);
            addGround(1);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            const uint32_t lower = cphysBodyCreate(2, cphysShapeBox(0.2f, 0.2f, 0.2f), CPHYS_DYNAMIC, 10, 0, 0, 1, poseAt(0, 0.2f - sunk, 0).data());
            const btQuaternion q(btVector3(0, 1, 0), float(M_PI) * unit(rng));
            const float pose[10] = {0.1f * unit(rng) - 0.05f, 0.4f - sunk + 0.15f, 0.1f * unit(rng) - 0.05f, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t load = cphysBodyCreate(3, cphysShapeBox(0.5f, 0.15f, 0.5f), CPHYS_DYNAMIC, 1200, 0, 0, 1, pose);
            EXPECT_LT(fastestOver(load, 60), 3 * 9.81f / 60 + 0.2f);
            EXPECT_NEAR(positionOf(lower).y(), 0.2f, 0.01f) << "the crate on the ground";
            EXPECT_NEAR(positionOf(load).y(), 0.55f, 0.01f) << "the load on the crate";
        }
    }
}

TEST_F(SoftStepTest, RoundedBodiesLandingFastSinkNoDeeperThanASubstepsTravel) {
    // A capsule, a ball and a cylinder (2 kg), lying or upright, turned about the vertical, their
    // lowest point 0 to a step's travel over a static ground box, falling onto it at 3 to 15 m/s.
    // The solver closes a gap its points show within the substep it closes in, so a body sinks into
    // the ground by at most what it covers in one substep (v dt / 4); nothing pushes it but its
    // weight and the ground, which has no restitution, so its kinetic and potential energy never
    // rise above the least they have been by more than the weight's work over half a millimetre.
    // A capsule's or ball's first point, found only within the manifold's breaking threshold (2-5
    // mm), lay up to 0.2 m deep and the springs gave back up to 3 J; a cylinder's cap, its rim
    // points matched to one another within the threshold widened to the step's travel, landed on
    // one or two of them, tipped and gave back 0.09 J.
    struct Shape {
        const char* name;
        uint32_t (*make)();
        float lying, upright;  // the centre's height over the ground's surface, resting
    };
    const Shape shapes[] = {
        {"capsule", [] { return cphysShapeCapsule(0.2f, 0.055f); }, 0.055f, 0.255f},
        {"ball", [] { return cphysShapeSphere(0.1f); }, 0.1f, 0.1f},
        {"cylinder", [] { return cphysShapeCylinder(0.2f, 0.06f); }, 0.06f, 0.2f},
    };
    constexpr double kMass = 2, kGain = kMass * 9.81 * 0.0005;
    for (const Shape& shape : shapes) {
        for (const bool lying : {true, false}) {
            for (unsigned seed = 0; seed < 12; ++seed) {
                freshWorld(seed);
                const uint32_t ground = addGround(1);
                std::mt19937 rng(seed);
                std::uniform_real_distribution<float> unit(0, 1);
                const float speed = 3 + 12 * unit(rng), heading = float(M_PI) * unit(rng);
                SCOPED_TRACE(testing::Message() << shape.name << (lying ? " lying" : " upright") << " at " << speed << " m/s, seed " << seed);
                const btQuaternion q = btQuaternion(btVector3(0, 1, 0), heading) *
                                       (lying ? btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI) : btQuaternion::getIdentity());
                const float over = speed * phys::kFixedDt * unit(rng);
                const float pose[10] = {0, (lying ? shape.lying : shape.upright) + over, 0, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t body = cphysBodyCreate(2, shape.make(), CPHYS_DYNAMIC, float(kMass), 0, 0, 1, pose);
                cphysBodySetLinearVelocity(body, 0, -speed, 0);
                const btRigidBody& rb = *phys::findBody(body)->rb;
                const auto energy = [&] { return energyOf(rb, kMass, double(positionOf(body).y())); };
                double least = energy(), gained = 0;
                float deepest = BT_LARGE_FLOAT;
                for (int step = 0; step < 60; ++step) {
                    runSteps(1);
                    deepest = std::min(deepest, gapBetween(body, ground));
                    const double e = energy();
                    gained = std::max(gained, e - least);
                    least = std::min(least, e);
                }
                EXPECT_LT(deepest, 0.01f) << "it came down to the ground";
                EXPECT_GT(deepest, -speed * phys::kFixedDt / phys::SoftStep::kSubsteps);
                EXPECT_LT(gained, kGain);
            }
        }
    }
}

TEST_F(SoftStepTest, ARimOrCornerLandingOnALyingCylinderSinksNoDeeperThanASubstepsTravel) {
    // A cylinder tilted 15 to 75 degrees from upright, coming down rim first, or a cube turned every
    // way, coming down on a corner or an edge (the 300 mixed bodies' 0.25 m shapes, 1 kg), falls at
    // 1 to 3 m/s onto a static cylinder lying on its side, anywhere along it and across its top,
    // starting within a step's travel of it. The solver closes a gap its points show within the
    // substep it closes in, so over the half second it lands, tips and slides off, the bodies' own
    // surfaces, rims and corners sharp, overlap by at most what its fastest point (|v| + |w| r, r
    // its corners' reach) covers in one substep at the fastest it moved yet. Found only once the
    // shapes Bullet rounds by their margin touched, a rim sank up to 23 mm and a corner up to 38 mm;
    // an edge or a side turning down along the lying cylinder about the point it landed on, found
    // at its far end only once that lay deepest, sank 10-13 mm.
    constexpr float kSize = 0.25f;
    const btCylinderShape cylinder(btVector3(kSize, kSize, kSize));
    const btBoxShape cube(btVector3(kSize, kSize, kSize));
    btConvexHullShape sharpCylinder, sharpCube;
    sharpSurface(&cylinder, sharpCylinder);
    sharpSurface(&cube, sharpCube);
    const btTransform lying(btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI), btVector3(0, 1, 0));
    const btQuaternion q0 = lying.getRotation();
    const float lyingPose[10] = {0, 1, 0, q0.x(), q0.y(), q0.z(), q0.w(), 1, 1, 1};
    for (const bool rim : {true, false}) {
        const btConvexHullShape& sharp = rim ? sharpCylinder : sharpCube;
        const float reach = rim ? std::hypot(kSize, kSize) : std::sqrt(3.0f) * kSize;
        for (unsigned seed = 0; seed < 32; ++seed) {
            freshWorld(seed);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            std::normal_distribution<float> draw(0, 1);
            const float speed = 1 + 2 * unit(rng), heading = float(2 * M_PI) * unit(rng);
            const btQuaternion q = rim ? btQuaternion(btVector3(std::cos(heading), 0, std::sin(heading)), float(M_PI) * (15 + 60 * unit(rng)) / 180)
                                       : btQuaternion(draw(rng), draw(rng), draw(rng), draw(rng)).normalized();
            const float along = 0.8f * kSize * (2 * unit(rng) - 1), across = 0.6f * kSize * (2 * unit(rng) - 1);
            const float over = speed * phys::kFixedDt * unit(rng);
            SCOPED_TRACE(testing::Message() << (rim ? "cylinder" : "cube") << " at " << speed << " m/s, " << along << " m along, " << across
                                            << " m across, seed " << seed);
            // Lowered until its own surface lies `over` above the lying cylinder's.
            btTransform start(q, btVector3(along, 2, across));
            for (int i = 0; i < 8; ++i) start.getOrigin() -= btVector3(0, gapBetween(&sharp, start, &sharpCylinder, lying) - over, 0);
            const btVector3 at = start.getOrigin();
            const uint32_t still = cphysBodyCreate(1, cphysShapeCylinder(kSize, kSize), CPHYS_STATIC, 0, 0, 0, 1, lyingPose);
            const float pose[10] = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t body = cphysBodyCreate(2, rim ? cphysShapeCylinder(kSize, kSize) : cphysShapeBox(kSize, kSize, kSize),
                                                  CPHYS_DYNAMIC, 1, 0, 0, 1, pose);
            cphysBodySetLinearVelocity(body, 0, -speed, 0);
            const btRigidBody& rb = *phys::findBody(body)->rb;
            const btRigidBody& under = *phys::findBody(still)->rb;
            float deepest = BT_LARGE_FLOAT, past = -BT_LARGE_FLOAT, fastest = speed;
            for (int step = 0; step < 30; ++step) {
                runSteps(1);
                const float gap = gapBetween(&sharp, rb.getWorldTransform(), &sharpCylinder, under.getWorldTransform());
                deepest = std::min(deepest, gap);
                past = std::max(past, -gap - fastest * phys::kFixedDt / phys::SoftStep::kSubsteps);
                fastest = std::max(fastest, rb.getLinearVelocity().length() + rb.getAngularVelocity().length() * reach);
            }
            EXPECT_LT(deepest, 0.005f) << "it came down onto the lying cylinder";
            EXPECT_LE(past, 0) << "deepest " << deepest << " m";
        }
    }
}

TEST_F(SoftStepTest, ALoadOnALighterCrateShowsNoSpeedItDoesNotMoveAt) {
    // A load on a crate at least twice lighter on the ground (the pair stands in the layered pass),
    // set off the middle and turned about the vertical as `seed` draws, kept awake. A step's end
    // speed is what the next step begins from, what the sleep rule and the islands read: a body
    // that kept it would travel at it. So once settled, over a second, the load's mean speed
    // (|v| + |w| r, r its farthest corner) exceeds the fastest its corners travel in a step by no
    // more than a tenth of what the sleep window lets a body move (0.1 m in half a second, so
    // 2 mm/s). The relaxations left the load tipping or sinking on points the layered pass could
    // not pull back, which it took back before each move: it showed 1-4 cm/s while its fastest
    // step took it at 4-6 mm/s.
    struct Case {
        float crate, load;  // masses
    };
    for (const Case c : {Case{10, 1200}, Case{100, 400}, Case{1, 1000}}) {
        for (unsigned seed = 0; seed < 6; ++seed) {
            SCOPED_TRACE(testing::Message() << c.load << " kg on " << c.crate << " kg, seed " << seed);
            freshWorld(seed);
            addGround(1);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> unit(0, 1);
            const btQuaternion qc(btVector3(0, 1, 0), float(M_PI) * unit(rng));
            const float under[10] = {0, 0.2f, 0, qc.x(), qc.y(), qc.z(), qc.w(), 1, 1, 1};
            const uint32_t crate = cphysBodyCreate(2, cphysShapeBox(0.2f, 0.2f, 0.2f), CPHYS_DYNAMIC, c.crate, 0, 0, 1, under);
            const btQuaternion q(btVector3(0, 1, 0), float(M_PI) * unit(rng));
            const float over[10] = {0.1f * unit(rng) - 0.05f, 0.4f + 0.15f, 0.1f * unit(rng) - 0.05f, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t load = cphysBodyCreate(3, cphysShapeBox(0.5f, 0.15f, 0.5f), CPHYS_DYNAMIC, c.load, 0, 0, 1, over);
            const float r = std::sqrt(2 * 0.5f * 0.5f + 0.15f * 0.15f);
            for (const uint32_t b : {crate, load}) phys::findBody(b)->rb->setActivationState(DISABLE_DEACTIVATION);
            runSteps(120);
            const btRigidBody& rb = *phys::findBody(load)->rb;
            double shown = 0, fastest = 0;
            btTransform last = rb.getWorldTransform();
            for (int step = 0; step < 60; ++step) {
                runSteps(1);
                shown += double(rb.getLinearVelocity().length() + rb.getAngularVelocity().length() * r) / 60;
                const btTransform& now = rb.getWorldTransform();
                // The turn's angle from its axis part (the cosine's rounding alone is a milliradian).
                const btQuaternion turn = now.getRotation() * last.getRotation().inverse();
                const float angle = 2 * std::asin(std::min(1.0f, btVector3(turn.x(), turn.y(), turn.z()).length()));
                fastest = std::max(fastest, double((now.getOrigin() - last.getOrigin()).length() + angle * r) * 60);
                last = now;
            }
            EXPECT_LT(shown, fastest + 0.002);
        }
    }
}

TEST(SoftStepRounding, RoundsEveryFloatAsTheLibraryDoes) {
    // Every float of both signs in binades where halves lie (a half to 8, 512 to 4,096), in those
    // around 2^23 (where a float's fraction is a half at most, and past which the library rounds),
    // and a few more.
    const auto binades = [](int from, int to) {
        for (int e = from; e < to; ++e) {
            const uint32_t first = uint32_t(e + 127) << 23;
            for (uint32_t bits = first; bits < first + (1u << 23); ++bits) {
                for (uint32_t sign : {0u, 0x80000000u}) {
                    float x;
                    const uint32_t b = bits | sign;
                    std::memcpy(&x, &b, sizeof x);
                    if (phys::SoftStep::roundToLong(x) != std::lround(x)) {
                        ADD_FAILURE() << "rounds " << x << " to " << phys::SoftStep::roundToLong(x) << ", not " << std::lround(x);
                        return;
                    }
                }
            }
        }
    };
    binades(-1, 3);
    binades(9, 12);
    binades(21, 25);
    for (float x : {0.0f, -0.0f, 1e-30f, -0.49999997f, 1e12f, -1e12f})
        EXPECT_EQ(phys::SoftStep::roundToLong(x), std::lround(x)) << x;
}

TEST_F(SoftStepTest, ASwayingColumnOfTurnedCratesLosesItsSway) {
    // Ten 0.5 m crates (1 kg, friction 0.6) stacked face on face, each off centre by up to 3 cm and
    // turned by up to 0.08 rad about the vertical, kept awake, settled, then swayed as a rigid
    // column tipping about its foot. Nothing drives the column, so its energy (motion and height)
    // never rises by more than its springs can give back: at rest a contact carrying n crates holds
    // (n m g)^2 / (2 m omega^2) at the springs' 60 Hz. Its sway is lost as damped springs lose a
    // slow mode: springs of rate omega damped at zeta damp a mode of omega_s in proportion to their
    // stiffness, taking 2 zeta omega_s^2 / omega of its energy a second (against the ground, at
    // twice the rate, half that: the bound), and the world's damping c more; and what is left falls
    // on at that rate to the end, down to every crate at 1 mm/s. Where the patch of two crates has
    // more corners than the manifold keeps, a point swapped for another and found anew every few
    // steps kicked the column (1-2 mm/s up) and kept it swaying for good.
    constexpr int kCrates = 10;
    constexpr double kMass = 1, kG = 9.81, kDampingRate = 0.05, kZeta = 2, kTime = 24;
    const double omega = 2 * M_PI * 60;
    const double still = 0.5 * kCrates * kMass * 1e-3 * 1e-3;  // J: every crate at 1 mm/s
    double springs = 0;
    for (int n = 1; n <= kCrates; ++n) springs += (n * kMass * kG) * (n * kMass * kG) / (2 * kMass * omega * omega);
    for (const float top : {0.05f, 0.1f, 0.2f, 0.4f}) {
        for (unsigned seed = 0; seed < 32; ++seed) {
            SCOPED_TRACE(testing::Message() << "top at " << top << " m/s, seed " << seed);
            freshWorld(seed);
            cphysBodySetFriction(addGround(1), 0.6f);
            std::mt19937 rng(seed + 1);
            std::uniform_real_distribution<float> off(-0.03f, 0.03f), turn(-0.08f, 0.08f);
            std::vector<uint32_t> boxes;
            for (int i = 0; i < kCrates; ++i) {
                const float dx = off(rng), dz = off(rng), yaw = turn(rng);
                const uint32_t b = crate(uint32_t(10 + i), btVector3(dx, kHalf * float(1 + 2 * i), dz),
                                         btQuaternion(btVector3(0, 1, 0), yaw), float(kMass), 0.6f);
                phys::findBody(b)->rb->setActivationState(DISABLE_DEACTIVATION);
                boxes.push_back(b);
            }
            runSteps(60);  // settled on its springs
            const float tall = 2 * kHalf * kCrates;
            for (const uint32_t b : boxes) {
                cphysBodySetLinearVelocity(b, top * positionOf(b).y() / tall, 0, 0);
                cphysBodySetAngularVelocity(b, 0, 0, -top / tall);
            }
            const auto energy = [&](bool height) {
                double e = 0;
                for (const uint32_t b : boxes) e += energyOf(*phys::findBody(b)->rb, kMass, height ? double(positionOf(b).y()) : 0);
                return e;
            };
            const double start = energy(true), motion = energy(false);
            double risen = 0, middle = 0, last = 0;
            // The sway's period, from the top crate's turns along x while it is wide.
            int turns = 0, firstTurn = 0, lastTurn = 0;
            float was = top;
            const int steps = int(kTime * 60);
            for (int step = 1; step <= steps; ++step) {
                runSteps(1);
                risen = std::max(risen, energy(true) - start);
                if (step > steps / 2 - 60 && step <= steps / 2) middle = std::max(middle, energy(false));
                if (step > steps - 60) last = std::max(last, energy(false));
                float v[3];
                cphysBodyGetLinearVelocity(boxes.back(), v);
                if (step <= 240 && (v[0] < 0) != (was < 0) && v[0] != 0) {
                    if (turns++ == 0) firstTurn = step;
                    lastTurn = step;
                    was = v[0];
                }
            }
            EXPECT_LE(risen, springs) << "the column gained energy";
            ASSERT_GE(turns, 3) << "the column did not sway";
            const double sway = 2 * M_PI / (2.0 * double(lastTurn - firstTurn) / 60 / double(turns - 1));
            const double rate = kZeta * sway * sway / omega + kDampingRate;
            EXPECT_LE(last, std::max(still, motion * std::exp(-rate * kTime))) << "still swaying over its last second, at " << sway << " rad/s";
            EXPECT_LE(last, std::max(still, middle * std::exp(-rate * kTime / 2))) << "the sway stopped falling, at " << sway << " rad/s";
        }
    }
}

// A static slab tilted `lean` about z (friction 0.6) and a column of `high` bodies of `shape`, each
// `half` in half height, standing on it a hair apart, turned about the slab's normal as `rng` draws
// (the bottom one by `bottom` where given), kept awake.
std::vector<uint32_t> columnOnSlab(uint32_t shape, float half, int high, float lean, std::mt19937& rng,
                                   std::optional<float> bottom = std::nullopt) {
    const btQuaternion tilt(btVector3(0, 0, 1), -lean);
    const btVector3 up = quatRotate(tilt, btVector3(0, 1, 0));
    const float slab[10] = {-up.x() * 0.1f, -up.y() * 0.1f, -up.z() * 0.1f, tilt.x(), tilt.y(), tilt.z(), tilt.w(), 1, 1, 1};
    cphysBodySetFriction(cphysBodyCreate(1, cphysShapeBox(4, 0.1f, 4), CPHYS_STATIC, 0, 0, 0, 1, slab), 0.6f);
    std::uniform_real_distribution<float> turn(0, float(2 * M_PI));
    std::vector<uint32_t> bodies;
    for (int k = 0; k < high; ++k) {
        const btQuaternion q = tilt * btQuaternion(btVector3(0, 1, 0), k == 0 && bottom ? *bottom : turn(rng));
        const btVector3 at = up * (half * float(2 * k + 1) + 0.0005f * float(k + 1));
        const float pose[10] = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
        bodies.push_back(cphysBodyCreate(uint32_t(10 + k), shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose));
        cphysBodySetFriction(bodies.back(), 0.6f);
        phys::findBody(bodies.back())->rb->setActivationState(DISABLE_DEACTIVATION);
    }
    return bodies;
}

TEST_F(SoftStepTest, ColumnsLeaningWellInsideTheirCapsComeToRest) {
    // Three to five twelve-corner prisms or 0.5 m cubes (1 kg, friction 0.6) standing on each other
    // on a static slab tilted to 0.15-0.45 of the column's tipping angle, each turned about its axis
    // at random, kept awake. The line of the column's weight passes well inside the four corners each
    // face stands on, and friction holds every contact (tan lean < 0.6): nothing feeds motion, so
    // once settled over a second, no point of it moves faster than 1 cm/s over the last second of
    // three more, nor any centre farther than the column sinks into its springs as a whole, about
    // D^2 g / omega^2 for D bodies on springs of 60 Hz.
    const float reach = std::hypot(kHalf, kHalf), omega = float(2 * M_PI * 60);
    for (const bool prisms : {true, false}) {
        // The apothem of the face each body stands on.
        const float apothem = prisms ? kHalf * std::cos(float(M_PI / 12)) : kHalf;
        for (const int high : {3, 4, 5}) {
            const float tips = std::atan(apothem / (kHalf * float(high)));
            for (const float share : {0.15f, 0.3f, 0.45f}) {
                const float lean = share * tips;
                ASSERT_LT(std::tan(lean), 0.6f);
                for (unsigned seed = 0; seed < 8; ++seed) {
                    SCOPED_TRACE(testing::Message() << (prisms ? "prisms " : "cubes ") << high << " high, leaning "
                                                    << lean * 180 / M_PI << " degrees, seed " << seed);
                    freshWorld(seed);
                    const uint32_t shape = prisms ? prismShape() : cphysShapeBox(kHalf, kHalf, kHalf);
                    std::mt19937 rng(seed * 7919 + 11);
                    const std::vector<uint32_t> bodies = columnOnSlab(shape, kHalf, high, lean, rng);
                    runSteps(60);
                    const std::vector<btVector3> settled = positions(bodies);
                    runSteps(120);
                    EXPECT_LT(fastestPointOver(bodies, reach, 60), 0.01f);
                    EXPECT_LT(farthest(bodies, settled), float(high * high) * 9.81f / (omega * omega));
                }
            }
        }
    }
}

TEST_F(SoftStepTest, SmallStacksOfPrismsKeptAwakeComeToRest) {
    // Two or three twelve-corner prisms (0.5 m across, 1 kg, friction 0.6) stacked on the ground,
    // each standing on its cap or lying on a side, one lying across the one under it, placed 0.2 mm
    // apart with a few centimetres' offset and a turn drawn from the seed, all kept awake. Each
    // centre of mass lies well inside what bears it, so the stack stands: from 1 s on no point of
    // any prism moves faster than 1 cm/s, no centre strays 1 mm and the stack's mean height keeps
    // within 0.1 mm. Such columns of a heap rocked at 2-25 cm/s to the end, every point kept.
    const btScalar apothem = kHalf * std::cos(btScalar(M_PI / 12));
    struct Stack {
        const char* name;
        std::vector<bool> lying;  // from the ground up: on a side (else on its cap)
    };
    const Stack stacks[] = {{"two on their caps", {false, false}},
                            {"three on their caps", {false, false, false}},
                            {"two lying across", {true, true}},
                            {"three lying across", {true, true, true}},
                            {"lying across one on its cap", {false, true}},
                            {"two lying across over one on its cap", {false, true, true}},
                            {"on its cap over two lying across", {true, true, false}}};
    for (const Stack& stack : stacks) {
        for (unsigned seed = 0; seed < 8; ++seed) {
            SCOPED_TRACE(testing::Message() << stack.name << ", seed " << seed);
            freshWorld(seed);
            addGround(1);
            std::mt19937 rng(seed * 7919 + 17);
            std::uniform_real_distribution<float> offset(-0.015f, 0.015f), turn(-20, 20);
            std::vector<uint32_t> prisms;
            btScalar base = 0, heading = 0;
            for (size_t i = 0; i < stack.lying.size(); ++i) {
                // Each lying prism across the last one's heading, turned a little from square.
                heading += (stack.lying[i] ? 90 : 0) + turn(rng);
                const btScalar h = heading * btScalar(M_PI / 180);
                btQuaternion q(btVector3(0, 1, 0), h);
                if (stack.lying[i]) q = q * btQuaternion(btVector3(0, 0, 1), btScalar(M_PI / 2));
                const btScalar half = stack.lying[i] ? apothem : kHalf;
                const btVector3 centre(offset(rng), base + half + 0.0002f, offset(rng));
                base += 2 * half + 0.0002f;
                const float pose[10] = {centre.x(), centre.y(), centre.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t prism = cphysBodyCreate(uint32_t(2 + i), prismShape(), CPHYS_DYNAMIC, 1, 0, 0, 1, pose);
                cphysBodySetFriction(prism, 0.6f);
                phys::findBody(prism)->rb->setActivationState(DISABLE_DEACTIVATION);  // as in an island still awake
                prisms.push_back(prism);
            }
            const auto meanHeight = [&] {
                double sum = 0;
                for (const uint32_t b : prisms) sum += double(positionOf(b).y());
                return sum / double(prisms.size());
            };
            runSteps(60);
            const std::vector<btVector3> settled = positions(prisms);
            const double height = meanHeight();
            float fastest = 0;
            double drift = 0;
            for (int step = 0; step < 120; ++step) {
                fastest = std::max(fastest, fastestPointOver(prisms, kHalf * float(M_SQRT2), 1));
                drift = std::max(drift, std::fabs(meanHeight() - height));
            }
            EXPECT_LT(fastest, 0.01f);
            EXPECT_LT(farthest(prisms, settled), 0.001);
            EXPECT_LT(drift, 0.0001);
        }
    }
}


TEST_F(SoftStepTest, APrismLeaningOnItsCapTipsWhereARigidOneDoes) {
    // A twelve-corner prism (r 0.25 m) standing on its cap on a static slab tilted by `lean`,
    // turned about its axis as `seed` draws, kept awake (friction 0.6 everywhere): one 1 m long,
    // or two 0.5 m long cap on cap, their centre of mass 0.5 m over the slab either way. A rigid
    // one tips once the line of its weight leaves its bottom cap: tan lean = d / 0.5, d how far
    // the cap's outline lies from its centre straight downhill, where that line meets it (its
    // apothem 0.2415 m over the cosine of the line's angle to the nearest edge's normal: 0.2415 m
    // across an edge's middle to 0.25 m at a corner, as the heading draws; the farthest corner that
    // way lies up to 1.7 % farther, a lean 1.5 % past it), under the friction angle (tan 0.6).
    // Below it, at 0.9, 0.92 and up to 0.98 of that lean (a column of two, its top landing on
    // its bottom, to 0.95), it stands: settled over a second, no point of it moves faster than
    // 1 cm/s over the last second of three more, nor any centre 5 mm; past it, at 1.02 and 1.04,
    // it falls. A square of four of the cap's corners (inradius 0.177 m) would hold it only to 0.76
    // of that lean at the worst heading.
    const float radius = 0.25f, reach = std::hypot(radius, 0.5f), apothem = radius * std::cos(float(M_PI / 12));
    for (const auto& [high, most] : {std::pair{1, 0.98f}, std::pair{2, 0.95f}}) {
        for (const float share : {0.9f, 0.92f, most, 1.02f, 1.04f}) {
            for (unsigned seed = 0; seed < 12; ++seed) {
                freshWorld(seed);
                std::mt19937 rng(seed + 17);
                std::uniform_real_distribution<float> turn(0, float(2 * M_PI));
                const float heading = turn(rng);
                // Downhill is the slab's x; in the bottom prism's frame it lies at -heading about y,
                // its edges' normals at i 30 degrees.
                float nearest = 0;
                for (int i = 0; i < 12; ++i) nearest = std::max(nearest, std::cos(float(2 * M_PI) * float(i) / 12 + heading));
                const float lean = share * std::atan(apothem / nearest / 0.5f);
                ASSERT_LT(std::tan(lean), 0.6f);
                SCOPED_TRACE(testing::Message() << high << " high, " << share << " of the tipping lean (" << lean * 180 / M_PI
                                                << " degrees), seed " << seed);
                const float half = 0.5f / float(high);
                const std::vector<uint32_t> prisms = columnOnSlab(prismShape(radius, half), half, high, lean, rng, heading);
                const std::vector<btVector3> start = positions(prisms);
                runSteps(60);
                const std::vector<btVector3> settled = positions(prisms);
                runSteps(120);
                const float fastest = fastestPointOver(prisms, reach, 60);
                if (share < 1) {
                    EXPECT_LT(fastest, 0.01f);
                    EXPECT_LT(farthest(prisms, settled), 0.005);
                } else {
                    EXPECT_GT(farthest(prisms, start), 0.1);
                }
            }
        }
    }
}


TEST_F(SoftStepTest, ALeaningColumnOfPrismsStandsWhereARigidOneDoes) {
    // Two to five twelve-corner prisms (r 0.25 m, 0.5 m long, 1 kg, friction 0.6) standing cap on
    // cap on a static slab of friction 0.6 tilted by `lean`, each turned about its axis at random,
    // kept awake. A rigid column stands where the line of its weight passes inside its bottom cap:
    // tan lean < a / (n h), the cap's apothem a over the height of its centre of mass (n prisms of
    // half length h), and where friction holds every contact (tan lean < 0.6). Below both, at
    // 0.3 and 0.6 of the tipping angle, it stands still: settled over a second, no point of it
    // moves faster than 1 cm/s over the last second of three more, nor any centre 5 mm.
    const float apothem = kHalf * std::cos(float(M_PI / 12)), reach = std::hypot(kHalf, kHalf);
    for (const int high : {2, 3, 4, 5}) {
        const float tips = std::atan(apothem / (kHalf * float(high)));
        for (const float share : {0.3f, 0.6f}) {
            const float lean = share * tips;
            ASSERT_LT(std::tan(lean), 0.6f);
            for (unsigned seed = 0; seed < 12; ++seed) {
                SCOPED_TRACE(testing::Message() << high << " high, leaning " << lean * 180 / M_PI << " degrees, seed " << seed);
                freshWorld(seed);
                std::mt19937 rng(seed + 5);
                const std::vector<uint32_t> prisms = columnOnSlab(prismShape(), kHalf, high, lean, rng);
                runSteps(60);
                const std::vector<btVector3> settled = positions(prisms);
                runSteps(120);
                EXPECT_LT(fastestPointOver(prisms, reach, 60), 0.01f);
                EXPECT_LT(farthest(prisms, settled), 0.005);
            }
        }
    }
}

}  // namespace
}  // namespace phys_test
