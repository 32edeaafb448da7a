// The UI core's restyle figures over 10,000 nodes (100 containers of 100 nodes under one root),
// each holding eight inline values and one value in class layer "$sel":
// - one class change against a full restyle: enabling "$sel" on one container applies its 100
//   nodes' "$sel" values; a full restyle resolves and applies every stored value of every node
//   (into layout styles and paint records);
// - a theme value read by 100 nodes against one read by all 10,000, changed and applied;
// - the eight inline values of every node set through setStringExt against the value readers
//   alone on the same texts; the setters leave the layout-style derivation to the next reader of
//   the styles (a pass), and a third figure adds that derivation after each round.
#include <uicore/engine.h>
#include <uicore/pipeline.h>
#include <uicore/ui.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace uicore;

const char* const kProps[8] = {"width", "height", "opacity", "color", "marginTop", "paddingLeft", "flexGrow", "borderRadius"};

std::string text_of(int prop, int k) {
    if (prop == 3) return k % 2 ? "#336699" : "rgb(10, 20, 30)";
    if (prop == 2) return k % 2 ? "0.5" : "0.75";
    if (prop == 6) return std::to_string(k % 3);
    return std::to_string(k + prop) + "px";
}

struct Tree {
    const void* root = nullptr;
    std::vector<const void*> containers;
    std::vector<const void*> nodes;
};

const Tree& tree() {
    static const Tree t = [] {
        Tree t;
        setThemeValue("benchFew", "#112233");
        setThemeValue("benchAll", "#445566");
        applyTheme();
        t.root = createNodeRoot(0);
        const uint16_t sel = getLayer(nullptr, "$sel");
        for (int c = 0; c < 100; ++c) {
            const void* box = createNode(t.root, 65535, 0);
            t.containers.push_back(box);
            for (int k = 0; k < 100; ++k) {
                const void* n = createNode(box, 65535, 0);
                for (int p = 0; p < 8; ++p) setStringExt(256, n, kProps[p], text_of(p, k).c_str());
                setStringExt(sel, n, "backgroundColor", "#336699");
                setStringExt(256, n, "tintColor", "var(--benchAll)");
                if (c == 5) setStringExt(256, n, "borderColor", "var(--benchFew)");
                t.nodes.push_back(n);
            }
        }
        return t;
    }();
    return t;
}

void BM_ClassOnOneContainer(benchmark::State& state) {
    const Tree& t = tree();
    bool on = false;
    for (auto _ : state) {
        on = !on;
        setNodeClass(t.containers[37], "sel", on);
    }
    setNodeClass(t.containers[37], "sel", false);
}
BENCHMARK(BM_ClassOnOneContainer)->Unit(benchmark::kMicrosecond);

void BM_FullRestyle(benchmark::State& state) {
    const Tree& t = tree();
    Ctx c = engine::ctx();
    for (auto _ : state) {
        for (const void* n : t.nodes) {
            const Handle h = handle::from_ptr(n);
            const NodeData* d = c.nodes.get(h);
            for (const store::Prop& p : d->store.props()) pipeline::resolve_apply(c, h, p.key, true);
        }
    }
}
BENCHMARK(BM_FullRestyle)->Unit(benchmark::kMicrosecond);

void theme_flip(benchmark::State& state, const char* name) {
    (void)tree();
    bool on = false;
    for (auto _ : state) {
        on = !on;
        setThemeValue(name, on ? "#778899" : "#112233");
        applyTheme();
    }
}

void BM_ThemeValueReadBy100(benchmark::State& state) { theme_flip(state, "benchFew"); }
BENCHMARK(BM_ThemeValueReadBy100)->Unit(benchmark::kMicrosecond);

void BM_ThemeValueReadByAll(benchmark::State& state) { theme_flip(state, "benchAll"); }
BENCHMARK(BM_ThemeValueReadByAll)->Unit(benchmark::kMicrosecond);

void BM_InlineValuesThroughSetters(benchmark::State& state) {
    const Tree& t = tree();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (size_t k = 0; k < t.nodes.size(); ++k)
            for (int p = 0; p < 8; ++p) setStringExt(256, t.nodes[k], kProps[p], text_of(p, static_cast<int>(k) + round).c_str());
    }
}
BENCHMARK(BM_InlineValuesThroughSetters)->Unit(benchmark::kMillisecond);

void BM_InlineValuesThroughSettersSettled(benchmark::State& state) {
    const Tree& t = tree();
    Ctx c = engine::ctx();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (size_t k = 0; k < t.nodes.size(); ++k)
            for (int p = 0; p < 8; ++p) setStringExt(256, t.nodes[k], kProps[p], text_of(p, static_cast<int>(k) + round).c_str());
        layout::settle_styles(c);
    }
}
BENCHMARK(BM_InlineValuesThroughSettersSettled)->Unit(benchmark::kMillisecond);

void BM_InlineValuesReadersAlone(benchmark::State& state) {
    const Tree& t = tree();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (size_t k = 0; k < t.nodes.size(); ++k)
            for (int p = 0; p < 8; ++p) {
                const std::string s = text_of(p, static_cast<int>(k) + round);
                if (p == 3) {
                    benchmark::DoNotOptimize(paint::color_of(s));
                } else {
                    Reads reads;
                    benchmark::DoNotOptimize(vwnum::parse_vw(s, Units{}, reads));
                }
            }
    }
}
BENCHMARK(BM_InlineValuesReadersAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
