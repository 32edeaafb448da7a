// env: VUVOZI_MAX_FRAMES=90
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] box stands 0.64,2,4,6,9.6,12,24 | rides 0.64,2,4,6,9.6,12,24
// expect: [DEBUG] segment stands 0.64,2,4,6,9.6,12,24 | rides 0.64,2,4,6,9.6,12,24
// expect: [DEBUG] chain stands 0.64,2,4,6,9.6,12,24 | rides 0.64,2,4,6,9.6,12,24
// reject: [ERROR]
// Characters of every radius the capsule allows stand on box, segment and chain floors and ride a
// kinematic platform of each kind moving at 60 units per second (1 unit per step).
const v = _vuvozi2d;
const say = (...a) => console.log(a.join(' '));
v.physicsConfigure(0, -980, 64, 4);
v.setInterpolation(false);
const scene = v.createScene();
v.openScene(scene);
const keep = [];
const entity = (x, y) => {
  const e = v.createEntity();
  keep.push(e);
  v.setPosition(e.id, x, y);
  return e.id;
};

const kinds = ['box', 'segment', 'chain'];
const radii = [0.64, 2, 4, 6, 9.6, 12, 24];
const cases = [];
let x0 = 0;
for (const kind of kinds) {
  for (const r of radii) {
    for (const moving of [false, true]) {
      const floor = entity(x0, 0);
      const b = v.physicsCreateBody(floor, moving ? 1 : 0);
      if (kind === 'box') v.physicsAddBox(b, 150, 20, 0, -20, 0.6, 0, false, 0, 0);
      if (kind === 'segment') v.physicsAddSegment(b, -150, 0, 150, 0, 0.6, 0, 0, 0);
      if (kind === 'chain') v.physicsAddChain(b, new Float32Array([200, 0, 150, 0, -150, 0, -200, 0]), 4, false, 0.6, 0, 0, 0);
      if (moving) v.physicsSetLinearVelocity(b, 60, 0);
      const e = entity(x0, 2 * r + 2);
      const ch = v.characterCreate(e, 0, -r, 0, r, r, 45, 0, 0);
      cases.push({kind, r, moving, floor, e, ch, ok: ch !== 0, last: null});
      x0 += 1000;
    }
  }
}

const s = new Float32Array(8);
let frame = 0;
let now = 1e6;
setLoop(() => {
  frame++;
  now = 1e6 + frame * 1000 / 60;
  v.render(now);
  if (frame < 60) return;
  for (const c of cases) {
    const p = v.getPosition(c.e);
    v.characterGetState(c.ch, s);
    if (frame > 60) {
      const dx = p[0] - c.last[0], dy = p[1] - c.last[1];
      c.ok = c.ok && s[2] === 0 && s[5] === c.floor && Math.abs(dx - (c.moving ? 1 : 0)) < 0.05 && Math.abs(dy) < 0.05;
    } else {
      c.ok = c.ok && Math.abs(p[1] - 2 * c.r) < 1;
    }
    c.last = [p[0], p[1]];
  }
  if (frame === 80) {
    for (const kind of kinds) {
      const pass = (moving) => cases.filter((c) => c.kind === kind && c.moving === moving && c.ok).map((c) => c.r).join(',');
      say(kind, 'stands', pass(false), '|', 'rides', pass(true));
    }
  }
});
