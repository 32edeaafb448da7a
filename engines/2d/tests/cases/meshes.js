// env: VUVOZI_MAX_FRAMES=2
// env: VUVOZI_FIXED_DT=16
// expect: [vuvozi-2d] mesh 1: geometry without its arrays (4 vertices, 6 indices) — ignored
// expect: [vuvozi-2d] mesh 1: 7 indices are not whole triangles — the last 1 dropped
// expect: [vuvozi-2d] mesh 1: 3 vertices for a geometry of 4 — ignored
// expect: [vuvozi-2d] mesh 1: colours for 3 vertices on a geometry of 4 — ignored
// expect: [vuvozi-2d] mesh 1: a skin of 4 vertices for a geometry of 4 — ignored
// expect: [vuvozi-2d] mesh 1: vertex 1 weighs a joint past the 1 bones — that weight counts as 0
// expect: [DEBUG] bound 0,0,10,0,10,10,0,10
// expect: [DEBUG] moved 10,0,20,0,20,10,0,10
// expect: [vuvozi-2d] mesh 1: bone 0's bind matrix cannot be inverted (a zero scale?) — its vertices collapse
// expect: [DEBUG] dead 5,0,15,0,15,10,5,10
// expect: [DEBUG] empty 0 sprite 0
// reject-line: [vuvozi-2d] mesh 1: geometry without its arrays (4 vertices, 7 indices) — ignored
const v = _vuvozi2d;
const say = (...a) => console.log(a.join(' '));
const m = v.createEntity().id;
v.setMesh(m, 0);
const pos = new Float32Array([0, 0, 10, 0, 10, 10, 0, 10]);
const uvs = new Float32Array([0, 0, 1, 0, 1, 1, 0, 1]);
v.meshGeometry(m, pos, new Float32Array(4), new Uint16Array([0, 1, 2, 0, 2, 3]));  // uvs short
v.meshGeometry(m, pos, null, new Uint16Array([0, 1, 2, 0, 2, 3, 1]));             // kind 1 again: silent
v.meshGeometry(m, pos, uvs, new Uint16Array([0, 1, 2, 0, 2, 3, 1]));             // accepted, re-armed
v.meshVertices(m, new Float32Array(6));
v.meshColors(m, new Uint8Array(12));
const bone = v.createEntity().id;
const weights = new Float32Array([1, 0, 0, 0, 0.5, 0.5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0]);
v.meshSkin(m, new Int32Array([bone]), null, new Uint8Array(8), weights);           // joints short
v.meshSkin(m, new Int32Array([bone]), null, new Uint8Array([0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]), weights);
say('bound', Array.from(v.meshWorldVertices(m)).join(','));
v.setPosition(bone, 10, 0);  // vertices 0 to 2 follow; 3 weighs nothing and stays with the mesh
const w = v.meshWorldVertices(m);
say('moved', Array.from(w).map((x) => Math.round(x * 1000) / 1000).join(','));
v.meshSkin(m, new Int32Array([bone]), new Float32Array([0, 0, 0, 0, 1, 1]), new Uint8Array(16), weights);
v.meshSkin(m, new Int32Array([bone]), null, new Uint8Array(16), weights);
v.destroyEntity(bone);
v.setPosition(m, 5, 0);  // the dead bone's vertices follow the mesh
say('dead', Array.from(v.meshWorldVertices(m)).map((x) => Math.round(x * 1000) / 1000).join(','));
const plain = v.createEntity().id;
v.setSprite(m, v.whiteTexture());
say('empty', v.meshWorldVertices(plain).length, 'sprite', v.meshWorldVertices(m).length);
