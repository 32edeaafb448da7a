#!/usr/bin/env python3
"""examples/clock type-checks with `tsc --strict` (setLoop's callback takes the frame's seconds)
and drives its 2D frames on the application clock: at two fixed steps, half a second of
application time takes as many frames as the steps divide it into, and the falling ball drops
what gravity gives in that time (1/2 g t², g = 980 units/s²), however fast the frames run."""
import os
import re
import sys

import hosttest

exe = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
example = os.path.normpath(os.path.join(here, "..", "..", "..", "examples", "clock", "app.ts"))
text = hosttest.compile_ts(exe, example)
LINE = r"\[INFO\] clock: after ([0-9.]+) s of application time in (\d+) frames the ball fell ([0-9.]+) units"
falls = []
with hosttest.Host(exe) as host:
    app = host.write("clock/app.js", text)
    for step_ms in (10, 20):
        status, out = host.run([app], env={"VUVOZI_FIXED_DT": str(step_ms), "VUVOZI_MAX_FRAMES": "80"})
        hosttest.expect_run(status, out, "the example ended with status %d", [("re", LINE)])
        elapsed, frames, fell = re.search(LINE, out).groups()
        elapsed, frames, fell = float(elapsed), int(frames), float(fell)
        # The first frame's step is 0, each later one the fixed step.
        if abs(elapsed - 0.5) > 1e-3 or frames != 1 + 500 // step_ms:
            hosttest.fail("at %d ms a step: %.3f s in %d frames" % (step_ms, elapsed, frames))
        closed = 0.5 * 980 * elapsed ** 2
        if abs(fell - closed) > 0.1 * closed:
            hosttest.fail("at %d ms a step the ball fell %.1f units, gravity gives %.1f" % (step_ms, fell, closed))
        falls.append(fell)
        if "[ERROR]" in out or "[WARN]" in out:
            hosttest.fail("the example logged a warning or an error")
if abs(falls[0] - falls[1]) > 0.05 * falls[0]:
    hosttest.fail("the fall depends on the step: %s" % falls)
print("1 passed, 0 failed")
