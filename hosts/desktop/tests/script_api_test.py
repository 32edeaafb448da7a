#!/usr/bin/env python3
"""The declarations generated from the row tables (vuvozi.d.ts) check apps with TypeScript's
compiler (Debian's node-typescript, scripts/install-deps): the example apps and a TypeScript app
pass `tsc --strict`, wrong calls do not, and the compiled app runs in the host. They also match
the host's script objects as a running app sees them: every object and entry the app can reach is
declared, every entry declared as always present is there and none declared as only some hosts'
is."""
import glob
import json
import os
import re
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
    for error in ("wrong.ts(5,", "wrong.ts(6,", "wrong.ts(7,", "wrong.ts(8,", "wrong.ts(9,"):
        if error not in out:
            hosttest.fail("tsc let a wrong call through (%s):\n%s" % (error, out))
    compiled = glob.glob(os.path.join(tmp, "out", "**", "typescript", "app.js"), recursive=True)[0]
    with hosttest.Host(exe) as host:
        app = host.write("app/app.js", open(compiled, encoding="utf-8").read())
        status, out = host.run([app], env={"VUVOZI_MAX_FRAMES": "100", "VUVOZI_FIXED_DT": "16"})
    hosttest.expect_run(status, out, "the compiled app ended with status %d", [
        "[INFO] ts: ray ground at y 0.00, fraction 0.50",
        "[INFO] ts: walker moved forward, ground state 0, crate contacts true",
        "[INFO] ts: kept 4 handles, dt true",
    ])

# What a running app reaches: every _vuvozi* global with its own entries, the console's entries and
# the global functions.
LIST_APP = """// sdk: 2.0
const objects = {};
for (const name of Object.getOwnPropertyNames(globalThis)) {
  if (!name.startsWith('_vuvozi')) continue;
  const o = globalThis[name];
  if (o !== undefined && o !== null) objects[name] = Object.getOwnPropertyNames(o);
}
objects.console = Object.getOwnPropertyNames(console);
const functions = Object.getOwnPropertyNames(globalThis).filter(n => typeof globalThis[n] === 'function');
console.info('reachable: ' + JSON.stringify({objects, functions}));
"""


def declared(text):
    """{object: (optional, {member: optional})} and the global functions of the declarations."""
    interfaces, objects, current = {}, {}, None
    for line in text.splitlines():
        m = re.match(r"interface (\w+) \{$", line)
        if m:
            current = interfaces.setdefault(m.group(1), {})
            continue
        if line == "}":
            current = None
            continue
        m = re.match(r"  (?:readonly )?([A-Za-z_$][\w$]*)(\??)[(:]", line)
        if current is not None and m:
            current[m.group(1)] = m.group(2) == "?"
            continue
        m = re.match(r"declare var ([\w$]+): (\w+)( \| undefined)?;$", line)
        if m:
            objects[m.group(1)] = (m.group(3) is not None, interfaces.get(m.group(2), {}))
    functions = re.findall(r"^declare function ([\w$]+)", text, re.M)
    return objects, functions


with hosttest.Host(exe) as host:
    app = host.write("list/app.js", LIST_APP)
    status, out = host.run([app], env={"VUVOZI_MAX_FRAMES": "2", "VUVOZI_FIXED_DT": "16"})
m = re.search(r"reachable: (\{.*\})", out)
if status != 0 or not m:
    hosttest.fail("the listing app ended with status %d:\n%s" % (status, out))
reachable = json.loads(m.group(1))
objects, functions = declared(open(declarations, encoding="utf-8").read())
problems = []
for name, entries in sorted(reachable["objects"].items()):
    if name not in objects:
        problems.append("%s is reachable but not declared" % name)
        continue
    members = objects[name][1]
    if name != "console":
        problems += ["%s.%s is reachable but not declared" % (name, e) for e in entries if e not in members]
    problems += ["%s.%s is declared but missing" % (name, e)
                 for e, optional in members.items() if not optional and e not in entries]
    problems += ["%s.%s is declared as only some hosts' but this host has it" % (name, e)
                 for e, optional in members.items() if optional and e in entries]
problems += ["%s is declared but missing" % name for name, (optional, _) in objects.items()
             if not optional and name not in reachable["objects"]]
problems += ["%s() is declared but missing" % f for f in functions if f not in reachable["functions"]]
if problems:
    hosttest.fail("the declarations and the host's objects differ:\n" + "\n".join(problems))
print("2 passed, 0 failed")
