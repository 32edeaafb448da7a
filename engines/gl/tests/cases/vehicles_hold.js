// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=1060
// env: VUVOZI_WINDOW_SIZE=800x600
// sdk: 2.0
// expect: [DEBUG] board suspension 0.18 loose board within 1 cm true
// expect: [DEBUG] released rolls as the closed form true
// expect: [DEBUG] brakes a tenth above holding moved under 1 cm true touching 4
// Cars on a 10 degree ramp: one parked with its brakes on and then released (the input going to all
// zero wakes it: it rolls from rest with a = g sin(10) m / M, M = m + 4 I / r^2, slowed by the
// chassis' damping of 0.05/s and the wheels' of 0.2/s, k = (0.05 m + 0.2 * 4 I / r^2) / M, so in t
// it rolls a / k (t - (1 - e^-kt) / k)), one held by brakes a tenth above the torque that holds it;
// on flat ground, cars with their front wheels on a static board and on a 10 kg board lying loose.
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
const keep = globalThis.keepAlive = [cam];
const entity = (x, y, z, slope) => {
  const e = v.createEntity();
  keep.push(e);
  v.setPosition(e.id, x, y, z);
  if (slope) v.setQuaternion(e.id, -Math.sin(slope / 2), 0, 0, Math.cos(slope / 2));
  return e;
};

const slope = 10 * Math.PI / 180;
v.physicsCreateBox(entity(0, -1, 0, slope).id, 30, 1, 60, 0, 0);
v.physicsCreateBox(entity(0, -1, 150).id, 30, 1, 20, 0, 0);

function carSettings() {
  const h = new Array(34).fill(0);
  h[0] = 15; h[1] = 1200; h[3] = -0.3; h[4] = 500; h[5] = 6000; h[6] = 1000; h[8] = -1;
  h[10] = 1.4; h[32] = 4;
  const wheels = [];
  for (let i = 0; i < 4; i++) {
    const front = i < 2, left = i % 2 === 0;
    wheels.push(left ? -0.8 : 0.8, -0.1, front ? -1.4 : 1.4, 0.35, 0.22, front ? 30 : 0,
                front ? 0 : 1, front ? 0 : 1, 0.3, 1.5, 0.5, 1, 0.5, 0, 0);
  }
  return new Float32Array(h.concat(wheels));
}
const chassis = v.physicsBuildBox(0.9, 0.3, 2.2);
const car = (x, y, z, s) => {
  const e = entity(x, y, z, s);
  return { e, id: v.vehicleCreate(e.id, chassis, carSettings()) };
};
const parked = car(-8, 1, 0, slope), held = car(8, 1, 0, slope);
const holding = 1200 * 9.81 * Math.sin(slope) * 0.35 / 4;
v.vehicleSetInput(parked.id, new Float32Array([0, 0, 1, 0, 0, 3000, 3000, 3000, 3000]));
const b = 1.1 * holding;
v.vehicleSetInput(held.id, new Float32Array([0, 0, 1, 0, 0, b, b, b, b]));

// Boards 4 x 0.1 x 0.8 m under the front wheels (1.4 m ahead of the chassis centre).
v.physicsCreateBox(entity(-10, 0.05, 150 - 1.4).id, 2, 0.05, 0.4, 0, 0);
v.physicsCreateBox(entity(10, 0.05, 150 - 1.4).id, 2, 0.05, 0.4, 2, 10);
const onStatic = car(-10, 1, 150), onLoose = car(10, 1, 150);

const at = (c) => {
  const p = new Float32Array(3);
  v.getWorldPosition(c.e.id, p);
  return p;
};
const state = new Float32Array(11 + 4 * 11);
let frames = 0, from = null, heldFrom = null;
v.setLateUpdate(() => {
  frames++;
  if (frames === 200) {
    from = at(parked);
    v.vehicleSetInput(parked.id, new Float32Array([0, 0, 1, 0, 0, 0, 0, 0, 0]));
    v.vehicleGetState(onStatic.id, state);
    const still = state[11 + 3];
    v.vehicleGetState(onLoose.id, state);
    console.log('board suspension', still.toFixed(2), 'loose board within 1 cm', Math.abs(state[11 + 3] - still) <= 0.01);
  }
  if (frames === 325) {
    // 125 frames of 16 ms: 2 s.
    const p = at(parked);
    const rolled = (p[1] - from[1]) * -Math.sin(slope) + (p[2] - from[2]) * -Math.cos(slope);
    const m = 1200, wheels = 4 * 10, t = 2;  // a wheel's I / r^2 is 10 kg
    const a = 9.81 * Math.sin(slope) * m / (m + wheels), k = (0.05 * m + 0.2 * wheels) / (m + wheels);
    const closed = a / k * (t - (1 - Math.exp(-k * t)) / k);
    console.log('released rolls as the closed form', Math.abs(rolled - closed) <= 0.05 * closed);
  }
  if (frames === 400) heldFrom = at(held);
  if (frames === 1025) {
    // 625 frames of 16 ms: 10 s.
    const p = at(held);
    v.vehicleGetState(held.id, state);
    const moved = Math.hypot(p[0] - heldFrom[0], p[1] - heldFrom[1], p[2] - heldFrom[2]);
    console.log('brakes a tenth above holding moved under 1 cm', moved <= 0.01, 'touching', state[2]);
  }
});
