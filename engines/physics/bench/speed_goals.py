#!/usr/bin/env python3
"""The step against stock Bullet configured the same way (falling boxes, and heaps of boxes, balls and
prisms dropped in a bin), boxes against balls on a fine mesh, and a large world's teardown."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "physics")
# Each round runs the host and raw Bullet in turns, each in its own process, and takes their ratio:
# the machine's load moves between rounds, much less within one.
# Stock Bullet: its own solver and sleeping, 10 iterations in a random order (the proving ground's
# reference world); the host's rules must cost at most a tenth more a step.
for n in (1000, 10000):
    r, host, stock = g.paired("physics_bench", "BM_StepCphys/%d/iterations:3" % n,
                              "BM_StepStockBullet/%d/iterations:3" % n, rounds=3)
    g.line_ratio("%d falling boxes / stock Bullet" % n, r, host, stock, 1.10)
for kind, what in ((0, "boxes"), (1, "balls"), (2, "12-corner prisms")):
    for n in (1000, 5000):
        name = "kind:%d/bodies:%d/iterations:1" % (kind, n)
        r, host, stock = g.paired("bin_bench", "BM_BinHost/" + name, "BM_BinBullet/" + name, rounds=1)
        g.line_ratio("%d %s in a bin / stock Bullet" % (n, what), r, host, stock, 1.10)
# The same heaps of 1,000 over their first 2.5 s, while stock Bullet still steps every body: the
# end-to-end lines above also weigh when each side lets the heap sleep (stock Bullet at 3.5 s, under
# 0.8 m/s for 2 s, while its heap still creeps).
for kind, what in ((0, "boxes"), (1, "balls"), (2, "12-corner prisms")):
    name = "kind:%d/bodies:1000/iterations:1" % kind
    r, host, stock = g.paired("bin_bench", "BM_BinHostAwake/" + name, "BM_BinBulletAwake/" + name, rounds=3)
    g.line_ratio("1000 %s in a bin, first 2.5 s / stock Bullet" % what, r, host, stock, 1.10)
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
