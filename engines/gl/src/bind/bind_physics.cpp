// The physics row that reaches the host: the static geometry written into the file area.
#include <gl/physics.h>
#include <physics/cphys.h>
#include <runtime/jsb.h>

#include <core/log.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bind_physics.h"
#include "statics.h"

namespace {

// A relative path without ".." components; the file service confines it to the area again.
bool plainRelative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int32_t physicsStaticGeometry(const char* path, const uint32_t* ids, uint32_t idCount,
                                         const uint8_t* tags, uint32_t tagCount) {
    const char* fn = "physicsStaticGeometry";
    if (!path || !plainRelative(path)) {
        pkgLogf(3, "[physics] %s: '%s' is not a relative path inside the file area", fn, path ? path : "");
        return -1;
    }
    if (tagCount > 0 && (!ids || idCount < tagCount)) {
        pkgLogf(3, "[physics] %s: %u entity ids for %u tags", fn, ids ? idCount : 0, tagCount);
        return -1;
    }
    size_t size = 0;
    uint8_t* blob = cphysStaticGeometry(ids, tags, tagCount, &size);
    if (!blob) return -1;
    uint32_t count = 0;
    if (size >= 12) std::memcpy(&count, blob + 8, sizeof count);
    // Written before the call returns (a temporary file renamed over the target), into a folder
    // that must exist: a path in a missing folder is refused, as the file cannot be opened there.
    const bool written = gl::statics::writeInFileArea("[physics] physicsStaticGeometry", path, blob, size, false);
    std::free(blob);
    return written ? static_cast<int32_t>(count) : -1;
}

JSValueRef gl::js_glbTriangles(const jsb::Args& a) {
    uint32_t count = 0;
    float* triangles = glbTriangles(jsb::toUint32(a.ctx, a[0]), &count);
    const JSValueRef out = jsb::typedArrayCopy("Float32Array", triangles, size_t(count) * sizeof(float));
    std::free(triangles);
    return out;
}
