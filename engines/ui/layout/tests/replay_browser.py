#!/usr/bin/env python3
"""Replays a browser's flex layouts through layout-dump: LAYOUT_DUMP GOLDEN EXCUSED [--write-excused].

The golden file (made by ../chromium/make_golden.mjs) holds trees and the border boxes Chromium
gave them. Every box must match within 0.5 px, except the boxes the excusal file lists: each line
names a case, a box, the browser's box, the engine's box and the engine's own rule (below) by which
CSS says something else. A listed box must still be laid out exactly as listed, in a tree that
reaches its rule, while the browser's box is still the one listed; any other difference fails, as
does a listed box that now agrees with the browser. --write-excused prints the excusal file for the
engine as it is (a box of a tree reaching several rules, or none, is written commented out, for
the writer to decide).
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from replay_golden import boxes, cases  # noqa: E402

TOLERANCE = 0.5

# The engine's layout rules that are not CSS's, each with the case that reaches it.
RULES = {
    "intrinsic width from width":
        "a row whose width comes from its content counts its items' width, not their flex-basis",
    "aspect ratio size known":
        "a size that comes from aspect-ratio counts as the box's own (no stretch, caps the automatic minimum)",
    "min and max before the base":
        "an item's main-axis min and max clamp its size before it becomes the flex base size",
    "absolute sized by two insets":
        "an absolute box with top and bottom insets is sized by them under any align-self",
    "unresolved percentage height stretched":
        "a percentage height that does not resolve is stretched as auto is",
    "unresolved percentage basis as auto":
        "a percentage flex-basis that does not resolve (a column of no definite height) counts as auto",
    "ratio within padding and border":
        "a border-box aspect-ratio box keeps the padding and border of one axis without widening the other",
    "wrapping column as wide as its lines":
        "a wrapping column sized by its content is as wide as its lines, its smallest width too",
    "absolute placed by its start inset":
        "an absolute box with a height and top and bottom insets sits at top under any align-self",
}


class Tree:
    def __init__(self, script):
        self.style, self.parent, self.children, self.measured = {}, {}, {}, set()
        self.root = None
        for line in script:
            command = json.loads(line)
            if "node" in command:
                name = command["node"]
                self.style[name] = {k: v for k, v in command.items() if k not in ("node", "measure", "hug")}
                self.children[name] = []
                if "measure" in command:
                    self.measured.add(name)
            elif "append" in command:
                p, c = command["append"]
                self.parent[c] = p
                self.children[p].append(c)
            elif "layout" in command:
                self.root = command["layout"]

    def s(self, n, key, default=None):
        return self.style[n].get(key, default)

    def row(self, n):
        return self.s(n, "flex-direction", "row").startswith("row")

    def shown(self, n):
        while n is not None:
            if self.s(n, "display") == "none":
                return False
            n = self.parent.get(n)
        return True

    def absolute(self, n):
        return self.s(n, "position") == "absolute"

    def in_flow(self, n):
        return n in self.parent and self.shown(n) and not self.absolute(n)

    def edge(self, n, key, i):
        v = self.s(n, key, 0)
        return v[i] if isinstance(v, list) else v

    def align(self, n):
        return self.s(n, "align-self") or self.s(self.parent[n], "align-items", "stretch")

    def stretched(self, n):
        """An in-flow item stretched across its parent's cross axis."""
        p = self.parent[n]
        cross = "height" if self.row(p) else "width"
        auto = [self.edge(n, "margin", i) == "auto" for i in ((1, 3) if self.row(p) else (0, 2))]
        return self.align(n) == "stretch" and self.s(n, cross, "auto") == "auto" and not any(auto)

    def width_known(self, n):
        """A width of n's own in px (a percentage does not resolve when an ancestor is sized from
        its content)."""
        return isinstance(self.s(n, "width"), (int, float))

    def sized_from_content(self, n):
        """Whether n's intrinsic width is asked: its width is not its own, or it is an item of a
        row with an automatic minimum width."""
        p = self.parent.get(n)
        return not self.width_known(n) or (
            p is not None and self.in_flow(n) and self.row(p) and self.s(n, "min-width", "auto") == "auto")

    def height_definite(self, n):
        """Whether percentages of n's children resolve against its height (CSS's definite)."""
        h = self.s(n, "height", "auto")
        if isinstance(h, (int, float)):
            return True
        p = self.parent.get(n)
        if p is None:
            return False
        if isinstance(h, str) and h.endswith("%"):
            return self.height_definite(p)
        if self.absolute(n):
            return self.s(n, "inset", "auto") != "auto" and all(
                self.edge(n, "inset", i) != "auto" for i in (1, 3))
        if self.row(p):
            return self.stretched(n)
        return self.height_definite(p)

    def clamped_base(self, n, main):
        """Whether a main-axis limit may change item n's flex base size (its base is known here
        when it comes from a px flex-basis or size; a base from content may be anything)."""
        low, high = self.s(n, "min-" + main, 0), self.s(n, "max-" + main)
        if low in ("auto", 0) and high is None:
            return False
        basis = self.s(n, "flex-basis", "auto")
        base = basis if basis != "auto" else self.s(n, main, "auto")
        if not isinstance(base, (int, float)) or any(isinstance(v, str) for v in (low, high) if v is not None):
            return True
        return (high is not None and high < base) or (low not in ("auto", 0) and low > base)

    # --- the rules' cases -------------------------------------------------------------------------

    def reaches(self):
        """The rules whose cases the tree holds."""
        found = set()
        for n in self.style:
            if not self.shown(n):
                continue
            sized = "width" in self.style[n] and "height" in self.style[n]
            if self.s(n, "aspect-ratio") is not None and not sized:
                found.add("aspect ratio size known")
                if self.s(n, "box-sizing") == "border-box" and (self.s(n, "padding") or self.s(n, "border")):
                    found.add("ratio within padding and border")
            if (self.children[n] and not self.row(n) and self.s(n, "flex-wrap", "nowrap") != "nowrap"
                    and not isinstance(self.s(n, "width"), (int, float))):
                found.add("wrapping column as wide as its lines")
            if n not in self.parent:
                continue
            p = self.parent[n]
            main = "width" if self.row(p) else "height"
            if self.in_flow(n):
                if self.row(p) and self.s(n, "flex-basis", "auto") != "auto" and self.sized_from_content(p):
                    found.add("intrinsic width from width")
                basis = self.s(n, "flex-basis", "auto")
                if not self.row(p) and str(basis).endswith("%") and not self.height_definite(p):
                    found.add("unresolved percentage basis as auto")
                if self.clamped_base(n, main):
                    found.add("min and max before the base")
                h = self.s(n, "height", "auto")
                if (self.row(p) and isinstance(h, str) and h.endswith("%") and not self.height_definite(p)
                        and self.align(n) == "stretch"
                        and not any(self.edge(n, "margin", i) == "auto" for i in (1, 3))):
                    found.add("unresolved percentage height stretched")
            elif self.s(n, "inset") is not None and all(self.edge(n, "inset", i) != "auto" for i in (1, 3)):
                # An absolute box's own align-self places it on the vertical axis, whatever the
                # parent's direction.
                align = self.s(n, "align-self", "stretch")
                if align != "stretch" and "height" not in self.style[n]:
                    found.add("absolute sized by two insets")
                if align not in ("stretch", "flex-start", "baseline") and "height" in self.style[n]:
                    found.add("absolute placed by its start inset")
        return found


EXCUSAL = re.compile(r"^(case \S+) (\S+) browser (\S+ \S+ \S+ \S+) engine (\S+ \S+ \S+ \S+): (.+)$")
SAME = 1e-3  # a listed box as layout-dump and the golden print it


def read_excused(path):
    """{case: {box: (browser box, engine box, rule)}} from the excusal file."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = EXCUSAL.match(line)
            if not m or m.group(5) not in RULES:
                sys.exit(f"{path}:{number}: not an excusal of a known rule: {line}")
            case, box = m.group(1), m.group(2)
            out.setdefault(case, {})[box] = ([float(v) for v in m.group(3).split()],
                                             [float(v) for v in m.group(4).split()], m.group(5))
    return out


def close(a, b, within):
    return a is not None and len(a) == len(b) and all(abs(x - y) <= within for x, y in zip(a, b))


def text(box):
    """A box as the golden file prints one: three decimals at most."""
    return " ".join(f"{v:.3f}".rstrip("0").rstrip(".") if abs(v) >= 5e-4 else "0" for v in box)


def main():
    args = sys.argv[1:]
    write = "--write-excused" in args
    if write:
        args.remove("--write-excused")
    tool, path, excused_path = args
    excused = read_excused(excused_path)
    total = agreed = differ = 0
    failed, written = [], []
    count = {rule: [0, 0] for rule in RULES}  # trees, boxes
    seen = set()
    for case in cases(path):
        total += 1
        name = case["name"]
        seen.add(name)
        listed = excused.get(name, {})
        run = subprocess.run([tool, "-"], input="\n".join(case["script"]) + "\n", capture_output=True, text=True,
                             timeout=60)
        if run.returncode != 0:
            failed.append((name, [f"status {run.returncode}: {run.stderr.strip()}"]))
            continue
        got = boxes(run.stdout.splitlines(), "box")
        reached = Tree(case["script"]).reaches()
        bad, rules = [], set()
        expect = boxes(case["expect"], "box")
        for box, want in expect.items():
            have = got.get(box)
            agrees = close(have, want, TOLERANCE + 1e-4)
            if box not in listed:
                if not agrees:
                    bad.append(f"{box}: got {have}, expected {want}")
                    if write:
                        rule = " / ".join(sorted(reached)) or "no rule reached"
                        mark = "" if len(reached) == 1 else "# "
                        written.append(f"{mark}{name} {box} browser {text(want)} engine {text(have)}: {rule}")
                continue
            browser, engine, rule = listed[box]
            if write and not agrees:
                written.append(f"{name} {box} browser {text(want)} engine {text(have)}: {rule}")
            if not close(want, browser, SAME):
                bad.append(f"{box}: the browser's box is {want}, excused as {browser}")
            elif agrees:
                bad.append(f"{box}: got {have}, as the browser: drop its excusal")
            elif not close(have, engine, SAME):
                bad.append(f"{box}: got {have}, excused as {engine} ({rule})")
            elif rule not in reached:
                bad.append(f"{box}: excused by \"{rule}\", which the tree does not reach")
            else:
                rules.add(rule)
                count[rule][1] += 1
        for box in listed:
            if box not in expect:
                bad.append(f"{box}: excused, but the browser laid out no such box")
        for rule in rules:
            count[rule][0] += 1
        if bad:
            failed.append((name, bad))
        elif rules:
            differ += 1
        else:
            agreed += 1
    for name in excused:
        if name not in seen:
            failed.append((name, ["excused, but the golden file has no such case"]))
    if write:
        print("\n".join(written))
        return 0
    for name, bad in failed:
        print(f"{name}:")
        for b in bad:
            print("  " + b)
    print(f"{agreed} of {total} trees match the browser within {TOLERANCE} px; "
          f"{differ} differ by the engine's own rules in the boxes listed in {excused_path}:")
    for rule, (trees, listed_boxes) in count.items():
        if trees:
            print(f"  {trees:4d} trees, {listed_boxes:4d} boxes  {rule}: {RULES[rule]}")
    if failed:
        print(f"FAILED: {len(failed)} trees differ from the browser otherwise than listed")
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
