#!/usr/bin/env python3
"""Lists what a module loaded on first use takes from the executable.

  gen_lazy_exports.py --module vorpane-physics.so --list out.list --script out.ld lib.a...

The shared object leaves undefined what it shares with the executable (the log sink of core, ...).
Those of its undefined symbols that the given static libraries define are written as a dynamic
list (the executable exports them, so the module binds to the executable's one copy) and as a
linker script of EXTERN lines (the executable keeps them even when it calls none itself).
"""
import argparse
import subprocess

from gen_lazy_stubs import write_if_changed


def symbols(args, kinds):
    out = subprocess.run(["nm", "--format=posix"] + args, check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.endswith(":") and parts[1] in kinds:
            names.add(parts[0].split("@")[0])
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module", required=True)
    ap.add_argument("--list", required=True)
    ap.add_argument("--script", required=True)
    ap.add_argument("archives", nargs="+")
    a = ap.parse_args()
    needed = symbols(["-D", "--undefined-only", a.module], "Uw")
    # Strong definitions only: inline and template code (weak) the module carries itself.
    provided = symbols(["--defined-only", "--extern-only"] + a.archives, "TDBRGS")
    shared = sorted(needed & provided)
    # ld refuses an empty list: a name that nothing defines exports nothing.
    entries = shared or ["vz_lazy_module_takes_nothing_from_the_executable"]
    write_if_changed(a.list, "{\n" + "".join("  %s;\n" % s for s in entries) + "};\n")
    write_if_changed(a.script, "/* symbols a module loaded on first use takes from the executable */\n" + "".join("EXTERN(%s)\n" % s for s in shared))


if __name__ == "__main__":
    main()
