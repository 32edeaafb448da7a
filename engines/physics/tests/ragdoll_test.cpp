// Ragdolls: creation and refusals, parts and frames, limits under load, drive, settling, pulls.
#include <algorithm>
#include <cmath>
#include <limits>

#include "physics_fixture.h"
#include "ragdoll.h"
#include "seeds.h"

using phys_test::addGround;
using phys_test::PhysicsTest;
using phys_test::runSteps;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kRad = 57.29578f;

struct PartSpec {
    int parent = -1;
    btVector3 joint{0, 0, 0};
    btVector3 tip{0, 0, 0};
    bool hasTip = true;
    float radius = 0.05f, length = 0, mass = 0, swing = 30, twist = 10;
    bool hinge = false;
    btVector3 axis{0, 0, 0};
    float range0 = 0, range1 = 0;
};

// A ragdoll's creation inputs: blob header, part records, joint pairs and part poses.
struct Rig {
    std::vector<float> header = {3, 0, 12, 0.6f, 0.05f, 0.05f, 1, 0, 0, 0, 1, 500, 0, 0, 0, 0};
    std::vector<PartSpec> parts;

    std::vector<float> blob() const {
        std::vector<float> b = header;
        b[1] = float(parts.size());
        for (const PartSpec& p : parts) {
            b.insert(b.end(), {float(p.parent), p.radius, p.length, p.mass, p.swing, p.twist,
                               p.hinge ? 1.0f : 0.0f, p.axis.x(), p.axis.y(), p.axis.z(), p.range0,
                               p.range1});
        }
        return b;
    }
    std::vector<uint32_t> pairs() const {
        std::vector<uint32_t> v;
        for (size_t i = 0; i < parts.size(); ++i) v.insert(v.end(), {uint32_t(10 + i), parts[i].hasTip ? uint32_t(100 + i) : 0u});
        return v;
    }
    std::vector<float> partPoses() const {
        std::vector<float> v;
        for (const PartSpec& p : parts) {
            v.insert(v.end(), {p.joint.x(), p.joint.y(), p.joint.z(), 0, 0, 0, 1, 1, 1, 1, p.tip.x(),
                               p.tip.y(), p.tip.z()});
        }
        return v;
    }
    std::vector<float> poses() const {
        std::vector<float> v;
        for (const PartSpec& p : parts) v.insert(v.end(), {p.joint.x(), p.joint.y(), p.joint.z(), 0, 0, 0, 1, 1, 1, 1});
        return v;
    }
    uint32_t create() const {
        const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
        const auto b = blob();
        const auto pr = pairs();
        const auto pp = partPoses();
        return cphysRagdollCreate(root, pr.data(), uint32_t(pr.size()), pp.data(), b.data(), uint32_t(b.size()));
    }
};

// A horizontal arm along +X at height y: parts of 0.4 m, each the child of the one before.
Rig arm(int count, float y = 2.0f) {
    Rig rig;
    for (int i = 0; i < count; ++i) {
        PartSpec p;
        p.parent = i - 1;
        p.joint = btVector3(0.4f * i, y, 0);
        p.tip = btVector3(0.4f * (i + 1), y, 0);
        rig.parts.push_back(p);
    }
    return rig;
}

// A root at 2 m (pinned by a drive of no strength) and a limb hanging from `pivot` along `dir`
// for `length`, in a 30 degree cone with 20 degrees of twist.
Rig hangingLimb(const btVector3& pivot, const btVector3& dir, float length) {
    Rig rig;
    rig.parts.resize(2);
    rig.parts[0].joint = btVector3(0, 2, 0);
    rig.parts[0].tip = btVector3(0, 2.2f, 0);
    rig.parts[0].radius = 0.1f;
    rig.parts[1].parent = 0;
    rig.parts[1].joint = pivot;
    rig.parts[1].tip = pivot + dir * length;
    rig.parts[1].radius = 0.09f;
    rig.parts[1].swing = 30;
    rig.parts[1].twist = 20;
    return rig;
}

struct JointPose {
    btVector3 p;
    btQuaternion q;
};

std::vector<JointPose> poseOf(uint32_t id) {
    const int n = cphysRagdollPose(id);
    std::vector<JointPose> out;
    const float* f = cphysPulledPoses();
    for (int i = 0; i < n; ++i, f += 10) out.push_back({{f[0], f[1], f[2]}, btQuaternion(f[3], f[4], f[5], f[6])});
    return out;
}

// Angle in degrees between the child's bone and its rest direction next to the parent (all
// parts start with identity rotations, so rest directions are the creation bone directions).
float swingDeg(const std::vector<JointPose>& pose, int parent, int child, const btVector3& bone) {
    const btVector3 a = quatRotate(pose[child].q, bone), b = quatRotate(pose[parent].q, bone);
    return std::acos(std::clamp(float(a.dot(b)), -1.0f, 1.0f)) * kRad;
}

// Signed rotation in degrees of the child about its bone relative to the parent.
float twistDeg(const std::vector<JointPose>& pose, int parent, int child, const btVector3& bone) {
    const btQuaternion rel = pose[parent].q.inverse() * pose[child].q;
    const float along = btVector3(rel.x(), rel.y(), rel.z()).dot(bone);
    float angle = 2.0f * std::atan2(along, rel.w()) * kRad;
    if (angle > 180) angle -= 360;
    if (angle < -180) angle += 360;
    return angle;
}

bool finitePose(const std::vector<JointPose>& pose) {
    for (const JointPose& j : pose) {
        if (!std::isfinite(j.p.length2()) || !std::isfinite(j.q.length2())) return false;
    }
    return true;
}

phys::Body* partBodyOf(uint32_t id, uint32_t part) { return phys::findBody(cphysRagdollBodyId(id, part)); }

using RagdollTest = PhysicsTest;

TEST_F(RagdollTest, RefusalsUseNoIdAndBodyShortageUsesOne) {
    const Rig good = arm(2);
    const uint32_t first = good.create();
    ASSERT_NE(first, 0u);
    takeErrors();
    const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    struct Case {
        const char* name;
        std::vector<float> blob;
        size_t pairValues;
        float poseValue;
    };
    std::vector<float> b = good.blob();
    auto with = [&](size_t i, float v) {
        std::vector<float> c = b;
        c[i] = v;
        return c;
    };
    const Case cases[] = {
        {"15 floats", std::vector<float>(b.begin(), b.begin() + 15), 4, 0},
        {"version 2.9", with(0, 2.9f), 4, 0},
        {"stride 11", with(2, 11), 4, 0},
        {"parent equal to its own index", with(16 + 12, 1), 4, 0},
        {"one float short", std::vector<float>(b.begin(), b.end() - 1), 4, 0},
        {"part count 1e9", with(1, 1e9f), 4, 0},
        {"three pair values", b, 3, 0},
        {"NaN joint position", b, 4, kNaN},
    };
    for (const Case& c : cases) {
        std::vector<float> poses = good.partPoses();
        poses[13] = c.poseValue == 0 ? poses[13] : c.poseValue;
        const auto pairs = good.pairs();
        EXPECT_EQ(cphysRagdollCreate(root, pairs.data(), uint32_t(c.pairValues), poses.data(), c.blob.data(),
                                     uint32_t(c.blob.size())), 0u) << c.name;
        EXPECT_EQ(takeErrors(), 1u) << c.name;
    }
    const auto pairs = good.pairs();
    const auto poses = good.partPoses();
    EXPECT_EQ(cphysRagdollCreate(root, nullptr, 4, poses.data(), b.data(), uint32_t(b.size())), 0u);
    EXPECT_EQ(cphysRagdollCreate(root, pairs.data(), 4, poses.data(), nullptr, 0), 0u);
    takeErrors();
    EXPECT_EQ(good.create(), first + 1);

    // Room for one part only: the build fails and still uses up its id.
    cphysShutdown();
    cphysConfigure(1, 0, -9.81f, 0);
    cphysInit();
    EXPECT_EQ(good.create(), 0u);
    EXPECT_EQ(takeErrors(), 1u);
    cphysConfigure(CPHYS_DEFAULT_MAX_BODIES, 0, -9.81f, 0);
    EXPECT_EQ(good.create(), first + 3);
}

TEST_F(RagdollTest, PartsShapesFramesAndBodyIds) {
    Rig rig = arm(3);
    rig.parts[1].hasTip = false;  // bone from the parent, length 0: a sphere of its radius
    rig.parts[1].radius = 0.1f;
    rig.parts[2].radius = 0.001f;
    const uint32_t id = rig.create();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(cphysRagdollPartCount(id), 3u);

    const phys::Body* b0 = partBodyOf(id, 0);
    const phys::Body* b1 = partBodyOf(id, 1);
    const phys::Body* b2 = partBodyOf(id, 2);
    ASSERT_TRUE(b0 && b1 && b2);
    EXPECT_EQ(b0->shape->src.kind, phys::ShapeKind::Capsule);
    EXPECT_FLOAT_EQ(b0->shape->src.dims.y(), 0.05f);
    EXPECT_FLOAT_EQ(b0->shape->src.dims.x(), 0.15f);  // 0.4 / 2 - 0.05
    EXPECT_EQ(b1->shape->src.kind, phys::ShapeKind::Sphere);
    EXPECT_FLOAT_EQ(b1->shape->src.dims.x(), 0.1f);
    EXPECT_FLOAT_EQ(b2->shape->src.dims.y(), 0.005f);
    EXPECT_EQ(b0->entity, 10u);
    EXPECT_EQ(b2->layer, phys::kLayerRagdoll);
    // The capsule runs from the joint along the bone: its centre half a bone out.
    EXPECT_NEAR(b0->rb->getCenterOfMassPosition().distance(btVector3(0.2f, 2, 0)), 0, 1e-5);

    EXPECT_EQ(cphysRagdollBodyId(id, 3), 0u);
    EXPECT_EQ(cphysRagdollBodyId(id + 100, 0), 0u);
    EXPECT_NE(cphysRagdollBodyId(id, 0), cphysRagdollBodyId(id, 1));

    std::vector<float> frames(27);
    EXPECT_EQ(cphysRagdollJointFrames(id, nullptr), 0u);
    ASSERT_EQ(cphysRagdollJointFrames(id, frames.data()), 3u);
    const float identity[8] = {0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_LT(frames[0], 0);
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(frames[1 + k], identity[k]);
    EXPECT_FLOAT_EQ(frames[9], 0);
    // Part 1's constraint frame: columns bone (+X), plane, normal, as a unit quaternion.
    const btQuaternion frame(frames[14], frames[15], frames[16], frames[17]);
    EXPECT_NEAR(frame.length(), 1, 1e-5);
    EXPECT_NEAR(quatRotate(frame, btVector3(1, 0, 0)).distance(btVector3(1, 0, 0)), 0, 1e-5);

    // Part bodies belong to the ragdoll: the body functions do not remove or reshape them.
    takeErrors();
    cphysBodyRemove(cphysRagdollBodyId(id, 1));
    cphysBodySetShape(cphysRagdollBodyId(id, 1), cphysShapeBox(1, 1, 1), 1);
    EXPECT_EQ(takeErrors(), 2u);
    EXPECT_TRUE(partBodyOf(id, 1));

    const uint32_t body0 = cphysRagdollBodyId(id, 0);
    cphysRagdollDestroy(id);
    EXPECT_EQ(cphysRagdollPartCount(id), 0u);
    EXPECT_EQ(phys::findBody(body0), nullptr);
}

// A part has its solid capsule's (or sphere's) inertia: a cylinder of half height h and two
// hemispheres of radius r sharing the mass by volume. About the bone: m r^2 / 2 and 2/5 m r^2;
// across it: m (r^2/4 + h^2/3) and each hemisphere's 2/5 m r^2 about its flat face, moved from its
// own centre of mass (3r/8 beyond the face) to the part's: m (83/320 r^2 + (h + 3r/8)^2).
TEST_F(RagdollTest, PartsHaveTheirSolidCapsulesInertia) {
    struct Case {
        float radius, bone, mass;
    };
    const Case cases[] = {{0.1f, 0.5f, 5}, {0.15f, 0.5f, 3}, {0.1f, 0.3f, 2}, {0.12f, 0.0f, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", bone " << c.bone);
        cphysShutdown();
        cphysInit();
        Rig rig;
        PartSpec p;
        p.joint = btVector3(0, 2, 0);
        p.tip = btVector3(c.bone, 2, 0);
        p.hasTip = c.bone > 0;
        p.radius = c.radius;
        p.mass = c.mass;
        rig.parts.push_back(p);
        const uint32_t id = rig.create();
        ASSERT_NE(id, 0u);
        const btVector3 inverse = partBodyOf(id, 0)->rb->getInvInertiaDiagLocal();
        const double r = c.radius, h = std::max(0.0, 0.5 * c.bone - r);
        const double cylinder = 2 * h, spheres = 4.0 / 3.0 * r;
        const double mc = c.mass * cylinder / (cylinder + spheres), ms = c.mass - mc;
        const double along = mc * r * r / 2 + ms * 0.4 * r * r;
        const double across = mc * (r * r / 4 + h * h / 3) + ms * (83.0 / 320.0 * r * r + (h + 0.375 * r) * (h + 0.375 * r));
        // The capsule's own axis is its local Y.
        EXPECT_NEAR(1 / inverse.y(), along, 0.02 * along);
        EXPECT_NEAR(1 / inverse.x(), across, 0.02 * across);
        EXPECT_NEAR(1 / inverse.z(), across, 0.02 * across);
    }
}

// A pinned root holds part 0 where it was activated; gravity (or a spin) loads the joint.
struct LimitCase {
    const char* name;
    void (*setUp)(Rig&);
    btVector3 spin;  // angular velocity of part 1 at activation, rad/s; zero: gravity does it
    float swingMax, swingReach;  // swing stays below max + 5 and reaches swingReach
    float twistMin, twistMax, twistReach;
};

TEST_F(RagdollTest, LimitsHoldUnderLoad) {
    const LimitCase cases[] = {
        {"cone 30", [](Rig&) {}, {0, 0, 0}, 30, 25, -10, 10, 0},
        {"hinge about Z, -45..0 degrees",
         [](Rig& r) {
             r.parts[1].hinge = true;
             r.parts[1].axis = btVector3(0, 0, 1);
             r.parts[1].range0 = 0;
             r.parts[1].range1 = -45;
         },
         {0, 0, 0}, 45, 40, -10, 10, 0},
        {"twist 10 spun forward", [](Rig&) {}, {30, 0, 0}, 30, 0, -10, 10, 8},
        {"twist 10 spun backward", [](Rig&) {}, {-30, 0, 0}, 30, 0, -10, 10, -8},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        cphysShutdown();
        cphysConfigure(0, 0, c.spin.isZero() ? -9.81f : 0, 0);
        cphysInit();
        Rig rig = arm(2);
        c.setUp(rig);
        const uint32_t id = rig.create();
        ASSERT_NE(id, 0u);
        cphysRagdollSetDrive(id, 1, 0);
        std::vector<float> velocities(12, 0);
        velocities[9] = c.spin.x();
        const auto poses = rig.poses();
        ASSERT_EQ(cphysRagdollActivate(id, poses.data(), velocities.data(), 0, 0, 0), 1);
        float swingPeak = 0, twistLow = 0, twistHigh = 0;
        for (int step = 0; step < 120; ++step) {
            runSteps(1);
            const auto pose = poseOf(id);
            ASSERT_TRUE(finitePose(pose));
            swingPeak = std::max(swingPeak, swingDeg(pose, 0, 1, {1, 0, 0}));
            const float t = twistDeg(pose, 0, 1, {1, 0, 0});
            twistLow = std::min(twistLow, t);
            twistHigh = std::max(twistHigh, t);
            EXPECT_NEAR(pose[0].p.distance(btVector3(0, 2, 0)), 0, 1e-4);  // pinned
            EXPECT_NEAR(pose[1].p.distance(btVector3(0.4f, 2, 0)), 0, 0.02);  // joined
        }
        EXPECT_LE(swingPeak, c.swingMax + 5);
        EXPECT_GE(swingPeak, c.swingReach);
        EXPECT_GE(twistLow, c.twistMin - 5);
        EXPECT_LE(twistHigh, c.twistMax + 5);
        if (c.twistReach > 0) {
            EXPECT_GE(twistHigh, c.twistReach);
        } else if (c.twistReach < 0) {
            EXPECT_LE(twistLow, c.twistReach);
        }
        cphysRagdollDestroy(id);
    }
}

// A head-sized part hanging from a pinned root by a joint without friction swings as a pendulum,
// inside its cone or along its rim; only the damping (the figure's: 0.1 linear, 0.3 angular) may take
// its energy. Between its first and last passes through the bottom (peaks of its spin, where the
// integrator's own energy error vanishes) it loses at least what the damping law takes: each step, its
// linear and angular kinetic energies times 1 - (1 - d dt)^2. Its height counts its bone held to
// the cone: a part pressed past the limit is the correction's, which gives that back. At every
// seed of the solver's order.
TEST_F(RagdollTest, AHangingLimbLosesTheDampingLawsEnergyEverySwing) {
    struct Start {
        const char* name;
        float axisDeg;   // the cone's axis from straight down, toward +X
        float swingDeg;  // the part turned from that axis about Z
        float aroundDeg; // then about the axis
    };
    const Start starts[] = {
        {"inside its cone, 10 degrees out", 0, 10, 0},
        {"inside its cone, 25 degrees out", 0, 25, 0},
        {"on the rim, 20 degrees along", 60, -30, 20},
        {"on the rim, 80 degrees along", 60, -30, 80},
        {"on the rim, 120 degrees along", 60, -30, 120},
        {"falling onto the rim", 60, -20, 40},
    };
    constexpr double kG = 9.81, kLinear = 0.1, kAngular = 0.3, kCone = 30 * M_PI / 180;
    constexpr float kLength = 0.25f;
    // Below this spin (rad/s) a peak is the part coming to rest, not a swing.
    constexpr float kSwinging = 0.05f;
    // The bottom pass is sampled to a step: the energy there is known to about 1 % of what a
    // long run loses.
    constexpr double kLawShare = 0.98;
    const double dt = double(cphysFixedDt()), keepLinear = 1 - kLinear * dt, keepAngular = 1 - kAngular * dt;
    for (const Start& s : starts) {
        for (unsigned seed = 0; seed < phys_test::kSeeds; ++seed) {
            SCOPED_TRACE(testing::Message() << s.name << ", seed " << seed);
            phys::setSolverSeed(seed);
            cphysShutdown();
            cphysConfigure(0, 0, -float(kG), 0);
            cphysInit();
            const float a = s.axisDeg / kRad;
            const btVector3 axis(std::sin(a), -std::cos(a), 0), pivot(0, 1.9f, 0);
            Rig rig = hangingLimb(pivot, axis, kLength);
            rig.header[4] = float(kLinear);  // damping
            rig.header[5] = float(kAngular);
            const uint32_t id = rig.create();
            ASSERT_NE(id, 0u);
            cphysRagdollSetDrive(id, 1, 0);
            const btQuaternion turn = btQuaternion(axis, s.aroundDeg / kRad) * btQuaternion(btVector3(0, 0, 1), s.swingDeg / kRad);
            const btQuaternion q = shortestArcQuat(axis, quatRotate(turn, axis));
            std::vector<float> poses = rig.poses();
            const float rotation[4] = {q.x(), q.y(), q.z(), q.w()};
            std::copy_n(rotation, 4, poses.begin() + 13);  // part 1's
            ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 0), 1);
            const btRigidBody& rb = *partBodyOf(id, 1)->rb;
            const double mass = 1 / double(rb.getInvMass());

            struct Sample {
                double energy, law;
                float spin;
            };
            std::vector<Sample> run;
            double linear = 0, angular = 0, law = 0;
            for (int step = 0; step < 20 * 60; ++step) {
                law += linear * (1 - keepLinear * keepLinear) + angular * (1 - keepAngular * keepAngular);
                cphysStep();
                const btVector3 v = rb.getLinearVelocity(), w = rb.getAngularVelocity();
                linear = 0.5 * mass * double(v.length2());
                angular = 0.5 * double(w.dot(rb.getInvInertiaTensorWorld().inverse() * w));
                btVector3 bone = quatRotate(rb.getOrientation(), btVector3(0, 1, 0));
                const double off = std::acos(std::clamp(double(bone.dot(axis)), -1.0, 1.0));
                if (off > kCone && axis.cross(bone).length2() > 1e-12f) {
                    bone = quatRotate(btQuaternion(axis.cross(bone).normalized(), btScalar(kCone)), axis);
                }
                const double height = 0.5 * kLength * double(bone.y());
                // Past the first second: a part falling onto the rim hits it.
                if (step >= 60) run.push_back({linear + angular + mass * kG * height, law, w.length()});
            }
            std::vector<Sample> bottoms;
            for (size_t k = 1; k + 1 < run.size(); ++k) {
                if (run[k].spin > kSwinging && run[k].spin > run[k - 1].spin && run[k].spin >= run[k + 1].spin) bottoms.push_back(run[k]);
            }
            ASSERT_GE(bottoms.size(), 20u);  // it swings on: frictionless, lightly damped
            const Sample& first = bottoms.front();
            const Sample& last = bottoms.back();
            EXPECT_GE(first.energy - last.energy, kLawShare * (last.law - first.law));
            cphysRagdollDestroy(id);
        }
    }
    phys::setSolverSeed(0);
}

// A part hanging from a pinned root by a joint with friction (settings float 12: a torque T, the
// part counting 1 kg) swings as a pendulum that friction brakes: from a turning point at angle a
// the next, b on the other side, has m g d (cos b - cos a) = T (a + b) (the damping takes more),
// and it stops at the first turning point where gravity's turn, m g d sin a, is within T. So it
// passes the bottom no more often than that law's half swings give, and comes to rest within its
// friction angle, asin(T / (m g d)), where it stays. At every seed of the solver's order.
TEST_F(RagdollTest, AHangingLimbOnAJointWithFrictionStopsWithinItsFrictionAngle) {
    struct Case {
        float torque;    // N m
        float startDeg;  // turned from straight down about Z, inside its 30 degree cone
    };
    const Case cases[] = {{0.3f, 12}, {0.3f, 25}, {1, 12}, {1, 25}, {2, 25}};
    constexpr double kG = 9.81;
    constexpr float kLength = 0.25f;
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < phys_test::kSeeds; ++seed) {
            SCOPED_TRACE(testing::Message() << c.torque << " N m from " << c.startDeg << " degrees, seed " << seed);
            phys::setSolverSeed(seed);
            cphysShutdown();
            cphysConfigure(0, 0, -float(kG), 0);
            cphysInit();
            const btVector3 down(0, -1, 0), pivot(0, 1.9f, 0);
            Rig rig = hangingLimb(pivot, down, kLength);
            rig.header[12] = c.torque;
            const uint32_t id = rig.create();
            ASSERT_NE(id, 0u);
            cphysRagdollSetDrive(id, 1, 0);  // the root pinned, no drive: the joints' friction holds
            const btQuaternion q(btVector3(0, 0, 1), c.startDeg / kRad);
            std::vector<float> poses = rig.poses();
            const float rotation[4] = {q.x(), q.y(), q.z(), q.w()};
            std::copy_n(rotation, 4, poses.begin() + 13);  // part 1's
            ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 0), 1);
            const btRigidBody& rb = *partBodyOf(id, 1)->rb;
            const double mgd = kG / double(rb.getInvMass()) * double((rb.getCenterOfMassPosition() - pivot).length());
            const double friction = std::asin(double(c.torque) / mgd);
            // The law's half swings from the start until a turning point within the friction angle.
            int halves = 0;
            for (double a = c.startDeg / double(kRad); a > friction; ++halves) {
                double lo = 0, hi = a;  // b: m g d (cos b - cos a) = T (a + b), decreasing in b
                for (int k = 0; k < 60; ++k) {
                    const double b = 0.5 * (lo + hi);
                    (mgd * (std::cos(b) - std::cos(a)) > double(c.torque) * (a + b) ? lo : hi) = b;
                }
                a = lo;
            }
            int bottoms = 0;
            float last = 0, before = 0, angle = 0, restAngle = 0;
            for (int step = 0; step < 6 * 60; ++step) {
                cphysStep();
                const float spin = rb.getAngularVelocity().length();
                if (step > 0 && before < last && spin < last && last > 0.05f) ++bottoms;
                before = last, last = spin;
                const btVector3 bone = quatRotate(rb.getOrientation(), btVector3(0, 1, 0));
                angle = std::acos(std::clamp(float(bone.dot(down)), -1.0f, 1.0f));
                if (step == 4 * 60) restAngle = angle;
            }
            EXPECT_LE(bottoms, halves);
            EXPECT_LT(last, 0.01f);  // at rest
            EXPECT_LE(double(angle), friction + 0.5 / double(kRad));
            EXPECT_LT(std::fabs(angle - restAngle), 0.2f / kRad);  // and stays where it stopped
            cphysRagdollDestroy(id);
        }
    }
    phys::setSolverSeed(0);
}

// A limb on a joint with friction T, tilted from the vertical by a so that gravity turns it about
// its pivot with m g d sin a, holds still while that is below T and turns while it is above,
// whichever way about the vertical it leans: the joint holds a torque of T, not more along some
// directions than others. Hung from a pinned root (it swings down and stops within its friction
// angle, asin(T / (m g d))) or standing on a heavy root lying on the ground (it falls over to its
// cone's rim), at 0.9-1.1 T, turned every 15 degrees, each case at its own seed of the
// solver's order.
TEST_F(RagdollTest, AJointsFrictionHoldsAsMuchWhicheverWayItIsTurned) {
    constexpr double kG = 9.81;
    constexpr float kLength = 0.4f, kLimbMass = 2, kRootMass = 10, kTorquePerKg = 0.5f;
    const double torque = double(kTorquePerKg * kLimbMass);
    unsigned seed = 0;
    for (const bool hanging : {true, false}) {
        for (const double load : {0.9, 0.97, 1.03, 1.1}) {
            for (int heading = 0; heading < 360; heading += 15, ++seed) {
                SCOPED_TRACE(testing::Message() << (hanging ? "hanging" : "standing") << " at " << load << " T, heading " << heading
                                                << " degrees, seed " << seed % phys_test::kSeeds);
                phys::setSolverSeed(seed % phys_test::kSeeds);
                cphysShutdown();
                cphysConfigure(0, 0, -float(kG), 0);
                cphysInit();
                Rig rig;
                rig.header[12] = kTorquePerKg;
                rig.parts.resize(2);
                PartSpec& root = rig.parts[0];
                PartSpec& limb = rig.parts[1];
                root.radius = 0.1f;
                root.mass = kRootMass;
                if (hanging) {
                    root.joint = btVector3(0, 2, 0), root.tip = btVector3(0, 2.2f, 0);
                } else {
                    addGround(1);
                    root.joint = btVector3(-0.3f, 0.1f, 0), root.tip = btVector3(0.3f, 0.1f, 0);
                }
                limb.parent = 0;
                limb.joint = hanging ? btVector3(0, 1.9f, 0) : btVector3(0, 0.2f, 0);
                limb.radius = 0.05f;
                limb.mass = kLimbMass;
                limb.swing = 30;
                limb.twist = 20;
                // The tilt whose turn is `load` T: the centre of mass half the bone's length out.
                const double mgd = double(kLimbMass) * kG * 0.5 * double(kLength);
                const float tilt = float(std::asin(load * torque / mgd));
                const float h = float(heading) / kRad;
                const btVector3 vertical(0, hanging ? -1 : 1, 0);
                const btVector3 bone = btVector3(std::sin(tilt) * std::cos(h), 0, std::sin(tilt) * std::sin(h)) + vertical * std::cos(tilt);
                limb.tip = limb.joint + bone * kLength;
                const uint32_t id = rig.create();
                ASSERT_NE(id, 0u);
                cphysRagdollSetDrive(id, hanging ? 1 : 0, 0);
                const auto poses = rig.poses();
                ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 0), 1);
                const btRigidBody& rb = *partBodyOf(id, 1)->rb;
                const btVector3 axis = quatRotate(rb.getOrientation().inverse(), bone);  // the bone in the body's frame
                ASSERT_NEAR(double((rb.getCenterOfMassPosition() - (limb.joint + bone * 0.5f * kLength)).length()), 0, 1e-3);
                ASSERT_NEAR(double(rb.getInvMass()), 1 / double(kLimbMass), 1e-6);
                float angle = tilt;
                for (int step = 0; step < 3 * 60; ++step) {
                    cphysStep();
                    const btVector3 now = quatRotate(rb.getOrientation(), axis);
                    angle = std::acos(std::clamp(float(now.dot(vertical)), -1.0f, 1.0f));
                }
                const float friction = float(std::asin(torque / mgd));
                if (load < 1) {
                    EXPECT_NEAR(angle * kRad, tilt * kRad, 0.2f);  // held where it began
                } else if (hanging) {
                    EXPECT_LE(angle * kRad, friction * kRad + 0.2f);  // turned down within its friction angle
                } else {
                    EXPECT_GE(angle * kRad, tilt * kRad + 10);  // fallen over
                }
                cphysRagdollDestroy(id);
            }
        }
    }
    phys::setSolverSeed(0);
}

// Thin parts hung in a chain from a pinned root, each made along the one before it and fallen onto
// its cone's rim (a forearm and hand held up by an arm), swing there on joints without friction:
// only the damping (0.1 linear, 0.3 angular) takes their energy. Each step it takes at least the
// smaller rate's share, 1 - (1 - 0.1 dt)^2, of their kinetic energy, half their energy over a swing,
// so their energy falls at least as e^(-0.1 t) and the amplitude of their spin as e^(-0.05 t): the
// fastest spin of any part over a second, from 3-4 s to 15-16 s, falls at least to e^(-0.6) of it.
// Kept awake throughout. Without contacts the solver's order draws nothing here: a few seeds.
TEST_F(RagdollTest, AChainLyingOnItsConesRimsLosesItsSwingToTheDamping) {
    struct Chain {
        int links;
        float elevationDeg;  // of the chain as made, above the horizontal
        float spin;          // rad/s about the vertical, every link, at the start
    };
    const Chain chains[] = {{2, 60, 0.5f}, {3, 45, 0.5f}, {3, 60, 0.5f}, {3, 60, 2}, {3, 75, 0.5f}, {3, 75, 2}};
    constexpr float kLinear = 0.1f, kAngular = 0.3f, kLength = 0.3f;
    const float most = std::exp(-0.5f * std::min(kLinear, kAngular) * 12);
    for (const Chain& c : chains) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.links << " links at " << c.elevationDeg << " degrees, spin " << c.spin << ", seed " << seed);
            phys::setSolverSeed(seed);
            cphysShutdown();
            cphysConfigure(0, 0, -9.81f, 0);
            cphysInit();
            Rig rig;
            rig.header[4] = kLinear;
            rig.header[5] = kAngular;
            rig.parts.resize(size_t(c.links) + 1);
            rig.parts[0].joint = btVector3(-0.3f, 1, 0);
            rig.parts[0].tip = btVector3(0, 1, 0);
            rig.parts[0].radius = 0.1f;
            const float e = c.elevationDeg / kRad;
            const btVector3 along(std::cos(e), std::sin(e), 0);
            for (int i = 1; i <= c.links; ++i) {
                PartSpec& p = rig.parts[size_t(i)];
                p.parent = i - 1;
                p.joint = rig.parts[size_t(i - 1)].tip;
                p.tip = p.joint + along * kLength;
                p.radius = 0.045f;
                p.twist = 20;
            }
            const uint32_t id = rig.create();
            ASSERT_NE(id, 0u);
            cphysRagdollSetDrive(id, 1, 0);
            std::vector<float> velocities(6 * rig.parts.size(), 0);
            for (size_t i = 1; i < rig.parts.size(); ++i) velocities[6 * i + 4] = c.spin;
            const auto poses = rig.poses();
            ASSERT_EQ(cphysRagdollActivate(id, poses.data(), velocities.data(), 0, 0, 0), 1);
            for (size_t i = 1; i < rig.parts.size(); ++i) partBodyOf(id, uint32_t(i))->rb->forceActivationState(DISABLE_DEACTIVATION);
            float early = 0, late = 0;
            for (int step = 0; step < 16 * 60; ++step) {
                cphysStep();
                for (size_t i = 1; i < rig.parts.size(); ++i) {
                    const float spin = partBodyOf(id, uint32_t(i))->rb->getAngularVelocity().length();
                    if (step >= 3 * 60 && step < 4 * 60) early = std::max(early, spin);
                    if (step >= 15 * 60) late = std::max(late, spin);
                }
            }
            ASSERT_GT(early, 0.1f);  // still swinging at 3 s
            EXPECT_LE(late, most * early);
            cphysRagdollDestroy(id);
        }
    }
    phys::setSolverSeed(0);
}

// A chain of capsules lying along a ramp's contour rolls only if gravity's turn about its line of
// contact, m g r sin a, passes what rolling friction holds, c m g cos a (c: the part's 0.03 m times
// the ramp's friction), and slides only past tan a = mu: below both it stands, so once it has
// settled its parts move no farther than the contacts' springs give (g / omega^2 ~ 0.1 mm) over
// seconds, at every seed. Kept awake.
TEST_F(RagdollTest, AChainLyingAcrossARampBelowItsRollingAngleStandsStill) {
    struct Ramp {
        int links;
        float degrees;
    };
    constexpr float kRadius = 0.05f, kFriction = 0.6f, kRolling = 0.03f * kFriction;
    const Ramp ramps[] = {{1, 8}, {2, 8}, {3, 5}, {3, 10}, {3, 15}};
    for (const Ramp& ramp : ramps) {
        const float a = ramp.degrees / kRad;
        ASSERT_LT(std::tan(a), kRolling / kRadius);
        ASSERT_LT(std::tan(a), kFriction);
        for (unsigned seed = 0; seed < 4; ++seed) {
            SCOPED_TRACE(testing::Message() << ramp.links << " links on " << ramp.degrees << " degrees, seed " << seed);
            phys::setSolverSeed(seed);
            cphysShutdown();
            cphysConfigure(0, 0, -9.81f, 0);
            cphysInit();
            // The ramp falls away along +Z; its top face passes through the origin.
            const btQuaternion tilt(btVector3(1, 0, 0), a);
            const btVector3 centre = quatRotate(tilt, btVector3(0, -1, 0));
            const float rampPose[10] = {centre.x(), centre.y(), centre.z(), tilt.x(), tilt.y(), tilt.z(), tilt.w(), 1, 1, 1};
            const uint32_t ground = cphysBodyCreate(1, cphysShapeBox(20, 1, 20), CPHYS_STATIC, 0, 0, 0, 1, rampPose);
            ASSERT_NE(ground, 0u);
            cphysBodySetFriction(ground, kFriction);
            Rig rig = arm(ramp.links, 0);
            rig.header[3] = kFriction;
            const btVector3 up = quatRotate(tilt, btVector3(0, 1, 0)) * (kRadius + 0.002f);
            for (PartSpec& p : rig.parts) {
                p.radius = kRadius;
                p.joint = quatRotate(tilt, p.joint) + up;
                p.tip = quatRotate(tilt, p.tip) + up;
            }
            const uint32_t id = rig.create();
            ASSERT_NE(id, 0u);
            const auto poses = rig.poses();
            ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 0), 1);
            for (size_t i = 0; i < rig.parts.size(); ++i) partBodyOf(id, uint32_t(i))->rb->forceActivationState(DISABLE_DEACTIVATION);
            runSteps(60);
            std::vector<btVector3> settled;
            for (size_t i = 0; i < rig.parts.size(); ++i) settled.push_back(partBodyOf(id, uint32_t(i))->rb->getCenterOfMassPosition());
            runSteps(4 * 60);
            for (size_t i = 0; i < rig.parts.size(); ++i) {
                EXPECT_LT(partBodyOf(id, uint32_t(i))->rb->getCenterOfMassPosition().distance(settled[i]), 0.001f) << "part " << i;
            }
            cphysRagdollDestroy(id);
        }
    }
    phys::setSolverSeed(0);
}

TEST_F(RagdollTest, LearnedLimitsTakeAsymmetricRanges) {
    cphysConfigure(0, 0, 0, 0);
    Rig rig = arm(2);
    const uint32_t id = rig.create();
    // Twist 0..60, plane and normal -20..20 (either order).
    const float limits[12] = {0, 0, 0, 0, 0, 0, 60, 0, 20, -20, -20, 20};
    ASSERT_EQ(cphysRagdollSetLimits(id, limits), 1);
    EXPECT_NE(cphysRagdollBodyId(id, 1), 0u);
    for (float spin : {40.0f, -40.0f}) {
        std::vector<float> velocities(12, 0);
        velocities[9] = spin;
        const auto poses = rig.poses();
        cphysRagdollSetDrive(id, 1, 0);
        ASSERT_EQ(cphysRagdollActivate(id, poses.data(), velocities.data(), 0, 0, 0), 1);
        EXPECT_EQ(cphysRagdollSetLimits(id, limits), 0);  // not while active
        float low = 0, high = 0;
        for (int step = 0; step < 60; ++step) {
            runSteps(1);
            const float t = twistDeg(poseOf(id), 0, 1, {1, 0, 0});
            low = std::min(low, t);
            high = std::max(high, t);
        }
        if (spin > 0) {
            EXPECT_GE(high, 50);
            EXPECT_LE(high, 65);
        } else {
            EXPECT_GE(low, -6);
        }
        cphysRagdollDeactivate(id);
    }
}

TEST_F(RagdollTest, DriveHoldsThePoseAndStrengthZeroFallsLimp) {
    for (float strength : {1.0f, 0.0f}) {
        SCOPED_TRACE(strength);
        Rig rig = arm(3);
        const uint32_t id = rig.create();
        cphysRagdollSetDrive(id, 1, strength);
        const auto poses = rig.poses();
        ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 0), 1);
        float worst = 0;
        for (int step = 0; step < 120; ++step) {
            runSteps(1);
            const auto pose = poseOf(id);
            for (int j = 1; j < 3; ++j) worst = std::max(worst, swingDeg(pose, j - 1, j, {1, 0, 0}));
        }
        if (strength > 0) {
            EXPECT_LT(worst, 5.0f);
        } else {
            EXPECT_GT(worst, 20.0f);
        }
        cphysRagdollDestroy(id);
    }
}

TEST_F(RagdollTest, PartsFollowTheWorldsSleepRule) {
    // A limp three-part arm lying on frictionless ground slides as one body does: started at
    // 0.5 m/s on the level (ice), and from rest down a 4-degree slope, it covers the closed form's
    // distance (the damping law, and g sin 4 degrees on the slope) within 10 %. Under Bullet's own
    // rule (asleep below 0.8 m/s for half a second) it stopped dead after 0.65 s on ice, 0.31 m of
    // 1.97, and moved 0.13 m of 2.7 down the slope. At every seed of the solver's order.
    const double dt = double(cphysFixedDt()), keep = 1 - 0.05 * dt;
    for (unsigned seed = 0; seed < phys_test::kSeeds; ++seed) {
        for (const double degrees : {0.0, 4.0}) {
            SCOPED_TRACE(testing::Message() << degrees << " degrees, seed " << seed);
            phys_test::freshWorld(seed);
            const double th = degrees * M_PI / 180;
            const btQuaternion tilt(btVector3(0, 0, 1), btScalar(-th));
            const btVector3 down = quatRotate(tilt, btVector3(1, 0, 0)), up = quatRotate(tilt, btVector3(0, 1, 0));
            const btVector3 centre = up * -0.5f;
            const float ground[10] = {centre.x(), centre.y(), centre.z(), tilt.x(), tilt.y(), tilt.z(), tilt.w(), 1, 1, 1};
            cphysBodySetFriction(cphysBodyCreate(1, cphysShapeBox(20, 0.5f, 2), CPHYS_STATIC, 0, 0, 0, 1, ground), 0);
            Rig rig = arm(3);
            rig.header[3] = 0;  // friction
            for (size_t i = 0; i < rig.parts.size(); ++i) {
                rig.parts[i].joint = down * (0.4f * float(i) - 6) + up * 0.051f;
                rig.parts[i].tip = rig.parts[i].joint + down * 0.4f;
            }
            const uint32_t id = rig.create();
            const auto poses = rig.poses();
            const double v0 = degrees > 0 ? 0 : 0.5, a = 9.81 * std::sin(th), seconds = degrees > 0 ? 3 : 4;
            ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, float(v0), 0, 0), 1);
            const btVector3 start = poseOf(id)[0].p;
            double v = v0, want = 0;
            for (int i = 0; i < int(seconds * 60); ++i) {
                v = v * keep + a * dt;
                want += v * dt;
            }
            runSteps(int(seconds * 60));
            const double moved = (poseOf(id)[0].p - start).dot(down);
            EXPECT_NEAR(moved, want, 0.1 * want);
            cphysRagdollDestroy(id);
        }
    }
    phys::setSolverSeed(0);
}

TEST_F(RagdollTest, SettlesOnThe121stStepAndWakesDynamic) {
    addGround(1);
    Rig rig = arm(3, 0.3f);
    rig.header[8] = 2.0f;  // settle time
    const uint32_t id = rig.create();
    const auto poses = rig.poses();
    ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 0), 1);
    for (int step = 1; step <= 121; ++step) {
        cphysStep();
        EXPECT_EQ(partBodyOf(id, 0)->motion == CPHYS_STATIC, step == 121) << step;
    }
    EXPECT_EQ(cphysRagdollActive(id), 0);
    // Frozen: the pulls keep reporting the frozen pose.
    const auto frozen = poseOf(id);
    ASSERT_EQ(frozen.size(), 3u);
    cphysStep();
    EXPECT_NEAR(poseOf(id)[2].p.distance(frozen[2].p), 0, 1e-6);
    // Reactivation makes every part dynamic again.
    ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 0), 1);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(partBodyOf(id, i)->motion, CPHYS_DYNAMIC);
    EXPECT_EQ(cphysRagdollActive(id), 1);
    // A drive above 0 never freezes.
    cphysRagdollSetDrive(id, 0, 0.5f);
    for (int step = 0; step < 130; ++step) cphysStep();
    EXPECT_EQ(partBodyOf(id, 0)->motion, CPHYS_DYNAMIC);
}

TEST_F(RagdollTest, ActivationRulesAndPulls) {
    Rig rig = arm(2, 5.0f);
    const uint32_t id = rig.create();
    EXPECT_EQ(cphysRagdollActivate(id, nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(cphysRagdollPose(id), 0);
    EXPECT_EQ(cphysPullRagdolls(), 0);
    EXPECT_EQ(cphysRagdollActivate(id + 50, nullptr, nullptr, 0, 0, 0), 0);

    // Part 0 starts at 30 m/s and 70 rad/s (both dropped), part 1 at 3 m/s; both get the extra
    // (1, 0, 0), NaN as 0.
    std::vector<float> velocities = {30, 0, 0, 70, 0, 0, 0, 3, 0, 0, 0, kNaN};
    const auto poses = rig.poses();
    ASSERT_EQ(cphysRagdollActivate(id, poses.data(), velocities.data(), 1, kNaN, 0), 1);
    float v[3];
    cphysBodyGetLinearVelocity(cphysRagdollBodyId(id, 0), v);
    EXPECT_FLOAT_EQ(v[0], 1);
    EXPECT_FLOAT_EQ(v[1], 0);
    cphysBodyGetLinearVelocity(cphysRagdollBodyId(id, 1), v);
    EXPECT_FLOAT_EQ(v[1], 3);
    cphysBodyGetAngularVelocity(cphysRagdollBodyId(id, 1), v);
    EXPECT_FLOAT_EQ(v[2], 0);
    cphysBodyGetAngularVelocity(cphysRagdollBodyId(id, 0), v);
    EXPECT_FLOAT_EQ(v[0], 0);
    // Before any step the pull reports the activation pose.
    auto pose = poseOf(id);
    ASSERT_EQ(pose.size(), 2u);
    EXPECT_NEAR(pose[1].p.distance(btVector3(0.4f, 5, 0)), 0, 1e-5);
    EXPECT_EQ(cphysPulledIds()[1], 11u);

    // A second activation only adds the extra velocity.
    ASSERT_EQ(cphysRagdollActivate(id, nullptr, nullptr, 0, 2, 0), 1);
    cphysBodyGetLinearVelocity(cphysRagdollBodyId(id, 1), v);
    EXPECT_FLOAT_EQ(v[1], 5);

    runSteps(10);
    EXPECT_EQ(cphysPullRagdolls(), 2);
    EXPECT_EQ(cphysRagdollActive(id), 1);
    pose = poseOf(id);
    EXPECT_GT(pose[0].p.y(), 5.0f);  // thrown up at 5 m/s

    // Strength is clamped and NaN is 0; deactivating a pinned ragdoll clears the pin.
    cphysRagdollSetDrive(id, 1, 2.0f);
    EXPECT_EQ(partBodyOf(id, 0)->motion, CPHYS_KINEMATIC);
    cphysRagdollDeactivate(id);
    EXPECT_EQ(cphysRagdollActive(id), 0);
    EXPECT_EQ(cphysPullRagdolls(), 0);
    cphysRagdollSetDrive(id, 0, kNaN);
    ASSERT_EQ(cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 0), 1);
    EXPECT_EQ(partBodyOf(id, 0)->motion, CPHYS_DYNAMIC);
    EXPECT_NE(partBodyOf(id, 0)->rb->getActivationState(), DISABLE_DEACTIVATION);  // may sleep again
    runSteps(30);
    EXPECT_LT(poseOf(id)[0].p.y(), 4.9f);  // falls: not pinned, no drive
}

}  // namespace
