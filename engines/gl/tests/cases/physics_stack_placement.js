// env: VUVOZI_MAX_FRAMES=700
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] placed before its first step: shown there true
// expect: [DEBUG] placed after its first steps: shown there true
// expect: [DEBUG] placed with interpolation off: shown there true
// expect: [DEBUG] stack of ten: drift within 25 mm true top on top true resting true
// expect: [server] stopping after 700 frames
// reject: [ERROR]
// Ten boxes stacked exactly touching on a box ground stand and come to rest; a kinematic body
// placed with physicsSetBodyPosition shows at its new place from the next frame on, whether it was
// placed before its first step or after some, with interpolation on or off.
const v = _vuvozi;
v.createEngine();
v.createScene();
v.openScene(0);

const ground = v.createEntity();
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBody(ground.id, v.physicsBuildBox(5, 1, 5), 0, 0, false, false);
const half = 0.25, cube = v.physicsBuildBox(half, half, half);
const stack = [];
for (let i = 0; i < 10; ++i) {
  const box = v.createEntity();
  v.setPosition(box.id, 0, half * (2 * i + 1), 0);
  v.physicsCreateBody(box.id, cube, 2, 1, false, false);
  stack.push(box);
}

const mover = v.createEntity();
v.setPosition(mover.id, 3, 1, 0);
const moverBody = v.physicsCreateBody(mover.id, v.physicsBuildBox(0.5, 0.5, 0.5), 1, 0, false, false);
v.physicsSetBodyPosition(moverBody, 3, 2, 1);  // before its first step

// Entity handles free their entities when collected: keep every one for the whole run.
globalThis.keepAlive = [ground, stack, mover];

const p = new Float32Array(3);
const at = (e) => { v.getWorldPosition(e.id, p); return [p[0], p[1], p[2]]; };
const near = (a, b) => a.every((x, i) => Math.abs(x - b[i]) < 1e-5);
let frames = 0, want = [3, 2, 1], label = 'placed before its first step', drift = 0, lastStackMove = 0;
let previous = stack.map(at);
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
  const now = stack.map(at);
  for (const q of now) drift = Math.max(drift, Math.hypot(q[0], q[2]));
  if (!now.every((q, i) => near(q, previous[i]))) lastStackMove = frames;
  previous = now;
  if (frames !== 700) return;
  const top = now[9][1];
  console.log('stack of ten: drift within 25 mm', drift <= 0.025, 'top on top', Math.abs(top - 19 * half) < 0.02,
              'resting', frames - lastStackMove > 300);
});
