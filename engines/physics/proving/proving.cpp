// The proving ground's runner and its invariants (see proving.h).
#include "proving.h"

#include "ragdoll_figure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

namespace proving {

namespace {

constexpr float kPi = 3.14159265f;
// m/s: motion a player sees (a point moving 10 mm a second).
constexpr float kVisible = 0.01f;
// s: how long after its motion falls below kVisible a scene must sleep.
constexpr float kSleepLag = 3.0f;
// m: deeper than this inside a static surface at the end is a fault.
constexpr float kDeepest = 0.03f;
// m: a contact point this close counts as touching.
constexpr float kTouchGap = 0.005f;
// What part of a sleeper's weight its contacts may leave unborne (the friction angle's 0.1 deg
// slack, added to every cone, is about 0.0017).
constexpr float kHeldResidual = 0.001f;
constexpr float kHeldSlack = 0.1f * 3.14159265f / 180.0f;
// The friction of a body the scene did not make (a ragdoll part, a car).
constexpr float kMuUnknown = 0.6f;
// m: how far the line of the weight of a sleeping body resting on one point may miss what its
// contacts can bear.
constexpr float kPointOffset = 0.002f;
// m: the radius of a contact's patch, whose friction resists a turn about its normal.
constexpr float kPatch = 0.005f;
// s and m: the at-rest window of a settled scene, and how far its bodies' mean height may move in it.
constexpr float kRestWindow = 4.0f;
constexpr double kRestHeight = 0.005;
// s and share: the least time a body rolls by the damping law for the roll to be known, and how far
// its speed and spin may stray from the law's within it.
constexpr float kRollWindow = 0.5f;
constexpr double kRollOff = 0.005;
// Swings by the damping law: a swing's contacts roll when none slips faster than kSwingSlip of the
// swing's top speed (nor drifts at kVisible over the swing); each swing keeps at most what the
// damping leaves it but kSwingLoss of what it takes; its lowest point stays within kSwingHeight.
constexpr double kSwingSlip = 0.05;
constexpr double kSwingLoss = 0.8;
constexpr float kSwingHeight = 0.001f;
// Bodies far away: a ground 2 km out and boxes falling on it in columns.
constexpr float kFarAway = 2000.0f;

float speedOf(const BodyState& s, float extent) { return s.velocity.length() + s.spin.length() * extent; }

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

float volumeOf(const ShapeDef& d) {
    switch (d.kind) {
        case ShapeDef::Box: return 8 * d.half.x() * d.half.y() * d.half.z();
        case ShapeDef::Sphere: return 4.0f / 3.0f * kPi * d.radius * d.radius * d.radius;
        case ShapeDef::Capsule: return kPi * d.radius * d.radius * (2 * d.halfHeight + 4.0f / 3.0f * d.radius);
        case ShapeDef::Cylinder: return kPi * d.radius * d.radius * 2 * d.halfHeight;
        default: return 1;  // hulls are given their masses
    }
}

}  // namespace

std::string format(const char* f, double a, double b, double c) {
    char buf[200];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

float ShapeDef::extent() const {
    switch (kind) {
        case Box: return half.length();
        case Sphere: return radius;
        case Capsule: return halfHeight + radius;
        case Cylinder: return std::hypot(halfHeight, radius);
        case Hull: {
            float r = 0;
            for (size_t i = 0; i + 2 < points.size(); i += 3) r = std::max(r, btVector3(points[i], points[i + 1], points[i + 2]).length());
            return r;
        }
        default: return 0;
    }
}

std::vector<Variation> variations(int count) {
    std::vector<Variation> out;
    for (int v = 0; v < count; ++v) {
        const int far = v % 2 == 0 ? 0 : v % 4 == 1 ? 6 : 30;
        out.push_back({unsigned(v), v % 2 == 1, far, far ? Variation::FarRemoval(v / 2 % 3) : Variation::FarRemoval::None});
    }
    return out;
}

Build::Build(Sim& s, const Variation& v, bool h) : sim(s), variation(v), host(h) {}

int Build::shape(const ShapeDef& def) {
    mShapes.push_back(def);
    mShapeIds.push_back(sim.shape(def));
    return int(mShapes.size() - 1);
}

int Build::add(int shape, Motion motion, const btVector3& p, float mass, const btQuaternion& q, float friction) {
    Spec s;
    s.shape = shape;
    s.motion = motion;
    s.mass = motion == Motion::Dynamic && mass <= 0 ? 1000.0f * volumeOf(mShapes[size_t(shape)]) : mass;
    s.p = p;
    s.q = q;
    s.friction = friction;
    s.extent = mShapes[size_t(shape)].extent();
    mSpecs.push_back(s);
    return int(mSpecs.size() - 1);
}

int Build::groupPart(float extent) {
    Spec s;
    s.motion = Motion::Dynamic;
    s.joined = true;
    s.extent = extent;
    s.group = int(mGroups.size() - 1);
    mSpecs.push_back(s);
    return int(mSpecs.size() - 1);
}

int Build::car(const btVector3& p) {
    mGroups.push_back({true, p, int(mSpecs.size())});
    return groupPart(2.4f);
}

std::vector<int> Build::ragdoll(const btVector3& p, float jointFriction) {
    mGroups.push_back({false, p, int(mSpecs.size()), jointFriction});
    std::vector<int> parts;
    for (const FigurePart& f : kFigure) parts.push_back(groupPart(partReach(f)));
    return parts;
}

void Build::realise() {
    mIds.assign(mSpecs.size(), -1);
    std::vector<int> order;
    for (size_t i = 0; i < mSpecs.size(); ++i) {
        if (mSpecs[i].group < 0) order.push_back(int(i));
    }
    if (variation.shuffled) {
        std::mt19937 rng(variation.seed * 7919u + 13u);
        std::shuffle(order.begin(), order.end(), rng);
    }
    // Far bodies: half made before the scene's, half after.
    ShapeDef farGround;
    farGround.half = btVector3(10, 1, 10);
    ShapeDef farBox;
    const int groundShape = variation.far > 0 ? sim.shape(farGround) : 0, boxShape = variation.far > 0 ? sim.shape(farBox) : 0;
    std::vector<int> farIds;
    const auto farBody = [&](int k) {
        farIds.push_back(sim.body(boxShape, Motion::Dynamic, 1000, btVector3(kFarAway + float(k % 5) * 1.3f, 1.0f + float(k / 5) * 1.2f, kFarAway + 0.1f * float(k % 3)),
                 btQuaternion(btVector3(0, 1, 0), 0.1f * float(k)), 0.6f));
    };
    // A removal moves the world's last body into the removed one's place.
    const auto removeFar = [&](Variation::FarRemoval when) {
        if (variation.farRemoval == when && !farIds.empty()) sim.remove(farIds.front());
    };
    int made = 0;
    if (variation.far > 0) sim.body(groundShape, Motion::Static, 0, btVector3(kFarAway, -1, kFarAway), btQuaternion::getIdentity(), 0.6f);
    for (; made < variation.far / 2; ++made) farBody(made);
    removeFar(Variation::FarRemoval::BeforeScene);
    for (int i : order) {
        const Spec& s = mSpecs[size_t(i)];
        mIds[size_t(i)] = sim.body(mShapeIds[size_t(s.shape)], s.motion, s.mass, s.p, s.q, s.friction);
    }
    for (; made < variation.far; ++made) farBody(made);
    for (const Group& g : mGroups) {
        if (g.isCar) {
            mIds[size_t(g.first)] = sim.car(g.p);
        } else {
            const std::vector<int> parts = sim.ragdoll(g.p, g.jointFriction);
            for (size_t k = 0; k < parts.size() && k < 15; ++k) mIds[size_t(g.first) + k] = parts[k];
        }
    }
    removeFar(Variation::FarRemoval::AfterScene);
    int most = 0;
    for (int id : mIds) most = std::max(most, id + 1);
    mLogical.assign(size_t(most), -1);
    for (size_t i = 0; i < mIds.size(); ++i) {
        if (mIds[i] >= 0) mLogical[size_t(mIds[i])] = int(i);
    }
}

int Build::bodyOf(int id) const { return id >= 0 && size_t(id) < mLogical.size() ? mLogical[size_t(id)] : -1; }
BodyState Build::state(int body) const { return exists(body) ? sim.state(id(body)) : BodyState{}; }
bool Build::exists(int body) const { return id(body) >= 0 && sim.exists(id(body)); }
void Build::remove(int body) {
    if (exists(body)) sim.remove(id(body));
}

void Checks::add(const std::string& name, bool ok, double score, std::string figure) {
    auto it = all.find(name);
    if (it != all.end()) {
        const Check& c = it->second;
        const bool worse = (!ok && c.ok) || (ok == c.ok && score > c.score);
        if (!worse) return;
    }
    all[name] = Check{ok, score, std::move(figure)};
}

namespace {

// The nearest point to (v, s) of the round cone of axis n and friction mu over the force v and a
// fourth term s, the twist about n over its lever: friction and twist share the point's friction.
void intoCone(btVector3& v, float& s, const btVector3& n, float mu) {
    const float along = v.dot(n);
    const btVector3 across = v - n * along;
    const float side = std::sqrt(across.length2() + s * s);
    if (side <= mu * along) return;
    if (mu * side <= -along) {
        v = btVector3(0, 0, 0);
        s = 0;
        return;
    }
    const float a = (along + mu * side) / (1 + mu * mu), k = mu * a / side;
    v = n * a + across * k;
    s *= k;
}

// The nearest point to v of the round cone of axis n and friction mu.
btVector3 intoCone(btVector3 v, const btVector3& n, float mu) {
    float s = 0;
    intoCone(v, s, n, mu);
    return v;
}

}  // namespace

// Forces within its contacts' friction cones (each pair's sqrt(a b), 0.1 deg more) must be able to
// bear its weight: the nearest sum of such forces to its weight, found a contact at a time, comes
// within kHeldResidual of it. A body whose points lie within 1 cm seen from above (a ball on one
// point) must also be turned back by them: the forces, and the twists of the points' patches about
// their normals, must bear the weight's turn about the centre of mass too, within kPointOffset times
// the weight. Every point counts there, those pressing from above included: a ball squeezed between
// one under it and one on its top, both leaning off to one side, is held in the wedge they make by
// its friction at both points.
std::string unheld(const Build& b, int body, const BodyState& s, const std::vector<Touch>& touches) {
    const btVector3 up(0, 1, 0);
    std::vector<const Touch*> real;
    for (const Touch& t : touches) {
        if (t.distance <= kTouchGap) real.push_back(&t);
    }
    if (real.empty()) return "sleeps touching nothing";
    std::vector<float> mus;
    for (const Touch* t : real) {
        const int other = b.bodyOf(t->other);
        const float mu = std::sqrt(b.friction(body) * (other >= 0 ? b.friction(other) : kMuUnknown));
        mus.push_back(std::tan(std::atan(mu) + kHeldSlack));
    }
    std::vector<btVector3> force(real.size(), btVector3(0, 0, 0));
    btVector3 sum(0, 0, 0);
    // Cones that nearly share an edge bring the sum to the weight slowly (a point within its
    // friction angle beside two just past it: some 450 passes); the loop ends once it is there.
    for (int pass = 0; pass < 4000 && (up - sum).length() > 0.1f * kHeldResidual; ++pass) {
        for (size_t k = 0; k < real.size(); ++k) {
            const btVector3 others = sum - force[k];
            force[k] = intoCone(up - others, real[k]->normal, mus[k]);
            sum = others + force[k];
        }
    }
    if ((up - sum).length() > kHeldResidual) {
        btVector3 mean(0, 0, 0);
        for (const Touch* t : real) mean += t->normal;
        const float slope = std::acos(std::clamp(float(mean.normalized().dot(up)), -1.0f, 1.0f));
        return format("sleeps where its contacts' friction bears %.1f %% of its weight (%.0f points, mean slope %.2f deg)",
                      100 * sum.dot(up), double(real.size()), slope * 180 / kPi);
    }
    btVector3 lo = real.front()->point, hi = lo;
    for (const Touch* t : real) {
        lo.setMin(t->point);
        hi.setMax(t->point);
    }
    if (std::hypot(hi.x() - lo.x(), hi.z() - lo.z()) >= 0.01f) return "";
    // The nearest forces within the cones to bearing both, by accelerated projected gradient from
    // those found above: the force left over and the turn left over (over a lever at which a miss
    // of kPointOffset weighs as kHeldResidual of the weight) are the error. Each point is a patch
    // of radius kPatch: friction spread over it resists a turn about its normal up to 2/3 mu N a,
    // sharing the point's friction with the force along it (the twist's term over 2/3 a in its cone).
    const float lever = kPointOffset / kHeldResidual, twistArm = 2.0f / 3.0f * kPatch;
    std::vector<btVector3> arm;
    float bound = 0;
    for (const Touch* t : real) {
        arm.push_back(t->point - s.position);
        bound += 1 + (arm.back().length2() + twistArm * twistArm) / (lever * lever);
    }
    const size_t count = real.size();
    std::vector<float> twist(count, 0.0f), twistAhead(count, 0.0f), twistNext(count, 0.0f);
    const auto errorOf = [&](const std::vector<btVector3>& f, const std::vector<float>& q, btVector3& ef, btVector3& et) {
        ef = up;
        et = btVector3(0, 0, 0);
        for (size_t k = 0; k < count; ++k) {
            ef -= f[k];
            et -= (arm[k].cross(f[k]) + real[k]->normal * (q[k] * twistArm)) / lever;
        }
        return std::sqrt(ef.length2() + et.length2());
    };
    std::vector<btVector3> ahead = force, next(count);
    btVector3 ef, et;
    float error = errorOf(force, twist, ef, et), momentum = 1;
    for (int step = 0; step < 4000 && error > kHeldResidual; ++step) {
        errorOf(ahead, twistAhead, ef, et);
        for (size_t k = 0; k < count; ++k) {
            next[k] = ahead[k] + (ef + et.cross(arm[k]) / lever) / bound;
            twistNext[k] = twistAhead[k] + et.dot(real[k]->normal) * twistArm / lever / bound;
            intoCone(next[k], twistNext[k], real[k]->normal, mus[k]);
        }
        const float was = momentum;
        momentum = (1 + std::sqrt(1 + 4 * was * was)) / 2;
        const float keep = (was - 1) / momentum;
        for (size_t k = 0; k < count; ++k) {
            ahead[k] = next[k] + (next[k] - force[k]) * keep;
            twistAhead[k] = twistNext[k] + (twistNext[k] - twist[k]) * keep;
            force[k] = next[k];
            twist[k] = twistNext[k];
        }
        error = errorOf(force, twist, ef, et);
    }
    if (error > kHeldResidual) {
        return format("sleeps where its contacts' friction cannot turn it back: its weight's turn %.1f mm off what they bear, its force %.2f %% (%.0f points)",
                      et.length() * lever * 1000, 100 * ef.length(), double(count));
    }
    return "";
}

namespace {

// The steps in which a scene's balls, capsules and cylinders roll on flat ground as the damping law
// says (when the scene lets them): half a second or more in which a body's speed keeps the law's
// share of what it was within 0.5 % at every step (the law takes 2.5 % in that time), its spin
// rolls it (|w| r within 0.5 % of |v|), its path stays straight and its height within 1 mm. A
// capsule or cylinder rolls so about its own axis alone, its lowest point still (w x r within
// 0.5 % of -v, and its spin off that axis under 0.5 % of |v| / r), and touches no body that moves
// (one lying across rollers moves with them). A ball is judged against what bears it: its speed
// and spin relative to that body's surface, and the law on that surface as it lies, where gravity
// along it (g sin of its tilt) adds 5/7 of itself to a rolling ball's speed each second or takes
// it: a ball's weight tilts a loose box it rolls on by 3e-5 rad, which over half a second gives a
// ball at 2 cm/s 0.5 % more than the law on level ground.
//
// What a roll's end strikes may move until kSleepLag after it: the bodies touching the rolling one
// from its end on, and whatever touches any of them while either is awake, in that time, each as
// long as it was still (or rolling so) over the half second before: motion a body had before is
// not the strike's. And an island cannot sleep while a body in it rolls: a body that touches,
// through awake bodies, one rolling so need not sleep then, while it is still.
struct Rolls {
    std::vector<std::vector<char>> during;  // [body][step], empty for a body that is no such ball, capsule or cylinder
    std::vector<std::vector<char>> struck;  // [body][step]: moving as a roll's end struck it, or shaken, still, under a rocking body; empty for none
    std::vector<std::vector<char>> bears;   // [body][step]: kept awake by a roll in its island; empty for none
    int lastEnd = -1;  // the last step of the last roll that ended before the run did and not in the body's sleep
    int lateEnd = -1;  // the last step of a roll whose struck bodies are still excused, and awake, at the run's end
    int lastSwing = -1;  // the last step of the last swing by the damping law that ended before the run did
    std::vector<std::vector<char>> rocking;  // [body][step]: rocking by the rigid law; empty for none
    int lastRock = -1;  // the last step of the last rocking by the rigid law that ended before the run did
    std::vector<std::vector<float>> level;  // [body][step]: a swinging or rocking body's lowest height (NaN where it does neither); empty for none
    bool at(int body, int step) const { return !during[size_t(body)].empty() && during[size_t(body)][size_t(step)]; }
    bool rocks(int body, int step) const { return !rocking[size_t(body)].empty() && rocking[size_t(body)][size_t(step)]; }
    /// Whether the closed form excuses the body's motion at the step: it rolls or rocks, or a roll's end struck it.
    bool excused(int body, int step) const {
        return at(body, step) || rocks(body, step) || (!struck[size_t(body)].empty() && struck[size_t(body)][size_t(step)]);
    }
    /// Whether the body need not sleep at the step.
    bool awakeExcused(int body, int step) const { return excused(body, step) || (!bears[size_t(body)].empty() && bears[size_t(body)][size_t(step)]); }
};

// A body's velocity and spin relative to what bears it at step k (the bearing body's surface point
// under it), and the share of gravity along that surface.
struct Relative {
    btVector3 velocity, spin, slope;
};

Relative relativeTo(const Run& run, int body, int k) {
    const BodyState& s = run.at(k, body);
    Relative r{s.velocity, s.spin, btVector3(0, 0, 0)};
    if (run.under.empty()) return r;
    const Run::Bearing& on = run.under[size_t(k)][size_t(body)];
    const btVector3 g(0, -kGravity, 0);
    r.slope = g - on.normal * g.dot(on.normal);
    if (on.body < 0 || !run.present[size_t(k)][size_t(on.body)] || run.build.motion(on.body) == Motion::Static) return r;
    const BodyState& o = run.at(k, on.body);
    r.velocity -= o.velocity + o.spin.cross(on.point - o.position);
    r.spin -= o.spin;
    return r;
}

// Moments of inertia per kilogram of a ball, capsule or cylinder about its own axes (y along it).
btVector3 unitInertia(const ShapeDef& d) {
    const double r = d.radius, h = d.halfHeight;
    if (d.kind == ShapeDef::Sphere) return btVector3(1, 1, 1) * float(0.4 * r * r);
    if (d.kind == ShapeDef::Cylinder) return btVector3(float(r * r / 4 + h * h / 3), float(r * r / 2), float(r * r / 4 + h * h / 3));
    // A capsule: its cylinder and two hemispheres, mass shared by volume.
    const double share = 2 * h / (2 * h + 4.0 / 3.0 * r), ends = 1 - share;
    const double along = share * r * r / 2 + ends * 0.4 * r * r, across = share * (r * r / 4 + h * h / 3) + ends * (0.4 * r * r + h * h + 0.75 * h * r);
    return btVector3(float(across), float(along), float(across));
}

// One body's motion over a run, per kilogram: `inertia` its moments about its own axes.
struct BodyMotion {
    const Run& run;
    int i;
    btVector3 inertia;
    // Its kinetic energy's share one step of the damping takes.
    double take = 1 - std::pow(1.0 - double(kDamping) * kDt, 2);

    bool moving(int k) const { return run.present[size_t(k)][size_t(i)] && !run.at(k, i).asleep; }
    double kinetic(int k) const {
        const BodyState& s = run.at(k, i);
        const btVector3 w = quatRotate(s.rotation.inverse(), s.spin);
        return 0.5 * double(s.velocity.length2()) + 0.5 * double(inertia.dot(w * w));
    }
    double height(int k) const { return double(run.at(k, i).position.y()); }
    double energy(int k) const { return kinetic(k) + kGravity * height(k); }
    // What the damping takes from its motion over [from, to).
    double damped(int from, int to) const {
        double sum = 0;
        for (int k = from; k < to; ++k) sum += take * kinetic(k);
        return sum;
    }
    // The steps at which its `motion` (velocity or spin) reverses against its fastest since the
    // last turn, each the slower of the two steps about the reversal.
    std::vector<int> turns(btVector3 BodyState::*motion) const {
        std::vector<int> out;
        btVector3 fastest(0, 0, 0);
        for (int k = 1; k <= run.steps(); ++k) {
            if (!moving(k) || !moving(k - 1)) continue;
            const btVector3 &v = run.at(k, i).*motion, &was = run.at(k - 1, i).*motion;
            if (was.length2() > fastest.length2()) fastest = was;
            if (v.dot(fastest) < 0 && was.dot(fastest) >= 0) {
                out.push_back(v.length2() < was.length2() ? k : k - 1);
                fastest = v;
            }
        }
        return out;
    }
};

// The steps in which a ball, capsule or cylinder swings by the damping law where the scene lets it
// roll, as a rigid one in a cradle of round bodies swings: between two turns (its velocity
// reversed) its contacts roll, and its energy (kinetic and its height's potential, per kilogram)
// at the next turn, and at its swing's lowest point against the last swing's, is at most what it
// was less what the damping takes from its motion in between (1 - (1 - d dt)^2 of its kinetic
// energy a step), up to kSwingLoss of that; its lowest point stays put. Two such swings in a row,
// over kRollWindow or more, make a swing known; the part of a swing the run ends in is known too,
// while its contacts roll.
// Marks its steps in `during`, with its swing's lowest height in `level`; returns the last step of
// a known swing that ends before the run does, -1 for none.
int swingsByTheLaw(const Run& run, int i, std::vector<char>& during, std::vector<float>& level) {
    const Build& b = run.build;
    const int end = run.steps();
    const BodyMotion m{run, i, unitInertia(b.shapeOf(i))};
    const auto kinetic = [&](int k) { return m.kinetic(k); };
    const auto energy = [&](int k) { return m.energy(k); };
    const auto damped = [&](int from, int to) { return m.damped(from, to); };
    const auto moving = [&](int k) { return m.moving(k); };
    // A turn: its velocity reverses (a drift across the swing leaves it turning).
    const std::vector<int> turns = m.turns(&BodyState::velocity);
    struct Swing {
        int from, to, bottom;
        bool ok;
    };
    // Its contacts roll from `from` to `to`, all awake, and it moves where a player sees it.
    const auto rolls = [&](int from, int to, double& peak, int& bottom) {
        peak = 0;
        bottom = from;
        double most = -1;
        for (int k = from; k <= to; ++k) {
            if (!moving(k)) return false;
            peak = std::max(peak, double(run.at(k, i).velocity.length()));
            if (kinetic(k) > most) most = kinetic(k), bottom = k;
        }
        btVector3 drift(0, 0, 0);
        for (int k = from; k <= to; ++k) {
            if (!(double(run.slip[size_t(k)][size_t(i)].length()) <= kSwingSlip * peak)) return false;
            drift += run.slip[size_t(k)][size_t(i)];
        }
        return peak > kVisible && drift.length() <= kVisible * float(to - from + 1);
    };
    std::vector<Swing> swings;
    for (size_t j = 0; j + 1 < turns.size(); ++j) {
        Swing w{turns[j], turns[j + 1], 0, false};
        double peak = 0;
        w.ok = w.to > w.from && rolls(w.from, w.to, peak, w.bottom) && energy(w.to) <= energy(w.from) - kSwingLoss * damped(w.from, w.to);
        swings.push_back(w);
    }
    int last = -1;
    for (size_t j = 0; j < swings.size();) {
        if (!swings[j].ok) {
            ++j;
            continue;
        }
        // The longest run of swings from j whose lowest points lose by the law and stay put.
        size_t k = j + 1;
        float lo = run.at(swings[j].bottom, i).position.y(), hi = lo;
        for (; k < swings.size() && swings[k].ok && swings[k].from == swings[k - 1].to; ++k) {
            const float y = run.at(swings[k].bottom, i).position.y();
            const int a = swings[k - 1].bottom, z = swings[k].bottom;
            if (std::max(hi, y) - std::min(lo, y) > kSwingHeight || energy(z) > energy(a) - kSwingLoss * damped(a, z)) break;
            lo = std::min(lo, y), hi = std::max(hi, y);
        }
        if (k - j >= 2 && float(swings[k - 1].to - swings[j].from) * kDt >= kRollWindow) {
            int to = swings[k - 1].to;
            // The swing the run ends in.
            if (k == swings.size() && to == turns.back()) {
                double peak = 0;
                int bottom = 0;
                const int length = swings[k - 1].to - swings[k - 1].from;
                if (end - to <= length && (rolls(to, end, peak, bottom) || peak <= kVisible)) to = end;
            }
            std::fill(during.begin() + swings[j].from, during.begin() + to + 1, char(1));
            for (size_t m = j; m < k; ++m) {
                const int until = m + 1 == k ? to : swings[m].to;
                std::fill(level.begin() + swings[m].from, level.begin() + until + 1, run.at(swings[m].bottom, i).position.y());
            }
            last = to < end ? std::max(last, to) : last;
        }
        j = k;
    }
    return last;
}

// The steps in which a body rocks on its edges or corners by the rigid law, as a block rocks on a
// still floor or a body leaning on one point rocks between two corners under it: between two turns
// (its spin reversed) it falls about one line onto a landing pose and rises about another (each
// found from its motion as the line that stands still, w x v / |w|^2 from its centre, where it turns
// fastest before and after its lowest pose), lines parallel or crossing where it leans. Gravity
// holds it there: its centre falls onto that pose about the old line and rises from it about the
// new (each line level enough to rock about, and more than a touching gap across from under the
// centre). Only the new line's points push at the landing, so the turn about it keeps the angular
// momentum about it. Its kinetic energy is the inner product of a motion with itself,
// <A, B> = a.I b + va.vb for unit spins a, b about the lines and the velocities va, vb they give its
// centre (per kilogram, either side of the landing, its inertia as it lands): the momentum kept,
// <A, B> w- = <B, B> w+, leaves it <A, B>^2 / (<A, A> <B, B>) of its kinetic energy (for parallel
// lines, rA and rB from its centre to them across the axis, (I + rA.rB)^2 / ((I + |rA|^2)
// (I + |rB|^2))), so its energy above the landing pose keeps at most that from turn to turn, less
// kSwingLoss of what the damping takes of it (the law's slack, as a swing's). It turns about a
// point that does not slip: the slowest of its contact points
// slips no faster than kSwingSlip of its top speed (but in the steps of a landing: the law takes the
// blow as instant, the springs spread it over a step or two) nor drifts at kVisible over the half
// rock; what it touches is still at both turns and moves no farther than a player sees between them
// (a support on springs may shake under a landing, and is excused so); and it moves where a player
// sees it. Two such landings in a row make a rocking known; after the last turn, its fall onto its
// last landing too, no lower than the rocking's landings and by the law (or stopping there), until
// a player sees it no more.
// Marks its steps in `during`, with the lowest pose's height in `level`, and what it touches in
// `shaken`; returns the last step of a known rocking that ends before the run does, -1 for none.
int rocksByTheLaw(const Run& run, int i, std::vector<char>& during, std::vector<float>& level, std::vector<std::vector<char>>& shaken) {
    const Build& b = run.build;
    const int end = run.steps();
    const btVector3 inertia = b.sim.unitInertia(b.id(i));
    if (inertia.fuzzyZero()) return -1;
    const BodyMotion m{run, i, inertia};
    const auto height = [&](int k) { return m.height(k); };
    const auto energy = [&](int k) { return m.energy(k); };
    const auto damped = [&](int from, int to) { return m.damped(from, to); };
    const auto moving = [&](int k) { return m.moving(k); };
    // What it touches from one step to another (what bears it, a kinematic body too) is still: at
    // both, and moved between them no farther than a player sees (its blows at landings may jolt a
    // support on springs in between).
    const auto stillAround = [&](int from, int to, std::vector<int>& around) {
        for (int k = from; k <= to; ++k) {
            for (const auto& [x, y] : run.touching[size_t(k)]) {
                if (x == i || y == i) around.push_back(x == i ? y : x);
            }
            const int on = run.under[size_t(k)][size_t(i)].body;
            if (on >= 0 && b.motion(on) != Motion::Static) around.push_back(on);
        }
        std::sort(around.begin(), around.end());
        around.erase(std::unique(around.begin(), around.end()), around.end());
        for (const int o : around) {
            if (!run.present[size_t(from)][size_t(o)] || !run.present[size_t(to)][size_t(o)]) return false;
            const BodyState &s = run.at(from, o), &t = run.at(to, o);
            const float moved = (t.position - s.position).length() + float(t.rotation.angleShortestPath(s.rotation)) * b.extent(o);
            if (speedOf(s, b.extent(o)) > kVisible || speedOf(t, b.extent(o)) > kVisible || moved > kVisible * float(to - from) * kDt) return false;
        }
        return true;
    };
    const auto edge = [&](int k) {
        const BodyState& s = run.at(k, i);
        return s.spin.cross(s.velocity) / std::max(s.spin.length2(), 1e-12f);
    };
    // Turns: the spin reverses.
    const std::vector<int> turns = m.turns(&BodyState::spin);
    // A fall from one turn onto a landing and a rise to the next (or to `to`): its lowest pose, the
    // steps it turns fastest at about the old edge and the new, and whether it rocks there as a
    // rigid body on a still support, unslipping.
    struct Half {
        int from, to, low, a, z;
        bool rocks;
        std::vector<int> around;
    };
    const auto halfOf = [&](int from, int to) {
        Half h{from, to, from, from, to, false, {}};
        for (int k = from; k <= to; ++k) {
            if (!moving(k)) return h;
            if (height(k) < height(h.low)) h.low = k;
        }
        if (h.low <= from) return h;
        for (int k = from; k < h.low; ++k) {
            if (run.at(k, i).spin.length2() > run.at(h.a, i).spin.length2()) h.a = k;
        }
        h.z = std::min(h.low + 1, to);
        for (int k = h.z; k <= to; ++k) {
            if (run.at(k, i).spin.length2() > run.at(h.z, i).spin.length2()) h.z = k;
        }
        if (!stillAround(from, to, h.around)) return h;
        double peak = 0;
        for (int k = from; k <= to; ++k) peak = std::max(peak, double(speedOf(run.at(k, i), b.extent(i))));
        double drift = 0;
        for (int k = from; k <= to; ++k) drift += double(run.pivotSlip[size_t(k)][size_t(i)]);
        if (!(drift <= double(kVisible) * (to - from + 1))) return h;
        for (int k = from; k <= to; ++k) {
            if ((k <= h.a || k > h.z) && !(double(run.pivotSlip[size_t(k)][size_t(i)]) <= kSwingSlip * peak)) return h;
        }
        h.rocks = peak > kVisible;
        return h;
    };
    // Its energy above the landing pose at the next turn against the law's share of it at the last.
    const auto byTheLaw = [&](const Half& h) {
        // Stopped as it landed: it keeps less than a player sees.
        if (h.low == h.to) return energy(h.to) <= energy(h.from) - kSwingLoss * damped(h.from, h.to);
        const BodyState& land = run.at(h.low, i);
        const btVector3 up(0, 1, 0);
        // The line it turns about at step k: its direction, and the velocity of its centre per unit
        // of spin about it there (a rolling body's line moves with its contact: taken where it is).
        const auto line = [&](int k, btVector3& along, btVector3& lever) {
            along = run.at(k, i).spin.normalized();
            lever = edge(k).cross(along);
            // About a line level enough to rock about.
            return along.cross(up).length() >= 0.5f;
        };
        btVector3 a, la, z, lz;
        if (!line(h.a, a, la) || !line(h.z, z, lz)) return false;
        // Gravity holds it in the landing pose: its centre falls onto it about the old line and rises
        // from it about the new one (each line farther than a touching gap across from under the
        // centre: a rolling body turns about one point under it).
        if (!(-la.y() > kTouchGap * a.cross(up).length() && lz.y() > kTouchGap * z.cross(up).length())) return false;
        // Kinetic energy as the inner product of motions, spins through the inertia and the
        // centre's velocities: <A, B> = a.I b + la.lz per unit spins.
        const auto product = [&](const btVector3& u, const btVector3& lu, const btVector3& v, const btVector3& lv) {
            const btVector3 x = quatRotate(land.rotation.inverse(), u), y = quatRotate(land.rotation.inverse(), v);
            return double(inertia.dot(x * y)) + double(lu.dot(lv));
        };
        // Only the new line's points push at the landing: the angular momentum about it, <A, B> w-,
        // is kept, and of its kinetic energy <A, A> w-^2 / 2 it keeps <A, B>^2 / (<A, A> <B, B>).
        const double ab = product(a, la, z, lz), kept = ab * ab / (product(a, la, a, la) * product(z, lz, z, lz)), base = kGravity * height(h.low);
        return energy(h.to) - base <= kept * (energy(h.from) - base - kSwingLoss * damped(h.from, h.to));
    };
    std::vector<Half> halves;
    std::vector<char> ok;
    const auto judge = [&](Half h, bool rocks) {
        ok.push_back(rocks && h.rocks && byTheLaw(h));
        halves.push_back(std::move(h));
    };
    for (size_t j = 0; j + 1 < turns.size(); ++j) {
        Half h = halfOf(turns[j], turns[j + 1]);
        judge(h, h.low < h.to);
    }
    // After the last turn: its fall onto its last landing, until a player sees it no more (or the
    // run ends), landing no lower than the rocking's landings.
    if (!turns.empty() && turns.back() < end && moving(turns.back() + 1)) {
        const int from = turns.back();
        int to = from + 1;
        while (to < end && moving(to + 1) && !(speedOf(run.at(to, i), b.extent(i)) <= kVisible && to > from + 1)) ++to;
        double lowest = std::numeric_limits<double>::infinity();
        for (size_t j = halves.size(); j > 0 && ok[j - 1]; --j) lowest = std::min(lowest, height(halves[j - 1].low));
        Half h = halfOf(from, to);
        judge(h, height(h.low) >= lowest - kSwingHeight);
    }
    const auto shake = [&](const Half& h) {
        for (const int o : h.around) {
            if (shaken[size_t(o)].empty()) shaken[size_t(o)].assign(size_t(end) + 1, 0);
            std::fill(shaken[size_t(o)].begin() + h.from, shaken[size_t(o)].begin() + h.to + 1, char(1));
        }
    };
    int last = -1;
    for (size_t j = 0; j < halves.size();) {
        if (!ok[j]) {
            ++j;
            continue;
        }
        size_t k = j + 1;
        while (k < halves.size() && ok[k]) ++k;
        if (k - j >= 2) {
            for (size_t m = j; m < k; ++m) {
                const Half& h = halves[m];
                std::fill(during.begin() + h.from, during.begin() + h.to + 1, char(1));
                std::fill(level.begin() + h.from, level.begin() + h.to + 1, float(height(h.low)));
                shake(h);
            }
            if (halves[k - 1].to < end) last = std::max(last, halves[k - 1].to);
        }
        j = k;
    }
    return last;
}

int find(std::vector<int>& link, int i) {
    while (link[size_t(i)] != i) i = link[size_t(i)] = link[size_t(link[size_t(i)])];
    return i;
}

Rolls freeRolls(const Scene& scene, const Run& run) {
    const Build& b = run.build;
    Rolls r;
    r.during.resize(b.count());
    r.struck.resize(b.count());
    r.bears.resize(b.count());
    r.level.resize(b.count());
    r.rocking.resize(b.count());
    const int end = run.steps(), window = int(std::lround(kRollWindow / kDt));
    // Bodies that rock by the rigid law, in any scene that rests.
    bool rocked = false;
    for (size_t i = 0; i < b.count() && scene.restBy > 0 && !run.slip.empty(); ++i) {
        if (b.motion(int(i)) != Motion::Dynamic || b.group(int(i)) >= 0 || b.shapeOf(int(i)).kind == ShapeDef::Sphere || !b.exists(int(i))) continue;
        std::vector<char> rock(size_t(end) + 1, 0);
        std::vector<float> level(size_t(end) + 1, std::numeric_limits<float>::quiet_NaN());
        r.lastRock = std::max(r.lastRock, rocksByTheLaw(run, int(i), rock, level, r.struck));
        if (std::find(rock.begin(), rock.end(), char(1)) == rock.end()) continue;
        rocked = true;
        r.rocking[i] = std::move(rock);
        r.level[i] = std::move(level);
    }
    const int probe = scene.probeRollsOn && !b.probes.empty() ? b.probes[0] : -1;
    if (!scene.rollsOn && probe < 0 && !rocked) return r;
    const double law = 1 - double(kDamping) * kDt;
    std::vector<std::pair<int, int>> ends;  // (body, last step) of each roll that ended other than in the body's sleep
    std::vector<char> probeDuring;
    for (size_t i = 0; i < b.count(); ++i) {
        const bool ball = b.ball(int(i)),
                   rod = b.group(int(i)) < 0 && (b.shapeOf(int(i)).kind == ShapeDef::Capsule || b.shapeOf(int(i)).kind == ShapeDef::Cylinder);
        if (b.motion(int(i)) != Motion::Dynamic || !(ball || (rod && scene.rollsOn)) || (!scene.rollsOn && int(i) != probe)) continue;
        // A ball that rolls on only as the scene's probe is judged by its own speed; its rolls
        // count only by where they end.
        std::vector<char>& during = scene.rollsOn ? r.during[i] : probeDuring;
        during.assign(size_t(end) + 1, 0);
        // Whether one roll spans the steps k and k + 1: a strike within one step breaks no window
        // of the steps before it or after it, and ends the roll all the same.
        std::vector<char> spanned(size_t(end), 0);
        const double radius = b.shapeOf(int(i)).radius;
        // A capsule's or cylinder's roll: about its own axis, its lowest point still, pressed by
        // nothing that moves.
        const auto rollsOnItsAxis = [&](int k, double v) {
            const BodyState& s = run.at(k, int(i));
            const btVector3 axis = quatRotate(s.rotation, btVector3(0, 1, 0));
            const double off = (s.spin - axis * s.spin.dot(axis)).length() * radius;
            const double slip = (s.velocity + s.spin.cross(btVector3(0, -float(radius), 0))).length();
            return off <= kRollOff * v && slip <= kRollOff * v && !run.pressed[size_t(k)][i];
        };
        const auto relative = [&](int k) { return ball ? relativeTo(run, int(i), k) : Relative{run.at(k, int(i)).velocity, run.at(k, int(i)).spin, btVector3(0, 0, 0)}; };
        for (int from = 0; from + window <= end; ++from) {
            const BodyState& s0 = run.at(from, int(i));
            const Relative r0 = relative(from);
            const double v0 = r0.velocity.length();
            if (!run.present[size_t(from)][i] || !(v0 > kVisible)) continue;
            bool holds = true;
            double want = v0;
            Relative was = r0;
            for (int k = from + 1; k <= from + window && holds; ++k) {
                const BodyState& s = run.at(k, int(i));
                const Relative now = relative(k);
                const double v = now.velocity.length();
                // The step adds gravity along the surface, then damps (as dampedSpeed).
                const double pull = 5.0 / 7.0 * double(was.slope.dot(was.velocity)) / std::max(double(was.velocity.length()), 1e-9);
                want = (want + pull * kDt) * law;
                holds = run.present[size_t(k)][i] && std::fabs(v - want) <= kRollOff * want && std::fabs(now.spin.length() * radius - v) <= kRollOff * v &&
                        now.velocity.dot(r0.velocity) >= 0.999 * v * v0 && std::fabs(s.position.y() - s0.position.y()) <= 0.001f &&
                        (ball || rollsOnItsAxis(k, v));
                was = now;
            }
            if (holds) {
                std::fill(during.begin() + from, during.begin() + from + window + 1, char(1));
                std::fill(spanned.begin() + from, spanned.begin() + from + window, char(1));
            }
        }
        for (int k = 0; k < end; ++k) {
            // A roll that ends with the body asleep struck nothing that must settle.
            if (during[size_t(k)] && !spanned[size_t(k)] && !run.at(k + 1, int(i)).asleep) {
                r.lastEnd = std::max(r.lastEnd, k);
                ends.push_back({int(i), k});
            }
        }
        // A swing strikes nothing: it dies where it swings.
        if (scene.rollsOn && !run.slip.empty()) {
            std::vector<char> swung(size_t(end) + 1, 0);
            if (r.level[i].empty()) r.level[i].assign(size_t(end) + 1, std::numeric_limits<float>::quiet_NaN());
            r.lastSwing = std::max(r.lastSwing, swingsByTheLaw(run, int(i), swung, r.level[i]));
            for (int k = 0; k <= end; ++k) during[size_t(k)] = char(during[size_t(k)] | swung[size_t(k)]);
        }
    }
    if (run.touching.empty()) return r;
    // Each step's islands: bodies linked by touching while either is awake.
    const size_t n = b.count();
    std::vector<std::vector<int>> island(size_t(end) + 1, std::vector<int>(n));
    for (int k = 0; k <= end; ++k) {
        std::vector<int>& link = island[size_t(k)];
        std::iota(link.begin(), link.end(), 0);
        for (const auto& [x, y] : run.touching[size_t(k)]) {
            if (!run.at(k, x).asleep || !run.at(k, y).asleep) link[size_t(find(link, x))] = find(link, y);
        }
        for (size_t i = 0; i < n; ++i) find(link, int(i));
    }
    const auto mark = [&](std::vector<std::vector<char>>& what, int body, int k) {
        if (what[size_t(body)].empty()) what[size_t(body)].assign(size_t(end) + 1, 0);
        what[size_t(body)][size_t(k)] = 1;
    };
    for (int k = 0; k <= end && (scene.rollsOn || rocked); ++k) {
        std::vector<char> rolling(n, 0);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            if (r.at(int(i), k) || r.rocks(int(i), k)) rolling[size_t(find(island[size_t(k)], int(i)))] = 1, any = true;
        }
        for (size_t i = 0; i < n && any; ++i) {
            if (rolling[size_t(find(island[size_t(k)], int(i)))] && !r.at(int(i), k) && !r.rocks(int(i), k)) mark(r.bears, int(i), k);
        }
    }
    const int lag = int(std::lround(kSleepLag / kDt));
    // Still, or rolling by the law, over the half second before step k.
    const auto stillBefore = [&](int i, int k) {
        for (int j = std::max(0, k - window); j < k; ++j) {
            if (run.present[size_t(j)][size_t(i)] && !r.at(i, j) && speedOf(run.at(j, i), b.extent(i)) > kVisible) return false;
        }
        return true;
    };
    for (const auto& [body, last] : ends) {
        std::vector<char> hit(n, 0);
        hit[size_t(body)] = 1;
        for (int k = last + 1; k <= std::min(end, last + lag); ++k) {
            std::vector<int>& link = island[size_t(k)];
            std::vector<char> reached(n, 0);
            for (size_t i = 0; i < n; ++i) {
                if (hit[i]) reached[size_t(find(link, int(i)))] = 1;
            }
            bool awakeAtEnd = false;
            for (size_t i = 0; i < n; ++i) {
                if (!hit[i] && !reached[size_t(find(link, int(i)))]) continue;
                // Motion a body had before the strike reached it is not the strike's.
                if (!hit[i] && !stillBefore(int(i), k)) continue;
                hit[i] = 1;
                mark(r.struck, int(i), k);
                awakeAtEnd = awakeAtEnd || (k == end && run.present[size_t(k)][i] && !run.at(k, int(i)).asleep);
            }
            if (awakeAtEnd) r.lateEnd = std::max(r.lateEnd, last);
        }
    }
    return r;
}

// What a roll's end struck that is still excused, and awake, at the run's end.
std::string lateNote(const Rolls& rolls) {
    if (rolls.lateEnd < 0) return "";
    const float at = float(rolls.lateEnd) * kDt;
    return format("; what a roll by the damping law struck at %.2f s may move until %.2f s, past the run's end, and is still excused", at, at + kSleepLag);
}

// At rest: over the scene's last 4 s (from its atRestFrom on, and from kSleepLag after the last of
// its bodies' rolls by the damping law ended other than in the body's sleep) its bodies' mean height moves less than 5 mm and none
// moves faster than a player sees, but for a body in such a roll or struck by one's end. A ball the scene lets roll on is
// left out.
void atRest(const Scene& scene, const Run& run, const Rolls& rolls, Checks& c) {
    const Build& b = run.build;
    const float settled = rolls.lastEnd < 0 ? 0 : float(rolls.lastEnd) * kDt + kSleepLag;
    const int end = run.steps(), from = std::clamp(int(std::lround(std::max({scene.seconds - kRestWindow, scene.atRestFrom, settled}) / kDt)), 0, end);
    const int rolling = scene.probeRollsOn && !b.probes.empty() ? b.probes[0] : -1;
    std::vector<int> bodies;
    for (size_t i = 0; i < b.count(); ++i) {
        if (int(i) != rolling && b.motion(int(i)) == Motion::Dynamic && run.present[size_t(from)][i] && run.present[size_t(end)][i]) bodies.push_back(int(i));
    }
    if (bodies.empty()) return;
    // A swinging body counts at its swing's lowest height.
    const auto meanHeight = [&](int k) {
        double sum = 0;
        for (int i : bodies) sum += rolls.level[size_t(i)].empty() || std::isnan(rolls.level[size_t(i)][size_t(k)]) ? run.at(k, i).position.y() : rolls.level[size_t(i)][size_t(k)];
        return sum / double(bodies.size());
    };
    const double start = meanHeight(from);
    double moved = 0, fastest = 0;
    int fastestAt = from;
    for (int k = from; k <= end; ++k) {
        moved = std::max(moved, std::fabs(meanHeight(k) - start));
        for (int i : bodies) {
            if (!run.present[size_t(k)][size_t(i)] || rolls.excused(i, k)) continue;
            const double v = speedOf(run.at(k, i), b.extent(i));
            if (v > fastest) fastest = v, fastestAt = k;
        }
    }
    const bool ok = moved < kRestHeight && fastest <= kVisible;
    c.add("at rest", ok, std::max(moved / kRestHeight, fastest / kVisible),
          format("from %.1f s the mean height moved %.1f mm, the fastest body %.3g m/s", from * kDt, moved * 1000, fastest) +
              (fastest > kVisible ? format(" at %.2f s", fastestAt * kDt) : "") + lateNote(rolls));
}

// Links the bodies that could push each other in the step just taken: those of one contact
// manifold (the points it solved in that step), of one car or ragdoll, and every body with a car's
// chassis (its wheels push what they stand on without contact points).
void linkStep(const Build& b, Sim& sim, std::vector<std::vector<Touch>>& touches, std::vector<int>& link, const std::vector<char>& is) {
    const size_t n = b.count();
    for (size_t i = 0; i < n; ++i) link[i] = int(i);
    const auto join = [&](int x, int y) { link[size_t(find(link, x))] = find(link, y); };
    sim.touches(touches);
    std::vector<int> firstOfGroup;
    for (size_t i = 0; i < n; ++i) {
        if (!is[i] || b.motion(int(i)) == Motion::Static) continue;
        for (const Touch& t : touches[size_t(b.id(int(i)))]) {
            const int other = b.bodyOf(t.other);
            if (other >= 0 && b.motion(other) != Motion::Static) join(int(i), other);
        }
        const int g = b.group(int(i));
        if (g >= 0) {
            if (size_t(g) >= firstOfGroup.size()) firstOfGroup.resize(size_t(g) + 1, -1);
            if (firstOfGroup[size_t(g)] < 0) firstOfGroup[size_t(g)] = int(i);
            join(int(i), firstOfGroup[size_t(g)]);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (!is[i] || !b.chassis(int(i))) continue;
        for (size_t j = 0; j < n; ++j) {
            if (is[j] && b.motion(int(j)) == Motion::Dynamic) join(int(i), int(j));
        }
    }
}

}  // namespace

Outcome runOnce(const Scene& scene, bool host, const Variation& v) {
    std::unique_ptr<Sim> sim = host ? hostSim(v.seed, 8192) : bulletSim(v.seed);
    Build b(*sim, v, host);
    scene.build(b);
    b.realise();
    const int steps = int(std::lround(scene.seconds / kDt));
    Run run{b, {}, {}, {}, {}, {}, {}, {}};
    const size_t n = b.count();
    const auto record = [&] {
        std::vector<BodyState> s(n);
        std::vector<char> p(n);
        for (size_t i = 0; i < n; ++i) {
            p[i] = b.exists(int(i));
            if (p[i]) s[i] = b.state(int(i));
        }
        run.trace.push_back(std::move(s));
        run.present.push_back(std::move(p));
    };
    Outcome out;
    Checks& c = out.checks;
    double worstRatio = 0;
    std::string speedWhy;
    std::vector<int> link(n);  // union-find over the bodies a step's contacts, joints and wheels link
    std::string heldWhy;
    double heldScore = 0;
    std::vector<std::vector<Touch>> touches;
    uint64_t hash = 1469598103934665603ull;
    double spent = 0;
    // Which bodies touch one that moves, which pairs of moving bodies touch, and what bears each
    // body (rolls are judged by them).
    const auto pressedNow = [&] {
        std::vector<char> p(n, 0);
        std::vector<std::pair<int, int>> pairs;
        std::vector<Run::Bearing> under(n);
        std::vector<btVector3> slip(n, btVector3(0, 0, 0));
        std::vector<float> least(n, std::numeric_limits<float>::infinity());
        sim->touches(touches);
        const auto& now = run.trace.back();
        const auto& then = run.trace[run.trace.size() > 1 ? run.trace.size() - 2 : 0];
        const auto& is = run.present.back();
        for (size_t i = 0; i < n; ++i) {
            if (!is[i]) continue;
            float up = -2;
            for (const Touch& t : touches[size_t(b.id(int(i)))]) {
                if (t.distance > kTouchGap) continue;
                p[i] = p[i] || t.otherMoves;
                const int o = b.bodyOf(t.other);
                if (o > int(i) && b.motion(int(i)) == Motion::Dynamic && b.motion(o) == Motion::Dynamic) pairs.push_back({int(i), o});
                if (t.normal.y() > up) up = t.normal.y(), under[i] = Run::Bearing{o, t.normal, t.point};
                // The points were found before the step moved the bodies: their levers from then.
                btVector3 apart = now[i].velocity + now[i].spin.cross(t.point - then[i].position);
                if (o >= 0 && is[size_t(o)] && b.motion(o) != Motion::Static) apart -= now[size_t(o)].velocity + now[size_t(o)].spin.cross(t.point - then[size_t(o)].position);
                const btVector3 along = apart - t.normal * apart.dot(t.normal);
                if (along.length2() > slip[i].length2()) slip[i] = along;
                least[i] = std::min(least[i], along.length());
            }
        }
        run.pressed.push_back(std::move(p));
        run.touching.push_back(std::move(pairs));
        run.under.push_back(std::move(under));
        run.slip.push_back(std::move(slip));
        run.pivotSlip.push_back(std::move(least));
    };
    // Resting scenes record them too: a body may rock by the rigid law in any.
    const bool letsRoll = scene.rollsOn || scene.probeRollsOn || scene.restBy > 0;
    if (scene.act) scene.act(b, 0);
    record();
    if (letsRoll) pressedNow();
    for (int step = 0; step < steps; ++step) {
        if (step > 0 && scene.act) scene.act(b, step);
        const auto t0 = std::chrono::steady_clock::now();
        sim->step();
        spent += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        const size_t prev = run.trace.size() - 1;
        record();
        if (letsRoll) pressedNow();
        const auto& before = run.trace[prev];
        const auto& was = run.present[prev];
        const auto& now = run.trace.back();
        const auto& is = run.present.back();
        // Each body's speed before the step at its fastest point (a kinematic one's by how far it
        // moved in it): a turning body's spin may leave as speed, its own or a linked body's, as a
        // part whirling on a joint flings the next or a part spinning in a corner leaves it.
        const auto speedBefore = [&](size_t i) {
            if (!was[i] || b.motion(int(i)) == Motion::Static) return 0.0;
            if (b.motion(int(i)) == Motion::Kinematic) return is[i] ? double((now[i].position - before[i].position).length() / kDt) : 0.0;
            return double(speedOf(before[i], b.extent(int(i))));
        };
        const auto boundOf = [](double struck) { return std::max(2 * struck, struck + 3 * kGravity * kDt) + 0.2; };
        // A body within its own bound needs no more; past it, what its step's links struck it with.
        std::vector<double> struckBy;  // by each linked set's first body: its fastest before the step
        for (size_t i = 0; i < n; ++i) {
            if (!is[i] || b.motion(int(i)) != Motion::Dynamic) continue;
            const double speed = now[i].velocity.length();
            if (speed > boundOf(speedBefore(i))) {
                if (struckBy.empty()) {
                    linkStep(b, *sim, touches, link, is);
                    struckBy.assign(n, 0);
                    for (size_t j = 0; j < n; ++j) {
                        double& most = struckBy[size_t(find(link, int(j)))];
                        most = std::max(most, speedBefore(j));
                    }
                }
                // A turning body strikes with its touching point, which outruns its centre of mass:
                // a car rolled onto its side and turning at 0.6 rad/s struck a crate 2 m from its
                // centre at 1.2 m/s while its centre moved at 0.1 m/s.
                double struck = struckBy[size_t(find(link, int(i)))];
                for (const Touch& t : touches[size_t(b.id(int(i)))]) {
                    const int o = b.bodyOf(t.other);
                    if (o < 0 || !was[size_t(o)] || b.motion(o) != Motion::Dynamic) continue;
                    const BodyState& s = before[size_t(o)];
                    struck = std::max(struck, double((s.velocity + s.spin.cross(t.point - s.position)).length()));
                }
                const double ratio = speed / boundOf(struck);
                if (ratio > worstRatio) {
                    worstRatio = ratio;
                    speedWhy = format("a body leaves at %.3g m/s at %.2f s, the fastest it was linked to or touched by before %.3g m/s", speed, (step + 1) * kDt, struck);
                }
            }
            hash = fnv(hash, &now[i].position, sizeof(float) * 3);
            hash = fnv(hash, &now[i].rotation, sizeof(float) * 4);
        }
        // Held: every tenth step and the last.
        if (step % 10 == 9 || step == steps - 1) {
            bool gathered = false;
            for (size_t i = 0; i < n; ++i) {
                if (!run.present.back()[i] || !now[i].asleep || b.motion(int(i)) != Motion::Dynamic || b.joined(int(i))) continue;
                const btVector3 fromStop = now[i].position - scene.swingStop;
                if (scene.swings && std::hypot(fromStop.x(), fromStop.z()) <= kSwingStop) continue;
                if (!gathered) sim->touches(touches);
                gathered = true;
                const std::string why = unheld(b, int(i), now[i], touches[size_t(b.id(int(i)))]);
                if (!why.empty() && heldWhy.empty()) {
                    heldWhy = why + format(" at %.2f s", (step + 1) * kDt);
                    heldScore = 1;
                }
            }
        }
    }
    out.stepUs = spent / std::max(steps, 1);
    out.hash = hash;
    c.add("speed", worstRatio <= 1, worstRatio, speedWhy.empty() ? "no body left a contact faster than what struck it" : speedWhy);
    c.add("held", heldWhy.empty(), heldScore, heldWhy.empty() ? "every sleeping body held" : heldWhy);

    // Depth and falls, at the end.
    sim->touches(touches);
    double deepest = 0, lowest = 1e9;
    for (size_t i = 0; i < n; ++i) {
        if (!run.present.back()[i] || b.motion(int(i)) != Motion::Dynamic) continue;
        lowest = std::min(lowest, double(run.last(int(i)).position.y()));
        for (const Touch& t : touches[size_t(b.id(int(i)))]) {
            if (!t.otherMoves) deepest = std::max(deepest, double(-t.distance));
        }
    }
    if (lowest < scene.floor) {
        c.add("depth", false, scene.floor - lowest, format("a body ends at y = %.3g m, below the floor at %.3g m", lowest, scene.floor));
    } else {
        c.add("depth", deepest <= kDeepest, deepest, format("deepest %.1f mm inside a static body", deepest * 1000));
    }

    const Rolls rolls = freeRolls(scene, run);
    if (scene.restBy > 0) atRest(scene, run, rolls, c);

    // Rest: when motion fell below what a player sees, and when everything slept for good.
    if (scene.restBy > 0) {
        // A ball rolling on at the end, by the damping law, is left out: only what a player sees
        // as still must sleep.
        size_t rolling = n;
        if (scene.probeRollsOn && !b.probes.empty()) {
            const size_t i = size_t(b.probes[0]);
            const int end = run.steps(), from = end - int(std::lround(1 / kDt));
            if (run.present[size_t(end)][i] && !run.at(end, int(i)).asleep && speedOf(run.at(end, int(i)), b.extent(int(i))) > kVisible) {
                const float law = std::pow(1 - kDamping * kDt, float(end - from));
                const float kept = run.at(end, int(i)).velocity.length() / std::max(run.at(from, int(i)).velocity.length(), 1e-9f);
                if (std::abs(kept - law) <= 0.02f * law) {
                    rolling = i;
                } else {
                    c.add("rest", false, 1e3, format("the ball rolls on at the end keeping %.4f of its speed over 1 s (the damping law: %.4f)", kept, law));
                    if (scene.judge) scene.judge(run, c);
                    return out;
                }
            }
        }
        // Nor must the scene sleep by its goal while that ball still rolls where a player sees it.
        int ballStill = 0;
        if (scene.probeRollsOn && !b.probes.empty() && rolling == n) {
            const size_t i = size_t(b.probes[0]);
            for (int k = 0; k <= run.steps(); ++k) {
                if (run.present[size_t(k)][i] && speedOf(run.at(k, int(i)), b.extent(int(i))) > kVisible) ballStill = k + 1;
            }
        }
        int still = 0, asleep = -1;
        for (int k = 0; k <= run.steps(); ++k) {
            bool all = true;
            for (size_t i = 0; i < n; ++i) {
                if (i == rolling || !run.present[size_t(k)][i] || b.motion(int(i)) != Motion::Dynamic || rolls.excused(int(i), k)) continue;
                const BodyState& s = run.at(k, int(i));
                const bool seen = speedOf(s, b.extent(int(i))) > kVisible;
                if (seen) still = k + 1;
                // A body a roll keeps awake is excused only while a player sees it still.
                all = all && (s.asleep || (!seen && rolls.awakeExcused(int(i), k)));
            }
            if (!all) asleep = -1;
            else if (asleep < 0) asleep = k;
        }
        const float stillAt = float(still) * kDt, asleepAt = float(asleep) * kDt;
        if (asleep < 0) {
            c.add("rest", false, 1e3, format("awake at the end (%.3g s), still since %.2f s", scene.seconds, stillAt));
        } else {
            const float rolled = rolls.lastEnd < 0 ? 0 : float(rolls.lastEnd) * kDt;
            // A swing by the damping law is still until it ends.
            const float swung = rolls.lastSwing < 0 ? 0 : float(rolls.lastSwing) * kDt;
            // And a rocking by the rigid law.
            const float rocked = rolls.lastRock < 0 ? 0 : float(rolls.lastRock) * kDt;
            const float goal = std::max({scene.restBy, float(ballStill) * kDt, rolled > 0 ? rolled + kSleepLag : 0.0f, swung > 0 ? swung + kSleepLag : 0.0f,
                                         rocked > 0 ? rocked + kSleepLag : 0.0f});
            // What a roll's end struck may move, unseen, until kSleepLag after it.
            const bool ok = asleepAt <= goal && asleepAt - std::max({stillAt, rolled, swung, rocked}) <= kSleepLag;
            c.add("rest", ok, asleepAt,
                  format("all asleep (or excused) at %.2f s, still since %.2f s (goal %.3g s", asleepAt, stillAt, goal) +
                      (rolled > 0 ? format(": a body rolled by the damping law until %.2f s", rolled) : "") +
                      (swung > 0 ? format(": a body swung by the damping law until %.2f s", swung) : "") +
                      (rocked > 0 ? format(": a body rocked by the rigid law until %.2f s", rocked) : "") + ")" + lateNote(rolls));
        }
    }
    if (scene.judge) scene.judge(run, c);
    return out;
}

bool Summary::failed() const {
    for (const auto& [name, line] : lines) {
        if (line.failed > 0) return true;
    }
    return false;
}

std::string Summary::failing() const {
    std::string s;
    for (const auto& [name, line] : lines) {
        if (line.failed > 0) s += (s.empty() ? "" : ",") + name;
    }
    return s;
}

std::string Summary::text() const {
    std::string s;
    for (const auto& [name, line] : lines) {
        s += "    " + name + (line.failed ? format(": FAILS %.0f of %.0f: ", line.failed, line.runs) : ": ok: ") + line.worst.figure + "\n";
    }
    return s;
}

namespace {

// One variation's checks (bits against its twin without far bodies included) and its cost.
Outcome runVariation(const Scene& scene, bool host, const Variation& v) {
    Outcome o = runOnce(scene, host, v);
    if (v.far > 0) {
        // The same seed and order without the far bodies: the scene's bodies, bit for bit.
        Variation twin = v;
        twin.far = 0;
        twin.farRemoval = Variation::FarRemoval::None;
        const Outcome alone = runOnce(scene, host, twin);
        o.checks.add("bits", o.hash == alone.hash, o.hash == alone.hash ? 0 : 1,
                     o.hash == alone.hash ? "the same bits with far bodies" : format("other bits with %.0f far bodies (one removed: %.0f before the scene, 2 after)", v.far, double(v.farRemoval)));
    }
    return o;
}

// An outcome as lines of text through a pipe: the cost, then a check a line (name, ok, score, figure).
std::string serialise(const Outcome& o) {
    std::string out = format("%.17g\n", o.stepUs);
    for (const auto& [name, check] : o.checks.all) {
        std::string figure = check.figure;
        std::replace(figure.begin(), figure.end(), '\n', ' ');
        out += name + "\t" + (check.ok ? "1" : "0") + "\t" + format("%.17g", check.score) + "\t" + figure + "\n";
    }
    return out;
}

bool deserialise(const std::string& text, Outcome& o) {
    size_t at = text.find('\n');
    if (at == std::string::npos) return false;
    o.stepUs = std::strtod(text.substr(0, at).c_str(), nullptr);
    for (size_t line = at + 1; line < text.size();) {
        const size_t endLine = text.find('\n', line);
        if (endLine == std::string::npos) return false;
        const std::string l = text.substr(line, endLine - line);
        const size_t a = l.find('\t'), b = a == std::string::npos ? a : l.find('\t', a + 1), e = b == std::string::npos ? b : l.find('\t', b + 1);
        if (e == std::string::npos) return false;
        o.checks.all[l.substr(0, a)] = Check{l[a + 1] == '1', std::strtod(l.substr(b + 1, e - b - 1).c_str(), nullptr), l.substr(e + 1)};
        line = endLine + 1;
    }
    return true;
}

// Every variation in a fork of its own, at most `jobs` at once; their outcomes in variation order.
std::vector<Outcome> runForked(const Scene& scene, bool host, const std::vector<Variation>& vs, int jobs) {
    std::vector<Outcome> out(vs.size());
    std::vector<std::string> texts(vs.size());
    struct Child {
        pid_t pid;
        int fd;
        size_t index;
    };
    std::vector<Child> running;
    size_t next = 0;
    std::fflush(stdout);
    const auto finish = [&](const Child& ch) {
        char buf[4096];
        for (ssize_t n; (n = read(ch.fd, buf, sizeof buf)) > 0;) texts[ch.index].append(buf, size_t(n));
        close(ch.fd);
        int status = 0;
        waitpid(ch.pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !deserialise(texts[ch.index], out[ch.index])) {
            out[ch.index].checks.add("crash", false, 1, format("variation %.0f ended without its checks (status %.0f)", double(ch.index), double(status)));
        }
    };
    while (next < vs.size() || !running.empty()) {
        if (next < vs.size() && int(running.size()) < jobs) {
            int fds[2];
            if (pipe(fds) != 0) {
                out[next] = runVariation(scene, host, vs[next]);
                ++next;
                continue;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // no orphans when the runner is stopped
                close(fds[0]);
                const std::string text = serialise(runVariation(scene, host, vs[next]));
                for (size_t done = 0; done < text.size();) {
                    const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
                    if (n <= 0) _exit(1);
                    done += size_t(n);
                }
                _exit(0);
            }
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                out[next] = runVariation(scene, host, vs[next]);
            } else {
                running.push_back({pid, fds[0], next});
            }
            ++next;
            continue;
        }
        // Reading each child's pipe to its end waits for it; the oldest first.
        finish(running.front());
        running.erase(running.begin());
    }
    return out;
}

}  // namespace

Summary runScene(const Scene& scene, bool host, int count, int jobs) {
    Summary sum;
    std::vector<double> costs;
    const auto take = [&](const Checks& checks) {
        for (const auto& [name, check] : checks.all) {
            Summary::Line& line = sum.lines[name];
            ++line.runs;
            line.failed += check.ok ? 0 : 1;
            const bool worse = line.runs == 1 || (!check.ok && line.worst.ok) || (check.ok == line.worst.ok && check.score > line.worst.score);
            if (worse) line.worst = check;
        }
    };
    const std::vector<Variation> vs = variations(count);
    if (jobs > 1) {
        for (const Outcome& o : runForked(scene, host, vs, jobs)) {
            costs.push_back(o.stepUs);
            take(o.checks);
        }
    } else {
        for (const Variation& v : vs) {
            const Outcome o = runVariation(scene, host, v);
            costs.push_back(o.stepUs);
            take(o.checks);
        }
    }
    std::sort(costs.begin(), costs.end());
    sum.stepUs = costs.empty() ? 0 : costs[costs.size() / 2];
    return sum;
}

std::string knownText(const Scene& scene) {
    std::string out;
    for (const Fault& f : scene.known) out += (out.empty() ? "" : " ") + f.check + format(" %.0f/%.0f", f.failed, f.runs);
    return out;
}

std::string unlikeKnown(const Scene& scene, const Summary& host) {
    std::string out;
    const auto say = [&](const std::string& what) { out += (out.empty() ? "" : "; ") + what; };
    for (const auto& [name, line] : host.lines) {
        const Fault* best = nullptr;
        for (const Fault& f : scene.known) {
            if (f.check == name && (!best || std::abs(f.runs - line.runs) < std::abs(best->runs - line.runs))) best = &f;
        }
        if (!best) {
            if (line.failed) say(name + format(" fails %.0f of %.0f, not a known fault", line.failed, line.runs));
            continue;
        }
        // The first n variations are those of any longer run: m of M failing bound n's failures.
        const int lo = std::max(0, best->failed - std::max(0, best->runs - line.runs)), hi = best->failed + std::max(0, line.runs - best->runs);
        const std::string counts = format(" fails %.0f of %.0f (known: %.0f", line.failed, line.runs, best->failed) + format(" of %.0f)", best->runs);
        if (line.failed > hi) say(name + counts + ", worse");
        else if (line.failed < lo) say(name + counts + (line.failed ? ", better: update the count" : ", passes: the known fault goes"));
    }
    for (const Fault& f : scene.known) {
        if (!host.lines.count(f.check)) say(f.check + " was not judged: the known fault goes");
    }
    return out;
}

}  // namespace proving
