// env: VUVOZI_MAX_FRAMES=5
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] mesh true bounds -1 -2 -3 1 2 3
// expect: [DEBUG] subtree bounds -1 -2 -3 11 2 3
// expect: [DEBUG] view hits box sphere overlay
// expect: [DEBUG] hidden 0 destroyed 0
// expect: [DEBUG] pick null
// expect: [DEBUG] EARLY 0
// expect: [DEBUG] LATE 0
// expect: [DEBUG] EARLY 0.016
// expect: [DEBUG] LATE 0.016
// expect: [ERROR] earlyUpdate TypeError: not a function
// expect: [DEBUG] LATE 0.016
// expect: [ERROR] earlyUpdate TypeError: not a function
// reject: [ERROR] setMesh
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const overlay = v.createOverlayScene(scene);
const cam = v.createEntity();
v.addEntityToScene(scene, cam.id);
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);

const root = v.createEntity(), part = v.createEntity(), other = v.createEntity();
v.setParent(part.id, root.id, false);
v.setPosition(other.id, 10, 0, 0);
v.setParent(other.id, root.id, false);
const box = (sx, sy, sz) => new Float32Array([-sx, -sy, -sz, sx, sy, sz, sx, -sy, sz]);
const normals = new Float32Array(9).fill(1);
const uv = new Float32Array(6);
v.setMesh(part.id, 0, box(1, 2, 3), normals, new Uint16Array([0, 1, 2]), uv, 0);
v.setMesh(other.id, 0, box(1, 2, 3), normals, new Uint16Array([0, 1, 2]), uv, 0);
console.log('mesh', v.hasMesh(part.id), 'bounds', Array.from(v.computeBoundingBox(part.id)).join(' '));
console.log('subtree bounds', Array.from(v.computeBoundingBox(root.id)).join(' '));

const names = {};
function target(x, y, z, into, name) {
  const e = v.createEntity();
  v.setPosition(e.id, x, y, z);
  v.addEntityToScene(into, e.id);
  names[e.id] = name;
  return e;
}
const b = target(0, 0, -5, scene, 'box');
v.setColliderBox(b.id, 0, 0, 0, 1, 1, 1);
const s = target(2, 0, -5, scene, 'sphere');
v.setColliderSphere(s.id, 0, 0, 0, 0.5);
const o = target(-2, 0, -5, overlay, 'overlay');
v.setColliderBox(o.id, 0, 0, 0, 1, 1, 1);
const dir = new Float32Array(3);
function at(x) {  // the view point whose ray passes through (x, 0, -5)
  const t = Math.tan(Math.PI / 6), aspect = 800 / 600;
  return 400 + (x / 5) / (t * aspect) * 400;
}
console.log('view hits', names[v.raycastView(at(0), 300)], names[v.raycastView(at(2), 300)], names[v.raycastView(at(-2), 300)]);
v.setVisible(b.id, false);
const hidden = v.raycastView(at(0), 300);
v.destroyEntity(s.id);
console.log('hidden', hidden, 'destroyed', v.raycastView(at(2), 300));
console.log('pick', v.pickTriangle(0, 400, 300));

let frames = 0;
v.setEarlyUpdate((dt) => console.log('EARLY', dt.toFixed(3).replace(/\.?0+$/, '')));
v.setLateUpdate((dt) => {
  console.log('LATE', dt.toFixed(3).replace(/\.?0+$/, ''));
  if (++frames === 2) v.setEarlyUpdate(null);
});
