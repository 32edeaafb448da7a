#!/usr/bin/env python3
"""Path queries against raw Detour making the same calls."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "nav")
m = g.medians("nav_bench", "FindPath")
g.ratio("findPath / raw Detour", m["BM_FindPath"], m["BM_FindPathRawDetour"], 1.05)
sys.exit(g.finish())
