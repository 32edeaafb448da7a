"""What a world makes goes with it, whichever callback restarts it. Each world opens a navigation
stack of screens whose handles it drops, pops one under a fade (leaving) and pushes another
(presented), builds a 2D scene with a font, a text and a ground, and in its fifth frame pops the
top screen and restarts in the same frame from one kind of callback: a timer, a files answer,
the 2D early update, an image load, a font answer, or a 2D physics contact between 50 bodies and
the ground. The live tree nodes and 2D entities are the same at world 6 and world 16, and every
replaced world is torn down on its own (a world never starts another inside the frame of its own
start)."""
import os
import shutil
import sys

import hosttest

exe = sys.argv[1]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LAST = 16

APP = r"""// sdk: 2.0
var MODE = '%s', LAST = %d;
var T = _vuvoziTree, V = _vuvozi2d, C = _vuvoziCanvas;
var n = Number(_vuvoziApp.launchUrl()) || 0;
function next() {
  if (n === 6 || n === LAST) {
    var live = JSON.parse(_vuvoziApp.ownedStats()).live;
    console.log('WORLD ' + n + ' tree ' + live.tree + ' entity2d ' + live.entity2d);
  }
  if (n < LAST) _vuvoziApp.restart(String(n + 1));
  else console.log('DONE');
}

// Screens of 20 boxes whose handles are dropped: the navigation owns them.
var fade = T.defineTransition(new Float32Array([1, 0, 64, 0, 1, 0, 1, 2, 0, 0,
  0, 0, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1,
  0, 1, 0, 0, 1, 0, 64, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0]), ['opacity'], [0, 1], 0);
function screen() {
  var s = T.create('screen').id;
  for (var i = 0; i < 20; i++) T.insert(s, T.create('box').id);
  return s;
}
T.routerOpen(0, screen());
for (var i = 0; i < 4; i++) T.routerPush(0, screen());

// A 2D scene with a ground, a text in the world's own font, and bodies dropped on the ground.
V.physicsConfigure(0, -980, 64, 4);
var scene = V.createScene(), held = [];
V.openScene(scene);
function entity() { var h = V.createEntity(); held.push(h); V.addEntityToScene(scene, h.id); return h.id; }
var ground = entity();
var groundBody = V.physicsCreateBody(ground, 0);
V.physicsAddBox(groundBody, 1000, 10, 0, 0, 0.5, 0, false, 1, 0xffff);
V.physicsSetContactEvents(groundBody, true);
var font = 0;
V.createFont(_vuvoziFetch.local('DejaVuSans.ttf'), function (f) { font = f; }, function (e) { console.log('font ' + e); });
V.setText(entity(), font, 'world ' + n, 24, false);
function bodies() {
  for (var i = 0; i < 50; i++) {
    var e = entity();
    V.setPosition(e, i * 25 - 600, 12);
    var b = V.physicsCreateBody(e, 2);
    V.physicsAddCircle(b, 10, 0, 0, 0.5, 0.1, false, 1, 0xffff);
    V.physicsSetContactEvents(b, true);
  }
}

// A physics world listens from its start: a world that heard the contacts of the world it replaced
// would restart before its own fifth frame, inside the frame that started it.
var armed = MODE === 'physics';
V.setEarlyUpdate(function () { if (MODE === 'early' && armed) { armed = false; next(); } });
V.setOnPhysicsEvent(function (a, b, kind) { if (MODE === 'physics' && armed && kind === 0) { armed = false; next(); } });
function trigger() {
  armed = true;
  if (MODE === 'timer') { armed = false; next(); }
  else if (MODE === 'files') _vuvoziFiles.write('churn.txt', 'x', false, next, function (e) { console.log('files ' + e); });
  else if (MODE === 'image')
    C.loadImage('<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>', -1,
                function (s) { C.destroySurface(s.id); next(); }, function () { console.log('image failed'); });
  else if (MODE === 'font') V.createFont(_vuvoziFetch.local('DejaVuSans.ttf'), next, function () {});
  else if (MODE === 'physics') bodies();
}

var frame = 0, now = 1000;
function loop() {
  ++frame;
  if (frame === 3) { T.routerPop(-1, fade); T.routerPush(0, screen(), '', '', fade); }
  if (frame === 5) { T.routerPop(-1, -1); trigger(); }
  V.render(now += 16);
  setTimeout(loop, 16);
}
setTimeout(loop, 16);
"""

results = {}
for mode in ("timer", "files", "early", "image", "font", "physics"):
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", APP % (mode, LAST))
        shutil.copy(FONT, os.path.join(os.path.dirname(app), "DejaVuSans.ttf"))
        code, out = host.run_until("[DEBUG] DONE", [app], env={"VUVOZI_FIXED_DT": "16"}, timeout=120)
        assert code == 0, (mode, code, out[-3000:])
        lines = dict(l.split("] WORLD ", 1)[1].split(" ", 1) for l in out.splitlines() if "] WORLD " in l)
        assert set(lines) == {"6", str(LAST)}, (mode, out[-3000:])
        assert lines["6"] == lines[str(LAST)], (mode, lines)
        # The start-up world, then each app world but the last, each in its own teardown.
        assert out.count("[gc] world teardown") == LAST + 1, (mode, out.count("[gc] world teardown"))
        assert "[ERROR]" not in out, (mode, [l for l in out.splitlines() if "[ERROR]" in l][:3])
        results[mode] = lines["6"]

print("\n".join("%-8s %s" % kv for kv in results.items()))
print("%d passed, 0 failed" % len(results))
