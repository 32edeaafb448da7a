#!/usr/bin/env python3
"""A script app run by the host hands the 2D engine hostile input: a truncated PNG, text bytes, a
261 KB PNG that inflates to 16384 x 16384, tile arrays shorter than the map, 100000 x 100000 maps,
bulkSetPositions counts beyond its arrays, NaN everywhere, and a 100,000-deep chain drawn, picked,
read and destroyed. Each gives a clear result and the run goes on."""
import os
import sys

import hosttest

APP = r"""// sdk: 2.0
const v = _vuvozi2d, local = (n) => _vuvoziFetch.local(n);
const say = (...a) => console.log(a.join(' '));
const texture = (name) => v.createTexture(local(name), (t, w, h) => say(name, 'made', w, h), (e) => say(name, e));
texture('cut.png');
texture('notes.txt');
texture('bomb.png');
const t = v.whiteTexture();
say('tilemaps', v.createTilemap(t, 4, 4, 1, 1, 1, 1, new Int32Array(15)), v.createTilemap(t, 4, 4, 1, 1, 1, 1, null),
    v.createTilemap(t, 100000, 100000, 1, 1, 1, 1, new Int32Array(16)), v.createTilemap(t, -4, 4, 1, 1, 1, 1, new Int32Array(16)),
    v.createTilemap(t, 65536, 65536, 1, 1, 1, 1, new Int32Array(1)));
const e = v.createEntity().id;
v.bulkSetPositions(new Int32Array([e]), new Float32Array([1, 2]), 2147483647);
v.bulkSetPositions(new Int32Array([e, e, e]), new Float32Array([5]), 3);
v.bulkSetPositions(new Int32Array(0), new Float32Array(0), -5);
const p = v.getPosition(e);
say('bulk', p[0], p[1]);

const scene = v.createScene();
v.openScene(scene);
v.cameraSetZoom(scene, NaN);
v.setZ(e, NaN);
v.setSprite(e, t);
v.setSpriteSize(e, NaN, 1e30);
v.addEntityToScene(scene, e);
const map = v.createTilemap(t, 4096, 4096, 0, NaN, 0, 0, new Int32Array(4096 * 4096));
v.addEntityToScene(scene, map);
v.render(1000);
v.render(1016);
say('nan frame survived', v.pickSprite(scene, NaN, NaN));

const root = v.createEntity().id;
let last = root;
for (let i = 1; i < 100000; i++) {
  const c = v.createEntity().id;
  v.setPosition(c, 0, 1);
  v.setSprite(c, t);
  v.setParent(c, last, false);
  last = c;
}
v.addEntityToScene(scene, root);
v.render(1032);
say('chain', v.getWorldPosition(last)[1], v.getChildCount(root), v.pickSprite(scene, 0, 99999) === last);
let freed = 0;
_vuvoziApp.setFreedEmitter((kind, ids) => { freed += ids.length; });
v.destroyEntity(root);
say('destroyed', freed, v.getChildCount(root), v.getParent(last), v.createEntity().id === root);
setTimeout(() => say('still running'), 0);
"""


def main():
    exe = sys.argv[1]
    logo = "/usr/share/gitweb/static/git-logo.png"
    with hosttest.Host(exe, initial_js=APP) as host:
        rt = os.path.join("bin", "runtime")
        with open(logo, "rb") as f:
            host.write(os.path.join(rt, "cut.png"), f.read()[:100], "wb")
        host.write(os.path.join(rt, "notes.txt"), "certainly not an image")
        bomb = hosttest.bomb_png(16384)
        if not 200_000 < len(bomb) < 400_000:
            hosttest.fail("the bomb is %d bytes" % len(bomb))
        host.write(os.path.join(rt, "bomb.png"), bomb, "wb")
        status, out = host.run(env={"VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "2"}, timeout=90)
    hosttest.expect_run(status, out, "exit status %d", [
        "[DEBUG] cut.png vuvozi-2d: texture decode failed",
        "[DEBUG] notes.txt vuvozi-2d: texture decode failed",
        "[DEBUG] bomb.png vuvozi-2d: texture decode failed",
        "[DEBUG] tilemaps 0 0 0 0 0",
        "[DEBUG] bulk 1 2",
        "[DEBUG] nan frame survived 0",
        "[DEBUG] chain 99999 1 true",
        "[DEBUG] destroyed 100000 0 0 true",
        "[DEBUG] still running",
    ])
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
