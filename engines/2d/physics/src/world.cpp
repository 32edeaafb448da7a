// The world: creation and configuration, the fixed-step loop, pose read-out, contact and sensor
// events, entity removal and shutdown.
#include "internal.h"

#include <algorithm>
#include <cstdio>

namespace p2d {

// One instance is built on the first call and shared by all callers. p2dShutdown empties it but
// does not replace it, so configuration outlasts a world.
World& W() {
    static World w;
    return w;
}

void refuse(const char* what, const char* why) {
    std::printf("[vuvozi-2d] %s refused: %s\n", what, why);
    std::fflush(stdout);
}

// A handle is an index into bodies, with 0 meaning none. The pointer goes into the vector, so do
// not hold it across anything that may add a body.
Body* liveBody(int32_t body) {
    World& w = W();
    return body > 0 && size_t(body) < w.bodies.size() && w.bodies[size_t(body)].alive ? &w.bodies[size_t(body)] : nullptr;
}

Char* liveChar(int32_t ch) {
    World& w = W();
    return ch > 0 && size_t(ch) < w.chars.size() && w.chars[size_t(ch)].alive ? &w.chars[size_t(ch)] : nullptr;
}

// A missing world gives false silently; only a call made during a step prints a line.
bool worldUsable(const char* what) {
    World& w = W();
    if (!w.world) return false;
    if (w.inStep || w.world->IsLocked()) {
        refuse(what, "the world is stepping");
        return false;
    }
    return true;
}

// Gives each pass a fresh stamp, so shapes need no clearing between passes. When the counter wraps
// to 0, old stamps could match new ones, so all are reset and counting restarts at 1.
uint32_t nextMark() {
    World& w = W();
    if (++w.markCounter == 0) {
        for (Body& b : w.bodies)
            for (auto& s : b.shapes) s->mark = 0;
        w.markCounter = 1;
    }
    return w.markCounter;
}

bool ensureWorld() {
    World& w = W();
    if (w.world) return true;
    // The unit is copied here and stays fixed for this world's life, because every stored metre
    // value depends on it. A default gravity of -980 at 64 units per metre becomes -15.3125 m/s².
    w.ppm = w.pixelsPerMeter > 0 ? w.pixelsPerMeter : 1;
    w.world = std::make_unique<b2World>(b2Vec2(w.gravityX / w.ppm, w.gravityY / w.ppm));
    w.world->SetContactListener(&w.listener);
    w.world->SetContactFilter(&w.filter);
    w.accum = 0;
    w.alpha = 0;
    return true;
}

// The pointer goes into the map and dies when the entity's entry is erased.
const OneWay* oneWayOf(int32_t entity) {
    const auto& m = W().oneWay;
    if (m.empty()) return nullptr;
    auto it = m.find(entity);
    return it == m.end() ? nullptr : &it->second;
}

// The normal runs from a to b, so it is negated for b to point out of that side too. With
// direction (0,1) and minCos 0.5 on a, normal (0,1) gives 1 and holds, while (1,0) gives 0 and is
// rejected. Both sides must accept; equality passes.
bool oneWayAccepts(const ShapeRec* a, const ShapeRec* b, b2Vec2 n) {
    if (const OneWay* o = oneWayOf(a->entity))
        if (o->minCos > n.x * o->dirX + n.y * o->dirY) return false;
    if (const OneWay* o = oneWayOf(b->entity))
        if (o->minCos > -n.x * o->dirX - n.y * o->dirY) return false;
    return true;
}

// Both sides must agree. Category 1 with mask 2 meets category 2 with mask 1; change that second
// mask to 4 and the pair no longer collides.
bool Filter::ShouldCollide(b2Fixture* fa, b2Fixture* fb) {
    const ShapeRec* a = recOf(fa);
    const ShapeRec* b = recOf(fb);
    if (!a || !b) return false;
    return (a->category & b->mask) != 0 && (b->category & a->mask) != 0;
}

namespace {

/// Counts a fixture contact in or out of its logical pair; the pair's first contact in queues a
/// begin (with the hit's speed when it approaches faster than 1 m/s), its last one out an end.
void setCounted(b2Contact* c, bool on) {
    World& w = W();
    const bool was = w.counted.count(c) != 0;
    // Makes repeated calls harmless: PreSolve reports the same state step after step, and
    // EndContact may come for a contact the one-way test never let in.
    if (was == on) return;
    ShapeRec* a = recOf(c->GetFixtureA());
    ShapeRec* b = recOf(c->GetFixtureB());
    // Ordering the two pointers gives one key whichever way round the library lists the fixtures.
    const PairKey key{std::min(a, b), std::max(a, b)};
    // Events raised during a step are held apart so fixedStep can queue all begins ahead of the
    // ends. Outside a step they go straight to the queue.
    std::vector<P2dEvent>& out = w.inStep ? w.stepBegins : w.events;
    if (on) {
        w.counted.insert(c);
        PairState& p = w.pairs[key];
        // A new entry starts with touching at 0. A capsule's second and third fixtures find it at
        // 1 and 2 and stop here.
        if (p.touching++ > 0) return;
        p.a = a;
        p.b = b;
        // Decided once, at the first contact, so an end is queued exactly when a begin was, even
        // if the contactEvents flags change in between.
        p.reported = a->contactEvents || b->contactEvents;
        if (!p.reported) return;
        P2dEvent e{a->entity, b->entity, 0, 0, 0, 0, 0, 0};
        b2WorldManifold wm;
        c->GetWorldManifold(&wm);
        const b2Vec2 n = wm.normal;
        if (c->GetManifold()->pointCount > 0) {
            e.x = wm.points[0].x * w.ppm;
            e.y = wm.points[0].y * w.ppm;
            const b2Body* ba = c->GetFixtureA()->GetBody();
            const b2Body* bb = c->GetFixtureB()->GetBody();
            const b2Vec2 va = ba->GetLinearVelocityFromWorldPoint(wm.points[0]);
            const b2Vec2 vb = bb->GetLinearVelocityFromWorldPoint(wm.points[0]);
            // The normal points from A to B, so a positive value means the two are closing. A
            // moving at 3 m/s along it towards a resting B gives 3, reported as 192 units per
            // second at 64 units per metre.
            const float approach = b2Dot(va - vb, n);
            if (approach > 1.0f) e.speed = approach * w.ppm;
        }
        e.nx = n.x;
        e.ny = n.y;
        out.push_back(e);
        return;
    }
    // The library reuses contact memory, so an address left here would make a later contact look
    // already counted.
    w.counted.erase(c);
    auto it = w.pairs.find(key);
    if (it == w.pairs.end()) return;
    if (--it->second.touching > 0) return;
    if (it->second.reported) {
        std::vector<P2dEvent>& ends = w.inStep ? w.stepEnds : w.events;
        ends.push_back(P2dEvent{it->second.a->entity, it->second.b->entity, 1, 0, 0, 0, 0, 0});
    }
    w.pairs.erase(it);
}

bool isSensorContact(b2Contact* c) { return c->GetFixtureA()->IsSensor() || c->GetFixtureB()->IsSensor(); }

// With no one-way entities the manifold is not computed at all.
bool passesOneWay(b2Contact* c) {
    if (W().oneWay.empty()) return true;
    b2WorldManifold wm;
    c->GetWorldManifold(&wm);
    return oneWayAccepts(recOf(c->GetFixtureA()), recOf(c->GetFixtureB()), wm.normal);
}

}  // namespace

// Sensor overlaps are left to sensorPass. A contact that fails the one-way test is not counted
// yet; PreSolve tests it again and may count it later.
void Listener::BeginContact(b2Contact* c) {
    if (isSensorContact(c)) return;
    setCounted(c, passesOneWay(c));
}

void Listener::EndContact(b2Contact* c) {
    if (isSensorContact(c)) return;
    setCounted(c, false);
}

// The library enables a contact again at each update, so a refusal lasts one step and must be
// repeated here. Counting follows the same verdict, so a contact that turns from refused to held
// queues its begin at that moment.
void Listener::PreSolve(b2Contact* c, const b2Manifold*) {
    if (W().oneWay.empty()) return;
    const bool pass = passesOneWay(c);
    if (!pass) c->SetEnabled(false);
    setCounted(c, pass);
}

// Must run while rec is still alive: its entity is read for the events, and afterwards no sensor
// may hold a pointer to it. Covers rec as a visitor of other sensors first, then rec as a sensor
// itself.
void shapeLeaving(ShapeRec* rec) {
    World& w = W();
    for (ShapeRec* s : w.sensors) {
        auto it = std::find(s->visitors.begin(), s->visitors.end(), rec);
        if (it == s->visitors.end()) continue;
        s->visitors.erase(it);
        w.events.push_back(P2dEvent{s->entity, rec->entity, 3, 0, 0, 0, 0, 0});
    }
    if (rec->sensor) {
        for (ShapeRec* v : rec->visitors) w.events.push_back(P2dEvent{rec->entity, v->entity, 3, 0, 0, 0, 0, 0});
        rec->visitors.clear();
        w.sensors.erase(std::remove(w.sensors.begin(), w.sensors.end(), rec), w.sensors.end());
    }
}

namespace {

// Child 0 is enough for the sensor's own fixtures, since circles and polygons have just one child.
// The other shape may have several, so its child index is passed in.
bool fixturesOverlap(const ShapeRec* s, const b2Fixture* other, int32 child) {
    const b2Transform& xo = other->GetBody()->GetTransform();
    for (int i = 0; i < s->fixtureCount; ++i) {
        const b2Fixture* f = s->fixtures[i];
        if (b2TestOverlap(f->GetShape(), 0, other->GetShape(), child, f->GetBody()->GetTransform(), xo)) return true;
    }
    return false;
}

}  // namespace

// Rebuilds the set of shapes overlapping each sensor and compares it with the set from the last
// pass: new members give kind 2 events, lost ones kind 3.
void sensorPass() {
    World& w = W();
    if (w.sensors.empty()) return;
    std::vector<P2dEvent> begins, ends;
    std::vector<ShapeRec*> now;
    for (ShapeRec* s : w.sensors) {
        now.clear();
        const b2Body* own = s->fixtures[0]->GetBody();
        // A disabled body leaves the new set empty, so all its former visitors get an end.
        if (own->IsEnabled()) {
            b2AABB box = s->fixtures[0]->GetAABB(0);
            for (int i = 1; i < s->fixtureCount; ++i) box.Combine(s->fixtures[i]->GetAABB(0));
            // Each sensor needs its own mark; with a shared one, a shape found by the first sensor
            // would be hidden from the next.
            const uint32_t mark = nextMark();
            queryProxies(box, [&](b2Fixture* f, int32 child) {
                ShapeRec* v = recOf(f);
                if (!v || v->sensor || v->mark == mark || f->GetBody() == own) return true;
                if ((s->category & v->mask) == 0 || (v->category & s->mask) == 0) return true;
                if (!fixturesOverlap(s, f, child)) return true;
                // Set only after a real overlap, so when one fixture of a shape misses, its other
                // fixtures are still tried.
                v->mark = mark;
                now.push_back(v);
                return true;
            });
        }
        for (ShapeRec* v : now)
            if (std::find(s->visitors.begin(), s->visitors.end(), v) == s->visitors.end())
                begins.push_back(P2dEvent{s->entity, v->entity, 2, 0, 0, 0, 0, 0});
        for (ShapeRec* v : s->visitors)
            if (std::find(now.begin(), now.end(), v) == now.end())
                ends.push_back(P2dEvent{s->entity, v->entity, 3, 0, 0, 0, 0, 0});
        s->visitors = now;
    }
    // Appended after the loop so that begins of all sensors come before any end.
    w.events.insert(w.events.end(), begins.begin(), begins.end());
    w.events.insert(w.events.end(), ends.begin(), ends.end());
}

namespace {

// The result lies between -pi and pi and jumps at the ends; p2dCollectPoses allows for this when
// it blends angles.
float angleOf(const b2Body* b) {
    const b2Rot& q = b->GetTransform().q;
    return std::atan2(q.s, q.c);
}

// Runs one step in a fixed order: save the old poses, step, queue contact events, scan sensors at
// the new positions, read the new poses, then move characters. Slot 0 of the tables is skipped
// since handle 0 means none.
void fixedStep() {
    World& w = W();
    for (size_t i = 1; i < w.bodies.size(); ++i) {
        Body& b = w.bodies[i];
        if (!b.alive || !b.moving) continue;
        b.prevPos = b.currPos;
        b.prevAngle = b.currAngle;
    }
    w.stepBegins.clear();
    w.stepEnds.clear();
    w.inStep = true;
    // Velocity iterations are twice subSteps but at least 8: the default 4 gives 8, and 10 gives
    // 20. Position iterations stay at 3.
    w.world->Step(kStep, std::max(8, 2 * w.subSteps), 3);
    w.inStep = false;
    w.events.insert(w.events.end(), w.stepBegins.begin(), w.stepBegins.end());
    w.events.insert(w.events.end(), w.stepEnds.begin(), w.stepEnds.end());
    sensorPass();
    for (size_t i = 1; i < w.bodies.size(); ++i) {
        Body& b = w.bodies[i];
        if (!b.alive || !b.moving) continue;
        b.currPos = b.body->GetPosition();
        b.currAngle = angleOf(b.body);
    }
    if (!w.chars.empty()) {
        // The bodies that may carry characters, found once per step.
        w.movingByEntity.clear();
        // emplace does not overwrite, so the lowest index wins when an entity has several moving
        // bodies.
        for (size_t i = 1; i < w.bodies.size(); ++i)
            if (w.bodies[i].alive && w.bodies[i].moving) w.movingByEntity.emplace(w.bodies[i].entity, int32_t(i));
        const b2Vec2 g = w.world->GetGravity();
        // Characters are kept in world units, so gravity is scaled back from metres.
        const b2Vec2 gu(g.x * w.ppm, g.y * w.ppm);
        for (size_t i = 1; i < w.chars.size(); ++i)
            if (w.chars[i].alive) characterPass(w.chars[i], int32_t(i), gu);
    }
}

}  // namespace

}  // namespace p2d

using namespace p2d;

bool p2dHasSupport(void) { return true; }
bool p2dHasWorld(void) { return W().world != nullptr; }

// Each setting is checked on its own, so a bad gravity does not stop the others from being taken.
void p2dConfigure(float gravityX, float gravityY, float pixelsPerMeter, int32_t subSteps) {
    World& w = W();
    if (!coord(gravityX) || !coord(gravityY)) {
        refuse("physicsConfigure", "gravity is not finite");
    } else {
        w.gravityX = gravityX;
        w.gravityY = gravityY;
        // Uses the live world's unit, not the configured one, which may already differ.
        if (w.world && !w.world->IsLocked()) w.world->SetGravity(b2Vec2(gravityX / w.ppm, gravityY / w.ppm));
    }
    // Takes effect only when ensureWorld next creates a world.
    if (pixelsPerMeter > 0 && coord(pixelsPerMeter)) w.pixelsPerMeter = pixelsPerMeter;
    if (subSteps > 0) w.subSteps = std::min(subSteps, 64);
}

void p2dSetInterpolation(bool on) { W().interpolate = on; }

// Turns frame time into whole steps of kStep and carries the rest over. A dt of 0.04 from empty
// runs two steps and leaves about 0.0067, so alpha is about 0.4.
void p2dStep(float dt) {
    World& w = W();
    if (!w.world || w.inStep) return;
    if (std::isfinite(dt)) w.accum += dt;
    w.stepped = false;
    int steps = 0;
    while (w.accum >= kStep && steps < 4) {
        fixedStep();
        w.accum -= kStep;
        w.stepped = true;
        ++steps;
    }
    // A call that reaches the limit of four drops its remaining time, so one slow frame cannot
    // build a backlog. A dt of 0.5 runs four steps and leaves alpha at 0.
    if (steps == 4) w.accum = 0;
    // Move requests are cleared only after a call that ran a step; one made on a frame too short
    // for a step waits for the next.
    if (steps > 0)
        for (Char& c : w.chars)
            if (c.alive) c.moveActive = c.freeMoveActive = false;
    w.alpha = w.accum / kStep;
}

// Mode 0 blends between the last two steps, or with interpolation off gives poses only if the last
// p2dStep call stepped. Other modes give the current poses regardless. Returns the count to read
// through p2dPoses.
int32_t p2dCollectPoses(int32_t mode) {
    World& w = W();
    w.poses.clear();
    if (!w.world) return 0;
    const bool interp = mode == 0 && w.interpolate;
    if (mode == 0 && !interp && !w.stepped) return 0;
    const float a = w.alpha;
    for (size_t i = 1; i < w.chars.size(); ++i) {
        const Char& c = w.chars[i];
        if (!c.alive) continue;
        b2Vec2 p = c.currPos;
        if (interp) p = c.prevPos + a * (c.currPos - c.prevPos);
        w.poses.push_back(P2dPose{c.entity, 1, p.x, p.y, 0});
    }
    for (size_t i = 1; i < w.bodies.size(); ++i) {
        const Body& b = w.bodies[i];
        if (!b.alive || !b.moving) continue;
        b2Vec2 p;
        float angle;
        if (interp) {
            p = b.prevPos + a * (b.currPos - b.prevPos);
            // Takes the short way round. From 3.1 to -3.1 the raw difference is -6.2, which
            // remainder turns into about 0.083, so the body crosses pi instead of spinning back
            // through 0.
            angle = b.prevAngle + std::remainder(b.currAngle - b.prevAngle, 6.2831855f) * a;
        } else {
            // Read from the body itself rather than currPos, so a change made since the last step
            // shows up.
            p = b.body->GetPosition();
            angle = angleOf(b.body);
        }
        // Bodies are scaled from metres here; character positions above are already in world
        // units.
        w.poses.push_back(P2dPose{b.entity, 0, p.x * w.ppm, p.y * w.ppm, angle});
    }
    return int32_t(w.poses.size());
}

// The pointer lasts until the next p2dCollectPoses or p2dShutdown.
const P2dPose* p2dPoses(void) { return W().poses.data(); }
int32_t p2dEventCount(void) { return int32_t(W().events.size()); }
// Valid only until the queue next changes, since appending may move the storage.
const P2dEvent* p2dEvents(void) { return W().events.data(); }
void p2dClearEvents(void) { W().events.clear(); }
float p2dAlpha(void) { return W().alpha; }
bool p2dStepped(void) { return W().stepped; }

void p2dRemoveEntity(int32_t entity) {
    World& w = W();
    if (!w.world) return;
    // Refused during a step, because the library does not allow bodies to be destroyed while it is
    // locked.
    if (!worldUsable("destroyEntity")) return;
    for (size_t i = 1; i < w.chars.size(); ++i)
        if (w.chars[i].alive && w.chars[i].entity == entity) destroyCharacter(int32_t(i));
    for (size_t i = 1; i < w.bodies.size(); ++i)
        if (w.bodies[i].alive && w.bodies[i].entity == entity) removeBody(int32_t(i));
    // The id may be handed out again: nothing of the old entity may cling to it.
    w.oneWay.erase(entity);
    for (Char& c : w.chars) {
        if (!c.alive) continue;
        if (c.dropThrough == entity) c.dropThrough = 0;
        if (c.groundEntity == entity) c.groundEntity = 0;
    }
}

void p2dShutdown(void) {
    World& w = W();
    // Resetting the world from a callback would free it beneath the running step.
    if (w.inStep) return;
    // The library's own teardown reports no ends: drop the records first.
    w.sensors.clear();
    w.counted.clear();
    w.pairs.clear();
    w.world.reset();
    w.chars.clear();
    w.freeChars.clear();
    w.oneWay.clear();
    // Frees the shape records; the sensor and pair tables that pointed at them are already empty
    // by now.
    w.bodies.clear();
    w.freeBodies.clear();
    w.events.clear();
    w.poses.clear();
    w.stepped = false;
}
