#!/usr/bin/env python3
"""A script app run by the host builds a terrain with a matc material (chunk counts and bounds
before and after an update, the holes left out as when undefined, a chunk size of NaN or undefined
refused), an instanced mesh (bounds
after one transform; 4294967295 instances refused), a level's statics
from a "VPST" blob with BoxTextured (assimp-testmodels) as its kind (three paths, bodies, one
summary line), saves with staticsWrite: true inside the app's file area, false for "../x",
an absolute path and a link leading out, then scatters a plant model written here (its material a
matc foliage package armed through the model provider) over the terrain without and with a plant
fade, and gives the plants the terrain's ground tint (one card instance)."""
import json
import os
import re
import shutil
import struct
import sys
import tempfile

import hosttest

APP = r"""// sdk: 2.0
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
const say = (...a) => console.log(a.join(' '));
const f = (a) => Array.from(a, (x) => x.toFixed(3)).join(' ');
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.addEntityToScene(scene, cam.id);
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);
const m = v.createMaterial(local('params.filamat'));

// Terrain: 33 x 33 samples 2 m apart in chunks of 16 cells; a 4 m bump in the middle.
const ground = v.createEntity();
v.addEntityToScene(scene, ground.id);
const h = new Float32Array(33 * 33);
// The holes may be left out, as when undefined; the chunk size may not.
const loose = [v.createEntity(), v.createEntity(), v.createEntity()];
say('terrain without holes argument', v.terrainCreate(loose[0].id, m.id, h, 33, 33, 2, 16), v.getChildCount(loose[0].id),
    v.terrainCreate(loose[1].id, m.id, h, 33, 33, 2, 16, undefined), v.terrainCreate(loose[2].id, m.id, h, 33, 33, 2),
    v.getChildCount(loose[2].id));
say('terrain chunks', v.terrainCreate(ground.id, m.id, h, 33, 33, 2, 16, null), 'children', v.getChildCount(ground.id));
say('terrain bounds', f(v.computeBoundingBox(ground.id)));
say('terrain chunk size', v.terrainCreate(ground.id, m.id, h, 33, 33, 2, NaN, null),
    v.terrainCreate(ground.id, m.id, h, 33, 33, 2, undefined, null), 'children', v.getChildCount(ground.id));
h[16 * 33 + 16] = 4;
v.terrainUpdate(ground.id, h, null, 16, 16, 1, 1);
say('terrain after', f(v.computeBoundingBox(ground.id)));

// Instanced mesh: a quad 100 times; instance 0 moved to x = 10.
const grass = v.createEntity();
v.addEntityToScene(scene, grass.id);
v.createInstancedMesh(grass.id, m.id, new Float32Array([-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1]),
                      new Float32Array([0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0]), new Uint16Array([0, 1, 2, 0, 2, 3]),
                      new Float32Array(8), 100);
v.setInstanceTransforms(grass.id, new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1]), 0);
say('instanced bounds', f(v.computeBoundingBox(grass.id)));
const crowd = v.createEntity();
v.createInstancedMesh(crowd.id, m.id, new Float32Array(12), new Float32Array(12), new Uint16Array([0, 1, 2]),
                      new Float32Array(8), -1);
say('instanced -1', v.hasMesh(crowd.id), v.getChildCount(crowd.id));

// Statics: the blob's kind 0 is BoxTextured.
const level = v.createEntity();
v.addEntityToScene(scene, level.id);
v.createGlb(local('box.glb'), (root) => {
  say('statics kinds', v.staticsBegin(scene, new Uint32Array([level.id]), local('level.vpst')));
  say('statics kind 0', v.staticsBuildKind(0, root.id, new Uint32Array(0)));
  say('statics end', v.staticsEnd(), v.staticsEnd());
  const paths = [];
  for (let i = v.getChildCount(level.id) - 1; i >= 0; i--) {
    const e = v.getChild(level.id, i);
    paths.push(v.getName(e) + '=' + v.staticsPathOf(e));
  }
  say('statics paths', paths.join(' '));
  say('statics ray', v.physicsRaycast(3, 10, 0, 0, -1, 0, 50) !== 0);
  const bytes = new Uint8Array([86, 80, 83, 84]);
  say('write', v.staticsWrite('saved/level.vpst', bytes), v.staticsWrite('../x', bytes),
      v.staticsWrite('/tmp/x', bytes), v.staticsWrite('out/x', bytes));
  plants();
}, (e) => { say('box error', e); say('app done'); });

// Plants: a grass card whose own material is the foliage package, scattered 8 times over the terrain.
function plants() {
  v.setNextGlbLightmapped(v.createMaterial(local('foliage.filamat')).id);
  v.createGlb(local('grass.glb'), (plant) => {
    const at = new Float32Array(40);
    for (let i = 0; i < 8; i++) at.set([4 + 7 * i, 0, 4 + 7 * i, 45 * i, 1], 5 * i);
    say('plant ids', plant.id, ground.id);
    const field = v.createEntity();
    v.addEntityToScene(scene, field.id);
    say('scatter plain', v.createGlbScatter(field.id, plant.id, at, 16, false));
    v.foliageSetFade(plant.id, 10, 50);
    say('scatter faded', v.createGlbScatter(field.id, plant.id, at, 16, false));
    const control = v.createTexturePixels(1, 1, 4, new Uint8Array([255, 0, 0, 0]), false);
    v.foliageSetGroundTint(ground.id, control.id, new Float32Array([1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1]));
    say('app done');
  }, (e) => { say('grass error', e); say('app done'); });
}
"""


def blob():
    """Version 2: one kind; a bare box collider and two placements of kind 0."""
    strings = b""
    placements, floats = [], []

    def placement(kind, path, pos, shadows, shape, params):
        nonlocal strings
        off = len(strings)
        strings += path.encode() + b"\0"
        first = len(floats)
        floats.extend(params)
        return struct.pack("<II3f4f3fIIIIIIII", kind, off, *pos, 0, 0, 0, 1, 1, 1, 1, shadows, shape, first, 0, 0,
                           0, 0, 0)

    placements.append(placement(0xFFFFFFFF, "colliders/wall", (0, 0, -6), 3, 3, [1, 1, 1, 0, 0, 0]))
    placements.append(placement(0, "props/box_a.glb", (3, 0, 0), 0, 7, [0, 0, 0]))
    placements.append(placement(0, "props/box_b.glb", (-3, 0, 0), 1, 0, []))
    strings += b"\0" * (-len(strings) % 4)
    head = b"VPST" + struct.pack("<I4I5I", 2, 0, 0, 0, 0, 1, len(placements), 0, len(floats), len(strings))
    return head + bytes(16) + b"".join(placements) + struct.pack("<%df" % len(floats), *floats) + strings


def grass_glb():
    """One level-0 node "Grass": a 1 m upright quad with uvs and one opaque material."""
    pos = [-0.5, 0, 0, 0.5, 0, 0, 0.5, 1, 0, -0.5, 1, 0]
    uv = [0, 1, 1, 1, 1, 0, 0, 0]
    idx = [0, 1, 2, 0, 2, 3]
    bin_data = struct.pack("<12f", *pos) + struct.pack("<8f", *uv) + struct.pack("<6H", *idx) + b"\0\0"
    doc = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"name": "Grass", "mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
        "materials": [{"name": "grass", "pbrMetallicRoughness": {"baseColorFactor": [0.3, 0.8, 0.2, 1]}}],
        "buffers": [{"byteLength": len(bin_data)}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
                        {"buffer": 0, "byteOffset": 48, "byteLength": 32},
                        {"buffer": 0, "byteOffset": 80, "byteLength": 12}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [-0.5, 0, 0],
             "max": [0.5, 1, 0]},
            {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC2"},
            {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"}],
    }
    text = json.dumps(doc).encode()
    text += b" " * (-len(text) % 4)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(bin_data), 0x004E4942) + bin_data
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def main():
    exe, material, box, foliage = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    outside = tempfile.mkdtemp(prefix="vz-outside-")
    try:
        with hosttest.Host(exe, initial_js=APP) as host:
            rt = os.path.join("bin", "runtime")
            shutil.copy(material, host.path(rt, "params.filamat"))
            shutil.copy(box, host.path(rt, "box.glb"))
            shutil.copy(foliage, host.path(rt, "foliage.filamat"))
            host.write(os.path.join(rt, "grass.glb"), grass_glb(), "wb")
            shutil.copy(os.path.join(os.path.dirname(exe), "runtime", "uberarchive.bin"),
                        host.path(rt, "uberarchive.bin"))
            host.write(os.path.join(rt, "level.vpst"), blob(), "wb")
            # The file area of an app without a launch folder, with a link inside it leading out.
            area = host.path("home", ".local", "share", "vorpane-desktop", "files", "default")
            os.makedirs(area)
            os.symlink(outside, os.path.join(area, "out"))
            # The model's images decode on worker threads in real time: the run ends once the app is done.
            status, out = host.run_until("[DEBUG] app done", [], env={"VUVOZI_FIXED_DT": "16"}, timeout=120)
            sys.stdout.write(out)
            if status != 0:
                hosttest.fail("exit status %d" % status)
            ids = re.search(r"^\[DEBUG\] plant ids (\d+) (\d+)$", out, re.M)
            if not ids:
                hosttest.fail("no plant ids")
            plant, terrain = ids.group(1), ids.group(2)
            hosttest.expect_in_order(out, [
                "[DEBUG] terrain without holes argument 4 4 4 0 0",
                "[DEBUG] terrain chunks 4 children 4",
                "[DEBUG] terrain bounds 0.000 -0.005 0.000 64.000 0.005 64.000",
                "[ERROR] terrainCreate: chunk size must be 1 to 255 cells",
                "[ERROR] terrainCreate: chunk size must be 1 to 255 cells",
                "[DEBUG] terrain chunk size 0 0 children 4",
                "[DEBUG] terrain after 0.000 0.000 0.000 64.000 4.000 64.000",
                "[DEBUG] instanced bounds -0.001 -0.001 -1.000 11.000 0.001 1.000",
                "[ERROR] createInstancedMesh: 4294967295 instances, at most 1048576",
                "[DEBUG] instanced -1 false 0",
                "[DEBUG] statics kinds 1",
                "[DEBUG] statics kind 0 2",
                ("re", r"^\[static\] built 3 placement\(s\) of 1 kind\(s\): 2 bodies, 0 bake record\(s\) bound, "
                       r"\d+ ms of work over \d+ ms$"),
                "[DEBUG] statics end 3 0",
                "[DEBUG] statics paths wall=colliders/wall box_a.glb=props/box_a.glb box_b.glb=props/box_b.glb",
                "[DEBUG] statics ray true",
                "[DEBUG] write true false false false",
                "[scatter] 8 placement(s) of model %s in 4 cell(s) of 16 m: 4 renderable(s) (1 part(s), 64 per draw), "
                "no distance cull (no fade on the kind)" % plant,
                "[DEBUG] scatter plain 4",
                "[scatter] 8 placement(s) of model %s in 4 cell(s) of 16 m: 4 renderable(s) (1 part(s), 64 per draw)" % plant,
                "[DEBUG] scatter faded 4",
                "[foliage] the ground's colour for the plants: terrain %s, 1 card material instance(s)" % terrain,
                "[DEBUG] app done",
            ])
            if out.count("[static] built") != 1:
                hosttest.fail("expected one summary line")
            saved = os.path.join(area, "saved", "level.vpst")
            if not os.path.isfile(saved) or open(saved, "rb").read() != b"VPST":
                hosttest.fail("no saved file at %s" % saved)
            if os.listdir(outside):
                hosttest.fail("written outside the file area: %r" % os.listdir(outside))
    finally:
        shutil.rmtree(outside, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
