#!/usr/bin/env python3
"""examples/showcase, written from the generated reference alone, type-checks against the
generated declarations with `tsc --strict` and runs: a 2D crate falls onto its floor, a styled UI
column lays out its two texts in order, a canvas surface records a path and a tween reaches its
targets (a UI node, a 2D entity and a script value, all named by number)."""
import os
import sys

import hosttest

exe = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
example = os.path.normpath(os.path.join(here, "..", "..", "..", "examples", "showcase", "app.ts"))
text = hosttest.compile_ts(exe, example)
with hosttest.Host(exe) as host:
    app = host.write("showcase/app.js", text)
    status, out = host.run([app], env={"VUVOZI_MAX_FRAMES": "100"})
hosttest.expect_run(status, out, "the example ended with status %d", [
    "[INFO] showcase: 2D: the crate fell from 300 to y 27 (x 0) and rests on the floor",
    "[INFO] showcase: UI: Hello at y 16 height 40, World at y 64 height 24",
    "[INFO] showcase: canvas: surface made, its draw list fills a path",
    "[INFO] showcase: tween: finished true, marker turned to 90 degrees, script value 100",
])
if "[ERROR]" in out or "[WARN]" in out:
    hosttest.fail("the example logged a warning or an error")
print("1 passed, 0 failed")
