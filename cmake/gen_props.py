#!/usr/bin/env python3
"""Makes the UI core's property registry from its data table (engines/ui/core/src/props.table).

Writes one C++ source: the rows sorted by the FNV-1a hash of their names (`props_gen::META`) and the
alias pairs sorted by alias hash (`props_gen::ALIAS`). A table whose hashes collide, whose row
numbers repeat, or whose fields it does not know fails the build with the line that is wrong.
"""
import argparse
import shlex
import struct
import sys

KINDS = ["none", "number", "colour", "keyword", "string", "transform", "origin", "gradient", "shadows"]
FIELDS = {"kind", "flags", "cat", "slot", "field", "number", "word", "code", "theme", "keywords",
          "layout", "special", "longhands"}
# The members of uicore::LayoutRow (registry.h) that the `layout` field's numbers fill, in order;
# the generated rows name them, so a member renamed or moved there fails the build.
LAYOUT_MEMBERS = ("row", "kind", "index", "group", "byte0", "byte1")
# Layout kinds and groups the readers of rows need by name.
LAYOUT_SIZE, LAYOUT_EDGE, LAYOUT_GAP, LAYOUT_NUMBER, LAYOUT_KEYWORD = range(5)
EDGE_BORDER = 2
FLAG_DENSITY = 2


def fnv1a(text):
    h = 0x811C9DC5
    for b in text.encode("utf-8"):
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def fail(path, line_no, message):
    sys.stderr.write(f"{path}:{line_no}: {message}\n")
    sys.exit(1)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def f32(text):
    v = struct.unpack("f", struct.pack("f", float(text)))[0]
    return repr(v) + "f"


def read(path):
    rows, aliases = [], []
    with open(path, encoding="utf-8") as f:
        for line_no, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            words = shlex.split(line)
            if words[0] == "alias":
                for pair in words[1:]:
                    alias, _, target = pair.partition("=")
                    if not alias or not target:
                        fail(path, line_no, f"bad alias {pair!r}")
                    aliases.append((alias, target, line_no))
                continue
            row = {"name": words[0], "line": line_no}
            for w in words[1:]:
                key, eq, value = w.partition("=")
                if not eq or key not in FIELDS:
                    fail(path, line_no, f"unknown field {w!r}")
                row[key] = value
            if row.get("kind", "none") not in KINDS:
                fail(path, line_no, f"unknown kind {row['kind']!r}")
            if "layout" in row:
                numbers = row["layout"].split(",")
                if len(numbers) != len(LAYOUT_MEMBERS) or not all(n.isdigit() and int(n) < 256 for n in numbers):
                    fail(path, line_no, f"layout needs {len(LAYOUT_MEMBERS)} numbers 0..255: {row['layout']!r}")
                row["layout"] = dict(zip(LAYOUT_MEMBERS, map(int, numbers)))
            rows.append(row)
    return rows, aliases


def perfect_index(rows, aliases, path):
    """A collision-free multiplicative hash over the row and alias hashes: slot = (key * M) >> shift
    picks an entry; entry 0 is the empty name's hash, which names nothing."""
    import random
    row_of = {r["name"]: i for i, r in enumerate(rows)}
    entries = [(0x811C9DC5, 255)]
    entries += [(r["hash"], i) for i, r in enumerate(rows)]
    entries += [(fnv1a(a), 128 | row_of[t]) for a, t, _ in aliases]
    keys = [k for k, _ in entries[1:]]
    rng = random.Random(121)
    for bits in (11,):  # the slot table has 2048 entries (registry.h)
        for _ in range(20000):
            m = rng.getrandbits(32) | 1
            slots = {((k * m) & 0xFFFFFFFF) >> (32 - bits) for k in keys}
            if len(slots) == len(keys):
                table = [0] * (1 << bits)
                for e, k in enumerate(keys, 1):
                    table[((k * m) & 0xFFFFFFFF) >> (32 - bits)] = e
                out = [f"const PerfectIndex INDEX = {{0x{m:08X}u, {32 - bits}, {{"]
                for k in range(0, len(entries), 6):
                    out.append("    " + " ".join(f"0x{h:08X}u," for h, _ in entries[k:k + 6]))
                out.append("}, {")
                for k in range(0, len(entries), 16):
                    out.append("    " + " ".join(f"{r}," for _, r in entries[k:k + 16]))
                out.append("}, {")
                for k in range(0, len(table), 32):
                    out.append("    " + " ".join(f"{e}," for e in table[k:k + 32]))
                out.append("}};")
                out.append("")
                return out
    fail(path, 0, "no collision-free index found")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("table")
    args = ap.parse_args()
    rows, aliases = read(args.table)

    seen = {}
    for r in rows:
        h = fnv1a(r["name"])
        if h in seen:
            fail(args.table, r["line"], f"{r['name']} has the hash of {seen[h]} (0x{h:08X})")
        seen[h] = r["name"]
        r["hash"] = h
    names = {r["name"] for r in rows}
    alias_seen = {}
    for alias, target, line_no in aliases:
        h = fnv1a(alias)
        if h in seen or h in alias_seen:
            fail(args.table, line_no, f"alias {alias} collides (0x{h:08X})")
        if target not in names:
            fail(args.table, line_no, f"alias {alias} names no property {target}")
        alias_seen[h] = alias
    layout_rows = [r["layout"]["row"] for r in rows if "layout" in r]
    if len(layout_rows) != len(set(layout_rows)):
        fail(args.table, 0, "layout row numbers repeat")
    rows.sort(key=lambda r: r["hash"])

    out = ["// Generated by cmake/gen_props.py from props.table; do not edit.",
           "#include <uicore/registry.h>", "", "namespace uicore::props_gen {", "namespace {", ""]
    for i, r in enumerate(rows):
        kw = [k for k in r.get("keywords", "").split(",") if k]
        pairs = []
        for code, k in enumerate(kw):
            word, _, c = k.partition(":")
            pairs.append((word, int(c) if c else code))
        r["pairs"] = pairs
        if pairs:
            out.append(f"constexpr KeywordCode kKw{i}[] = {{" +
                       ", ".join(f"{{0x{fnv1a(w):08X}u, {c}}}" for w, c in pairs) + "};")
            by_code = sorted(pairs, key=lambda p: p[1])
            out.append(f"constexpr std::string_view kKwNames{i}[] = {{" +
                       ", ".join(c_string(w) for w, _ in by_code) + "};")
        lh = [x for x in r.get("longhands", "").split(",") if x]
        for x in lh:
            if x not in names:
                fail(args.table, r["line"], f"longhand {x} names no property")
        if lh:
            out.append(f"constexpr uint32_t kLong{i}[] = {{" +
                       ", ".join(f"0x{fnv1a(x):08X}u" for x in lh) + "};")
        r["longs"] = lh
        sp = [x for x in r.get("special", "").split(",") if x]
        if sp:
            out.append(f"constexpr uint8_t kSpecial{i}[] = {{" + ", ".join(sp) + "};")
        r["specials"] = sp
    out += ["", "}  // namespace", "", f"const std::array<PropMeta, {len(rows)}> META = {{{{"]
    for i, r in enumerate(rows):
        kind = KINDS.index(r.get("kind", "none"))
        word = r.get("word")
        applies = word is None and kind == 1
        layout = r.get("layout")
        lr = "LayoutRow{" + ", ".join(f".{m} = {v}" for m, v in layout.items()) + "}" if layout else "LayoutRow{}"
        fields = [
            c_string(r["name"]), f"0x{r['hash']:08X}u", f32(r.get("number", "0")),
            "true" if applies else "false",
            c_string(word) if word is not None else "nullptr",
            c_string(r["theme"]) if "theme" in r else "nullptr",
            f"kLong{i}" if r["longs"] else "{}",
            f"kKw{i}" if r["pairs"] else "{}",
            f"kKwNames{i}" if r["pairs"] else "{}",
            f"kSpecial{i}" if r["specials"] else "{}",
            "true" if "special" in r else "false",
            "true" if layout else "false", lr,
            r.get("flags", "0"), r.get("slot", "255"), r.get("field", "255"), r.get("code", "0"),
            str(kind), r.get("cat", "0"),
        ]
        out.append("    PropMeta{" + ", ".join(fields) + "},")
    out.append("}};")
    out.append("")
    out += perfect_index(rows, aliases, args.table)
    alias_rows = sorted((fnv1a(a), fnv1a(t)) for a, t, _ in aliases)
    out.append(f"const std::array<AliasPair, {len(alias_rows)}> ALIAS = {{{{")
    for a, t in alias_rows:
        out.append(f"    AliasPair{{0x{a:08X}u, 0x{t:08X}u}},")
    out.append("}};")
    out += ["", "}  // namespace uicore::props_gen", ""]
    text = "\n".join(out)
    try:
        with open(args.out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
