// The proving ground's heaps of 1,000 side by side, as one table: the host against stock Bullet as
// shipped (10 iterations in order, islands batched, its own sleep) end to end over each heap's first
// 10 s, and a step of the heap's first 2.5 s, every body awake, against stock Bullet with its two
// friction directions kept awake, over four drops (how one drop lands moves its step's cost by a
// fifth either way). The goal: within 1.10 of stock on both. Without --solver, the host's lines come
// under each of its contact solvers.
//   heap_cost [--only TEXT] [--side host|shipped|host-awake|stock-awake] [--drop N (one awake drop alone)]
//             [--solver soft (a side's default)|impulses]
// This prints wall time, which a shared machine's load moves; scripts/heap-cost counts the
// instructions of each side's steps under callgrind (--side runs one side alone for it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module.h"
#include "proving.h"

namespace {

using namespace proving;

constexpr int kEndToEndSteps = 600;  // 10 s
constexpr int kAwakeSteps = 150;     // 2.5 s: before either side lets a body sleep
constexpr int kAwakeDrops = 4;       // the awake sides' drops: variations of seeds 0-3

enum class Side { Host, Shipped, HostAwake, StockAwake };
constexpr const char* kSideNames[] = {"host", "shipped", "host-awake", "stock-awake"};

// The steps measured: callgrind counts the instructions inside this function alone.
__attribute__((noinline)) void measuredSteps(Sim& sim, int steps) {
    for (int i = 0; i < steps; ++i) sim.step();
}

/// Milliseconds of the side's steps on the scene's variation of `seed`.
double run(const Scene& scene, Side side, unsigned seed = 0) {
    Stock awake = Stock::shipped();
    awake.twoFrictionDirections = awake.keepAwake = true;
    std::unique_ptr<Sim> sim = side == Side::Host || side == Side::HostAwake ? hostSim(seed, 8192)
                               : side == Side::Shipped                       ? bulletSim(seed, Stock::shipped())
                                                                             : bulletSim(seed, awake);
    Variation v;
    v.seed = seed;
    Build b(*sim, v, side == Side::Host || side == Side::HostAwake);
    scene.build(b);
    b.realise();
    const int steps = side == Side::Host || side == Side::Shipped ? kEndToEndSteps : kAwakeSteps;
    const auto t0 = std::chrono::steady_clock::now();
    measuredSteps(*sim, steps);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

/// Milliseconds a step of the awake side over its drops (or over drop `only` alone).
double awakeStep(const Scene& scene, Side side, int only) {
    const int first = only < 0 ? 0 : only, drops = only < 0 ? kAwakeDrops : 1;
    double ms = 0;
    for (int d = first; d < first + drops; ++d) ms += run(scene, side, unsigned(d));
    return ms / (kAwakeSteps * drops);
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    int side = -1, drop = -1;
    std::vector<phys::SolverKind> solvers = {phys::SolverKind::Impulses, phys::SolverKind::SoftStep};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        else if (!std::strcmp(argv[i], "--drop") && i + 1 < argc) drop = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--solver") && i + 1 < argc) {
            solvers = {!std::strcmp(argv[++i], "soft") ? phys::SolverKind::SoftStep : phys::SolverKind::Impulses};
            phys::setSolverKind(solvers[0]);
        }
        else if (!std::strcmp(argv[i], "--side") && i + 1 < argc) {
            ++i;
            for (int k = 0; k < 4; ++k) side = std::strcmp(argv[i], kSideNames[k]) ? side : k;
            if (side < 0) {
                std::fprintf(stderr, "heap_cost: --side %s is none of host, shipped, host-awake, stock-awake\n", argv[i]);
                return 2;
            }
        }
    }
    std::vector<const Scene*> heaps;
    for (const Scene& s : scenes()) {
        if (s.name.rfind("heap of 1,000", 0) == 0 && s.name.find(only) != std::string::npos) heaps.push_back(&s);
    }
    if (side >= 0) {
        for (const Scene* s : heaps) {
            const bool awake = Side(side) == Side::HostAwake || Side(side) == Side::StockAwake;
            std::printf("%s, %s: %.2f ms%s\n", s->name.c_str(), kSideNames[side], awake ? awakeStep(*s, Side(side), drop) : run(*s, Side(side)),
                        awake ? " a step" : "");
        }
        return 0;
    }
    std::printf("Heaps of 1,000, wall time (instruction counts: scripts/heap-cost); goal: host within 1.10 of stock on both\n");
    std::printf("%-48s %-9s | %12s %12s %6s | %14s %14s %6s\n", "heap", "solver", "host 10 s", "shipped", "ratio", "host awake/step",
                "2-dir awake", "ratio");
    for (const Scene* s : heaps) {
        const double shipped = run(*s, Side::Shipped), stockAwake = awakeStep(*s, Side::StockAwake, drop);
        for (const phys::SolverKind kind : solvers) {
            phys::setSolverKind(kind);
            const double host = run(*s, Side::Host), hostAwake = awakeStep(*s, Side::HostAwake, drop);
            std::printf("%-48s %-9s | %9.0f ms %9.0f ms %6.2f | %11.2f ms %11.2f ms %6.2f\n", s->name.c_str(),
                        kind == phys::SolverKind::SoftStep ? "soft-step" : "impulses", host, shipped, host / shipped, hostAwake, stockAwake,
                        hostAwake / stockAwake);
            std::fflush(stdout);
        }
    }
    return 0;
}
