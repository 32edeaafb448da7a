#pragma once
// The texture creation bridge: HostGL.createTexture hands a fetch buffer's bytes to the 3D layer's
// asynchronous texture loader and settles the script's two callbacks when the load ends. Exactly
// one cell is called (dispatchHeapCall) and the other released (jsFree); a load abandoned at
// engine teardown releases both. Main thread only.
#include <gl/texture_loads.h>
#include <vuvozi/host.gen.h>

#include <cstddef>
#include <cstdint>

namespace textures {

/// The loader behind the bridge; the 3D layer's by default, replaceable by tests.
struct Loader {
    void (*createAsync)(const uint8_t* bytes, size_t count, uint32_t flags, TextureDone done, void* user);
    int (*width)(int textureId);
    int (*height)(int textureId);
};
void setLoader(const Loader& loader);

/// Sets the table's createTexture; touches no other member.
void fill(HostGL& gl);

/// createTexture: ok gets (texture id, width, height); err gets a text.
void onCreateTexture(uint32_t fetchId, uint32_t flags, HostCell onComplete, HostCell onReject);
/// The loader's completion; user is the load context made by onCreateTexture.
void onTextureDone(unsigned result, void* user);

}  // namespace textures
