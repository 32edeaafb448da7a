"""A world that restarts from a callback starts at most one world per frame and hands the new world
nothing of its own. Each world restarts as soon as it can from one kind of callback: a promise job of
its top-level code, a microtask, an async function, the freed emitter during `gc()`, a 3D contact
callback and an animator event (both with several events waiting in the same delivery). Every
replaced world is torn down in a teardown of its own (one per frame), no callback of a world runs
once the next world started, no callback hears of another world's entities or animators, and the
host still stops in order: on SIGTERM, and at VUVOZI_MAX_FRAMES with a world asking every frame."""
import os
import re
import sys

import hosttest

exe = sys.argv[1]
LAST = 12

APP = r"""// sdk: 2.0
var MODE = '%s', LAST = %d;
var n = Number(_vuvoziApp.launchUrl()) || 0;
console.log('START ' + n);
function next() {
  if (n < LAST) _vuvoziApp.restart(String(n + 1));
  else console.log('DONE');
}
// Lines a world prints from its callbacks carry its number: none may come after the next world's start.
function say(what) { console.log('CB ' + n + ' ' + what); }
var mine = {};

if (MODE === 'promise')
  Promise.resolve().then(function () { say('job'); next(); }).then(function () { say('then'); });
// This host has no queueMicrotask of its own: apps bring the usual stand-in.
var later = typeof queueMicrotask === 'function' ? queueMicrotask : function (f) { Promise.resolve().then(f); };
if (MODE === 'microtask')
  later(function () { say('micro'); next(); later(function () { say('micro later'); }); });
if (MODE === 'async')
  (async function () { await null; say('async'); next(); await null; say('async later'); })();

if (MODE === 'emitter') {
  var v = _vuvozi;
  v.createEngine();
  // Handles dropped at once: their entities are freed by the collection gc() runs.
  for (var i = 0; i < 8; i++) mine[v.createEntity().id] = true;
  _vuvoziApp.setFreedEmitter(function (kind, ids) {
    for (var i = 0; i < ids.length; i++) if (!mine[ids[i]]) say('FOREIGN entity ' + ids[i]);
    say('freed ' + ids.length);
    next();
  });
  setTimeout(function () { _vuvoziApp.gc(); }, 0);
}

if (MODE === 'contact' || MODE === 'animator') {
  var v = _vuvozi, keep = [];
  v.createEngine();
  v.createScene();
  var cam = v.createEntity();
  v.attachCameraToAR(0, cam.id);
  v.openScene(0);
  keep.push(cam);
}
if (MODE === 'contact') {
  var ground = v.createEntity();
  keep.push(ground);
  mine[ground.id] = true;
  v.setPosition(ground.id, 0, -1, 0);
  v.physicsCreateBox(ground.id, 40, 1, 40, 0, 0);
  // Balls sunk a little into the ground: each begins a contact in the first step.
  for (var i = 0; i < 12; i++) {
    var ball = v.createEntity();
    keep.push(ball);
    mine[ball.id] = true;
    v.setPosition(ball.id, i * 2 - 12, 0.4, 0);
    v.physicsCreateSphere(ball.id, 0.5, 2, 0);
  }
  v.setOnPhysicsEvent(function (a, b, kind) {
    if (!mine[a] || !mine[b]) say('FOREIGN contact ' + a + ' ' + b);
    say('contact');
    next();
  });
}
if (MODE === 'animator') {
  var model = v.createEntity(), hips = v.createEntity();
  keep.push(model, hips);
  v.setName(hips.id, 'Hips');
  v.setParent(hips.id, model.id, false);
  var anim = v.animatorCreate(model.id);
  mine[anim] = true;
  var set = v.createClipFromTracks('Hips', new Float32Array([1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 0, 2]));
  // Events early in the clip: several are due in its first frame.
  v.setClipEvents(set, 0, new Float32Array([0.001, 0.002, 0.003, 0.004, 0.005, 0.006]));
  v.animatorBind(anim, set, 0, 0);
  v.animatorPlay(anim, 0, true, 0, 0, 1, true);
  v.setOnAnimatorEvent(function (a, slot, code) {
    if (!mine[a]) say('FOREIGN animator ' + a);
    say('event');
    next();
  });
}
"""


def check(mode, out, last):
    starts = [int(m) for m in re.findall(r"^\[DEBUG\] START (\d+)$", out, re.M)]
    assert starts == list(range(last + 1)), (mode, starts[:40], out[-3000:])
    # Teardowns: the start-up world's, then one for each replaced app world, each in its own frame.
    teardowns = out.count("[gc] world teardown")
    assert teardowns == last + 1, (mode, "teardowns", teardowns, "worlds", len(starts))
    assert "FOREIGN" not in out, (mode, [l for l in out.splitlines() if "FOREIGN" in l][:5])
    current = -1
    for line in out.splitlines():
        m = re.match(r"^\[DEBUG\] (START|CB) (\d+)", line)
        if not m:
            continue
        world = int(m.group(2))
        if m.group(1) == "START":
            current = world
        else:
            assert world == current, (mode, "a callback of world %d ran in world %d: %s" % (world, current, line))
    calls = len(re.findall(r"^\[DEBUG\] CB \d+", out, re.M))
    assert calls > 0, (mode, out[-2000:])
    return calls


def documented_places():
    """The globals docs/runtime.md names among the places a restart works from are the host's own."""
    doc = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "docs", "runtime.md")
    with open(doc, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    places = re.search(r"wherever they are called from \(([^)]*)\)", text)
    assert places, "docs/runtime.md no longer lists where a restart works from"
    names = [n for n in re.findall(r"`([A-Za-z_$][\w$]*)`", places.group(1)) if n not in ("async", "await")]
    if not names:
        return
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", "// sdk: 2.0\nconsole.log('TYPES ' + [%s].join(','));\n" %
                         ", ".join("typeof %s" % n for n in names))
        code, out = host.run([app], env={"VUVOZI_MAX_FRAMES": "2"}, timeout=60)
    types = re.search(r"^\[DEBUG\] TYPES (.*)$", out, re.M)
    assert code == 0 and types, (code, out[-2000:])
    assert types.group(1).split(",") == ["function"] * len(names), (names, types.group(1))


documented_places()

results = {}
for mode in ("promise", "microtask", "async", "emitter", "contact", "animator"):
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", APP % (mode, LAST))
        code, out = host.run_until("[DEBUG] DONE", [app], env={"VUVOZI_FIXED_DT": "16"}, timeout=120)
        assert code == 0, (mode, code, out[-3000:])
        assert "[server] shutdown" in out, (mode, out[-2000:])
        assert "[ERROR]" not in out, (mode, [l for l in out.splitlines() if "[ERROR]" in l][:3])
        results[mode] = check(mode, out, LAST)

# A world that asks for a restart from its promise jobs in every frame: a bounded run still ends at
# its frame limit, having started at most one world per frame.
FRAMES = 20
with hosttest.Host(exe) as host:
    app = host.write("app/app.js", APP % ("promise", 10 * FRAMES))
    code, out = host.run([app], env={"VUVOZI_MAX_FRAMES": str(FRAMES)}, timeout=120)
    assert code == 0, (code, out[-3000:])
    assert "[server] stopping after %d frames" % FRAMES in out, out[-2000:]
    assert "[server] shutdown" in out, out[-2000:]
    started = len(re.findall(r"^\[DEBUG\] START \d+$", out, re.M))
    assert 1 <= started <= FRAMES + 1, started

print("\n".join("%-9s %d callbacks" % kv for kv in results.items()))
print("%d passed, 0 failed" % (len(results) + 1))
