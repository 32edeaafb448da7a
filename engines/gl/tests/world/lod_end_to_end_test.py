#!/usr/bin/env python3
"""A script app run by the host loads a GLB written here whose Rock_LOD0 box sits inside a larger
Rock_LOD1 box and picks through both (the finer level is the one hit, also on a clone and with
level of detail off), loads BoxTextured from assimp-testmodels (no level suffixes, still picked),
calls the settings rows, and with a pinned bias calls setLodBias three times (one line)."""
import json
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
const name = (p) => (p === null ? 'null' : p.nodeName);
let pending = 2;
const done = () => { if (--pending === 0) console.log('both models answered'); };
v.createGlb(local('rocks.glb'), (root) => {
  v.addEntityToScene(scene, root.id);
  v.setPosition(root.id, 0, 0, -5);
  const first = v.pickTriangle(root.id, 400, 300);
  console.log('rocks', name(first), first === null ? 0 : first.distance.toFixed(3));
  const clone = v.cloneEntity(root.id);
  v.addEntityToScene(scene, clone.id);
  v.setPosition(clone.id, 0, 0, -8);
  v.setPosition(root.id, 50, 0, 0);
  const second = v.pickTriangle(clone.id, 400, 300);
  console.log('clone', name(second), second === null ? 0 : second.distance.toFixed(3));
  // The settings rows store what they are given; frames are never rendered here, so level 0 stays.
  const rows = [v.setLod(clone.id, 7, -2), v.setLodCulling(clone.id, 5), v.setLodCullingDefault(-1), v.setLod(clone.id)];
  const third = v.pickTriangle(clone.id, 400, 300);
  console.log('rows', rows.map((r) => typeof r).join(' '), name(third));
  done();
});
v.createGlb(local('box.glb'), (root) => {
  v.addEntityToScene(scene, root.id);
  v.setPosition(root.id, 0, 0, -5);
  console.log('boxtextured picked', v.pickTriangle(root.id, 400, 300) !== null);
  done();
});
for (let i = 0; i < 3; i++) v.setLodBias(1);
console.log('bias calls done');
"""


def rocks_glb():
    """Two box nodes at the origin: Rock_LOD0 of half size 0.5 inside Rock_LOD1 of half size 1."""
    bin_data = b""
    accessors, views, meshes, nodes = [], [], [], []
    indices = [0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
               2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3]
    for i, (node, h) in enumerate((("Rock_LOD1", 1.0), ("Rock_LOD0", 0.5))):
        pos = []
        for c in range(8):
            pos += [h if c & 1 else -h, h if c & 2 else -h, h if c & 4 else -h]
        for data, ctype, count, kind, extra in (
                (struct.pack("<24f", *pos), 5126, 8, "VEC3", {"min": [-h] * 3, "max": [h] * 3}),
                (struct.pack("<36H", *indices), 5123, 36, "SCALAR", {})):
            views.append({"buffer": 0, "byteOffset": len(bin_data), "byteLength": len(data)})
            accessors.append(dict({"bufferView": len(views) - 1, "componentType": ctype, "count": count,
                                   "type": kind}, **extra))
            bin_data += data
            bin_data += b"\0" * (-len(bin_data) % 4)
        meshes.append({"primitives": [{"attributes": {"POSITION": 2 * i}, "indices": 2 * i + 1}]})
        nodes.append({"name": node, "mesh": i})
    doc = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0, 1]}], "nodes": nodes,
           "meshes": meshes, "accessors": accessors, "bufferViews": views,
           "buffers": [{"byteLength": len(bin_data)}]}
    text = json.dumps(doc).encode()
    text += b" " * (-len(text) % 4)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(bin_data), 0x004E4942) + bin_data
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def run(exe, box, env):
    with hosttest.Host(exe, initial_js=APP) as host:
        rt = os.path.join("bin", "runtime")
        host.write(os.path.join(rt, "rocks.glb"), rocks_glb(), "wb")
        shutil.copy(box, host.path(rt, "box.glb"))
        shutil.copy(os.path.join(os.path.dirname(exe), "runtime", "uberarchive.bin"), host.path(rt, "uberarchive.bin"))
        # Images decode on worker threads in real time: the run ends once both loads answered.
        status, out = host.run_until("[DEBUG] both models answered", [], env=dict(
            {"VUVOZI_FIXED_DT": "16", "VUVOZI_WINDOW_SIZE": "800x600"}, **env), timeout=120)
    sys.stdout.write(out)
    if status != 0:
        hosttest.fail("exit status %d" % status)
    return out


def main():
    exe, box = sys.argv[1], sys.argv[2]
    ignored = "[lod] setLodBias(1) ignored: VUVOZI_LOD_BIAS=2 is set"
    for env in ({}, {"VUVOZI_LOD": "0"}, {"VUVOZI_LOD_BIAS": "2"}):
        out = run(exe, box, env)
        hosttest.expect_in_order(out, ["[DEBUG] bias calls done"])
        for line in ("[DEBUG] rocks Rock_LOD0 4.500", "[DEBUG] clone Rock_LOD0 7.500",
                     "[DEBUG] rows undefined undefined undefined undefined Rock_LOD0",
                     "[DEBUG] boxtextured picked true"):
            if line not in out.splitlines():
                hosttest.fail("%s: missing line %r" % (env, line))
        if "[ERROR]" in out:
            hosttest.fail("%s: an error line" % env)
        want = 1 if "VUVOZI_LOD_BIAS" in env else 0
        if out.count(ignored) != want:
            hosttest.fail("%s: %d lines %r, expected %d" % (env, out.count(ignored), ignored, want))
    print("ok")


if __name__ == "__main__":
    main()
