// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=900
// env: VUVOZI_WINDOW_SIZE=800x600
// sdk: 2.0
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: 33 floats, shorter than its header of 34 floats
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: version 14.99, this host reads version 15
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: no settings record (a Float32Array is wanted)
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: 4 wheel records of at least 15 floats need 60 floats after the engine curve of 3 points (floats 34 to 39), the record has 58 there: the engine curve or a wheel record runs short
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: wheel 3: its lateral tyre curve of 3 points runs past the end: it needs floats 94 to 99, the record has 98 floats
// expect: [ERROR] [vehicle] vehicleSetTuning: settings record refused: wheel 3: its longitudinal tyre curve of 1e+09 points runs past the end: it needs floats 94 to 2000000093, the record has 94 floats
// expect: [DEBUG] refused 0 0 0 0 0 first 1 body true
// expect-once: [ERROR] [vehicle] vehicleSetInput(1): the input is no Float32Array (a plain Array is not read); the inputs stay as they were
// expect: [DEBUG] rest touching 4 speed 0.00 wheel on suspension true
// expect: [DEBUG] driving forward true fast true touching 4 rpm follows true
// expect: [DEBUG] steering 30 turning left false right true
// expect: [DEBUG] stopped true
// expect: [DEBUG] reset speed 0.00 rpm 1000
// expect: [DEBUG] settled at 10 10 touching 4 unknown body 0 short state 4 true 0
// expect: [DEBUG] destroyed body 0 second vehicle 2
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);

const keep = globalThis.keepAlive = [cam];  // entity handles free their entities when collected
const ground = v.createEntity();
keep.push(ground);
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBox(ground.id, 300, 1, 300, 0, 0);

// Settings: 34 header floats, then 15 per wheel (front left, front right, rear left, rear right).
function carSettings() {
  const h = new Array(34).fill(0);
  h[0] = 15; h[1] = 1200; h[3] = -0.3; h[4] = 500; h[5] = 6000; h[6] = 1000; h[8] = -1;
  h[10] = 1.4; h[11] = 1; h[32] = 4;
  const wheels = [];
  for (let i = 0; i < 4; i++) {
    const front = i < 2, left = i % 2 === 0;
    wheels.push(left ? -0.8 : 0.8, -0.1, front ? -1.4 : 1.4, 0.35, 0.22, front ? 30 : 0,
                front ? 0 : 1, front ? 0 : 1, 0.3, 1.5, 0.5, 1, 0.5, 0, 0);
  }
  return new Float32Array(h.concat(wheels));
}
const chassisShape = v.physicsBuildBox(0.9, 0.3, 2.2);
const car = v.createEntity();
keep.push(car);
v.setPosition(car.id, 0, 1, 0);

const other = v.createEntity();
keep.push(other);
const old = carSettings();
old[0] = 14.99;
// An engine curve that claims three points with two given; a lateral tyre curve on the last wheel
// that claims three points where the record ends after two.
const shortCurve = carSettings();
const curved = new Float32Array(shortCurve.length + 4);
curved.set(shortCurve.subarray(0, 34));
curved[33] = 3;
curved.set([0, 0.8, 1, 1], 34);
curved.set(shortCurve.subarray(34), 38);
const shortTyre = new Float32Array(34 + 4 * 15 + 4);
shortTyre.set(carSettings());
shortTyre[34 + 3 * 15 + 13] = 3;
const refused = [v.vehicleCreate(other.id, chassisShape, carSettings().subarray(0, 33)),
                 v.vehicleCreate(other.id, chassisShape, old),
                 v.vehicleCreate(other.id, chassisShape, Array.from(carSettings())),
                 v.vehicleCreate(other.id, chassisShape, curved),
                 v.vehicleCreate(other.id, chassisShape, shortTyre)];
const id = v.vehicleCreate(car.id, chassisShape, carSettings());
const hugeTyre = carSettings();
hugeTyre[34 + 3 * 15 + 14] = 1e9;
v.vehicleSetTuning(id, hugeTyre);
console.log('refused', refused.join(' '), 'first', id, 'body', v.vehicleBodyId(id) > 0);

const state = new Float32Array(11 + 4 * 11);
const p = new Float32Array(3);
const set = (...input) => v.vehicleSetInput(id, new Float32Array(input));
let frames = 0, braking = -1;
v.setLateUpdate(() => {
  frames++;
  v.vehicleGetState(id, state);
  if (frames === 59 || frames === 60) v.vehicleSetInput(id, [1, 0, 1, 3, 1]);
  if (frames === 60) {
    const onSpring = [0, 1, 2, 3].every(j => state[11 + 11 * j + 3] > 0.12 && state[11 + 11 * j + 3] < 0.3);
    console.log('rest touching', state[2], 'speed', Math.abs(state[0]).toFixed(2), 'wheel on suspension', onSpring);
    set(1, 0, 1, 3, 1);
  }
  if (frames === 370) {
    v.getWorldPosition(car.id, p);
    const wheelRpm = (state[11 + 22 + 9] + state[11 + 33 + 9]) / 2 * 60 / (2 * Math.PI) * 3 * 3.42;
    console.log('driving forward', p[2] < -20 && Math.abs(p[0]) < 1, 'fast', state[0] > 10,
                'touching', state[2], 'rpm follows', state[1] > 1500 && state[1] >= wheelRpm * 0.9);
    set(0.3, 1);
  }
  if (frames === 430) {
    console.log('steering', state[9].toFixed(0), 'turning left', state[7] > 0.05, 'right', state[7] < -0.05);
    set(0, 0, 1, 3, 1, 3000, 3000, 3000, 3000);
    braking = frames;
  }
  if (braking > 0 && frames > braking && Math.abs(state[0]) < 0.5) {
    console.log('stopped', frames - braking < 300);
    braking = -1;
    v.vehicleReset(id, 10, 1, 10, 0, 0, 0, 1);
    v.vehicleGetState(id, state);
    console.log('reset speed', Math.abs(state[0]).toFixed(2), 'rpm', state[1].toFixed(0));
    frames = 800;
  }
  if (frames === 880) {
    const short = new Float32Array(4).fill(-1);
    v.vehicleGetState(id, short);
    v.getWorldPosition(car.id, p);
    console.log('settled at', p[0].toFixed(0), p[2].toFixed(0), 'touching', state[2], 'unknown body', v.vehicleBodyId(9999),
                'short state', short.length, short.every(x => x !== -1), v.vehicleGetState(id, short) === undefined ? 0 : 1);
    v.vehicleDestroy(id);
    console.log('destroyed body', v.vehicleBodyId(id), 'second vehicle', v.vehicleCreate(other.id, chassisShape, carSettings()));
  }
});
