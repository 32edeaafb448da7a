// Restyling after one class change against a full restyle: 10,000 nodes (100 containers of 100
// nodes under one root), each holding eight inline values and one value in class layer "$sel".
// Enabling "$sel" on one container re-resolves its 100 nodes' "$sel" values; a full restyle
// re-resolves every stored value of every node. Until the value pipeline exists both figures are
// resolutions (the pipeline's calls are stand-ins).
#include <uicore/engine.h>
#include <uicore/standins.h>
#include <uicore/ui.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace uicore;

struct Tree {
    const void* root = nullptr;
    std::vector<const void*> containers;
    std::vector<const void*> nodes;
};

const Tree& tree() {
    static const Tree t = [] {
        Tree t;
        t.root = createNodeRoot(0);
        const uint16_t sel = getLayer(nullptr, "$sel");
        const char* const props[8] = {"width", "height", "opacity", "color", "marginTop", "paddingLeft", "flexGrow", "borderRadius"};
        for (int c = 0; c < 100; ++c) {
            const void* box = createNode(t.root, 65535, 0);
            t.containers.push_back(box);
            for (int k = 0; k < 100; ++k) {
                const void* n = createNode(box, 65535, 0);
                for (int p = 0; p < 8; ++p) setStringExt(256, n, props[p], (std::to_string(k + p) + "px").c_str());
                setStringExt(sel, n, "backgroundColor", "#336699");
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
            for (const store::Prop& p : d->store.props()) {
                Reads reads;
                const int kind = pipeline::apply_resolved(c, h, p.key, cascade::resolve(c, h, p.key), reads);
                live::note(c, h, p.key, kind, reads, true);
            }
        }
    }
}
BENCHMARK(BM_FullRestyle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
