// env: VUVOZI_MAX_FRAMES=2
// expect: [DEBUG] instanced 130 chunks 3 hasMesh true true
// expect: [DEBUG] instanced bounds -1.000 -0.001 -1.000 1.000 0.001 1.000
// expect: [DEBUG] instanced after -0.001 -0.001 -1.000 11.000 0.001 1.000
// expect: [ERROR] createInstancedMesh: index 9 at 2 is past the 4 vertices
// expect: [ERROR] createInstancedMesh: normals hold 3 values, 12 needed
// expect: [DEBUG] instanced refused false false
// expect: [DEBUG] terrain refused 0 0 0 false
// expect: [server] stopping after 2 frames
// Instanced meshes, terrain, scatter and statics driven through the script rows.
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);
const f = (a) => Array.from(a, (x) => x.toFixed(3)).join(' ');

// Instanced meshes: a quad drawn 130 times, 64 per renderable.
const quad = {
  p: new Float32Array([-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1]),
  n: new Float32Array([0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0]),
  i: new Uint16Array([0, 1, 2, 0, 2, 3]),
  uv: new Float32Array([0, 0, 1, 0, 1, 1, 0, 1]),
};
const grass = v.createEntity();
v.addEntityToScene(scene, grass.id);
v.createInstancedMesh(grass.id, 0, quad.p, quad.n, quad.i, quad.uv, 130);
console.log('instanced', 130, 'chunks', 1 + v.getChildCount(grass.id), 'hasMesh', v.hasMesh(grass.id),
            v.hasMesh(v.getChild(grass.id, 0)));
// Instance 0 shown; the hidden chunks keep their 0.001 boxes at the entity's origin.
const at = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
v.setInstanceTransforms(grass.id, at, 0);
console.log('instanced bounds', f(v.computeBoundingBox(grass.id)));
at[12] = 10;
v.setInstanceTransforms(grass.id, at, 0);
console.log('instanced after', f(v.computeBoundingBox(grass.id)));
// An index past the vertices and short normals refuse the mesh (the old one goes).
const bad = v.createEntity();
v.createInstancedMesh(bad.id, 0, quad.p, quad.n, new Uint16Array([0, 1, 9]), quad.uv, 4);
const bad2 = v.createEntity();
v.createInstancedMesh(bad2.id, 0, quad.p, new Float32Array(3), quad.i, quad.uv, 4);
console.log('instanced refused', v.hasMesh(bad.id), v.hasMesh(bad2.id));

// Terrain refusals (the end-to-end run builds one with a real material): no material instance,
// a height array shorter than nx x nz, an nx x nz past 32 bits.
const ground = v.createEntity();
console.log('terrain refused', v.terrainCreate(ground.id, 7, new Float32Array(81), 9, 9, 1, 4, null),
            v.terrainCreate(ground.id, 7, new Float32Array(80), 9, 9, 1, 4, null),
            v.terrainCreate(ground.id, 7, new Float32Array(4), 65536, 65536, 1, 4, null), v.hasMesh(ground.id));
