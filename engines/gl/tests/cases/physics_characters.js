// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=240
// env: VUVOZI_WINDOW_SIZE=800x600
// sdk: 2.0
// expect: [DEBUG] ceiling false smaller true moved true
// expect: [DEBUG] walker speed 3.0 ground 0
// expect: [DEBUG] low step climbed true high step blocks true
// expect: [DEBUG] falling 3 landed 0
// expect: [DEBUG] jumped 3 landed again 0
// expect: [ERROR] [physics] characterCreate: entity 0
// expect: [DEBUG] unknown 3 0 0 0
// expect: [DEBUG] contact events true, with a character 0
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);

const keep = globalThis.keepAlive = [cam];  // entity handles free their entities when collected
function box(x, y, z, hx, hy, hz) {
  const e = v.createEntity();
  keep.push(e);
  v.setPosition(e.id, x, y, z);
  v.physicsCreateBox(e.id, hx, hy, hz, 0, 0);
}
box(0, -1, 0, 40, 1, 40);          // ground, top at 0
box(6, 0.15, 0, 2, 0.15, 1);       // 0.3 m step ahead of the first walker
box(6, 0.3, 5, 2, 0.3, 1);         // 0.6 m step ahead of the second
box(-10, 2.5, 0, 2, 0.1, 2);       // a ceiling at 2.4 over the third

const capsule = v.physicsBuildCapsule(0.5, 0.3);
v.physicsSetShapeOrigin(capsule, 0, 0.8, 0);
function walker(x, y, z) {
  const e = v.createEntity();
  v.setPosition(e.id, x, y, z);
  keep.push(e);
  return { e, id: v.characterCreate(e.id, capsule, 45) };
}
const low = walker(0, 0.02, 0), high = walker(0, 0.02, 5), roof = walker(-10, 0.02, 0), air = walker(10, 3, 10);

// A shape into the ceiling is refused; a smaller one is taken and moves the entity at once.
const tall = v.physicsBuildCapsule(1.5, 0.3);
const small = v.physicsBuildSphere(0.3);
const p = new Float32Array(3);
v.getWorldPosition(roof.e.id, p);
const before = p[1];
const refused = v.characterSetShape(roof.id, tall);
const taken = v.characterSetShape(roof.id, small);
v.getWorldPosition(roof.e.id, p);
console.log('ceiling', refused, 'smaller', taken, 'moved', p[1] > before + 0.2);

// Characters are no bodies: a crate falling on the ground is reported, the walkers never are.
const crate = v.createEntity();
keep.push(crate);
v.setPosition(crate.id, 20, 1, 20);
v.physicsCreateBox(crate.id, 0.5, 0.5, 0.5, 2, 1);
const walkers = [low, high, roof, air].map((w) => w.e.id);
let contacts = 0, characterContacts = 0;
v.setOnPhysicsEvent((a, b) => {
  contacts++;
  if (walkers.includes(a) || walkers.includes(b)) characterContacts++;
});

let frames = 0, falling = -1, jumped = -1;
const vel = new Float32Array(3);
v.setLateUpdate(() => {
  frames++;
  if (frames < 100) { v.characterMove(low.id, 3, 0); v.characterMove(high.id, 3, 0); }
  if (frames === 5) falling = v.characterGetGroundState(air.id);
  if (frames === 30) {
    v.characterGetVelocity(low.id, vel);
    console.log('walker speed', vel[0].toFixed(1), 'ground', v.characterGetGroundState(low.id));
  }
  if (frames === 120) {
    v.getWorldPosition(low.e.id, p);
    const lowUp = p[0] > 4.5 && Math.abs(p[1] - 0.3) < 0.05;
    v.getWorldPosition(high.e.id, p);
    console.log('low step climbed', lowUp, 'high step blocks', p[0] < 4 && p[1] < 0.05);
    console.log('falling', falling, 'landed', v.characterGetGroundState(air.id));
    v.characterSetVerticalVelocity(air.id, 5);
  }
  if (frames === 122) jumped = v.characterGetGroundState(air.id);
  if (frames === 220) {
    console.log('jumped', jumped, 'landed again', v.characterGetGroundState(air.id));
    v.characterMove(9999, 1, 1);
    vel[0] = 7;
    v.characterGetVelocity(9999, vel);
    v.characterGetVelocity(air.id, [1, 2, 3]);
    console.log('unknown', v.characterGetGroundState(9999), v.characterCreate(0, capsule, 45), vel[0], v.characterSetShape(9999, small) ? 1 : 0);
    console.log('contact events ' + (contacts > 0) + ', with a character', characterContacts);
  }
});
