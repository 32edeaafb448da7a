"""The installed tree: `cmake --install` into a temporary prefix puts the host in bin/, the engine
modules in the project's module folder, the runtime folder under share/ and the script reference
under share/doc. Every file the install copies out of the build tree is made by building the host
target alone (what `make run` builds), so the README's install line works after `make run`. The
installed host runs the sample app and an app far from the source and build trees, opening its
runtime folder and modules relative to itself, also after the whole tree is moved; a host copied
alone reports its missing runtime folder instead of reaching into the source tree."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import hosttest

cmake, build = sys.argv[1], sys.argv[2]
build = os.path.abspath(build)
root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))


def installed_from_build():
    """The build-tree paths the install scripts copy (a folder ends with "/")."""
    paths = set()
    for script in glob.glob(os.path.join(build, "**", "cmake_install.cmake"), recursive=True):
        with open(script, encoding="utf-8") as f:
            for call in re.findall(r"file\(INSTALL [^)]*\)", f.read()):
                files = re.split(r"\sFILES\s", call, 1)[-1] if re.search(r"\sFILES\s", call) else ""
                for path in re.findall(r'"([^"]+)"', files):
                    if path.startswith(build + "/"):
                        paths.add(path)
    return paths


def made_by_host_target():
    """Every file building the target vorpane-server makes or reads (order-only steps included),
    as absolute paths: the file nodes of ninja's graph of that target."""
    p = subprocess.run(["ninja", "-C", build, "-t", "graph", "vorpane-server"], capture_output=True, text=True)
    assert p.returncode == 0, p.stdout + p.stderr
    files = re.findall(r'^"0x[0-9a-f]+" \[label="([^"]+)"\]$', p.stdout, re.M)
    return {os.path.normpath(os.path.join(build, f)) for f in files}


# Ninja builds only (`make`, the suite): its graph tells what the host target builds.
if os.path.isfile(os.path.join(build, "build.ninja")):
    installed = installed_from_build()
    assert any(p.endswith("/docs/script-api.md") for p in installed), installed
    made = made_by_host_target()
    for path in sorted(installed):
        if path.endswith("/"):
            ok = any(m.startswith(path) for m in made)
        else:
            ok = path in made
        assert ok, "the install copies %s, which building vorpane-server alone does not make" % path

# Physics lives in a module opened on first use: a ray that hits the ground proves it was found.
APP = r"""// sdk: 2.0
console.log('app runs');
""" + hosttest.PHYSICS_RAY_JS


def run(exe, args, tmp):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VUVOZI_")}
    env.pop("XDG_DATA_HOME", None)
    env.update(HOME=os.path.join(tmp, "home"), VUVOZI_MAX_FRAMES="5", VUVOZI_FIXED_DT="16")
    p = subprocess.run([exe, *args], env=env, cwd=os.path.join(tmp, "game"), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace")


tmp = tempfile.mkdtemp(prefix="vzinstall-")
try:
    prefix = os.path.join(tmp, "prefix")
    p = subprocess.run([cmake, "--install", build, "--prefix", prefix], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    assert p.returncode == 0, p.stdout.decode()
    assert sorted(os.listdir(os.path.join(prefix, "bin"))) == ["vorpane-server"], os.listdir(prefix + "/bin")
    modules = glob.glob(os.path.join(prefix, "lib*", "**", "vorpane-server", "vorpane-*.so"), recursive=True)
    assert sorted(map(os.path.basename, modules)) == ["vorpane-nav.so", "vorpane-net.so", "vorpane-physics.so", "vorpane-physics2d.so"], modules
    assert os.path.isfile(os.path.join(prefix, "share/vorpane-server/runtime/initial.js"))
    assert os.path.isfile(os.path.join(prefix, "include/vorpane/plugin.h"))
    for doc in ("script-api.md", "vuvozi.d.ts"):
        assert os.path.isfile(os.path.join(prefix, "share/doc/vorpane-server", doc)), doc
    os.makedirs(os.path.join(tmp, "home"))
    app = os.path.join(tmp, "game", "app.js")
    os.makedirs(os.path.dirname(app))
    with open(app, "w", encoding="utf-8") as f:
        f.write(APP)

    # The README's quick start: the installed host runs the sample app.
    status, out = run(os.path.join(prefix, "bin", "vorpane-server"), [os.path.join(root, "examples", "hello", "app.js")], tmp)
    assert status == 0, out
    hosttest.expect_in_order(out, ["[INFO] hello from the sample app", "[server] shutdown"])

    for top in (prefix, os.path.join(tmp, "moved")):
        if top != prefix:
            os.rename(prefix, top)
        status, out = run(os.path.join(top, "bin", "vorpane-server"), [app], tmp)
        assert status == 0, out
        hosttest.expect_in_order(out, ["[desktop] runtime assets: %s/share/vorpane-server/runtime" % top,
                                       "[DEBUG] app runs", "[DEBUG] ray ground", "[server] shutdown"])
        assert "[ERROR]" not in out, out

    alone = os.path.join(tmp, "alone", "vorpane-server")
    os.makedirs(os.path.dirname(alone))
    shutil.copy2(os.path.join(tmp, "moved", "bin", "vorpane-server"), alone)
    status, out = run(alone, [app], tmp)
    assert status == 1, out
    # The two lines of the message as they stand, then where this host looked: beside it and in the
    # installed tree's place.
    hosttest.expect_in_order(out, [
        "[server] ERROR: initial.js not found at '%s/share/vorpane-server/runtime/initial.js'." % tmp,
        "  Ship a 'runtime/' folder next to the binary (or run from the build tree).",
        "  Looked next to the binary ('%s/alone/runtime'), then in the installed tree's runtime folder "
        "('%s/share/vorpane-server/runtime')." % (tmp, tmp)])
finally:
    shutil.rmtree(tmp, ignore_errors=True)

print("1 passed, 0 failed")
