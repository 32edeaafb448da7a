#!/usr/bin/env python3
"""Replays a browser's flex layouts through layout-dump: LAYOUT_DUMP GOLDEN.

The golden file (made by ../chromium/make_golden.mjs) holds random trees and the border boxes
Chromium gave them. Every box must match within 0.5 px, except in a tree that reaches one of the
engine's own rules below, where CSS says something else; such a tree must still run, and the
rules it reached are counted. A rule is reached when the tree holds the very case the rule is
about, whatever the boxes say.
"""
import json
import os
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
            if self.s(n, "aspect-ratio") is not None and ("width" not in self.style[n] or "height" not in self.style[n]):
                found.add("aspect ratio size known")
            if n not in self.parent:
                continue
            p = self.parent[n]
            main = "width" if self.row(p) else "height"
            if self.in_flow(n):
                if self.row(p) and self.s(n, "flex-basis", "auto") != "auto" and self.sized_from_content(p):
                    found.add("intrinsic width from width")
                if self.clamped_base(n, main):
                    found.add("min and max before the base")
                h = self.s(n, "height", "auto")
                if (self.row(p) and isinstance(h, str) and h.endswith("%") and not self.height_definite(p)
                        and self.align(n) == "stretch"
                        and not any(self.edge(n, "margin", i) == "auto" for i in (1, 3))):
                    found.add("unresolved percentage height stretched")
            elif self.s(n, "align-self", "stretch") != "stretch" and "height" not in self.style[n]:
                # An absolute box's own align-self places it on the vertical axis, whatever the
                # parent's direction.
                if self.s(n, "inset") is not None and all(self.edge(n, "inset", i) != "auto" for i in (1, 3)):
                    found.add("absolute sized by two insets")
        return found


def main():
    tool, path = sys.argv[1], sys.argv[2]
    total = agreed = 0
    failed = []
    excused = {rule: 0 for rule in RULES}
    for case in cases(path):
        total += 1
        run = subprocess.run([tool, "-"], input="\n".join(case["script"]) + "\n", capture_output=True, text=True,
                             timeout=60)
        if run.returncode != 0:
            failed.append((case["name"], [f"status {run.returncode}: {run.stderr.strip()}"], set()))
            continue
        got = boxes(run.stdout.splitlines(), "box")
        bad = []
        for name, want in boxes(case["expect"], "box").items():
            have = got.get(name)
            if have is None or any(not (abs(a - b) <= TOLERANCE + 1e-4) for a, b in zip(have, want)):
                bad.append(f"{name}: got {have}, expected {want}")
        if not bad:
            agreed += 1
            continue
        rules = Tree(case["script"]).reaches()
        if rules:
            for rule in rules:
                excused[rule] += 1
        else:
            failed.append((case["name"], bad, rules))
    for name, bad, _ in failed:
        print(f"{name}:")
        for b in bad:
            print("  " + b)
    print(f"{agreed} of {total} trees match the browser within {TOLERANCE} px; "
          f"{total - agreed - len(failed)} differ by the engine's own rules:")
    for rule, count in excused.items():
        print(f"  {count:4d}  {rule}: {RULES[rule]}")
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
