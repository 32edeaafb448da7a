// Materials: packages made by Debian's matc, the backend test, instances as parameter stores,
// the setters and their once-only warnings, deferred freeing, precompilation and the archive.
#include <gl/cmaterial.h>
#include <gl/cmesh.h>
#include <gl/texture_loads.h>

#include <core/log.h>
#include <zstd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "material_package.h"
#include "materials.h"
#include "scene_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tests materials through the public calls and then looks at the engine records behind them. The
// packages and the runtime archive are read from GL_MATERIALS_DIR, while broken packages and small
// archives are made in memory. Lines captures the log, since several rules concern how often a
// message appears. Most tests use the Materials fixture, whose instance() gives a new instance of
// the same package and whose rec() and value() show its state.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
// The tests pass "opengl", "vulkan" or "all". A missing file gives empty Bytes, which the callers
// see as a refused package.
Bytes package(const char* arch) { return readFile(std::string(GL_MATERIALS_DIR) + "/params_" + arch + ".filamat"); }

/// Collects log lines for the life of the object.
struct Lines {
    std::vector<std::string> all;
    Lines() {
        // The sink holds this, so the object must stay where it was made and take the sink away
        // before it dies.
        pkgSetLogSink([this](int, const char* text) { all.emplace_back(text); });
    }
    // Clears the sink and does not restore an earlier one, so two of these must not be alive at
    // once.
    ~Lines() { pkgSetLogSink({}); }
    // Counts the lines that contain the text, not how often it occurs within one.
    size_t count(const std::string& part) const {
        size_t n = 0;
        for (const std::string& l : all) n += l.find(part) != std::string::npos;
        return n;
    }
};

class Materials : public gltest::SceneTest {
protected:
    // These settings live outside the fixture, so a test that changes them would otherwise affect
    // the next. 0 means no size limit.
    void TearDown() override {
        gl::setMaterialBackend(gl::Backend::Noop);
        setTextureAnisotropy(2.0f);
        setTextureMaxSize(0);
        gltest::SceneTest::TearDown();
    }
    // Every call gives a new instance, though the package bytes are the same.
    uint32_t instance() {
        const Bytes p = package("opengl");
        const int32_t id = createMaterialInstanceFromBytes(p.data(), p.size());
        EXPECT_GE(id, 0);
        return static_cast<uint32_t>(id);
    }
    // Dereferences without a test, so the id must belong to a live instance.
    gfx::MaterialInstanceRecord& rec(uint32_t id) { return *gl::materialInstanceRecord(id); }
    // Finds a parameter by name and returns its slot in the record, relying on values running
    // parallel to info->parameters. An unknown name fails the test but still returns an array, so
    // the test can run on. Integers and booleans are read through the slot's i member instead.
    std::array<float, 16>& value(uint32_t id, const char* name) {
        gfx::MaterialInstanceRecord& r = rec(id);
        for (size_t i = 0; i < r.info->parameters.size(); ++i) {
            if (r.info->parameters[i].name == name) return r.values[i].f;
        }
        static std::array<float, 16> none{};
        ADD_FAILURE() << name;
        return none;
    }
};

TEST_F(Materials, PackagesOfEveryBackendParseToTheirParameters) {
    struct Want {
        const char* name;
        gfx::MaterialParameter::Kind kind;
        uint8_t type;
    };
    using K = gfx::MaterialParameter::Kind;
    // The order matters, as parameters are compared by index. Type numbers are counted separately
    // for uniforms and samplers: 4 is the type of the uniform roughness and also of the sampler
    // lut.
    const Want want[] = {{"baseColor", K::Uniform, 7},   {"tint", K::Uniform, 6},     {"roughness", K::Uniform, 4},
                         {"emissiveBake", K::Uniform, 4}, {"count", K::Uniform, 8},    {"flag", K::Uniform, 0},
                         {"uvScale", K::Uniform, 5},      {"baseColorMap", K::Sampler, 0}, {"lut", K::Sampler, 4},
                         {"cube", K::Sampler, 2}};
    for (const char* arch : {"opengl", "vulkan", "all"}) {
        SCOPED_TRACE(arch);
        const Bytes p = package(arch);
        ASSERT_GT(p.size(), 1000u);
        gfx::MaterialInfo info;
        std::string why;
        ASSERT_TRUE(gl::parseMaterialPackage(p.data(), p.size(), info, why)) << why;
        EXPECT_EQ(info.name, "params");
        ASSERT_EQ(info.parameters.size(), std::size(want));
        for (size_t i = 0; i < std::size(want); ++i) {
            EXPECT_EQ(info.parameters[i].name, want[i].name);
            EXPECT_EQ(info.parameters[i].kind, want[i].kind) << want[i].name;
            EXPECT_EQ(info.parameters[i].type, want[i].type) << want[i].name;
        }
        EXPECT_EQ(info.blending, 1);        // transparent
        EXPECT_EQ(info.refractionMode, 2);  // screen space
        EXPECT_EQ(info.shading, 1);         // lit
        EXPECT_EQ(info.culling, 1);         // front
        // The "all" package must report both shader kinds, the other two just their own.
        EXPECT_EQ(info.hasGlsl, std::string(arch) != "vulkan");
        EXPECT_EQ(info.hasSpirv, std::string(arch) != "opengl");
    }
}

TEST_F(Materials, BackendTestRefusesPackagesWithoutItsShadersOnEveryCall) {
    const Bytes gl = package("opengl"), vk = package("vulkan"), all = package("all");
    // The whole line is compared, with the package size and the line end.
    const std::string vkLine = "[vuvozi-gl] createMaterial refused: the package (" + std::to_string(vk.size()) +
                               " bytes) carries no GLSL (matc -a opengl) for the running backend\n";
    gl::setMaterialBackend(gl::Backend::OpenGL);
    {
        Lines lines;
        EXPECT_EQ(createMaterial(vk.data(), vk.size()), -1);
        EXPECT_EQ(createMaterial(vk.data(), vk.size()), -1);
        // Two refused calls give two lines: unlike the setters' warnings, this one is not limited
        // to the first time.
        EXPECT_EQ(lines.all, (std::vector<std::string>{vkLine, vkLine}));
        EXPECT_GE(createMaterial(gl.data(), gl.size()), 0);
        EXPECT_GE(createMaterial(all.data(), all.size()), 0);
    }
    gl::createEngineRecords();  // a fresh engine: packages built above are not looked up again
    gl::setMaterialBackend(gl::Backend::Vulkan);
    {
        Lines lines;
        EXPECT_EQ(createMaterial(gl.data(), gl.size()), -1);
        EXPECT_EQ(lines.count("carries no SPIR-V (matc -a vulkan)"), 1u);
        EXPECT_GE(createMaterial(vk.data(), vk.size()), 0);
    }
    // The Noop backend asks for no particular shaders, so a package that OpenGL refused is
    // accepted.
    gl::setMaterialBackend(gl::Backend::Noop);
    EXPECT_GE(createMaterial(vk.data(), vk.size()), 0);
}

TEST_F(Materials, SameBytesBuildOnceAndEachInstanceIsNew) {
    const Bytes p = package("opengl");
    const uint64_t parses = gl::materialParseCount();
    const int32_t a = createMaterial(p.data(), p.size());
    const int32_t b = createMaterial(p.data(), p.size());
    EXPECT_EQ(a, b);
    // The second call finds the first one's material by its bytes and parses nothing.
    EXPECT_EQ(gl::materialParseCount(), parses + 1);
    Bytes other = p;  // same size, one byte changed: another package
    // Flipping one bit at the very end leaves size and beginning equal, so only a comparison that
    // covers the last byte tells the two apart.
    other[other.size() - 1] ^= 1;
    EXPECT_NE(createMaterial(other.data(), other.size()), a);
    // Instances are not shared in the way materials are: the same material gives a different id
    // each time.
    EXPECT_NE(createMaterialInstance(uint32_t(a)), createMaterialInstance(uint32_t(a)));
    EXPECT_EQ(createMaterialInstance(0xFFFFFFFFu), -1);
}

TEST(ShadowSampling, OnlyALeadingOneMakesItHard) {
    // 0 is the hard result and 1 the default. "10" gives 0 because only its first character
    // counts, and an unset variable behaves like an empty one.
    const std::pair<const char*, uint8_t> cases[] = {{nullptr, 1}, {"", 1}, {"1", 0}, {"10", 0}, {"0", 1}, {"yes", 1}};
    for (const auto& [value, want] : cases) EXPECT_EQ(gl::shadowSamplingFrom(value), want) << (value ? value : "unset");
}

TEST_F(Materials, EveryMaterialRecordsTheProcessShadowSampling) {
    const Bytes p = package("opengl");
    const int32_t id = createMaterial(p.data(), p.size());
    ASSERT_GE(id, 0);
    // The expected value is worked out from the environment, so the test holds whether or not the
    // variable is set where it runs.
    EXPECT_EQ(gl::module().engine->materials.get(uint32_t(id))->shadowSampling,
              gl::shadowSamplingFrom(std::getenv("VUVOZI_SHADOW_HARD")));
}

TEST_F(Materials, MalformedPackagesAreRefusedWithOneLine) {
    const Bytes p = package("opengl");
    Bytes garbage(64);
    // A fixed pattern, 11, 48, 85 and so on modulo 256, so a failure can be repeated.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
    // Besides the garbage, these are cuts after 11 bytes, at half the length and one byte before
    // the end.
    const Bytes cases[] = {Bytes(p.begin(), p.begin() + 11), garbage, Bytes(p.begin(), p.begin() + p.size() / 2),
                           Bytes(p.begin(), p.end() - 1)};
    for (const Bytes& c : cases) {
        Lines lines;
        EXPECT_EQ(createMaterial(c.data(), c.size()), -1) << c.size();
        EXPECT_EQ(lines.all.size(), 1u) << c.size();
    }
    // Every cut of the header chunks, and lying sizes in them, is refused without reading past the end.
    for (size_t n = 0; n < 700; n += 7) {
        Bytes cut(p.begin(), p.begin() + n);
        gfx::MaterialInfo info;
        std::string why;
        EXPECT_FALSE(gl::parseMaterialPackage(cut.data(), cut.size(), info, why));
        Bytes lying = p;
        lying[n] = 0xFF;
        // The result is left unchecked, since a changed byte may happen to do no harm; the call
        // just has to return without leaving the buffer.
        gl::parseMaterialPackage(lying.data(), lying.size(), info, why);
    }
}

TEST_F(Materials, NamedMaterials) {
    const Bytes p = package("opengl");
    EXPECT_TRUE(registerNamedMaterial("n", p.data(), p.size()));
    EXPECT_TRUE(hasNamedMaterial("n"));
    const uint8_t junk[11] = {};
    Lines lines;
    // A refused registration must leave the material already under that name in place.
    EXPECT_FALSE(registerNamedMaterial("n", junk, sizeof junk));
    EXPECT_TRUE(hasNamedMaterial("n"));
    EXPECT_GE(createNamedMaterialInstance("n"), 0);
    EXPECT_EQ(createNamedMaterialInstance("missing"), -1);
    EXPECT_EQ(createNamedMaterialInstanceFromBytes("m", junk, sizeof junk), -1);
    // Three of the calls above fail, but only two lines are logged.
    EXPECT_EQ(lines.all.size(), 2u);
}

TEST_F(Materials, FreshInstancesHaveNeutralValuesAndPlaceholders) {
    const uint32_t id = instance();
    // A new colour parameter is opaque white, not zero, so a material draws sensibly before its
    // first write.
    EXPECT_EQ(value(id, "baseColor")[3], 1.0f);
    EXPECT_EQ(value(id, "baseColor")[0], 1.0f);
    EXPECT_EQ(value(id, "emissiveBake")[0], 1.0f);
    const auto& s = rec(id).samplers;
    EXPECT_EQ(s.count("baseColorMap"), 1u);
    EXPECT_EQ(s.count("lut"), 1u);
    // The cube sampler gets no entry at all, while the two before it are present without a
    // texture, shown as 0xFFFFFFFF.
    EXPECT_EQ(s.count("cube"), 0u);
    EXPECT_EQ(s.at("baseColorMap").texture, 0xFFFFFFFFu);
    EXPECT_EQ(rec(id).culling, 1);  // the material's own
}

TEST_F(Materials, ColourWritesAndTheirWarnings) {
    const uint32_t a = instance(), b = instance();
    // Sets the alpha to a value that is neither 0 nor 1, so the colour write below would show if
    // it touched it.
    const float half[4] = {0, 0, 0, 0.5f};
    setUniformArray(a, "baseColor", half, 4);
    setUniformRgb(a, "baseColor", 0xFF8000);
    const auto& c = value(a, "baseColor");
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    // Colours arrive in sRGB and are stored linear: 0x80 is 128, or 0.502 of full scale, and
    // becomes about 0.216.
    EXPECT_NEAR(c[1], std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 1e-6);
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_EQ(c[3], 0.5f);  // no alpha in the write: the parameter keeps its own

    Lines lines;
    // Three rounds on two instances must still give one line for each warning, so the limit
    // belongs to the material and the name, not to the instance.
    for (int i = 0; i < 3; ++i) {
        setUniformRgba(a, "tint", 0xFFFFFF80);
        setUniformFloat(a, "nothing", 1.0f);
        setUniformFloat(b, "nothing", 1.0f);
    }
    EXPECT_EQ(lines.count("[vuvozi-gl] material 'params' uniform 'tint' is a float3 - dropping the colour's alpha "
                          "(0.502); it has no alpha channel\n"),
              1u);
    EXPECT_EQ(lines.count("[vuvozi-gl] material 'params' has no uniform 'nothing' - ignoring the write\n"), 1u);
    EXPECT_EQ(value(a, "tint")[0], 1.0f);
}

TEST_F(Materials, SettersOfEveryKind) {
    const uint32_t id = instance();
    setUniformFloat(id, "roughness", 0.25f);
    setUniformInt(id, "count", 7);
    setUniformBoolean(id, "flag", true);
    const float two[2] = {3, 4}, five[5] = {9, 9, 9, 9, 9};
    setUniformArray(id, "uvScale", two, 2);
    // Five floats do not fit a float2. The write is dropped as a whole, so 3 and 4 remain.
    setUniformArray(id, "uvScale", five, 5);
    EXPECT_EQ(value(id, "roughness")[0], 0.25f);
    EXPECT_EQ(value(id, "uvScale")[0], 3.0f);
    EXPECT_EQ(value(id, "uvScale")[1], 4.0f);
    gfx::MaterialInstanceRecord& r = rec(id);
    // 4 and 5 are the places of count and flag in the package's parameter list; adding a parameter
    // before them would move both.
    EXPECT_EQ(r.values[4].i[0], 7);
    EXPECT_EQ(r.values[5].i[0], 1);

    // An out-of-range mode is not ignored: it replaces the material's own 1 with 2.
    setMaterialCulling(id, 7);
    EXPECT_EQ(r.culling, 2);
    setMaterialCulling(id, 0);
    EXPECT_EQ(r.culling, 0);
    setMaterialStencil(id, true, 9, 3, 2, 6, 1, 0x0F, 0xF0);
    EXPECT_EQ(r.stencil.compare, 0);  // out of range: ALWAYS
    EXPECT_EQ(r.stencil.depthStencilPass, 2);
    EXPECT_EQ(r.stencil.stencilFail, 0);  // out of range: KEEP
    EXPECT_EQ(r.stencil.writeMask, 0xF0);
    setMaterialDepthWrite(id, false);
    EXPECT_FALSE(r.depthWrite);

    // Unknown and freed ids are ignored.
    for (uint32_t bad : {id + 100, 0xFFFFFFFFu}) {
        setUniformFloat(bad, "roughness", 1);
        setUniformRgb(bad, "baseColor", 0);
        setUniformTexture(bad, "baseColorMap", 0, 0, 0);
        setUniformNull(bad, "baseColorMap");
        setMaterialStencil(bad, true, 1, 1, 1, 1, 1, 1, 1);
        setMaterialCulling(bad, 1);
        destroyMaterialInstance(bad);
    }
    // Nothing draws with the instance, so it is freed at once and its id is dead for the write
    // that follows.
    destroyMaterialInstance(id);
    setUniformFloat(id, "roughness", 1);
    EXPECT_EQ(gl::materialInstanceRecord(id), nullptr);
}

TEST_F(Materials, SamplerWordsAndTextureSettings) {
    const uint32_t id = instance();
    const uint8_t px[4 * 4 * 4] = {};
    const int32_t mipped = createTexturePixels(4, 4, 4, px, sizeof px, false);
    const int32_t flat = createEmptyTexture(4, 4, 0);
    struct Case {
        int32_t texture;
        float anisotropy;
        uint8_t s, t;
        // Wrap s starts at bit 4, wrap t at bit 6 and the base-2 logarithm of the anisotropy at
        // bit 10. The second case adds up to 0x19B and the third to 0xC0B; 100 is first limited to
        // 16, which gives 4 like the case before it.
        uint32_t word;
    };
    const Case cases[] = {
        {flat, 1.0f, 0, 0, 0x003},                                          // LINEAR, clamp
        {mipped, 1.0f, 1, 2, 0x00B | (1 << 4) | (2 << 6) | (1 << 8)},       // mipmapped, repeat / mirrored
        {mipped, 8.0f, 0, 0, 0x00B | (3 << 10)},                            // anisotropy 8: field 3
        {mipped, 16.0f, 0, 0, 0x00B | (4 << 10)},                           // 16: field 4
        {mipped, 100.0f, 0, 0, 0x00B | (4 << 10)},                          // kept within 16
    };
    for (const Case& c : cases) {
        // Comes before the binding, whose sampler word is what the case checks.
        setTextureAnisotropy(c.anisotropy);
        setUniformTexture(id, "baseColorMap", uint32_t(c.texture), c.s, c.t);
        EXPECT_EQ(rec(id).samplers.at("baseColorMap").sampler, c.word) << c.anisotropy;
        EXPECT_EQ(rec(id).samplers.at("baseColorMap").texture, uint32_t(c.texture));
    }
    setUniformBoolean(id, "useBaseColorMap", false);  // no such parameter: unbinds the map
    EXPECT_EQ(rec(id).samplers.at("baseColorMap").texture, 0xFFFFFFFFu);

    setTextureMaxSize(5);
    // A limit of 5 is raised to 16, whereas 0 stays 0 and means no limit.
    EXPECT_EQ(gl::textureMaxSize(), 16u);
    setTextureMaxSize(0);
    EXPECT_EQ(gl::textureMaxSize(), 0u);
}

TEST_F(Materials, GetAndSetMaterialOfPrimitives) {
    const uint32_t a = instance(), b = instance();
    const uint32_t e = createEntity();
    EXPECT_EQ(getMaterial(e, 0), -1);  // no renderable
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0}, nrm[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1}, uv[6] = {};
    const uint16_t idx[3] = {0, 1, 2};
    createMeshC(e, a, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);
    // Each call hands out a new id for the same record, so ids cannot be compared to find out
    // whether two primitives share a material; the records can.
    const int32_t g1 = getMaterial(e, 0), g2 = getMaterial(e, 0);
    EXPECT_NE(g1, g2);
    EXPECT_EQ(gl::materialInstanceRecord(uint32_t(g1)), gl::materialInstanceRecord(a));
    // A primitive index past the end is answered like an entity without a renderable.
    EXPECT_EQ(getMaterial(e, 1), -1);
    setMaterial(e, b, 0);
    EXPECT_EQ(gl::materialInstanceRecord(uint32_t(getMaterial(e, 0))), gl::materialInstanceRecord(b));
}

TEST_F(Materials, ReleasedResourcesWaitForTheirLastUser) {
    const uint32_t a = instance(), b = instance();
    const uint32_t e = createEntity();
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0}, nrm[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1}, uv[6] = {};
    const uint16_t idx[3] = {0, 1, 2};
    createMeshC(e, a, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);
    const uint32_t tex = uint32_t(createEmptyTexture(8, 8, 0));
    setUniformTexture(b, "baseColorMap", tex, 0, 0);

    // Both calls only ask for the release. The sweep must then pass over the two, because each
    // still has a user.
    destroyMaterialInstance(a);  // the mesh draws with it
    destroyTexture(tex);         // b binds it
    sweepOrphanedResources();
    EXPECT_NE(gl::materialInstanceRecord(a), nullptr);
    EXPECT_EQ(getTextureWidth(int(tex)), 8);

    // Takes away the last user of each, the mesh for instance a and the sampler of b for the
    // texture, so the next sweep frees them.
    setMaterial(e, b, 0);
    setUniformNull(b, "baseColorMap");
    sweepOrphanedResources();
    EXPECT_EQ(gl::materialInstanceRecord(a), nullptr);
    EXPECT_EQ(getTextureWidth(int(tex)), 0);
    destroyTexture(tex);  // twice: nothing

    const uint32_t held = uint32_t(createEmptyTexture(2, 2, 0));
    // A texture the engine holds survives destroyTexture and the sweep although nothing binds it.
    markTextureEngineHeld(held);
    destroyTexture(held);
    sweepOrphanedResources();
    EXPECT_EQ(getTextureWidth(int(held)), 2);

    // A new engine counts from 0 and sweeps nothing of the old one.
    gl::teardownEngine();
    gl::createEngineRecords();
    // The first id of the new engine is 0 again, a number the old engine had used too, so leftover
    // releases must not be applied to it.
    EXPECT_EQ(createEmptyTexture(1, 1, 0), 0);
    EXPECT_EQ(instance(), 0u);
    sweepOrphanedResources();
    EXPECT_EQ(getTextureWidth(0), 1);
}

TEST_F(Materials, UseCountsFollowEveryPrimitiveHoldingAnInstance) {
    const uint32_t a = instance(), b = instance();
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0}, nrm[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1}, uv[6] = {};
    const uint16_t idx[3] = {0, 1, 2};
    const uint32_t e1 = createEntity(), e2 = createEntity();
    createMeshC(e1, a, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);
    createMeshC(e2, a, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);
    EXPECT_EQ(gfx::materialUses(a), 2u);
    {
        // The copy lives in its own block, so its use is given back before the counts below are
        // taken.
        const gfx::Renderable copy = gl::module().engine->renderables.at(e1);  // copies count too
        EXPECT_EQ(gfx::materialUses(a), 3u);
    }
    createMeshC(e2, b, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);  // rebuilt: the old primitive goes
    setMaterial(e1, uint32_t(getMaterial(e2, 0)), 0);                 // an alias resolves to b
    // Both of its users are gone: e2 was rebuilt with b and e1 was switched over.
    EXPECT_EQ(gfx::materialUses(a), 0u);
    // The use is counted on the instance behind the alias, so e1 and e2 both count for b.
    EXPECT_EQ(gfx::materialUses(b), 2u);
    destroyMaterialInstance(a);  // no user left: freed at once
    EXPECT_EQ(gl::materialInstanceRecord(a), nullptr);
    destroyMaterialInstance(b);
    // Removes one of two users, so the sweep that follows has to keep b.
    destroyEntity(e1);
    sweepOrphanedResources();
    EXPECT_NE(gl::materialInstanceRecord(b), nullptr);  // e2 still draws with it
    destroyEntity(e2);
    sweepOrphanedResources();
    EXPECT_EQ(gl::materialInstanceRecord(b), nullptr);
    EXPECT_EQ(gfx::materialUses(b), 0u);

    // A primitive outliving its engine counts nothing against the next one's ids.
    const uint32_t c = instance(), e3 = createEntity();
    createMeshC(e3, c, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);
    // This copy survives the engine's records on purpose.
    gfx::Primitive kept = gl::module().engine->renderables.at(e3).primitives[0];
    gl::teardownEngine();
    gl::createEngineRecords();
    // The new engine counts ids from 0 again, so making instances up to c gives the kept primitive
    // and a new instance the same number.
    uint32_t fresh = instance();
    while (fresh < c) fresh = instance();
    ASSERT_EQ(fresh, c);
    EXPECT_EQ(gfx::materialUses(fresh), 0u);
    // Dropping the old primitive now must not take a use from the new instance, whose count is
    // already 0.
    kept = gfx::Primitive{};
    EXPECT_EQ(gfx::materialUses(fresh), 0u);
}

TEST_F(Materials, PrecompileBatchesCompleteAtTheNextPoll) {
    Lines lines;
    const Bytes p = package("opengl");
    // Batches may already be waiting when the test starts, so the first check is against this
    // number.
    const uint32_t before = gl::precompilePending();
    createMaterial(p.data(), p.size());
    EXPECT_EQ(gl::precompilePending(), before + 1);
    EXPECT_TRUE(precompileShaders(3));
    // The waiting batch was queued by createMaterial; the call itself adds none, as its variants
    // are already covered.
    EXPECT_EQ(lines.count("[shaders] precompile: scene 3, mask 0x1f, 0 new batches, 1 pending\n"), 1u);
    EXPECT_TRUE(precompileShadersReady());
    EXPECT_EQ(lines.count("[shaders] precompile: 1 batches complete in "), 1u);
    // Turns the mask from 0x1f into 0x3f. Materials already compiled for the old bits need a batch
    // for the added one.
    precompileHintSun(true, true);  // the VSM bit is new: one more batch
    EXPECT_TRUE(precompileShaders(3));
    EXPECT_EQ(lines.count("mask 0x3f, 1 new batches, 1 pending"), 1u);
    EXPECT_TRUE(precompileShadersReady());
    // With nothing new and nothing waiting the call returns false, so there is nothing to poll
    // for.
    EXPECT_FALSE(precompileShaders(3));
    EXPECT_EQ(lines.count("mask 0x3f, 0 new batches, 0 pending"), 1u);

    // A provider material outside the registry queues once per new variant set.
    gfx::MaterialRecord provided;
    gl::precompileMaterial(provided);
    // The first call recorded the full mask in the material, so the second finds no new variant
    // and queues nothing.
    gl::precompileMaterial(provided);
    EXPECT_EQ(provided.precompiledMask, 0x3Fu);
    EXPECT_EQ(gl::precompilePending(), 1u);
    EXPECT_TRUE(precompileShadersReady());
}

// ---- the material archive

Bytes table(const std::vector<std::pair<std::string, Bytes>>& entries) {
    Bytes t = {'V', 'P', 'M', 'A', 1, 0, 0, 0};
    auto le = [&t](size_t v, int bytes) {  // little-endian
        for (int k = 0; k < bytes; ++k) t.push_back(uint8_t(v >> (8 * k)));
    };
    le(entries.size(), 4);
    size_t tableEnd = 12;
    // An entry takes 4 bytes of offset, 4 of size and 2 of name length, plus the name. One blob
    // named "a" therefore starts at 12 + 11 = 23.
    for (auto& [name, blob] : entries) tableEnd += 10 + name.size();
    Bytes blobs;
    for (auto& [name, blob] : entries) {
        // blobs holds the blobs written so far, so its size is this one's distance from the end of
        // the entries. It must be read before the blob is appended.
        le(tableEnd + blobs.size(), 4);
        le(blob.size(), 4);
        le(name.size(), 2);
        t.insert(t.end(), name.begin(), name.end());
        blobs.insert(blobs.end(), blob.begin(), blob.end());
    }
    t.insert(t.end(), blobs.begin(), blobs.end());
    return t;
}

Bytes frame(const Bytes& content, bool withSize = true) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // With the flag at 0, zstd leaves the content size out of the frame header even where it knows
    // it.
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, withSize ? 1 : 0);
    // The bound covers the worst case, so one call can finish the frame; the buffer is then cut to
    // the size really written.
    Bytes out(ZSTD_compressBound(content.size()));
    if (withSize) {
        out.resize(ZSTD_compress2(c, out.data(), out.size(), content.data(), content.size()));
    } else {  // streamed without a pledged size: the header carries none
        ZSTD_inBuffer in{content.data(), content.size(), 0};
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        ZSTD_compressStream2(c, &o, &in, ZSTD_e_end);
        out.resize(o.pos);
    }
    ZSTD_freeCCtx(c);
    return out;
}

// Joins whole zstd frames end to end, which is how the cases build archives of several tables.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MaterialArchive, FindsTheFirstUsableBlobByExactName) {
    const Bytes x = {1, 2, 3}, y = {4, 5};
    struct Case {
        const char* what;
        Bytes archive;
        const char* name;
        Bytes want;
    };
    // In "blob past the end" the entry claims 9 bytes at offset 256 while the whole table has 23.
    // In "no size in the header" the first frame holds a match too, but it must be passed over in
    // favour of the second.
    const Case cases[] = {
        {"second frame", frame(table({{"a", x}})) + frame(table({{"b", y}})), "b", y},
        {"prefix", frame(table({{"background", x}})), "back", {}},
        {"empty blob passed over", frame(table({{"b", {}}})) + frame(table({{"b", y}})), "b", y},
        {"first wins", frame(table({{"b", x}})) + frame(table({{"b", y}})), "b", x},
        {"no size in the header", frame(table({{"b", x}}), false) + frame(table({{"b", y}})), "b", y},
        {"trailing bytes", frame(table({{"b", x}})) + Bytes{0xDE, 0xAD, 0xBE, 0xEF}, "b", x},
        {"wrong magic", frame(Bytes{'V', 'P', 'M', 'B', 1, 0, 0, 0, 1, 0, 0, 0}), "b", {}},
        {"blob past the end", frame(Bytes{'V', 'P', 'M', 'A', 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 9, 0, 0, 0, 1, 0,
                                          'b'}),
         "b", {}},
        {"empty archive", {}, "b", {}},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a miss has to write 0 itself.
        size_t size = 99;
        uint8_t* blob = readMaterialArchive(c.archive.data(), c.archive.size(), c.name, &size);
        // On a miss the pointer is null and the size 0, which makes an empty range.
        EXPECT_EQ(Bytes(blob, blob + size), c.want) << c.what;
        EXPECT_EQ(blob == nullptr, c.want.empty()) << c.what;
        // The caller owns the blob and releases it with free, which accepts the null of a miss.
        std::free(blob);
    }
    size_t size = 99;
    EXPECT_EQ(readMaterialArchive(cases[0].archive.data(), cases[0].archive.size(), nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(Materials, BuiltinMaterialsComeFromTheRuntimeArchive) {
    const Bytes archive = readFile(std::string(GL_MATERIALS_DIR) + "/materials.bin");
    ASSERT_FALSE(archive.empty());
    const uint32_t a = builtinMaterialFrom("background", archive.data(), archive.size());
    ASSERT_NE(a, 0xFFFFFFFFu);
    EXPECT_TRUE(hasNamedMaterial("background"));
    EXPECT_NE(rec(a).info->find("uvRow0"), nullptr);
    // Without an archive this can only succeed through the name registered above, so the archive
    // is needed just once for each name.
    EXPECT_NE(builtinMaterialFrom("background", nullptr, 0), 0xFFFFFFFFu);  // registered by the first call
    EXPECT_EQ(builtinMaterialFrom("nothing", archive.data(), archive.size()), 0xFFFFFFFFu);

    // The scene background's instance: its 2D sampler takes the texture, the uv rows their floats.
    const uint32_t bg = gl::createBackgroundMaterialInstance();
    const uint32_t tex = uint32_t(createEmptyTexture(4, 4, 0));
    const float rows[6] = {1, 0, 0.25f, 0, 1, 0.5f};
    // The six floats are split into two rows of three: rows[2] ends up as element 2 of uvRow0 and
    // rows[5] as element 2 of uvRow1.
    gl::setBackgroundParameters(bg, tex, rows);
    EXPECT_EQ(rec(bg).samplers.at("image").texture, tex);
    EXPECT_EQ(value(bg, "uvRow0")[2], 0.25f);
    EXPECT_EQ(value(bg, "uvRow1")[2], 0.5f);
}

}  // namespace
