// env: VUVOZI_MAX_FRAMES=400
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_LOCO_STOP_TRACE=1
// expect: [DEBUG] defaults 0.270 0.200 0 0 true
// expect: [DEBUG] database 70 no feet 0 unknown 0
// expect: [DEBUG] refused true
// expect: [DEBUG] steady read 27 ahead true line true
// stderr-re: ^\[stop\] slot= ?\d+ t=\d+\.\d\d rem=.* fit=-?\d+\.\d\d score=\d+\.\d\d$
// stderr-re: ^\[step\] kind=3 shown=\d+ v=\d+\.\d{3} clipVel=.* bank=\d+\.\d{4}m/\d\.\d{3}s$
// reject: [step]
// reject: [stop]
// expect: [DEBUG] states 1,2,4,0 transitions 4
// expect: [DEBUG] stopped speed 0.000 report true
// expect: [server] stopping after 400 frames
// reject: [ERROR]
// A locomotion controller on a procedural biped built from entities and raw-track clips: the
// default parameters, the matching database of its clips, refused ids and short input, a walk
// forward then a release (start, loop, stop, idle), the steady prediction and the read-out.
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

const model = joint('model', 0, 0, 0, 0);
const hips = joint('Hips', model, 0, 0.85, 0);
for (const [side, x] of [['Left', 0.1], ['Right', -0.1]]) {
  const up = joint(side + 'UpLeg', hips, x, 0, 0);
  const leg = joint(side + 'Leg', up, 0, -0.45, 0);
  const foot = joint(side + 'Foot', leg, 0, -0.45, 0);
  joint(side + 'ToeBase', foot, 0, -0.06, 0.12);
}
joint('Spine', hips, 0, 0.1, 0);

// A 1 s walk cycle at 1.2 m/s (feet planted 0.6 s each), legs solved about x.
const speed = 1.2;
function ankle(first, t) {
  const k = Math.floor(t - first), down = first + k, plant = speed * (down + 0.3), since = t - down;
  if (since < 0.6) return [0.08, plant];
  const u = (since - 0.6) / 0.4, e = u * u * (3 - 2 * u);
  return [0.08 + 0.12 * Math.sin(Math.PI * u), plant + e * speed];
}
function rotX(list, a) { list.push(Math.sin(a / 2), 0, 0, Math.cos(a / 2)); }
// Raw tracks of the walk's first `dur` seconds (moving), or of its first pose held (still).
function clip(dur, still) {
  const n = Math.max(1, Math.round(dur * 60)), times = [], hipKeys = [], rot = [[[], [], []], [[], [], []]];
  for (let i = 0; i <= n; i++) {
    const t = i / 60 * (dur * 60 / n), s = still ? 0 : t, hz = speed * s;
    times.push(t);
    hipKeys.push(0, 0.85, hz);
    [0.1, 0.6].forEach(function (first, side) {
      const [y, z] = ankle(first, s), dy = y - 0.85, dz = z - hz;
      const L = Math.min(Math.hypot(dy, dz), 0.8999), phi = Math.atan2(dz, -dy);
      const A = Math.acos(L / (2 * 0.45));
      const a1 = phi + A, kz = 0.45 * Math.sin(a1), ky = -0.45 * Math.cos(a1);
      const a2 = Math.atan2(dz - kz, -(dy - ky));
      rotX(rot[side][0], -a1);
      rotX(rot[side][1], -(a2 - a1));
      rotX(rot[side][2], a2);
    });
  }
  const data = [7, dur], names = ['Hips'];
  function track(path, width, values) { data.push(path, 0, width, times.length, ...times, ...values); }
  track(0, 3, hipKeys);
  ['Left', 'Right'].forEach(function (s, side) {
    ['UpLeg', 'Leg', 'Foot'].forEach(function (part, k) { names.push(s + part); track(1, 4, rot[side][k]); });
  });
  return v.createClipFromTracks(names.join('\n'), new Float32Array(data));
}

const a = v.animatorCreate(model);
const slots = {};
for (const [name, dur, still] of [['walk', 1, false], ['start', 0.5, false], ['stop', 0.75, false],
                                  ['idle', 1, true], ['tiny', 0.04, false]]) {
  slots[name] = v.animatorBind(a, clip(dur, still), 0, 0);
}
const c = v.locoCreate(a);
v.locoSetEntry(c, slots.walk, 1, 0, 0, 0);
v.locoSetEntry(c, slots.start, 2, 0, 0, -1);
v.locoSetEntry(c, slots.stop, 3, 0, 0, -1);
v.locoSetEntry(c, slots.idle, 0, 0, 0, -1);
v.locoSetEntry(c, slots.tiny, 4, 180, 0, -1);

const f = (x, d) => x.toFixed(d === undefined ? 3 : d);
const defs = new Float32Array(100);
v.locoDefaults(defs);
let tailZero = true;
for (let i = 35; i < 100; i++) tailZero = tailZero && defs[i] === 0;
console.log('defaults', f(defs[0]), f(defs[1]), defs[14], defs[15], tailZero);

// The database: walk 31 + start 16 + stop 23 frames; the idle and the 0.04 s clip give none.
const blob = joint('blob', 0, 0, 0, 0);
joint('Hips', blob, 0, 1, 0);
const b = v.animatorCreate(blob);
const bc = v.locoCreate(b);
v.locoSetEntry(bc, v.animatorBind(b, clip(1, false), 0, 0), 1, 0, 0, 0);
console.log('database', v.locoBuildDatabase(c), 'no feet', v.locoBuildDatabase(bc), 'unknown',
            v.locoBuildDatabase(9999));

// Unknown ids and a 3-float input change nothing.
const before = new Float32Array(27), after = new Float32Array(27);
v.locoRead(c, before);
v.locoSetInput(c, new Float32Array([0, 1, 1]));
v.locoSetInput(9999, new Float32Array([0, 1, 1, 0, 0, 0]));
v.locoStep(9999, 0.016, 0, 0, 0);
v.locoUpdate(9999, 0.016);
v.locoStep(c, 0, 5, 5, 5);
v.locoRead(c, after);
console.log('refused', before.every((x, i) => x === after[i]) && v.locoStopReport(9999, new Float32Array(10)) === 0);

const dt = 0.016, states = [], pos = [0, 0, 0], out = new Float32Array(40);
let frame = 0;
v.setEarlyUpdate(function () {
  frame++;
  const go = frame > 5 && frame <= 200;
  v.locoSetInput(c, new Float32Array([0, go ? 1 : 0, go ? 1 : 0, 0, 0, 0]));
  v.locoStep(c, dt, pos[0], pos[1], pos[2]);
  v.locoUpdate(c, dt);
  out.fill(-7);
  v.locoRead(c, out);
  pos[0] += out[2] * dt;
  pos[2] += out[4] * dt;
  if (out[0] !== (states.length ? states[states.length - 1] : 0)) states.push(out[0]);
  if (frame === 200) {
    // Steady walk: the predicted points lie ahead on the line of travel at the walking speed.
    let line = true;
    [0.2, 0.4, 0.7].forEach(function (tau, i) {
      line = line && Math.abs(out[9 + 4 * i] - pos[0]) < 1e-3 && Math.abs(out[12 + 4 * i] - 1) < 1e-3;
    });
    const ahead = Math.abs(out[14] - out[10] - 0.2 * out[1]) < 0.02 && out[1] > 0.5;
    let n = 0;
    while (n < 40 && out[n] !== -7) n++;
    console.log('steady read', n, 'ahead', ahead, 'line', line);
  }
  if (frame === 399) {
    const rec = new Float32Array(80);
    const m = v.locoStopReport(c, rec);
    console.log('states', states.join(','), 'transitions', out[8]);
    console.log('stopped speed', f(out[1]), 'report', m >= 1 && m <= 8);
  }
});
