// The bits of the host's bodies over a few hundred steps of proving-ground scenes: a hash of every
// body's position, rotation, velocities and sleep after every step, one line a scene and variation.
// Two builds that print the same lines moved every body alike to the bit (a change meant to save
// work only must leave them so).
//   tools/state_bits [--steps N (300)] [--runs N (2)] [--solver soft|impulses] [--only TEXT]...
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module.h"
#include "proving.h"

namespace {

using namespace proving;

// The scenes that reach the most of the solver: heaps of plain and hull bodies, deep columns,
// meshes, kinematic carriers, joints (ragdolls) and wheels.
const char* const kScenes[] = {
    "heap of 1,000 boxes turned about the vertical",
    "heap of 1,000 boxes turned every way",
    "heap of 1,000 12-corner prisms turned every way",
    "100 columns of ten 12-corner prisms",
    "300 boxes, balls, capsules and cylinders in a bin",
    "rubble of 60 boxes and hulls",
    "pile of 20 ragdolls in a bin",
    "ragdoll dropped on stairs",
    "cube hull sliding down a 35 deg two-triangle mesh ramp",
    "crate on a lift moved by velocity",
    "car dropped flat from 3 m",
    "1,200 kg box dropped 12 cm onto two 10 kg crates",
};

uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t run(const Scene& scene, const Variation& v, int steps) {
    std::unique_ptr<Sim> sim = hostSim(v.seed, 8192);
    Build b(*sim, v, true);
    scene.build(b);
    b.realise();
    uint64_t hash = 1469598103934665603ull;
    for (int step = 0; step < steps; ++step) {
        if (scene.act) scene.act(b, step);
        sim->step();
        for (size_t i = 0; i < b.count(); ++i) {
            if (!b.exists(int(i))) continue;
            const BodyState s = b.state(int(i));
            hash = fnv(hash, s.position.m_floats, sizeof(float) * 3);
            hash = fnv(hash, &s.rotation, sizeof(float) * 4);
            hash = fnv(hash, s.velocity.m_floats, sizeof(float) * 3);
            hash = fnv(hash, s.spin.m_floats, sizeof(float) * 3);
            hash = fnv(hash, &s.asleep, 1);
        }
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    int steps = 300, runs = 2;
    std::vector<std::string> only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--steps")) steps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only")) only.push_back(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--solver"))
            phys::setSolverKind(!std::strcmp(argv[i + 1], "soft") ? phys::SolverKind::SoftStep : phys::SolverKind::Impulses);
    }
    const std::vector<Variation> vars = variations(runs);
    for (const char* name : kScenes) {
        bool wanted = only.empty();
        for (const std::string& o : only) wanted = wanted || std::string(name).find(o) != std::string::npos;
        if (!wanted) continue;
        const Scene* scene = nullptr;
        for (const Scene& s : scenes()) scene = !scene && s.name.rfind(name, 0) == 0 ? &s : scene;
        if (!scene) {
            std::printf("%-52s missing\n", name);
            continue;
        }
        for (int r = 0; r < runs; ++r) {
            std::printf("%-52s %d %016llx\n", name, r, (unsigned long long)run(*scene, vars[size_t(r)], steps));
            std::fflush(stdout);
        }
    }
    return 0;
}
