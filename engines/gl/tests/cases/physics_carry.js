// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=360
// expect: [DEBUG] crate on a lift rising at 2 m/s sits on it: true
// expect: [DEBUG] crate on a lift descending at 2 m/s sits on it: true
// expect: [DEBUG] crate a box was placed into pushed out gently: true
// expect: [DEBUG] parked car on a platform sliding at 2 m/s moves with it: true
// expect: [DEBUG] box under a standing character still: true
// expect: [server] stopping after 360 frames
// reject: [ERROR]
// Bodies that carry and are carried, 30 m apart: crates on lifts moved by velocity sit on them
// (within 5 mm) at every frame once they ride along; a kinematic box placed once into a resting
// crate pushes it out without firing it; a parked car on a platform set sliding moves with it; a
// box a character stands on comes to rest.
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
const boxAt = (x, y, z, hx, hy, hz, motion, mass) => {
  const e = entity(x, y, z);
  return {e, body: v.physicsCreateBox(e.id, hx, hy, hz, motion, mass)};
};
const p = new Float32Array(3), vel = new Float32Array(3);
const at = (e) => { v.getWorldPosition(e.id, p); return [p[0], p[1], p[2]]; };

boxAt(60, -1, 0, 100, 1, 20, 0, 0);  // the ground, top at 0

// Lifts: a 3 x 3 m slab whose top is at 4 m, a 0.8 m crate of 20 kg on it.
const lift = (x, vy) => ({vy, slab: boxAt(x, 3.75, 0, 1.5, 0.25, 1.5, 1, 0), crate: boxAt(x, 4.4, 0, 0.4, 0.4, 0.4, 2, 20), worst: 0});
const lifts = [lift(0, 2), lift(30, -2)];

// A 1 m kinematic box 2 m from a resting 10 kg crate, placed once so that it overlaps it by 0.3 m.
const placed = {box: boxAt(57.4, 0.5, 0, 0.5, 0.5, 0.5, 1, 0), crate: boxAt(60, 0.4, 0, 0.4, 0.4, 0.4, 2, 10), fastest: 0};

// The car of the vehicle cases, braked on a 12 x 12 m platform whose top is at 0.5 m.
const platform = boxAt(90, 0.25, 0, 6, 0.25, 6, 1, 0);
const h = new Array(34).fill(0);
h[0] = 15; h[1] = 1200; h[3] = -0.3; h[4] = 500; h[5] = 6000; h[6] = 1000; h[8] = -1;
h[10] = 1.4; h[32] = 4;
const wheels = [];
for (let i = 0; i < 4; i++) {
  const front = i < 2, left = i % 2 === 0;
  wheels.push(left ? -0.8 : 0.8, -0.1, front ? -1.4 : 1.4, 0.35, 0.22, front ? 30 : 0,
              front ? 0 : 1, front ? 0 : 1, 0.3, 1.5, 0.5, 1, 0.5, 0, 0);
}
const chassis = entity(90, 1.4, 0);
const car = v.vehicleCreate(chassis.id, v.physicsBuildBox(0.9, 0.3, 2.2), new Float32Array(h.concat(wheels)));
v.vehicleSetInput(car, new Float32Array([0, 0, 1, 1, 1, 2000, 2000, 2000, 2000]));

// A character standing on a 10 kg box.
const under = boxAt(120, 0.25, 0, 0.5, 0.25, 0.5, 2, 10);
const capsule = v.physicsBuildCapsule(0.5, 0.3);
v.physicsSetShapeOrigin(capsule, 0, 0.8, 0);
v.characterCreate(entity(120, 0.52, 0).id, capsule, 45);
let underFastest = 0;

let frames = 0, carFrom = null, platformFrom = null;
v.setLateUpdate(() => {
  ++frames;
  if (frames === 30) {
    for (const l of lifts) v.physicsSetLinearVelocity(l.slab.body, 0, l.vy, 0);
    v.physicsSetBodyPosition(placed.box.body, 59.4, 0.5, 0);
  }
  // Descending, the crate falls free until it has caught up with its lift (0.6 s).
  if (frames >= 75 && frames <= 100) {
    for (const l of lifts) l.worst = Math.max(l.worst, Math.abs(at(l.crate.e)[1] - at(l.slab.e)[1] - 0.65));
  }
  if (frames === 100) {
    for (const l of lifts) {
      console.log(`crate on a lift ${l.vy > 0 ? 'rising' : 'descending'} at 2 m/s sits on it:`, l.worst <= 0.005);
    }
  }
  if (frames >= 30 && frames <= 100) {
    v.physicsGetLinearVelocity(placed.crate.body, vel);
    placed.fastest = Math.max(placed.fastest, Math.hypot(vel[0], vel[1], vel[2]));
  }
  if (frames === 100) console.log('crate a box was placed into pushed out gently:', placed.fastest < 0.7);
  // The car has parked and fallen asleep by 3 s; the platform slides for 2 s.
  if (frames === 200) v.physicsSetLinearVelocity(platform.body, 2, 0, 0);
  if (frames === 260) {
    carFrom = at(chassis);
    platformFrom = at(platform.e);
  }
  if (frames === 340) {
    const moved = at(platform.e)[0] - platformFrom[0], carried = at(chassis)[0] - carFrom[0];
    console.log('parked car on a platform sliding at 2 m/s moves with it:', moved > 2.5 && Math.abs(carried - moved) < 0.02);
  }
  if (frames >= 200) {
    v.physicsGetLinearVelocity(under.body, vel);
    underFastest = Math.max(underFastest, Math.hypot(vel[0], vel[1], vel[2]));
  }
  if (frames === 340) console.log('box under a standing character still:', underFastest < 0.01);
});
