#!/usr/bin/env python3
"""The step against raw Bullet configured the same way, boxes against balls on a fine mesh, and a
large world's teardown."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "physics")
# Each round runs the host and raw Bullet in turns, each in its own process, and takes their ratio:
# the machine's load moves between rounds, much less within one.
for n in (1000, 10000):
    r, host, raw = g.paired("physics_bench", "BM_StepCphys/%d/iterations:3" % n,
                            "BM_StepRawBullet/%d/iterations:3" % n, rounds=5)
    g.line_ratio("%d boxes / raw Bullet" % n, r, host, raw, 1.05)
# Boxes on a fine mesh stand on the corners of their faces over each triangle: they settle and
# sleep as balls do, at no more than five times their cost.
r, boxes, balls = g.paired("physics_bench", "BM_DropOnFineMesh/boxes:1/iterations:1",
                           "BM_DropOnFineMesh/boxes:0/iterations:1", rounds=3)
g.line_ratio("4,900 boxes / 4,900 balls dropped on a fine mesh", r, boxes / 300, balls / 300, 5, "ms a frame")
for name, what in (("boxes:1", "boxes"), ("boxes:0", "balls")):
    asleep = g.records("physics_bench", "^BM_DropOnFineMesh/%s/iterations:1$" % name)[0]["asleep_s"]
    g.under("4,900 %s on a fine mesh all asleep" % what, asleep, 5, "s")
m = g.medians("physics_bench", "Teardown", repetitions=5)
g.below("10,000-body world torn down", m["BM_TeardownCphys/iterations:3"], 20)
sys.exit(g.finish())
