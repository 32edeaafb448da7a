#!/usr/bin/env python3
"""Virtual lists and the UI dump: vlistSetKeys of 1,000,000 keys from a script within 2x of a bare
native row converting the same strings; a scroll position reported over 1,000,000 rows under 5 us
(the runtime's handlers and a script recycling its rows included); the dump of 10,000 displayed
nodes under 20 ms."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "uiruntime lists")
m = g.medians("uiruntime_lists_bench", ".*", repetitions=3)
g.ratio("vlistSetKeys 1,000,000 / bare row", m["BM_SetKeysMillion"], m["BM_BareKeysMillion"], 2.0)
g.below("10,000 scroll positions (goal: 5 us each)", m["BM_Scroll10000/0"], 50)
g.info("of which the list model alone", "%.2f ms" % m["BM_Scroll10000/1"])
g.below("debugDump of 10,000 nodes", m["BM_Dump10000/0"], 20)
g.info("of which the core's paint records alone", "%.2f ms" % m["BM_Dump10000/1"])
sys.exit(g.finish())
