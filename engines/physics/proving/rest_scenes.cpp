// Scenes that must come to rest where the world holds them: heaps of a thousand, mixed bodies and
// ragdolls in bins, crates stacked on ramps, leaning planks, heavy loads on light cubes and
// frictionless columns. Each is placed or dropped, and judged by the invariants (at rest among
// them) and by its closed form where it has one.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "judges.h"
#include "scene_kit.h"
#include "spawn.h"

namespace proving {

namespace {

/// Ten layers of 10 x 10 bodies on a 0.6 m grid (layers 0.6 m apart), each turned as `draw` gives
/// and drawn again until its bounding box `half` clears those placed before it.
void layers(Build& b, int shape, float mass, const btVector3& half, const std::function<btQuaternion(std::mt19937&)>& draw) {
    std::mt19937 rng(b.variation.seed * 31u + 7u);
    std::vector<Placed> placed;
    for (int i = 0; i < 1000; ++i) {
        const int layer = i / 100, at = i % 100;
        const btVector3 p(0.6f * (float(at % 10) - 4.5f), 0.5f + 0.6f * float(layer), 0.6f * (float(at / 10) - 4.5f));
        btQuaternion q = btQuaternion::getIdentity();
        for (int tries = 0; tries < 200; ++tries) {
            const btQuaternion t = draw(rng);
            const Placed me{p, btMatrix3x3(t), half};
            const bool clear = std::none_of(placed.begin(), placed.end(), [&](const Placed& o) {
                return (o.centre - p).length() < 1.0f && overlap(me, o, 0.005f);
            });
            if (clear) {
                q = t;
                break;
            }
        }
        placed.push_back({p, btMatrix3x3(q), half});
        b.add(shape, Motion::Dynamic, p, mass, q);
    }
}

btQuaternion aboutVertical(std::mt19937& rng) { return btQuaternion(btVector3(0, 1, 0), std::uniform_real_distribution<float>(0, 2 * kPi)(rng)); }

/// A rotation drawn evenly over all rotations.
btQuaternion everyWay(std::mt19937& rng) {
    std::normal_distribution<float> n(0, 1);
    btQuaternion q(n(rng), n(rng), n(rng), n(rng));
    return q.length2() > 1e-6f ? q.normalized() : btQuaternion::getIdentity();
}

/// A heap of 1,000 bodies (1 kg, friction 0.6) dropped in ten layers into a 6.8 m bin.
Scene heap(const std::string& name, bool prisms, bool turnedEveryWay, float restBy) {
    Scene s;
    s.name = name;
    s.seconds = 10;
    s.restBy = restBy;
    s.build = [=](Build& b) {
        ground(b);
        pen(b, 3.4f, 4);
        const int shape = b.shape(prisms ? prism(12, 0.25f, 0.25f) : box(0.25f, 0.25f, 0.25f));
        layers(b, shape, 1, btVector3(0.25f, 0.25f, 0.25f), turnedEveryWay ? everyWay : aboutVertical);
    };
    return s;
}

// ---- stacks on ramps, planks, loads ----

/// Three columns of `high` 0.5 m cubes (1 kg, friction 0.8) placed at rest on a static ramp of
/// friction 0.8, across it. A cube slips from atan 0.8 = 38.7 deg, and a column of n tips once
/// its weight's line leaves its foot: tan a > 1 / n (18.4 deg for 3 high, 26.6 deg for 2 high).
Scene cratesOnRamp(int high, float deg) {
    Scene s;
    s.name = format("%.0f crates stacked on a %.0f deg ramp, 3 columns", high, deg);
    s.fast = true;
    s.seconds = 7;
    s.restBy = 3;
    s.build = [=](Build& b) {
        constexpr float kCrateMu = 0.8f;
        const Ramp r = ramp(b, deg, 5, 3, kCrateMu);
        const int crate = b.shape(box(0.25f, 0.25f, 0.25f));
        for (const float z : {-1.5f, 0.0f, 1.5f}) {
            for (int i = 0; i < high; ++i) {
                const btVector3 p = r.on(0.25f, 0) + r.normal * (0.0005f + 0.5005f * float(i)) + btVector3(0, 0, z);
                b.probes.push_back(b.add(crate, Motion::Dynamic, p, 1, r.q, kCrateMu));
            }
        }
    };
    s.judge = nothingSlid(0.01f, "every crate");
    return s;
}

/// A plank 0.1 x 3 x 0.6 m (10 kg, friction 0.6) leaning at `deg` from the ground, its foot on
/// the ground and its top on a wall of friction `wallMu`. With floor friction f and wall friction
/// w at their limits (F = f N at the foot, W = w M at the wall), the forces balance as
/// N + W = m g and F = M, so N = m g / (1 + f w) and M = f m g / (1 + f w). The plank touches at
/// its lower corners, a line of length L = 3 m at the angle a, with its centre of mass t = 0.05 m
/// above that line; moments about the foot, M L sin a + W L cos a = m g (L/2 cos a - t sin a),
/// give tan a = L (1 - f w) / 2 / (L f + t (1 + f w)): 27.2 deg for f = w = 0.6 (28.07 deg for a
/// thin plank, (1 - f w) / 2 f), and 39.0 deg against a frictionless wall (39.8 deg thin,
/// 1 / 2 f). It holds at any steeper angle.
Scene plank(float deg, float wallMu) {
    Scene s;
    s.name = wallMu > 0 ? format("plank leaning at %.0f deg on a wall of friction %.1f", deg, wallMu)
                        : format("plank leaning at %.0f deg on a frictionless wall", deg);
    s.fast = true;
    s.seconds = 7;
    s.restBy = 3;
    s.build = [=](Build& b) {
        constexpr float kHalfLength = 1.5f, kHalfThick = 0.05f, kWallX = 2;
        ground(b);
        b.add(b.shape(box(0.25f, 3, 2)), Motion::Static, btVector3(kWallX + 0.25f, 3, 0), 0, btQuaternion::getIdentity(), wallMu);
        const float a = deg * kDeg;
        const btVector3 along(std::cos(a), std::sin(a), 0), out(std::sin(a), -std::cos(a), 0);  // out: toward the wall and ground
        // Its lowest corner on the ground and its farthest on the wall, each 0.5 mm off.
        const btVector3 centre(kWallX - 0.0005f - kHalfLength * along.x() - kHalfThick * out.x(), 0.0005f + kHalfLength * along.y() - kHalfThick * out.y(), 0);
        b.probes = {b.add(b.shape(box(kHalfThick, kHalfLength, 0.3f)), Motion::Dynamic, centre, 10, btQuaternion(btVector3(0, 0, 1), a - 0.5f * kPi))};
    };
    s.judge = nothingSlid(0.01f, "the plank");
    return s;
}

/// Cubes of 0.5 m of the given masses stacked, the lightest at the bottom, each placed up to 2 mm
/// off the one below: the load stands on them.
Scene load(const std::vector<float>& masses) {
    Scene s;
    std::string ratio;
    for (const float m : masses) ratio += (ratio.empty() ? "" : ":") + format("%.0f", m);
    s.name = format("cubes of %.0f kg stacked, %.0f high", masses.back(), double(masses.size())) + " (" + ratio + ")";
    s.fast = true;
    s.seconds = 7;
    s.restBy = 3;
    s.build = [=](Build& b) {
        ground(b);
        const int cube = b.shape(box(0.25f, 0.25f, 0.25f));
        std::mt19937 rng(b.variation.seed + 23);
        std::uniform_real_distribution<float> off(-0.002f, 0.002f);
        for (size_t i = 0; i < masses.size(); ++i) {
            b.probes.push_back(b.add(cube, Motion::Dynamic, btVector3(off(rng), 0.25f + 0.5f * float(i), off(rng)), masses[i]));
        }
    };
    s.judge = nothingSlid(0.02f, "every cube");
    return s;
}

/// The scene with the host's known fault: its failing checks' counts and the fault in a line.
// N m: the friction torque of each joint of the figures in a bin, as a game's figure has it (the
// examples' figure is given 0.5 N m/kg, its parts counting 1 kg). On joints without friction a
// limb hanging off a pile swings by the damping law alone, for some 40 s (the stairs' figure's
// closed form), past any time such a pile could be asked to rest by.
constexpr float kGameJointFriction = 0.5f;

// `count` figures falling into a bin 3 m across, five to a layer 2.2 m apart, the layer's first at
// z = z0 and the next each 0.5 m on, each 0.2 m at most off the middle across.
void figuresInBin(Build& b, int count, float z0) {
    ground(b);
    pen(b, 1.5f, 6);
    std::mt19937 rng(b.variation.seed + 37);
    std::uniform_real_distribution<float> off(-0.2f, 0.2f);
    for (int i = 0; i < count; ++i) {
        const std::vector<int> parts = b.ragdoll(btVector3(off(rng), 0.1f + 2.2f * float(i / 5), z0 + 0.5f * float(i % 5)), kGameJointFriction);
        b.probes.insert(b.probes.end(), parts.begin(), parts.end());
    }
}

Scene knownFault(Scene s, std::vector<Fault> faults, const std::string& why) {
    s.known = std::move(faults);
    s.why = why;
    return s;
}

}  // namespace

void addRestScenes(std::vector<Scene>& all) {
    // Heaps: 1,000 bodies 0.5 m across dropped in a bin.
    all.push_back(heap("heap of 1,000 boxes turned about the vertical", false, false, 6));
    all.push_back(heap("heap of 1,000 boxes turned every way", false, true, 10));
    all.push_back(knownFault(heap("heap of 1,000 12-corner prisms turned every way", true, true, 10),
                             {{"at rest", 12, 20}, {"rest", 1, 20}, {"at rest", 36, 60}, {"rest", 2, 60}},
                             "bodies still move after 6 s in about two drops of three (the first 180 draw 119 at rest, 7 rest; the "
                             "first 60 draw 36 and 2, and a change of 1 % in every spring's rate moved an earlier tree's "
                             "between 36 and 45): in most the heap gives way at a prism held by its neighbours' squeeze, one of its loaded "
                             "points at its friction limit slipping 2-17 mm/s from 3.4-7.9 s while its push moves onto the "
                             "squeezing bodies' other contacts (a neighbour's own point at its limit, creeping) until the "
                             "prism goes at up to 5.5 m/s: set against the rigid static problem at its pose, its neighbours "
                             "held and the total push the solver's, 19 of 23 such prisms hold with 0.07-0.93 of the friction "
                             "(median 0.56), but with the pushes the solver spread over its points they need 0.9-1.2; of 36 "
                             "failing drops, 4 more end with a prism rocking in place, 3 with one bearing on an edge's two "
                             "points toppling as a rigid one must, 3 with one still sliding from its landing at 3 s, and 3 with "
                             "one turning on three points, or going suddenly from still, with friction to spare"));
    {
        Scene s;
        s.name = "100 columns of ten 12-corner prisms";
        s.seconds = 12;
        s.restBy = 4;
        s.build = [](Build& b) {
            ground(b);
            pen(b, 3.4f, 4);
            const int shape = b.shape(prism(12, 0.25f, 0.25f));
            std::mt19937 rng(b.variation.seed + 29);
            std::uniform_real_distribution<float> off(-0.002f, 0.002f);
            for (int i = 0; i < 1000; ++i) {
                const int level = i / 100, at = i % 100;
                const btVector3 p(0.6f * (float(at % 10) - 4.5f) + off(rng), 0.25f + 0.5f * float(level), 0.6f * (float(at / 10) - 4.5f) + off(rng));
                b.add(shape, Motion::Dynamic, p, 1);
            }
        };
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "300 boxes, balls, capsules and cylinders in a bin";
        s.known = {{"at rest", 2, 20}, {"rest", 2, 20}, {"at rest", 4, 60}, {"rest", 4, 60}};
        s.why = "bodies still move after 8 s in about one drop of ten (the first 180 draw 18 at rest, 17 rest; the first 60 "
                "draw 4 and 4); the last movers: in most, a body borne on one point by each of two round bodies (cylinders or "
                "capsules), swinging on them to the end at 0.1-0.4 m/s, slipping at its points at 0.1-1 % of its speed: "
                "cylinders on two cylinders losing their swing faster than the damping takes it, as a rigid body turning "
                "about the line through its two points swings (some driven on by neighbours), where one rolling and losing "
                "what the damping takes is excused; a capsule or a cylinder on two capsules gaining 11-15 mJ over seconds; a "
                "cylinder on its cap wobbling on its rim at 0.2-0.5 m/s, keeping 0.94 of its turn's energy at a landing where "
                "the rigid law between its rim's two points lets it keep 0.93; balls knocked late (0.9-1.7 m/s after 9 s) "
                "or still rolling; bodies slow to sleep at 2-9 cm/s; boxes leaning on boxes creeping at 1-5 mm/s until they "
                "give way";
        s.seconds = 12;
        s.restBy = 8;
        // Its bodies have no rolling friction: a ball, or a capsule or cylinder lying on its side,
        // rolling free on the floor slows by the damping law alone (5 % a second) until it meets
        // something.
        s.rollsOn = true;
        s.build = [](Build& b) {
            ground(b);
            pen(b, 4, 4);
            const int shapes[4] = {b.shape(box(0.25f, 0.25f, 0.25f)), b.shape(ball(0.25f)), b.shape(rounded(ShapeDef::Capsule, 0.15f, 0.15f)),
                                  b.shape(rounded(ShapeDef::Cylinder, 0.25f, 0.25f))};
            std::mt19937 rng(b.variation.seed + 31);
            for (int i = 0; i < 300; ++i) {
                const int layer = i / 64, at = i % 64;
                const btVector3 p(0.9f * (float(at % 8) - 3.5f), 0.5f + 0.9f * float(layer), 0.9f * (float(at / 8) - 3.5f));
                b.add(shapes[(i + int(b.variation.seed)) % 4], Motion::Dynamic, p, 1, everyWay(rng));
            }
        };
        all.push_back(s);
    }
    {
        // One figure of that pile alone: it falls against a wall and comes to rest leaning or
        // sitting on it, its head, arms and trunk on their joints' limits.
        Scene s;
        s.name = "ragdoll fallen against a bin's wall";
        s.seconds = 16;
        s.restBy = 12;
        s.build = [](Build& b) { figuresInBin(b, 1, 0); };
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "pile of 20 ragdolls in a bin";
        s.seconds = 16;
        s.restBy = 12;
        s.build = [](Build& b) { figuresInBin(b, 20, -1); };
        all.push_back(s);
    }

    // Crates stacked on ramps: all stand (no slip below 38.7 deg, no tipping below 18.4 or 26.6 deg).
    all.push_back(cratesOnRamp(3, 10));
    all.push_back(cratesOnRamp(3, 15));
    all.push_back(cratesOnRamp(2, 20));

    // Leaning planks: all hold (from 27.2 deg with the wall's friction, 39.0 deg without).
    all.push_back(plank(32, 0.6f));
    all.push_back(plank(40, 0.6f));
    all.push_back(plank(45, 0));

    // Heavy loads on light cubes.
    all.push_back(load({1, 1, 1000}));
    all.push_back(load({1, 1000}));

    {
        // Without friction the contacts push only along their normals, straight up: the column stands.
        Scene s;
        s.name = "frictionless column of 6 aligned cubes";
        s.fast = true;
        s.seconds = 7;
        s.restBy = 3;
        s.build = [](Build& b) {
            ground(b, 50, 0, 0);
            const int cube = b.shape(box(0.5f, 0.5f, 0.5f));
            for (int i = 0; i < 6; ++i) b.probes.push_back(b.add(cube, Motion::Dynamic, btVector3(0, 0.5f + float(i), 0), 0, btQuaternion::getIdentity(), 0));
        };
        s.judge = stands(0.02f);
        all.push_back(s);
    }
}

}  // namespace proving
