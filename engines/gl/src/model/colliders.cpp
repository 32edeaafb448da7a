// Pick colliders, subtree bounds and the collider, physics and renderable ray casts.
#include <gl/cmesh.h>

#include <core/log.h>

#include <cmath>
#include <limits>

#include "module.h"
#include "glue_calls.h"
#include "transform_math.h"

namespace gl {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kPhysicsReach = 1000.0f;

// `direction` need not have unit length. Distances in the tests below are multiples of it.
struct Ray {
    glm::vec3 origin, direction;
};

/// The ray in the entity's space (direction not renormalised, so t is the same along both).
Ray intoEntity(const Ray& world, const gfx::EntityRecord& r) {
    // The origin is transformed as a point and the direction through the 3x3 part, so translation
    // does not affect it.
    const glm::mat4 inv = affineInverse(r.world);
    return {glm::vec3(inv * glm::vec4(world.origin, 1.0f)), glm::mat3(inv) * world.direction};
}

/// Slab test; -1 for a miss or a ray starting inside the box.
float boxTest(const glm::vec3& c, const glm::vec3& h, const Ray& ray) {
    float tmin = -kInf, tmax = kInf;
    bool any = false;
    for (int axis = 0; axis < 3; ++axis) {
        // Example: a box at 0 with half extent 1, seen from z = 5 along -Z, gives 4 and 6 on this
        // axis and the test returns 4. With a direction of length 2 it returns 2.
        const float d = ray.direction[axis];
        if (d == 0.0f) {
            // Parallel to this axis' faces: no constraint on t, but a ray outside the slab never
            // reaches the box.
            if (std::fabs(ray.origin[axis] - c[axis]) > h[axis]) return -1.0f;
            continue;
        }
        float t1 = (c[axis] + h[axis] - ray.origin[axis]) / d;
        float t2 = (c[axis] - h[axis] - ray.origin[axis]) / d;
        if (t1 > t2) std::swap(t1, t2);
        // The first axis with a nonzero direction sets the interval and later ones narrow it to
        // the overlap.
        tmin = any ? std::max(tmin, t1) : t1;
        tmax = any ? std::min(tmax, t2) : t2;
        any = true;
    }
    // An empty overlap is a miss, and a negative entry means the box surrounds the origin or lies
    // behind it. A zero direction ends here too, as tmin is still minus infinity.
    if (tmax < tmin || tmin < 0.0f) return -1.0f;
    return tmin;
}

/// Sphere test; a ray starting inside hits the far side.
float sphereTest(const glm::vec3& c, float radius, const Ray& ray) {
    const glm::vec3 oc = ray.origin - c;
    // `a` stays in the formula because a ray taken into a scaled entity's space no longer has unit
    // length.
    const float a = glm::dot(ray.direction, ray.direction);
    const float b = 2.0f * glm::dot(oc, ray.direction);
    const float k = glm::dot(oc, oc) - radius * radius;
    const float disc = b * b - 4.0f * a * k;
    if (disc < 0.0f) return -1.0f;
    const float s = std::sqrt(disc);
    // From z = 5 along -Z at a unit sphere, b = -10, k = 24 and disc = 4, so the roots are 4 and
    // 6. From the centre they are -1 and 1, and 1 is returned.
    const float t1 = (-b - s) / (2.0f * a), t2 = (s - b) / (2.0f * a);
    if (t1 > 0.0f && t2 > 0.0f) return std::min(t1, t2);
    if (t1 > 0.0f) return t1;
    if (t2 > 0.0f) return t2;
    return -1.0f;
}

/// A quick, conservative reject: the ray's line passes outside a sphere around the collider.
bool missesBound(const Ray& ray, const glm::mat4& world, const gfx::Collider& c) {
    const glm::vec3 centre = glm::vec3(world * glm::vec4(c.isSphere ? c.sphere.centre : c.box.centre, 1.0f));
    // The squared Frobenius norm of the 3x3 block bounds how far it can stretch any vector, shear included.
    const float axis2 = glm::dot(glm::vec3(world[0]), glm::vec3(world[0])) +
                        glm::dot(glm::vec3(world[1]), glm::vec3(world[1])) +
                        glm::dot(glm::vec3(world[2]), glm::vec3(world[2]));
    const float local2 = c.isSphere ? c.sphere.radius * c.sphere.radius : glm::dot(c.box.halfExtent, c.box.halfExtent);
    // The small factor and addend absorb rounding, so a grazing hit is not rejected. For an
    // unscaled box of half extent 1 the squared radius is about 3 * 3 = 9, well beyond the
    // corner's 3.
    const float radius2 = local2 * axis2 * 1.0001f + 1e-12f;
    const float dd = glm::dot(ray.direction, ray.direction);
    // A zero or NaN direction, or a bound that is not finite, cannot be judged here and is left to
    // the exact test.
    if (!(dd > 0.0f) || !std::isfinite(radius2)) return false;
    const glm::vec3 oc = centre - ray.origin;
    // Measures from the closest point of the endless line, so a collider behind the origin can
    // pass; the exact test turns it down.
    const float t = glm::dot(oc, ray.direction) / dd;
    const glm::vec3 off = oc - t * ray.direction;
    return glm::dot(off, off) > radius2;
}

uint32_t raycastInScene(const gfx::SceneStruct& scene, const Ray& ray) {
    Module& m = module();
    float best = kInf;
    uint32_t hit = 0;
    for (const auto& [entity, collider] : scene.colliders) {
        const bool active = collider.isSphere ? collider.sphere.active : collider.box.active;
        const gfx::EntityRecord* r = m.engine->entities.get(entity);
        // The cheap bound runs before intoEntity, which spares a matrix inversion for colliders
        // the ray clearly misses.
        if (!active || !r || missesBound(ray, r->world, collider)) continue;
        const Ray local = intoEntity(ray, *r);
        const float t = collider.isSphere ? sphereTest(collider.sphere.centre, collider.sphere.radius, local)
                                          : boxTest(collider.box.centre, collider.box.halfExtent, local);
        // Values from different entities can be compared because intoEntity keeps the ray
        // parameter. A ray starting exactly on a face gives 0 and does not count as a hit.
        if (t > 0.0f && t < best) {
            best = t;
            hit = entity;
        }
    }
    // Written only on a hit, so a miss leaves the previous distance in place.
    if (hit) m.lastRaycastDistance = best;
    return hit;
}

uint32_t castOverlays(const gfx::SceneStruct& s, const Ray& ray) {
    // Goes from the last overlay to the first, and the first one with a hit wins even if another
    // overlay has a nearer collider.
    for (auto it = s.overlays.rbegin(); it != s.overlays.rend(); ++it) {
        if (const gfx::SceneStruct* o = findScene(*it)) {
            if (uint32_t hit = raycastInScene(*o, ray)) return hit;
        }
    }
    return 0;
}

uint32_t castPhysics(const Ray& ray) {
    RayHit hit{};
    const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const uint32_t entity = physicsRaycast(origin, direction, kPhysicsReach, &hit);
    // The hit value is scaled by the reach: 0.25 becomes 250.
    if (entity) module().lastRaycastDistance = hit.values[6] * kPhysicsReach;
    return entity;
}

uint32_t raycastRenderables(const gfx::SceneStruct& s, const Ray& ray) {
    Module& m = module();
    float best = kInf;
    uint32_t hit = 0;
    for (uint32_t entity : s.entities) {
        auto it = m.engine->renderables.find(entity);
        const gfx::EntityRecord* r = m.engine->entities.get(entity);
        if (it == m.engine->renderables.end() || !r) continue;
        // Tests the renderable's local box, not its triangles, so a ray through a hole in the mesh
        // still hits.
        const float t = boxTest(it->second.centre, it->second.halfExtent, intoEntity(ray, *r));
        if (t > 0.0f && t < best) {
            best = t;
            hit = entity;
        }
    }
    if (hit) m.lastRaycastDistance = best;
    return hit;
}

void setCollider(const char* fn, uint32_t entity, const gfx::Collider& c) {
    if (!entityOr(fn, entity)) return;
    // Assigning replaces whatever collider the entity had in its scene, so there is one per
    // entity.
    getScene(entity)->colliders[entity] = c;
}

}  // namespace

bool cameraRay(const gfx::SceneStruct& s, float x, float y, glm::vec3& origin, glm::vec3& direction) {
    Module& m = module();
    const gfx::EntityRecord* cam = m.engine ? m.engine->entities.get(s.camera) : nullptr;
    const uint32_t* vp = s.view.viewport;
    // The size test also protects the divisions by the viewport's width and height.
    if (!cam || !s.hasScene || vp[2] == 0 || vp[3] == 0) return false;
    const float aspect = float(vp[2]) / float(vp[3]);
    // Input coordinates are scaled by the density to reach viewport pixels. The signed cast keeps
    // a viewport that starts left of or below the origin correct, as its offset is stored
    // unsigned. At density 1, x = 400 in an 800 wide viewport at 0 gives 0.
    const float ndcX = (x * m.densityX - float(int32_t(vp[0]))) * 2.0f / float(vp[2]) - 1.0f;
    // Input y grows downwards and ndc y upwards, hence the flip: y = 0 at the top gives 1.
    const float ndcY = 1.0f - (y * m.densityY - float(int32_t(vp[1]))) * 2.0f / float(vp[3]);
    // Dividing by 360 halves the angle and converts it to radians in one step, so a field of view
    // of 60 degrees gives tan 30 = 0.577.
    const float f = std::tan(cameraFovDeg(s) * float(M_PI) / 360.0f);
    const glm::vec3 d = glm::normalize(glm::vec3(f * ndcX * aspect, f * ndcY, -1.0f));
    // Not normalised again after the camera's matrix, so a scaled camera changes the unit of the
    // distances.
    direction = glm::mat3(cam->world) * d;
    origin = glm::vec3(cam->world[3]);
    return true;
}

}  // namespace gl

using namespace gl;

void setColliderBox(uint32_t entity, float cx, float cy, float cz, float sx, float sy, float sz) {
    gfx::Collider c;
    c.box.centre = {cx, cy, cz};
    // Callers pass full side lengths, which are halved here.
    c.box.halfExtent = glm::vec3(sx, sy, sz) * 0.5f;
    setCollider("setColliderBox", entity, c);
}

void setColliderSphere(uint32_t entity, float cx, float cy, float cz, float radius) {
    gfx::Collider c;
    c.isSphere = true;
    c.sphere.centre = {cx, cy, cz};
    c.sphere.radius = radius;
    setCollider("setColliderSphere", entity, c);
}

void setColliderFromMesh(uint32_t entity, uint32_t meshEntity, uint8_t mode) {
    // Only mode 0, the renderable's box, is handled; other modes return without a log line and
    // leave any collider alone.
    if (mode != 0) return;
    gfx::Engine* e = module().engine.get();
    // Without an engine the iterator is just a placeholder; the test below checks `e` first and
    // never compares it.
    auto it = e ? e->renderables.find(meshEntity) : decltype(e->renderables.end()){};
    if (!e || it == e->renderables.end()) {
        pkgLogf(3, "setColliderFromMesh: entity %u has no renderable", meshEntity);
        return;
    }
    gfx::Collider c;
    c.box.centre = it->second.centre;
    c.box.halfExtent = it->second.halfExtent;
    setCollider("setColliderFromMesh", entity, c);
}

// Overlays take precedence over the scene whatever the distance. Physics bodies and plain
// renderables are not tried.
uint32_t raycast(float ox, float oy, float oz, float dx, float dy, float dz) {
    const gfx::SceneStruct* s = module().currentScene;
    if (!s) return 0;
    const Ray ray{{ox, oy, oz}, {dx, dy, dz}};
    if (uint32_t hit = castOverlays(*s, ray)) return hit;
    return raycastInScene(*s, ray);
}

uint32_t raycastPick(float ox, float oy, float oz, float dx, float dy, float dz) {
    const Ray ray{{ox, oy, oz}, {dx, dy, dz}};
    // Physics comes first, ahead of the overlays, and needs no current scene. The stages run in
    // order and the first hit ends the search, so a nearer object in a later stage is not
    // considered.
    if (uint32_t hit = castPhysics(ray)) return hit;
    const gfx::SceneStruct* s = module().currentScene;
    if (!s) return 0;
    if (uint32_t hit = castOverlays(*s, ray)) return hit;
    if (uint32_t hit = raycastInScene(*s, ray)) return hit;
    return s->hasScene ? raycastRenderables(*s, ray) : 0;
}

uint32_t raycastView(float x, float y) {
    const gfx::SceneStruct* s = module().currentScene;
    Ray ray;
    if (!s || !cameraRay(*s, x, y, ray.origin, ray.direction)) return 0;
    // Here the overlays go before physics, unlike in raycastPick, so what is drawn on top is
    // picked first. Renderables without a collider are not tried.
    if (uint32_t hit = castOverlays(*s, ray)) return hit;
    if (uint32_t hit = castPhysics(ray)) return hit;
    return raycastInScene(*s, ray);
}

// Refers to the last cast that hit something, since misses do not reset it.
float getRaycastDistance(void) { return module().lastRaycastDistance; }

void computeBoundingBox(uint32_t entity, float* out6) {
    Module& m = module();
    constexpr float kBig = std::numeric_limits<float>::max();
    // Starts inverted, so the first box replaces both ends and an untouched pair can be recognised
    // afterwards by lo > hi.
    glm::vec3 lo(kInf), hi(-kInf);
    const gfx::EntityRecord* root = m.engine ? m.engine->entities.get(entity) : nullptr;
    if (root) {
        const glm::mat4 rootInverse = glm::inverse(root->world.get());
        // Iterative walk: each entry carries the transform from its space to the root's.
        struct Item {
            uint32_t id;
            glm::mat4 toRoot;
            bool isRoot;
        };
        std::vector<Item> stack{{entity, glm::mat4(1.0f), true}};
        while (!stack.empty()) {
            // Copied, because the pop and the pushes below would leave a reference into the stack
            // dangling.
            const Item item = stack.back();
            stack.pop_back();
            const gfx::EntityRecord* r = m.engine->entities.get(item.id);
            if (!r) continue;
            auto it = m.engine->renderables.find(item.id);
            // When skinnedNodeBounds returns true, the renderable's static box is left out.
            if (it != m.engine->renderables.end() && !skinnedNodeBounds(item.id, rootInverse, lo, hi)) {
                glm::vec3 c = it->second.centre, h = it->second.halfExtent;
                if (!item.isRoot) {
                    c = glm::vec3(item.toRoot * glm::vec4(c, 1.0f));
                    const glm::mat3 a(item.toRoot);
                    glm::mat3 absA;
                    for (int i = 0; i < 3; ++i) absA[i] = glm::abs(a[i]);
                    // Absolute columns turn the rotated box into the axis-aligned one that
                    // encloses it, as the shadow report does.
                    h = absA * h;
                }
                lo = glm::min(lo, c - h);
                hi = glm::max(hi, c + h);
            }
            // Children are pushed in reverse so that the first one is popped first.
            for (auto child = r->children.rbegin(); child != r->children.rend(); ++child) {
                const gfx::EntityRecord* cr = m.engine->entities.get(*child);
                // The root's own local matrix never enters the product, so the result is in the
                // root's space: a child moved by 3 under a root moved by 10 shows up at 3.
                if (cr) stack.push_back({*child, item.isRoot ? cr->local.get() : item.toRoot * cr->local.get(), false});
            }
        }
    } else {
        pkgLogf(3, "computeBoundingBox: entity %u does not exist", entity);
    }
    // Nothing was added, because the entity is unknown or its subtree has no renderables. The
    // output is still an inverted box, but with finite limits instead of infinities.
    if (lo.x > hi.x) {
        lo = glm::vec3(kBig);
        hi = glm::vec3(-kBig);
    }
    for (int i = 0; i < 3; ++i) {
        // The minimum corner fills slots 0 to 2 and the maximum corner 3 to 5; out6 must have room
        // for six floats.
        out6[i] = lo[i];
        out6[3 + i] = hi[i];
    }
}
