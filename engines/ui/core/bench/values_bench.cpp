// Value readers against the floor of a bare strtod loop over the same texts, and the registry's
// search against a hash map of the same keys.
#include <uicore/grammar.h>
#include <uicore/registry.h>

#include <canvas/css_color.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace uicore;

// A text with the flag that picks its reader, so the timed loop does not have to inspect the text.
struct Text {
    std::string s;
    bool colour;
};

// 100,000 texts: hex, rgb(), hsl() and named colours; px, %, vw and calc() lengths.
const std::vector<Text>& texts() {
    static const std::vector<Text> all = [] {
        std::vector<Text> out;
        // The fixed seed gives the same texts on every run, so figures from two runs cover the
        // same input.
        std::mt19937 rng(100000);
        const char* const names[] = {"red", "cornflowerblue", "lightgoldenrodyellow", "teal", "rebeccapurple"};
        for (int i = 0; i < 100000; ++i) {
            const int a = static_cast<int>(rng() % 256), b = static_cast<int>(rng() % 256);
            char buf[96];
            // The eight forms alternate instead of coming in blocks. Both a and b are below 256,
            // so a ^ b is too and the hex form always has six digits. With a = 12 and b = 37, case
            // 4 gives "12.7px".
            switch (i % 8) {
                case 0: std::snprintf(buf, sizeof buf, "#%02x%02x%02x", a, b, a ^ b); break;
                case 1: std::snprintf(buf, sizeof buf, "rgb(%d, %d, %d)", a, b, 255 - a); break;
                case 2: std::snprintf(buf, sizeof buf, "hsl(%d %d%% %d%% / 0.5)", a, b % 100, a % 100); break;
                case 3: std::snprintf(buf, sizeof buf, "%s", names[a % 5]); break;
                case 4: std::snprintf(buf, sizeof buf, "%d.%dpx", a, b % 10); break;
                case 5: std::snprintf(buf, sizeof buf, "%d%%", a); break;
                case 6: std::snprintf(buf, sizeof buf, "%dvw", a); break;
                default: std::snprintf(buf, sizeof buf, "calc(100%% - %dpx * 2)", a); break;
            }
            // Cases 0 to 3 above are the colours. This test must change together with the switch,
            // or a text goes to the wrong reader.
            out.push_back({buf, i % 8 < 4});
        }
        return out;
    }();
    return all;
}

void BM_ValueTexts(benchmark::State& state) {
    const auto& all = texts();
    Units units;
    for (auto _ : state) {
        for (const Text& t : all) {
            if (t.colour) {
                benchmark::DoNotOptimize(dadizaviz::css::parse_rgba8(t.s.data(), t.s.size()));
            } else {
                benchmark::DoNotOptimize(grammar::read_length(t.s, &units, grammar::units_resolver));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_ValueTexts)->Unit(benchmark::kMillisecond);

// The floor: the C library's strtod over the same texts.
void BM_StrtodLoop(benchmark::State& state) {
    const auto& all = texts();
    for (auto _ : state) {
        for (const Text& t : all) {
            char* end = nullptr;
            // strtod stops at the first character that cannot belong to a number: "12.7px" gives
            // 12.7, while the colour and calc() texts give 0 with nothing consumed. The floor is
            // therefore mostly call cost for five of the eight forms.
            benchmark::DoNotOptimize(std::strtod(t.s.c_str(), &end));
            benchmark::DoNotOptimize(end);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_StrtodLoop)->Unit(benchmark::kMillisecond);

// The hash of each property row, then each alias. Searches over this list only measure hits, never
// the cost of an absent key.
std::vector<uint32_t> keys() {
    std::vector<uint32_t> out;
    for (const auto& r : props_gen::META) out.push_back(r.hash);
    for (const auto& a : props_gen::ALIAS) out.push_back(a.alias);
    return out;
}

void BM_RegistryFind(benchmark::State& state) {
    // Collected before the loop, so walking the two tables is not timed.
    const std::vector<uint32_t> all = keys();
    for (auto _ : state) {
        for (uint32_t k : all) benchmark::DoNotOptimize(registry::lookup(k));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_RegistryFind);

// The sorted rows' halving search with the alias search before it.
void BM_RegistrySortedSearch(benchmark::State& state) {
    const std::vector<uint32_t> all = keys();
    for (auto _ : state) {
        // An alias has no row under its own hash in the sorted search, so the key goes through
        // resolve_alias first, and its cost is part of this figure.
        for (uint32_t k : all) benchmark::DoNotOptimize(registry::find_sorted(registry::resolve_alias(k)));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_RegistrySortedSearch);

void BM_UnorderedMapFind(benchmark::State& state) {
    const std::vector<uint32_t> all = keys();
    // Filled before timing starts. The values point at the rows of META instead of copying them.
    std::unordered_map<uint32_t, const props_gen::PropMeta*> map;
    for (const auto& r : props_gen::META) map[r.hash] = &r;
    // An alias maps straight to its target's row, so a single probe answers it, with no separate
    // alias step in the timed loop.
    for (const auto& a : props_gen::ALIAS) map[a.alias] = registry::find(a.target);
    for (auto _ : state) {
        // Dereferenced without a test against end(): keys() reads the same two tables that filled
        // the map, so every key is present.
        for (uint32_t k : all) benchmark::DoNotOptimize(map.find(k)->second);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_UnorderedMapFind);

}  // namespace

BENCHMARK_MAIN();
