// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=200
// expect-re: ^\[ERROR\] \[physics\] physicsCreateBody: a dynamic body of 9\.99995e-41 kg \(entity \d+\) is below 1e-06 kg; give a larger mass$
// expect: [ERROR] [physics] physicsBuildSphere: radius 1e-20 is outside 0.001 to 1e+06 m
// expect: [ERROR] [physics] physicsBuildCapsule: half height 0.5 and radius 1e-20 are out of range (radius 0.001 to 1e+06 m, half height 0 to 1e+06 m)
// expect: [ERROR] [physics] physicsCreateSphere: radius 1e-18 is outside 0.001 to 1e+06 m
// expect: [ERROR] [physics] physicsConfigure: gravity (0, -1e+07, 0) is stronger than 100 m/s²
// expect: [ERROR] [physics] physicsSetFriction: friction nan is outside 0 to 1000
// expect: [ERROR] [physics] physicsSetFriction: friction -1 is below 0, read as 0
// expect: [ERROR] [physics] physicsSetFriction: friction inf is outside 0 to 1000
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: chassis mass 1.4013e-45 kg (float 1) is outside 1e-06 to 1e+07 kg
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: downforce 3.4e+38 g (float 13) is above 10 g
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: centre-of-mass shift 1e+06 m (float 3) is beyond 100 m
// expect: [ERROR] [vehicle] vehicleCreate: settings record refused: wheel 0: its radius 1e-30 m or width 0.2 m is below 0.001 m
// expect: [ERROR] [vehicle] vehicleSetTuning: settings record refused: downforce 3.4e+38 g (float 13) is above 10 g
// expect: [ERROR] [ragdoll] ragdollCreate: settings record refused: part 0: its mass 9.99995e-41 kg (float 19) is outside 1e-06 to 1e+07 kg
// expect: [ERROR] [ragdoll] ragdollCreate: settings record refused: part 0: its radius 3.4e+38 m (float 17) is above 1e+06 m
// expect: [ERROR] [ragdoll] ragdollCreate: settings record refused: part 0: its bone length 1e+30 m (float 18) is above 1e+06 m
// expect-re: ^\[ERROR\] \[physics\] ragdollActivate: ragdoll \d+: velocity \(1e\+08, 0, 0\) is above 1e\+06 m/s$
// expect: [WARN] dynamicBoneCreate: bone 0's mass 1.4013e-45 (float 33) is outside 1e-06 to 1e+07 kg (negative: kinematic)
// expect: [WARN] dynamicBoneCreate: extra acceleration (0, 3.4e+38, 0) (floats 5 to 7) is above 10000 m/s²
// expect: [WARN] dynamicBoneCreate: bone 0's stiffness -1e+30 (float 29) is below 0
// expect: [DEBUG] refused 0 0 0 0 0 0 0 0 0 0 0 false 0 0 0 friction 0.0
// expect: [WARN] dynamicBoneSetFloor: floor point (0, 1e+30, 0) is beyond 1e+06 m
// expect: [DEBUG] taken true true true true
// expect: [DEBUG] every pose finite true far box at rest true dropped box landed true car on its wheels true ragdoll moved true
// expect: [server] stopping after 200 frames
// Numbers outside what the physics' float arithmetic holds are refused with one line naming the
// script call and the value; the world keeps stepping, and values at the bounds are taken.
const v = _vuvozi;
v.createEngine();
v.createScene();
v.openScene(0);

const keep = globalThis.keepAlive = [];  // entity handles free their entities when collected
const entity = (x, y, z, parent) => {
  const e = v.createEntity();
  keep.push(e);
  if (parent) v.setParent(e.id, parent, false);
  v.setPosition(e.id, x, y, z);
  return e.id;
};
v.physicsCreateBox(entity(0, -1, 0), 1000, 1, 1000, 0, 0);
const far = entity(900, 0.5, 0), dropped = entity(2, 3, 0);
v.physicsCreateBox(far, 0.5, 0.5, 0.5, 2, 0);
v.physicsCreateBox(dropped, 0.5, 0.5, 0.5, 2, 0);
const resting = v.physicsCreateBox(entity(0, 0.5, 0), 0.5, 0.5, 0.5, 2, 0);

function car(edit) {
  const h = new Array(34).fill(0);
  h[0] = 15; h[1] = 1200; h[32] = 4;
  for (let i = 0; i < 4; i++) h.push(i % 2 ? 0.8 : -0.8, -0.1, i < 2 ? -1.4 : 1.4, 0.35, 0.2, 0, 1, i >> 1, 0.3, 1.5, 0.5, 1, 1, 0, 0);
  const b = new Float32Array(h);
  edit(b);
  return b;
}
function ragdoll(radius, length, mass) {
  const b = new Float32Array([3, 1, 12, 0.6, 0.05, 0.05, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                              -1, radius, length, mass, 30, 10, 0, 0, 0, 0, 0, 0]);
  return v.ragdollCreate(ragdollRoot, new Uint32Array([ragdollJoint, 0]), b);
}
function bones(mass, accel, stiffness = 0.1) {
  const b = new Float32Array(28 + 7 * 2);
  b.set([1, 2, 7, 1, 0, 0, accel, 0, 0, 60, 1, 0, 0, 0, 0, 0, 0, 0, 0.5, 4, 0, 0, 0, 0, 0, 1, 0, 0]);
  for (let i = 0; i < 2; i++) b.set([0.02, stiffness, 0.1, 9.8, 0, mass, 0], 28 + 7 * i);
  return v.dynamicBoneCreate(chain[0], new Uint32Array(chain), b);
}
const ragdollRoot = entity(-5, 0, 0), ragdollJoint = entity(0, 2, 0, ragdollRoot);
const anchor = entity(-10, 3, 0), chain = [entity(0, 0, 0, anchor)];
chain.push(entity(0, -0.3, 0, chain[0]));
const chassis = v.physicsBuildBox(0.9, 0.3, 2.2);

let frames = 0, vehicle = 0, doll = 0;
const p = new Float32Array(3), m = new Float32Array(16), state = new Float32Array(11);
v.setLateUpdate(() => {
  ++frames;
  if (frames === 10) {
    const refused = [
      v.physicsCreateBody(entity(-3, 2, 0), v.physicsBuildSphere(0.5), 2, 1e-40, false, false),
      v.physicsBuildSphere(1e-20),
      v.physicsBuildCapsule(0.5, 1e-20),
      v.physicsCreateSphere(entity(-3, 2, 3), 1e-18, 2, 0),
    ];
    v.physicsConfigure(0, -1e7, 0, 0);
    for (const f of [NaN, -1, Infinity]) v.physicsSetFriction(resting, f);
    refused.push(v.vehicleCreate(entity(20, 1, 0), chassis, car((b) => { b[1] = 1e-45; })),
                 v.vehicleCreate(entity(20, 1, 5), chassis, car((b) => { b[13] = 3.4e38; })),
                 v.vehicleCreate(entity(20, 1, 10), chassis, car((b) => { b[3] = 1e6; })),
                 v.vehicleCreate(entity(20, 1, 15), chassis, car((b) => { b[34 + 3] = 1e-30; })));
    vehicle = v.vehicleCreate(entity(20, 1, 20), chassis, car(() => {}));
    v.vehicleSetTuning(vehicle, car((b) => { b[13] = 3.4e38; }));
    refused.push(ragdoll(0.1, 0.5, 1e-40), ragdoll(3.4e38, 0.5, 5), ragdoll(0.1, 1e30, 5));
    doll = ragdoll(0.1, 0.5, 5);
    refused.push(v.ragdollActivate(doll, 1e8, 0, 0));
    refused.push(bones(1e-45, 0), bones(1, 3.4e38), bones(1, 0, -1e30));
    console.log('refused', ...refused, 'friction', v.physicsGetFriction(resting).toFixed(1));
    // At the bounds: taken.
    const hair = bones(1e-6, 1e4);
    v.dynamicBoneSetFloor(hair, 1, 0, 1e30, 0, 0, 1, 0);
    console.log('taken', v.ragdollActivate(doll, -1e6, 0, 0),
                v.physicsCreateBody(entity(-3, 2, 6), v.physicsBuildSphere(0.001), 2, 1e-6, false, false) !== 0,
                hair !== 0,
                v.vehicleCreate(entity(40, 1, 0), chassis, car((b) => { b[3] = 100; b[13] = b[14] = 10; })) !== 0);
  }
  if (frames === 200) {
    let finite = true;
    for (const e of keep) {
      v.getWorldMatrix(e.id, m);
      finite = finite && [...m].every(Number.isFinite);
    }
    v.getWorldPosition(far, p);
    const farAtRest = Math.hypot(p[0] - 900, p[1] - 0.5, p[2]) < 0.01;
    v.getWorldPosition(dropped, p);
    const landed = Math.abs(p[1] - 0.5) < 0.01;
    v.vehicleGetState(vehicle, state);
    v.getWorldPosition(ragdollJoint, p);
    console.log('every pose finite', finite, 'far box at rest', farAtRest, 'dropped box landed', landed,
                'car on its wheels', state[2] === 4, 'ragdoll moved', p[0] < -100);
  }
});
