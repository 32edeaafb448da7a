// The level-of-detail pass over many static groups against a brute-force frustum test of the same
// spheres, and group registration against building the model instance it is made from.
#include <gl/cscene.h>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "gltf_builder.h"
#include "lod.h"
#include "module.h"

namespace {

/// A model of `nodes` box nodes named X_LOD0, X_LOD1, ... (levels 0 and 1 alternating).
std::shared_ptr<const gltf::Document> model(int nodes) {
    gltest::GltfBuilder b;
    std::vector<float> p;
    // The bits of i pick the signs of a corner: bit 0 for x, bit 1 for y, bit 2 for z, so i = 5
    // gives (1, -1, 1).
    for (int i = 0; i < 8; ++i) p.insert(p.end(), {(i & 1) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 4) ? 1.f : -1.f});
    // The indices refer to that corner order and draw just the faces at z = -1 and z = 1, while
    // the eight corners still span the full box.
    const uint32_t pos = b.floats(p, "VEC3", 3), idx = b.shorts({0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5}, "SCALAR", 1);
    std::string list, roots;
    for (int i = 0; i < nodes; ++i) {
        list += std::string(i ? "," : "") + R"({"name":"N)" + std::to_string(i) + "_LOD" + std::to_string(i % 2) +
                R"(","mesh":0})";
        roots += (i ? "," : "") + std::to_string(i);
    }
    return b.load(R"("scenes":[{"nodes":[)" + roots + R"(]}],"nodes":[)" + list +
                  R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) +
                  R"(},"indices":)" + std::to_string(idx) + "}]}]");
}

// Built on one engine that its constructor creates and nothing here tears down. The ids it holds
// belong to that engine, so the benchmarks using it are registered ahead of the two that end with
// teardownEngine.
struct Field {
    uint32_t scene = 0, camera = 0;
    std::vector<uint32_t> roots;
    Field() {
        gl::createEngineRecords();
        gl::setViewport(1280, 720);
        scene = createScene();
        camera = createEntity();
        addEntityToScene(scene, camera);
        attachCameraToScene(scene, camera);
        gl::openScene(scene);
        const auto doc = model(2);
        for (int i = 0; i < 10000; ++i) {
            const uint32_t r = gl::glbInstanceFromDocument(doc);
            addEntityToScene(scene, r);
            // The integer division i / 100 picks the row: i = 250 lands at x = 50 * 8 - 400 = 0
            // and z = -2 * 8 = -16.
            setPosition(r, float(i % 100) * 8.0f - 400.0f, 0.0f, -float(i / 100) * 8.0f);
            roots.push_back(r);
        }
        setPosition(camera, 0, 2, 20);
        for (int i = 0; i < 40; ++i) gl::lodSelect(gl::findScene(scene));
    }
};

// The library may call a benchmark function several times while it settles on an iteration count;
// the static keeps the 10,000 instances from being rebuilt on those calls.
Field& field() {
    static Field f;
    return f;
}

void BM_LodPassStillCamera(benchmark::State& state) {
    Field& f = field();
    // The field is shared, so the camera may stand wherever an earlier benchmark left it.
    setPosition(f.camera, 0, 2, 20);
    for (auto _ : state) gl::lodSelect(gl::findScene(f.scene));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LodPassStillCamera);

// Because t is local, a repeated run follows the same path: x swings within 50 units either way
// and z falls by 0.3 per iteration, from 19.7 at the first.
void BM_LodPassMovingCamera(benchmark::State& state) {
    Field& f = field();
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.01f;
        setPosition(f.camera, 50.0f * std::sin(t), 2, 20.0f - 30.0f * t);
        setEulerAngles(f.camera, 0, 20.0f * std::sin(t), 0, 0);
        gl::lodSelect(gl::findScene(f.scene));
    }
    // Turns the camera straight again, since the other benchmarks on this field reset its position
    // but not its rotation.
    setEulerAngles(f.camera, 0, 0, 0, 0);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LodPassMovingCamera);

/// Every group's sphere against the six view planes, the floor a selection pass should beat.
void BM_BruteForceFrustum(benchmark::State& state) {
    Field& f = field();
    setPosition(f.camera, 0, 2, 20);
    std::vector<glm::vec4> spheres;
    for (uint32_t r : f.roots) {
        // The spheres are copied out before timing, so the loop scans one contiguous array and
        // pays for no lookups.
        const gl::lod::Group& g = gl::lod::state().groups.at(r);
        spheres.emplace_back(g.center, g.radius);
    }
    const glm::mat4 pv = glm::perspective(glm::radians(60.0f), 1280.0f / 720.0f, 0.01f, 1000.0f) *
                         glm::inverse(gl::module().engine->entities.get(f.camera)->world.get());
    glm::vec4 planes[6];
    // glm stores columns, so after the transpose t[i] is row i of pv, which the plane sums below
    // need.
    const glm::mat4 t = glm::transpose(pv);
    // In order: left, right, bottom, top, far and near, from the clip rule -w <= x, y, z <= w.
    const glm::vec4 in[6] = {t[3] + t[0], t[3] - t[0], t[3] + t[1], t[3] - t[1], t[3] - t[2], t[3] + t[2]};
    // Scaling each normal to length 1 turns the plane result into a distance that can be compared
    // with a radius.
    for (int i = 0; i < 6; ++i) planes[i] = in[i] / glm::length(glm::vec3(in[i]));
    for (auto _ : state) {
        size_t visible = 0;
        for (const glm::vec4& s : spheres) {
            bool inside = true;
            // A sphere drops out once it lies wholly behind one plane: with radius 2, a distance
            // of -1.5 still passes and -2 does not.
            for (int i = 0; i < 6 && inside; ++i) inside = glm::dot(glm::vec3(planes[i]), glm::vec3(s)) + planes[i].w > -s.w;
            visible += inside;
        }
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BruteForceFrustum);

void BM_RegisterLodGroup100Nodes(benchmark::State& state) {
    gl::createEngineRecords();
    const uint32_t root = gl::glbInstanceFromDocument(model(100));
    // Both calls are timed; forgetting first means that registration starts without the group left
    // by the previous round.
    for (auto _ : state) {
        gl::forgetLod(root);
        gl::registerLodGroup(root);
    }
    gl::teardownEngine();
}
BENCHMARK(BM_RegisterLodGroup100Nodes);

void BM_BuildInstance100Nodes(benchmark::State& state) {
    gl::createEngineRecords();
    const auto doc = model(100);
    // Parsing stays outside the loop, and the untimed destroy keeps instances from piling up
    // between iterations.
    for (auto _ : state) {
        const uint32_t root = gl::glbInstanceFromDocument(doc);
        state.PauseTiming();
        destroyEntity(root);
        state.ResumeTiming();
    }
    gl::teardownEngine();
}
BENCHMARK(BM_BuildInstance100Nodes);

}  // namespace

BENCHMARK_MAIN();
