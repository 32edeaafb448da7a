#!/usr/bin/env python3
"""Writes the seeds of the model, texture and blob harnesses into fuzz/seeds/<harness>/.

Each seed is what the project's own fixture writers make: files the build makes (material
packages, the runtime's KTX1 and archive files, the animation fixtures), the KTX2 containers the
texture tests write (GL_KTX2_DUMP_DIR), the statics blob of the terrain end-to-end test, and the
layouts the unit tests build for light grids, lightmap uv1 files, .cube tables, clip tracks,
vehicles, ragdolls and dynamic bones. Run after a build:  fuzz/make_seeds.py [build-dir]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
SEEDS = os.path.join(ROOT, "fuzz", "seeds")


def put(harness, name, data):
    folder = os.path.join(SEEDS, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def copy(harness, path, name=None, prefix=b""):
    with open(path, "rb") as f:
        put(harness, name or os.path.basename(path), prefix + f.read())


def png(width, height):
    """An RGBA PNG of one colour (stored rows through zlib)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + b"\x40\x80\xc0\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def light_grid():
    """The light grid test's file: "LGRD" version 4, 2 x 1 x 1 cells of 64 lux."""
    head = b"LGRD" + struct.pack("<I3I3f3f", 4, 2, 1, 1, 0, 0, 0, 1, 1, 1)
    cell = bytes([1, 255, 255, 0]) + struct.pack("<H", 0x3C00) * 18 + bytes([128, 128, 128, 0])
    return head + cell * 2


def lightmap_uv1():
    """The uv1 test's version-3 file: a packed unit, a split unit and a cached unwrap."""
    b = struct.pack("<III", 0x56554243, 3, 3)
    b += struct.pack("<QII2f", 7, 0, 1, 0.5, 0.5)
    b += struct.pack("<QII6fI3II3I", 8, 1, 3, 0, 0, 1, 0, 0, 1, 3, 0, 1, 2, 3, 0, 1, 2)
    b += struct.pack("<QII2fI2I", 9, 2, 1, 0, 0, 1, 0, 0)
    return b


def cube_lut():
    eight = "".join("%d %d %d\n" % (r, g, b) for b in (0, 1) for g in (0, 1) for r in (0, 1))
    return ("# comment\r\nTITLE \"x\"\r\nLUT_3D_SIZE 2\r\n" + eight).encode()


def clip_tracks():
    """Names, a zero byte, then [track count, duration, records] as the clip tests build them."""
    record = [0, 0, 3, 2, 0.0, 1.0, 0, 0, 0, 1, 2, 3]  # translation, linear, 2 keys
    rotation = [1, 1, 4, 1, 0.0, 0, 0, 0, 1]  # rotation, step, 1 key
    return b"hips\nspine\0" + floats([2, 0] + record + rotation)


def tween_programs():
    """A shadow text track with calls and a curve, and a two-track number tween, as the tween tests build them."""
    head = [1, 0, 100, 10, 2, 1, 1]
    curve = [i / 64 for i in range(65)]
    shadow = [0, 1, 1, 9, 1, 0, 100, 1, 2, -1] + [0, 4, 0, 0, 0, 0, 1, 2] + [1, 0, 0, 0, 0, 0, 1, 3]
    number = [0, 2, 0, 0, 1, 0, 50, 0, 2, -1] + [0, 3, 4, 1, 0, 0, 1, 0] + [1, 0, 0, 0, 0, 0, 0, 5]
    return {
        "shadow.bin": floats(head + [1, 2, 1] + [0, 50] + curve + shadow),
        "numbers.bin": floats(head + [2, 0, 0] + number + number),
    }


def car():
    """The vehicle tests' car: 34 header floats and four wheels of 15."""
    b = [0.0] * 34
    b[0], b[1], b[3], b[4], b[5], b[6], b[8], b[10], b[32] = 15, 1200, -0.3, 500, 6000, 1000, -1, 1.4, 4
    for i in range(4):
        front, left = i < 2, i % 2 == 0
        b += [-0.8 if left else 0.8, -0.1, -1.4 if front else 1.4, 0.35, 0.22, 30 if front else 0,
              0 if front else 1, 0 if front else 1, 0.3, 1.5, 0.5, 1, 0.5, 0, 0]
    return floats(b)


def ragdoll():
    """The ragdoll tests' header and a chain of four capsule parts; the first byte is the part count."""
    b = [3, 4, 12, 0.6, 0.05, 0.05, 1, 0, 0, 0, 1, 500, 0, 0, 0, 0]
    for i in range(4):
        b += [i - 1, 0.05, 0, 0, 30, 10, 0, 0, 0, 0, 0, 0]
    return bytes([4]) + floats(b)


def dyn_bones():
    """Version 1 with stride 7, the 25 default chain parameters and 7 parameters per bone; the
    first byte is the bone count."""
    chain = [0.1, 0.2, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    bones = [1, 1, 1, 1, 0.02, 0, 0] * 4
    return bytes([4]) + floats([1, 4, 7] + chain + bones)


def css_fonts():
    """Font texts as the canvas tests and Canvas 2D pages write them."""
    return {"family_list": b"italic 600 2em 'Helvetica Neue', Arial", "plain": b"bold 12px serif",
            "line_height": b"oblique 12.5pt/1.2 \"A B\"", "percent": b"small-caps 150% monospace"}


def canvas_streams():
    """Streams with their own string tables: density, string count, length-led strings, floats."""
    def stream(density, strings, ops):
        table = b"".join(bytes([len(t)]) + t for t in strings)
        return struct.pack("<f", density) + bytes([len(strings)]) + table + floats(ops)
    # FILL_STYLE 0, PATH_BEGIN, RECT, FILL, FONT 1, FILL_TEXT 2, SAVE, gradient of two stops, STROKE.
    shapes = [9, 0, 23, 32, 1, 1, 8, 8, 34, 0, 19, 1, 40, 2, 4, 20, 0, 0, 11, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 1, 3,
              35, 1]
    return {"shapes": stream(2, [b"#0af", b"bold 14px 'DejaVu Sans'", b"Hi \xc3\xa9"], shapes),
            "clips": stream(1, [b"hsl(120, 50%, 50%)"], [0, 23, 29, 5, 5, 4, 0, 6.28, 0, 36, 1, 9, 0, 37, 0, 0, 9, 9,
                                                         1])}


def tilemaps():
    """A 4 x 3 map of 16-unit tiles over a 2 x 2 atlas: texture flag, sizes, atlas, camera, cells
    set, then the tile array (empty cells, mirrored and turned tiles)."""
    head = bytes([1]) + struct.pack("<ii", 4, 3) + floats([16, 16]) + struct.pack("<ii", 2, 2)
    camera = floats([8, -8, 1, 15])
    sets = bytes([2]) + struct.pack("<3i", 1, 1, 3) + struct.pack("<3i", 9, 9, 1)
    tiles = struct.pack("<12i", 0, 1, 2, 3, -1, 1 | 1 << 28, 2 | 1 << 29, 3 | 3 << 29, 0, 0, -5, 1)
    short = head + camera + bytes([0]) + struct.pack("<5i", 0, 1, 2, 3, 0)
    return {"map": head + camera + sets + tiles, "short_array": short}


def shapes_2d():
    """Op records (kind, flags, five floats, then arrays led by a count): a dynamic body with a box,
    a circle, a capsule, a polygon and a chain, steps, then a path with a hole, verbs and a stroke."""
    def op(kind, flags, a, tail=b""):
        return bytes([kind, flags]) + floats(a) + tail
    def points(count, values):
        return struct.pack("<i", count) + bytes([len(values)]) + floats(values)
    return {"bodies": op(0, 2, [0, 100, 0, 0, 0]) + op(1, 0, [8, 8, 0, 0.6, 0]) + op(2, 0, [4, 0, 4, 0.5, 0.2]) +
            op(3, 0, [0, 10, 20, 0.5, 0]) + op(5, 0, [0, 0, 0, 0.5, 0], points(4, [0, 0, 10, 0, 10, 10, 0, 10])) +
            op(0, 0, [0, 0, 0, 0, 0]) + op(6, 1, [0, 0, 0, 0.5, 0], points(4, [-50, 0, 0, -5, 50, 0, 0, 20])) +
            op(9, 0, [0] * 5) + op(9, 0, [0] * 5) + op(7, 1, [0] * 5),
            "paths": op(10, 1, [0] * 5, points(4, [0, 0, 40, 0, 40, 40, 0, 40])) +
            op(11, 0, [0] * 5, points(3, [10, 10, 20, 10, 15, 20])) + op(13, 1 | 4, [3, 1, 0, 0, 0]) +
            op(12, 1, [0.25, 0, 0, 0, 0], bytes([3, 0, 1, 7]) + bytes([4]) + floats([0, 0, 30, 30]))}


def main():
    # Files the build makes.
    runtime = os.path.join(BUILD, "bin", "runtime")
    copy("ktx1", os.path.join(runtime, "neutral_ibl.ktx"))
    copy("material_archive", os.path.join(runtime, "materials.bin"), "materials_standard.bin",
         prefix=b"standard_opaque\0")
    copy("material_package", os.path.join(BUILD, "materials", "impostor.filamat"))
    anim = os.path.join(BUILD, "engines", "anim", "tests", "fixtures")
    for name in ("walk_cc.glb", "simple_skin_named.gltf", "morph_cube.glb"):
        copy("clip_set", os.path.join(anim, name))
    # The texture tests' KTX2 writer.
    with tempfile.TemporaryDirectory() as out:
        env = dict(os.environ, GL_KTX2_DUMP_DIR=out)
        subprocess.run([os.path.join(BUILD, "tests", "gl_unit_tests"), "--gtest_filter=Textures.Ktx2*"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        for name in sorted(os.listdir(out)):
            if os.path.getsize(os.path.join(out, name)) <= 64 * 1024:
                copy("ktx2", os.path.join(out, name), prefix=b"\0")
    # The statics blob of the terrain end-to-end test.
    sys.path[:0] = [os.path.join(ROOT, "tests", "host"), os.path.join(ROOT, "engines", "gl", "tests")]
    import terrain_end_to_end_test
    put("statics", "level.vpst", terrain_end_to_end_test.blob())
    # The unit tests' layouts.
    put("image", "plain.png", png(16, 8))
    put("light_grid", "two_cells.lgrd", light_grid())
    put("lightmap_uv1", "units.cbuv", lightmap_uv1())
    put("color_lut", "two.cube", cube_lut())
    put("clip_tracks", "two_tracks.bin", clip_tracks())
    put("vehicle", "car.bin", car())
    put("ragdoll", "chain.bin", ragdoll())
    put("dyn_bones", "chain.bin", dyn_bones())
    for name, data in tween_programs().items():
        put("tween_program", name, data)
    put_2d_and_canvas()


def put_2d_and_canvas():
    """The seeds that need no build: CSS fonts, canvas streams, tilemaps and 2D shapes."""
    for harness, seeds in (("css_font", css_fonts()), ("canvas_stream", canvas_streams()), ("tilemap", tilemaps()),
                           ("shapes_2d", shapes_2d())):
        for name, data in seeds.items():
            put(harness, name, data)


if __name__ == "__main__":
    main()
