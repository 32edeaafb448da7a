#!/usr/bin/env python3
"""The step against raw Bullet configured the same way, and a large world's teardown."""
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
m = g.medians("physics_bench", "Teardown", repetitions=5)
g.below("10,000-body world torn down", m["BM_TeardownCphys/iterations:3"], 20)
sys.exit(g.finish())
