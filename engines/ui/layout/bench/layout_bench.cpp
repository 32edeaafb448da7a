// Layout from scratch and after one edit, on two 10,000-node trees of measured leaves:
//   wide: a 1,000 px column of 100 wrapping rows of 99 leaves, seven 20 px words each;
//   deep: fan-out 3 over eight levels below the root, rows and columns alternating.
// The root sizing step alone (BM_FromScratch, BM_OneLeafDirty) and the whole pass through
// compute_layout with publishing (BM_Pass*): a fresh tree, one leaf's text changed, and the UI
// core's frame on an unchanged root (viewport set, pass, viewport cleared) at two tree sizes.
// `uilayout_bench --write-scripts DIR` writes both trees as layout-dump scripts (wide.layout,
// deep.layout) for the yoga-layout anchor (bench/yoga_anchor.sh).
#include "scene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace uilayout;
using testing::Scene;

// A tree description both built here and written as a script.
struct Spec {
    std::string style;  // the script's style keys ("\"width\":1000,...")
    Style built;
    bool text = false;
    std::vector<Spec> children;
};

Spec text() {
    Spec s;
    s.text = true;
    return s;
}

Spec wide() {
    Spec root;
    root.style = R"("flex-direction":"column","width":1000)";
    root.built.flex_direction = FlexDirection::Column;
    root.built.width = Length::pixels(1000);
    for (int r = 0; r < 100; ++r) {
        Spec row;
        row.style = R"("flex-wrap":"wrap")";
        row.built.flex_wrap = FlexWrap::Wrap;
        for (int i = 0; i < 99; ++i) row.children.push_back(text());
        root.children.push_back(std::move(row));
    }
    return root;
}

Spec deep(int levels, bool column) {
    if (levels == 0) return text();
    Spec s;
    if (column) {
        s.style = R"("flex-direction":"column")";
        s.built.flex_direction = FlexDirection::Column;
    }
    for (int i = 0; i < 3; ++i) s.children.push_back(deep(levels - 1, !column));
    return s;
}

const std::vector<float> kWords(7, 20.0f);

NodeId build(Scene& scene, const Spec& spec, NodeId parent, std::vector<NodeId>& leaves) {
    NodeId id;
    if (spec.text) {
        id = scene.text(kWords, 16, parent, spec.built);
        leaves.push_back(id);
    } else {
        id = scene.node(spec.built, parent);
    }
    for (const Spec& c : spec.children) build(scene, c, id, leaves);
    return id;
}

void write(const Spec& spec, const std::string& name, int& counter, std::string& out) {
    out += "{\"node\":\"" + name + "\"";
    if (!spec.style.empty()) out += "," + spec.style;
    if (spec.text) out += R"(,"measure":{"words":[20,20,20,20,20,20,20],"line":16})";
    out += "}\n";
    for (const Spec& c : spec.children) {
        const std::string child = "n" + std::to_string(++counter);
        write(c, child, counter, out);
        out += "{\"append\":[\"" + name + "\",\"" + child + "\"]}\n";
    }
}

struct Built {
    Scene scene;
    NodeId root;
    std::vector<NodeId> leaves;
    explicit Built(const Spec& spec) { root = build(scene, spec, {}, leaves); }
    void layout() {
        scene.tree.layout_epoch += 1;
        scene.tree.layout_root(root, Size2{}, scene.measurer);
    }
};

const Spec& specOf(int which) {
    static const Spec trees[] = {wide(), deep(8, false)};
    return trees[which];
}

// Every cache emptied, then one layout.
void BM_FromScratch(benchmark::State& state) {
    Built b(specOf(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        for (Cache& c : b.scene.tree.caches) c.clear();
        state.ResumeTiming();
        b.layout();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(b.scene.tree.links.size()));
    state.SetLabel(state.range(0) == 0 ? "wide" : "deep");
}
BENCHMARK(BM_FromScratch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One leaf's text marked changed, then the root again.
void BM_OneLeafDirty(benchmark::State& state) {
    Built b(specOf(int(state.range(0))));
    b.layout();
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.scene.tree.layout_epoch += 1;
        b.scene.tree.mark_dirty(b.leaves[(i++ * 7919) % b.leaves.size()]);
        state.ResumeTiming();
        b.layout();
    }
    state.SetLabel(state.range(0) == 0 ? "wide" : "deep");
}
BENCHMARK(BM_OneLeafDirty)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A fresh tree (built while the clock is stopped), then one pass: layout and first publish.
void BM_PassFresh(benchmark::State& state) {
    const Spec& spec = specOf(int(state.range(0)));
    size_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<Built>(spec);
        b->scene.tree.set_viewport(b->root, Viewport::fixed(std::nullopt, std::nullopt));
        state.ResumeTiming();
        b->scene.tree.compute_layout(b->scene.measurer);
        state.PauseTiming();
        nodes = b->scene.tree.changes.size();
        b.reset();
        state.ResumeTiming();
    }
    state.counters["changes"] = double(nodes);
    state.SetLabel(state.range(0) == 0 ? "wide" : "deep");
}
BENCHMARK(BM_PassFresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One leaf's text changes (a word more or less), then a pass.
void BM_PassOneLeafText(benchmark::State& state) {
    Built b(specOf(int(state.range(0))));
    Tree& t = b.scene.tree;
    t.set_viewport(b.root, Viewport::fixed(std::nullopt, std::nullopt));
    t.compute_layout(b.scene.measurer);
    size_t i = 0;
    uint64_t changes = 0, measures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const NodeId leaf = b.leaves[(i * 7919) % b.leaves.size()];
        std::vector<float> words = kWords;
        if (i++ % 2 == 0) words.push_back(20);
        b.scene.measurer.set(leaf, testing::Words{std::move(words), 16, std::nullopt});
        t.mark_dirty(leaf);
        const uint64_t before = b.scene.measurer.calls;
        state.ResumeTiming();
        t.compute_layout(b.scene.measurer);
        state.PauseTiming();
        changes += t.changes.size();
        measures += b.scene.measurer.calls - before;
        state.ResumeTiming();
    }
    state.counters["changes"] = double(changes) / double(state.iterations());
    state.counters["measures"] = double(measures) / double(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "wide" : "deep");
}
BENCHMARK(BM_PassOneLeafText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The UI core's frame on a root nothing changed in: viewport set, pass, viewport cleared.
// Arg 0: the wide tree; 1: the deep tree; 2: a single node.
void BM_FrameUnchanged(benchmark::State& state) {
    Spec single;
    const Spec& spec = state.range(0) == 2 ? single : specOf(int(state.range(0)));
    Built b(spec);
    Tree& t = b.scene.tree;
    t.set_viewport(b.root, Viewport::fixed(1000, 800));
    t.compute_layout(b.scene.measurer);
    t.clear_viewport(b.root);
    for (auto _ : state) {
        t.set_viewport(b.root, Viewport::fixed(1000, 800));
        t.compute_layout(b.scene.measurer);
        t.clear_viewport(b.root);
    }
    if (!t.changes.empty()) state.SkipWithError("an unchanged root published changes");
    const char* labels[] = {"wide", "deep", "single node"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_FrameUnchanged)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-scripts") == 0) {
        const char* names[] = {"wide", "deep"};
        for (int which = 0; which < 2; ++which) {
            std::string out;
            int counter = 0;
            write(specOf(which), "n0", counter, out);
            out += R"({"layout":"n0","space":[null,null]})" "\n";
            std::ofstream(std::string(argv[2]) + "/" + names[which] + ".layout") << out;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
