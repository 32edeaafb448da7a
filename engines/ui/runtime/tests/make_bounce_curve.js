#!/usr/bin/env node
// Writes bounce_out_65.txt: d3-ease's easeBounceOut sampled at i / 64 for i = 0..64, the sampled
// curve (ease kind 4) the transition test plays and compares against. Run once after
// `apt-get install node-d3-ease`, then commit the output:
//   node engines/ui/runtime/tests/make_bounce_curve.js > engines/ui/runtime/tests/bounce_out_65.txt
const d3 = require('/usr/share/nodejs/d3-ease/dist/d3-ease.js');

const row = [];
for (let i = 0; i <= 64; ++i) row.push(Number(d3.easeBounceOut(i / 64).toPrecision(9)));
console.log('# d3-ease easeBounceOut(i / 64) for i = 0..64');
console.log(row.join(' '));
