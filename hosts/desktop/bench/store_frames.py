#!/usr/bin/env python3
"""A large store against the frame loop: a paced (60 Hz) app keeps one 64 MiB value in its store
and sets a counter every frame for 10 s, then is stopped with SIGTERM. Goals: at least 450 frames
in the 10 s (the frames never wait for a write), and the store on disk after the exit holds the
last counter the app set and the whole 64 MiB value (the shutdown writes the last frame's
change)."""
import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import hosttest  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.abspath(os.path.join(build, "bin", "vorpane-server"))
SECONDS = 10
GOAL_FRAMES = 450
BIG = 64 << 20

APP = r"""// sdk: 2.0
_vuvoziStorage.set('big', 'x'.repeat(%d));
var n = 0;
console.log('READY');
setLoop(function () {
  n++;
  _vuvoziStorage.set('n', String(n));
  if (n %% 60 === 0) console.log('frame ' + n);
});
""" % BIG

with hosttest.Host(exe) as host:
    app = host.write("app/app.js", APP)
    proc = host.start([app], env={"VUVOZI_STORAGE_SCOPE": "bench"})
    out = hosttest.wait_for_line(proc, "[DEBUG] READY", timeout=60)
    time.sleep(SECONDS)
    proc.send_signal(signal.SIGTERM)
    out += proc.communicate(timeout=60)[0]
    text = out.decode("utf-8", "replace")
    shown = [int(m) for m in re.findall(r"\[DEBUG\] frame (\d+)", text)]
    store = os.path.join(host.home, ".local/share/vorpane-desktop/storage/bench/default.json")
    with open(store) as f:
        saved = json.load(f)
    last = shown[-1] if shown else 0
    frames = int(saved.get("n", 0))  # the last counter set: the app's frames
    whole = len(saved.get("big", "")) == BIG
    print("frames in %d s: %d (goal >= %d); the last one printed %d; 64 MiB value whole: %s"
          % (SECONDS, frames, GOAL_FRAMES, last, whole))
    ok = proc.returncode == 0 and frames >= max(GOAL_FRAMES, last) and whole
    sys.exit(0 if ok else 1)
