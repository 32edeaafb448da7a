// runtime: shipped
// env: VUVOZI_MAX_FRAMES=120
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_GLB_LOADS=0
// file: bin/runtime/skin.gltf={"scenes":[{"nodes":[0]}],"nodes":[{"skin":0,"mesh":0,"children":[1],"name":"Skinned"},{"children":[2],"translation":[0.0,1.0,0.0],"name":"Root"},{"rotation":[0.0,0.0,0.0,1.0],"name":"Tip"}],"meshes":[{"primitives":[{"attributes":{"POSITION":1,"JOINTS_0":2,"WEIGHTS_0":3},"indices":0}]}],"skins":[{"inverseBindMatrices":4,"joints":[1,2]}],"animations":[{"channels":[{"sampler":0,"target":{"node":2,"path":"rotation"}}],"samplers":[{"input":5,"interpolation":"LINEAR","output":6}]}],"buffers":[{"uri":"data:application/gltf-buffer;base64,AAABAAMAAAADAAIAAgADAAUAAgAFAAQABAAFAAcABAAHAAYABgAHAAkABgAJAAgAAAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAAD8AAAAAAACAPwAAAD8AAAAAAAAAAAAAgD8AAAAAAACAPwAAgD8AAAAAAAAAAAAAwD8AAAAAAACAPwAAwD8AAAAAAAAAAAAAAEAAAAAAAACAPwAAAEAAAAAA","byteLength":168},{"uri":"data:application/gltf-buffer;base64,AAABAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAAAAAABAPwAAgD4AAAAAAAAAAAAAQD8AAIA+AAAAAAAAAAAAAAA/AAAAPwAAAAAAAAAAAAAAPwAAAD8AAAAAAAAAAAAAgD4AAEA/AAAAAAAAAAAAAIA+AABAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAA=","byteLength":320},{"uri":"data:application/gltf-buffer;base64,AACAPwAAAAAAAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAvwAAgL8AAAAAAACAPwAAgD8AAAAAAAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAAAAAAIA/AAAAAAAAAL8AAIC/AAAAAAAAgD8=","byteLength":128},{"uri":"data:application/gltf-buffer;base64,AAAAAAAAAD8AAIA/AADAPwAAAEAAACBAAABAQAAAYEAAAIBAAACQQAAAoEAAALBAAAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAkxjEPkSLbD8AAAAAAAAAAPT9ND/0/TQ/AAAAAAAAAAD0/TQ/9P00PwAAAAAAAAAAkxjEPkSLbD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAkxjEvkSLbD8AAAAAAAAAAPT9NL/0/TQ/AAAAAAAAAAD0/TS/9P00PwAAAAAAAAAAkxjEvkSLbD8AAAAAAAAAAAAAAAAAAIA/","byteLength":240}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48,"target":34963},{"buffer":0,"byteOffset":48,"byteLength":120,"target":34962},{"buffer":1,"byteOffset":0,"byteLength":320,"byteStride":16},{"buffer":2,"byteOffset":0,"byteLength":128},{"buffer":3,"byteOffset":0,"byteLength":240}],"accessors":[{"bufferView":0,"byteOffset":0,"componentType":5123,"count":24,"type":"SCALAR","max":[9],"min":[0]},{"bufferView":1,"byteOffset":0,"componentType":5126,"count":10,"type":"VEC3","max":[1.0,2.0,0.0],"min":[0.0,0.0,0.0]},{"bufferView":2,"byteOffset":0,"componentType":5123,"count":10,"type":"VEC4","max":[0,1,0,0],"min":[0,1,0,0]},{"bufferView":2,"byteOffset":160,"componentType":5126,"count":10,"type":"VEC4","max":[1.0,1.0,0.0,0.0],"min":[0.0,0.0,0.0,0.0]},{"bufferView":3,"byteOffset":0,"componentType":5126,"count":2,"type":"MAT4","max":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,-0.5,-1.0,0.0,1.0],"min":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,-0.5,-1.0,0.0,1.0]},{"bufferView":4,"byteOffset":0,"componentType":5126,"count":12,"type":"SCALAR","max":[5.5],"min":[0.0]},{"bufferView":4,"byteOffset":48,"componentType":5126,"count":12,"type":"VEC4","max":[0.0,0.0,0.707,1.0],"min":[0.0,0.0,-0.707,0.707]}],"asset":{"version":"2.0"}}
// copy: bin/runtime/box.glb=/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb
// expect: [DEBUG] supported true refused 0 0 0
// expect: [DEBUG] set [{"name":"animation_0","duration":5.5,"trackCount":1}] clone shares it: true
// expect: [DEBUG] t=0 tip x axis 1.00,0.00 box x -0.50..0.50 top 2.00
// expect: [DEBUG] t=1 tip x axis 0.00,1.00 box x -1.00..0.50 top 1.50
// expect: [DEBUG] clone at t=4 tip x axis 0.00,-1.00 box x -0.50..1.00 top 1.50
// expect: [DEBUG] model gone, clone keeps the set: 1
// expect: [DEBUG] last user gone, set freed: 0
// expect: [DEBUG] box has no clip set: 0
// expect: [server] stopping after 120 frames
// A skinned model (assimp-testmodels' simple_skin, nodes named) plays its own clip set: the tip
// joint turns, the model's box follows the skin; a clone shares the set and animates apart; the
// set goes with the last of them. A model without animations has none.
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
v.createEngine();
v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
console.log('supported', v.skinnedCullingSupported(), 'refused', v.getGlbClipSet(999999), v.animatorCreate(999999),
            v.getGlbClipSet('x'));

let boxSet = -1;  // printed once both models are in
v.createGlb(local('box.glb'), (root) => { boxSet = v.getGlbClipSet(root.id); });
let model = null, clone = null, set = 0, a = 0, b = 0, stage = 0;
v.createGlb(local('skin.gltf'), (root) => {
  model = root;
  set = v.getGlbClipSet(model.id);
  clone = v.cloneEntity(model.id);
  console.log('set', JSON.stringify(v.getClipSetInfo(set)), 'clone shares it:', v.getGlbClipSet(clone.id) === set);
  a = v.animatorCreate(model.id);
  b = v.animatorCreate(clone.id);
  for (const id of [a, b]) {
    v.animatorBind(id, set, 0, 0);
    v.animatorPlay(id, 0, true, 0, 0, 0, true);
  }
  v.animatorSeek(b, 0, 4);
});

const m16 = new Float32Array(16);
const f2 = (x) => (Math.abs(x) < 0.005 ? 0 : x).toFixed(2);
function show(label, root) {
  v.getWorldMatrix(v.findNode(root.id, 'Tip'), m16);
  const box = v.computeBoundingBox(root.id);
  console.log(label, 'tip x axis', f2(m16[0]) + ',' + f2(m16[1]), 'box x', f2(box[0]) + '..' + f2(box[3]),
              'top', f2(box[4]));
}
v.setLateUpdate(function () {
  if (!model) return;
  ++stage;
  if (stage === 2) {
    show('t=0', model);
    v.animatorSeek(a, 0, 1);
  } else if (stage === 3) {
    show('t=1', model);
    show('clone at t=4', clone);
    v.destroyEntity(model.id);
    console.log('model gone, clone keeps the set:', v.getClipSetInfo(set).length);
    v.destroyEntity(clone.id);
    console.log('last user gone, set freed:', v.getClipSetInfo(set).length);
  } else if (stage > 3 && boxSet !== -1) {
    console.log('box has no clip set:', boxSet);
    boxSet = -1;
  }
});
