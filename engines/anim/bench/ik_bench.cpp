// The late solve of two-bone chains on a 65-joint rig, per chain, against the bare solver with
// the subtree refresh it needs.
#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "animator.h"
#include "ik.h"

namespace {

// Both benchmarks build the same 65-joint rig, then time two-bone solves on it. One goes through
// canimAnimatorLateSolve with one or four chains, the other calls ikTwoBone directly and refreshes
// the affected subtree itself. Either way the pose returns to rest in every iteration, so that a
// solve never starts from an earlier result. Time per chain is the figure to compare.
constexpr uint32_t kJoints = 65;

// Joints form a binary tree in heap order: the parent of j is (j - 1) / 2, so joint 7 hangs from
// 3, 3 from 1 and 1 from 0. Rest rotations are identity, so model positions are plain sums of the
// offsets.
struct Rig {
    std::vector<int32_t> parents = std::vector<int32_t>(kJoints);
    std::vector<float> rest = std::vector<float>(10 * kJoints, 0.0f);
    std::string names;
    Rig() {
        for (uint32_t j = 0; j < kJoints; ++j) {
            parents[j] = j == 0 ? -1 : int32_t((j - 1) / 2);
            rest[10 * j + 0] = 0.02f * float(j % 3);
            rest[10 * j + 1] = -0.3f;
            rest[10 * j + 6] = 1.0f;
            rest[10 * j + 7] = rest[10 * j + 8] = rest[10 * j + 9] = 1.0f;
            // The parentheses build a std::string first; without them two character pointers would
            // be added, which does not compile.
            names += (j ? "\n" : "") + ("Bone" + std::to_string(j));
        }
    }
};

// Chains root > middle > tip of the binary tree: (1, 3, 7), (2, 5, 11), (3, 7, 15), (4, 9, 19).
constexpr int32_t kChains[4][3] = {{1, 3, 7}, {2, 5, 11}, {3, 7, 15}, {4, 9, 19}};

void BM_LateSolve(benchmark::State& state) {
    canimReset();
    const Rig rig;
    const uint32_t a = canimAnimatorCreate(kJoints, rig.parents.data(), rig.names.c_str(), rig.rest.data(), nullptr, 0);
    // This indexes kChains, so an Arg may not exceed its 4 rows.
    const int chains = int(state.range(0));
    for (int c = 0; c < chains; ++c) {
        const uint32_t id = canimAnimatorIkCreateJoints(a, 0, kChains[c][0], kChains[c][1], kChains[c][2]);
        const float target[3] = {0.2f, -0.8f - 0.3f * float(c), 0.1f};
        // Passing 3 values replaces the target point and leaves the other parameters at their
        // defaults, which have the chain enabled at full weight.
        canimAnimatorIkSet(a, id, target, 3);
    }
    std::vector<float> pose(rig.rest);
    std::vector<uint8_t> changed(kJoints);
    for (auto _ : state) {
        // The solve writes changed joints back into pose, so it is restored first. This copy is
        // part of the measured time.
        pose = rig.rest;
        benchmark::DoNotOptimize(canimAnimatorLateSolve(a, nullptr, pose.data(), changed.data()));
    }
    state.SetItemsProcessed(state.iterations() * chains);
    // The inverted rate is seconds per chain, which the console prints with an SI prefix.
    state.counters["ns_per_chain"] = benchmark::Counter(double(state.iterations() * chains),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    canimReset();
}
BENCHMARK(BM_LateSolve)->Arg(1)->Arg(4);

void BM_BareTwoBone(benchmark::State& state) {
    canimReset();
    const Rig rig;
    const uint32_t a = canimAnimatorCreate(kJoints, rig.parents.data(), rig.names.c_str(), rig.rest.data(), nullptr, 0);
    canim::AnimatorState& s = *canim::findAnimator(a);
    canim::LocalPose local;
    local.resize(kJoints);
    for (uint32_t j = 0; j < kJoints; ++j) {
        local.t[j] = s.rig.joints[j].restT;
        local.s[j] = canim::float3(1.0f);
    }
    canim::ModelPose model;
    canim::forwardKinematics(s.rig.joints, local, model);
    // Joint 1 rests at (0.02, -0.6, 0), so the target is about 0.29 away, well within the chain's
    // two links of about 0.3.
    const canim::float3 target(0.2f, -0.8f, 0.1f);
    for (auto _ : state) {
        // The chain's root needs a parent, because the solve reads the parent's rotation; joint 1
        // has joint 0. A rig root's parent of -1 would index out of range.
        const int32_t r = kChains[0][0], m = kChains[0][1], t = kChains[0][2];
        canim::quat rl, ml;
        canim::ikTwoBone(rl, ml, model.positions[size_t(r)], model.positions[size_t(m)],
                         model.positions[size_t(t)], target, canim::float3(0, 0, 1),
                         model.rotations[size_t(r)], model.rotations[size_t(m)],
                         model.rotations[size_t(s.rig.joints[size_t(r)].parent)], 0.005f);
        local.r[size_t(r)] = rl;
        local.r[size_t(m)] = ml;
        // The solver returns only two local rotations; the refresh carries them into the model
        // pose from r downwards.
        canim::refreshSubtree(s.rig.joints, local, model, r);
        benchmark::DoNotOptimize(model.positions[size_t(t)]);
        // Identity is the rest rotation here. Resetting and refreshing again gives the next
        // iteration the same start, so an iteration costs one solve and two refreshes.
        local.r[size_t(r)] = local.r[size_t(m)] = canim::kIdentity;
        canim::refreshSubtree(s.rig.joints, local, model, r);
    }
    state.counters["ns_per_chain"] = benchmark::Counter(double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    canimReset();
}
BENCHMARK(BM_BareTwoBone);

}  // namespace
