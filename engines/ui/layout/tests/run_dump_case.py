#!/usr/bin/env python3
"""Runs one layout-dump case: LAYOUT_DUMP CASE.

A case file holds a script, then a line "--- expect" and the exact standard output. A line
"--- status N" (default 0) sets the expected exit status and "--- stderr TEXT" a text standard
error must contain. The script is fed on standard input.
"""
import subprocess
import sys


def main():
    tool, case = sys.argv[1], sys.argv[2]
    script, expect, status, stderr_text = [], [], 0, None
    target = script
    with open(case, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line == "--- expect":
                target = expect
            elif line.startswith("--- status "):
                status = int(line.split()[2])
            elif line.startswith("--- stderr "):
                stderr_text = line[len("--- stderr "):]
            else:
                target.append(line)
    run = subprocess.run([tool, "-"], input="\n".join(script) + "\n", capture_output=True, text=True, timeout=60)
    ok = True
    got = run.stdout.splitlines()
    if got != expect:
        ok = False
        print("standard output differs:")
        for i in range(max(len(got), len(expect))):
            g = got[i] if i < len(got) else "<none>"
            e = expect[i] if i < len(expect) else "<none>"
            print(("  " if g == e else "! ") + f"got {g!r}" + ("" if g == e else f"  expected {e!r}"))
    if run.returncode != status:
        ok = False
        print(f"status {run.returncode}, expected {status}; stderr: {run.stderr}")
    if stderr_text is not None and stderr_text not in run.stderr:
        ok = False
        print(f"stderr {run.stderr!r} lacks {stderr_text!r}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
