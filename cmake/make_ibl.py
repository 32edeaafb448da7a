#!/usr/bin/env python3
"""Makes an environment light with cmgen from an equirectangular image drawn here.

usage: make_ibl.py PATTERN SIZE OUTDIR
  PATTERN  neutral (grey, lighter above) or sky (coloured sky, ground and a bright spot)
  SIZE     cubemap face size (a power of two)
Writes OUTDIR/PATTERN_ibl.ktx, OUTDIR/PATTERN_skybox.ktx and OUTDIR/sh.txt (cmgen's names).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x / (width - 1), y / (height - 1)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


def neutral(u, v):
    g = int(170 - 60 * v)
    return (g, g, g)


def sky(u, v):
    if (u - 0.25) ** 2 + (v - 0.3) ** 2 < 0.004:
        return (255, 250, 220)
    if v < 0.5:
        return (int(60 + 120 * v), int(110 + 120 * v), 230)
    return (110, int(90 - 40 * (v - 0.5)), 50)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("neutral", "sky"):
        sys.exit(__doc__)
    pattern, size, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    cmgen = shutil.which("cmgen")
    if not cmgen:
        sys.exit("make_ibl.py: cmgen not found (Debian package libfilament-tools)")
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, pattern + ".png")
        png(image, 128, 64, neutral if pattern == "neutral" else sky)
        # cmgen names its files after the deployment folder.
        deploy = os.path.join(tmp, pattern)
        subprocess.run([cmgen, "-q", "-x", deploy, "--format=ktx", "--size=%d" % size, image], check=True)
        for name in (pattern + "_ibl.ktx", pattern + "_skybox.ktx", "sh.txt"):
            shutil.copyfile(os.path.join(deploy, name), os.path.join(outdir, name))


if __name__ == "__main__":
    main()
