// env: VUVOZI_MAX_FRAMES=3
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_WINDOW_SIZE=800x600
// expect: [DEBUG] support true
// expect: [DEBUG] ray hit true top 1.5 normal 1 fraction 0.425
// expect: [DEBUG] scaled parent: hit true top 3
// expect: [DEBUG] motion 0 2 -1 friction 0.6 2
// expect: [DEBUG] impulse 0.955
// expect: [DEBUG] geometry 24 refused -1 -1 -1
// expect: [DEBUG] character true ground 3 unknown 3
// expect: [DEBUG] hostile 0 0 0 true
// expect: [server] stopping after 3 frames
const v = _vuvozi;
v.createEngine();
v.createScene();
v.openScene(0);
console.log('support', v.physicsHasSupport());

const e = v.createEntity();
v.setPosition(e.id, 2, 1, 0);
const box = v.physicsBuildBox(0.5, 0.5, 0.5);
const body = v.physicsCreateBody(e.id, box, 0, 0, false, false);
const hit = new Float32Array(7);
const who = v.physicsRaycast(2, 10, 0, 0, -1, 0, 20, hit);
console.log('ray hit', who === e.id, 'top', hit[1].toFixed(1), 'normal', hit[4].toFixed(0), 'fraction', hit[6].toFixed(3));

// A body under a parent scaled by 2 takes the world pose: its box is twice as tall.
const parent = v.createEntity();
v.setScale(parent.id, 2, 2, 2);
v.setPosition(parent.id, 10, 0, 0);
const child = v.createEntity();
v.setParent(child.id, parent.id, false);
v.setPosition(child.id, 0, 1, 0);
const unit = v.physicsBuildBox(0.5, 0.5, 0.5);
v.physicsCreateBody(child.id, unit, 0, 0, false, false);
console.log('scaled parent: hit', v.physicsRaycast(10, 10, 0, 0, -1, 0, 20, hit) === child.id, 'top', hit[1].toFixed(0));

const ballEntity = v.createEntity();
v.setPosition(ballEntity.id, 0, 5, 0);
const ball = v.physicsCreateSphere(ballEntity.id, 0.5, 2, 0);
const before = v.physicsGetFriction(body).toFixed(1);
v.physicsSetFriction(body, 2);
console.log('motion', v.physicsMotionOf(e.id), v.physicsMotionOf(ballEntity.id), v.physicsMotionOf(123456),
            'friction', before, v.physicsGetFriction(body));
v.physicsApplyImpulse(ball, 0, 500, 0);
const vel = new Float32Array(3);
v.physicsGetLinearVelocity(ball, vel);
console.log('impulse', vel[1].toFixed(3));

// Two static boxes (12 triangles each); the file goes into the application's file area.
const ids = new Uint32Array([e.id]);
console.log('geometry', v.physicsStaticGeometry('geo.bin', ids, new Uint8Array([7])),
            'refused', v.physicsStaticGeometry('../geo.bin', ids, new Uint8Array([7])),
            v.physicsStaticGeometry('/tmp/geo.bin', ids, new Uint8Array([7])),
            v.physicsStaticGeometry('geo2.bin', new Uint32Array(0), new Uint8Array([7])));

const walker = v.createEntity();
const capsule = v.physicsBuildCapsule(0.5, 0.3);
const ch = v.characterCreate(walker.id, capsule, 45);
console.log('character', ch > 0, 'ground', v.characterGetGroundState(ch), 'unknown', v.characterGetGroundState(999));

console.log('hostile', v.physicsBuildBox(NaN, 1, 1), v.physicsBuildHeightField(new Float32Array(3), 2, 2, 1, null, 1, 1, 1),
            v.physicsCreateBody(e.id, 0, 2, 0, false, false), v.physicsRaycast(0, 10, 0, 0, -1, 0, 20, [1, 2]) === ballEntity.id);
