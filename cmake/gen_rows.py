#!/usr/bin/env python3
"""Generates the bodies and the entry table of a script object's generated rows.

A script object (such as `_vuvozi`) carries rows: each is one method that checks its argument
count, converts the script values, calls one C operation and turns the result into a script value.
The rows are kept as data in `.rows` tables; this script turns one or more tables into a C++ file
with a body per row (namespace NAME) and the table `_NAME_entries` (plus `_NAME_entries_count`),
declared in NAME_rows.h, and refuses a table it cannot trust. CMake runs it through
`vz_generate_rows(TARGET NAME TABLES ...)` (cmake/helpers.cmake); the output lives in the build tree.

The same tables, with tables of rows written by hand in C++ (`hand` rows), also give the script
reference and the TypeScript declarations: `gen_rows.py --api OUTDIR MANIFEST...` writes
OUTDIR/script-api.md and OUTDIR/vuvozi.d.ts (vz_script_api in cmake/helpers.cmake). Every row
needs a description; a row without one refuses the table.

Table format (one directive or row per line; `#` starts a comment; the comment lines that open the
file introduce its section of the reference):

    /// <text>
        Lines right above a row describe it (markdown: lines starting with `|` or `- ` stay as
        table or list lines, a bare `///` starts a new paragraph). Without them the row takes the
        `///` comment right above the declaration of its operation (or body) in the table's
        headers. Say what the call does, the units of its numbers, what its result means and
        which value means refused, and lay out any record of several floats as a table under a
        heading line that names it (`/// ##### Vehicle state record`). A placeholder refuses the
        table: a TODO/TBD/FIXME/XXX marker, a note about the row's binding ("the row's ...") or
        one naming a parameter of the C function that the script never passes (`blobLength`).

    ///ts (<params>): <result>
        The TypeScript signature of a `body` row (generated rows derive theirs from their kinds).

    header gl/cscene.h
        A header declaring the C operations (or bodies) of the rows below; searched in the module's
        include/ and src/ folders and the INCLUDES given to vz_generate_rows. Every operation a row
        names must be declared in one of the table's headers, with as many parameters as the row
        passes.

    <row> <name> <declared> <operation>(<arg>, <arg>, ...) -> <result> [= <default>]
        <row> is the row's number (rows are installed in number order, numbers and names unique
        across all tables of one object); <name> the script method; <declared> the count kept in
        the entry, which is the number of arguments. An argument is `<kind> [label] [= <C++
        default>]`, or `<kind>? [label]` for an array. An argument with a default, or an array
        marked `?`, is optional: missing, undefined or null passes the default (an array: a null
        pointer and count 0). Optional arguments at the end of the list may be left out: the row's
        required count, the fewest arguments with which the operation is called, is the count up to
        the last argument that is not optional. With fewer the row returns its default result and
        converts nothing. So an argument that may be absent is marked in the table, never counted
        by hand, and leaving it out is the same as passing undefined.

    <row> <name> <declared> <operation>(...) -> <result> [= <default>] raises "<message>"
        As above, but a fetch id with no bytes behind it throws an Error with <message> (no quotes
        or backslashes in it) instead of returning the default result.

    <row> <name> <declared>[/<required>] body <function> [= <default>]
        A row built by hand: after the count check (<required>, default <declared>, arguments at
        least) the row returns <function>(args), a `JSValueRef (const jsb::Args&)` declared in the
        table's headers (result protected once, or the exception marker, as every binding body).

    hand <name> <declared>[/<required>] (<params>): <result>
    hand <name> <declared> : <type>
        Only in a table of hand-written rows (vz_document_rows), which names the C++ files of
        their entries with `source <path>` (relative to the table): documents the entry <name>,
        whose declared count must be <declared>, with a TypeScript signature (or the type of a
        read-only property). `hand <name>? ...` marks an entry installed only where the host
        provides its operation (optional in the declarations). Every entry of a `source` file
        (`{"name", count, ...}` or `row<fn>("name", count)`) needs a row of an object whose tables
        name that file, so no entry written by hand is left out of the reference.

    optional-object
        In a table of hand-written rows: the object itself exists only where the host provides it.

Argument kinds (what the C operation receives):
    uint32    ToNumber then ToUint32 (NaN, infinities -> 0; -1 -> 4294967295)     uint32_t
    int32     the uint32 bits read as signed (-1 and 4294967295 -> -1)             int32_t
    uint16    the low 16 bits of uint32 (65537 -> 1)                               uint16_t
    uint8     the low 8 bits of uint32 (257 -> 1)                                  uint8_t
    int32f    nearest float, truncated; NaN and out of range -> -2147483648        int32_t
    float     ToNumber to the nearest float (undefined -> NaN, null -> 0)          float
    double    ToNumber                                                             double
    bool      ToBoolean                                                            bool
    string    a name (a path, a node, joint or uniform name): ToString as UTF-8,  const char*
              NUL-terminated, freed after the call (a throwing conversion passes ""
              and leaves the exception pending); a text holding NUL or a lone
              surrogate is refused: one error line and the default result
    text      shown text: as string, but a throwing conversion passes "" and      const char*
              clears the exception, so the row goes on and never raises, and NUL
              and lone surrogates are not refused (it reads up to a NUL)
    fetch     a fetch-buffer id: the host's copy of its bytes, freed after the call const uint8_t*, size_t
              (no bytes: the operation is not called, the row returns its default)
Arrays are typed arrays viewed in place (any array of that element size; anything else is a null
pointer and count 0). Every array states how it reaches the operation:
    float[n]      pointer and element count                                   const float*, uint32_t
    float[n/3]    pointer and element count / 3 (any divisor)                 const float*, uint32_t
    float[16]     pointer only; fewer than 16 elements: one error line and the default result
    uint32[..]    4-byte elements read as unsigned integers                   const uint32_t* ...
    uint16[..]    2-byte elements                                             const uint16_t* ...
    byte[..]      1-byte elements                                             const uint8_t* ...
    out float[3]  a zero-filled float[3] the operation writes; afterwards the first min(count, 3)
                  are copied into the script's array when it is a 4-byte typed array   float*
Strings and fetch buffers are converted first, then the numbers in argument order; the array
views are taken last (a valueOf may detach a buffer), so no stale pointer reaches an operation.

Result kinds (default result when too few arguments in brackets):
    none [undefined]  uint32, int32, uint16, uint8, float, double [0]  bool [false]
    string [""]       the operation returns const char* (null reads ""), kept by its owner
    string+free [""]  the operation returns a char* from malloc, freed by the row
    handle(K) [undefined]  an owned handle of kind K (a number or constant) over the returned id
    handle(K, N) [undefined]  the same, and the id N is the operation's refusal: a refused call
                  answers a handle whose id is N, which the reference names under the call
    new float[N] [undefined]  a new Float32Array of the N floats the operation wrote into a
                  zero-filled buffer passed as its last parameter
    read float[K] [undefined]  a two-call read: the operation takes the arguments, then a float*
                  and an int32 capacity, and returns an int32 item count. It is called first
                  with a null buffer and capacity 0; a count below 1 gives an empty Float32Array;
                  otherwise the scalar arguments are converted again and it is called with a
                  zero-filled buffer of K floats per item and the count as capacity, and the
                  Float32Array holds all of them. Only scalar arguments.
    records(K) [undefined]  a list of records of K floats: the row's last argument (an int32) is the
                  requested count; room for clamp(count, 1, 4096) zeroed records is passed as the
                  operation's last parameter, the operation returns n (any integer type) and the
                  row returns a new Float32Array of the first clamp(n, 0, room) records
A row's `= <default>` replaces the default result: undefined, null, true, false, a number or "".
The result kind is applied to whatever the operation returns (an int32_t -1 read as uint32 is
4294967295); an operation whose declared return type the kind cannot take (a pointer for a number,
a float for an integer kind, a number for a string) refuses the table.

Examples:
    header gl/cscene.h
    12  setPosition     4    setPosition(uint32 entity, float x, float y, float z) -> none
    8   setMatrix       2    setMatrix(uint32 entity, float[16] matrix) -> none
    64  getWorldPosition 2   getWorldPosition(uint32 entity, out float[3] result) -> none
    109 setLayer        2    setEntityLayer(uint32 entity, uint8 layer) -> none
    40  playClip        3    audioPlay(uint32 clip, float volume, bool loop = false) -> int32
    70  setHoles        2    setHoles(uint32 entity, byte[n]? holes) -> none
    183 pickTriangle    3    body pickTriangleRow = null
"""

import argparse
import os
import re
import sys

SCALARS = {
    "uint32": ("uint32_t", "vzrows::u32"),
    "int32": ("int32_t", "vzrows::i32"),
    "uint16": ("uint16_t", "vzrows::u16"),
    "uint8": ("uint8_t", "vzrows::u8"),
    "int32f": ("int32_t", "vzrows::i32f"),
    "float": ("float", "vzrows::f32"),
    "double": ("double", "vzrows::f64"),
    "bool": ("bool", "vzrows::flag"),
}
ARRAYS = {"float": ("float", 4), "uint32": ("uint32_t", 4), "uint16": ("uint16_t", 2), "byte": ("uint8_t", 1)}
RESULTS = {
    "none": ("jsb::jsc::g_undefined", None),
    "uint32": ("vzrows::number(ctx, 0)", "uint32_t"),
    "int32": ("vzrows::number(ctx, 0)", "int32_t"),
    "uint16": ("vzrows::number(ctx, 0)", "uint16_t"),
    "uint8": ("vzrows::number(ctx, 0)", "uint8_t"),
    "float": ("vzrows::number(ctx, 0)", "float"),
    "double": ("vzrows::number(ctx, 0)", "double"),
    "bool": ("jsb::jsc::g_false", "bool"),
    "string": ("jsb::makeString(\"\", 0)", "const char*"),
    "string+free": ("jsb::makeString(\"\", 0)", "char*"),
}
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
INTEGER_TYPES = {"bool", "char", "signed char", "unsigned char", "short", "unsigned short", "int", "unsigned",
                 "unsigned int", "long", "unsigned long", "long long", "unsigned long long", "size_t"} | {
                 f"{s}int{n}_t" for s in ("", "u") for n in (8, 16, 32, 64)}
FLOAT_TYPES = {"float", "double"}
# The C return types each result kind takes (None: any, the result is not read).
RETURN_TYPES = {
    "none": None, "new": None, "read": INTEGER_TYPES, "records": INTEGER_TYPES,
    "uint32": INTEGER_TYPES, "int32": INTEGER_TYPES, "uint16": INTEGER_TYPES, "uint8": INTEGER_TYPES,
    "handle": INTEGER_TYPES, "bool": INTEGER_TYPES,
    "float": INTEGER_TYPES | FLOAT_TYPES, "double": INTEGER_TYPES | FLOAT_TYPES,
    "string": {"const char*", "char*"}, "string+free": {"char*"},
}


class TableError(Exception):
    pass


class Arg:
    def __init__(self, text, where):
        self.text = text
        default = None
        if "=" in text:
            text, default = (p.strip() for p in text.split("=", 1))
            if not default:
                raise TableError(f"{where}: empty default in '{self.text}'")
        self.default = default
        words = text.split()
        if not words:
            raise TableError(f"{where}: empty argument")
        self.out = words[0] == "out"
        if self.out:
            words = words[1:]
            if not words:
                raise TableError(f"{where}: 'out' needs an array kind")
        kind = words[0]
        marked = kind.endswith("?")
        kind = kind.removesuffix("?")
        self.label = words[1] if len(words) > 1 else ""
        if len(words) > 2:
            raise TableError(f"{where}: unexpected text in argument '{self.text}'")
        self.kind = kind
        self.array = None  # (element C type, element size, mode, number)
        m = re.fullmatch(r"(\w+)\[(n|n/\d+|\d+)\]", kind)
        if m:
            if m.group(1) not in ARRAYS:
                raise TableError(f"{where}: unknown array kind '{kind}'")
            ctype, size = ARRAYS[m.group(1)]
            spec = m.group(2)
            if spec == "n":
                mode, num = "count", 1
            elif spec.startswith("n/"):
                mode, num = "count", int(spec[2:])
                if num < 1:
                    raise TableError(f"{where}: divisor must be at least 1 in '{kind}'")
            else:
                mode, num = "fixed", int(spec)
                if num < 1:
                    raise TableError(f"{where}: fixed length must be at least 1 in '{kind}'")
            if self.out and (mode != "fixed" or m.group(1) != "float"):
                raise TableError(f"{where}: an out array is 'out float[N]'")
            self.array = (ctype, size, "out" if self.out else mode, num)
        elif re.fullmatch(r"\w+\[\]", kind):
            raise TableError(f"{where}: '{kind}' must say how it reaches the operation: "
                             f"[n], [n/k] or a fixed minimum [N]")
        elif self.out:
            raise TableError(f"{where}: 'out' needs an array kind")
        elif kind not in SCALARS and kind not in ("string", "text", "fetch"):
            raise TableError(f"{where}: unknown kind '{kind}'")
        if default is not None and (self.array or kind == "fetch"):
            raise TableError(f"{where}: arrays and fetch ids take no default")
        if marked and not self.array:
            raise TableError(f"{where}: only an array is marked optional with '?'; "
                             f"{'a fetch id cannot be' if kind == 'fetch' else 'give this one a default'}")
        # Missing, undefined or null: the default, or a null array.
        self.optional = marked or default is not None

    def native_count(self):
        if self.kind == "fetch":
            return 2
        if self.array and self.array[2] == "count":
            return 2
        return 1

    def is_storage(self):
        return self.kind in ("string", "text", "fetch")


class Row:
    def __init__(self, number, name, declared, required, where):
        self.number = number
        self.name = name
        self.declared = declared
        self.required = required
        self.where = where
        self.op = None
        self.args = []
        self.result = "none"
        self.result_arg = None  # handle kind or new-array length
        self.refused_id = None  # the id a handle row's operation answers when it refuses
        self.body = None
        self.default = None
        self.raises = None  # message thrown when a fetch id has no bytes
        self.doc = []  # description lines: the table's `///` lines, else the C function's
        self.ts = None  # TypeScript signature "(a: T, ...): R" given by a `///ts` line
        self.hand = False  # documented only: the row is written by hand in a source file
        self.optional = False  # a hand row installed only where the host provides its operation


def split_args(text, where):
    text = text.strip()
    if not text:
        return []
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
            continue
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        cur += ch
    parts.append(cur)
    return [Arg(p.strip(), where) for p in parts]


JS_DEFAULTS = {"undefined": "jsb::jsc::g_undefined", "null": "jsb::jsc::g_null", "true": "jsb::jsc::g_true",
               "false": "jsb::jsc::g_false", '""': "jsb::makeString(\"\", 0)"}


def js_default(text, where):
    if text in JS_DEFAULTS:
        return JS_DEFAULTS[text]
    try:
        value = float(text)
    except ValueError:
        raise TableError(f"{where}: default result '{text}' is none of undefined, null, true, false, \"\" or a number")
    return f"vzrows::number(ctx, {value!r})"


ROW = re.compile(r"^(\d+)\s+(\S+)\s+(\d+)(?:/(\d+))?\s+(.*)$")


HAND = re.compile(r"^hand\s+(\S+?)(\??)\s+(\d+)(?:/(\d+))?\s+([(:].*)$")


def parse_table(path, rows, headers, intro=None, sources=None, flags=None):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    doc, ts, leading = [], None, True
    for lineno, raw in enumerate(lines, 1):
        where = f"{path}:{lineno}"
        stripped = raw.strip()
        if leading and stripped.startswith("#"):
            if intro is not None:
                intro.append(stripped[1:].strip())  # the leading comment introduces the table
            continue
        leading = False
        if stripped.startswith("///ts "):
            ts = stripped[len("///ts "):].strip()
            continue
        if stripped.startswith("///"):
            doc.append(stripped[3:].strip())
            continue
        line = strip_comment(raw).strip()
        if not line:
            continue
        if line.startswith("header "):
            headers.append((line[len("header "):].strip(), where))
            continue
        if line.startswith("source "):
            if sources is None:
                raise TableError(f"{where}: 'source' belongs in a table of hand-written rows")
            sources.append((line[len("source "):].strip(), where))
            continue
        if line == "optional-object":
            if sources is None:
                raise TableError(f"{where}: 'optional-object' belongs in a table of hand-written rows")
            flags.add("optional-object")
            continue
        hm = HAND.match(line)
        if hm:
            if sources is None:
                raise TableError(f"{where}: a 'hand' row belongs in a table of hand-written rows")
            row = Row(None, hm.group(1), int(hm.group(3)),
                      int(hm.group(4)) if hm.group(4) is not None else int(hm.group(3)), where)
            row.hand, row.optional, row.ts, row.doc = True, hm.group(2) == "?", hm.group(5).strip(), doc
            if not IDENT.match(row.name):
                raise TableError(f"{where}: '{row.name}' is no script name")
            if not re.fullmatch(r"(\(.*\))?\s*:\s*\S.*", row.ts):
                raise TableError(f"{where}: a hand row ends with its TypeScript signature '(<params>): <result>' "
                                 f"(or ': <type>' for a read-only property)")
            doc, ts = [], None
            rows.append(row)
            continue
        if sources is not None:
            raise TableError(f"{where}: a table of hand-written rows holds 'hand' rows only")
        m = ROW.match(line)
        if not m:
            raise TableError(f"{where}: not a row or directive: '{raw.strip()}'")
        number, name, declared = int(m.group(1)), m.group(2), int(m.group(3))
        given = int(m.group(4)) if m.group(4) is not None else None
        required = given if given is not None else declared
        if not IDENT.match(name):
            raise TableError(f"{where}: '{name}' is no script name")
        if required > declared:
            raise TableError(f"{where}: required count {required} above declared count {declared}")
        row = Row(number, name, declared, required, where)
        row.doc, row.ts = doc, ts
        doc, ts = [], None
        rest = m.group(5).strip()
        raises = re.search(r'\s+raises\s+"([^"\\]*)"$', rest)
        if raises:
            row.raises = raises.group(1)
            rest = rest[:raises.start()].rstrip()
        body = re.fullmatch(r"body\s+([A-Za-z_][A-Za-z0-9_:]*)(?:\s*=\s*(\S+))?", rest)
        if body:
            row.body = body.group(1)
            row.default = js_default(body.group(2), where) if body.group(2) else "jsb::jsc::g_undefined"
        else:
            cm = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s*\((.*)\)\s*->\s*(.+?)(?:\s+=\s+(\S+))?", rest)
            if not cm:
                raise TableError(f"{where}: expected '<operation>(<args>) -> <result>' or 'body <function>'")
            row.op = cm.group(1)
            row.args = split_args(cm.group(2), where)
            result = cm.group(3).strip()
            hm = re.fullmatch(r"handle\((\w+)(?:,\s*(\d+))?\)", result)
            nm = re.fullmatch(r"new\s+float\[(\d+)\]", result)
            rm = re.fullmatch(r"read\s+float\[(\d+)\]", result)
            lm = re.fullmatch(r"records\((\d+)\)", result)
            if rm:
                row.result, row.result_arg = "read", int(rm.group(1))
                if row.result_arg < 1:
                    raise TableError(f"{where}: 'read float[K]' needs K of at least 1")
                base = "jsb::jsc::g_undefined"
            elif lm:
                row.result, row.result_arg = "records", int(lm.group(1))
                if row.result_arg < 1:
                    raise TableError(f"{where}: 'records(K)' needs K of at least 1")
                if not cm.group(2).strip() or split_args(cm.group(2), where)[-1].kind != "int32":
                    raise TableError(f"{where}: a records result needs the count as the last argument, an int32")
                base = "jsb::jsc::g_undefined"
            elif hm:
                row.result, row.result_arg = "handle", hm.group(1)
                if hm.group(2) is not None:
                    row.refused_id = int(hm.group(2))
                    if row.refused_id > 0xFFFFFFFF:
                        raise TableError(f"{where}: a refused id must fit 32 bits")
                base = "jsb::jsc::g_undefined"
            elif nm:
                row.result, row.result_arg = "new", int(nm.group(1))
                if row.result_arg < 1:
                    raise TableError(f"{where}: 'new float[N]' needs N of at least 1")
                base = "jsb::jsc::g_undefined"
            elif result in RESULTS:
                row.result = result
                base = RESULTS[result][0]
            else:
                raise TableError(f"{where}: unknown result kind '{result}'")
            row.default = js_default(cm.group(4), where) if cm.group(4) else base
            if given is not None:
                raise TableError(f"{where}: an operation row's required count follows from its arguments: "
                                 f"write {declared} and mark the ones that may be absent ('= <default>', '[n]?')")
            if len(row.args) != declared:
                raise TableError(f"{where}: {len(row.args)} arguments but declared count {declared}")
            # Trailing optional arguments may be left out; leaving one out passes what undefined does.
            row.required = max((i + 1 for i, a in enumerate(row.args) if not a.optional), default=0)
        if row.raises is not None and not any(a.kind == "fetch" for a in row.args):
            raise TableError(f"{where}: only a row with a fetch id raises")
        if row.result == "read" and any(a.kind not in SCALARS for a in row.args):
            raise TableError(f"{where}: a read row takes scalar arguments only")
        rows.append(row)


def strip_comment(raw):
    out, quoted = "", False
    for ch in raw:
        if ch == '"':
            quoted = not quoted
        if ch == "#" and not quoted:
            break
        out += ch
    return out


def find_header(name, dirs, where):
    for d in dirs:
        p = os.path.join(d, name)
        if os.path.isfile(p):
            return p
    raise TableError(f"{where}: header '{name}' not found in {', '.join(dirs)}")


def strip_c_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def declared_params(text, name):
    """Parameter counts of every declaration of name in text."""
    counts = []
    for m in re.finditer(r"(?<![\w.>])" + re.escape(name) + r"\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        counts.append(len(split_params(text[m.end():i - 1])))
    return counts


def declared_returns(text, name):
    """Return types of every declaration of name in text, spaces normalised ("const char*")."""
    types = []
    for m in re.finditer(r"(?<![\w.>])" + re.escape(name) + r"\s*\(", text):
        start = max(text.rfind(c, 0, m.start()) for c in ";{}")
        before = "\n".join(l for l in text[start + 1:m.start()].splitlines() if not l.strip().startswith("#"))
        before = re.sub(r'\[\[.*?\]\]|extern\s+"C"|\b(static|inline|extern|constexpr)\b', " ", before)
        types.append(re.sub(r"\s*\*\s*", "*", " ".join(before.split())).strip())
    return types


def split_params(params):
    """A parameter list split at its top-level commas; [] for "" and "void"."""
    parts, depth, cur = [], 0, []
    for ch in params:
        if ch in "(<[":
            depth += 1
        elif ch in ")>]":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    if "".join(cur).strip():
        parts.append("".join(cur).strip())
    return [] if parts == ["void"] else parts


def header_doc(raw, fn):
    """The `///` lines right above the first commented declaration of fn in raw header text."""
    lines = raw.splitlines()
    for i, line in enumerate(lines):
        if line.lstrip().startswith("//") or not re.search(r"(?<![\w.>])" + re.escape(fn) + r"\s*\(", line):
            continue
        doc, j = [], i - 1
        while j >= 0 and lines[j].strip().startswith("///"):
            doc.insert(0, lines[j].strip()[3:].strip())
            j -= 1
        if doc:
            return doc
    return []


def declared_param_names(text, name):
    """The parameter names of every declaration of name in text (comments stripped)."""
    names = set()
    for m in re.finditer(r"(?<![\w.>])" + re.escape(name) + r"\s*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        for param in split_params(text[m.end():i - 1]):
            word = re.search(r"([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*$", param)
            if word and word.group(1) not in ("void", "const"):
                names.add(word.group(1))
    return names


MARKER = re.compile(r"\b(TODO|TBD|FIXME|XXX)\b")


def placeholder(r, c_params):
    """Why the row's description is a placeholder rather than what the call does, or None: a
    to-do marker, no words, a note about the binding ("the row's ...") or a parameter of the C
    function that the script never passes (a count the row fills in, such as `blobLength`)."""
    text = " ".join(l for l in r.doc if not l.startswith("|"))
    m = MARKER.search(text)
    if m:
        return f"it holds the marker '{m.group(1)}'"
    if not re.search(r"[A-Za-z]{2}", " ".join(r.doc)):
        return "it holds no words"
    if re.search(r"\bthe row's\b", text, re.I):
        return "it describes the row's binding, not what the call does"
    labels = {a.label for a in r.args}
    for name in sorted(c_params):
        if name not in labels and re.search(r"[a-z][A-Z]", name) and re.search(r"\b" + name + r"\b", text):
            return f"it names '{name}', a parameter of the C function that the script never passes"
    return None


def describe(rows, raw_texts, header_names):
    """Gives each row without `///` lines of its own the comment of its C function; refuses a row
    that has neither, and one whose description is a placeholder."""
    for r in rows:
        table = r.where.rsplit(":", 1)[0]
        fn = None if r.hand else (r.body or r.op).split("::")[-1]
        if not r.doc and fn:
            r.doc = header_doc(raw_texts.get(table, ""), fn)
        if not r.doc:
            where = f" or a '///' comment above '{fn}' in {', '.join(header_names.get(table, []))}" if fn else ""
            raise TableError(f"{r.where}: row '{r.name}' has no description: write '/// <text>' lines above "
                             f"the row{where}")
        params = declared_param_names(strip_c_comments(raw_texts.get(table, "")), fn) if fn else set()
        why = placeholder(r, params)
        if why:
            raise TableError(f"{r.where}: row '{r.name}': its description is a placeholder ({why}): say what "
                             f"the call does, with the script's argument names, above the row")


def check_hand_rows(rows, source_texts):
    """Each hand-written row names an entry of its sources with the same declared count."""
    for r in rows:
        text = source_texts.get(r.where.rsplit(":", 1)[0], "")
        counts = [c for name, c in source_entries(text) if name == r.name]
        if not counts:
            raise TableError(f"{r.where}: hand-written row '{r.name}' is no entry of the table's sources")
        if r.declared not in counts:
            raise TableError(f"{r.where}: hand-written row '{r.name}' declares {r.declared}, its entry {counts[0]}")


# Entries written by hand in C++: `{"name", count, ...}`, `row<fn>("name", count)` and
# `registerCallback("_object.name", fn, count, ...)`.
SOURCE_ENTRIES = (re.compile(r'(?:\{|\brow<[^<>;]*>\()\s*"([A-Za-z_$][\w$]*)"\s*,\s*(\d+)\s*[,)]'),
                  re.compile(r'\bregisterCallback\(\s*"(?:[\w$]+\.)*([A-Za-z_$][\w$]*)"\s*,\s*[\w:]+\s*,\s*(\d+)'))


def source_entries(text):
    """(name, declared count) of every entry written by hand in a C++ text."""
    return [(m.group(1), int(m.group(2))) for pattern in SOURCE_ENTRIES for m in pattern.finditer(text)]


def check_sources_documented(source_tables, names_of_table):
    """Every entry of a source named by a hand table is documented by a row of an object whose
    tables name that source, so an entry added by hand cannot be left out of the reference."""
    for path, tables in sorted(source_tables.items()):
        names = set().union(*(names_of_table[t] for t in tables))
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for name, count in source_entries(text):
            if name not in names:
                raise TableError(f"{path}: entry '{name}' ({count} argument(s)) has no hand row: "
                                 f"document it in {' or '.join(sorted(set(tables)))}")


def check_rows(rows, header_texts):
    numbers, names = {}, {}
    for r in rows:
        if r.hand:
            continue
        if r.number in numbers:
            raise TableError(f"{r.where}: row number {r.number} already used at {numbers[r.number]}")
        if r.name in names:
            raise TableError(f"{r.where}: name '{r.name}' already used at {names[r.name]}")
        numbers[r.number], names[r.name] = r.where, r.where
        fn = r.body or r.op
        text = header_texts.get(r.where.rsplit(":", 1)[0], "")
        counts = declared_params(text, fn.split("::")[-1])
        if not counts:
            raise TableError(f"{r.where}: '{fn}' is not declared in the table's headers")
        want = 1 if r.body else sum(a.native_count() for a in r.args) + (1 if r.result in ("new", "records") else 2 if r.result == "read" else 0)
        if want not in counts:
            raise TableError(f"{r.where}: '{fn}' is declared with {counts[0]} parameters, the row passes {want}")
        takes = None if r.body else RETURN_TYPES[r.result]
        if takes is not None:
            for t in declared_returns(text, fn.split("::")[-1]):
                if t not in takes:
                    raise TableError(f"{r.where}: '{fn}' returns '{t}', which a {r.result} result cannot take")


def emit_row(r, prefix, out):
    w = out.append
    w(f"inline JSValueRef {r.name}(const jsb::Args& args) {{")
    w("    [[maybe_unused]] JSContextRef ctx = args.ctx;")
    if r.required > 0:
        w(f"    if (args.count < {r.required}) return {r.default};")
    if r.body:
        w(f"    return ::{r.body}(args);")
        w("}")
        return
    names = [f"a{i}" for i in range(len(r.args))]
    # Strings and fetch buffers first, in argument order.
    for i, a in enumerate(r.args):
        if a.kind in ("string", "text"):
            if a.default is not None:
                w(f"    const bool {names[i]}Given = !vzrows::absent(args, {i});")
                w(f"    jsb::Str {names[i]}Str(ctx, {names[i]}Given ? args[{i}] : jsb::jsc::g_undefined);")
                w(f"    const char* {names[i]} = {names[i]}Given ? {names[i]}Str.c_str() : {a.default};")
            else:
                w(f"    jsb::Str {names[i]}Str(ctx, args[{i}]);")
                w(f"    const char* {names[i]} = {names[i]}Str.c_str();")
            if a.kind == "text":
                w(f"    if (!{names[i]}Str.data) vzrows::dropPending();")
            else:
                w(f"    if (vzrows::refusedName({names[i]}Str, \"{r.name}\", {i + 1})) return {r.default};")
        elif a.kind == "fetch":
            w(f"    vzrows::Fetched {names[i]}(ctx, args[{i}]);")
            missing = r.default if r.raises is None else f'jsb::throwError("{r.raises}")'
            w(f"    if (!{names[i]}.bytes) return {missing};")
    # Then numbers and booleans, in argument order.
    for i, a in enumerate(r.args):
        if a.kind in SCALARS:
            ctype, conv = SCALARS[a.kind]
            if a.default is not None:
                w(f"    const {ctype} {names[i]} = vzrows::absent(args, {i}) ? {ctype}({a.default}) : {conv}(ctx, args[{i}]);")
            else:
                w(f"    const {ctype} {names[i]} = {conv}(ctx, args[{i}]);")
    # Array views last: nothing runs script code after them.
    for i, a in enumerate(r.args):
        if not a.array:
            continue
        ctype, size, mode, num = a.array
        if mode == "out":
            w(f"    float {names[i]}[{num}] = {{}};")
            continue
        w(f"    const vzrows::View<{ctype}> {names[i]} = vzrows::view<{ctype}>(args[{i}]);")
        if mode == "fixed":
            w(f"    if ({names[i]}.count < {num}) {{")
            w(f"        vzrows::shortArray(\"{r.name}\", {i + 1}, {num}, {names[i]}.count);")
            w(f"        return {r.default};")
            w("    }")
    if r.result == "read":
        emit_read(r, names, w)
        return
    params = []
    for i, a in enumerate(r.args):
        if a.kind == "fetch":
            params += [f"{names[i]}.bytes", f"{names[i]}.length"]
        elif a.array:
            mode, num = a.array[2], a.array[3]
            if mode == "count":
                params += [f"{names[i]}.data", f"{names[i]}.count" if num == 1 else f"{names[i]}.count / {num}u"]
            else:
                params.append(f"{names[i]}.data" if mode == "fixed" else names[i])
        else:
            params.append(names[i])
    if r.result == "new":
        w(f"    float result[{r.result_arg}] = {{}};")
        params.append("result")
    elif r.result == "records":
        last = names[len(r.args) - 1]
        w(f"    const int32_t room = {last} < 1 ? 1 : {last} > 4096 ? 4096 : {last};")
        w(f"    std::vector<float> result(size_t(room) * {r.result_arg}u);")
        params.append("result.data()")
    call = f"::{r.op}({', '.join(params)})"
    if r.result == "records":
        w(f"    const int64_t n = static_cast<int64_t>({call});")
        w("    const size_t kept = n < 0 ? 0 : n > room ? size_t(room) : size_t(n);")
    elif r.result in ("none", "new"):
        w(f"    {call};")
    elif r.result == "handle":
        w(f"    const uint32_t id = static_cast<uint32_t>({call});")
    elif r.result in ("string", "string+free"):
        w(f"    const auto value = {call};")
    else:
        # The declared kind, whatever the operation's own return type.
        w(f"    const {RESULTS[r.result][1]} value = static_cast<{RESULTS[r.result][1]}>({call});")
    for i, a in enumerate(r.args):
        if a.array and a.array[2] == "out":
            w(f"    vzrows::copyOut(args[{i}], {names[i]}, {a.array[3]});")
    if r.result == "none":
        w("    return jsb::jsc::g_undefined;")
    elif r.result == "new":
        w("    return jsb::typedArrayCopy(\"Float32Array\", result, sizeof result);")
    elif r.result == "records":
        w(f"    return jsb::typedArrayCopy(\"Float32Array\", result.data(), kept * {r.result_arg}u * sizeof(float));")
    elif r.result == "handle":
        w(f"    return ownedWrapId(static_cast<OwnedKind>({r.result_arg}), id);")
    elif r.result == "bool":
        w("    return value ? jsb::jsc::g_true : jsb::jsc::g_false;")
    elif r.result == "string":
        w("    return vzrows::string(value);")
    elif r.result == "string+free":
        w("    return vzrows::takeString(value);")
    else:
        w("    return vzrows::number(ctx, static_cast<double>(value));")
    w("}")


def emit_read(r, names, w):
    """The two-call read: count, then the items into a buffer of that many."""
    first = ", ".join(names + ["nullptr", "0"])
    w(f"    const int32_t count = static_cast<int32_t>(::{r.op}({first}));")
    w("    if (count < 1) return jsb::typedArrayCopy(\"Float32Array\", nullptr, 0);")
    w(f"    std::vector<float> result(size_t(count) * {r.result_arg}u);")
    again = [f"{n}b" for n in names]
    for i, a in enumerate(r.args):
        ctype, conv = SCALARS[a.kind]
        if a.default is not None:
            w(f"    const {ctype} {again[i]} = vzrows::absent(args, {i}) ? {ctype}({a.default}) : {conv}(ctx, args[{i}]);")
        else:
            w(f"    const {ctype} {again[i]} = {conv}(ctx, args[{i}]);")
    w(f"    ::{r.op}({', '.join(again + ['result.data()', 'count'])});")
    w("    return jsb::typedArrayCopy(\"Float32Array\", result.data(), result.size() * sizeof(float));")
    w("}")


def load_tables(tables, include_dirs, hand=False, source_paths=None):
    """Parses and checks tables: (rows, headers included, files read, {table: intro lines}, flags);
    source_paths gets {table: [source path]} of hand tables."""
    source_paths = {} if source_paths is None else source_paths
    rows, deps, header_texts, raw_texts, header_names, includes, intros = [], list(tables), {}, {}, {}, [], {}
    source_texts, flags = {}, set()
    for t in tables:
        headers, intro, sources = [], [], [] if hand else None
        parse_table(t, rows, headers, intro, sources, flags)
        intros[t] = intro
        text, raw = "", ""
        for h, where in headers:
            path = find_header(h, include_dirs, where)
            deps.append(path)
            with open(path, encoding="utf-8") as f:
                content = f.read()
            text += strip_c_comments(content) + "\n"
            raw += content + "\n"
            if h not in includes:
                includes.append(h)
        header_texts[t], raw_texts[t], header_names[t] = text, raw, [h for h, _ in headers]
        if hand:
            source = ""
            for src, where in sources:
                path = os.path.normpath(os.path.join(os.path.dirname(t), src))
                if not os.path.isfile(path):
                    raise TableError(f"{where}: source '{src}' not found")
                deps.append(path)
                with open(path, encoding="utf-8") as f:
                    source += f.read() + "\n"
            source_texts[t] = source
            for src, _ in sources:
                source_paths.setdefault(t, []).append(os.path.normpath(os.path.join(os.path.dirname(t), src)))
    if hand:
        check_hand_rows(rows, source_texts)
    else:
        check_rows(rows, header_texts)
    describe(rows, raw_texts, header_names)
    return rows, includes, deps, intros, flags


def generate(name, tables, include_dirs, out_dir, depfile):
    rows, includes, deps, _, _ = load_tables(tables, include_dirs)
    rows.sort(key=lambda r: r.number)

    body = [
        f"// Generated by cmake/gen_rows.py from {', '.join(os.path.basename(t) for t in tables)}; edit the tables.",
        f"#include \"{name}_rows.h\"",
        "",
        "#include <runtime/gen_rows.h>",
        "",
        "#include <vector>",
        "",
    ]
    body += [f"#include <{h}>" for h in includes]
    body += ["", f"namespace {name} {{", ""]
    for r in rows:
        emit_row(r, name, body)
        body.append("")
    body += [f"}}  // namespace {name}", "", f"const jsb::Entry _{name}_entries[] = {{"]
    for r in rows:
        body.append(f"    {{\"{r.name}\", {r.declared}, jsb::trampoline<&{name}::{r.name}>, nullptr}},  // {r.number}")
    if not rows:
        body.append("    {nullptr, 0, nullptr, nullptr},")
    body += ["};", f"const size_t _{name}_entries_count = {len(rows)};", ""]

    header = [
        f"// Generated by cmake/gen_rows.py; the rows of the tables {', '.join(os.path.basename(t) for t in tables)}.",
        "#pragma once",
        "#include <runtime/jsb.h>",
        "",
        "#include <cstddef>",
        "",
        f"/// The generated rows in row-number order, installed with jsb::install.",
        f"extern const jsb::Entry _{name}_entries[];",
        f"extern const size_t _{name}_entries_count;",
        "",
    ]
    os.makedirs(out_dir, exist_ok=True)
    write_file(os.path.join(out_dir, f"{name}_rows.cpp"), "\n".join(body))
    write_file(os.path.join(out_dir, f"{name}_rows.h"), "\n".join(header))
    if depfile:
        target = os.path.join(out_dir, f"{name}_rows.cpp")
        with open(depfile, "w", encoding="utf-8") as f:
            f.write(f"{target}: " + " ".join(d.replace(" ", "\\ ") for d in deps) + "\n")


TS_SCALAR = {k: "number" for k in SCALARS} | {"bool": "boolean", "string": "string", "text": "string",
                                               "fetch": "number"}
TS_ARRAY = {"float": "Float32Array", "uint32": "Uint32Array | Int32Array", "uint16": "Uint16Array | Int16Array",
            "byte": "Uint8Array | Int8Array | Uint8ClampedArray"}
TS_RESULT = {"none": "void", "bool": "boolean", "string": "string", "string+free": "string", "handle": "VzHandle",
             "new": "Float32Array", "read": "Float32Array", "records": "Float32Array"}
# Objects in the order the reference lists them; others follow by name.
OBJECT_ORDER = ["_vuvozi", "_vuvoziAudio", "_vuvoziNav", "_vuvoziNet", "_vuvozi2d", "_vuvoziTree", "_vuvoziCanvas",
                "_vuvoziApp", "_vuvoziFetch", "_vuvoziFiles", "_vuvoziStorage", "_vuvoziSocket", "_vuvoziService",
                "_vuvoziDevice", "_vuvoziInput", "_vuvoziMedia", "_vuvoziNotifications", "console", "globalThis"]
GLOBALS = "globalThis"  # rows of this object are global functions


def arg_label(a, i):
    return a.label or f"arg{i + 1}"


def ts_signature(r):
    """The row's TypeScript signature "(params): result"."""
    if r.ts:
        return r.ts
    if r.body:
        return "(...args: any[]): any"
    params = []
    for i, a in enumerate(r.args):
        t = TS_ARRAY[a.kind.split("[")[0]] if a.array else TS_SCALAR[a.kind]
        if a.optional and i < r.required:
            t += " | null | undefined"  # absent in the middle: passed as undefined or null
        params.append(f"{arg_label(a, i)}{'?' if i >= r.required else ''}: {t}")
    result = TS_RESULT.get(r.result, "number")
    if r.default == "jsb::jsc::g_null" or (result != "void" and r.default == "jsb::jsc::g_undefined"
                                          and any(a.array and a.array[2] == "fixed" for a in r.args)):
        result += " | null" if r.default == "jsb::jsc::g_null" else " | undefined"
    return f"({', '.join(params)}): {result}"


def md_signature(r):
    """The row as the reference shows it: name(label: kind, ...) -> result."""
    if r.hand or r.body:
        return f"{r.name}{ts_signature(r)}" if r.ts else f"{r.name}(...)"
    params = []
    for i, a in enumerate(r.args):
        kind = ("out " if a.out else "") + a.kind
        opt = f" = {a.default}" if a.default is not None else ("?" if a.optional else "")
        params.append(f"{arg_label(a, i)}: {kind}{opt}")
    result = {"handle": "handle", "new": f"Float32Array({r.result_arg})", "read": f"Float32Array({r.result_arg} per item)",
              "records": f"Float32Array({r.result_arg} per record)"}.get(r.result, r.result)
    return f"{r.name}({', '.join(params)}) -> {result}"


DEFAULT_TEXT = {"jsb::jsc::g_undefined": "undefined", "jsb::jsc::g_null": "null", "jsb::jsc::g_true": "true",
                "jsb::jsc::g_false": "false", 'jsb::makeString("", 0)': '""'}


def default_text(r):
    if r.default in DEFAULT_TEXT:
        return DEFAULT_TEXT[r.default]
    m = re.fullmatch(r"vzrows::number\(ctx, (.*)\)", r.default or "")
    return m.group(1).removesuffix(".0") if m else ""


def doc_paragraphs(lines):
    """Description lines as markdown: plain lines join into paragraphs, table and list lines stay,
    and a heading line (`#`) stands alone between blank lines."""
    out, para = [], []
    for line in lines + [""]:
        if line.startswith("#"):
            if para:
                out.append(" ".join(para))
                para = []
            if out and out[-1] != "":
                out.append("")
            out += [line, ""]
            continue
        if not line or line.startswith(("|", "- ")):
            if para:
                out += [" ".join(para), ""] if line else [" ".join(para)]
                para = []
            if line:
                out.append(line)
            elif out and out[-1] != "":
                out.append("")
            continue
        if out and out[-1].startswith(("|", "- ")):
            out.append("")
        para.append(line)
    while out and out[-1] == "":
        out.pop()
    return out


def jsdoc(lines, indent):
    text = [l.replace("*/", "*\\/") for l in lines]
    return [f"{indent}/**"] + [f"{indent} * {l}".rstrip() for l in text] + [f"{indent} */"]


def write_api(manifests, out_dir, depfile, props=None, node_types=None, tween_header=None):
    """The reference (script-api.md) and the TypeScript declarations (vuvozi.d.ts) of every object,
    with the UI node types (from node_types), the style properties (from the property registry's
    table, props) and the tween program layout (sized from the tween reader's header)."""
    import json
    objects, deps, source_tables, object_of_table = {}, [], {}, {}
    for m in manifests:
        with open(m, encoding="utf-8") as f:
            spec = json.load(f)
        sources = {}
        rows, _, files, intros, flags = load_tables(spec["tables"], spec.get("includes", []),
                                                    spec.get("hand", False), sources)
        deps += files
        entry = objects.setdefault(spec["object"], {"rows": [], "intros": [], "optional": False})
        entry["rows"] += rows
        entry["intros"] += [(t, intros[t]) for t in spec["tables"]]
        entry["optional"] |= "optional-object" in flags
        for t, paths in sources.items():
            object_of_table[t] = spec["object"]
            for path in paths:
                source_tables.setdefault(path, []).append(t)
    check_sources_documented(source_tables, {t: {r.name for r in objects[o]["rows"]}
                                             for t, o in object_of_table.items()})
    names = sorted(objects, key=lambda o: (OBJECT_ORDER.index(o) if o in OBJECT_ORDER else len(OBJECT_ORDER), o))
    md = [l.rstrip() for l in MD_HEAD.strip("\n").splitlines()] + [""]
    md += ["Objects: " + ", ".join(f"[`{o}`](#{o.lower()})" for o in names if o != GLOBALS) + "; and the "
           "[global functions](#global-functions).", ""]
    if node_types or props or tween_header:
        md += ["UI: [node types](#ui-node-types), [style properties](#style-properties) and "
               "[tween programs](#tween-programs) close the reference.", ""]
    ts = [l.rstrip() for l in TS_HEAD.strip("\n").splitlines()] + [""]
    if node_types:
        types = read_node_types(node_types)
        deps.append(node_types)
        ts += ["/** UI node types that mean something to this host; `create` takes any other non-empty type as a plain box. */",
               "type VzNodeType = " + " | ".join(f'"{n}"' for n, _, _ in types) + ";", ""]
    if props:
        rows_, aliases = read_props(props)
        deps.append(props)
        ts += style_declarations(rows_, aliases)
    for o in names:
        rows, seen = objects[o]["rows"], {}
        for r in rows:
            if r.name in seen:
                raise TableError(f"{r.where}: '{o}.{r.name}' is also documented at {seen[r.name]}")
            seen[r.name] = r.where
        top = o == GLOBALS
        md += ["## Global functions" if top else f"## {o}", ""]
        if objects[o]["optional"]:
            md += [f"Defined only where the host provides it: test `typeof {o} !== \"undefined\"` first.", ""]
        if not top:
            ts += [f"interface {iface_name(o)} {{"]
        for table, intro in objects[o]["intros"]:
            section = [r for r in rows if r.where.rsplit(":", 1)[0] == table]
            if not section:
                continue
            stem = os.path.splitext(os.path.basename(table))[0]
            title = "hand-written calls" if stem == "hand" else stem.replace("_", " ")
            md += [f"### {o}: {title}", ""]
            if intro:
                md += doc_paragraphs(intro) + [""]
            for r in sorted(section, key=lambda r: r.name.lower()):
                md += [f"#### {r.name if top else o + '.' + r.name}", "", f"`{md_signature(r)}`", ""]
                md += doc_paragraphs(r.doc) + [""]
                if r.optional:
                    md += ["Installed only where the host provides it.", ""]
                if not r.hand and r.required:
                    refused = "does nothing" if r.result == "none" else f"returns `{default_text(r)}`"
                    md += [f"With fewer than {r.required} argument(s) it {refused}.", ""]
                if not r.hand and not r.body and any(a.kind == "string" for a in r.args):
                    refused = "does nothing" if r.result == "none" else f"returns `{default_text(r)}`"
                    md += ["A name holding a NUL character or a lone surrogate (half of a UTF-16 pair without the "
                           f"other) is refused with one error line: the call then {refused}.", ""]
                if r.refused_id is not None:
                    md += [f"A refused call returns a handle whose `id` is {r.refused_id}, which names nothing: "
                           f"test `h.id === {r.refused_id}`.", ""]
                indent = "" if top else "  "
                ts += jsdoc(doc_paragraphs(r.doc), indent)
                sig = ts_signature(r)
                name = r.name + ("?" if r.optional else "")
                if top:
                    ts += [f"declare function {r.name}{sig};"]
                else:
                    ts += [f"  readonly {name}{sig};" if sig.startswith(":") else f"  {name}{sig};"]
        missing = " | undefined" if objects[o]["optional"] else ""
        ts += [""] if top else ["}", f"declare var {o}: {iface_name(o)}{missing};", ""]
    if node_types:
        md += node_types_section(types)
    if props:
        md += style_section(rows_, aliases)
    if tween_header:
        md += tween_section(tween_header)
        deps.append(tween_header)
    os.makedirs(out_dir, exist_ok=True)
    write_file(os.path.join(out_dir, "script-api.md"), "\n".join(collapse_blank(md)) + "\n")
    write_file(os.path.join(out_dir, "vuvozi.d.ts"), "\n".join(ts))
    if depfile:
        with open(depfile, "w", encoding="utf-8") as f:
            f.write(os.path.join(out_dir, "script-api.md") + ": " + " ".join(d.replace(" ", "\\ ") for d in deps) + "\n")


def read_node_types(path):
    """[(name, measured, meaning)] of the node-type table in a C++ header: the entries of its
    `kNodeTypes[]` array, {"name", true|false, "meaning"}, on one line or several (a text may be
    split into adjacent literals); anything else inside the array fails."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"\bkNodeTypes\[\]\s*=\s*\{", text)
    if not m:
        raise TableError(f"{path}: no kNodeTypes[] array found")
    token = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"((?:[^"\\\n]|\\.)*)"|(true|false)\b|([{},])', re.S)
    found, entry, joined, depth, at = [], None, False, 1, m.end()
    while depth:
        t = token.match(text, at)
        where = f"{path}:{text.count(chr(10), 0, at) + 1}"
        if not t:
            raise TableError(f"{where}: unexpected text in kNodeTypes: {text[at:at + 30]!r}")
        at = t.end()
        literal, boolean, punct = t.group(1), t.group(2), t.group(3)
        if literal is not None or boolean is not None:
            if entry is None:
                raise TableError(f"{where}: a value outside an entry of kNodeTypes")
            if literal is not None and joined:
                entry[-1] += literal  # adjacent literals are one text
            else:
                entry.append(literal if literal is not None else boolean == "true")
            joined = literal is not None
            continue
        if punct:
            joined = False
        if punct == "{":
            if entry is not None:
                raise TableError(f"{where}: nested braces in kNodeTypes")
            depth, entry = depth + 1, []
        elif punct == "}":
            depth -= 1
            if depth:
                if [type(v) for v in entry] != [str, bool, str]:
                    raise TableError(f'{where}: a node type is {{"name", true|false, "meaning"}}')
                found.append(tuple(entry))
                entry = None
    if not found:
        raise TableError(f'{path}: no node types ({{"name", measured, "meaning"}}) found')
    return found


def node_types_section(types):
    md = ["## UI node types", "",
          "`_vuvoziTree.create(type)` takes any non-empty type; a type not listed here is a plain box "
          "(a flex container). Measured nodes are sized by the host's measurer: this host measures "
          "every text as 0 x 0, so give texts a size in their style where the layout needs one. "
          "`insert(parent, child)` without a position puts the child first (position 0): to append, "
          "pass the child count (`children(parent).length`); positions are clamped to the child count.",
          "", "| type | measured by default | meaning |", "|---|---|---|"]
    md += [f'| "{n}" | {"yes" if m else "no"} | {d} |' for n, m, d in types]
    return md + [""]


def read_props(path):
    """The property registry's rows and aliases, read by its own generator (gen_props.py)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import gen_props
    return gen_props.read(path)


def prop_value(row):
    """(description, TypeScript type, tween value kinds) of one registry row (as gen_props.read
    gives it: the layout field as a dict of LayoutRow's members)."""
    from gen_props import LAYOUT_SIZE, LAYOUT_EDGE, LAYOUT_GAP, LAYOUT_NUMBER, LAYOUT_KEYWORD, EDGE_BORDER, FLAG_DENSITY
    kind = row.get("kind", "none")
    longhands = [x for x in row.get("longhands", "").split(",") if x]
    if longhands:
        return ("shorthand of " + ", ".join(f"`{x}`" for x in longhands) + " (a text of their values)",
                "string | null", "")
    keywords = [k.partition(":")[0] for k in row.get("keywords", "").split(",") if k]
    layout = row.get("layout") or {}
    lkind = layout.get("kind")
    if kind == "keyword" or lkind == LAYOUT_KEYWORD:
        return ("one of " + ", ".join(f'"{k}"' for k in keywords),
                " | ".join(f'"{k}"' for k in keywords) + " | null", "")
    if lkind in (LAYOUT_SIZE, LAYOUT_EDGE, LAYOUT_GAP) or (kind == "number" and int(row.get("flags", "0")) & FLAG_DENSITY):
        border = lkind == LAYOUT_EDGE and layout["group"] == EDGE_BORDER
        forms = ["a number (CSS px)", '"12px"'] + ([] if border else ['"50%"'])
        if layout.get("byte0") == 1:  # the mode "auto" sets
            forms.append('"auto"')
        if lkind == LAYOUT_SIZE and layout["byte1"] == 2:  # the mode "none" sets
            forms.append('"none"')
        forms.append('"calc(100% - 8px)"' if not border else '"calc(2px + 1px)"')
        return ("length: " + ", ".join(forms), "number | string | null", "0 (px)" + ("" if border else ", 1 (unit)"))
    if kind == "number" or lkind == LAYOUT_NUMBER:
        return ("number", "number | string | boolean | null", "0")
    if kind == "colour":
        return ('colour: a CSS colour text ("#336699", "rgba(0, 0, 0, 0.5)", "red")', "string | null", "2 (4 lanes)")
    if kind == "string":
        return ("text", "string | null", "")
    if kind == "transform":
        return ('transform functions ("translateX(10px) rotate(45deg) scale(2)")', "string | null",
                '3 (unit: the function names, such as "translateX,scale"), 4 (5 lanes)')
    if kind == "origin":
        return ('origin ("50% 50%", "left top")', "string | null", "")
    if kind == "gradient":
        return ('gradient ("linear-gradient(90deg, red, blue)")', "string | null", "")
    if kind == "shadows":
        return ('box shadows ("0 2px 4px rgba(0, 0, 0, 0.3)", comma-separated)', "string | null", "12 (9 lanes a shadow)")
    return ("value", "number | string | null", "")


def style_section(rows, aliases):
    md = ["## Style properties", "",
          "`_vuvoziTree.setStyle(id, name, value)` and `mergeStyle(id, {name: value, ...})` take these "
          "names (this list is generated from the property registry). Numbers may also be given as "
          "texts; booleans are 1 and 0; null or undefined resets a property. In `mergeStyle`, a key "
          "starting with `$` holds a block of properties for that class layer (`setClass(id, name, on)` "
          "turns it on) or state (`$hovered`, `$pressed`, `$focused`). The last column is the value "
          "kind a tween track (see [tween programs](#tween-programs)) uses for the property.", "",
          "| property | value | tween value kind |", "|---|---|---|"]
    for r in sorted(rows, key=lambda r: r["line"]):
        desc, _, tween = prop_value(r)
        md.append(f"| `{r['name']}` | {desc} | {tween or '-'} |")
    md += ["", "Short names: " + ", ".join(f"`{a}` = `{t}`" for a, t, _ in aliases) + ".", ""]
    md += ["##### Layout defaults that differ from CSS", "",
           "Nodes are flex containers (`display: flex`) laid out by CSS flexbox rules, but start from "
           "these values; write the CSS value to get CSS's layout (`flexDirection: 'row'` where the CSS lays a "
           "`display: flex` box out in a row, `boxSizing: 'content-box'` where it keeps CSS's sizing).", "",
           "| property | here | CSS |", "|---|---|---|",
           "| `flexDirection` | `column`: children stack downwards | `row` |",
           "| `boxSizing` | `border-box`: `width` and `height` include padding and border | `content-box` |",
           "| `minWidth`, `minHeight` | `0`: an item may shrink below its content | `auto`: a flex item is no smaller than its content |",
           "| `alignContent` | `flex-start` | `normal` (lines stretch) |",
           "| `flexShrink` | 1 while `flexGrow` is not written; writing `flexGrow` sets it to 1 for a value above 0 and to 0 otherwise, unless `flexShrink` is written too: a node with `flexGrow: 0` does not shrink | 1 |",
           "", "This host measures every text as 0 x 0: give texts a size where the layout needs one.", ""]
    return md


def style_declarations(rows, aliases):
    ts = ["/** Style properties for setStyle and mergeStyle (from the property registry); `$name` keys hold class or state blocks. */",
          "interface VzStyle {"]
    for r in sorted(rows, key=lambda r: r["line"]):
        desc, typ, _ = prop_value(r)
        ts += [f"  /** {desc} */", f"  {r['name']}?: {typ};"]
    types = {r["name"]: prop_value(r)[1] for r in rows}
    for a, target, _ in aliases:
        ts += [f"  /** short for {target} */", f"  {a}?: {types[target]};"]
    ts += ["  [block: `$${string}`]: VzStyle | undefined;", "}", ""]
    return ts


# The tween program's records, one meaning per float in order (the reader's layout in
# uitween/zerevo.h); the counts must match its ZEREVO_*_FLOATS or the reference is not written.
TWEEN_HEADER = [
    "version: 1",
    "time base: 0 real time, 1 the 3D layer's scaled time",
    "duration",
    "delay",
    "iterations (a negative number: unbounded)",
    "yoyo: 1 plays every second iteration backwards",
    "rate (1 normal speed)",
    "track count T",
    "call time count C",
    "curve count V",
]
TWEEN_TRACK = [
    "target kind: 0 UI node, 1 3D entity, 2 light, 3 camera, 4 2D entity, 5 2D sprite, 6 script value",
    "target: an index into `targets`",
    "property: an index into `strings`",
    "value kind (below)",
    "lanes L: floats per value (0..{MAX_LANES}; 0..{MAX_SHADOW_LANES} for kind 12)",
    "delay of the track inside the tween",
    "duration of the track",
    "commit: 1 writes a UI node's final value into its inline style",
    "key count K",
    "unit: an index into `strings` (value kinds 1 and 3), negative for none",
]
# (first float, last float, meaning); the values follow the last.
TWEEN_KEY = [
    (0, 0, "offset in the track, 0..1"),
    (1, 1, "easing: 0 linear, 1 named curve, 2 cubic Bezier, 3 steps, 4 sampled curve"),
    (2, 5, "easing parameters: the curve number (1 inSine ... {LAST_CURVE} smoothstep), the four Bezier "
           "points, the step count and 1 to jump at the start, or the sampled curve's index"),
    (6, 6, "1 when the key holds a value; 0 takes the target's current value when the tween plays"),
]


def read_defines(path, prefix):
    """{name without prefix: integer} of the header's `#define PREFIXNAME number` lines."""
    with open(path, encoding="utf-8") as f:
        found = re.findall(r"^\s*#\s*define\s+" + prefix + r"(\w+)\s+(\d+)\b", f.read(), re.M)
    return {name: int(value) for name, value in found}


def tween_section(header):
    """The tween program section, its record tables sized and numbered from the reader's header."""
    d = read_defines(header, "ZEREVO_")
    need = ["HEADER_FLOATS", "TRACK_FLOATS", "KEY_FLOATS", "CURVE_FLOATS", "MAX_LANES", "MAX_SHADOW_LANES",
            "NAMED_CURVES"]
    missing = [n for n in need if n not in d]
    if missing:
        raise TableError(f"{header}: no #define ZEREVO_{missing[0]}")
    for rows, name in ((TWEEN_HEADER, "HEADER_FLOATS"), (TWEEN_TRACK, "TRACK_FLOATS")):
        if len(rows) != d[name]:
            raise TableError(f"{header}: ZEREVO_{name} is {d[name]}, the reference describes {len(rows)} floats")
    ends = [last for _, last, _ in TWEEN_KEY]
    if [first for first, _, _ in TWEEN_KEY] != [0] + [e + 1 for e in ends[:-1]] or ends[-1] + 1 != d["KEY_FLOATS"]:
        raise TableError(f"{header}: ZEREVO_KEY_FLOATS is {d['KEY_FLOATS']}, the reference's key floats do not "
                         "cover 0 to it in order")
    values = {"MAX_LANES": d["MAX_LANES"], "MAX_SHADOW_LANES": d["MAX_SHADOW_LANES"],
              "LAST_CURVE": d["NAMED_CURVES"] - 1}
    md = ["## Tween programs", "",
          "`_vuvoziTree.tweenCreate(program, strings, targets)` takes a `Float32Array` laid out as below, "
          "the strings its records name by index (property names, units), and the targets its tracks name by "
          "index. Targets are numbers, never handle objects: a UI node's `id` (`node.id`), a 3D or 2D "
          "entity's id, a light's entity id, a camera's scene index plus 1, a 2D sprite's entity id, or any "
          "number for a script value. A target that is not a number names nothing: its track plays and "
          "writes nowhere. Times are milliseconds.", "",
          "| float | header |", "|---|---|"]
    md += [f"| {i} | {text} |" for i, text in enumerate(TWEEN_HEADER)]
    md += ["", f"Then C call times (each passing one posts (tween id, 0, call index) to the `registerTweenEvent` "
           f"callback), V sampled easing curves of {d['CURVE_FLOATS']} floats (the eased value at 0, "
           f"1/{d['CURVE_FLOATS'] - 1}, ..., 1), then T tracks, each a {d['TRACK_FLOATS']}-float record followed "
           f"by its K keys of {d['KEY_FLOATS']} + L floats:", "",
           "| float | track |", "|---|---|"]
    md += [f"| {i} | {text.format(**values)} |" for i, text in enumerate(TWEEN_TRACK)]
    md += ["", "| float | key |", "|---|---|"]
    md += [f"| {first if first == last else f'{first}-{last}'} | {text.format(**values)} |"
           for first, last, text in TWEEN_KEY]
    md += [f"| {d['KEY_FLOATS']}.. | the L values |", ""]
    return md + TWEEN_TAIL.strip("\n").splitlines()


TWEEN_TAIL = """Value kinds: 0 one number (CSS px for UI lengths), 1 one number in the track's unit, 2 colour
(red, green, blue, alpha, 0..1), 3 transform function list (the unit names the functions, such as
"translateX,rotate", one lane per argument), 4 2D transform (x, y, rotation in radians, scale x,
scale y), 5 three numbers, 6 quaternion (x, y, z, w; slerp), 7 three numbers, 8 text, 9 text to
resolve, 10 two numbers, 11 3D transform, 12 box shadows (9 lanes a shadow).

Properties by target kind: UI nodes take [style properties](#style-properties) and "text",
"src", "value" (texts); 3D entities "position", "scale" (3 lanes), "quaternion" (4),
"eulerAngles" (3, degrees); lights "intensity" (1), "color" (4); cameras "fov", "near", "far" (1; a scene without a camera is skipped);
2D entities "x", "y", "rotation" (1, degrees), "position", "scale" (2); 2D sprites "opacity" (1),
"color" (4); script values any name: each value goes to the `registerTweenEvent` callback as
(tween id, 2, target id, lanes...).

A tween is made paused: `tweenControl(tween.id, 0)` plays it. Example: fade a node out over 300 ms.

```js
const node = _vuvoziTree.create('box');
const program = new Float32Array([
  1, 0, 300, 0, 1, 0, 1, /* tracks */ 1, /* calls */ 0, /* curves */ 0,
  /* track: UI node, target 0, strings[0], kind 0, 1 lane, delay 0, 300 ms, commit, 2 keys, no unit */
  0, 0, 0, 0, 1, 0, 300, 1, 2, -1,
  /* key at 0: linear, value 1 */ 0, 0, 0, 0, 0, 0, 1, 1,
  /* key at 1: linear, value 0 */ 1, 0, 0, 0, 0, 0, 1, 0,
]);
const tween = _vuvoziTree.tweenCreate(program, ['opacity'], [node.id]);
if (tween && typeof tween === 'object') _vuvoziTree.tweenControl(tween.id, 0);
```
"""


def iface_name(obj):
    """The declarations' interface of an object; console's merges with the standard library's."""
    if obj == "console":
        return "Console"
    return "Vz" + obj.lstrip("_")[0].upper() + obj.lstrip("_")[1:]


def collapse_blank(lines):
    out = []
    for l in lines:
        if l == "" and out and out[-1] == "":
            continue
        out.append(l)
    return out


MD_HEAD = """
# Script API

Generated from the row tables by cmake/gen_rows.py; edit the tables (or the `///` comments of the C
functions they name), not this file.

An application is one script file whose first 2,000 bytes hold the SDK header line `// sdk: 2.0`
(major version 2); the host refuses an application without it. The objects below are globals of
the application's world. `console.log` and `console.debug` log at the DEBUG level, `console.info`
at INFO, `console.warn` and `console.error` at WARN and ERROR.

Every call takes its arguments as script values and converts them as its signature says:

| kind | conversion |
|---|---|
| `uint32` | ToNumber, then ToUint32 (NaN and infinities give 0, -1 gives 4294967295) |
| `int32` | the uint32 bits read as signed (-1 and 4294967295 give -1) |
| `uint16`, `uint8` | the low 16 or 8 bits of uint32 |
| `int32f` | nearest float, truncated; NaN and out of range give -2147483648 |
| `float`, `double` | ToNumber (undefined gives NaN, null 0); float rounds to the nearest float |
| `bool` | ToBoolean |
| `string`, `text` | ToString as UTF-8 |
| `fetch` | a fetch-buffer id (`_vuvoziFetch`); an id with no bytes behind it refuses the call |
| `float[n]`, `uint32[n]`, `uint16[n]`, `byte[n]` | a typed array of that element size, read in place (anything else reads as empty); `[n/3]` counts groups of three |
| `float[16]` | at least 16 floats, else one error line and the refused result |
| `out float[3]` | a Float32Array the call writes its first 3 values into |

An argument written `name = value` is optional (missing, undefined or null passes the value), and
so is an array written `name: kind?` (missing, undefined or null reads as empty); optional
arguments at the end may be left out. A call given fewer than its required arguments converts
nothing and returns its refused result, shown under each call.

Results of numbers in lists: `Float32Array(K per record)` holds K floats for each record.

## Handles and who owns what

A `handle` result is an object whose `id` is the native id; other calls take the `id` (a number),
never the handle object. A refused generated creation still answers a handle, whose `id` names
nothing: 4294967295 for `createTexturePixels`, `createRenderTexture` and `createMaterial`, 0 for
`createRenderView`, `createEntity` and `cloneEntity` (no entity or render view has id 0). Test
that `id`, as in `const t = _vuvozi.createTexturePixels(2, 2, 5, px, false); if (t.id ===
4294967295) ...`; each call's entry names its refused id. A call given too few arguments answers
`undefined` in place of a handle, and the hand-written calls that answer null say so under the
call. 0 is a valid id for some kinds (the first `builtinMaterial` handle has id 0).

When the script drops the last reference to a handle, the script engine collects it at some later
point, and what happens to the object depends on whether the engine still holds it:

| object | the engine holds it while | otherwise, once the handle is collected |
|---|---|---|
| 3D entity (`_vuvozi`) | it is in a scene or has a parent | destroyed with its body, renderable and children |
| 2D entity (`_vuvozi2d`) | it is in a scene or has a parent | destroyed with its subtree |
| UI node (`_vuvoziTree`) | it has a parent, or is shown (a presented screen, on the navigation stack, a shown layer, a pager's page, a widget's content) | destroyed with its subtree |
| tween | it plays | destroyed |
| material instance | a renderable uses it | destroyed once no renderable uses it |
| texture | a material instance samples it | destroyed once none does |
| render view, canvas surface, fetch body | never | destroyed |

An object the engine holds stays when its handle is collected: it keeps working and its id keeps
naming it, and the log says so once per object, naming it, what holds it and how to free it:
"[WARN] owned: the JS handle of an owned entity was collected: entity 12 stays while it is in a
scene or has a parent; keep its handle while it should live, or free it when done:
_vuvozi.destroyEntity(id)" (likewise "2D entity", "tree node", "tween"; handles collected together
share one line with their count). That line is a notice, not an error. Such an
object is freed when the script destroys it by id (`_vuvozi.destroyEntity(id)`,
`_vuvozi2d.destroyEntity(id)`, ...) or when its world ends (`_vuvoziApp.restart()` or `quit()`).
To avoid the line, keep the handles of what you build for as long as it should live (in an array
or object reached from a global), and drop a handle only together with the object, after
destroying it or taking it out of its scene or parent. Handles a world kept until it ends give no
line: what still holds their objects then is that world's and goes with it; an object of a
replaced world still held at the end of the next world's teardown is a leak, told of once per
kind ("owned: 3 tree node records of a replaced world are still held a world after its teardown
...").

Vehicles and ragdolls are ids of their own, not handles, and live until `_vuvozi.vehicleDestroy(id)`
or `_vuvozi.ragdollDestroy(id)` (or the world's end). Destroying a car's chassis entity or a
ragdoll's model root (or a joint) with `destroyEntity` leaves the vehicle or the ragdoll's parts in
the world as bodies without an entity: rays still hit them and name the destroyed entity, other
bodies land on them, and a car keeps driving. The call logs one warning line naming the call that
removes them ("[WARN] [vehicle] destroyEntity(12): vehicle 1 on entity 12 stays in the world, ...
until vehicleDestroy(1)"); destroy the vehicle or ragdoll first.

"""

TS_HEAD = """
// Generated from the row tables by cmake/gen_rows.py: declarations of the script objects.

/** A native object named by `id`, which other calls take. Once the handle is collected the object is destroyed, unless the engine still holds it (an entity in a scene or under a parent, an attached UI node, a playing tween): then it stays and "owned: the JS handle of an owned ... was collected" is logged once. A refused generated creation answers a handle whose id names nothing (4294967295, or 0 for createRenderView, createEntity and cloneEntity; each call says which); too few arguments answer undefined; an id of 0 can be valid for other kinds. */
interface VzHandle {
  readonly id: number;
}
"""


def write_file(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--api":
        p = argparse.ArgumentParser(description="writes script-api.md and vuvozi.d.ts")
        p.add_argument("--api", required=True, help="output folder")
        p.add_argument("--depfile")
        p.add_argument("--props", help="the UI property registry's table (props.table)")
        p.add_argument("--node-types", help="the C++ header holding the UI node types")
        p.add_argument("--tween-header", help="the tween reader's header (uitween/zerevo.h)")
        p.add_argument("manifests", nargs="+", help="JSON files: object, tables, includes, hand")
        a = p.parse_args()
        try:
            write_api(a.manifests, a.api, a.depfile, a.props, a.node_types, a.tween_header)
        except (TableError, OSError, ValueError, KeyError) as e:
            print(f"gen_rows: error: {e}", file=sys.stderr)
            return 1
        return 0
    p = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    p.add_argument("--name", required=True, help="namespace of the bodies; the table is _NAME_entries")
    p.add_argument("--out", required=True, help="folder for NAME_rows.cpp and NAME_rows.h")
    p.add_argument("--include", action="append", default=[], help="folder searched for headers")
    p.add_argument("--depfile")
    p.add_argument("tables", nargs="+")
    a = p.parse_args()
    if not IDENT.match(a.name):
        print(f"gen_rows: '{a.name}' is no C++ name", file=sys.stderr)
        return 1
    try:
        generate(a.name, a.tables, a.include, a.out, a.depfile)
    except (TableError, OSError) as e:
        print(f"gen_rows: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
