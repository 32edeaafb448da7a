// Lays out seeded random layout scripts with yoga-layout 3.2.1 and writes them with yoga's boxes:
//   npm ci && node make_golden.mjs 40 > ../tests/yoga_golden.txt
// The scripts stay inside what both engines mean the same way: explicit box-sizing, zero minimum
// sizes (yoga has no automatic minimum), web defaults, no baseline alignment, no space-around or
// space-evenly (and no auto main margins) with negative free space, no shrinking of padded items,
// no wrapping, no maximum sizes on containers, whole grow factors, percentages and flex bases only
// against the root's own sizes, text that wraps to the room it has ("hug"), and nested containers
// in rows given a width. Run with OFF=wrap,... to choose the features left out (then no case is
// marked as a known difference).
import {Direction, Display, Edge, PositionType} from 'yoga-layout';
import {applyStyle, Yoga} from './yoga_style.mjs';
import {seeded} from '../seeded_random.mjs';

const kCases = Number(process.argv[2] ?? 40);
const kSeed = 56;
// Features left out of the shared subset (OFF=wrap,max,... overrides): yoga lays wrapping lines and
// maximum sizes of nested content-sized boxes out differently (see the module's notes).
const off = new Set((process.env.OFF ?? 'wrap,max').split(','));

const {pick, chance, int} = seeded(kSeed);

const directions = ['row', 'column', 'row-reverse', 'column-reverse'];
const justifies = ['flex-start', 'flex-end', 'center', 'space-between', 'space-around', 'space-evenly'];
const aligns = ['stretch', 'flex-start', 'flex-end', 'center'];
const contents = ['stretch', 'flex-start', 'flex-end', 'center', 'space-between'];

let counter = 0;
// `definite`: the parent's own width and height in px (percentages and flex bases resolve the same
// way in both engines only against those).
function makeNode(depth, isRoot, definite = {}) {
  const style = {};
  const node = {name: 'n' + (counter++), style, children: []};
  style['box-sizing'] = pick(['content-box', 'border-box']);
  style['min-width'] = 0;
  style['min-height'] = 0;
  const padded = chance(0.3);
  if (padded) style.padding = pick([int(1, 8), [int(0, 6), int(0, 6), int(0, 6), int(0, 6)]]);
  if (chance(0.2)) style.border = int(1, 4);
  if (!isRoot) {
    if (chance(0.35)) style['flex-grow'] = pick([1, 2]);
    style['flex-shrink'] = padded || style.border ? 0 : pick([0, 1, 1]);
    if (definite.main && chance(0.25)) style['flex-basis'] = pick([int(10, 80), 'auto', '30%']);
    if (chance(0.3)) style.margin = pick([int(1, 10), [int(0, 8), int(0, 8), int(0, 8), int(0, 8)]]);
    if (!off.has('auto') && chance(0.15)) style.margin = [pick(['auto', 3]), pick([0, 'auto']), pick(['auto', 2]), 0];
    if (chance(0.2)) style['align-self'] = pick(aligns);
    if (!off.has('abs') && chance(0.1)) {
      style.position = 'absolute';
      style.inset = [pick(['auto', int(0, 20)]), pick(['auto', int(0, 20)]), pick(['auto', int(0, 20)]),
                     pick(['auto', int(0, 20)])];
    }
    if (chance(0.05)) style.display = 'none';
  }
  const container = depth < 3 && chance(isRoot ? 1 : 0.45);
  if (container) {
    style['flex-direction'] = pick(off.has('rev') ? ['row', 'column'] : directions);
    style['flex-wrap'] = off.has('wrap') ? 'nowrap' : pick(off.has('wrev') ? ['nowrap', 'nowrap', 'wrap'] : ['nowrap', 'nowrap', 'wrap', 'wrap-reverse']);
    style['justify-content'] = pick(justifies);
    style['align-items'] = pick(aligns);
    style['align-content'] = pick(contents);
    if (chance(0.3)) style['column-gap'] = int(1, 10);
    if (chance(0.3)) style['row-gap'] = int(1, 10);
    // A row sizes an auto-width item from its max-content width; yoga from the room it has. They
    // agree for text (hugging) but not for nested containers, which get a width in rows.
    if (isRoot || definite.row || chance(0.5))
      style.width = isRoot ? int(150, 400) : pick(definite.width ? [int(60, 200), '50%'] : [int(60, 200)]);
    if (isRoot ? chance(0.6) : chance(0.3)) style.height = isRoot ? int(100, 300) : int(40, 150);
    if (!off.has('max') && chance(0.15)) style['max-width'] = int(80, 250);
    const n = int(1, isRoot ? 5 : 4);
    const row = style['flex-direction'].startsWith('row');
    const mine = {width: isRoot && typeof style.width === 'number', height: isRoot && typeof style.height === 'number'};
    mine.main = row ? mine.width : mine.height;
    mine.row = row;
    for (let i = 0; i < n; i++) node.children.push(makeNode(depth + 1, false, mine));
  } else if (!off.has('text') && chance(0.55)) {
    node.measure = {words: Array.from({length: int(1, 5)}, () => int(8, 50)), line: pick([10, 14])};
  } else {
    if (chance(0.8)) style.width = pick(definite.width ? [int(10, 90), '25%'] : [int(10, 90)]);
    if (chance(0.8)) style.height = pick(definite.height ? [int(10, 60), '20%'] : [int(10, 60)]);
    if (chance(0.15)) style['max-width'] = int(20, 60);
  }
  return node;
}

function build(config, spec, all) {
  const y = Yoga.Node.create(config);
  all.push([spec, y]);
  applyStyle(y, spec.measure ? {...spec.style, measure: spec.measure} : spec.style);
  spec.children.forEach((c, i) => y.insertChild(build(config, c, all), i));
  return y;
}

const round = (v) => Math.round(v * 1000) / 1000;
const mainIsRow = (s) => !s['flex-direction'] || s['flex-direction'].startsWith('row');

// True when a space-around or space-evenly container has less room than its in-flow items need.
function negativeSpacing(all) {
  for (const [spec, y] of all) {
    const j = spec.style['justify-content'];
    const row = mainIsRow(spec.style);
    // Auto main-axis margins: yoga then skips justify-content also when the space is negative.
    const autoMain = spec.children.some((c) => Array.isArray(c.style.margin) &&
        (row ? [0, 2] : [1, 3]).some((i) => c.style.margin[i] === 'auto'));
    if (j !== 'space-around' && j !== 'space-evenly' && !autoMain) continue;
    const inner = row ? y.getComputedWidth() - y.getComputedPadding(Edge.Left) - y.getComputedPadding(Edge.Right) -
                        y.getComputedBorder(Edge.Left) - y.getComputedBorder(Edge.Right)
                      : y.getComputedHeight() - y.getComputedPadding(Edge.Top) - y.getComputedPadding(Edge.Bottom) -
                        y.getComputedBorder(Edge.Top) - y.getComputedBorder(Edge.Bottom);
    let used = 0;
    for (let i = 0; i < y.getChildCount(); i++) {
      const c = y.getChild(i);
      if (c.getPositionType() === PositionType.Absolute || c.getDisplay() === Display.None) continue;
      used += row ? c.getComputedWidth() + c.getComputedMargin(Edge.Left) + c.getComputedMargin(Edge.Right)
                  : c.getComputedHeight() + c.getComputedMargin(Edge.Top) + c.getComputedMargin(Edge.Bottom);
    }
    if (used > inner + 0.01) return true;
  }
  // Lines placed by align-content (other than at the start) in a container they overflow.
  for (const [spec, y] of all) {
    const a = spec.style['align-content'];
    if (spec.style['flex-wrap'] === 'nowrap' || !spec.style['flex-wrap'] || a === 'flex-start' || a === 'stretch') continue;
    const row = mainIsRow(spec.style);
    const lo = row ? y.getComputedPadding(Edge.Top) + y.getComputedBorder(Edge.Top)
                   : y.getComputedPadding(Edge.Left) + y.getComputedBorder(Edge.Left);
    const hi = row ? y.getComputedHeight() - y.getComputedPadding(Edge.Bottom) - y.getComputedBorder(Edge.Bottom)
                   : y.getComputedWidth() - y.getComputedPadding(Edge.Right) - y.getComputedBorder(Edge.Right);
    for (let i = 0; i < y.getChildCount(); i++) {
      const c = y.getChild(i);
      if (c.getPositionType() === PositionType.Absolute || c.getDisplay() === Display.None) continue;
      const start = row ? c.getComputedTop() - c.getComputedMargin(Edge.Top) : c.getComputedLeft() - c.getComputedMargin(Edge.Left);
      const end = row ? c.getComputedTop() + c.getComputedHeight() + c.getComputedMargin(Edge.Bottom)
                      : c.getComputedLeft() + c.getComputedWidth() + c.getComputedMargin(Edge.Right);
      if (start < lo - 0.01 || end > hi + 0.01) return true;
    }
  }
  return false;
}

function script(spec, lines) {
  const node = {node: spec.name, ...spec.style};
  if (spec.measure) {
    node.measure = spec.measure;
    node.hug = true;  // text wraps to the room its container has, as yoga's measure does
  }
  lines.push(JSON.stringify(node));
  for (const c of spec.children) {
    script(c, lines);
    lines.push(JSON.stringify({append: [spec.name, c.name]}));
  }
}

// Cases of the default run where the two engines are known to differ; the replay skips them.
const kKnownDifferences = {
  8: 'an auto-width row as an absolutely positioned child: yoga sizes it to its max-content width, ' +
     'the engine to fit-content in the containing block',
  33: 'an auto-width row in a column aligned flex-start: the engine sizes it to fit-content through ' +
      'min-content contributions, yoga through its items measured at most the available width',
};

const config = Yoga.Config.create();
config.setUseWebDefaults(true);
config.setPointScaleFactor(0);
const out = ['# Seeded random layouts laid out by yoga-layout 3.2.1 (make_golden.mjs); each case is a',
             '# layout-dump script, then "--- expect" and yoga\'s boxes.'];
let made = 0;
while (made < kCases) {
  counter = 0;
  const spec = makeNode(0, true);
  const all = [];
  const root = build(config, spec, all);
  const space = [pick([null, 400, 300]), pick([null, 300])];
  root.calculateLayout(space[0] ?? undefined, space[1] ?? undefined, Direction.LTR);
  const bad = negativeSpacing(all);
  if (!bad) {
    const lines = [];
    script(spec, lines);
    lines.push(JSON.stringify({layout: spec.name, space}));
    out.push('--- case ' + made);
    if (process.env.OFF === undefined && kKnownDifferences[made]) out.push('--- skip ' + kKnownDifferences[made]);
    out.push(...lines, '--- expect');
    const hidden = new Set();
    for (const [s] of all)
      if (s.style.display === 'none' || hidden.has(s.name)) for (const c of s.children) hidden.add(c.name);
    for (const [s, y] of all) {
      if (s.style.display === 'none' || hidden.has(s.name)) continue;  // yoga leaves no position
      const l = y.getComputedLayout();
      out.push(`box ${s.name} ${round(l.left)} ${round(l.top)} ${round(l.width)} ${round(l.height)}`);
    }
    made++;
  }
  root.freeRecursive();
}
console.log(out.join('\n'));
