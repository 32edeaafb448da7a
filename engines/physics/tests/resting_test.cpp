// What a game world stands on, against closed forms: stacks and columns stand and sleep while slow slides stay
// awake, capsules roll at their solid inertia's rate without sinking, a box placed on a ramp starts
// as free fall along it, and a placed kinematic body shows where it was put.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "seeds.h"

namespace phys_test {
namespace {

using RestingTest = SeededTest;

btVector3 positionOf(uint32_t body) { return phys::bodyOrigin(*phys::findBody(body)); }

btVector3 velocityOf(uint32_t body) {
    float v[3] = {0, 0, 0};
    cphysBodyGetLinearVelocity(body, v);
    return {v[0], v[1], v[2]};
}

bool asleep(uint32_t body) { return !phys::findBody(body)->rb->isActive(); }

// The damping law for the default damping of 0.05, each step scaling a velocity by 1 - 0.05 dt: as
// a rate, dv/dt = a - lambda v.
const double kLambda = -std::log(1 - 0.05 * double(cphysFixedDt())) / double(cphysFixedDt());
double dampedSpeed(double v0, double a, double t) {
    return (v0 - a / kLambda) * std::exp(-kLambda * t) + a / kLambda;
}

// A static box turned by `degrees` about z (downhill towards +x), its top face through the origin.
struct Ramp {
    double theta;
    btQuaternion tilt;
    btVector3 down, up;
    explicit Ramp(double degrees)
        : theta(degrees * M_PI / 180), tilt(btVector3(0, 0, 1), btScalar(-theta)),
          down(btMatrix3x3(tilt) * btVector3(1, 0, 0)), up(btMatrix3x3(tilt) * btVector3(0, 1, 0)) {}
    std::array<float, 10> pose(const btVector3& at, const btQuaternion& q = btQuaternion::getIdentity()) const {
        const btQuaternion r = tilt * q;
        return {at.x(), at.y(), at.z(), r.x(), r.y(), r.z(), r.w(), 1, 1, 1};
    }
    /// A box 16 m down the slope and 4 m across, or a triangle mesh of 1 m cells as large, its
    /// grid's vertices on whole metres of the slope's frame.
    uint32_t build(uint32_t entity, float friction, bool mesh = false) const {
        const auto p = mesh ? pose(quatRotate(tilt, btVector3(-8, 0, -2))) : pose(-up * 0.1f);
        const uint32_t shape = mesh ? flatFloor(true, 17, 5, 1) : cphysShapeBox(8, 0.1f, 2);
        const uint32_t body = cphysBodyCreate(entity, shape, CPHYS_STATIC, 0, 0, 0, 1, p.data());
        cphysBodySetFriction(body, friction);
        return body;
    }
};

TEST_F(RestingTest, StacksOfTenStandAndSleep) {
    // Ten boxes stacked exactly touching on a 10 m ground, a box or a flat triangle mesh of 1 m
    // cells (the stack over a vertex of its grid or inside a cell): no box strays 40 mm sideways
    // in a minute, the top one stays on top, and the stack is asleep within two seconds and stays
    // so, whatever the solver's order draws. Without the solver's random order and the sleep
    // rule's window the 0.5 m stacks lie on the ground by 10 s and the 1 m ones creep by half a
    // metre; in 10 iterations, with a corner's friction cleared in each, one run in a hundred
    // crept until it fell.
    struct Case {
        float half, mass;  // mass 0: from the density
    };
    struct Ground {
        const char* name;
        bool mesh;
        float x, z;  // where the stack stands
    };
    const Case cases[] = {{0.25f, 1}, {0.25f, 100}, {0.25f, 0}, {0.5f, 1}, {0.5f, 100}, {0.5f, 0}};
    const Ground grounds[] = {{"box ground", false, 0, 0}, {"mesh ground, over a vertex", true, 0, 0}, {"mesh ground, inside a cell", true, 0.3f, 0.6f}};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const Ground& g : grounds) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "boxes of half size " << c.half << ", mass " << c.mass << " on a " << g.name
                                                << ", seed " << seed);
                freshWorld(seed);
                if (g.mesh) {
                    const auto pose = poseAt(-5, 0, -5);
                    cphysBodyCreate(1, flatFloor(true, 11, 11, 1), CPHYS_STATIC, 0, 0, 0, 1, pose.data());
                } else {
                    addGround(1, 5);
                }
                const uint32_t shape = cphysShapeBox(c.half, c.half, c.half);
                std::vector<uint32_t> boxes;
                for (int i = 0; i < 10; ++i) {
                    const auto pose = poseAt(g.x, c.half * float(2 * i + 1), g.z);
                    boxes.push_back(cphysBodyCreate(uint32_t(2 + i), shape, CPHYS_DYNAMIC, c.mass, 0, 0, 1, pose.data()));
                }
                float drift = 0;
                int sleptAt = -1;
                for (int step = 1; step <= 60 * 60; ++step) {
                    runSteps(1);
                    bool all = true;
                    for (const uint32_t b : boxes) {
                        const btVector3 p = positionOf(b);
                        drift = std::max(drift, btVector3(p.x() - g.x, 0, p.z() - g.z).length());
                        all = all && asleep(b);
                    }
                    if (all && sleptAt < 0) sleptAt = step;
                    if (!all) sleptAt = -1;
                }
                EXPECT_LE(drift, 0.04f);
                EXPECT_NEAR(positionOf(boxes.back()).y(), c.half * 19, 0.02f);
                EXPECT_GE(sleptAt, 0);
                EXPECT_LE(sleptAt, 120) << "asleep at " << sleptAt / 60.0 << " s";
            }
        }
    }
}

TEST_F(RestingTest, StacksStandAsTheyWouldAloneWhateverElseTheWorldHolds) {
    // A stack of ten runs step for step as it would alone with 15 or 52 boxes resting 20 m away,
    // made before it or after it: each island's order is its own. When one sequence ran through
    // every row of the world, those boxes decided whether the stack stood.
    auto run = [](int fillers, bool fillersFirst) {
        cphysShutdown();
        cphysInit();
        addGround(1, 40);
        const uint32_t small = cphysShapeBox(0.25f, 0.25f, 0.25f);
        auto fill = [&] {
            for (int i = 0; i < fillers; ++i) {
                const auto pose = poseAt(20 + float(i % 8), 0.25f, float(i / 8));
                cphysBodyCreate(uint32_t(100 + i), small, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
            }
        };
        if (fillersFirst) fill();
        std::vector<uint32_t> boxes;
        for (int i = 0; i < 10; ++i) {
            const auto pose = poseAt(0, 0.25f * float(2 * i + 1), 0);
            boxes.push_back(cphysBodyCreate(uint32_t(2 + i), small, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data()));
        }
        if (!fillersFirst) fill();
        std::vector<btTransform> out;
        for (int step = 0; step < 90; ++step) {
            runSteps(1);
            for (const uint32_t b : boxes) out.push_back(phys::findBody(b)->rb->getWorldTransform());
        }
        return out;
    };
    const std::vector<btTransform> alone = run(0, false);
    for (const int fillers : {15, 52}) {
        for (const bool before : {true, false}) {
            SCOPED_TRACE(testing::Message() << fillers << " boxes made " << (before ? "before" : "after") << " the stack");
            const std::vector<btTransform> with = run(fillers, before);
            ASSERT_EQ(with.size(), alone.size());
            size_t first = 0;
            while (first < with.size() && with[first] == alone[first]) ++first;
            EXPECT_EQ(first, alone.size()) << "apart from step " << first / 10 + 1;
        }
    }
}

TEST_F(RestingTest, ColumnsRowsAndLinesOfCylindersStandAndSleep) {
    // Eight cylinders (radius = half height) placed exactly touching: a column cap on cap, a row
    // standing side by side, or lying apart, on a box ground, a convex hull of a box's corners or
    // a flat mesh or height field of 0.25 m cells (over a vertex of its grid or inside a cell),
    // with 0, 15 or 52 boxes resting elsewhere. None tips or strays more than 40 mm (the top of its cap, the centre of a lying
    // one) and all are asleep within two seconds, whatever the solver's order draws. Bullet's pair
    // finds one point a step, anywhere on the rim of a cap lying on a face: columns crept by 0.4 m
    // or fell at every seed, and lying cylinders rocked on their side lines and rolled away.
    enum class Layout { Column, Row, Lying };
    enum class Ground { Box, Hull, Mesh, HeightField };
    const char* groundNames[] = {"a box", "a hull", "a mesh", "a height field"};
    struct Case {
        const char* name;
        Layout layout;
        float size;  // radius and half height
    };
    const Case cases[] = {{"column", Layout::Column, 0.25f}, {"column", Layout::Column, 0.5f}, {"row", Layout::Row, 0.25f},
                          {"lying", Layout::Lying, 0.25f}};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        const int fillers = seed % 3 == 0 ? 0 : seed % 3 == 1 ? 15 : 52;
        const float cellX = seed % 2 ? 0.1f : 0, cellZ = seed % 2 ? 0.13f : 0;  // off the grid's vertices
        for (const Ground g : {Ground::Box, Ground::Hull, Ground::Mesh, Ground::HeightField}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << " of cylinders of " << c.size << " m on " << groundNames[int(g)]
                                                << (cellX > 0 ? ", off the grid's vertices" : "") << ", " << fillers << " boxes elsewhere, seed " << seed);
                freshWorld(seed);
                if (g == Ground::Box) {
                    addGround(1, 5);
                } else if (g == Ground::Hull) {
                    std::vector<float> corners;
                    for (int i = 0; i < 8; ++i) corners.insert(corners.end(), {i & 1 ? 5.0f : -5.0f, i & 2 ? 0.0f : -2.0f, i & 4 ? 5.0f : -5.0f});
                    const auto pose = poseAt(0, 0, 0);
                    cphysBodyCreate(1, cphysShapeMesh(corners.data(), 8, nullptr, 0, 1, 1, 1, 1), CPHYS_STATIC, 0, 0, 0, 1, pose.data());
                } else {
                    const auto pose = poseAt(-5, 0, -5);
                    cphysBodyCreate(1, flatFloor(g == Ground::Mesh, 41, 41, 0.25f), CPHYS_STATIC, 0, 0, 0, 1, pose.data());
                }
                // The other boxes rest on a slab of their own.
                const auto slab = poseAt(8, -0.5f, -1);
                cphysBodyCreate(99, cphysShapeBox(2.2f, 0.5f, 2.2f), CPHYS_STATIC, 0, 0, 0, 1, slab.data());
                const uint32_t small = cphysShapeBox(0.25f, 0.25f, 0.25f);
                for (int i = 0; i < fillers; ++i) {
                    const auto pose = poseAt(6 + 0.55f * float(i % 8), 0.25f, 0.55f * float(i / 8) - 2.5f);
                    cphysBodyCreate(uint32_t(100 + i), small, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                }
                const uint32_t shape = cphysShapeCylinder(c.size, c.size);
                const btQuaternion lying(btVector3(1, 0, 0), float(M_PI / 2));
                std::vector<btVector3> marks;  // where each cylinder's watched point starts
                std::vector<uint32_t> cylinders;
                for (int i = 0; i < 8; ++i) {
                    const float k = float(i);
                    const btVector3 at = c.layout == Layout::Column ? btVector3(cellX, c.size * (2 * k + 1), cellZ)
                                         : c.layout == Layout::Row  ? btVector3(cellX + c.size * (2 * k - 7), c.size, cellZ)
                                                                    : btVector3(cellX, c.size, cellZ + c.size * (4.5f * k - 14));
                    const btQuaternion q = c.layout == Layout::Lying ? lying : btQuaternion::getIdentity();
                    const std::array<float, 10> pose = {at.x(), at.y(), at.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                    cylinders.push_back(cphysBodyCreate(uint32_t(2 + i), shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data()));
                    marks.push_back(c.layout == Layout::Lying ? at : at + btVector3(0, c.size, 0));
                }
                float drift = 0, tilt = 0;
                int sleptAt = -1;
                for (int step = 1; step <= 150; ++step) {
                    runSteps(1);
                    bool all = true;
                    for (size_t i = 0; i < cylinders.size(); ++i) {
                        const btTransform& t = phys::findBody(cylinders[i])->rb->getWorldTransform();
                        const btVector3 axis = t.getBasis().getColumn(1);
                        const float up = std::acos(std::clamp(std::fabs(axis.y()), 0.0f, 1.0f)) * float(180 / M_PI);
                        tilt = std::max(tilt, c.layout == Layout::Lying ? 90 - up : up);
                        const btVector3 mark = c.layout == Layout::Lying ? t.getOrigin() : t(btVector3(0, c.size, 0));
                        drift = std::max(drift, mark.distance(marks[i]));
                        all = all && asleep(cylinders[i]);
                    }
                    if (all && sleptAt < 0) sleptAt = step;
                    if (!all) sleptAt = -1;
                }
                EXPECT_LE(drift, 0.04f);
                EXPECT_LT(tilt, 5) << "degrees";
                EXPECT_GE(sleptAt, 0);
                EXPECT_LE(sleptAt, 120) << "asleep at " << sleptAt / 60.0 << " s";
            }
        }
    }
}

TEST_F(RestingTest, CapsulesLyingInTheGrooveOfTwoCylindersRest) {
    // Two cylinders (radius = half height = 0.25 m) lie side by side on a box ground, 20 mm apart,
    // and a capsule (radius and half height 0.15 m) is set lying in the groove between them, 2 mm
    // above it, its axis turned from theirs by up to 8 degrees, its middle over theirs or shifted
    // along them so that one end overhangs their caps (its centre of mass still 50 mm inside
    // their sides' straight part). It rests there, pressed sideways on both: all three sleep within
    // 2.5 s having moved no farther than 20 mm. Nearly parallel to a side, the capsule's closest
    // point wandered along its line from step to step and the end ball past the caps met only
    // their rounded rims, so the point where the line leaves the side was held only now and then:
    // turned 3-8 degrees and shifted, the capsule crept 28-53 mm off and was still moving at 6 cm/s
    // after a second.
    const float turns[] = {0, 1, 3, 8};       // degrees about the vertical
    const float shifts[] = {0, 0.08f, 0.15f};  // m along the lower axes
    const float apart = 0.26f;                 // the lower axes' half distance
    const btQuaternion lying(btVector3(1, 0, 0), float(M_PI / 2));
    for (const float turn : turns) {
        for (const float shift : shifts) {
            for (unsigned seed = 0; seed < kSeeds; ++seed) {
                SCOPED_TRACE(testing::Message() << "turned " << turn << " deg, shifted " << shift << " m, seed " << seed);
                freshWorld(seed);
                addGround(1, 10);
                const uint32_t lower = cphysShapeCylinder(0.25f, 0.25f);
                std::vector<uint32_t> bodies;
                for (const float x : {-apart, apart}) {
                    const std::array<float, 10> pose = {x, 0.25f, 0, lying.x(), lying.y(), lying.z(), lying.w(), 1, 1, 1};
                    bodies.push_back(cphysBodyCreate(uint32_t(2 + bodies.size()), lower, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data()));
                }
                const float y = 0.25f + std::sqrt(0.4f * 0.4f - apart * apart) + 0.002f;
                const btQuaternion q = btQuaternion(btVector3(0, 1, 0), turn * float(M_PI / 180)) * lying;
                const std::array<float, 10> pose = {0, y, shift, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                bodies.push_back(cphysBodyCreate(4, cphysShapeCapsule(0.15f, 0.15f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data()));
                std::vector<btVector3> starts;
                for (const uint32_t b : bodies) starts.push_back(positionOf(b));
                float drift = 0;
                int sleptAt = -1;
                for (int step = 1; step <= 180; ++step) {
                    runSteps(1);
                    bool all = true;
                    for (size_t i = 0; i < bodies.size(); ++i) {
                        drift = std::max(drift, positionOf(bodies[i]).distance(starts[i]));
                        all = all && asleep(bodies[i]);
                    }
                    if (all && sleptAt < 0) sleptAt = step;
                    if (!all) sleptAt = -1;
                }
                EXPECT_LE(drift, 0.02f);
                EXPECT_GE(sleptAt, 0);
                EXPECT_LE(sleptAt, 150) << "asleep at " << sleptAt / 60.0 << " s";
            }
        }
    }
}

TEST_F(RestingTest, ACylinderLyingAcrossTwoOthersRollsByTheDampingLaw) {
    // A cylinder (radius 0.25 m, 3 m long) lies across two static lying cylinders as thick, level
    // and parallel, its axis crossing theirs at 15 to 90 degrees, and is set rolling across its own
    // axis without slip, or left still. Two level cylinders crossing touch where their axes pass
    // nearest, and its centre stays at twice the radius above theirs wherever it rolls: nothing
    // but the damping acts along the roll, so its speed follows the damping law (within 1 %), and
    // left still it stays where it lies and sleeps. Bullet's point on the rounded sides lay up to
    // 1.6 mm around the side from where the axes pass nearest: the push there turned the cylinder,
    // which left still rolled 9-58 mm off in 2 s, never asleep, and set rolling ran up to 1.9
    // times the law's speed.
    constexpr float kRadius = 0.25f, kHalf = 1.5f, kApart = 0.3f;  // the lower axes at z = +-kApart
    const btQuaternion alongX(btVector3(0, 0, 1), float(M_PI / 2));
    struct Case {
        float degrees, speed;
    };
    std::vector<Case> cases;
    for (const float degrees : {15.0f, 30.0f, 45.0f, 60.0f, 90.0f}) {
        for (const float speed : {0.0f, 0.1f, -0.3f}) cases.push_back({degrees, speed});
    }
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < kSeeds; ++seed) {
            SCOPED_TRACE(testing::Message() << c.degrees << " degrees, " << c.speed << " m/s, seed " << seed);
            freshWorld(seed);
            const uint32_t lower = cphysShapeCylinder(2.0f, kRadius);
            for (const float z : {-kApart, kApart}) {
                const std::array<float, 10> pose = {0, kRadius, z, alongX.x(), alongX.y(), alongX.z(), alongX.w(), 1, 1, 1};
                cphysBodyCreate(z < 0 ? 1 : 2, lower, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
            }
            const float turn = c.degrees * float(M_PI / 180);
            const btVector3 across(-std::sin(turn), 0, std::cos(turn));  // level, across its axis
            const btQuaternion q = btQuaternion(btVector3(0, 1, 0), -turn) * alongX;
            // Where it touches them slides along its axis by the roll over tan(turn), and its centre
            // of mass must stay between them: rolled from one side to the other, the points stay
            // 0.05 m inside its straight side and its centre 0.05 m inside the lower axes.
            const float reach = btMin(btMin((kHalf - 0.05f - kApart / std::sin(turn)) * std::fabs(std::tan(turn)), (kApart - 0.05f) / std::fabs(std::cos(turn))), 1.0f);
            const btVector3 start = btVector3(0, 3 * kRadius, 0) - across * (c.speed > 0 ? reach : c.speed < 0 ? -reach : 0);
            const std::array<float, 10> pose = {start.x(), start.y(), start.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            const uint32_t body = cphysBodyCreate(3, cphysShapeCylinder(kHalf, kRadius), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
            ASSERT_TRUE(body);
            const btVector3 v = across * c.speed, w = btVector3(0, 1, 0).cross(v) / kRadius;
            cphysBodySetLinearVelocity(body, v.x(), v.y(), v.z());
            cphysBodySetAngularVelocity(body, w.x(), w.y(), w.z());
            const int steps = c.speed == 0 ? 120 : std::min(180, int(2 * reach / std::fabs(c.speed) * 60));
            double worstHeight = 0, worstSpeed = 0;
            int sleptAt = -1;
            for (int step = 1; step <= steps; ++step) {
                runSteps(1);
                worstHeight = std::max(worstHeight, std::fabs(double(positionOf(body).y()) - 3 * kRadius));
                const double law = dampedSpeed(std::fabs(c.speed), 0, step / 60.0);
                worstSpeed = std::max(worstSpeed, std::fabs(velocityOf(body).length() - law) / std::max(law, 0.01));
                if (sleptAt < 0 && asleep(body)) sleptAt = step;
            }
            EXPECT_LT(worstHeight, 1e-4);
            if (c.speed != 0) {
                EXPECT_LT(worstSpeed, 0.01) << "off the damping law's speed by that share";
            } else {
                EXPECT_LT(positionOf(body).distance(start), 1e-3);
                EXPECT_GE(sleptAt, 0) << "still awake after 2 s";
            }
        }
    }
}

TEST_F(RestingTest, ColumnsOfTwentyStandAndSleep) {
    // Columns of 8 to 20 boxes of 0.5 m on a box ground, a flat triangle mesh and a height field
    // of 0.25 m cells, placed exactly or each box up to 2 mm off and turned up to a degree, with
    // 0, 15 or 52 boxes resting 20 m away: every column is asleep within two seconds, no box 40 mm
    // off its place, whatever the solver's order draws, and the top box at most 15 mm low. Rigid
    // contacts sink only by their solve's error; the soft-contact solver's springs sink a stack D
    // boxes deep by under D^2 g / omega^2, and it takes the substeps (omega a quarter of their rate)
    // that keep that within 15 mm (at four, 20 boxes sank 26 mm). In 15 iterations a step most of
    // them crept sideways until they fell, the rest sank and rose by up to 50 mm and hardly slept.
    struct Case {
        int boxes;
        int ground;  // 0 a box, 1 a mesh, 2 a height field
        bool offset;
    };
    const char* grounds[] = {"box", "mesh", "height field"};
    std::vector<Case> cases;
    for (const int boxes : {8, 10, 12, 16, 20}) {
        for (int ground = 0; ground < 3; ++ground) {
            for (const bool offset : {false, true}) cases.push_back({boxes, ground, offset});
        }
    }
    const int fillers[] = {0, 15, 52};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const Case& c : cases) {
            const int filler = fillers[seed % 3];
            SCOPED_TRACE(testing::Message() << c.boxes << " boxes " << (c.offset ? "placed off" : "placed exactly") << " on a "
                                            << grounds[c.ground] << " with " << filler << " boxes beside, seed " << seed);
            freshWorld(seed);
            if (c.ground == 0) {
                addGround(1, 5);
            } else {
                const auto pose = poseAt(-5, 0, -5);
                cphysBodyCreate(1, flatFloor(c.ground == 1, 41, 41, 0.25f), CPHYS_STATIC, 0, 0, 0, 1, pose.data());
            }
            const uint32_t shape = cphysShapeBox(0.25f, 0.25f, 0.25f);
            const auto beside = poseAt(24, -1, 0);
            cphysBodyCreate(2, cphysShapeBox(6, 1, 6), CPHYS_STATIC, 0, 0, 0, 1, beside.data());
            for (int i = 0; i < filler; ++i) {
                const auto pose = poseAt(20 + float(i % 8), 0.25f, float(i / 8) - 3);
                cphysBodyCreate(uint32_t(100 + i), shape, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
            }
            std::vector<uint32_t> boxes;
            for (int i = 0; i < c.boxes; ++i) {
                // A box's offsets from a hash of its place and the seed: -1 to 1 times 2 mm, 2 mm, 1 degree.
                uint32_t h = (uint32_t(i) * 2654435761u) ^ ((seed + 1) * 40503u);
                h = (h ^ (h >> 13)) * 0x5bd1e995u;
                h ^= h >> 15;
                const auto unit = [&](int shift) { return c.offset ? float((h >> shift) & 1023) / 511.5f - 1 : 0.0f; };
                const float yaw = 0.00873f * unit(20);
                auto pose = poseAt(0.002f * unit(0), 0.25f * float(2 * i + 1), 0.002f * unit(10));
                pose[4] = std::sin(yaw);
                pose[6] = std::cos(yaw);
                boxes.push_back(cphysBodyCreate(uint32_t(10 + i), shape, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data()));
            }
            float drift = 0;
            int sleptAt = -1;
            for (int step = 1; step <= 3 * 60; ++step) {
                runSteps(1);
                bool all = true;
                for (const uint32_t b : boxes) {
                    const btVector3 p = positionOf(b);
                    drift = std::max(drift, btVector3(p.x(), 0, p.z()).length());
                    all = all && asleep(b);
                }
                if (all && sleptAt < 0) sleptAt = step;
                if (!all) sleptAt = -1;
            }
            EXPECT_LE(drift, 0.04f);
            EXPECT_NEAR(positionOf(boxes.back()).y(), 0.25f * float(2 * c.boxes - 1), 0.015f);
            EXPECT_GE(sleptAt, 0);
            EXPECT_LE(sleptAt, 120) << "asleep at " << sleptAt / 60.0 << " s";
        }
    }
}

TEST_F(RestingTest, SlowSlidesStayAwake) {
    // A 0.5 m box sliding at 0.1 to 0.8 m/s follows the closed form with friction and damping to
    // its end: down a 10-degree plank whose friction (0.17) leaves it 0.06 m/s^2, for 4 s; and on a
    // flat floor of friction 0.05 until it stops, at the closed form's distance. A rule that put
    // slow bodies to sleep would stop either early.
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const double v0 : {0.1, 0.4, 0.8}) {
            for (const double degrees : {10.0, 0.0}) {
                SCOPED_TRACE(testing::Message() << v0 << " m/s on " << degrees << " degrees, seed " << seed);
                const double mu = degrees > 0 ? 0.17 : 0.05;
                freshWorld(seed);
                const Ramp ramp(degrees);
                ramp.build(1, float(mu));
                const auto pose = ramp.pose(ramp.up * 0.25f);
                const uint32_t box = cphysBodyCreate(2, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                cphysBodySetFriction(box, float(mu));
                const btVector3 v = ramp.down * float(v0);
                cphysBodySetLinearVelocity(box, v.x(), v.y(), v.z());
                const btVector3 start = positionOf(box);
                const double a = 9.81 * (std::sin(ramp.theta) - mu * std::cos(ramp.theta));
                if (degrees > 0) {
                    for (int second = 1; second <= 4; ++second) {
                        runSteps(60);
                        const double want = dampedSpeed(v0, a, second);
                        EXPECT_NEAR(velocityOf(box).length(), want, 0.02 * want) << "at " << second << " s";
                        EXPECT_FALSE(asleep(box)) << "at " << second << " s";
                    }
                } else {
                    // Decelerating by mu g + lambda v, it stops at t* and has slid d.
                    const double b = -a / kLambda;  // mu g / lambda
                    const double stop = std::log(1 + v0 / b) / kLambda;
                    const double d = (v0 + b) * (1 - std::exp(-kLambda * stop)) / kLambda - b * stop;
                    runSteps(int(stop * 60) + 60);
                    EXPECT_NEAR((positionOf(box) - start).length(), d, 0.02 * d + 0.002);
                }
            }
        }
    }
}

TEST_F(RestingTest, BoxesPastTheirFrictionAngleSlideOn) {
    // A 0.5 m box placed at rest on a box or mesh ramp a fraction of a degree past its friction
    // angle starts sliding and never stops: after 5 s it has slid at least 90 % of the closed form
    // (a = g (sin - mu cos) with the damping law); one a fraction short of it stays and sleeps
    // within a second. Sliding 5 mm in its first half second, the box 0.2 degrees past slept there
    // for good: its contacts held its centre of mass, and nothing asked whether friction could.
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const double mu : {0.3, 0.6}) {
            for (const double past : {0.2, 0.5, 1.0, -0.2, -1.0}) {
                for (const bool mesh : {false, true}) {
                    SCOPED_TRACE(testing::Message() << past << " degrees past the friction angle of " << mu << (mesh ? " on a mesh" : "")
                                                    << ", seed " << seed);
                    freshWorld(seed);
                    const Ramp ramp(std::atan(mu) * 180 / M_PI + past);
                    ramp.build(1, float(mu), mesh);
                    const auto pose = ramp.pose(ramp.up * 0.25f + ramp.down * -4.0f);
                    const uint32_t box = cphysBodyCreate(2, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                    cphysBodySetFriction(box, float(mu));
                    const btVector3 start = positionOf(box);
                    int sleptAt = -1;
                    for (int step = 1; step <= 5 * 60; ++step) {
                        runSteps(1);
                        if (sleptAt < 0 && asleep(box)) sleptAt = step;
                    }
                    if (past > 0) {
                        // The slid distance: the integral of the damped speed from rest.
                        const double a = 9.81 * (std::sin(ramp.theta) - mu * std::cos(ramp.theta));
                        const double d = a / kLambda * (5 - (1 - std::exp(-kLambda * 5)) / kLambda);
                        EXPECT_GE((positionOf(box) - start).dot(ramp.down), 0.9 * d) << "slept at " << sleptAt / 60.0 << " s";
                        EXPECT_FALSE(asleep(box));
                    } else {
                        EXPECT_LT((positionOf(box) - start).length(), 0.005f);
                        EXPECT_GE(sleptAt, 0);
                        EXPECT_LE(sleptAt, 60) << "asleep at " << sleptAt / 60.0 << " s";
                    }
                }
            }
        }
    }
}

TEST_F(RestingTest, CapsulesAndCylindersRollAtTheirSolidInertiasRateWithoutSinking) {
    // A capsule of half height 0.3 and radius 0.2 lying across a ramp rolls down it at
    // g sin(theta) / (1 + k), k = I / (m r^2) about its long axis: for a cylinder and two
    // hemispheres k = 0.469 (its bounding box's 2/3 makes it 10 % slow); a cylinder of that half
    // height and radius, at k = 1/2. Its centre stays within 1 mm of the radius above the face
    // (Bullet's one point a step let a capsule rock and sink 6 mm, a cylinder on a box ramp 16 mm
    // and 13 % slow). On a ramp of triangle mesh it starts over a line of its grid or inside a cell
    // (placed exactly on the mesh, it touched no triangle's bounding box and fell 2.7 mm in its
    // first step).
    constexpr double kHalf = 0.3, kRadius = 0.2;
    const double cylinder = 2 * kHalf, spheres = 4.0 / 3.0 * kRadius;
    const double k = (cylinder * 0.5 + spheres * 0.4) / (cylinder + spheres);
    ASSERT_NEAR(k, 0.469, 0.001);
    struct Ground {
        const char* name;
        bool mesh;
        float offset;  // down and across the slope from a vertex of the mesh's grid
    };
    const Ground grounds[] = {{"box ramp", false, 0}, {"mesh ramp, over grid lines", true, 0}, {"mesh ramp, inside a cell", true, 0.37f}};
    // The same under the soft-contact solver: its rows follow a turning body only where the
    // points are the body's own (a box's corners), not where they stay under a rolling body's centre.
    for (const phys::SolverKind kind : {phys::SolverKind::Impulses, phys::SolverKind::SoftStep}) {
        SCOPED_TRACE(kind == phys::SolverKind::SoftStep ? "soft contacts" : "impulses");
        phys::setSolverKind(kind);
        for (unsigned seed = 0; seed < kSeeds; ++seed) {
            for (const Ground& g : grounds) {
                for (const double degrees : {10.0, 20.0, 35.0}) {
                    for (const bool isCylinder : {false, true}) {
                        SCOPED_TRACE(testing::Message() << (isCylinder ? "cylinder, " : "capsule, ") << degrees << " degrees, " << g.name
                                                        << ", seed " << seed);
                        freshWorld(seed);
                        const Ramp ramp(degrees);
                        ramp.build(1, 0.6f, g.mesh);
                        const btVector3 across = quatRotate(ramp.tilt, btVector3(0, 0, g.offset));
                        const auto pose = ramp.pose(ramp.down * (g.offset - 6.0f) + across + ramp.up * float(kRadius),
                                                    btQuaternion(btVector3(1, 0, 0), btScalar(M_PI / 2)));
                        const uint32_t shape = isCylinder ? cphysShapeCylinder(float(kHalf), float(kRadius))
                                                          : cphysShapeCapsule(float(kHalf), float(kRadius));
                        const uint32_t body = cphysBodyCreate(2, shape, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
                        const double a = 9.81 * std::sin(ramp.theta) / (1 + (isCylinder ? 0.5 : k));
                        double worstGap = 0;
                        for (int step = 1; step <= 120; ++step) {
                            runSteps(1);
                            worstGap = std::max(worstGap, std::fabs(double(positionOf(body).dot(ramp.up)) - kRadius));
                            if (step % 60 == 0) {
                                const double want = dampedSpeed(0, a, step / 60.0);
                                EXPECT_NEAR(velocityOf(body).length(), want, 0.02 * want) << "at " << step / 60 << " s";
                            }
                        }
                        EXPECT_LT(worstGap, 0.001);
                    }
                }
            }
        }
    }
}

TEST_F(RestingTest, CapsulesComeToRestOnTheSurface) {
    // Dropped lying or standing on a box ground, or pushed to roll across it, a capsule comes to
    // rest with its lowest point within 1 mm of the ground's top, as a sphere does.
    struct Case {
        const char* name;
        bool lying;
        float drop, push;
    };
    const Case cases[] = {{"standing, dropped", false, 0.3f, 0}, {"lying, dropped", true, 0.3f, 0}, {"lying, rolling", true, 0, 2}};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            freshWorld(seed);
            addGround(1, 20);
            const float rest = c.lying ? 0.2f : 0.5f;
            auto pose = poseAt(0, rest + c.drop, 0);
            if (c.lying) {
                pose[3] = float(std::sqrt(0.5));  // a quarter turn about x: the long axis along z
                pose[6] = float(std::sqrt(0.5));
            }
            const uint32_t capsule = cphysBodyCreate(2, cphysShapeCapsule(0.3f, 0.2f), CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data());
            cphysBodySetLinearVelocity(capsule, c.push, 0, 0);
            runSteps(240);
            const btTransform& t = phys::findBody(capsule)->rb->getWorldTransform();
            const btVector3 axis = t.getBasis().getColumn(1);
            const double lowest = t.getOrigin().y() - 0.2 - 0.3 * std::fabs(axis.y());
            EXPECT_NEAR(lowest, 0.0, 0.001);
        }
    }
}

TEST_F(RestingTest, BoxesPlacedOnARampStartAsFreeFallAlongIt) {
    // A box of 0.2 to 2 m placed exactly on a turned box, at its middle or metres from it, gains
    // g sin(theta) dt along it in its first step and nothing across it, or stays put where friction
    // holds it (rounding left it a hair above at some corners, and it tipped or fell freely for a
    // step: 0.078 m/s at 20 degrees; away from the ramp's middle the box, seen from itself, lay
    // beyond its own side, the pair moved the boxes together the wrong way and it fell freely,
    // 0.15-0.16 m/s across the ramp, at every angle).
    struct Case {
        double degrees, mu;
    };
    const Case cases[] = {{10, 0}, {20, 0}, {27, 0}, {27.25, 0}, {27.5, 0}, {35, 0}, {20, 0.6}, {27.25, 0.6}};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const Case& c : cases) {
            for (const float half : {0.1f, 0.25f, 0.5f, 1.0f}) {
                for (const float along : {-3.7f, 0.0f, 2.3f}) {
                    SCOPED_TRACE(testing::Message() << c.degrees << " degrees, friction " << c.mu << ", box of half size " << half << ", "
                                                    << along << " m down the ramp, seed " << seed);
                    freshWorld(seed);
                    const Ramp ramp(c.degrees);
                    ramp.build(1, float(c.mu));
                    const auto pose = ramp.pose(ramp.up * half + ramp.down * along);
                    const uint32_t box = cphysBodyCreate(2, cphysShapeBox(half, half, half), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                    cphysBodySetFriction(box, float(c.mu));
                    runSteps(1);
                    const double a = std::max(0.0, 9.81 * (std::sin(ramp.theta) - c.mu * std::cos(ramp.theta)));
                    const btVector3 v = velocityOf(box);
                    EXPECT_NEAR(v.dot(ramp.down), a / 60, 0.05 * a / 60 + 1e-3);
                    EXPECT_NEAR(v.dot(ramp.up), 0, 1e-3);
                }
            }
        }
    }
}

TEST_F(RestingTest, BoxesPlacedOnACornerOrEdgeStartAsFreeFallAlongARamp) {
    // A cube placed exactly on a frictionless ramp standing on a corner or an edge, its centre over
    // it, is pushed along the ramp's normal through its centre: in its first step it gains
    // g sin(theta) dt down the ramp, nothing off it, and does not turn. Only the ramp's face parts
    // the two boxes here, the cube's own faces lying 45 (edge) or 55 degrees (corner) from it;
    // where the ramp was the first box of the pair and only the second box's faces were asked, the
    // cube fell freely through the ramp for a step (g cos(theta) dt into it), on either.
    const btVector3 corner = btVector3(1, 1, 1).normalized(), edge = btVector3(1, 1, 0).normalized();
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const double degrees : {0.0, 20.0, 35.0}) {
            for (const bool onCorner : {true, false}) {
                for (const bool rampFirst : {true, false}) {
                    SCOPED_TRACE(testing::Message() << degrees << " degrees, on " << (onCorner ? "a corner" : "an edge") << ", "
                                                    << (rampFirst ? "ramp" : "cube") << " made first, seed " << seed);
                    freshWorld(seed);
                    const Ramp ramp(degrees);
                    const float half = 0.25f;
                    // The cube's corner (or edge) direction turned onto the ramp's normal.
                    const btVector3 low = onCorner ? corner : edge;
                    const btQuaternion q = shortestArcQuat(low, btVector3(0, -1, 0));
                    const auto pose = ramp.pose(ramp.up * (half * low.dot(btVector3(1, 1, 1))), q);
                    uint32_t box = 0;
                    if (!rampFirst) box = cphysBodyCreate(2, cphysShapeBox(half, half, half), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                    ramp.build(1, 0);
                    if (rampFirst) box = cphysBodyCreate(2, cphysShapeBox(half, half, half), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                    cphysBodySetFriction(box, 0);
                    runSteps(1);
                    const double a = 9.81 * std::sin(ramp.theta) / 60;
                    const btVector3 v = velocityOf(box);
                    float w[3];
                    cphysBodyGetAngularVelocity(box, w);
                    EXPECT_NEAR(v.dot(ramp.down), a, 0.05 * a + 1e-3);
                    EXPECT_NEAR(v.dot(ramp.up), 0, 1e-3);
                    EXPECT_LT(btVector3(w[0], w[1], w[2]).length(), 1e-2);
                }
            }
        }
    }
}

// A bowl of `radius` (a cap of a sphere, lowest at the origin) as a triangle mesh of `cell` squares
// from -half to half, or a trough of that radius around the axis (0, radius, z), in 720 strips.
uint32_t curvedGround(bool trough, double radius, double half, double cell) {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    if (trough) {
        for (int i = 0; i <= 720; ++i) {
            const double a = M_PI * (i / 720.0 - 0.5);
            for (const float z : {-2.0f, 2.0f}) vertices.insert(vertices.end(), {float(radius * std::sin(a)), float(radius - radius * std::cos(a)), z});
        }
        for (uint32_t i = 0; i < 720; ++i) {
            const uint32_t a = 2 * i, d = a + 1, b = a + 2, e = a + 3;
            indices.insert(indices.end(), {a, d, e, a, e, b});
        }
    } else {
        const int n = int(std::lround(2 * half / cell));
        for (int r = 0; r <= n; ++r) {
            for (int c = 0; c <= n; ++c) {
                const double x = -half + c * cell, z = -half + r * cell;
                vertices.insert(vertices.end(), {float(x), float(radius - std::sqrt(radius * radius - x * x - z * z)), float(z)});
            }
        }
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                const uint32_t a = uint32_t(r * (n + 1) + c), b = a + 1, d = a + uint32_t(n + 1), e = d + 1;
                indices.insert(indices.end(), {a, d, e, a, e, b});
            }
        }
    }
    return cphysShapeMesh(vertices.data(), uint32_t(vertices.size() / 3), indices.data(), uint32_t(indices.size()), 0, 1, 1, 1);
}

TEST_F(RestingTest, SwingingBallsSleepOnlyOnceTheirSwingIsSmall) {
    // A ball of radius 0.25 released 50 to 500 mm from the bottom of a bowl (a curved mesh) rolls to
    // and fro for minutes, its swing shrinking by the damping law, and sleeps only once it swings
    // less than 20 mm either side, near the bottom. A frictionless bob in a 5 m trough glides
    // without turning, so it may sleep passing the bottom slower than the rule's 0.03 m/s: a swing
    // of at most 21 mm. Each turning point of a slow swing is as slow and as still as rest for
    // longer than the sleep window; without the test of what holds a body these slept at turning
    // points 45-180 mm out, the bob 130-160 mm out. Each start runs at its own seed of the
    // solver's order (minutes of swinging at every seed would take long).
    struct Case {
        bool trough;
        double radius;
        float friction;
        double swing;  // the largest swing it may sleep in
    };
    unsigned seed = 0;
    for (const Case& c : {Case{false, 5, 0.6f, 0.02}, Case{false, 10, 0.6f, 0.02}, Case{true, 5, 0.6f, 0.02}, Case{true, 5, 0, 0.025}}) {
        for (const double release : {0.05, 0.13, 0.3, 0.5}) {
            SCOPED_TRACE(testing::Message() << (c.trough ? "trough" : "bowl") << " of " << c.radius << " m, friction " << c.friction
                                            << ", released " << release << " m out, seed " << seed);
            freshWorld(seed++ % kSeeds);
            const auto ground = poseAt(0, 0, 0);
            const uint32_t mesh = curvedGround(c.trough, c.radius, std::min(1.2, 0.4 * c.radius), c.radius > 7 ? 0.1 : 0.05);
            cphysBodySetFriction(cphysBodyCreate(1, mesh, CPHYS_STATIC, 0, 0, 0, 1, ground.data()), c.friction);
            const double along = c.radius - 0.25, tilt = std::asin(release / along);
            const auto pose = poseAt(float(release), float(c.radius - along * std::cos(tilt)), 0);
            const uint32_t ball = cphysBodyCreate(2, cphysShapeSphere(0.25f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
            cphysBodySetFriction(ball, c.friction);
            std::vector<double> turns;
            double x = release, dx = 0;
            int step = 0;
            for (; step < 300 * 60 && !asleep(ball); ++step) {
                runSteps(1);
                const double now = positionOf(ball).x(), d = now - x;
                if (d * dx < 0) turns.push_back(std::fabs(x));
                if (d != 0) dx = d;
                x = now;
            }
            ASSERT_TRUE(asleep(ball)) << "awake after 300 s";
            ASSERT_GE(turns.size(), 2u) << "asleep at " << step / 60.0 << " s, " << x << " m out";
            EXPECT_LE(std::fabs(x), 0.02) << "asleep at " << step / 60.0 << " s";
            EXPECT_LE(std::max(turns[turns.size() - 1], turns[turns.size() - 2]), c.swing) << "asleep at " << step / 60.0 << " s";
        }
    }
}

TEST_F(RestingTest, ABallRolledOntoTwoBallsSleepsOnlyWhereTheyHoldIt) {
    // Two fixed balls of radius 0.5, their centres 1.4 m apart, make a saddle: a ball of radius 0.5
    // on them has its points on the line between them, so only their patches' friction against
    // turning about their normals (2/3 mu N a each, a = 5 mm, along that line 0.7 of it, N = 0.7 of
    // its weight) bears its weight's turn about that line: within 2 mm of the top. Rolled across the
    // saddle from 60 mm before its top, too slow to pass it (at speeds that would carry a free ball
    // to 0-40 mm of it; the patches' friction takes more: it turns back 22-43 mm short), it lingers
    // at its turning point slower than the sleep speed for longer than the sleep window, touching
    // two balls, and slept there; it must roll back off the way it came.
    const btScalar apart = 0.7f, centres = 1.0f, rise = std::sqrt(centres * centres - apart * apart);
    const double hold = 2 * (2.0 / 3.0 * 0.6 * 0.005) * (apart / centres) * (centres / (2 * rise));
    unsigned seed = 0;
    for (const double heading : {0.0, 30.0, 90.0}) {
        for (const double short_ : {0.0, 0.005, 0.01, 0.015, 0.02, 0.025, 0.03, 0.04}) {
            SCOPED_TRACE(testing::Message() << "sent to " << short_ * 1000 << " mm short of the top, the saddle at " << heading << " degrees, seed " << seed);
            freshWorld(seed++ % kSeeds);
            addGround(4);
            const btQuaternion turn(btVector3(0, 1, 0), btScalar(heading * M_PI / 180));
            const auto at = [&](const btVector3& p) { return quatRotate(turn, p); };
            const uint32_t shape = cphysShapeSphere(0.5f);
            for (const btScalar side : {-apart, apart}) {
                const btVector3 p = at(btVector3(side, 0.5f, 0));
                const auto pose = poseAt(p.x(), p.y(), p.z());
                cphysBodyCreate(uint32_t(side < 0 ? 1 : 2), shape, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
            }
            // Its centre moves on a circle of radius `rise` about the line through the fixed balls'
            // centres; a rolling ball's energy, 7/10 m v^2, would climb the height between 60 mm out
            // and `short_` out.
            const double from = 0.06, climb = (from * from - short_ * short_) / (2 * rise);
            const btScalar speed = btScalar(std::sqrt(10.0 / 7.0 * 9.81 * climb));
            const btScalar angle = btScalar(from / rise);
            const btVector3 centre = at(btVector3(0, 0.5f + rise * std::cos(angle), -rise * std::sin(angle)));
            const auto pose = poseAt(centre.x(), centre.y(), centre.z());
            const uint32_t ball = cphysBodyCreate(3, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
            const btVector3 v = at(btVector3(0, std::sin(angle), std::cos(angle))) * speed;
            const btVector3 w = at(btVector3(1, 0, 0)) * (speed / 0.5f);
            cphysBodySetLinearVelocity(ball, v.x(), v.y(), v.z());
            cphysBodySetAngularVelocity(ball, w.x(), w.y(), w.z());
            double nearest = from;
            int step = 0;
            for (; step < 4 * 60 && !asleep(ball); ++step) {
                runSteps(1);
                nearest = std::min(nearest, double(-quatRotate(turn.inverse(), positionOf(ball)).z()));
            }
            const btVector3 p = quatRotate(turn.inverse(), positionOf(ball));
            EXPECT_FALSE(asleep(ball) && p.y() > 0.5f && std::fabs(p.z()) > hold)
                << "asleep on the saddle at " << step / 60.0 << " s, " << -p.z() * 1000 << " mm short of its top (nearest " << nearest * 1000 << " mm)";
        }
    }
}

// A column of three balls stands asleep where it was stacked, exactly upright. A blow at its foot
// knocks the bottom ball along and tosses the two above it up (the higher one faster), each woken
// with its time towards sleep kept, as a sleeper joined to a struck island is. In the step after the
// blow the top ball flies with the one under it, touching it but bearing nothing. No ball may sleep
// farther than the rocking gap (1 mm) from anything: the top ball slept in its flight and hung there,
// a metre up, as the column fell from under it.
TEST_F(RestingTest, BallsTossedWithAColumnTheyStandOnDoNotSleepInTheAir) {
    const btScalar radius = 0.25f;
    for (const float up : {0.08f, 0.1f, 0.12f, 0.14f, 0.16f}) {
        for (const float along : {0.3f, 0.6f, 1.0f, 1.5f}) {
            for (unsigned seed = 0; seed < 4; ++seed) {
                SCOPED_TRACE(testing::Message() << "tossed up at " << up << " m/s, its foot along at " << along << " m/s, seed " << seed);
                freshWorld(seed);
                addGround(1);
                const uint32_t shape = cphysShapeSphere(radius);
                std::vector<uint32_t> balls;
                for (uint32_t i = 0; i < 3; ++i) {
                    const auto pose = poseAt(0, radius * btScalar(2 * i + 1), 0);
                    balls.push_back(cphysBodyCreate(2 + i, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data()));
                }
                runSteps(3 * 60);
                ASSERT_TRUE(asleep(balls.back())) << "the column stands asleep before the blow";
                for (size_t i = 0; i < balls.size(); ++i) {
                    btRigidBody& rb = *phys::findBody(balls[i])->rb;
                    const btScalar time = rb.getDeactivationTime();
                    cphysBodySetLinearVelocity(balls[i], i == 0 ? along : 0, up * btScalar(i) / 2, 0);
                    rb.setDeactivationTime(time);
                }
                btScalar widest = 0;
                int at = -1;
                size_t which = 0;
                for (int step = 0; step < 4 * 60; ++step) {
                    runSteps(1);
                    for (size_t i = 0; i < balls.size(); ++i) {
                        if (!asleep(balls[i])) continue;
                        const btVector3 p = positionOf(balls[i]);
                        btScalar gap = p.y() - radius;
                        for (const uint32_t o : balls) {
                            if (o != balls[i]) gap = std::min(gap, (positionOf(o) - p).length() - 2 * radius);
                        }
                        if (gap > widest) {
                            widest = gap;
                            at = step;
                            which = i;
                        }
                    }
                }
                EXPECT_LE(widest, 0.001f) << "ball " << which << " of the column asleep " << widest * 1000 << " mm from anything at step " << at;
            }
        }
    }
}

TEST_F(RestingTest, BallsRollingUnderTheSleepSpeedSleepWhicheverWayTheyRoll) {
    // A ball rolling on level ground with no point of it faster than the sleep speed (its top moves
    // at twice the ball's 0.015 m/s) sleeps as a still one does, within a second, rolling along x,
    // along z or between them; one rolling at 0.02 or 0.05 m/s stays awake. Its contact point was
    // found before the step moved it, and seen from where it ended up lay behind it by the step's
    // travel: a ball rolling faster than 6 mm/s never slept, one rolling along z faster than
    // 0.6 mm/s neither (the test measured offsets along z in units of gravity); with its turning
    // counted at its bounds' corner, one rolling at 0.0125 m/s stayed awake.
    for (unsigned seed = 0; seed < 4; ++seed) {
        for (const double degrees : {0.0, 90.0, 35.0}) {
            for (const double speed : {0.0, 0.005, 0.0125, 0.02, 0.05}) {
                SCOPED_TRACE(testing::Message() << speed << " m/s at " << degrees << " degrees from x, seed " << seed);
                freshWorld(seed);
                addGround(1);
                const auto pose = poseAt(0, 0.25f, 0);
                const uint32_t ball = cphysBodyCreate(2, cphysShapeSphere(0.25f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                runSteps(30);  // settle on the ground
                const btVector3 along(btScalar(std::cos(degrees * M_PI / 180)), 0, btScalar(std::sin(degrees * M_PI / 180)));
                const btVector3 v = along * btScalar(speed), w = btVector3(0, 1, 0).cross(along) * btScalar(speed / 0.25);
                cphysBodySetLinearVelocity(ball, v.x(), v.y(), v.z());
                cphysBodySetAngularVelocity(ball, w.x(), w.y(), w.z());
                int step = 0;
                while (step < 180 && !asleep(ball)) {
                    runSteps(1);
                    ++step;
                }
                if (speed < 0.015) {
                    EXPECT_LE(step, 60) << "asleep after " << step / 60.0 << " s";
                } else {
                    EXPECT_FALSE(asleep(ball)) << "asleep after " << step / 60.0 << " s";
                }
            }
        }
    }
}

TEST_F(RestingTest, ABodyPushedOffTheGroundAsItFallsAsleepStaysAwakeInTheAir) {
    // A body resting on the ground is pushed up (as a body under it pushes it, leaving its time
    // towards sleep) in the step its window would end: it leaves the ground at up to a step of free
    // fall and comes back down. Its points were found before that step within the holding gap, so
    // counted, it slept in the air 1.6-3.3 mm above the ground; a point the step opened holds
    // nothing, and a body whose points all lie a gap away is not held. It sleeps once it lands.
    struct Body {
        const char* name;
        uint32_t (*shape)();
    };
    const Body bodies[] = {{"ball", [] { return cphysShapeSphere(0.25f); }},
                           {"box", [] { return cphysShapeBox(0.25f, 0.25f, 0.25f); }},
                           {"cylinder", [] { return cphysShapeCylinder(0.25f, 0.25f); }}};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const Body& b : bodies) {
            // Up at the step's end: between none and a step of free fall.
            for (const float up : {0.2f, 0.25f, 0.3f}) {
                SCOPED_TRACE(testing::Message() << b.name << " pushed up at " << up << " m/s, seed " << seed);
                freshWorld(seed);
                addGround(1);
                const auto pose = poseAt(0, 0.25f, 0);
                const uint32_t body = cphysBodyCreate(2, b.shape(), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                btRigidBody& rb = *phys::findBody(body)->rb;
                bool pushed = false, slept = false;
                for (int step = 0; step < 3 * 60; ++step) {
                    if (!pushed && rb.isActive() && rb.getDeactivationTime() + cphysFixedDt() > phys::kSleepWindow) {
                        rb.setLinearVelocity(btVector3(0, up, 0));
                        pushed = true;
                    }
                    runSteps(1);
                    if (!asleep(body)) continue;
                    slept = pushed;
                    const float above = positionOf(body).y() - 0.25f;
                    if (above > phys::kHoldingGap) {
                        ADD_FAILURE() << "asleep " << above * 1000 << " mm above the ground at " << step / 60.0 << " s";
                        break;
                    }
                }
                EXPECT_TRUE(slept) << "not pushed, or awake at 3 s";
            }
        }
    }
}

TEST_F(RestingTest, ABodyFoundApartFromWhatBoreItOnceItsTestPassedItDoesNotSleepThere) {
    // A body's support test reads the points found before the step's move; its island sleeps on
    // those found after it. A cube or a six-sided prism resting on the ground, in the open or with
    // upright sides flush on one wall or two, is found a few millimetres over the ground in the step
    // after its test first passed it (as a prism of a heap pushed 3.4 mm off the one under it by a
    // point found 5.8 mm deep, the step's own measure of it still deep). Upright walls' friction
    // bears nothing that does not squeeze: it must not sleep before it lands again (it slept in the
    // air, held by nothing).
    struct Body {
        const char* name;
        float half;  // across, from its centre to the faces the walls touch
        uint32_t (*shape)();
    };
    const Body bodies[] = {{"cube", 0.25f, [] { return cphysShapeBox(0.25f, 0.25f, 0.25f); }},
                           {"six-sided prism", 0.25f * float(std::sqrt(3.0) / 2), [] {
                                std::vector<float> points;
                                for (int i = 0; i < 6; ++i) {
                                    const double a = M_PI / 6 + M_PI / 3 * i;  // a face towards +x and one towards -x
                                    for (const float y : {-0.25f, 0.25f}) points.insert(points.end(), {float(0.25 * std::cos(a)), y, float(0.25 * std::sin(a))});
                                }
                                return cphysShapeMesh(points.data(), uint32_t(points.size() / 3), nullptr, 0, 1, 1, 1, 1);
                            }}};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const Body& b : bodies) {
            for (const int walls : {0, 1, 2}) {
                for (const float lift : {0.002f, 0.004f, 0.008f}) {
                    SCOPED_TRACE(testing::Message() << b.name << ", " << walls << " walls, found " << lift * 1000 << " mm up, seed " << seed);
                    freshWorld(seed);
                    addGround(1);
                    const uint32_t wall = cphysShapeBox(0.1f, 1, 1);
                    for (int w = 0; w < walls; ++w) {
                        const float side = w == 0 ? 1.0f : -1.0f;
                        cphysBodyCreate(uint32_t(2 + w), wall, CPHYS_STATIC, 0, 0, 0, 1, poseAt(side * (b.half + 0.1f), 1, 0).data());
                    }
                    const uint32_t body = cphysBodyCreate(5, b.shape(), CPHYS_DYNAMIC, 1, 0, 0, 1, poseAt(0, 0.2505f, 0).data());
                    btRigidBody& rb = *phys::findBody(body)->rb;
                    float rest = 0;
                    bool lifted = false, slept = false;
                    for (int step = 0; step < 4 * 60; ++step) {
                        runSteps(1);
                        if (!lifted && rb.getActivationState() == WANTS_DEACTIVATION) {
                            // Its test passed it: what it lies on is found apart before its island sleeps.
                            rest = positionOf(body).y();
                            btTransform t = rb.getWorldTransform();
                            t.getOrigin() += btVector3(0, lift, 0);
                            rb.setWorldTransform(t);
                            rb.setInterpolationWorldTransform(t);
                            lifted = true;
                            continue;
                        }
                        if (!lifted || !asleep(body)) continue;
                        slept = true;
                        const float above = positionOf(body).y() - rest;
                        if (above > phys::kRockingGap) {
                            ADD_FAILURE() << "asleep " << above * 1000 << " mm over where it lay at " << step / 60.0 << " s";
                            break;
                        }
                    }
                    EXPECT_TRUE(lifted) << "never passed";
                    EXPECT_TRUE(slept) << "awake at 4 s";
                }
            }
        }
    }
}

// A body lying on the ground along x, for the tests that wake it turned or struck up on one end.
struct LyingBody {
    const char* name;
    uint32_t (*shape)();
    btVector3 rest;   // its centre lying on the ground, along x
    btVector3 pivot;  // the bottom of the end it turns up about
};
const LyingBody kLyingBodies[] = {{"capsule", [] { return cphysShapeCapsule(0.15f, 0.15f); }, btVector3(0, 0.15f, 0), btVector3(0.15f, 0, 0)},
                                  {"cylinder", [] { return cphysShapeCylinder(0.4f, 0.15f); }, btVector3(0, 0.15f, 0), btVector3(0.4f, 0, 0)},
                                  {"long box", [] { return cphysShapeBox(0.15f, 0.4f, 0.15f); }, btVector3(0, 0.15f, 0), btVector3(0.4f, 0, 0)},
                                  {"cube", [] { return cphysShapeBox(0.25f, 0.25f, 0.25f); }, btVector3(0, 0.25f, 0), btVector3(0.25f, 0, 0)}};
const btQuaternion kLying(btVector3(0, 0, 1), btScalar(M_PI / 2));

// `b` laid on a ground of its own in a fresh world, asleep, then woken with its island for `phase`
// steps (its time towards sleep and its held window kept); 0 if it did not sleep within 3 s.
uint32_t lyingAsleep(const LyingBody& b, int phase) {
    addGround(1);
    const std::array<float, 10> pose = {b.rest.x(), b.rest.y(), b.rest.z(), kLying.x(), kLying.y(), kLying.z(), kLying.w(), 1, 1, 1};
    const uint32_t body = cphysBodyCreate(2, b.shape(), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
    for (int step = 0; step < 3 * 60 && !asleep(body); ++step) runSteps(1);
    if (!asleep(body)) return 0;
    for (int k = 0; k < phase; ++k) {
        phys::findBody(body)->rb->setActivationState(ACTIVE_TAG);
        runSteps(1);
    }
    return body;
}

// Runs up to 3 s: `body` must fall asleep, and only with the end it was raised by lying within the
// rocking gap of the ground.
void sleepsLying(const LyingBody& b, uint32_t body) {
    for (int step = 0; step < 3 * 60; ++step) {
        runSteps(1);
        if (!asleep(body)) continue;
        // The bottom of its raised end, where it lies from its centre when lying.
        const btVector3 end = quatRotate(phys::bodyRotation(*phys::findBody(body)) * kLying.inverse(), -b.pivot - b.rest);
        const float up = positionOf(body).y() + end.y();
        EXPECT_LE(up, phys::kRockingGap) << "asleep with its raised end " << up * 1000 << " mm over the ground at " << step / 60.0 << " s";
        return;
    }
    ADD_FAILURE() << "awake 3 s after it was raised";
}

TEST_F(RestingTest, ABodyTurnedUpOnOneEndAsItsIslandWakesDoesNotSleepOnThatEnd) {
    // A capsule or a cylinder lying asleep on the ground is woken with its island (its time towards
    // sleep and its held window kept) and found turned up about the bottom of one end, as a strike
    // leaves it, its other end a few millimetres up. Its points held it earlier in its window, and
    // the window kept it held while it stayed within it: borne at that end's one place alone, its
    // centre of mass 0.15-0.4 m beside it, it slept there (a capsule in a bin slept so, its far end
    // 6 mm up). Its contacts leave its weight's turn unbalanced: it falls back and sleeps lying on
    // the ground.
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const LyingBody& b : kLyingBodies) {
            for (const float raised : {0.003f, 0.005f, 0.008f}) {
                // Woken with its island a step at a time first, as its neighbours jostle: turned up
                // at each step of the tenth of a second over which its speed is found.
                for (int phase = 0; phase < 6; ++phase) {
                    SCOPED_TRACE(testing::Message() << b.name << " turned up " << raised * 1000 << " mm, " << phase << " steps on, seed " << seed);
                    freshWorld(seed);
                    const uint32_t body = lyingAsleep(b, phase);
                    ASSERT_NE(body, 0u) << "awake at 3 s before it was woken";
                    btRigidBody& rb = *phys::findBody(body)->rb;
                    // Turned about -z: its -x end rises, the bottom of its +x end stays.
                    const btQuaternion turn(btVector3(0, 0, -1), std::asin(raised / (2 * b.pivot.x())));
                    btTransform t = rb.getWorldTransform();
                    t.setOrigin(b.pivot + quatRotate(turn, t.getOrigin() - b.pivot));
                    t.setRotation(turn * t.getRotation());
                    rb.setActivationState(ACTIVE_TAG);
                    rb.setWorldTransform(t);
                    rb.setInterpolationWorldTransform(t);
                    sleepsLying(b, body);
                }
            }
        }
    }
}

TEST_F(RestingTest, ABodyStruckUpOnOneEndAsItsIslandWakesDoesNotSleepInTheAir) {
    // A body lying asleep on the ground, its heap window long settled, is woken with its island and
    // struck up on one end, that end rising at up to a step of free fall while the other stays on the
    // ground: in the step after, that end is a few millimetres up and rising, and the points under
    // its middle are opening. Nothing bears it up there but the end it turns on, its centre of mass
    // far beside it: it must not sleep before it has fallen back and lies on the ground. Struck
    // where it lies, its sleep window holds it; shoved 20 mm along the ground as it is struck, it
    // leaves that window but not the heap's, which asks its points within 1 mm.
    const float fall = 9.81f * cphysFixedDt();  // a step of free fall's speed
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const LyingBody& b : kLyingBodies) {
            for (const float share : {0.5f, 0.8f, 0.95f}) {
                for (int phase = 0; phase < 4; ++phase) {
                  for (const float shove : {0.0f, 0.02f}) {
                    SCOPED_TRACE(testing::Message() << b.name << " struck up at " << share << " of a step of free fall, shoved " << shove * 1000
                                                    << " mm, " << phase << " steps on, seed " << seed);
                    freshWorld(seed);
                    const uint32_t body = lyingAsleep(b, phase);
                    ASSERT_NE(body, 0u) << "awake at 3 s before it was woken";
                    btRigidBody& rb = *phys::findBody(body)->rb;
                    // Turning about -z on the bottom of its +x end, its -x end rising at the share.
                    const btVector3 pivot = b.pivot + btVector3(0, positionOf(body).y() - b.rest.y(), 0);
                    const btVector3 spin(0, 0, -share * fall / (2 * b.pivot.x()));
                    if (shove > 0) {
                        btTransform t = rb.getWorldTransform();
                        t.getOrigin() += btVector3(0, 0, shove);
                        rb.setWorldTransform(t);
                        rb.setInterpolationWorldTransform(t);
                    }
                    rb.setActivationState(ACTIVE_TAG);
                    rb.setAngularVelocity(spin);
                    rb.setLinearVelocity(spin.cross(rb.getCenterOfMassPosition() - pivot));
                    sleepsLying(b, body);
                  }
                }
            }
        }
    }
}

TEST_F(RestingTest, APlankClampedByItsEndSleeps) {
    // A 2 m plank whose end lies between two static blocks, the rest of it over nothing: the lower
    // block's edge pushes it up, the upper block pushes its end down, and it hangs there, its
    // centre of mass 0.5 m past the outline of its contact points. Contacts facing two ways that
    // balance its weight hold it, and it sleeps within a second; refused by the outline alone, it
    // slept only after the 3 s a body nothing holds waits.
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        freshWorld(seed);
        const uint32_t block = cphysShapeBox(0.5f, 0.5f, 0.5f);
        cphysBodyCreate(1, block, CPHYS_STATIC, 0, 0, 0, 1, poseAt(-1, -0.5f, 0).data());
        cphysBodyCreate(2, block, CPHYS_STATIC, 0, 0, 0, 1, poseAt(-1, 0.6f, 0).data());
        const uint32_t plank = cphysBodyCreate(3, cphysShapeBox(1, 0.05f, 0.2f), CPHYS_DYNAMIC, 1, 0, 0, 1, poseAt(0, 0.05f, 0).data());
        int step = 0;
        while (step < 180 && !asleep(plank)) {
            runSteps(1);
            ++step;
        }
        EXPECT_LE(step, 60) << "asleep after " << step / 60.0 << " s";
        EXPECT_GT(positionOf(plank).y(), -0.1f) << "fell";
    }
}

TEST_F(RestingTest, BoxesAndCylindersPastTheirBalancePointFall) {
    // A tall box standing on one bottom edge, or a cylinder on its rim, its centre of mass a
    // millimetre or less past the edge, falls over; one a millimetre short of it falls back onto
    // its face. Leaning past its edge it barely moves for half a second: without the test of what
    // holds a body it slept there. A leaning cylinder's cap stands on its rim's lowest point, a
    // level one on points fixed on its rim (with Bullet's one point a step, a cylinder a
    // millimetre short of its edge fell over).
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        struct Body {
            double halfWidth, halfHeight;  // a cylinder's radius and half height
            bool cylinder;
        };
        for (const auto& [halfWidth, halfHeight, cylinder] : {Body{0.1, 0.5, false}, Body{0.05, 0.5, false}, Body{0.25, 1.0, false},
                                                              Body{0.1, 0.5, true}, Body{0.25, 0.25, true}}) {
            for (const double past : {0.0005, 0.001, 0.002, -0.001}) {
                SCOPED_TRACE(testing::Message() << (cylinder ? "cylinder" : "box") << " of half size " << halfWidth << " x " << halfHeight
                                                << ", " << past << " m past its edge, seed " << seed);
                freshWorld(seed);
                addGround(1);
                // Turned about z so that the bottom edge at +x is at the origin.
                const double lean = std::atan2(halfWidth, halfHeight) + std::asin(past / std::hypot(halfWidth, halfHeight));
                const btQuaternion q(btVector3(0, 0, 1), btScalar(-lean));
                const btVector3 centre = quatRotate(q, btVector3(btScalar(-halfWidth), btScalar(halfHeight), 0));
                const std::array<float, 10> pose = {centre.x(), centre.y(), 0, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t shape = cylinder ? cphysShapeCylinder(float(halfHeight), float(halfWidth))
                                                : cphysShapeBox(float(halfWidth), float(halfHeight), float(halfWidth));
                const uint32_t body = cphysBodyCreate(2, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                // Judged once it sleeps: a slender box a millimetre short of its edge rocks from
                // edge to edge, keeping 94 % of its turning speed at each landing (1 - 1.5 sin^2 of
                // its half-angle, for a 1:5 box), for as long as the solver's contacts take to damp it.
                int step = 0;
                while (step < 1800 && !asleep(body)) runSteps(1), ++step;
                EXPECT_LT(step, 1800) << "awake after 30 s";
                const btVector3 up = quatRotate(phys::bodyRotation(*phys::findBody(body)), btVector3(0, 1, 0));
                const double tilt = std::acos(std::clamp(double(up.y()), -1.0, 1.0)) * 180 / M_PI;
                if (past > 0) {
                    EXPECT_GT(tilt, 85) << "still leaning";
                } else {
                    EXPECT_LT(tilt, 3) << "not back on its face";
                }
            }
        }
    }
}

// A prism of `corners` corners on a circle of radius r, `length` long along `axis` (x or z), lying
// with a corner of its section straight up and one straight down: a ridge along its length.
std::vector<float> lyingPrism(int corners, float r, float length, bool alongX) {
    std::vector<float> points;
    for (int i = 0; i < corners; ++i) {
        const double a = M_PI / 2 + 2 * M_PI * i / corners;
        for (const float end : {-length / 2, length / 2}) {
            const float u = float(r * std::cos(a)), y = float(r * std::sin(a));
            if (alongX) points.insert(points.end(), {end, y, u});
            else points.insert(points.end(), {u, y, end});
        }
    }
    return points;
}

TEST_F(RestingTest, HullsLyingEdgeOnEdgeRestOnTheirEdges) {
    // A hull lying on its lower edge across the upper edge of another (a static hull or box), its
    // centre over the crossing, is held where the edges meet: the push there carries its weight with
    // a spring's sag of g / omega^2 (well under a millimetre), as a face on a face is. Bullet's
    // closest points are those of the shapes rounded by their margin (5 cm), whose edges lie inside
    // the bodies' own by r (1 / sin(a / 2) - 1) for a dihedral angle a: two 90 degree edges met
    // 41 mm inside each other, two 120 degree edges 15 mm, and a prism of a heap crossing another so
    // was pushed out 17 mm within a step once a face's corners found it, kicking its neighbours.
    struct Case {
        const char* name;
        int corners;   // of the upper body's section (4: a square, a cube's turned edge down)
        int lower;     // of the lower body's section; 0: a static box turned onto its edge
        float r;       // section radius
    };
    const Case cases[] = {{"cube hull on cube hull", 4, 4, 0.3536f},
                          {"cube hull on a box", 4, 0, 0.3536f},
                          {"six-corner prism on six-corner prism", 6, 6, 0.25f},
                          {"six-corner prism on a box", 6, 0, 0.25f}};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            freshWorld(seed);
            const float length = 2 * c.r * std::cos(float(M_PI) / float(c.corners)) ;
            uint32_t lowerShape;
            std::array<float, 10> lowerPose = poseAt(0, 0, 0);
            if (c.lower > 0) {
                const std::vector<float> points = lyingPrism(c.lower, c.r, length, false);
                lowerShape = cphysShapeMesh(points.data(), uint32_t(points.size() / 3), nullptr, 0, 1, 1, 1, 1);
            } else {
                // A cube of the upper body's width turned 45 degrees about z: its ridge at c.r.
                const float half = c.r * float(M_SQRT1_2);
                lowerShape = cphysShapeBox(half, half, half);
                const btQuaternion q(btVector3(0, 0, 1), btScalar(M_PI / 4));
                lowerPose = {0, 0, 0, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
            }
            cphysBodyCreate(1, lowerShape, CPHYS_STATIC, 0, 0, 0, 1, lowerPose.data());
            const std::vector<float> points = lyingPrism(c.corners, c.r, length, true);
            const uint32_t upperShape = cphysShapeMesh(points.data(), uint32_t(points.size() / 3), nullptr, 0, 1, 1, 1, 1);
            const float top = 2 * c.r + 0.0005f;  // its ridge half a millimetre over the lower one
            const auto pose = poseAt(0, top, 0);
            const uint32_t upper = cphysBodyCreate(2, upperShape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
            float lowest = top;
            for (int step = 0; step < 30; ++step) {
                runSteps(1);
                lowest = std::min(lowest, positionOf(upper).y());
            }
            EXPECT_GT(lowest, 2 * c.r - 0.002f) << "sank " << (2 * c.r - lowest) * 1000 << " mm into the lower edge";
        }
    }
}

TEST_F(RestingTest, ABoxTurnedOnABoxComesToRestOnItsFace) {
    // A 0.5 m cube landed on a static one's top, turned about the vertical so the face under it
    // touches on eight corners, from a hair's tilt about either horizontal axis, and kept awake:
    // after a second it rests, no point of it moving a hundredth of what a player sees. The pair
    // reports the four corners that press in, and as the cube rocked by microns the corners of
    // the side lifting were left out, so that side sank 0.7 mm within the step and was pushed out:
    // turned 30 or 35 degrees, the cube rocked at 5 cm/s for good.
    int cases = 0;
    for (int degrees = 5; degrees <= 45; degrees += 5) {
        for (const double tilt : {0.0, 0.002, 0.004, 0.006}) {
            for (const bool aboutX : {true, false}) {
                SCOPED_TRACE(testing::Message() << "turned " << degrees << " degrees, tilted " << tilt << " rad about " << (aboutX ? "x" : "z"));
                freshWorld(unsigned(cases++));
                addGround(1);
                const uint32_t cube = cphysShapeBox(0.25f, 0.25f, 0.25f);
                const auto below = poseAt(0, 0.25f, 0);
                cphysBodyCreate(2, cube, CPHYS_STATIC, 0, 0, 0, 1, below.data());
                const btQuaternion q = btQuaternion(aboutX ? btVector3(1, 0, 0) : btVector3(0, 0, 1), btScalar(tilt)) *
                                       btQuaternion(btVector3(0, 1, 0), btScalar(degrees * M_PI / 180));
                const std::array<float, 10> pose = {0.06f, 0.7505f, 0.03f, q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
                const uint32_t top = cphysBodyCreate(3, cube, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                phys::findBody(top)->rb->forceActivationState(DISABLE_DEACTIVATION);
                runSteps(60);
                float fastest = 0;
                for (int step = 0; step < 60; ++step) {
                    runSteps(1);
                    float w[3];
                    cphysBodyGetAngularVelocity(top, w);
                    fastest = std::max(fastest, velocityOf(top).length() + std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * 0.433f);
                }
                EXPECT_LT(fastest, 1e-3f) << "its fastest point at " << fastest << " m/s";
            }
        }
    }
}

TEST_F(RestingTest, CubesWithNothingUnderThemFall) {
    // A cube placed between two static boxes held in the air a few millimetres from its sides (level
    // with them, or standing up to a cube's height above them), or the top middle cube of a 3 x 2
    // block with 2 mm gaps once the bottom middle one is removed, falls to the ground: nothing under
    // it holds it and the gaps hold nothing. Whatever the solver's order draws, the order the scene is
    // built in and however many bodies lie far away. Boxes a few millimetres apart are tested moved
    // together; the points that move made across itself held these cubes up.
    struct Gap {
        float half, gap;
        bool block;
    };
    const Gap gaps[] = {{0.25f, 0.002f, false}, {0.25f, 0.004f, false}, {0.25f, 0.008f, false}, {0.5f, 0.002f, false},
                        {0.5f, 0.008f, false},  {1.0f, 0.03f, false},   {1.0f, 0.008f, false},  {0.25f, 0.002f, true},
                        {0.5f, 0.002f, true},   {1.0f, 0.002f, true}};
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        for (const Gap& g : gaps) {
            // Block: removed or removed by its entity. Between two boxes: how far above them it stands.
            for (const float variant : {0.0f, 0.5f, 0.99f, 0.995f}) {
                if (g.block && variant > 0.5f) continue;
                const bool reversed = seed % 2 == 1;
                const int far = int(seed % 3) * 7;
                SCOPED_TRACE(testing::Message() << (g.block ? "block" : "between two boxes") << ", half size " << g.half << ", gap "
                                                << g.gap << (g.block ? (variant > 0 ? ", removed by its entity" : ", removed") : ", raised ")
                                                << (g.block ? "" : std::to_string(variant)) << (reversed ? ", built backwards" : "") << ", " << far
                                                << " far bodies, seed " << seed);
                freshWorld(seed);
                addGround(1, 50);
                const uint32_t shape = cphysShapeBox(g.half, g.half, g.half);
                const float pitch = 2 * g.half + g.gap;
                for (int i = 0; i < far; ++i) {
                    const auto pose = poseAt(30.0f + 1.5f * float(i), 0.5f, 30.0f);
                    cphysBodyCreate(uint32_t(100 + i), cphysShapeBox(0.5f, 0.5f, 0.5f), CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                }
                uint32_t cube = 0, under = 0;
                if (g.block) {
                    std::vector<std::array<int, 2>> cells;
                    for (int row = 0; row < 2; ++row) {
                        for (int col = -1; col <= 1; ++col) cells.push_back({col, row});
                    }
                    if (reversed) std::reverse(cells.begin(), cells.end());
                    for (const auto& [col, row] : cells) {
                        const auto pose = poseAt(pitch * float(col), g.half + pitch * float(row), 0);
                        const uint32_t body = cphysBodyCreate(uint32_t(10 + row * 3 + col + 1), shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                        if (col == 0) (row == 0 ? under : cube) = body;
                    }
                    runSteps(120);
                    ASSERT_TRUE(asleep(cube));
                    if (variant > 0) {
                        cphysBodyRemoveOf(10 + 1);
                    } else {
                        cphysBodyRemove(under);
                    }
                } else {
                    // Two static boxes four half sizes up, the cube between them up to its height higher.
                    const auto pose = poseAt(0, 4 * g.half + 2 * g.half * variant, 0);
                    if (reversed) cube = cphysBodyCreate(10, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                    for (const float side : {-1.0f, 1.0f}) {
                        const auto at = poseAt(side * pitch, 4 * g.half, 0);
                        cphysBodyCreate(2, shape, CPHYS_STATIC, 0, 0, 0, 1, at.data());
                    }
                    if (!reversed) cube = cphysBodyCreate(10, shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data());
                }
                runSteps(180);
                EXPECT_NEAR(positionOf(cube).y(), g.half, 0.01f) << "hangs in the air";
            }
        }
    }
}

TEST_F(RestingTest, LargeSlabsAtRestSleepAtEveryHeading) {
    // A 10 x 0.5 x 10 m slab (and a 20 m one) lying on the ground, turned to any of 180 headings,
    // sleeps within a second. Its turning counted from quaternions rounded in float arithmetic
    // showed up to 1.4e-3 rad for a slab that had not moved, 10 mm at its corners, and it stayed
    // awake at 39 of the 180 headings.
    for (const float half : {5.0f, 10.0f}) {
        for (int heading = 0; heading < 180; ++heading) {
            SCOPED_TRACE(testing::Message() << "slab of half size " << half << " turned " << heading << " degrees");
            freshWorld(unsigned(heading));
            addGround(1, 50);
            const float a = float(heading) * float(M_PI) / 180;
            const float pose[10] = {0.3f, 0.25f, -0.2f, 0, std::sin(a / 2), 0, std::cos(a / 2), 1, 1, 1};
            const uint32_t slab = cphysBodyCreate(2, cphysShapeBox(half, 0.25f, half), CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
            int sleptAt = -1;
            for (int step = 1; step <= 180 && sleptAt < 0; ++step) {
                runSteps(1);
                if (asleep(slab)) sleptAt = step;
            }
            EXPECT_GE(sleptAt, 0) << "awake after 3 s";
            EXPECT_LE(sleptAt, 60) << "asleep at " << sleptAt / 60.0 << " s";
        }
    }
}

TEST_F(RestingTest, PilesSleep) {
    // 27 boxes or spheres dropped from a 3 x 3 x 3 lattice into a bin stay in it, come to rest and
    // all sleep, however they fall (the lattice shifted by up to 5 cm) and whatever the solver's
    // order draws: boxes within 3 s at 20 seeds; spheres at 60 seeds, where balls on the floor may
    // roll on, pushed by those above, for as long as their motion shows. Either pile sleeps within
    // 3 s of the last step any of its bodies moved faster than a player sees (a point of it at
    // 10 mm/s), the proving ground's rest rule; the spheres' run is 22 s long. Without their kept
    // contact points, the friction fixed across each of them and their turning left out of their
    // sleep window, spheres slept after 12-30 s or never, at 19 of the 20 seeds after 10 s; with
    // their turning counted at their bounds' corner (1.7 times their radius) and balls rolling
    // faster than 6 mm/s never held, at 14 of 200 seeds.
    constexpr float kVisible = 0.01f;  // m/s: motion a player sees
    constexpr int kSleepLag = 3 * 60;  // steps from the last visible motion to sleep
    struct Pile {
        const char* name;
        bool spheres;
        unsigned seeds;
        int seconds;  // all asleep within (boxes), the run's length less 2 s (spheres)
    };
    for (const Pile& pile : {Pile{"boxes", false, kSeeds, 3}, Pile{"spheres", true, 3 * kSeeds, 20}}) {
        for (unsigned seed = 0; seed < pile.seeds; ++seed) {
            const int variant = int(seed % 8);
            SCOPED_TRACE(testing::Message() << pile.name << ", variant " << variant << ", seed " << seed);
            freshWorld(seed);
            addGround(1, 10);
            const uint32_t wall = cphysShapeBox(1.0f, 1.0f, 0.1f), side = cphysShapeBox(0.1f, 1.0f, 0.8f);
            for (const float at : {-0.9f, 0.9f}) {
                const auto a = poseAt(0, 1, at), b = poseAt(at, 1, 0);
                cphysBodyCreate(2, wall, CPHYS_STATIC, 0, 0, 0, 1, a.data());
                cphysBodyCreate(3, side, CPHYS_STATIC, 0, 0, 0, 1, b.data());
            }
            const uint32_t shape = pile.spheres ? cphysShapeSphere(0.2f) : cphysShapeBox(0.2f, 0.2f, 0.2f);
            std::vector<uint32_t> bodies;
            for (int i = 0; i < 27; ++i) {
                const float shift = 0.01f * float((i * 7 + variant * 13) % 11 - 5);
                const auto pose = poseAt(0.52f * float(i % 3 - 1) + shift, 0.5f + 0.6f * float(i / 9), 0.52f * float(i / 3 % 3 - 1) - shift);
                bodies.push_back(cphysBodyCreate(uint32_t(10 + i), shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data()));
            }
            // The farthest point of a body from its centre: a ball's radius, a cube's half diagonal.
            const float extent = pile.spheres ? 0.2f : 0.2f * std::sqrt(3.0f);
            int sleptAt = -1, movedAt = 0;
            for (int step = 1; step <= (pile.seconds + 2) * 60; ++step) {
                runSteps(1);
                const bool all = std::all_of(bodies.begin(), bodies.end(), asleep);
                if (all && sleptAt < 0) sleptAt = step;
                if (!all) sleptAt = -1;
                for (const uint32_t body : bodies) {
                    float w[3];
                    cphysBodyGetAngularVelocity(body, w);
                    if (velocityOf(body).length() + btVector3(w[0], w[1], w[2]).length() * extent > kVisible) movedAt = step;
                }
            }
            EXPECT_GE(sleptAt, 0) << "last visible motion at " << movedAt / 60.0 << " s";
            if (!pile.spheres) {
                EXPECT_LE(sleptAt, pile.seconds * 60) << "asleep at " << sleptAt / 60.0 << " s";
            }
            EXPECT_LE(sleptAt - movedAt, kSleepLag) << "asleep at " << sleptAt / 60.0 << " s, last visible motion at " << movedAt / 60.0 << " s";
            for (const uint32_t body : bodies) {
                const btVector3 p = positionOf(body);
                EXPECT_TRUE(std::fabs(p.x()) < 0.8f && std::fabs(p.z()) < 0.8f && p.y() > 0 && p.y() < 2)
                    << "body " << body << " at " << p.x() << ", " << p.y() << ", " << p.z();
            }
        }
    }
}

TEST_F(RestingTest, BallsStackedInASnugPenSleep) {
    // Balls dropped in columns into a pen just wider than three of them (as a crate of balls is
    // filled), 3 x 3 columns of 4, 8 and 11: they stand in columns and all sleep within 8 s (stock
    // Bullet sleeps a pile of 100 larger balls by 5.9 s at every drop). Three things kept them
    // awake: each column turned about the vertical through its contacts, meshing with its
    // neighbours like gears where no point slips, spun up by the solver's leftovers to 0.2-0.6
    // rad/s with its centres still; balls creeping at a few mm/s restarted their windows every
    // 3-10 s; and the hull of a ball's points among its neighbours and the walls seldom passed under
    // its centre. 36, 72 and 99 balls were awake after 8 s at 2, 9 and 10 of 20 drops.
    for (const int layers : {4, 8, 11}) {
        for (unsigned seed = 0; seed < kSeeds; ++seed) {
            SCOPED_TRACE(testing::Message() << layers << " layers, seed " << seed);
            freshWorld(seed);
            addGround(1, 10);
            const float half = 0.62f, height = 0.2f * float(layers) + 1;
            const uint32_t wall = cphysShapeBox(half, height, 0.1f), side = cphysShapeBox(0.1f, height, half);
            for (const float at : {-half - 0.1f, half + 0.1f}) {
                const auto a = poseAt(0, height, at), b = poseAt(at, height, 0);
                cphysBodyCreate(2, wall, CPHYS_STATIC, 0, 0, 0, 1, a.data());
                cphysBodyCreate(3, side, CPHYS_STATIC, 0, 0, 0, 1, b.data());
            }
            const uint32_t shape = cphysShapeSphere(0.2f);
            std::vector<uint32_t> balls;
            for (int i = 0; i < 9 * layers; ++i) {
                const float shift = 0.008f * float((i * 7 + int(seed) * 13) % 11 - 5);
                const auto pose = poseAt(0.408f * float(i % 3 - 1) + shift, 0.24f + 0.42f * float(i / 9), 0.408f * float(i / 3 % 3 - 1) - shift);
                balls.push_back(cphysBodyCreate(uint32_t(10 + i), shape, CPHYS_DYNAMIC, 1, 0, 0, 1, pose.data()));
            }
            int step = 0;
            while (step < 8 * 60 && !std::all_of(balls.begin(), balls.end(), asleep)) {
                runSteps(1);
                ++step;
            }
            EXPECT_TRUE(std::all_of(balls.begin(), balls.end(), asleep)) << "awake after 8 s";
        }
    }
}

TEST_F(RestingTest, PlacedKinematicBodiesShowWhereTheyWerePut) {
    // A kinematic body placed before its first step or after some, with interpolation on or off,
    // is pulled at its new place in the next frame.
    for (const bool interpolate : {true, false}) {
        for (const int stepsBefore : {0, 5}) {
            SCOPED_TRACE(testing::Message() << "interpolation " << interpolate << ", placed after " << stepsBefore << " steps");
            cphysShutdown();
            cphysInit();
            cphysSetInterpolation(interpolate);
            const auto pose = poseAt(0, 1, 0);
            const uint32_t body = cphysBodyCreate(7, cphysShapeBox(0.5f, 0.5f, 0.5f), CPHYS_KINEMATIC, 0, 0, 0, 1, pose.data());
            runSteps(stepsBefore);
            cphysBodySetPosition(body, 3, 2, 1);
            runSteps(1);
            ASSERT_EQ(cphysPullBodies(0), 1);
            EXPECT_EQ(cphysPulledIds()[0], 7u);
            const float* p = cphysPulledPoses();
            EXPECT_EQ(btVector3(p[0], p[1], p[2]), btVector3(3, 2, 1));
        }
    }
}

}  // namespace
}  // namespace phys_test
