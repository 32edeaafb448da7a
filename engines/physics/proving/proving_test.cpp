// The proving ground's fast scenes (seconds in all) in the host's world, over 20 variations each:
// a scene holds every invariant, or fails those its known fault names as often as it counts, so the
// list goes red the day a mend makes one pass or a change makes one worse. The whole ground runs in `make bench` (proving_ground).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "proving.h"
#include "ragdoll.h"
#include "scene_kit.h"

namespace proving {
namespace {

std::vector<size_t> fastScenes() {
    std::vector<size_t> out;
    for (size_t i = 0; i < scenes().size(); ++i) {
        if (scenes()[i].fast) out.push_back(i);
    }
    return out;
}

class FastScene : public ::testing::TestWithParam<size_t> {};

TEST_P(FastScene, HoldsItsInvariantsOrFailsAsKnown) {
    const Scene& s = scenes()[GetParam()];
    const Summary sum = runScene(s, true, 20);
    EXPECT_EQ(unlikeKnown(s, sum), "") << s.name << "\n"
                                       << sum.text() << (s.known.empty() ? "" : "known fault " + knownText(s) + ": " + s.why);
}

INSTANTIATE_TEST_SUITE_P(ProvingGround, FastScene, ::testing::ValuesIn(fastScenes()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (char ch : scenes()[info.param].name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Each island runs to the same bits whatever else the world holds: scenes of touching bodies,
// joints and wheels over 20 seeds, each with 6 or 30 boxes falling 2 km away, made half before the
// scene and half after, in the scene's order or a shuffled one, and none, one made before or one
// made after the scene removed again (a removal moves the world's last body into its place).
class FarBodies : public ::testing::TestWithParam<const char*> {};

TEST_P(FarBodies, AnIslandNeverDependsOnOtherBodies) {
    const auto it = std::find_if(scenes().begin(), scenes().end(), [&](const Scene& s) { return s.name == GetParam(); });
    ASSERT_NE(it, scenes().end());
    Scene scene = *it;
    scene.seconds = std::min(scene.seconds, 3.0f);
    int differ = 0;
    std::string first;
    for (unsigned seed = 0; seed < 20; ++seed) {
        const bool shuffled = seed % 4 >= 2;
        const uint64_t alone = runOnce(scene, true, {seed, shuffled, 0}).hash;
        for (const auto removal : {Variation::FarRemoval::None, Variation::FarRemoval::BeforeScene, Variation::FarRemoval::AfterScene}) {
            const Variation v{seed, shuffled, seed % 2 ? 6 : 30, removal};
            if (runOnce(scene, true, v).hash == alone) continue;
            if (differ++ == 0) {
                first = "seed " + std::to_string(seed) + (shuffled ? ", shuffled" : "") + ", " + std::to_string(v.far) +
                        " far boxes, removal " + std::to_string(int(removal));
            }
        }
    }
    EXPECT_EQ(differ, 0) << "other bits in " << differ << " of 60 runs, first at " << first;
}

INSTANTIATE_TEST_SUITE_P(ProvingGround, FarBodies,
                         ::testing::Values("3x2 block of 1 m cubes 2 mm apart, bottom middle removed", "brick wall hit by a ball",
                                           "rubble of 60 boxes and hulls", "ragdoll dropped on flat ground",
                                           "car at 10 m/s over 50 loose crates"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// A ball rolling through the bottom of a UV bowl, where 192 thin triangles meet, keeps the damping
// law's energy within 5 % over five swings, released 0.15 to 0.33 of the bowl's radius out at four
// headings.
// The speed judge bounds a body by what struck it: a 2 m bar spun at 10 rad/s about its still
// centre strikes a crate with its tip at 8 m/s, and the crate leaves at 4.6 m/s; striking a post
// instead, the bar's own tip was the striker and its centre leaves at 2 m/s; a crate
// resting on the ground and set moving at 5 m/s was struck by nothing and fails.
TEST(ProvingGround, TheSpeedJudgeTakesAStrikersTouchingPoint) {
    struct Case {
        const char* name;
        bool spun;  // else the kicked crate
        Motion crate;
        bool ok;
    };
    for (const Case& c : {Case{"a spun bar's tip", true, Motion::Dynamic, true}, Case{"a spun bar's tip on a post", true, Motion::Static, true},
                          Case{"a kick from nothing", false, Motion::Dynamic, false}}) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.seconds = 0.5f;
        s.build = [&c](Build& b) {
            const int crate = b.shape(box(0.1f, 0.1f, 0.1f));
            if (c.spun) {
                b.probes = {b.add(b.shape(box(1, 0.05f, 0.05f)), Motion::Dynamic, btVector3(0, 5, 0), 10)};
                b.add(crate, c.crate, btVector3(0.69f, 5, -0.4f), 1);  // 30 degrees ahead of the tip
            } else {
                ground(b);
                b.probes = {b.add(crate, Motion::Dynamic, btVector3(0, 0.1f, 0), 1)};
            }
        };
        s.act = [&c](Build& b, int step) {
            if (step == 0 && c.spun) b.sim.setSpin(b.id(b.probes[0]), btVector3(0, 10, 0));
            if (step == 10 && !c.spun) b.sim.setVelocity(b.id(b.probes[0]), btVector3(5, 0, 0));
        };
        for (unsigned seed = 0; seed < 3; ++seed) {
            const Check speed = runOnce(s, true, Variation{seed}).checks.all.at("speed");
            EXPECT_EQ(speed.ok, c.ok) << "seed " << seed << ": " << speed.figure;
        }
    }
}

// Scenes dropping bodies as a game spawns them make each clear of the others: after the first
// step no two of their dynamic bodies lie more than a millimetre inside one another (a body made
// inside another is pushed out at up to 3 m/s, struck by nothing), over 60 variations.
TEST(ProvingGround, BodiesDroppedAsAGameSpawnsThemAreMadeApart) {
    for (const char* name : {"rubble of 60 boxes and hulls", "heap of 90 boxes dropped in a bin", "pile of 27 balls", "pile of 100 balls",
                             "car at 10 m/s over 50 loose crates"}) {
        const auto scene = std::find_if(scenes().begin(), scenes().end(), [&](const Scene& s) { return s.name == name; });
        ASSERT_NE(scene, scenes().end()) << name;
        int within = 0;
        float worst = 0;
        for (const Variation& v : variations(60)) {
            const std::unique_ptr<Sim> sim = hostSim(v.seed, 8192);
            Build b(*sim, v, true);
            scene->build(b);
            b.realise();
            sim->step();
            std::vector<std::vector<Touch>> touches;
            sim->touches(touches);
            float deepest = 0;
            for (size_t i = 0; i < b.count(); ++i) {
                if (b.motion(int(i)) != Motion::Dynamic) continue;
                for (const Touch& t : touches[size_t(b.id(int(i)))]) {
                    const int o = b.bodyOf(t.other);
                    if (o >= 0 && b.motion(o) == Motion::Dynamic) deepest = std::max(deepest, -t.distance);
                }
            }
            within += deepest > 0.001f ? 0 : 1;
            worst = std::max(worst, deepest);
        }
        EXPECT_EQ(within, 60) << name << ": bodies inside one another by up to " << worst * 1000 << " mm";
    }
}

// The rest judges count a turning body's speed at its farthest point: each ragdoll part's at the
// reach of the body the host builds for it (a hand's capsule reaches 5 cm, a thigh's 23 cm).
TEST(ProvingGround, ARagdollPartTurnsAtItsOwnBodysReach) {
    const std::unique_ptr<Sim> sim = hostSim(0, 64);
    Build b(*sim, Variation{0}, true);
    const std::vector<int> parts = b.ragdoll(btVector3(0, 0.1f, 0));
    b.realise();
    const phys::Ragdoll* r = phys::builtRagdoll(hostFigure(btVector3(5, 0.1f, 0), 1000));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->parts.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const btCollisionShape* shape = phys::partBody(r->parts[i])->rb->getCollisionShape();
        const float reach = shape->getShapeType() == CAPSULE_SHAPE_PROXYTYPE
                                ? static_cast<const btCapsuleShape*>(shape)->getHalfHeight() + static_cast<const btCapsuleShape*>(shape)->getRadius()
                                : static_cast<const btSphereShape*>(shape)->getRadius();
        EXPECT_NEAR(b.extent(parts[i]), reach, 1e-5f) << "part " << i;
    }
}

// A cylinder lying across a standing cylinder's rim and a lying capsule (both fixed) rocks on the
// rim, the point it bears on running along it; as a rigid body it can only lose energy, the damping
// taking some each swing. Its energy at the turns of its last two seconds stays at most what it was
// in its first three, from rest poses met in a bin and over seeds.
TEST(ProvingGround, ACylinderRockingOnARimGainsNoEnergy) {
    struct Pose { btVector3 p; btQuaternion q; btVector3 v, w; };
    const Pose starts[] = {
        {{-1.5726377f, 0.7476534f, -0.2310266f}, {-0.6677351f, -0.1184411f, 0.3043100f, 0.6689522f}, {-0.0009f, 0.00052f, 0.00091f}, {0.00564f, 0.00143f, 0.00612f}},
        {{-1.5681760f, 0.7473263f, -0.2075024f}, {-0.6382802f, -0.1343955f, 0.2846065f, 0.7025208f}, {-0.0059f, 0.00532f, 0.02489f}, {0.10951f, -0.02059f, 0.03158f}},
        {{-1.5677454f, 0.7473426f, -0.2075344f}, {-0.6376120f, -0.1329299f, 0.2861230f, 0.7027903f}, {-0.00969f, 0.00714f, 0.02607f}, {0.11891f, -0.01999f, 0.04892f}},
    };
    const float r = 0.25f, h = 0.25f;
    const double ia = 0.5 * r * r, ip = (3 * r * r + 4 * h * h) / 12.0;  // per kg
    for (unsigned seed = 0; seed < 6; ++seed) {
        for (size_t k = 0; k < std::size(starts); ++k) {
            const std::unique_ptr<Sim> sim = hostSim(seed, 64);
            Build b(*sim, Variation{seed}, true);
            ground(b);
            const int cylinder = b.shape(rounded(ShapeDef::Cylinder, h, r));
            b.add(cylinder, Motion::Static, btVector3(-1.2809066f, 0.2499769f, -0.2560951f), 0, btQuaternion(0, 0.9987407f, 0, 0.0501695f));
            b.add(b.shape(rounded(ShapeDef::Capsule, 0.15f, 0.15f)), Motion::Static, btVector3(-1.8571008f, 0.2832555f, -0.1579771f), 0,
                  btQuaternion(0.7223048f, -0.1458077f, 0.6500248f, 0.1856977f));
            const int rocker = b.add(cylinder, Motion::Dynamic, starts[k].p, 1, starts[k].q);
            b.realise();
            sim->setVelocity(rocker, starts[k].v);
            sim->setSpin(rocker, starts[k].w);
            double early = 0, late = 0;
            for (int step = 1; step <= int(std::lround(12 / kDt)); ++step) {
                sim->step();
                const BodyState s = b.state(rocker);
                const btVector3 w = btMatrix3x3(s.rotation).transpose() * s.spin;
                const double e = 0.5 * s.velocity.length2() + 0.5 * (ip * (w.x() * w.x() + w.z() * w.z()) + ia * w.y() * w.y()) + 9.81 * s.position.y();
                if (step * kDt <= 3) early = std::max(early, e);
                if (step * kDt >= 10) late = std::max(late, e);
            }
            EXPECT_LE(late, early + 1e-5) << "seed " << seed << ", start " << k;
        }
    }
}

// A box lying across two fixed capsules that cross under it rocks on them, its face rolling on
// their round sides; as a rigid body it can only lose energy, the damping taking some each swing.
// Its energy at no step of its last four seconds passes the most it had in its first two, from a
// rest pose met in a bin, turned to headings about the vertical and over seeds.
TEST(ProvingGround, ABoxRockingOnTwoCapsulesGainsNoEnergy) {
    const btVector3 at(0.2050994f, 0.5971031f, -2.3803091f), v(0.164248f, -0.005595f, 0.037698f), w(0.135779f, -0.186111f, -0.624700f);
    const btQuaternion q(0.0104687f, -0.2157781f, -0.6680678f, 0.7120504f);
    const btVector3 under[2] = {{0.1029455f, 0.1957675f, -2.0447371f}, {0.3025348f, 0.1499672f, -2.4988122f}};
    const btQuaternion turned[2] = {{0.5129217f, 0.6626146f, -0.2901992f, -0.4622095f}, {0.6583350f, -0.5662317f, 0.2581312f, 0.4234913f}};
    for (unsigned seed = 0; seed < 4; ++seed) {
        for (const float degrees : {0.f, 50.f, 130.f, 250.f}) {
            const btQuaternion heading(btVector3(0, 1, 0), degrees * SIMD_RADS_PER_DEG);
            const std::unique_ptr<Sim> sim = hostSim(seed, 64);
            Build b(*sim, Variation{seed}, true);
            ground(b);
            const int capsule = b.shape(rounded(ShapeDef::Capsule, 0.15f, 0.15f));
            for (int i = 0; i < 2; ++i) b.add(capsule, Motion::Static, quatRotate(heading, under[i]), 0, heading * turned[i]);
            const int box = b.add(b.shape(proving::box(0.25f, 0.25f, 0.25f)), Motion::Dynamic, quatRotate(heading, at), 1, heading * q);
            b.realise();
            sim->setVelocity(box, quatRotate(heading, v));
            sim->setSpin(box, quatRotate(heading, w));
            const btVector3 inertia = sim->unitInertia(b.id(box));
            double early = 0, late = 0;
            for (int step = 1; step <= int(std::lround(8 / kDt)); ++step) {
                sim->step();
                const BodyState s = b.state(box);
                const btVector3 turn = btMatrix3x3(s.rotation).transpose() * s.spin;
                const double e = 0.5 * s.velocity.length2() + 0.5 * turn.dot(inertia * turn) + 9.81 * s.position.y();
                if (step * kDt <= 2) early = std::max(early, e);
                if (step * kDt >= 4) late = std::max(late, e);
            }
            EXPECT_LE(late, early + 1e-5) << "seed " << seed << ", heading " << degrees;
        }
    }
}

// The held judge asks whether the forces within a sleeping ball's friction cones bear its weight and,
// on one point, its weight's turn: on the ground under its centre it is held, a ball lying on its top
// 5.5 mm off that centre (as in a pile) pressing it down; on one point 5.5 mm beside its centre, a
// ball under it, it rolls off (a ball on two more is held by them). Squeezed between a ball under it
// and one on its top, their points 27 mm beside its centre, it is held by friction at both points:
// the balls leaning off to one side make a 3 degree wedge, far narrower than the friction angle (31
// degrees); so is a ball in a column leaning off by half a degree, pressed between parallel faces,
// its point 4 mm beside its centre. A point 28 degrees steep holds it alone, within its friction
// angle, whatever the two points 32 degrees steep beside it bear: their cones and its own nearly
// share an edge, and a contact at a time the forces' sum crept to the weight in some 450 passes.
TEST(ProvingGround, TheHeldJudgeAsksThePointsThatBearABody) {
    const std::unique_ptr<Sim> sim = hostSim(0, 64);
    Build b(*sim, Variation{}, true);
    const int floor = ground(b), shape = b.shape(ball(0.5f));
    const int me = b.add(shape, Motion::Dynamic, btVector3(0, 0.5f, 0)), other = b.add(shape, Motion::Dynamic, btVector3(3, 0.5f, 0));
    b.realise();
    BodyState s;
    s.position = btVector3(0, 0.5f, 0);
    // Where a ball whose centre lies along `toOther` from mine touches me, its normal into me.
    const auto ballAt = [&](const btVector3& toOther) {
        const btVector3 d = toOther.normalized();
        return Touch{s.position + d * 0.5f, -d, 0, b.id(other), true};
    };
    const Touch onGround{btVector3(0, 0, 0), btVector3(0, 1, 0), 0, b.id(floor), false};
    const float off = 0.0055f / std::sqrt(2.0f);  // 5.5 mm along x and z together, each way from the centre
    struct Case {
        const char* name;
        std::vector<Touch> touches;
        bool held;
    };
    for (const Case& c : {Case{"on the ground", {onGround}, true},
                          Case{"on the ground, a ball on its top 5.5 mm off", {onGround, ballAt(btVector3(-2 * off, 1, -2 * off))}, true},
                          Case{"on a ball 5.5 mm beside its centre", {ballAt(btVector3(-2 * off, -1, -2 * off))}, false},
                          Case{"among three balls", {ballAt(btVector3(0.8f, -0.6f, 0)), ballAt(btVector3(-0.4f, -0.6f, 0.7f)), ballAt(btVector3(-0.4f, -0.6f, -0.7f))}, true},
                          Case{"squeezed between balls under it and on its top, both leaning off one side", {ballAt(btVector3(-0.053f, -1, 0)), ballAt(btVector3(-0.053f, 1, 0))}, true},
                          Case{"in a column leaning off by 4 mm at each point", {ballAt(btVector3(-0.008f, -1, 0)), ballAt(btVector3(0.008f, 1, 0))}, true},
                          Case{"on a point 28 degrees steep, two 32 degrees steep beside it",
                               {ballAt(btVector3(-0.009f, -0.848f, 0.529f)), ballAt(btVector3(-0.009f, -0.848f, 0.529f)), ballAt(btVector3(-0.149f, -0.882f, 0.447f))},
                               true}}) {
        const std::string why = unheld(b, me, s, c.touches);
        EXPECT_EQ(why.empty(), c.held) << c.name << ": " << why;
    }
}

// A ball, capsule or cylinder of no rolling friction set rolling on flat ground (the capsule and
// cylinder lying, about their own axes) rolls on, slowing by the damping law alone: where a scene
// lets its bodies roll so, that motion is no fault of rest and at rest. One dragged on at a steady
// speed (no law's) is, as is one rocking to and fro on its axis without slipping (each turn of its
// motion breaks the law), and so is the roll in a scene that does not let it.
TEST(ProvingGround, RestLeavesOutBodiesRollingByTheDampingLaw) {
    enum class Push { Once, Dragged, Rocked };
    struct Case {
        const char* name;
        bool letRoll;
        Push push;
        bool ok;
    };
    const ShapeDef shapes[] = {ball(0.25f), rounded(ShapeDef::Capsule, 0.15f, 0.15f), rounded(ShapeDef::Cylinder, 0.25f, 0.25f)};
    for (const ShapeDef& shape : shapes) {
        for (const Case& c : {Case{"rolling, let roll", true, Push::Once, true}, Case{"dragged, let roll", true, Push::Dragged, false},
                              Case{"rocked, let roll", true, Push::Rocked, false}, Case{"rolling, not let roll", false, Push::Once, false}}) {
            SCOPED_TRACE(std::string(c.name) + (shape.kind == ShapeDef::Sphere ? ", ball" : shape.kind == ShapeDef::Capsule ? ", capsule" : ", cylinder"));
            Scene s;
            s.seconds = 5;
            s.restBy = 3;
            s.rollsOn = c.letRoll;
            s.build = [&shape](Build& b) {
                ground(b);
                // Lying along z (a ball is the same every way).
                b.probes = {b.add(b.shape(shape), Motion::Dynamic, btVector3(0, shape.radius, 0), 1, btQuaternion(btVector3(1, 0, 0), kPi / 2))};
                b.add(b.shape(box(0.25f, 0.25f, 0.25f)), Motion::Dynamic, btVector3(0, 0.25f, 3), 1);
            };
            s.act = [&c, &shape](Build& b, int step) {
                if (step != 0 && c.push == Push::Once) return;
                // Rolling without slip along x: its lowest point still.
                const float v = c.push == Push::Rocked ? 0.5f * std::sin(2 * kPi * float(step) * kDt) : 0.5f;
                b.sim.setVelocity(b.id(b.probes[0]), btVector3(v, 0, 0));
                b.sim.setSpin(b.id(b.probes[0]), btVector3(0, 0, -v / shape.radius));
            };
            for (unsigned seed = 0; seed < 3; ++seed) {
                const Checks checks = runOnce(s, true, Variation{seed}).checks;
                for (const char* check : {"rest", "at rest"}) EXPECT_EQ(checks.all.at(check).ok, c.ok) << "seed " << seed << ": " << checks.all.at(check).figure;
            }
        }
    }
}

// A static trough along z: a circular arc of radius R, 50 degrees either side of its bottom at the
// origin, in `segments` flat strips.
ShapeDef trough(float R, int segments, float halfLength) {
    ShapeDef d;
    d.kind = ShapeDef::Mesh;
    for (int j = 0; j <= segments; ++j) {
        const float a = (float(j) / float(segments) - 0.5f) * 100 * kDeg;
        for (const float z : {-halfLength, halfLength}) d.points.insert(d.points.end(), {R * std::sin(a), R - R * std::cos(a), z});
    }
    for (uint32_t j = 0; j < uint32_t(segments); ++j) d.indices.insert(d.indices.end(), {2 * j, 2 * j + 1, 2 * j + 3, 2 * j, 2 * j + 3, 2 * j + 2});
    return d;
}

// A ball, capsule or cylinder (lying along the trough) set rolling across a trough of 1.5 m swings
// to and fro by the damping law: each swing, its contacts rolling, it keeps what the damping leaves
// it (a rigid one's swing keeps e^(-0.05 t) of its energy), about the same lowest point, and after
// 12 s it still swings at 0.2-0.4 m/s. Where a scene lets its bodies roll, that motion is no fault
// of rest and at rest. Kept at its speed by a push each swing (the damping's loss made up) it is,
// as is a capsule or cylinder creeping along the trough at 2 cm/s, slipping, while it swings, and
// the swing in a scene that does not let roll. A box rocking on its edges meets the trough with a
// new edge at each turn (a blow, no rolling swing): kept rocking, it is not excused.
TEST(ProvingGround, RestLeavesOutBodiesSwingingByTheDampingLaw) {
    enum class Drive { None, Pushed, Creeping, Rocked };
    struct Case {
        const char* name;
        bool letRoll;
        Drive drive;
        bool ok;
    };
    const ShapeDef shapes[] = {rounded(ShapeDef::Cylinder, 0.25f, 0.25f), rounded(ShapeDef::Capsule, 0.15f, 0.15f), ball(0.25f), box(0.2f, 0.2f, 0.2f)};
    for (const ShapeDef& shape : shapes) {
        const bool round = shape.kind != ShapeDef::Box;
        const float r = round ? shape.radius : shape.half.y();
        for (const Case& c : {Case{"swinging, let roll", true, Drive::None, round}, Case{"pushed each swing, let roll", true, Drive::Pushed, false},
                              Case{"creeping along while swinging, let roll", true, Drive::Creeping, false},
                              Case{"swinging, not let roll", false, Drive::None, false}, Case{"rocked, let roll", true, Drive::Rocked, false}}) {
            // A ball rolls along the trough as it is pushed: it cannot creep.
            if (round == (c.drive == Drive::Rocked) || (shape.kind == ShapeDef::Sphere && c.drive == Drive::Creeping)) continue;
            SCOPED_TRACE(std::string(c.name) +
                         (shape.kind == ShapeDef::Sphere ? ", ball" : shape.kind == ShapeDef::Capsule ? ", capsule" : shape.kind == ShapeDef::Cylinder ? ", cylinder" : ", box"));
            for (const float u : {0.3f, 0.5f}) {
                Scene s;
                s.seconds = 12;
                s.restBy = 8;
                s.rollsOn = c.letRoll;
                s.build = [&shape, r](Build& b) {
                    b.add(b.shape(trough(1.5f, 480, 1.5f)), Motion::Static, btVector3(0, 0, 0));
                    b.probes = {b.add(b.shape(shape), Motion::Dynamic, btVector3(0, r, 0), 1, btQuaternion(btVector3(1, 0, 0), kPi / 2))};
                };
                s.act = [&c, u, r](Build& b, int step) {
                    const int id = b.id(b.probes[0]);
                    const BodyState st = b.state(b.probes[0]);
                    if (c.drive == Drive::Rocked) {  // to and fro on its edges, once a second
                        b.sim.setSpin(id, btVector3(0, 0, 4 * u * std::sin(2 * kPi * float(step) * kDt)));
                    } else if (step == 0) {  // rolling across the trough
                        b.sim.setVelocity(id, btVector3(u, 0, 0));
                        b.sim.setSpin(id, btVector3(0, 0, -u / r));
                    } else if (c.drive == Drive::Creeping) {  // past friction's hold within a step: 2 cm/s after it
                        b.sim.setVelocity(id, btVector3(st.velocity.x(), st.velocity.y(), 0.12f));
                    } else if (c.drive == Drive::Pushed && std::fabs(st.position.x()) < 0.02f && st.velocity.length() > 0) {
                        const float k = u / st.velocity.length();  // through the bottom at its first speed
                        b.sim.setVelocity(id, st.velocity * k);
                        b.sim.setSpin(id, st.spin * k);
                    }
                };
                for (unsigned seed = 0; seed < 3; ++seed) {
                    const Checks checks = runOnce(s, true, Variation{seed}).checks;
                    for (const char* check : {"rest", "at rest"}) {
                        EXPECT_EQ(checks.all.at(check).ok, c.ok) << u << " m/s, seed " << seed << ": " << check << ": " << checks.all.at(check).figure;
                    }
                }
            }
        }
    }
}

enum class RockDrive { None, Pumped, Sliding, Carried };

// What drives a rocker (probe 0) besides gravity: the platform it stands on (probe 1) moving along
// `along` at 5 cm/s for its first 1.5 s; itself pushed along it for its first 1.3 s, past friction's
// hold within a step (2 cm/s after it); or given back its first landing's turn at each landing (where
// `tilt` changes sign).
std::function<void(Build&, int)> rockingDrive(RockDrive drive, const btVector3& along, std::function<float(const BodyState&)> tilt) {
    return [drive, along, tilt, side = 0.0f, first = 0.0f](Build& b, int step) mutable {
        const int id = b.id(b.probes[0]);
        const BodyState st = b.state(b.probes[0]);
        if (drive == RockDrive::Carried && (step == 0 || step == 90)) b.sim.setVelocity(b.id(b.probes[1]), along * (step == 0 ? 0.05f : 0.0f));
        if (drive == RockDrive::Sliding && step > 0 && step < 78) b.sim.setVelocity(id, st.velocity + along * (0.12f - st.velocity.dot(along)));
        const float now = tilt(st);
        if (drive == RockDrive::Pumped && step > 0 && now * side < 0 && st.spin.length() > 0) {
            if (first == 0) first = st.spin.length();
            const float k = first / st.spin.length();
            b.sim.setVelocity(id, st.velocity * k);
            b.sim.setSpin(id, st.spin * k);
        }
        side = now;
    };
}

// A box standing on its narrow face, or a 12-corner prism lying on a side face, let go tilted on an
// edge rocks on a still floor as a rigid block does: each landing on its other edge keeps at most
// the turn (I + rA.rB) / (I + |rB|^2) of the one before (0.94 for the box, 0.91 for the prism), and
// it rocks for 1-3 s. That motion is no fault of rest and at rest, whichever way it faces and
// whatever the solver's order. Given back its first landing's turn at each landing (rocking on, no
// law's loss), it is; so is its rocking while it slides along its edges at 2 cm/s, or while the
// platform it rocks on moves, though it may sleep once it rocks by the law after that.
TEST(ProvingGround, RestLeavesOutBodiesRockingByTheRigidLaw) {
    struct Case {
        const char* name;
        RockDrive drive;
        bool rest, atRest;
    };
    struct Rocker {
        const char* name;
        ShapeDef shape;
        float mass;          // 0: 1000 kg a cubic metre
        btQuaternion lying;  // its pose flat on the floor, rocking about z
        float edge;          // the tilt at which it balances on its edge
    };
    const ShapeDef tall = box(0.1f, 0.5f, 0.5f), round = prism(12, 0.3f, 0.4f);
    const Rocker rockers[] = {{"box", tall, 0, btQuaternion::getIdentity(), std::atan(0.1f / 0.5f)},
                              {"prism", round, 200, btQuaternion(btVector3(1, 0, 0), kPi / 2), 15 * kDeg}};
    for (const Rocker& r : rockers) {
        for (const Case& c : {Case{"rocking", RockDrive::None, true, true}, Case{"given back its turn at each landing", RockDrive::Pumped, false, false},
                              Case{"sliding along its edges until 1.3 s", RockDrive::Sliding, true, false},
                              Case{"on a platform moving until 1.5 s", RockDrive::Carried, true, false}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            for (unsigned seed = 0; seed < 4; ++seed) {
                const btQuaternion heading(btVector3(0, 1, 0), 0.37f + 0.83f * float(seed));
                const btVector3 across = quatRotate(heading, btVector3(1, 0, 0)), along = quatRotate(heading, btVector3(0, 0, 1));
                const btQuaternion q = heading * btQuaternion(btVector3(0, 0, 1), 0.8f * r.edge) * r.lying;
                // Its lowest corner on the floor.
                std::vector<btVector3> corners;
                if (r.shape.kind == ShapeDef::Box) {
                    for (int k = 0; k < 8; ++k) corners.push_back(btVector3(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1) * r.shape.half);
                } else {
                    for (size_t k = 0; k + 2 < r.shape.points.size(); k += 3) corners.push_back(btVector3(r.shape.points[k], r.shape.points[k + 1], r.shape.points[k + 2]));
                }
                float low = 0;
                for (const btVector3& p : corners) low = std::min(low, quatRotate(q, p).y());
                const btVector3 flatUp = quatRotate(r.lying.inverse(), btVector3(0, 1, 0));
                Scene s;
                s.seconds = 5;
                s.restBy = 1;
                s.build = [&](Build& b) {
                    if (c.drive == RockDrive::Carried) {
                        b.probes = {-1, b.add(b.shape(box(3, 0.1f, 3)), Motion::Kinematic, btVector3(0, -0.1f, 0))};
                    } else {
                        ground(b);
                        b.probes = {-1};
                    }
                    b.probes[0] = b.add(b.shape(r.shape), Motion::Dynamic, btVector3(0, 0.0005f - low, 0), r.mass, q);
                };
                // A landing: its tilt changes side.
                const auto tilt = [&](const BodyState& st) { return quatRotate(st.rotation, flatUp).dot(across); };
                // The platform moves across its edges; it slides along them.
                s.act = rockingDrive(c.drive, c.drive == RockDrive::Carried ? across : along, tilt);
                const Checks checks = runOnce(s, true, Variation{seed}).checks;
                EXPECT_EQ(checks.all.at("rest").ok, c.rest) << "seed " << seed << ": rest: " << checks.all.at("rest").figure;
                EXPECT_EQ(checks.all.at("at rest").ok, c.atRest) << "seed " << seed << ": at rest: " << checks.all.at("at rest").figure;
            }
        }
    }
}

// A block leaning its face on a ball held in place, both corners of its lower edge on the floor,
// rocks from one corner to the other as a rigid body does: it turns about the line from one corner
// to the point it leans on, and at each landing about the line from the other, the two crossing at
// that point 19 degrees apart, both passing its centre on one side; turned away from its pose on
// both corners about either, its centre rises. Each landing keeps at most the 0.83 of its kinetic
// energy that the angular momentum kept about the new line allows, and it rocks for about 2 s: no
// fault of rest and at rest, whichever way it faces and in either order. Given back its first
// landing's turn at each landing, it is; so is its rocking while it slides along the floor at
// 2 cm/s, or while the platform it stands on moves.
TEST(ProvingGround, RestLeavesOutABodyRockingOnLinesThatCross) {
    struct Case {
        const char* name;
        RockDrive drive;
        bool rest, atRest;
    };
    const btVector3 half(0.3f, 0.5f, 0.1f);
    const float lean = 45 * kDeg;
    // Leaning towards -x on a ball held in place that touches its face on that side 0.6 of the way
    // up, its bottom corners on that side on the floor (turned to each heading about the vertical).
    const btQuaternion leaning(btVector3(0, 0, 1), lean);
    const btVector3 foot = quatRotate(leaning, btVector3(-half.x(), -half.y(), 0)), face = quatRotate(leaning, btVector3(-1, 0, 0));
    const btVector3 centre(0, 0.0005f - foot.y(), 0);
    const btVector3 lean0 = centre + quatRotate(leaning, btVector3(-half.x(), 0.2f * half.y(), 0)), ballAt = lean0 + face * 0.1005f,
                    corner1 = centre + foot + quatRotate(leaning, btVector3(0, 0, -half.z())),
                    corner2 = centre + foot + quatRotate(leaning, btVector3(0, 0, half.z()));
    // Let go turned about the line through the second corner, the first 20 mm up.
    btVector3 u = (corner2 - lean0).normalized();
    const auto turned = [&](float angle, const btVector3& p) { return lean0 + quatRotate(btQuaternion(u, angle), p - lean0); };
    if (turned(0.01f, corner1).y() < corner1.y()) u = -u;
    const float angle = 0.02f / (turned(0.01f, corner1).y() - corner1.y()) * 0.01f;
    const btVector3 at = turned(angle, centre);
    const btQuaternion q = btQuaternion(u, angle) * leaning;
    for (const Case& c : {Case{"rocking", RockDrive::None, true, true}, Case{"given back its turn at each landing", RockDrive::Pumped, false, false},
                          Case{"sliding along the floor until 1.3 s", RockDrive::Sliding, false, false},
                          Case{"on a platform moving until 1.5 s", RockDrive::Carried, true, false}}) {
        SCOPED_TRACE(c.name);
        for (unsigned seed = 0; seed < 8; ++seed) {
            const btQuaternion heading(btVector3(0, 1, 0), 0.37f + 0.83f * float(seed));
            const auto world = [&](const btVector3& p) { return quatRotate(heading, p); };
            Scene s;
            s.seconds = 5;
            s.restBy = 1;
            s.build = [&](Build& b) {
                const int floor = c.drive == RockDrive::Carried ? b.add(b.shape(box(3, 0.1f, 3)), Motion::Kinematic, btVector3(0, -0.1f, 0)) : ground(b);
                b.probes = {b.add(b.shape(box(half.x(), half.y(), half.z())), Motion::Dynamic, world(at), 0, heading * q), floor};
                b.add(b.shape(ball(0.1f)), Motion::Static, world(ballAt));
            };
            // Along the ball; a landing: the other corner is the lower.
            s.act = rockingDrive(c.drive, world(btVector3(0, 0, 1)), [](const BodyState& st) { return quatRotate(st.rotation, btVector3(0, 0, 1)).y(); });
            const Checks checks = runOnce(s, true, Variation{seed, seed % 2 == 1}).checks;
            EXPECT_EQ(checks.all.at("rest").ok, c.rest) << "seed " << seed << ": rest: " << checks.all.at("rest").figure;
            EXPECT_EQ(checks.all.at("at rest").ok, c.atRest) << "seed " << seed << ": at rest: " << checks.all.at("at rest").figure;
        }
    }
}

// At rest waits past a ball's roll for what its end struck to settle, but a roll that ends in the
// ball's sleep struck nothing: a box kicked a second after a slow ball fell asleep rolling moved
// within the scene's last 4 s. The same ball rolling into a box moves it, and at rest waits.
TEST(ProvingGround, AtRestWaitsOnlyForWhatARollsEndStruck) {
    struct Case {
        const char* name;
        bool kicked, ok;
    };
    for (const Case& c : {Case{"a box kicked after the ball slept", true, false}, Case{"a box left alone", false, true}}) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.seconds = 5;
        s.restBy = 3;
        s.rollsOn = true;
        s.build = [](Build& b) {
            ground(b);
            b.probes = {b.add(b.shape(ball(0.25f)), Motion::Dynamic, btVector3(0, 0.25f, 0), 1),
                        b.add(b.shape(box(0.25f, 0.25f, 0.25f)), Motion::Dynamic, btVector3(0, 0.25f, 3), 1)};
        };
        s.act = [&c](Build& b, int step) {
            if (step == 0) {  // under the sleep speed at its top: it sleeps rolling
                b.sim.setVelocity(b.id(b.probes[0]), btVector3(0.012f, 0, 0));
                b.sim.setSpin(b.id(b.probes[0]), btVector3(0, 0, -0.048f));
            }
            if (step == 120 && c.kicked) b.sim.setVelocity(b.id(b.probes[1]), btVector3(0.3f, 0, 0));
        };
        for (unsigned seed = 0; seed < 3; ++seed) {
            const Outcome o = runOnce(s, true, Variation{seed});
            EXPECT_EQ(o.checks.all.at("at rest").ok, c.ok) << "seed " << seed << ": " << o.checks.all.at("at rest").figure;
        }
    }
}

// Rest waits past the end of a roll for what it struck: a ball rolling on by the damping law that
// grazes a 1,000 kg crate, asleep since the start, wakes it unseen (the ball's 1 kg at 0.8 m/s moves it
// under a mm/s), and the crate sleeps again more than 3 s after anything moved visibly but within 3 s
// of the strike. A strike within one step ends a roll too: the ball slowed by 3 % in one step as the
// crate beside its path is nudged as unseen. The crate nudged with the ball passing by untouched
// was struck by no roll.
TEST(ProvingGround, RestWaitsForWhatARollStruckWhereItEnded) {
    struct Case {
        const char* name;
        float crateZ;  // the ball rolls along z = 0, reaching 0.25 m either side
        bool nudged, slowed, ok;
    };
    for (const Case& c : {Case{"the ball grazes the crate", 0.45f, false, false, true}, Case{"a strike within one step", 0.6f, true, true, true},
                          Case{"the crate nudged, the ball passing by", 0.6f, true, false, false}}) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.seconds = 7;
        s.restBy = 6;
        s.probeRollsOn = true;
        s.build = [&c](Build& b) {
            ground(b);
            b.probes = {b.add(b.shape(ball(0.25f)), Motion::Dynamic, btVector3(0, 0.25f, 0), 1),
                        b.add(b.shape(box(0.25f, 0.25f, 0.25f)), Motion::Dynamic, btVector3(3.5f, 0.25f, c.crateZ), 1000)};
        };
        s.act = [&c](Build& b, int step) {
            const int ball = b.probes[0], crate = b.probes[1];
            if (step == 0) {
                b.sim.setVelocity(b.id(ball), btVector3(0.8f, 0, 0));
                b.sim.setSpin(b.id(ball), btVector3(0, 0, -3.2f));
            }
            if (step != 230) return;
            if (c.nudged) b.sim.setVelocity(b.id(crate), btVector3(0.001f, 0, 0));
            if (c.slowed) {
                const BodyState was = b.state(ball);
                b.sim.setVelocity(b.id(ball), was.velocity * 0.97f);
                b.sim.setSpin(b.id(ball), was.spin * 0.97f);
            }
        };
        for (unsigned seed = 0; seed < 3; ++seed) {
            const Check rest = runOnce(s, true, Variation{seed}).checks.all.at("rest");
            EXPECT_EQ(rest.ok, c.ok) << "seed " << seed << ": " << rest.figure;
        }
    }
}

// A ball rolls on a loose box's top by the damping law as that top lies: its weight tilts the box
// (by about 3e-5 rad), and gravity along the tilt adds 5/7 g sin of it to its speed each second, which
// at 1-2 cm/s is more than the law's 0.5 % over half a second on level ground. The same ball gaining
// that much speed on a level static box gains it by a fault.
TEST(ProvingGround, ABallRollsOnALooseBoxByTheLawOnItsTiltedTop) {
    struct Case {
        const char* name;
        Motion box;
        float gain;  // of speed and spin each step, beyond the law (1 % over half a second)
        bool ok;
    };
    for (const Case& c : {Case{"on a loose box", Motion::Dynamic, 0, true}, Case{"gaining speed on a level static box", Motion::Static, 0.01f / 30, false}}) {
        SCOPED_TRACE(c.name);
        for (const float v : {0.014f, 0.02f, 0.026f}) {
            Scene s;
            s.seconds = 5;
            s.restBy = 3;
            s.rollsOn = true;
            s.build = [&c](Build& b) {
                ground(b);
                b.add(b.shape(box(0.5f, 0.25f, 0.5f)), c.box, btVector3(0, 0.25f, 0), 1);
                b.probes = {b.add(b.shape(ball(0.25f)), Motion::Dynamic, btVector3(0.3f, 0.75f, 0), 1)};
            };
            s.act = [&c, v](Build& b, int step) {
                const int ball = b.probes[0];
                if (step == 0) {
                    b.sim.setVelocity(b.id(ball), btVector3(v, 0, 0));
                    b.sim.setSpin(b.id(ball), btVector3(0, 0, -v / 0.25f));
                } else if (c.gain > 0) {
                    const BodyState was = b.state(ball);
                    b.sim.setVelocity(b.id(ball), was.velocity * (1 + c.gain));
                    b.sim.setSpin(b.id(ball), was.spin * (1 + c.gain));
                }
            };
            for (unsigned seed = 0; seed < 3; ++seed) {
                const Checks checks = runOnce(s, true, Variation{seed}).checks;
                for (const char* check : {"rest", "at rest"}) {
                    EXPECT_EQ(checks.all.at(check).ok, c.ok) << v << " m/s, seed " << seed << ": " << check << ": " << checks.all.at(check).figure;
                }
            }
        }
    }
}

// What a roll by the damping law strikes may move until 3 s after the strike; struck 0.4 s before
// the run ends, it is still excused at the end, in both rest and at rest. A ball kept at its speed
// (no law) strikes the same box as a fault, and a box apart from the strike, kicked as it happens,
// moves by nothing the strike excuses, nor does a box shaken before the strike reaches it.
TEST(ProvingGround, WhatARollStrikesAtTheRunsEndIsStillExcused) {
    struct Case {
        const char* name;
        bool kept, kicked, shaken, ok;
    };
    for (const Case& c : {Case{"a box struck at the end", false, false, false, true}, Case{"struck by a ball kept at its speed", true, false, false, false},
                          Case{"a box apart kicked at the end", false, true, false, false},
                          Case{"the struck box shaken before the strike", false, false, true, false}}) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.seconds = 5;
        s.restBy = 3;
        s.rollsOn = true;
        // From 0.3 m/s a ball rolls (1 - e^(-0.05 t)) / 0.05 x 0.3 m: 1.23 m by 4.6 s, when it meets
        // a box whose side lies 0.25 m past that.
        s.build = [](Build& b) {
            ground(b);
            b.probes = {b.add(b.shape(ball(0.25f)), Motion::Dynamic, btVector3(0, 0.25f, 0), 1),
                        b.add(b.shape(box(0.25f, 0.25f, 0.25f)), Motion::Dynamic, btVector3(1.733f, 0.25f, 0), 1),
                        b.add(b.shape(box(0.25f, 0.25f, 0.25f)), Motion::Dynamic, btVector3(0, 0.25f, 3), 1)};
        };
        s.act = [&c](Build& b, int step) {
            const int ball = b.probes[0];
            if (step == 0 || (c.kept && step < 276)) {
                b.sim.setVelocity(b.id(ball), btVector3(step == 0 ? 0.3f : 0.28f, 0, 0));
                b.sim.setSpin(b.id(ball), btVector3(0, 0, -(step == 0 ? 0.3f : 0.28f) / 0.25f));
            }
            if (step == 299 && c.kicked) b.sim.setVelocity(b.id(b.probes[2]), btVector3(0.2f, 0, 0));
            if (c.shaken && step >= 120) b.sim.setVelocity(b.id(b.probes[1]), btVector3(0, 0, 0.2f * std::cos(2 * kPi * float(step) * kDt)));
        };
        for (unsigned seed = 0; seed < 3; ++seed) {
            const Checks checks = runOnce(s, true, Variation{seed}).checks;
            for (const char* check : {"rest", "at rest"}) {
                EXPECT_EQ(checks.all.at(check).ok, c.ok) << "seed " << seed << ": " << check << ": " << checks.all.at(check).figure;
            }
        }
    }
}

TEST(ProvingGround, BallsRollThroughABowlsBottomAsTheDampingLawSays) {
    const auto it = std::find_if(scenes().begin(), scenes().end(), [](const Scene& s) { return s.name == "ball in a UV bowl 144x192 of 5 m"; });
    ASSERT_NE(it, scenes().end());
    Scene scene = *it;
    scene.seconds /= 2;
    for (const unsigned seed : {10u, 13u, 16u, 19u}) {
        const Outcome o = runOnce(scene, true, {seed, false, 0});
        const Check& energy = o.checks.all.at("energy");
        EXPECT_TRUE(energy.ok) << "seed " << seed << ": " << energy.figure;
    }
}

// The reference is configured as the host: stock Bullet meets the closed forms of free fall and of
// a rolling ball (gravity, damping and friction as the host's). Its box sliding down a 35 deg ramp
// runs 16 % slow: Bullet keeps a point's friction while the point pushes with nothing.
TEST(ProvingGroundReference, StockBulletMeetsTheClosedForms) {
    for (const char* name : {"free fall", "ball rolling down a 10 deg ramp"}) {
        for (const Scene& s : scenes()) {
            if (s.name != name) continue;
            SCOPED_TRACE(s.name);
            const Summary sum = runScene(s, false, 4);
            EXPECT_EQ(sum.lines.at("closed").failed, 0) << sum.text();
        }
    }
}

}  // namespace
}  // namespace proving
