#!/usr/bin/env python3
"""A script app run by the host makes pixel textures (refusing 5 channels, a short array, a
65536x65536 texture and a plain array), a material from a matc package with its once-only
warnings, shows a scene background with the runtime's "background" material, loads a KTX2 container under a size cap and with the cap lifted, a real PNG and a
truncated one, takes the built-in "background" material and waits for precompilation."""
import os
import shutil
import struct
import sys

import hosttest

APP = r"""// sdk: 2.0
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
const say = (...a) => console.log(a.join(' '));
v.createEngine();
const px = new Uint8Array(16);
// A refusal answers a handle whose id is 4294967295.
const idOf = (h) => (h.id === 4294967295 ? 'refused' : h.id);
say('pixels', idOf(v.createTexturePixels(2, 2, 5, px, false)), idOf(v.createTexturePixels(2, 2, 4, new Uint8Array(15), false)),
    idOf(v.createTexturePixels(65536, 65536, 4, px, false)), idOf(v.createTexturePixels(2, 2, 4, [1, 2, 3, 4], false)),
    idOf(v.createTexturePixels(2, 2, 4, px, false)));
const m = v.createMaterial(local('params.filamat'));
say('material', m.id);
for (let i = 0; i < 3; i++) {
  v.setUniformFloat(m.id, 'nothing', 1);
  v.setUniformRgba(m.id, 'tint', 0xFFFFFF80);
}
const bad = v.createMaterial(local('initial.js'));
say('bad material', idOf(bad));
v.setUniformFloat(4294967295, 'roughness', 1);
let pending = 5;
const done = () => { if (--pending === 0) say('all answered'); };
v.setTextureMaxSize(16);
v.createTexture(local('tex.ktx2'), (t, w, h) => { say('ktx capped', w, h); done(); }, (e) => { say('ktx error', e); done(); });
v.createTexture(local('tex.ktx2'), (t, w, h) => { say('ktx flags 2', w, h); done(); }, (e) => { say('ktx error', e); done(); }, 2);
v.createTexture(local('cut.png'), (t) => { say('cut png made'); done(); }, (e) => { say('cut png', e); done(); });
v.createTexture(local('real.png'), (t, w, h) => { say('png', w, h); done(); }, (e) => { say('png error', e); done(); });
say('builtin', v.builtinMaterial('background') !== null, String(v.builtinMaterial('nothing')));
const scene = v.createScene();
v.setSceneBackground(scene, v.createTexturePixels(2, 2, 4, px, false).id, new Float32Array([1, 0, 0, 0, 1, 0]));
v.precompileShaders(0, () => { say('precompiled'); done(); });
"""


def ktx2(width, height):
    """A raw RGBA8 KTX2 container with a full mip chain."""
    levels = []
    w, h = width, height
    while True:
        levels.append(bytes(4 * w * h))
        if w == 1 and h == 1:
            break
        w, h = max(w // 2, 1), max(h // 2, 1)
    n = len(levels)
    dfd_offset = 80 + 24 * n
    head = bytes([0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A])
    head += struct.pack("<11I", 37, 1, width, height, 0, 0, 1, n, 0, dfd_offset, 44)
    head += bytes(80 - len(head))
    dfd = bytearray(44)
    dfd[12], dfd[14] = 1, 2
    data_at = dfd_offset + len(dfd)
    index = b""
    for level in levels:
        index += struct.pack("<QQQ", data_at, len(level), len(level))
        data_at += len(level)
    return head + index + bytes(dfd) + b"".join(levels)


def main():
    exe, package, png = sys.argv[1], sys.argv[2], sys.argv[3]
    # The app is the runtime's initial.js; the host runs paced until every load is answered, so the
    # decodes get time rather than a number of frames that a loaded machine can run through first.
    with hosttest.Host(exe, initial_js=APP) as host:
        rt = os.path.join("bin", "runtime")
        shutil.copy(os.path.join(os.path.dirname(exe), "runtime", "materials.bin"), host.path(rt, "materials.bin"))
        shutil.copy(package, host.path(rt, "params.filamat"))
        shutil.copy(png, host.path(rt, "real.png"))
        with open(png, "rb") as f:
            host.write(os.path.join(rt, "cut.png"), f.read()[: os.path.getsize(png) // 2], "wb")
        host.write(os.path.join(rt, "tex.ktx2"), ktx2(64, 32), "wb")
        status, out = host.run_until("[DEBUG] all answered", env={"VUVOZI_FIXED_DT": "16"}, timeout=60)
    sys.stdout.write(out)
    if status != 0:
        hosttest.fail("exit status %d" % status)
    lines = out.splitlines()
    want_once = [
        "[DEBUG] pixels refused refused refused refused 0",
        "[DEBUG] material 0",
        "[vuvozi-gl] material 'params' has no uniform 'nothing' - ignoring the write",
        "[vuvozi-gl] material 'params' uniform 'tint' is a float3 - dropping the colour's alpha (0.502); "
        "it has no alpha channel",
        "[DEBUG] bad material refused",
        "[DEBUG] ktx capped 16 8",
        "[DEBUG] ktx flags 2 64 32",
        "[DEBUG] cut png texture: decode failed (PNG / JPEG / KTX2)",
        "[DEBUG] png 512 512",
        "[DEBUG] builtin true null",
        "[DEBUG] precompiled",
    ]
    for line in want_once:
        n = lines.count(line)
        if n != 1:
            hosttest.fail("%r printed %d times" % (line, n))
    if any("re-issued" in l for l in lines):
        hosttest.fail("a failed handle was taken for a live one")
    if any('"background" material' in l for l in lines):
        hosttest.fail("the background material was not found in materials.bin")
    if not any(l.startswith("[vuvozi-gl] createMaterial refused: the package (") for l in lines):
        hosttest.fail("no refusal line for the bad package")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
