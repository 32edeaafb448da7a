// Model scatter: a loaded model's level-0 parts drawn per ground cell by instanced renderables.
#include <gl/cscatter.h>
#include <gl/cscene.h>

#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "instance_buffers.h"
#include "module.h"
#include "glue_calls.h"
#include "world_calls.h"
#include "scatter.h"
#include "transform_math.h"

namespace gl::scatter {
namespace {

// Upper limit of instances in one renderable. A cell holding 150 placements is split into runs of
// 64, 64 and 22, and each run gets one renderable per model part.
constexpr uint32_t kChunk = 64;

// Keyed by the owning entity, so an entity has at most one scatter. The map is constructed on
// first use.
std::unordered_map<uint32_t, Scatter>& scatters() {
    static std::unordered_map<uint32_t, Scatter> s;
    return s;
}

struct Prim {
    uint32_t material;
    uint32_t indexCount;
};

// One mesh node reduced to what an instanced draw needs. The box in centre and half is in the
// node's own space, so it has to go through node before a placement is applied.
struct Part {
    std::vector<Prim> prims;
    glm::mat4 node{1.0f};  // the node's transform within the model
    glm::vec3 centre{0.0f}, half{0.0f};
};

// The renderable is erased only while it still uses this chunk's buffer; one that has since been
// given another buffer is left alone. It goes before the buffer does, so no renderable is left
// pointing at a destroyed buffer. An entity without a scatter is ignored.
void destroy(uint32_t entity) {
    auto it = scatters().find(entity);
    if (it == scatters().end()) return;
    gfx::Engine* e = module().engine.get();
    for (const Chunk& c : it->second.chunks) {
        if (e) {
            auto r = e->renderables.find(c.entity);
            if (r != e->renderables.end() && r->second.instanceBuffer == c.instanceBuffer) e->renderables.erase(r);
        }
        destroyInstanceBuffer(c.instanceBuffer);
    }
    scatters().erase(it);
}

/// The level-0 parts of the model rooted at root, in node order.
std::vector<Part> partsOf(const gfx::GlbInstance& inst, const gfx::Engine& e) {
    std::vector<Part> parts;
    const gfx::EntityRecord* root = e.entities.get(inst.root);
    if (!root || !inst.document) return parts;
    // Multiplying a node's world matrix by this inverse cancels the root's own placement, so the
    // parts come out the same wherever the loaded model stands.
    const glm::mat4 rootInverse = affineInverse(root->world);
    const auto& nodes = inst.document->nodes;
    // Nodes and entities are matched by index, so the walk ends with the shorter of the two lists.
    for (size_t i = 0; i < nodes.size() && i < inst.nodeEntities.size(); ++i) {
        const auto& n = nodes[i];
        if (n.mesh == gltf::kNone || n.skin != gltf::kNone || !levelZeroName(n.name)) continue;
        auto rit = e.renderables.find(inst.nodeEntities[i]);
        const gfx::EntityRecord* rec = e.entities.get(inst.nodeEntities[i]);
        if (rit == e.renderables.end() || !rec) continue;
        Part part;
        part.node = rootInverse * rec->world.get();
        for (const gfx::Primitive& p : rit->second.primitives) {
            const uint32_t count = p.assetIndexCount ? p.assetIndexCount : uint32_t(p.indices.size());
            if (p.type != gfx::Primitive::Type::Triangles || p.materialInstance == gfx::kNone || count == 0) continue;
            part.prims.push_back({p.materialInstance, count});
        }
        if (part.prims.empty()) continue;
        part.centre = rit->second.centre;
        part.half = rit->second.halfExtent;
        parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

const Scatter* scatterOf(uint32_t entity) {
    auto it = scatters().find(entity);
    return it == scatters().end() ? nullptr : &it->second;
}

// Only stores the value; chunks enter or leave a scene at the next update().
void setCullDistance(uint32_t entity, float distance) {
    auto it = scatters().find(entity);
    if (it != scatters().end()) it->second.cullDistance = distance;
}

// Only the last "_LOD" counts. "tree", "tree_LOD", "tree_LOD1a" and "tree_LOD00" are level 0;
// "tree_LOD2" and "tree_LOD10" are not.
bool levelZeroName(const std::string& name) {
    const size_t at = name.rfind("_LOD");
    if (at == std::string::npos || at + 4 == name.size()) return true;
    bool nonZero = false;
    for (size_t i = at + 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return true;
        nonZero |= name[i] != '0';
    }
    return !nonZero;
}

// Works on state changes only: a chunk whose culled flag already matches the new result is
// skipped, so scene membership is edited just when the camera crosses the limit.
void update(gfx::SceneStruct* scene) {
    gfx::Engine* e = module().engine.get();
    if (!scene || !e || scatters().empty() || !scene->camera) return;
    const gfx::EntityRecord* cam = e->entities.get(scene->camera);
    if (!cam) return;
    const glm::vec3 eye(cam->world[3]);
    for (auto& [owner, s] : scatters()) {
        // Written as a negation so that a NaN distance is skipped along with zero and negative
        // ones.
        if (!(s.cullDistance > 0.0f)) continue;
        for (Chunk& c : s.chunks) {
            // Measures to the near side of the bounding sphere. With radius 10 and cullDistance
            // 100 the chunk goes out once its centre is more than 112 from the eye.
            const bool out = glm::distance(eye, c.center) - c.radius > s.cullDistance + 2.0f;
            if (out == c.culled) continue;
            if (out) {
                gfx::SceneStruct* holder = getScene(c.entity);
                // There is no scene to take the chunk from. It stays unmarked, so the next update
                // tries again.
                if (holder == &module().nullScene) continue;
                c.scene = holder->id;
                removeEntityFromScene(holder->id, c.entity);
                c.culled = true;
            } else {
                // The owner's present scene comes first, so a chunk follows an owner that changed
                // scene while the chunk was culled. The remembered scene is the fallback, and
                // findScene guards against one that no longer exists.
                gfx::SceneStruct* home = getScene(owner);
                const uint32_t target = home != &module().nullScene ? home->id : c.scene;
                if (target != gfx::kNone && findScene(target)) addEntityToScene(target, c.entity);
                c.culled = false;
                c.scene = gfx::kNone;
            }
        }
    }
}

}  // namespace gl::scatter

using namespace gl;
namespace sc = gl::scatter;

// Returns the number of renderables built, or 0 if nothing was. The entity's old scatter is
// dropped before the arguments are checked, so a call with count 0 clears it and a failed call
// leaves none behind.
uint32_t createGlbScatter(uint32_t entity, uint32_t model, const float* placements, uint32_t count, float cellSize,
                          bool castShadows) {
    sc::destroy(entity);
    if (count == 0 || !placements) return 0;
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    auto inst = m.glbInstances.find(model);
    if (!e || inst == m.glbInstances.end()) {
        pkgPrintf("[scatter] entity %u is not a loaded model\n", model);
        return 0;
    }
    if (!inst->second.document) {
        pkgPrintf("[scatter] the model keeps no source data\n");
        return 0;
    }
    if (!entityOr("createGlbScatter", entity)) return 0;
    const std::vector<sc::Part> parts = sc::partsOf(inst->second, *e);
    if (parts.empty()) {
        pkgPrintf("[scatter] the model has no level-0 mesh to scatter\n");
        return 0;
    }
    const float cell = cellSize >= 1.0f ? cellSize : 1.0f;  // NaN becomes 1 too
    std::vector<glm::mat4> mats(count);
    // An ordered map makes the chunk order depend on cell indices alone, and each list keeps its
    // placements in input order.
    std::map<std::pair<int64_t, int64_t>, std::vector<uint32_t>> cells;
    for (uint32_t i = 0; i < count; ++i) {
        // Five floats per placement: x, y, z, yaw in degrees and a uniform scale. A scale that is
        // zero, negative or NaN becomes 1.
        const float* p = placements + size_t(5) * i;
        const float yaw = glm::radians(p[3]), s = p[4] > 0.0f ? p[4] : 1.0f;
        const float c = std::cos(yaw), n = std::sin(yaw);
        // Columns of a turn about Y times the scale. Yaw 90 with scale 2 sends the X axis to (0,
        // 0, -2) and the Z axis to (2, 0, 0).
        mats[i] = glm::mat4(glm::vec4(c * s, 0, -n * s, 0), glm::vec4(0, s, 0, 0), glm::vec4(n * s, 0, c * s, 0),
                            glm::vec4(p[0], p[1], p[2], 1));
        // Cell indices clamped to a range every float position fits (NaN goes to cell 0).
        auto index = [cell](float v) {
            // Floor, not truncation, keeps cells equal in width around zero: with cell 10, -0.5
            // lands in cell -1 and 0.5 in cell 0.
            const double q = std::floor(double(v) / cell);
            return q == q ? int64_t(std::clamp(q, -1e15, 1e15)) : int64_t(0);
        };
        cells[{index(p[0]), index(p[2])}].push_back(i);
    }
    sc::Scatter rec;
    rec.model = model;
    rec.cullDistance = foliageAssetFadeEnd(inst->second.document.get());
    for (const auto& [key, list] : cells) {
        for (size_t first = 0; first < list.size(); first += sc::kChunk) {
            const size_t n = std::min<size_t>(sc::kChunk, list.size() - first);
            for (const sc::Part& part : parts) {
                std::vector<glm::mat4> transforms(n);
                // Starts inside out, so the first instance replaces both corners.
                glm::vec3 lo(std::numeric_limits<float>::max()), hi = -lo;
                for (size_t k = 0; k < n; ++k) {
                    // The node transform applies first, then the placement.
                    const glm::mat4& t = transforms[k] = mats[list[first + k]] * part.node;
                    const glm::vec3 mid(t * glm::vec4(part.centre, 1.0f));
                    // Absolute axis columns times the half sizes give the axis-aligned box around
                    // the turned one. Half sizes (1, 1, 3) turned 90 degrees about Y become (3, 1,
                    // 1).
                    const glm::vec3 ext = glm::abs(glm::vec3(t[0])) * part.half.x +
                                          glm::abs(glm::vec3(t[1])) * part.half.y + glm::abs(glm::vec3(t[2])) * part.half.z;
                    lo = glm::min(lo, mid - ext);
                    hi = glm::max(hi, mid + ext);
                }
                glm::vec3 centre(0.0f), half(0.001f);
                // The corners stay inverted when no instance gave a comparable x, as with NaN
                // positions. The tiny default box at the origin is then kept.
                if (hi.x >= lo.x) {
                    centre = (lo + hi) * 0.5f;
                    half = (hi - lo) * 0.5f;
                }
                const uint32_t buffer = createInstanceBuffer(uint32_t(n));
                // No entity is made without a buffer, and a buffer without an entity is given
                // back. Either failure costs this chunk only, and the returned count is lower by
                // one.
                const uint32_t chunk = buffer ? createEntity() : 0;
                if (!chunk) {
                    destroyInstanceBuffer(buffer);
                    continue;
                }
                gl::setInstanceTransforms(buffer, transforms.data(), n, 0);
                // The instance transforms are relative to the owner, which the chunk gets as its
                // parent.
                setParent(chunk, entity, false);
                gfx::Renderable r;
                for (const sc::Prim& prim : part.prims) {
                    gfx::Primitive g;
                    g.materialInstance = prim.material;
                    g.assetIndexCount = prim.indexCount;
                    r.primitives.push_back(std::move(g));
                }
                r.centre = centre;
                r.halfExtent = half;
                r.castShadows = castShadows;
                r.receiveShadows = m.receiveShadowsGlobal;
                r.instanceBuffer = buffer;
                r.instanceCount = uint32_t(n);
                e->renderables[chunk] = std::move(r);
                // Receives only the id, so the renderable must already be in the table.
                applyLayerMask(chunk);
                // The radius is the box's half diagonal, so the sphere encloses the box: half
                // sizes (3, 4, 12) give 13.
                rec.chunks.push_back({chunk, buffer, centre, glm::length(half), false, gfx::kNone});
            }
        }
    }
    // Counted before rec is moved into the map.
    const uint32_t built = uint32_t(rec.chunks.size());
    pkgPrintf("[scatter] %u placement(s) of model %u in %zu cell(s) of %.0f m: %u renderable(s) (%zu part(s), %u per draw)%s\n",
              count, model, cells.size(), double(cell), built, parts.size(), sc::kChunk,
              rec.cullDistance > 0.0f ? "" : ", no distance cull (no fade on the kind)");
    sc::scatters()[entity] = std::move(rec);
    return built;
}

namespace gl {

void destroyGlbScatter(uint32_t entity) {
    traceNeighbour("destroyGlbScatter", entity);
    scatter::destroy(entity);
}

// Each destroy erases its map entry, so the first entry is looked up afresh on every pass instead
// of keeping an iterator that would be invalid.
void destroyAllGlbScatters() {
    traceNeighbour("destroyAllGlbScatters", 0);
    while (!scatter::scatters().empty()) scatter::destroy(scatter::scatters().begin()->first);
}

}  // namespace gl
