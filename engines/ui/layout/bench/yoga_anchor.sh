#!/usr/bin/env bash
# The yoga-layout 3.2.1 anchor of the layout benchmark: lays the benchmark's two trees out under
# node and prints the time of a layout from scratch beside ours. Needs node and npm (npm ci from
# the committed lock file); without them it reports the anchor missing and succeeds.
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
yoga="$here/../yoga"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "yoga anchor missing: node or npm not found"
  exit 0
fi
if ! (cd "$yoga" && npm ci --no-audit --no-fund --silent >/dev/null 2>&1); then
  echo "yoga anchor missing: npm ci failed in $yoga"
  exit 0
fi
scripts=$(mktemp -d)
trap 'rm -rf "$scripts"' EXIT
"$build/bench/uilayout_bench" --write-scripts "$scripts" || exit 1
for tree in wide deep; do
  node "$yoga/bench_anchor.mjs" "$scripts/$tree.layout" 7 || echo "yoga anchor failed on $tree"
done
