// Skins of loaded models: joint owners, one refresh per dirty model, bone matrices and skinned
// boxes that hold the posed vertices, clip sets shared by clones, release on destruction.
#include <gl/animators.h>
#include <gl/clips.h>
#include <gl/cmesh.h>
#include <gl/cmodel.h>
#include <gl/physics.h>
#include <gl/skins.h>

#include <anim/canim.h>
#include <physics/cphys.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gltf_builder.h"
#include "glb_fixture.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Skinning : public gltest::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        gl::destroyAnimationResources();
    }
    void TearDown() override {
        gl::destroyAnimationResources();
        SceneTest::TearDown();
    }
    static uint32_t load(const char* file) {
        const std::vector<uint8_t> bytes = readFile(std::string(ANIM_FIXTURE_DIR) + "/" + file);
        return loadGlb(bytes.data(), bytes.size());
    }
    /// The entity of the model's node of that name; 0 when none.
    static uint32_t node(uint32_t root, const char* name) {
        for (uint32_t e : gl::module().glbInstances.at(root).nodeEntities) {
            const gfx::EntityRecord* r = gl::module().engine->entities.get(e);
            if (r && r->name == name) return e;
        }
        return 0;
    }
    /// The entity of the model's (first) skinned mesh node.
    static uint32_t skinnedOf(uint32_t root) {
        const gfx::GlbInstance& inst = gl::module().glbInstances.at(root);
        for (size_t n = 0; n < inst.document->nodes.size(); ++n) {
            if (inst.document->nodes[n].skin != gltf::kNone) return inst.nodeEntities[n];
        }
        return 0;
    }
    static gfx::Renderable& renderable(uint32_t entity) { return gl::module().engine->renderables.at(entity); }
    static gl::SkinState& skins() { return gl::module().skins; }
};

/// Every vertex of the skinned node posed by its stored bones lies in its stored box.
void expectPosedVerticesInBox(uint32_t root, uint32_t skinned) {
    const gltf::Document& doc = *gl::module().glbInstances.at(root).document;
    const gfx::Renderable& r = gl::module().engine->renderables.at(skinned);
    const gltf::Primitive& p = doc.meshes[0].primitives[0];
    const gltf::Accessor& pos = doc.accessors[gltf::findAttribute(p, "POSITION")];
    const gltf::Accessor& joints = doc.accessors[gltf::findAttribute(p, "JOINTS_0")];
    const gltf::Accessor& weights = doc.accessors[gltf::findAttribute(p, "WEIGHTS_0")];
    ASSERT_EQ(r.bones.size(), 2u);
    for (uint32_t i = 0; i < pos.count; ++i) {
        float v[3], j[4], w[4];
        ASSERT_TRUE(gltf::readFloats(pos, i, v) && gltf::readFloats(joints, i, j) && gltf::readFloats(weights, i, w));
        glm::mat4 m(0.0f);
        for (int k = 0; k < 4; ++k) {
            if (w[k] != 0.0f) m += w[k] * r.bones.at(size_t(j[k]));
        }
        const glm::vec3 posed(m * glm::vec4(v[0], v[1], v[2], 1.0f));
        for (int a = 0; a < 3; ++a) {
            EXPECT_LE(std::fabs(posed[a] - r.centre[a]), r.halfExtent[a] + 1e-5f) << "vertex " << i << " axis " << a;
        }
    }
}

TEST_F(Skinning, SkinnedModelFollowsItsClipWithBoxesThatHoldEveryPosedVertex) {
    const uint32_t root = load("simple_skin_plain.glb");
    ASSERT_NE(root, 0u);
    const uint32_t skinned = skinnedOf(root), rootJoint = node(root, "Root"), tip = node(root, "Tip");
    ASSERT_TRUE(skinned && rootJoint && tip);
    EXPECT_TRUE(gl::isSkinJoint(tip));
    EXPECT_TRUE(gl::isSkinJoint(rootJoint));
    EXPECT_FALSE(gl::isSkinJoint(skinned));
    EXPECT_FALSE(gl::isSkinJoint(node(root, "Skinned")));
    EXPECT_EQ(renderable(skinned).skin, 0);
    EXPECT_EQ(gl::glbSkinOf(root, skinned), 0);
    EXPECT_EQ(gl::glbSkinOf(root, tip), -1);

    const uint32_t set = getGlbClipSet(root);
    ClipInfo info{};
    ASSERT_EQ(getClipInfos(set, &info, 1), 1u);
    EXPECT_STREQ(info.name, "animation_0");
    EXPECT_FLOAT_EQ(info.duration, 5.5f);

    // At load the skin is in its bind pose.
    gl::flushSkinning();
    expectPosedVerticesInBox(root, skinned);
    float restBox[6];
    computeBoundingBox(root, restBox);

    const uint32_t a = animatorCreate(root);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(animatorBind(a, set, 0, 0), 0);
    animatorPlay(a, 0, true, 0.0f, 0.0f, 0.0f, true);
    for (float t : {1.0f, 0.5f, 2.0f, 3.25f, 1.0f}) {
        animatorSeek(a, 0, t);
        evaluateAnimators(0.016f);
        gl::flushSkinning();
        expectPosedVerticesInBox(root, skinned);
    }
    // At 1 s the tip has turned 90 degrees about z.
    gltest::expectNear(gltest::local(tip), {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 2e-3f);
    float posedBox[6];
    computeBoundingBox(root, posedBox);
    // The upper half bent over to the left: the model's box follows the skin.
    EXPECT_NEAR(restBox[0], -0.5f, 1e-4f);
    EXPECT_NEAR(restBox[4], 2.0f, 1e-4f);
    EXPECT_NEAR(posedBox[0], -1.0f, 2e-3f);
    EXPECT_NEAR(posedBox[4], 1.5f, 2e-3f);
}

TEST_F(Skinning, OneRefreshPerDirtyModelAndDisabledBoundsKeepTheBox) {
    const uint32_t root = load("simple_skin_plain.glb");
    const uint32_t skinned = skinnedOf(root), tip = node(root, "Tip");
    gl::flushSkinning();
    const uint32_t before = renderable(skinned).boneRefreshes;
    setPosition(tip, 0.5f, 1.0f, 0.0f);
    setPosition(tip, 1.0f, 1.0f, 0.0f);
    gl::markJointDirty(987654);  // no joint: nothing
    gl::flushSkinning();
    EXPECT_EQ(renderable(skinned).boneRefreshes, before + 1);
    gl::flushSkinning();  // nothing moved
    EXPECT_EQ(renderable(skinned).boneRefreshes, before + 1);
    const glm::vec3 centre = renderable(skinned).centre, half = renderable(skinned).halfExtent;
    // Root at (0, 1, 0), tip at (1, 2, 0): the joint box grown by the margin, the farthest
    // corner of the loaded box from a joint in bind space (0.5, 1).
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(half.x, 0.5f + std::sqrt(1.25f), 1e-5f);

    setGlbCulling(root, false);
    setPosition(tip, 3.0f, 1.0f, 0.0f);
    gl::flushSkinning();
    EXPECT_EQ(renderable(skinned).boneRefreshes, before + 2);  // bones still follow
    EXPECT_EQ(renderable(skinned).centre, centre);
    EXPECT_EQ(renderable(skinned).halfExtent, half);
    EXPECT_NEAR(renderable(skinned).bones[1][3].x, 2.5f, 1e-5f);  // inverse bind shifts x by -0.5
    setGlbCulling(root, true);  // back on: refreshed at once
    gl::flushSkinning();
    EXPECT_NEAR(renderable(skinned).centre.x, 1.5f, 1e-5f);

    // A singular world leaves the box (and the bones) as they were.
    setScale(skinned, 0.0f, 1.0f, 1.0f);
    setPosition(tip, 0.0f, 1.0f, 0.0f);
    gl::flushSkinning();
    EXPECT_NEAR(renderable(skinned).centre.x, 1.5f, 1e-5f);
    EXPECT_TRUE(std::isfinite(renderable(skinned).bones[1][0][0]));

    // Level-of-detail detach and attach: a detached renderable's bones stay.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    setMatrix(skinned, identity);
    gl::glbDetachSkin(root, 0, skinned);
    EXPECT_EQ(renderable(skinned).skin, -1);
    EXPECT_TRUE(skins().models.at(root).attached.empty());
    setPosition(tip, 2.0f, 1.0f, 0.0f);
    gl::flushSkinning();
    EXPECT_EQ(renderable(skinned).boneRefreshes, before + 3);
    gl::glbAttachSkin(root, 1, skinned);  // no such skin
    EXPECT_EQ(renderable(skinned).skin, -1);
    gl::glbAttachSkin(root, 0, skinned);
    EXPECT_EQ(renderable(skinned).skin, 0);
    gl::glbUpdateBoneMatrices(root);
    EXPECT_EQ(renderable(skinned).boneRefreshes, before + 4);
    EXPECT_NEAR(renderable(skinned).bones[1][3].x, 1.5f, 1e-5f);
}

TEST_F(Skinning, MarginsFollowTheLoadedBoxAndTheSkinScale) {
    // One skinned quad node over one joint; the quad's half-extent and the inverse bind scale
    // vary. The box is the joint point grown by the margin: at least 0.05, else the reach of the
    // loaded box's farthest corner from the joint, in bind space.
    struct Case {
        float half, bindScale, pad;
    } cases[] = {{0.01f, 1.0f, 0.05f}, {2.0f, 0.01f, 0.05f}, {2.0f, 1.0f, 2.0f * std::sqrt(2.0f)},
                 {1.0f, 0.5f, 0.5f * std::sqrt(2.0f)}};
    for (const Case& c : cases) {
        gltest::GltfBuilder b;
        const float h = c.half;
        const uint32_t pos = b.floats({-h, -h, 0, h, -h, 0, h, h, 0}, "VEC3", 3);
        const uint32_t jn = b.shorts({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "VEC4", 4);
        const uint32_t wt = b.floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
        const float k = c.bindScale;
        const uint32_t ibm = b.floats({k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1}, "MAT4", 16);
        auto doc = b.load(R"("nodes":[{"name":"Quad","mesh":0,"skin":0},{"name":"Bone","translation":[0,2,0]}],)"
                          R"("scenes":[{"nodes":[0,1]}],"meshes":[{"primitives":[{"attributes":)"
                          R"({"POSITION":)" + std::to_string(pos) + R"(,"JOINTS_0":)" + std::to_string(jn) +
                          R"(,"WEIGHTS_0":)" + std::to_string(wt) + R"(}}]}],"skins":[{"joints":[1],)"
                          R"("inverseBindMatrices":)" + std::to_string(ibm) + "}]");
        ASSERT_TRUE(doc);
        const uint32_t root = gl::glbInstanceFromDocument(doc);
        const uint32_t quad = node(root, "Quad");
        gl::flushSkinning();
        EXPECT_NEAR(renderable(quad).halfExtent.x, c.pad, 1e-6f) << c.half << " " << c.bindScale;
        EXPECT_NEAR(renderable(quad).centre.y, 2.0f, 1e-6f);
    }
    // A skin whose inverse bind accessor is shorter than its joint list: one line, identity binds.
    {
        gltest::GltfBuilder b;
        const uint32_t pos = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
        const uint32_t ibm = b.floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 5, 5, 1}, "MAT4", 16);
        auto doc = b.load(R"("nodes":[{"mesh":0,"skin":0},{"name":"A","translation":[1,0,0]},{"name":"B"}],)"
                          R"("meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) +
                          R"(}}]}],"skins":[{"joints":[1,2],"inverseBindMatrices":)" + std::to_string(ibm) + "}]");
        ASSERT_TRUE(doc);
        gltest::LogCapture log;
        const uint32_t root = gl::glbInstanceFromDocument(doc);
        EXPECT_EQ(log.count("fewer inverse bind matrices than its 2 joints"), 1u);
        gl::flushSkinning();
        const gfx::Renderable& r = renderable(skinnedOf(root));
        ASSERT_EQ(r.bones.size(), 2u);
        EXPECT_EQ(r.bones[0][3], glm::vec4(1, 0, 0, 1));  // the joint's world alone
    }
    // No skinned renderable: no bounds record, nothing marked.
    gltest::GltfBuilder plain;
    const uint32_t root = gl::glbInstanceFromDocument(plain.load(R"("nodes":[{"name":"a"}])"));
    setSkinCullBounds(root, true);
    EXPECT_EQ(skins().skinBounds.count(root), 0u);
    EXPECT_EQ(skins().dirtySkins.count(root), 0u);
    EXPECT_TRUE(skinnedCullingSupported());
}

TEST_F(Skinning, ASecondInstanceTakesOverASharedJoint) {
    const uint32_t first = load("simple_skin_plain.glb"), second = load("simple_skin_plain.glb");
    const uint32_t tip = node(first, "Tip");
    gl::module().glbInstances.at(second).skinJoints[0][1] = tip;
    gl::registerGlbJoints(second);
    EXPECT_EQ(skins().jointOwner.at(tip), second);
    gl::flushSkinning();
    const uint32_t a = renderable(skinnedOf(first)).boneRefreshes;
    const uint32_t b = renderable(skinnedOf(second)).boneRefreshes;
    setPosition(tip, 1, 1, 0);
    gl::flushSkinning();
    EXPECT_EQ(renderable(skinnedOf(first)).boneRefreshes, a);
    EXPECT_EQ(renderable(skinnedOf(second)).boneRefreshes, b + 1);
}

/// Bones, box and refresh count of the skinned renderables of some models, in order.
struct SkinSnapshot {
    std::vector<glm::mat4> bones;
    glm::vec3 centre{0.0f}, half{0.0f};
    uint32_t refreshes = 0;
    bool operator==(const SkinSnapshot& o) const {
        // Bit for bit: the same operands must give the same floats.
        return refreshes == o.refreshes && bones.size() == o.bones.size() &&
               std::memcmp(bones.data(), o.bones.data(), bones.size() * sizeof(glm::mat4)) == 0 &&
               std::memcmp(&centre, &o.centre, sizeof centre) == 0 && std::memcmp(&half, &o.half, sizeof half) == 0;
    }
};

/// A skinned model and two clones of it, one moved and one under a carrier entity, and their
/// clip set.
struct ThreeClones {
    uint32_t a, b, c, carrier, set;
};
ThreeClones threeClones() {
    const std::vector<uint8_t> bytes = readFile(std::string(ANIM_FIXTURE_DIR) + "/simple_skin_plain.glb");
    const uint32_t a = loadGlb(bytes.data(), bytes.size());
    const uint32_t b = gl::cloneGlb(a), c = gl::cloneGlb(a), carrier = createEntity();
    setPosition(b, 3.0f, 0.0f, 0.0f);
    setParent(c, carrier, false);
    return {a, b, c, carrier, getGlbClipSet(a)};
}

/// Clones playing their clip through frames with writes between the animation pass and the
/// flush; composed counts the models whose bones the pass composed.
std::vector<SkinSnapshot> playWithWritesBeforeTheFlush(bool inPass, size_t& composed) {
    gl::destroyAnimationResources();
    gl::module().skins.composeInPass = inPass;
    // Plain locals, not a structured binding: clang 14 cannot capture bindings in lambdas.
    const ThreeClones clones = threeClones();
    [[maybe_unused]] const uint32_t a = clones.a, b = clones.b, c = clones.c, carrier = clones.carrier, set = clones.set;
    float start = 0.5f;
    for (uint32_t root : {a, b, c}) {
        const uint32_t id = animatorCreate(root);
        animatorBind(id, set, 0, 0);
        animatorPlay(id, 0, true, 0.0f, 0.0f, 1.0f, true);
        animatorSeek(id, 0, start += 1.25f);
    }
    auto skinnedOf = [](uint32_t root) {
        const gfx::GlbInstance& inst = gl::module().glbInstances.at(root);
        for (size_t n = 0; n < inst.document->nodes.size(); ++n) {
            if (inst.document->nodes[n].skin != gltf::kNone) return inst.nodeEntities[n];
        }
        return 0u;
    };
    auto tipOf = [](uint32_t root) {
        for (uint32_t e : gl::module().glbInstances.at(root).nodeEntities) {
            if (gl::module().engine->entities.get(e)->name == "Tip") return e;
        }
        return 0u;
    };
    std::vector<SkinSnapshot> out;
    std::vector<uint32_t> shown{a, b, c};
    auto frame = [&](const auto& between) {
        evaluateAnimators(0.016f);
        composed += gl::module().skins.early.size();
        between();
        gl::flushSkinning();
        for (uint32_t root : shown) {
            const gfx::Renderable& r = gl::module().engine->renderables.at(skinnedOf(root));
            out.push_back({r.bones, r.centre, r.halfExtent, r.boneRefreshes});
        }
    };
    frame([] {});
    frame([&] { setQuaternion(a, 0.0f, 0.3827f, 0.0f, 0.9239f); });  // the model turned after the pass
    frame([&] { setPosition(tipOf(b), 0.2f, 1.0f, 0.0f); });  // a script wrote a joint
    frame([&] { setQuaternion(carrier, 0.2588f, 0.0f, 0.1f, 0.9659f); });  // an ancestor turned
    frame([] { destroyEntity(createEntity()); });  // an unrelated teardown keeps what was composed
    frame([&] { setGlbCulling(b, false); });
    frame([&] { setGlbCulling(b, true); });
    frame([&] { gl::glbDetachSkin(c, 0, skinnedOf(c)); });
    frame([] {});
    frame([&] { gl::glbAttachSkin(c, 0, skinnedOf(c)); });
    // A second animator over a joint shares it: the flush composes that model from then on.
    const uint32_t second = animatorCreate(tipOf(a));
    animatorBind(second, set, 0, 0);
    animatorPlay(second, 0, true, 0.0f, 0.0f, 1.0f, true);
    animatorSeek(second, 0, 0.3f);
    frame([] {});
    frame([&] { setPosition(tipOf(a), 0.0f, 1.5f, 0.0f); });
    animatorDestroy(second);
    frame([] {});
    frame([&] { setScale(skinnedOf(b), 0.0f, 1.0f, 1.0f); });  // no inverse: the last bones stay
    frame([] {});
    setScale(skinnedOf(b), 1.0f, 1.0f, 1.0f);
    frame([&] {
        destroyEntity(c);
        shown.pop_back();
    });
    frame([] {});
    for (uint32_t root : {a, b, carrier}) destroyEntity(root);
    gl::module().skins.composeInPass = true;
    return out;
}

TEST_F(Skinning, BonesComposedInTheAnimationPassEqualTheFlushes) {
    size_t early = 0, late = 0;
    const std::vector<SkinSnapshot> inPass = playWithWritesBeforeTheFlush(true, early);
    const std::vector<SkinSnapshot> atFlush = playWithWritesBeforeTheFlush(false, late);
    EXPECT_GT(early, 20u);
    EXPECT_EQ(late, 0u);
    ASSERT_EQ(inPass.size(), atFlush.size());
    for (size_t i = 0; i < inPass.size(); ++i) EXPECT_TRUE(inPass[i] == atFlush[i]) << "snapshot " << i;
}

/// Every value a script or another module reads joint transforms by, for every entity under the
/// roots (pre-order): matrices through the scene calls, the records, boxes over subtrees and the
/// skinned renderables' bones, boxes and refresh counts.
std::vector<float> everyTransformRead(const std::vector<uint32_t>& roots) {
    std::vector<float> out;
    auto add = [&out](const float* v, size_t n) { out.insert(out.end(), v, v + n); };
    gfx::Engine& e = *gl::module().engine;
    std::vector<uint32_t> stack(roots.rbegin(), roots.rend());
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        const gfx::EntityRecord* r = e.entities.get(id);
        if (!r) continue;
        float m[16], b[6];
        getMatrix(id, m);
        add(m, 16);
        getWorldMatrix(id, m);
        add(m, 16);
        getWorldMatrixInverse(id, m);
        add(m, 16);
        getWorldPosition(id, m);
        add(m, 3);
        add(&r->local.get()[0][0], 16);
        add(&r->world.get()[0][0], 16);
        computeBoundingBox(id, b);
        add(b, 6);
        if (auto it = e.renderables.find(id); it != e.renderables.end()) {
            for (const glm::mat4& bone : it->second.bones) add(&bone[0][0], 16);
            add(&it->second.centre.x, 3);
            add(&it->second.halfExtent.x, 3);
            out.push_back(float(it->second.boneRefreshes));
        }
        out.push_back(float(r->children.size()));
        stack.insert(stack.end(), r->children.rbegin(), r->children.rend());
    }
    return out;
}

/// Clones playing their clip through frames with writes of every kind to their joints between
/// frames, each frame's reads gathered; held: animators hold their joints' transforms.
std::vector<std::vector<float>> playWithJointWrites(bool held) {
    gl::destroyAnimationResources();
    gl::module().holdJointBlocks = held;
    // Plain locals, not a structured binding: clang 14 cannot capture bindings in lambdas.
    const ThreeClones clones = threeClones();
    [[maybe_unused]] const uint32_t a = clones.a, b = clones.b, c = clones.c, carrier = clones.carrier, set = clones.set;
    auto named = [](uint32_t root, const char* name) {
        for (uint32_t e : gl::module().glbInstances.at(root).nodeEntities) {
            if (gl::module().engine->entities.get(e)->name == name) return e;
        }
        return 0u;
    };
    auto animate = [set](uint32_t root, float start) {
        const uint32_t id = animatorCreate(root);
        animatorBind(id, set, 0, 0);
        animatorPlay(id, 0, true, 0.0f, 0.0f, 1.0f, true);
        animatorSeek(id, 0, start);
        return id;
    };
    uint32_t animB = 0;
    float start = 0.5f;
    for (uint32_t root : {a, b, c}) {
        const uint32_t id = animate(root, start += 1.25f);
        if (root == b) animB = id;
    }
    EXPECT_EQ(gl::module().animators.at(animB).block != nullptr, held);
    std::vector<std::vector<float>> out;
    const std::vector<uint32_t> roots{a, b, c, carrier};
    auto frame = [&out, &roots](const auto& write) {
        write();
        out.push_back(everyTransformRead(roots));
        evaluateAnimators(0.016f);
        out.push_back(everyTransformRead(roots));
        gl::flushSkinning();
    };
    const float turn[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0.5f, 1.0f, 0.25f, 1};
    frame([] {});
    frame([&] { setPosition(named(b, "Tip"), 0.2f, 1.0f, 0.0f); });
    frame([&] { setQuaternion(named(a, "Root"), 0.0f, 0.3827f, 0.0f, 0.9239f); });
    frame([&] { setEulerAngles(a, 0.1f, 0.2f, 0.3f, 0); });
    frame([&] { setScale(named(c, "Tip"), 2.0f, 1.0f, 1.0f); });
    frame([&] { setMatrix(named(b, "Root"), turn); });
    frame([&] { setWorldMatrix(named(c, "Tip"), turn); });
    frame([&] { setQuaternion(carrier, 0.2588f, 0.0f, 0.1f, 0.9659f); });
    // A joint taken out of its model (keeping its world) and put back.
    frame([&] { setParent(named(a, "Tip"), carrier, true); });
    frame([&] { setParent(named(a, "Tip"), named(a, "Root"), false); });
    frame([&] { gl::seedAnimatorFromEntities(animB, 0.2f); });
    // A second animator over a joint; then gone.
    uint32_t second = 0;
    frame([&] { second = animate(named(b, "Root"), 0.3f); });
    frame([&] { animatorDestroy(second); });
    // The animator goes (its joints keep their last pose) and comes back.
    frame([&] { animatorDestroy(animB); });
    frame([&] { setPosition(named(b, "Tip"), 0.0f, 0.5f, 0.5f); });
    frame([&] { animB = animate(b, 0.7f); });
    frame([&] { destroyEntity(named(c, "Tip")); });
    frame([&] { destroyEntity(c); });
    frame([&] { destroyEntity(b); });
    for (uint32_t root : {a, carrier}) destroyEntity(root);
    gl::module().holdJointBlocks = true;
    return out;
}

TEST_F(Skinning, JointTransformsHeldByTheAnimatorReadAsTheRecordsWould) {
    const std::vector<std::vector<float>> held = playWithJointWrites(true);
    const std::vector<std::vector<float>> plain = playWithJointWrites(false);
    ASSERT_EQ(held.size(), plain.size());
    for (size_t i = 0; i < held.size(); ++i) {
        ASSERT_EQ(held[i].size(), plain[i].size()) << "read " << i;
        size_t at = 0;
        while (at < held[i].size() && std::memcmp(&held[i][at], &plain[i][at], sizeof(float)) == 0) ++at;
        EXPECT_EQ(at, held[i].size()) << "read " << i;
    }
}

// The pass fetches the next animator's joints ahead through the records it listed last pass.
// After the entity pool moved, that list points into storage given back to the system: the
// look-ahead may name those addresses but never read them.
TEST_F(Skinning, LookAheadAfterTheEntityPoolMovedReadsNoFreedRecord) {
    gl::module().holdJointBlocks = false;  // the pass reaches the joints through their records
    // Plain locals, not a structured binding: clang 14 cannot capture bindings in lambdas.
    const ThreeClones clones = threeClones();
    [[maybe_unused]] const uint32_t a = clones.a, b = clones.b, c = clones.c, carrier = clones.carrier, set = clones.set;
    for (uint32_t root : {a, b, c}) {
        const uint32_t id = animatorCreate(root);
        animatorBind(id, set, 0, 0);
        animatorPlay(id, 0, true, 0.0f, 0.0f, 1.0f, true);
    }
    gfx::Engine& e = *gl::module().engine;
    std::vector<uint32_t> made;
    auto growUntilMoved = [&] {
        const gfx::EntityRecord* before = e.entities.get(a);
        while (e.entities.get(a) == before) made.push_back(createEntity());
    };
    // Storage this large has no room in the heap: it is mapped apart.
    while (e.entities.slotCount() < 4096) growUntilMoved();
    evaluateAnimators(0.016f);
    float before[16];
    getWorldMatrix(node(b, "Tip"), before);
    growUntilMoved();
    evaluateAnimators(0.016f);
    float after[16];
    getWorldMatrix(node(b, "Tip"), after);
    EXPECT_NE(std::memcmp(before, after, sizeof before), 0);  // the pass ran on
    for (uint32_t id : made) destroyEntity(id);
    for (uint32_t root : {a, b, c, carrier}) destroyEntity(root);
    gl::module().holdJointBlocks = true;
}

TEST_F(Skinning, ClonesShareTheClipSetAnimateApartAndReleaseEverything) {
    const uint32_t model = load("simple_skin_plain.glb");
    const uint32_t clone = gl::cloneGlb(model), other = gl::cloneGlb(model);
    const uint32_t set = getGlbClipSet(model);
    ASSERT_NE(set, 0u);
    EXPECT_EQ(getGlbClipSet(clone), set);
    EXPECT_EQ(getGlbClipSet(other), set);
    EXPECT_TRUE(gl::isSkinJoint(node(clone, "Tip")));

    // A script-made child under the clone's root is no joint.
    const uint32_t extra = createEntity();
    setParent(extra, clone, false);
    const uint32_t a = animatorCreate(model), b = animatorCreate(clone);
    ASSERT_EQ(gl::animatorJoints(b)->size(), gl::animatorJoints(a)->size());
    EXPECT_EQ(gl::animatorOwning(extra), 0u);
    for (uint32_t id : {a, b}) {
        animatorBind(id, set, 0, 0);
        animatorPlay(id, 0, true, 0.0f, 0.0f, 0.0f, true);
    }
    animatorSeek(a, 0, 1.0f);
    animatorSeek(b, 0, 4.0f);
    evaluateAnimators(0.016f);
    const gltest::Mat tipA = gltest::local(node(model, "Tip")), tipB = gltest::local(node(clone, "Tip"));
    EXPECT_NEAR(tipA[1], 1.0f, 2e-3f);   // 90 degrees
    EXPECT_NEAR(tipB[1], -1.0f, 2e-3f);  // -90 degrees at 4 s
    EXPECT_NEAR(gltest::local(node(other, "Tip"))[1], 0.0f, 1e-6f);

    // A destroyed skinned mesh leaves its model's lists; the model's joints stay.
    const uint32_t otherMesh = skinnedOf(other);
    destroyEntity(otherMesh);
    EXPECT_TRUE(skins().models.at(other).attached.empty());
    EXPECT_TRUE(skins().skinBounds.at(other).targets.empty());
    setPosition(node(other, "Tip"), 1, 1, 0);
    gl::flushSkinning();
    EXPECT_TRUE(gl::isSkinJoint(node(other, "Tip")));

    // Destroying the model takes its animator, joints and bounds, and keeps the clones' set.
    const uint32_t modelTip = node(model, "Tip");
    const size_t animators = animatorCount();
    destroyEntity(model);
    EXPECT_EQ(animatorCount(), animators - 1);
    EXPECT_EQ(gl::animatorJoints(a), nullptr);
    EXPECT_FALSE(gl::isSkinJoint(modelTip));
    EXPECT_EQ(skins().skinBounds.count(model), 0u);
    EXPECT_EQ(skins().models.count(model), 0u);
    EXPECT_EQ(getClipSetCount(set), 1);
    destroyEntity(clone);
    EXPECT_EQ(getClipSetCount(set), 1);
    destroyEntity(other);
    EXPECT_EQ(getClipSetCount(set), 0);  // the last of them took it along

    // A model without animations has no set; teardown leaves no record at all.
    const std::vector<uint8_t> box = readFile(std::string(ASSIMP_MODELS_DIR) + "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
    const uint32_t plain = loadGlb(box.data(), box.size());
    ASSERT_NE(plain, 0u);
    EXPECT_EQ(getGlbClipSet(plain), 0u);
    const uint32_t kept = load("simple_skin_plain.glb");
    animatorCreate(kept);
    gl::destroyAnimationResources();
    EXPECT_TRUE(skins().jointOwner.empty());
    EXPECT_TRUE(skins().dirtySkins.empty());
    EXPECT_TRUE(skins().skinBounds.empty());
    EXPECT_TRUE(gl::module().animators.empty());
    EXPECT_TRUE(gl::module().glbClipSets.empty());
}

TEST_F(Skinning, MorphWeightsReachTheRenderable) {
    const uint32_t root = load("morph_cube.glb");
    ASSERT_NE(root, 0u);
    const uint32_t set = getGlbClipSet(root);
    ASSERT_NE(set, 0u);
    const uint32_t a = animatorCreate(root);
    animatorBind(a, set, 0, 0);
    animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
    std::vector<std::vector<float>> seen;
    uint32_t cube = 0;
    for (const auto& [e, r] : gl::module().engine->renderables) cube = e;
    for (int i = 0; i < 40; ++i) {
        evaluateAnimators(0.05f);
        seen.push_back(renderable(cube).morphWeights);
    }
    for (const auto& w : seen) {
        ASSERT_EQ(w.size(), 2u);
        for (float x : w) EXPECT_TRUE(x >= -1e-4f && x <= 1.0001f);
    }
    EXPECT_NE(seen.front(), seen.back());
}

TEST_F(Skinning, RootMotionStopsTheCharacterOnceWhenItNoLongerDrives) {
    // model > hips under a character owner; the clip walks the hips 2 m along z per second.
    const uint32_t owner = createEntity(), model = createEntity(), hips = createEntity();
    setName(hips, "Hips");
    setParent(model, owner, false);
    setParent(hips, model, false);
    const uint32_t character = characterCreate(owner, physicsBuildCapsule(1.0f, 0.3f), 45);
    ASSERT_NE(character, 0u);
    const float f[] = {1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 0, 2};
    const uint32_t set = createClipFromTracks("Hips", f, uint32_t(std::size(f)));
    auto velocityAfterStep = [&] {
        gl::physicsStep(0.1f);
        float v[3];
        cphysCharacterGetVelocity(character, v);
        return glm::vec2(v[0], v[2]);
    };
    for (const char* how : {"mode 0", "destroy animator", "destroy model"}) {
        const uint32_t m = std::string(how) == "destroy model" ? createEntity() : model;
        if (m != model) {
            setParent(m, owner, false);
            setParent(hips, m, false);
        }
        const uint32_t a = animatorCreate(m);
        animatorBind(a, set, 0, 0);
        animatorSetRootMotion(a, "Hips", 2);
        animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
        evaluateAnimators(0.0f);
        evaluateAnimators(0.1f);
        EXPECT_NEAR(velocityAfterStep().y, 2.0f, 1e-3f) << how;
        const gltest::Mat modelBefore = gltest::local(m);
        if (std::string(how) == "mode 0") {
            animatorSetRootMotion(a, "Hips", 0);
            evaluateAnimators(0.1f);
            animatorDestroy(a);
        } else if (std::string(how) == "destroy animator") {
            animatorDestroy(a);
        } else {
            setParent(hips, model, false);
            destroyEntity(m);
        }
        EXPECT_NEAR(glm::length(velocityAfterStep()), 0.0f, 1e-4f) << how;
        if (m == model) {
            EXPECT_EQ(gltest::local(model), modelBefore) << how;
        }
    }
}

}  // namespace
