// The recording backend of the GPU layer: a resource table with per-kind pool limits, validation
// of each call the way a real backend's debug layer would report it, and a record of passes,
// uploads and draws. Nothing is drawn and no pixels are kept.
#include "gpu.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace c2d::gpu {
namespace {

// Keeps one process-wide table of slots, addressed by handles with the slot index in the low 20
// bits and a generation above it, so a handle stops resolving once its resource is destroyed. Make
// calls check their input and then take a slot even on failure, marked as not valid. Later calls
// resolve their handles again and report what does not fit. A draw needs setup, beginPass,
// applyPipeline and applyBindings before it, in that order, because a new pass clears the pipeline
// and bindings. Accepted draws end up in the shared record.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

// One struct serves every kind. Samplers, shaders, pipelines and buffers keep their label in
// image.label.
struct Resource {
    Kind kind = Kind::Free;
    bool valid = false;
    uint16_t generation = 0;
    ImageDesc image;      // images
    // This is a handle and not ownership: destroying the image or shader does not destroy the view
    // or pipeline made from it.
    uint32_t target = 0;  // views: their image; pipelines: their shader
    ViewKind viewKind = ViewKind::Texture;
    BufferType bufferType = BufferType::Vertex;
    size_t bytes = 0;  // buffers
};

struct Backend {
    bool setUp = false;
    Desc desc;
    // Slot 0 exists from the start and is never handed out, so index 0 can mean no resource.
    std::vector<Resource> slots = std::vector<Resource>(1);
    std::vector<uint32_t> freeSlots;
    // Indexed by the value of Kind, so its size must follow the number of enumerators.
    std::array<int32_t, 7> live{};
    Record record;
    bool inPass = false;
    uint32_t pipeline = 0;
    Bindings bindings;
};

Backend& backend() {
    static Backend b;
    return b;
}

// Without a log hook the reports are dropped, and the calls behave the same.
void report(uint32_t level, uint32_t item, const char* message, uint32_t line) {
    if (backend().desc.log) backend().desc.log("gpu", level, item, message, line, __FILE__);
}

int32_t poolSize(Kind kind) {
    const Desc& d = backend().desc;
    switch (kind) {
        case Kind::Image: return d.imagePoolSize;
        case Kind::View: return d.viewPoolSize;
        case Kind::Buffer: return d.bufferPoolSize;
        case Kind::Sampler: return d.samplerPoolSize;
        case Kind::Shader: return d.shaderPoolSize;
        case Kind::Pipeline: return d.pipelinePoolSize;
        case Kind::Free: break;
    }
    return 0;
}

// The pointer leads into the slots vector, which allocate may grow, so it must not be kept across
// a make call.
Resource* find(uint32_t handle) {
    Backend& b = backend();
    const uint32_t index = handle & kIndexMask;
    if (handle == 0 || index == 0 || index >= b.slots.size()) return nullptr;
    Resource& r = b.slots[index];
    if (r.kind == Kind::Free || r.generation != (handle >> kIndexBits)) return nullptr;
    return &r;
}

Resource* findValid(uint32_t handle, Kind kind) {
    Resource* r = find(handle);
    return r && r->kind == kind && r->valid ? r : nullptr;
}

/// A new slot of the kind; it is valid unless the kind's pool is full (then it is recorded as failed).
uint32_t allocate(Kind kind, Resource&& resource, bool ok) {
    Backend& b = backend();
    if (!b.setUp) {
        report(1, 1, "resource made before setup", __LINE__);
        return 0;
    }
    const auto k = static_cast<size_t>(kind);
    // Only valid resources count against the pool; a failed one takes a slot but no place in the
    // pool.
    if (ok && b.live[k] >= poolSize(kind)) {
        report(1, 2, "pool exhausted", __LINE__);
        ok = false;
    }
    uint32_t index;
    if (!b.freeSlots.empty()) {
        index = b.freeSlots.back();
        b.freeSlots.pop_back();
    } else {
        index = static_cast<uint32_t>(b.slots.size());
        b.slots.emplace_back();
    }
    Resource& r = b.slots[index];
    // Runs from 1 to 4095 and then back to 1, which fits the 12 bits above the index and is never
    // 0. It is read before the assignment below overwrites the slot.
    const uint16_t generation = static_cast<uint16_t>(r.generation % 4095 + 1);
    r = std::move(resource);
    r.kind = kind;
    r.valid = ok;
    r.generation = generation;
    if (ok) ++b.live[k];
    // Counts level 0 at 4 bytes per pixel, so 256 by 128 adds 131072. destroy subtracts by the
    // same formula, and the two must stay in step.
    if (kind == Kind::Image && ok) b.record.imageBytes += uint64_t(r.image.width) * uint64_t(r.image.height) * 4;
    return (uint32_t(generation) << kIndexBits) | index;
}

}  // namespace

void setup(const Desc& desc) {
    Backend& b = backend();
    // Replaces the slots, the record and the pass state together. Generations start over as well,
    // so handles from before a setup must not be used after it.
    b = Backend{};
    b.desc = desc;
    b.setUp = true;
}

void shutdown() { backend() = Backend{}; }

bool isSetUp() { return backend().setUp; }

uint32_t makeImage(const ImageDesc& desc) {
    Resource r;
    r.image = desc;
    const bool ok = desc.width > 0 && desc.height > 0 && desc.levels >= 1 && desc.levels <= 16;
    if (!ok) report(1, 3, "image size or level count out of range", __LINE__);
    return allocate(Kind::Image, std::move(r), ok);
}

uint32_t makeView(uint32_t image, ViewKind kind, const char*) {
    Resource r;
    r.target = image;
    r.viewKind = kind;
    const bool ok = findValid(image, Kind::Image) != nullptr;
    if (!ok) report(1, 4, "view of an image that is not valid", __LINE__);
    return allocate(Kind::View, std::move(r), ok);
}

uint32_t makeSampler(const SamplerDesc& desc) {
    Resource r;
    r.image.label = desc.label;
    return allocate(Kind::Sampler, std::move(r), true);
}

uint32_t makeShader(const char* label) {
    Resource r;
    r.image.label = label;
    return allocate(Kind::Shader, std::move(r), true);
}

uint32_t makePipeline(uint32_t shader, const char* label) {
    Resource r;
    r.target = shader;
    r.image.label = label;
    const bool ok = findValid(shader, Kind::Shader) != nullptr;
    if (!ok) report(1, 5, "pipeline of a shader that is not valid", __LINE__);
    return allocate(Kind::Pipeline, std::move(r), ok);
}

uint32_t makeBuffer(BufferType type, size_t bytes, const char* label) {
    Resource r;
    r.bufferType = type;
    r.bytes = bytes;
    r.image.label = label;
    const bool ok = bytes > 0;
    if (!ok) report(1, 6, "buffer of size 0", __LINE__);
    return allocate(Kind::Buffer, std::move(r), ok);
}

void destroy(uint32_t handle) {
    Resource* r = find(handle);
    if (!r) return;
    Backend& b = backend();
    // Failed resources were never counted in allocate, so they are not taken off here.
    if (r->valid) {
        --b.live[static_cast<size_t>(r->kind)];
        if (r->kind == Kind::Image) b.record.imageBytes -= uint64_t(r->image.width) * uint64_t(r->image.height) * 4;
    }
    // The generation outlives the reset, so the slot's next resource gets a different one and the
    // old handle no longer matches.
    const uint16_t generation = r->generation;
    *r = Resource{};
    r->generation = generation;
    b.freeSlots.push_back(handle & kIndexMask);
}

bool valid(uint32_t handle) {
    const Resource* r = find(handle);
    return r && r->valid;
}

void updateBuffer(uint32_t buffer, const void* data, size_t bytes) {
    Resource* r = findValid(buffer, Kind::Buffer);
    if (!r || !data) {
        report(1, 7, "update of a buffer that is not valid", __LINE__);
        return;
    }
    if (bytes > r->bytes) {
        report(1, 8, "update larger than the buffer", __LINE__);
        return;
    }
    // Only the size is recorded; the data itself is not read.
    backend().record.uploadedBytes += bytes;
}

void updateImage(uint32_t image, const void* data, size_t bytes) {
    Resource* r = findValid(image, Kind::Image);
    if (!r || !data || r->image.usage != ImageUsage::Dynamic) {
        report(1, 9, "update of an image that is not a valid dynamic image", __LINE__);
        return;
    }
    // Adds up the whole mip chain, halving each side down to at least 1. An image of 4 by 2 with 3
    // levels allows 32 + 8 + 4 = 44 bytes.
    size_t whole = 0;
    for (int32_t l = 0, w = r->image.width, h = r->image.height; l < r->image.levels; ++l, w = std::max(1, w / 2), h = std::max(1, h / 2))
        whole += size_t(w) * size_t(h) * 4;
    if (bytes > whole) {
        report(1, 16, "update larger than the image", __LINE__);
        return;
    }
    backend().record.uploadedBytes += bytes;
}

// A pass begun inside another is reported but still starts afresh, and the draws listed so far are
// dropped from passDraws.
void beginPass(const PassDesc& pass) {
    Backend& b = backend();
    if (b.inPass) report(1, 10, "pass begun inside a pass", __LINE__);
    b.inPass = true;
    b.pipeline = 0;
    b.bindings = Bindings{};
    b.record.lastPass = pass;
    b.record.passDraws.clear();
    ++b.record.passes;
}

void applyPipeline(uint32_t pipeline) {
    Backend& b = backend();
    // A handle that is not valid also clears the previous pipeline, so the draws that follow are
    // rejected instead of using the old one.
    b.pipeline = findValid(pipeline, Kind::Pipeline) ? pipeline : 0;
    if (!b.pipeline) report(1, 11, "pipeline not valid", __LINE__);
}

void applyUniforms(int32_t slot, const void* data, size_t bytes) {
    // Checks the call only; nothing is stored and draw does not depend on it.
    if (slot != 0 || !data || bytes != 64) report(1, 12, "uniform block is slot 0 of 64 bytes", __LINE__);
}

// Stored unchecked; draw resolves the four handles when it needs them.
void applyBindings(const Bindings& bindings) { backend().bindings = bindings; }

void draw(int32_t firstIndex, int32_t indexCount, int32_t instances) {
    Backend& b = backend();
    if (!b.inPass || !b.pipeline) {
        report(1, 13, "draw outside a pass or without a pipeline", __LINE__);
        return;
    }
    const Resource* view = findValid(b.bindings.view, Kind::View);
    const Resource* ib = findValid(b.bindings.indexBuffer, Kind::Buffer);
    // Draws with bindings that are not valid are skipped, as a real backend skips them.
    if (!view || !ib || !findValid(b.bindings.vertexBuffer, Kind::Buffer) ||
        !findValid(b.bindings.sampler, Kind::Sampler) || instances < 1 || firstIndex < 0 || indexCount <= 0)
        return;
    // Indices take 4 bytes, so a buffer of 24 bytes holds 6: first 3 with count 3 fits, count 4 is
    // reported. Both values are known to be non-negative here, which makes the casts sound.
    if (size_t(firstIndex) + size_t(indexCount) > ib->bytes / 4) {
        report(1, 14, "draw past the end of the index buffer", __LINE__);
        return;
    }
    b.record.passDraws.push_back({view->target, b.bindings.sampler, firstIndex, indexCount});
    ++b.record.draws;
}

void endPass() {
    Backend& b = backend();
    if (!b.inPass) report(1, 15, "pass ended outside a pass", __LINE__);
    b.inPass = false;
}

void commit() { ++backend().record.commits; }

// An open pass stays open, but the pipeline and bindings must be applied again before its next
// draw.
void resetStateCache() {
    backend().pipeline = 0;
    backend().bindings = Bindings{};
}

// Refers to the live record, so its contents change with later calls.
const Record& record() { return backend().record; }

int32_t liveCount(Kind kind) { return backend().live[static_cast<size_t>(kind)]; }

size_t bufferSize(uint32_t buffer) {
    const Resource* r = findValid(buffer, Kind::Buffer);
    return r ? r->bytes : 0;
}

// All three outputs are written in every case.
void imageSize(uint32_t image, int32_t& width, int32_t& height, int32_t& levels) {
    const Resource* r = findValid(image, Kind::Image);
    width = r ? r->image.width : 0;
    height = r ? r->image.height : 0;
    levels = r ? r->image.levels : 0;
}

}  // namespace c2d::gpu
