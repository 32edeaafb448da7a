// env: VUVOZI_MAX_FRAMES=40
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_ANIM_TRACE=1
// expect-re: ^\[INFO\] \[probe\] id=1 side=0 from=[-0-9.e]+ to=[-0-9.e]+ hit=1 y=[-0-9.e]+ entity=\d+ self=\d+$
// expect: [DEBUG] locked true on the slope true true lengths kept true
// expect-re: ^\[unlock\] side=0 why=off v=
// expect: [DEBUG] released true refused false false
// expect: [DEBUG] on the slope after release true
// expect: [server] stopping after 40 frames
// reject: [ERROR]
// Feet of an entity biped on a sloped physics box through the script rows: probes hit the box,
// the feet lock and stand on the slope, switching locking off releases them with the trace line,
// and step warp, drive and bad parameters change nothing the host cannot take.
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);

const slope = 10 * Math.PI / 180;
const box = v.createEntity();
v.setPosition(box.id, 0, -0.5, 0);
v.setQuaternion(box.id, Math.sin(slope / 2), 0, 0, Math.cos(slope / 2));
v.physicsCreateBox(box.id, 5, 0.5, 5, 0, 0);
const groundY = (z) => (0.5 - 0.5 * Math.cos(slope) - Math.sin(slope) * z) / Math.cos(slope);

function joint(name, parent, x, y, z) {
  const e = v.createEntity();
  v.setName(e.id, name);
  if (parent) v.setParent(e.id, parent, false);
  v.setPosition(e.id, x, y, z);
  return e.id;
}
const model = joint('model', 0, 0, 0, 0);
const hips = joint('Hips', model, 0, 0.85, 0);
const legs = [];
for (const [side, x] of [['Left', 0.1], ['Right', -0.1]]) {
  const thigh = joint(side + 'UpLeg', hips, x, 0, 0);
  const shin = joint(side + 'Leg', thigh, 0, -0.4, 0.12);
  legs.push([thigh, shin, joint(side + 'Foot', shin, 0, -0.4, -0.12)]);
}
const a = v.animatorCreate(model);
const still = v.createClipFromTracks('LeftUpLeg', new Float32Array([1, 1, 0, 0, 3, 2, 0, 1, 0.1, 0, 0, 0.1, 0, 0]));
v.animatorBind(a, still, 0, 0);
v.animatorPlay(a, 0, true, 0, 0, 1, true);
const feet = (ground, lock) => {
  const p = new Float32Array([ground, lock, 0.35, 0.1, 0.08, 0.12, 0.15, 1, 0.6, 0.35, 0.3, 0.2]);
  v.animatorSetFeetParams(a, p);
};
feet(1, 0);  // locking starts once the probes have found the ground

const pos = (id) => { const p = new Float32Array(3); v.getWorldPosition(id, p); return p; };
const dist = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
const onSlope = (leg) => { const f = pos(leg[2]); return Math.abs(f[1] - groundY(f[2]) - 0.05) < 2e-3; };
const state = new Float32Array(8);
let frame = 0, released = true;
v.setEarlyUpdate(() => {
  frame++;
  if (frame === 5) feet(1, 1);
  if (frame === 30) {
    v.animatorFootState(a, 0, state);
    const bone = Math.hypot(0.4, 0.12);
    const kept = legs.every(([t, s, f]) => Math.abs(dist(pos(s), pos(t)) - bone) < 1e-5 &&
                                           Math.abs(dist(pos(f), pos(s)) - bone) < 1e-5);
    console.log('locked', state[0] === 1, 'on the slope', onSlope(legs[0]), onSlope(legs[1]),
                'lengths kept', kept);
    feet(1, 0);
  }
  if (frame >= 31 && frame <= 38) released = released && onSlope(legs[0]) && onSlope(legs[1]);
  if (frame === 32) {
    const ok = v.animatorFootState(a, 0, state);
    console.log('released', ok && state[0] === 0, 'refused', v.animatorFootState(a, 2, state),
                v.animatorFootState(a + 9, 0, state));
    // Bad values and short calls change nothing; a warp without clip travel keeps the feet.
    v.animatorSetFeetParams(a, new Float32Array([1, NaN]));
    v.animatorSetFeetParams(a);
    v.animatorSetStepWarp(a, true, Infinity, 0, 0, 0);
    v.animatorSetMotion(a, 0, NaN, 1);
    v.animatorSetWarpParams(a, new Float32Array([1, 0.85, 1.2, 1]));
    v.animatorSetMotion(a, 0, 0, 1);
  }
  if (frame === 38) console.log('on the slope after release', released);
});
