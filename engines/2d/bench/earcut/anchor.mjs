// Times the published earcut on one polygon set written by c2d_shapes_bench --write-polygons.
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import earcut from "earcut";

const file = process.argv[2];
const polygons = JSON.parse(readFileSync(file, "utf8"));
const pass = () => {
    let n = 0;
    for (const p of polygons) n += earcut(p.coords, p.holes.length ? p.holes : null).length;
    return n;
};
for (let i = 0; i < 20; i++) pass();  // warm up the JIT
let runs = 0;
const start = process.hrtime.bigint();
while (process.hrtime.bigint() - start < 300_000_000n) {
    pass();
    runs++;
}
const us = Number(process.hrtime.bigint() - start) / 1000 / runs;
console.log(`node earcut ${basename(file, ".json")}: ${us.toFixed(1)} us per pass (${polygons.length} polygons)`);
