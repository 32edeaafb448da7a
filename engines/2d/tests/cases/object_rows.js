// env: VUVOZI_MAX_FRAMES=4
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] shape 0 154 closeScene,openScene,backend,onUpdate,offUpdate,setEarlyUpdate,setLateUpdate,setOnAnimEvent,setOnPhysicsEvent,setOnPointer
// expect: [DEBUG] backend sokol getter configurable true enumerable false
// expect: [DEBUG] last pickSprite function
// expect: [DEBUG] short calls 0 0 undefined false 0 undefined
// expect: [DEBUG] converted 10 0 | NaN 5
// expect: [DEBUG] handle object 1 scene 1 0
// expect: [DEBUG] arrays 3 4 | 0 0 | 7 8
// expect: [DEBUG] freed 5 2,4,3,5
// expect: [DEBUG] after destroy 0 0 false
// expect: [DEBUG] camera 10 20 | 0.5 0.5 | 2.5 0.5 | 10 20
// expect: [DEBUG] tilemaps 0 0 0 2
// expect: [DEBUG] render dt 0.000 0.001 0.050 0.000 0.050 0.016
// expect: [DEBUG] early 0.000 late 0.000
// expect: [DEBUG] early 0.016 late 0.016
// expect: [DEBUG] early 0.016 late 0.016
// expect: [DEBUG] early 0.016 late 0.016
// reject: [ERROR]
const v = _vuvozi2d;
const say = (...a) => console.log(a.join(' '));
const names = Object.getOwnPropertyNames(v);
say('shape', Object.keys(v).length, names.length, names.slice(0, 10).join(','));
const desc = Object.getOwnPropertyDescriptor(v, 'backend');
say('backend', v.backend, typeof desc.get === 'function' ? 'getter' : 'value', 'configurable', desc.configurable,
    'enumerable', desc.enumerable);
say('last', names[names.length - 1], typeof v.pickSprite);

// Too few arguments: nothing is called and the empty result comes back.
const e = v.createEntity();
v.setPosition(e.id, 1);
say('short calls', v.getPosition(e.id)[0], v.getParent(), String(v.getPosition()), v.entityIsOwned(), v.createTilemap(),
    String(v.cameraScreenToWorld(1, 2)));

v.setPosition(e.id, '10', null);
const p = v.getPosition(e.id);
v.setPosition(e.id, undefined, 5);
const q = v.getPosition(e.id);
say('converted', p[0], p[1], '|', q[0], q[1]);

const scene = v.createScene();
v.destroyScene(-1);  // 4294967295 as an id: no scene
say('handle', typeof e, e.id, 'scene', scene, v.pickSprite(scene, 0, 0));

// bulkSetPositions reads at most what both arrays hold, whatever the count says.
const a = v.createEntity().id, b = v.createEntity().id;
v.bulkSetPositions(new Int32Array([a, b]), new Float32Array([3, 4, 5]), 1000);
const pa = v.getPosition(a), pb = v.getPosition(b);
v.bulkSetPositions([a], new Float32Array([9, 9]), 1);
v.bulkSetPositions(new Int32Array([b]), new Float32Array([7, 8]), 1);
say('arrays', pa[0], pa[1], '|', pb[0], pb[1], '|', v.getPosition(b)[0], v.getPosition(b)[1]);

// destroyEntity reports the subtree in pre-order, root first.
_vuvoziApp.setFreedEmitter((kind, ids) => say('freed', kind, ids.join(',')));
const c1 = v.createEntity().id, c2 = v.createEntity().id;
v.setParent(c2, a, false);
v.setParent(c1, a, false);
v.setParent(b, c1, false);
v.destroyEntity(a);
say('after destroy', v.getChildCount(a), v.getParent(b), v.entityIsOwned(c1));
_vuvoziApp.setFreedEmitter(undefined);

// The windowless view is 1 x 1: its centre is the camera.
v.cameraSetPosition(scene, 10, 20);
const w = v.cameraScreenToWorld(scene, 0.5, 0.5);
const s0 = v.cameraWorldToScreen(scene, 10, 20);
v.cameraSetZoom(scene, 2);
const s1 = v.cameraWorldToScreen(scene, 11, 20);
v.cameraSetRotation(scene, 30);
const back = v.cameraScreenToWorld(scene, ...v.cameraWorldToScreen(scene, 10, 20));
say('camera', w[0], w[1], '|', s0[0], s0[1], '|', s1[0], s1[1], '|', back[0].toFixed(3) * 1, back[1].toFixed(3) * 1);

const t = v.whiteTexture();
say('tilemaps', v.createTilemap(t, 2, 2, 1, 1, 1, 1, new Int32Array(3)), v.createTilemap(t, 2, 2, 1, 1, 1, 1),
    v.createTilemap(t, 100000, 100000, 1, 1, 1, 1, new Int32Array(4)), v.createTilemap(t, 2, 2, 1, 1, 1, 1, new Int32Array(4)));

// render takes its time as a double: epoch-sized stamps give their real dt.
// Generated rows never initialise the engine: render does nothing until openScene has.
v.openScene(scene);
const dts = [];
v.setEarlyUpdate((dt) => dts.push(dt.toFixed(3)));
for (const now of [16777216, 16777217, 16787217, 16777217, 1.7e12, 1.7e12 + 16]) v.render(now);
say('render dt', dts.join(' '));

let early = null;
v.setEarlyUpdate((dt) => { early = dt; });
v.setLateUpdate((dt) => say('early', early.toFixed(3), 'late', dt.toFixed(3)));
let now = 1.7e12 + 16;
setLoop((dt) => { now += dt * 1000; v.render(now); });
