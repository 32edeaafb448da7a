// env: VUVOZI_MAX_FRAMES=20
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] noise ids 1 2
// expect: [DEBUG] noise 2D 0.031180 3D -0.009582
// expect: [DEBUG] octaves 1e9 and 2.7 sample 0.031180 finite true
// expect: [DEBUG] unknown noise 0 0
// expect: [ERROR] createParticleSystem: material instance 5 does not exist
// expect: [DEBUG] no decal set 4294967295 4294967295 4294967295 count 0
// expect: [DEBUG] hostile particle rows done
// expect: [server] stopping after 20 frames
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const e = v.createEntity().id;
v.addEntityToScene(scene, e);

const a = v.createNoise(), b = v.createNoise();
console.log('noise ids', a, b);
console.log('noise 2D', v.getNoise2D(a, 1, 2).toFixed(6), '3D', v.getNoise3D(a, 1, 2, 3).toFixed(6));
v.setNoiseOctaves(b, 1e9);
v.setNoiseFractalGain(b, 0.5);
const many = v.getNoise2D(b, 1, 2);
v.setNoiseOctaves(b, 2.7);
v.setNoiseOctaves(b, 1);
console.log('octaves 1e9 and 2.7 sample', v.getNoise2D(b, 1, 2).toFixed(6), 'finite', Number.isFinite(many));
console.log('unknown noise', v.getNoise2D(99, 0, 0), v.getNoise3D(99, 0, 0, 0));

v.createParticleSystem(e, 5, 100);
v.createDecalSet(e, 5, 4);
const rec = new Float32Array(27);
console.log('no decal set', v.addDecal(e, rec), v.addDecal(e, Array.from(rec)), v.addDecal(e, new Float32Array(10)),
            'count', v.decalCount(e));

for (const count of [NaN, 1e30, -5]) {
  v.spawnParticles(e, count);
  v.setParticleSystemConfig(e, new Float32Array([3, count, 1, 2, count, 4]));
}
v.updateDecal(e, 0, rec);
v.removeDecal(e, 7);
v.clearDecals(e);
v.setDepthEffects(false);
v.setDepthEffects(true);
console.log('hostile particle rows done');
