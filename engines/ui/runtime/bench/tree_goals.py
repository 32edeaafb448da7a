#!/usr/bin/env python3
"""The UI tree's build goal: 20,000 `_vuvoziTree` row calls (5,000 nodes made, inserted and styled
twice) within 3x of the same calls of a native row that does nothing (medians of six repetitions,
CPU time, measured side by side in one run)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "uiruntime tree")
m = g.medians("uiruntime_tree_bench", ".*", repetitions=6)
tree, bare, core = m["BM_TreeBuild5000"], m["BM_BareRows20000"], m["BM_CoreCalls5000"]
g.ratio("tree build of 5,000 nodes / bare rows", tree, bare, 3.0)
g.info("of which the UI core's own calls", "%.2f ms" % core)
g.info("the rest (script rows, tree records, host queue)", "%.2f ms, %.2fx the bare rows" % (tree - core, (tree - core) / bare))
sys.exit(g.finish())
