#pragma once
// gltf: the one glTF 2.0 reader of the system, shared by the 3D layer, physics and animation.
//
// What it does: `load` takes a whole asset held in memory, JSON text or binary GLB (told apart by
// the GLB magic), validates it completely and returns an immutable Document: every object of
// the asset as plain records (indices into the document's arrays, kNone when absent), derived
// node parents, all node world matrices, and each `extras` value and each extension as its raw
// JSON text exactly as written. Buffers come from the GLB binary chunk or from base64 `data:`
// URIs only; any other URI refuses the document (the reader never opens a file). Buffer views
// compressed with EXT_meshopt_compression are decoded at load into memory the document owns, so
// every read sees plain data. Accessors are then read as floats (with glTF's normalisation
// rules), unsigned integers or indices, per element or in bulk, with sparse values applied.
//
// What it does not do: decode images (an image is its URI or buffer view and MIME type), load
// external files, decode Draco or other compressed meshes, or write glTF.
//
// Validation happens before any read or decode: chunk lengths, every reference, views inside
// their buffers, each accessor's last element inside its view, strides, sparse indices, base64,
// one parent per node and no cycle, and the meshopt stream parameters the decoder relies on. A
// document that passes can be read with any accessor and element index below its count without
// touching memory outside the document. A refused document is an error text naming the field at
// fault ("accessors[3].count: ..."); load never logs: the caller writes its own line.
//
// Threads: load may run on any thread; a Document is immutable and can be read from several
// threads at once. Everything an accessor points at is owned by its Document: keep the
// shared_ptr alive while reading.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gltf {

/// "No reference": the value of every optional index that is absent.
constexpr uint32_t kNone = 0xFFFFFFFFu;

/// Column-major 4 × 4 matrix (elements 0-2 the X axis, 12-14 the translation).
using Mat4 = std::array<float, 16>;

enum class ComponentType : uint16_t {
    Byte = 5120,
    UnsignedByte = 5121,
    Short = 5122,
    UnsignedShort = 5123,
    UnsignedInt = 5125,
    Float = 5126,
};

enum class AccessorType : uint8_t { Scalar, Vec2, Vec3, Vec4, Mat2, Mat3, Mat4 };

/// An extension of one object: its name and its value's raw JSON text.
struct Extension {
    std::string name;
    std::string json;
};

/// What every glTF object may carry besides its own fields.
struct Common {
    std::string name;
    std::string extras;                 ///< raw JSON text of `extras`, empty when absent
    std::vector<Extension> extensions;  ///< every entry of `extensions`, in written order
};

struct Asset : Common {
    std::string version, minVersion, generator, copyright;
};

/// How a buffer view's bytes were compressed with EXT_meshopt_compression.
struct Meshopt {
    enum class Mode : uint8_t { Attributes, Triangles, Indices };
    enum class Filter : uint8_t { None, Octahedral, Quaternion, Exponential };
    uint32_t buffer = kNone;
    uint64_t byteOffset = 0, byteLength = 0;
    uint32_t byteStride = 0;
    uint32_t count = 0;
    Mode mode = Mode::Attributes;
    Filter filter = Filter::None;
};

struct Buffer : Common {
    std::string uri;          ///< the `data:` URI as written (empty for the GLB chunk)
    uint64_t byteLength = 0;  ///< as declared
    /// The buffer's bytes (at least byteLength); empty for a meshopt fallback buffer.
    std::span<const uint8_t> data;
};

struct BufferView : Common {
    uint32_t buffer = kNone;
    uint64_t byteOffset = 0, byteLength = 0;
    uint32_t byteStride = 0;  ///< 0 when absent (tightly packed)
    uint32_t target = 0;
    bool isCompressed = false;
    Meshopt meshopt;  ///< valid when isCompressed
    /// The view's plain bytes (byteLength of them): decoded when compressed.
    std::span<const uint8_t> data;
};

struct Sparse {
    uint32_t count = 0;
    uint32_t indicesView = kNone;
    uint64_t indicesOffset = 0;
    ComponentType indicesType = ComponentType::UnsignedInt;
    uint32_t valuesView = kNone;
    uint64_t valuesOffset = 0;
    std::string extras;
};

struct Accessor : Common {
    uint32_t bufferView = kNone;
    uint64_t byteOffset = 0;
    ComponentType componentType = ComponentType::Float;
    bool normalized = false;
    uint32_t count = 0;
    AccessorType type = AccessorType::Scalar;
    std::vector<double> min, max;  ///< as written; empty when absent
    bool isSparse = false;
    Sparse sparse;

    // Resolved at load; the reads below use these.
    const uint8_t* data = nullptr;  ///< first element; null when there is no buffer view
    uint32_t stride = 0;            ///< bytes from one element to the next
    uint32_t elementSize = 0;       ///< bytes of one element (with matrix column padding)
    const uint8_t* sparseIndices = nullptr;
    const uint8_t* sparseValues = nullptr;
    bool sparseSorted = true;  ///< sparse indices strictly increase
};

struct Attribute {
    std::string name;  ///< as written: "POSITION", "TEXCOORD_1", "_CUSTOM"...
    uint32_t accessor = kNone;
};

struct Primitive {
    uint32_t mode = 4;  ///< 0 points .. 6 triangle fan; 4 (triangles) when absent
    uint32_t indices = kNone;
    uint32_t material = kNone;
    std::vector<Attribute> attributes;               ///< in written order
    std::vector<std::vector<Attribute>> targets;     ///< morph targets
    std::string extras;
    std::vector<Extension> extensions;
};

struct Mesh : Common {
    std::vector<Primitive> primitives;
    std::vector<float> weights;
};

struct Node : Common {
    uint32_t parent = kNone;  ///< derived from the children lists
    std::vector<uint32_t> children;
    uint32_t mesh = kNone, skin = kNone, camera = kNone;
    uint32_t light = kNone;  ///< KHR_lights_punctual
    bool hasMatrix = false;
    Mat4 matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 3> translation{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};  ///< x, y, z, w
    std::array<float, 3> scale{1, 1, 1};
    std::vector<float> weights;
};

struct Skin : Common {
    uint32_t inverseBindMatrices = kNone;
    uint32_t skeleton = kNone;
    std::vector<uint32_t> joints;
};

struct AnimationSampler {
    enum class Interpolation : uint8_t { Linear, Step, CubicSpline };
    uint32_t input = kNone, output = kNone;
    Interpolation interpolation = Interpolation::Linear;
    std::string extras;
};

struct AnimationChannel {
    enum class Path : uint8_t { Translation, Rotation, Scale, Weights, Other };
    uint32_t sampler = kNone;
    uint32_t node = kNone;  ///< kNone when the target names no node
    Path path = Path::Other;
    std::string pathName;  ///< as written
    std::string extras;
    std::vector<Extension> extensions;
};

struct Animation : Common {
    std::vector<AnimationChannel> channels;
    std::vector<AnimationSampler> samplers;
};

struct TextureRef {
    uint32_t index = kNone;
    uint32_t texCoord = 0;
    float scale = 1;  ///< normal scale or occlusion strength
    std::string extras;
    std::vector<Extension> extensions;  ///< e.g. KHR_texture_transform
};

struct Material : Common {
    std::array<float, 4> baseColorFactor{1, 1, 1, 1};
    TextureRef baseColorTexture;
    float metallicFactor = 1, roughnessFactor = 1;
    TextureRef metallicRoughnessTexture;
    TextureRef normalTexture, occlusionTexture, emissiveTexture;
    std::array<float, 3> emissiveFactor{0, 0, 0};
    enum class AlphaMode : uint8_t { Opaque, Mask, Blend };
    AlphaMode alphaMode = AlphaMode::Opaque;
    float alphaCutoff = 0.5f;
    bool doubleSided = false;
    bool unlit = false;  ///< KHR_materials_unlit
};

struct Texture : Common {
    uint32_t sampler = kNone, source = kNone;
};

struct Image : Common {
    std::string uri;  ///< as written (may be a data URI); empty when bufferView is set
    std::string mimeType;
    uint32_t bufferView = kNone;
};

struct Sampler : Common {
    uint32_t magFilter = 0, minFilter = 0;  ///< 0 when absent
    uint32_t wrapS = 10497, wrapT = 10497;
};

struct Camera : Common {
    bool isPerspective = true;
    float aspectRatio = 0, yfov = 0, znear = 0, zfar = 0;  ///< perspective; zfar 0 = infinite
    float xmag = 0, ymag = 0;                               ///< orthographic (with znear, zfar)
};

struct Light : Common {  ///< KHR_lights_punctual
    enum class Type : uint8_t { Directional, Point, Spot };
    Type type = Type::Point;
    std::array<float, 3> color{1, 1, 1};
    float intensity = 1;
    float range = 0;  ///< 0 = infinite
    float innerConeAngle = 0, outerConeAngle = 0.7853981634f;
};

struct Scene : Common {
    std::vector<uint32_t> nodes;
};

struct Document {
    Asset asset;
    std::vector<std::string> extensionsUsed, extensionsRequired;
    std::string extras;
    std::vector<Extension> extensions;
    uint32_t scene = kNone;  ///< the default scene
    std::vector<Scene> scenes;
    std::vector<Node> nodes;
    std::vector<Mesh> meshes;
    std::vector<Accessor> accessors;
    std::vector<BufferView> bufferViews;
    std::vector<Buffer> buffers;
    std::vector<Skin> skins;
    std::vector<Animation> animations;
    std::vector<Material> materials;
    std::vector<Texture> textures;
    std::vector<Image> images;
    std::vector<Sampler> samplers;
    std::vector<Camera> cameras;
    std::vector<Light> lights;
    /// World matrix of every node (parent world × local), in node order.
    std::vector<Mat4> worldMatrices;
    /// Nodes ordered so that every parent comes before its children.
    std::vector<uint32_t> topologicalOrder;
    /// The JSON text of the asset as written (the GLB JSON chunk for a GLB).
    std::string_view json;

    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    /// Owned storage behind every span and pointer above.
    std::vector<uint8_t> bytes;                 ///< copy of the input
    std::vector<std::vector<uint8_t>> decoded;  ///< base64 buffers
    std::unique_ptr<uint8_t[]> meshoptViews;    ///< every decoded meshopt view, 16-byte aligned
};

struct LoadResult {
    std::shared_ptr<const Document> document;  ///< null when refused
    std::string error;                         ///< why it was refused
    explicit operator bool() const { return document != nullptr; }
};

/// Parses and validates an asset (GLB when it starts with the GLB magic, JSON text otherwise).
/// Never logs, never throws; a refused asset gives a null document and the reason.
[[nodiscard]] LoadResult load(const void* bytes, size_t size);
/// The same, keeping the caller's bytes in the document instead of a copy of them.
[[nodiscard]] LoadResult load(std::vector<uint8_t>&& bytes);

/// True when the bytes start with the GLB magic "glTF".
bool isGlb(const void* bytes, size_t size);

/// Decodes a base64 `data:` URI (an image's, say) into out and its media type (may be empty);
/// false for any other URI, a data URI that is not base64, or bad base64.
bool decodeDataUri(std::string_view uri, std::vector<uint8_t>& out, std::string* mediaType = nullptr);

/// Components per element: 1 for scalars .. 16 for MAT4.
uint32_t componentCount(AccessorType type);
/// Bytes per component.
uint32_t componentSize(ComponentType type);

/// The node's local matrix (its matrix, or T × R × S).
Mat4 localMatrix(const Node& node);
/// a × b.
Mat4 multiply(const Mat4& a, const Mat4& b);

/// The first attribute called name ("POSITION", "JOINTS_0"...); kNone when absent.
uint32_t findAttribute(const Primitive& primitive, std::string_view name);

// Accessor reads. Every read is bounded by the accessor's own count; an element index at or
// past the count, or an output shorter than the element's components, reads nothing and
// returns false. An accessor without a buffer view reads zeros (plus its sparse values); where
// sparse indices repeat, the last value for an index wins.

/// Element `index` as floats: normalized integers by glTF's rules, others converted.
bool readFloats(const Accessor& accessor, uint64_t index, std::span<float> out);
/// Element `index` as unsigned integers: floats truncated toward zero and clamped to
/// 0..4294967295 (NaN 0), signed integers as their 32-bit two's-complement value.
bool readUints(const Accessor& accessor, uint64_t index, std::span<uint32_t> out);
/// Scalar element `index` as an index; false unless the accessor is an unsigned integer scalar.
bool readIndex(const Accessor& accessor, uint64_t index, uint32_t& out);

/// Every element as floats, count × components of them; false when out is shorter.
bool unpackFloats(const Accessor& accessor, std::span<float> out);
bool unpackUints(const Accessor& accessor, std::span<uint32_t> out);
/// Every element of an unsigned integer scalar accessor.
bool unpackIndices(const Accessor& accessor, std::span<uint32_t> out);

/// Convenience: every element as floats in a new vector (empty on failure).
std::vector<float> floats(const Accessor& accessor);

}  // namespace gltf
