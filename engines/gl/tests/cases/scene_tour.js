// env: VUVOZI_MAX_FRAMES=3
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] shape 0 function metal no setter
// expect: [DEBUG] scenes 0 1 2
// expect: [server] 3D scene opened (NOOP backend, 800x600 viewport)
// expect: [DEBUG] fov 75.18
// expect: [DEBUG] child order c b 0
// expect: [DEBUG] world 2 2 3
// expect: [DEBUG] kept world 2 2 3 local 2 0 0
// expect: [DEBUG] found hand arm|hand, missing 0
// expect: [DEBUG] visible false false, layer 4 4
// expect: [DEBUG] freed 4 a b c d
// expect: [DEBUG] name after destroy 'arm|hand' owned false
// expect: [DEBUG] backend metal, openScene deleted true
// expect: [server] 3D scene closed
// expect: [DEBUG] display 800 600
// expect: [server] stopping after 3 frames
// reject: [ERROR]
const v = _vuvozi;
const desc = Object.getOwnPropertyDescriptor(v, 'backend');
console.log('shape', Object.keys(v).length, typeof v.createEngine, v.backend, desc.set === undefined ? 'no setter' : 'setter');
v.createEngine();
console.log('scenes', v.createScene(), v.createScene(), v.createOverlayScene(0));
const cam = v.createEntity();
v.attachCameraToAR(0, cam.id);
v.openScene(0);
console.log('fov', v.getCameraFov(0, 1).toFixed(2));

const names = new Map();
function make(name) { const h = v.createEntity(); names.set(h.id, name); return h; }
const a = make('a'), b = make('b'), c = make('c'), d = make('d');
v.setParent(b.id, a.id, false);
v.setParent(c.id, a.id, false);
v.setParent(d.id, c.id, false);
const n = (id) => names.get(id) || String(id);
console.log('child order', n(v.getChild(a.id, 0)), n(v.getChild(a.id, 1)), v.getChild(a.id, 2));

v.setPosition(a.id, 1, 2, 3);
v.setPosition(b.id, 1, 0, 0);
const out = new Float32Array(3);
v.getWorldPosition(b.id, out);
console.log('world', Array.from(out).join(' '));
const m = new Float32Array(16);
v.setParentNull(b.id, true);
v.getWorldPosition(b.id, out);
const kept = Array.from(out).join(' ');
v.getMatrix(b.id, m);
console.log('kept world', kept, 'local', m[12], m[13] - 2, m[14] - 3);
v.setParent(b.id, a.id, true);

v.setName(d.id, 'arm|hand');
console.log('found', n(v.findNode(a.id, 'hand')) === 'd' ? 'hand' : 'wrong', v.getName(d.id) + ',', 'missing', v.findNode(a.id, 'foot'));

v.addEntityToScene(0, a.id);
v.setVisible(c.id, false);
v.setLayer(a.id, 4);
console.log('visible', v.isVisible(c.id), v.isVisible(d.id) + ',', 'layer', v.getLayer(d.id), v.getLayer(b.id));

_vuvoziApp.setFreedEmitter((kind, ids) => console.log('freed', kind, ids.map(n).join(' ')));
v.destroyEntity(a.id);
console.log('name after destroy', JSON.stringify(v.getName(d.id)).replace(/"/g, "'"), 'owned', v.entityIsOwned(d.id));

delete v.openScene;
console.log('backend', v.backend + ',', 'openScene deleted', v.openScene === undefined);
v.closeScene();
v.closeScene();
console.log('display', v.getDisplaySize().join(' '));
