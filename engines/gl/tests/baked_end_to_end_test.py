#!/usr/bin/env python3
"""A script app run by the host loads light grids written here (a good one sampled at points of
known lux; truncated, lying and foreign ones refused with their lines while the host keeps
running), sets and clears ambient cubes, switches light channels and tracks a mover."""
import os
import struct
import sys

import hosttest

APP = r"""// sdk: 2.0
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.addEntityToScene(scene, cam.id);
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);
const sun = v.createEntity();
v.addEntityToScene(scene, sun.id);
v.createSunLight(sun.id, 0, -1, 0, 1000, 0xffffff, 1, 100);

console.log('before', v.lightVolumeSample(0, 0, 0));
console.log('support', v.lightmapHasSupport());
for (const name of ['short.lgrd', 'lying.lgrd', 'foreign.lgrd', 'huge.lgrd', 'nothing-here.lgrd'])
  console.log('load', name, v.lightVolumeLoad(local(name)));
console.log('load good', v.lightVolumeLoad(local('good.lgrd')));
const fmt = (s) => s === null ? 'null' : s.length + ' ' + Array.from(s).map((x) => x.toFixed(2)).join(' ');
console.log('open', fmt(v.lightVolumeSample(0.5, 0.5, 0.5)));
console.log('shade', fmt(v.lightVolumeSample(1.5, 0.5, 0.5)));
console.log('nan', v.lightVolumeSample(NaN, 0, 0));

const box = v.createEntity();
v.addEntityToScene(scene, box.id);
v.setMesh(box.id, -1, new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]), new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1]),
          new Uint16Array([0, 1, 2]), new Float32Array([0, 0, 1, 0, 0, 1]), 0);
console.log('cube 24', v.setAmbientCube(box.id, new Float32Array(24)));
console.log('cube 26', v.setAmbientCube(box.id, new Float32Array(26)));
console.log('cube clear', v.setAmbientCube(box.id, null));
v.setLightChannel(sun.id, 1, true);
v.setLightChannel(sun.id, 8, true);
v.lightVolumeTrack(box.id, true);
v.lightVolumeTrack(box.id, true, true);
console.log('done');
v.lightVolumeClear();
console.log('after clear', v.lightVolumeSample(0.5, 0.5, 0.5));
_vuvoziApp.quit();
"""


def half(x):
    return struct.unpack("<H", struct.pack("<e", x))[0]


def grid(cells, n=(2, 1, 1), magic=b"LGRD", version=4):
    head = magic + struct.pack("<4I6f", version, *n, 0, 0, 0, 1, 1, 1)
    body = b""
    for flags, sky, sun, lux in cells:
        body += struct.pack("<4B", flags, sky, sun, 0) + struct.pack("<18H", *[half(lux / 64.0)] * 18)
        body += bytes([128, 128, 128, 0])
    return head + body


def main():
    exe = sys.argv[1]
    good = grid([(1, 255, 255, 320.0), (1, 51, 51, 64.0)])
    files = {
        "good.lgrd": good,
        "short.lgrd": good[:-1],
        "lying.lgrd": grid([(1, 255, 255, 1.0)], n=(4, 4, 4)),
        "foreign.lgrd": b"glTF" + good[4:],
        "huge.lgrd": grid([(1, 255, 255, 1.0)], n=(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)),
    }
    with hosttest.Host(exe, initial_js=APP) as host:
        for name, data in files.items():
            host.write(os.path.join("bin", "runtime", name), data, "wb")
        status, out = host.run([], env={"VUVOZI_FIXED_DT": "16", "VUVOZI_MAX_FRAMES": "3",
                                        "VUVOZI_WINDOW_SIZE": "800x600"})
    sys.stdout.write(out)
    if status != 0:
        hosttest.fail("exit status %d" % status)
    face = lambda lux: " ".join(["%.2f %.2f %.2f 0.00" % (lux, lux, lux)] * 6)
    hosttest.expect_in_order(out, [
        "[DEBUG] before null",
        "[DEBUG] support false",
        "[lightgrid] truncated: 131 bytes for 2 cell(s)",
        "[DEBUG] load short.lgrd false",
        "[lightgrid] truncated: 88 bytes for 64 cell(s)",
        "[DEBUG] load lying.lgrd false",
        "[lightgrid] not a light grid (magic 46546c67, version 4)",
        "[DEBUG] load foreign.lgrd false",
        "[lightgrid] truncated: 88 bytes for 18446744073709551615 cell(s)",
        "[DEBUG] load huge.lgrd false",
        "[DEBUG] load nothing-here.lgrd false",
        "[lightgrid] the open, for lit particles: 1 cell(s), ambient 320 320 320 lux, sun visibility 1.00",
        "[lightmap] 0 baked renderable(s) stopped casting real-time shadows (the light grid carries their shadow on movers)",
        "[lightgrid] 2 x 1 x 1 cells of 1.00 x 1.00 x 1.00 m, 2 in free space; 0 mover(s) tracked",
        "[DEBUG] load good true",
        "[DEBUG] open 26 " + face(320) + " 1.00 0.00",
        "[DEBUG] shade 26 " + face(64) + " 0.20 0.00",
        "[DEBUG] nan null",
        "[DEBUG] cube 24 0",
        "[DEBUG] cube 26 1",
        "[DEBUG] cube clear 1",
        "[DEBUG] done",
        "[lightmap] 0 baked renderable(s) cast real-time shadows",
        "[DEBUG] after clear null",
    ])
    print("ok")


if __name__ == "__main__":
    main()
