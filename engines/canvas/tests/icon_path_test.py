#!/usr/bin/env python3
"""Real paths from adwaita-icon-theme's symbolic icons, replayed as MOVE_TO, LINE_TO, BEZIER_TO and
PATH_CLOSE with a TRANSLATE halfway and drawn at density 2, come back baked: the draw list's
setTransform is the scale times the translation, and every point of the path lies where the
arithmetic here puts it (points before the TRANSLATE shifted back by it, points after it as written).
icon_path_test.py SERVER"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

import hosttest

ICONS = [
    "/usr/share/icons/Adwaita/scalable/actions/edit-find-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/places/folder-pictures-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/places/user-home-symbolic.svg",
]
TX, TY = 3.5, -2.25
PATH_BEGIN, PATH_CLOSE, MOVE_TO, LINE_TO, BEZIER_TO, TRANSLATE, FILL = 23, 24, 25, 26, 28, 2, 34
TOKEN = re.compile(r"[MmLlHhVvCcSsQqTtZzAa]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


def segments(d):
    """SVG path data as absolute (verb, points) with verbs 'M', 'L', 'C' and 'Z' (quadratics are
    raised to cubics); arcs are not expected in these icons."""
    tokens = TOKEN.findall(d)
    out, i = [], 0
    cx = cy = sx = sy = 0.0
    last_ctrl = None
    cmd = None
    def num():
        nonlocal i
        v = float(tokens[i])
        i += 1
        return v
    while i < len(tokens):
        if re.match(r"[A-Za-z]", tokens[i]):
            cmd = tokens[i]
            i += 1
            if cmd in "Zz":
                out.append(("Z", []))
                cx, cy = sx, sy
                last_ctrl = None
                continue
        rel = cmd.islower()
        c = cmd.upper()
        ox, oy = (cx, cy) if rel else (0.0, 0.0)
        if c == "M":
            cx, cy = num() + ox, num() + oy
            sx, sy = cx, cy
            out.append(("M", [(cx, cy)]))
            cmd = "l" if rel else "L"
            last_ctrl = None
        elif c in "LHV":
            x = num() + ox if c != "V" else cx
            y = num() + oy if c == "L" else (cy if c == "H" else num() + oy)
            if c == "H":
                pass
            cx, cy = x, y
            out.append(("L", [(cx, cy)]))
            last_ctrl = None
        elif c in "CS":
            if c == "C":
                c1 = (num() + ox, num() + oy)
            else:
                c1 = (2 * cx - last_ctrl[0], 2 * cy - last_ctrl[1]) if last_ctrl else (cx, cy)
            c2 = (num() + ox, num() + oy)
            end = (num() + ox, num() + oy)
            out.append(("C", [c1, c2, end]))
            last_ctrl = c2
            cx, cy = end
        elif c in "QT":
            if c == "Q":
                q = (num() + ox, num() + oy)
            else:
                q = (2 * cx - last_ctrl[0], 2 * cy - last_ctrl[1]) if last_ctrl else (cx, cy)
            end = (num() + ox, num() + oy)
            c1 = (cx + 2 / 3 * (q[0] - cx), cy + 2 / 3 * (q[1] - cy))
            c2 = (end[0] + 2 / 3 * (q[0] - end[0]), end[1] + 2 / 3 * (q[1] - end[1]))
            out.append(("C", [c1, c2, end]))
            last_ctrl = q
            cx, cy = end
        else:
            hosttest.fail("unexpected path command %s" % cmd)
    return out


def stream_of(segs):
    ops = {"M": MOVE_TO, "L": LINE_TO, "C": BEZIER_TO, "Z": PATH_CLOSE}
    half = len(segs) // 2
    s = [PATH_BEGIN]
    for k, (verb, pts) in enumerate(segs):
        if k == half:
            s += [TRANSLATE, TX, TY]
        s.append(ops[verb])
        for p in pts:
            s += [p[0], p[1]]
    s += [FILL, 0]
    return s, half


def expected(segs, half):
    """The recorded path: verbs as given (a repeated Z collapses), points before the TRANSLATE
    mapped back by it."""
    out = []
    for k, (verb, pts) in enumerate(segs):
        if verb == "Z" and out and out[-1][0] == "Z":
            continue
        shift = (TX, TY) if k < half else (0.0, 0.0)
        out.append([verb] + [v for p in pts for v in (p[0] - shift[0], p[1] - shift[1])])
    return out


def main():
    exe = sys.argv[1]
    cases = []
    for icon in ICONS:
        if not os.path.exists(icon):
            hosttest.fail("%s is missing: scripts/install-deps installs adwaita-icon-theme" % icon)
        for el in ET.parse(icon).iter():
            if el.tag.endswith("path") and el.get("d"):
                segs = segments(el.get("d"))
                s, half = stream_of(segs)
                cases.append((icon, s, expected(segs, half)))
    app = "const streams = %s;\n" % json.dumps([c[1] for c in cases]) + r"""
streams.forEach(function (ops, i) {
    const s = new Float32Array(ops);
    const h = _vuvoziCanvas.rasterize(0, 16, 16, 2, s, s.length, []);
    console.log('list ' + i + ' ' + JSON.stringify(_vuvoziCanvas.debugDrawList(h.id)));
});
"""
    with hosttest.Host(exe, initial_js=app) as host:
        status, out = host.run(env={"VUVOZI_MAX_FRAMES": "2", "VUVOZI_FIXED_DT": "16"})
    if status != 0:
        hosttest.fail("status %d\n%s" % (status, out))
    lists = {}
    for line in out.splitlines():
        m = re.match(r"^\[DEBUG\] list (\d+) (.*)$", line)
        if m:
            lists[int(m.group(1))] = json.loads(json.loads(m.group(2)))
    if len(lists) != len(cases):
        hosttest.fail("%d lists for %d paths:\n%s" % (len(lists), len(cases), out))
    points = 0
    for i, (icon, _, want) in enumerate(cases):
        records = lists[i]
        if [r["cmd"] for r in records] != ["setTransform", "fillPath"]:
            hosttest.fail("%s path %d: records %s" % (icon, i, records))
        if records[0]["matrix"] != [2, 0, 0, 2, 2 * TX, 2 * TY]:
            hosttest.fail("%s path %d: transform %s" % (icon, i, records[0]["matrix"]))
        got = records[1]["path"]
        if [g[0] for g in got] != [w[0] for w in want]:
            hosttest.fail("%s path %d: verbs\n%s\n%s" % (icon, i, got, want))
        for g, w in zip(got, want):
            for a, b in zip(g[1:], w[1:]):
                points += 1
                if abs(a - b) > 1e-4 * max(1.0, abs(b)):
                    hosttest.fail("%s path %d: %s is not %s" % (icon, i, g, w))
    if points < 100:
        hosttest.fail("only %d coordinates checked" % points)
    print("ok: %d paths, %d coordinates" % (len(cases), points))


if __name__ == "__main__":
    main()
