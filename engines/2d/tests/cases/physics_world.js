// env: VUVOZI_MAX_FRAMES=260
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] support true
// expect: [DEBUG] mass 4096 8192 4096 | spin 90.0
// expect: [DEBUG] reuse true
// expect: [DEBUG] lists 0 64 true | overlap 1 | point box
// expect: [DEBUG] hostile done
// expect: [DEBUG] box begin 1 ny 1.00 fast true rests true
// expect: [DEBUG] capsule begin 1 ny 1.00 fast true rests true
// expect: [DEBUG] sensor 2,3
// expect: [DEBUG] wall stopped true reported true
// expect: [DEBUG] jump airborne 2
// expect: [DEBUG] platform carried 1.00
// expect: [DEBUG] one-way stands true on floor true
// expect: [DEBUG] ray hits box true | state4 4 0
// expect: [DEBUG] dead 0,0,2,0,1,0,0,0
// expect-any-re: ^\[vuvozi-2d\] physicsAddBox refused: sizes and offsets must be finite$
// expect-any-re: ^\[vuvozi-2d\] physicsAddPolygon refused: 5 points asked, the array holds 6 floats$
// expect-any-re: ^\[vuvozi-2d\] physicsAddChain refused: neighbouring points are closer than the linear slop$
// expect-any-re: ^\[vuvozi-2d\] physicsRaycastClosest refused: the ray has no length$
// expect-any-re: ^\[vuvozi-2d\] physicsConfigure refused: gravity is not finite$
// expect-any-re: ^\[vuvozi-2d\] characterCreate refused: centres and radius must be finite$
// reject: [ERROR]
const v = _vuvozi2d;
const say = (...a) => console.log(a.join(' '));
say('support', v.physicsHasSupport());
v.physicsConfigure(0, -980, 64, 4);
v.setInterpolation(false);
const scene = v.createScene();
v.openScene(scene);
const keep = [];
const entity = (x, y) => {
  const e = v.createEntity();
  keep.push(e);
  v.setPosition(e.id, x, y);
  return e.id;
};
const staticBox = (x, y, hw, hh, sensor = false) => {
  const e = entity(x, y);
  const b = v.physicsCreateBody(e, 0);
  v.physicsAddBox(b, hw, hh, 0, 0, 0.6, 0, sensor, 0, 0);
  return [e, b];
};

const [ground] = staticBox(0, -20, 3000, 20);

// Mass, spin and handle reuse.
const heavy = entity(3000, 500);
const hb = v.physicsCreateBody(heavy, 2);
v.physicsAddBox(hb, 32, 32, 0, 0, 0, 0, false, 0, 0);
const m0 = v.physicsGetMass(hb);
v.physicsSetMass(hb, 8192);
const m1 = v.physicsGetMass(hb);
v.physicsSetMass(hb, 0);
v.physicsSetAngularVelocity(hb, 90);
say('mass', Math.round(m0), Math.round(m1), Math.round(v.physicsGetMass(hb)), '|', 'spin', v.physicsGetAngularVelocity(hb).toFixed(1));
v.physicsRemoveBody(hb);
say('reuse', v.physicsCreateBody(heavy, 2) === hb);

// Falling box and capsule with contact events.
const box = entity(-300, 200);
const bb = v.physicsCreateBody(box, 2);
v.physicsAddBox(bb, 16, 16, 0, 0, 0.6, 0, false, 0, 0);
v.physicsSetContactEvents(bb, true);
const cap = entity(-150, 200);
const cb = v.physicsCreateBody(cap, 2);
v.physicsAddCapsule(cb, 0, -16, 0, 16, 16, 0.6, 0, false, 0, 0);
v.physicsSetFixedRotation(cb, true);
v.physicsSetContactEvents(cb, true);

// List queries against a row of small boxes far away.
for (let i = 0; i < 100; i++) staticBox(10000 + i * 10, 0, 2, 20);
const none = v.physicsRaycastAll(9990, 0, 11100, 0, 0, new Float32Array(0), 0, 0);
const many = v.physicsRaycastAll(9990, 0, 11100, 0, 0, new Float32Array(0), 0, 100000);
let sorted = true;
for (let i = 1; i < many.length / 6; i++) sorted = sorted && many[6 * i + 5] >= many[6 * (i - 1) + 5];
const over = v.physicsOverlap(new Float32Array([10000, 0, 10001, 0]), 2, 1, 0, new Float32Array(0), 0, 8);
const [picked] = staticBox(-2000, 500, 10, 10);
say('lists', none.length, many.length / 6, sorted, '|', 'overlap', over.length, '|', 'point',
    v.physicsOverlapPoint(-2000, 500, 0, new Float32Array(0), 0) === picked ? 'box' : 'none');

// Hostile arguments: one line each, nothing changes, the world steps on.
const junk = v.physicsCreateBody(entity(-2500, 500), 0);
v.physicsAddBox(junk, NaN, 10, 0, 0, 0, 0, false, 0, 0);
v.physicsAddBox(junk, 10, Infinity, 0, 0, 0, 0, false, 0, 0);
v.physicsAddPolygon(junk, new Float32Array([0, 0, 10, 0, 10, 10]), 5, 0, 0, false, 0, 0);
v.physicsAddChain(junk, new Float32Array([0, 0, 0, 0, 0, 0, 10, 0, 20, 0]), 5, false, 0, 0, 0, 0);
v.physicsRaycastClosest(5, 5, 5, 5, 0, new Float32Array(0), 0);
v.physicsRaycastClosest(0, 100, 0, -100, 0, new Float32Array(1), 1000000);
v.physicsRaycastAll(0, 100, 0, -100, 0, new Float32Array(0), 5, 1e9);
v.physicsOverlap(new Float32Array(2), 8, 5, 0, null, 3, 1e9);
v.physicsSetLinearVelocity(bb, NaN, 0);
v.physicsApplyLinearImpulse(bb, Infinity, 0);
v.physicsConfigure(NaN, -980, 64, 4);
v.characterCreate(entity(0, 0), 0, 0, 0, 10, NaN, 45, 0, 0);
say('hostile done');

// Characters: a walker through a sensor to a wall, a rider on a platform, a jumper through a
// one-way floor.
const [gate] = staticBox(200, 40, 20, 40, true);
const [wall] = staticBox(600, 200, 20, 200);
const walker = entity(0, 40);
const ch = v.characterCreate(walker, 0, -16, 0, 16, 16, 45, 0, 0);
const [platform, pb] = (() => {
  const e = entity(-800, 100);
  const b = v.physicsCreateBody(e, 1);
  v.physicsAddBox(b, 100, 20, 0, 0, 0.6, 0, false, 0, 0);
  v.physicsSetLinearVelocity(b, 60, 0);
  return [e, b];
})();
const rider = entity(-800, 160);
const rc = v.characterCreate(rider, 0, -16, 0, 16, 16, 45, 0, 0);
const [floor, fb] = staticBox(-1300, 130, 150, 20);
v.physicsSetOneWay(fb, 0, 1, 60, true);
const jumper = entity(-1300, 40);
const jc = v.characterCreate(jumper, 0, -16, 0, 16, 16, 45, 0, 0);

const events = [];
v.setOnPhysicsEvent((a, b, kind, x, y, nx, ny, speed) => events.push({a, b, kind, ny, speed}));
const pos = (e) => v.getPosition(e);
const touch = (e) => events.filter((ev) => ev.kind === 0 && (ev.a === e || ev.b === e));
let frame = 0;
let before = 0;
const reportFall = (name, e) => {
  const t = touch(e);
  const rests = Math.abs(pos(e)[1] - (name === 'box' ? 16 : 32)) < 2;
  say(name, 'begin', t.length, 'ny', t.length ? Math.abs(t[0].ny).toFixed(2) : '-', 'fast', t.length ? t[0].speed > 64 : false,
      'rests', rests);
};
let now = 1e6;
setLoop(() => {
  frame++;
  now = 1e6 + frame * 1000 / 60;
  if (frame < 120) v.characterMove(ch, 360);
  if (frame === 10) v.characterSetVerticalVelocity(jc, 700);
  if (frame === 150) v.characterSetVerticalVelocity(ch, 400);
  v.render(now);
  if (frame === 200) before = pos(rider)[0];
  if (frame === 120) {
    reportFall('box', box);
    reportFall('capsule', cap);
    say('sensor', events.filter((ev) => ev.a === gate && ev.b === walker).map((ev) => ev.kind).join(','));
    const hits = v.characterGetCollisions(ch, 100);
    let reported = false;
    for (let i = 0; i < hits.length / 3; i++) reported = reported || hits[3 * i] === wall;
    say('wall stopped', Math.abs(pos(walker)[0] - (580 - 16)) < 1, 'reported', reported);
  }
  if (frame === 151) {
    const s = new Float32Array(8);
    v.characterGetState(ch, s);
    say('jump airborne', s[2]);
  }
  if (frame === 201) say('platform carried', (pos(rider)[0] - before).toFixed(2));
  if (frame === 220) {
    const s = new Float32Array(8);
    v.characterGetState(jc, s);
    say('one-way stands', Math.abs(pos(jumper)[1] - 182) < 1, 'on floor', s[5] === floor);
    const r = v.physicsRaycastClosest(-300, 500, -300, -500, 0, new Float32Array([ground]), 1);
    const four = new Float32Array(4).fill(9);
    v.characterGetState(jc, four);
    say('ray hits box', r[1] === box, '|', 'state4', four.length, four[2]);
    v.characterDestroy(rc);
    const dead = new Float32Array(8);
    v.characterGetState(rc, dead);
    say('dead', Array.from(dead).join(','));
  }
});
