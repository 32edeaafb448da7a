#!/usr/bin/env python3
"""Writes the lightmap mesh id of every primitive of GLB files, one line per primitive:
"<file name> <mesh> <primitive> <id in hex>". Written apart from the engine's reader (its own GLB
and accessor parsing) so that tests can compare the two.

The id is FNV-1a (64-bit) over: the POSITION count and each position's three float bits; the index
count and each index as u32 (the vertex numbers without indices); with a usable TEXCOORD_1 its
count and two floats per vertex. It starts from 0x14650fb0739d0383 with TEXCOORD_1 and from
0x725100706c040950 without; 0 becomes 1; a primitive that cannot take a baked uv1 has id 0."""
import json
import struct
import sys

PRIME = 0x100000001B3
MASK = (1 << 64) - 1
SIZES = {5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4}
COUNTS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}
TEXTURE_VIEWS = ("baseColorTexture", "metallicRoughnessTexture", "normalTexture", "occlusionTexture",
                 "emissiveTexture", "diffuseTexture", "specularGlossinessTexture", "clearcoatTexture",
                 "clearcoatRoughnessTexture", "clearcoatNormalTexture", "specularTexture",
                 "specularColorTexture", "sheenColorTexture", "sheenRoughnessTexture",
                 "transmissionTexture", "thicknessTexture")


def glb(path):
    data = open(path, "rb").read()
    magic, _, length = struct.unpack_from("<III", data, 0)
    assert magic == 0x46546C67 and length <= len(data)
    pos, doc, binary = 12, None, b""
    while pos + 8 <= length:
        size, kind = struct.unpack_from("<II", data, pos)
        chunk = data[pos + 8:pos + 8 + size]
        if kind == 0x4E4F534A:
            doc = json.loads(chunk)
        elif kind == 0x004E4942:
            binary = chunk
        pos += 8 + size
    return doc, binary


class Reader:
    def __init__(self, doc, binary):
        self.doc, self.binary = doc, binary

    def element(self, index, i):
        """The components of element i of an accessor as raw little-endian bytes per component."""
        a = self.doc["accessors"][index]
        view = self.doc["bufferViews"][a["bufferView"]]
        size = SIZES[a["componentType"]]
        n = COUNTS[a["type"]]
        stride = view.get("byteStride") or size * n
        start = view.get("byteOffset", 0) + a.get("byteOffset", 0) + i * stride
        return [self.binary[start + k * size:start + (k + 1) * size] for k in range(n)]

    def index(self, index, i):
        a = self.doc["accessors"][index]
        raw = self.element(index, i)[0]
        return int.from_bytes(raw, "little")


def texcoord_sets(material):
    """Every texture coordinate set a material's views read."""
    sets = []

    def walk(value):
        if isinstance(value, dict):
            for key, inner in value.items():
                if key in TEXTURE_VIEWS and isinstance(inner, dict):
                    s = inner.get("texCoord", 0)
                    t = inner.get("extensions", {}).get("KHR_texture_transform", {})
                    sets.append(t.get("texCoord", s))
                walk(inner)
    walk(material)
    return sets


def mesh_id(doc, reader, prim):
    attrs = prim.get("attributes", {})
    if prim.get("mode", 4) != 4 or "POSITION" not in attrs:
        return 0
    position = doc["accessors"][attrs["POSITION"]]
    count = position["count"]
    if count == 0:
        return 0
    uv1 = attrs.get("TEXCOORD_1")
    if uv1 is not None:
        a = doc["accessors"][uv1]
        material = doc.get("materials", [])[prim["material"]] if "material" in prim else {}
        if any(s != 0 for s in texcoord_sets(material)):
            return 0
        if (a["type"] != "VEC2" or "sparse" in a or "bufferView" not in a or a["count"] == 0 or
                not (a["componentType"] == 5126 or (a["componentType"] == 5123 and a.get("normalized")))):
            return 0
        if any(name != "TEXCOORD_1" and acc == uv1 for name, acc in attrs.items()):
            return 0
    h = 0x14650FB0739D0383 if uv1 is not None else 0x725100706C040950

    def feed(raw):
        nonlocal h
        for byte in raw:
            h = ((h ^ byte) * PRIME) & MASK

    assert position["componentType"] == 5126, "only float positions are read here"
    feed(struct.pack("<I", count & 0xFFFFFFFF))
    for i in range(count):
        for component in reader.element(attrs["POSITION"], i):
            feed(component)
    if "indices" in prim:
        n = doc["accessors"][prim["indices"]]["count"]
        feed(struct.pack("<I", n & 0xFFFFFFFF))
        for i in range(n):
            feed(struct.pack("<I", reader.index(prim["indices"], i)))
    else:
        feed(struct.pack("<I", count & 0xFFFFFFFF))
        for i in range(count):
            feed(struct.pack("<I", i))
    if uv1 is not None:
        a = doc["accessors"][uv1]
        feed(struct.pack("<I", a["count"] & 0xFFFFFFFF))
        for i in range(a["count"]):
            for component in reader.element(uv1, i):
                if a["componentType"] == 5126:
                    feed(component)
                else:
                    feed(struct.pack("<f", int.from_bytes(component, "little") / 65535.0))
    return h or 1


def main():
    """lightmap_mesh_ids.py OUTPUT GLB...: writes the lines to OUTPUT."""
    lines = []
    for path in sys.argv[2:]:
        doc, binary = glb(path)
        reader = Reader(doc, binary)
        name = path.rsplit("/", 1)[-1]
        for m, mesh in enumerate(doc.get("meshes", [])):
            for p, prim in enumerate(mesh.get("primitives", [])):
                lines.append("%s %d %d %016x\n" % (name, m, p, mesh_id(doc, reader, prim)))
    with open(sys.argv[1], "w") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
