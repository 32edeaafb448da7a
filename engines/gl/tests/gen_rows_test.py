#!/usr/bin/env python3
"""The row generator refuses tables it cannot trust, with the table's file and line."""
import os
import subprocess
import sys
import tempfile

GEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake", "gen_rows.py")
HEADER = ("int hits(float x, int32_t max, float* out);\nvoid op(unsigned a, float b);\nvoid two(const float* v, unsigned n);\nint other(void);\n"
          "const char* label(unsigned id);\nint32_t load(const uint8_t* bytes, size_t size);\n"
          "int32_t points(int32_t entity, float* out, int32_t capacity);\n")

CASES = [
    # (what, table body, expected fragment of the error; None: accepted[, text the output holds])
    ("a valid table", "0 a 2 op(uint32 x, float y) -> none\n1 b 1 two(float[n] v) -> none\n", None),
    ("a signed result read as uint32", "0 a 0 other() -> uint32\n", None,
     "const uint32_t value = static_cast<uint32_t>(::other());"),
    ("a row that raises on a missing fetch buffer", '0 a 1 load(fetch f) -> int32 raises "a: no bytes"\n', None,
     'if (!a0.bytes) return jsb::throwError("a: no bytes");'),
    ("a two-call read", "0 a 1 points(int32 e) -> read float[2]\n", None,
     "::points(a0b, result.data(), count);"),
    ("a two-call read of an array", "0 a 1 points(float[n] v) -> read float[2]\n", "scalar arguments only"),
    ("a list of records", "0 a 2 hits(float x, int32 max) -> records(6)\n", None,
     "const int32_t room = a1 < 1 ? 1 : a1 > 4096 ? 4096 : a1;", "kept * 6u * sizeof(float)"),
    ("records without a count", "0 a 1 hits(float x, float y) -> records(6)\n", "count as the last argument"),
    ("a number from a pointer", "0 a 1 label(uint32 x) -> uint32\n", "returns 'const char*'"),
    ("a string from a number", "0 a 0 other() -> string\n", "returns 'int'"),
    ("raises without a fetch id", '0 a 2 op(uint32 x, float y) -> none raises "no"\n', "only a row with a fetch id"),
    ("duplicate number", "0 a 2 op(uint32 x, float y) -> none\n0 b 2 op(uint32 x, float y) -> none\n",
     "row number 0 already used"),
    ("duplicate name", "0 a 2 op(uint32 x, float y) -> none\n1 a 2 op(uint32 x, float y) -> none\n",
     "name 'a' already used"),
    ("unknown kind", "0 a 2 op(uint32 x, quad y) -> none\n", "unknown kind 'quad'"),
    ("unknown result", "0 a 2 op(uint32 x, float y) -> quad\n", "unknown result kind"),
    ("missing operation", "0 a 0 nothere() -> none\n", "'nothere' is not declared"),
    ("wrong parameter count", "0 a 1 op(uint32 x) -> none\n", "declared with 2 parameters, the row passes 1"),
    ("array without hand-on", "0 a 1 two(float[] v) -> none\n", "must say how it reaches"),
    ("required above declared", "0 a 1/2 op(uint32 x, float y) -> none\n", "above declared count"),
    ("optional without default", "0 a 2/1 op(uint32 x, float y) -> none\n", "needs a default"),
    ("garbage line", "zero a 1 op() -> none\n", "not a row or directive"),
]


def run(body):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "ops.h"), "w") as f:
            f.write(HEADER)
        table = os.path.join(tmp, "t.rows")
        with open(table, "w") as f:
            f.write("header ops.h\n" + body)
        p = subprocess.run([sys.executable, GEN, "--name", "gen_t", "--out", os.path.join(tmp, "out"),
                            "--include", tmp, table], capture_output=True, text=True)
        out = os.path.join(tmp, "out", "gen_t_rows.cpp")
        made = open(out, encoding="utf-8").read() if os.path.exists(out) else None
        return p.returncode, p.stderr, made


def main():
    failures = 0
    for what, body, error, *holds in CASES:
        code, err, made = run(body)
        if error is None:
            ok = code == 0 and made is not None and all(h in made for h in holds)
        else:
            ok = code != 0 and error in err and "t.rows:" in err
        if not ok:
            failures += 1
            print(f"FAIL {what}: exit {code}, stderr {err.strip()!r}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
