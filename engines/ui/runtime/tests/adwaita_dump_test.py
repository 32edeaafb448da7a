#!/usr/bin/env python3
"""The automation's UI dump of a tree built from real SVG documents: each element of a few Adwaita
icons becomes a "box" named by its tag holding one "text" node with its attributes, nested as the
document nests. Python's json reads the file `dump PATH` wrote and gets every name and text back in
document order, and the file equals the debugDump row's text taken at the same state; a dump path
outside the working and launch folders is refused."""
import glob
import json
import os
import sys
import xml.etree.ElementTree as ET

import hosttest

exe = sys.argv[1]
icons = sorted(glob.glob("/usr/share/icons/Adwaita/scalable/*/*.svg"))[:24]
if not icons:
    hosttest.fail("no Adwaita icons (adwaita-icon-theme)")


def local(name):
    return name.rsplit("}", 1)[-1]


expected = []  # (name, text) in document order


def build(el, parent, out):
    """Script lines making el's box under parent; the names and texts expected of it."""
    name = local(el.tag)
    text = " ".join("%s=%s" % (local(k), v) for k, v in sorted(el.attrib.items()))
    expected.append((name, text))
    out.append("p = add(%s, %s, %s);" % (parent, json.dumps(name), json.dumps(text)))
    out.append("(function (p) {")
    for child in el:
        build(child, "p", out)
    out.append("})(p);")


lines = []
for path in icons:
    build(ET.parse(path).getroot(), "screen", lines)

APP = r"""
var T = _vuvoziTree, keep = [];
function mk(type) { var h = T.create(type); keep.push(h); return h.id; }
function add(parent, name, text) {
  var box = mk('box'), label = mk('text');
  T.setString(box, 'name', name); T.setString(label, 'text', text);
  T.insert(box, label, 0); T.insert(parent, box, 1 << 20);
  return box;
}
var screen = mk('screen'), p;
BUILD
T.open(0, screen, '', '', 0);
setTimeout(function () { console.log('ROW ' + T.debugDump()); }, 100);
""".replace("BUILD", "\n".join(lines))

with hosttest.Host(exe, initial_js=APP) as host:
    host.write("auto.txt", "wait 300\ndump out/ui.json\ndump ../outside.json\n")
    os.makedirs(host.path("out"))
    code, out = host.run(env={"VUVOZI_FIXED_DT": "16", "VUVOZI_WINDOW_SIZE": "800x600",
                              "VUVOZI_SCRIPT": host.path("auto.txt")}, timeout=120)
    if code != 0:
        hosttest.fail("exit %d\n%s" % (code, out[-3000:]))
    if "outside the working and launch folders" not in out:
        hosttest.fail("the dump outside was not refused:\n" + out[-2000:])
    with open(host.path("out", "ui.json"), encoding="utf-8") as f:
        text = f.read()
    row = [line[len("[DEBUG] ROW "):] for line in out.splitlines() if line.startswith("[DEBUG] ROW ")]
    if row != [text]:
        hosttest.fail("the automation dump differs from the row's text")
    dump = json.loads(text)
    roots = dump["roots"]
    if len(roots) != 1 or roots[0]["kind"] != "screen":
        hosttest.fail("roots: %r" % [r.get("kind") for r in roots])

    got = []

    def walk(node):
        if node["type"] == "box":
            label = node["children"][0]
            got.append((node["name"], label.get("text", "")))
            for child in node["children"][1:]:
                walk(child)

    for child in roots[0]["node"]["children"]:
        walk(child)
    if got != expected:
        for i, (g, e) in enumerate(zip(got, expected)):
            if g != e:
                hosttest.fail("element %d: got %r, want %r" % (i, g, e))
        hosttest.fail("%d elements back, %d made" % (len(got), len(expected)))
print("%d elements of %d icons read back" % (len(expected), len(icons)))
