// env: VUVOZI_MAX_FRAMES=62
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] info true 0.0167 1.200 1.200 0
// expect: [DEBUG] distance 1.000 turn 0.000 1.000
// expect: [DEBUG] contacts 3 first 0 0.08 0.72 x 0.100 y 0.04 still true
// expect: [DEBUG] knees 1 1 axis 1.000 1.000 plant 0.080 0.020
// expect: [DEBUG] pole 1 forward true
// expect: [DEBUG] physics 1 com true loads true
// expect: [DEBUG] features 1 pelvis 1.200 cyclic 1 ahead 1.800
// expect: [DEBUG] fit 61 exit 0 align 1 0.000 1.000
// expect: [DEBUG] phase 0.500 0.500
// expect: [DEBUG] refused -1 0 0 0 0 false 0 0 0 -1
// expect: [DEBUG] no feet 0 0 0
// expect: [DEBUG] steps left true right true alternate true
// expect: [server] stopping after 62 frames
// reject: [ERROR]
// A procedural biped walk built from entities and raw tracks: its baked curves, contacts, knee
// axes, body figures, gait features, fits and phase read by a script, footsteps of both feet
// delivered while it plays, and refused calls on unknown ids, slots and a rig without feet.
const v = _vuvozi;
v.createEngine();
const scene = v.createScene();
const cam = v.createEntity();
v.attachCameraToAR(scene, cam.id);
v.openScene(scene);

function joint(name, parent, x, y, z) {
  const e = v.createEntity();
  v.setName(e.id, name);
  if (parent) v.setParent(e.id, parent, false);
  v.setPosition(e.id, x, y, z);
  return e.id;
}

// The rig: hips 0.85 m high, legs of 0.45 + 0.45 m, toes 0.12 m ahead of the ankle.
const model = joint('model', 0, 0, 0, 0);
const hips = joint('Hips', model, 0, 0.85, 0);
for (const [side, x] of [['Left', 0.1], ['Right', -0.1]]) {
  const up = joint(side + 'UpLeg', hips, x, 0, 0);
  const leg = joint(side + 'Leg', up, 0, -0.45, 0);
  const foot = joint(side + 'Foot', leg, 0, -0.45, 0);
  joint(side + 'ToeBase', foot, 0, -0.06, 0.12);
}
const spine = joint('Spine', hips, 0, 0.1, 0);
joint('Head', joint('Neck', joint('Spine1', spine, 0, 0.15, 0), 0, 0.2, 0), 0, 0.1, 0);

// One 1 s cycle at 1.2 m/s: the left foot lands at 0.1 s, the right at 0.6 s, each planted
// for 0.6 s; legs solved as two-bone chains bending about x.
const speed = 1.2, n = 60, times = [], hipKeys = [], rot = [[[], [], []], [[], [], []]];
function ankle(first, t) {
  const k = Math.floor(t - first), down = first + k, plant = speed * (down + 0.3), since = t - down;
  if (since < 0.6) return [0.08, plant];
  const u = (since - 0.6) / 0.4, e = u * u * (3 - 2 * u);
  return [0.08 + 0.12 * Math.sin(Math.PI * u), plant + e * speed];
}
function rotX(list, a) { list.push(Math.sin(a / 2), 0, 0, Math.cos(a / 2)); }
for (let i = 0; i <= n; i++) {
  const t = i / n, hz = speed * t;
  times.push(t);
  hipKeys.push(0, 0.85, hz);
  [0.1, 0.6].forEach(function (first, side) {
    const [y, z] = ankle(first, t), dy = y - 0.85, dz = z - hz;
    const L = Math.min(Math.hypot(dy, dz), 0.8999), phi = Math.atan2(dz, -dy);
    const A = Math.acos((0.45 * 0.45 + L * L - 0.45 * 0.45) / (2 * 0.45 * L));
    const a1 = phi + A, kz = 0.45 * Math.sin(a1), ky = -0.45 * Math.cos(a1);
    const a2 = Math.atan2(dz - kz, -(dy - ky));
    rotX(rot[side][0], -a1);
    rotX(rot[side][1], -(a2 - a1));
    rotX(rot[side][2], a2);
  });
}
const data = [7, 1], names = ['Hips'];
function track(path, width, values) { data.push(path, 0, width, times.length, ...times, ...values); }
track(0, 3, hipKeys);
['Left', 'Right'].forEach(function (s, side) {
  ['UpLeg', 'Leg', 'Foot'].forEach(function (part, k) { names.push(s + part); track(1, 4, rot[side][k]); });
});
const walk = v.createClipFromTracks(names.join('\n'), new Float32Array(data));
const a = v.animatorCreate(model);
v.animatorBind(a, walk, 0, 0);

const f = (x, d) => x.toFixed(d === undefined ? 3 : d);
const info = new Float32Array(4);
console.log('info', v.animatorSlotCurveInfo(a, 0, info), f(info[0], 4), f(info[1]), f(info[2]), info[3]);
const total = v.animatorSlotCurveAt(a, 0, 1, 1.0);
console.log('distance', f(total / speed), 'turn', f(v.animatorSlotTurn(a, 0)),
            f(v.animatorSlotTimeAtTurn(a, 0, 0.5)));

const spans = new Float32Array(8 * 8);
const count = v.animatorSlotContacts(a, 0, spans);
console.log('contacts', count, 'first', spans[0], f(spans[1], 2), f(spans[2], 2), 'x', f(spans[3]),
            'y', f(spans[4], 2), 'still', spans[6] >= spans[1] && spans[7] <= spans[2]);

const knee = [new Float32Array(8), new Float32Array(8)];
const k0 = v.animatorKneeAxis(a, 0, knee[0]), k1 = v.animatorKneeAxis(a, 1, knee[1]);
console.log('knees', k0, k1, 'axis', f(Math.abs(knee[0][0])), f(Math.abs(knee[1][0])), 'plant',
            f(knee[0][6]), f(knee[0][7]));
const pole = new Float32Array(6);
console.log('pole', v.animatorSlotKneePole(a, 0, 0, 0.3, pole), 'forward', pole[2] > 0.9);

const body = new Float32Array(11);
const ph = v.animatorSlotPhysics(a, 0, 0.4, body);
console.log('physics', ph, 'com', body[1] > 0.5 && body[1] < 1.4, 'loads', body[9] + body[10] > 0.7);
const feat = new Float32Array(37);
console.log('features', v.animatorSlotFeatures(a, 0, 0.4, feat) > 0 ? 1 : 0, 'pelvis', f(feat[14]),
            'cyclic', feat[36], 'ahead', f(feat[31]));

v.animatorBind(a, walk, 0, 1);
const scores = new Float32Array(61);
const align = new Float32Array(4);
console.log('fit', v.animatorSlotFit(a, 0, 1, 1, scores), 'exit', v.animatorSlotExit(a, 0, 1, 0.001, false, 1),
            'align', v.animatorSlotAlign(a, 0, 1, 0, 1, align), f(align[0]), f(align[1]));
v.animatorSeekPhase(a, 1, 0.5);
console.log('phase', f(v.animatorSlotCurveAt(a, 1, 0, -1)), f(v.animatorSlotCurveAt(a, 1, 0, v.animatorGetSlotTime(a, 1))));

// Unknown animators and slots give the failure values; NaN seeks nothing.
v.animatorSeekPhase(a, 1, NaN);
console.log('refused', v.animatorSlotCurveAt(9999, 0, 0, 0), v.animatorSlotCurveAt(a, 9, 3, 0),
            v.animatorSlotContacts(9999, 0, spans), v.animatorSlotTreads(a, 9, spans),
            v.animatorKneeAxis(a, 2, knee[0]), v.animatorSlotCurveInfo(a, 9, info),
            v.animatorSlotFeatures(a, 9, 0, feat), v.animatorSlotFit(9999, 0, 1, 0, scores),
            v.animatorSlotAlign(a, 0, 9, 0, 1, align), v.animatorSlotExit(a, 0, 9, 1, false, 0));

// A rig without feet.
const blob = joint('blob', 0, 0, 0, 0);
joint('Hips', blob, 0, 1, 0);
const b = v.animatorCreate(blob);
v.animatorBind(b, walk, 0, 0);
console.log('no feet', v.animatorKneeAxis(b, 0, knee[0]), v.animatorSlotFeatures(b, 0, 0, feat),
            v.animatorSlotContacts(b, 0, spans));

// Played, both feet step in turn (the run stops before the loop's seam).
v.animatorPlay(a, 0, true, 0, 0, 1, true);
const steps = [];
v.setOnAnimatorStep(function (id, side, x, y, z) { if (id === a) steps.push(side); });
let frame = 0;
v.setLateUpdate(function () {
  if (++frame !== 61) return;
  let alternate = steps.length >= 2;
  for (let i = 1; i < steps.length; i++) alternate = alternate && steps[i] !== steps[i - 1];
  console.log('steps left', steps.includes(0), 'right', steps.includes(1), 'alternate', alternate);
});
