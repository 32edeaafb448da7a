// Clones of a 13-joint skinned model, each playing its clip: the animation pass and the skinning
// flush against a tight loop that samples the same keys and builds the same world and bone
// matrices.
#include <gl/animators.h>
#include <gl/clips.h>
#include <gl/cmodel.h>
#include <gl/cscene.h>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gltf_builder.h"
#include "module.h"
#include "glue_calls.h"
#include "model_calls.h"

namespace {

constexpr int kJoints = 13;
// 31 keys over one second are 30 intervals of 1/30 s.
constexpr int kKeys = 31;
constexpr float kDuration = 1.0f;
// Hips, spine, chest, neck, head, two arms of three joints and two legs.
constexpr int kParent[kJoints] = {-1, 0, 1, 2, 3, 2, 5, 6, 2, 8, 9, 0, 0};

/// The clip's keys: hips translation, and a rotation track per joint.
struct Clip {
    // Times and hips are indexed by key, offsets and inverse binds by joint, and rotations by
    // joint and then key. The host model and the hand-written loop both read these arrays, so they
    // animate the same data.
    std::vector<float> times = std::vector<float>(kKeys);
    std::vector<glm::vec3> hips = std::vector<glm::vec3>(kKeys);
    std::vector<std::vector<glm::quat>> rotations = std::vector<std::vector<glm::quat>>(kJoints);
    std::vector<glm::vec3> offsets = std::vector<glm::vec3>(kJoints);
    std::vector<glm::mat4> inverseBind = std::vector<glm::mat4>(kJoints);

    Clip() {
        for (int k = 0; k < kKeys; ++k) {
            times[size_t(k)] = kDuration * float(k) / float(kKeys - 1);
            // The sine covers one full turn over the clip, so the last key matches the first up to
            // rounding and looping shows no jump. The rotation tracks below close the same way,
            // whatever their phase j.
            hips[size_t(k)] = glm::vec3(0.0f, 1.0f + 0.05f * std::sin(6.2831853f * times[size_t(k)]), 0.0f);
        }
        // Filled in joint order, which works because each entry of kParent is smaller than its own
        // index; a joint listed before its parent would read a matrix not yet computed.
        std::vector<glm::mat4> bindWorld(kJoints);
        for (int j = 0; j < kJoints; ++j) {
            offsets[size_t(j)] = j == 0 ? glm::vec3(0, 1, 0) : glm::vec3(0.05f * float(j % 3), 0.2f, 0.0f);
            for (int k = 0; k < kKeys; ++k) {
                const float a = 0.4f * std::sin(6.2831853f * times[size_t(k)] + float(j));
                rotations[size_t(j)].push_back(glm::angleAxis(a, glm::normalize(glm::vec3(1.0f, 0.3f * float(j % 2), 0.2f))));
            }
            // The bind pose uses the offsets alone, without rotation. Its inverse takes a vertex
            // from model space into the joint's own space.
            const glm::mat4 local = glm::translate(glm::mat4(1.0f), offsets[size_t(j)]);
            bindWorld[size_t(j)] = kParent[j] < 0 ? local : bindWorld[size_t(kParent[j])] * local;
            inverseBind[size_t(j)] = glm::inverse(bindWorld[size_t(j)]);
        }
    }

    /// The model as glTF JSON: node 0 the model, node 1 the skinned mesh, nodes 2.. the joints.
    std::string gltf() const {
        gltest::GltfBuilder b;
        std::vector<float> pos, wts, ibm, keyTimes(times), hipKeys;
        std::vector<uint16_t> jn;
        for (int j = 0; j < kJoints; ++j) {
            // One vertex per joint, weighted 0.7 to that joint and 0.3 to its parent, with the
            // root naming itself twice. So small a mesh keeps the weight of the benchmark on
            // joints, not vertices.
            pos.insert(pos.end(), {0.1f * float(j), 1.0f, 0.0f});
            jn.insert(jn.end(), {uint16_t(j), uint16_t(kParent[j] < 0 ? j : kParent[j]), 0, 0});
            wts.insert(wts.end(), {0.7f, 0.3f, 0.0f, 0.0f});
            // glm stores matrices by column, the order glTF uses for MAT4, so the 16 floats are
            // copied as they lie.
            const float* m = &inverseBind[size_t(j)][0][0];
            ibm.insert(ibm.end(), m, m + 16);
        }
        for (const glm::vec3& h : hips) hipKeys.insert(hipKeys.end(), {h.x, h.y, h.z});
        const uint32_t p = b.floats(pos, "VEC3", 3), jj = b.shorts(jn, "VEC4", 4), w = b.floats(wts, "VEC4", 4);
        const uint32_t ib = b.floats(ibm, "MAT4", 16), in = b.floats(keyTimes, "SCALAR", 1);
        // Sampler 0 moves the hips, node 2. Sampler j + 1 rotates joint j, which is node j + 2, as
        // nodes 0 and 1 are the model and its mesh. The samplers share one accessor of key times.
        std::string samplers = R"({"input":)" + std::to_string(in) + R"(,"output":)" +
                               std::to_string(b.floats(hipKeys, "VEC3", 3)) + "}";
        std::string channels = R"({"sampler":0,"target":{"node":2,"path":"translation"}})";
        for (int j = 0; j < kJoints; ++j) {
            std::vector<float> q;
            // glTF wants x, y, z, w, so the members are written out by name and do not depend on
            // how glm orders them in memory.
            for (const glm::quat& r : rotations[size_t(j)]) q.insert(q.end(), {r.x, r.y, r.z, r.w});
            samplers += R"(,{"input":)" + std::to_string(in) + R"(,"output":)" + std::to_string(b.floats(q, "VEC4", 4)) + "}";
            channels += R"(,{"sampler":)" + std::to_string(j + 1) + R"(,"target":{"node":)" + std::to_string(j + 2) +
                        R"(,"path":"rotation"}})";
        }
        std::string nodes = R"({"name":"Model","children":[1,2]},{"name":"Body","mesh":0,"skin":0})", joints;
        for (int j = 0; j < kJoints; ++j) {
            std::string children;
            for (int c = 0; c < kJoints; ++c) {
                // Collects the joint's children as node numbers: joint 2 is the parent of joints
                // 3, 5 and 8, giving "5,7,10". A leaf leaves the string empty and its node gets no
                // children key, since glTF does not allow an empty list there.
                if (kParent[c] == j) children += (children.empty() ? "" : ",") + std::to_string(c + 2);
            }
            const glm::vec3 o = offsets[size_t(j)];
            nodes += R"(,{"name":"Joint)" + std::to_string(j) + R"(","translation":[)" + std::to_string(o.x) + "," +
                     std::to_string(o.y) + "," + std::to_string(o.z) + "]" +
                     (children.empty() ? "" : R"(,"children":[)" + children + "]") + "}";
            joints += (j ? "," : "") + std::to_string(j + 2);
        }
        return b.text(R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes +
                      R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(p) +
                      R"(,"JOINTS_0":)" + std::to_string(jj) + R"(,"WEIGHTS_0":)" + std::to_string(w) +
                      R"(}}]}],"skins":[{"joints":[)" + joints + R"(],"inverseBindMatrices":)" + std::to_string(ib) +
                      R"(}],"animations":[{"name":"Walk","samplers":[)" + samplers + R"(],"channels":[)" + channels +
                      "]}]");
    }
};

const Clip& clip() {
    // Built on first use and kept, so repeated runs do not rebuild the keys.
    static const Clip c;
    return c;
}

/// Where clone i stands and how far into its clip it starts.
glm::vec3 placeOf(int i) { return glm::vec3(float(i % 64) * 2.0f, 0.0f, float(i / 64) * 2.0f); }
// Spreads the clones over the clip so they do not sit on the same key. 7 and 97 share no factor,
// so 97 clones in a row get 97 different starts; clone 14 starts at 1/97 s.
float startOf(int i) { return kDuration * float((i * 7) % 97) / 97.0f; }

/// An engine holding `count` clones, each with an animator playing the model's clip.
struct HostClones {
    explicit HostClones(int count) {
        // Read once per process, though a new engine is made for every run.
        static const std::vector<uint8_t> archive = [] {
            std::ifstream f(std::string(GL_MATERIALS_DIR) + "/uberarchive.bin", std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
        }();
        gl::createEngineRecords();
        initGlbSupport(archive.data(), archive.size());
        const std::string text = clip().gltf();
        const uint32_t source = loadGlb(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        // A refused model leaves set at 0, so the loop does not run and ok stays 0, which
        // BM_ClonesHost reports as an error.
        const uint32_t set = source ? getGlbClipSet(source) : 0;
        for (int i = 0; i < count && set; ++i) {
            // The source model serves as clone 0, so count includes it and count - 1 copies are
            // made.
            const uint32_t root = i == 0 ? source : gl::cloneGlb(source);
            const glm::vec3 p = placeOf(i);
            setPosition(root, p.x, p.y, p.z);
            const uint32_t a = animatorCreate(root);
            animatorBind(a, set, 0, 0);
            animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
            // Seeking follows the play call, which starts the clip at its beginning; the other way
            // round the offset would be lost.
            animatorSeek(a, 0, startOf(i));
            ok += a != 0;
        }
        // One pass with no time step and one flush do the first-time work before the clock starts.
        evaluateAnimators(0.0f);
        gl::flushSkinning();
    }
    ~HostClones() { gl::teardownEngine(); }
    int ok = 0;
};

/// One frame of the host: the animation pass, then the skinning flush.
void BM_ClonesHost(benchmark::State& state) {
    const int count = int(state.range(0));
    HostClones clones(count);
    if (clones.ok != count) state.SkipWithError("the model or its animators were refused");
    for (auto _ : state) {
        // The pass comes first because the flush builds bones from the joint poses it has just
        // written.
        evaluateAnimators(1.0f / 60.0f);
        gl::flushSkinning();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_ClonesHost)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

/// The same frame by hand: keys sampled with a remembered cursor, locals composed, worlds down the
/// joint tree, bones in the mesh's space.
struct LoopClone {
    // The cursor is the index of the key at or before the time, from 0 to kKeys - 2, so that
    // cursor + 1 is also a key.
    float time = 0.0f;
    int cursor = 0;
    glm::mat4 model{1.0f};
    glm::mat4 world[kJoints];
    glm::mat4 bones[kJoints];
};

void BM_ClonesTightLoop(benchmark::State& state) {
    const int count = int(state.range(0));
    const Clip& c = clip();
    std::vector<LoopClone> clones(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        clones[size_t(i)].time = startOf(i);
        clones[size_t(i)].model = glm::translate(glm::mat4(1.0f), placeOf(i));
    }
    const float dt = 1.0f / 60.0f;
    for (auto _ : state) {
        for (LoopClone& k : clones) {
            // Wraps into the clip: 0.99 + 1/60 becomes about 0.0067.
            k.time = std::fmod(k.time + dt, kDuration);
            int i = k.cursor;
            // A time before the remembered key means the clip wrapped, so the search restarts at
            // key 0. Otherwise the scan continues from the cursor and moves a key at most per
            // frame, apart from the first frame, which walks to the clone's starting offset.
            if (c.times[size_t(i)] > k.time) i = 0;
            while (i + 2 < kKeys && c.times[size_t(i) + 1] <= k.time) ++i;
            k.cursor = i;
            // The position between the two keys: at 0.05 s the interval runs from 1/30 to 2/30, so
            // u is 0.5. The clamp catches rounding at the ends.
            const float u = std::clamp((k.time - c.times[size_t(i)]) / (c.times[size_t(i) + 1] - c.times[size_t(i)]), 0.0f, 1.0f);
            for (int j = 0; j < kJoints; ++j) {
                // Only the hips have a translation track; the other joints keep their fixed
                // offset.
                const glm::vec3 t = j == 0 ? glm::mix(c.hips[size_t(i)], c.hips[size_t(i) + 1], u) : c.offsets[size_t(j)];
                const glm::quat r = glm::slerp(c.rotations[size_t(j)][size_t(i)], c.rotations[size_t(j)][size_t(i) + 1], u);
                glm::mat4 local = glm::mat4_cast(r);
                // Writing the translation into the last column gives translate * rotate without a
                // matrix product.
                local[3] = glm::vec4(t, 1.0f);
                k.world[j] = (kParent[j] < 0 ? k.model : k.world[kParent[j]]) * local;
            }
            // Taking the clone's placement back out leaves the bones in the mesh's space. In the
            // bind pose v * world * inverseBind comes to the identity, so vertices stay where they
            // were modelled.
            const glm::mat4 v = glm::inverse(k.model);
            for (int j = 0; j < kJoints; ++j) k.bones[j] = v * k.world[j] * c.inverseBind[size_t(j)];
            benchmark::DoNotOptimize(k.bones);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
// The counts repeat those of BM_ClonesHost, so the time per clone can be compared at each size.
BENCHMARK(BM_ClonesTightLoop)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
