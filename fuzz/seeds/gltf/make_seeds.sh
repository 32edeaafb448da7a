#!/usr/bin/env bash
# Remakes skin_cc.glb (compressed views with filters, a skin and an animation) from Debian's
# assimp-testmodels with gltfpack. sparse.gltf is written by hand.
set -euo pipefail
cd "$(dirname "$0")"
gltfpack -i /usr/share/assimp/models/glTF2/simple_skin/simple_skin.gltf -o skin_cc.glb -cc >/dev/null
