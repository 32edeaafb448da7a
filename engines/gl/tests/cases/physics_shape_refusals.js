// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=90
// expect: [ERROR] [physics] physicsSetShapeOrigin: offset (0, 3.4e+38, 0) puts the shape 3.4e+38 m from its origin, beyond 1e+06 m
// expect: [ERROR] [physics] physicsSetShapeOrigin: offset (1e+30, 0, 0) puts the shape 1e+30 m from its origin, beyond 1e+06 m
// expect: [ERROR] [physics] physicsSetShapeOrigin: offset (0, 0, 2e+06) puts the shape 2e+06 m from its origin, beyond 1e+06 m
// expect: [ERROR] [physics] physicsBuildMesh: index 5 is 99, past the 4 vertices given
// expect: [ERROR] [physics] physicsBuildMesh: index 0 is 100000, past the 4 vertices given
// expect: [ERROR] [physics] physicsBuildMesh: index 4 is 4294967295, past the 4 vertices given
// expect: [ERROR] [physics] physicsBuildMesh: 5 indices are no whole number of triangles (3 a triangle)
// expect: [DEBUG] refused meshes 0 0 0 0 floor true
// expect: [DEBUG] the turned box rests on the floor true every pose finite true
// expect: [server] stopping after 90 frames
// A shape origin that puts the shape past the world's bounds, and a mesh whose indices name no
// vertex or make no whole triangle, are refused with one line each; the shape keeps its origin,
// so a turned box made of it lands on the floor beneath it.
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
const quad = new Float32Array([-5, 0, -5, 5, 0, -5, 5, 0, 5, -5, 0, 5]);
const mesh = (indices) => v.physicsBuildMesh(quad, new Uint32Array(indices), false, 1, 1, 1);

const box = v.physicsBuildBox(0.25, 0.25, 0.25);
v.physicsSetShapeOrigin(box, 0, 3.4e38, 0);
v.physicsSetShapeOrigin(box, 1e30, 0, 0);
v.physicsSetShapeOrigin(box, 0, 0, 2e6);
const refused = [mesh([0, 2, 1, 0, 3, 99]), mesh([100000, 2, 1, 0, 3, 2]), mesh([0, 2, 1, 0, 0xFFFFFFFF, 2]), mesh([0, 2, 1, 0, 3])];
const floor = mesh([0, 2, 1, 0, 3, 2]);
console.log('refused meshes', ...refused, 'floor', floor !== 0);
v.physicsCreateBody(entity(0, 0, 0).id, floor, 0, 0, false, false);
const turned = entity(1, 1, 1);
v.setQuaternion(turned.id, 0, 0, 0.7071068, 0.7071068);
v.physicsCreateBody(turned.id, box, 2, 0, false, false);

const p = new Float32Array(3), m = new Float32Array(16);
let frames = 0;
v.setLateUpdate(() => {
  if (++frames !== 90) return;
  v.getWorldMatrix(turned.id, m);
  v.getWorldPosition(turned.id, p);
  const resting = Math.hypot(p[0] - 1, p[1] - 0.25, p[2] - 1) < 0.01;
  console.log('the turned box rests on the floor', resting, 'every pose finite', [...m].every(Number.isFinite));
});
