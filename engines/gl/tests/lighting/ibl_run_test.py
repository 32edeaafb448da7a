#!/usr/bin/env python3
"""The environment light end to end: the runtime's neutral_ibl.ktx (made by cmgen at build time)
when the app has no ibl.ktx, then cmgen's own ibl.ktx and skybox, loaded without an error line;
a truncated copy and one claiming 65536 x 65536 pixels and 17 levels are refused with one line."""
import os
import struct
import sys

import hosttest

SCRIPT = r"""
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.addEntityToScene(scene, cam.id);
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);
v.setDefaultIbl(scene, 30000);
const sky = local('sky.ktx');
if (sky >= 0) v.setSkyboxTexture(scene, sky);
v.setSkyboxFromEnvironment(scene);
for (const bad of ['truncated.ktx', 'huge.ktx']) {
    const id = local(bad);
    if (id >= 0) v.setDefaultIbl(scene, 1, id);
}
console.log('ibl done');
"""


def run(exe, files):
    with hosttest.Host(exe) as host:
        host.write("bin/runtime/initial.js", SCRIPT)
        for name, data in files.items():
            host.write("bin/runtime/" + name, data, "wb")
        status, out = host.run(env={"VUVOZI_MAX_FRAMES": "2", "VUVOZI_FIXED_DT": "16",
                                    "VUVOZI_WINDOW_SIZE": "800x600"})
    if status != 0:
        hosttest.fail("exit status %d\n%s" % (status, out))
    hosttest.expect_in_order(out, ["[DEBUG] ibl done"])
    return out


def main():
    exe = sys.argv[1]
    ibl_dir = os.path.join(os.path.dirname(os.path.dirname(exe)), "engines", "gl", "tests", "ibl")
    with open(os.path.join(ibl_dir, "sky_ibl.ktx"), "rb") as f:
        ibl = f.read()
    with open(os.path.join(ibl_dir, "sky_skybox.ktx"), "rb") as f:
        skybox = f.read()

    out = run(exe, {})
    if "[res] fetchLocal('ibl.ktx') -> -1" not in out or "[ERROR]" in out:
        hosttest.fail("the neutral environment was not used quietly:\n" + out)

    out = run(exe, {"ibl.ktx": ibl, "sky.ktx": skybox})
    if "[res] fetchLocal('ibl.ktx') -> id" not in out or "[ERROR]" in out:
        hosttest.fail("cmgen's files were not loaded quietly:\n" + out)

    huge = bytearray(ibl[:64])
    struct.pack_into("<II", huge, 36, 65536, 65536)
    struct.pack_into("<I", huge, 56, 17)
    out = run(exe, {"truncated.ktx": ibl[: len(ibl) // 2], "huge.ktx": bytes(huge)})
    errors = [line for line in out.splitlines() if line.startswith("[ERROR]")]
    if len(errors) != 2 or not all("KTX1" in e for e in errors):
        hosttest.fail("expected one KTX line per bad file, got %r\n%s" % (errors, out))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
