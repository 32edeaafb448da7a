#!/usr/bin/env python3
"""What docs/automation.md and the script reference promise, run as a CI test would run it.

- Every command of the automation command table (and every command the interpreter knows: a new
  one missing from the table fails) runs from the table's own example, and answers what the
  table's last column says; the app sees its effects (view events, keys, mouse, wheel, pads, the
  UI dump).
- Every UI event kind the reference's table marks as delivered on this host reaches the app's
  emitter, and no kind it marks as never.
- A fixed-step run prints the same lines twice.
"""
import json
import os
import re
import sys

import hosttest

exe = sys.argv[1]
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
DOC = os.path.join(ROOT, "docs", "automation.md")
SOURCE = os.path.join(ROOT, "hosts", "desktop", "src", "automation", "script_commands.cpp")
REFERENCE = os.path.normpath(os.path.join(os.path.dirname(exe), "..", "docs", "script-api.md"))


def table_after(text, header):
    """The rows (lists of cells) of the markdown table whose header line starts with header."""
    lines = text.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith(header)), None)
    if start is None:
        hosttest.fail("no table headed %r" % header)
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        rows.append([c.replace("\\|", "|") for c in cells])
    return rows


def unticked(cell):
    return cell.strip().strip("`")


with open(DOC, encoding="utf-8") as f:
    commands = table_after(f.read(), "| command | arguments | what it does | example | here |")
with open(SOURCE, encoding="utf-8") as f:
    known = set(re.findall(r'\bw == "(\w+)"', f.read()))
documented = [unticked(r[0]) for r in commands]
if set(documented) != known or len(documented) != len(known):
    hosttest.fail("the command table lists %s; the interpreter knows %s (missing: %s, not known: %s)"
                  % (sorted(documented), sorted(known), sorted(known - set(documented)),
                     sorted(set(documented) - known)))
for word, example in ((unticked(r[0]), unticked(r[3])) for r in commands):
    if example.split()[0] != word:
        hosttest.fail("the example of %s is %r" % (word, example))

with open(REFERENCE, encoding="utf-8") as f:
    kinds = table_after(f.read(), "| kind | event | node (first argument) | values after the kind | on this host |")
delivered, at_start, never = set(), set(), set()
for row in kinds:
    numbers = {int(k) for k in row[0].split(",")}
    where = row[4]
    group = delivered if where.startswith("yes") else at_start if where.startswith("start-up script only") else \
        never if where.startswith("never") else None
    if group is None:
        hosttest.fail("kind %s: the test knows no %r" % (row[0], where))
    group.update(numbers)
if len(delivered) < 8 or len(delivered | at_start | never) != len(delivered) + len(at_start) + len(never):
    hosttest.fail("the event table marks %s delivered, %s at start-up and %s never"
                  % (sorted(delivered), sorted(at_start), sorted(never)))

# The script: a comment first, so line numbers count it; then each example in table order.
script = "# every command of the reference\n" + "".join(unticked(r[3]) + "\n" for r in commands)
expected = []
for line, row in enumerate(commands, start=2):
    word, here = unticked(row[0]), row[4]
    expected.append("[script] #%d %s" % (line, "done " + word if here == "done" else "error %s: %s" % (word, here)))
expected.append("[script] end")

APP = r"""// sdk: 2.0
var T = _vuvoziTree, I = _vuvoziInput, keep = [], seen = {};
function mk(type, style) { var h = T.create(type); keep.push(h); if (style) T.mergeStyle(h.id, style); return h.id; }
T.setEmitter(function (id, kind) {
  var a = [].slice.call(arguments, 2);
  if (!seen[kind]) { seen[kind] = true; console.info('event ' + kind); }
  if (kind === 28 || kind === 29) console.info('view ' + kind + ' ' + a[1] + ' ' + a[2]);
});
I.registerEvent(function (kind, name, pad) { console.info('input ' + kind + ' ' + name + ' ' + pad); });
// Navigation: present, push, pop (the popped screen leaves for good).
var home = mk('screen', {padding: 10}), other = mk('screen');
T.routerOpen(0, home);
T.routerPush(0, other);
T.routerPop(-1, 0);
// A widget hidden by its own display, a virtual list given keys, a freed subtree.
var widget = mk('widget', {width: 20, height: 20});
T.insert(home, widget, 0);
var list = mk('vlist', {height: 100});
T.insert(home, list, 0);
T.vlistInit(list, 0, false, 0, 0);
T.vlistSetKeys(list, ['a', 'b'], [10, 10]);
T.vlistMount(list, 'a', mk('box', {height: 10}));
T.vlistInvalidate(list, 'a');
var loose = T.create('box'), inner = T.create('box');
T.insert(loose.id, inner.id, 0);
T.destroy(loose.id);
// A row added to the shown screen: the dump lays it out.
var row = mk('box', {height: 30});
T.insert(home, row, 0);
setTimeout(function () { T.setStyle(widget, 'display', 'none'); }, 20);
var last = {};
setLoop(function () {
  var now = {mouse: I.read(0) + ',' + I.read(1), motion: I.read(2) + ',' + I.read(3), wheel: I.read(4) + ',' + I.read(5),
             pad0: I.read(17) + ',' + I.read(18), pad1: I.read(32)};
  for (var k in now) if (now[k] !== last[k] && now[k] !== '0,0' && now[k] !== 0) console.info(k + ' ' + now[k]);
  last = now;
});
"""

EFFECTS = [
    "[INFO] view 28 10 20", "[INFO] view 29 10 20",   # tap
    "[INFO] view 28 10 20", "[INFO] view 29 110 20",  # drag
    "[INFO] view 28 10 20", "[INFO] view 29 10 20",   # hold
    "[INFO] mouse 300,200", "[INFO] motion 10,0", "[INFO] wheel 0,-3",
    "[INFO] input 0 Space -1", "[INFO] input 1 Space -1",
    "[INFO] input 0 ArrowRight -1", "[INFO] input 1 ArrowRight -1",
    "[INFO] pad0 1,0", "[INFO] input 2  1",
]

# The layout defaults the reference's table gives, measured, and a draw list record it describes.
PROBE = r"""// sdk: 2.0
var T = _vuvoziTree, keep = [];
function mk(type, style, parent) {
  var h = T.create(type); keep.push(h); T.mergeStyle(h.id, style || {});
  if (parent) T.insert(parent, h.id, T.children(parent).length);
  return h.id;
}
var screen = mk('screen', {alignItems: 'flex-start'});
var col = mk('box', {width: 200}, screen), a = mk('box', {height: 30}, col), b = mk('box', {height: 30}, col);
var sized = mk('box', {width: 100, height: 20, padding: 10}, screen);
var tight = mk('box', {height: 50, width: 50}, screen), s1 = mk('box', {height: 40}, tight);
mk('box', {height: 40}, tight);
var rigid = mk('box', {height: 50, width: 50}, screen), g1 = mk('box', {height: 40, flexGrow: 0}, rigid);
mk('box', {height: 40, flexGrow: 0}, rigid);
T.open(0, screen, '', '', 0);
var r = function (id) { return T.getBoundingClientRect(id); };
console.info('column ' + (r(b)[0] - r(a)[0]) + ' ' + (r(b)[1] - r(a)[1]));
console.info('border-box ' + r(sized)[2] + ' ' + r(sized)[3]);
console.info('min size 0 and shrink ' + r(s1)[3]);
console.info('flexGrow 0 ' + r(g1)[3]);
// The draw list record the reference gives for a red fillRect.
var stream = new Float32Array([9, 0, 37, 0, 0, 10, 10]);
var surface = _vuvoziCanvas.rasterize(0, 100, 100, 1, stream, stream.length, ['#ff0000']);
console.info('fillRect ' + _vuvoziCanvas.debugDrawList(surface.id).split('\n')[1]);
"""
PROBED = ["[INFO] column 0 30", "[INFO] border-box 100 20", "[INFO] min size 0 and shrink 25", "[INFO] flexGrow 0 40",
          '[INFO] fillRect {"cmd":"fillPath","rule":"nonzero","paint":{"kind":"color","alpha":1,"color":[1,0,0,1]},'
          '"path":[["M",0,0],["L",10,0],["L",10,10],["L",0,10],["Z"]]}']

with hosttest.Host(exe) as host:
    probe = host.write("probe/app.js", PROBE)
    status, out = host.run([probe], env={"VUVOZI_MAX_FRAMES": "2"})
    missing = [p for p in PROBED if p not in out.splitlines()]
    if missing:
        hosttest.fail("the layout defaults measure otherwise (%s):\n%s" % (missing, out))
    app = host.write("game/app.js", APP)
    host.write("level.txt", script)
    env = {"VUVOZI_SCRIPT": host.path("level.txt"), "VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "600",
           "VUVOZI_WINDOW_SIZE": "800x600"}
    status, out = host.run([app], env=env)
    lines = out.splitlines()
    got = [l for l in lines if l.startswith("[script] #") or l == "[script] end"]
    if got != expected or status != 0:
        hosttest.fail("status %d; script lines\n%s\nwant\n%s\n%s" % (status, "\n".join(got), "\n".join(expected), out))
    missing = [e for e in EFFECTS if e not in lines]
    if missing:
        hosttest.fail("the app never saw %s:\n%s" % (missing, out))
    seen = {int(m.group(1)) for m in (re.match(r"\[INFO\] event (\d+)$", l) for l in lines) if m}
    if not delivered <= seen or seen & (never | at_start):
        hosttest.fail("events seen %s; the reference says %s reach the app and %s never" %
                      (sorted(seen), sorted(delivered), sorted(never | at_start)))
    with open(host.path("ui.json"), encoding="utf-8") as f:
        dump = json.load(f)
    rows = [n for n in dump["roots"][0]["node"]["children"] if n["type"] == "box"]
    if [r["layout"] for r in rows] != [[10.0, 10.0, 780.0, 30.0]]:
        hosttest.fail("the dumped row is laid out as %s" % [r["layout"] for r in rows])
    if "[gc] world teardown: " not in out:
        hosttest.fail("no world teardown line to compare:\n" + out)
    _, again = host.run([app], env=env)
    if again != out:
        diff = [(a, b) for a, b in zip(out.splitlines(), again.splitlines()) if a != b]
        hosttest.fail("two fixed-step runs differ: %s" % diff[:5])
# The kinds the reference gives the start-up script alone reach it.
START = "_vuvoziTree.setEmitter(function (id, kind) { console.info('event ' + kind); });\n"
with hosttest.Host(exe, initial_js=START) as host:
    _, out = host.run(env={"VUVOZI_MAX_FRAMES": "2"})
    seen = {int(m.group(1)) for m in (re.match(r"\[INFO\] event (\d+)$", l) for l in out.splitlines()) if m}
    if not at_start <= seen or seen & never:
        hosttest.fail("the start-up script saw %s; the reference says %s" % (sorted(seen), sorted(at_start)))
print("1 passed, 0 failed")
