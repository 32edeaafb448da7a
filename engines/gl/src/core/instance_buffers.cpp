// Instance buffers: records of what instanced draws would upload.
#include "instance_buffers.h"

#include <core/log.h>

#include <algorithm>

#include "module.h"

namespace gl {

namespace {

// A missing engine and an id without a record end alike, in one error line naming fn and a null
// result, so the setters only have to return false.
gfx::InstanceBufferRecord* bufferOr(const char* fn, uint32_t buffer) {
    gfx::Engine* e = module().engine.get();
    gfx::InstanceBufferRecord* r = e ? e->instanceBuffers.get(buffer) : nullptr;
    if (!r) pkgLogf(3, "%s: instance buffer %u does not exist", fn, buffer);
    return r;
}

/// offset + count within count instances, without overflow.
bool fits(size_t count, size_t offset, uint32_t instances) { return offset <= instances && count <= instances - offset; }

}  // namespace

uint32_t createInstanceBuffer(uint32_t count) {
    gfx::Engine* e = engineOr("createInstanceBuffer");
    if (!e) return 0;
    if (count == 0) {
        pkgLogf(3, "createInstanceBuffer: an instance buffer needs at least one instance");
        return 0;
    }
    gfx::InstanceBufferRecord r;
    r.count = count;
    // Every transform exists from the start, so setInstanceTransforms can overwrite any range that
    // fits without resizing.
    r.transforms.assign(count, glm::mat4(1.0f));
    return e->instanceBuffers.add(std::move(r));
}

bool setInstanceTransforms(uint32_t buffer, const glm::mat4* transforms, size_t count, size_t offset) {
    gfx::InstanceBufferRecord* r = bufferOr("setInstanceTransforms", buffer);
    if (!r) return false;
    // Checked before the copy, so a refused call changes nothing. With 10 instances, offset 8
    // takes a count of 2 but not 3; offset 10 passes only with count 0.
    if (!fits(count, offset, r->count)) {
        pkgLogf(3, "setInstanceTransforms: %zu instances from %zu overflow a buffer of %u", count, offset, r->count);
        return false;
    }
    std::copy_n(transforms, count, r->transforms.begin() + static_cast<ptrdiff_t>(offset));
    return true;
}

bool setReservedSlots(uint32_t buffer, const glm::vec4* data, size_t count, size_t offset) {
    gfx::InstanceBufferRecord* r = bufferOr("setReservedSlots", buffer);
    if (!r) return false;
    if (!fits(count, offset, r->count)) {
        pkgLogf(3, "setReservedSlots overflow. InstanceBuffer has only %u instances.", r->count);
        return false;
    }
    // Sized for the whole buffer, not this call's range, so later calls fit at any valid offset;
    // instances not yet written read as zero.
    if (r->reserved.empty()) r->reserved.assign(size_t{6} * r->count, glm::vec4(0.0f));
    // Instance i owns vectors 6i to 6i+5: count 2 at offset 3 reads 12 vectors and writes 18 to
    // 29.
    std::copy_n(data, 6 * count, r->reserved.begin() + static_cast<ptrdiff_t>(6 * offset));
    return true;
}

void destroyInstanceBuffer(uint32_t buffer) {
    if (gfx::Engine* e = module().engine.get()) e->instanceBuffers.remove(buffer);
}

}  // namespace gl
