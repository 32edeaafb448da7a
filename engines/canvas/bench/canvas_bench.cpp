// Interpreting a 100,000-op stream against the floor of copying its bytes and the list's bytes,
// and printing the list as JSON against to_chars of the same floats.
#include "draw_list.h"
#include "interpreter.h"

#include "bench_stream.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace {

using canvasbench::kOps;
using canvasbench::kStrings;
using canvasbench::stream;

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
