// Curve baking of a 65-joint procedural walk against the clip poses it needs, and slot alignment
// against the same grid-pose distances in a plain loop.
#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "animator.h"
#include "module.h"
#include "rig_analysis.h"
#include "scenes.h"

namespace {

// These benchmarks time the curve bake of slot 0, the pose sampling it rests on, the engine's slot
// alignment and a hand-written loop of comparable size. The first three start from a WalkBench,
// whose constructor resets the engine and builds a single-animator scene, so a second instance
// would invalidate the ids of the first. Scene building stays outside the timed loops. The plain
// loop needs no engine state and fills its own arrays with synthetic values.
struct WalkBench {
    animtest::Walk walk;
    uint32_t set = 0, id = 0;
    WalkBench(float shift = 0.0f) {
        canimReset();
        animtest::WalkSpec spec;
        spec.fillers = 46;  // 19 body joints + 46 = 65
        spec.leftDown += shift;
        walk = animtest::makeWalk(spec);
        set = animtest::walkClipSet(walk);
        id = animtest::walkAnimator(walk, set);
    }
};

// One bake of a 1 s clip (61 samples).
void BM_BakeWalkClipSecond(benchmark::State& state) {
    WalkBench b;
    canim::AnimatorState& a = *canim::findAnimator(b.id);
    // Resolved before the timed loop, so this call's cost is not part of the measured bake.
    canim::resolveRootJoint(a);
    for (auto _ : state) {
        // Curves are kept once baked, so clearing the flag forces a full bake in every iteration;
        // without it, later iterations would time a cached read.
        a.slots[0].curves.baked = false;
        benchmark::DoNotOptimize(&canim::ensureSlotCurves(a, a.slots[0]));
    }
    state.counters["joints"] = double(a.rig.joints.size());
}
BENCHMARK(BM_BakeWalkClipSecond)->Unit(benchmark::kMicrosecond);

// The 61 clip poses with forward kinematics that the bake evaluates.
void BM_BakeReferencePoses(benchmark::State& state) {
    WalkBench b;
    const canim::AnimatorState& a = *canim::findAnimator(b.id);
    canim::ModelPose pose;
    for (auto _ : state) {
        // Both ends are included: i = 0 samples 0 s, i = 30 samples 0.5 s and i = 60 samples 1 s.
        for (int i = 0; i <= 60; ++i) canim::clipPoseAt(a, 0, float(i) / 60.0f, pose);
        benchmark::DoNotOptimize(pose.positions.data());
    }
}
BENCHMARK(BM_BakeReferencePoses)->Unit(benchmark::kMicrosecond);

// Alignment of two 1 s clips (the second shifted a quarter cycle).
void BM_SlotAlign(benchmark::State& state) {
    WalkBench b;
    const animtest::Walk other = animtest::makeWalk([] {
        animtest::WalkSpec s;
        s.fillers = 46;
        s.leftDown += 0.25f;
        return s;
    }());
    // The new clip must land in slot 1, because the align call below names slots 0 and 1.
    canimAnimatorBind(b.id, animtest::walkClipSet(other), 0, 0);
    float out[4];
    for (auto _ : state) {
        canimAnimatorSlotAlign(b.id, 0, 1, 0.0f, 1.0f, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SlotAlign)->Unit(benchmark::kMillisecond);

// The same 7 x 96 x 60 comparisons of 7 fit joints against interpolated grid poses, plain.
void BM_AlignPlainLoop(benchmark::State& state) {
    // Arrays are laid out as sample * J + joint. The loops make 7 * 96 * 60 = 40,320 pose
    // comparisons, or 282,240 joint comparisons.
    constexpr int n = 60, grid = 96, J = 7;
    std::vector<canim::float3> pa(n * J), va(n * J), pb(grid * J), vb(grid * J);
    std::vector<float> w(n * J);
    for (int i = 0; i < n * J; ++i) {
        pa[size_t(i)] = canim::float3(std::sin(float(i)), 0.5f, std::cos(float(i)));
        va[size_t(i)] = canim::float3(0.1f * float(i % 5), 0.0f, 1.0f);
        // Since 7 is not a multiple of 3, the heavy joints shift between samples: sample 0 weights
        // joints 0, 3 and 6 (sum 26), sample 1 joints 2 and 5 (sum 18.5). That is why the total
        // below is divided by ws.
        w[size_t(i)] = i % 3 ? 0.5f : 8.0f;
    }
    for (int i = 0; i < grid * J; ++i) {
        pb[size_t(i)] = canim::float3(std::cos(float(i)), 0.4f, std::sin(float(i)));
        vb[size_t(i)] = canim::float3(0.0f, 0.1f, 1.0f);
    }
    const float ratios[7] = {1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 1.0f, 1.5f, 2.0f, 3.0f};
    for (auto _ : state) {
        float best = 1e30f;
        for (float R : ratios) {
            for (int q = 0; q < grid; ++q) {
                float total = 0.0f;
                for (int i = 0; i < n; ++i) {
                    // fmod keeps the sign of its dividend, so a negative remainder needs R added
                    // to land in the cycle. For i = 0, q = 48 and R = 1/3, -0.5 becomes about
                    // -0.167, then 0.167, which is grid position 48.
                    float x = std::fmod(float(i) / n - float(q) / grid, R);
                    if (x < 0.0f) x += R;
                    const float g = std::fmod(x / R * grid, float(grid));
                    // The second neighbour wraps, so position 95.5 blends grid poses 95 and 0 and
                    // the cycle closes without a seam.
                    const int g0 = std::min(int(g), grid - 1), g1 = (g0 + 1) % grid;
                    const float f = g - float(g0);
                    float sum = 0.0f, ws = 0.0f;
                    for (int k = 0; k < J; ++k) {
                        const canim::float3 p = pb[size_t(g0 * J + k)] + (pb[size_t(g1 * J + k)] - pb[size_t(g0 * J + k)]) * f;
                        const canim::float3 v = vb[size_t(g0 * J + k)] + (vb[size_t(g1 * J + k)] - vb[size_t(g0 * J + k)]) * f;
                        const float wk = w[size_t(i * J + k)];
                        sum += wk * (glm::length(pa[size_t(i * J + k)] - p) + 0.1f * glm::length(va[size_t(i * J + k)] - v));
                        ws += wk;
                    }
                    total += sum / ws;
                }
                best = std::min(best, total / n);
            }
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_AlignPlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace
