// The whole proving ground: every scene in the host's world and in stock Bullet, as one table.
//   proving_ground [--runs N] [--only TEXT] [--host-only] [--solver impulses|soft]
// Exits 1 when a host scene fails otherwise than its known fault says (run by `make bench`).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module.h"
#include "proving.h"

using namespace proving;

namespace {

std::string verdict(const Summary& s) {
    if (!s.failed()) return "ok";
    std::string out;
    for (const auto& [name, line] : s.lines) {
        if (line.failed) out += (out.empty() ? "" : " ") + name + " " + std::to_string(line.failed) + "/" + std::to_string(line.runs);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    std::string only;
    bool hostOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        else if (!std::strcmp(argv[i], "--host-only")) hostOnly = true;
        else if (!std::strcmp(argv[i], "--solver") && i + 1 < argc) {
            const char* kind = argv[++i];
            phys::setSolverKind(!std::strcmp(kind, "soft") ? phys::SolverKind::SoftStep : phys::SolverKind::Impulses);
        }
    }
    std::printf("Proving ground: %d variations a scene (seeds, creation orders, far bodies); host against stock Bullet 3.24\n", runs);
    std::printf("%-52s | %-30s %9s | %-30s %9s | %s\n", "scene", "host", "us/step", "stock Bullet", "us/step", "known");
    std::string details;
    int unexpected = 0;
    for (const Scene& s : scenes()) {
        if (!only.empty() && s.name.find(only) == std::string::npos) continue;
        const Summary h = runScene(s, true, runs);
        std::string b = "n/a (host's own code)", bCost = "";
        Summary bs;
        if (!s.hostOnly && !hostOnly) {
            bs = runScene(s, false, runs);
            b = verdict(bs);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", bs.stepUs);
            bCost = buf;
        }
        const bool asKnown = h.failing() == s.known;
        unexpected += asKnown ? 0 : 1;
        std::printf("%-52s | %-30s %9.1f | %-30s %9s | %s\n", s.name.c_str(), verdict(h).c_str(), h.stepUs, b.c_str(), bCost.c_str(),
                    s.known.empty() ? (asKnown ? "" : "UNEXPECTED") : (asKnown ? ("fault " + s.why.substr(0, s.why.find(':'))).c_str() : "CHANGED"));
        std::fflush(stdout);
        details += s.name + (s.known.empty() ? "" : "  [known fault " + s.why + "]") + "\n  host:\n" + h.text();
        if (!s.hostOnly && !hostOnly) details += "  stock Bullet:\n" + bs.text();
    }
    std::printf("\nFigures (the worst run of each check):\n%s", details.c_str());
    std::printf("proving ground: %s\n", unexpected ? "host results differ from the known faults (UNEXPECTED or CHANGED above)" : "host results as known");
    return unexpected ? 1 : 0;
}
