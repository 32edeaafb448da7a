// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=200
// env: VUVOZI_WINDOW_SIZE=800x600
// sdk: 2.0
// expect: [DEBUG] contact ball ground 0
// expect: [DEBUG] fixed steps 191 dt 0.016667
// expect: [DEBUG] ball y 0.50 child y 0.50 scale 2.00
// expect: [DEBUG] ray ball point 1.00 normal 1.00 fraction 0.450
// expect: [DEBUG] geometry 12
// expect-any-re: ^\[files\] write\('geo.bin'\) -> 496 bytes into .*/app/geo.bin$
// expect-re: ^\[ERROR\] \[physics\] physicsStaticGeometry: can't open .*/app/nofolder/geo.bin$
// expect: [DEBUG] in a missing folder -1
// reject: nofolder/geo.bin ->
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);

const ground = v.createEntity();
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBox(ground.id, 20, 1, 20, 0, 0);
const ball = v.createEntity();
v.setPosition(ball.id, 0, 5, 0);
v.physicsCreateSphere(ball.id, 0.5, 2, 0);

// A ball under a parent scaled by 2 keeps its world scale while it falls.
const parent = v.createEntity();
v.setScale(parent.id, 2, 2, 2);
v.setPosition(parent.id, 6, 0, 0);
const child = v.createEntity();
v.setParent(child.id, parent.id, false);
v.setPosition(child.id, 0, 2.5, 0);
v.physicsCreateBody(child.id, v.physicsBuildSphere(0.5), 2, 0, false, false);

// Entity handles free their entities when collected: keep every one for the whole run.
globalThis.keepAlive = [cam, ground, ball, parent, child];

let fixedSteps = 0, fixedDt = 0, frames = 0, reported = false;
v.setFixedUpdate((dt) => { fixedSteps++; fixedDt = dt; });
v.setOnPhysicsEvent((a, b, kind) => {
  if (!reported && (a === ball.id || b === ball.id)) {
    reported = true;
    console.log('contact', 'ball', (a === ground.id || b === ground.id) ? 'ground' : 'other', kind);
  }
});
v.setLateUpdate(() => {
  if (++frames !== 200) return;
  console.log('fixed steps', fixedSteps, 'dt', fixedDt.toFixed(6));
  const p = new Float32Array(3);
  v.getWorldPosition(ball.id, p);
  const ballY = p[1].toFixed(2);
  v.getWorldPosition(child.id, p);
  const m = new Float32Array(16);
  v.getWorldMatrix(child.id, m);
  console.log('ball y', ballY, 'child y', p[1].toFixed(2), 'scale', Math.hypot(m[0], m[1], m[2]).toFixed(2));
  const hit = new Float32Array(7);
  const who = v.physicsRaycast(0, 10, 0, 0, -1, 0, 20, hit);
  console.log('ray', who === ball.id ? 'ball' : who, 'point', hit[1].toFixed(2), 'normal', hit[4].toFixed(2), 'fraction', hit[6].toFixed(3));
  console.log('geometry', v.physicsStaticGeometry('geo.bin', new Uint32Array([ground.id]), new Uint8Array([3])));
  console.log('in a missing folder', v.physicsStaticGeometry('nofolder/geo.bin', new Uint32Array([ground.id]), new Uint8Array([3])));
});
