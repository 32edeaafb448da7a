// The renderer over the GPU layer: one shader and pipeline, five samplers and two stream buffers
// that grow by doubling and never shrink; one upload of each list and one draw per batch.
#include "engine.h"

#include <algorithm>
#include <cmath>

#include "gpu.h"
#include "neighbours.h"

namespace c2d {
namespace {

// Turns a scene into GPU draws using lists shared through the engine: the build step fills
// vertices, indices and batches, then this code uploads them and draws each batch with its own
// texture and sampler. The pipeline and samplers come from rendererInit, which has to run before
// the first draw, while the buffers are made when a draw first needs them.
constexpr uint32_t kFirstVertexCapacity = 4096;
constexpr uint32_t kFirstIndexCapacity = 6144;

// Takes the larger of double the capacity and the need: from 4096, a need of 5000 gives 8192 and a
// need of 9000 gives 9000. The doubling is done in 64 bits so it cannot wrap.
uint32_t grown(uint32_t capacity, size_t needed, uint32_t first) {
    const uint64_t doubled = capacity == 0 ? first : uint64_t(capacity) * 2;
    return uint32_t(std::max<uint64_t>(needed, doubled));
}

}  // namespace

void rendererInit() {
    Renderer& r = engine().renderer;
    // Old handles are released first, so a repeated call replaces the objects.
    gpu::destroy(r.pipeline);
    gpu::destroy(r.shader);
    r.shader = gpu::makeShader("vuvozi2d-sprite");
    r.pipeline = gpu::makePipeline(r.shader, "vuvozi2d-sprite");
    for (size_t i = 0; i < r.samplers.size(); ++i) {
        gpu::destroy(r.samplers[i]);
        gpu::SamplerDesc desc;
        // Samplers 0 to 3 are nearest, linear, nearest repeating and linear repeating; 4 is
        // linear, not repeating, with its mip level held to 1.
        desc.linear = i % 2 == 1 || i == 4;
        desc.repeat = i == 2 || i == 3;
        desc.maxLod = i == 4 ? 1.0f : 1000.0f;
        desc.label = "vuvozi2d-sampler";
        r.samplers[i] = gpu::makeSampler(desc);
    }
}

void rendererShutdown() {
    Renderer& r = engine().renderer;
    gpu::destroy(r.vertexBuffer);
    gpu::destroy(r.indexBuffer);
    for (uint32_t& s : r.samplers) gpu::destroy(s);
    gpu::destroy(r.pipeline);
    gpu::destroy(r.shader);
    // Capacities must go back together with the buffers, or the next draw would take a destroyed
    // buffer for one that is large enough.
    r = Renderer{};
}

void rendererDrawBuilt(const Scene2D& scene, float vw, float vh) {
    Engine& g = engine();
    Renderer& r = g.renderer;
    if (g.indices.empty()) return;
    if (r.vertexCapacity < g.vertices.size()) {
        r.vertexCapacity = grown(r.vertexCapacity, g.vertices.size(), kFirstVertexCapacity);
        gpu::destroy(r.vertexBuffer);
        r.vertexBuffer = gpu::makeBuffer(gpu::BufferType::Vertex, size_t(r.vertexCapacity) * sizeof(V2D), "vuvozi2d-verts");
    }
    if (r.indexCapacity < g.indices.size()) {
        r.indexCapacity = grown(r.indexCapacity, g.indices.size(), kFirstIndexCapacity);
        gpu::destroy(r.indexBuffer);
        r.indexBuffer = gpu::makeBuffer(gpu::BufferType::Index, size_t(r.indexCapacity) * 4, "vuvozi2d-indices");
    }
    gpu::updateBuffer(r.vertexBuffer, g.vertices.data(), g.vertices.size() * sizeof(V2D));
    gpu::updateBuffer(r.indexBuffer, g.indices.data(), g.indices.size() * 4);

    const float z = std::max(scene.zoom, kMinZoom);
    const float hx = vw * 0.5f / z, hy = vh * 0.5f / z;
    const float c = std::cos(scene.cameraRotation), s = std::sin(scene.cameraRotation);
    const float cx = scene.cameraX, cy = scene.cameraY;
    // Column by column: moves the camera to the origin, turns by minus its rotation and divides by
    // half the visible size. With vw 800 and zoom 2, hx is 200, so for an unrotated camera at x
    // 100 the point x 300 lands on 1, the right edge.
    const float matrix[16] = {c / hx, -s / hy, 0, 0, s / hx, c / hy, 0, 0, 0, 0, 1, 0,
                              (-cx * c - cy * s) / hx, (cx * s - cy * c) / hy, 0, 1};
    gpu::applyPipeline(r.pipeline);
    gpu::applyUniforms(0, matrix, sizeof matrix);
    for (const Batch& b : g.batches) {
        const Texture2D* t = liveTexture(b.texture);
        // The texture may have been freed since the batch was built, so it is looked up again
        // here.
        if (b.indexCount <= 0 || !t) continue;
        gpu::Bindings bind;
        bind.vertexBuffer = r.vertexBuffer;
        bind.indexBuffer = r.indexBuffer;
        bind.view = t->view;
        bind.sampler = r.samplers[b.sampler >= 0 && b.sampler < 5 ? size_t(b.sampler) : 0];
        gpu::applyBindings(bind);
        gpu::draw(b.firstIndex, b.indexCount, 1);
    }
}

void rendererDrawScene(Scene2D& scene, float vw, float vh) {
    buildDrawList(scene, vw, vh);
    // Uploads sit between build and draw, so that texture content the build adds is on the GPU
    // before a batch samples it.
    ensureWhiteTextureUploaded();
    textFlushAtlases();
    rendererDrawBuilt(scene, vw, vh);
}

}  // namespace c2d
