// runtime: shipped
// env: VUVOZI_MAX_FRAMES=6
// env: VUVOZI_FIXED_DT=16
// file: bin/runtime/model.gltf={"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Top","children":[1]},{"name":"Leaf","translation":[1,2,3]}]}
// file: bin/runtime/cut.glb=glTF
// file: bin/runtime/broken.gltf={"asset":{"version":"2.0"},"nodes":[{"children":[0]}]}
// expect: [DEBUG] calls returned
// expect: [DEBUG] missing null
// expect: [DEBUG] broken null
// expect: [DEBUG] cut null
// expect: [DEBUG] model entity Top Leaf
// expect: [DEBUG] clone children 1
// reject: onComplete
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
v.createEngine();
v.createGlb(9999, (root) => console.log('missing', root));
v.createGlb(local('broken.gltf'), (root) => console.log('broken', root));
v.createGlb(local('cut.glb'), (root) => console.log('cut', root));  // a GLB cut inside its header
v.createGlb(local('model.gltf'), (root) => {
  const top = v.getChild(root.id, 0), leaf = v.getChild(top, 0);
  console.log('model', typeof root.id === 'number' ? 'entity' : 'none', v.getName(top), v.getName(leaf));
  const clone = v.cloneEntity(root.id);
  console.log('clone children', v.getChildCount(clone.id));
});
console.log('calls returned');
