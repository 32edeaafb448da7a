#!/usr/bin/env python3
"""Animation of skinned clones against a tight loop over the same clip, and model loading against
tinygltf over the same files."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/host"))
import benchgoals  # noqa: E402

g = benchgoals.Goals(sys.argv[1] if len(sys.argv) > 1 else "build", "gl")
c = g.medians("gl_clones_bench", "Clones")
for n in (100, 300, 1000, 3000):
    host, loop = c["BM_ClonesHost/%d" % n], c["BM_ClonesTightLoop/%d" % n]
    if n == 3000:
        g.ratio("%d clones / tight loop" % n, host, loop, 2.0)
    else:
        g.info("%d clones / tight loop" % n, "%.2fx (%.3f ms / %.3f ms)" % (host / loop, host, loop))
per300, per3000 = c["BM_ClonesHost/300"] / 300, c["BM_ClonesHost/3000"] / 3000
g.ratio("cost per clone at 3,000 / at 300", per3000 * 1000, per300 * 1000, 1.25, unit="us")
m = g.medians("gl_glb_bench", "Samples")
g.ratio("Debian samples load / tinygltf", m["BM_LoadSamples"], m["BM_TinyGltfLoadSamples"], 1.2)
# Meshes naming one shared accessor: four times the meshes, about four times the time.
shared = g.medians("gl_glb_bench", "SharedAccessor")
g.ratio("shared-accessor GLB, cost per mesh at 20,000 / at 5,000",
        shared["BM_LoadGlbSharedAccessor/20000"] / 20000 * 1000, shared["BM_LoadGlbSharedAccessor/5000"] / 5000 * 1000,
        2.0, unit="us")
sys.exit(g.finish())
