#!/usr/bin/env python3
"""The script bridge's speed goals, each a ratio of two benchmarks measured side by side in one run
(medians of six repetitions, CPU time)."""
import json
import os
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"


def medians(binary, pattern):
    out = subprocess.run([os.path.join(build, "bench", binary), "--benchmark_filter=" + pattern,
                          "--benchmark_repetitions=6", "--benchmark_report_aggregates_only=true",
                          "--benchmark_format=json"], check=True, stdout=subprocess.PIPE).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
            result[b["run_name"]] = b["cpu_time"] * scale  # milliseconds
    return result


jsb = medians("runtime_jsb_bench", "Tree|SmallObject|OneProperty")
bridge = medians("runtime_bridge_bench", "TickAllIntervalsDue/10000")
failed = False


def ratio(label, a, b, goal):
    global failed
    r = jsb[a] / jsb[b]
    failed |= r > goal
    print("bridge: %-40s %.2fx (goal <= %.2fx)" % (label, r, goal))


ratio("tree read / JSON.stringify", "BM_ReadTree", "BM_JsonStringifyTree", 1.5)
ratio("tree make / JSON.parse", "BM_MakeTree", "BM_JsonParseTree", 1.5)
ratio("4-field read / stringify, both in a binding", "BM_ReadSmallObjectInBinding",
      "BM_StringifySmallObjectInBinding", 1.5)
ratio("4-field read in a binding / JSON.stringify", "BM_ReadSmallObjectInBinding",
      "BM_JsonStringifySmallObject", 1.5)
ratio("one-property binding / bare locked callback", "BM_BindingReadsOneProperty",
      "BM_BareReadsOneProperty", 1.3)
# What no binding can go below: a bare engine callback that reads one property and converts
# nothing, against the script's own JSON.stringify of the small object (ten times the calls).
print("bridge: %-40s %.2fx (engine floor, not a goal)" % (
    "bare one-property callback / JSON.stringify", jsb["BM_BareReadsOneProperty"] / (10 * jsb["BM_JsonStringifySmallObject"])))
tick = bridge["BM_TickAllIntervalsDue/10000"]
failed |= tick > 1.5
print("bridge: %-40s %.2f ms, %.0f ns per callback (goal <= 1.5 ms)" % ("10,000 due intervals", tick, tick * 100))
print("bridge: %s" % ("all goals met" if not failed else "some goals missed"))
sys.exit(1 if failed else 0)
