#!/usr/bin/env python3
"""The row generator refuses tables it cannot trust (a row without a description among them),
with the table's file and line, and writes the script reference and declarations from them."""
import os
import subprocess
import sys
import tempfile

GEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake", "gen_rows.py")
# Every operation but bare carries a description for the rows that name it.
HEADER = ("/// Hits.\nint hits(float x, int32_t max, float* out);\n/// Op.\nvoid op(unsigned a, float b);\n"
          "/// Two.\nvoid two(const float* v, unsigned n);\n/// Other.\nint other(void);\n"
          "/// Label.\nconst char* label(unsigned id);\n/// Load.\nint32_t load(const uint8_t* bytes, size_t size);\n"
          "/// Points.\nint32_t points(int32_t entity, float* out, int32_t capacity);\n"
          "/// Span.\nvoid span(const float* v, unsigned n, int32_t max);\n"
          "// Not a description.\nvoid bare(unsigned a);\n"
          "/// Sums valueCount floats.\nfloat sum(const float* values, uint32_t valueCount);\n")

CASES = [
    # (what, table body, expected fragment of the error; None: accepted[, text the output holds])
    ("a valid table", "0 a 2 op(uint32 x, float y) -> none\n1 b 1 two(float[n] v) -> none\n", None),
    ("a signed result read as uint32", "0 a 0 other() -> uint32\n", None,
     "const uint32_t value = static_cast<uint32_t>(::other());"),
    ("a row that raises on a missing fetch buffer", '0 a 1 load(fetch f) -> int32 raises "a: no bytes"\n', None,
     'if (!a0.bytes) return jsb::throwError("a: no bytes");'),
    ("a handle with its refused id", "0 a 0 other() -> handle(7, 4294967295)\n", None,
     "const uint32_t id = static_cast<uint32_t>(::other());\n    return ownedWrapId(static_cast<OwnedKind>(7), id);"),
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
    # The required count follows from the arguments marked optional; leaving them out is undefined.
    ("a required count written by hand", "0 a 2/1 op(uint32 x, float y = 1) -> none\n",
     "required count follows from its arguments"),
    ("a declared count that is not the argument count", "0 a 3 op(uint32 x, float y) -> none\n",
     "2 arguments but declared count 3"),
    ("a trailing default", "0 a 2 op(uint32 x, float y = 1) -> none\n", None, "if (args.count < 1) return",
     "vzrows::absent(args, 1) ? float(1)"),
    ("a trailing array that may be absent", "0 a 1 two(float[n]? v) -> none\n", None,
     "!args.count <", "vzrows::view<float>(args[0])"),
    ("an array that may be absent before a required argument", "0 a 2 span(float[n]? v, int32 max) -> none\n",
     None, "if (args.count < 2) return"),
    ("a default before a required argument", "0 a 2 op(uint32 x = 3, float y) -> none\n", None,
     "if (args.count < 2) return", "vzrows::absent(args, 0) ? uint32_t(3)"),
    ("a scalar marked optional", "0 a 2 op(uint32 x, float? y) -> none\n", "give this one a default"),
    ("a fetch id marked optional", "0 a 1 load(fetch? f) -> int32\n", "a fetch id cannot be"),
    ("garbage line", "zero a 1 op() -> none\n", "not a row or directive"),
    ("a row without a description", "0 a 2 op(uint32 x, float y) -> none\n1 b 1 bare(uint32 x) -> none\n",
     "t.rows:3: row 'b' has no description: write '/// <text>' lines above the row or a '///' comment above "
     "'bare' in ops.h"),
    ("a description in the table", "/// Does b.\n1 b 1 bare(uint32 x) -> none\n", None),
    ("a description taken by the next row only",
     "/// Does a.\n0 a 1 bare(uint32 x) -> none\n1 b 1 bare(uint32 x) -> none\n", "row 'b' has no description"),
    ("a hand row in a generated table", "hand a 1 (x: number): void\n", "belongs in a table of hand-written rows"),
    # A placeholder note refuses the table, whether the row's own or its C function's.
    ("a note naming a count the script never passes", "0 a 1 sum(float[n] values) -> float\n",
     "row 'a': its description is a placeholder (it names 'valueCount', a parameter of the C function that "
     "the script never passes)"),
    ("a row note naming a hidden count", "/// Sums valueCount floats of values.\n0 a 1 sum(float[n] values) -> float\n",
     "it names 'valueCount'"),
    ("a note about the row's binding", "/// The row's form: the array viewed in place.\n0 a 1 sum(float[n] values) -> float\n",
     "it describes the row's binding"),
    ("a to-do note", "/// TODO describe.\n0 a 1 sum(float[n] values) -> float\n", "it holds the marker 'TODO'"),
    ("a note without words", "/// ...\n0 a 1 sum(float[n] values) -> float\n", "it holds no words"),
    ("a note in the script's terms", "/// Sums the floats of `values`.\n0 a 1 sum(float[n] values) -> float\n", None),
    ("a count named by its script label", "/// Sums valueCount floats.\n0 a 1 sum(float[n] valueCount) -> float\n",
     None),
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


SOURCE = ('const jsb::Entry rows[] = {{"send", 3, nullptr, nullptr}, {"poll", 0, nullptr, nullptr},\n'
          '                            {"label", 1, nullptr, nullptr}};\n'
          'void install() { registerCallback("_obj.args", argsCb, 0, nullptr); }\n')
GENERATED = ("/// Casts a ray; the hit record:\n/// | float | meaning |\n/// |---|---|\n/// | 0 | hit |\n"
             "0 cast 2 op(uint32 x, float y = 1) -> none\n1 label 1 label(uint32 id) -> string\n"
             "/// Points.\n2 points 1 two(float[n]? v) -> none\n3 span 2 span(float[n]? v, int32 max) -> none\n")
HAND_SEND = ("source src.cpp\n/// Sends.\nhand send 3 (to: number, channel: number, text: string): boolean\n"
             "/// The launch argument.\nhand args 0 (): string\n")
HAND = HAND_SEND + "/// Polls.\nhand poll? 0 (): number\n"

API_CASES = [
    # (what, generated table, hand table, expected fragment of the error; None: accepted[, (file, text)...])
    ("a reference and declarations", GENERATED, HAND, None,
     ("script-api.md", "`cast(x: uint32, y: float = 1) -> none`"), ("script-api.md", "| 0 | hit |"),
     ("script-api.md", "Casts a ray; the hit record:\n\n| float | meaning |"),
     ("script-api.md", "With fewer than 1 argument(s) it does nothing."),
     ("script-api.md", "Label."), ("script-api.md", "`send(to: number, channel: number, text: string): boolean`"),
     ("vuvozi.d.ts", "  cast(x: number, y?: number): void;"), ("vuvozi.d.ts", "  label(id: number): string;"),
     ("vuvozi.d.ts", "  points(v?: Float32Array): void;"), ("script-api.md", "`points(v: float[n]?) -> none`"),
     ("vuvozi.d.ts", "  span(v: Float32Array | null | undefined, max: number): void;"),
     ("vuvozi.d.ts", "declare var _obj: VzObj;"), ("vuvozi.d.ts", "  poll?(): number;"),
     ("script-api.md", "Polls.\n\nInstalled only where the host provides it.")),
    ("a record under a heading of its own", GENERATED + "/// Casts.\n/// ##### Hit record\n/// | float | meaning |\n"
     "/// |---|---|\n/// | 0 | hit |\n9 cast2 2 op(uint32 x, float y = 1) -> none\n", HAND, None,
     ("script-api.md", "Casts.\n\n##### Hit record\n\n| float | meaning |")),
    ("a hand row whose note is a placeholder", GENERATED, HAND_SEND + "/// TBD\nhand poll 0 (): number\n",
     "its description is a placeholder (it holds the marker 'TBD')"),
    ("an object only some hosts have", GENERATED, HAND + "optional-object\n", None,
     ("vuvozi.d.ts", "declare var _obj: VzObj | undefined;"), ("script-api.md", "test `typeof _obj")),
    ("an entry of a source without a hand row", GENERATED, HAND_SEND, "entry 'poll' (0 argument(s)) has no hand row"),
    ("a hand row that names no entry", GENERATED, HAND + "hand other 0 (): void\n", "row 'other' is no entry"),
    ("a hand row with another count", GENERATED, HAND_SEND + "/// Polls.\nhand poll 1 (): void\n",
     "declares 1, its entry 0"),
    ("a hand row without a description", GENERATED, HAND_SEND + "hand poll 0 (): void\n",
     "row 'poll' has no description"),
    ("a hand row without a signature", GENERATED, HAND_SEND + "/// Polls.\nhand poll 0 void\n",
     "holds 'hand' rows only"),
    ("a name documented twice", GENERATED, HAND + "/// Again.\nhand label 1 (id: number): string\n",
     "'_obj.label' is also documented"),
    ("a generated row in a hand table", GENERATED, HAND + "2 b 1 bare(uint32 x) -> none\n", "holds 'hand' rows only"),
]


def run_api(generated, hand):
    import json
    with tempfile.TemporaryDirectory() as tmp:
        files = {"ops.h": HEADER, "src.cpp": SOURCE, "t.rows": "header ops.h\n" + generated, "h.rows": hand}
        for name, text in files.items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        manifests = []
        for name, table, is_hand in (("t", "t.rows", False), ("h", "h.rows", True)):
            manifests.append(os.path.join(tmp, name + ".json"))
            with open(manifests[-1], "w") as f:
                json.dump({"object": "_obj", "hand": is_hand, "tables": [os.path.join(tmp, table)],
                           "includes": [tmp]}, f)
        out = os.path.join(tmp, "docs")
        p = subprocess.run([sys.executable, GEN, "--api", out] + manifests, capture_output=True, text=True)
        made = {}
        for name in ("script-api.md", "vuvozi.d.ts"):
            if os.path.exists(os.path.join(out, name)):
                made[name] = open(os.path.join(out, name), encoding="utf-8").read()
        return p.returncode, p.stderr, made


def api_failures():
    failures = 0
    for what, generated, hand, error, *holds in API_CASES:
        code, err, made = run_api(generated, hand)
        if error is None:
            ok = code == 0 and all(text in made.get(name, "") for name, text in holds)
        else:
            ok = code != 0 and error in err
        if not ok:
            failures += 1
            print(f"FAIL {what}: exit {code}, stderr {err.strip()!r}")
    return failures


def main():
    failures = api_failures()
    for what, body, error, *holds in CASES:
        code, err, made = run(body)
        if error is None:
            # A text starting with "!" must not be in the output.
            ok = code == 0 and made is not None and all((h[1:] not in made) if h.startswith("!") else (h in made)
                                                        for h in holds)
        else:
            ok = code != 0 and error in err and "t.rows:" in err
        if not ok:
            failures += 1
            print(f"FAIL {what}: exit {code}, stderr {err.strip()!r}")
    total = len(CASES) + len(API_CASES)
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
