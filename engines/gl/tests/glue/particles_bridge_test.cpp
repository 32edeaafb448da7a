// Particle systems, decal sets and scene depth on the scene model: renderables built from the
// particle module's geometry, per-frame stepping of the current scene, the decal slot rules and
// the depth-effects switch.
#include <gl/cbaked.h>
#include <gl/cparticles.h>

#include <particles/cpart.h>

#include <cstdlib>

#include "baked.h"
#include "scene_fixture.h"

namespace {

using gltest::SceneTest;

/// One triangle as a particle mesh: three vertices of eight floats, then the indices 0 1 2.
const std::vector<float> kTriangleMesh = {CPART_TAG_MESH, 2 + 8 * 3 + 3, 3, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                          0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2};

// Gives each test a current scene and one registered material instance. Systems and decal sets are
// created through the public calls, stepped by hand with gl::updateParticles or gl::updateDecals,
// and then checked against the engine's records.
class ParticleBridge : public SceneTest {
protected:
    uint32_t scene = 0;
    uint32_t material = 0;

    void SetUp() override {
        SceneTest::SetUp();
        // The scene must be opened as well as created, because stepping follows the current scene
        // and the decal helper looks sets up there.
        scene = createScene();
        gl::openScene(scene);
        // This one instance is the valid id. The refusal tests pass material + 1 as an id that
        // names no instance.
        material = gl::module().engine->materialInstances.add(gfx::MaterialInstanceRecord{});
    }
    uint32_t entityInScene(uint32_t s) {
        uint32_t e = createEntity();
        addEntityToScene(s, e);
        return e;
    }
    // Makes a system for 100 particles that emits nothing by itself: rate 0, so particles come
    // from spawnParticles alone and counts are exact. A config is a run of tag, number of values,
    // values. The caller's config goes in second, so it can override the quiet rate and render
    // mode 1.
    uint32_t particleEntity(std::vector<float> config = {}) {
        uint32_t e = entityInScene(scene);
        createParticleSystem(e, material, 100);
        std::vector<float> quiet = {CPART_TAG_RATE, 1, 0, CPART_TAG_RENDER_MODE, 1, 1};
        setParticleSystemConfig(e, quiet.data(), uint32_t(quiet.size()));
        if (!config.empty()) setParticleSystemConfig(e, config.data(), uint32_t(config.size()));
        return e;
    }
    static gfx::ParticleSystemRecord& record(uint32_t e) { return *gl::getParticleSystem(e); }
};

TEST_F(ParticleBridge, BlendOrderClamp) {
    struct Case { float order; uint16_t expected; };
    // The order is shifted by 16384 and then clamped to 0..32767. So -5 gives 16379, 16383 gives
    // exactly 32767, and 20000 would give 36384 and is cut to 32767.
    const Case cases[] = {{20000, 32767}, {-20000, 0}, {0, 16384}, {-16384, 0}, {16383, 32767}, {-5, 16379}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        uint32_t e = particleEntity({CPART_TAG_ORDER, 1, c.order});
        gl::updateParticles(0.016f);
        EXPECT_EQ(record(e).primitive.blendOrder, c.expected);
    }
}

TEST_F(ParticleBridge, RenderableHiddenUntilAFrameHasVertices) {
    uint32_t e = particleEntity();
    EXPECT_EQ(sceneRenderableCount(scene), 0u);
    gl::updateParticles(0.016f);
    EXPECT_EQ(sceneRenderableCount(scene), 1u);
    // The first update already adds the renderable, so an empty system is hidden by a layer mask
    // of 0 and not by being absent from the scene.
    EXPECT_EQ(getEntityLayerMask(e), 0);
    EXPECT_TRUE(gl::particleIsEmpty(e));
    spawnParticles(e, 3);
    gl::updateParticles(0.016f);
    EXPECT_EQ(getEntityLayerMask(e), 1);
    // Render mode 1 draws a quad for each particle: 3 particles make 3 * 6 = 18 indices and 3 * 4
    // = 12 vertices of 64 bytes. The upload covers the live vertices, not the whole capacity of
    // 100.
    EXPECT_EQ(record(e).primitive.indexCount, 18u);
    EXPECT_EQ(record(e).vertexBuffer->uploadedBytes, 12u * 64u);
    // The uploaded bytes are the module's stream.
    EXPECT_EQ(std::memcmp(record(e).vertexBuffer->bytes.data(), cpartVertexData(CPART_REGISTRY_3D, e), 12 * 64), 0);
}

TEST_F(ParticleBridge, GeometryFollowsTheModuleVersion) {
    // One entity goes through all four modes, so each case also checks that the buffers of the
    // mode before are replaced. The mesh is there for mode 3, which draws it.
    uint32_t e = particleEntity(kTriangleMesh);
    struct Case { float mode; uint32_t vertices, stride, indices; bool is32; gfx::PrimitiveRecord::Type type; };
    // Buffers are sized for the capacity of 100, not for live particles, of which there are none
    // here. Mode 0 has one vertex each, mode 1 has 4 vertices and 6 indices, mode 2 has 2 * (100 +
    // 1) = 202 vertices, and mode 3 repeats the three-vertex mesh 100 times with 32-bit indices.
    const Case cases[] = {
        {0, 100, 44, 100, false, gfx::PrimitiveRecord::Type::Points},
        {1, 400, 64, 600, false, gfx::PrimitiveRecord::Type::Triangles},
        {2, 202, 64, 600, false, gfx::PrimitiveRecord::Type::Triangles},
        {3, 300, 40, 300, true, gfx::PrimitiveRecord::Type::Triangles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<float> mode = {CPART_TAG_RENDER_MODE, 1, c.mode};
        setParticleSystemConfig(e, mode.data(), 3);
        gl::updateParticles(0.016f);
        const auto& ps = record(e);
        ASSERT_NE(ps.vertexBuffer, nullptr);
        EXPECT_EQ(ps.vertexBuffer->vertexCount, c.vertices);
        EXPECT_EQ(ps.vertexBuffer->stride, c.stride);
        EXPECT_EQ(ps.indexBuffer->indices.size(), c.indices);
        EXPECT_EQ(ps.indexBuffer->is32Bit, c.is32);
        EXPECT_EQ(ps.primitive.type, c.type);
        // The record keeps the module version its buffers were built from. If the two drift apart,
        // the engine would draw with a stale layout.
        EXPECT_EQ(ps.geometryVersion, int32_t(cpartGeometryVersion(CPART_REGISTRY_3D, e)));
        EXPECT_EQ(gl::module().engine->renderables.at(e).receiveShadows, c.mode == 3);
    }
}

TEST_F(ParticleBridge, AWorldResetTakesLitSystemsOffTheLightGrid) {
    const uint32_t e = particleEntity(kTriangleMesh);
    const float lit[] = {CPART_TAG_RENDER_MODE, 1, 3};
    setParticleSystemConfig(e, lit, 3);
    gl::updateParticles(0.016f);
    // The system has to be tracked at this point, or the zero counts below would prove nothing.
    ASSERT_TRUE(gl::lightGridTracked(e));
    gl::createEngineRecords();  // the old engine and its systems are torn down first
    EXPECT_EQ(gl::lightGridTrackedCount(), 0u);
    lightVolumeClear();  // a model teardown in the new world keeps only live systems' movers
    EXPECT_EQ(gl::lightGridTrackedCount(), 0u);
}

TEST_F(ParticleBridge, OnlyVisibleSystemsOfTheCurrentSceneAreStepped) {
    uint32_t shown = particleEntity(), hidden = particleEntity();
    // This scene is created but never opened, so its system is not in the current scene.
    uint32_t elsewhere = entityInScene(createScene());
    createParticleSystem(elsewhere, material, 10);
    setVisible(hidden, false);
    uint32_t hiddenParent = entityInScene(scene);
    uint32_t bornHidden = entityInScene(scene);
    setVisible(hiddenParent, false);
    setParent(bornHidden, hiddenParent, false);
    createParticleSystem(bornHidden, material, 10);  // hidden through its parent from the start
    // The same spawn request goes to all four systems, so a difference in live counts can come
    // only from whether the system was stepped.
    for (uint32_t e : {shown, hidden, elsewhere, bornHidden}) spawnParticles(e, 2);
    gl::updateParticles(0.016f);
    EXPECT_EQ(cpartAlive(CPART_REGISTRY_3D, shown), 2u);
    EXPECT_EQ(cpartAlive(CPART_REGISTRY_3D, hidden), 0u);
    EXPECT_EQ(cpartAlive(CPART_REGISTRY_3D, bornHidden), 0u);
    EXPECT_EQ(cpartAlive(CPART_REGISTRY_3D, elsewhere), 0u);
    setVisible(hidden, true);
    gl::updateParticles(0.016f);
    // The request made while the system was hidden was kept, not dropped: its 2 particles appear
    // with the first step after it is shown.
    EXPECT_EQ(cpartAlive(CPART_REGISTRY_3D, hidden), 2u);
}

TEST_F(ParticleBridge, RefusalsAndPriorities) {
    uint32_t e = entityInScene(scene);
    createParticleSystem(e, material + 1, 10);  // names no instance
    EXPECT_EQ(cpartExists(CPART_REGISTRY_3D, e), 0);
    EXPECT_EQ(gl::getParticleSystem(e), nullptr);
    EXPECT_FALSE(gl::setParticleSystemPriority(e, 3));
    createParticleSystem(e, material, 10);
    // A priority above the range is accepted and clamped: 9 is stored as 7. The call returns false
    // only when the entity has no system, as above.
    EXPECT_TRUE(gl::setParticleSystemPriority(e, 9));
    EXPECT_EQ(record(e).priority, 7);
    // Destroying the entity has to remove both halves, the module's system and the engine's
    // record.
    destroyEntity(e);
    EXPECT_EQ(cpartExists(CPART_REGISTRY_3D, e), 0);
    EXPECT_EQ(gl::getParticleSystem(e), nullptr);
}

TEST_F(ParticleBridge, EngineTeardownLeavesTheTwoDimensionalRegistryAlone) {
    particleEntity();
    ASSERT_EQ(cpartCreate(CPART_REGISTRY_2D, 5, 10), 1);
    gl::teardownEngine();
    EXPECT_EQ(cpartExists(CPART_REGISTRY_2D, 5), 1);
    // The 2D registry outlives the engine, so the test must empty it itself or system 5 would leak
    // into later tests. The engine records are then made again so that the test ends with an
    // engine in place.
    cpartReset(CPART_REGISTRY_2D);
    gl::createEngineRecords();
}

class DecalSets : public ParticleBridge {
protected:
    // Builds the 27 floats of one decal: the box axes in 0..8, the centre in 9..11, the atlas
    // rectangle in 12..15, the lifetime in 20 and the alphas of the -Y and +Y sides in 25 and 26.
    // A lifetime of 0 means the decal does not expire.
    std::vector<float> decal(float lifetime = 0) {
        std::vector<float> r(27, 0.0f);
        r[0] = r[4] = r[8] = 1;  // unit box
        r[12] = 0.25f, r[13] = 0.5f, r[14] = 0.5f, r[15] = 0.75f;
        r[16] = r[17] = r[18] = r[19] = 1;
        r[20] = lifetime;
        r[25] = 0.5f, r[26] = 1;
        return r;
    }
    uint32_t add(uint32_t e, std::vector<float> r) { return addDecal(e, r.data(), uint32_t(r.size())); }
    // Searches the current scene only. A set in another scene has to be checked through
    // decalCount, or after that scene is opened.
    static gfx::DecalSetRecord& set(uint32_t e) { return gl::module().currentScene->decalSets.at(e); }
};

TEST_F(DecalSets, CursorRule) {
    uint32_t e = entityInScene(scene);
    createDecalSet(e, material, 2);
    EXPECT_EQ(add(e, decal()), 0u);
    EXPECT_EQ(add(e, decal()), 1u);
    EXPECT_EQ(add(e, decal()), 0u);  // full: the slot at the cursor is overwritten
    EXPECT_EQ(decalCount(e), 2u);

    uint32_t f = entityInScene(scene);
    createDecalSet(f, material, 3);
    for (int i = 0; i < 3; ++i) add(f, decal());
    removeDecal(f, 1);
    // Three adds brought the cursor round to 0. Slot 0 is taken, so the add moves on to the freed
    // slot 1. The set is then full with the cursor at 2, so the next add overwrites slot 2 and the
    // count stays 3.
    EXPECT_EQ(add(f, decal()), 1u);
    EXPECT_EQ(add(f, decal()), 2u);
    EXPECT_EQ(decalCount(f), 3u);
    clearDecals(f);
    EXPECT_EQ(decalCount(f), 0u);
    EXPECT_EQ(add(f, decal()), 0u);
}

TEST_F(DecalSets, MemoryGrowsWithTheDecalsPlaced) {
    // A set at the 65,536 cap once held 128 MB before its first decal.
    uint32_t e = entityInScene(scene);
    createDecalSet(e, material, 65536);
    EXPECT_EQ(set(e).slots, 16u);
    // A slot is a box of 8 corners with 27 floats each: 216 floats, or 864 bytes.
    EXPECT_EQ(set(e).vertexBuffer->bytes.size(), 16u * 864);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(add(e, decal()), i);
    EXPECT_EQ(set(e).slots, 128u);
    EXPECT_EQ(set(e).vertices.size(), 128u * 216);
    EXPECT_EQ(set(e).indexBuffer->indices.size(), 128u * 36);
    // The first index of slot 127. Each slot's indices are offset by its 8 vertices, so the value
    // is 8 * 127 + 4 = 1020; growth has to write the indices of new slots too.
    EXPECT_EQ(set(e).indexBuffer->indices[127 * 36], 8u * 127 + 4);
    removeDecal(e, 5);
    // Slot 5 is free but lies behind the cursor, which stands at 100, so the add takes slot 100.
    EXPECT_EQ(add(e, decal()), 100u);  // the cursor rule holds across held and new slots
    // A small set grows to its capacity and then overwrites at the cursor.
    uint32_t f = entityInScene(scene);
    createDecalSet(f, material, 40);
    for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(add(f, decal()), i);
    // Growth stops at the requested capacity of 40, even though that is no doubling of the 16
    // starting slots.
    EXPECT_EQ(set(f).slots, 40u);
    EXPECT_EQ(add(f, decal()), 0u);
    EXPECT_EQ(decalCount(f), 40u);
}

TEST_F(DecalSets, RefusedCallsChangeNothing) {
    uint32_t e = entityInScene(scene);
    EXPECT_EQ(add(e, decal()), CPARTICLES_NO_SLOT);  // no set
    createDecalSet(e, material + 1, 4);               // no such instance
    EXPECT_EQ(decalCount(e), 0u);
    createDecalSet(e, material, 4);
    EXPECT_EQ(add(e, std::vector<float>(10, 1.0f)), CPARTICLES_NO_SLOT);
    EXPECT_EQ(addDecal(e, nullptr, 27), CPARTICLES_NO_SLOT);
    std::vector<float> r = decal();
    updateDecal(e, 2, r.data(), 27);  // free slot: nothing
    removeDecal(e, 99);
    EXPECT_EQ(decalCount(e), 0u);
    // A capacity below 16 is held in full from the start, here 4 slots. The zeros show that none
    // of the refused calls wrote a vertex.
    EXPECT_EQ(set(e).vertices, std::vector<float>(4 * 216, 0.0f));
}

TEST_F(DecalSets, VerticesOfASlot) {
    uint32_t e = entityInScene(scene);
    createDecalSet(e, material, 4);
    std::vector<float> r = decal();
    r[9] = 2;  // centre x
    ASSERT_EQ(add(e, r), 0u);
    // This pointer is read again after updateDecal and removeDecal, so the test relies on both
    // writing in place without reallocating the vertices.
    const float* v = set(e).vertices.data();
    // Corner 3: +x, +y, -z.
    const float* c3 = v + 3 * 27;
    // Centre 2 plus half of the unit box gives 2.5.
    EXPECT_FLOAT_EQ(c3[0], 2.5f);
    EXPECT_FLOAT_EQ(c3[1], 0.5f);
    EXPECT_FLOAT_EQ(c3[2], -0.5f);
    // Row 0 maps the corner to +0.5.
    EXPECT_FLOAT_EQ(c3[3] * c3[0] + c3[4] * c3[1] + c3[5] * c3[2] + c3[6], 0.5f);
    // The rectangle spans 0.25 to 0.5 and 0.5 to 0.75, which is column 1, row 2 of a 4 by 4 grid.
    // Each pair is packed into one float: 1 * 256 + 2 = 258 for the cell and 4 * 256 + 4 = 1028
    // for the grid.
    EXPECT_FLOAT_EQ(c3[15], 258.0f);   // atlas cell
    EXPECT_FLOAT_EQ(c3[16], 1028.0f);  // atlas grid
    EXPECT_FLOAT_EQ(c3[22], 1.0f);                // +Y side alpha
    EXPECT_FLOAT_EQ(v[22], 0.5f);                 // corner 0: -Y side
    r[3] = r[4] = r[5] = 0;  // zero-length Y axis
    updateDecal(e, 0, r.data(), 27);
    EXPECT_FLOAT_EQ(v[3] / 1e20f, 0.0f);  // rows scaled by 1e20 stay finite
    EXPECT_TRUE(std::isfinite(v[6]));
    removeDecal(e, 0);
    // Removal zeroes the whole slot. Its indices stay in the buffer, but with all corners at one
    // point its triangles cover nothing.
    EXPECT_EQ(std::vector<float>(v, v + 216), std::vector<float>(216, 0.0f));
}

TEST_F(DecalSets, ExpiryOnTheScaledClockAndUploads) {
    uint32_t e = entityInScene(scene);
    createDecalSet(e, material, 16);
    // Moves the clock on before any decal exists, so the test fails if a lifetime is counted from
    // zero and not from the moment of the add.
    gl::updateDecals(10.0f);
    add(e, decal(0.5f));
    add(e, decal());
    const uint64_t before = set(e).vertexBuffer->uploads;
    gl::updateDecals(0.25f);
    EXPECT_EQ(decalCount(e), 2u);
    EXPECT_EQ(set(e).vertexBuffer->uploads, before + 2);  // two dirty slots of 16: one upload each
    gl::updateDecals(0.25f);
    // The two steps of 0.25 add up to the lifetime of 0.5, and reaching it exactly is enough to
    // expire. The decal with lifetime 0 stays.
    EXPECT_EQ(decalCount(e), 1u);
    gl::updateDecals(0.25f);
    EXPECT_EQ(set(e).vertexBuffer->uploads, before + 3);  // the expired slot, then nothing
    for (int i = 0; i < 4; ++i) add(e, decal());
    gl::updateDecals(0.25f);
    EXPECT_EQ(set(e).vertexBuffer->uploads, before + 4);  // a quarter dirty: one whole upload
}

TEST_F(DecalSets, OtherScenesNeitherExpireNorUpload) {
    uint32_t other = createScene();
    uint32_t e = entityInScene(other);
    createDecalSet(e, material, 2);
    add(e, decal(0.1f));
    // 20 * 0.016 = 0.32 s, well past the lifetime of 0.1 s, yet the decal stays because its scene
    // is not current.
    for (int i = 0; i < 20; ++i) gl::updateDecals(0.016f);
    EXPECT_EQ(decalCount(e), 1u);
    gl::openScene(other);
    gl::updateDecals(0.016f);
    // A single step of 0.016 s could not use up 0.1 s, so the time that passed while the scene was
    // closed counts as well.
    EXPECT_EQ(decalCount(e), 0u);
}

TEST_F(DecalSets, DepthSwitchAndSceneDepth) {
    // Forces the effects on, so the result does not depend on the environment variable.
    gl::module().depthEffects = 1;
    uint32_t e = entityInScene(scene);
    gfx::SceneStruct& s = *gl::module().currentScene;
    gl::updateSceneDepth();
    EXPECT_FALSE(s.sceneDepthOn);
    createDecalSet(e, material, 4);
    gl::updateSceneDepth();
    EXPECT_TRUE(s.sceneDepthOn);
    EXPECT_TRUE(s.view.sceneDepthSampling);
    setDepthEffects(false);
    // updateDecals sets the index count from the switch, so it must run after each change for the
    // set to stop or resume drawing.
    gl::updateDecals(0.016f);
    gl::updateSceneDepth();
    EXPECT_EQ(set(e).primitive.indexCount, 0u);
    EXPECT_FALSE(s.sceneDepthOn);
    setDepthEffects(true);
    gl::updateDecals(0.016f);
    gl::updateSceneDepth();
    // The count covers the 4 held slots, 36 indices each, although no decal was placed.
    EXPECT_EQ(set(e).primitive.indexCount, 4u * 36u);
    EXPECT_TRUE(s.sceneDepthOn);
    const uint32_t switches = s.view.sceneDepthSwitches;
    gl::updateSceneDepth();
    EXPECT_EQ(s.view.sceneDepthSwitches, switches);  // the view is told only of changes
    destroyEntity(e);
    gl::updateSceneDepth();
    EXPECT_FALSE(s.sceneDepthOn);
}

TEST(DepthEffects, EnvironmentSwitch) {
    struct Case { const char* value; bool on; };
    // Unset means on. Text that is not a number counts as 0 and so turns the effects off.
    const Case cases[] = {{nullptr, true}, {"0", false}, {"abc", false}, {"2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value) setenv("VUVOZI_SOFT_PARTICLES", c.value, 1);
        else unsetenv("VUVOZI_SOFT_PARTICLES");
        // -1 marks the switch as undecided, so the next query reads the environment again. Without
        // it the first case's answer would be kept for the others.
        gl::module().depthEffects = -1;
        EXPECT_EQ(gl::depthEffectsOn(), c.on);
    }
    unsetenv("VUVOZI_SOFT_PARTICLES");
    gl::module().depthEffects = -1;
}

}  // namespace
