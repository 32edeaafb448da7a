#!/usr/bin/env python3
"""The tween engine's frame: zerevoTick over 10,000 playing single-track tweens whose host write
only counts (goal: under 100 ns per tween), the same tweens writing 10,000 tree nodes' opacity
(reported beside it), and one class flip with a timing started while they run (goal: under 50 us)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "tween")
counting = g.medians("uitween_bench", "TickPlaying/10000")["BM_TickPlaying/10000"] * 1e6 / 10000
g.under("zerevoTick per tween, counting host", counting, 100, "ns")
u = g.medians("uiruntime_tween_bench", "TickTreeOpacity|ClassFlip")
tree = u["BM_TickTreeOpacity/10000"] * 1e6 / 10000
g.info("zerevoTick per tween, tree nodes' opacity", "%.0f ns (%.2fx the counting host)" % (tree, tree / counting))
g.under("one class flip while 10,000 tweens run", u["BM_ClassFlipWhileRunning"] * 1e3, 50, "us")
sys.exit(g.finish())
