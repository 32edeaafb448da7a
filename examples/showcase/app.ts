// sdk: 2.0
// A first app written from the script reference alone: a 2D crate falls onto a floor, a styled
// UI column shows two texts, a canvas surface records a path and a tween fades the title, turns
// a 2D marker and reports a script value. Type-check it with the generated declarations:
//   tsc --strict --target es2020 --lib es2020 build/docs/vuvozi.d.ts examples/showcase/app.ts
// and run the resulting app.js with vorpane-server.

const say = (text: string) => console.info('showcase: ' + text);

// --- 2D physics: a static floor and a falling crate (+y is up, 64 units per metre) ---
const scene = _vuvozi2d.createScene();
_vuvozi2d.openScene(scene);
const floor = _vuvozi2d.createEntity();
const crate = _vuvozi2d.createEntity();
const marker = _vuvozi2d.createEntity();
for (const e of [floor, crate, marker]) _vuvozi2d.addEntityToScene(scene, e.id);
_vuvozi2d.setPosition(crate.id, 0, 300);
const floorBody = _vuvozi2d.physicsCreateBody(floor.id, 0);  // 0 static
_vuvozi2d.physicsAddBox(floorBody, 400, 10, 0, 0, 0.6, 0, false, 0, 0);
const crateBody = _vuvozi2d.physicsCreateBody(crate.id, 2);  // 2 dynamic
_vuvozi2d.physicsAddBox(crateBody, 16, 16, 0, 0, 0.6, 0, false, 0, 0);

// --- UI: a screen holding a column of two styled texts ---
const tree = _vuvoziTree;
const screen = tree.create('screen');
tree.mergeStyle(screen.id, {flexDirection: 'column', padding: 16, gap: 8, backgroundColor: '#101820'});
const title = tree.create('text');
tree.setString(title.id, 'text', 'Hello');
// This host measures text as 0 x 0: the texts get their size from their style.
tree.mergeStyle(title.id, {height: 40, fontSize: 32, color: '#ffcc00'});
const subtitle = tree.create('text');
tree.setString(subtitle.id, 'text', 'World');
tree.mergeStyle(subtitle.id, {height: 24, fontSize: 18, color: 'white', $quiet: {opacity: 0.5}});
tree.setClass(subtitle.id, 'quiet', true);
// insert puts a child first by default: append by passing the child count.
for (const n of [title, subtitle]) tree.insert(screen.id, n.id, tree.children(screen.id).length);
tree.open(0, screen.id);

// --- Canvas: a filled triangle recorded into a new 200 x 100 surface ---
const stream = new Float32Array([
  9, 0,                                    // fillStyle strings[0]
  23,                                      // beginPath
  25, 10, 90, 26, 100, 10, 26, 190, 90,    // moveTo, lineTo, lineTo
  24, 34, 0,                               // closePath, fill (non-zero)
]);
const surface = _vuvoziCanvas.rasterize(0, 200, 100, 1, stream, stream.length, ['#3080ff']);
const surfaceId = surface !== null && typeof surface === 'object' ? surface.id : 0;

// --- Tween: fade the title, turn the marker, count a script value; targets are numbers ---
const program = new Float32Array([
  1, 0, 300, 0, 1, 0, 1, /* tracks */ 3, /* call times */ 0, /* curves */ 0,
  // UI node (kind 0), target 0, strings[0] "opacity", value kind 0, 1 lane, 300 ms, commit, 2 keys
  0, 0, 0, 0, 1, 0, 300, 1, 2, -1,
  0, 0, 0, 0, 0, 0, 1, 1,
  1, 1, 6, 0, 0, 0, 1, 0.25,              // ease: named curve 6 (inOutQuad)
  // 2D entity (kind 4), target 1, strings[1] "rotation", value kind 0, 1 lane
  4, 1, 1, 0, 1, 0, 300, 0, 2, -1,
  0, 0, 0, 0, 0, 0, 1, 0,
  1, 0, 0, 0, 0, 0, 1, 90,
  // script value (kind 6), target 2, strings[2] "progress", value kind 0, 1 lane
  6, 2, 2, 0, 1, 0, 300, 0, 2, -1,
  0, 0, 0, 0, 0, 0, 1, 0,
  1, 0, 0, 0, 0, 0, 1, 100,
]);
let lastProgress = -1;
let finished = false;
tree.registerTweenEvent((id, kind, ...values) => {
  if (kind === 2) lastProgress = values[1];
  if (kind === 1) finished = true;
});
const tween = tree.tweenCreate(program, ['opacity', 'rotation', 'progress'], [title.id, marker.id, 7]);
if (tween !== null && typeof tween === 'object') tree.tweenControl(tween.id, 0);
else say('tween refused: ' + tween);

// --- Frames: the app drives the 2D engine with its own clock ---
let nowMs = 0;
let frames = 0;
setLoop(() => {
  nowMs += 1000 / 60;
  _vuvozi2d.render(nowMs);
  frames += 1;
  if (frames !== 90) return;

  const [x, y] = _vuvozi2d.getPosition(crate.id);
  say(`2D: the crate fell from 300 to y ${y.toFixed(0)} (x ${x.toFixed(0)}) and rests on the floor`);

  type Node = {id: number, text?: string, layout: number[] | null, children?: Node[]};
  const dump = JSON.parse(tree.debugDump()) as {roots: {kind: string, node: Node}[]};
  const column = dump.roots[0].node.children ?? [];
  say('UI: ' + column.map(n => `${n.text} at y ${n.layout?.[1]} height ${n.layout?.[3]}`).join(', '));

  const list = _vuvoziCanvas.debugDrawList(surfaceId);
  say(`canvas: surface ${surfaceId > 0 ? 'made' : 'missing'}, its draw list ${list.includes('fillPath') ? 'fills a path' : 'is empty'}`);

  const rotation = _vuvozi2d.getLocalTransform(marker.id)[2];
  say(`tween: finished ${finished}, marker turned to ${rotation.toFixed(0)} degrees, script value ${lastProgress}`);
});
