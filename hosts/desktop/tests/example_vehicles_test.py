#!/usr/bin/env python3
"""examples/vehicles type-checks with `tsc --strict` against the generated declarations and runs:
the car built from the reference's vehicle settings record rests on four springs, drives forward
along its −Z axis, turns right under right steering, brakes to a stop and shows its reset pose from
the next frame; the skinned figure it ships (figure.gltf, the very file make_figure.py writes)
plays its clip, then falls as a ragdoll and rests on the ground; nothing is refused or warned."""
import os
import re
import subprocess
import sys
import tempfile

import hosttest

exe = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.normpath(os.path.join(here, "..", "..", "..", "examples", "vehicles"))
with open(os.path.join(folder, "figure.gltf"), encoding="utf-8") as f:
    figure = f.read()
with tempfile.TemporaryDirectory() as tmp:
    made = os.path.join(tmp, "figure.gltf")
    subprocess.run([sys.executable, os.path.join(folder, "make_figure.py"), made], check=True)
    with open(made, encoding="utf-8") as f:
        if f.read() != figure:
            hosttest.fail("figure.gltf differs from what make_figure.py writes: run it again")

NUM = r"(-?[0-9.]+)"
LINES = {
    "rest": r"\[INFO\] vehicles: car 1 at rest: (\d) wheels touching, suspension ([0-9. ]+) m, engine \d+ RPM",
    "drove": r"\[INFO\] vehicles: drove %s m along −Z at %s m/s forward speed, engine \d+ RPM: forward is −Z true" % (NUM, NUM),
    "steer": r"\[INFO\] vehicles: steering right: wheel angle %s°, yaw rate %s rad/s, turning right true" % (NUM, NUM),
    "stop": r"\[INFO\] vehicles: braked to a stop in (\d+) frames",
    "reset": r"\[INFO\] vehicles: reset to z = 30: the entity showed z = %s in the frame of the call and z = %s from "
             r"the next frame" % (NUM, NUM),
    "gone": r"\[INFO\] vehicles: vehicle destroyed: chassis body 0",
    "figure": r'\[INFO\] vehicles: figure loaded: all 10 joints found, clip "wave" of 1.00 s',
    "wave": r"\[INFO\] vehicles: waving: the hand rose %s m, the skin's right edge moved in from %s to %s m" % (NUM, NUM, NUM),
    "dies": r"\[INFO\] vehicles: ragdoll 1 of 6 parts dies: activated true",
    "rests": r"\[INFO\] vehicles: ragdoll at rest after (\d+) frames: hips from %s to %s m, every joint above the "
             r"ground true" % (NUM, NUM),
    "ragdoll gone": r"\[INFO\] vehicles: ragdoll destroyed: part body 0",
}

text = hosttest.compile_ts(exe, os.path.join(folder, "app.ts"))
with hosttest.Host(exe) as host:
    app = host.write("vehicles/app.js", text)
    host.write("vehicles/figure.gltf", figure)
    status, out = host.run([app], env={"VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "800"}, timeout=120)
    hosttest.expect_run(status, out, "the example ended with status %d", [])
    found = {}
    for name, pattern in LINES.items():
        m = re.search(pattern, out)
        if not m:
            hosttest.fail("no line for %s: %s" % (name, pattern))
        found[name] = m.groups()
    if "[ERROR]" in out or "[WARN]" in out:
        hosttest.fail("the example logged a warning or an error")

touching, springs = found["rest"]
if touching != "4" or not all(0.12 < float(s) < 0.3 for s in springs.split()):
    hosttest.fail("the car does not rest on four springs: %s" % (found["rest"],))
distance, speed = map(float, found["drove"])
if distance < 10 or speed < 5:
    hosttest.fail("the car did not drive forward: %.1f m at %.1f m/s" % (distance, speed))
angle, _ = map(float, found["steer"])
if abs(angle - 30) > 1:
    hosttest.fail("full right steering gave %.1f degrees, the wheels' largest angle is 30" % angle)
if int(found["stop"][0]) > 300:
    hosttest.fail("the brakes took %s frames" % found["stop"][0])
before, after = map(float, found["reset"])
if abs(before - 30) < 1 or abs(after - 30) > 0.05:
    hosttest.fail("reset shown at z = %.2f in its frame and %.2f the next" % (before, after))
rose, rest_right, raised_right = map(float, found["wave"])
# The arm reaches x = 0.75 m at rest; raised 60° its hand box ends near 0.5 m.
if rose < 0.3 or abs(rest_right - 0.75) > 0.01 or raised_right > rest_right - 0.15:
    hosttest.fail("the clip did not move the arm and the skin: %s" % (found["wave"],))
_, start, end = found["rests"]
if float(start) - float(end) < 0.5:
    hosttest.fail("the ragdoll did not fall: hips %s -> %s" % (start, end))
print("1 passed, 0 failed")
