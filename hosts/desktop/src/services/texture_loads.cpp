/*
 * Turns fetched image bytes into a texture through a replaceable set of loader functions.
 * onCreateTexture looks up the bytes and sends both script cells through the loader as an opaque
 * pointer. onTextureDone gets that pointer back and settles the cells by the result number. A
 * missing or empty buffer is rejected without reaching the loader.
 */
#include "services/texture_loads.h"

#include <runtime/dispatch.h>

#include <memory>

#include "services/resources.h"

namespace textures {
namespace {

constexpr unsigned kLoadFailed = static_cast<unsigned>(-1);
constexpr unsigned kLoadAbandoned = static_cast<unsigned>(-2);

// The two cells of one call, owned from the call until the load's one completion.
struct LoadContext {
    HostCell onComplete;
    HostCell onReject;
};

Loader g_loader{createTextureAsync, getTextureWidth, getTextureHeight};

}  // namespace

// Swap only while no load is pending: onTextureDone asks the current loader for the size of an id
// the earlier one made.
void setLoader(const Loader& loader) { g_loader = loader; }

void fill(HostGL& gl) { gl.createTexture = onCreateTexture; }

void onCreateTexture(uint32_t fetchId, uint32_t flags, HostCell onComplete, HostCell onReject) {
    // An id above INT32_MAX, such as 2147483648, would not fit the cast, so it counts as having no
    // data.
    const std::vector<uint8_t>* buffer = fetchId <= INT32_MAX ? resources::bytes(static_cast<int32_t>(fetchId)) : nullptr;
    if (!buffer || buffer->empty()) {
        dispatchHeapCall(onReject, NuValue::Array{NuValue("texture: no data for id")});
        jsFree(onComplete);
        return;
    }
    auto context = std::make_unique<LoadContext>(LoadContext{onComplete, onReject});
    // The loader reads or copies the bytes before it returns; the buffer itself is not released.
    g_loader.createAsync(buffer->data(), buffer->size(), flags, onTextureDone, context.release());
}

void onTextureDone(unsigned result, void* user) {
    // Takes back the ownership released in onCreateTexture, so every branch frees the context.
    std::unique_ptr<LoadContext> context(static_cast<LoadContext*>(user));
    if (!context) return;
    if (result == kLoadFailed) {
        dispatchHeapCall(context->onReject, NuValue::Array{NuValue("texture: decode failed (PNG / JPEG / KTX2)")});
        jsFree(context->onComplete);
    } else if (result == kLoadAbandoned) {
        jsFree(context->onComplete);
        jsFree(context->onReject);
    } else {
        const int id = static_cast<int>(result);
        dispatchHeapCall(context->onComplete,
                         NuValue::Array{NuValue(int32_t{id}), NuValue(int32_t{g_loader.width(id)}),
                                        NuValue(int32_t{g_loader.height(id)})});
        jsFree(context->onReject);
    }
}

}  // namespace textures
