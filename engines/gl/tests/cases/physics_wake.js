// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=800
// expect: [DEBUG] at rest before the changes true
// expect: [DEBUG] bottom box removed: moved true
// expect: [DEBUG] middle box's entity destroyed: moved true
// expect: [DEBUG] static shelf removed: moved true
// expect: [DEBUG] kinematic platform placed 1 m lower: moved true
// expect: [DEBUG] kinematic platform placed elsewhere: moved true
// expect: [DEBUG] car under a box destroyed: moved true
// expect: [DEBUG] height field lowered: moved true
// expect: [DEBUG] ramp friction set to 0: moved true
// expect: [DEBUG] static wall made through a box: moved true
// expect: [DEBUG] far from every change: moved false
// expect: [DEBUG] gravity turned upward: stack rose true
// expect: [server] stopping after 800 frames
// reject: [ERROR]
// Scenes that come to rest and fall asleep, 30 m apart; at frame 500 each changes what its
// sleeping bodies rest on through the calls a game makes, and what rested there must move.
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
const body = (e, shape, motion) => ({e, body: v.physicsCreateBody(e.id, shape, motion, 0, false, false)});
const cube = v.physicsBuildBox(0.25, 0.25, 0.25);
const box = (x, y, z) => body(entity(x, y, z), cube, 2);
const stack = (x) => [0, 1, 2, 3, 4].map((i) => box(x, 0.25 + 0.5 * i, 0));
// A 4 m slab whose top is at y = 1 with a box resting on it.
const slab = (x, motion) => body(entity(x, 0.9, 0), v.physicsBuildBox(2, 0.1, 2), motion);

// A box ground under the lanes at z = 0, x from 0 to 240; the height field and the ramp lie apart.
body(entity(120, -1, 0), v.physicsBuildBox(135, 1, 10), 0);

const p = new Float32Array(3);
const at = (e) => { v.getWorldPosition(e.id, p); return [p[0], p[1], p[2]]; };
const fell = (by) => (from, to) => to[1] < from[1] - by;

const lanes = [];
const lane = (label, watched, change, moved) => lanes.push({label, watched, change, moved});
{
  const s = stack(0);
  lane('bottom box removed', s[4].e, () => v.physicsRemoveBody(s[0].body), fell(0.4));
}
{
  const s = stack(30);
  lane("middle box's entity destroyed", s[4].e, () => v.destroyEntity(s[2].e.id), fell(0.4));
}
{
  const shelf = slab(60, 0), b = box(60, 1.25, 0);
  lane('static shelf removed', b.e, () => v.physicsRemoveBody(shelf.body), fell(0.8));
}
{
  const platform = slab(90, 1), b = box(90, 1.25, 0);
  lane('kinematic platform placed 1 m lower', b.e, () => v.physicsSetBodyPosition(platform.body, 90, -0.1, 0), fell(0.8));
}
{
  const platform = slab(120, 1), b = box(120, 1.25, 0);
  lane('kinematic platform placed elsewhere', b.e, () => v.physicsSetBodyPosition(platform.body, 120, 0.9, 8), fell(0.8));
}
{
  // The car of the vehicle cases; a box dropped onto its roof.
  const h = new Array(34).fill(0);
  h[0] = 15; h[1] = 1200; h[3] = -0.3; h[4] = 500; h[5] = 6000; h[6] = 1000; h[8] = -1;
  h[10] = 1.4; h[32] = 4;
  const wheels = [];
  for (let i = 0; i < 4; i++) {
    const front = i < 2, left = i % 2 === 0;
    wheels.push(left ? -0.8 : 0.8, -0.1, front ? -1.4 : 1.4, 0.35, 0.22, front ? 30 : 0,
                front ? 0 : 1, front ? 0 : 1, 0.3, 1.5, 0.5, 1, 0.5, 0, 0);
  }
  const car = v.vehicleCreate(entity(150, 1, 0).id, v.physicsBuildBox(0.9, 0.3, 2.2), new Float32Array(h.concat(wheels)));
  const b = box(150, 1.7, 0);
  lane('car under a box destroyed', b.e, () => v.vehicleDestroy(car), fell(0.3));
}
{
  // A flat 16 x 16 field of 1 m cells at z = 40; the middle lowered by 2 m.
  const flat = new Float32Array(256), low = new Float32Array(256).fill(-2);
  const field = v.physicsBuildHeightField(flat, 16, 16, 1, new Uint8Array(0), 1, 1, 1);
  body(entity(-8, 0, 32), field, 0);
  const b = box(0, 0.25, 40);
  lane('height field lowered', b.e, () => v.physicsUpdateHeightField(field, low, 16, 16, 6, 6, 4, 4, new Uint8Array(0)), fell(1.5));
}
{
  // A 20-degree ramp falling towards +x at (60, 0, 40), a box resting on it.
  const q = [0, 0, Math.sin(-10 * Math.PI / 180), Math.cos(-10 * Math.PI / 180)];
  const s = Math.sin(20 * Math.PI / 180), c = Math.cos(20 * Math.PI / 180);
  const rampEntity = entity(60, 0, 40);
  v.setQuaternion(rampEntity.id, ...q);
  const ramp = body(rampEntity, v.physicsBuildBox(5, 0.5, 2), 0);
  const b = entity(60 + 0.75 * s, 0.75 * c, 40);
  v.setQuaternion(b.id, ...q);
  body(b, cube, 2);
  lane('ramp friction set to 0', b, () => v.physicsSetFriction(ramp.body, 0), (from, to) => to[0] > from[0] + 0.5);
}
{
  const b = box(210, 0.25, 0);
  lane('static wall made through a box', b.e, () => body(entity(210.6, 1, 0), v.physicsBuildBox(0.5, 1, 1), 0),
       (from, to) => to[0] < from[0] - 0.1);
}
const still = stack(240);
lane('far from every change', still[4].e, () => {}, (from, to) => to.some((x, i) => Math.abs(x - from[i]) > 1e-4));

let frames = 0, rest = null, before = null;
v.setLateUpdate(() => {
  ++frames;
  if (frames === 440) rest = lanes.map((l) => at(l.watched));
  if (frames === 500) {
    before = lanes.map((l) => at(l.watched));
    console.log('at rest before the changes', before.every((b, i) => b.every((x, k) => Math.abs(x - rest[i][k]) < 1e-5)));
    for (const l of lanes) l.change();
  }
  if (frames === 640) {
    lanes.forEach((l, i) => console.log(l.label + ': moved', l.moved(before[i], at(l.watched))));
    before = at(still[4].e);
    v.physicsConfigure(0, 9.81, 0, 0);
  }
  if (frames === 760) console.log('gravity turned upward: stack rose', at(still[4].e)[1] > before[1] + 2);
});
