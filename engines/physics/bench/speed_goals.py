#!/usr/bin/env python3
"""The step against raw Bullet configured the same way, and a large world's teardown."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "physics")
m = g.medians("physics_bench", "Step|Teardown", repetitions=3, interleave=True)
for n in (1000, 10000):
    g.ratio("%d boxes / raw Bullet" % n, m["BM_StepCphys/%d/iterations:3" % n],
            m["BM_StepRawBullet/%d/iterations:3" % n], 1.05)
g.below("10,000-body world torn down", m["BM_TeardownCphys/iterations:3"], 20)
sys.exit(g.finish())
