#pragma once
// The physics module's state object and the types its files share. Bullet types stay in here and
// in the .cpp files; nothing of Bullet leaks through cphys.h.
#include <physics/cphys.h>

#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>
#include <btBulletDynamicsCommon.h>
#include <core/block_pool.h>
#include <core/guarded.h>
#include <core/handle_pool.h>
#include <core/log.h>
#include <core/reaper.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contact_solver.h"
#include "contacts.h"
#include "islands.h"
#include "sleep_rule.h"
#include "value_bounds.h"
#include "vehicle.h"

namespace phys {

constexpr float kFixedDt = 1.0f / 60.0f;   // 0.016666668
constexpr float kConvexRadius = 0.05f;
constexpr float kDensity = 1000.0f;
constexpr float kDefaultFriction = 0.6f;
constexpr float kMaxLinearVelocity = 500.0f;
constexpr float kMaxAngularVelocity = 0.25f * 3.14159265f * 60.0f;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// Object layers and the pairs that collide.
enum Layer : uint8_t { kLayerStatic = 0, kLayerMoving = 1, kLayerRagdoll = 2, kLayerQuery = 3 };
int layerGroup(uint8_t layer);
int layerMask(uint8_t layer);

// ---- shapes ----

enum class ShapeKind { Box, Sphere, Cylinder, Capsule, Hull, Mesh, HeightField };

struct MeshData {
    std::vector<float> positions;  // 3 per vertex
    std::vector<int> indices;      // 3 per triangle, every index in range
    std::unique_ptr<btTriangleIndexVertexArray> array;
    std::unique_ptr<btTriangleInfoMap> edges;     // internal-edge angles, read by contact callbacks
    std::unique_ptr<btBvhTriangleMeshShape> bvh;  // unscaled; scaled variants wrap it
};

struct HullData {
    std::vector<btVector3> vertices;   // hull vertices (not shrunk)
    std::vector<btVector3> triangles;  // hull faces, 3 vertices each, outward winding
};

struct HeightData {
    uint32_t n = 0;  // grid side (power of two, at least 8)
    uint32_t revision = 0;  // moves on with every rewrite of the samples
    float cellSize = 1.0f;
    std::vector<float> samples;  // n * n, row-major (z, then x); CPHYS_HOLE_HEIGHT = hole
    float minHeight = 0.0f, maxHeight = 0.0f;  // over stored samples; only ever widened
    bool hole(uint32_t x, uint32_t z) const { return samples[size_t(z) * n + x] == CPHYS_HOLE_HEIGHT; }
    float at(uint32_t x, uint32_t z) const { return samples[size_t(z) * n + x]; }
};

// What a shape is made of, shared by every scaled or re-centred variant.
struct ShapeSource {
    ShapeKind kind = ShapeKind::Box;
    btVector3 dims{0, 0, 0};  // box half extents; sphere (r); cylinder, capsule (halfHeight, r)
    std::shared_ptr<MeshData> mesh;
    std::shared_ptr<HullData> hull;
    std::shared_ptr<HeightData> height;  // rewritten in place by height-field updates
};

// One registered shape: a source, a scale and an origin offset, with its Bullet form built.
// Bullet takes a body's frame as its centre of mass, so `centred` is the geometry moved to put the
// centre of mass at its origin; a body's Bullet transform is its origin transform shifted by com().
struct Shape {
    ShapeSource src;
    btVector3 scale{1, 1, 1};
    btVector3 offset{0, 0, 0};
    std::shared_ptr<btCollisionShape> geometry;  // scaled, in the source's frame
    std::shared_ptr<btCollisionShape> centred;   // what bodies use
    btVector3 geometryCom{0, 0, 0};              // centre of mass in the source's frame, scaled
    float volume = 0.0f;                         // scaled, cubic metres
    btVector3 unitInertia{0, 0, 0};              // hulls: the polyhedron's moments per kilogram
    btVector3 com() const { return geometryCom + offset; }
};

using ShapeRef = std::shared_ptr<Shape>;

/// Builds geometry, centred, geometryCom and volume for src, scale and offset; false (with the
/// reason in why) when the scaled shape cannot be made.
bool buildShape(Shape& shape, const char*& why);
/// The shape's triangles around its centre of mass, 9 floats each.
void shapeTriangles(const Shape& shape, std::vector<float>& out);
bool isTriangleMesh(const Shape& shape);
/// Moments of inertia of the shape's solid about its centre of mass for `mass` kg: Bullet's own,
/// except a capsule's and a hull's, which Bullet takes from their bounding boxes.
btVector3 shapeInertia(const Shape& shape, float mass);
ShapeRef findShape(uint32_t id);

// ---- bodies and the world ----

// Flags kept in the Bullet body's user index, where queries read them without touching Body.
constexpr int kFlagPickable = 1, kFlagSensor = 2;

struct Body {
    uint32_t handle = 0;
    uint32_t entity = 0;
    bool pickable = false;
    bool sensor = false;
    uint8_t layer = kLayerStatic;
    int motion = CPHYS_STATIC;
    ShapeRef shape;
    std::unique_ptr<btRigidBody> rb;
    btVector3 kinematicLinear{0, 0, 0}, kinematicAngular{0, 0, 0};  // kinematic bodies only
    // A kinematic body placed again at every step moves over the next step from `carryFrom`, where
    // it stood, to where it was placed, as if by velocity; `placedStep` is the world's step count
    // at its last placement.
    bool carries = false;
    btTransform carryFrom = btTransform::getIdentity();
    int64_t placedStep = -2;
    uint32_t ragdoll = 0;  // the ragdoll owning this part body, 0 for none
    bool vehicle = false;  // a vehicle's chassis: it goes with its vehicle
    SleepWindow sleep;
};

struct BodyRecord {
    uint32_t entity = 0;
    uint32_t body = 0;
    btVector3 scale{1, 1, 1};
    bool interpolated = false;
    uint32_t listIndex = kNoIndex;
    btVector3 prevPosition{0, 0, 0}, position{0, 0, 0};
    btQuaternion prevRotation{0, 0, 0, 1}, rotation{0, 0, 0, 1};
    bool placed = false;  // teleported since the last interpolated pull: pulled even if unmoved
    bool between = false;  // last pulled between two steps' poses: pulled once more after it stops
};

struct ContactEvent {
    uint32_t bodyA, bodyB;
    uint8_t kind;
};

// Leaves out pairs in which neither body is dynamic. Manifolds and pair algorithms come from
// arenas that grow with the world (Bullet's own pools are fixed and overflow to malloc), and go
// with it whole.
class Dispatcher final : public btCollisionDispatcher {
public:
    Dispatcher(btDefaultCollisionConfiguration* config, core::BlockArena& manifolds, core::BlockArena& algorithms);
    ~Dispatcher() override;
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override;
    /// Not between bodies of two islands (see sameIsland).
    bool needsResponse(const btCollisionObject* a, const btCollisionObject* b) override;
    btPersistentManifold* getNewManifold(const btCollisionObject* a, const btCollisionObject* b) override;
    void releaseManifold(btPersistentManifold* manifold) override;
    void* allocateCollisionAlgorithm(int size) override;
    void freeCollisionAlgorithm(void* ptr) override;
    /// Room for the contacts of `movingBodies` kinematic and dynamic bodies, taken now.
    void reserveFor(size_t movingBodies);
    /// From here on nothing released is freed or unlisted: the arenas go whole with their owner
    /// (no contact end is reported while the world goes).
    void beginTeardown() { mTearingDown = true; }
    /// Empties the manifold list; no manifold or algorithm is used again.
    void endTeardown();

private:
    core::BlockArena& mManifolds;
    core::BlockArena& mAlgorithms;
    std::vector<void*> mOversized;  // algorithms larger than the configuration's largest
    bool mTearingDown = false;
};

/// Bullet's configuration with its fixed pools left minimal: the dispatcher keeps its own.
btDefaultCollisionConstructionInfo collisionConstruction();

/// Whether contacts with the shape go through the internal-edge correction (meshes, height fields).
bool usesEdgeAngles(const Shape& shape);

// A world's large parts. When the world goes they are handed to the reaper and freed on its thread:
// the broadphase trees and pair cache, the solver's arrays, the contact arenas and the proxies.
struct WorldMemory final : core::Leftovers {
    explicit WorldMemory(size_t algorithmBytes);
    ~WorldMemory() override;
    btDbvtBroadphase broadphase;
    ContactSolver solver;
    core::BlockArena manifolds, algorithms;
    std::vector<btBroadphaseProxy*> proxies;  // of the bodies the world had when it went
};

// Owns a world's memory and hands it to the reaper when the world goes; declared before every
// part that uses the memory, so it goes after them.
struct HandedOnExit {
    core::Reaper& reaper;
    std::unique_ptr<WorldMemory> memory;
    ~HandedOnExit() { reaper.hand(std::move(memory)); }
};

/// The sleep window of a body of the world (every body the world makes has one).
SleepWindow* sleepWindowOf(const btRigidBody& rb);

struct World {
    World(uint32_t bodyLimit, core::Reaper& reaper);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    btDefaultCollisionConfiguration config{collisionConstruction()};
    HandedOnExit parts;
    WorldMemory& memory = *parts.memory;
    ContactPairs contactPairs;  // before the dispatcher: its pairs use it to the end
    Dispatcher dispatcher{&config, memory.manifolds, memory.algorithms};
    DynamicsWorld world{&dispatcher, &memory.broadphase, &memory.solver, &config};

    /// The body limit the world was made with; a new limit configured meanwhile waits for the
    /// next world.
    const uint32_t maxBodies;
    core::HandlePool<std::unique_ptr<Body>> bodies;
    std::unordered_map<uint32_t, BodyRecord> records;  // by entity; nodes never move
    std::vector<BodyRecord*> interpolated;             // kinematic and dynamic bodies' records
    uint32_t kinematicCount = 0;
    // This step's moving kinematic bodies and where each ends it (step.cpp).
    std::vector<std::pair<Body*, btTransform>> kinematic;
    int64_t steps = 0;  // fixed steps taken
    float accumulator = 0.0f;
    SleepRule sleepRule{sleepWindowOf};
    /// The bounds wakeWithin woke since the last step (merged into one past kChangedBounds). A
    /// parked car rests on its wheels' rays, which no broadphase query meets: the step wakes the
    /// cars whose wheels reach into them.
    std::vector<std::pair<btVector3, btVector3>> changed;
    static constexpr size_t kChangedBounds = 64;
};

struct PullBuffer {
    std::vector<uint32_t> ids;
    std::vector<float> poses;
    void clear() {
        ids.clear();
        poses.clear();
    }
    void push(uint32_t id, const btVector3& p, const btQuaternion& q, const btVector3& s);
};

struct Stats {
    double simulateUs = 0, charactersUs = 0, snapshotUs = 0;
    int steps = 0;
    bool enabled = false;
};

// One character controller: a convex shape swept through the world (character.cpp).
struct Character {
    uint32_t entity = 0;
    ShapeRef shape;
    btQuaternion rotation{0, 0, 0, 1};
    btVector3 at{0, 0, 0};          // controller position (the shape's origin)
    btVector3 ownVelocity{0, 0, 0};  // the controller's velocity after its last update
    float cosMaxSlope = 0.70710677f;
    int ground = CPHYS_GROUND_IN_AIR;
    float externalX = 0, externalZ = 0;
    float moveX = 0, moveZ = 0, freeMoveY = 0;
    bool moveGiven = false, freeMove = false;
    float setVelocityX = 0, setVelocityZ = 0;
    float gravityScale = 2.0f;
    uint32_t standingOn = 0;  // the dynamic body it pressed down on at its last step, 0 for none
    btVector3 prevPosition{0, 0, 0}, position{0, 0, 0}, velocity{0, 0, 0};
};

// The character controllers (character.cpp).
struct Characters {
    std::map<uint32_t, Character> records;
    uint32_t nextId = 1;  // never reset: ids are not reused in the process
};

struct Ragdolls;  // ragdoll.h

/// The solver of new worlds' islands until setSolverKind chooses another: the soft-step solver.
/// SolverKind::Impulses, Bullet's sequential impulses, is kept for comparison with stock Bullet.
constexpr SolverKind kDefaultSolverKind = SolverKind::SoftStep;

struct Module {
    core::Reaper reaper;  // first: worlds hand it their memory as late as the module's end
    std::unique_ptr<World> world;
    uint32_t maxBodies = CPHYS_DEFAULT_MAX_BODIES;
    btVector3 gravity{0.0f, -9.81f, 0.0f};
    bool interpolate = true;
    cphysParentFn parentOf = nullptr;
    unsigned solverSeed = 0;  // of every world's solver order (tests vary it)
    SolverKind solverKind = kDefaultSolverKind;  // of every new world's islands

    std::unordered_map<uint32_t, ShapeRef> shapes;
    uint32_t nextShapeId = 1;  // never reset: ids are not reused in the process

    std::vector<ContactEvent> contacts;
    std::unordered_map<uint64_t, uint32_t> touching;  // manifolds holding points, by pair of bodies
    std::vector<uint32_t> events;
    PullBuffer pull;
    float alpha = 0.0f;
    bool stepped = false;
    Stats stats;
    Characters characters;  // records dropped with the world; the id counter kept
    std::shared_ptr<Ragdolls> ragdolls;  // made on first use; records dropped with the world
    Vehicles vehicles;      // records dropped with the world; the id counter kept
};

Module& module();
World* world();
World& ensureWorld();
void destroyWorld();
/// The seed of the solver's order in the current world and the next ones; runs with one seed
/// repeat (tests run scenes over many).
void setSolverSeed(unsigned seed);
/// The solver of the worlds made from now on (the proving ground and tests compare them).
void setSolverKind(SolverKind kind);

/// cphysBodyCreate on a shape record (vehicle chassis shapes are not registered).
uint32_t createBodyWithShape(uint32_t entity, const ShapeRef& shape, int motion, float mass,
                             bool sensor, bool queryOnly, bool pickable, const float* pose);
/// Nearest ray hit the callback accepts, boxes and spheres hit exactly (queries.cpp).
void rayTestWorld(const btVector3& from, const btVector3& to, btCollisionWorld::ClosestRayResultCallback& cb);
/// The live body of a handle, or null.
Body* findBody(uint32_t handle);
/// Adds or overwrites the entity's record, keeping the interpolation list in step.
void putBodyRecord(World& w, uint32_t entity, const BodyRecord& record);
void eraseBodyRecord(World& w, std::unordered_map<uint32_t, BodyRecord>::iterator it);

/// A body's bounds as they stand.
void boundsOf(const btCollisionObject& o, btVector3& lo, btVector3& hi);
/// Wakes every dynamic body whose bounds meet lo..hi (a broadphase query: only bodies there are
/// visited). Bullet wakes nothing when what a sleeping body rests on goes, moves or changes.
void wakeWithin(World& w, const btVector3& lo, const btVector3& hi);
/// Notes lo..hi as changed for the parked cars' wake (see World::changed), without waking bodies.
void markChanged(World& w, const btVector3& lo, const btVector3& hi);
/// Wakes every dynamic body of the world.
void wakeAllDynamic(World& w);

/// Caps a dynamic body's speeds at kMaxLinearVelocity and kMaxAngularVelocity.
void clampVelocity(btRigidBody& rb);
/// Shorter-arc slerp, a linear blend when the two are almost equal; normalised.
btQuaternion slerpShorter(const btQuaternion& from, btQuaternion to, float t);

/// Body origin of a body from its Bullet (centre-of-mass) transform.
btVector3 bodyOrigin(const Body& b);
btQuaternion bodyRotation(const Body& b);

// The character controllers' part of the frame (character.cpp).
/// Moves every character one fixed step of dt seconds.
void stepCharacters(float dt);
/// Clears the moves given for the frame that ended.
void endCharacterFrame();
/// Appends each character's pose, blended alpha of the way from its last step, to the pull buffer;
/// the buffer's entry count.
int pullCharacters(float alpha);
void destroyAllCharacters();

// ---- checks and log ----

inline bool finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}
/// Finite and no farther than kMaxCoordinate from the world's origin along any axis.
inline bool withinWorld(float x, float y, float z) {
    return finite3(x, y, z) && std::fabs(x) <= kMaxCoordinate && std::fabs(y) <= kMaxCoordinate &&
           std::fabs(z) <= kMaxCoordinate;
}
/// Length of (x, y, z) without overflow.
inline double length3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }
[[gnu::format(printf, 1, 2)]] void logError(const char* format, ...);

template <class R, class F>
R guarded(const char* fn, R onFailure, F&& body) noexcept {
    return core::guarded("[physics]", fn, onFailure, static_cast<F&&>(body));
}
template <class F>
void guardedVoid(const char* fn, F&& body) noexcept {
    core::guarded("[physics]", fn, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace phys
