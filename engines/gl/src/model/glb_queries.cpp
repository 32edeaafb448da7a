// Model queries and switches by root entity: entity count, bounding box, the flat structure record
// (box, clip names, node tree) a host reads, shadows and view-volume culling of all its renderables.
#include <gl/clips.h>
#include <gl/cmodel.h>
#include <gl/skins.h>

#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <limits>
#include <vector>

#include "lod.h"
#include "module.h"
#include "glue_calls.h"

namespace gl {

namespace {

// Answers questions about a loaded model and sets switches on its renderables, each call starting
// from the model's root entity. The root is looked up first; for an unknown root or without an
// engine the queries return 0 or leave their output alone, and the setters do nothing. Node
// entities are listed by node index, and entries of 0 are skipped. The structure record is
// produced by running the same writer code twice, first to measure and then to fill the host's
// buffer, so both passes must meet the same model state.
const gfx::GlbInstance* instanceOf(uint32_t root) {
    auto it = module().glbInstances.find(root);
    return it == module().glbInstances.end() || !module().engine ? nullptr : &it->second;
}

/// The box of every renderable node in the model's own space (its root's), from the asset's node
/// matrices; a model without renderables has an empty box at the origin.
void modelBox(const gfx::GlbInstance& inst, glm::vec3& lo, glm::vec3& hi) {
    // The box starts inverted, so the first corner replaces both ends. If no renderable is found,
    // lo stays above hi, which the last line turns into a zero box.
    lo = glm::vec3(std::numeric_limits<float>::max());
    hi = -lo;
    const auto& renderables = module().engine->renderables;
    const gltf::Document& doc = *inst.document;
    for (size_t n = 0; n < inst.nodeEntities.size() && n < doc.worldMatrices.size(); ++n) {
        auto r = renderables.find(inst.nodeEntities[n]);
        if (!inst.nodeEntities[n] || r == renderables.end()) continue;
        // The matrix comes from the document, not from the entity's current transform.
        const glm::mat4 m = glm::make_mat4(doc.worldMatrices[n].data());
        for (int corner = 0; corner < 8; ++corner) {
            // The bits of corner pick the signs: corner 5 (binary 101) gives (1, -1, 1). All eight
            // are needed because a rotation can make any corner the extreme one.
            const glm::vec3 sign(corner & 1 ? 1 : -1, corner & 2 ? 1 : -1, corner & 4 ? 1 : -1);
            const glm::vec3 p(m * glm::vec4(r->second.centre + sign * r->second.halfExtent, 1.0f));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
    }
    if (lo.x > hi.x) lo = hi = glm::vec3(0.0f);
}

/// Appends little-endian bytes; past the capacity they are only counted.
struct Writer {
    uint8_t* out;
    size_t capacity, length = 0;
    void bytes(const void* p, size_t n) {
        // A piece that does not fit is skipped whole. Length grows regardless, so nothing after it
        // is written either.
        if (out && length + n <= capacity) memcpy(out + length, p, n);
        length += n;
    }
    void u16(uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void f32(float f) {
        uint32_t v;
        memcpy(&v, &f, 4);
        u32(v);
    }
    void text(const std::string& s) {
        // The length prefix has 16 bits, so a text of 70000 bytes is cut to 65535.
        const uint16_t n = s.size() > 0xFFFF ? 0xFFFF : uint16_t(s.size());
        u16(n);
        bytes(s.data(), n);
    }
};

}  // namespace

}  // namespace gl

using namespace gl;

uint16_t getGlbChildCount(uint32_t root) {
    const gfx::GlbInstance* inst = instanceOf(root);
    if (!inst) return 0;
    uint32_t n = 0;
    for (uint32_t e : inst->nodeEntities) n += e != 0;
    return uint16_t(n);
}

void getGlbBoundingBox(uint32_t root, float* out) {
    const gfx::GlbInstance* inst = instanceOf(root);
    if (!inst || !out) return;
    glm::vec3 lo, hi;
    modelBox(*inst, lo, hi);
    const float box[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    memcpy(out, box, sizeof box);
}

namespace gl {
namespace {

// Record layout: six floats, clip count and names, then per node its id, renderable flag, name and
// child count. Strings carry a length prefix.
void writeStructure(const gfx::GlbInstance* inst, uint32_t root, Writer& w) {
    Module& m = module();
    gfx::Engine& e = *m.engine;
    glm::vec3 lo, hi;
    modelBox(*inst, lo, hi);
    for (float f : {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z}) w.f32(f);
    const uint32_t set = getGlbClipSet(root);
    const uint16_t clips = set ? getClipSetCount(set) : 0;
    w.u16(clips);
    for (uint16_t i = 0; i < clips; ++i) {
        // A missing name becomes an empty text, keeping one entry per counted clip.
        const char* name = clipSetClipName(set, i);
        w.text(name ? name : "");
    }
    // Depth first from the root, children in the transform hierarchy's order.
    const bool adjust = !(m.castShadowsGlobal && m.receiveShadowsGlobal);
    std::vector<uint32_t> stack{root};
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        const gfx::EntityRecord* rec = e.entities.get(id);
        auto r = e.renderables.find(id);
        const bool renderable = r != e.renderables.end();
        // Unless both global shadow switches are on, this walk also copies them onto the
        // renderables; repeating it in the second pass changes nothing more.
        if (renderable && adjust) {
            r->second.castShadows = m.castShadowsGlobal;
            r->second.receiveShadows = m.receiveShadowsGlobal;
        }
        w.u32(id);
        const uint8_t flag = renderable ? 1 : 0;
        w.bytes(&flag, 1);
        w.text(rec && rec->hasName ? rec->name : std::string());
        const size_t children = rec ? std::min<size_t>(rec->children.size(), 0xFFFF) : 0;
        w.u16(uint16_t(children));
        // Pushed last to first, so children A, B, C are popped as A, B, C. Only the children
        // counted in the record are pushed, so count and nodes agree.
        for (size_t c = children; c-- > 0;) stack.push_back(rec->children[c]);
    }
}

}  // namespace
}  // namespace gl

// Returns the size needed even when nothing is written, so a host can pass null first and allocate
// from the answer.
uint32_t getGlbStructure(uint32_t root, uint8_t* out, size_t capacity) {
    const gfx::GlbInstance* inst = instanceOf(root);
    if (!inst) return 0;
    Writer measure{nullptr, 0};
    writeStructure(inst, root, measure);
    if (out && measure.length <= capacity) {
        Writer w{out, capacity};
        writeStructure(inst, root, w);
    }
    return uint32_t(measure.length);
}

void setGlbShadows(uint32_t root, bool cast, bool receive) {
    const gfx::GlbInstance* inst = instanceOf(root);
    if (!inst) return;
    auto& renderables = module().engine->renderables;
    for (uint32_t e : inst->nodeEntities) {
        auto r = renderables.find(e);
        if (!e || r == renderables.end()) continue;
        r->second.castShadows = cast;
        r->second.receiveShadows = receive;
    }
    lodNoteCast(root, cast);
}

void setGlbCulling(uint32_t root, bool on) {
    const gfx::GlbInstance* inst = instanceOf(root);
    if (!inst) return;
    setSkinCullBounds(root, on);
    auto& renderables = module().engine->renderables;
    for (uint32_t e : inst->nodeEntities) {
        auto r = renderables.find(e);
        if (e && r != renderables.end()) r->second.culling = on;
    }
}
