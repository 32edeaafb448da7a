// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] before engine 0 4294967295
// expect: [ERROR] createOverlayScene: scene 5 does not exist
// expect: [DEBUG] overlay of a missing scene 4294967295
// expect: [ERROR] addEntityToScene: scene 9 does not exist
// expect: [ERROR] sceneRenderableCount: scene 9 does not exist
// expect: [ERROR] openScene: scene 9 does not exist
// expect: [ERROR] attachCameraToScene: scene 9 does not exist
// expect: [ERROR] setTemporalAntiAliasing: scene 9 does not exist
// expect: [ERROR] setMultiSampleAntiAliasing: scene 9 does not exist
// expect: [ERROR] setSceneStencil: scene 9 does not exist
// expect: [ERROR] setSceneRenderOptions: scene 9 does not exist
// expect: [ERROR] setMaterialGlobalParameter: scene 9 does not exist
// expect: [ERROR] getCameraFov: scene 9 does not exist
// expect: [ERROR] setCameraMatrix: scene 9 does not exist
// expect: [ERROR] setCameraProjectionMatrix: scene 9 does not exist
// expect: [ERROR] clearCameraProjectionMatrix: scene 9 does not exist
// expect: [ERROR] setCameraProjection: scene 9 does not exist
// expect: [ERROR] getCameraViewDirection: scene 9 does not exist
// expect: [DEBUG] scene rows refused 15
// expect: [ERROR] setMatrix: argument 2 needs at least 16 values, got 3
// expect: [ERROR] getWorldDirection: axis 7 is none of 0..3
// expect: [ERROR] setEulerAngles: order 9 is none of 0..5
// expect-re: \[ERROR\] setParent: entity \d+ is \d+ or one of its descendants
// expect: [DEBUG] untouched 0 0 0 parent 0
// expect: [DEBUG] chain 100000 leaf y 99999 traversed 99999
// expect: [DEBUG] destroyed, freed ids 100000, leaf gone true
// expect: [DEBUG] still running
// expect: [server] stopping after 2 frames
const v = _vuvozi;
console.log('before engine', v.createEntity().id, v.createScene());
v.createEngine();
v.createScene();
console.log('overlay of a missing scene', v.createOverlayScene(5));

let refused = 0;
const e = v.createEntity().id;
const m16 = new Float32Array(16);
const rows = [
  () => v.addEntityToScene(9, e), () => v.sceneRenderableCount(9), () => v.openScene(9),
  () => v.attachCameraToAR(9, e), () => v.setTemporalAntiAliasing(9, true, 0.1, 0, 1, 0),
  () => v.setSceneMultiSampleAntiAliasing(9, true, 4), () => v.setSceneStencil(9, true),
  () => v.setSceneRenderOptions(9, 1, false, 0.5), () => v.setMaterialGlobalParameter(9, 0, 1, 1, 1, 1),
  () => v.getCameraFov(9, 1), () => v.setCameraMatrix(9, m16), () => v.setCameraProjectionMatrix(9, m16, 0.1, 10),
  () => v.clearCameraProjectionMatrix(9), () => v.setCameraProjection(9, 50, 0.1, 100),
  () => v.getCameraViewDirection(9, 1, 1, new Float32Array(3)),
];
for (const r of rows) { r(); refused++; }
console.log('scene rows refused', refused);

v.setMatrix(e, new Float32Array(3));
const out = new Float32Array(3);
v.getWorldDirection(e, 7, out);
v.setEulerAngles(e, 10, 20, 30, 9);
const child = v.createEntity().id;
v.setParent(child, e, false);
v.setParent(e, child, false);
v.getWorldPosition(e, out);
console.log('untouched', out.join(' '), 'parent', v.getParent(e));

const chain = [v.createEntity().id];
for (let i = 1; i < 100000; i++) {
  const id = v.createEntity().id;
  v.setPosition(id, 0, 1, 0);
  v.setParent(id, chain[chain.length - 1], false);
  chain.push(id);
}
v.getWorldPosition(chain[chain.length - 1], out);
let walked = 0;
v.traverse(chain[0], () => { walked++; });
console.log('chain', chain.length, 'leaf y', out[1], 'traversed', walked);
let freedCount = 0;
_vuvoziApp.setFreedEmitter((kind, ids) => { freedCount += ids.length; });
v.destroyEntity(chain[0]);
console.log('destroyed, freed ids', freedCount + ',', 'leaf gone', v.getParent(chain[5]) === 0);
v.traverse(e, 42);
console.log('still running');
