// Material instances of loaded models: the fallback package each glTF material key selects, the
// glTF values and textures written onto them, and copy-on-write of instances shared by clones.
#include <gl/cmaterial.h>
#include <gl/cmodel.h>
#include <gl/texture_loads.h>

#include <core/log.h>

#include <string>
#include <vector>

#include "glb_fixture.h"
#include "glb_loads.h"
#include "gltf_builder.h"
#include "materials.h"
#include "texture_loads.h"

namespace {

class GlbMaterials : public gltest::ModelTest {};

constexpr uint32_t kNo = 0xFFFFFFFFu;

/// One mesh node per material, each a quad drawn with that material; the last node has none.
std::string quadModel(const std::string& materials, size_t count) {
    gltest::GltfBuilder b;
    const uint32_t pos = b.floats(gltest::quadAt(0), "VEC3", 3);
    std::string meshes, nodes, roots;
    for (size_t i = 0; i <= count; ++i) {
        const std::string n = std::to_string(i), sep = i ? "," : "";
        const std::string material = i < count ? ",\"material\":" + n : "";
        meshes += sep + R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + "}" + material + "}]}";
        nodes += sep + R"({"name":"n)" + n + R"(","mesh":)" + n + "}";
        roots += sep + n;
    }
    return b.text(R"("materials":[)" + materials + R"(],"meshes":[)" + meshes + R"(],"nodes":[)" + nodes +
                  R"(],"scenes":[{"nodes":[)" + roots + "]}],\"scene\":0");
}

uint32_t load(const std::string& text) { return loadGlb(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

uint32_t node(uint32_t root, size_t n) { return gl::module().glbInstances.at(root).nodeEntities.at(n); }
uint32_t instanceOf(uint32_t entity, uint32_t primitive = 0) {
    return gl::module().engine->renderables.at(entity).primitives.at(primitive).materialInstance;
}
std::string materialName(uint32_t mi) {
    const gfx::MaterialInstanceRecord* r = gl::materialInstanceRecord(mi);
    return r && r->info ? r->info->name : "";
}
/// Component k of a float parameter as stored.
float param(uint32_t mi, const char* name, int k = 0) {
    const gfx::MaterialInstanceRecord* r = gl::materialInstanceRecord(mi);
    if (!r || !r->info) return -1e9f;
    for (size_t i = 0; i < r->info->parameters.size(); ++i) {
        if (r->info->parameters[i].name == name) return r->values[i].f[k];
    }
    return -1e9f;
}

TEST_F(GlbMaterials, EachKeySelectsItsFallbackPackageWithTheMaterialsValues) {
    const std::string materials = R"({"name":"KeyPlain","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.25,1,1],"roughnessFactor":0.3}},
        {"name":"KeyMask","alphaMode":"MASK","alphaCutoff":0.3},
        {"name":"KeyGlass","alphaMode":"BLEND"},
        {"name":"KeyUnlit","extensions":{"KHR_materials_unlit":{}}},
        {"name":"KeySpec","alphaMode":"MASK","extensions":{"KHR_materials_pbrSpecularGlossiness":{"diffuseFactor":[0.1,0.2,0.3,1],"glossinessFactor":0.2}}},
        {"name":"KeyWater","extensions":{"KHR_materials_transmission":{"transmissionFactor":0.75},"KHR_materials_ior":{"ior":1.33}}},
        {"name":"KeyCoat","doubleSided":true,"extensions":{"KHR_materials_clearcoat":{"clearcoatFactor":0.6}}})";
    const struct {
        const char* package;
        const char* parameter;
        float value;
        uint8_t culling;
    } cases[] = {
        {"lit_opaque", "roughnessFactor", 0.3f, 2},   {"lit_masked", "alphaCutoff", 0.3f, 2},
        {"lit_fade", "metallicFactor", 1.0f, 2},      {"unlit_opaque", "baseColorFactor", 1.0f, 2},
        {"specgloss_masked", "glossinessFactor", 0.2f, 2}, {"lit_refract", "transmissionFactor", 0.75f, 2},
        {"lit_opaque", "clearCoatFactor", 0.6f, 0},   {"lit_opaque", "baseColorFactor", 1.0f, 2},  // no material
    };
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
    const std::string text = quadModel(materials, 7);
    const uint32_t root = load(text);
    ASSERT_NE(root, 0u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const uint32_t mi = instanceOf(node(root, i));
        EXPECT_EQ(materialName(mi), cases[i].package) << i;
        EXPECT_FLOAT_EQ(param(mi, cases[i].parameter), cases[i].value) << i;
        EXPECT_EQ(gl::materialInstanceRecord(mi)->culling, cases[i].culling) << i;
    }
    EXPECT_FLOAT_EQ(param(instanceOf(node(root, 0)), "baseColorFactor", 1), 0.25f);
    EXPECT_FLOAT_EQ(param(instanceOf(node(root, 4)), "baseColorFactor", 2), 0.3f);  // the diffuse factor
    EXPECT_FLOAT_EQ(param(instanceOf(node(root, 5)), "ior"), 1.33f);
    // One line per material name for the process: a second load of the same names prints none.
    ASSERT_NE(load(text), 0u);
    pkgSetLogSink({});
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("[glb] material \"KeyGlass\" -> ubershader \"lit_fade\" (specular 0 transmission 0 volume 0 ior 0 "
                    "sheen 0 clearcoat 0, refraction none)\n"), 1);
    EXPECT_EQ(count("[glb] material \"KeyWater\" -> ubershader \"lit_refract\" (specular 0 transmission 1 volume 0 ior 1 "
                    "sheen 0 clearcoat 0, refraction screen-space)\n"), 1);
    EXPECT_EQ(count("[glb] material \"Key"), 7);
    // The fallback materials made so far, for the shader precompiler.
    uint32_t n = 0;
    EXPECT_NE(glbProviderMaterials(&n), nullptr);
    EXPECT_EQ(n, 6u);
}

TEST_F(GlbMaterials, TexturesBindWhenTheirImagesDecode) {
    const std::vector<uint8_t> box =
        gltest::readBytes(std::string(ASSIMP_MODELS_DIR) + "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
    const uint32_t root = loadGlb(box.data(), box.size());
    ASSERT_NE(root, 0u);
    const uint32_t mi = instanceOf(node(root, 1));
    EXPECT_EQ(materialName(mi), "lit_opaque");
    EXPECT_FLOAT_EQ(param(mi, "metallicFactor"), 0.0f);
    const auto binding = [&](uint32_t id) { return gl::materialInstanceRecord(id)->samplers.at("baseColorMap"); };
    EXPECT_EQ(binding(mi).texture, kNo);  // the placeholder while the PNG decodes
    const uint32_t early = gl::cloneGlb(root);  // shares the instance
    std::vector<uint32_t> done(64);
    EXPECT_TRUE(gltest::pollDecodesUntil([&] { return glbPollLoads(done.data(), 64) != 0; }));
    const uint32_t texture = gl::glbImageTexture(root, 0);
    ASSERT_NE(texture, kNo);
    EXPECT_EQ(binding(mi).texture, texture);
    EXPECT_EQ((binding(mi).sampler >> 4) & 3u, 1u);  // repeat, as the glTF sampler says
    EXPECT_EQ(instanceOf(node(early, 1)), mi);
    // A copy made later keeps the binding; the asset's texture serves every instance.
    const uint32_t copy = glbMaterialForWrite(node(early, 1), 0);
    EXPECT_NE(copy, mi);
    EXPECT_EQ(binding(copy).texture, texture);
    // A destroyed root is forgotten; the asset lives on for the other instances.
    destroyEntity(root);
    EXPECT_EQ(gl::glbImageTexture(root, 0), kNo);
    EXPECT_EQ(gl::cloneGlb(root), 0u);
    const uint32_t later = gl::cloneGlb(early);
    ASSERT_NE(later, 0u);
    EXPECT_EQ(binding(instanceOf(node(later, 1))).texture, texture);
}

TEST_F(GlbMaterials, SharedClonesCopyOnTheFirstWrite) {
    const std::string text = quadModel(R"({"name":"Paint","pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}})", 1);
    const uint32_t source = load(text);
    ASSERT_NE(source, 0u);
    const uint32_t shared = instanceOf(node(source, 0));
    EXPECT_EQ(glbMaterialForWrite(node(source, 0), 0), shared);  // not shared yet: its own

    const uint32_t a = gl::cloneGlb(source), b = gl::cloneGlb(a);  // a clone of a clone: the same asset
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(instanceOf(node(a, 0)), shared);
    EXPECT_EQ(instanceOf(node(b, 0)), shared);
    const uint32_t copy = glbMaterialForWrite(node(a, 0), 0);
    ASSERT_NE(copy, shared);
    const float green[4] = {0, 1, 0, 1};
    setUniformArray(copy, "baseColorFactor", green, 4);
    EXPECT_EQ(glbMaterialForWrite(node(a, 0), 0), copy);  // the second write reuses the copy
    EXPECT_FLOAT_EQ(param(instanceOf(node(a, 0)), "baseColorFactor", 1), 1.0f);
    EXPECT_FLOAT_EQ(param(instanceOf(node(b, 0)), "baseColorFactor", 1), 0.0f);
    EXPECT_FLOAT_EQ(param(instanceOf(node(source, 0)), "baseColorFactor", 0), 1.0f);

    // Through getMaterial, as scripts write: b gets its own copy, the source keeps the shared one.
    const int32_t alias = getMaterial(node(b, 0), 0);
    ASSERT_GE(alias, 0);
    setUniformFloat(uint32_t(alias), "roughnessFactor", 0.25f);
    EXPECT_NE(instanceOf(node(b, 0)), shared);
    EXPECT_FLOAT_EQ(param(instanceOf(node(b, 0)), "roughnessFactor"), 0.25f);
    EXPECT_FLOAT_EQ(param(shared, "roughnessFactor"), 1.0f);

    // Another load of the same bytes is another asset: its instance is its own.
    const uint32_t other = load(text);
    EXPECT_EQ(glbMaterialForWrite(node(other, 0), 0), instanceOf(node(other, 0)));
    EXPECT_EQ(glbMaterialForWrite(node(other, 0), 5), kNo);  // past the primitives
    EXPECT_EQ(glbMaterialForWrite(createEntity(), 0), kNo);   // no renderable
}

TEST_F(GlbMaterials, LoadingNeedsTheArchive) {
    const std::string text = quadModel(R"({"name":"Paint"})", 1);
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
    initGlbSupport(nullptr, 0);  // no archive: nothing changes, silently
    pkgSetLogSink({});
    EXPECT_NE(load(text), 0u);
    gl::teardownEngine();  // teardown undoes the set-up
    gl::createEngineRecords();
    const std::vector<uint8_t> junk(64, 7);
    pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
    initGlbSupport(junk.data(), junk.size());
    EXPECT_EQ(load(text), 0u);
    pkgSetLogSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("initGlbSupport: the archive (64 bytes) holds no model materials"), std::string::npos);
    EXPECT_EQ(lines[1], "[vuvozi-gl] loadGlb: GLB support is not initialized - the bundle must preload \"uberarchive\"\n");
}

}  // namespace

namespace {

class GlbProvider : public gltest::ModelTest {
protected:
    /// An instance of a test package of the build (lightmap, lightmap_masked, impostor).
    uint32_t own(const char* name) {
        const std::vector<uint8_t> b = gltest::readBytes(std::string(GL_MATERIALS_DIR) + "/" + name + ".filamat");
        return uint32_t(createMaterialInstanceFromBytes(b.data(), b.size()));
    }
};

const char* const kProviderMaterials = R"({"name":"Stone"},
    {"name":"Leaf","alphaMode":"MASK","doubleSided":true},
    {"name":"Glass","alphaMode":"BLEND"},
    {"name":"Decal","pbrMetallicRoughness":{"baseColorTexture":{"index":0,"texCoord":1}}},
    {"name":"Tree","extras":{"impostor":[4, 0, 0, 0, 2.5, 2]}},
    {"name":"Rock","extras":{"note":"\"impostor\" as text is no member","impostor":[16]}},
    {"name":"Pebble","extras":{"impostor":[0.5,"x",9]}},
    {"name":"Moss","normalTexture":{"index":0},"extras":{"impostor":{}}})";

std::string providerModel() {
    std::string text = quadModel(kProviderMaterials, 8);
    text.insert(text.size() - 1, R"(,"textures":[{"source":0}],"images":[{"uri":"decal.png"}])");
    return text;
}

TEST_F(GlbProvider, ArmedLoadsGiveOwnMaterialsToTheMaterialsTheySuit) {
    const uint32_t lightmap = own("lightmap"), masked = own("lightmap_masked"), impostor = own("impostor");
    const std::string text = providerModel();
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* t) { lines.emplace_back(t); });
    setNextGlbLightmapped(lightmap, masked, impostor);
    const uint32_t root = load(text);
    ASSERT_NE(root, 0u);
    const struct {
        const char* material;
        uint8_t culling;
        float grid[2], radius, normal;
    } cases[] = {
        {"lightmap", 2, {}, 0, 0},        {"lightmap_masked", 0, {}, 0, 0},  // double-sided: no culling
        {"lit_fade", 2, {}, 0, 0},        {"lit_opaque", 2, {}, 0, 0},       // glass; a map on uv1
        {"impostor", 2, {4, 2}, 2.5f, 0}, {"impostor", 2, {16, 0}, 1, 0},
        {"impostor", 2, {1, 0}, 1, 0},    {"impostor", 2, {8, 0}, 1, 1},     // a list that is no list
        {"lightmap", 2, {}, 0, 0},                                            // no material
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const uint32_t mi = instanceOf(node(root, i));
        EXPECT_EQ(materialName(mi), cases[i].material) << i;
        EXPECT_EQ(gl::materialInstanceRecord(mi)->culling, cases[i].culling) << i;
        if (cases[i].radius > 0) {
            EXPECT_FLOAT_EQ(param(mi, "impostorGrid", 0), cases[i].grid[0]) << i;
            EXPECT_FLOAT_EQ(param(mi, "impostorGrid", 1), cases[i].grid[1]) << i;
            EXPECT_FLOAT_EQ(param(mi, "impostor", 3), cases[i].radius) << i;
            EXPECT_FLOAT_EQ(param(mi, "impostorSelfShadow"), 1.0f) << i;
            EXPECT_TRUE(isImpostorMaterial(mi));
        }
    }
    const uint32_t stone = instanceOf(node(root, 0));
    EXPECT_FLOAT_EQ(param(stone, "lightmapST", 0), 1.0f);
    EXPECT_FLOAT_EQ(param(stone, "roughnessFactor"), 1.0f);
    EXPECT_FLOAT_EQ(param(stone, "baseColorFactor", 3), 1.0f);
    EXPECT_FALSE(isImpostorMaterial(stone));

    // Armed again, the same names tell nothing new; unarmed, everything takes the fallback.
    setNextGlbLightmapped(lightmap, masked, impostor);
    ASSERT_NE(load(text), 0u);
    const uint32_t plain = load(text);
    pkgSetLogSink({});
    EXPECT_EQ(materialName(instanceOf(node(plain, 0))), "lit_opaque");
    EXPECT_EQ(materialName(instanceOf(node(plain, 4))), "lit_opaque");
    const auto with = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(with("[lightmap] material \"Glass\" is BLEND (glass): standard shader, lit real-time, not baked\n"), 1);
    EXPECT_EQ(with("[lightmap] warning: material \"Decal\" uses features lightmap.mat lacks (base colour map on uv1 ) - "
                   "standard shader, NOT lightmapped"), 1);
    EXPECT_EQ(with("[lightmap]"), 2);
    EXPECT_EQ(with("[impostor] first impostor material: 4\xC3\x97" "2, radius 2.50 m\n"), 1);
    EXPECT_EQ(with("[impostor]"), 1);
}

TEST_F(GlbProvider, TheArmingChainStopsAtTheFirstInvalidId) {
    const uint32_t lightmap = own("lightmap"), impostor = own("impostor");
    const std::string text = providerModel();
    setNextGlbLightmapped(lightmap, 9999, impostor);  // no masked material: no impostor either
    const uint32_t root = load(text);
    EXPECT_EQ(materialName(instanceOf(node(root, 0))), "lightmap");
    EXPECT_EQ(materialName(instanceOf(node(root, 1))), "lit_masked");  // silently the fallback
    EXPECT_EQ(materialName(instanceOf(node(root, 4))), "lightmap");
    // A clone (sharing) keeps the first load's choice; the next load is unarmed.
    EXPECT_EQ(materialName(instanceOf(node(gl::cloneGlb(root), 0))), "lightmap");
    EXPECT_EQ(materialName(instanceOf(node(load(text), 0))), "lit_opaque");
    setNextGlbLightmapped(9999, 0, 0);
    EXPECT_EQ(materialName(instanceOf(node(load(text), 0))), "lit_opaque");
    // Without sharing, a clone of a clone gets instances of its own with the first load's choice.
    gl::setGlbShareMaterials(0);
    const uint32_t own1 = gl::cloneGlb(gl::cloneGlb(root));
    gl::setGlbShareMaterials(-1);
    ASSERT_NE(own1, 0u);
    EXPECT_NE(instanceOf(node(own1, 0)), instanceOf(node(root, 0)));
    EXPECT_EQ(materialName(instanceOf(node(own1, 0))), "lightmap");
    EXPECT_EQ(materialName(instanceOf(node(own1, 1))), "lit_masked");
    EXPECT_EQ(glbMaterialForWrite(node(own1, 0), 0), instanceOf(node(own1, 0)));  // its own: no copy
    EXPECT_EQ(materialName(instanceOf(node(load(text), 0))), "lit_opaque");     // and nothing stays armed
}

}  // namespace
