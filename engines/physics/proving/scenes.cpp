// The proving ground's scenes: what games build, each with its judge (judges.h) of what it must do
// beyond the invariants every scene is held to (proving.h), and the host's known faults.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "proving.h"
#include "judges.h"
#include "scene_kit.h"
#include "spawn.h"

namespace proving {

namespace {

// ---- ramps ----

/// A body sliding down a ramp: its speed after `seconds` against g (sin - mu cos) with damping.
Scene slide(const std::string& name, float deg, ShapeDef shape, float mass, float halfHeight) {
    Scene s;
    s.name = name;
    s.seconds = 2;
    s.build = [=](Build& b) {
        const Ramp r = ramp(b, deg);
        // The body takes the ramp's own rotation, so its base lies flush on the surface. It starts
        // 6 m uphill of the middle; at 35 degrees it gains about 9.8 * (0.574 - 0.6 * 0.819) = 0.8
        // m/s each second, so it moves about 1.6 m in the 2 s and stays far from both ends.
        b.probes = {b.add(b.shape(shape), Motion::Dynamic, r.on(halfHeight, 6), mass, r.q)};
        b.value = deg;
    };
    // The judge gets kMu because neither the ramp nor the body is given a friction here. A scene
    // that passes another mu to ramp() must give the judge the same one.
    s.judge = slidesAt(deg, kMu);
    return s;
}

// ---- stacks and walls ----

/// A column of `count` unit boxes, each placed up to 2 mm off the one below.
void column(Build& b, int count, float x = 0, float z = 0) {
    const int shape = b.shape(box(0.5f, 0.5f, 0.5f));
    // The offsets depend on the seed alone, so a variation can be built again with the same
    // column. The added constant differs between the builders in this file, which keeps their
    // random sequences apart for one seed.
    std::mt19937 rng(b.variation.seed + 1);
    std::uniform_real_distribution<float> off(-0.002f, 0.002f);
    // Each offset is measured from the column's own axis, so offsets do not add up with height:
    // two neighbours differ by at most 4 mm along x or z. Heights are exact, so each box starts
    // just touching the one below.
    for (int i = 0; i < count; ++i) b.probes.push_back(b.add(shape, Motion::Dynamic, btVector3(x + off(rng), 0.5f + float(i), z + off(rng))));
}

// Lays base * (base + 1) / 2 unit boxes, 55 for base 10, and appends them to the probes from the
// bottom row up. Boxes in a row are 1.02 m apart and each row shifts by half of that, so a box
// rests on two below it, and the whole is centred on x = 0: with base 10, row 0 runs from -4.59 to
// 4.59 and row 9 is one box at 0.
void pyramid(Build& b, int base, float z = 0) {
    const int shape = b.shape(box(0.5f, 0.5f, 0.5f));
    for (int row = 0; row < base; ++row) {
        for (int i = 0; i < base - row; ++i) {
            b.probes.push_back(b.add(shape, Motion::Dynamic, btVector3(float(i) * 1.02f + 0.51f * float(row) - 0.51f * float(base - 1), 0.5f + float(row), z)));
        }
    }
}

/// A ball of radius r and mass m thrown at speed v along -z from z0 at height y.
int thrown(Build& b, float r, float m, float v, float y, float z0) {
    // The ball flies 0.1 m off the centre line, so the hit is not symmetrical.
    const int ball_ = b.add(b.shape(ball(r)), Motion::Dynamic, btVector3(0.1f, y, z0), m);
    // This only records the speed; the ball is still at rest when the build ends. The scene's act
    // must set the same velocity at step 0, as both callers do with -8 along z.
    b.value = v;
    return ball_;
}

// ---- bowls ----

/// Heights of a spherical bowl of radius R (bottom at 0) over a grid of `cells` cells across 2 R.
std::vector<float> bowlHeights(float R, int cells) {
    // Samples are stored row by row along z, (cells + 1) squared of them, so sample (r, c) is at r
    // * (cells + 1) + c. gridBowl indexes them by this layout.
    std::vector<float> h;
    const float cell = 2 * R / float(cells);
    for (int r = 0; r <= cells; ++r) {
        for (int c = 0; c <= cells; ++c) {
            const float x = float(c) * cell - R, z = float(r) * cell - R;
            // Grid corners lie outside the bowl's circle, where the root's argument is negative.
            // Clamping it to 0 makes them a flat rim at height R: with R = 5, the corner at x = z
            // = -5 gives 25 - 50, hence height 5, while the middle gives 0.
            h.push_back(R - std::sqrt(std::max(0.0f, R * R - x * x - z * z)));
        }
    }
    return h;
}

/// Triangles wound so their faces look at `inside`.
void windToward(ShapeDef& d, const btVector3& inside) {
    // The bound is written as t + 2 < size because the size is unsigned: subtracting from an empty
    // list's size would wrap around.
    for (size_t t = 0; t + 2 < d.indices.size(); t += 3) {
        const auto v = [&](size_t k) {
            const uint32_t i = d.indices[t + k];
            return btVector3(d.points[3 * i], d.points[3 * i + 1], d.points[3 * i + 2]);
        };
        const btVector3 n = (v(1) - v(0)).cross(v(2) - v(0));
        // Swapping two corners reverses the normal. A triangle whose plane passes through `inside`
        // gives 0 and keeps the winding it came with.
        if (n.dot(inside - v(0)) < 0) std::swap(d.indices[t + 1], d.indices[t + 2]);
    }
}

// Point 0 is the bottom, followed by `rings` circles of `segments` points each, the last one being
// the rim at height R. Rings are evenly spaced in angle from the sphere's centre. A 48x64 bowl has
// 1 + 48 * 64 = 3073 points.
ShapeDef uvBowl(float R, int rings, int segments) {
    ShapeDef d;
    d.kind = ShapeDef::Mesh;
    d.points.insert(d.points.end(), {0, 0, 0});
    for (int i = 1; i <= rings; ++i) {
        const float t = 0.5f * kPi * float(i) / float(rings);
        for (int j = 0; j < segments; ++j) {
            const float p = 2 * kPi * float(j) / float(segments);
            d.points.insert(d.points.end(), {R * std::sin(t) * std::cos(p), R - R * std::cos(t), R * std::sin(t) * std::sin(p)});
        }
    }
    // Rings count from 1, as the bottom point takes index 0. The remainder closes the seam: with
    // 64 segments, at(2, 64) is 65, the same point as at(2, 0), so no points are doubled there.
    const auto at = [&](int ring, int seg) { return uint32_t(1 + (ring - 1) * segments + (seg % segments)); };
    // The innermost ring closes on the bottom point with a fan of single triangles; the rings
    // beyond it are joined by quads of two triangles each.
    for (int j = 0; j < segments; ++j) d.indices.insert(d.indices.end(), {0, at(1, j), at(1, j + 1)});
    for (int i = 1; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            d.indices.insert(d.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    // (0, R, 0) is the sphere's centre, which the inner side of the bowl faces everywhere, so the
    // index order used above need not be right by itself.
    windToward(d, btVector3(0, R, 0));
    return d;
}

// The same surface samples as fieldBowl would take, but as a triangle mesh centred on the origin.
ShapeDef gridBowl(float R, int cells) {
    ShapeDef d;
    d.kind = ShapeDef::Mesh;
    const std::vector<float> h = bowlHeights(R, cells);
    const float cell = 2 * R / float(cells);
    for (int r = 0; r <= cells; ++r) {
        for (int c = 0; c <= cells; ++c) d.points.insert(d.points.end(), {float(c) * cell - R, h[size_t(r * (cells + 1) + c)], float(r) * cell - R});
    }
    for (int r = 0; r < cells; ++r) {
        for (int c = 0; c < cells; ++c) {
            // a and b are neighbours along x, e and f the two points one row further along z. Both
            // triangles share the diagonal from a to f.
            const uint32_t a = uint32_t(r * (cells + 1) + c), b = a + 1, e = a + uint32_t(cells + 1), f = e + 1;
            d.indices.insert(d.indices.end(), {a, e, f, a, f, b});
        }
    }
    // The flat rim outside the circle is level with the point (0, R, 0), so the test gives 0 there
    // and those triangles keep the order from above, which already faces up. Changing that order
    // would turn the rim face down.
    windToward(d, btVector3(0, R, 0));
    return d;
}

ShapeDef fieldBowl(float R, int cells) {
    ShapeDef d;
    d.kind = ShapeDef::HeightField;
    d.heights = bowlHeights(R, cells);
    // The counts are of samples, one more than the cells: 64 cells across a 5 m bowl give 65 x 65
    // heights, 0.156 m apart.
    d.columns = d.rows = uint32_t(cells + 1);
    d.cell = 2 * R / float(cells);
    return d;
}

/// A ball of 0.5 m released from rest in a bowl of radius R, at a heading and distance drawn from
/// the seed: ten releases 25 to 137 mm out, where a ball that froze at its swing's turning points
/// would do so within a few swings, and ten 0.15 to 0.33 R out (swings of 9 to 19 degrees). It
/// swings for ten periods and a half (swingsToBottom says what it must do).
Scene bowl(const std::string& name, float R, std::function<ShapeDef()> make, bool field, int rings = 0, int segments = 0) {
    Scene s;
    s.name = name;
    // The 0.5 is the radius of the ball built below; change both together, and the one in the
    // start position too.
    s.seconds = float(10.5 * rollingPeriod(R, 0.5));
    s.swings = true;  // about the bottom, at the origin
    s.build = [=](Build& b) {
        // The mesh bowls have their bottom at their own origin. The height field is placed by its
        // corner instead, so it is shifted by R along x and z to bring its bottom to the world's
        // origin as well.
        const btVector3 origin = field ? btVector3(-R, 0, -R) : btVector3(0, 0, 0);
        b.add(b.shape(make()), Motion::Static, origin);
        // Twenty distances repeat as the seed grows, but the heading goes on turning by 0.7 rad a
        // seed, so seeds 3 and 23 release at the same distance in different directions.
        const unsigned k = b.variation.seed % 20;
        const float d = k < 10 ? 0.025f + 0.0125f * float(k) : (0.15f + 0.02f * float(k - 10)) * R, heading = 0.7f * float(b.variation.seed);
        // The distance d is measured along the bowl's arc, so d / R is the angle from the bottom
        // as seen from the sphere's centre.
        const float a = d / R;
        // The ball's centre lies R - 0.5 from the sphere's centre, so the ball just touches the
        // ideal surface. For R = 5 and k = 10, d is 0.75 and a is 0.15 rad, which puts the centre
        // 0.67 m out and 0.55 m up.
        const btVector3 p = btVector3(0, R, 0) + (R - 0.5f) * btVector3(std::sin(a) * std::cos(heading), -std::cos(a), std::sin(a) * std::sin(heading));
        b.probes = {b.add(b.shape(ball(0.5f)), Motion::Dynamic, p)};
        b.value = d;
    };
    // The judge gets the shape maker too, and the ring and segment counts, which stay 0 unless the
    // caller names them.
    s.judge = swingsToBottom(R, make, rings, segments);
    return s;
}

// ---- cars ----

/// A car driven at v m/s along -z over what `lay` puts in its way.
Scene carOver(const std::string& name, float v, std::function<void(Build&)> lay) {
    // No judge and no rest time are set for these scenes, so beyond the shared invariants nothing
    // is asked of the car here.
    Scene s;
    s.name = name;
    s.seconds = 6;
    s.floor = -2;
    s.build = [=](Build& b) {
        ground(b, 100);
        lay(b);
        // The car is added after the obstacles but goes to the front of the probes, so probes[0]
        // is the chassis even if `lay` added probes of its own. act relies on that.
        b.probes.insert(b.probes.begin(), b.car(btVector3(0, 0.9f, 0)));
        b.value = v;
    };
    // Captured by value, since the scene runs long after carOver has returned. Speed and input are
    // given once, at step 0, and not renewed.
    s.act = [v](Build& b, int step) {
        const int chassis = b.probes[0];
        if (step == 0) b.sim.setVelocity(b.id(chassis), btVector3(0, 0, -v));
        if (step == 0) b.sim.carInput(b.id(chassis), 0.15f, 0);
    };
    return s;
}

// ---- piles ----

Scene ballPile(int count, float restBy) {
    Scene s;
    s.name = format("pile of %.0f balls", count);
    s.seconds = restBy + 4;
    s.restBy = restBy;
    s.build = [count](Build& b) {
        ground(b);
        // A pen just wider than three balls: a ball rolling free keeps 1 - 0.05 dt of its speed
        // a step and takes a minute to slow below what a player sees.
        pen(b, 1.55f, 0.5f * float(count / 9) + 1);
        // One shape serves all the balls; they differ only in position.
        const int shape = b.shape(ball(0.5f));
        std::mt19937 rng(b.variation.seed + 5);
        std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
        Spawn spawn;
        for (int i = 0; i < count; ++i) {
            // Balls fill layers of 3x3, x first, then z, then height. The outermost reach 1.02 +
            // 0.02 + 0.5 = 1.54 m, just inside the pen's 1.55. Layers are 1.05 m apart, which
            // leaves 5 cm between them. With 100 balls, the last one starts alone in a twelfth
            // layer.
            const btVector3 p(-1.02f + float(i % 3) * 1.02f + jitter(rng), 0.6f + float(i / 9) * 1.05f, -1.02f + float((i / 3) % 3) * 1.02f + jitter(rng));
            b.add(shape, Motion::Dynamic, spawn.ball(p, 0.5f));
        }
    };
    return s;
}

// ---- kinematic platforms ----

Scene platform(bool byPosition) {
    Scene s;
    s.name = byPosition ? "platform moved by position each step" : "platform moved by velocity";
    s.seconds = 4;
    s.build = [](Build& b) {
        ground(b);
        // The plate hangs 0.1 m clear of the ground and its top is at 0.3 m, exactly where the
        // crate's underside starts.
        const int plate = b.add(b.shape(box(2, 0.1f, 2)), Motion::Kinematic, btVector3(0, 0.2f, 0));
        const int crate = b.add(b.shape(box(0.4f, 0.4f, 0.4f)), Motion::Dynamic, btVector3(0, 0.7f, 0));
        b.probes = {plate, crate};
    };
    s.act = [byPosition](Build& b, int step) {
        const int plate = b.probes[0];
        if (step < 60) return;  // the crate settles first
        if (!byPosition) {
            // A single call is enough here: the plate is expected to keep its velocity, whereas
            // the other variant has to move it at every step.
            if (step == 60) b.sim.setVelocity(b.id(plate), btVector3(1, 0, 0));
        } else {
            // Counting from 59 makes the first move at step 60 already one step long, so the plate
            // goes at 1 m/s from the start, like the other variant, with no still step in between.
            b.sim.setPosition(b.id(plate), btVector3(float(step - 59) * kDt, 0.2f, 0));
        }
    };
    s.judge = carried();
    return s;
}

std::vector<Scene> makeScenes() {
    std::vector<Scene> all;

    // Stacks, pyramids and towers stand and sleep.
    for (const int n : {10, 16}) {
        // In this function the builders capture loop variables and settings by value, because they
        // run after makeScenes has returned.
        Scene s;
        s.name = format("column of %.0f boxes", n);
        s.fast = n == 10;
        s.seconds = 5;
        s.restBy = 3;
        s.build = [n](Build& b) {
            ground(b);
            column(b, n);
        };
        s.judge = stands(0.02f);
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "pyramid of base 10";
        s.seconds = 6;
        s.restBy = 4;
        s.build = [](Build& b) {
            ground(b);
            pyramid(b, 10);
        };
        s.judge = stands(0.05f);
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "tower of 12 layers";
        s.seconds = 6;
        s.restBy = 4;
        s.build = [](Build& b) {
            ground(b);
            const int along = b.shape(box(0.75f, 0.15f, 0.24f)), across = b.shape(box(0.24f, 0.15f, 0.75f));
            for (int layer = 0; layer < 12; ++layer) {
                for (int k = -1; k <= 1; ++k) {
                    // Beams are 0.3 m high and lie three to a layer, 0.5 m apart and 0.48 m wide,
                    // so 2 cm remain between them. Even layers run along x and odd ones along z,
                    // each lying across all three beams below.
                    const float y = 0.15f + 0.3f * float(layer), o = 0.5f * float(k);
                    b.probes.push_back(layer % 2 ? b.add(across, Motion::Dynamic, btVector3(o, y, 0)) : b.add(along, Motion::Dynamic, btVector3(0, y, o)));
                }
            }
        };
        s.judge = stands(0.05f);
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "brick wall hit by a ball";
        s.seconds = 14;
        s.restBy = 10;
        s.probeRollsOn = true;  // along the wall's foot, by the damping law
        s.build = [](Build& b) {
            ground(b);
            const int brick = b.shape(box(0.5f, 0.25f, 0.25f));
            for (int row = 0; row < 6; ++row) {
                // Odd rows shift by half a metre so that the joints do not line up. The bricks are
                // not probes; only the ball is.
                for (int i = 0; i < 8; ++i) b.add(brick, Motion::Dynamic, btVector3(float(i) * 1.01f - 3.5f + (row % 2) * 0.5f, 0.25f + 0.5f * float(row), 0));
            }
            // The ball starts 0.5 m above its rolling height and drops that far in about 0.32 s,
            // covering some 2.6 m of the 5.25 m to the wall, so it has met the ground before it
            // hits.
            b.probes = {thrown(b, 0.5f, 100, 8, 1.0f, 6)};
        };
        s.act = [](Build& b, int step) {
            if (step == 0) b.sim.setVelocity(b.id(b.probes[0]), btVector3(0, 0, -8));
        };
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "ball rolling past a box 4 mm away";
        s.fast = true;
        s.seconds = 4;
        s.restBy = 1.5f;
        s.probeRollsOn = true;
        s.build = [](Build& b) {
            ground(b);
            b.add(b.shape(box(0.5f, 0.25f, 0.5f)), Motion::Dynamic, btVector3(0, 0.25f, 0));
            // The 4 mm are 0.754 - 0.25 - 0.5, between the ball's side and the box's face. At no
            // more than 0.3 m/s the ball is still beside the box when the rest time of 1.5 s
            // comes.
            b.probes = {b.add(b.shape(ball(0.25f)), Motion::Dynamic, btVector3(-0.6f, 0.25f, 0.754f))};
        };
        s.act = [](Build& b, int step) {
            if (step == 0) b.sim.setVelocity(b.id(b.probes[0]), btVector3(0.3f, 0, 0));
        };
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "pyramid hit by a ball";
        s.seconds = 8;
        s.restBy = 8;
        s.probeRollsOn = true;
        s.build = [](Build& b) {
            ground(b);
            pyramid(b, 6);
            // pyramid() has appended its boxes to the probes. Assigning, not appending, drops them
            // from the list, so that probes[0] is the ball that act throws.
            b.probes = {thrown(b, 0.5f, 100, 8, 1.0f, 6)};
        };
        s.act = [](Build& b, int step) {
            if (step == 0) b.sim.setVelocity(b.id(b.probes[0]), btVector3(0, 0, -8));
        };
        all.push_back(s);
    }

    // Cubes over gaps fall: between pillars, and in a 3x2 block whose bottom middle goes.
    for (const float gap : {0.002f, 0.008f}) {
        Scene s;
        s.name = format("1 m cube dropped between pillars %.0f mm away", gap * 1000);
        s.seconds = 4;
        s.restBy = 3.5f;
        s.atRestFrom = 1.5f;  // it lands within 0.5 s
        s.build = [gap](Build& b) {
            ground(b);
            const int pillar = b.shape(box(0.5f, 1, 0.5f));
            // Seeds alternate in pairs: 0 and 1 stand the cube between static pillars, 2 and 3
            // between dynamic ones that it can push aside.
            const Motion m = b.variation.seed % 4 < 2 ? Motion::Static : Motion::Dynamic;
            b.add(pillar, m, btVector3(-1 - gap, 1, 0));
            b.add(pillar, m, btVector3(1 + gap, 1, 0));
            // The cube starts between the pillars, its top level with theirs at 2 m, and has 1 m
            // to fall. At a gap of 2 mm the opening is 1.004 m wide.
            b.probes = {b.add(b.shape(box(0.5f, 0.5f, 0.5f)), Motion::Dynamic, btVector3(0, 1.5f, 0))};
            b.value = 0.5f;
        };
        // Lying flat on the ground the cube's centre is at 0.5 m, so the limit of 0.6 leaves 0.1 m
        // of slack while a cube stuck between the pillars stays above it.
        s.judge = fallsBelow(0, 0.6f, "the cube");
        all.push_back(s);
    }
    for (const auto& [half, gap] : std::vector<std::pair<float, float>>{{0.5f, 0.002f}, {0.5f, 0.004f}, {0.5f, 0.008f}, {1.0f, 0.03f}}) {
        Scene s;
        s.name = format("3x2 block of %.0f m cubes %.0f mm apart, bottom middle removed", 2 * half, gap * 1000);
        // The exact comparison holds because gap comes from the same float literal in the list
        // above.
        s.fast = gap == 0.002f;
        s.seconds = 5;
        s.restBy = 4;
        s.atRestFrom = 2.5f;  // the top middle cube lands within a second of its support's removal at 1 s
        // The captures are spelled out as copies because C++17 lambdas cannot capture structured
        // bindings by name.
        s.build = [half = half, gap = gap](Build& b) {
            ground(b);
            const int cube = b.shape(box(half, half, half));
            for (int row = 0; row < 2; ++row) {
                // The order matters: the bottom row takes probes 0 to 2 and the top row 3 to 5. So
                // probes[1], removed at step 60, is the bottom middle, and 4, given to the judge,
                // is the cube above it.
                for (int i = -1; i <= 1; ++i) b.probes.push_back(b.add(cube, Motion::Dynamic, btVector3(float(i) * (2 * half + gap), half * float(1 + 2 * row), 0)));
            }
            b.value = half;
        };
        s.act = [](Build& b, int step) {
            if (step == 60) b.remove(b.probes[1]);
        };
        // The fallen cube's centre comes to rest at `half`, so the limit scales with the size: 0.6
        // for the 1 m cubes and 1.2 for the 2 m ones.
        s.judge = fallsBelow(4, 1.2f * half, "the top-middle cube");
        all.push_back(s);
    }

    // Bowls: a ball swings down to the bottom.
    all.push_back(bowl("ball in a UV bowl 48x64 of 5 m", 5, [] { return uvBowl(5, 48, 64); }, false));
    all.push_back(bowl("ball in a UV bowl 48x64 of 20 m", 20, [] { return uvBowl(20, 48, 64); }, false));
    // The only bowl that hands its ring and segment counts to the judge; they must match those in
    // the maker.
    all.push_back(bowl("ball in a UV bowl 144x192 of 5 m", 5, [] { return uvBowl(5, 144, 192); }, false, 144, 192));
    all.push_back(bowl("ball in a 60-cell grid bowl of 5 m", 5, [] { return gridBowl(5, 60); }, false));
    // The flag has to be true for a height field, or the bowl would sit with its corner at the
    // origin and the ball would start in the wrong place.
    all.push_back(bowl("ball in a height-field bowl of 5 m", 5, [] { return fieldBowl(5, 64); }, true));

    // Ramps around the friction angle and closed forms.
    const float frictionAngle = std::atan(kMu) / kDeg;
    {
        // The friction angle is atan(0.6), about 30.96 degrees. At 30.76 the box needs a friction
        // of 0.595 to hold, just under the 0.6 it has.
        Scene s;
        s.name = "box 0.2 deg inside its friction angle";
        s.seconds = 4;
        s.restBy = 3;
        s.build = [=](Build& b) {
            const Ramp r = ramp(b, frictionAngle - 0.2f);
            b.probes = {b.add(b.shape(box(0.5f, 0.5f, 0.5f)), Motion::Dynamic, r.on(0.5f, 3), 0, r.q)};
        };
        s.judge = staysPut(0.01f);
        all.push_back(s);
    }
    {
        // At 31.16 degrees holding would take 0.605, so the box must slide, but at only about 0.04
        // m/s gained each second: some 0.16 m/s after the 4 s.
        Scene s;
        s.name = "box 0.2 deg past its friction angle";
        s.fast = true;
        s.seconds = 4;
        s.build = [=](Build& b) {
            const Ramp r = ramp(b, frictionAngle + 0.2f);
            b.probes = {b.add(b.shape(box(0.5f, 0.5f, 0.5f)), Motion::Dynamic, r.on(0.5f, 3), 0, r.q)};
        };
        s.judge = keepsSliding(frictionAngle + 0.2f, kMu);
        all.push_back(s);
    }
    {
        Scene s = slide("box sliding down a 35 deg ramp", 35, box(0.5f, 0.5f, 0.5f), 1000, 0.5f);
        s.fast = true;
        all.push_back(s);
    }
    for (const int corners : {12, 16, 24, 32}) {
        // The prism stands on its flat end, so the half height handed to slide() is the prism's h
        // and not its radius; here both happen to be 0.5.
        Scene s = slide(format("%.0f-corner prism sliding down a 35 deg ramp", corners), 35, prism(corners, 0.5f, 0.5f), 800, 0.5f);
        s.fast = true;
        all.push_back(s);
    }
    {
        Scene s = slide("box-corner hull sliding down a 35 deg ramp", 35, cornerHull(0.5f, 0.5f, 0.5f), 1000, 0.5f);
        all.push_back(s);
    }
    {
        // Well inside the friction angle: tan 27.25 is 0.515, so the box needs about 86 % of the
        // friction available to it.
        Scene s;
        s.name = "box placed on a 27.25 deg ramp";
        s.seconds = 3;
        s.restBy = 2.5f;
        s.build = [](Build& b) {
            const Ramp r = ramp(b, 27.25f);
            b.probes = {b.add(b.shape(box(0.5f, 0.5f, 0.5f)), Motion::Dynamic, r.on(0.5f, 3), 0, r.q)};
        };
        s.judge = neverFaster(0.05f);
        all.push_back(s);
    }
    for (const float deg : {10.0f, 0.25f}) {
        const bool long_ = deg < 1;
        Scene s;
        s.name = long_ ? "ball rolling down a 300 m ramp at 0.25 deg" : "ball rolling down a 10 deg ramp";
        s.fast = !long_;
        s.seconds = long_ ? 10 : 2;
        s.build = [=](Build& b) {
            const Ramp r = ramp(b, deg, long_ ? 150 : 10);
            // On the long ramp the ball starts 135 m downhill of the middle, 15 m from the lower
            // end. Rolling gains 5/7 g sin, about 0.03 m/s each second there, so it covers only
            // 1.5 m in 10 s; at 10 degrees it covers about 2.4 m in 2 s.
            b.probes = {b.add(b.shape(ball(0.5f)), Motion::Dynamic, r.on(0.5f, long_ ? -135 : 6))};
        };
        s.judge = rollsAt(deg);
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "ball rolling on a 1,000 m ground box";
        s.fast = true;
        s.seconds = 10;
        s.build = [](Build& b) {
            ground(b, 500);
            // Far from the ground box's centre, but 80 m from its nearest edge, while the ball
            // moves at most 1 m in the 10 s.
            b.probes = {b.add(b.shape(ball(0.5f)), Motion::Dynamic, btVector3(420, 0.5f, -380))};
        };
        s.act = [](Build& b, int step) {
            if (step == 0) b.sim.setVelocity(b.id(b.probes[0]), btVector3(0.1f, 0, 0));
        };
        // Must equal the speed set in act.
        s.judge = rollsOn(0.1);
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "free fall";
        s.fast = true;
        s.seconds = 2;
        s.build = [](Build& b) {
            ground(b);
            // In 2 s the ball falls about 19.6 m, so it is still some 20 m up at the end and never
            // meets the ground.
            b.probes = {b.add(b.shape(ball(0.5f)), Motion::Dynamic, btVector3(0, 40, 0))};
        };
        s.judge = fallsFreely();
        all.push_back(s);
    }

    // Hull columns.
    for (const bool corners : {false, true}) {
        Scene s;
        s.name = corners ? "column of six box-corner hulls" : "column of six 12-corner prisms";
        s.seconds = 5;
        s.restBy = 4;
        s.fast = !corners;
        s.build = [corners](Build& b) {
            ground(b);
            // Both hulls have a half height of 0.25, which the 0.5 m spacing below relies on to
            // start them touching.
            const int shape = b.shape(corners ? cornerHull(0.5f, 0.25f, 0.5f) : prism(12, 0.5f, 0.25f));
            // The offset runs from 0 to 5 mm and moves every second hull the same way, so the
            // column zigzags without leaning; seeds divisible by 6 give a straight one.
            const float off = 0.001f * float(b.variation.seed % 6);
            for (int i = 0; i < 6; ++i) b.probes.push_back(b.add(shape, Motion::Dynamic, btVector3(off * float(i % 2), 0.25f + 0.5f * float(i), 0), 400));
        };
        s.judge = stands(0.02f);
        all.push_back(s);
    }

    // Cars.
    all.push_back(carOver("car at 10 m/s over 50 loose crates", 10, [](Build& b) {
        const int crate = b.shape(box(0.2f, 0.2f, 0.2f));
        std::mt19937 rng(b.variation.seed + 11);
        std::uniform_real_distribution<float> x(-0.15f, 0.15f), z(-45, -6);
        Spawn spawn;
        for (int i = 0; i < 50; ++i) {
            // Crates alternate between two lanes 0.8 m either side of the car's path, each
            // scattered by up to 0.15 m across it.
            const btVector3 p((i % 2 ? 0.8f : -0.8f) + x(rng), 0.2f, z(rng));
            b.add(crate, Motion::Dynamic, spawn.box(p, btQuaternion::getIdentity(), btVector3(0.2f, 0.2f, 0.2f)), 10);
        }
    }));
    all.push_back(carOver("car at 2 m/s over a 10 kg board", 2, [](Build& b) {
        b.add(b.shape(box(2, 0.05f, 0.4f)), Motion::Dynamic, btVector3(0, 0.05f, -6), 10);
    }));
    all.push_back(carOver("car at 5 m/s over stairs of 0.1 m", 5, [](Build& b) {
        const int step = b.shape(box(3, 0.05f * 1, 1));
        // Each tread is 2 m long and 0.1 m higher than the one before, the first reaching from z =
        // -5 to -7. The stairs do not come down again: past z = -17 the ground lies 0.6 m below
        // the last tread. Being static, the treads need nothing under them.
        for (int i = 0; i < 6; ++i) b.add(step, Motion::Static, btVector3(0, 0.05f + 0.1f * float(i), -6 - 2 * float(i)));
    }));
    {
        Scene s;
        s.name = "parked car, the ground under it removed";
        s.fast = true;
        s.seconds = 5;
        s.build = [](Build& b) {
            b.add(b.shape(box(50, 1, 50)), Motion::Static, btVector3(0, -6, 0));
            b.probes = {b.add(b.shape(box(4, 0.5f, 4)), Motion::Static, btVector3(0, -0.5f, 0))};
            // The car goes in front of the plate, so probes[0] is the chassis and probes[1] the
            // plate that act removes at step 150.
            b.probes.insert(b.probes.begin(), b.car(btVector3(0, 0.9f, 0)));
        };
        s.act = [](Build& b, int step) {
            if (step == 0) b.sim.carInput(b.id(b.probes[0]), 0, 2000);
            if (step == 150) b.remove(b.probes[1]);
        };
        s.judge = endsBelow(-3, "the chassis (on the floor below at about -4.5 m)");
        all.push_back(s);
    }
    {
        Scene s;
        s.name = "car parked on a 100 kg board";
        s.seconds = 7;
        s.restBy = 5;
        s.build = [](Build& b) {
            ground(b);
            b.add(b.shape(box(2.5f, 0.05f, 3.5f)), Motion::Dynamic, btVector3(0, 0.05f, 0), 100);
            // 0.1 m higher than where the other scenes put a car on bare ground, which is the
            // height of the board's top.
            b.probes = {b.car(btVector3(0, 1.0f, 0))};
        };
        s.act = [](Build& b, int step) {
            if (step == 0) b.sim.carInput(b.id(b.probes[0]), 0, 2000);
        };
        all.push_back(s);
    }

    {
        // A car's chassis landing on crates, as plain boxes: a body 120 times lighter held between a
        // heavy one and the ground.
        Scene s;
        s.name = "1,200 kg box dropped 12 cm onto two 10 kg crates";
        s.fast = true;
        s.seconds = 2;
        s.build = [](Build& b) {
            ground(b);
            std::mt19937 rng(b.variation.seed + 17);
            std::uniform_real_distribution<float> off(-0.05f, 0.05f);
            const int crate = b.shape(box(0.2f, 0.2f, 0.2f));
            // The crates stand on opposite corners of the box's footprint, so its centre lies near
            // the line between them. Even at the largest offset they reach 0.75 m and 1.75 m out,
            // within its 0.9 by 2.2. Only the crates are probes, for the judge.
            b.probes = {b.add(crate, Motion::Dynamic, btVector3(0.5f + off(rng), 0.2f, 1.5f + off(rng)), 10),
                        b.add(crate, Motion::Dynamic, btVector3(-0.5f + off(rng), 0.2f, -1.5f + off(rng)), 10)};
            // The underside starts at 0.82 - 0.3 = 0.52 m and the crates' tops are at 0.4, which
            // gives the 12 cm.
            b.add(b.shape(box(0.9f, 0.3f, 2.2f)), Motion::Dynamic, btVector3(0, 0.82f, 0), 1200);
        };
        s.judge = cratesAboveGround(0.2f);
        all.push_back(s);
    }

    // Ragdolls. On stairs a part may hang over a step's edge and swing on a joint without
    // friction (the figure's), losing only what the damping takes: the figure must not crawl
    // (its hips still from 6 s on), and sleeps by the time the slowest swing's law gives.
    for (const bool stairs : {true, false}) {
        Scene s;
        s.name = stairs ? "ragdoll dropped on stairs" : "ragdoll dropped on flat ground";
        s.fast = !stairs;
        s.seconds = 10;
        s.restBy = 6;
        if (stairs) {
            // The head on its neck is the slowest swing: the figure's damping (0.1 linear, 0.3
            // angular) acts on its kinetic half, so its amplitude falls 0.075 a second (measured
            // 0.07-0.08, ragdoll_test.cpp holds the law). From at most 2 rad/s at 6 s to the sleep
            // rule's 0.03 m/s at its farthest point, 0.2 m out: 6 + ln(2 / 0.15) / 0.075 = 40.5 s.
            constexpr float kSlowestDecay = 0.075f, kSwingAt6 = 2.0f, kSleepSpin = 0.03f / 0.2f;
            s.restBy = 6 + std::log(kSwingAt6 / kSleepSpin) / kSlowestDecay;
            s.seconds = s.restBy + 2;
            s.judge = hipsStill();
            s.atRestFrom = s.restBy;  // the head may swing until then
        }
        s.build = [stairs](Build& b) {
            ground(b);
            if (stairs) {
                const int step = b.shape(box(2, 0.125f, 0.25f));
                // The top step's surface is at 2.5 m; each next one is 0.25 m lower and 0.5 m
                // further along z.
                for (int i = 0; i < 10; ++i) b.add(step, Motion::Static, btVector3(0, 2.375f - 0.25f * float(i), 0.5f * float(i)));
                // A second block under each step, as high as the next step down, closes the
                // staircase from behind and below; the lowest one is sunk into the ground with its
                // top level with it.
                for (int i = 0; i < 10; ++i) b.add(step, Motion::Static, btVector3(0, 2.125f - 0.25f * float(i), 0.5f * float(i)));
            }
            // Either way the figure is placed 0.1 m above the surface under it, the top step at
            // 2.5 m or the ground at 0. The seed moves it sideways to one of five places, 0 to 0.4
            // m.
            b.probes = b.ragdoll(btVector3(0.1f * float(b.variation.seed % 5), stairs ? 2.6f : 0.1f, 0));
        };
        all.push_back(s);
    }

    // Large slabs sleep.
    {
        Scene s;
        s.name = "10x0.5x10 slab at 20 headings";
        s.fast = true;
        s.seconds = 4;
        s.restBy = 3;
        s.build = [](Build& b) {
            ground(b, 60);
            // The extra 0.37 degrees keeps the slab's edges off the world's axes for every whole
            // seed.
            const float heading = (9.0f * float(b.variation.seed) + 0.37f) * kDeg;
            b.add(b.shape(box(5, 0.25f, 5)), Motion::Dynamic, btVector3(0, 0.25f, 0), 0, btQuaternion(btVector3(0, 1, 0), heading));
        };
        all.push_back(s);
    }

    // Piles.
    all.push_back(ballPile(27, 6));
    // back() is the scene pushed just before, so a scene inserted between the two lines would take
    // the flag instead.
    all.back().fast = true;
    all.push_back(ballPile(100, 8));
    {
        Scene s;
        s.name = "rubble of 60 boxes and hulls";
        s.seconds = 10;
        s.restBy = 8;
        // The entries agree with the counts in the text below: 2 not at rest among the first 20
        // draws and 12 among the first 60. Change the two together.
        s.known = {{"at rest", 2, 20}, {"at rest", 12, 60}};
        s.why = "pieces still move after 6 s in about one drop of six (the first 960 draw 154 at rest, 9 rest; the first "
                "60 draw 12 and 0, the first 20 draw 2 and 0), a piece rocking on its edges by a rigid block's law, or "
                "leaning on the wall or a neighbour at one point and rocking between two corners under it by a rigid "
                "body's law, on supports that keep still being excused: the top pieces land at 20-25 m/s at 2.2 s and tumble down the "
                "heap, and of the last to move in 177 drops, 110 touch a body that moves (23 rock by the law on a piece "
                "rocking with them, 47 turn to and fro against neighbours under 5 cm/s, as a 677 kg box turning at 3 cm/s "
                "about an edge right under its centre, its height unchanged, 40 against faster ones), 21 rock slipping at "
                "their points, 19 rock on two edges on one side of their centre (a seesaw, a roll), 10 rock by the law "
                "for one landing only, 9 tumble or are struck late and 8 keep more of their turn at a landing than the law "
                "lets a rigid block (boxes); pieces wedged among others that rigid contacts hold with 0.6-0.8 of the "
                "friction creep at 1-3 mm/s, friction spent at one point or more, until they give way (a column of three "
                "leaning 14 degrees needs 0.90-0.95 of the friction its cones allow at 4 s and 1.05-1.10 at 7 s, so it "
                "must slide); a heavy piece squeezed among others, its last impulses leaving 17 % of its weight "
                "unbalanced, sleeps only once it has waited the 3 s an unheld body waits";
        s.build = [](Build& b) {
            ground(b);
            pen(b, 3, 2);
            std::mt19937 rng(b.variation.seed + 3);
            std::uniform_real_distribution<float> size(0.15f, 0.5f), spot(-2, 2), turn(0, 2 * kPi);
            Spawn spawn;
            for (int i = 0; i < 60; ++i) {
                // Every third piece is a prism, so there are 40 boxes and 20 hulls.
                const ShapeDef d = i % 3 == 2 ? prism(12, size(rng), size(rng)) : box(size(rng), size(rng), size(rng));
                // The radius of a sphere around the piece that holds at any rotation. All corners
                // of the prism are equally far from its centre, so its first point will do; a box
                // gives its half diagonal, at most 0.87 m.
                const float reach = d.kind == ShapeDef::Hull ? btVector3(d.points[0], d.points[1], d.points[2]).length() : d.half.length();
                // The drawn heights climb 0.4 m a piece, from 1 m to 24.6 m, so the pieces arrive
                // one after another.
                const btVector3 p = spawn.ball(btVector3(spot(rng), 1 + 0.4f * float(i), spot(rng)), reach);
                b.add(b.shape(d), Motion::Dynamic, p, d.kind == ShapeDef::Hull ? 200 : 0,
                      btQuaternion(btVector3(0.3f, 1, 0.2f).normalized(), turn(rng)));
            }
        };
        all.push_back(s);
    }

    {
        // Ten layers of a 3x3 grid of boxes a little apart, each turned a little, dropped in a bin:
        // they land as nine columns of ten side by side, a small piece of the benchmark's bin of
        // a thousand.
        Scene s;
        s.name = "heap of 90 boxes dropped in a bin";
        s.fast = true;
        s.seconds = 10;
        s.restBy = 6;
        s.build = [](Build& b) {
            ground(b);
            pen(b, 2.15f, 8);
            const int shape = b.shape(box(0.5f, 0.5f, 0.5f));
            std::mt19937 rng(b.variation.seed + 7);
            std::uniform_real_distribution<float> turn(-0.3f, 0.3f);
            Spawn spawn;
            for (int i = 0; i < 90; ++i) {
                const int layer = i / 9, at = i % 9;
                const btQuaternion q(turn(rng), turn(rng), turn(rng));
                // Centres are 1.1 m apart sideways and 1.2 m apart in height, in the nine places
                // of a layer. The top layer starts at 11.8 m, below the top of the 16 m walls.
                const btVector3 p(1.1f * float(at % 3 - 1), 1.0f + 1.2f * float(layer), 1.1f * float(at / 3 - 1));
                b.add(shape, Motion::Dynamic, spawn.box(p, q, btVector3(0.5f, 0.5f, 0.5f)), 0, q);
            }
        };
        all.push_back(s);
    }

    // Kinematic platforms carry.
    all.push_back(platform(false));
    all.back().fast = true;
    all.push_back(platform(true));
    all.back().fast = true;
    // These append their own scenes to the same list, so the back() lines above must stay ahead of
    // them.
    carryScenes(all);
    addWheelScenes(all);
    addRestScenes(all);
    return all;
}

}  // namespace

const std::vector<Scene>& scenes() {
    // Built once, on the first call; later calls return the same list, so references to its scenes
    // stay valid until the program ends.
    static const std::vector<Scene> all = makeScenes();
    return all;
}

}  // namespace proving
