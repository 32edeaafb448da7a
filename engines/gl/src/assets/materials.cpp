// Materials and material instances: packages into materials (each distinct package read once),
// named materials, instances as parameter stores, the parameter and render-state setters with
// their once-only warnings, deferred freeing and shader precompilation.
#include <gl/cmaterial.h>
#include <gl/cmodel.h>
#include <gl/cmodel.h>
#include <gl/crender.h>

#include <core/log.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "material_package.h"
#include "materials.h"
#include "module.h"
#include "assets_calls.h"
#include "glue_calls.h"
#include "textures.h"

namespace gl {

// Only the first character counts: "1" and "10" both give 0, while null, an empty text or any
// other start gives 1.
uint8_t shadowSamplingFrom(const char* value) { return value && value[0] == '1' ? 0 : 1; }

uint8_t sunShadowSampling() {
    return shadowSamplingFrom(module().settings.shadowHard.get());
}

namespace {

using gfx::MaterialInfo;
using gfx::MaterialInstanceRecord;
using gfx::MaterialParameter;
using gfx::UniformType;
using Clock = std::chrono::steady_clock;

/// Tables of the current engine; emptied by resetMaterialCaches.
struct MaterialState {
    // A multimap, because different packages may share a hash; createMaterial compares the bytes
    // before it trusts an entry.
    std::unordered_multimap<uint64_t, uint32_t> byHash;
    std::unordered_map<std::string, uint32_t> byName;
    // The orphaned sets hold ids whose destruction was requested while they were still in use;
    // sweepOrphanedResources retries them. An id in heldTextures makes textureInUse answer true.
    std::unordered_set<uint32_t> orphanedInstances, orphanedTextures, heldTextures;
    // Pending counts batches not yet complete; issued counts those queued since the last completed
    // run and feeds the log lines.
    uint32_t precompilePending = 0, precompileIssued = 0;
    uint32_t precompileBatchesQueued = 0;  // batches the next poll completes
    Clock::time_point precompileStart{};
    bool hintShadows = true, hintSampler2D = false;
};

/// Settings that outlast engines.
struct ProcessState {
    Backend backend = Backend::Noop;
    float anisotropy = 2.0f;
    uint32_t maxSize = 0;
    bool anisotropyPinned = false, maxSizePinned = false;
    // -1 means not decided yet; the first call of precompileEnabled() turns it into 0 or 1.
    int precompileEnabled = -1;
    // Counts attempts, so a package that fails to parse is included, while a repeated package
    // found by its hash is not.
    uint64_t parses = 0;
};

MaterialState& state() {
    return fileState<MaterialState>(module().files.materials);
}
ProcessState& process() {
    return fileState<ProcessState>(module().files.materialProcess);
}

gfx::Engine* engine() { return module().engine.get(); }

bool precompileEnabled() {
    int& on = process().precompileEnabled;
    // The setting is read once and then kept with the process state, so changing it later has no
    // effect, even for a new engine.
    if (on < 0) on = module().settings.shaderPrecompile ? 1 : 0;
    return on != 0;
}

uint32_t variantMask() {
    const MaterialState& s = state();
    // With shadows hinted the mask is 0x1F, or 0x3F when the sampler2D hint is set as well.
    // Without shadows it is 0x1B, which lacks bit 0x04, and the sampler2D hint is ignored.
    return s.hintShadows ? (0x1Fu | (s.hintSampler2D ? 0x20u : 0u)) : 0x1Bu;
}

void precompileQueue(gfx::MaterialRecord& material, uint32_t mask) {
    if (!precompileEnabled() || !engine()) return;
    // A mask that adds no new bit queues nothing. After 0x1F, a request for 0x1B is dropped, while
    // 0x3F counts as one more batch, however many bits are new.
    if ((material.precompiledMask | mask) == material.precompiledMask) return;
    material.precompiledMask |= mask;
    MaterialState& s = state();
    // The clock starts with the first batch of a run, so the time logged on completion covers all
    // batches queued while it was pending.
    if (s.precompilePending == 0) s.precompileStart = Clock::now();
    ++s.precompileIssued;
    ++s.precompilePending;
    ++s.precompileBatchesQueued;
}

// Null means that the backend asks for no particular shader chunk, and createMaterial then skips
// its backend check.
const char* backendWording(Backend b) {
    switch (b) {
        case Backend::OpenGL: return "GLSL (matc -a opengl)";
        case Backend::Vulkan: return "SPIR-V (matc -a vulkan)";
        default: return nullptr;
    }
}

bool backendAccepts(const uint8_t* bytes, size_t size) {
    switch (process().backend) {
        case Backend::OpenGL:
            return packageHasChunk(bytes, size, chunkTag("MAT_GLSL")) ||
                   packageHasChunk(bytes, size, chunkTag("MAT_ESS1"));
        case Backend::Vulkan: return packageHasChunk(bytes, size, chunkTag("MAT_SPIR"));
        default: return true;
    }
}

/// Neutral values of a fresh instance: white base colour, no emission, 2D and 3D samplers bound
/// to the white placeholders.
void applyIdentityDefaults(MaterialInstanceRecord& inst) {
    // inst.values must already have one entry per parameter, since values are addressed by the
    // parameter's index. createMaterialInstance resizes it before calling this.
    const MaterialInfo& info = *inst.info;
    for (size_t i = 0; i < info.parameters.size(); ++i) {
        const MaterialParameter& p = info.parameters[i];
        if (p.kind == MaterialParameter::Kind::Sampler) {
            const auto t = static_cast<gfx::SamplerType>(p.type);
            if (t == gfx::SamplerType::Sampler2D || t == gfx::SamplerType::Sampler3D) inst.samplers[p.name] = {};
            continue;
        }
        if (p.kind != MaterialParameter::Kind::Uniform) continue;
        const auto t = static_cast<UniformType>(p.type);
        auto& f = inst.values[i].f;
        // The type is tested along with the name, because a package may use the same name for a
        // parameter of another shape; such a parameter keeps its initial value.
        if (p.name == "baseColor" && (t == UniformType::Float4 || t == UniformType::Float3)) {
            f[0] = f[1] = f[2] = 1.0f;
            if (t == UniformType::Float4) f[3] = 1.0f;
        } else if (p.name == "emissiveNits" && t == UniformType::Float) {
            f[0] = 0.0f;
        } else if (p.name == "emissiveBake" && t == UniformType::Float) {
            f[0] = 1.0f;
        } else if (p.name == "emissive" && t == UniformType::Float3) {
            f[0] = f[1] = f[2] = 0.0f;
        }
    }
}

MaterialInstanceRecord* instanceOf(uint32_t id) {
    gfx::Engine* e = engine();
    if (!e) return nullptr;
    MaterialInstanceRecord* r = e->materialInstances.get(id);
    // An id from getMaterial holds no values of its own, so the setters must act on the instance
    // it names. One step is followed, and the result is null if that instance is gone.
    if (r && r->aliasOf != gfx::kNone) r = e->materialInstances.get(r->aliasOf);
    return r;
}

const char* materialName(const MaterialInstanceRecord& inst) { return inst.info ? inst.info->name.c_str() : ""; }

/// The parameter of that name (any kind); a missing one warns once per material and name.
const MaterialParameter* hasUniform(const MaterialInstanceRecord* inst, const char* name, size_t* index = nullptr) {
    if (!inst || !name) return nullptr;
    if (inst->info) {
        const auto& params = inst->info->parameters;
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i].name == name) {
                if (index) *index = i;
                return &params[i];
            }
        }
    }
    // insert reports true only for a key not yet in the set, which is what limits the warning to
    // once.
    if (module().once.missingUniform.insert(std::string(materialName(*inst)) + "." + name).second) {
        pkgPrintf("[vuvozi-gl] material '%s' has no uniform '%s' - ignoring the write\n", materialName(*inst), name);
    }
    return nullptr;
}

/// Writes a value of the given type when the parameter is of that type; a mismatch is one
/// warning per material and name, and the value stays.
bool typedSlot(MaterialInstanceRecord* inst, const char* name, UniformType type, gfx::ParameterValue** out) {
    size_t index = 0;
    const MaterialParameter* p = hasUniform(inst, name, &index);
    if (!p) return false;
    // The type byte is a UniformType or a SamplerType depending on kind, so equal numbers mean
    // nothing until the kind is known to be Uniform.
    if (p->kind != MaterialParameter::Kind::Uniform || p->type != static_cast<uint8_t>(type)) {
        if (module().once.otherType.insert(std::string(materialName(*inst)) + "." + name).second) {
            pkgLogf(2, "[vuvozi-gl] material '%s' uniform '%s' has another type - ignoring the write",
                      materialName(*inst), name);
        }
        return false;
    }
    *out = &inst->values[index];
    // The slot points into inst->values and holds only as long as that vector is not resized. On a
    // false return *out is left alone.
    return true;
}

// The standard sRGB curve: a straight line near black, a power above it. An input of 0.5 gives
// about 0.214.
float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Writes an sRGB colour as linear values into a float3 or float4 uniform. Any other type falls
// through to typedSlot, which refuses it with the type warning. Alpha is a coverage value and is
// stored without conversion.
void setColorParameter(MaterialInstanceRecord* inst, const char* name, const float colour[4], bool hasAlpha) {
    size_t index = 0;
    const MaterialParameter* p = hasUniform(inst, name, &index);
    if (!p) return;
    const auto t = static_cast<UniformType>(p->type);
    const bool isUniform = p->kind == MaterialParameter::Kind::Uniform;
    if (isUniform && t == UniformType::Float3) {
        // The alpha test comes before the insert, so an opaque colour does not use up the single
        // warning meant for a translucent one.
        if (hasAlpha && colour[3] < 1.0f &&
            module().once.droppedAlpha.insert(std::string(materialName(*inst)) + "." + name).second) {
            pkgPrintf("[vuvozi-gl] material '%s' uniform '%s' is a float3 - dropping the colour's alpha (%.3f); it "
                      "has no alpha channel\n",
                      materialName(*inst), name, colour[3]);
        }
        auto& f = inst->values[index].f;
        for (int c = 0; c < 3; ++c) f[c] = srgbToLinear(colour[c]);
        return;
    }
    gfx::ParameterValue* slot = nullptr;
    if (!typedSlot(inst, name, UniformType::Float4, &slot)) return;
    auto& f = slot->f;
    for (int c = 0; c < 3; ++c) f[c] = srgbToLinear(colour[c]);
    if (hasAlpha) f[3] = colour[3];  // without alpha the parameter keeps its own
}

// A linear walk over each scene's particle systems, decal sets and background, which name their
// instance by id.
bool instanceUsedByScenes(uint32_t id) {
    Module& m = module();
    for (const auto& s : m.scenes) {
        for (const auto& [entity, ps] : s->particleSystems) {
            if (ps.materialInstance == id) return true;
        }
        for (const auto& [entity, ds] : s->decalSets) {
            if (ds.materialInstance == id) return true;
        }
        if (s->backgroundMaterialInstance == id) return true;
    }
    return false;
}

void destroyInstanceNow(uint32_t id) {
    if (gfx::Engine* e = engine()) e->materialInstances.remove(id);
}

void destroyTextureNow(uint32_t id) {
    // The hooks run before the removal, so the record is still in the table while listeners drop
    // their references to the id.
    raiseAll(module().hooks.textureDestroyed, id);
    if (gfx::Engine* e = engine()) e->textures.remove(id);
}

}  // namespace

void setMaterialBackend(Backend backend) { process().backend = backend; }
Backend materialBackend() { return process().backend; }
uint64_t materialParseCount() { return process().parses; }
uint32_t precompilePending() { return state().precompilePending; }
void precompileMaterial(gfx::MaterialRecord& material) { precompileQueue(material, variantMask()); }

int32_t materialInstanceTexture(const gfx::MaterialInstanceRecord* instance, const char* name) {
    gfx::Engine* e = engine();
    if (!e || !instance || !name) return -1;
    int32_t found = -1;
    for (uint32_t id = 0; id < e->materialInstances.size() && found < 0; ++id) {
        // The record is found by its address, and the pointer is read only after a match. A
        // pointer that belongs to no record in the table therefore gives -1.
        if (e->materialInstances.get(id) != instance) continue;
        auto it = instance->samplers.find(name);
        if (it != instance->samplers.end() && it->second.texture != gfx::kNone) {
            found = static_cast<int32_t>(it->second.texture);
        }
        break;
    }
    return found;
}
float textureAnisotropy() { return process().anisotropy; }
uint32_t textureMaxSize() { return process().maxSize; }

gfx::MaterialInstanceRecord* materialInstanceRecord(uint32_t id) { return instanceOf(id); }

bool materialInstanceInUse(uint32_t id) {
    if (!engine()) return false;
    // Three sources are asked in turn and the first that claims the id ends the search: the use
    // counts, the registered hooks, then the scenes.
    return gfx::materialUses(id) > 0 || anyOf(module().hooks.materialInUse, id) ||
           instanceUsedByScenes(id);
}

bool textureInUse(uint32_t id) {
    gfx::Engine* e = engine();
    if (!e) return false;
    if (state().heldTextures.count(id)) return true;
    bool bound = false;
    // Instances waiting in the orphaned set are still in this table, so their bindings keep a
    // texture alive until they are removed.
    e->materialInstances.forEach([&](uint32_t, const MaterialInstanceRecord& inst) {
        for (const auto& [name, b] : inst.samplers) bound = bound || b.texture == id;
    });
    if (bound) return true;
    for (const auto& s : module().scenes) {
        if (s->environmentTexture == id) return true;
    }
    return false;
}

void resetMaterialCaches() {
    // Ids belong to one engine, so the tables must not carry over to the next. The hints return to
    // their defaults, while process() keeps the backend, the texture limits and the parse count.
    state() = MaterialState{};
    gfx::resetMaterialUses();
    forgetTextureChannels();
    traceNeighbour("resetMaterialCaches", 0);
}

// Unlike hasUniform, this lookup gives no warning when the name is missing or has another type.
// value may be null when the caller only asks whether the parameter exists.
bool materialFloatParameter(uint32_t instance, const char* name, float* value) {
    MaterialInstanceRecord* inst = instanceOf(instance);
    if (!inst || !inst->info) return false;
    const auto& params = inst->info->parameters;
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].name == name && params[i].kind == MaterialParameter::Kind::Uniform &&
            params[i].type == static_cast<uint8_t>(UniformType::Float)) {
            if (value) *value = inst->values[i].f[0];
            return true;
        }
    }
    return false;
}

// The second flag becomes hintSampler2D and so adds 0x20 to the variant mask when shadows are on.
void precompileHintSunShadows(bool shadows, bool notPcf) {
    traceNeighbour("precompileHintSunShadows", shadows, notPcf);
    ::precompileHintSun(shadows, notPcf);
}

uint32_t createBackgroundMaterialInstance() {
    const int32_t id = createNamedMaterialInstance("background");
    // Turns the -1 of the creation functions into kNone, since callers here keep ids unsigned.
    return id < 0 ? gfx::kNone : static_cast<uint32_t>(id);
}

void setBackgroundParameters(uint32_t instance, uint32_t texture, const float* uvRows) {
    traceNeighbour("setBackgroundParameters", instance);
    MaterialInstanceRecord* inst = instanceOf(instance);
    if (!inst || !inst->info) return;
    // The texture goes to the first 2D sampler in the list, whatever its name. Binding changes the
    // instance's samplers and not this list, so p stays valid during the call.
    for (const MaterialParameter& p : inst->info->parameters) {
        if (p.kind == MaterialParameter::Kind::Sampler && p.type == static_cast<uint8_t>(gfx::SamplerType::Sampler2D)) {
            setUniformTexture(instance, p.name.c_str(), texture, 0, 0);
            break;
        }
    }
    // uvRows holds six floats: 0 to 2 go to uvRow0 and 3 to 5 to uvRow1. Null leaves both rows as
    // they are.
    if (uvRows) {
        setUniformArray(instance, "uvRow0", uvRows, 3);
        setUniformArray(instance, "uvRow1", uvRows + 3, 3);
    }
}

void setMaterialFloatParameter(uint32_t instance, const char* name, float value) {
    traceNeighbour("setMaterialFloatParameter", instance);
    // Asking first keeps a background or other material without this parameter from raising the
    // missing-uniform warning.
    if (materialFloatParameter(instance, name, nullptr)) setUniformFloat(instance, name, value);
}

}  // namespace gl

using namespace gl;

int32_t createMaterial(const uint8_t* bytes, size_t size) {
    gfx::Engine* e = engineOr("createMaterial");
    if (!e) return -1;
    // With a null pointer the size is forced to 0, so neither the hash nor the comparison touches
    // the bytes, and the parser then refuses the package.
    if (!bytes) size = 0;
    MaterialState& s = state();
    const uint64_t hash = packageHash(bytes, size);
    auto range = s.byHash.equal_range(hash);
    // Equal bytes return the id of the existing material, so repeated loads share one record. An
    // entry whose material is gone or whose bytes differ is passed over.
    for (auto it = range.first; it != range.second; ++it) {
        const gfx::MaterialRecord* m = e->materials.get(it->second);
        if (m && m->package.size() == size && (size == 0 || std::memcmp(m->package.data(), bytes, size) == 0)) {
            return static_cast<int32_t>(it->second);
        }
    }
    // This check reads only the chunk headers and runs before the parse, so a package for another
    // backend is refused with its own message and not counted as parsed.
    if (const char* wording = backendWording(process().backend); wording && !backendAccepts(bytes, size)) {
        pkgPrintf("[vuvozi-gl] createMaterial refused: the package (%zu bytes) carries no %s for the running backend\n",
                  size, wording);
        return -1;
    }
    auto info = std::make_shared<MaterialInfo>();
    std::string why;
    ++process().parses;
    if (!parseMaterialPackage(bytes, size, *info, why)) {
        pkgPrintf("[vuvozi-gl] createMaterial refused: the package (%zu bytes) is not a material package (%s)\n", size,
                  why.c_str());
        return -1;
    }
    gfx::MaterialRecord rec;
    // The name must be copied before info is moved away on the next line.
    rec.name = info->name;
    rec.info = std::move(info);
    // The record keeps its own copy of the bytes, which later calls compare against.
    rec.package.assign(bytes, bytes + size);
    // The choice is fixed when the record is made; loading the same package again returns this
    // record with its earlier value.
    rec.shadowSampling = sunShadowSampling();
    const uint32_t id = e->materials.add(std::move(rec));
    // The stored record is passed, not rec, because the queued bits must be remembered in the
    // table.
    precompileQueue(*e->materials.get(id), variantMask());
    s.byHash.emplace(hash, id);
    return static_cast<int32_t>(id);
}

int32_t createMaterialInstance(uint32_t material) {
    gfx::Engine* e = engine();
    const gfx::MaterialRecord* m = e ? e->materials.get(material) : nullptr;
    if (!m) return -1;
    MaterialInstanceRecord inst;
    inst.material = material;
    // All instances of a material share one parsed description; values, samplers and render state
    // belong to each instance.
    inst.info = m->info;
    inst.values.resize(m->info->parameters.size());
    // The package's own depth and culling settings are the starting point, and the setters below
    // change them for this instance alone.
    inst.depthTest = m->info->depthTest;
    inst.depthWrite = m->info->depthWrite;
    inst.culling = m->info->culling;
    applyIdentityDefaults(inst);
    return static_cast<int32_t>(e->materialInstances.add(std::move(inst)));
}

int32_t createMaterialInstanceFromBytes(const uint8_t* bytes, size_t size) {
    const int32_t m = createMaterial(bytes, size);
    return m < 0 ? -1 : createMaterialInstance(static_cast<uint32_t>(m));
}

bool registerNamedMaterial(const char* name, const uint8_t* bytes, size_t size) {
    if (!name) return false;
    const int32_t m = createMaterial(bytes, size);
    if (m < 0) return false;
    // Registering a name again points it at the new material; instances made earlier keep the
    // material they were created from.
    state().byName[name] = static_cast<uint32_t>(m);
    return true;
}

bool hasNamedMaterial(const char* name) { return name && state().byName.count(name) != 0; }

int32_t createNamedMaterialInstance(const char* name) {
    if (!name) return -1;
    auto it = state().byName.find(name);
    return it == state().byName.end() ? -1 : createMaterialInstance(it->second);
}

int32_t createNamedMaterialInstanceFromBytes(const char* name, const uint8_t* bytes, size_t size) {
    return registerNamedMaterial(name, bytes, size) ? createNamedMaterialInstance(name) : -1;
}

void setMaterial(uint32_t entity, uint32_t materialInstance, uint32_t primitive) {
    gfx::Engine* e = engine();
    if (!e || !e->materialInstances.contains(materialInstance)) return;
    auto it = e->renderables.find(entity);
    if (it == e->renderables.end() || primitive >= it->second.primitives.size()) return;
    const gfx::MaterialInstanceRecord* r = e->materialInstances.get(materialInstance);
    // The primitive stores the real instance, not the alias. Otherwise releasing the id from
    // getMaterial would leave the primitive naming a record that no longer exists.
    const uint32_t id = r->aliasOf != gfx::kNone ? r->aliasOf : materialInstance;
    if (!e->materialInstances.contains(id)) return;
    it->second.primitives[primitive].materialInstance = id;
}

int32_t getMaterial(uint32_t entity, uint32_t primitive) {
    gfx::Engine* e = engine();
    if (!e) return -1;
    auto it = e->renderables.find(entity);
    if (it == e->renderables.end() || primitive >= it->second.primitives.size()) return -1;
    const uint32_t id = glbMaterialForWrite(entity, primitive);  // a model's shared instance is copied first
    if (!e->materialInstances.contains(id)) return -1;
    // Each call adds a new alias record, so two calls for the same primitive give two ids. The
    // caller releases each with destroyMaterialInstance, which leaves the instance behind it
    // untouched.
    MaterialInstanceRecord alias;
    alias.aliasOf = id;
    return static_cast<int32_t>(e->materialInstances.add(std::move(alias)));
}

void setUniformFloat(uint32_t instance, const char* name, float value) {
    gfx::ParameterValue* slot = nullptr;
    if (typedSlot(instanceOf(instance), name, UniformType::Float, &slot)) slot->f[0] = value;
}

void setUniformInt(uint32_t instance, const char* name, int32_t value) {
    gfx::ParameterValue* slot = nullptr;
    if (typedSlot(instanceOf(instance), name, UniformType::Int, &slot)) slot->i[0] = value;
}

void setUniformBoolean(uint32_t instance, const char* name, bool value) {
    MaterialInstanceRecord* inst = instanceOf(instance);
    if (!inst || !name) return;
    // A material without a useBaseColorMap switch is told to stop using the map by unbinding it.
    // Without this case the write would end as a missing-uniform warning and the texture would
    // stay bound.
    if (!value && std::strcmp(name, "useBaseColorMap") == 0 && !(inst->info && inst->info->find(name))) {
        setUniformNull(instance, "baseColorMap");
        return;
    }
    gfx::ParameterValue* slot = nullptr;
    // Booleans are kept in the integer lane of the value, as 1 or 0.
    if (typedSlot(inst, name, UniformType::Bool, &slot)) slot->i[0] = value ? 1 : 0;
}

void setUniformArray(uint32_t instance, const char* name, const float* values, uint32_t count) {
    // The range check also protects the table index below: count 2 picks Float2 at index 0 and
    // count 4 picks Float4 at index 2.
    if (!values || count < 2 || count > 4) return;
    static constexpr UniformType kTypes[] = {UniformType::Float2, UniformType::Float3, UniformType::Float4};
    gfx::ParameterValue* slot = nullptr;
    if (!typedSlot(instanceOf(instance), name, kTypes[count - 2], &slot)) return;
    for (uint32_t i = 0; i < count; ++i) slot->f[i] = values[i];
}

void setUniformRgb(uint32_t instance, const char* name, uint32_t rgb) {
    // Red is in bits 16 to 23. For 0xFF8000 this gives 1, about 0.502 and 0, which
    // setColorParameter stores as 1, about 0.216 and 0. The fourth value is not used, since
    // hasAlpha is false.
    const float c[4] = {((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, 1.0f};
    setColorParameter(instanceOf(instance), name, c, false);
}

void setUniformRgba(uint32_t instance, const char* name, uint32_t rgba) {
    // Red is in the top byte and alpha in the lowest: 0xFF000080 is pure red with an alpha of
    // about 0.502.
    const float c[4] = {((rgba >> 24) & 0xFF) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
                        (rgba & 0xFF) / 255.0f};
    setColorParameter(instanceOf(instance), name, c, true);
}

void setUniformTexture(uint32_t instance, const char* name, uint32_t texture, uint8_t wrapS, uint8_t wrapT) {
    gfx::Engine* e = engine();
    MaterialInstanceRecord* inst = instanceOf(instance);
    const gfx::TextureRecord* tex = e ? e->textures.get(texture) : nullptr;
    // An unknown texture or instance leaves the present binding in place, and so does a name that
    // is not a sampler. No warning is given here, unlike the uniform setters.
    if (!inst || !tex || !name || !inst->info) return;
    const MaterialParameter* p = inst->info->find(name);
    if (!p || p->kind != MaterialParameter::Kind::Sampler) return;
    // Wrap 3 names no mode: it clamps.
    const uint32_t s = (wrapS & 3u) == 3u ? 0u : (wrapS & 3u);
    const uint32_t t = (wrapT & 3u) == 3u ? 0u : (wrapT & 3u);
    // The setting is stored as a whole power of two: 2 gives 1, 3 also gives 1, and 16 gives 4.
    // storeAnisotropy keeps it between 1 and 16, so the logarithm is never negative.
    const uint32_t aniso = std::min(7u, static_cast<uint32_t>(std::floor(std::log2(process().anisotropy))));
    // The filter depends on whether the texture has more than one level.
    const uint32_t minFilter = tex->levels >= 2 ? 5u : 1u;
    // Bit 0 is set, the min filter starts at bit 1, s at bit 4, t at bit 6, s again at bit 8 and
    // the anisotropy at bit 10. A texture with several levels, both wraps 0 and anisotropy 2 gives
    // 1 + 10 + 1024 = 1035.
    const uint32_t word = 1u | (minFilter << 1) | (s << 4) | (t << 6) | (s << 8) | (aniso << 10);
    inst->samplers[name] = gfx::TextureBinding{texture, word};
}

void setUniformNull(uint32_t instance, const char* name) {
    MaterialInstanceRecord* inst = instanceOf(instance);
    if (!inst || !name) return;
    // Erasing first drops the hold on the old texture, so a destroyTexture that was put off can
    // complete at a later sweep. A 2D sampler then gets the same default binding as in a fresh
    // instance.
    inst->samplers.erase(name);
    const MaterialParameter* p = inst->info ? inst->info->find(name) : nullptr;
    if (p && p->kind == MaterialParameter::Kind::Sampler &&
        p->type == static_cast<uint8_t>(gfx::SamplerType::Sampler2D)) {
        inst->samplers[name] = {};
    }
}

void setMaterialDepthTest(uint32_t instance, bool enabled) {
    if (MaterialInstanceRecord* inst = instanceOf(instance)) inst->depthTest = enabled;
}
void setMaterialDepthWrite(uint32_t instance, bool enabled) {
    if (MaterialInstanceRecord* inst = instanceOf(instance)) inst->depthWrite = enabled;
}
void setMaterialCulling(uint32_t instance, uint8_t mode) {
    // Modes 0 and 1 are kept and every other value becomes 2.
    if (MaterialInstanceRecord* inst = instanceOf(instance)) inst->culling = mode == 0 ? 0 : mode == 1 ? 1 : 2;
}

void setMaterialStencil(uint32_t instance, bool write, uint8_t compare, uint8_t reference, uint8_t depthStencilPass,
                        uint8_t stencilFail, uint8_t depthFail, uint8_t readMask, uint8_t writeMask) {
    MaterialInstanceRecord* inst = instanceOf(instance);
    if (!inst) return;
    // Operations above 5, like a compare above 7, fall back to 0 instead of failing the call. The
    // reference and both masks are taken as given, and the whole stencil state is replaced at
    // once.
    auto op = [](uint8_t v) -> uint8_t { return v <= 5 ? v : 0; };
    inst->stencil = gfx::StencilState{write,
                                      static_cast<uint8_t>(compare <= 7 ? compare : 0),
                                      reference,
                                      op(depthStencilPass),
                                      op(stencilFail),
                                      op(depthFail),
                                      readMask,
                                      writeMask};
}

namespace {
// NaN is handled apart because clamp's comparisons are all false for it and would let it through
// to the logarithm in setUniformTexture.
void storeAnisotropy(float a) { process().anisotropy = std::isnan(a) ? 1.0f : std::clamp(a, 1.0f, 16.0f); }
// Sizes 1 to 15 are raised to 16, while 0 is kept as 0.
void storeMaxSize(uint32_t n) { process().maxSize = n >= 1 && n <= 15 ? 16 : n; }
}  // namespace

void setTextureAnisotropy(float anisotropy) {
    // Once the host has set a value, this call is ignored. A change affects later
    // setUniformTexture calls; bindings already made keep the sampler word they were built with.
    if (!process().anisotropyPinned) storeAnisotropy(anisotropy);
}
void setHostTextureAnisotropy(float anisotropy) {
    // The host setter stores without looking at the pin, so the host can change its own value
    // again.
    storeAnisotropy(anisotropy);
    process().anisotropyPinned = true;
}
void setTextureMaxSize(uint32_t size) {
    if (!process().maxSizePinned) storeMaxSize(size);
}
void setHostTextureMaxSize(uint32_t size) {
    storeMaxSize(size);
    process().maxSizePinned = true;
}
void clearMaterialTypeCache(void) {}

void destroyMaterialInstance(uint32_t instance) {
    gfx::Engine* e = engine();
    const MaterialInstanceRecord* r = e ? e->materialInstances.get(instance) : nullptr;
    if (!r) return;
    // An id made by getMaterial only names another instance: releasing it frees the name.
    if (r->aliasOf != gfx::kNone || !materialInstanceInUse(instance)) {
        destroyInstanceNow(instance);
    } else {
        // The record stays in the table and its id stays usable until a sweep finds no user left.
        state().orphanedInstances.insert(instance);
    }
}

void destroyTexture(uint32_t texture) {
    gfx::Engine* e = engine();
    if (!e || !e->textures.contains(texture)) return;
    // A texture marked by markTextureEngineHeld also lands in the orphaned set, and it waits there
    // as long as the mark stands.
    if (textureInUse(texture)) {
        state().orphanedTextures.insert(texture);
    } else {
        destroyTextureNow(texture);
    }
}

void markTextureEngineHeld(uint32_t texture) { state().heldTextures.insert(texture); }

void sweepOrphanedResources(void) {
    gfx::Engine* e = engine();
    if (!e) return;
    MaterialState& s = state();
    // Instances go before textures: removing an instance also removes its bindings, so a texture
    // used by nothing else can be freed in the same sweep.
    for (auto it = s.orphanedInstances.begin(); it != s.orphanedInstances.end();) {
        const uint32_t id = *it;
        if (e->materialInstances.contains(id) && materialInstanceInUse(id)) {
            ++it;
            continue;
        }
        destroyInstanceNow(id);
        // erase returns the following element, which keeps the loop valid while the set shrinks.
        it = s.orphanedInstances.erase(it);
    }
    for (auto it = s.orphanedTextures.begin(); it != s.orphanedTextures.end();) {
        const uint32_t id = *it;
        if (e->textures.contains(id) && textureInUse(id)) {
            ++it;
            continue;
        }
        destroyTextureNow(id);
        it = s.orphanedTextures.erase(it);
    }
}

bool precompileShaders(uint32_t scene) {
    gfx::Engine* e = engine();
    if (!precompileEnabled() || !e) return false;
    MaterialState& s = state();
    // The counter is kept from before the loops so that the log can tell new batches from those
    // already pending.
    const uint32_t before = s.precompileIssued;
    const uint32_t mask = variantMask();
    e->materials.forEach([&](uint32_t, gfx::MaterialRecord& m) { precompileQueue(m, mask); });
    uint32_t providerCount = 0;
    // Provider materials may repeat those visited above; the mask kept in each record makes the
    // second request a no-op, so no batch is counted twice.
    const uint32_t* provider = ::glbProviderMaterials(&providerCount);
    for (uint32_t i = 0; provider && i < providerCount; ++i) {
        if (gfx::MaterialRecord* m = e->materials.get(provider[i])) precompileQueue(*m, mask);
    }
    pkgPrintf("[shaders] precompile: scene %u, mask 0x%x, %u new batches, %u pending\n", scene, mask,
              s.precompileIssued - before, s.precompilePending);
    // True also when this call queued nothing but earlier batches are still waiting.
    return s.precompilePending != 0;
}

bool precompileShadersReady(void) {
    MaterialState& s = state();
    if (!engine() || s.precompilePending == 0) return true;
    // No shader compiler here: every queued batch completes when the backend is next ticked.
    s.precompilePending -= std::min(s.precompilePending, s.precompileBatchesQueued);
    s.precompileBatchesQueued = 0;
    if (s.precompilePending) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.precompileStart).count();
    pkgPrintf("[shaders] precompile: %u batches complete in %lld ms\n", s.precompileIssued,
              static_cast<long long>(ms));
    // Cleared so that the next run reports only its own batches.
    s.precompileIssued = 0;
    return true;
}

void precompileHintSun(bool shadows, bool sampler2D) {
    // The hints shape the mask of later requests only. Materials queued earlier gain the added
    // variants when precompileShaders or precompileMaterial runs again.
    state().hintShadows = shadows;
    state().hintSampler2D = sampler2D;
}
