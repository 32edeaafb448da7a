// The build anchor: a column of N boxes made through yoga-layout 3.2.1's JS API (create, insert,
// width and height set), then laid out at 1280x720, as the host's script build does. Prints the
// CPU time of a build (the median of several, each on a fresh tree, after the process's first,
// which is printed apart):
//   node build_anchor.mjs N [RUNS]    ->   "yoga build nodes N cpu MS ms (US us/node) first F ms"
import {Yoga} from './yoga_style.mjs';

const n = Number(process.argv[2] ?? 5000);
const runs = Number(process.argv[3] ?? 7);

function build() {
  const root = Yoga.Node.create();
  for (let i = 0; i < n; ++i) {
    const child = Yoga.Node.create();
    root.insertChild(child, i);
    child.setWidth(10);
    child.setHeight('20px');
  }
  root.calculateLayout(1280, 720);
  return root;
}

const cpu = [];
let first = 0;
for (let r = 0; r <= runs; ++r) {
  const start = process.cpuUsage();
  const root = build();
  const spent = process.cpuUsage(start);
  root.freeRecursive();
  if (r > 0) cpu.push((spent.user + spent.system) / 1e3);
  else first = (spent.user + spent.system) / 1e3;
}
cpu.sort((a, b) => a - b);
const ms = cpu[Math.floor(cpu.length / 2)];
console.log(`yoga build nodes ${n} cpu ${ms.toFixed(2)} ms (${(ms * 1e3 / n).toFixed(2)} us/node) first ${first.toFixed(2)} ms`);
