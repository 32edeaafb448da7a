// Lays out seeded random flex trees in headless Chromium and writes them with the browser's boxes,
// as layout-dump scripts the replay test runs through the engine (../tests/replay_browser.py):
//
//   apt-get install chromium          # Debian's browser, the reference
//   npm ci                            # puppeteer-core, to drive it (node_modules is ignored)
//   node make_golden.mjs 240 > ../tests/browser_golden.txt
//   node make_golden.mjs classes > ../tests/browser_classes.txt
//
// The second form lays out the hand-made trees of class_trees.mjs instead, each case named after
// its tree; they reach the engine's rules the random trees keep away from.
//
// CHROMIUM=/path/to/chromium picks another binary, SEED=N another set of trees (the committed
// set is seed 6, one where each rule the generator can reach is reached). Each node is a div:
// containers and boxes are `display:flex` (every one `position:relative`, so an absolute child's
// containing block is its parent's padding box as in the engine); a text leaf is a block of
// inline-block words, each one line high, which wraps greedily as layout-dump's word measurer
// does with `fill` (a text that wraps is as wide as the room it wrapped in). The root has a width
// of its own and is laid out in an undefined space. Most trees stay away from the places where
// the engine's rules are not CSS's (the replay names them); a few reach each of them. The trees
// also keep away from what this browser does beyond CSS, noted where the generator avoids it.
import puppeteer from 'puppeteer-core';
import {seeded} from '../seeded_random.mjs';
import {classTrees} from './class_trees.mjs';

const kClasses = process.argv[2] === 'classes';
const kTrees = kClasses ? 0 : Number(process.argv[2] ?? 240);
const kSeed = Number(process.env.SEED ?? 6);

const {pick, chance, int} = seeded(kSeed);
const edges4 = (lo, hi) => [int(lo, hi), int(lo, hi), int(lo, hi), int(lo, hi)];

const directions = ['row', 'column', 'row-reverse', 'column-reverse'];
const justifies = ['flex-start', 'flex-end', 'center', 'space-between', 'space-around', 'space-evenly'];
const aligns = ['stretch', 'flex-start', 'flex-end', 'center'];
const contents = ['stretch', 'flex-start', 'flex-end', 'center', 'space-between', 'space-around', 'space-evenly'];

let counter = 0;

// `parent`: the container's direction, whether it is the root or a wrapping column, and whether
// its own width and height are given in px.
function makeNode(depth, parent) {
  const style = {};
  const node = {name: 'n' + (counter++), style, children: []};
  const isRoot = parent === null;
  if (chance(0.5)) style['box-sizing'] = 'border-box';
  if (chance(0.3)) style.padding = pick([int(1, 8), edges4(0, 6)]);
  if (chance(0.2)) style.border = pick([int(1, 4), edges4(0, 3)]);
  let absolute = false;
  if (!isRoot) {
    if (chance(0.35)) style['flex-grow'] = pick([1, 2, 0.5]);
    if (chance(0.4)) style['flex-shrink'] = pick([0, 1, 2]);
    // Flex bases in rows sized from content reach a rule of the engine's own. The browser counts
    // a flex basis as definite in a column of an undefined height too, and resolves a percentage
    // basis in a container that flexes against sizes of its own making: neither is generated.
    if (parent.mainPx ? chance(0.08) : parent.row && chance(0.06))
      style['flex-basis'] = pick([int(10, 80), 'auto', parent.mainPx && parent.root ? '30%' : int(20, 60)]);
    if (chance(0.3)) style.margin = pick([int(1, 10), edges4(0, 8)]);
    if (chance(0.08)) style.margin = [pick(['auto', 3]), pick([0, 'auto']), pick(['auto', 2]), 0];
    if (chance(0.25)) style['align-self'] = pick(aligns);
    if (chance(0.08)) {
      absolute = true;
      style.position = 'absolute';
      // Mostly one inset per axis (two, without a size and under an align-self, reach a rule).
      const one = () => (chance(0.15) ? [int(0, 20), int(0, 20)]
                                      : pick([['auto', int(0, 20)], [int(0, 20), 'auto'], ['auto', 'auto']]));
      const h = one(), v = one();
      style.inset = [h[0], v[0], h[1], v[1]];
    } else if (chance(0.06)) {
      style.inset = [int(-8, 8), pick(['auto', int(-8, 8)]), 'auto', 'auto'];
    }
    if (chance(0.04)) style.display = 'none';
  }
  // A browser sizes the items of a wrapping column without a width at their max-content width
  // (not to fit the column's width): they get widths of their own.
  const columnWrapped = parent !== null && parent.columnWrap;
  const container = isRoot || (depth < 3 && chance(columnWrapped ? 0.3 : 0.4));
  // Percentages mostly against a parent side given in px (an unresolvable percentage height
  // reaches a rule).
  const pctW = parent && (parent.widthPx || chance(0.05));
  const pctH = parent && (parent.heightPx || chance(0.1));
  if (container) {
    style['flex-direction'] = pick(directions);
    const wrap = pick(['nowrap', 'nowrap', 'nowrap', 'wrap', 'wrap-reverse']);
    if (wrap !== 'nowrap') style['flex-wrap'] = wrap;
    style['justify-content'] = pick(justifies);
    style['align-items'] = pick(aligns);
    if (wrap !== 'nowrap') style['align-content'] = pick(contents);
    if (chance(0.3)) style['column-gap'] = int(1, 10);
    if (chance(0.3)) style['row-gap'] = int(1, 10);
    if (isRoot) {
      style.width = int(150, 400);
      if (chance(0.7)) style.height = int(100, 300);
    } else {
      if (chance(0.6)) style.width = pctW && chance(0.4) ? pick(['50%', '80%']) : int(60, 200);
      if (chance(0.45)) style.height = pctH && chance(0.4) ? pick(['31%', '60%', '100%']) : int(30, 150);
      if (chance(0.05)) style['max-width'] = int(60, 220);
      if (chance(0.05)) style['max-height'] = pctH && chance(0.5) ? '50%' : int(30, 120);
      if (chance(0.03)) style['min-height'] = int(20, 80);
    }
    const n = int(1, isRoot ? 4 : 3);
    const row = style['flex-direction'].startsWith('row');
    // A wrapping column has a size of its own, does not shrink and has no automatic minimum: a
    // browser sizes one from content by its items as one line, not by the lines it breaks into.
    if (!row && style['flex-wrap']) {
      if (typeof style.width !== 'number' || typeof style.height !== 'number') {
        delete style['flex-wrap'];
        delete style['align-content'];
      } else if (!isRoot) {
        style['flex-shrink'] = 0;
        style['min-width'] = 0;
        style['min-height'] = 0;
      }
    }
    const mine = {
      row,
      root: isRoot,
      columnWrap: !row && style['flex-wrap'] !== undefined,
      widthPx: typeof style.width === 'number',
      heightPx: typeof style.height === 'number',
    };
    mine.mainPx = row ? mine.widthPx : mine.heightPx;
    for (let i = 0; i < n; i++) node.children.push(makeNode(depth + 1, mine));
  } else if (!columnWrapped && chance(0.4)) {
    node.measure = {words: Array.from({length: int(1, 5)}, () => int(8, 50)), line: pick([10, 14]), fill: true};
    if (chance(0.03)) style['max-width'] = int(30, 80);
  } else {
    if (chance(0.8)) style.width = pctW && chance(0.3) ? pick(['25%', '50%']) : int(10, 90);
    if (chance(0.8)) style.height = pctH && chance(0.4) ? pick(['20%', '31%', '100%']) : int(10, 60);
    if (chance(0.05)) style['max-height'] = pctH ? '40%' : int(10, 40);
    if (chance(0.05)) style['aspect-ratio'] = pick([0.5, 1, 2]);
    if (chance(0.05)) style['min-width'] = 0;
  }
  if (columnWrapped && !absolute) style.width = int(10, 90);
  if (absolute && !container && !node.measure && chance(0.5)) {
    style.width = int(10, 60);
    style.height = int(10, 40);
  }
  if (absolute) {
    // A box sized on an axis takes one inset on it at most (a browser moves an over-constrained
    // box back into its containing block); one without a size takes at least one (a browser
    // measures it in the room beside its static position).
    for (const [size, lo, hi] of [['width', 0, 2], ['height', 1, 3]]) {
      if (style[size] !== undefined && style.inset[lo] !== 'auto') style.inset[hi] = 'auto';
      if (style[size] === undefined && style.inset[lo] === 'auto' && style.inset[hi] === 'auto')
        style.inset[lo] = int(0, 20);
    }
  }
  return node;
}

// ---- one layout-dump node per div ------------------------------------------------------------

function script(node, lines) {
  const command = {node: node.name, ...node.style};
  if (node.measure) command.measure = node.measure;
  lines.push(JSON.stringify(command));
  for (const c of node.children) {
    script(c, lines);
    lines.push(JSON.stringify({append: [node.name, c.name]}));
  }
}

// The same style as CSS declarations (layout-dump's edge lists run left, top, right, bottom).
function css(node) {
  const out = {};
  const len = (v) => (typeof v === 'number' ? v + 'px' : v);
  const sides = ['left', 'top', 'right', 'bottom'];
  const edges = (v) => (Array.isArray(v) ? v : [v, v, v, v]);
  out.position = 'relative';
  out.display = node.measure ? 'block' : 'flex';
  out['min-width'] = 'auto';
  out['min-height'] = 'auto';
  for (const [key, v] of Object.entries(node.style)) {
    switch (key) {
      case 'padding': edges(v).forEach((x, i) => (out['padding-' + sides[i]] = len(x))); break;
      case 'margin': edges(v).forEach((x, i) => (out['margin-' + sides[i]] = len(x))); break;
      case 'border':
        edges(v).forEach((x, i) => {
          out['border-' + sides[i] + '-width'] = len(x);
          out['border-' + sides[i] + '-style'] = 'solid';
        });
        break;
      case 'inset': edges(v).forEach((x, i) => (out[sides[i]] = len(x))); break;
      case 'display': if (v === 'none') out.display = 'none'; break;
      case 'aspect-ratio': case 'flex-grow': case 'flex-shrink': out[key] = String(v); break;
      default: out[key] = len(v);
    }
  }
  if (node.measure) {
    out['font-size'] = '0';
    out['line-height'] = '0';
  }
  return out;
}

function dom(node) {
  return {
    name: node.name,
    css: css(node),
    words: node.measure ? node.measure.words : null,
    line: node.measure ? node.measure.line : 0,
    children: node.children.map(dom),
  };
}

// Runs in the page: builds each tree, then reads every shown node's border box relative to its
// parent's.
function layOut(trees) {
  document.body.style.margin = '0';
  const results = [];
  for (const tree of trees) {
    const host = document.createElement('div');
    host.style.cssText = 'position:absolute;left:0;top:0;width:4000px';
    document.body.appendChild(host);
    const all = [];
    const build = (d, parentEl) => {
      const el = document.createElement('div');
      for (const [k, v] of Object.entries(d.css)) el.style.setProperty(k, v);
      if (d.words)
        for (const w of d.words) {
          const s = document.createElement('span');
          s.style.cssText = `display:inline-block;vertical-align:top;width:${w}px;height:${d.line}px`;
          el.appendChild(s);
        }
      parentEl.appendChild(el);
      all.push([d, el, parentEl]);
      d.children.forEach((c) => build(c, el));
    };
    build(tree, host);
    const boxes = [];
    for (const [d, el, parentEl] of all) {
      if (getComputedStyle(el).display === 'none' || el.getClientRects().length === 0) continue;
      const r = el.getBoundingClientRect(), p = parentEl.getBoundingClientRect();
      boxes.push([d.name, r.left - p.left, r.top - p.top, r.width, r.height]);
    }
    results.push(boxes);
    host.remove();
  }
  return results;
}

// A hand-made [name, style, ...children] tree as the generator's nodes.
function handMade([name, style, ...children]) {
  const {measure, ...rest} = style;
  const node = {name, style: rest, children: children.map(handMade)};
  if (measure) node.measure = measure;
  return node;
}

const trees = kClasses ? classTrees.map(([, tree]) => handMade(tree)) : [];
const names = kClasses ? classTrees.map(([name]) => name) : [];
while (trees.length < kTrees) {
  counter = 0;
  names.push(String(trees.length));
  trees.push(makeNode(0, null));
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--force-device-scale-factor=1'],
});
const page = await browser.newPage();
await page.setContent('<!DOCTYPE html><html><body></body></html>');
const version = await browser.version();
const results = await page.evaluate(layOut, trees.map(dom));
await browser.close();

const round = (v) => Math.round(v * 1000) / 1000;
const what = kClasses ? 'Hand-made flex trees (class_trees.mjs)' : 'Seeded random flex trees';
const out = [`# ${what} laid out by ${version} (make_golden.mjs); each case is a`,
             '# layout-dump script, then "--- expect" and the browser\'s border boxes.'];
trees.forEach((tree, i) => {
  out.push('--- case ' + names[i]);
  script(tree, out);
  out.push(JSON.stringify({layout: tree.name, space: [null, null]}), '--- expect');
  for (const [name, x, y, w, h] of results[i]) out.push(`box ${name} ${round(x)} ${round(y)} ${round(w)} ${round(h)}`);
});
console.log(out.join('\n'));
