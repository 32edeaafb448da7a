// The proving ground's runner and its invariants (see proving.h).
#include "proving.h"

#include "ragdoll_figure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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
// (one lying across rollers moves with them).
struct Rolls {
    std::vector<std::vector<char>> during;  // [body][step], empty for a body that is no such ball, capsule or cylinder
    int lastEnd = -1;  // the last step of the last roll that ended before the run did and not in the body's sleep
    bool at(int body, int step) const { return !during[size_t(body)].empty() && during[size_t(body)][size_t(step)]; }
};

Rolls freeRolls(const Scene& scene, const Run& run) {
    const Build& b = run.build;
    Rolls r;
    r.during.resize(b.count());
    const int probe = scene.probeRollsOn && !b.probes.empty() ? b.probes[0] : -1;
    if (!scene.rollsOn && probe < 0) return r;
    const int end = run.steps(), window = int(std::lround(kRollWindow / kDt));
    const double law = 1 - double(kDamping) * kDt;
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
        for (int from = 0; from + window <= end; ++from) {
            const BodyState& s0 = run.at(from, int(i));
            const double v0 = s0.velocity.length();
            if (!run.present[size_t(from)][i] || !(v0 > kVisible)) continue;
            bool holds = true;
            double want = v0;
            for (int k = from + 1; k <= from + window && holds; ++k) {
                const BodyState& s = run.at(k, int(i));
                const double v = s.velocity.length();
                want *= law;
                holds = run.present[size_t(k)][i] && std::fabs(v - want) <= kRollOff * want && std::fabs(s.spin.length() * radius - v) <= kRollOff * v &&
                        s.velocity.dot(s0.velocity) >= 0.999 * v * v0 && std::fabs(s.position.y() - s0.position.y()) <= 0.001f &&
                        (ball || rollsOnItsAxis(k, v));
            }
            if (holds) {
                std::fill(during.begin() + from, during.begin() + from + window + 1, char(1));
                std::fill(spanned.begin() + from, spanned.begin() + from + window, char(1));
            }
        }
        for (int k = 0; k < end; ++k) {
            // A roll that ends with the body asleep struck nothing that must settle.
            if (during[size_t(k)] && !spanned[size_t(k)] && !run.at(k + 1, int(i)).asleep) r.lastEnd = std::max(r.lastEnd, k);
        }
    }
    return r;
}

// At rest: over the scene's last 4 s (from its atRestFrom on, and from kSleepLag after the last of
// its bodies' rolls by the damping law ended other than in the body's sleep) its bodies' mean height moves less than 5 mm and none
// moves faster than a player sees, but for a body in such a roll. A ball the scene lets roll on is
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
    const auto meanHeight = [&](int k) {
        double sum = 0;
        for (int i : bodies) sum += run.at(k, i).position.y();
        return sum / double(bodies.size());
    };
    const double start = meanHeight(from);
    double moved = 0, fastest = 0;
    int fastestAt = from;
    for (int k = from; k <= end; ++k) {
        moved = std::max(moved, std::fabs(meanHeight(k) - start));
        for (int i : bodies) {
            if (!run.present[size_t(k)][size_t(i)] || rolls.at(i, k)) continue;
            const double v = speedOf(run.at(k, i), b.extent(i));
            if (v > fastest) fastest = v, fastestAt = k;
        }
    }
    const bool ok = moved < kRestHeight && fastest <= kVisible;
    c.add("at rest", ok, std::max(moved / kRestHeight, fastest / kVisible),
          format("from %.1f s the mean height moved %.1f mm, the fastest body %.3g m/s", from * kDt, moved * 1000, fastest) +
              (fastest > kVisible ? format(" at %.2f s", fastestAt * kDt) : ""));
}

int find(std::vector<int>& link, int i) {
    while (link[size_t(i)] != i) i = link[size_t(i)] = link[size_t(link[size_t(i)])];
    return i;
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
    Run run{b, {}, {}, {}};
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
    // Which bodies touch one that moves (rolls on flat ground are judged by it).
    const auto pressedNow = [&] {
        std::vector<char> p(n, 0);
        sim->touches(touches);
        for (size_t i = 0; i < n; ++i) {
            if (!run.present.back()[i]) continue;
            for (const Touch& t : touches[size_t(b.id(int(i)))]) p[i] = p[i] || (t.otherMoves && t.distance <= kTouchGap);
        }
        run.pressed.push_back(std::move(p));
    };
    if (scene.act) scene.act(b, 0);
    record();
    if (scene.rollsOn) pressedNow();
    for (int step = 0; step < steps; ++step) {
        if (step > 0 && scene.act) scene.act(b, step);
        const auto t0 = std::chrono::steady_clock::now();
        sim->step();
        spent += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        const size_t prev = run.trace.size() - 1;
        record();
        if (scene.rollsOn) pressedNow();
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
                if (i == rolling || !run.present[size_t(k)][i] || b.motion(int(i)) != Motion::Dynamic || rolls.at(int(i), k)) continue;
                const BodyState& s = run.at(k, int(i));
                if (speedOf(s, b.extent(int(i))) > kVisible) still = k + 1;
                all = all && s.asleep;
            }
            if (!all) asleep = -1;
            else if (asleep < 0) asleep = k;
        }
        const float stillAt = float(still) * kDt, asleepAt = float(asleep) * kDt;
        if (asleep < 0) {
            c.add("rest", false, 1e3, format("awake at the end (%.3g s), still since %.2f s", scene.seconds, stillAt));
        } else {
            const float rolled = rolls.lastEnd < 0 ? 0 : float(rolls.lastEnd) * kDt;
            const float goal = std::max({scene.restBy, float(ballStill) * kDt, rolled > 0 ? rolled + kSleepLag : 0.0f});
            // What a roll's end struck may move, unseen, until kSleepLag after it.
            const bool ok = asleepAt <= goal && asleepAt - std::max(stillAt, rolled) <= kSleepLag;
            c.add("rest", ok, asleepAt,
                  format("all asleep at %.2f s, still since %.2f s (goal %.3g s", asleepAt, stillAt, goal) +
                      (rolled > 0 ? format(": a body rolled by the damping law until %.2f s)", rolled) : ")"));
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
