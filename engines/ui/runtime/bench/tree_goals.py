#!/usr/bin/env python3
"""The UI tree's build goal: 20,000 `_vuvoziTree` row calls (5,000 nodes made, inserted and styled
twice) within 3x of the same calls of a native row that does nothing (medians of six repetitions,
CPU time, measured side by side in one run)."""
import json
import os
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
binary = os.path.join(build, "bench", "uiruntime_tree_bench")
if not os.path.exists(binary):
    print("uiruntime_tree_bench not built")
    sys.exit(1)
out = subprocess.run([binary, "--benchmark_repetitions=6", "--benchmark_report_aggregates_only=true",
                      "--benchmark_format=json"], check=True, stdout=subprocess.PIPE).stdout
ms = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
        ms[b["run_name"]] = b["cpu_time"] * scale
tree, bare, core = ms["BM_TreeBuild5000"], ms["BM_BareRows20000"], ms["BM_CoreCalls5000"]
ratio = tree / bare
print("tree build of 5,000 nodes: %.2f ms; bare rows: %.2f ms; ratio %.2f (goal: within 3x) %s"
      % (tree, bare, ratio, "met" if ratio <= 3 else "NOT met"))
print("of which the UI core's own calls for the same nodes, values and layout: %.2f ms; the rest "
      "(script rows, tree records, host queue): %.2f ms, %.2f x the bare rows"
      % (core, tree - core, (tree - core) / bare))
sys.exit(0 if ratio <= 3 else 1)
