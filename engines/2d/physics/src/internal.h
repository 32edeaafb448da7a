#pragma once
// The physics world's state: one world, body and character tables with free lists, the one-way
// table and the event queue. Bodies and poses are kept in metres; characters in world units.
#include <physics2d/p2d.h>

#include <box2d/b2_distance.h>
#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace p2d {

constexpr float kStep = 0.016666668f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;
constexpr int kMaxSetterShapes = 16;
constexpr int kMaxQueryHits = 64;
/// Library fixtures one body may hold (a capsule is three). The library sums a body's mass over
/// all its fixtures at every addition, and fixtures of one body that overlap pair up in its broad
/// phase at every step, so both grow with the square of this count.
constexpr size_t kMaxBodyFixtures = 1024;
/// Positions and lengths beyond this many world units are refused (the library's float maths
/// stops being meaningful long before).
constexpr float kMaxCoord = 1e9f;

/// One shape as scripts see it; a capsule is two circles and a box on the body.
struct ShapeRec {
    int32_t entity = 0;
    int32_t body = 0;
    uint32_t category = 0xFFFFFFFFu;
    uint32_t mask = 0xFFFFFFFFu;
    bool sensor = false;
    bool contactEvents = false;
    bool capsule = false;
    int fixtureCount = 0;
    b2Fixture* fixtures[3] = {};
    std::vector<ShapeRec*> visitors;  // sensors: the shapes overlapping it at the last pass
    uint32_t mark = 0;
};

struct Body {
    b2Body* body = nullptr;
    int32_t entity = 0;
    bool alive = false;
    bool moving = false;
    b2Vec2 prevPos{0, 0}, currPos{0, 0};  // metres
    float prevAngle = 0, currAngle = 0;
    std::vector<std::unique_ptr<ShapeRec>> shapes;  // creation order
    bool warnedFull = false;  // a shape was refused for kMaxBodyFixtures
};

struct Plane {
    b2Vec2 normal;
    float offset;  // metres: separation(delta) = normal . delta - offset
    float push;
    int32_t entity;
};

struct Char {
    int32_t entity = 0;
    bool alive = false;
    b2Vec2 center1{0, 0}, center2{0, 0};
    float radius = 0;
    b2Vec2 position{0, 0};
    float velX = 0, velY = 0, vertVel = 0;
    float moveX = 0, moveY = 0;
    bool moveActive = false, freeMoveActive = false;
    float gravityScale = 1;
    float maxSlopeCos = 0;
    uint32_t category = 0xFFFFFFFFu, mask = 0xFFFFFFFFu;
    int32_t proxyBody = 0;
    int32_t dropThrough = 0;
    int32_t groundEntity = 0;
    b2Vec2 groundNormal{0, 1};
    int32_t groundState = 2;
    std::vector<int32_t> hitEntities;
    std::vector<b2Vec2> hitNormals;
    b2Vec2 prevPos{0, 0}, currPos{0, 0};
};

struct OneWay {
    float dirX, dirY, minCos;
};

/// Contacts are counted per pair of logical shapes, so a capsule's three fixtures touching one
/// floor give one begin and one end.
struct PairState {
    ShapeRec* a;
    ShapeRec* b;
    int32_t touching;
    bool reported;
};

struct PairKey {
    const ShapeRec* lo;
    const ShapeRec* hi;
    bool operator==(const PairKey& o) const { return lo == o.lo && hi == o.hi; }
};
struct PairHash {
    size_t operator()(const PairKey& k) const {
        return std::hash<const void*>()(k.lo) * 31u ^ std::hash<const void*>()(k.hi);
    }
};

class Listener : public b2ContactListener {
public:
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact* contact) override;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;
};

class Filter : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

struct World {
    // Configuration, kept across worlds.
    float gravityX = 0, gravityY = -980;
    int32_t subSteps = 4;
    float pixelsPerMeter = 64;
    bool interpolate = true;

    std::unique_ptr<b2World> world;
    float ppm = 64;  // the unit of the live world
    float accum = 0, alpha = 0;
    bool stepped = false;
    bool inStep = false;

    std::vector<Body> bodies;
    std::vector<int32_t> freeBodies;
    std::vector<Char> chars;
    std::vector<int32_t> freeChars;
    std::unordered_map<int32_t, OneWay> oneWay;
    std::vector<P2dEvent> events;
    std::vector<P2dEvent> stepBegins, stepEnds;
    std::vector<P2dPose> poses;
    std::unordered_map<PairKey, PairState, PairHash> pairs;
    std::unordered_set<b2Contact*> counted;
    std::vector<ShapeRec*> sensors;
    std::unordered_map<int32_t, int32_t> movingByEntity;  // lowest moving body per entity, per step
    uint32_t markCounter = 0;
    Listener listener;
    Filter filter;
};

World& W();

// ---- shared helpers
void refuse(const char* what, const char* why);
inline bool finite(float v) { return std::isfinite(v); }
inline bool coord(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoord; }
inline uint32_t bits(uint32_t v) { return v == 0 ? 0xFFFFFFFFu : v; }
inline ShapeRec* recOf(const b2Fixture* f) {
    return reinterpret_cast<ShapeRec*>(const_cast<b2Fixture*>(f)->GetUserData().pointer);
}
inline float toM(float units) { return units / W().ppm; }
inline b2Vec2 toM(b2Vec2 v) { return b2Vec2(v.x / W().ppm, v.y / W().ppm); }
Body* liveBody(int32_t body);
Char* liveChar(int32_t ch);
/// The world exists and is not inside a step; otherwise one line and false.
bool worldUsable(const char* what);
bool ensureWorld();
uint32_t nextMark();

// ---- shapes
std::vector<b2Vec2> convexHull(std::vector<b2Vec2> points);
/// Adds a character's proxy capsule (centres and radius in metres) to a body.
void addProxyCapsule(int32_t body, b2Vec2 a, b2Vec2 c, float r);
bool capsuleArgs(const char* what, float x1, float y1, float x2, float y2, float radius);
void destroyShape(Body& b, ShapeRec* rec);
/// Queues ends for a shape leaving the world (sensor visitors, both ways).
void shapeLeaving(ShapeRec* rec);
void removeBody(int32_t body);

// ---- one-way test: false when the contact must not hold for this normal (from A to B)
bool oneWayAccepts(const ShapeRec* a, const ShapeRec* b, b2Vec2 normal);
const OneWay* oneWayOf(int32_t entity);

// ---- queries
/// Calls fn(fixture, child) for every broad-phase proxy whose box overlaps aabb.
template <typename Fn>
void queryProxies(const b2AABB& aabb, Fn&& fn) {
    struct Cb {
        const b2BroadPhase* bp;
        Fn* fn;
        bool QueryCallback(int32 id) {
            auto* p = static_cast<b2FixtureProxy*>(bp->GetUserData(id));
            return (*fn)(p->fixture, p->childIndex);
        }
    };
    const b2BroadPhase& bp = W().world->GetContactManager().m_broadPhase;
    Cb cb{&bp, &fn};
    bp.Query(&cb, aabb);
}
/// Core distance between a fixture child and a convex point set (segment, point) with the closest
/// points; false when the distance is not usable (cores overlap).
struct Closest {
    float distance;  // between cores
    float radius;    // the fixture child's skin or radius
    b2Vec2 onShape, onOther;
};
Closest closestTo(const b2Fixture* f, int32 child, const b2Vec2* verts, int32 count);
bool excluded(int32_t entity, const float* exclude, int32_t count);

// ---- characters
void characterPass(Char& c, int32_t handle, b2Vec2 gravity);
void destroyCharacter(int32_t ch);
/// Moves characters standing on entity by d (world units).
void carryCharacters(int32_t entity, b2Vec2 d);

// ---- events
void sensorPass();

}  // namespace p2d
