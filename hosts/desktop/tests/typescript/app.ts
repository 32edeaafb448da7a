// sdk: 2.0
// A TypeScript app checked against vuvozi.d.ts: a body falls on a ground box, a character walks,
// a ray finds the ground, and the records it reads are typed.
const v = _vuvozi;
v.createEngine();
const scene: number = v.createScene();
const camera: VzHandle = v.createEntity();
v.attachCameraToAR(scene, camera.id);
v.openScene(scene);

const ground = v.createEntity();
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBox(ground.id, 20, 1, 20, 0, 0);
const crate = v.createEntity();
v.setPosition(crate.id, 3, 4, 0);
v.physicsCreateBox(crate.id, 0.5, 0.5, 0.5, 2, 10);
const walker = v.createEntity();
v.setPosition(walker.id, -3, 0.05, 0);
const capsule = v.physicsBuildCapsule(0.5, 0.3);
v.physicsSetShapeOrigin(capsule, 0, 0.8, 0);
const character = v.characterCreate(walker.id, capsule, 45);
const keep: VzHandle[] = [camera, ground, crate, walker];

let contacts = 0;
v.setOnPhysicsEvent((a: number, b: number, kind: number) => {
  if (kind === 0 && (a === crate.id || b === crate.id)) contacts++;
});

let frames = 0;
const hit = new Float32Array(7);
const position = new Float32Array(3);
v.setLateUpdate((dt: number) => {
  frames++;
  if (frames <= 60) v.characterMove(character, 2, 0);
  if (frames !== 90) return;
  const who = v.physicsRaycast(0, 10, 0, 0, -1, 0, 20, hit);
  v.getWorldPosition(walker.id, position);
  console.info('ts: ray ' + (who === ground.id ? 'ground' : who) + ' at y ' + hit[1].toFixed(2) +
               ', fraction ' + hit[6].toFixed(2));
  console.info('ts: walker moved ' + (position[0] > -2 ? 'forward' : 'not at all') + ', ground state ' +
               v.characterGetGroundState(character) + ', crate contacts ' + (contacts > 0));
  console.info('ts: kept ' + keep.length + ' handles, dt ' + (dt > 0));
});
