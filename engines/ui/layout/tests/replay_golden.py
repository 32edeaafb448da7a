#!/usr/bin/env python3
"""Replays golden layouts through layout-dump: LAYOUT_DUMP GOLDEN [TOLERANCE_PX].

The golden file holds cases ("--- case N", a layout-dump script, "--- expect", then the boxes
another engine computed, "box NAME x y width height"). Each case's script runs through layout-dump
and every expected box must match within the tolerance (1 px by default). A case with a line
"--- skip REASON" is a known difference: it is run (it must not fail) but not compared.
"""
import math
import subprocess
import sys


def cases(path):
    case = None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("--- case "):
                if case:
                    yield case
                case = {"name": line[4:], "script": [], "expect": [], "in": "script", "skip": None}
            elif case is not None and line.startswith("--- skip "):
                case["skip"] = line[len("--- skip "):]
            elif case is None or line.startswith("#"):
                continue
            elif line == "--- expect":
                case["in"] = "expect"
            else:
                case[case["in"]].append(line)
    if case:
        yield case


def boxes(lines):
    out = {}
    for line in lines:
        parts = line.split()
        if parts and parts[0] == "box":
            out[parts[1]] = [float(v) for v in parts[2:6]]
    return out


def main():
    tool, golden = sys.argv[1], sys.argv[2]
    tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    failed = total = skipped = 0
    for case in cases(golden):
        total += 1
        run = subprocess.run([tool, "-"], input="\n".join(case["script"]) + "\n", capture_output=True, text=True,
                             timeout=60)
        got = boxes(run.stdout.splitlines())
        bad = []
        if run.returncode != 0:
            bad.append(f"status {run.returncode}: {run.stderr.strip()}")
        if case["skip"] is not None and not bad:
            skipped += 1
            continue
        for name, want in boxes(case["expect"]).items():
            have = got.get(name)
            if have is None or any(not (abs(a - b) <= tolerance) for a, b in zip(have, want)):
                bad.append(f"{name}: got {have}, expected {want}")
        if bad:
            failed += 1
            print(f"{case['name']}:")
            for b in bad:
                print("  " + b)
    print(f"{total - failed - skipped} of {total} cases match within {tolerance} px ({skipped} known differences)")
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
