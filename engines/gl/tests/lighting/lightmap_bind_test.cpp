// Lightmap binding on models the provider armed (whole, by ordinal, shared across clones with a
// rectangle per renderable, per-object records) and the options, sun, debug view and probes the
// bound instances carry.
#include <gl/cbaked.h>
#include <gl/clights.h>
#include <gl/cmaterial.h>
#include <gl/cmesh.h>
#include <gl/cmodel.h>

#include <string>
#include <vector>

#include "baked.h"
#include "glb_fixture.h"
#include "gltf_builder.h"
#include "log_capture.h"
#include "materials.h"

namespace {

// Loads tiny glTF models with a baked material, binds lightmap pages to them, then reads the
// outcome back from the engine's own records. The fixture supplies the material instance and two
// page textures. A model has to be armed before its load to take a binding, and an apply call
// answers with the number of renderables it bound, 0 for a refusal. Options, sun, debug view and
// probes are set without naming a model, so the tests bind first and then look at the instances.
// The all-ones constant stands for an absent texture, in arguments as well as in helper results.
constexpr uint32_t kNo = 0xFFFFFFFFu;

/// Two mesh nodes drawing one quad each, with materials 0 and 1.
std::string twoQuads() {
    gltest::GltfBuilder b;
    const uint32_t pos = b.floats(gltest::quadAt(0), "VEC3", 3);
    // Shared front half of both meshes. It stops right after the material key, so each use appends
    // its own material number and the closing brackets.
    const std::string mesh = R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + R"(},"material":)";
    return b.text(R"("materials":[{"name":"Stone"},{"name":"Slate"}],"meshes":[)" + mesh + "0}]}," + mesh + "1}]}" +
                  R"(],"nodes":[{"name":"a","mesh":0},{"name":"b","mesh":1}],"scenes":[{"nodes":[0,1]}],"scene":0)");
}

class Lightmaps : public gltest::ModelTest {
protected:
    uint32_t baked = 0, page = 0, page2 = 0;
    void SetUp() override {
        ModelTest::SetUp();
        const std::vector<uint8_t> b = gltest::readBytes(std::string(GL_MATERIALS_DIR) + "/baked.filamat");
        baked = uint32_t(createMaterialInstanceFromBytes(b.data(), b.size()));
        // Both pages get the same single pixel, because the tests tell them apart by handle and
        // not by content.
        const uint8_t px[4] = {1, 2, 3, 4};
        page = uint32_t(createTexturePixels(1, 1, 4, px, 4, false));
        page2 = uint32_t(createTexturePixels(1, 1, 4, px, 4, false));
    }
    // The light volume is cleared while the module is still up, before the base class takes its
    // part down.
    void TearDown() override {
        lightVolumeClear();
        ModelTest::TearDown();
    }
    uint32_t model(bool armed = true) {
        // Arming applies to the next load only: a model(false) call made after an armed one yields
        // a model that refuses bindings.
        if (armed) setNextGlbLightmapped(baked, kNo, kNo);
        const std::string text = twoQuads();
        return loadGlb(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    static uint32_t node(uint32_t root, size_t n) { return gl::module().glbInstances.at(root).nodeEntities.at(n); }
    // Reads primitive 0, which is enough because the models here have one primitive per mesh. The
    // at() calls throw on an unknown entity instead of reading stray memory.
    static uint32_t mi(uint32_t entity) { return gl::module().engine->renderables.at(entity).primitives.at(0).materialInstance; }
    // Looks the parameter up by name in the material's list and uses the same index into the
    // instance's values; k picks the component. A missing instance or name gives -1e9, a number
    // none of the checks expect, so a misspelt name fails the comparison.
    static float param(uint32_t instance, const char* name, int k = 0) {
        const gfx::MaterialInstanceRecord* r = gl::materialInstanceRecord(instance);
        if (!r || !r->info) return -1e9f;
        for (size_t i = 0; i < r->info->parameters.size(); ++i) {
            if (r->info->parameters[i].name == name) return r->values[i].f[k];
        }
        return -1e9f;
    }
    static uint32_t sampler(uint32_t instance, const char* name) {
        const gfx::MaterialInstanceRecord* r = gl::materialInstanceRecord(instance);
        // With no record the iterator is only value-initialised. The return line tests r first, so
        // that iterator is neither compared nor dereferenced.
        const auto it = r ? r->samplers.find(name) : decltype(r->samplers.end()){};
        return r && it != r->samplers.end() ? it->second.texture : kNo;
    }
    static std::array<float, 4> rect(uint32_t entity, uint32_t* texture = nullptr) {
        std::array<float, 4> st{-1, -1, -1, -1};
        uint32_t t = kNo;
        // An unbound entity answers with four times -1, built afresh so that nothing the call may
        // have written to st leaks out. The caller's texture variable is left as it was in that
        // case.
        if (!gl::lightmapBoundRect(entity, 0, &t, st.data())) return {-1, -1, -1, -1};
        if (texture) *texture = t;
        return st;
    }
};

TEST_F(Lightmaps, ProviderModelsBindAndOthersDoNot) {
    const uint32_t root = model();
    ASSERT_NE(root, 0u);
    const uint32_t plain = model(false);
    EXPECT_EQ(lightmapApply(plain, page, kNo, 1, 1, 0, 0, -1), 0u);  // no provider material
    EXPECT_EQ(lightmapApply(root, 12345, kNo, 1, 1, 0, 0, -1), 0u);  // no such page
    // The refused page left no partial binding behind on the armed model.
    EXPECT_EQ(rect(node(root, 0))[0], -1.0f);

    EXPECT_EQ(lightmapApply(root, page, page2, 0.5f, 0.25f, 0.125f, 0.0625f, -1), 2u);
    for (size_t n = 0; n < 2; ++n) {
        const uint32_t e = node(root, n);
        uint32_t texture = kNo;
        EXPECT_EQ(rect(e, &texture), (std::array<float, 4>{0.5f, 0.25f, 0.125f, 0.0625f}));
        EXPECT_EQ(texture, page);
        EXPECT_EQ(sampler(mi(e), "lightmapLight"), page);
        EXPECT_EQ(sampler(mi(e), "lightmapAux"), page2);
        EXPECT_EQ(sampler(mi(e), "lightmapProbe"), uint32_t(gl::lightmapNoneTexture()));
        EXPECT_EQ(gl::module().engine->renderables.at(e).lightChannels, 2);  // channel 1 only
    }
    // Another page re-binds; the renderables join the baked statics again and stop casting with a grid.
    EXPECT_EQ(lightmapApply(root, page2, kNo, 1, 1, 0, 0, -1), 2u);
    gltest::LogCapture log;
    gl::lightmapStaticsCast(false);
    // The log counts joins and not distinct renderables: two binds of two renderables each make 4.
    // The plain model never joined, so its shadows stay on below.
    EXPECT_EQ(log.count("[lightmap] 4 baked renderable(s) stopped casting real-time shadows"), 1u);
    EXPECT_FALSE(gl::module().engine->renderables.at(node(root, 1)).castShadows);
    EXPECT_TRUE(gl::module().engine->renderables.at(node(plain, 1)).castShadows);
    EXPECT_FALSE(gl::glbHasUnbakedPrimitive(root));
    EXPECT_TRUE(gl::glbHasUnbakedPrimitive(plain));
    gl::lightmapStaticsCast(true);
}

// A level suffix of ten digits is the twin of its base: one binding by the base's ordinal reaches
// both; a suffix past 32 bits names no level, so that node keeps an ordinal of its own.
TEST_F(Lightmaps, LongLevelSuffixesBindWithTheirBase) {
    gltest::GltfBuilder b;
    const uint32_t pos = b.floats(gltest::quadAt(0), "VEC3", 3);
    // 4294967296 is 2^32, one more than 32 bits can hold. Cut down to 32 bits it would read as
    // level 0, and the third node would wrongly pass for a level of the first.
    const std::string text = b.text(R"("materials":[{"name":"Stone"}],"meshes":[{"primitives":[{"attributes":{"POSITION":)" +
                                    std::to_string(pos) + R"(},"material":0}]}],
        "nodes":[{"name":"a","mesh":0},{"name":"a_LOD0000000012","mesh":0},{"name":"a_LOD4294967296","mesh":0}],
        "scenes":[{"nodes":[0,1,2]}],"scene":0)");
    setNextGlbLightmapped(baked, kNo, kNo);
    const uint32_t root = loadGlb(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_NE(root, 0u);
    // Ordinal 0 reaches the base and its level 12 twin, hence 2. The third node has ordinal 1 to
    // itself, and ordinal 2 does not exist, so three nodes make two ordinals.
    EXPECT_EQ(lightmapApply(root, page, kNo, 1, 1, 0, 0, 0), 2u);
    EXPECT_EQ(lightmapApply(root, page, kNo, 1, 1, 0, 0, 1), 1u);
    EXPECT_EQ(lightmapApply(root, page, kNo, 1, 1, 0, 0, 2), 0u);
}

TEST_F(Lightmaps, ClonesShareOneInstanceWithTheirOwnRectangles) {
    const uint32_t root = model();
    const uint32_t clone = gl::cloneGlb(root);
    ASSERT_NE(clone, 0u);
    ASSERT_EQ(mi(node(root, 1)), mi(node(clone, 1)));  // the clone shares the model's instances
    // Model and clone are bound separately, with rectangles that differ only in the u offset: 0
    // for the model, 0.5 for the clone.
    EXPECT_EQ(lightmapApply(root, page, kNo, 0.5f, 0.5f, 0, 0, 1), 1u);
    EXPECT_EQ(lightmapApply(clone, page, kNo, 0.5f, 0.5f, 0.5f, 0, 1), 1u);
    const uint32_t a = node(root, 1), b = node(clone, 1);
    EXPECT_EQ(mi(a), mi(b));
    // One shared instance cannot hold two rectangles. The instance therefore switches to the
    // per-renderable slot and its own lightmapST goes to a neutral scale of 1, while each
    // renderable keeps its rectangle in its reserved floats.
    EXPECT_FLOAT_EQ(param(mi(a), "lightmapSlot1"), 1.0f);
    EXPECT_EQ(param(mi(a), "lightmapST", 0), 1.0f);
    EXPECT_EQ(rect(a), (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(rect(b), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0}));
    std::array<float, 32> reserved{};
    getRenderableReserved(b, reserved.data());
    // Index 2 is the u offset, the one value in which the two rectangles differ, so reading the
    // model's data by mistake would give 0.
    EXPECT_EQ(reserved[2], 0.5f);  // slot 0 holds the clone's rectangle
    float slots[24];
    EXPECT_TRUE(gl::lightmapSlotsOf(b, slots));
    // Ambient cubes are refused here, as accepting them would overwrite the rectangle. The
    // temporary vector lives until the end of the whole expression, so its pointer is valid during
    // the call.
    EXPECT_EQ(ambientCubeSet(b, std::vector<float>(26, 1.0f).data(), 26), 0u);  // its slots are the lightmap's

    // An object record on the clone leaves the shared instance for a private copy.
    std::vector<float> record(31, 0.0f);
    // Index 3 holds the entry count. One entry needs 7 + 24 * 1 = 31 floats, the length allocated
    // above.
    record[3] = 1;
    EXPECT_EQ(lightmapObjectApply(clone, page, kNo, record.data(), 31, 1), 1u);
    // Once the clone has its own instance it no longer needs the slots, and its rectangle reads as
    // zeros. The model's binding must come through unchanged.
    EXPECT_NE(mi(a), mi(b));
    EXPECT_FALSE(gl::lightmapSlotsOf(b, slots));
    EXPECT_EQ(rect(a), (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(rect(b), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST_F(Lightmaps, ObjectRecordsAreCheckedFirst) {
    const uint32_t root = model();
    // A record is 4 header floats, 24 per entry and 3 trailing ones, so its length must be exactly
    // 7 + 24 * n. Two entries give 55 and sixteen give 391. The counts 0 and 17 have matching
    // lengths, 7 and 415, and are still refused for their range; 2.5 is refused for not being
    // whole, and kind 3 for lying past the accepted 0, 1 and 2.
    struct Case {
        const char* name;
        uint32_t length;
        float kind, n;
        uint32_t bound;
    } cases[] = {
        {"n 2, 55 floats", 55, 0, 2, 2}, {"54 floats", 54, 0, 2, 0}, {"n 2.5", 55, 0, 2.5f, 0},
        {"kind 3", 55, 3, 2, 0},         {"30 floats", 30, 0, 1, 0}, {"n 0", 7, 0, 0, 0},
        {"n 17", 415, 1, 17, 0},         {"n 16", 391, 2, 16, 2},
    };
    for (const Case& c : cases) {
        std::vector<float> record(c.length, 0.0f);
        record[0] = c.kind;
        record[1] = 7;
        record[3] = c.n;
        // Each float past the header carries its own index, so a value read back later tells which
        // record position it was copied from.
        for (uint32_t i = 4; i < c.length; ++i) record[i] = float(i);
        EXPECT_EQ(lightmapObjectApply(root, page, kNo, record.data(), c.length, -1), c.bound) << c.name;
        if (!c.bound) continue;
        const uint32_t n = uint32_t(c.n), instance = mi(node(root, 0));
        EXPECT_EQ(param(instance, "objectSlabs", 1), 7.0f) << c.name;
        EXPECT_EQ(param(instance, "objectSlabs", 3), c.n) << c.name;
        // The first trailing float follows the cubes directly: with n 2 that is index 4 + 48 = 52.
        EXPECT_EQ(param(instance, "objectProbes", 0), float(4 + 24 * n)) << c.name;
        EXPECT_EQ(param(instance, "objectProbes", 3), 1.0f) << c.name;
        const float* cubes = gl::lightmapObjectCubesOf(instance);
        ASSERT_NE(cubes, nullptr);
        EXPECT_EQ(cubes[0], 4.0f);
        // The last cube float, for n 2 cubes[47], comes from record index 51, which shows that the
        // cubes are copied without the header.
        EXPECT_EQ(cubes[24 * n - 1], float(3 + 24 * n));
        // Sixteen entries fill the storage, so there is no unused entry to look at; with n 2 the
        // first unused float is cubes[48].
        if (n < 16) {
            EXPECT_EQ(cubes[24 * n], 0.0f);  // zero-filled past the entries
        }
    }
    // The length would suit two entries, so it is the null pointer alone that causes the refusal.
    EXPECT_EQ(lightmapObjectApply(root, page, kNo, nullptr, 55, -1), 0u);
}

TEST_F(Lightmaps, OptionsSunDebugAndProbesReachTheBoundInstances) {
    const uint32_t root = model();
    ASSERT_EQ(lightmapApply(root, page, kNo, 1, 1, 0, 0, -1), 2u);
    const uint32_t a = mi(node(root, 0)), b = mi(node(root, 1));
    // Marks the second instance as having an emissive of its own, which the global emissive option
    // must then leave alone.
    gl::setMaterialFloatParameter(b, "emissiveOwn", 1.0f);
    gl::setMaterialFloatParameter(b, "emissiveNits", 42.0f);

    lightmapSetOptions(1.5f, 300.0f, 3);
    EXPECT_EQ(param(a, "lightScale"), 1.5f);
    // The option flags are remapped, not copied: flag 1 shows up as 1 and flag 2 as 4, so 3
    // becomes 5, and 6, masked to 2, becomes 4 further down.
    EXPECT_EQ(param(a, "levelMap"), 5.0f);
    EXPECT_EQ(param(a, "emissiveNits"), 300.0f);
    EXPECT_EQ(param(b, "emissiveNits"), 42.0f);  // its own emissive stays
    // Negative arguments do not all mean the same: a negative scale is clamped to 0, while
    // negative nits or flags keep the earlier value.
    lightmapSetOptions(-2.0f, -1.0f, -1);          // scale 0, the rest kept
    EXPECT_EQ(param(a, "lightScale"), 0.0f);
    EXPECT_EQ(param(a, "levelMap"), 5.0f);
    EXPECT_EQ(param(a, "emissiveNits"), 300.0f);
    lightmapSetOptions(1.0f, -1.0f, 6);  // low two bits: flag 2 only
    EXPECT_EQ(param(a, "levelMap"), 4.0f);

    lightmapDebug(3, 0.001f, 0, 5, 0);
    EXPECT_EQ(param(a, "debugMode"), 3.0f);
    EXPECT_EQ(param(a, "debugParams", 2), 5.0f);

    // The direction is normalised on the way in, so -2 arrives as -1. The fourth component of
    // sunDir is the on switch.
    lightmapSunSet(0, -2, 0, 1, 0.5f, 0.25f, true, 9);
    EXPECT_EQ(param(a, "sunDir", 1), -1.0f);
    EXPECT_EQ(param(a, "sunDir", 3), 1.0f);
    EXPECT_EQ(param(a, "sunLight", 1), 0.5f);
    EXPECT_EQ(param(a, "sunLight", 3), 9.0f);  // no level cap set
    lightmapSunSet(0, -2, 0, 1, 1, 1, true, 0);
    EXPECT_EQ(param(a, "sunLight", 3), 1.0f);  // at least one level
    // A zero vector cannot be normalised, so it switches the sun off and blacks out its light even
    // though the enabled argument is true.
    lightmapSunSet(0, 0, 0, 1, 1, 1, true, 1);  // no direction: off
    EXPECT_EQ(param(a, "sunDir", 3), 0.0f);
    EXPECT_EQ(param(a, "sunLight", 0), 0.0f);

    gltest::LogCapture log;
    const uint8_t px[4] = {0, 0, 0, 0};
    const uint32_t atlas = uint32_t(createTexturePixels(1, 1, 4, px, 4, false));
    EXPECT_EQ(lightmapProbesSet(atlas, 64, 5, 0, 12, 1, 2, 3, 4, 5, 6), 12u);
    EXPECT_EQ(log.count("[lightmap] 12 reflection probe(s): atlas texture " + std::to_string(atlas) +
                        ", oct 64 x 5 levels; the pages carry their probe maps\n"),
              1u);
    EXPECT_EQ(sampler(a, "lightmapProbe"), atlas);
    // The five levels arrive as 4, the index of the last one, next to the oct size of 64. The
    // first component is the on switch, which falls to 0 when the probes are turned off below.
    EXPECT_EQ((std::array<float, 4>{param(a, "probeParams", 0), param(a, "probeParams", 1), param(a, "probeParams", 2),
                                    param(a, "probeParams", 3)}),
              (std::array<float, 4>{1, 4, 64, 1}));
    EXPECT_EQ(param(a, "probeGridN", 2), 6.0f);
    EXPECT_EQ(lightmapProbesSet(atlas, 64, 5, 0, 0, 1, 2, 3, 4, 5, 6), 0u);  // no probes: off
    // Turning probes off puts the neutral texture back in the sampler, so the atlas is no longer
    // referenced by the instance.
    EXPECT_EQ(sampler(a, "lightmapProbe"), uint32_t(gl::lightmapNoneTexture()));
    EXPECT_EQ(param(a, "probeParams", 0), 0.0f);
    EXPECT_EQ(lightmapProbesSet(99999, 64, 5, 0, 3, 1, 2, 3, 4, 5, 6), 0u);  // no such atlas

    // Model teardown restores the start values.
    gl::lightmapOptionsReset();
    float o[20];
    gl::lightmapOptionsOf(o);
    // Only the first eight of the twenty floats are compared.
    EXPECT_EQ((std::vector<float>(o, o + 8)), (std::vector<float>{1, 0, 0, 0, 0.001f, 0, 5, 0}));
}

TEST_F(Lightmaps, PlainRenderablesBindAndReceiveOptions) {
    const uint32_t e = createEntity();
    const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uv[] = {0, 0, 1, 0, 0, 1};
    const uint16_t indices[] = {0, 1, 2};
    // This renderable uses the baked instance directly, with no glTF load and so no arming step
    // before the bind.
    createMesh(e, baked, positions, normals, indices, uv, 3, 3, 0);
    EXPECT_EQ(lightmapApply(e, page, kNo, 0.5f, 0.5f, 0, 0, 3), 1u);  // the ordinal means nothing here
    EXPECT_EQ(mi(e), baked);  // bound in place
    lightmapSetOptions(2.0f, -1.0f, -1);
    // Since no copy was made, the option is visible on the very instance the fixture created.
    EXPECT_EQ(param(baked, "lightScale"), 2.0f);
}

}  // namespace
