// Interpreting a 100,000-op stream against the floor of copying its bytes and the list's bytes,
// and printing the list as JSON against to_chars of the same floats.
#include "draw_list.h"
#include "interpreter.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace {

constexpr int kOps = 100000;
const char* const kStrings[] = {"red", "rgba(0, 128, 255, 0.5)", "bold 14px sans-serif", "Hello, canvas"};

/// A drawing of kOps ops mixing transforms, saves, paths with arcs, fills, strokes, colours and text.
std::vector<float> makeStream() {
    std::vector<float> s;
    int ops = 0;
    auto op = [&](std::initializer_list<float> v) {
        s.insert(s.end(), v);
        ++ops;
    };
    for (int i = 0; ops < kOps; ++i) {
        const float x = static_cast<float>(i % 97), y = static_cast<float>(i % 89);
        op({0});                                   // SAVE
        op({2, x, y});                             // TRANSLATE
        op({4, 0.1f * static_cast<float>(i % 7)}); // ROTATE
        op({9, static_cast<float>(i % 2)});        // FILL_STYLE
        op({23});                                  // PATH_BEGIN
        op({25, 0, 0});                            // MOVE_TO
        op({26, 10, 0});                           // LINE_TO
        op({28, 12, 2, 14, 6, 10, 10});            // BEZIER_TO
        op({29, 5, 5, 5, 0, 4.5f, 0});             // ARC
        op({30, 0, 10, 0, 0, 3});                  // ARC_TO
        op({24});                                  // PATH_CLOSE
        op({34, 0});                               // FILL
        op({13, 2});                               // LINE_WIDTH
        op({10, 1});                               // STROKE_STYLE
        op({35});                                  // STROKE
        op({33, 0, 0, 20, 10, 3});                 // ROUND_RECT
        op({19, 2});                               // FONT
        op({40, 3, 1, 2, 0});                      // FILL_TEXT
        op({1});                                   // RESTORE
        op({37, x, y, 4, 4});                      // FILL_RECT
    }
    return s;
}

const std::vector<float>& stream() {
    static const std::vector<float> s = makeStream();
    return s;
}

const dadizaviz::DrawList& recorded() {
    static const dadizaviz::DrawList list = [] {
        dadizaviz::DrawList l;
        dadizaviz::interpret(stream().data(), static_cast<int32_t>(stream().size()), kStrings, 4, 2, l);
        return l;
    }();
    return list;
}

}  // namespace

static void BM_Interpret(benchmark::State& state) {
    const std::vector<float>& s = stream();
    dadizaviz::DrawList list;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dadizaviz::interpret(s.data(), static_cast<int32_t>(s.size()), kStrings, 4, 2, list));
    }
    state.SetItemsProcessed(state.iterations() * kOps);
    state.counters["list_floats"] = static_cast<double>(list.floats.size());
}
BENCHMARK(BM_Interpret)->Unit(benchmark::kMillisecond);

// The floor: copying the stream's bytes and the resulting list's bytes once.
static void BM_InterpretFloor(benchmark::State& state) {
    const std::vector<float>& s = stream();
    const dadizaviz::DrawList& list = recorded();
    std::vector<float> a(s.size()), b(list.floats.size());
    for (auto _ : state) {
        std::memcpy(a.data(), s.data(), s.size() * sizeof(float));
        std::memcpy(b.data(), list.floats.data(), list.floats.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_InterpretFloor)->Unit(benchmark::kMillisecond);

static void BM_ToJson(benchmark::State& state) {
    const dadizaviz::DrawList& list = recorded();
    for (auto _ : state) benchmark::DoNotOptimize(list.toJson());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.floats.size()));
}
BENCHMARK(BM_ToJson)->Unit(benchmark::kMillisecond);

// The floor: to_chars of the same floats at precision 9 into one text.
static void BM_ToJsonFloor(benchmark::State& state) {
    const dadizaviz::DrawList& list = recorded();
    std::string out;
    for (auto _ : state) {
        out.clear();
        char buf[32];
        for (float v : list.floats) {
            const auto r = std::to_chars(buf, buf + sizeof buf, v);
            out.append(buf, r.ptr);
            out += ',';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.floats.size()));
}
BENCHMARK(BM_ToJsonFloor)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
