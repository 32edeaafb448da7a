#!/usr/bin/env python3
"""The declarations generated from the row tables (vuvozi.d.ts) check apps with TypeScript's
compiler (Debian's node-typescript, scripts/install-deps): the example apps and a TypeScript app
pass `tsc --strict`, wrong calls do not, and the compiled app runs in the host."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

import hosttest

exe = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", "..", ".."))
docs = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(exe))), "docs")
TSC = shutil.which("tsc")
if TSC is None:
    hosttest.fail("tsc is missing: scripts/install-deps installs node-typescript")
FLAGS = ["--strict", "--target", "es2020", "--lib", "es2020", "--pretty", "false"]


def tsc(*args):
    p = subprocess.run([TSC, *FLAGS, *args], capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


declarations = os.path.join(docs, "vuvozi.d.ts")
if not os.path.isfile(os.path.join(docs, "script-api.md")) or not os.path.isfile(declarations):
    hosttest.fail("the build made no script reference or declarations in " + docs)

with tempfile.TemporaryDirectory() as tmp:
    # The example apps (JavaScript, checked as such) and the TypeScript app, compiled in one run.
    examples = sorted(glob.glob(os.path.join(root, "examples", "*", "*.js")))
    code, out = tsc("--allowJs", "--checkJs", "--outDir", os.path.join(tmp, "out"), declarations,
                    os.path.join(here, "typescript", "app.ts"), *examples)
    if code != 0:
        hosttest.fail("tsc refused the apps:\n" + out)
    # Each wrong call is refused.
    code, out = tsc("--noEmit", declarations, os.path.join(here, "typescript", "wrong.ts"))
    for error in ("wrong.ts(5,", "wrong.ts(6,", "wrong.ts(7,", "wrong.ts(8,"):
        if error not in out:
            hosttest.fail("tsc let a wrong call through (%s):\n%s" % (error, out))
    compiled = glob.glob(os.path.join(tmp, "out", "**", "typescript", "app.js"), recursive=True)[0]
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", open(compiled, encoding="utf-8").read())
        status, out = host.run([app], env={"VUVOZI_MAX_FRAMES": "100", "VUVOZI_FIXED_DT": "16"})
    sys.stdout.write(out)
    if status != 0:
        hosttest.fail("the compiled app ended with status %d" % status)
    hosttest.expect_in_order(out, [
        "[INFO] ts: ray ground at y 0.00, fraction 0.50",
        "[INFO] ts: walker moved forward, ground state 0, crate contacts true",
        "[INFO] ts: kept 4 handles, dt true",
    ])
print("1 passed, 0 failed")
