#!/usr/bin/env python3
"""Host overhead per empty frame: an unthrottled run of 100,000 frames with a one-line initial.js."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import hosttest  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.join(build, "bin", "vorpane-server")
frames = 100000
with hosttest.Host(exe, initial_js="console.log('x');") as host:
    # Subtract start-up and shutdown, measured with a one-frame run.
    t0 = time.perf_counter()
    host.run(env={"VUVOZI_MAX_FRAMES": "1"})
    base = time.perf_counter() - t0
    t0 = time.perf_counter()
    status, out = host.run(env={"VUVOZI_MAX_FRAMES": str(frames)}, timeout=600)
    total = time.perf_counter() - t0
print("frame_loop: %d frames in %.3f s (start-up and shutdown %.3f s): %.3f us per empty frame"
      " (goal <= 5 us)" % (frames, total, base, max(total - base, 0.0) / frames * 1e6))
sys.exit(0 if status == 0 else 1)
