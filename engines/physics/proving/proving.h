#pragma once
// The proving ground: game scenes run in the host's world and in stock Bullet over many variations
// (seeds of the solver order, orders of creation, bodies far away), each judged by what holds in
// any physical world:
//   speed   with restitution 0 no body leaves a step's contacts faster than twice what struck it:
//           the fastest point before the step of the bodies its contact points, joints and wheels
//           linked it to in that step, itself included, or of a body touching it (a turning body
//           strikes with its touching point, not its centre of mass, and its spin may leave as speed);
//   depth   nothing ends more than 3 cm inside a static surface, nor falls through one;
//   held    no body sleeps where nothing can hold it: every sleeper is asked whether forces within
//           its contacts' friction cones can bear its weight, and a body borne on one point
//           whether they, with their patches' twists, can bear its weight's turn too (but a
//           body may sleep within 20 mm of where its swing stops, as the bottom of a bowl);
//   rest    once motion falls below what a player sees (10 mm/s), everything sleeps within 3 s
//           (of the end of a ball's roll that struck something, where the scene lets balls roll),
//           and by the scene's time; what a roll's end struck may move until 3 s after it, so a
//           body it struck that the run leaves awake before then is still excused, as is a body
//           kept awake, still, in a rolling body's island while it rolls;
//   at rest a scene that rests has settled over its last 4 s: its bodies' mean height moves less
//           than 5 mm and none moves faster than 10 mm/s (a ball the scene lets roll on aside, as
//           balls, capsules and cylinders rolling by the damping law where the scene lets them, a
//           ball by the law on the surface that bears it as that lies, and what a roll's end
//           struck until 3 s after it; and such a body swinging by the damping law, its contacts
//           rolling, counted at its swing's lowest point; and any body rocking on its edges by the
//           rigid law on still supports, counted at its landing pose, the scene resting from 3 s
//           after its rocking ends);
//   closed  closed forms within 2 % where they exist (and each scene's own expectations);
//   bits    a run with bodies far away moves the scene's bodies to the same bits as one without.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim.h"

namespace proving {

constexpr float kDt = 1.0f / 60.0f;
constexpr float kGravity = 9.81f;
/// The damping the worlds give every body: a velocity keeps 1 - kDamping dt each step.
constexpr float kDamping = 0.05f;
/// m: a swinging body may sleep this far from where its swing stops (a swing this small, slow at
/// its turning points, is what a player does not see end).
constexpr float kSwingStop = 0.02f;

struct Variation {
    unsigned seed = 0;      // of the solver order (and of the scene's own draws)
    bool shuffled = false;  // bodies created in an order drawn from the seed
    int far = 0;            // boxes falling on a ground of their own 2 km away
    /// Whether a far box is removed again: before the scene's bodies are made, or once all are.
    enum class FarRemoval { None, BeforeScene, AfterScene } farRemoval = FarRemoval::None;
};

/// `count` variations: seeds 0.., every other one shuffled, far boxes 0, 6, 0, 30, ..., of which
/// none, one made before the scene or one made after it is removed in turn.
std::vector<Variation> variations(int count);

/// A scene's bodies as it asks for them; the world makes them once the scene is built, in the
/// variation's order. Indices given out are the scene's own (logical) ones.
class Build {
public:
    Build(Sim& sim, const Variation& v, bool host);
    Sim& sim;
    const Variation variation;
    const bool host;

    int shape(const ShapeDef& def);
    /// A body of `shape` with its origin at p; mass 0 gives 1000 kg per cubic metre.
    int add(int shape, Motion motion, const btVector3& p, float mass = 0, const btQuaternion& q = btQuaternion::getIdentity(),
            float friction = 0.6f);
    /// A car at p (its chassis' index); -1 in a world without cars.
    int car(const btVector3& p);
    /// A falling 15-part figure at p, its joints' friction torque `jointFriction` N m a part: its
    /// parts' indices (empty in a world without ragdolls).
    std::vector<int> ragdoll(const btVector3& p, float jointFriction = 0);
    /// Makes the bodies asked for, with the far-away ones.
    void realise();

    /// The world's index of a scene body, -1 when it has none.
    int id(int body) const { return body >= 0 && size_t(body) < mIds.size() ? mIds[size_t(body)] : -1; }
    /// The scene body of a world index, -1 for far bodies.
    int bodyOf(int id) const;
    size_t count() const { return mSpecs.size(); }
    Motion motion(int body) const { return mSpecs[size_t(body)].motion; }
    float friction(int body) const { return mSpecs[size_t(body)].friction; }
    float extent(int body) const { return mSpecs[size_t(body)].extent; }
    /// Bodies joined to others or carried by wheels: the held test leaves them out.
    bool joined(int body) const { return mSpecs[size_t(body)].joined; }
    /// A ball the scene made (not a part of a car or ragdoll).
    bool ball(int body) const { return mSpecs[size_t(body)].group < 0 && mShapes[size_t(mSpecs[size_t(body)].shape)].kind == ShapeDef::Sphere; }
    /// The shape a body the scene made was made of (not a part of a car or ragdoll).
    const ShapeDef& shapeOf(int body) const { return mShapes[size_t(mSpecs[size_t(body)].shape)]; }
    /// The car or ragdoll a body is part of, -1 for none.
    int group(int body) const { return mSpecs[size_t(body)].group; }
    /// A car's chassis (its wheels push what they stand on without contact points).
    bool chassis(int body) const { return group(body) >= 0 && mGroups[size_t(group(body))].isCar; }
    BodyState state(int body) const;
    bool exists(int body) const;
    void remove(int body);

    /// What the scene's judge needs to know of its build.
    std::vector<int> probes;
    float value = 0;

private:
    struct Spec {
        int shape = 0;
        Motion motion = Motion::Static;
        float mass = 0;
        btVector3 p{0, 0, 0};
        btQuaternion q = btQuaternion::getIdentity();
        float friction = 0.6f;
        float extent = 0.5f;
        bool joined = false;
        int group = -1;  // cars and ragdolls: made whole after the plain bodies
    };
    std::vector<Spec> mSpecs;
    std::vector<int> mIds, mLogical;
    std::vector<ShapeDef> mShapes;
    std::vector<int> mShapeIds;  // the world's
    struct Group {
        bool isCar;
        btVector3 p;
        int first;
        float jointFriction = 0;
    };
    std::vector<Group> mGroups;
    /// One more joined dynamic part of the last group.
    int groupPart(float extent);
};

/// What one run recorded: each scene body's state before the first step and after every step.
struct Run {
    const Build& build;
    std::vector<std::vector<BodyState>> trace;  // [step][body]
    std::vector<std::vector<char>> present;     // [step][body]
    /// [step][body]: touching a body that moves, for scenes that let bodies roll on or rest (else empty).
    std::vector<std::vector<char>> pressed;
    /// [step]: the pairs of moving scene bodies that touch, for scenes that let bodies roll on or rest (else empty).
    std::vector<std::vector<std::pair<int, int>>> touching;
    /// What bears a body: its contact whose normal points most upward, and the scene body there
    /// (-1 for none or a body not the scene's).
    struct Bearing {
        int body = -1;
        btVector3 normal{0, 1, 0}, point{0, 0, 0};
    };
    /// [step][body], for scenes that let bodies roll on or rest (else empty).
    std::vector<std::vector<Bearing>> under;
    /// [step][body]: the fastest slip at its contact points (the two bodies' points' velocity apart
    /// along the contact), for scenes that let bodies roll on or rest (else empty).
    std::vector<std::vector<btVector3>> slip;
    /// [step][body]: the slowest slip at its contact points (where it turns about them, none), for
    /// scenes that let bodies roll on or rest (else empty).
    std::vector<std::vector<float>> pivotSlip;
    const BodyState& at(int step, int body) const { return trace[size_t(step)][size_t(body)]; }
    int steps() const { return int(trace.size()) - 1; }
    const BodyState& last(int body) const { return trace.back()[size_t(body)]; }
};

struct Check {
    bool ok = true;
    double score = 0;  // how bad: the worst run's figure is shown
    std::string figure;
};

/// The checks of one run by name; a scene's judge adds its own.
class Checks {
public:
    /// Records a result; among several of one name the worst (failing first, then highest score) is kept.
    void add(const std::string& name, bool ok, double score, std::string figure);
    std::map<std::string, Check> all;
};

/// A check the host fails today: in `failed` of the first `runs` variations.
struct Fault {
    std::string check;
    int failed = 0, runs = 0;
};

struct Scene {
    std::string name;
    /// The host's checks that fail today, with their counts, and the fault in a line.
    std::vector<Fault> known;
    std::string why;
    bool fast = false;      // in the make-test subset
    bool hostOnly = false;  // cars and ragdolls: the host's own code
    float seconds = 4;
    float restBy = 0;     // everything asleep by this time; 0 when the scene never rests
    /// A scene that rests is at rest over its last 4 s, but not before this time (where its
    /// closed form lets it move until then, or a drop ends later).
    float atRestFrom = 0;
    float floor = -20;    // a body below this fell through the world
    /// Where a swinging body's swing stops (the bottom of a bowl), if the scene has one: a body may
    /// sleep unheld within kSwingStop of it, as its swing would end there.
    bool swings = false;
    btVector3 swingStop{0, 0, 0};
    /// The first probe (a ball) may still roll at the end: then it need not sleep, but must have
    /// rolled by the damping law over the last second, while everything else sleeps. What a roll of
    /// it by the damping law struck where the roll ended (not in its sleep) settles as balls' do.
    bool probeRollsOn = false;
    /// Balls, capsules and cylinders (no rolling friction) may roll on flat ground as the damping
    /// law says (a capsule or cylinder about its own axis, touching no body that moves; a ball on
    /// whatever bears it, by the law on that surface as it lies): each second of such a roll is
    /// left out of at rest and rest, the scene rests from kSleepLag after the last roll ends (what
    /// it struck settles, and is excused until then; a roll that ends in the body's sleep struck
    /// nothing), and a body still rolling so at the end need not sleep, nor what its island keeps
    /// awake while still. So may such a body swing to and fro by the damping law (see
    /// swingsByTheLaw in proving.cpp), its swing striking nothing: it need sleep only 3 s after its
    /// swing is known no more.
    bool rollsOn = false;
    std::function<void(Build&)> build;
    std::function<void(Build&, int step)> act;  // before each step (step 0 is the first)
    std::function<void(const Run&, Checks&)> judge;
};

/// The held test of one sleeping body (its state and contact points): empty when forces within its
/// contacts' friction cones can bear its weight and, for a body on one point, its weight's turn
/// about its centre of mass; else why not.
std::string unheld(const Build& b, int body, const BodyState& s, const std::vector<Touch>& touches);

const std::vector<Scene>& scenes();
/// Appends the scenes of bodies that carry and are carried (scenes_carry.cpp).
void carryScenes(std::vector<Scene>& all);
/// printf's formatting of up to three numbers, for the checks' figures.
std::string format(const char* f, double a, double b = 0, double c = 0);
/// Adds the scenes of wheels over loose boards, hulls on mesh ramps and tile seams (scenes_wheels.cpp).
void addWheelScenes(std::vector<Scene>& all);

/// One run of a scene: its checks, the hash of its bodies' path and the mean cost of a step.
struct Outcome {
    Checks checks;
    uint64_t hash = 0;
    double stepUs = 0;
};
Outcome runOnce(const Scene& scene, bool host, const Variation& v);

/// A scene over `count` variations in one world: per check, how many runs failed and the worst
/// run's figure; the bits check compares each run with bodies far away against its twin without.
struct Summary {
    struct Line {
        int failed = 0, runs = 0;
        Check worst;
    };
    std::map<std::string, Line> lines;
    double stepUs = 0;  // median
    bool failed() const;
    /// The failing checks' names, comma-separated.
    std::string failing() const;
    std::string text() const;
};
/// Runs over `jobs` processes at once (each variation in a fork of its own) when jobs > 1.
Summary runScene(const Scene& scene, bool host, int count, int jobs = 1);

/// How the host's summary differs from the scene's known faults: empty when as known, else what
/// to mend or to update (a worse count, a check that fails unknown, a known fault that passes).
/// Counts taken over another number of runs than the fault's bound it by the variations they share.
std::string unlikeKnown(const Scene& scene, const Summary& host);
/// The known faults as "check failed/runs", space-separated.
std::string knownText(const Scene& scene);

}  // namespace proving
