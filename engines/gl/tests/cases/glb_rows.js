// runtime: shipped
// env: VUVOZI_MAX_FRAMES=6
// env: VUVOZI_FIXED_DT=16
// file: bin/runtime/rows.gltf={"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],"nodes":[{"name":"Pane","mesh":0},{"name":"Wall","mesh":1}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]},{"primitives":[{"attributes":{"POSITION":0},"material":1}]}],"materials":[{"name":"RowGlass","alphaMode":"BLEND"},{"name":"RowStone"}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],"bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]}
// expect: [lightmap] material "RowGlass" is BLEND (glass): standard shader, lit real-time, not baked
// expect: [glb] material "RowGlass" -> ubershader "lit_fade" (specular 0 transmission 0 volume 0 ior 0 sheen 0 clearcoat 0, refraction none)
// expect: [glb] material "RowStone" -> ubershader "lit_opaque" (specular 0 transmission 0 volume 0 ior 0 sheen 0 clearcoat 0, refraction none)
// expect: [DEBUG] calls returned
// expect: [DEBUG] armed Pane Wall
// expect: [DEBUG] unarmed Pane Wall
// expect: [DEBUG] rows ran
// reject: [ERROR]
// reject: [WARN]
// The model rows: an armed load gives the opaque material the armed one (no line) and tells why
// the glass keeps the fallback; the next load is unarmed; shadows and culling switch by root.
const v = _vuvozi, local = (n) => _vuvoziFetch.local(n);
v.createEngine();
const names = (root) => { const n = []; v.traverse(root.id, (e) => n.push(v.getName(e))); return n.sort().join(' '); };
const own = v.builtinMaterial('background');
v.setNextGlbLightmapped(own.id);  // masked and impostor materials default to none
v.createGlb(local('rows.gltf'), (root) => {
  console.log('armed', names(root));
  v.setGlbShadows(root.id, false, false);
  v.setGlbCulling(root.id, false);
});
v.createGlb(local('rows.gltf'), (root) => {
  console.log('unarmed', names(root));
  v.setGlbShadows(root.id);  // too few arguments: nothing
  v.setGlbCulling();
  console.log('rows ran');
});
console.log('calls returned');
