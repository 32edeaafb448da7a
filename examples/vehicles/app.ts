// sdk: 2.0
// A car and a ragdoll built from the script reference's records (build/docs/script-api.md:
// "Vehicle settings record", "Vehicle input array", "Vehicle state record", "Ragdoll settings
// record"), and a clip played on a small skinned figure (figure.gltf beside this file, written by
// make_figure.py). The car settles on its springs, drives forward along its −Z axis, steers
// right, brakes and is reset; the figure waves, then dies as a ragdoll and comes to rest on the
// ground. The app prints what it checked. Run it with
//   tsc --strict --target es2020 --lib es2020 build/docs/vuvozi.d.ts examples/vehicles/app.ts
//   VUVOZI_FIXED_DT=16 VUVOZI_MAX_FRAMES=800 build/bin/vorpane-server examples/vehicles/app.js

const v = _vuvozi;
const say = (text: string) => console.info('vehicles: ' + text);
const f2 = (x: number) => x.toFixed(2);

v.createEngine();
const scene = v.createScene();
const camera = v.createEntity();
v.attachCameraToAR(scene, camera.id);
v.openScene(scene);
// Entity handles destroy their entities when collected: keep them.
const keep: VzHandle[] = [camera];

const ground = v.createEntity();
keep.push(ground);
v.setPosition(ground.id, 0, -1, 0);  // a static box whose top is y = 0
v.physicsCreateBox(ground.id, 200, 1, 200, 0, 0);

// ---- the car ----

// Vehicle settings record, version 15: 34 header floats, the engine curve, then per wheel 15
// floats and its tyre curves. A zero-filled float reads as its default where 0 is out of range.
function carSettings(): Float32Array {
  const header = new Array<number>(34).fill(0);
  header[0] = 15;     // version
  header[1] = 1200;   // chassis mass, kg
  header[3] = -0.3;   // centre of mass 0.3 m below the chassis origin
  header[4] = 600;    // engine maximum torque, N·m
  header[5] = 6500;   // maximum RPM
  header[6] = 900;    // idle RPM
  header[10] = 1.4;   // limited-slip ratio
  header[11] = 1;     // anti-roll bars on both axles
  header[14] = 0.3;   // drag, g at 30 m/s
  header[32] = 4;     // wheel count W
  header[33] = 3;     // engine curve points P
  const engine = [0, 0.8, 0.66, 1, 1, 0.8];  // (RPM / maximum RPM, share of the torque)
  const lateral = [0, 0, 3, 1.2, 20, 1];     // (slip angle in degrees, friction)
  const wheels: number[] = [];
  for (const [x, z, front] of [[-0.8, -1.4, true], [0.8, -1.4, true], [-0.8, 1.4, false], [0.8, 1.4, false]] as const) {
    // Front wheels at −Z (the chassis's forward), steering up to 30°; the rear axle (1) drives.
    wheels.push(x, -0.1, z, 0.35, 0.22, front ? 30 : 0, front ? 0 : 1, front ? 0 : 1,
                0.3, 1.5, 0.5, 1, 0.5, lateral.length / 2, 0, ...lateral);
  }
  return new Float32Array([...header, ...engine, ...wheels]);
}

const chassis = v.createEntity();
keep.push(chassis);
v.setPosition(chassis.id, 0, 1, 0);
const car = v.vehicleCreate(chassis.id, v.physicsBuildBox(0.9, 0.3, 2.2), carSettings());
const state = new Float32Array(11 + 4 * 11);  // the state header and four wheel records
const position = new Float32Array(3);
// Vehicle input array: throttle, steering, steering torque scale, gear ratio, clutch, brakes.
const drive = (...input: number[]) => v.vehicleSetInput(car, new Float32Array(input));

// ---- the figure and its ragdoll ----

const figureX = 10, figureZ = -10;
let figure: VzHandle | null = null;
let animator = 0, ragdoll = 0;
const joint: Record<string, number> = {};
// Parts: joint, tip joint, parent part, radius (m), swing and twist half-angles (degrees).
const parts: [string, string, number, number, number, number][] = [
  ['Hips', 'Spine', -1, 0.12, 20, 10], ['Spine', 'Head', 0, 0.1, 30, 15], ['Head', 'HeadTop', 1, 0.1, 30, 20],
  ['LeftLeg', 'LeftFoot', 0, 0.06, 50, 15], ['RightLeg', 'RightFoot', 0, 0.06, 50, 15],
  ['LeftArm', 'LeftHand', 1, 0.05, 70, 30],
];

function ragdollSettings(): Float32Array {
  // Ragdoll settings record, version 3: 16 header floats, then a 12-float record per part.
  const record = new Float32Array(16 + 12 * parts.length);
  // version, parts, stride, friction, damping (linear, angular), own layer, freeze when asleep,
  // settle time (s), motor frequency, damping ratio, motor and friction torque per kg.
  record.set([3, parts.length, 12, 0.8, 0.1, 0.3, 0, 1, 4, 0, 1, 200, 0.5]);
  parts.forEach(([, , parent, radius, swing, twist], i) => {
    record.set([parent, radius, 0, 0, swing, twist], 16 + 12 * i);  // length 0: to the tip
  });
  return record;
}

function worldOf(entity: number): Float32Array {
  const p = new Float32Array(3);
  v.getWorldPosition(entity, p);
  return p;
}

let handRest = 0, handTop = -1, boxRestRight = 0, boxRaisedRight = 99;
v.createGlb(_vuvoziFetch.local('figure.gltf'), (root) => {
  if (!root) {
    say('figure.gltf did not load');
    return;
  }
  figure = root;
  v.addEntityToScene(scene, root.id);
  v.setPosition(root.id, figureX, 0, figureZ);
  for (const name of ['Hips', 'Spine', 'Head', 'HeadTop', 'LeftLeg', 'LeftFoot', 'RightLeg', 'RightFoot',
                      'LeftArm', 'LeftHand']) {
    joint[name] = v.findNode(root.id, name);
  }
  const clips = v.getGlbClipSet(root.id);
  const info = v.getClipSetInfo(clips) ?? [];
  animator = v.animatorCreate(root.id);
  const slot = v.animatorBind(animator, clips, 0, 0);
  v.animatorPlay(animator, slot, true, 0, 0, 1, true);
  say(`figure loaded: ${Object.values(joint).every((id) => id !== 0) ? 'all 10 joints found' : 'joints missing'}, ` +
      `clip "${info[0]?.name}" of ${f2(info[0]?.duration ?? 0)} s`);
  const pairs = new Uint32Array(parts.flatMap(([j, tip]) => [joint[j], joint[tip]]));
  ragdoll = v.ragdollCreate(root.id, pairs, ragdollSettings());
});

// ---- the frames ----

let frame = 0, braking = 0, resetAt = 0, resetSeen = 0, loadedAt = 0, diedAt = 0;
let driveStart = new Float32Array(3);
let startHips = 0;
v.setLateUpdate(() => {
  frame++;
  v.vehicleGetState(car, state);
  v.getWorldPosition(chassis.id, position);
  if (frame === 60) {
    const springs = [0, 1, 2, 3].map((j) => state[11 + 11 * j + 3]);
    say(`car ${car} at rest: ${state[2]} wheels touching, suspension ${springs.map(f2).join(' ')} m, ` +
        `engine ${state[1].toFixed(0)} RPM`);
    driveStart = position.slice();
    drive(1, 0, 1, 3, 1);  // full throttle, gear ratio 3, clutch in
  } else if (frame === 300) {
    const moved = position[2] - driveStart[2];
    say(`drove ${f2(-moved)} m along −Z at ${f2(state[0])} m/s forward speed, engine ${state[1].toFixed(0)} RPM: ` +
        `forward is −Z ${moved < -10 && state[0] > 5}`);
    drive(0.3, 1);  // steering full right, the rest kept
  } else if (frame === 360) {
    say(`steering right: wheel angle ${state[9].toFixed(0)}°, yaw rate ${f2(state[7])} rad/s, turning right ${state[7] < -0.05}`);
    drive(0, 0, 1, 3, 1, 3000, 3000, 3000, 3000);  // throttle closed in gear, brakes on every wheel
    braking = frame;
  } else if (braking > 0 && Math.abs(state[0]) < 0.3) {
    say(`braked to a stop in ${frame - braking} frames`);
    braking = 0;
    v.vehicleReset(car, 0, 1, 30, 0, 0, 0, 1);
    v.getWorldPosition(chassis.id, position);
    resetAt = frame;
    resetSeen = position[2];
  } else if (resetAt > 0 && frame === resetAt + 1) {
    say(`reset to z = 30: the entity showed z = ${f2(resetSeen)} in the frame of the call and z = ` +
        `${f2(position[2])} from the next frame`);
    v.vehicleDestroy(car);
    say(`vehicle destroyed: chassis body ${v.vehicleBodyId(car)}`);
  }

  if (!figure || ragdoll === 0) return;
  if (loadedAt === 0) loadedAt = frame;
  const age = frame - loadedAt;
  const hand = worldOf(joint.LeftHand)[1];
  const box = v.computeBoundingBox(figure.id);  // min x, y, z, max x, y, z in the model's frame
  if (age === 1) {
    handRest = hand;
    boxRestRight = box[3];
  }
  handTop = Math.max(handTop, hand);
  boxRaisedRight = Math.min(boxRaisedRight, box[3]);
  if (age === 90) {
    say(`waving: the hand rose ${f2(handTop - handRest)} m, the skin's right edge moved in from ${f2(boxRestRight)} to ` +
        `${f2(boxRaisedRight)} m`);
    v.animatorDestroy(animator);  // the ragdoll takes the joints from here
    startHips = worldOf(joint.Hips)[1];
    say(`ragdoll ${ragdoll} of ${parts.length} parts dies: activated ${v.ragdollActivate(ragdoll, 1.5, 0, 0)}`);
    diedAt = frame;
  } else if (diedAt > 0 && frame - diedAt > 30 && !v.ragdollActive(ragdoll)) {
    const hips = worldOf(joint.Hips)[1];
    const lowest = Math.min(...parts.map(([j]) => worldOf(joint[j])[1]));
    say(`ragdoll at rest after ${frame - diedAt} frames: hips from ${f2(startHips)} to ${f2(hips)} m, ` +
        `every joint above the ground ${lowest > -0.02}`);
    v.ragdollDestroy(ragdoll);
    say(`ragdoll destroyed: part body ${v.ragdollBodyId(ragdoll, 0)}`);
    v.destroyEntity(figure.id);
    figure = null;
    ragdoll = 0;
  }
});
