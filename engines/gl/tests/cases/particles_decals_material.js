// as: app
// args: {app}
// env: VUVOZI_MAX_FRAMES=30
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] material true
// expect: [DEBUG] hasMesh false
// expect: [DEBUG] decal slots 0 1 0 count 2
// expect: [DEBUG] hasMesh true
// expect: [DEBUG] after 20 frames count 1
// expect: [DEBUG] noise ids 1 2 sample 0.031180
// reject: does not exist
// sdk: 2.0
// Particle systems and decal sets on a live material instance of the runtime's built-in
// materials, stepped by the real frame loop.
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.addEntityToScene(scene, cam.id);
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);
const mat = v.builtinMaterial('background');
console.log('material', mat !== null);

const p = v.createEntity().id;
v.addEntityToScene(scene, p);
v.createParticleSystem(p, mat.id, 50);
v.setParticleSystemConfig(p, new Float32Array([15, 1, 1, 3, 1, 0]));  // quads, one stream; rate 1
console.log('hasMesh', v.hasMesh(p));
v.spawnParticles(p, 5);

const d = v.createEntity().id;
v.addEntityToScene(scene, d);
v.createDecalSet(d, mat.id, 2);
const rec = new Float32Array(27);
rec[0] = rec[4] = rec[8] = 1;
const s0 = v.addDecal(d, rec), s1 = v.addDecal(d, rec);
rec[20] = 0.1;  // lives 0.1 s of scaled time
const s2 = v.addDecal(d, rec);
console.log('decal slots', s0, s1, s2, 'count', v.decalCount(d));

const a = v.createNoise(), b = v.createNoise();
let frame = 0;
setLoop(function () {
  frame += 1;
  if (frame === 2) console.log('hasMesh', v.hasMesh(p));
  if (frame === 22) {
    console.log('after 20 frames count', v.decalCount(d));
    console.log('noise ids', a, b, 'sample', v.getNoise2D(a, 1, 2).toFixed(6));
  }
});
