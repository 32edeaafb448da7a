// The animation pass's joint writes against the scene's own setter loop over the same joints.
#include <gl/animators.h>
#include <gl/clips.h>
#include <gl/cscene.h>

#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "module.h"
#include "glue_calls.h"

namespace {

constexpr int kAnimators = 200;
constexpr uint32_t kJoints = 65;
// 200 rigs of 65 joints make 13,000 transforms, leaving 7,000 for the static props.
constexpr int kSceneTransforms = 20000;

// The scene shared by the three benchmarks. Each builds its own before its timing loop, so setup
// is not measured, and the destructor clears the engine for the next.
struct Rigs {
    std::vector<uint32_t> animators;
    std::vector<std::vector<uint32_t>> joints;
    // Buffers for BM_EvaluationOnly, reused for each animator: ten floats and one flag byte per
    // joint.
    std::vector<float> pose = std::vector<float>(10 * kJoints);
    std::vector<uint8_t> flags = std::vector<uint8_t>(kJoints);

    Rigs() {
        gl::createEngineRecords();
        gl::destroyAnimationResources();
        // Two leading numbers, then per joint four numbers, 31 key times from 0 to 1 second and 31
        // quaternions: 2 + 65 * (4 + 31 + 124) = 10,337 floats.
        std::vector<float> f{float(kJoints), 0.0f};
        std::string names;
        for (uint32_t j = 0; j < kJoints; ++j) {
            f.insert(f.end(), {1, 0, 4, 31});
            for (int k = 0; k < 31; ++k) f.push_back(float(k) / 30.0f);
            for (int k = 0; k < 31; ++k) {
                const float a = 0.3f * std::sin(0.2f * float(k) + float(j));
                // A rotation by a about the x axis, stored as x, y, z, w from the half angle.
                f.insert(f.end(), {std::sin(a / 2), 0.0f, 0.0f, std::cos(a / 2)});
            }
            names += (j ? "\n" : "") + ("Bone" + std::to_string(j));
        }
        const uint32_t set = createClipFromTracks(names.c_str(), f.data(), uint32_t(f.size()));
        for (int i = 0; i < kAnimators; ++i) {
            std::vector<uint32_t> e(kJoints);
            for (uint32_t j = 0; j < kJoints; ++j) {
                e[j] = createEntity();
                // The names repeat those given to the clip, joint for joint.
                setName(e[j], ("Bone" + std::to_string(j)).c_str());
                // Joints form a binary tree in array order, so a parent already exists when its
                // child is made: joint 5 hangs under joint 2.
                if (j > 0) setParent(e[j], e[(j - 1) / 2], false);
                setPosition(e[j], 0.0f, 0.1f, 0.0f);
            }
            const uint32_t a = animatorCreate(e[0]);
            animatorBind(a, set, 0, 0);
            animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);
            animators.push_back(a);
            joints.push_back(e);
        }
        // The rest of a 20,000-transform scene: static props under a few roots.
        std::vector<uint32_t> props;
        for (int i = 0; i < kSceneTransforms - kAnimators * int(kJoints); ++i) {
            props.push_back(createEntity());
            // Every hundredth prop is a root and the 99 after it are its children: prop 257 goes
            // under prop 200.
            if (i % 100) setParent(props.back(), props[size_t(i - i % 100)], false);
        }
    }
    ~Rigs() {
        // Animation resources go first, while the entities their animators drive still exist.
        gl::destroyAnimationResources();
        gl::teardownEngine();
    }
};

/// The whole pass: evaluation, joint writes, world transforms, root motion and events.
void BM_AnimationPass(benchmark::State& state) {
    Rigs rigs;
    for (auto _ : state) evaluateAnimators(1.0f / 60.0f);
    state.SetItemsProcessed(int64_t(state.iterations()) * kAnimators * kJoints);
}
BENCHMARK(BM_AnimationPass)->Unit(benchmark::kMillisecond);

/// The evaluation alone, over the same animators: the pass minus this is its joint writes.
void BM_EvaluationOnly(benchmark::State& state) {
    Rigs rigs;
    for (auto _ : state) {
        for (uint32_t a : rigs.animators) {
            canimAnimatorEvaluate(a, 0, rigs.pose.data(), rigs.flags.data(), 1.0f / 60.0f);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kAnimators * kJoints);
}
BENCHMARK(BM_EvaluationOnly)->Unit(benchmark::kMillisecond);

/// The scene's own setter over the same joints: one setMatrix per joint.
void BM_SetterLoop(benchmark::State& state) {
    Rigs rigs;
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.1f, 0, 1};
    for (auto _ : state) {
        // Moving x every frame keeps setMatrix from being handed the matrix it was given last
        // time.
        m[12] += 0.001f;
        for (const auto& e : rigs.joints) {
            for (uint32_t j = 1; j < kJoints; ++j) setMatrix(e[j], m);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kAnimators * kJoints);
}
BENCHMARK(BM_SetterLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
