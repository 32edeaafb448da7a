// The scene core's hot paths: a generated row against a bare native function, moving a large
// tree and reading its leaves, hiding a large subtree.
#include <gl/cmesh.h>
#include <gl/cscene.h>
#include <gl/frame.h>
#include <gl/gl.h>
#include <gl/script.h>

#include <runtime/jsb.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gltf_builder.h"
#include "module.h"

namespace {

volatile double g_sink;

/// What a row must do at least: convert an id and three numbers.
JSValueRef bareFour(const jsb::Args& args) {
    g_sink = jsb::toUint32(args.ctx, args[0]) + static_cast<float>(jsb::toNumber(args.ctx, args[1])) +
             static_cast<float>(jsb::toNumber(args.ctx, args[2])) + static_cast<float>(jsb::toNumber(args.ctx, args[3]));
    return jsb::jsc::g_undefined;
}

void ensureWorld() {
    if (global_ctx) return;
    jsb::initRuntime();
    JSValueRef object = vuvoziGLHandler();
    jsb::set(jsb::globalObject(), "_vuvozi", object);
    jsb::unprotect(object);
    const jsb::Entry bare[] = {{"bare", 4, jsb::trampoline<bareFour>, nullptr}};
    jsb::install(jsb::globalObject(), bare);
    gl::createEngineRecords();
}

JSValueRef compile(const char* text) {
    return jsb::eval(global_ctx, text, std::char_traits<char>::length(text), "bench.js");
}

void runLoop(benchmark::State& state, const char* text) {
    ensureWorld();
    JSValueRef fn = compile(text);
    JSValueRef arg = JSValueMakeNumber(global_ctx, createEntity());
    constexpr int kCalls = 1000000;
    for (auto _ : state) jsb::unprotect(jsb::callIn(global_ctx, fn, jsb::jsc::g_undefined, 1, &arg));
    state.SetItemsProcessed(state.iterations() * kCalls);
    jsb::unprotect(fn);
}

/// 1,000,000 `_vuvozi.setPosition` calls from a script; items are calls.
void BM_SetPositionRow(benchmark::State& state) {
    runLoop(state, "(function (id) { const v = _vuvozi; for (let i = 0; i < 1000000; i++) v.setPosition(id, i, 1, 2); })");
}
BENCHMARK(BM_SetPositionRow)->Unit(benchmark::kMillisecond);

/// The same loop against a bare native function converting four numbers.
void BM_BareNativeFour(benchmark::State& state) {
    runLoop(state, "(function (id) { const f = bare; for (let i = 0; i < 1000000; i++) f(id, i, 1, 2); })");
}
BENCHMARK(BM_BareNativeFour)->Unit(benchmark::kMillisecond);

/// Moves the root of a tree (a root with `range` leaves under 100 branches) and reads every
/// leaf's world position; items are entities.
void BM_MoveRootReadLeaves(benchmark::State& state) {
    ensureWorld();
    const int count = static_cast<int>(state.range(0));
    const uint32_t root = createEntity();
    std::vector<uint32_t> leaves;
    std::vector<uint32_t> branches;
    for (int i = 0; i < 100; ++i) {
        branches.push_back(createEntity());
        setParent(branches.back(), root, false);
    }
    for (int i = 0; i < count - 101; ++i) {
        leaves.push_back(createEntity());
        setPosition(leaves.back(), float(i), 0, 0);
        setParent(leaves.back(), branches[i % 100], false);
    }
    float x = 0, out[3];
    for (auto _ : state) {
        setPosition(root, x += 1.0f, 0, 0);
        for (uint32_t leaf : leaves) getWorldPosition(leaf, out);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * count);
    destroyEntity(root);
}
BENCHMARK(BM_MoveRootReadLeaves)->Arg(10000);

/// Hides and shows a root with `range` descendants; items are entities per hide.
void BM_HideRoot(benchmark::State& state) {
    ensureWorld();
    const int count = static_cast<int>(state.range(0));
    const uint32_t s = createScene();
    const uint32_t root = createEntity();
    std::vector<uint32_t> parents{root};
    for (int i = 0; i < count; ++i) {
        const uint32_t e = createEntity();
        setParent(e, parents[static_cast<size_t>(i) / 8], false);
        parents.push_back(e);
    }
    addEntityToScene(s, root);
    bool hidden = false;
    for (auto _ : state) setVisible(root, hidden = !hidden);
    state.SetItemsProcessed(state.iterations() * count);
    destroyEntity(root);
}
BENCHMARK(BM_HideRoot)->Arg(50000);

/// raycastView against `range` box colliders spread in front of the camera; items are colliders.
void BM_RaycastViewBoxes(benchmark::State& state) {
    ensureWorld();
    const int count = static_cast<int>(state.range(0));
    const uint32_t s = createScene();
    const uint32_t cam = createEntity();
    attachCameraToScene(s, cam);
    gl::openScene(s);
    gl::setViewport(800, 600);
    std::vector<uint32_t> boxes;
    for (int i = 0; i < count; ++i) {
        const uint32_t e = createEntity();
        setPosition(e, float(i % 100) - 50.0f, float(i / 100) - 50.0f, -20.0f);
        addEntityToScene(s, e);
        setColliderBox(e, 0, 0, 0, 0.5f, 0.5f, 0.5f);
        boxes.push_back(e);
    }
    for (auto _ : state) benchmark::DoNotOptimize(raycastView(400, 300));
    state.SetItemsProcessed(state.iterations() * count);
    gl::closeScene();
    for (uint32_t e : boxes) destroyEntity(e);
}
BENCHMARK(BM_RaycastViewBoxes)->Arg(10000);

/// A skinned grid of `vertices` vertices, four joints with four weights each, in front of the camera.
std::shared_ptr<const gltf::Document> skinnedGrid(uint32_t vertices) {
    const uint32_t side = 250, rows = vertices / side;
    std::vector<float> positions, weights;
    std::vector<uint16_t> joints;
    std::vector<uint32_t> indices;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < side; ++c) {
            positions.insert(positions.end(), {float(c) / side * 2 - 1, float(r) / rows * 2 - 1, -5});
            joints.insert(joints.end(), {0, 1, 2, 3});
            weights.insert(weights.end(), {0.4f, 0.3f, 0.2f, 0.1f});
        }
    }
    gltest::GltfBuilder b;
    const uint32_t pos = b.floats(positions, "VEC3", 3);
    const uint32_t j = b.shorts(joints, "VEC4", 4);
    const uint32_t w = b.floats(weights, "VEC4", 4);
    std::vector<uint16_t> tri;  // a band of triangles along the first row pair (16-bit indices)
    for (uint16_t c = 0; uint32_t(c) + 1 < side; ++c) tri.insert(tri.end(), {c, uint16_t(c + 1), uint16_t(c + side)});
    const uint32_t idx = b.shorts(tri, "SCALAR", 1);
    return b.load(R"("scenes":[{"nodes":[0,1,2,3,4]}],
        "nodes":[{"mesh":0,"skin":0},{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"}],
        "skins":[{"joints":[1,2,3,4]}],
        "meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + R"(,"JOINTS_0":)" +
                  std::to_string(j) + R"(,"WEIGHTS_0":)" + std::to_string(w) + R"(},"indices":)" +
                  std::to_string(idx) + "}]}]");
}

/// pickTriangle on a 100,000-vertex skinned model; items are vertices posed.
void BM_PickSkinned(benchmark::State& state) {
    ensureWorld();
    const uint32_t s = createScene();
    const uint32_t cam = createEntity();
    attachCameraToScene(s, cam);
    gl::openScene(s);
    gl::setViewport(800, 600);
    const uint32_t root = gl::glbInstanceFromDocument(skinnedGrid(uint32_t(state.range(0))));
    addEntityToScene(s, root);
    TrianglePick pick;
    for (auto _ : state) benchmark::DoNotOptimize(pickTriangle(root, &pick, 400, 300));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    gl::closeScene();
    destroyEntity(root);
}
BENCHMARK(BM_PickSkinned)->Arg(100000)->Unit(benchmark::kMillisecond);

/// The floor of BM_PickSkinned: four matrix-vector products per vertex; items are vertices.
void BM_FourMatrixProductsPerVertex(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    std::vector<glm::vec4> in(n, glm::vec4(0.5f, 0.25f, -5.0f, 1.0f)), out(n);
    const glm::mat4 m[4] = {glm::mat4(1.0f), glm::mat4(2.0f), glm::mat4(0.5f), glm::mat4(1.5f)};
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) out[i] = 0.4f * (m[0] * in[i]) + 0.3f * (m[1] * in[i]) + 0.2f * (m[2] * in[i]) + 0.1f * (m[3] * in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FourMatrixProductsPerVertex)->Arg(100000)->Unit(benchmark::kMillisecond);

/// setMesh of `range` vertices; items are vertices.
void BM_SetMesh(benchmark::State& state) {
    ensureWorld();
    const uint32_t n = uint32_t(state.range(0));
    std::vector<float> positions(n * 3), normals(n * 3, 0.0f), uv(n * 2, 0.5f);
    for (uint32_t i = 0; i < n; ++i) {
        positions[3 * i] = float(i % 256);
        positions[3 * i + 1] = float(i / 256);
        normals[3 * i + 2] = 1.0f;
    }
    std::vector<uint16_t> indices(n);
    for (uint32_t i = 0; i < n; ++i) indices[i] = uint16_t(i);
    const uint32_t e = createEntity();
    for (auto _ : state) {
        setMesh(e, 0xFFFFFFFF, positions.data(), n, normals.data(), n * 3, indices.data(), n, uv.data(), n * 2, 0,
                nullptr, 0, nullptr, 0);
    }
    state.SetItemsProcessed(state.iterations() * n);
    destroyEntity(e);
}
BENCHMARK(BM_SetMesh)->Arg(65535);

/// One frame step of an open, empty scene.
void BM_StepEmptyScene(benchmark::State& state) {
    ensureWorld();
    gl::openScene(createScene());
    uint64_t t = 1000000;
    for (auto _ : state) updateFrameUs(t += 16000);
    gl::closeScene();
}
BENCHMARK(BM_StepEmptyScene);

}  // namespace

BENCHMARK_MAIN();
