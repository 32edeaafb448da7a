#!/usr/bin/env python3
"""Writes figure.gltf, the small skinned figure examples/vehicles/app.ts loads: ten named joints
(hips, spine, head, legs and a left arm), one box a bone skinned to its joint, and one clip,
"wave", that raises the left arm and lowers it again over a second.

    python3 examples/vehicles/make_figure.py examples/vehicles/figure.gltf
"""
import base64
import json
import math
import struct
import sys

# Joints: name, parent, translation relative to the parent (metres); the figure's root is node 0.
JOINTS = [
    ("Hips", None, (0.0, 1.0, 0.0)),
    ("Spine", "Hips", (0.0, 0.3, 0.0)),
    ("Head", "Spine", (0.0, 0.35, 0.0)),
    ("HeadTop", "Head", (0.0, 0.25, 0.0)),
    ("LeftLeg", "Hips", (0.12, -0.05, 0.0)),
    ("LeftFoot", "LeftLeg", (0.0, -0.85, 0.0)),
    ("RightLeg", "Hips", (-0.12, -0.05, 0.0)),
    ("RightFoot", "RightLeg", (0.0, -0.85, 0.0)),
    ("LeftArm", "Spine", (0.2, 0.25, 0.0)),
    ("LeftHand", "LeftArm", (0.5, 0.0, 0.0)),
]
# Bones drawn as boxes: from a joint to its child, with a half thickness.
BONES = [("Hips", "Spine", 0.12), ("Spine", "Head", 0.1), ("Head", "HeadTop", 0.1), ("LeftLeg", "LeftFoot", 0.06),
         ("RightLeg", "RightFoot", 0.06), ("LeftArm", "LeftHand", 0.05)]


def world_positions():
    index = {name: i for i, (name, _, _) in enumerate(JOINTS)}
    out = {}
    for name, parent, t in JOINTS:
        base = out[parent] if parent else (0.0, 0.0, 0.0)
        out[name] = tuple(b + x for b, x in zip(base, t))
    return index, out


def box(a, b, half):
    """8 corners of a box around the segment a-b (axis-aligned: the figure's bones lie on axes)."""
    lo = [min(a[k], b[k]) - half for k in range(3)]
    hi = [max(a[k], b[k]) + half for k in range(3)]
    return [(x, y, z) for x in (lo[0], hi[0]) for y in (lo[1], hi[1]) for z in (lo[2], hi[2])]


# Corner k of box() is (x bit 4, y bit 2, z bit 1); two triangles per face.
FACES = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]


def quat_z(degrees):
    h = math.radians(degrees) / 2
    return (0.0, 0.0, math.sin(h), math.cos(h))


def main(path):
    index, world = world_positions()
    positions, joints, weights, indices = [], [], [], []
    for start, end, half in BONES:
        first = len(positions)
        positions += box(world[start], world[end], half)
        joints += [(index[start], 0, 0, 0)] * 8
        weights += [(1.0, 0.0, 0.0, 0.0)] * 8
        for a, b, c, d in FACES:
            indices += [first + a, first + b, first + c, first + a, first + c, first + d]
    times = [0.0, 0.5, 1.0]
    rotations = [quat_z(0), quat_z(60), quat_z(0)]

    chunks, views, accessors = [], [], []

    def add(data, count, kind, component, target=None, bounds=None):
        offset = sum(len(c) for c in chunks)
        chunks.append(data + b"\0" * (-len(data) % 4))
        view = {"buffer": 0, "byteOffset": offset, "byteLength": len(data)}
        if target:
            view["target"] = target
        views.append(view)
        accessor = {"bufferView": len(views) - 1, "componentType": component, "count": count, "type": kind}
        if bounds:
            accessor["min"], accessor["max"] = bounds
        accessors.append(accessor)
        return len(accessors) - 1

    FLOAT, USHORT = 5126, 5123
    lo = [min(p[k] for p in positions) for k in range(3)]
    hi = [max(p[k] for p in positions) for k in range(3)]
    a_index = add(struct.pack(f"<{len(indices)}H", *indices), len(indices), "SCALAR", USHORT, 34963,
                  ([min(indices)], [max(indices)]))
    a_pos = add(b"".join(struct.pack("<3f", *p) for p in positions), len(positions), "VEC3", FLOAT, 34962, (lo, hi))
    a_joints = add(b"".join(struct.pack("<4H", *j) for j in joints), len(joints), "VEC4", USHORT, 34962)
    a_weights = add(b"".join(struct.pack("<4f", *w) for w in weights), len(weights), "VEC4", FLOAT, 34962)
    # Inverse bind matrices (column-major): the joints carry no rotation, so each undoes its place.
    ibm = b""
    for name, _, _ in JOINTS:
        x, y, z = world[name]
        ibm += struct.pack("<16f", 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, -y, -z, 1)
    a_ibm = add(ibm, len(JOINTS), "MAT4", FLOAT)
    a_times = add(struct.pack(f"<{len(times)}f", *times), len(times), "SCALAR", FLOAT, None, ([0.0], [1.0]))
    a_rot = add(b"".join(struct.pack("<4f", *q) for q in rotations), len(rotations), "VEC4", FLOAT)

    nodes = [{"name": "Figure", "children": [1, len(JOINTS) + 1]}]
    for name, parent, t in JOINTS:
        node = {"name": name, "translation": list(t)}
        kids = [1 + i for i, (_, p, _) in enumerate(JOINTS) if p == name]
        if kids:
            node["children"] = kids
        nodes.append(node)
    nodes.append({"name": "Body", "mesh": 0, "skin": 0})
    buffer = b"".join(chunks)
    gltf = {
        "asset": {"version": "2.0", "generator": "examples/vehicles/make_figure.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": nodes,
        "meshes": [{"name": "Body", "primitives": [{"attributes": {"POSITION": a_pos, "JOINTS_0": a_joints,
                                                                    "WEIGHTS_0": a_weights},
                                                     "indices": a_index}]}],
        "skins": [{"inverseBindMatrices": a_ibm, "skeleton": 1, "joints": [1 + i for i in range(len(JOINTS))]}],
        "animations": [{"name": "wave",
                        "channels": [{"sampler": 0, "target": {"node": 1 + index["LeftArm"], "path": "rotation"}}],
                        "samplers": [{"input": a_times, "interpolation": "LINEAR", "output": a_rot}]}],
        "buffers": [{"byteLength": len(buffer),
                     "uri": "data:application/gltf-buffer;base64," + base64.b64encode(buffer).decode("ascii")}],
        "bufferViews": views,
        "accessors": accessors,
    }
    with open(path, "w", encoding="utf-8") as f:
        json.dump(gltf, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "figure.gltf")
