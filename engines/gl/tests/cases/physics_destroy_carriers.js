// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=40
// sdk: 2.0
// expect: [DEBUG] plain entity destroyed
// expect-once: [WARN] [vehicle] destroyEntity(1048581): vehicle 1 on entity 1048582 stays in the world, its chassis body still colliding and driving, until vehicleDestroy(1)
// expect: [DEBUG] after destroyEntity: chassis body kept true a ray still hits the destroyed entity true
// expect: [DEBUG] after vehicleDestroy: chassis body 0 ray hit 0
// expect-once: [WARN] [ragdoll] destroyEntity(1048583): ragdoll 1 (model root 1048583) stays in the world, its parts still colliding, until ragdollDestroy(1)
// expect: [DEBUG] after destroyEntity: part body kept true
// expect: [DEBUG] after ragdollDestroy: part body 0
// reject: [ERROR]
// reject: destroyEntity(1048579)
// reject: destroyEntity(1048580)
// A car's chassis entity (1048582, under a parent 1048581 destroyed with it) and a ragdoll's model
// root (1048583) are destroyed: both stay in the world until their own destroy call, and each
// destroyEntity says so once, naming that call. Entities that carry neither, or no longer, are
// destroyed without a word.
const v = _vuvozi;
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
const keep = globalThis.keepAlive = [cam];
const ground = v.createEntity();
keep.push(ground);
v.setPosition(ground.id, 0, -1, 0);
v.physicsCreateBox(ground.id, 50, 1, 50, 0, 0);

const plain = v.createEntity();
const spare = v.createEntity();
keep.push(plain, spare);

const carParent = v.createEntity();
const chassis = v.createEntity();
keep.push(carParent, chassis);
v.setParent(chassis.id, carParent.id, false);
v.setPosition(carParent.id, 10, 0.6, 0);
const settings = new Float32Array(34 + 4 * 15);
settings.set([15, 1200, 0, -0.3, 500, 6000, 1000]);
settings[32] = 4;
[[-0.8, -1.4], [0.8, -1.4], [-0.8, 1.4], [0.8, 1.4]].forEach(([x, z], i) => {
  settings.set([x, -0.1, z, 0.35, 0.22, 0, 1, i < 2 ? 0 : 1, 0.3, 1.5, 0.5, 1, 0.5, 0, 0], 34 + 15 * i);
});
const car = v.vehicleCreate(chassis.id, v.physicsBuildBox(0.9, 0.3, 2.2), settings);

const model = v.createEntity();
keep.push(model);
v.setPosition(model.id, -10, 0, 0);
const hips = v.createEntity(), head = v.createEntity();
keep.push(hips, head);
v.setParent(hips.id, model.id, false);
v.setParent(head.id, hips.id, false);
v.setPosition(hips.id, 0, 1, 0);
v.setPosition(head.id, 0, 0.6, 0);
const blob = new Float32Array(16 + 12);
blob.set([3, 1, 12, 0.8, 0.1, 0.3, 0, 1, 2, 0, 1, 0, 0]);
blob.set([-1, 0.1], 16);
const ragdoll = v.ragdollCreate(model.id, new Uint32Array([hips.id, head.id]), blob);

const hit = new Float32Array(7);
let frame = 0;
v.setLateUpdate(() => {
  frame++;
  if (frame === 2) {
    v.destroyEntity(plain.id);
    console.log('plain entity destroyed');
    v.destroyEntity(carParent.id);
    const body = v.vehicleBodyId(car);
    const entity = v.physicsRaycast(10, 5, 0, 0, -1, 0, 4.5, hit);
    console.log('after destroyEntity: chassis body kept', body !== 0, 'a ray still hits the destroyed entity',
                entity === chassis.id);
  } else if (frame === 4) {
    v.vehicleDestroy(car);
    console.log('after vehicleDestroy: chassis body', v.vehicleBodyId(car), 'ray hit',
                v.physicsRaycast(10, 5, 0, 0, -1, 0, 4.5, hit));
    v.destroyEntity(model.id);
    console.log('after destroyEntity: part body kept', v.ragdollBodyId(ragdoll, 0) !== 0);
    v.destroyEntity(spare.id);
  } else if (frame === 6) {
    v.ragdollDestroy(ragdoll);
    console.log('after ragdollDestroy: part body', v.ragdollBodyId(ragdoll, 0));
  }
});
