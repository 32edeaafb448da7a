#!/usr/bin/env python3
"""Peak resident memory of an app that builds a UI tree of N boxes (rows of 1,000 under one
screen) and lays it out for a few frames, against the same app building none, at 300, 20,000 and
50,000 nodes. Informational: prints the kernel's transparent huge page setting with the figures,
so runs with /sys/kernel/mm/transparent_hugepage/enabled at madvise and at never can be compared."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import hosttest  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.abspath(os.path.join(build, "bin", "vorpane-server"))
runs = 5

APP = r"""// sdk: 2.0
var T = _vuvoziTree, keep = [], n = COUNT;
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
var screen = mk('screen'), row = 0;
for (var i = 0; i < n; i++) {
  if (i % 1000 == 0) { row = mk('row'); T.insert(screen, row, i / 1000); }
  var b = mk('box');
  T.insert(row, b, i % 1000);
  T.setStyle(b, 'width', 10);
  T.setStyle(b, 'height', '20px');
}
T.routerOpen(0, screen);
"""


def peak_mib(host, count):
    app = host.write("app/nodes%d.js" % count, APP.replace("COUNT", str(count)))
    env = host.env({"VUVOZI_MAX_FRAMES": "5", "VUVOZI_FIXED_DT": "16", "VUVOZI_WINDOW_SIZE": "1280x720"})
    peaks = []
    for _ in range(runs):
        proc = subprocess.Popen([host.exe, app], env=env, cwd=host.tmp, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        if status != 0:
            sys.exit("the app of %d nodes failed with status %d" % (count, status))
        peaks.append(usage.ru_maxrss / 1024.0)
    return sorted(peaks)[len(peaks) // 2]


try:
    with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
        thp = f.read().split("[")[1].split("]")[0]
except (OSError, IndexError):
    thp = "unknown"
with hosttest.Host(exe) as host:
    base = peak_mib(host, 0)
    rows = [(n, peak_mib(host, n)) for n in (300, 20000, 50000)]
print("ui node memory (transparent huge pages: %s): no nodes %.1f MiB; %s" % (
    thp, base, ", ".join("%d nodes +%.1f MiB" % (n, peak - base) for n, peak in rows)))
