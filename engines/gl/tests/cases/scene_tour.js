// env: VUVOZI_MAX_FRAMES=3
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] keys 0 function metal
// expect: [DEBUG] scenes 0 1 2
// expect: [server] 3D scene opened (NOOP backend, 800x600 viewport)
// expect: [DEBUG] fov 75.18
// expect: [DEBUG] child order true true 0
// expect: [DEBUG] world 2 2 3
// expect: [DEBUG] found true arm|hand
// expect-re: \[ERROR\] setParent: entity \d+ is \d+ or one of its descendants
// expect: [DEBUG] name gone true
// expect: [server] stopping after 3 frames
const v = _vuvozi;
console.log('keys', Object.keys(v).length, typeof v.createEngine, v.backend);
v.createEngine();
const s0 = v.createScene(), s1 = v.createScene(), s2 = v.createOverlayScene(0);
console.log('scenes', s0, s1, s2);
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
console.log('fov', v.getCameraFov(0, 1).toFixed(2));
const a = v.createEntity(), b = v.createEntity(), c = v.createEntity();
v.setParent(b.id, a.id, false);
v.setParent(c.id, a.id, false);
console.log('child order', v.getChild(a.id, 0) === c.id, v.getChild(a.id, 1) === b.id, v.getChild(a.id, 2));
v.setPosition(a.id, 1, 2, 3);
v.setPosition(b.id, 1, 0, 0);
const out = new Float32Array(3);
v.getWorldPosition(b.id, out);
console.log('world', Array.from(out).join(' '));
v.setName(b.id, 'arm|hand');
console.log('found', v.findNode(a.id, 'hand') === b.id, v.getName(b.id));
v.setParent(a.id, b.id, false);
v.destroyEntity(a.id);
console.log('name gone', v.getName(b.id) === '');
