// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=400
// expect: [DEBUG] column of 20 on a box: drift within 40 mm true top on top true resting true
// expect: [DEBUG] column of 20 on a height field: drift within 40 mm true top on top true resting true
// expect: [server] stopping after 400 frames
// reject: [ERROR]
// Columns of twenty 0.5 m boxes, stacked exactly touching on a box ground and on a flat height
// field of 0.25 m cells, stand and come to rest: no box strays 40 mm, the top one stays on top and
// nothing moves in the last 200 frames.
const v = _vuvozi;
v.createEngine();
v.createScene();
v.openScene(0);

const keep = globalThis.keepAlive = [];  // entity handles free their entities when collected
const entity = (x, y, z) => {
  const e = v.createEntity();
  keep.push(e);
  v.setPosition(e.id, x, y, z);
  return e;
};
v.physicsCreateBody(entity(0, -1, 0).id, v.physicsBuildBox(5, 1, 5), 0, 0, false, false);
const field = v.physicsBuildHeightField(new Float32Array(41 * 41), 41, 41, 0.25, new Uint8Array(0), 1, 1, 1);
v.physicsCreateBody(entity(15, 0, -5).id, field, 0, 0, false, false);

const half = 0.25, cube = v.physicsBuildBox(half, half, half);
const columns = [{x: 0, label: 'box'}, {x: 20, label: 'height field'}].map((c) => {
  const boxes = [];
  for (let i = 0; i < 20; ++i) {
    const box = entity(c.x, half * (2 * i + 1), 0);
    v.physicsCreateBody(box.id, cube, 2, 0, false, false);
    boxes.push(box);
  }
  return {...c, boxes, drift: 0, lastMove: 0, previous: null};
});

const p = new Float32Array(3);
const at = (e) => { v.getWorldPosition(e.id, p); return [p[0], p[1], p[2]]; };
const same = (a, b) => a.every((x, i) => x === b[i]);
let frames = 0;
for (const c of columns) c.previous = c.boxes.map(at);
v.setLateUpdate(() => {
  ++frames;
  for (const c of columns) {
    const now = c.boxes.map(at);
    for (const q of now) c.drift = Math.max(c.drift, Math.hypot(q[0] - c.x, q[2]));
    if (!now.every((q, i) => same(q, c.previous[i]))) c.lastMove = frames;
    c.previous = now;
    if (frames !== 400) continue;
    console.log('column of 20 on a ' + c.label + ': drift within 40 mm', c.drift <= 0.04,
                'top on top', Math.abs(now[19][1] - 39 * half) < 0.02, 'resting', frames - c.lastMove >= 200);
  }
});
