// Animator evaluation: 200 animators of 65 joints, one clip each, then a 3-member blend space
// with a transition every 2 s; against a memcpy of the same 10-float poses.
#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kJoints = 65;
constexpr int kAnimators = 200;
constexpr float kDt = 1.0f / 60.0f;

// Builds the whole scene in its constructor and resets the library at both ends of its life. That
// state is global, so two crowds must not exist at once.
struct Crowd {
    std::vector<uint32_t> animators;
    // One pose buffer and one flag buffer serve the whole crowd: each evaluation writes over the
    // one before, and only the cost matters.
    std::vector<float> pose = std::vector<float>(10 * kJoints);
    std::vector<uint8_t> flags = std::vector<uint8_t>(kJoints);

    int members;

    explicit Crowd(int memberCount) : members(memberCount) {
        canimReset();
        std::vector<int32_t> parents(kJoints);
        std::vector<float> rest(10 * kJoints, 0.0f);
        std::string names;
        for (uint32_t j = 0; j < kJoints; ++j) {
            // The joints form a binary tree: 1 and 2 hang from 0, 3 and 4 from 1, and 64 from 31.
            // A parent's index is lower than its child's, and -1 marks the root.
            parents[j] = j == 0 ? -1 : int32_t((j - 1) / 2);
            rest[10 * j + 1] = 0.1f;
            // Floats 3 to 6 of a joint are its rotation with w last, so this is the identity; the
            // next line sets the scale to 1.
            rest[10 * j + 6] = 1.0f;
            rest[10 * j + 7] = rest[10 * j + 8] = rest[10 * j + 9] = 1.0f;
            names += (j ? "\n" : "") + ("Bone" + std::to_string(j));
        }
        std::vector<uint32_t> sets;
        // Each pass packs one clip set into a flat float array that begins with the track count,
        // 66. Names travel separately, in the same order as the tracks.
        for (int c = 0; c < 3; ++c) {
            // 65 rotation tracks of 61 keys (2 s at 30 fps) and a root translation.
            std::vector<float> f{float(kJoints + 1), 0.0f};
            std::string trackNames;
            for (uint32_t j = 0; j < kJoints; ++j) {
                // The header's last two numbers are the floats per key and the key count. 61 times
                // and 61 * 4 values must follow, so a rotation track takes 309 floats.
                f.insert(f.end(), {1, 0, 4, 61});
                for (int k = 0; k < 61; ++k) f.push_back(float(k) / 30.0f);
                for (int k = 0; k < 61; ++k) {
                    // The joint and clip numbers shift the phase, so tracks do not repeat each
                    // other; the angle stays within 0.3 radians about x.
                    const float a = 0.3f * std::sin(0.1f * float(k) + float(j) + float(c));
                    f.insert(f.end(), {std::sin(a / 2), 0.0f, 0.0f, std::cos(a / 2)});
                }
                trackNames += "Bone" + std::to_string(j) + "\n";
            }
            // Two keys of three floats, at 0 s and 2 s: the root stays at height 1 and moves 2, 3
            // or 4 units along z, depending on the clip.
            f.insert(f.end(), {0, 0, 3, 2, 0, 2, 0, 1, 0, 0, 1, 2 + float(c)});
            trackNames += "Bone0";
            sets.push_back(canimClipsFromTracks(trackNames.c_str(), f.data(), uint32_t(f.size())));
        }
        for (int i = 0; i < kAnimators; ++i) {
            const uint32_t a = canimAnimatorCreate(kJoints, parents.data(), names.c_str(), rest.data(), nullptr, i);
            for (int c = 0; c < 3; ++c) canimAnimatorBind(a, sets[size_t(c)], 0, 0);
            canimAnimatorSetRootMotion(a, "Bone0", 0);
            if (members == 1) {
                canimAnimatorPlay(a, 0, 1, 1, 1.0f, 0.2f, 0.0f);
            } else {
                const uint16_t slots[3] = {0, 1, 2};
                const float xs[3] = {0.0f, 1.0f, 2.0f};
                canimAnimatorSetBlend(a, 0, 1, slots, xs, nullptr, 0.3f, 1.0f, 3);
                // The members sit at 0, 1 and 2. The value is 0.5, 1.0 or 1.5 by i % 3, so a third
                // of the crowd lies exactly on the middle member and the others halfway between
                // two.
                canimAnimatorSetBlendValue(a, 0, 0.5f + float(i % 3) * 0.5f, 0.0f);
            }
            animators.push_back(a);
        }
    }
    ~Crowd() { canimReset(); }

    void frame(int index) {
        // Blend spaces: a transition every 2 s, staggered over the crowd.
        for (size_t i = 0; members > 1 && i < animators.size(); ++i) {
            // 120 frames of 1/60 s are the 2 s. Animator 0 switches at frames 0 and 120, animator
            // 1 at 119 and 239, so at most two of the 200 switch in one frame.
            if ((index + int(i)) % 120 != 0) continue;
            // An animator's turns are 120 frames apart, so this quotient grows by one each time
            // and the two branches alternate, starting with the first.
            if ((index / 120) % 2 == 0) {
                canimAnimatorPlay(animators[i], 2, 1, 1, 1.0f, 0.3f, 0.3f);
            } else {
                canimAnimatorStop(animators[i], 0, 2, 0.3f);
                canimAnimatorPlay(animators[i], 0, 1, 0, 1.0f, 0.3f, 0.0f);
            }
        }
        for (uint32_t a : animators) canimAnimatorEvaluate(a, 0, pose.data(), flags.data(), kDt);
    }
};

void run(benchmark::State& state, int members) {
    // Built before the timed loop, so setup is not measured. The frame index keeps growing across
    // iterations, which lets the transitions come round.
    Crowd crowd(members);
    int index = 0;
    for (auto _ : state) crowd.frame(index++);
    state.SetItemsProcessed(int64_t(state.iterations()) * kAnimators * kJoints);
}

void BM_AnimatorsOneClip(benchmark::State& state) { run(state, 1); }
BENCHMARK(BM_AnimatorsOneClip)->Unit(benchmark::kMillisecond);

void BM_AnimatorsBlendSpace(benchmark::State& state) { run(state, 3); }
BENCHMARK(BM_AnimatorsBlendSpace)->Unit(benchmark::kMillisecond);

/// The same amount of pose data copied: 200 poses of 65 joints x 10 floats.
void BM_PoseMemcpy(benchmark::State& state) {
    std::vector<float> src(10 * kJoints * kAnimators, 1.0f), dst(src.size());
    for (auto _ : state) {
        for (int i = 0; i < kAnimators; ++i) {
            std::memcpy(dst.data() + 10 * kJoints * size_t(i), src.data() + 10 * kJoints * size_t(i),
                        10 * kJoints * sizeof(float));
            // Makes the compiler assume that memory is read here, so the copies cannot be removed.
            benchmark::ClobberMemory();
        }
    }
    // Counts joints as run() does, 13000 per iteration, so the rates compare directly although the
    // times are shown in different units.
    state.SetItemsProcessed(int64_t(state.iterations()) * kAnimators * kJoints);
}
BENCHMARK(BM_PoseMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main(), so no other file linked into the same program may define one.
BENCHMARK_MAIN();
