// The proving ground's scenes of bodies that carry and are carried: lifts, pushers and platforms
// moved by velocity or placed, a placement landing on a crate, parked cars on moving platforms, a
// box a character stands on and a car dropped onto its bump stops.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "proving.h"
#include "judges.h"
#include "scene_kit.h"
#include "vehicle_scene.h"

namespace proving {

namespace {

constexpr int kStart = 30;  // the step the carrier sets off: the crate has settled on it
/// m: how far a carried body may sit from its carrier: the margin shared by the two boxes' contact
/// (the solver keeps a resting box within a few mm of its support).
constexpr float kCarryGap = 0.005f;

// ---- lifts and pushers ----

/// The gap gapAt(k) farthest from 0 over the steps from `from` on, and its time.
template <class Gap>
std::pair<float, float> widest(const Run& run, int from, Gap gapAt) {
    float worst = 0, at = 0;
    for (int k = from; k <= run.steps(); ++k) {
        const float gap = gapAt(k);
        if (std::fabs(gap) > std::fabs(worst)) worst = gap, at = float(k) * kDt;
    }
    return {worst, at};
}

enum class Drive { Velocity, Placed };

/// A 20 kg crate on a 3 x 3 m lift going up or down at v, moved by its velocity or placed at every
/// step: the crate sits on the lift at every step once it has caught up with it.
Scene lift(float v, bool up, Drive drive) {
    Scene s;
    s.name = std::string("crate on a lift ") + (drive == Drive::Placed ? "placed at every step " : "moved by velocity ") +
             (up ? "rising" : "descending") + format(" at %.1f m/s", v);
    s.fast = true;
    s.seconds = 2;
    s.build = [](Build& b) {
        ground(b);
        b.probes = {b.add(b.shape(box(1.5f, 0.25f, 1.5f)), Motion::Kinematic, btVector3(0, 3.75f, 0)),
                    b.add(b.shape(box(0.4f, 0.4f, 0.4f)), Motion::Dynamic, btVector3(0.1f, 4.4f, -0.2f), 20)};
    };
    const float vy = up ? v : -v;
    s.act = [vy, drive](Build& b, int step) {
        const int plate = b.probes[0];
        if (step < kStart) return;
        if (drive == Drive::Velocity) {
            if (step == kStart) b.sim.setVelocity(b.id(plate), btVector3(0, vy, 0));
        } else {
            b.sim.setPosition(b.id(plate), btVector3(0, 3.75f + vy * kDt * float(step - kStart + 1), 0));
        }
    };
    // Going down, the crate falls free until it has caught up with the lift; placed, the lift's
    // first placement is a teleport, whose overlap with the crate is pushed apart over some steps.
    const int caught = up ? 6 : int(std::ceil(2 * v / kGravity / kDt)) + 12;
    const int from = kStart + (drive == Drive::Placed ? std::max(caught, 30) : caught);
    s.judge = [from](const Run& run, Checks& c) {
        const int plate = run.build.probes[0], crate = run.build.probes[1];
        const auto [worst, at] = widest(run, from, [&](int k) {
            return (run.at(k, crate).position.y() - 0.4f) - (run.at(k, plate).position.y() + 0.25f);
        });
        expect(c, std::fabs(worst) <= kCarryGap, std::fabs(worst),
               format("the crate sits %.1f mm ", std::fabs(worst) * 1000) + (worst > 0 ? "above" : "inside") +
                   format(" the lift at %.2f s (within %.0f mm)", at, kCarryGap * 1000));
    };
    return s;
}

/// A 20 kg crate on the ground pushed along x at v by a kinematic board moved by its velocity: it
/// rides against the board's face.
Scene pusher(float v) {
    Scene s;
    s.name = format("crate pushed at %.0f m/s by a kinematic board", v);
    s.fast = true;
    s.seconds = 1.5f;
    s.build = [](Build& b) {
        ground(b);
        b.probes = {b.add(b.shape(box(0.1f, 0.4f, 1)), Motion::Kinematic, btVector3(-0.501f, 0.45f, 0)),
                    b.add(b.shape(box(0.4f, 0.4f, 0.4f)), Motion::Dynamic, btVector3(0, 0.4f, 0), 20)};
    };
    s.act = [v](Build& b, int step) {
        if (step == kStart) b.sim.setVelocity(b.id(b.probes[0]), btVector3(v, 0, 0));
    };
    s.judge = [](const Run& run, Checks& c) {
        const int board = run.build.probes[0], crate = run.build.probes[1];
        const auto [worst, at] = widest(run, kStart + 6, [&](int k) {
            return (run.at(k, crate).position.x() - 0.4f) - (run.at(k, board).position.x() + 0.1f);
        });
        expect(c, std::fabs(worst) <= kCarryGap, std::fabs(worst),
               format("the crate rides %.1f mm ", std::fabs(worst) * 1000) + (worst > 0 ? "ahead of" : "inside") +
                   format(" the board at %.2f s (within %.0f mm)", at, kCarryGap * 1000));
    };
    return s;
}

// ---- placements ----

/// A 1 m kinematic box placed once, d metres from where it stood, so that it overlaps a resting
/// 10 kg crate by 0.3 m: the overlap is pushed apart gently, as the speed invariant asks of a body
/// nothing struck.
Scene placedOnto(float d) {
    Scene s;
    s.name = format("kinematic box placed %.1f m away into a resting crate", d);
    s.fast = true;
    s.seconds = 1.5f;
    s.build = [d](Build& b) {
        ground(b);
        b.probes = {b.add(b.shape(box(0.5f, 0.5f, 0.5f)), Motion::Kinematic, btVector3(-0.6f - d, 0.5f, 0)),
                    b.add(b.shape(box(0.4f, 0.4f, 0.4f)), Motion::Dynamic, btVector3(0, 0.4f, 0), 10)};
    };
    s.act = [](Build& b, int step) {
        if (step == kStart) b.sim.setPosition(b.id(b.probes[0]), btVector3(-0.6f, 0.5f, 0));
    };
    s.judge = [](const Run& run, Checks& c) {
        const int crate = run.build.probes[1];
        float fastest = 0, at = 0;
        for (int k = kStart; k <= run.steps(); ++k) {
            const float speed = run.at(k, crate).velocity.length();
            if (speed > fastest) fastest = speed, at = float(k) * kDt;
        }
        const float bound = 3 * kGravity * kDt + 0.2f;  // the speed invariant's, when nothing struck
        expect(c, fastest <= bound, fastest, format("the crate leaves at %.2f m/s at %.2f s (at most %.2f)", fastest, at, bound));
    };
    return s;
}

// ---- parked cars on moving platforms ----

enum class Motion4 { Turning, Sliding, Sinking, Rising };

/// A car parked (braked, asleep) 2 m off the middle of a 12 x 12 m kinematic platform that then
/// moves by its velocity for 4 s: the car keeps its place and heading on it, its suspension between
/// its bump stop and its rest.
Scene parkedOnPlatform(Motion4 m) {
    static const char* const kNames[] = {"turning at 0.5 rad/s", "sliding at 2 m/s", "sinking at 0.5 m/s", "rising at 0.5 m/s"};
    Scene s;
    s.name = std::string("parked car on a 12 m platform ") + kNames[int(m)];
    s.fast = true;
    s.seconds = 7;
    constexpr int kOff = 180;  // the car has parked and fallen asleep
    const float top = m == Motion4::Sinking ? 3.0f : 0.5f;
    s.build = [top](Build& b) {
        ground(b);
        b.probes = {b.add(b.shape(box(6, 0.25f, 6)), Motion::Kinematic, btVector3(0, top - 0.25f, 0))};
        b.probes.insert(b.probes.begin(), b.car(btVector3(2, top + 0.9f, 0)));
    };
    s.act = [m](Build& b, int step) {
        const int chassis = b.probes[0], plate = b.probes[1];
        if (step == 0) b.sim.carInput(b.id(chassis), 0, 2000);
        if (step != kOff) return;
        switch (m) {
            case Motion4::Turning: b.sim.setSpin(b.id(plate), btVector3(0, 0.5f, 0)); break;
            case Motion4::Sliding: b.sim.setVelocity(b.id(plate), btVector3(2, 0, 0)); break;
            case Motion4::Sinking: b.sim.setVelocity(b.id(plate), btVector3(0, -0.5f, 0)); break;
            case Motion4::Rising: b.sim.setVelocity(b.id(plate), btVector3(0, 0.5f, 0)); break;
        }
    };
    s.judge = [](const Run& run, Checks& c) {
        const int chassis = run.build.probes[0], plate = run.build.probes[1];
        expect(c, run.at(kOff, chassis).asleep, 0, "the car is asleep when the platform sets off");
        // The chassis' origin in the platform's frame (the host's test car has its centre of mass
        // 0.3 m below its origin).
        const float comBelow = run.build.host ? 0.3f : 0.0f;
        const auto local = [&](int k) {
            const BodyState& p = run.at(k, plate);
            const BodyState& car = run.at(k, chassis);
            const btTransform t(p.rotation, p.position);
            return std::make_pair(t.invXform(car.position + quatRotate(car.rotation, btVector3(0, comBelow, 0))),
                                  p.rotation.inverse() * car.rotation);
        };
        const auto settled = local(kOff + 60);
        float drift = 0, turn = 0, low = 1e9f, high = -1e9f;
        for (int k = kOff; k <= run.steps(); ++k) {
            const auto now = local(k);
            low = std::min(low, float(now.first.y()));
            high = std::max(high, float(now.first.y()));
            if (k < kOff + 60) continue;
            const btVector3 d = now.first - settled.first;
            drift = std::max(drift, float(std::hypot(d.x(), d.z())));
            turn = std::max(turn, float(now.second.angleShortestPath(settled.second)));
        }
        expect(c, drift <= 0.02f, drift, format("the car drifts %.3f m on the platform once it moves with it (within 0.02)", drift));
        expect(c, turn <= 0.02f, turn, format("the car turns %.3f rad on the platform once it moves with it (within 0.02)", turn));
        // Above the platform's top (0.25 m over its centre) the origin lies 0.57 m up with the
        // suspension on its stops and 0.75 m up with it fully extended: the wheels neither pass
        // their stops nor leave the platform.
        const float top = 0.25f, stop = -phys_test::kWheelY + 0.4f * 0.3f + phys_test::kWheelRadius,
                    extended = -phys_test::kWheelY + 0.3f + phys_test::kWheelRadius;
        expect(c, low >= top + stop - kCarryGap && high <= top + extended + kCarryGap,
               std::max(top + stop - low, high - top - extended),
               format("the chassis' origin stays %.3f to %.3f m above the platform", low - top, high - top) +
                   format(" (its stops %.2f, full extension %.2f)", stop, extended));
    };
    return s;
}

}  // namespace

void carryScenes(std::vector<Scene>& all) {
    for (const Drive drive : {Drive::Velocity, Drive::Placed}) {
        for (const float v : {0.5f, 2.0f}) {
            for (const bool up : {true, false}) {
                if (drive == Drive::Placed && v < 1) continue;
                all.push_back(lift(v, up, drive));
            }
        }
    }
    for (const float v : {4.0f, 6.0f}) all.push_back(pusher(v));
    for (const float d : {0.5f, 2.0f, 5.0f, 8.0f, 20.0f}) all.push_back(placedOnto(d));
    for (const Motion4 m : {Motion4::Turning, Motion4::Sliding, Motion4::Sinking, Motion4::Rising}) all.push_back(parkedOnPlatform(m));
    {
        // A character stands on a 10 kg box: the box comes to rest and sleeps under it.
        Scene s;
        s.name = "box a character stands on";
        s.fast = true;
        s.hostOnly = true;
        s.seconds = 4;
        s.restBy = 2;
        s.build = [](Build& b) {
            ground(b);
            b.add(b.shape(box(0.5f, 0.25f, 0.5f)), Motion::Dynamic, btVector3(0, 0.25f, 0), 10);
        };
        s.act = [](Build& b, int step) {
            if (step == 0) b.sim.character(btVector3(0, 0.5f, 0));
        };
        all.push_back(s);
    }
    {
        // A car dropped flat from 3 m comes down on its bump stops and no further: its chassis' origin
        // stays 0.57 m above the ground (the wheels' attachment 0.1 m below it, the stop 0.4 of the
        // 0.3 m travel, the radius 0.35 m).
        Scene s;
        s.name = "car dropped flat from 3 m";
        s.fast = true;
        s.seconds = 3;
        s.build = [](Build& b) {
            ground(b);
            b.probes = {b.car(btVector3(0, 3.9f, 0))};
        };
        s.judge = [](const Run& run, Checks& c) {
            const float stop = -phys_test::kWheelY + 0.4f * 0.3f + phys_test::kWheelRadius;
            const float comAbove = run.build.host ? 0.3f : 0.0f;  // the host's test car's centre of mass is lowered
            float lowest = 1e9f, at = 0;
            for (int k = 0; k <= run.steps(); ++k) {
                const float y = run.at(k, run.build.probes[0]).position.y() + comAbove;
                if (y < lowest) lowest = y, at = float(k) * kDt;
            }
            expect(c, lowest >= stop - kCarryGap, stop - lowest,
                   format("the chassis comes down to %.3f m at %.2f s (its stops at %.3f m)", lowest, at, stop));
        };
        all.push_back(s);
    }
}

}  // namespace proving
