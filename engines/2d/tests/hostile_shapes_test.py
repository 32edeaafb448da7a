#!/usr/bin/env python3
"""A script app run by the host hands the path, font, text and mesh entries hostile input: fonts
cut short, a table directory pointing past the end, a glyph 3,000 pixels wide at the 48-pixel em,
point counts beyond their arrays or negative, non-finite points and verb coordinates, uvs, binds
and joints shorter than their counts. Each gives a clear result and the run goes on."""
import os
import struct
import sys

import hosttest

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

APP = r"""// sdk: 2.0
const v = _vuvozi2d, local = (n) => _vuvoziFetch.local(n);
const say = (...a) => console.log(a.join(' '));
let big = 0;
for (const name of ['cut.ttf', 'past.ttf', 'big.ttf'])
  v.createFont(local(name), (f) => { say(name, 'font', f); if (name === 'big.ttf') big = f; }, (e) => say(name, e));

const scene = v.createScene();
v.openScene(scene);
const p = v.createEntity().id;
v.addEntityToScene(scene, p);
const pts = new Float32Array([0, 0, 10, 0, 10, 10]);
v.setPath(p, pts, 3, true);
v.setPath(p, pts, 4, true);
v.setPath(p, pts, 0x7fffffff, true);
v.setPath(p, pts, -3, true);
v.setPath(p, new Float32Array([0, 0, Infinity, 0, 1, 1]), 3, true);
v.pathAddHole(p, pts, 1000);
v.pathAddHole(p, new Float32Array([NaN, 0, 1, 1, 2, 0]), 3);
v.setPathFill(p, true, 1, 1, 1, 1);
v.setPathStroke(p, 1e30, false, 0, 0, 1, 1, 1, 1);
say('path', v.getPathPoints(p).length / 2);
const w = v.createEntity().id;
v.setPathVerbs(w, new Uint8Array([0, 1, 2, 3, 4, 5, 1]), new Float32Array([0, 0, NaN, 1, Infinity, 1, 2, 2, NaN, NaN,
  1, 1, 3, 3, 0, 0, 5, 5, 0, NaN, Infinity, 1, 1, 2, 2, -1, 9, 9]), false, NaN);
say('verbs finite', Array.from(v.getPathPoints(w)).every(Number.isFinite));

const t = v.createEntity().id;
v.addEntityToScene(scene, t);
v.setText(t, big, 'WAVE \ud800 \u2026', 48, false);
const size = v.getTextSize(t);
say('big text', size[0] > 1000, size[1] > 0);

const m = v.createEntity().id;
v.addEntityToScene(scene, m);
v.setMesh(m, 0);
const pos = new Float32Array([0, 0, 10, 0, 10, 10, 0, 10]);
const tris = new Uint16Array([0, 1, 2, 0, 2, 3]);
v.meshGeometry(m, pos, new Float32Array(2), tris);
v.meshGeometry(m, pos, new Float32Array(8), new Uint16Array([0, 1, 60000]));
v.meshGeometry(m, pos, new Float32Array(8), tris);
const bone = v.createEntity().id;
v.meshSkin(m, new Int32Array([bone, bone]), new Float32Array(6), new Uint8Array(16), new Float32Array(16).fill(1));
v.meshSkin(m, new Int32Array([bone]), null, new Uint8Array(3), new Float32Array(16).fill(1));
v.meshSkin(m, new Int32Array([bone]), new Float32Array([1, 0, 0, 1, 0, 0]), new Uint8Array(16).fill(200), new Float32Array(16).fill(NaN));
v.meshColors(m, new Uint8Array(5));
v.meshVertices(m, new Float32Array(3));
v.meshAntialias(m, true);
v.meshDebug(m, 0xffffffff, -7);
say('mesh', v.meshWorldVertices(m).length);
v.render(1000);
v.render(1016);
setTimeout(() => say('still running'), 0);
"""


def tables(font):
    count = struct.unpack(">H", font[4:6])[0]
    out = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        out[tag.decode("latin-1")] = (12 + 16 * i, offset, length)
    return out


def main():
    exe = sys.argv[1]
    with open(DEJAVU, "rb") as f:
        font = f.read()
    t = tables(font)
    past = bytearray(font)
    record = t["glyf"][0]
    struct.pack_into(">I", past, record + 8, len(font) - 100)  # glyf now runs far past the end
    big = bytearray(font)
    struct.pack_into(">H", big, t["head"][1] + 18, 32)  # 1.5 pixels per unit at the 48-pixel em
    with hosttest.Host(exe, initial_js=APP) as host:
        rt = os.path.join("bin", "runtime")
        host.write(os.path.join(rt, "cut.ttf"), font[:len(font) // 3], "wb")
        host.write(os.path.join(rt, "past.ttf"), bytes(past), "wb")
        host.write(os.path.join(rt, "big.ttf"), bytes(big), "wb")
        status, out = host.run(env={"VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "2"}, timeout=90)
    hosttest.expect_run(status, out, "exit status %d", [
        "[DEBUG] cut.ttf vuvozi-2d: not a TTF/OTF font",
        "[DEBUG] past.ttf vuvozi-2d: not a TTF/OTF font",
        "[DEBUG] big.ttf font 1",
        "[vuvozi-2d] setPath: 4 points for an array of 6 floats on entity 1 — ignored",
        "[vuvozi-2d] setPath: 2147483647 points for an array of 6 floats on entity 1 — ignored",
        "[vuvozi-2d] setPath: -3 points for an array of 6 floats on entity 1 — ignored",
        "[vuvozi-2d] path 1: setPath with a non-finite point — ignored",
        "[vuvozi-2d] pathAddHole: 1000 points for an array of 6 floats on entity 1 — ignored",
        "[vuvozi-2d] path 1: pathAddHole with a non-finite point — ignored",
        "[DEBUG] path 3",
        "[DEBUG] verbs finite true",
        "[vuvozi-2d] font 1: glyph atlas full (2048x2048) — further glyphs draw as nothing",
        "[DEBUG] big text true true",
        "[vuvozi-2d] mesh 4: geometry without its arrays (4 vertices, 6 indices) — ignored",
        "[vuvozi-2d] mesh 4: a skin of 4 vertices for a geometry of 4 — ignored",
        "[DEBUG] mesh 8",
        "[DEBUG] still running",
    ])
    if out.count("glyph atlas full") != 1:
        hosttest.fail("the atlas-full line printed %d times" % out.count("glyph atlas full"))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
