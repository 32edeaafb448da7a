#!/usr/bin/env bash
# The npm earcut 3.0.2 anchor of the triangulation benchmark: triangulates the benchmark's
# polygons under node and prints the time per pass beside ours (c2d_shapes_bench). Needs node and
# npm (npm ci from the committed lock file); without them it reports the anchor missing.
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
pkg="$here/earcut"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "earcut anchor missing: node or npm not found"
  exit 0
fi
if ! (cd "$pkg" && npm ci --no-audit --no-fund --silent >/dev/null 2>&1); then
  echo "earcut anchor missing: npm ci failed in $pkg"
  exit 0
fi
polygons=$(mktemp -d)
trap 'rm -rf "$polygons"' EXIT
"$build/bench/c2d_shapes_bench" --write-polygons "$polygons" || exit 1
for set in circle5000holes10 outline2000 glyphs500; do
  node "$pkg/anchor.mjs" "$polygons/$set.json" || echo "earcut anchor failed on $set"
done
