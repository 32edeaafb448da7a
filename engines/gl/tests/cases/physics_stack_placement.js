// env: VUVOZI_MAX_FRAMES=700
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] placed before its first step: shown there true
// expect: [DEBUG] placed after its first steps: shown there true
// expect: [DEBUG] placed with interpolation off: shown there true
// expect: [DEBUG] stack of ten on a box: drift within 25 mm true top on top true resting true
// expect: [DEBUG] stack of ten on a mesh: drift within 25 mm true top on top true resting true
// expect: [server] stopping after 700 frames
// reject: [ERROR]
// Ten boxes stacked exactly touching on a box ground, and ten on a flat triangle mesh of 1 m cells
// (over a vertex of its grid), stand and come to rest; a kinematic body
// placed with physicsSetBodyPosition shows at its new place from the next frame on, whether it was
// placed before its first step or after some, with interpolation on or off.
const v = _vuvozi;
v.createEngine();
v.createScene();
v.openScene(0);

const ground = v.createEntity();
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBody(ground.id, v.physicsBuildBox(5, 1, 5), 0, 0, false, false);
const meshGround = v.createEntity();
v.setPosition(meshGround.id, 20, 0, 0);
{
  const positions = [], indices = [];
  for (let r = 0; r <= 10; ++r) {
    for (let c = 0; c <= 10; ++c) positions.push(c - 5, 0, r - 5);
  }
  for (let r = 0; r < 10; ++r) {
    for (let c = 0; c < 10; ++c) {
      const a = r * 11 + c, b = a + 1, d = a + 11, e = d + 1;
      indices.push(a, d, e, a, e, b);
    }
  }
  v.physicsCreateBody(meshGround.id, v.physicsBuildMesh(new Float32Array(positions), new Uint32Array(indices), false, 1, 1, 1),
                      0, 0, false, false);
}
const half = 0.25, cube = v.physicsBuildBox(half, half, half);
const stacks = [0, 20].map((x) => {
  const stack = [];
  for (let i = 0; i < 10; ++i) {
    const box = v.createEntity();
    v.setPosition(box.id, x, half * (2 * i + 1), 0);
    v.physicsCreateBody(box.id, cube, 2, 1, false, false);
    stack.push(box);
  }
  return {x, boxes: stack, drift: 0, lastMove: 0, previous: null};
});

const mover = v.createEntity();
v.setPosition(mover.id, 3, 1, 0);
const moverBody = v.physicsCreateBody(mover.id, v.physicsBuildBox(0.5, 0.5, 0.5), 1, 0, false, false);
v.physicsSetBodyPosition(moverBody, 3, 2, 1);  // before its first step

// Entity handles free their entities when collected: keep every one for the whole run.
globalThis.keepAlive = [ground, meshGround, stacks, mover];

const p = new Float32Array(3);
const at = (e) => { v.getWorldPosition(e.id, p); return [p[0], p[1], p[2]]; };
const near = (a, b) => a.every((x, i) => Math.abs(x - b[i]) < 1e-5);
let frames = 0, want = [3, 2, 1], label = 'placed before its first step';
for (const s of stacks) s.previous = s.boxes.map(at);
v.setLateUpdate(() => {
  ++frames;
  if (label) {
    console.log(label + ': shown there', near(at(mover), want));
    label = null;
  }
  if (frames === 60) {
    want = [-3, 2, -1];
    label = 'placed after its first steps';
    v.physicsSetBodyPosition(moverBody, ...want);
  } else if (frames === 120) {
    v.setInterpolation(false);
    want = [4, 1, 4];
    label = 'placed with interpolation off';
    v.physicsSetBodyPosition(moverBody, ...want);
  } else if (frames === 180) {
    v.setInterpolation(true);
  }
  for (const s of stacks) {
    const now = s.boxes.map(at);
    for (const q of now) s.drift = Math.max(s.drift, Math.hypot(q[0] - s.x, q[2]));
    if (!now.every((q, i) => near(q, s.previous[i]))) s.lastMove = frames;
    s.previous = now;
    if (frames !== 700) continue;
    console.log('stack of ten on a ' + (s.x === 0 ? 'box' : 'mesh') + ': drift within 25 mm', s.drift <= 0.025,
                'top on top', Math.abs(now[9][1] - 19 * half) < 0.02, 'resting', frames - s.lastMove > 300);
  }
});
