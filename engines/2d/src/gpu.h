#pragma once
// The GPU layer under the 2D renderer: the narrow set of calls the renderer, textures and render
// targets make (images and views, samplers, shader and pipeline, stream buffers, passes, bindings,
// draws). Its one backend records every resource with its size, every upload and every draw, and
// never draws: this host has no GPU. Reports go to the log hook given at setup.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace c2d::gpu {

enum class Kind : uint8_t { Free, Image, View, Sampler, Shader, Pipeline, Buffer };
enum class ImageUsage : uint8_t { Immutable, Dynamic, ColorAttachment, DepthStencil };
enum class ViewKind : uint8_t { Texture, ColorAttachment, DepthStencilAttachment };
enum class BufferType : uint8_t { Vertex, Index };

/// Reports: tag, level (0 panic, 1 error, 2 warning, 3 info), item id, message, line, file.
using LogFn = void (*)(const char* tag, uint32_t level, uint32_t item, const char* message, uint32_t line,
                       const char* file);

struct Desc {
    int32_t imagePoolSize = 1024;
    int32_t viewPoolSize = 2048;
    int32_t bufferPoolSize = 128;
    int32_t samplerPoolSize = 64;
    int32_t shaderPoolSize = 32;
    int32_t pipelinePoolSize = 64;
    LogFn log = nullptr;
};

struct ImageDesc {
    int32_t width = 0, height = 0, levels = 1;
    ImageUsage usage = ImageUsage::Immutable;
    const void* native = nullptr;  // a platform texture the image wraps (recorded only)
    const char* label = "";
};

struct SamplerDesc {
    bool linear = false;
    bool repeat = false;
    float maxLod = 1000.0f;
    const char* label = "";
};

struct Bindings {
    uint32_t vertexBuffer = 0;
    uint32_t indexBuffer = 0;
    uint32_t view = 0;
    uint32_t sampler = 0;
};

struct PassDesc {
    float clear[4] = {0, 0, 0, 1};
    uint32_t colorView = 0;  // 0: the default drawable
    uint32_t depthView = 0;
    int32_t width = 0, height = 0;
};

/// One recorded draw.
struct DrawRecord {
    uint32_t image;  // the image behind the bound view
    uint32_t sampler;
    int32_t firstIndex;
    int32_t indexCount;
};

/// What the backend has recorded.
struct Record {
    uint64_t passes = 0;
    uint64_t commits = 0;
    uint64_t draws = 0;
    uint64_t uploadedBytes = 0;
    uint64_t imageBytes = 0;  // level-0 bytes of live images
    std::vector<DrawRecord> passDraws;  // draws of the last pass
    PassDesc lastPass;
};

void setup(const Desc& desc);
void shutdown();
bool isSetUp();

/// Each make returns a handle (never 0 while set up); one that failed is not valid.
uint32_t makeImage(const ImageDesc& desc);
uint32_t makeView(uint32_t image, ViewKind kind, const char* label);
uint32_t makeSampler(const SamplerDesc& desc);
uint32_t makeShader(const char* label);
uint32_t makePipeline(uint32_t shader, const char* label);
uint32_t makeBuffer(BufferType type, size_t bytes, const char* label);
/// Destroys any resource; 0 and unknown handles are ignored.
void destroy(uint32_t handle);
bool valid(uint32_t handle);
/// Replaces a stream buffer's contents (at most its size) or a dynamic image's.
void updateBuffer(uint32_t buffer, const void* data, size_t bytes);
void updateImage(uint32_t image, const void* data, size_t bytes);

void beginPass(const PassDesc& pass);
void applyPipeline(uint32_t pipeline);
void applyUniforms(int32_t slot, const void* data, size_t bytes);
void applyBindings(const Bindings& bindings);
void draw(int32_t firstIndex, int32_t indexCount, int32_t instances);
void endPass();
void commit();
void resetStateCache();

/// The record of the backend (cleared by setup).
const Record& record();
/// Live resources of one kind.
int32_t liveCount(Kind kind);
/// Size in bytes of a buffer; width, height and levels of an image; 0 for anything else.
size_t bufferSize(uint32_t buffer);
void imageSize(uint32_t image, int32_t& width, int32_t& height, int32_t& levels);

}  // namespace c2d::gpu
