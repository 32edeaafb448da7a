// Scenes of what a game's floors and ramps are made of: a car over a loose board, hulls sliding
// down mesh ramps, balls and capsules rolling over floors of box tiles (see proving.h).
#include <algorithm>
#include <cmath>

#include "proving.h"
#include "judges.h"
#include "scene_kit.h"

namespace proving {

namespace {

// ---- a car over a loose board ----

constexpr float kBoardTop = 0.1f, kBoardNear = -6, kBoardFar = -14, kCarSpeed = 2, kLane = 4;

/// Two cars driven side by side at about 2 m/s onto boards 8 m long and 0.1 m thick lying on the
/// ground: one static, the other of 10 kg (asleep, or kept awake until the car reaches it). A wheel
/// stands on a loose board as on a static one: both chassis follow one path within 10 mm, climbing
/// included, and each stands higher by the board's thickness once its four wheels are on it (its
/// springs carry the same weight there as on the ground).
Scene carsOntoBoards(bool keptAwake) {
    Scene s;
    s.name = std::string("cars at 2 m/s onto a static and a 10 kg board ") + (keptAwake ? "kept awake" : "asleep");
    s.hostOnly = true;
    s.fast = true;
    s.seconds = 5.3f;
    s.floor = -2;
    s.build = [](Build& b) {
        b.add(b.shape(box(50, 1, 50)), Motion::Static, btVector3(0, -1, 0));
        const int board = b.shape(box(1.5f, kBoardTop / 2, (kBoardNear - kBoardFar) / 2));
        const btVector3 at(0, kBoardTop / 2, (kBoardNear + kBoardFar) / 2);
        b.add(board, Motion::Static, at - btVector3(kLane, 0, 0));
        const int loose = b.add(board, Motion::Dynamic, at + btVector3(kLane, 0, 0), 10);
        b.probes = {b.car(btVector3(-kLane, 0.75f, 0)), b.car(btVector3(kLane, 0.75f, 0)), loose};
    };
    s.act = [keptAwake](Build& b, int step) {
        for (int k = 0; k < 2; ++k) {
            const int chassis = b.probes[size_t(k)];
            const btVector3 v = b.state(chassis).velocity;
            if (step == 0) b.sim.setVelocity(b.id(chassis), btVector3(0, v.y(), -kCarSpeed));
            // The throttle holds the speed.
            b.sim.carInput(b.id(chassis), std::clamp(2 * (kCarSpeed + float(v.z())), 0.0f, 1.0f), 0);
        }
        // Nudged every step until the car reaches it, the board never sleeps.
        if (keptAwake && step < 135) b.sim.setVelocity(b.id(b.probes[2]), btVector3(0, 1e-4f, 0));
    };
    s.judge = [](const Run& run, Checks& c) {
        const int onStatic = run.build.probes[0], onLoose = run.build.probes[1];
        float apart = 0, at = 0;
        for (int k = 0; k <= run.steps(); ++k) {
            const float d = std::fabs(float(run.at(k, onLoose).position.y() - run.at(k, onStatic).position.y()));
            if (d > apart) apart = d, at = float(k) * kDt;
        }
        c.add("closed", apart <= 0.01f, apart,
              format("the chassis over the loose board rode %.1f mm off the one over the static board at %.2f s (at most 10 mm)", apart * 1000, at));
        // Mean heights over half a second before the boards and once all four wheels are on them
        // and the climb has settled; the wheels lie 1.4 m ahead of and behind the chassis' centre.
        const auto mean = [&](int chassis, float from, float to) {
            double sum = 0;
            const int a = int(from / kDt), e = int(to / kDt);
            for (int k = a; k < e; ++k) sum += run.at(k, chassis).position.y();
            return float(sum / (e - a));
        };
        for (const int chassis : {onStatic, onLoose}) {
            const float rise = mean(chassis, 4.7f, 5.2f) - mean(chassis, 1.2f, 1.7f);
            const float z = float(run.last(chassis).position.z());
            const bool placed = z + 1.4f < kBoardNear - 0.5f && z - 1.4f > kBoardFar;
            c.add("closed", placed && std::fabs(rise - kBoardTop) <= 0.01f, std::fabs(rise - kBoardTop),
                  format("a chassis rose %.1f mm onto its board (its thickness %.0f mm, within 10 mm); at z %.2f m", rise * 1000, kBoardTop * 1000, z));
        }
    };
    return s;
}

// ---- hulls on mesh ramps ----

/// A hull (a cube's 8 corners, or a prism of `corners`) sliding down a 35 degree ramp of two
/// triangles, friction 0.5: its speed after 1.5 s against g (sin - mu cos) with the damping, and
/// how much it turns (a face sliding on a plane gets no torque that turns it).
constexpr float kAngle = 35, kRampFriction = 0.5f, kHalf = 0.5f;

Scene hullOnMeshRamp(int corners) {
    Scene s;
    s.name = corners == 4 ? "cube hull sliding down a 35 deg two-triangle mesh ramp"
                          : format("%.0f-corner prism sliding down a 35 deg two-triangle mesh ramp", corners);
    s.fast = true;
    s.seconds = 1.5f;
    s.build = [corners](Build& b) {
        const btQuaternion q(btVector3(0, 0, 1), kAngle * kDeg);
        ShapeDef ramp;
        ramp.kind = ShapeDef::Mesh;
        for (const float x : {-10.0f, 10.0f}) {
            for (const float z : {-3.0f, 3.0f}) {
                const btVector3 p = quatRotate(q, btVector3(x, 0, z));
                ramp.points.insert(ramp.points.end(), {p.x(), p.y(), p.z()});
            }
        }
        ramp.indices = {0, 1, 3, 0, 3, 2};
        b.add(b.shape(ramp), Motion::Static, btVector3(0, 0, 0), 0, btQuaternion::getIdentity(), kRampFriction);
        ShapeDef hull = corners == 4 ? ShapeDef{} : prism(corners, kHalf, kHalf);
        if (corners == 4) {
            hull.kind = ShapeDef::Hull;
            for (int i = 0; i < 8; ++i) hull.points.insert(hull.points.end(), {i & 1 ? kHalf : -kHalf, i & 2 ? kHalf : -kHalf, i & 4 ? kHalf : -kHalf});
        }
        const btVector3 at = quatRotate(q, btVector3(6, kHalf, 0));
        b.probes = {b.add(b.shape(hull), Motion::Dynamic, at, 800, q, kRampFriction)};
    };
    s.judge = [](const Run& run, Checks& c) {
        const btQuaternion q(btVector3(0, 0, 1), kAngle * kDeg);
        const btVector3 down = -quatRotate(q, btVector3(1, 0, 0));
        const int hull = run.build.probes[0];
        const double a = kGravity * (std::sin(kAngle * kDeg) - kRampFriction * std::cos(kAngle * kDeg));
        closeTo(c, "speed down the ramp at 1.5 s", run.last(hull).velocity.dot(down), dampedSpeed(a, run.steps()));
        float spin = 0;
        for (int k = 1; k <= run.steps(); ++k) spin = std::max(spin, float(run.at(k, hull).spin.length()));
        c.add("closed", spin <= 0.05f, spin, format("spun at up to %.3f rad/s (at most 0.05)", spin));
    };
    return s;
}

// ---- balls and capsules over tiles ----

/// A ball or a capsule lying across its way, thrown at 5.6 m/s without spin along ten flush 2 m box
/// tiles (friction 0.1). Friction at the contact keeps its angular momentum about the contact
/// point, which the damping scales each step, so it ends rolling at v0 / (1 + k) with the damping
/// (k = I / m r²: 2/5 for a ball), and nothing lifts it off a flat floor.
constexpr float kRadius = 0.25f, kHalfHeight = 0.3f, kSpeed = 5.6f, kTileFriction = 0.1f;

Scene overTiles(bool capsule) {
    Scene s;
    s.name = capsule ? "capsule rolling over ten 2 m box tiles" : "ball rolling over ten 2 m box tiles";
    s.fast = true;
    s.seconds = 3.5f;
    s.build = [capsule](Build& b) {
        const int tile = b.shape(box(1, 0.5f, 2));
        for (int i = 0; i < 10; ++i) b.add(tile, Motion::Static, btVector3(1 + 2 * float(i), -0.5f, 0), 0, btQuaternion::getIdentity(), kTileFriction);
        ShapeDef d;
        d.kind = capsule ? ShapeDef::Capsule : ShapeDef::Sphere;
        d.radius = kRadius;
        d.halfHeight = kHalfHeight;
        const btQuaternion across = capsule ? btQuaternion(btVector3(1, 0, 0), 90 * kDeg) : btQuaternion::getIdentity();
        b.probes = {b.add(b.shape(d), Motion::Dynamic, btVector3(0.5f, kRadius, 0), 0, across, kTileFriction)};
    };
    s.act = [](Build& b, int step) {
        if (step == 0) b.sim.setVelocity(b.id(b.probes[0]), btVector3(kSpeed, 0, 0));
    };
    s.judge = [capsule](const Run& run, Checks& c) {
        const int body = run.build.probes[0];
        // I / (m r²) about the rolling axis: a solid sphere's, or a capsule's cylinder and end caps.
        const double cylinder = 2 * kHalfHeight, caps = 4.0 / 3.0 * kRadius;
        const double k = capsule ? (cylinder / 2 + 0.4 * caps) / (cylinder + caps) : 0.4;
        closeTo(c, "speed at the end", run.last(body).velocity.x(), dampedSpeed(0, run.steps(), kSpeed / (1 + k)));
        float up = 0, rise = 0;
        for (int i = 1; i <= run.steps(); ++i) {
            up = std::max(up, std::fabs(float(run.at(i, body).velocity.y())));
            rise = std::max(rise, float(run.at(i, body).position.y()) - kRadius);
        }
        c.add("closed", up <= 0.02f && rise <= 0.002f, up,
              format("vertical speed up to %.3f m/s (at most 0.02), rose %.1f mm (at most 2) over the seams", up, rise * 1000));
    };
    return s;
}

}  // namespace

void addWheelScenes(std::vector<Scene>& all) {
    all.push_back(carsOntoBoards(false));
    all.push_back(carsOntoBoards(true));
    all.push_back(hullOnMeshRamp(4));
    all.push_back(hullOnMeshRamp(12));
    all.push_back(overTiles(false));
    all.push_back(overTiles(true));
}

}  // namespace proving
