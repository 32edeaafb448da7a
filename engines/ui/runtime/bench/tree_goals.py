#!/usr/bin/env python3
"""The UI tree's build goals, each measured in this run beside its anchor:
- 5,000 nodes made, inserted and styled twice from a script and laid out at 1280x720, per node no
  slower than yoga-layout 3.2.1's JS API doing the same under node (rounds alternated, median of
  their ratios; needs node and npm, else the anchor is reported missing);
- the first build of a fresh process within 1.5x of the builds after it (medians over processes);
- 10,000, 50,000 and 100,000 nodes the same cost per node within 25%.
The 20,000 row calls against a native row that does nothing are printed as information."""
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/host"))
import benchgoals  # noqa: E402

YOGA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../layout/yoga")

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "uiruntime tree")
m = g.medians("uiruntime_tree_bench", "^BM_(TreeBuild5000|BareRows20000|CoreCalls5000)$", repetitions=6)
tree, bare, core = m["BM_TreeBuild5000"], m["BM_BareRows20000"], m["BM_CoreCalls5000"]
g.info("tree build of 5,000 nodes / bare rows", "%.2fx (%.2f ms / %.2f ms)" % (tree / bare, tree, bare))
g.info("of which the UI core's own calls", "%.2f ms" % core)
g.info("the rest (script rows, tree records, host queue)", "%.2f ms, %.2fx the bare rows" % (tree - core, (tree - core) / bare))


yoga_builds = []  # (first build of the process, median of the builds after it), in ms


def yoga_us_per_node():
    """The anchor's CPU time per node in microseconds (None when it cannot run)."""
    out = subprocess.run(["node", os.path.join(YOGA, "build_anchor.mjs"), "5000", "7"], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    words = out.stdout.split()
    yoga_builds.append((float(words[words.index("first") + 1]), float(words[words.index("cpu") + 1])))
    return float(out.stdout.split("(")[1].split()[0])


anchor = shutil.which("node") and shutil.which("npm") and subprocess.run(
    ["npm", "ci", "--no-audit", "--no-fund", "--silent"], cwd=YOGA, capture_output=True).returncode == 0
if not anchor:
    g.info("build of 5,000 nodes / yoga JS", "anchor missing: node, npm or npm ci failed")
else:
    ratios, ours, theirs = [], [], []
    for r in range(5):
        t = {}
        for side in (["host", "yoga"] if r % 2 == 0 else ["yoga", "host"]):
            if side == "host":
                t[side] = g.times("uiruntime_tree_bench", "^BM_TreeBuild5000$")["BM_TreeBuild5000"] * 1e3 / 5000
            else:
                t[side] = yoga_us_per_node()
        if t["yoga"] is None:
            break
        ratios.append(t["host"] / t["yoga"])
        ours.append(t["host"])
        theirs.append(t["yoga"])
    if not ratios:
        g.info("build of 5,000 nodes / yoga JS", "anchor missing: node build_anchor.mjs failed")
    else:
        g.line_ratio("build of 5,000 nodes / yoga JS, per node", statistics.median(ratios), statistics.median(ours),
                     statistics.median(theirs), 1.0, unit="us")

firsts, repeats = [], []
for _ in range(5):
    (rec,) = g._run("uiruntime_tree_bench", "^BM_FirstBuild5000", [])
    firsts.append(rec["first_ms"])
    repeats.append(rec["repeat_ms"])
g.ratio("first build in a process / repeat build", statistics.median(firsts), statistics.median(repeats), 1.5)
if yoga_builds:
    yf, yr = statistics.median(b[0] for b in yoga_builds), statistics.median(b[1] for b in yoga_builds)
    g.info("yoga JS: first build in a process / repeat build", "%.2fx (%.1f ms / %.1f ms)" % (yf / yr, yf, yr))

sizes = {}
for name, ms in g.medians("uiruntime_tree_bench", "^BM_TreeBuild/", repetitions=3).items():
    n = int(name.split("/")[1])
    sizes[n] = ms * 1e3 / n
for n in sorted(sizes):
    g.info("build of %d nodes" % n, "%.2f us/node" % sizes[n])
g.ratio("per node, dearest / cheapest of 10k-100k", max(sizes.values()), min(sizes.values()), 1.25, unit="us")
sys.exit(g.finish())
