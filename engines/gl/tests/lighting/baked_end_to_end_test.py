#!/usr/bin/env python3
"""A script app run by the host loads light grids written here (a good one sampled at points of
known lux; truncated, lying and foreign ones refused with their lines while the host keeps
running), sets and clears ambient cubes, switches light channels and tracks a mover; then arms a
matc lightmap material, loads BoxTextured from assimp-testmodels with a uv1 file whose split unit
is keyed by the fingerprint an independent script computes (rebuilt from it), binds a page and picks the box
(page, rectangle, ordinal 0 and uv1 reported); truncated and foreign uv1 files answer false."""
import importlib.util
import os
import shutil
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

const baked = v.createMaterial(local('baked.filamat'));
const page = v.createTexturePixels(1, 1, 4, new Uint8Array([1, 2, 3, 4]), false);
console.log('uv1 short', v.lightmapUv1Load(local('short.cbuv')));
console.log('uv1 foreign', v.lightmapUv1Load(local('foreign.cbuv')));
console.log('uv1 box', v.lightmapUv1Load(local('box.cbuv')));
v.lightmapSetOptions(1.5, null, 3);
v.lightmapDebug(3);
v.lightmapSunSet(0, -1, 0, 1, 1, 1, true);
console.log('probes', v.lightmapProbesSet(page.id, 64, 5, 1, 0, 0, 0, 0, 1, 1, 1));
v.setNextGlbLightmapped(baked.id);
v.createGlb(local('box.glb'), (root) => {
  v.addEntityToScene(scene, root.id);
  v.setPosition(root.id, 0, 0, -5);
  console.log('lightmapApply', v.lightmapApply(root.id, page.id, -1, 0.5, 0.5, 0.25, 0));
  console.log('lightmapApply no page', v.lightmapApply(root.id, 99999, -1, 1, 1, 0, 0));
  const hit = v.pickTriangle(root.id, 400, 300);
  console.log('pick', hit.lightmapTexture === page.id, Array.from(hit.lightmapST).join(' '), hit.lightmapOrdinal,
              hit.uv1 ? 'uv1 ' + hit.uv1[1].toFixed(2) : 'no uv1');
  console.log('app done');
});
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


def mesh_ids_module(path):
    spec = importlib.util.spec_from_file_location("lightmap_mesh_ids", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def box_uv1(box, ids):
    """A version 3 file with one split unit for BoxTextured's primitive: one unit vertex per
    primitive vertex, its own triangles, uv1 (k / n, 0.5)."""
    doc, binary = ids.glb(box)
    reader = ids.Reader(doc, binary)
    prim = doc["meshes"][0]["primitives"][0]
    n = doc["accessors"][prim["attributes"]["POSITION"]]["count"]
    indices = [reader.index(prim["indices"], i) for i in range(doc["accessors"][prim["indices"]]["count"])]
    unit = struct.pack("<QII", ids.mesh_id(doc, reader, prim), 1, n)
    unit += b"".join(struct.pack("<2f", k / n, 0.5) for k in range(n))
    unit += struct.pack("<I", n) + struct.pack("<%dI" % n, *range(n))
    unit += struct.pack("<I", len(indices)) + struct.pack("<%dI" % len(indices), *indices)
    return b"CBUV" + struct.pack("<II", 3, 1) + unit


def main():
    exe, box, package, script = sys.argv[1:5]
    uv1 = box_uv1(box, mesh_ids_module(script))
    good = grid([(1, 255, 255, 320.0), (1, 51, 51, 64.0)])
    files = {
        "good.lgrd": good,
        "short.lgrd": good[:-1],
        "lying.lgrd": grid([(1, 255, 255, 1.0)], n=(4, 4, 4)),
        "foreign.lgrd": b"glTF" + good[4:],
        "huge.lgrd": grid([(1, 255, 255, 1.0)], n=(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)),
        "box.cbuv": uv1,
        "short.cbuv": uv1[:-2],
        "foreign.cbuv": b"LGRD" + uv1[4:],
        "baked.filamat": open(package, "rb").read(),
    }
    with hosttest.Host(exe, initial_js=APP) as host:
        rt = os.path.join("bin", "runtime")
        for name, data in files.items():
            host.write(os.path.join(rt, name), data, "wb")
        shutil.copy(box, host.path(rt, "box.glb"))
        shutil.copy(os.path.join(os.path.dirname(exe), "runtime", "uberarchive.bin"), host.path(rt, "uberarchive.bin"))
        # The model's images decode on worker threads in real time: the run ends once the app is done.
        status, out = host.run_until("[DEBUG] app done", [], env={
            "VUVOZI_FIXED_DT": "16", "VUVOZI_WINDOW_SIZE": "800x600", "VUVOZI_LIGHTMAP_UV1_LOG": "1"}, timeout=120)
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
        "[lightmap] warning: not a lightmap-uv1 file of this version (%d bytes, version 3) - rebake; the models keep "
        "their own uv1" % (len(uv1) - 2),
        "[DEBUG] uv1 short false",
        "[lightmap] warning: not a lightmap-uv1 file of this version (%d bytes, version 0) - rebake; the models keep "
        "their own uv1" % len(uv1),
        "[DEBUG] uv1 foreign false",
        "[lightmap] packed uv1: 1 mesh(es), 24 vertices, 1 unwrapped by the bake (split geometry)",
        "[DEBUG] uv1 box true",
        "[DEBUG] probes 0",
        ("re", r"^\[lightmap\] uv1: asset 0x[0-9a-f]+ mesh 0 primitive 0 rebuilt from its split unit: 24 -> 24 vertices, "
               r"12 triangles, 1 renderable\(s\)$"),
        ("re", r"^\[lightmap\] uv1: asset 0x[0-9a-f]+ - 0 primitive\(s\) take the packed uv1, 1 rebuilt from a split unit, "
               r"0 back on their own$"),
        "[DEBUG] lightmapApply 1",
        "[DEBUG] lightmapApply no page 0",
        ("re", r"^\[DEBUG\] pick true 0\.5 0\.5 0\.25 0 0 uv1 0\.50$"),
    ])
    print("ok")


if __name__ == "__main__":
    main()
