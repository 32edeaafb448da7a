"""Environment values that are no whole number: the warning says what the host does with them.

One used by its leading digits reads "reading NAME='value' as N" (or "NAME='value' reads as N:
what that means"); one the host cannot use at all reads "ignoring NAME='value'". Each row also
checks that the run does what its line says.
"""
import re
import sys

import hosttest

exe = sys.argv[1]

W = "[desktop] WARNING: "
FRAMES = "(want a whole number of frames)"
HIDDEN = "(want a whole number, non-zero for no persisted storage)"
# (variables, warning line, lines that must follow in order, line the run ends on: None when the
# run stops by itself, else the run is stopped by a signal once that line came)
cases = [
    ({"VUVOZI_MAX_FRAMES": "10x"}, W + "reading VUVOZI_MAX_FRAMES='10x' as 10 " + FRAMES,
     ["[server] loop: unthrottled, fixed app dt", "[server] stopping after 10 frames"], None),
    ({"VUVOZI_MAX_FRAMES": "abc"}, W + "VUVOZI_MAX_FRAMES='abc' reads as 0: no frame limit " + FRAMES,
     ["[server] loop: unthrottled"], "[server] loop: unthrottled"),
    ({"VUVOZI_MAX_FRAMES": "-5 frames"}, W + "VUVOZI_MAX_FRAMES='-5 frames' reads as -5: no frame limit " + FRAMES,
     ["[server] loop: 60 Hz wall clock"], "[server] loop: 60 Hz wall clock"),
    ({"VUVOZI_MAX_FRAMES": "99999999999x"},
     W + "reading VUVOZI_MAX_FRAMES='99999999999x' as 2147483647 " + FRAMES,
     ["[server] loop: unthrottled, fixed app dt"], "[server] loop: unthrottled, fixed app dt"),
    ({"VUVOZI_HIDDEN": "yes", "VUVOZI_MAX_FRAMES": "1"}, W + "VUVOZI_HIDDEN='yes' reads as 0: storage persists " + HIDDEN,
     ["[desktop] device cache: ", "[server] stopping after 1 frames"], None),
    ({"VUVOZI_HIDDEN": "2x", "VUVOZI_MAX_FRAMES": "1"},
     W + "VUVOZI_HIDDEN='2x' reads as 2: no persisted storage " + HIDDEN, ["[server] stopping after 1 frames"], None),
    # Without a frame limit only a step from the variable makes the loop's application clock fixed.
    ({"VUVOZI_FIXED_DT": "20ms"}, W + "reading VUVOZI_FIXED_DT='20ms' as 20 (want 1..1000 ms)",
     [], "[server] loop: 60 Hz wall clock, fixed app dt"),
    ({"VUVOZI_FIXED_DT": "abc"}, W + "ignoring VUVOZI_FIXED_DT='abc' (want 1..1000 ms)",
     [], "[server] loop: 60 Hz wall clock"),
    ({"VUVOZI_FIXED_DT": "2000ms"}, W + "ignoring VUVOZI_FIXED_DT='2000ms' (want 1..1000 ms)",
     [], "[server] loop: 60 Hz wall clock"),
]

with hosttest.Host(exe, initial_js="0;") as host:
    for env, warning, after, until in cases:
        if until is None:
            status, out = host.run(env=env)
        else:
            status, out = host.run_until(until, env=env)
        lines = out.splitlines()
        warnings = [l for l in lines if l.startswith(W)]
        assert warnings == [warning], (env, warnings, out)
        assert until is not None or status == 0, (env, status, out)
        rest = "\n".join(lines[lines.index(warning) + 1:])
        hosttest.expect_in_order(rest, [("re", "^" + re.escape(a)) for a in after])
        if "VUVOZI_HIDDEN" in env and env["VUVOZI_HIDDEN"] != "yes":
            assert not any("device cache" in l for l in lines), (env, out)

print("1 passed, 0 failed")
