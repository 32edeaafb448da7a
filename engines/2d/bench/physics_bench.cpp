// 2D physics: 1,000 dynamic boxes falling into a container, 600 steps through the engine's frame
// (step, read-back, event harvest, sensor pass, write-back) against Box2D 2.4.1 stepping the same
// world with the same iterations in the same run (goal: within 10 %); 200 characters walking on a
// chain floor (goal: under 1 ms per step).
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>
#include <c2d/c2d.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "engine.h"
#include "gpu.h"

namespace {

// The list from scene() feeds two drivers: engineRun passes its pixel values to the c2d calls,
// while rawRun divides them by kPpm and steps a b2World directly. Each run builds its own world
// and times only the step loop, and BM_FallingBoxes alternates the two and reports their ratio.
// BM_CharactersOnChain has no raw counterpart, so it reports plain time per step. The engine is
// one process-wide instance, so freshEngine has to run before either scene is built.
constexpr float kStep = 0.016666668f;
constexpr float kPpm = 64;
constexpr int kBoxes = 1000;
constexpr int kSteps = 600;

void freshEngine() {
    c2dShutdown();
    // Callbacks, time scale and viewport survive c2dShutdown; assigning a new Engine resets them
    // too.
    c2d::engine() = c2d::Engine{};
    c2dInitHeadless();
    // The pixel scale applies to the next world, which the first body or character creates, so it
    // is set before any exist.
    c2dPhysicsConfigure(0, -980, kPpm, 4);
    c2dSetInterpolation(false);
}

// Centre and half extents in pixels: the floor at y -20 with hh 20 has its top at 0.
struct Box {
    float x, y, hw, hh;
    int type;  // 0 static, 2 dynamic
    bool sensor;
};

/// The container (floor, two walls), a sensor across it and the boxes in a 25 x 40 grid above.
std::vector<Box> scene() {
    std::vector<Box> boxes = {{0, -20, 440, 20, 0, false}, {-420, 400, 20, 400, 0, false},
                              {420, 400, 20, 400, 0, false}, {0, 100, 400, 20, 0, true}};
    // Columns run from x -384 to 384 and rows from y 200 to 1448; 24-pixel boxes every 32 leave
    // gaps of 8, so none start in contact.
    for (int i = 0; i < kBoxes; ++i)
        boxes.push_back({-384 + float(i % 25) * 32, 200 + float(i / 25) * 32, 12, 12, 2, false});
    return boxes;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double engineRun() {
    freshEngine();
    for (const Box& b : scene()) {
        const int32_t e = c2dCreateEntity();
        c2dSetPosition(e, b.x, b.y);
        const int32_t body = c2dPhysicsCreateBody(e, b.type);
        c2dPhysicsAddBox(body, b.hw, b.hh, 0, 0, 0.6f, 0, b.sensor, 0, 0);
        if (b.type == 2) c2dPhysicsSetContactEvents(body, true);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) c2dTickHeadless(kStep);
    const double ms = msSince(start);
    c2dShutdown();
    return ms;
}

double rawRun() {
    b2World world(b2Vec2(0, -980 / kPpm));
    for (const Box& b : scene()) {
        b2BodyDef def;
        def.type = b.type == 2 ? b2_dynamicBody : b2_staticBody;
        def.position.Set(b.x / kPpm, b.y / kPpm);
        b2Body* body = world.CreateBody(&def);
        b2PolygonShape shape;
        shape.SetAsBox(b.hw / kPpm, b.hh / kPpm);
        b2FixtureDef fd;
        fd.shape = &shape;
        // Cancels the scaling of the area: a 24 x 24 pixel box covers 0.140625 square metres, and
        // times 4096 that is 576, one per square pixel.
        fd.density = kPpm * kPpm;
        fd.friction = 0.6f;
        fd.isSensor = b.sensor;
        body->CreateFixture(&fd);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) world.Step(kStep, 8, 3);
    return msSince(start);
}

void BM_FallingBoxes(benchmark::State& state) {
    double ours = 0, raw = 0;
    for (auto _ : state) {
        ours += engineRun();
        raw += rawRun();
    }
    const double n = double(state.iterations());
    state.counters["ms_per_step"] = ours / n / kSteps;
    state.counters["raw_ms_per_step"] = raw / n / kSteps;
    state.counters["x_raw"] = ours / raw;  // goal: at most 1.1
}
// Fixed at two because one iteration already takes 1,200 steps, 600 on each side.
BENCHMARK(BM_FallingBoxes)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CharactersOnChain(benchmark::State& state) {
    freshEngine();
    constexpr int kCharacters = 200;
    std::vector<float> floor;
    for (int i = 0; i <= 800; ++i) floor.insert(floor.end(), {float(i) * 12 - 100, 8 * std::sin(float(i) * 0.3f)});
    const int32_t ground = c2dCreateEntity();
    c2dPhysicsAddChain(c2dPhysicsCreateBody(ground, 0), floor.data(), int32_t(floor.size() / 2), false, 0.6f, 0, 0, 0);
    std::vector<int32_t> chars;
    for (int i = 0; i < kCharacters; ++i) {
        const int32_t e = c2dCreateEntity();
        c2dSetPosition(e, float(i) * 45, 60);
        chars.push_back(c2dCharacterCreate(e, 0, -12, 0, 12, 12, 50, 0, 0));
    }
    // Capsule bottoms start at y 36, above the floor's crests at 8, so the characters must land
    // before timing starts.
    for (int i = 0; i < 60; ++i) c2dTickHeadless(kStep);  // settle
    int steps = 0;
    double ms = 0;
    for (auto _ : state) {
        // A move lasts only for the next frame's steps, so it is repeated before each tick,
        // outside the timed span.
        for (int32_t ch : chars) c2dCharacterMove(ch, 60);
        const auto start = std::chrono::steady_clock::now();
        c2dTickHeadless(kStep);
        ms += msSince(start);
        ++steps;
    }
    state.counters["ms_per_step"] = ms / steps;  // goal: under 1
    c2dShutdown();
}
BENCHMARK(BM_CharactersOnChain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
