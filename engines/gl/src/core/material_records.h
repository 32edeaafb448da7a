#pragma once
// The records of the material, material-instance and texture registries and the registry type
// they live in: ids are indices handed out in order, never reused while the engine lives; a
// freed slot keeps its index and holds nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gfx {

/// Append-only registry: add returns the index; remove empties a slot for good; clear starts
/// again from index 0.
template <class T>
class Registry {
public:
    uint32_t add(T value) {
        mSlots.push_back(std::make_unique<T>(std::move(value)));
        return static_cast<uint32_t>(mSlots.size() - 1);
    }
    T* get(uint32_t id) { return id < mSlots.size() ? mSlots[id].get() : nullptr; }
    const T* get(uint32_t id) const { return id < mSlots.size() ? mSlots[id].get() : nullptr; }
    bool contains(uint32_t id) const { return get(id) != nullptr; }
    bool remove(uint32_t id) {
        if (!contains(id)) return false;
        mSlots[id].reset();
        return true;
    }
    /// Puts a new record into a live slot (the id stays).
    void replace(uint32_t id, T value) {
        if (contains(id)) *mSlots[id] = std::move(value);
    }
    void clear() { mSlots.clear(); }
    /// Slots handed out so far, live or freed.
    uint32_t size() const { return static_cast<uint32_t>(mSlots.size()); }
    template <class F>
    void forEach(F&& f) {
        for (uint32_t i = 0; i < mSlots.size(); ++i) {
            if (mSlots[i]) f(i, *mSlots[i]);
        }
    }

private:
    std::vector<std::unique_ptr<T>> mSlots;
};

/// Parameter types of a material package (the renderer's numbering).
enum class UniformType : uint8_t {
    Bool, Bool2, Bool3, Bool4, Float, Float2, Float3, Float4, Int, Int2, Int3, Int4,
    Uint, Uint2, Uint3, Uint4, Mat3, Mat4, Struct
};
enum class SamplerType : uint8_t { Sampler2D, Sampler2DArray, SamplerCubemap, SamplerExternal, Sampler3D, SamplerCubemapArray };

struct MaterialParameter {
    enum class Kind : uint8_t { Uniform, Sampler, Subpass } kind = Kind::Uniform;
    std::string name;
    uint8_t type = 0;       // UniformType or SamplerType
    uint32_t arraySize = 1;
    uint8_t precision = 0;
};

/// What a material package declares.
struct MaterialInfo {
    std::string name;
    uint32_t version = 0;
    std::vector<MaterialParameter> parameters;  // uniforms, then samplers, then subpass inputs
    uint8_t shading = 1;         // 0 unlit, 1 lit, 2 subsurface, 3 cloth, 4 specular-glossiness
    uint8_t blending = 0;        // 0 opaque, 1 transparent, 2 add, 3 masked, 4 fade, 5 multiply, 6 screen, 7 custom
    uint8_t refractionMode = 0;  // 0 none, 1 cubemap, 2 screen space
    uint8_t refractionType = 0;  // 0 solid, 1 thin
    uint8_t culling = 2;         // 0 none, 1 front, 2 back, 3 both
    bool depthWrite = true, depthTest = true, colorWrite = true;
    bool hasGlsl = false, hasEss1 = false, hasSpirv = false, hasMetal = false;

    /// The parameter of that name; null when the material has none.
    const MaterialParameter* find(const std::string& parameter) const {
        for (const MaterialParameter& p : parameters) {
            if (p.name == parameter) return &p;
        }
        return nullptr;
    }
};

struct MaterialRecord {
    std::string name;
    std::shared_ptr<const MaterialInfo> info;
    std::vector<uint8_t> package;  // the bytes it was built from (a hash hit compares them)
    uint8_t shadowSampling = 1;    // sun shadow sampling quality: 0 hard, 1 low
    uint32_t precompiledMask = 0;
};

/// The value of one non-sampler parameter as last written (floats, ints and bools in their slot).
struct ParameterValue {
    std::array<float, 16> f{};
    std::array<int32_t, 4> i{};
};

struct TextureBinding {
    uint32_t texture = 0xFFFFFFFFu;  // 0xFFFFFFFF: a placeholder texture
    uint32_t sampler = 0;            // the sampler word
};

struct StencilState {
    bool write = false;
    uint8_t compare = 0;  // 0 ALWAYS, 1 NEVER, 2 LESS, 3 LESS_EQUAL, 4 GREATER, 5 GREATER_EQUAL, 6 EQUAL, 7 NOT_EQUAL
    uint8_t reference = 0;
    uint8_t depthStencilPass = 0, stencilFail = 0, depthFail = 0;  // 0 KEEP, 1 ZERO, 2 REPLACE, 3 INCR, 4 DECR, 5 INVERT
    uint8_t readMask = 0xFF, writeMask = 0xFF;
};

struct MaterialInstanceRecord {
    uint32_t material = 0;
    uint32_t aliasOf = 0xFFFFFFFFu;  // an id made by getMaterial names that instance
    std::shared_ptr<const MaterialInfo> info;  // null for instances made without a package
    std::vector<ParameterValue> values;        // one per parameter of info
    std::unordered_map<std::string, TextureBinding> samplers;
    bool depthTest = true, depthWrite = true;
    uint8_t culling = 2;
    StencilState stencil;
};

/// Texture formats the layer makes (a record only: names for read-back).
enum class TextureFormat : uint32_t { RGBA8, R8, RG8, RGB8, SRGB8, SRGB8_A8, BC6H, RGBA16F, Compressed, ASTC4x4, RGB16F };

struct TextureRecord {
    uint32_t width = 0, height = 0, depth = 1, levels = 1;
    uint32_t format = 0, usage = 0;
    uint8_t sampler = 0;          // SamplerType
    bool renderTarget = false;
    uint64_t uploads = 0;         // level uploads made
    uintptr_t source = 0;         // external image, imported handle or stream; 0 for none
};

}  // namespace gfx
