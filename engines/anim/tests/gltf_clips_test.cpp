// The glTF clip reader on real and tool-made assets, against tinygltf, and on hostile bytes.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "module.h"
#include "sampling.h"
#include "tinygltf_oracle.h"

using namespace canim;

namespace {

// Reads the file unparsed, in binary mode so that no bytes are translated. A file that cannot be
// opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string fixture(const char* name) { return std::string(ANIM_FIXTURE_DIR) + "/" + name; }
std::string model(const char* name) { return std::string(ASSIMP_MODELS) + "/" + name; }

// Returns the new set's id, or 0 when the bytes are refused. For an empty vector the size is 0 and
// the data pointer may be null.
uint32_t load(const std::vector<uint8_t>& bytes) { return canimClipsLoad(bytes.data(), bytes.size()); }
uint32_t loadFile(const std::string& path) { return load(readFile(path)); }

// Resetting on both sides lets the tests leave their loaded sets undestroyed, and gives each test
// a fresh start.
struct GltfClips : testing::Test {
    void SetUp() override { canimReset(); }
    void TearDown() override { canimReset(); }
};

// A node can have several tracks, one per path, so the name alone does not identify one. The
// result points into the clip's own vector and is null when nothing matches, so check it before
// use.
const Track* trackOn(const Clip& c, const char* node, uint8_t path) {
    for (const Track& t : c.tracks) {
        if (t.name == node && t.path == path) return &t;
    }
    return nullptr;
}

/// Rebuilds a GLB around new JSON text (padded with spaces) and the old binary chunk.
std::vector<uint8_t> withJson(const std::vector<uint8_t>& glb, std::string json) {
    // A GLB starts with a 12-byte header. The JSON chunk's length is at byte 12, its type at 16
    // and its text at 20. memcpy reads the length without relying on alignment.
    uint32_t jsonLen;
    std::memcpy(&jsonLen, glb.data() + 12, 4);
    // Must use the old JSON length: from here on, the binary chunk and its own header are copied
    // unchanged.
    const size_t binStart = 20 + jsonLen;
    while (json.size() % 4) json += ' ';
    std::vector<uint8_t> out(glb.begin(), glb.begin() + 12);
    // The length is taken after the padding and so includes it, as GLB chunks must be multiples of
    // four bytes: 61 characters of text are written as 64. The second word is the JSON chunk type.
    const uint32_t len = uint32_t(json.size()), kind = 0x4E4F534A;
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&len), reinterpret_cast<const uint8_t*>(&len) + 4);
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&kind), reinterpret_cast<const uint8_t*>(&kind) + 4);
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), glb.begin() + long(binStart), glb.end());
    const uint32_t total = uint32_t(out.size());
    // The total size at byte 8 was copied from the old header and is patched last, once everything
    // has been appended. Otherwise edited assets could be refused for a wrong total and not for
    // the edit under test.
    std::memcpy(out.data() + 8, &total, 4);
    return out;
}

// Takes the chunk length on trust, so pass a well-formed GLB. Trailing padding spaces are part of
// the result, which JSON permits.
std::string jsonOf(const std::vector<uint8_t>& glb) {
    uint32_t jsonLen;
    std::memcpy(&jsonLen, glb.data() + 12, 4);
    return std::string(glb.begin() + 20, glb.begin() + 20 + jsonLen);
}

/// Replaces the first occurrence of from in text; fails the test when absent.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // A non-fatal check, because ASSERT cannot be used in a function that returns a value. It
    // matters: if the fixture's text changed and the pattern vanished, the caller would go on with
    // an unedited asset.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST_F(GltfClips, SimpleSkinAsShipped) {
    const uint32_t set = loadFile(model("glTF2/simple_skin/simple_skin.gltf"));
    ASSERT_NE(set, 0u);
    ASSERT_EQ(canimClipsCount(set), 1);
    // An unnamed animation is named after its index. Tracks are bound by node name, so channels on
    // unnamed nodes are dropped, which leaves the clip without tracks and with duration 0. The rig
    // still takes the three nodes.
    EXPECT_STREQ(canimClipName(set, 0), "animation_0");
    EXPECT_EQ(canimClipTrackCount(set, 0), 0u);  // its nodes have no names
    EXPECT_EQ(canimClipDuration(set, 0), 0.0f);
    EXPECT_EQ(findSet(set)->rig.joints.size(), 3u);
}

TEST_F(GltfClips, NamedSimpleSkinMatchesTinygltf) {
    const std::string path = fixture("simple_skin_named.gltf");
    const uint32_t set = loadFile(path);
    ASSERT_NE(set, 0u);
    const Clip& clip = *findClip(set, 0);
    ASSERT_EQ(clip.tracks.size(), 1u);
    const Track& t = clip.tracks[0];
    EXPECT_EQ(t.name, "Tip");
    // The scope is the path of ancestor names joined by slashes, without the node's own name.
    EXPECT_EQ(t.scope, "Skinned/Root");
    EXPECT_EQ(t.path, kPathRotation);
    EXPECT_EQ(t.times.size(), 12u);
    EXPECT_FLOAT_EQ(clip.duration, 5.5f);
    const auto oracle = animtest::oracleChannels(path, 0);
    ASSERT_EQ(oracle.size(), 1u);
    // Exact equality is intended: plain float accessors are to be read unchanged, so a tolerance
    // would hide a conversion error.
    EXPECT_EQ(t.times, oracle[0].times);
    EXPECT_EQ(t.values, oracle[0].values);
    const Rig& rig = findSet(set)->rig;
    ASSERT_EQ(rig.joints.size(), 3u);
    EXPECT_EQ(rig.joints[2].parent, 1);
    EXPECT_EQ(rig.joints[0].skinned, 0);
    EXPECT_EQ(rig.joints[1].skinned, 1);  // the skin's joints
    EXPECT_EQ(rig.joints[1].restT, float3(0, 1, 0));
}

TEST_F(GltfClips, PackingsAgree) {
    const uint32_t plain = loadFile(fixture("simple_skin_plain.glb"));
    const uint32_t packed = loadFile(fixture("simple_skin_cc.glb"));
    const uint32_t source = loadFile(fixture("simple_skin_named.gltf"));
    ASSERT_NE(plain, 0u);
    ASSERT_NE(packed, 0u);
    const Track* a = trackOn(*findClip(plain, 0), "Tip", kPathRotation);
    const Track* b = trackOn(*findClip(packed, 0), "Tip", kPathRotation);
    const Track* s = trackOn(*findClip(source, 0), "Tip", kPathRotation);
    // Stops here if a track is missing, since the loop dereferences all three pointers.
    ASSERT_TRUE(a && b && s);
    // One cursor per track, reused through the loop as time rises. Comparing samples and not keys
    // means the files need not share key times.
    Cursor ca, cb, cs;
    for (int i = 0; i < 50; ++i) {
        // Dividing by 49 makes the 50 samples include both ends, 0 and 5.5 s.
        const float t = 5.5f * float(i) / 49.0f;
        // q and -q are one rotation: compare with the signs aligned.
        const quat qa = sampleQuat(*a, t, ca);
        quat qb = sampleQuat(*b, t, cb), qs = sampleQuat(*s, t, cs);
        if (glm::dot(qa, qb) < 0) qb = -qb;
        if (glm::dot(qa, qs) < 0) qs = -qs;
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(qa[c], qb[c], 2e-3f) << t;
            EXPECT_NEAR(qa[c], qs[c], 2e-3f) << t;
        }
    }
}

TEST_F(GltfClips, MorphWeightsMatchTinygltf) {
    const std::string path = fixture("morph_cube_embedded.gltf");
    const uint32_t set = loadFile(path);
    ASSERT_NE(set, 0u);
    std::string name;
    const auto oracle = animtest::oracleChannels(path, 0, &name);
    ASSERT_EQ(oracle.size(), 1u);
    EXPECT_STREQ(canimClipName(set, 0), "Square");
    const Clip& clip = *findClip(set, 0);
    ASSERT_EQ(clip.tracks.size(), 1u);
    const Track& t = clip.tracks[0];
    EXPECT_EQ(t.path, kPathWeights);
    // For weights the width is the number of morph targets, so each key here holds two floats.
    EXPECT_EQ(t.width, 2);
    EXPECT_EQ(t.times.size(), 127u);
    EXPECT_EQ(t.times, oracle[0].times);
    EXPECT_EQ(t.values, oracle[0].values);
}

TEST_F(GltfClips, GeneratedWalkWithMetadata) {
    const uint32_t set = loadFile(fixture("walk.gltf"));
    ASSERT_NE(set, 0u);
    ASSERT_EQ(canimClipsCount(set), 2);
    EXPECT_STREQ(canimClipName(set, 0), "walk");
    EXPECT_STREQ(canimClipName(set, 1), "animation_1");
    EXPECT_FLOAT_EQ(canimClipDuration(set, 0), 2.0f);
    EXPECT_EQ(canimClipTrackCount(set, 0), 7u);
    const Rig& rig = findSet(set)->rig;
    ASSERT_EQ(rig.joints.size(), 10u);
    // The scope lists ancestors from the root down. Joint order follows the same walk, which is
    // why the right leg comes only after the whole left one.
    EXPECT_EQ(rig.joints[3].scope, "Hips/LeftUpLeg/LeftLeg");
    EXPECT_EQ(rig.joints[4].name, "RightUpLeg");  // depth first: the left leg's subtree first
    const ClipMarks& m = findClip(set, 0)->marks;
    EXPECT_EQ(m.present, 1);
    EXPECT_EQ(m.hasVelocity, 1);
    EXPECT_EQ(m.velocity[1], 1.0f);
    EXPECT_EQ(m.heading.size(), 5u);
    EXPECT_EQ(m.footName[1], "RightFoot");
    ASSERT_EQ(m.feet[0].size(), 1u);
    EXPECT_EQ(m.feet[0][0].step, 2);
    EXPECT_EQ(m.feet[1].size(), 2u);
    EXPECT_EQ(m.stairDir, -1);
    // The second animation has no metadata, so nothing may leak into it from the first clip's
    // marks.
    EXPECT_EQ(findClip(set, 1)->marks.present, 0);

    // gltfpack's -cc packing (meshopt, quaternion filter) reads as the source within quantization.
    const uint32_t packed = loadFile(fixture("walk_cc.glb"));
    ASSERT_NE(packed, 0u);
    const Clip& src = *findClip(set, 0);
    const Clip& cc = *findClip(packed, 0);
    for (const Track& t : src.tracks) {
        SCOPED_TRACE(t.name);
        // The packed file may order its tracks differently, so they are paired by node name and
        // path, not by index.
        const Track* p = trackOn(cc, t.name.c_str(), t.path);
        ASSERT_NE(p, nullptr);
        for (float time = 0.0f; time <= 2.0f; time += 0.05f) {
            Cursor c1, c2;
            if (t.path == kPathRotation) {
                // The absolute dot product is 1 for equal rotations whichever sign the packed
                // quaternion has.
                EXPECT_NEAR(std::fabs(glm::dot(sampleQuat(t, time, c1), sampleQuat(*p, time, c2))), 1.0f, 1e-3f);
            } else {
                // Tracks other than rotations are read as three floats here. A weights track added
                // to this fixture would need its own branch.
                EXPECT_NEAR(glm::length(sampleVec3(t, time, c1) - sampleVec3(*p, time, c2)), 0.0f, 2e-3f);
            }
        }
    }
}

TEST_F(GltfClips, MatrixNodeRest) {
    // A matrix with scale 2 and 90 degrees about y.
    const std::string json = R"({"asset": {"version": "2.0"},
        "nodes": [{"name": "m", "matrix": [0,0,-2,0, 0,2,0,0, 2,0,0,0, 1,2,3,1]}],
        "animations": [{"channels": [], "samplers": []}]})";
    // The matrix is column-major, so its last four numbers hold the translation (1, 2, 3). The
    // other columns have length 2, which is the scale. Divided by it they send x to -z and z to x,
    // a quarter turn about y. An animation without channels is enough for the asset to load.
    const uint32_t set = load(std::vector<uint8_t>(json.begin(), json.end()));
    ASSERT_NE(set, 0u);
    const Joint& j = findSet(set)->rig.joints[0];
    EXPECT_EQ(j.restT, float3(1, 2, 3));
    EXPECT_NEAR(j.restS.x, 2.0f, 1e-6f);
    EXPECT_NEAR(j.restS.z, 2.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(j.restR.y), std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(std::fabs(j.restR.w), std::sqrt(0.5f), 1e-6f);
    // The absolute values above accept either sign of the quaternion. Equal signs of y and w then
    // tell +90 degrees from -90.
    EXPECT_EQ(j.restR.y * j.restR.w > 0, true);
}

TEST_F(GltfClips, RefusedAssetsConsumeNoId) {
    std::vector<std::vector<uint8_t>> inputs;
    const std::vector<uint8_t> walk = readFile(fixture("walk_cc.glb"));
    const std::string json = jsonOf(walk);
    // Truncations, lying chunk lengths, and meshopt parameters the decoder must not see.
    for (size_t cut : {size_t(0), size_t(11), size_t(20), size_t(100), walk.size() / 2, walk.size() - 1}) {
        // The cuts leave nothing, less than the 12-byte header, the headers without any JSON, part
        // of the JSON, half the file, and all but the last byte.
        inputs.emplace_back(walk.begin(), walk.begin() + long(cut));
    }
    std::vector<uint8_t> lying = walk;
    // Flips one bit in the low byte of the JSON chunk's length, which moves the chunk's end by 64
    // bytes.
    lying[12] ^= 0x40;
    inputs.push_back(lying);
    // Meshopt attribute data needs a stride that is a multiple of four, which 6 is not. The next
    // edit raises a count to the largest 32-bit value, so count times stride no longer fits in 32
    // bits, and the last names an unknown mode.
    inputs.push_back(withJson(walk, replaced(json, "\"byteStride\":8", "\"byteStride\":6")));
    inputs.push_back(withJson(walk, replaced(json, "\"count\":61", "\"count\":4294967295")));
    inputs.push_back(withJson(walk, replaced(json, "\"mode\":\"ATTRIBUTES\"", "\"mode\":\"MODE7\"")));
    // No animation; an external buffer (the file beside it exists).
    const std::string noAnim = R"({"asset": {"version": "2.0"}, "nodes": [{"name": "a"}]})";
    inputs.emplace_back(noAnim.begin(), noAnim.end());
    const std::vector<uint8_t> morph = readFile(model("glTF2/glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf"));
    inputs.push_back(morph);
    // A node tree with a cycle, given an animation.
    std::string recursive;
    {
        const std::vector<uint8_t> r = readFile(model("glTF2/RecursiveNodes/RecursiveNodes.gltf"));
        recursive.assign(r.begin(), r.end());
        // The last brace closes the root object, so the text inserted there becomes a member of
        // it. Without an animation the asset would be refused for lacking one, and the cycle would
        // go untested.
        const size_t brace = recursive.rfind('}');
        recursive.insert(brace, R"(, "animations": [{"channels": [], "samplers": []}])");
    }
    inputs.emplace_back(recursive.begin(), recursive.end());

    // A good load before and after the refused ones brackets the ids. If any refusal had used one
    // up, the final load would not return before + 1.
    const uint32_t before = loadFile(fixture("walk.gltf"));
    ASSERT_NE(before, 0u);
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(load(inputs[i]), 0u);
    }
    // A null pointer with a non-zero size must be refused before anything is read through it.
    EXPECT_EQ(canimClipsLoad(nullptr, 10), 0u);
    EXPECT_EQ(loadFile(fixture("walk.gltf")), before + 1);
}

TEST_F(GltfClips, ADeepChainOfNamedNodesKeepsScopesBounded) {
    // 20,000 nodes in one chain, the last animated: full scopes of every ancestor would be
    // 20,000 strings averaging 60 KB.
    constexpr int kNodes = 20000;
    // The 16-byte buffer holds one float time followed by one float translation: view 0 is bytes
    // 0-3 and view 1 bytes 4-15. Component type 5126 is glTF's 32-bit float.
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":16}],)"
                       R"("bufferViews":[{"buffer":0,"byteLength":4},{"buffer":0,"byteOffset":4,"byteLength":12}],)"
                       R"("accessors":[{"bufferView":0,"componentType":5126,"count":1,"type":"SCALAR"},)"
                       R"({"bufferView":1,"componentType":5126,"count":1,"type":"VEC3"}],)"
                       R"("animations":[{"channels":[{"sampler":0,"target":{"node":)" +
                       std::to_string(kNodes - 1) +
                       R"(,"path":"translation"}}],"samplers":[{"input":0,"output":1}]}],"nodes":[)";
    for (int i = 0; i < kNodes; ++i) {
        json += (i ? ",{" : "{") + std::string("\"name\":\"node") + std::to_string(i) + "\"";
        // Each node has the next as its sole child and the last has none, so node 0 is the root
        // and the depth equals the node count.
        if (i + 1 < kNodes) json += ",\"children\":[" + std::to_string(i + 1) + "]";
        json += "}";
    }
    json += "]}";
    while (json.size() % 4) json += ' ';
    const float bin[4] = {0, 1, 2, 3};
    // Reserves the 12 header bytes. They are filled in at the end, when the total size is known.
    std::vector<uint8_t> glb(12);
    auto put32 = [&glb](uint32_t v) { glb.insert(glb.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    put32(uint32_t(json.size()));
    put32(0x4E4F534Au);
    glb.insert(glb.end(), json.begin(), json.end());
    // The 16 bytes of binary data are already a multiple of four, so this chunk needs no padding,
    // unlike the JSON.
    put32(16);
    put32(0x004E4942u);
    glb.insert(glb.end(), reinterpret_cast<const uint8_t*>(bin), reinterpret_cast<const uint8_t*>(bin) + 16);
    const uint32_t header[3] = {0x46546C67u, 2, uint32_t(glb.size())};
    std::memcpy(glb.data(), header, 12);

    const uint32_t set = load(glb);
    ASSERT_NE(set, 0u);
    const ClipSet* s = findSet(set);
    ASSERT_EQ(s->rig.joints.size(), size_t(kNodes));
    size_t total = 0;
    for (const Joint& j : s->rig.joints) {
        EXPECT_LE(j.scope.size(), kMaxScopeBytes);
        total += j.scope.size();
    }
    EXPECT_LE(total, size_t(kNodes) * kMaxScopeBytes);
    const Track* t = trackOn(s->clips[0], "node19999", kPathTranslation);
    ASSERT_NE(t, nullptr);
    // The scope keeps whole trailing components and matches the joint's, so lookups still agree.
    EXPECT_LE(t->scope.size(), kMaxScopeBytes);
    // Each name here has 9 characters, so two names and a slash make 19. They are the last node's
    // grandparent and parent, which shows that the shortening drops components from the root's
    // end.
    EXPECT_EQ(t->scope.substr(t->scope.size() - 19), "node19997/node19998");
    EXPECT_EQ(t->scope, s->rig.joints.back().scope);
    // The lookup compares name and scope, so tracks and joints must be shortened by the same rule.
    // Cutting one differently would leave the track without its joint.
    EXPECT_EQ(findJoint(s->rig, t->name, t->scope), kNodes - 1);
}

TEST_F(GltfClips, HostileBytesNeverCrash) {
    // wrongTypes: 0 or a valid set, each.
    for (const auto& e : std::filesystem::directory_iterator(model("glTF2/wrongTypes"))) {
        // The folder may hold other kinds of files next to the .gltf ones.
        if (e.path().extension() != ".gltf") continue;
        SCOPED_TRACE(e.path().string());
        const uint32_t id = loadFile(e.path().string());
        if (id) canimClipsDestroy(id);
    }
    // Seeded mutations of a meshopt GLB: every result is 0 or a set whose tracks are complete.
    const std::vector<uint8_t> walk = readFile(fixture("walk_cc.glb"));
    // A fixed seed with this engine repeats the same draws on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = walk;
        // One to four bytes are overwritten per round. A draw may hit the same byte twice or write
        // back the old value, so some rounds change less.
        const int edits = 1 + round % 4;
        for (int e = 0; e < edits; ++e) bytes[rng() % bytes.size()] = uint8_t(rng());
        // Every seventh round, from round 0, also truncates. The modulo keeps the new size below
        // the old one, and it may be zero.
        if (round % 7 == 0) bytes.resize(rng() % bytes.size());
        const uint32_t id = load(bytes);
        if (!id) continue;
        for (const Clip& c : findSet(id)->clips) {
            for (const Track& t : c.tracks) ASSERT_TRUE(t.isComplete());
        }
        // Accepted sets are freed at once, so 3000 rounds do not pile them up.
        canimClipsDestroy(id);
    }
}
