"""simdjson and meshoptimizer are opened by the first model read, not at start-up: an empty app
never maps them, and an app that reads a glTF maps simdjson then and reads it as before."""
import sys

import hosttest

exe = sys.argv[1]

MODEL = '{"asset":{"version":"2.0"},"nodes":[{"name":"Top"}]}'
APP = r"""// sdk: 2.0
const v = _vuvozi;
v.createEngine();
v.createGlb(_vuvoziFetch.local('model.gltf'), (root) => console.log('model', v.getName(v.getChild(root.id, 0))));
"""
ENV = {"VUVOZI_MAX_FRAMES": "4", "VUVOZI_FIXED_DT": "16", "LD_DEBUG": "files"}


def opened(out, prefix):
    return any(name.startswith(prefix) for name in hosttest.opened_files(out))


with hosttest.Host(exe) as host:
    empty = host.write("app/empty.js", "// sdk: 2.0\n")
    status, out = host.run([empty], env=ENV)
    assert status == 0, out
    for prefix in ("libsimdjson.so", "libmeshoptimizer.so"):
        assert not opened(out, prefix), "an empty app opened " + prefix

    host.write("bin/runtime/model.gltf", MODEL)
    app = host.write("app/app.js", APP)
    status, out = host.run([app], env=ENV)
    assert status == 0, out
    assert opened(out, "libsimdjson.so"), out
    hosttest.expect_in_order(out, ["[DEBUG] model Top"])
    assert "[ERROR]" not in out, out

print("1 passed, 0 failed")
