#!/usr/bin/env python3
"""gltf-dump on sample models, gltfpack variants and refused files.

Usage: dump_test.py GLTF_DUMP FIXTURE_FOLDER
"""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv[1] if len(sys.argv) > 1 else "build/bin/gltf-dump"
FIXTURES = sys.argv[2] if len(sys.argv) > 2 else "build/engines/gltf/tests/fixtures"
MODELS = "/usr/share/assimp/models/glTF2/"


def dump(path):
    return subprocess.run([TOOL, path], capture_output=True, text=True, timeout=60)


class GltfDump(unittest.TestCase):
    def lines(self, path):
        r = dump(path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        return r.stdout.splitlines()

    def test_sample_models(self):
        cases = [
            ("BoxTextured-glTF-Binary/BoxTextured.glb",
             "counts nodes 2 meshes 1 primitives 1 accessors 4 skins 0 animations 0",
             "triangles 12", "bounds -0.5 -0.5 -0.5 0.5 0.5 0.5"),
            ("2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
             "counts nodes 82 meshes 29 primitives 34 accessors 102 skins 0 animations 0",
             "triangles 121496", None),
            ("simple_skin/simple_skin.gltf",
             "counts nodes 3 meshes 1 primitives 1 accessors 7 skins 1 animations 1",
             "triangles 8", "bounds 0 0 0 1 2 0"),
            # Every position has an infinite x: no finite point to bound.
            ("BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb",
             "counts nodes 2 meshes 1 primitives 1 accessors 3 skins 0 animations 0",
             "triangles 12", "bounds none"),
        ]
        for path, counts, triangles, bounds in cases:
            with self.subTest(path=path):
                out = self.lines(MODELS + path)
                self.assertEqual(out[0], counts)
                accessors = int(counts.split()[8])
                for i in range(accessors):
                    words = out[1 + i].split()
                    self.assertEqual(words[:2], ["accessor", str(i)])
                    self.assertEqual(words[2], "count")
                    self.assertEqual(words[4], "sum")
                    float(words[5])
                self.assertEqual(out[1 + accessors], triangles)
                self.assertTrue(out[2 + accessors].startswith("bounds "))
                if bounds:
                    self.assertEqual(out[2 + accessors], bounds)
                self.assertEqual(len(out), 3 + accessors)

    def test_compressed_twin_prints_the_same(self):
        for model in ("engine", "skin"):
            with self.subTest(model=model):
                plain = self.lines(os.path.join(FIXTURES, model + "_noq.glb"))
                packed = self.lines(os.path.join(FIXTURES, model + "_cnoq.glb"))
                self.assertEqual(plain, packed)

    def test_empty_scene_has_no_bounds(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "empty.gltf")
            with open(path, "w") as f:
                f.write('{"asset":{"version":"2.0"},"nodes":[{}]}')
            self.assertEqual(self.lines(path), [
                "counts nodes 1 meshes 0 primitives 0 accessors 0 skins 0 animations 0",
                "triangles 0", "bounds none"])

    def test_refused_files(self):
        cases = [
            (MODELS + "RecursiveNodes/RecursiveNodes.gltf", "nodes[0]: part of a cycle of children"),
            (MODELS + "BoxTextured-glTF/BoxTextured.gltf",
             "buffers[0].uri: refers to an external file (only embedded data is read)"),
            ("/nonexistent/model.glb", "cannot open"),
        ]
        for path, reason in cases:
            with self.subTest(path=path):
                r = dump(path)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr, "gltf-dump: %s: %s\n" % (path, reason))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
