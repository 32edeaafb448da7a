#!/usr/bin/env python3
"""Replays expected layouts through layout-dump: LAYOUT_DUMP FILE... [--scale S] [--tolerance PX].

A golden file holds cases ("--- case N", a layout-dump script, "--- expect", then the boxes
another engine computed, "box NAME x y width height"); a .layout case file is one case whose
expected output holds its box lines. Each script runs through layout-dump and every expected box
must match within the tolerance (1 px by default). A case with a line "--- skip REASON" is a
known difference: it is run (it must not fail) but not compared.

With --scale S every `layout` command becomes a pass instead: the root gets a fixed viewport of
that space, the tree the scale S, and the published boxes (snapped to device pixels) are
compared; the tolerance then grows by one device pixel (1/S).
"""
import json
import subprocess
import sys


def cases(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not any(line.startswith("--- case ") for line in lines):
        lines = ["--- case " + path.rsplit("/", 1)[-1]] + lines
    case = None
    for line in lines:
        if line.startswith("--- case "):
            if case:
                yield case
            case = {"name": line[4:], "script": [], "expect": [], "in": "script", "skip": None}
        elif case is not None and line.startswith("--- skip "):
            case["skip"] = line[len("--- skip "):]
        elif case is None or line.startswith("#") or line.startswith("--- status") or line.startswith("--- stderr"):
            continue
        elif line == "--- expect":
            case["in"] = "expect"
        else:
            case[case["in"]].append(line)
    if case:
        yield case


def as_pass(script, scale):
    out = [json.dumps({"scale": scale})]
    for line in script:
        try:
            command = json.loads(line)
        except ValueError:
            command = None
        if isinstance(command, dict) and "layout" in command:
            root = command["layout"]
            out.append(json.dumps({"viewport": root, "size": command.get("space", [None, None])}))
            out.append(json.dumps({"pass": True}))
            out.append(json.dumps({"boxes": root}))
        else:
            out.append(line)
    return out


def boxes(lines, tag):
    out = {}
    for line in lines:
        parts = line.split()
        if parts and parts[0] == tag:
            out[parts[1]] = [float(v) for v in parts[2:6]]
    return out


def main():
    args = sys.argv[1:]
    scale = tolerance = None
    if "--scale" in args:
        i = args.index("--scale")
        scale = float(args[i + 1])
        del args[i:i + 2]
    if "--tolerance" in args:
        i = args.index("--tolerance")
        tolerance = float(args[i + 1])
        del args[i:i + 2]
    tool, files = args[0], args[1:]
    tolerance = (1.0 if tolerance is None else tolerance) + (1.0 / scale if scale else 0.0)
    failed = total = skipped = 0
    for path in files:
        for case in cases(path):
            total += 1
            script = as_pass(case["script"], scale) if scale else case["script"]
            run = subprocess.run([tool, "-"], input="\n".join(script) + "\n", capture_output=True, text=True,
                                 timeout=60)
            got = boxes(run.stdout.splitlines(), "pub" if scale else "box")
            bad = []
            if run.returncode != 0:
                bad.append(f"status {run.returncode}: {run.stderr.strip()}")
            if case["skip"] is not None and not bad:
                skipped += 1
                continue
            for name, want in boxes(case["expect"], "box").items():
                have = got.get(name)
                if have is None or any(not (abs(a - b) <= tolerance + 1e-4) for a, b in zip(have, want)):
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
