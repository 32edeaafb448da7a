// The whole proving ground: every scene in the host's world and in stock Bullet, as one table.
//   proving_ground [--runs N (60)] [--jobs N (the cores)] [--only TEXT]... [--host-only] [--solver soft (the default)|impulses]
// Exits 1 when a host scene fails otherwise than its known fault says (run by `make bench`).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "module.h"
#include "proving.h"

using namespace proving;

namespace {

// Lists the checks that failed as name failed/runs, parted by spaces: a check failing 3 of its 60
// runs reads "speed 3/60". Checks without a failure are left out.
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
    // sysconf returns -1 when it can't tell the number of cores; the floor of 1 still leaves one
    // job.
    int runs = 60, jobs = std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
    std::vector<std::string> only;  // any of them
    bool hostOnly = false;
    for (int i = 1; i < argc; ++i) {
        // atoi gives 0 for text that is no number, so such a value, like 0 or 1, ends up as 2
        // runs.
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--jobs") && i + 1 < argc) jobs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--host-only")) hostOnly = true;
        else if (!std::strcmp(argv[i], "--solver") && i + 1 < argc) {
            const char* kind = argv[++i];
            phys::setSolverKind(!std::strcmp(kind, "soft") ? phys::SolverKind::SoftStep : phys::SolverKind::Impulses);
        }
    }
    std::printf("Proving ground: %d variations a scene (seeds, creation orders, far bodies); host against stock Bullet 3.24\n", runs);
    std::printf("%-52s | %-34s %9s | %-34s %9s | %s\n", "scene", "host", "us/step", "stock Bullet", "us/step", "known");
    std::string details;
    int unexpected = 0;
    for (const Scene& s : scenes()) {
        // A case-sensitive substring match on the scene's name; a scene passed over adds no row
        // and has no say in the exit status.
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& o) { return s.name.find(o) != std::string::npos; })) continue;
        const Summary h = runScene(s, true, runs, jobs);
        std::string b = "n/a (host's own code)", bCost = "";
        Summary bs;
        if (!s.hostOnly && !hostOnly) {
            bs = runScene(s, false, runs, jobs);
            b = verdict(bs);
            // The cost is kept as text so that its column can stay blank where stock Bullet did
            // not run.
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", bs.stepUs);
            bCost = buf;
        }
        // Only the host's summary is judged, so stock Bullet's failures show in the table but
        // never change the exit status.
        const std::string unlike = unlikeKnown(s, h);
        unexpected += unlike.empty() ? 0 : 1;
        // The strings built inside this call live until printf returns, which keeps their c_str()
        // pointers valid. Widths pad but don't cut, so a long verdict pushes its row's later
        // columns right.
        std::printf("%-52s | %-34s %9.1f | %-34s %9s | %s\n", s.name.c_str(), verdict(h).c_str(), h.stepUs, b.c_str(), bCost.c_str(),
                    unlike.empty() ? (s.known.empty() ? "" : ("fault " + knownText(s)).c_str()) : ("UNLIKE KNOWN: " + unlike).c_str());
        // Output to a pipe or file is buffered in blocks; flushing shows each row as its scene
        // ends.
        std::fflush(stdout);
        // Figures are gathered here and printed after the loop, so they don't break up the table.
        details += s.name + (s.known.empty() ? "" : "  [known fault " + knownText(s) + ": " + s.why + "]") + "\n  host:\n" + h.text();
        // Must stay the same condition as the stock run's above, as bs is filled only there.
        if (!s.hostOnly && !hostOnly) details += "  stock Bullet:\n" + bs.text();
    }
    std::printf("\nFigures (the worst run of each check):\n%s", details.c_str());
    std::printf("proving ground: %s\n", unexpected ? "host results differ from the known faults (UNLIKE KNOWN above)" : "host results as known");
    return unexpected ? 1 : 0;
}
