// Locomotion: one motion-matching search over 6,000 frames of 27 features with early-out sums
// against a plain full-distance scan and a copy of the database bytes; the trajectory step and
// update of 200 walking controllers per frame.
#include <anim/canim.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "loco.h"
#include "scenes.h"

namespace {

// Three benchmarks use the same kind of Database: the engine's search, a scan that sums all
// features of the frames it accepts, and a plain copy that shows the cost of moving that much
// memory. The fourth runs 200 controllers through input, step and update while their animators
// advance untimed. Each resets the engine before building its scene and again at the end, since
// animators and controllers live in global registries.
constexpr float kDt = 1.0f / 60.0f;

/// A walk controller whose database is grown to 6,000 frames by jittered copies of its own.
struct Database {
    uint32_t anim = 0, loco = 0;
    // Both pointers refer to engine-owned objects and become invalid at canimReset, which the
    // destructor calls.
    canim::AnimatorState* a = nullptr;
    canim::Loco* l = nullptr;
    std::vector<float> query;
    std::vector<canim::MatchFrame> copy;

    Database() {
        canimReset();
        animtest::WalkSpec spec;
        spec.cycles = 4;
        const animtest::Walk w = animtest::makeWalk(spec);
        const uint32_t set = animtest::walkClipSet(w);
        anim = animtest::walkAnimator(w, set);
        loco = canimLocoCreate(anim);
        // The entry must exist before the build, since it makes slot 0 a gait loop for the
        // controller.
        canimLocoSetEntry(loco, 0, 1, 0, 0, 0);
        canimLocoBuildDatabase(loco);
        a = canim::findAnimator(anim);
        l = canim::findLoco(loco);
        // Copies jittered by 2 % of each feature's spread: many near poses, as in a long take.
        std::mt19937 rng(3);
        std::normal_distribution<float> n(0.0f, 0.02f);
        // Copied before the clear, because the loop below reads these frames while refilling the
        // vector. It needs at least one frame to make progress.
        const std::vector<canim::MatchFrame> base = l->matchFrames;
        l->matchFrames.clear();
        while (l->matchFrames.size() < 6000) {
            for (const canim::MatchFrame& f : base) {
                // Stops in the middle of a round, so the count is exactly 6,000 whatever the size
                // of base.
                if (l->matchFrames.size() == 6000) break;
                canim::MatchFrame g = f;
                g.time = std::min(f.time, 3.0f);
                // The cost multiplies differences by featureScale, so dividing here gives the
                // jitter the same size, 0.02, in every scaled feature.
                for (int k = 0; k < canim::kMatchFeatures; ++k) g.features[k] += n(rng) / l->featureScale[k];
                l->matchFrames.push_back(g);
            }
        }
        const canim::MatchFrame& q = l->matchFrames[4321];
        query.assign(q.features, q.features + canim::kMatchFeatures);
        // The query is a stored frame plus fresh jitter, so a close match exists: its expected
        // cost against that frame is 27 * 0.02 * 0.02, about 0.011.
        for (int k = 0; k < canim::kMatchFeatures; ++k) query[size_t(k)] += n(rng) / l->featureScale[k];
        // Sized here so that the timed memcpy has its destination and never allocates.
        copy.resize(l->matchFrames.size());
    }
    ~Database() { canimReset(); }
};

void BM_MatchSearchEarlyOut(benchmark::State& st) {
    Database db;
    for (auto _ : st) benchmark::DoNotOptimize(canim::matchSearch(*db.a, *db.l, db.query.data()));
}
BENCHMARK(BM_MatchSearchEarlyOut)->Unit(benchmark::kMicrosecond);

void BM_MatchFullScan(benchmark::State& st) {
    Database db;
    for (auto _ : st) {
        float best = std::numeric_limits<float>::infinity();
        int winner = -1;
        const auto& frames = db.l->matchFrames;
        for (size_t i = 0; i < frames.size(); ++i) {
            const canim::MatchFrame& f = frames[i];
            const canim::Slot& s = db.a->slots[f.slot];
            // Frames need a clip with at least 0.25 s left to play. In a 4 s clip, one at 3.75 s
            // is accepted and one at 3.8 s skipped.
            if (!s.clip || s.clip->duration - f.time < 0.25f) continue;
            float cost = 0.0f;
            for (int k = 0; k < canim::kMatchFeatures; ++k) {
                const float d = (db.query[size_t(k)] - f.features[k]) * db.l->featureScale[k];
                cost += d * d;
            }
            // The strict comparison keeps the earliest frame on a tie, and winner stays -1 if no
            // frame qualifies.
            if (cost < best) {
                best = cost;
                winner = int(i);
            }
        }
        benchmark::DoNotOptimize(winner);
    }
}
BENCHMARK(BM_MatchFullScan)->Unit(benchmark::kMicrosecond);

void BM_MatchDatabaseMemcpy(benchmark::State& st) {
    Database db;
    for (auto _ : st) {
        std::memcpy(db.copy.data(), db.l->matchFrames.data(),
                    db.l->matchFrames.size() * sizeof(canim::MatchFrame));
        // Makes the compiler assume the copied bytes are read, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MatchDatabaseMemcpy)->Unit(benchmark::kMicrosecond);

/// 200 controllers walking and stopping in turn; animators evaluated outside the timing.
void BM_Loco200StepAndUpdate(benchmark::State& st) {
    canimReset();
    const animtest::Walk w = animtest::makeWalk();
    const uint32_t set = animtest::walkClipSet(w);
    std::vector<uint32_t> anims, locos;
    for (int i = 0; i < 200; ++i) {
        const uint32_t a = animtest::walkAnimator(w, set);
        // Three more bindings of the same clip give slots 1 to 3, so the start, stop and idle
        // entries below have slots of their own.
        for (int k = 0; k < 3; ++k) canimAnimatorBind(a, set, 0, 0);
        const uint32_t l = canimLocoCreate(a);
        canimLocoSetEntry(l, 0, 1, 0, 0, 0);
        canimLocoSetEntry(l, 1, 2, 0, 0, -1);
        canimLocoSetEntry(l, 2, 3, 0, 0, -1);
        canimLocoSetEntry(l, 3, 0, 0, 0, -1);
        anims.push_back(a);
        locos.push_back(l);
    }
    int frame = 0;
    for (auto _ : st) {
        // Switches every 120 frames, or 2 s: frames 0 to 119 walk, 120 to 239 stand still, then it
        // repeats.
        const bool go = (frame / 120 + 0) % 2 == 0;
        const float in[6] = {0.0f, go ? 1.0f : 0.0f, go ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
        for (size_t i = 0; i < locos.size(); ++i) {
            // The input goes in first, so the step and the update of this frame both work from it.
            canimLocoSetInput(locos[i], in, 6);
            canimLocoStep(locos[i], kDt, 0.0f, 0.0f, 0.0f);
            canimLocoUpdate(locos[i], kDt);
        }
        st.PauseTiming();
        // The clocks and poses must move on for the next update to see a running animation, but
        // their cost belongs to the animator, so the timer is paused.
        for (uint32_t a : anims) canimAnimatorEvaluate(a, 0, nullptr, nullptr, kDt);
        ++frame;
        st.ResumeTiming();
    }
    canimReset();
}
BENCHMARK(BM_Loco200StepAndUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
