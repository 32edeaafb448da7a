#!/usr/bin/env python3
"""Seconds from SIGTERM to the end of a host that is busy with hostile images: a 261 kB PNG that
declares 16384 x 16384 (1 GiB decoded), loaded 16 times, decodes while the signal comes. Goal: the
host ends, in order and with status 0, within 3 s (the shutdown leaves running decodes behind)."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import hosttest  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.abspath(os.path.join(build, "bin", "vorpane-server"))
runs = 3

APP = r"""
const v = _vuvozi;
v.createEngine();
for (let i = 0; i < 16; i++) v.createTexture(_vuvoziFetch.local('bomb.png'), () => {}, () => {});
setTimeout(() => console.log('decoding'), 500);
"""

with hosttest.Host(exe, initial_js=APP) as host:
    host.write("bin/runtime/bomb.png", hosttest.bomb_png(16384), "wb")
    took = []
    for _ in range(runs):
        proc = host.start()
        hosttest.wait_for_line(proc, "[DEBUG] decoding", timeout=60)
        began = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        out = proc.communicate(timeout=120)[0].decode("utf-8", "replace")
        took.append(time.monotonic() - began)
        if proc.returncode != 0 or "[server] shutdown" not in out:
            sys.exit("hostile_shutdown: status %d\n%s" % (proc.returncode, out))
print("hostile_shutdown: SIGTERM while 16 loads of a 16384 x 16384 PNG decode: ended in %.2f s (worst of %d;"
      " goal <= 3 s)" % (max(took), runs))
