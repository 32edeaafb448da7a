// Particle entities against a recording particle core (calls made, streams served) and against the
// real one (registries kept apart from the 3D layer's).
#include <gtest/gtest.h>
#include <particles/cpart.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "neighbours.h"
#include "particle_core.h"

namespace {

// Checks what the 2D engine asks of a particle core and how it turns the core's vertex records
// into triangles. The fixture tests swap in a fake core that logs calls as strings and serves
// hand-written streams, so expected calls, uvs and positions can be stated exactly. The registry
// tests run the real module and look at live counts, log lines and draw lists. Both kinds go
// through one process-wide core slot, so a test that replaces the core puts the module's own back
// before it ends.
constexpr int kRecord = 10;  // floats per index read back

// State behind the fake core: the tests set the streams and answers, the engine's calls fill the
// log. Streams are keyed by system id, which is the entity id.
struct Recorder {
    std::vector<std::string> calls;
    std::map<uint32_t, std::vector<float>> streams;  // 16 floats per record
    int mode = CPART_MODE_QUADS;
    // In bytes: 16 floats of 4 bytes, matching the records the helpers below write.
    uint32_t stride = 64;
    bool refuse = false;
};
// The fake core's lambdas capture nothing, so they reach the recorder through this pointer. It
// must be set whenever one of them can run, since they use it unchecked.
Recorder* g_rec = nullptr;

// %g keeps the expected strings short: 3.0f becomes "3" and 1e30f becomes "1e+30".
std::string num(float v) {
    char b[32];
    snprintf(b, sizeof b, "%g", double(v));
    return b;
}

c2d::ParticleCore recordingCore() {
    // Value-initialised, so entries not assigned below stay null. setCompactQuads is one of them,
    // which is why quad streams here hold four records per particle.
    c2d::ParticleCore c{};
    c.create = [](uint32_t reg, uint32_t id, uint32_t cap) {
        g_rec->calls.push_back("create " + std::to_string(reg) + " " + std::to_string(id) + " " + std::to_string(cap));
        return g_rec->refuse ? 0 : 1;
    };
    c.destroy = [](uint32_t, uint32_t id) { g_rec->calls.push_back("destroy " + std::to_string(id)); };
    c.reset = [](uint32_t reg) { g_rec->calls.push_back("reset " + std::to_string(reg)); };
    c.setConfig = [](uint32_t, uint32_t id, const float* d, uint32_t n) {
        std::string s = "config " + std::to_string(id);
        // A space comes before the first value and commas before the rest, so an empty
        // configuration logs as "config" and the id alone.
        for (uint32_t i = 0; i < n; ++i) s += (i ? "," : " ") + num(d[i]);
        g_rec->calls.push_back(s);
    };
    c.spawn = [](uint32_t, uint32_t id, float n) { g_rec->calls.push_back("spawn " + std::to_string(id) + " " + num(n)); };
    c.setVisible = [](uint32_t, uint32_t id, int v) {
        g_rec->calls.push_back("visible " + std::to_string(id) + " " + std::to_string(v));
    };
    c.mode = [](uint32_t, uint32_t) { return g_rec->mode; };
    // A fixed answer, so a test seeing 7 knows the count came from the core, and one seeing 0
    // knows the engine never passed the question on.
    c.alive = [](uint32_t, uint32_t) { return 7u; };
    c.update = [](uint32_t, uint32_t id, const float* m, const float*, float) {
        // Elements 12 and 13 of the 4 x 4 emitter matrix are its x and y translation, enough to
        // tell where the emitter was placed.
        g_rec->calls.push_back("update " + std::to_string(id) + " " + num(m[12]) + "," + num(m[13]));
    };
    c.vertexCount = [](uint32_t, uint32_t id) { return uint32_t(g_rec->streams[id].size() / 16); };
    c.vertexData = [](uint32_t, uint32_t id) -> const void* { return g_rec->streams[id].data(); };
    c.vertexStride = [](uint32_t, uint32_t) { return g_rec->stride; };
    return c;
}

/// A quad-mode particle: four records whose first holds the particle.
void addQuad(std::vector<float>& s, float x, float y, float size, float fade, float frame, float alpha = 1) {
    // Slots set here: position in 0 and 1, white in 3 to 5, alpha in 6, size in 7, fade in 9 and
    // sheet frame in 10. The rotation in slot 8 stays 0.
    std::vector<float> r(16, 0.0f);
    r[0] = x, r[1] = y, r[3] = r[4] = r[5] = 1, r[6] = alpha, r[7] = size, r[9] = fade, r[10] = frame;
    for (int k = 0; k < 4; ++k) s.insert(s.end(), r.begin(), r.end());
}

/// A ribbon record: centre (x, 0), width 2, direction (1, 0), u - 0.5 and side.
void addRibbon(std::vector<float>& s, float x, float u, float side) {
    // The engine adds the 0.5 back to slot 14 to get u. Side is -0.5 or 0.5, so a width of 2 puts
    // the two edges 1 unit either side of the centre line.
    std::vector<float> r(16, 0.0f);
    r[0] = x, r[6] = 1, r[7] = 2, r[9] = 1, r[11] = 1, r[14] = u - 0.5f, r[15] = side;
    s.insert(s.end(), r.begin(), r.end());
}

// Runs each test on the fake core with a 100 x 100 view and an empty scene. The engine member is
// built before SetUp swaps the core, so systems must be created inside the test body to be
// recorded.
class Particles : public ::testing::Test {
protected:
    Recorder rec;
    Engine2D engine;
    int32_t scene = 0;
    void SetUp() override {
        g_rec = &rec;
        c2d::particleCore() = recordingCore();
        c2dSetViewport(100, 100);
        scene = c2dCreateScene();
    }
    void TearDown() override {
        // The order matters: the engine is reset while the fake core and g_rec are both still in
        // place, so a call it makes into the core finds a live recorder. The pointer is cleared
        // last.
        Engine2D::reset();
        c2d::particleCore() = c2d::moduleParticleCore();
        g_rec = nullptr;
    }
    int32_t particleEntity(int32_t columns = 1, int32_t rows = 1) {
        const int32_t e = c2dCreateEntity();
        c2dSetParticles(e, 0, columns, rows, 0);
        c2dAddEntityToScene(scene, e);
        return e;
    }
};

// Follows one system from creation to shutdown through the call log: a single create per entity,
// cleaned arguments, a refused create and its retry, then the order of teardown.
TEST_F(Particles, CreationKeepsOneSystem) {
    const int32_t e = particleEntity();
    c2dSetParticles(e, 5, 3, 0, 500);  // another capacity: texture and sheet only
    const std::string id = std::to_string(e);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"create 1 " + id + " 0", "config " + id + " 15,1,1,24,1,1"}));
    EXPECT_EQ(c2d::engine().entities[size_t(e)].kind, c2d::kKindParticles);
    EXPECT_EQ(c2dParticlesAlive(e), 7);

    // Counts the module is handed are finite and not negative.
    rec.calls.clear();
    // -5, NaN and infinity are dropped without a call, while 0 and the huge but finite 1e30 are
    // passed on. Three of the six values therefore reach the log.
    for (float n : {3.f, -5.f, NAN, INFINITY, 1e30f, 0.f}) c2dParticlesSpawn(e, n);
    const float stream[3] = {2, 1, 0.5f};
    c2dParticlesConfig(e, stream, 3);
    // A negative length is handed on as 0 floats, so the call is still made, with an empty
    // payload.
    c2dParticlesConfig(e, stream, -4);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"spawn " + id + " 3", "spawn " + id + " 1e+30", "spawn " + id + " 0",
                                                   "config " + id + " 2,1,0.5", "config " + id}));

    // A refused system: silent, inert, and tried again by the next call.
    rec.refuse = true;
    const int32_t other = particleEntity();
    rec.calls.clear();
    c2dParticlesSpawn(other, 1);
    c2dParticlesConfig(other, stream, 3);
    // The fake core would answer 7, so 0 shows that the engine answers by itself for an entity
    // without a system.
    EXPECT_EQ(c2dParticlesAlive(other), 0);
    EXPECT_TRUE(rec.calls.empty());
    rec.refuse = false;
    // The same call that failed before now creates the system, and the negative capacity arrives
    // as 0.
    c2dSetParticles(other, 0, 1, 1, -3);
    EXPECT_EQ(rec.calls.front(), "create 1 " + std::to_string(other) + " 0");
    EXPECT_EQ(c2dParticlesAlive(other), 7);

    rec.calls.clear();
    c2dDestroyEntity(e);
    c2dShutdown();
    // The destroyed entity's system goes at once. Shutdown then destroys the one still left before
    // it resets registry 1.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"destroy " + id, "destroy " + std::to_string(other), "reset 1"}));
}

// Six particles go in and four come out, since zero fade and zero size are skipped. Quads below
// are numbered by what was drawn: the particle with frame -1 is third in the stream but quad 1.
TEST_F(Particles, SheetCellsFadeAndColour) {
    const int32_t e = particleEntity(2, 2);
    addQuad(rec.streams[uint32_t(e)], 0, 0, 10, 1, 5.7f);
    addQuad(rec.streams[uint32_t(e)], 0, 0, 10, 0, 0, 1);  // fade 0: not drawn whatever its alpha
    addQuad(rec.streams[uint32_t(e)], 0, 0, 10, 0.5f, -1, 0.8f);
    addQuad(rec.streams[uint32_t(e)], 0, 0, 0, 1, 0);  // size 0
    addQuad(rec.streams[uint32_t(e)], 0, 0, 10, 1, NAN);
    // 3e9 is above the largest 32-bit signed integer, 2147483647, so the frame has to be wrapped
    // without first being converted to one.
    addQuad(rec.streams[uint32_t(e)], 0, 0, 10, 1, 3e9f);
    const DrawList d = readBack(scene);
    ASSERT_EQ(d.triangles, 8);
    // Texture, first index and index count of one draw: 4 quads of 6 indices make 24.
    ASSERT_EQ(d.ints, (std::vector<int32_t>{c2dWhiteTexture(), 0, 24}));
    // uv of the four vertices of quad q: indices 0, 1, 2 and 4 of its six.
    const auto uvs = [&](int q) {
        std::vector<float> out;
        // A quad's indices run 0, 1, 2, 1, 3, 2, so position 4 is where vertex 3 first appears.
        for (int i : {0, 1, 2, 4})
            out.insert(out.end(), {d.floats[size_t(q * 6 + i) * kRecord + 2], d.floats[size_t(q * 6 + i) * kRecord + 3]});
        return out;
    };
    EXPECT_EQ(uvs(0), (std::vector<float>{0.5f, 0.5f, 1, 0.5f, 0.5f, 0, 1, 0}));  // 5.7: cell 1
    EXPECT_EQ(uvs(1), (std::vector<float>{0.5f, 1, 1, 1, 0.5f, 0.5f, 1, 0.5f}));   // -1: cell 3
    EXPECT_EQ(uvs(2), (std::vector<float>{0, 0.5f, 0.5f, 0.5f, 0, 0, 0.5f, 0}));   // NaN: cell 0
    EXPECT_EQ(uvs(3), (std::vector<float>{0, 0.5f, 0.5f, 0.5f, 0, 0, 0.5f, 0}));   // 3e9 = 0 mod 4
    // Index 6 opens quad 1 and float 7 of a record is alpha: 0.8 x 0.5 = 0.4.
    EXPECT_FLOAT_EQ(d.floats[6 * kRecord + 7], 0.4f);  // alpha x fade
    // Vertex 0 is the corner (-h, -h) of a particle at the view's centre (y down on screen).
    EXPECT_FLOAT_EQ(d.floats[0], 45);
    EXPECT_FLOAT_EQ(d.floats[1], 55);
}

// Every quad is its particle's square, turned by its rotation and mapped by the entity's world
// matrix, with its sheet cell, colour and the entity's blend mode on all four vertices.
TEST_F(Particles, QuadsAreTurnedSquaresAboutTheirParticles) {
    const int32_t e = particleEntity(3, 2);
    c2dSetPosition(e, 3, -2);
    c2dSetRotation(e, 0.4f);
    c2dSetScale(e, 2, 0.5f);
    c2dSetMaterial(e, 1, 0, 0);  // additive
    struct Case {
        float x, y, size, turn, frame;
        int cell;
    };
    // On the 3 x 2 sheet frames wrap modulo 6 after rounding down: 4.9 gives cell 4 and -1 gives
    // cell 5. The far and large particle tests precision, the others signs and turns in radians.
    const Case cases[] = {{0, 0, 10, 0, 0, 0},     {5, -7, 3, -0.0f, 1, 1},       {-4, 2.5f, 0.5f, 0.3f, 2, 2},
                          {100, 50, 7, -2, 4.9f, 4}, {-1e4f, 3, 1e3f, 100, 5, 5}, {2, 2, 1, 3.14159265f, -1, 5},
                          {1, 1, 2, NAN, 3, 3}};  // a turn that is not a number: drawn, nowhere
    std::vector<float>& stream = rec.streams[uint32_t(e)];
    for (size_t k = 0; k < std::size(cases); ++k) {
        std::vector<float> r(16, 0.0f);
        const Case& c = cases[k];
        // Blue carries the particle's number, so a quad that took its colour from a neighbour
        // would fail. Alpha 0.8 with fade 0.5 is expected as 0.4.
        r[0] = c.x, r[1] = c.y, r[3] = 0.25f, r[4] = 0.5f, r[5] = float(k), r[6] = 0.8f;
        r[7] = c.size, r[8] = c.turn, r[9] = 0.5f, r[10] = c.frame;
        for (int corner = 0; corner < 4; ++corner) stream.insert(stream.end(), r.begin(), r.end());
    }
    // Called for its effect: it makes the engine build its vertex and index arrays, which are then
    // read directly, before the view transform.
    readBack(scene);
    const c2d::Engine& g = c2d::engine();
    ASSERT_EQ(g.vertices.size(), 4 * std::size(cases));
    ASSERT_EQ(g.indices.size(), 6 * std::size(cases));
    const c2d::Mat23& m = c2d::entityWorldMatrix(e);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        const auto b = uint32_t(4 * k);
        EXPECT_EQ(std::vector<uint32_t>(g.indices.begin() + 6 * long(k), g.indices.begin() + 6 * long(k + 1)),
                  (std::vector<uint32_t>{b, b + 1, b + 2, b + 1, b + 3, b + 2}));
        const double h = c.size / 2.0, cs = std::cos(double(c.turn)), sn = std::sin(double(c.turn));
        const double col = c.cell % 3, row = c.cell / 3;
        const double corners[4][4] = {{-h, -h, col, row + 1}, {h, -h, col + 1, row + 1}, {-h, h, col, row}, {h, h, col + 1, row}};
        for (int j = 0; j < 4; ++j) {
            const c2d::V2D& v = g.vertices[b + size_t(j)];
            // The corner is turned about the particle's centre first, and only the result goes
            // through the entity's matrix. With the uneven scale (2, 0.5), swapping the two would
            // shear the squares differently.
            const double lx = c.x + corners[j][0] * cs - corners[j][1] * sn, ly = c.y + corners[j][0] * sn + corners[j][1] * cs;
            const double px = m.a * lx + m.c * ly + m.tx, py = m.b * lx + m.d * ly + m.ty;
            if (std::isnan(c.turn)) {
                EXPECT_TRUE(std::isnan(v.x) && std::isnan(v.y));
            } else {
                // Float error grows with the coordinates, so the tolerance does too: near x =
                // -10000 it is about 0.1, near the origin about 0.00001.
                const double tol = 1e-5 * (1 + std::fabs(lx) + std::fabs(ly));
                EXPECT_NEAR(v.x, px, tol) << "corner " << j;
                EXPECT_NEAR(v.y, py, tol) << "corner " << j;
            }
            EXPECT_FLOAT_EQ(v.u, float(corners[j][2] / 3));
            EXPECT_FLOAT_EQ(v.v, float(corners[j][3] / 2));
            EXPECT_EQ(std::vector<float>({v.r, v.g, v.b, v.a, v.mode, v.param}),
                      (std::vector<float>{0.25f, 0.5f, float(k), 0.4f, 1, 0}));
        }
    }
}

// Ribbon records come in pairs, one for each edge, and two neighbouring pairs make a segment of
// two triangles. The later steps change the stride and mode on the same entity.
TEST_F(Particles, RibbonsAndModes) {
    const int32_t e = particleEntity();
    rec.mode = CPART_MODE_RIBBON;
    // References into a std::map survive later insertions, so this one stays usable across the
    // draws.
    std::vector<float>& s = rec.streams[uint32_t(e)];
    addRibbon(s, 0, 0, -0.5f);
    addRibbon(s, 0, 0, 0.5f);
    addRibbon(s, 10, 1, -0.5f);
    EXPECT_EQ(readBack(scene).triangles, 0);  // 3 records
    addRibbon(s, 10, 1, 0.5f);
    addRibbon(s, 20, 2, -0.5f);  // odd: ignored
    const DrawList d = readBack(scene);
    ASSERT_EQ(d.triangles, 2);
    // First vertex: side -0.5 offsets by -1 along (0, 1): world (0, -1) is view (50, 51).
    EXPECT_FLOAT_EQ(d.floats[0], 50);
    EXPECT_FLOAT_EQ(d.floats[1], 51);
    EXPECT_FLOAT_EQ(d.floats[2], 0);    // u
    EXPECT_FLOAT_EQ(d.floats[3], 0);    // v: first of the pair
    EXPECT_FLOAT_EQ(d.floats[kRecord + 3], 1);

    // 44 bytes hold 11 floats, but a ribbon needs slots up to 15, so the whole stream is refused
    // rather than read past each record.
    rec.stride = 44;  // records too small for what a ribbon reads
    EXPECT_EQ(readBack(scene).triangles, 0);
    rec.stride = 64;
    rec.mode = CPART_MODE_MESH;
    EXPECT_EQ(readBack(scene).triangles, 0);
    rec.mode = CPART_MODE_POINTS;  // one record per particle
    s.clear();
    addQuad(s, 0, 0, 4, 1, 0);
    // addQuad writes four records, and here each one counts as a particle of its own: 4 quads, 8
    // triangles.
    EXPECT_EQ(readBack(scene).triangles, 8);
}

// Hides the parent, not the emitter, so visibility has to be inherited. The core hears of a change
// once, ahead of that tick's update, and updates go on while hidden. The logged 3,4 is the
// parent's position, as the child has no offset.
TEST_F(Particles, VisibilityChangesOnlyAndEmitterMatrix) {
    const int32_t parent = c2dCreateEntity();
    c2dSetPosition(parent, 3, 4);
    const int32_t e = particleEntity();
    c2dSetParent(e, parent, false);
    const std::string id = std::to_string(e);
    rec.calls.clear();
    c2dTickHeadless(0.016);
    c2dSetVisible(parent, false);
    c2dTickHeadless(0.016);
    c2dTickHeadless(0.016);
    c2dSetVisible(parent, true);
    c2dTickHeadless(0.016);
    const std::string update = "update " + id + " 3,4";
    EXPECT_EQ(rec.calls, (std::vector<std::string>{update, "visible " + id + " 0", update, update,
                                                   "visible " + id + " 1", update}));
}

// The real particle module: the 2D engine's systems live in their own registry.
TEST(ParticlesRegistry, ApartFromThe3DLayer) {
    Engine2D engine;
    const int32_t e = c2dCreateEntity();
    // Takes the same id in the 3D registry first; if the registries were shared, the two systems
    // would collide.
    ASSERT_EQ(cpartCreate(CPART_REGISTRY_3D, uint32_t(e), 0), 1);
    c2dSetParticles(e, 0, 1, 1, 0);
    // Each entry is a tag, a value count and the values. Rate 0 leaves the explicit spawn as the
    // sole source, and both lifetime bounds are 1 second.
    const float config[] = {CPART_TAG_RATE, 1, 0, CPART_TAG_LIFETIME, 2, 1, 1};
    c2dParticlesConfig(e, config, 7);
    c2dParticlesSpawn(e, 10);
    c2dTickHeadless(0.016);
    EXPECT_EQ(c2dParticlesAlive(e), 10);
    cpartReset(CPART_REGISTRY_3D);
    c2dTickHeadless(0.016);
    EXPECT_EQ(c2dParticlesAlive(e), 10);
    // 82 ticks of 0.016 s make about 1.31 s in all, past the 1 s lifetime.
    for (int i = 0; i < 80; ++i) c2dTickHeadless(0.016);
    EXPECT_EQ(c2dParticlesAlive(e), 0);

    ASSERT_EQ(cpartCreate(CPART_REGISTRY_3D, uint32_t(e), 0), 1);
    c2dShutdown();  // resets the 2D registry only
    EXPECT_EQ(cpartExists(CPART_REGISTRY_3D, uint32_t(e)), 1);
    EXPECT_EQ(cpartExists(CPART_REGISTRY_2D, uint32_t(e)), 0);
    cpartReset(CPART_REGISTRY_3D);
}

// Mesh mode draws nothing in 2D and says so once per process, across engines, though its system
// writes no vertices (it has no mesh, or no live particle).
TEST(ParticlesRegistry, MeshModeIsReportedOncePerProcess) {
    // An earlier test may already have used up the one report, as RibbonsAndModes draws in mesh
    // mode too. Without this the result would depend on test order.
    c2d::particleReports() = {};  // the process starts here as far as this line is concerned
    LogLines log;
    const std::string line = "[vuvozi-2d] particles: mesh mode has nothing to draw in 2D \u2014 use quads";
    // One pass of the loop below. The line count is cumulative over all steps, so it stays at 1
    // after the first mesh-mode step.
    struct Step {
        const char* what;
        float mode;
        float spawn;
        bool newEngine;
        size_t lines;  // printed so far
    };
    const Step steps[] = {
        {"quads", CPART_MODE_QUADS, 5, false, 0},
        {"mesh mode without a particle", CPART_MODE_MESH, 0, false, 1},
        {"mesh mode without a mesh", CPART_MODE_MESH, 5, false, 1},
        {"mesh mode in a new engine", CPART_MODE_MESH, 5, true, 1},
    };
    auto engine = std::make_unique<Engine2D>();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.newEngine) {
            // Destroys the old engine before the new one is built; assigning the new one directly
            // would have both alive for a moment.
            engine.reset();
            engine = std::make_unique<Engine2D>();
        }
        c2dSetViewport(100, 100);
        const int32_t scene = c2dCreateScene();
        const int32_t e = c2dCreateEntity();
        c2dSetParticles(e, 0, 1, 1, 0);
        const float config[] = {CPART_TAG_RENDER_MODE, 1, s.mode, CPART_TAG_LIFETIME, 2, 1, 1};
        c2dParticlesConfig(e, config, std::size(config));
        c2dParticlesSpawn(e, s.spawn);
        c2dAddEntityToScene(scene, e);
        c2dTickHeadless(0.016);
        if (s.mode == CPART_MODE_QUADS) {
            EXPECT_EQ(c2dParticlesAlive(e), 5);
        }
        // Several draws per step, so a message repeated on every frame would push the count past
        // 1. Five quads are 10 triangles.
        for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(readBack(scene).triangles, s.mode == CPART_MODE_MESH ? 0 : 10);
        EXPECT_EQ(log.count(line), s.lines);
    }
}

// The module writes one record per quad for the 2D engine; what is drawn is what four would give.
TEST(ParticlesRegistry, CompactQuadsDrawLikeFourCornerOnes) {
    // Runs the same scene with or without the compact format and returns the draw list by value,
    // so it outlives the engine.
    const auto draw = [](bool compact) {
        Engine2D engine;
        c2d::ParticleCore core = c2d::moduleParticleCore();
        // With no setter to call, the engine cannot ask for compact records, and the module writes
        // four per quad.
        if (!compact) core.setCompactQuads = nullptr;
        c2d::particleCore() = core;
        c2dSetViewport(200, 200);
        const int32_t scene = c2dCreateScene();
        const int32_t e = c2dCreateEntity();
        c2dSetParticles(e, 0, 2, 2, 0);
        // The fixed seed makes both runs emit the same particles, which is what allows the exact
        // comparison below. At 300 a second for 30 x 0.016 = 0.48 s about 144 are emitted, and
        // none reaches the shortest lifetime of 0.5 s.
        const float config[] = {CPART_TAG_RATE, 1, 300, CPART_TAG_LIFETIME, 2, 0.5f, 1.5f,
                                CPART_TAG_VELOCITY, 6, 1, 1, 1, 0, 5, 30, CPART_TAG_SEED, 1, 7};
        c2dParticlesConfig(e, config, std::size(config));
        c2dSetPosition(e, 10, -5);
        c2dSetRotation(e, 0.3f);
        c2dAddEntityToScene(scene, e);
        for (int i = 0; i < 30; ++i) c2dTickHeadless(0.016);
        DrawList d = readBack(scene);
        // The core slot outlives this engine, so a changed copy left here would carry over into
        // the next run.
        c2d::particleCore() = c2d::moduleParticleCore();
        return d;
    };
    const DrawList compact = draw(true), full = draw(false);
    // Guards against two empty lists comparing equal; about 144 particles give some 288 triangles.
    EXPECT_GT(full.triangles, 100);
    EXPECT_EQ(compact.triangles, full.triangles);
    EXPECT_EQ(compact.floats, full.floats);
    EXPECT_EQ(compact.ints, full.ints);
}

}  // namespace
