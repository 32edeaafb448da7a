#!/usr/bin/env bash
# Makes the gltfpack variants of Debian's sample models that the reader's tests compare:
# plain (-noq), compressed plain (-c -noq), compressed quantized (-c), with filters (-cc) and
# with a fallback buffer (-cf). Usage: make_fixtures.sh OUTPUT_FOLDER
set -euo pipefail
out=$1
models=/usr/share/assimp/models/glTF2
mkdir -p "$out"
pack() {  # pack NAME INPUT FLAGS...
  local name=$1 input=$2
  shift 2
  gltfpack -i "$input" -o "$out/$name.glb" "$@" >/dev/null
}
engine=$models/2CylinderEngine-glTF-Binary/2CylinderEngine.glb
skin=$models/simple_skin/simple_skin.gltf
for src in engine skin; do
  pack "${src}_noq" "${!src}" -noq
  pack "${src}_cnoq" "${!src}" -c -noq
  pack "${src}_c" "${!src}" -c
  pack "${src}_cc" "${!src}" -cc
done
pack skin_cf "$skin" -cf
