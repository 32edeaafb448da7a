// env: VUVOZI_MAX_FRAMES=2
// expect: [DEBUG] not a terrain
// expect: [foliage] ground tint: entity 1048578 is no terrain
// expect: [ERROR] foliageSetGroundTint: 12 colour floats needed, 6 given
// expect: [DEBUG] foliage rows done
// expect: [server] stopping after 2 frames
// Foliage settings driven through the script rows.
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);

v.foliageSetWind(0, 0, 10, 0, 2, 1);
v.foliageSetOptions(0.6, 0.35, 0.5);
v.foliageSetLeaf(-1, 2, 0.5, 0.25);
v.foliageSetLook(0.3, 0.25);
const walker = v.createEntity();
v.foliageSetBender(walker.id, 1.5);
v.foliageSetBender(walker.id, 0);
v.foliageSetFade(walker.id, 10, 50);
v.foliageSetCast(30);
const colours = new Float32Array(12);
console.log('not a terrain');
v.foliageSetGroundTint(walker.id, 0, colours);
v.foliageSetGroundTint(walker.id, 0, new Float32Array(6));
console.log('foliage rows done');
