// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=120
// expect: [ERROR] [physics] physicsSetBodyRotation: rotation (1e+30, 0, 0, 1) is too large to normalise
// expect: [ERROR] [physics] physicsSetLinearVelocity: velocity (1e+30, 0, 0) is above 1e+06
// expect: [ERROR] [physics] physicsSetAngularVelocity: velocity (0, 3.4e+38, 0) is above 1e+06
// expect-re: ^\[ERROR\] \[physics\] physicsApplyImpulse: impulse \(0, 1e\+30, 0\) would change body \d+'s speed by more than 1e\+06 m/s$
// expect: [ERROR] [physics] physicsApplyImpulseAt: point (1e+30, 0, 0) is farther than 1e+06 m out
// expect: [ERROR] [physics] physicsSetBodyPosition: position (0, 1e+30, 0) is farther than 1e+06 m out
// expect: [ERROR] [physics] physicsBuildSphere: radius 2e+06 is outside 0.001 to 1e+06 m
// expect-re: ^\[ERROR\] \[physics\] physicsCreateBody: a dynamic body of 4\.18\d*e\+21 kg \(entity \d+\) is above 1e\+07 kg; give a smaller mass$
// expect: [ERROR] [physics] physicsBuildHeightField: height 5 (3e+38) is beyond 1e+06 m
// expect: [ERROR] [physics] physicsUpdateHeightField: height 5 (3e+38) is beyond 1e+06 m
// expect: [ERROR] [physics] physicsUpdateHeightField: region from (4294967280, 0), 4294967295 x 16 samples, leaves the field's 16 x 16
// expect: [ERROR] [physics] physicsUpdateHeightField: region from (0, 0), 16 x 16 samples, leaves the given grid of 2 x 2
// expect: [DEBUG] the box rests where it was true every pose finite true
// expect: [server] stopping after 120 frames
// Finite but huge numbers handed to the physics calls are refused with one line each and change
// nothing: the box keeps resting on the height field, and no pose turns to NaN.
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
const flat = new Float32Array(256);
const field = v.physicsBuildHeightField(flat, 16, 16, 1, new Uint8Array(0), 1, 1, 1);
v.physicsCreateBody(entity(-8, 0, -8).id, field, 0, 0, false, false);
const other = entity(3, 0.25, 0);
v.physicsCreateBody(other.id, v.physicsBuildBox(0.25, 0.25, 0.25), 2, 0, false, false);
const boxEntity = entity(0, 0.25, 0);
const box = v.physicsCreateBody(boxEntity.id, v.physicsBuildBox(0.25, 0.25, 0.25), 2, 0, false, false);

const p = new Float32Array(3), m = new Float32Array(16);
let frames = 0;
v.setLateUpdate(() => {
  ++frames;
  if (frames === 60) {
    v.physicsSetBodyRotation(box, 1e30, 0, 0, 1);
    v.physicsSetLinearVelocity(box, 1e30, 0, 0);
    v.physicsSetAngularVelocity(box, 0, 3.4e38, 0);
    v.physicsApplyImpulse(box, 0, 1e30, 0);
    v.physicsApplyImpulseAt(box, 0, 1, 0, 1e30, 0, 0);
    v.physicsSetBodyPosition(box, 0, 1e30, 0);
    v.physicsBuildSphere(2e6);
    v.physicsCreateBody(entity(0, 0, 50).id, v.physicsBuildSphere(1e6), 2, 0, false, false);
    const huge = new Float32Array(256);
    huge[5] = 3e38;
    v.physicsBuildHeightField(huge, 16, 16, 1, new Uint8Array(0), 1, 1, 1);
    v.physicsUpdateHeightField(field, huge, 16, 16, 0, 0, 16, 16, new Uint8Array(0));
    v.physicsUpdateHeightField(field, flat, 16, 16, 0xFFFFFFF0, 0, 0xFFFFFFFF, 16, new Uint8Array(0));
    v.physicsUpdateHeightField(field, new Float32Array(4), 2, 2, 0, 0, 16, 16, new Uint8Array(0));
  }
  if (frames === 120) {
    v.getWorldMatrix(boxEntity.id, m);
    const finite = [...m].every(Number.isFinite);
    v.getWorldPosition(boxEntity.id, p);
    const resting = Math.hypot(p[0], p[1] - 0.25, p[2]) < 0.01 && Math.abs(m[5] - 1) < 1e-4;
    v.getWorldMatrix(other.id, m);
    console.log('the box rests where it was', resting, 'every pose finite', finite && [...m].every(Number.isFinite));
  }
});
