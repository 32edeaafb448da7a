#!/usr/bin/env python3
"""Start-up to the first frame of an empty app and exit, against a bare program that creates a
JavaScriptCore context, evaluates an empty script and exits. Goals: the host within 1.25x of the
bare program (medians), and a peak resident size of at most 30 MiB."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import hosttest  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.abspath(os.path.join(build, "bin", "vorpane-server"))
bare = os.path.abspath(os.path.join(build, "bench-tools", "startup_bare"))
runs = 90


def once(cmd, env, cwd):
    began = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - began
    if status != 0:
        sys.exit("%s failed with status %d" % (cmd[0], status))
    return elapsed * 1000.0, usage.ru_maxrss / 1024.0


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


with hosttest.Host(exe) as host:
    app = host.write("app/empty.js", "// sdk: 2.0\n")
    env = host.env({"VUVOZI_MAX_FRAMES": "1"})
    # One run of each in turn, so that a change in the machine's load hits both sides alike.
    host_ms, bare_ms, host_peak, bare_peak = [], [], 0.0, 0.0
    for _ in range(runs):
        ms, peak = once([bare], env, host.tmp)
        bare_ms.append(ms)
        bare_peak = max(bare_peak, peak)
        ms, peak = once([host.exe, app], env, host.tmp)
        host_ms.append(ms)
        host_peak = max(host_peak, peak)
host_med, bare_med = median(host_ms), median(bare_ms)
print("startup: empty app %.1f ms, bare context %.1f ms: %.2fx (goal <= 1.25x); peak %.1f MiB (bare %.1f MiB,"
      " goal <= 30 MiB)" % (host_med, bare_med, host_med / bare_med, host_peak, bare_peak))
