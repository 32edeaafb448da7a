// The benchmark anchor: lays a layout-dump script's tree out with yoga-layout 3.2.1 and prints the
// time of a layout from scratch (the median of several runs, each on a fresh tree) and of a
// relayout after one measured leaf is marked dirty (the median over leaves spread through it):
//   node bench_anchor.mjs SCRIPT [RUNS]    ->   "yoga NAME nodes N layout MS ms relayout MS ms"
import {readFileSync} from 'node:fs';
import {basename} from 'node:path';
import {applyStyle, Yoga} from './yoga_style.mjs';

const [script, runsText] = process.argv.slice(2);
const lines = readFileSync(script, 'utf8').split('\n').filter((l) => l.trim() && !l.trim().startsWith('#'));
const commands = lines.map((l) => JSON.parse(l));
const config = Yoga.Config.create();
config.setUseWebDefaults(true);
config.setPointScaleFactor(0);

function run() {
  const nodes = new Map();
  let layout = null;
  for (const c of commands) {
    if (c.node !== undefined) {
      const y = Yoga.Node.create(config);
      applyStyle(y, c);
      nodes.set(c.node, y);
    } else if (c.append) {
      const parent = nodes.get(c.append[0]);
      parent.insertChild(nodes.get(c.append[1]), parent.getChildCount());
    } else if (c.layout !== undefined) {
      layout = c;
    }
  }
  const root = nodes.get(layout.layout);
  const [w, h] = layout.space ?? [null, null];
  const start = process.hrtime.bigint();
  const cpu0 = process.cpuUsage();
  root.calculateLayout(w ?? undefined, h ?? undefined);
  const cpu = process.cpuUsage(cpu0);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  const cpuMs = (cpu.user + cpu.system) / 1e3;
  const leaves = commands.filter((c) => c.measure).map((c) => nodes.get(c.node));
  const again = [];
  const againCpu = process.cpuUsage();
  for (let i = 0; i < 15 && leaves.length; i++) {
    leaves[(i * 7919) % leaves.length].markDirty();
    const t0 = process.hrtime.bigint();
    root.calculateLayout(w ?? undefined, h ?? undefined);
    again.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const spent = process.cpuUsage(againCpu);
  again.sort((a, b) => a - b);
  root.freeRecursive();
  return {ms, cpuMs, count: nodes.size, relayout: again.length ? again[Math.floor(again.length / 2)] : NaN,
          relayoutCpu: again.length ? (spent.user + spent.system) / 1e3 / again.length : NaN};
}

const runs = Number(runsText ?? 7);
// Wall time (median) and, beside it, CPU time (median of the runs; the relayout's is a mean over
// its leaves), since a loaded machine stretches wall time.
const series = {layout: [], layoutCpu: [], relayout: [], relayoutCpu: []};
let count = 0;
for (let i = 0; i < runs; i++) {
  const r = run();
  series.layout.push(r.ms);
  series.layoutCpu.push(r.cpuMs);
  series.relayout.push(r.relayout);
  series.relayoutCpu.push(r.relayoutCpu);
  count = r.count;
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`yoga ${basename(script)} nodes ${count} layout ${median(series.layout).toFixed(2)} ms` +
            ` (cpu ${median(series.layoutCpu).toFixed(2)} ms) relayout ${median(series.relayout).toFixed(3)} ms` +
            ` (cpu ${median(series.relayoutCpu).toFixed(3)} ms)`);
