#!/usr/bin/env python3
"""Packs compiled material packages into the runtime's material archive.

Usage: pack_materials.py OUTPUT NAME=PACKAGE [NAME=PACKAGE ...]

The archive is one zstd frame (its content size in the header) holding "VPMA", version 1, the
entry count, then per entry: blob offset, blob size (u32), name length (u16) and the name; the
blobs follow the table. Compression runs through the zstd command-line tool.
"""

import struct
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    output = sys.argv[1]
    entries = []
    for arg in sys.argv[2:]:
        name, _, path = arg.partition("=")
        with open(path, "rb") as f:
            entries.append((name.encode(), f.read()))
    table_size = 12 + sum(10 + len(name) for name, _ in entries)
    head = bytearray(b"VPMA" + struct.pack("<II", 1, len(entries)))
    body = bytearray()
    for name, blob in entries:
        head += struct.pack("<IIH", table_size + len(body), len(blob), len(name)) + name
        body += blob
    raw = bytes(head + body)
    frame = subprocess.run(["zstd", "-q", "-19", "--stream-size=%d" % len(raw), "-c"], input=raw, stdout=subprocess.PIPE, check=True).stdout
    with open(output, "wb") as f:
        f.write(frame)


if __name__ == "__main__":
    main()
