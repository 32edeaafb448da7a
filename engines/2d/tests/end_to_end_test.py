#!/usr/bin/env python3
"""A script app plays sprite clips and runs particle entities through _vuvozi2d's render frames,
feeds them hostile values, then restarts itself: the old world's callbacks never run again and its
held entities and tilemap are gone without a freed notice."""
import json
import sys

import hosttest

APP = r"""// sdk: 2.0
const v = _vuvozi2d;
const url = _vuvoziApp.launchUrl();
function say(key, value) { console.log('2d ' + key + ' ' + JSON.stringify(value)); }
let t = 1000;
function frames(n) { for (let i = 0; i < n; i++) { v.render(t); t += 16; } }
const clip = new Float32Array(16).map((_, i) => i / 16);
if (url !== 'second') {
  const scene = v.createScene();
  v.openScene(scene);
  const events = [];
  v.setOnAnimEvent((e) => events.push([e.entityId, e.clipId, e.type]));
  const loop = v.createEntity(), once = v.createEntity();
  v.playAnimation(loop.id, v.defineAnimation(loop.id, clip, 12, true));
  v.playAnimation(once.id, v.defineAnimation(once.id, clip, 12, false));
  frames(60);
  const of = (id) => events.filter((e) => e[0] === id).map((e) => e[2]);
  say('loop', of(loop.id));
  say('once', [of(once.id), v.getAnimationFrame(once.id)]);
  v.playAnimation(once.id, 0);
  frames(1);
  say('replay', [of(once.id), v.getAnimationFrame(once.id)]);

  const p = v.createEntity();
  v.addEntityToScene(scene, p.id);
  v.setParticles(p.id, 0, 1, 1, 0);
  v.particlesConfig(p.id, new Float32Array([3, 1, 0, 2, 2, 1, 1]));
  v.particlesSpawn(p.id, 10);
  const before = v.particlesAlive(p.id);
  frames(1);
  const next = v.particlesAlive(p.id);
  frames(80);
  say('particles', [before, next, v.particlesAlive(p.id)]);
  const mesh = v.createEntity();
  v.addEntityToScene(scene, mesh.id);
  v.setParticles(mesh.id, 0, 1, 1, 0);
  // A one-triangle mesh (3 vertices: positions, normals, uvs; then 3 indices), then mesh mode.
  const tri = [3, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 2];
  v.particlesConfig(mesh.id, new Float32Array([16, tri.length, ...tri, 15, 1, 3]));
  v.particlesSpawn(mesh.id, 3);
  frames(3);

  // Hostile values: nothing crashes and a looping clip stays within its frames.
  const h = v.createEntity();
  v.addEntityToScene(scene, h.id);
  const bad = [v.defineAnimation(h.id, new Float32Array(3), 10, true),
               v.defineAnimation(h.id, clip, NaN, true), v.defineAnimation(h.id, clip, Infinity, true),
               v.defineAnimation(h.id, clip, 12, true)];
  const within = [];
  for (const c of [0, 1, 2]) {
    v.playAnimation(h.id, c);
    for (const s of [1e30, NaN, Infinity, 1, -1e30]) {
      v.setAnimationSpeed(h.id, s);
      frames(2);
      const f = v.getAnimationFrame(h.id);
      within.push(s < 0 || (f >= 0 && f < 4));
    }
  }
  v.setParticles(h.id, 0, -3, 2e9, 2e9);
  for (const n of [NaN, -5, 1e30, Infinity]) v.particlesSpawn(h.id, n);
  v.particlesConfig(h.id, new Float32Array([15, 1e9, 1, 2]));
  v.particlesConfig(h.id, new Float32Array([15, -1, 1]));
  v.particlesConfig(h.id, new Float32Array([NaN, NaN]));
  v.particlesConfig(h.id, new Uint8Array(8));
  v.particlesConfig(h.id);
  frames(3);
  say('hostile', [bad, within.every((x) => x), v.particlesAlive(h.id) >= 0]);

  // What the next world must not find: callbacks, a held entity with a child, a tilemap.
  const held = v.createEntity(), child = v.createEntity();
  v.setParent(child.id, held.id, false);
  v.addEntityToScene(scene, held.id);
  const tiles = v.createTilemap(0, 2, 2, 8, 8, 1, 1, new Int32Array(4));
  v.addEntityToScene(scene, tiles);
  say('old', [held.id, child.id, tiles, scene, v.entityIsOwned(held.id), v.entityIsOwned(child.id),
              v.entityIsOwned(tiles)]);
  globalThis.keep = [loop, once, p, mesh, h, held, child];  // no handle is collected before the swap
  const old = () => console.log('old world callback');
  v.onUpdate(old); v.setEarlyUpdate(old); v.setLateUpdate(old); v.setOnAnimEvent(old); v.setOnPointer(old);
  v.playAnimation(held.id, v.defineAnimation(held.id, clip, 100, true));
  _vuvoziApp.setFreedEmitter((kind, ids) => console.log('freed ' + kind + ' ' + ids));
  setTimeout(function () { _vuvoziApp.restart('second'); }, 16);
} else {
  const scene = v.createScene();
  v.openScene(scene);
  const e = v.createEntity();
  v.addEntityToScene(scene, e.id);
  v.playAnimation(e.id, v.defineAnimation(e.id, clip, 100, true));
  frames(30);
  say('second', [scene, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((id) => v.entityIsOwned(id)).filter((x) => x).length]);
}
"""


def main():
    exe = sys.argv[1]
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", APP)
        status, out = host.run([app], env={"VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "20"})
    sys.stdout.write(out)
    if status != 0:
        hosttest.fail("exit status %d" % status)
    got = {}
    for line in out.splitlines():
        if line.startswith("[DEBUG] 2d "):
            key, _, value = line[len("[DEBUG] 2d "):].partition(" ")
            got[key] = json.loads(value)

    def check(key, want):
        if got.get(key) != want:
            hosttest.fail("%s: got %r, want %r" % (key, got.get(key), want))

    check("loop", [0, 0])
    check("once", [[1], 3])
    check("replay", [[1, 1], 3])
    check("particles", [0, 10, 0])
    check("hostile", [[-1, 0, 1, 2], True, True])
    old = got.get("old")
    if not old or old[4:] != [True, True, True]:
        hosttest.fail("old world: %r" % old)
    # The new world's first scene follows the old world's; its one owned entity is its own.
    check("second", [old[3] + 1, 1])
    mesh = out.count("[vuvozi-2d] particles: mesh mode has nothing to draw in 2D \u2014 use quads")
    if mesh != 1:
        hosttest.fail("mesh-mode line printed %d times" % mesh)
    for bad in ("old world callback", "freed 5", "[ERROR]"):
        if bad in out:
            hosttest.fail("unexpected %r in the output" % bad)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
