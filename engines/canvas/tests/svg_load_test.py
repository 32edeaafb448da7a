#!/usr/bin/env python3
"""SVG documents loaded by an app through _vuvoziCanvas.loadImage (fetch buffers and text), their
draw lists checked against what this script computes on its own:
- single-path Adwaita icons: the subpaths (lines and quadratics raised to cubics, last subpath
  first, closing lines back to the start) and the fill colour, from the icon's path data;
- a generated gradient document: linear and radial paints with sorted stops, through an href
  chain, in user space and under a gradientTransform;
- a text document: entities, collapsed spaces, text-anchor middle, bolder, 2em;
- "<svg" at byte 508 is SVG, at byte 509 it is not;
- hostile documents: one callback each, and the host runs on.
svg_load_test.py SERVER"""
import glob
import json
import math
import os
import re
import sys
import xml.etree.ElementTree as ET

import hosttest

ADWAITA = "/usr/share/icons/Adwaita/scalable"
TOKEN = re.compile(r"[MmLlHhVvCcSsQqTtZz]|[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
SVG_NS = "{http://www.w3.org/2000/svg}"


def subpaths(d):
    """Path data as subpaths of cubic segments: (start, [(c1, c2, end)...], closed)."""
    tokens = TOKEN.findall(d)
    out = []
    cur = None
    cx = cy = 0.0
    last = (0.0, 0.0)
    cmd = None
    i = 0

    def num():
        nonlocal i
        v = float(tokens[i])
        i += 1
        return v

    def finish(closed):
        nonlocal cur
        if cur and cur[1]:
            if closed:
                line_to(*cur[0])
            out.append((cur[0], cur[1], closed))
        cur = None

    def line_to(x, y):
        px, py = cur[1][-1][2] if cur[1] else cur[0]
        dx, dy = x - px, y - py
        cur[1].append(((px + dx / 3, py + dy / 3), (x - dx / 3, y - dy / 3), (x, y)))

    while i < len(tokens):
        if re.match(r"[A-Za-z]", tokens[i]):
            cmd = tokens[i]
            i += 1
            if cmd in "Zz":
                start = cur[0] if cur else (cx, cy)
                finish(True)
                cx, cy = start
                last = start
                cur = [start, []]
                continue
            if cmd in "Mm":
                finish(False)
            continue
        rel = cmd.islower()
        c = cmd.upper()
        ox, oy = (cx, cy) if rel else (0.0, 0.0)
        if c == "M":
            cx, cy = num() + ox, num() + oy
            cur = [(cx, cy), []]
            cmd = "l" if rel else "L"
            last = (cx, cy)
        elif c in "LHV":
            x = num() + ox if c != "V" else cx
            y = cy if c == "H" else num() + oy
            line_to(x, y)
            cx, cy = x, y
            last = (cx, cy)
        elif c in "CS":
            c1 = (num() + ox, num() + oy) if c == "C" else (2 * cx - last[0], 2 * cy - last[1])
            c2 = (num() + ox, num() + oy)
            end = (num() + ox, num() + oy)
            cur[1].append((c1, c2, end))
            last = c2
            cx, cy = end
        elif c in "QT":
            q = (num() + ox, num() + oy) if c == "Q" else (2 * cx - last[0], 2 * cy - last[1])
            end = (num() + ox, num() + oy)
            cur[1].append(((cx + 2 / 3 * (q[0] - cx), cy + 2 / 3 * (q[1] - cy)),
                           (end[0] + 2 / 3 * (q[0] - end[0]), end[1] + 2 / 3 * (q[1] - end[1])), end))
            last = q
            cx, cy = end
    finish(False)
    return out


def expected_path(d):
    out = []
    for start, segs, closed in reversed(subpaths(d)):
        out.append(["M", start[0], start[1]])
        for c1, c2, end in segs:
            out.append(["C", c1[0], c1[1], c2[0], c2[1], end[0], end[1]])
        if closed:
            out.append(["Z"])
    return out


def hex_color(value):
    m = re.fullmatch(r"#([0-9a-fA-F]{6})", value or "#000000")
    if not m:
        return None
    v = int(m.group(1), 16)
    return [(v >> 16) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255, 1]


def single_path_icons(limit=40):
    """Adwaita icons whose only drawing is one path of lines, cubics and quadratics with a plain fill,
    at a size equal to their view box."""
    picked = []
    for path in sorted(glob.glob(os.path.join(ADWAITA, "*", "*.svg"))):
        if len(picked) >= limit:
            break
        if os.path.islink(path):
            continue
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError:
            continue
        w, h, vb = root.get("width", ""), root.get("height", ""), root.get("viewBox", "")
        m = re.fullmatch(r"(\d+)(px)?", w)
        if not m or h != w or vb != "0 0 %s %s" % (m.group(1), m.group(1)):
            continue
        elements = [el for el in root.iter() if el is not root]
        if len(elements) != 1 or elements[0].tag != SVG_NS + "path":
            continue
        el = elements[0]
        d = el.get("d", "")
        if not d or set(el.attrib) - {"d", "fill", "fill-rule", "id"} or re.search(r"[Aa]", d):
            continue
        color = hex_color(el.get("fill"))
        if color is None:
            continue
        picked.append((path, int(m.group(1)), d, color, el.get("fill-rule", "nonzero")))
    return picked


GRADIENT_DOC = """<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100">
<defs>
<linearGradient id="stops"><stop offset="1" stop-color="#0000ff"/><stop offset="0.25" stop-color="#00ff00"/>
<stop offset="0" stop-color="#ff0000" stop-opacity="0.5"/></linearGradient>
<linearGradient id="middle" xlink:href="#stops" spreadMethod="repeat"/>
<linearGradient id="user" xlink:href="#middle" gradientUnits="userSpaceOnUse" x1="20" y1="10" x2="120" y2="60"/>
<radialGradient id="radial" xlink:href="#stops" gradientUnits="userSpaceOnUse" cx="50" cy="40" r="30"
 gradientTransform="translate(5 7)"/>
</defs>
<rect x="10" y="20" width="100" height="50" fill="url(#middle)"/>
<rect x="0" y="0" width="200" height="100" fill="url(#user)"/>
<circle cx="50" cy="40" r="30" fill="url(#radial)"/>
</svg>"""

TEXT_DOC = """<svg xmlns="http://www.w3.org/2000/svg" width="300" height="80">
<g font-size="16" font-weight="400" font-family="Cantarell">
<text x="150" y="40" text-anchor="middle" font-weight="bolder" font-size="2em" fill="#336699">
  Fish  &amp;   chips &lt;3 &#x263A;
</text></g></svg>"""

HOSTILE = {
    "entities": "<?xml version=\"1.0\"?><!DOCTYPE lolz [" + "".join(
        '<!ENTITY lol%d "%s">' % (k, ("&lol%d;" % (k - 1)) * 10 if k else "lol") for k in range(10)) +
        ']><svg width="10" height="10"><text>&lol9;</text></svg>',
    "deep": '<svg width="10" height="10"><g fill="#ff0000">' + "<g>" * 1000000 + "</g>" * 1000000 +
            '<rect width="1" height="1"/></g></svg>',
    "huge-width": '<svg width="1e39" height="10"/>',
    "exponent": '<svg width="1e' + "9" * 60 + '" height="10"/>',
    "references": '<svg width="10" height="10"><text>a&#x110000;b&#xD800;c&#0;d&#xFFFFFFFF;e</text></svg>',
    "unterminated": '<svg width="10" height="10"><rect width="5" height="5"',
    "odd-number": '<svg width="10" height="10"><path d="M0 0 L 5 5 6"/></svg>',
    "infinite-radii": '<svg width="10" height="10"><path d="M0 0 A 1e39 1e39 0 0 1 5 5"/></svg>',
}

APP = r"""
const C = _vuvoziCanvas;
const docs = %s;
const texts = %s;
function load(name, text, bufferId) {
    let calls = 0;
    C.loadImage(text, bufferId, function (h, w, hh) {
        calls++;
        console.log('load ' + name + ' ' + w + ' ' + hh + ' ' + JSON.stringify(C.debugDrawList(h.id)));
    }, function () {
        calls++;
        console.log('error ' + name);
    });
    console.log('calls ' + name + ' ' + calls);
}
docs.forEach(function (name) { load(name, '', _vuvoziFetch.local(name)); });
Object.keys(texts).forEach(function (name) { load(name, texts[name], -1); });
console.log('still running');
"""


def close(a, b):
    return abs(a - b) <= 1e-3 * max(1.0, abs(b))


def check_path(name, got, want):
    if len(got) != len(want) or any(g[0] != w[0] or len(g) != len(w) for g, w in zip(got, want)):
        hosttest.fail("%s: verbs\n%s\n%s" % (name, [g[0] for g in got], [w[0] for w in want]))
    n = 0
    for g, w in zip(got, want):
        for a, b in zip(g[1:], w[1:]):
            n += 1
            if not close(a, b):
                hosttest.fail("%s: %s is not %s" % (name, g, w))
    return n


def check_linear(name, paint, x1, y1, x2, y2):
    dx, dy = x2 - x1, y2 - y1
    want = [dx, dy, -dy, dx, x1, y1]
    if paint["kind"] != "linear" or not all(close(a, b) for a, b in zip(paint["matrix"], want)):
        hosttest.fail("%s: %s, want linear %s" % (name, paint, want))


def main():
    exe = sys.argv[1]
    icons = single_path_icons()
    if len(icons) < 10:
        hosttest.fail("only %d single-path Adwaita icons: scripts/install-deps installs adwaita-icon-theme"
                      % len(icons))
    files = {}
    for path, size, d, color, rule in icons:
        with open(path, "rb") as f:
            files["icon-%s" % os.path.basename(path)] = f.read()
    files["gradients.svg"] = GRADIENT_DOC.encode()
    files["text.svg"] = TEXT_DOC.encode()
    tail = b'<svg width="2" height="3"/>'
    files["at508.svg"] = b" " * 508 + tail
    files["at509.svg"] = b" " * 509 + tail
    app = APP % (json.dumps(sorted(files)), json.dumps(HOSTILE))
    with hosttest.Host(exe, initial_js=app) as host:
        for name, data in files.items():
            host.write(os.path.join("bin", "runtime", name), data, "wb")
        status, out = host.run(env={"VUVOZI_MAX_FRAMES": "2", "VUVOZI_FIXED_DT": "16"}, timeout=120)
    if status != 0:
        hosttest.fail("status %d\n%s" % (status, out[-4000:]))
    loads, errors, calls = {}, set(), {}
    for line in out.splitlines():
        m = re.match(r"^\[DEBUG\] load (\S+) (\S+) (\S+) (.*)$", line)
        if m:
            loads[m.group(1)] = (float(m.group(2)), float(m.group(3)), json.loads(json.loads(m.group(4))))
        m = re.match(r"^\[DEBUG\] error (\S+)$", line)
        if m:
            errors.add(m.group(1))
        m = re.match(r"^\[DEBUG\] calls (.+) (\d+)$", line)
        if m:
            calls[m.group(1)] = int(m.group(2))
    if "[DEBUG] still running" not in out:
        hosttest.fail("the app did not run to its end:\n" + out[-4000:])
    for name in list(files) + list(HOSTILE):
        if calls.get(name) != 1:
            hosttest.fail("%s: %s callbacks\n%s" % (name, calls.get(name), out[-4000:]))

    points = 0
    for path, size, d, color, rule in icons:
        name = "icon-%s" % os.path.basename(path)
        if name not in loads:
            hosttest.fail("%s did not load" % name)
        w, h, records = loads[name]
        if (w, h) != (size, size):
            hosttest.fail("%s: size %s x %s" % (name, w, h))
        if [r["cmd"] for r in records] != ["setTransform", "fillPath"] or records[0]["matrix"] != [1, 0, 0, 1, 0, 0]:
            hosttest.fail("%s: records %s" % (name, records))
        fill = records[1]
        if fill["rule"] != rule or fill["paint"] != {"kind": "color", "alpha": 1, "color": fill["paint"]["color"]} \
                or not all(close(a, b) for a, b in zip(fill["paint"]["color"], color)):
            hosttest.fail("%s: paint %s rule %s, want %s %s" % (name, fill["paint"], fill["rule"], color, rule))
        points += check_path(name, fill["path"], expected_path(d))
    if points < 500:
        hosttest.fail("only %d coordinates checked" % points)

    w, h, records = loads["gradients.svg"]
    fills = [r["paint"] for r in records if r["cmd"] == "fillPath"]
    if (w, h) != (200, 100) or len(fills) != 3:
        hosttest.fail("gradients: %s x %s, %s" % (w, h, records))
    check_linear("bounding box", fills[0], 10, 20, 110, 20)
    if fills[0]["spread"] != "repeat":
        hosttest.fail("href chain: spread %s" % fills[0]["spread"])
    check_linear("user space", fills[1], 20, 10, 120, 60)
    radial = fills[2]
    want = [30, 0, 0, 30, 55, 47]
    if radial["kind"] != "radial" or not all(close(a, b) for a, b in zip(radial["matrix"], want)):
        hosttest.fail("radial: %s, want %s" % (radial, want))
    for name, paint in (("bounding box", fills[0]), ("user space", fills[1]), ("radial", radial)):
        offsets = [s["offset"] for s in paint["stops"]]
        colors = [s["color"] for s in paint["stops"]]
        if offsets != [0, 0.25, 1] or colors[1:] != [[0, 1, 0, 1], [0, 0, 1, 1]] or colors[0][:3] != [1, 0, 0] \
                or not close(colors[0][3], 127 / 255):
            hosttest.fail("%s: stops %s" % (name, paint["stops"]))

    w, h, records = loads["text.svg"]
    texts = [r for r in records if r["cmd"] == "fillText"]
    if len(texts) != 1:
        hosttest.fail("text: %s" % records)
    t = texts[0]
    want_text = "Fish & chips <3 \u263a"
    if t["text"] != want_text or (t["x"], t["y"]) != (150, 40) or t["align"] != "center" \
            or t["font"] != {"family": "Cantarell", "size": 32, "weight": 700, "italic": False} \
            or not all(close(a, b) for a, b in zip(t["paint"]["color"], [0x33 / 255, 0x66 / 255, 0x99 / 255, 1])):
        hosttest.fail("text: %s" % t)

    if loads.get("at508.svg", (0, 0))[:2] != (2, 3) or "at509.svg" not in errors:
        hosttest.fail("sniffing: 508 %s, 509 %s" % (loads.get("at508.svg"), "at509.svg" in errors))

    for name in ("huge-width", "exponent"):
        if name not in errors:
            hosttest.fail("%s: %s" % (name, loads.get(name)))
    # The open tag at the end is dropped: a document of its size with nothing drawn.
    if loads.get("unterminated", (0, 0, None))[:3] != (10, 10, []):
        hosttest.fail("unterminated: %s" % (loads.get("unterminated"),))
    deep = loads["deep"][2]
    if [r["paint"]["color"] for r in deep if r["cmd"] == "fillPath"] != [[1, 0, 0, 1]]:
        hosttest.fail("deep: %s" % deep)
    text = [r["text"] for r in loads["entities"][2] if r["cmd"] == "fillText"]
    if text != ["&lol9;"]:
        hosttest.fail("entities: %s" % text)
    text = [r["text"] for r in loads["references"][2] if r["cmd"] == "fillText"]
    if text != ["a\ufffdb\ufffdc\ufffdd\ufffde"]:
        hosttest.fail("references: %s" % text)
    for name in ("odd-number", "infinite-radii"):
        paths = [r["path"] for r in loads[name][2] if r["cmd"] == "fillPath"]
        if len(paths) != 1:
            hosttest.fail("%s: %s" % (name, loads[name]))
        check_path(name, paths[0], expected_path("M0 0 L5 5"))
    print("ok: %d icons, %d coordinates, gradients, text, sniffing and %d hostile documents"
          % (len(icons), points, len(HOSTILE)))


if __name__ == "__main__":
    main()
