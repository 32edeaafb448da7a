#!/usr/bin/env python3
"""Navigation and widgets: widgetsReconcile over 1,000 mounted widgets in 50 hosts when nothing
changed (goal: under 100 ns per widget), and a push and its pop between two screens of 2,000
nodes with a two-track 64 ms cross-fade, run frame by frame to the end (goal: under 1 ms a pair)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "navigation")
m = g.medians("uiruntime_navigation_bench", "ReconcileUnchanged|PushPopPair")
g.under("widgetsReconcile per widget, nothing changed", m["BM_ReconcileUnchanged"] * 1e6 / 1000, 100, "ns")
g.under("push and pop of 2,000-node screens, cross-fade", m["BM_PushPopPair"], 1, "ms")
sys.exit(g.finish())
