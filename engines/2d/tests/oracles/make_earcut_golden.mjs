// Writes tests/data/earcut_golden.txt: the indices the published earcut package (pinned 3.0.2)
// gives for the polygons of earcut_polygons.mjs. Run once, by hand:
//   mkdir /tmp/ec && (cd /tmp/ec && npm install earcut@3.0.2)
//   EARCUT_MODULE=/tmp/ec/node_modules/earcut/src/earcut.js node make_earcut_golden.mjs > ../data/earcut_golden.txt
// One line per polygon: name, point count, a coordinate checksum, index count, FNV-1a 64 of the
// indices, then the indices themselves when there are at most 600.
import { polygons, flatten } from "./earcut_polygons.mjs";

const { default: earcut } = await import(process.env.EARCUT_MODULE ?? "earcut");

function fnv(indices) {
    let h = 0xcbf29ce484222325n;
    for (const i of indices) {
        for (let b = 0; b < 4; b++) {
            h ^= BigInt((i >>> (8 * b)) & 0xff);
            h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
        }
    }
    return h.toString(16);
}

function checksum(coords) {
    let s = 0n;
    for (let i = 0; i < coords.length; i++) s += BigInt(coords[i]) * BigInt((i % 7) + 1);
    return s.toString();
}

for (const p of polygons()) {
    const { coords, holes } = flatten(p);
    const tri = earcut(coords, holes.length ? holes : null);
    const line = [p.name, coords.length / 2, checksum(coords), tri.length, fnv(tri)];
    if (tri.length <= 600) line.push(...tri);
    console.log(line.join(" "));
}
