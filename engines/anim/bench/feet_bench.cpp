// The feet post-process on 200 walking animators of 65 joints: foot locking, ground adaptation
// on probed flat ground and the two leg solves, against the same evaluation with it off.
#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "scenes.h"

namespace {

constexpr int kAnimators = 200;
constexpr float kDt = 1.0f / 60.0f;

struct Walkers {
    animtest::Walk walk;
    std::vector<uint32_t> animators;
    std::vector<float> pose;
    std::vector<uint8_t> flags;
    bool feet;
    int frames = 0;

    explicit Walkers(bool feetOn) : feet(feetOn) {
        canimReset();
        animtest::WalkSpec spec;
        spec.cycles = 2;
        spec.fillers = 46;  // 19 body joints + 46 = 65
        walk = animtest::makeWalk(spec);
        const uint32_t set = animtest::walkClipSet(walk);
        for (int i = 0; i < kAnimators; ++i) {
            const uint32_t a = animtest::walkAnimator(walk, set);
            canimAnimatorPlay(a, 0, 1, 1, 1.0f, 0.0f, 0.0f);
            canimAnimatorSeek(a, 0, 0.01f * float(i));
            if (feet) {
                float p[12];
                canimAnimatorFeetDefaults(p);
                p[0] = p[1] = 1.0f;
                canimAnimatorSetFeetParams(a, p, 12);
            }
            animators.push_back(a);
        }
        pose.resize(10 * canimAnimatorJointCount(animators[0]));
        flags.resize(canimAnimatorJointCount(animators[0]));
    }
    ~Walkers() { canimReset(); }

    void frame() {
        // Each body moves 10 % faster than its clip, so planted feet need their locks.
        const float z = 0.1f * walk.spec.speed * kDt * float(frames++);
        const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, z, 1};
        for (uint32_t a : animators) {
            canimAnimatorSetWorld(a, world);
            canimAnimatorEvaluate(a, 0, pose.data(), flags.data(), kDt);
            if (!feet) continue;
            for (uint32_t side = 0; side < 2; ++side) {
                float from[3], to[3];
                if (!canimAnimatorFootProbe(a, side, from, to)) continue;
                const float hit[3] = {from[0], 0.0f, from[2]}, up[3] = {0, 1, 0};
                canimAnimatorSetGround(a, side, 1, hit, up);
            }
        }
    }
};

void BM_FeetPostProcess(benchmark::State& state) {
    Walkers w(state.range(0) != 0);
    for (int i = 0; i < 10; ++i) w.frame();  // bakes and calibrations happen once, outside
    for (auto _ : state) w.frame();
    state.SetItemsProcessed(int64_t(state.iterations()) * kAnimators);
}
BENCHMARK(BM_FeetPostProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
