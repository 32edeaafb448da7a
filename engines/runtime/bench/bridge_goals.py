#!/usr/bin/env python3
"""The script bridge's speed goals, each a ratio of two benchmarks measured side by side in one run
(medians of six repetitions, CPU time)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "bridge")
jsb = g.medians("runtime_jsb_bench", "Tree|SmallObject|OneProperty", repetitions=6)
bridge = g.medians("runtime_bridge_bench", "TickAllIntervalsDue/10000", repetitions=6)

g.ratio("tree read / JSON.stringify", jsb["BM_ReadTree"], jsb["BM_JsonStringifyTree"], 1.5)
g.ratio("tree make / JSON.parse", jsb["BM_MakeTree"], jsb["BM_JsonParseTree"], 1.5)
g.ratio("4-field read / stringify, both in a binding", jsb["BM_ReadSmallObjectInBinding"],
        jsb["BM_StringifySmallObjectInBinding"], 1.5)
g.ratio("4-field read in a binding / JSON.stringify", jsb["BM_ReadSmallObjectInBinding"],
        jsb["BM_JsonStringifySmallObject"], 1.5)
g.ratio("one-property binding / bare locked callback", jsb["BM_BindingReadsOneProperty"],
        jsb["BM_BareReadsOneProperty"], 1.3)
# What no binding can go below: a bare engine callback that reads one property and converts
# nothing, against the script's own JSON.stringify of the small object (ten times the calls).
g.info("bare one-property callback / JSON.stringify", "%.2fx (engine floor, not a goal)" % (
    jsb["BM_BareReadsOneProperty"] / (10 * jsb["BM_JsonStringifySmallObject"])))
tick = bridge["BM_TickAllIntervalsDue/10000"]
g.under("10,000 due intervals (%.0f ns per callback)" % (tick * 100), tick, 1.5, "ms")
sys.exit(g.finish())
