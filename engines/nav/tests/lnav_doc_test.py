#!/usr/bin/env python3
"""docs/navmesh.md describes the LNAV container well enough to write one: its Python writer,
given what a reader of the documented layout finds in examples/server/arena.lnav, writes that
file again byte for byte."""
import os
import re
import struct
import sys
import tempfile

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
with open(os.path.join(root, "docs", "navmesh.md"), encoding="utf-8") as f:
    blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
assert len(blocks) == 1, "docs/navmesh.md should hold one Python block, found %d" % len(blocks)
scope = {}
exec(blocks[0], scope)

with open(os.path.join(root, "examples", "server", "arena.lnav"), "rb") as f:
    original = f.read()
magic, version, h = struct.unpack_from("<4sII", original, 0)
assert (magic, version) == (b"LNAV", 1), (magic, version)
header = original[12:12 + h].decode("utf-8")
p = (12 + h + 3) & ~3
*origin, width, height, max_tiles, max_polys, count = struct.unpack_from("<5f2iI", original, p)
at, tiles = p + 32, []
for i in range(count):
    tag, size = struct.unpack_from("<II", original, at)
    assert tag == i, (tag, i)
    tiles.append(original[at + 8:at + 8 + size])
    at = (at + 8 + size + 3) & ~3
assert at == len(original), (at, len(original))

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "arena.lnav")
    scope["write_lnav"](path, header, origin, width, height, max_tiles, max_polys, tiles)
    with open(path, "rb") as f:
        written = f.read()
if written != original:
    print("FAIL: the documented writer made %d bytes that differ from arena.lnav's %d" % (len(written), len(original)))
    sys.exit(1)
print("1 passed, 0 failed")
