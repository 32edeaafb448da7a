#!/usr/bin/env python3
"""caud-render runs a script against the engine and writes what it pulled: caud_render_test.py TOOL FIXTURES."""
import os
import struct
import subprocess
import sys
import tempfile

TOOL, FIXTURES = sys.argv[1], sys.argv[2]

SCRIPT = """# a tone, a bus and the statistics
init 0 0 0
load tone tone_44k_mono.wav 0
newbus MUSIC
play a tone volume=0.5 pan=1 bus=5
render 4800
time a
stop a 0
playing a
ended
update 0.016
stats
load bad missing.bin 0
"""


SPATIAL = """init 0 0 0
load tone tone_44k_mono.wav 0
source s
params s 1 50 1 360 360 1 0 0 0 1
pose s 2 0 0
listener 0 0 0 0 0 -1 0 1 0
play a tone source=s
svoices s
hrtf 1 4
zone z
zoneset z 1 10 10 10 2 2
zonepose z 0 0 4
update 0
listenerzone
effect 2 2 0.1 0.5 0.3
effect 2 2
render 4800
stats
unsource s
svoices s
unzone z
listenerzone
"""


# A voice started on a bus muted in the same tick is silent from its first frame; unmuting it
# brings the voice in (smoothed over one block).
MUTED = """init 0 0 0
load tone tone_44k_mono.wav 0
newbus MUSIC
busmute 5 1
play a tone volume=0.5 bus=5
render 2400
busmute 5 0
render 2400
"""


def frames_of(path):
    data = open(path, "rb").read()
    pos = data.index(b"data") + 8
    return struct.unpack("<%df" % ((len(data) - pos) // 4), data[pos:])


def run(script, tmp):
    path = os.path.join(tmp, "script.txt")
    with open(path, "w") as f:
        f.write(script)
    out = os.path.join(tmp, "out.wav")
    r = subprocess.run([TOOL, path, out], capture_output=True, text=True, timeout=60)
    return r, out


def main():
    failures = []

    def check(what, ok):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        os.symlink(os.path.join(FIXTURES, "tone_44k_mono.wav"), os.path.join(tmp, "tone_44k_mono.wav"))
        r, out = run(SCRIPT, tmp)
        lines = r.stdout.splitlines()
        expected = [
            "init 1 48000",
            "done 1 1",
            "clip tone 1 1 1 1.000000",
            "newbus MUSIC 5",
            "play a 512",  # slot 0, generation 2: the voice is freed before its first use
            "render 0 4800",
            "time a 0.1000",
            "playing a 0",
            "ended 512",
        ]
        check("first lines %r" % lines, lines[: len(expected)] == expected)
        stats = lines[len(expected)].split() if len(lines) > len(expected) else []
        check("stats line %r" % stats, stats[:7] == ["stats", "0", "0", "0", "0", "1", "192000"]
              and 0.24 < float(stats[7]) <= 0.25 and stats[8:] == ["48000", "0"])
        check("status %d" % r.returncode, r.returncode == 2)
        check("stderr %r" % r.stderr, r.stderr.startswith("caud-render: line 13: cannot read"))

        # Without the bad line: a WAV of 4800 stereo float frames, left silent (pan 1).
        r, out = run(SCRIPT.replace("load bad missing.bin 0\n", ""), tmp)
        check("clean status %d %r" % (r.returncode, r.stderr), r.returncode == 0)
        data = open(out, "rb").read()
        check("wav head", data[:4] == b"RIFF" and data[8:12] == b"WAVE")
        fmt_tag, channels, rate = struct.unpack("<HHI", data[20:28])
        check("format %d %d %d" % (fmt_tag, channels, rate), (fmt_tag, channels, rate) == (3, 2, 48000))
        pos = data.index(b"data") + 8
        frames = struct.unpack("<%df" % ((len(data) - pos) // 4), data[pos:])
        check("frame count %d" % len(frames), len(frames) == 9600)
        check("left silent", max(abs(v) for v in frames[0::2]) == 0.0)
        check("right plays", 0.2 < max(frames[1::2]) <= 0.25)

        # Sources, the listener, zones, effects and binaural rendering.
        r, _ = run(SPATIAL, tmp)
        lines = r.stdout.splitlines()
        want = ["init 1 48000", "done 1 1", "clip tone 1 1 1 1.000000", "source s 1", "play a 512",
                "svoices s 1", "hrtf 1", "zone z 1", "listenerzone 1 0.5000", "render 0 4800"]
        check("spatial lines %r" % lines, lines[: len(want)] == want)
        stats = lines[len(want)].split() if len(lines) > len(want) else []
        check("spatial stats %r" % stats, stats[:4] == ["stats", "1", "1", "0"] and stats[-1] == "1")
        check("spatial tail %r" % lines[len(want) + 1:],
              lines[len(want) + 1:] == ["svoices s 0", "listenerzone 0 0.0000"])
        check("spatial status %d %r" % (r.returncode, r.stderr), r.returncode == 0)

        r, out = run(MUTED, tmp)
        check("muted status %d %r" % (r.returncode, r.stderr), r.returncode == 0)
        frames = frames_of(out) if r.returncode == 0 else ()
        check("muted frame count %d" % len(frames), len(frames) == 9600)
        check("muted bus silent", max((abs(v) for v in frames[:4800]), default=1) == 0.0)
        check("unmuted bus plays", 0.2 < max(frames[4800:], default=0) <= 0.25)

        # After a reset handles start again at 1: each load waits for its own decode, so the clips
        # are ready and a voice plays, for one clip and for two.
        for count in (1, 2):
            loads = "".join("load t%d tone_44k_mono.wav 0\n" % i for i in range(count))
            r, _ = run("init 0 0 0\n" + loads + "reset\n" + loads.replace("load t", "load u") +
                       "play a u%d\nstats\n" % (count - 1), tmp)
            lines = r.stdout.splitlines()
            ready = [l for l in lines if l.startswith("clip u")]
            check("reset %d: clips %r" % (count, ready),
                  ready == ["clip u%d %d 1 1 1.000000" % (i, i + 1) for i in range(count)])
            play = [l for l in lines if l.startswith("play a ")]
            check("reset %d: play %r" % (count, play), len(play) == 1 and play[0] != "play a 0")
            stats = [l.split() for l in lines if l.startswith("stats ")]
            check("reset %d: stats %r" % (count, stats), len(stats) == 1 and stats[0][5] == str(count))
            check("reset %d: status %d %r" % (count, r.returncode, r.stderr), r.returncode == 0)

        r, _ = run("init 0 0 0\nplay x nothing\n", tmp)
        check("unknown clip %r" % r.stderr, r.returncode == 2 and "line 2: unknown clip 'nothing'" in r.stderr)
        r, _ = run("frobnicate\n", tmp)
        check("unknown command %r" % r.stderr, r.returncode == 2 and "line 1:" in r.stderr)

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
