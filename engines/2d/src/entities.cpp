// Entities, scenes, the hierarchy with its cached world matrices, scene membership and the camera.
// Every walk is iterative and visits only the part of the world it concerns: each entity keeps
// its live children in ascending handle order and counts the scenes that hold it.
#include "engine.h"

#include <core/log.h>

#include <algorithm>
#include <cmath>

#include "neighbours.h"

namespace c2d {

// Keeps the world's structure: entities in a table with a free list, scenes in a map, parent
// links, and camera conversions. Setters only bump a version number; world matrices are recomputed
// on demand from the root down, when an entity's own version or its parent's has moved. Scene
// membership follows the hierarchy, so adding, removing or re-parenting an entity carries its
// whole subtree. The walks share the engine's scratch lists, so one walk must be finished with a
// list before another uses it. Calls on dead handles are ignored or give neutral values.
Mat23 Mat23::inverse() const {
    const float det = a * d - c * b;
    // Only an exact zero counts as singular; the all-zero result keeps infinities out of the
    // callers' sums.
    if (det == 0.0f) return Mat23{0, 0, 0, 0, 0, 0};
    Mat23 r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    // The translation is carried back through the inverted linear part. With a 2, d 4, tx 6 and ty
    // 8 the inverse has a 0.5, d 0.25, tx -3 and ty -2.
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    return r;
}

void Mat23::boundsOf(float x0, float x1, float y0, float y1, float* box) const {
    const float cx[4] = {x0, x1, x1, x0}, cy[4] = {y0, y0, y1, y1};
    // Starting from an inverted infinite box lets the first corner set all four sides. All four
    // corners are needed because rotation can make any of them the extreme one.
    box[0] = box[2] = INFINITY;
    box[1] = box[3] = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        float px, py;
        apply(cx[i], cy[i], px, py);
        box[0] = std::min(box[0], px);
        box[1] = std::max(box[1], px);
        box[2] = std::min(box[2], py);
        box[3] = std::max(box[3], py);
    }
}

// The pointer stays valid while other scenes are created or erased, because std::map does not move
// its nodes.
Scene2D* liveScene(int32_t s) {
    auto& scenes = engine().scenes;
    const auto it = scenes.find(s);
    return it == scenes.end() ? nullptr : &it->second;
}

namespace {

/// Adds child to the parent's list, keeping it ascending.
void attachChild(int32_t parent, int32_t child) {
    std::vector<int32_t>& list = engine().entities[size_t(parent)].children;
    list.insert(std::lower_bound(list.begin(), list.end(), child), child);
}

void detachChild(int32_t parent, int32_t child) {
    // A root has parent 0, which is never live, so callers can detach without checking for a
    // parent first.
    if (!liveEntity(parent)) return;
    std::vector<int32_t>& list = engine().entities[size_t(parent)].children;
    auto it = std::lower_bound(list.begin(), list.end(), child);
    if (it != list.end() && *it == child) list.erase(it);
}

Mat23 localMatrix(const Entity2D& e) {
    // Scale applies first, then rotation, then translation. A rotation of 90 degrees with scaleX 2
    // sends the local x axis to (0, 2).
    const float c = std::cos(e.rotation), s = std::sin(e.rotation);
    return Mat23{c * e.scaleX, s * e.scaleX, -s * e.scaleY, c * e.scaleY, e.x, e.y};
}

// The product applies l first and p second, so a parent's matrix goes on the left.
Mat23 multiply(const Mat23& p, const Mat23& l) {
    return Mat23{p.a * l.a + p.c * l.b, p.b * l.a + p.d * l.b, p.a * l.c + p.c * l.d,
                 p.b * l.c + p.d * l.d, p.a * l.tx + p.c * l.ty + p.tx, p.b * l.tx + p.d * l.ty + p.ty};
}

/// Recomputes e's matrix against its parent's (already up to date) when either changed.
void refreshWorld(Entity2D& e) {
    const Entity2D* parent = liveEntity(e.parent);
    static const Mat23 kIdentity;
    const Mat23& p = parent ? parent->world : kIdentity;
    const int32_t pv = parent ? parent->worldVersion : 0;
    // A new entity has localVersion 1 and seenLocalVersion 0, so its first refresh always
    // computes. A root compares against parent version 0.
    if (e.seenLocalVersion == e.localVersion && e.seenParentVersion == pv) return;
    e.world = multiply(p, localMatrix(e));
    e.seenLocalVersion = e.localVersion;
    e.seenParentVersion = pv;
    // Children compare this number with the one they last saw, so a change spreads downwards as
    // each child is refreshed, without visiting the subtree now.
    ++e.worldVersion;
}

void resetEntity(Entity2D& e) {
    // Keep the children list's storage; everything else returns to its default.
    std::vector<int32_t> children = std::move(e.children);
    children.clear();
    // The default record is not alive, so this assignment is also what makes the handle dead.
    e = Entity2D{};
    e.children = std::move(children);
}

/// Removes the handles whose entities died from every live scene.
void eraseDeadMembers() {
    Engine& g = engine();
    for (auto& [handle, s] : g.scenes) std::erase_if(s.members, [&](int32_t h) { return !liveEntity(h); });
}

}  // namespace

// The reference points into the entity table: creating an entity may move it, and a later refresh
// may change it, so callers that keep the matrix copy it.
const Mat23& entityWorldMatrix(int32_t e) {
    static const Mat23 kIdentity;
    Engine& g = engine();
    if (!liveEntity(e)) return kIdentity;
    // Walk up to the root, then bring each matrix up to date on the way down.
    std::vector<int32_t>& chain = g.walk;
    chain.clear();
    for (int32_t h = e; liveEntity(h); h = g.entities[size_t(h)].parent) chain.push_back(h);
    // Parents must be refreshed before children, since refreshWorld reads the parent's stored
    // matrix and version without checking that they are current.
    for (size_t i = chain.size(); i-- > 0;) refreshWorld(g.entities[size_t(chain[i])]);
    return g.entities[size_t(e)].world;
}

void resolveChain(int32_t e, uint32_t stamp) {
    Engine& g = engine();
    Entity2D* self = liveEntity(e);
    if (self && self->parent == 0) {
        // A root, the common case: no walk.
        refreshWorld(*self);
        self->chainVisible = self->visible;
        self->chainGroupRoot = self->sortGroup ? e : 0;
        self->chainMark = stamp;
        return;
    }
    std::vector<int32_t>& chain = g.walk;
    chain.clear();
    // Stops at the first ancestor already resolved under this stamp, whose stored results serve as
    // the starting point. Visibility or grouping changed after that is not noticed until a new
    // stamp is used.
    for (int32_t h = e; liveEntity(h) && g.entities[size_t(h)].chainMark != stamp; h = g.entities[size_t(h)].parent)
        chain.push_back(h);
    for (size_t i = chain.size(); i-- > 0;) {
        Entity2D& node = g.entities[size_t(chain[i])];
        const Entity2D* parent = liveEntity(node.parent);
        refreshWorld(node);
        node.chainVisible = node.visible && (!parent || parent->chainVisible);
        const int32_t above = parent ? parent->chainGroupRoot : 0;
        // The highest flagged ancestor wins, so a group nested in another group reports the outer
        // one; a node names itself only when nothing above it is a group.
        node.chainGroupRoot = above ? above : (node.sortGroup ? chain[i] : 0);
        node.chainMark = stamp;
    }
}

namespace {

/// The live subtree of root in pre-order, children visited in ascending (or descending) handles.
void preorder(int32_t root, std::vector<int32_t>& out, bool ascending) {
    Engine& g = engine();
    std::vector<int32_t>& stack = g.walk;
    // Uses the shared walk list as its stack, so out has to be a different list.
    stack.assign(1, root);
    while (!stack.empty()) {
        const int32_t h = stack.back();
        stack.pop_back();
        out.push_back(h);
        const std::vector<int32_t>& kids = g.entities[size_t(h)].children;
        // The last entry is popped first, so ascending order pushes the children reversed:
        // children 3 and 5 leave the stack as 3, then 5.
        if (ascending) stack.insert(stack.end(), kids.rbegin(), kids.rend());
        else stack.insert(stack.end(), kids.begin(), kids.end());
    }
}

}  // namespace

void collectSubtree(int32_t root, std::vector<int32_t>& out) {
    out.clear();
    // A dead handle is still passed on by itself, which lets sceneErase remove it from the
    // members.
    if (liveEntity(root)) preorder(root, out, true);
    else out.push_back(root);
}

void sceneInsert(Scene2D& scene, const std::vector<int32_t>& handles) {
    Engine& g = engine();
    const uint32_t stamp = g.stamp();
    // Entities in no scene cannot be members: only when one of them is in a scene are the
    // members marked, so adding fresh entities one by one stays linear.
    bool inSomeScene = false;
    for (int32_t h : handles)
        if (const Entity2D* e = liveEntity(h)) inSomeScene = inSomeScene || e->sceneCount > 0;
    if (inSomeScene)
        for (int32_t h : scene.members)
            if (Entity2D* e = liveEntity(h)) e->mark = stamp;
    for (int32_t h : handles) {
        Entity2D* e = liveEntity(h);
        // Marking each handle as it is added also filters duplicates within the list, so
        // sceneCount rises once per scene.
        if (!e || e->mark == stamp) continue;
        e->mark = stamp;
        ++e->sceneCount;
        scene.members.push_back(h);
    }
}

void sceneErase(Scene2D& scene, const std::vector<int32_t>& handles) {
    Engine& g = engine();
    const uint32_t stamp = g.stamp();
    bool dead = false;
    for (int32_t h : handles) {
        if (Entity2D* e = liveEntity(h)) e->mark = stamp;
        else dead = true;
    }
    // One pass over the members handles the whole list, since live handles are recognised by their
    // mark. Only dead handles, which have no record to mark, need the linear search.
    std::erase_if(scene.members, [&](int32_t h) {
        Entity2D* e = liveEntity(h);
        if (e && e->mark == stamp) {
            --e->sceneCount;
            return true;
        }
        return !e && dead && std::find(handles.begin(), handles.end(), h) != handles.end();
    });
}

bool visibleChain(int32_t e) {
    Engine& g = engine();
    for (int32_t h = e; liveEntity(h); h = g.entities[size_t(h)].parent)
        if (!g.entities[size_t(h)].visible) return false;
    // A dead handle has no chain to hide it and counts as visible.
    return true;
}

int32_t groupRoot(int32_t e) {
    Engine& g = engine();
    int32_t root = 0;
    // The walk goes on to the root and overwrites earlier finds, so the last one kept is the
    // highest.
    for (int32_t h = e; liveEntity(h); h = g.entities[size_t(h)].parent)
        if (g.entities[size_t(h)].sortGroup) root = h;
    return root;
}

// Clearing the pointers after the destroy calls makes a second call on the same entity find
// nothing left to free.
void freePayloads(int32_t handle, Entity2D& e) {
    e.tilemap.reset();
    pathDestroy(e.path);
    textDestroy(e.text);
    particlesDestroy(handle, e.particles);
    meshDestroy(e.mesh);
    e.path = nullptr;
    e.text = nullptr;
    e.particles = nullptr;
    e.mesh = nullptr;
    e.clips.clear();
}

}  // namespace c2d

using namespace c2d;

namespace {

/// Destroys the subtree of root: deepest first, children in ascending handle order, so the
/// free list hands the root out first.
void destroySubtree(int32_t root) {
    Engine& g = engine();
    if (!liveEntity(root)) return;
    // Only the root needs detaching, because every other parent in the subtree is destroyed along
    // with it.
    detachChild(g.entities[size_t(root)].parent, root);
    // Pre-order with children in descending order, reversed, is the post-order with ascending children.
    std::vector<int32_t>& order = g.subtree;
    order.clear();
    preorder(root, order, false);
    bool inScene = false;
    // For root 1 with children 2 and 3 the list is 1, 3, 2, so the entities die as 2, 3, 1 and the
    // next created entity gets handle 1.
    for (size_t i = order.size(); i-- > 0;) {
        const int32_t h = order[i];
        Entity2D& e = g.entities[size_t(h)];
        // Read before resetEntity clears the count. It spares the sweep over all scenes when
        // nothing destroyed was a member.
        inScene = inScene || e.sceneCount > 0;
        c2d_physicsRemoveBodiesForEntity(h);
        freePayloads(h, e);
        resetEntity(e);
        g.freeEntities.push_back(h);
    }
    if (inScene) eraseDeadMembers();
}

void bumpLocal(Entity2D& e) { ++e.localVersion; }

/// Whether p is e or below e. The walk up from p and the walk down e's subtree advance in turn
/// and the first to end decides, so the cost is that of the shorter one: a deep chain re-parented
/// one new leaf at a time stays linear.
bool descendsFrom(int32_t p, int32_t e) {
    Engine& g = engine();
    std::vector<int32_t>& stack = g.walk;
    stack.assign(1, e);
    int32_t up = p;
    while (true) {
        if (!liveEntity(up)) return false;
        // For a new leaf the downward walk holds only the leaf itself, so the second round finds
        // the stack empty and answers false, however deep p lies.
        if (up == e) return true;
        up = g.entities[size_t(up)].parent;
        if (stack.empty()) return false;
        const int32_t h = stack.back();
        stack.pop_back();
        if (h == p) return true;
        for (int32_t child : g.entities[size_t(h)].children) stack.push_back(child);
    }
}

void writePair(float* out, float a, float b) {
    if (!out) return;
    out[0] = a;
    out[1] = b;
}

}  // namespace

extern "C" {

int32_t c2dCreateScene(void) {
    Engine& g = engine();
    // Handles only count up, so the last one has to stop here before the increment overflows.
    if (g.lastScene == INT32_MAX) {
        static bool warned = false;
        if (!warned) pkgPrintf("[vuvozi-2d] createScene: every scene handle has been used\n");
        warned = true;
        return 0;
    }
    // Each new handle is larger than all earlier ones, so the end of the map is the right hint and
    // the insertion needs no search.
    g.scenes.emplace_hint(g.scenes.end(), ++g.lastScene, Scene2D{});
    return g.lastScene;
}

void c2dDestroyScene(int32_t scene) {
    Scene2D* s = liveScene(scene);
    if (!s) return;
    Engine& g = engine();
    if (g.activeScene == scene) g.activeScene = 0;
    for (int32_t h : s->members)
        if (Entity2D* e = liveEntity(h)) --e->sceneCount;
    g.scenes.erase(scene);
}

void c2dOpenScene(int32_t scene) {
    if (liveScene(scene)) engine().activeScene = scene;
}

void c2dCloseScene(void) { engine().activeScene = 0; }

void c2dSceneSetClearColor(int32_t scene, float r, float g, float b, float a) {
    if (Scene2D* s = liveScene(scene)) {
        s->clearColor = {r, g, b, a};
        s->hasClearColor = true;
    }
}

void c2dSetYSort(int32_t scene, bool on) {
    if (Scene2D* s = liveScene(scene)) s->ySort = on;
}

void c2dAddEntityToScene(int32_t scene, int32_t entity) {
    Scene2D* s = liveScene(scene);
    if (!s || !liveEntity(entity)) return;
    // The whole subtree joins, in pre-order, and descendants that are already members are skipped
    // by sceneInsert.
    collectSubtree(entity, engine().subtree);
    sceneInsert(*s, engine().subtree);
}

void c2dRemoveEntityFromScene(int32_t scene, int32_t entity) {
    Scene2D* s = liveScene(scene);
    if (!s) return;
    collectSubtree(entity, engine().subtree);
    sceneErase(*s, engine().subtree);
}

void c2dCameraSetPosition(int32_t scene, float x, float y) {
    if (Scene2D* s = liveScene(scene)) {
        s->cameraX = x;
        s->cameraY = y;
    }
}

void c2dCameraSetZoom(int32_t scene, float zoom) {
    // NaN is stored as the smallest zoom too: it would poison every conversion.
    if (Scene2D* s = liveScene(scene)) s->zoom = zoom >= kMinZoom ? zoom : kMinZoom;
}

void c2dCameraSetRotation(int32_t scene, float degrees) {
    if (Scene2D* s = liveScene(scene)) s->cameraRotation = degrees * kDegToRad;
}

void c2dCameraScreenToWorld(int32_t scene, float* out, float sx, float sy) {
    const Scene2D* s = liveScene(scene);
    if (!s) return writePair(out, 0, 0);
    float vw, vh;
    sceneViewSize(*s, vw, vh);
    const float z = s->zoom;
    // Maps the screen to -1..1 and then to world units around the camera: x 600 in a view 800 wide
    // at zoom 2 gives 0.5, then 100 units. The y axis is flipped because screen y runs down while
    // world y runs up.
    const float nx = (sx / vw * 2 - 1) * (vw * 0.5f / z);
    const float ny = (1 - sy / vh * 2) * (0.5f * vh / z);
    const float c = std::cos(s->cameraRotation), sn = std::sin(s->cameraRotation);
    writePair(out, c * nx - sn * ny + s->cameraX, sn * nx + c * ny + s->cameraY);
}

void c2dCameraWorldToScreen(int32_t scene, float* out, float wx, float wy) {
    const Scene2D* s = liveScene(scene);
    if (!s) return writePair(out, 0, 0);
    float vw, vh;
    sceneViewSize(*s, vw, vh);
    const float z = s->zoom;
    const float dx = wx - s->cameraX, dy = wy - s->cameraY;
    const float c = std::cos(s->cameraRotation), sn = std::sin(s->cameraRotation);
    // Undoes c2dCameraScreenToWorld step by step, turning by the opposite angle first. An offset
    // of 100 units in a view 800 wide at zoom 2 gives 0.5 and lands on x 600.
    const float nx = (c * dx + sn * dy) / (vw * 0.5f / z);
    const float ny = (-sn * dx + c * dy) / (vh * 0.5f / z);
    writePair(out, (1 + nx) * 0.5f * vw, (1 - ny) * 0.5f * vh);
}

int32_t c2dCreateEntity(void) {
    Engine& g = engine();
    int32_t h;
    if (!g.freeEntities.empty()) {
        h = g.freeEntities.back();
        g.freeEntities.pop_back();
        resetEntity(g.entities[size_t(h)]);
    } else {
        // The first creation also adds the placeholder at index 0, so real handles start at 1.
        if (g.entities.empty()) g.entities.emplace_back();
        g.entities.emplace_back();
        h = int32_t(g.entities.size() - 1);
    }
    // The record is looked up only now because growing the table moves the entities; pointers held
    // across a creation are no longer valid.
    Entity2D& e = g.entities[size_t(h)];
    e.alive = true;
    // The serial is new for every creation, so it tells apart two entities that held the same
    // handle one after the other.
    e.serial = ++g.serialCounter;
    return h;
}

void c2dDestroyEntity(int32_t entity) { destroySubtree(entity); }

bool c2dEntityIsOwned(int32_t entity) {
    const Entity2D* e = liveEntity(entity);
    return e && (e->parent != 0 || e->sceneCount > 0);
}

void c2dSetPosition(int32_t entity, float x, float y) {
    if (Entity2D* e = liveEntity(entity)) {
        e->x = x;
        e->y = y;
        bumpLocal(*e);
    }
}

void c2dSetRotation(int32_t entity, float degrees) {
    if (Entity2D* e = liveEntity(entity)) {
        e->rotation = degrees * kDegToRad;
        bumpLocal(*e);
    }
}

void c2dSetScale(int32_t entity, float sx, float sy) {
    if (Entity2D* e = liveEntity(entity)) {
        e->scaleX = sx;
        e->scaleY = sy;
        bumpLocal(*e);
    }
}

void c2dGetPosition(int32_t entity, float* out) {
    const Entity2D* e = liveEntity(entity);
    writePair(out, e ? e->x : 0, e ? e->y : 0);
}

void c2dGetLocalTransform(int32_t entity, float* out) {
    if (!out) return;
    const Entity2D* e = liveEntity(entity);
    if (!e) {
        const float none[5] = {0, 0, 0, 1, 1};
        std::copy(none, none + 5, out);
        return;
    }
    // The angle is stored in radians and handed back in degrees, the unit c2dSetRotation takes.
    const float values[5] = {e->x, e->y, e->rotation / kDegToRad, e->scaleX, e->scaleY};
    std::copy(values, values + 5, out);
}

void c2dSetParent(int32_t entity, int32_t parent, bool keepWorld) {
    Engine& g = engine();
    if (!liveEntity(entity)) return;
    // Refuses itself, a dead parent or one of its own descendants without changing anything; a
    // cycle would make the walks up to the root endless.
    if (parent != 0 && (parent == entity || !liveEntity(parent) || descendsFrom(parent, entity))) return;
    if (keepWorld) {
        const Mat23 w = entityWorldMatrix(entity);
        static const Mat23 kIdentity;
        const Mat23 p = parent ? entityWorldMatrix(parent) : kIdentity;
        const Mat23 inv = p.inverse();
        const float dx = w.tx - p.tx, dy = w.ty - p.ty;
        // Only the linear parts are multiplied here; the position is worked out separately from
        // the offset between the two origins. Under a parent at x 10 with scale 2, an entity at
        // world x 16 gets local x 3.
        const Mat23 m = multiply(Mat23{inv.a, inv.b, inv.c, inv.d, 0, 0}, Mat23{w.a, w.b, w.c, w.d, 0, 0});
        Entity2D& e = g.entities[size_t(entity)];
        e.x = inv.a * dx + inv.c * dy;
        e.y = inv.b * dx + inv.d * dy;
        e.rotation = std::atan2(m.b, m.a);
        e.scaleX = std::hypot(m.a, m.b);
        e.scaleY = std::hypot(m.c, m.d);
    }
    Entity2D& e = g.entities[size_t(entity)];
    // The bump is needed even when the local values stay the same: the new parent's version may
    // happen to equal the old one's, and refreshWorld would then keep the old matrix.
    bumpLocal(e);
    if (e.parent != parent) {
        detachChild(e.parent, entity);
        e.parent = parent;
        if (parent) attachChild(parent, entity);
    }
    // Detaching to the root leaves scene membership as it was.
    if (parent == 0) return;
    collectSubtree(entity, g.subtree);
    for (auto& [handle, s] : g.scenes) {
        // The subtree takes over exactly the parent's scenes: it joins those that hold the parent
        // and leaves the others. This also runs when the parent did not change.
        if (std::find(s.members.begin(), s.members.end(), parent) != s.members.end()) sceneInsert(s, g.subtree);
        else sceneErase(s, g.subtree);
    }
}

int32_t c2dGetParent(int32_t entity) {
    const Entity2D* e = liveEntity(entity);
    return e ? e->parent : 0;
}

int32_t c2dGetChildCount(int32_t entity) {
    const Entity2D* e = liveEntity(entity);
    return e ? int32_t(e->children.size()) : 0;
}

int32_t c2dGetChild(int32_t entity, int32_t n) {
    const Entity2D* e = liveEntity(entity);
    // Children are numbered in ascending handle order, so an index may shift when a child is added
    // or removed.
    if (!e || n < 0 || size_t(n) >= e->children.size()) return 0;
    return e->children[size_t(n)];
}

void c2dGetWorldPosition(int32_t entity, float* out) {
    if (!liveEntity(entity)) return writePair(out, 0, 0);
    const Mat23& m = entityWorldMatrix(entity);
    writePair(out, m.tx, m.ty);
}

void c2dGetWorldMatrix(int32_t entity, float* out) {
    if (!out) return;
    const Mat23& m = entityWorldMatrix(entity);  // identity for a bad entity
    const float values[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
    std::copy(values, values + 6, out);
}

void c2dWorldToLocal(int32_t entity, float* out, float x, float y) {
    if (!liveEntity(entity)) return writePair(out, x, y);
    const Mat23& m = entityWorldMatrix(entity);
    // The translation is subtracted beforehand, so only the linear part is inverted. An entity
    // with a zero scale has no inverse and gives (0, 0).
    const Mat23 inv = Mat23{m.a, m.b, m.c, m.d, 0, 0}.inverse();
    const float dx = x - m.tx, dy = y - m.ty;
    writePair(out, inv.a * dx + inv.c * dy, inv.b * dx + inv.d * dy);
}

void c2dLocalToWorld(int32_t entity, float* out, float x, float y) {
    if (!liveEntity(entity)) return writePair(out, x, y);
    float ox, oy;
    entityWorldMatrix(entity).apply(x, y, ox, oy);
    writePair(out, ox, oy);
}

void c2dSetRenderPriority(int32_t entity, int32_t priority) {
    // Out-of-range priorities are clamped to 0..7 rather than refused.
    if (Entity2D* e = liveEntity(entity)) e->renderPriority = std::clamp(priority, 0, 7);
}

void c2dSetZ(int32_t entity, float z) {
    if (Entity2D* e = liveEntity(entity)) e->z = z;
}

void c2dSetSortGroup(int32_t entity, bool on) {
    if (Entity2D* e = liveEntity(entity)) e->sortGroup = on;
}

void c2dSetVisible(int32_t entity, bool visible) {
    if (Entity2D* e = liveEntity(entity)) e->visible = visible;
}

void c2dSetMaterial(int32_t entity, int32_t additive, int32_t filter, int32_t repeat) {
    if (Entity2D* e = liveEntity(entity)) {
        e->additive = additive == 1;
        // Filter values other than 1 and 2 fall back to 0.
        e->filter = filter == 1 || filter == 2 ? uint8_t(filter) : 0;
        e->repeat = repeat == 1;
    }
}

void c2dBulkSetPositions(const int32_t* entities, const float* positions, int32_t count) {
    if (!entities || !positions) return;
    for (int32_t i = 0; i < count; ++i) {
        // Dead handles are skipped but still use up their pair, so positions stay aligned with the
        // handle list. A count of zero or less does nothing.
        if (Entity2D* e = liveEntity(entities[i])) {
            e->x = positions[2 * size_t(i)];
            e->y = positions[2 * size_t(i) + 1];
            bumpLocal(*e);
        }
    }
}

}  // extern "C"
