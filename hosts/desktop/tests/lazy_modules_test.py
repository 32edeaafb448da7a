"""Engine modules with large libraries (vorpane-physics.so, vorpane-physics2d.so, vorpane-nav.so, vorpane-net.so) are
opened beside the executable by their first call: an empty app never maps them, an app that uses them does, and without the file
the host logs one line, refuses those calls and runs on."""
import os
import re
import sys

import hosttest

exe = sys.argv[1]

APP = r"""// sdk: 2.0
const launch = _vuvoziNet.launch();
console.log('launch', launch ? launch.role + ' ' + launch.port : launch);
const nav = _vuvoziNav;
console.log('nav error before', JSON.stringify(nav.lastError()));
console.log('nav', nav.load(_vuvoziFetch.local('app.js')), nav.lastError() !== '');
""" + hosttest.PHYSICS_RAY_JS + r"""const v2 = _vuvozi2d;
const box2d = v2.createEntity();
keepAlive.push(box2d);
console.log('2d physics', v2.physicsHasSupport(), v2.physicsCreateBody(box2d.id, 2));
"""
# 2D frames without 2D physics never open its module.
APP_2D = r"""// sdk: 2.0
const v = _vuvozi2d;
const scene = v.createScene();
v.openScene(scene);
const e = v.createEntity();
v.addEntityToScene(scene, e.id);
let now = 1000;
setLoop(() => { now += 16; v.render(now); v.destroyEntity(v.createEntity().id); });
"""
ENV = {"VUVOZI_MAX_FRAMES": "5", "VUVOZI_FIXED_DT": "16", "LD_DEBUG": "files"}
MODULES = ["vorpane-physics.so", "vorpane-physics2d.so", "vorpane-nav.so", "vorpane-net.so"]
SERVER = ["--server", "--port", "40123"]


with hosttest.Host(exe) as host:
    for name in MODULES:
        assert os.path.exists(host.path("bin", name)), name
    empty = host.write("app/empty.js", "// sdk: 2.0\n")
    status, out = host.run([empty], env=ENV)
    assert status == 0, out
    for name in MODULES:
        assert name not in hosttest.opened_files(out), "an empty app opened " + name
    status, out = host.run([host.write("app/frames2d.js", APP_2D)], env=ENV)
    assert status == 0, out
    assert "vorpane-physics2d.so" not in hosttest.opened_files(out), "2D frames opened the 2D physics"

    # The launch settings given at start-up reach the module opened later.
    app = host.write("app/app.js", APP)
    status, out = host.run([app] + SERVER, env=ENV)
    assert status == 0, out
    for name in MODULES:
        assert name in hosttest.opened_files(out), name
    hosttest.expect_in_order(out, ["[DEBUG] launch server 40123", '[DEBUG] nav error before ""', "[DEBUG] nav 0 true",
                                   "[DEBUG] 2d physics true 1", "[DEBUG] ray ground", "[server] shutdown"])
    assert "[ERROR]" not in out, out

with hosttest.Host(exe, modules=False) as host:
    app = host.write("app/app.js", APP)
    status, out = host.run([app] + SERVER, env={k: v for k, v in ENV.items() if k != "LD_DEBUG"})
    print(out)
    assert status == 0, out
    failures = [line for line in out.splitlines() if "[ERROR]" in line]
    # Not beside the executable, so looked for where an installed tree keeps them.
    assert [re.sub(r" %s/lib\S*/vorpane-server/" % re.escape(host.tmp), " <lib>/", line) for line in failures] == [
        "[ERROR] [%s] vorpane-%s.so could not be loaded: <lib>/vorpane-%s.so: cannot open shared object "
        "file: No such file or directory" % (tag, name, name)
        for tag, name in (("net", "net"), ("nav", "nav"), ("physics", "physics"), ("vuvozi-2d", "physics2d"))], failures
    hosttest.expect_in_order(out, ["[DEBUG] launch null", '[DEBUG] nav error before ""', "[DEBUG] nav 0 false",
                                   "[DEBUG] 2d physics false 0", "[DEBUG] ray 0",
                                   "[server] shutdown"])

    # Settings records checked by the missing module are refused with a reason, not unwritten bytes.
    app = host.write("app/car.js", "// sdk: 2.0\nconst v = _vuvozi;\nv.createEngine();\nv.createScene();\n"
                     "const e = v.createEntity();\nconsole.log('car', v.vehicleCreate(e.id, 0, new Float32Array(16)));\n")
    status, out = host.run([app], env={k: v for k, v in ENV.items() if k != "LD_DEBUG"})
    assert status == 0, out
    hosttest.expect_in_order(out, ["[ERROR] [vehicle] vehicleCreate: settings record refused: the physics module is "
                                   "not available", "[DEBUG] car 0"])

# A file of another build under a module's name (a copy left from an older release) is refused.
with hosttest.Host(exe) as host:
    os.replace(host.path("bin", "vorpane-nav.so"), host.path("bin", "vorpane-physics.so"))
    app = host.write("app/app.js", APP)
    status, out = host.run([app], env={k: v for k, v in ENV.items() if k != "LD_DEBUG"})
    assert status == 0, out
    failures = [line for line in out.splitlines() if "[ERROR]" in line]
    assert len(failures) == 2, failures  # nav missing, physics of another build
    assert failures[1].startswith("[ERROR] [physics] vorpane-physics.so could not be loaded: %s is of another build"
                                  % host.path("bin", "vorpane-physics.so")), failures
    hosttest.expect_in_order(out, ["[DEBUG] nav 0 false", "[DEBUG] ray 0", "[server] shutdown"])

print("1 passed, 0 failed")
