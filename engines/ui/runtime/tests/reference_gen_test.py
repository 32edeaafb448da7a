#!/usr/bin/env python3
"""The UI sections of the script reference read their sources as the code writes them: node types
on one line or several, registry rows by LayoutRow's member names, tween tables sized from the
reader's constants; a source they cannot read fails with its file."""
import io
import os
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "cmake"))
import gen_props  # noqa: E402
import gen_rows  # noqa: E402

ONE_LINE = 'inline constexpr NodeTypeInfo kNodeTypes[] = {\n    {"screen", false, "a root"},\n    {"text", true, "shows its text"},\n};\n'
SPLIT = ('inline constexpr NodeTypeInfo kNodeTypes[] = {\n    {"screen", false,\n     "a "  // split\n     "root"},\n'
         '    {\n        "text",\n        true,\n        "shows its text" /* one */\n    },\n};\n')
NODE_CASES = [
    # (what, header, (outcome, entries or a fragment of the error))
    ("one line each", ONE_LINE, ("ok", [("screen", False, "a root"), ("text", True, "shows its text")])),
    ("entries over several lines with split texts", SPLIT,
     ("ok", [("screen", False, "a root"), ("text", True, "shows its text")])),
    ("a number for the measured flag", 'kNodeTypes[] = {\n {"a", 1, "x"},\n};\n', ("error", "unexpected text")),
    ("a missing meaning", 'kNodeTypes[] = {\n {"a", true},\n};\n', ("error", "a node type is")),
    ("no array", "int x;\n", ("error", "no kNodeTypes")),
]

TWEEN_DEFINES = {"HEADER_FLOATS": 10, "TRACK_FLOATS": 10, "KEY_FLOATS": 7, "CURVE_FLOATS": 65, "MAX_LANES": 64,
                 "MAX_SHADOW_LANES": 144, "NAMED_CURVES": 29}
TWEEN_CASES = [
    # (what, changed defines, (outcome, a fragment of the section or of the error))
    ("the reader's layout", {}, ("ok", "| 4 | lanes L: floats per value (0..64; 0..144 for kind 12) |")),
    ("more lanes", {"MAX_LANES": 32}, ("ok", "(0..32; 0..144 for kind 12)")),
    ("a header float the reference does not describe", {"HEADER_FLOATS": 11}, ("error", "ZEREVO_HEADER_FLOATS is 11")),
    ("a track float fewer", {"TRACK_FLOATS": 9}, ("error", "ZEREVO_TRACK_FLOATS is 9")),
    ("a key float more", {"KEY_FLOATS": 8}, ("error", "ZEREVO_KEY_FLOATS is 8")),
    ("no curve size", {"CURVE_FLOATS": None}, ("error", "no #define ZEREVO_CURVE_FLOATS")),
]

PROP_CASES = [
    # (what, row, (outcome, a fragment of the description or of the error))
    ("a size with auto and none", "maxWidth flags=32 layout=4,0,4,0,1,2", ("ok", '"auto", "none"')),
    ("a border width", "borderTopWidth flags=32 layout=40,1,2,2,0,0", ("ok", '"calc(2px + 1px)"')),
    ("a layout keyword", "display flags=32 keywords=flex,none layout=41,4,0,0,0,0", ("ok", 'one of "flex", "none"')),
    ("a layout field one number short", "width flags=32 layout=0,0,0,0,1", ("error", "layout needs 6 numbers")),
]


def written(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def outcome(call):
    """("ok", what call returns) or ("error", its message): a TableError, or gen_props' line on
    stderr before it exits."""
    saved, sys.stderr = sys.stderr, io.StringIO()
    try:
        return "ok", call()
    except gen_rows.TableError as e:
        return "error", str(e)
    except SystemExit:
        return "error", sys.stderr.getvalue()
    finally:
        sys.stderr = saved


def matches(got, expected):
    if got[0] != expected[0]:
        return False
    return got[1] == expected[1] if isinstance(expected[1], list) else expected[1] in got[1]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for what, header, expected in NODE_CASES:
            got = outcome(lambda: gen_rows.read_node_types(written(folder, "types.h", header)))
            if not matches(got, expected):
                failures.append(f"node types, {what}: {got!r}")
        for what, change, expected in TWEEN_CASES:
            defines = dict(TWEEN_DEFINES, **change)
            text = "".join(f"#define ZEREVO_{k} {v}\n" for k, v in defines.items() if v is not None)
            got = outcome(lambda: "\n".join(gen_rows.tween_section(written(folder, "zerevo.h", text))))
            if not matches(got, expected):
                failures.append(f"tween section, {what}: {got[0]} {got[1][:200]!r}")
        for what, row, expected in PROP_CASES:
            got = outcome(lambda: gen_rows.prop_value(gen_props.read(written(folder, "props.table", row + "\n"))[0][0])[0])
            if not matches(got, expected):
                failures.append(f"property row, {what}: {got!r}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(NODE_CASES) + len(TWEEN_CASES) + len(PROP_CASES) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
