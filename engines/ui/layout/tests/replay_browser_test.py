#!/usr/bin/env python3
"""The browser replay fails where it should: LAYOUT_DUMP GOLDEN EXCUSED.

Each row changes one line of the golden file or of its excusal list in a copy and expects the
replay to fail on that case with the given words; the files as committed must pass.
"""
import os
import re
import subprocess
import sys
import tempfile

REPLAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "replay_browser.py")


def box_line(case, box):
    """The pattern of one expected box line inside one case of the golden file."""
    return re.compile(rf"(--- case {case}\n(?:(?!--- case ).*\n)*?box {box} )(\S+ \S+ \S+ \S+)")


def excusal(case, box):
    return re.compile(rf"^(case {case} {box} browser .* engine )(\S+ \S+ \S+ \S+)(: .*)$", re.M)


def nudge(numbers):
    """The same box, one pixel taller."""
    v = numbers.split()
    v[3] = f"{float(v[3]) + 1:g}"
    return " ".join(v)


# (what is changed, which file, the case that must fail, the words it fails with)
ROWS = [
    ("a browser box of a tree that agrees", "golden",
     lambda t: box_line(0, "n3").sub(lambda m: m.group(1) + nudge(m.group(2)), t, 1), "case 0", "n3: got"),
    ("a browser box that is excused", "golden",
     lambda t: box_line(90, "n4").sub(lambda m: m.group(1) + nudge(m.group(2)), t, 1), "case 90",
     "n4: the browser's box is"),
    ("the engine box an excusal expects", "excused",
     lambda t: excusal(90, "n2").sub(lambda m: m.group(1) + nudge(m.group(2)) + m.group(3), t, 1), "case 90",
     "n2: got"),
    ("an excusal dropped (a new excusal)", "excused",
     lambda t: excusal(52, "n1").sub("", t, 1), "case 52", "n1: got"),
    ("an excusal by a rule the tree does not reach", "excused",
     lambda t: excusal(166, "n4").sub(lambda m: m.group(1) + m.group(2) + ": unresolved percentage height stretched",
                                      t, 1), "case 166", "which the tree does not reach"),
    ("an excusal of a box that agrees", "excused",
     lambda t: t + "case 0 n3 browser 9 3 48 4 engine 9 3 48 4: aspect ratio size known\n", "case 0",
     "as the browser: drop its excusal"),
    ("an excusal of a case the golden file lacks", "excused",
     lambda t: t + "case 9999 n1 browser 0 0 1 1 engine 0 0 2 2: aspect ratio size known\n", "case 9999",
     "no such case"),
]


def replay(tool, golden, excused):
    run = subprocess.run([sys.executable, REPLAY, tool, golden, excused], capture_output=True, text=True,
                         timeout=600)
    return run.returncode, run.stdout


def main():
    tool, golden, excused = sys.argv[1:4]
    files = {}
    for key, path in (("golden", golden), ("excused", excused)):
        with open(path, encoding="utf-8") as f:
            files[key] = f.read()
    status, out = replay(tool, golden, excused)
    problems = [] if status == 0 else [f"the committed files fail:\n{out}"]
    with tempfile.TemporaryDirectory() as tmp:
        for what, key, change, case, words in ROWS:
            changed = dict(files)
            changed[key] = change(files[key])
            if changed[key] == files[key]:
                problems.append(f"{what}: the change did not apply")
                continue
            paths = {}
            for k, text in changed.items():
                paths[k] = os.path.join(tmp, k + ".txt")
                with open(paths[k], "w", encoding="utf-8") as f:
                    f.write(text)
            status, out = replay(tool, paths["golden"], paths["excused"])
            failing = re.search(rf"^{case}:\n((?:  .*\n)*)", out, re.M)
            if status != 1 or not failing or words not in failing.group(1):
                problems.append(f"{what}: expected {case} to fail with \"{words}\", got status {status}:\n{out}")
    for p in problems:
        print(p)
    print(f"{len(ROWS) - len(problems)} of {len(ROWS)} changes fail the replay as they should")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
