#!/usr/bin/env python3
"""Model loading end to end: a script app run by the host loads BoxTextured and 2CylinderEngine from
assimp-testmodels and prints their node counts and bounds and a clone's; a truncated GLB, one whose
index accessor claims more than its buffer holds and one without its buffer answer null while the
host keeps running; an armed load of a BLEND "Glass" tells why once over two loads; the shadow and
culling rows run; then the app swaps worlds with a load still pending, whose completion never
comes, while the new world's own load does. Run with the default slots and with loads at once."""
import base64
import json
import os
import shutil
import struct
import sys

import hosttest

APP = r"""// sdk: 2.0
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
v.createEngine();
const count = (root) => { let n = 0; v.traverse(root.id, () => { n++; }); return n; };
const bounds = (id) => Array.from(v.computeBoundingBox(id)).map((x) => x.toFixed(2)).join(' ');
const lightmap = v.createMaterial(local('lightmap.filamat'));
let pending = 0;
const load = (file, then) => {
  pending++;
  v.createGlb(local(file), (root) => { then(root); if (--pending === 0) swap(); });
};
load('box.glb', (root) => {
  console.log('box', count(root), bounds(root.id));
  const clone = v.cloneEntity(root.id);
  console.log('clone', count(clone), bounds(clone.id));
  v.setGlbShadows(root.id, false, true);
  v.setGlbCulling(root.id, false);
  v.setGlbShadows(root.id);  // too few arguments: nothing
});
load('engine.glb', (root) => console.log('engine', count(root)));
for (const f of ['cut.glb', 'lying.glb', 'nobuffer.glb']) load(f, (root) => console.log(f, root));
v.setNextGlbLightmapped(lightmap.id);
load('glass.gltf', (root) => console.log('glass', root !== null));
v.setNextGlbLightmapped(lightmap.id);
load('glass.gltf', (root) => console.log('glass again', root !== null));
function swap() {
  v.createGlb(local('box.glb'), () => console.log('old world completion'));
  _vuvoziApp.run(local('next.js'));
}
"""

NEXT = r"""// sdk: 2.0
_vuvozi.createGlb(_vuvoziFetch.local('box.glb'), (root) => console.log('new world model', root !== null));
"""

TRIANGLE = base64.b64encode(struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)).decode()
GLASS = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
         "nodes": [{"name": "Pane", "mesh": 0}],
         "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0}]}],
         "materials": [{"name": "Glass", "alphaMode": "BLEND"}],
         "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                        "min": [0, 0, 0], "max": [1, 1, 0]}],
         "bufferViews": [{"buffer": 0, "byteLength": 36}],
         "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64," + TRIANGLE}]}


def chunks(glb):
    """(json dict, bin bytes) of a GLB."""
    length = struct.unpack_from("<I", glb, 12)[0]
    doc = json.loads(glb[20:20 + length])
    rest = glb[20 + length:]
    return doc, rest[8:] if rest else b""


def make_glb(doc, bin_data):
    text = json.dumps(doc).encode()
    text += b" " * (-len(text) % 4)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text
    if bin_data is not None:
        body += struct.pack("<II", len(bin_data), 0x004E4942) + bin_data
    return struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body


def reachable(doc):
    seen, todo = 0, list(doc["scenes"][doc.get("scene", 0)]["nodes"])
    while todo:
        n = todo.pop()
        seen += 1
        todo += doc["nodes"][n].get("children", [])
    return seen


# Images decode on worker threads in real time while frames run unthrottled: the run ends once the
# new world's model answered, the last thing the app waits for.
def run(exe, files, env):
    with hosttest.Host(exe, initial_js=APP) as host:
        rt = os.path.join("bin", "runtime")
        shutil.copy(os.path.join(os.path.dirname(exe), "runtime", "uberarchive.bin"), host.path(rt, "uberarchive.bin"))
        for name, data in files.items():
            host.write(os.path.join(rt, name), data, "wb")
        status, out = host.run_until("[DEBUG] new world model true", [],
                                     env=dict({"VUVOZI_FIXED_DT": "16"}, **env), timeout=120)
    sys.stdout.write(out)
    if status != 0:
        hosttest.fail("exit status %d" % status)
    return out


def main():
    exe, models, lightmap = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(os.path.join(models, "BoxTextured-glTF-Binary", "BoxTextured.glb"), "rb") as f:
        box = f.read()
    with open(os.path.join(models, "2CylinderEngine-glTF-Binary", "2CylinderEngine.glb"), "rb") as f:
        engine = f.read()
    with open(lightmap, "rb") as f:
        package = f.read()
    doc, bin_data = chunks(box)
    lying = json.loads(json.dumps(doc))
    index = lying["meshes"][0]["primitives"][0]["indices"]
    lying["accessors"][index]["count"] = 99  # past its 72-byte view
    files = {
        "box.glb": box, "engine.glb": engine, "cut.glb": box[:len(box) // 2],
        "lying.glb": make_glb(lying, bin_data), "nobuffer.glb": make_glb(doc, None),
        "glass.gltf": json.dumps(GLASS).encode(), "lightmap.filamat": package,
        "next.js": NEXT.encode(),
    }
    engine_nodes = reachable(chunks(engine)[0])
    cube = "-0.50 -0.50 -0.50 0.50 0.50 0.50"
    for env in ({}, {"VUVOZI_GLB_LOADS": "0"}):
        out = run(exe, files, env)
        lines = out.splitlines()
        for want in ("[DEBUG] box 2 " + cube, "[DEBUG] clone 2 " + cube, "[DEBUG] engine %d" % engine_nodes,
                     "[DEBUG] cut.glb null", "[DEBUG] lying.glb null", "[DEBUG] nobuffer.glb null",
                     "[DEBUG] glass true", "[DEBUG] glass again true", "[DEBUG] new world model true"):
            if want not in lines:
                hosttest.fail("%s: missing line %r" % (env, want))
        glass = '[lightmap] material "Glass" is BLEND (glass): standard shader, lit real-time, not baked'
        if lines.count(glass) != 1:
            hosttest.fail("%s: %d lines %r" % (env, lines.count(glass), glass))
        for bad in ("old world completion", "[ERROR] _vuvozi", "Segmentation", "Aborted"):
            if bad in out:
                hosttest.fail("%s: output has %r" % (env, bad))
        summaries = [l for l in lines if l.startswith("[glb] loads: ")]
        if env and summaries:
            hosttest.fail("loads at once printed a summary: %r" % summaries)
    print("ok")


if __name__ == "__main__":
    main()
