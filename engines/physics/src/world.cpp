// The world below every part of the module: the state object, layers, contact callbacks, body
// records and lookups, configuration and statistics. The step and teardown live in step.cpp.
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <LinearMath/btPoolAllocator.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "contacts.h"
#include "height_field.h"
#include "module.h"

namespace phys {

namespace {

// Collision table: static 0 meets 1 and 2; moving 1 meets 0 and 1; ragdoll 2 meets 0 and 2;
// query-only 3 meets nothing. Bullet's broad phase tests group against mask both ways.
constexpr int kLayerMasks[4] = {0b0110, 0b0011, 0b0101, 0};

// Contact friction is the geometric mean of the two bodies' friction (Bullet's default multiplies).
btScalar combinedFriction(const btCollisionObject* a, const btCollisionObject* b) {
    return std::sqrt(a->getFriction() * b->getFriction());
}

Body* bodyOf(const btCollisionObject* o) {
    return o ? static_cast<Body*>(o->getUserPointer()) : nullptr;
}

// A pair of bodies touches while any of its manifolds holds points (a compound's parts, a hull's
// face patch spread over more than one): its contact begins and ends once.
void queueContact(btPersistentManifold* const& manifold, uint8_t kind) {
    const Body* a = bodyOf(manifold->getBody0());
    const Body* b = bodyOf(manifold->getBody1());
    if (!a || !b) return;
    Module& m = module();
    const uint64_t key = uint64_t(std::min(a->handle, b->handle)) << 32 | std::max(a->handle, b->handle);
    if (kind == CPHYS_CONTACT_BEGAN) {
        if (m.touching[key]++ > 0) return;
    } else {
        const auto it = m.touching.find(key);
        if (it != m.touching.end() && --it->second > 0) return;
        if (it != m.touching.end()) m.touching.erase(it);
    }
    m.contacts.push_back({a->handle, b->handle, kind});
}
void contactStarted(btPersistentManifold* const& manifold) { queueContact(manifold, CPHYS_CONTACT_BEGAN); }
void contactEnded(btPersistentManifold* const& manifold) { queueContact(manifold, CPHYS_CONTACT_ENDED); }

// A contact with a triangle of a mesh or height field, near an edge the triangle shares with a
// neighbour, gets the normal the surface has there instead of the edge's own, on whichever face of
// the triangle it touches: without this a body sliding over a flat mesh hops at every internal edge
// and loses speed, and a ball swinging in a curved one meets walls.
bool adjustEdgeContact(btManifoldPoint& cp, const btCollisionObjectWrapper* convex, int, int,
                       const btCollisionObjectWrapper* triangle, int part, int index) {
    // The convex-concave algorithm keeps the concave body second.
    if (triangle->getCollisionShape()->getShapeType() != TRIANGLE_SHAPE_PROXYTYPE) return true;
    const btCollisionShape* whole = triangle->getCollisionObject()->getCollisionShape();
    switch (whole->getShapeType()) {
        case TRIANGLE_MESH_SHAPE_PROXYTYPE:
        case SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE:
            btAdjustInternalEdgeContacts(cp, triangle, convex, part, index, edgeCorrectionFlags(cp, triangle));
            break;
        case FAST_CONCAVE_MESH_PROXYTYPE:
            if (const auto* field = dynamic_cast<const HeightFieldShape*>(whole)) {
                const btCollisionObjectWrapper stand(triangle->m_parent, triangle->getCollisionShape(),
                                                     field->edgeInfoFor(index),
                                                     triangle->getWorldTransform(), part, index);
                btAdjustInternalEdgeContacts(cp, &stand, convex, part, index, edgeCorrectionFlags(cp, triangle));
            }
            break;
        default:
            break;
    }
    return true;
}

// Bounds are widened by this much, so bodies resting within the contact distance are met.
constexpr btScalar kWakeSlop = 0.05f;

struct WakeCallback final : btBroadphaseAabbCallback {
    bool process(const btBroadphaseProxy* proxy) override {
        if (btRigidBody* rb = btRigidBody::upcast(static_cast<btCollisionObject*>(proxy->m_clientObject))) {
            if (!rb->isStaticOrKinematicObject()) rb->activate(true);
        }
        return true;
    }
};

void listRemove(World& w, BodyRecord& r) {
    if (r.listIndex == kNoIndex) return;
    BodyRecord* last = w.interpolated.back();
    w.interpolated[r.listIndex] = last;
    last->listIndex = r.listIndex;
    w.interpolated.pop_back();
    r.listIndex = kNoIndex;
}

}  // namespace

bool Dispatcher::needsCollision(const btCollisionObject* a, const btCollisionObject* b) {
    // Kinematic bodies neither push nor report static or other kinematic bodies (sensors included).
    if (a->isStaticOrKinematicObject() && b->isStaticOrKinematicObject()) return false;
    return btCollisionDispatcher::needsCollision(a, b);
}

bool Dispatcher::needsResponse(const btCollisionObject* a, const btCollisionObject* b) {
    return sameIsland(*a, *b) && btCollisionDispatcher::needsResponse(a, b);
}

btDefaultCollisionConstructionInfo collisionConstruction() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 1;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 1;
    return info;
}

namespace {

// Chunks stay below glibc's mmap threshold (128 KB): they come from the heap and go back to it,
// so a later world reuses pages an earlier one touched instead of faulting in fresh ones, and a
// teardown does not unmap chunk after chunk. Past kHugeAfterBytes an arena serves a large world:
// its further chunks are huge-page blocks, each faulted in at once as the pile grows.
constexpr size_t kChunkBytes = 112 * 1024;
constexpr size_t kHugeAfterBytes = 1 << 20;
// Manifolds and pair algorithms a world makes room for per moving body as bodies are added
// (a pile of boxes peaks at about 5 of each per box), so the steps that build a pile touch no
// fresh memory.
constexpr size_t kPairsPerMovingBody = 6;

size_t blocksPerChunk(size_t blockSize) { return std::max<size_t>(1, kChunkBytes / blockSize); }

}  // namespace

WorldMemory::WorldMemory(size_t algorithmBytes)
    : manifolds(sizeof(btPersistentManifold), 16, blocksPerChunk(sizeof(btPersistentManifold)), kHugeAfterBytes),
      algorithms(algorithmBytes, 64, blocksPerChunk(algorithmBytes), kHugeAfterBytes) {}

WorldMemory::~WorldMemory() {
    // Before the broadphase goes: clearing its trees never reads the proxies their leaves name.
    for (btBroadphaseProxy* p : proxies) btAlignedFree(p);
}

Dispatcher::Dispatcher(btDefaultCollisionConfiguration* config, core::BlockArena& manifolds,
                       core::BlockArena& algorithms)
    : btCollisionDispatcher(config), mManifolds(manifolds), mAlgorithms(algorithms) {}

Dispatcher::~Dispatcher() {
    for (void* p : mOversized) btAlignedFree(p);
}

btPersistentManifold* Dispatcher::getNewManifold(const btCollisionObject* a, const btCollisionObject* b) {
    // As Bullet's dispatcher does, with the block from the arena.
    const btScalar breaking = (m_dispatcherFlags & CD_USE_RELATIVE_CONTACT_BREAKING_THRESHOLD)
                                  ? btMin(a->getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold),
                                          b->getCollisionShape()->getContactBreakingThreshold(gContactBreakingThreshold))
                                  : gContactBreakingThreshold;
    const btScalar processing = btMin(a->getContactProcessingThreshold(), b->getContactProcessingThreshold());
    auto* manifold = new (mManifolds.allocate()) btPersistentManifold(a, b, 0, breaking, processing);
    manifold->m_index1a = m_manifoldsPtr.size();
    m_manifoldsPtr.push_back(manifold);
    return manifold;
}

void Dispatcher::releaseManifold(btPersistentManifold* manifold) {
    if (mTearingDown) {
        if (gContactDestroyedCallback) manifold->clearManifold();
        return;
    }
    clearManifold(manifold);
    const int at = manifold->m_index1a;
    btAssert(at < m_manifoldsPtr.size());
    m_manifoldsPtr.swap(at, m_manifoldsPtr.size() - 1);
    m_manifoldsPtr[at]->m_index1a = at;
    m_manifoldsPtr.pop_back();
    manifold->~btPersistentManifold();
    mManifolds.release(manifold);
}

void* Dispatcher::allocateCollisionAlgorithm(int size) {
    if (size_t(size) <= mAlgorithms.blockSize()) return mAlgorithms.allocate();
    void* p = btAlignedAlloc(size_t(size), 16);
    mOversized.push_back(p);
    return p;
}

void Dispatcher::freeCollisionAlgorithm(void* ptr) {
    if (!mOversized.empty()) {
        auto it = std::find(mOversized.begin(), mOversized.end(), ptr);
        if (it != mOversized.end()) {
            *it = mOversized.back();
            mOversized.pop_back();
            btAlignedFree(ptr);
            return;
        }
    }
    if (!mTearingDown) mAlgorithms.release(ptr);
}

void Dispatcher::reserveFor(size_t movingBodies) {
    mManifolds.reserve(kPairsPerMovingBody * movingBodies);
    mAlgorithms.reserve(kPairsPerMovingBody * movingBodies);
}

void Dispatcher::endTeardown() {
    // Manifolds no pair released (a released one has no points left to clear).
    if (gContactDestroyedCallback) {
        for (int i = 0; i < m_manifoldsPtr.size(); ++i) m_manifoldsPtr[i]->clearManifold();
    }
    m_manifoldsPtr.resize(0);
    mTearingDown = false;
}

bool usesEdgeAngles(const Shape& shape) {
    return shape.src.kind == ShapeKind::Mesh || shape.src.kind == ShapeKind::HeightField;
}

void clampVelocity(btRigidBody& rb) {
    const btVector3 v = rb.getLinearVelocity();
    if (v.length2() > kMaxLinearVelocity * kMaxLinearVelocity) {
        rb.setLinearVelocity(v * (kMaxLinearVelocity / v.length()));
    }
    const btVector3 w = rb.getAngularVelocity();
    if (w.length2() > kMaxAngularVelocity * kMaxAngularVelocity) {
        rb.setAngularVelocity(w * (kMaxAngularVelocity / w.length()));
    }
}

// Shorter-arc slerp, a linear blend when the two are almost equal; normalised.
btQuaternion slerpShorter(const btQuaternion& from, btQuaternion to, float t) {
    float d = from.dot(to);
    if (d < 0.0f) {
        to = -to;
        d = -d;
    }
    float a = 1.0f - t, b = t;
    // At t = 0 the arc's weights are exactly these too (1 and t), so the angle is not needed.
    if (t != 0.0f && 1.0f - d > 0.0001f) {
        const float theta = std::acos(std::min(d, 1.0f));
        const float s = std::sin(theta);
        a = std::sin((1.0f - t) * theta) / s;
        b = std::sin(t * theta) / s;
    }
    btQuaternion q = from * a + to * b;
    return q.normalized();
}

int layerGroup(uint8_t layer) { return layer < 4 ? 1 << layer : 0; }
int layerMask(uint8_t layer) { return layer < 4 ? kLayerMasks[layer] : 0; }

Module& module() {
    static Module state;
    return state;
}

World* world() { return module().world.get(); }

namespace {

// The script call the current C calls serve (cphysSetCallName); null outside one.
const char* gCallName = nullptr;

}  // namespace

void logError(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Lines start with the C function's name; a script reads the call it made in its place.
    const char* rest = line;
    if (gCallName && std::strncmp(line, "cphys", 5) == 0) {
        const size_t name = std::strcspn(line, ": ");
        if (line[name] == ':') rest = line + name;
    }
    pkgLogf(3, "[physics] %s%s", rest == line ? "" : gCallName, rest);
}

SleepWindow* sleepWindowOf(const btRigidBody& rb) {
    Body* b = static_cast<Body*>(rb.getUserPointer());
    return b ? &b->sleep : nullptr;
}

World::World(uint32_t bodyLimit, core::Reaper& reaper)
    : parts{reaper, std::make_unique<WorldMemory>(size_t(config.getCollisionAlgorithmPool()->getElementSize()))},
      maxBodies(bodyLimit),
      bodies(0, bodyLimit) {
    world.setGravity(module().gravity);
    contactPairs.broadphase = &memory.broadphase;
    useContactPairs(dispatcher, contactPairs);
    useSolverOrder(world);
    // Bullet's islands are joined by broadphase pairs, and the broadphase drops a pair whose bounds
    // part only when its round of a tenth of all the world's pairs comes by: two bodies stayed one
    // island (their iterations and sleep shared) for as long as bodies elsewhere decided. Every
    // pair is checked on each step some body's bounds move.
    memory.broadphase.m_cupdates = 100;
    memory.solver.setSeed(module().solverSeed);
    memory.solver.setKind(module().solverKind);
    sleepRule.keepsHeld = module().solverKind == SolverKind::SoftStep;
    world.wakeWhatLeansOnMovers(module().solverKind == SolverKind::SoftStep ? sleepRule.windowOf : nullptr);
    contactPairs.reachAhead = module().solverKind == SolverKind::SoftStep;
    contactPairs.capsuleChords = module().solverKind == SolverKind::SoftStep;
    useSleepRule(world, sleepRule);
    gCalculateCombinedFrictionCallback = combinedFriction;
    gContactStartedCallback = contactStarted;
    gContactEndedCallback = contactEnded;
    gContactAddedCallback = adjustEdgeContact;
}

World::~World() {
    // Removing bodies releases their manifolds; those are not contacts to report.
    gContactStartedCallback = nullptr;
    gContactEndedCallback = nullptr;
    gContactAddedCallback = nullptr;
    // The world is going: every pair releases its algorithm in one pass and the pair list is
    // emptied at once (nothing looks a pair up again), so no body removal below searches pairs;
    // taking the first entry of the world's lists each time finds it at once.
    btOverlappingPairCache* cache = memory.broadphase.getOverlappingPairCache();
    btBroadphasePairArray& pairs = cache->getOverlappingPairArray();
    dispatcher.beginTeardown();
    for (int i = 0; i < pairs.size(); ++i) cache->cleanOverlappingPair(pairs[i], &dispatcher);
    pairs.resize(0);
    dispatcher.endTeardown();
    // The proxies, the broadphase trees and the solver go with the world's memory to the reaper,
    // so no body removal takes a leaf out of a tree one by one.
    // Without room for the list, the removals below take every proxy out of its tree as usual.
    btCollisionObjectArray& objects = world.getCollisionObjectArray();
    bool handOver = true;
    try {
        memory.proxies.reserve(size_t(objects.size()));
    } catch (const std::bad_alloc&) {
        handOver = false;
    }
    for (int i = 0; handOver && i < objects.size(); ++i) {
        if (btBroadphaseProxy* p = objects[i]->getBroadphaseHandle()) memory.proxies.push_back(p);
        objects[i]->setBroadphaseHandle(nullptr);
    }
    const btAlignedObjectArray<btRigidBody*>& moving = world.getNonStaticRigidBodies();
    while (moving.size() > 0) world.removeRigidBody(moving[0]);
    btCollisionObjectArray& rest = world.getCollisionObjectArray();
    while (rest.size() > 0) world.removeCollisionObject(rest[0]);
}

void setSolverSeed(unsigned seed) {
    Module& m = module();
    m.solverSeed = seed;
    if (m.world) m.world->memory.solver.setSeed(seed);
}

void setSolverKind(SolverKind kind) { module().solverKind = kind; }

World& ensureWorld() {
    Module& m = module();
    if (!m.world) m.world = std::make_unique<World>(m.maxBodies, m.reaper);
    return *m.world;
}

Body* findBody(uint32_t handle) {
    World* w = world();
    if (!w) return nullptr;
    std::unique_ptr<Body>* b = w->bodies.get(handle);
    return b ? b->get() : nullptr;
}

void putBodyRecord(World& w, uint32_t entity, const BodyRecord& record) {
    BodyRecord& r = w.records[entity];
    const uint32_t listIndex = r.listIndex;
    r = record;
    r.entity = entity;
    r.listIndex = listIndex;
    if (r.interpolated && r.listIndex == kNoIndex) {
        r.listIndex = static_cast<uint32_t>(w.interpolated.size());
        w.interpolated.push_back(&r);
    } else if (!r.interpolated) {
        listRemove(w, r);
    }
}

void eraseBodyRecord(World& w, std::unordered_map<uint32_t, BodyRecord>::iterator it) {
    listRemove(w, it->second);
    w.records.erase(it);
}

void boundsOf(const btCollisionObject& o, btVector3& lo, btVector3& hi) {
    o.getCollisionShape()->getAabb(o.getWorldTransform(), lo, hi);
}

void wakeWithin(World& w, const btVector3& lo, const btVector3& hi) {
    const btVector3 slop(kWakeSlop, kWakeSlop, kWakeSlop);
    WakeCallback wake;
    w.world.getBroadphase()->aabbTest(lo - slop, hi + slop, wake);
    markChanged(w, lo, hi);
}

void markChanged(World& w, const btVector3& lo, const btVector3& hi) {
    const btVector3 slop(kWakeSlop, kWakeSlop, kWakeSlop);
    if (w.changed.size() == World::kChangedBounds) {
        for (size_t i = 1; i < w.changed.size(); ++i) {
            w.changed[0].first.setMin(w.changed[i].first);
            w.changed[0].second.setMax(w.changed[i].second);
        }
        w.changed.resize(1);
    }
    w.changed.emplace_back(lo - slop, hi + slop);
}

void wakeAllDynamic(World& w) {
    btAlignedObjectArray<btRigidBody*>& moving = w.world.getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); ++i) {
        if (!moving[i]->isStaticOrKinematicObject()) moving[i]->activate(true);
    }
}

btVector3 bodyOrigin(const Body& b) {
    const btTransform& t = b.rb->getWorldTransform();
    return t.getOrigin() - t.getBasis() * b.shape->com();
}

btQuaternion bodyRotation(const Body& b) { return b.rb->getWorldTransform().getRotation(); }

void PullBuffer::push(uint32_t id, const btVector3& p, const btQuaternion& q, const btVector3& s) {
    ids.push_back(id);
    const float v[10] = {p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), q.w(), s.x(), s.y(), s.z()};
    poses.insert(poses.end(), v, v + 10);
}

}  // namespace phys

using namespace phys;

extern "C" {

void cphysInit(void) {
    guardedVoid("cphysInit", [] { ensureWorld(); });
}

int cphysHasWorld(void) { return world() ? 1 : 0; }

int cphysBodyCount(void) {
    World* w = world();
    return w ? static_cast<int>(w->records.size()) : 0;
}

void cphysSetParentLookup(cphysParentFn parentOf) { module().parentOf = parentOf; }

void cphysSetCallName(const char* name) { gCallName = name; }

void cphysSetInterpolation(int on) { module().interpolate = on != 0; }

float cphysFixedDt(void) { return kFixedDt; }

const uint32_t* cphysPulledIds(void) { return module().pull.ids.data(); }
const float* cphysPulledPoses(void) { return module().pull.poses.data(); }

int cphysEventCount(void) { return static_cast<int>(module().events.size() / 3); }
const uint32_t* cphysEventData(void) { return module().events.data(); }

void cphysStatsEnable(int on) { module().stats.enabled = on != 0; }

void cphysStatsRead(float* out) {
    Stats& s = module().stats;
    if (out) {
        out[0] = float(s.simulateUs);
        out[1] = float(s.charactersUs);
        out[2] = float(s.snapshotUs);
        out[3] = float(s.steps);
    }
    const bool enabled = s.enabled;
    s = Stats{};
    s.enabled = enabled;
}

}  // extern "C"
