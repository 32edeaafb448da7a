// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=300
// expect: [DEBUG] column of 0.25 m on a box: drift within 40 mm true top on top true resting true
// expect: [DEBUG] column of 0.5 m on a box: drift within 40 mm true top on top true resting true
// expect: [DEBUG] column of 0.25 m on a mesh: drift within 40 mm true top on top true resting true
// expect: [DEBUG] lying on a box: drift within 40 mm true top on top true resting true
// expect: [server] stopping after 300 frames
// reject: [ERROR]
// Eight cylinders (radius = half height) stacked exactly cap on cap on a box ground and on a flat
// triangle mesh of 0.25 m cells, and eight lying apart on the box ground, stand where they were
// put and come to rest (sleeping bodies keep their poses to the bit).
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
v.physicsCreateBody(entity(10, -1, 0).id, v.physicsBuildBox(20, 1, 5), 0, 0, false, false);
{
  const positions = [], indices = [];
  for (let r = 0; r <= 20; ++r) {
    for (let c = 0; c <= 20; ++c) positions.push(0.25 * c - 2.5, 0, 0.25 * r - 2.5);
  }
  for (let r = 0; r < 20; ++r) {
    for (let c = 0; c < 20; ++c) {
      const a = r * 21 + c, b = a + 1, d = a + 21, e = d + 1;
      indices.push(a, d, e, a, e, b);
    }
  }
  const mesh = v.physicsBuildMesh(new Float32Array(positions), new Uint32Array(indices), false, 1, 1, 1);
  v.physicsCreateBody(entity(40, 0, 0).id, mesh, 0, 0, false, false);
}

const rows = [];
const row = (label, size, place, lying) => {
  const shape = v.physicsBuildCylinder(size, size);
  const cylinders = [];
  for (let i = 0; i < 8; ++i) {
    const e = entity(...place(i));
    if (lying) v.setQuaternion(e.id, Math.SQRT1_2, 0, 0, Math.SQRT1_2);
    v.physicsCreateBody(e.id, shape, 2, 1, false, false);
    cylinders.push(e);
  }
  rows.push({label, size, lying, cylinders, start: null, previous: null, drift: 0, lastMove: 0});
};
row('column of 0.25 m on a box', 0.25, (i) => [0, 0.25 * (2 * i + 1), 0]);
row('column of 0.5 m on a box', 0.5, (i) => [10, 0.5 * (2 * i + 1), 0]);
row('column of 0.25 m on a mesh', 0.25, (i) => [40.1, 0.25 * (2 * i + 1), 0.13]);
row('lying on a box', 0.25, (i) => [20 + 1.2 * i, 0.25, 0], true);

const p = new Float32Array(3);
const at = (e) => { v.getWorldPosition(e.id, p); return [p[0], p[1], p[2]]; };
let frames = 0;
v.setLateUpdate(() => {
  ++frames;
  for (const r of rows) {
    const now = r.cylinders.map(at);
    if (!r.start) r.start = now;
    for (let i = 0; i < now.length; ++i) {
      r.drift = Math.max(r.drift, Math.hypot(now[i][0] - r.start[i][0], now[i][2] - r.start[i][2]));
    }
    if (r.previous && !now.every((q, i) => q.every((x, k) => x === r.previous[i][k]))) r.lastMove = frames;
    r.previous = now;
    if (frames !== 300) continue;
    const top = r.lying ? now.every((q) => Math.abs(q[1] - r.size) < 0.01) : Math.abs(now[7][1] - 15 * r.size) < 0.01;
    console.log(r.label + ': drift within 40 mm', r.drift <= 0.04, 'top on top', top, 'resting', frames - r.lastMove > 120);
  }
});
