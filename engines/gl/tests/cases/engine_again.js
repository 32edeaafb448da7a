// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] rows 9-12 createEngine attachCameraToAR setDefaultIbl setCastShadowsGlobal
// expect: [DEBUG] new id false old entity moves nothing 0 0 0, new entity moves 4 5 6
// expect: [DEBUG] createMaterial Error createMaterial: no .filamat bytes behind this fetch id
// expect: [DEBUG] getMaterial of nothing 4294967295
// reject: re-issued
// A second createEngine() starts a new world of entities whose ids were never handed out before,
// so a script still holding an old id cannot reach a new entity through it (the old ids are
// refused with an error line each).
const v = _vuvozi;
console.log('rows 9-12', Object.getOwnPropertyNames(v).slice(9, 13).join(' '));
v.createEngine();
const olds = [v.createEntity(), v.createEntity(), v.createEntity()];
v.createEngine();
const fresh = [v.createEntity(), v.createEntity(), v.createEntity()];
const reused = fresh.some((e) => olds.some((o) => o.id === e.id));
const out = new Float32Array(3);
for (const o of olds) v.setPosition(o.id, 1, 2, 3);
v.getWorldPosition(fresh[0].id, out);
const before = Array.from(out).join(' ');
v.setPosition(fresh[0].id, 4, 5, 6);
v.getWorldPosition(fresh[0].id, out);
console.log('new id', reused, 'old entity moves nothing', before + ', new entity moves', Array.from(out).join(' '));

try {
  v.createMaterial(123456);
  console.log('createMaterial returned');
} catch (e) {
  console.log('createMaterial', e.name, e.message);
}
console.log('getMaterial of nothing', v.getMaterial(fresh[1].id, 0));
