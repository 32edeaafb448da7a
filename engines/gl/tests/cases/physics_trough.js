// env: VUVOZI_MAX_FRAMES=800
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] facing the ball: swings 2 period within 1% true energy within 5% true awake true
// expect: [DEBUG] facing away: swings 2 period within 1% true energy within 5% true awake true
// expect: [server] stopping after 800 frames
// reject: [ERROR]
// A frictionless ball in a half-cylinder triangle mesh (radius 5 m, 720 strips) swings as a
// pendulum of length 4.75 m whichever way the mesh is wound: its period is the closed form's and
// its energy falls only by the damping law.
const v = _vuvozi;
v.createEngine();
v.createScene();
v.openScene(0);
v.setInterpolation(false);  // entities hold the poses of the last step

const length = 4.75, amplitude = 10 * Math.PI / 180, g = 9.81;
// The closed-form period, through the arithmetic-geometric mean.
let ma = 1, mb = Math.cos(amplitude / 2);
while (Math.abs(ma - mb) > 1e-15) [ma, mb] = [(ma + mb) / 2, Math.sqrt(ma * mb)];
const period = 2 * Math.PI * Math.sqrt(length / g) / ma;

function trough(facingAxis) {
  const positions = [], indices = [];
  const strips = 720;
  for (let i = 0; i <= strips; ++i) {
    const a = Math.PI * (i / strips - 0.5);
    for (const z of [-2, 2]) positions.push(5 * Math.sin(a), 5 - 5 * Math.cos(a), z);
  }
  for (let i = 0; i < strips; ++i) {
    const a = 2 * i, d = a + 1, b = a + 2, e = a + 3;
    indices.push(...(facingAxis ? [a, d, e, a, e, b] : [a, e, d, a, b, e]));
  }
  return v.physicsBuildMesh(new Float32Array(positions), new Uint32Array(indices), false, 1, 1, 1);
}

const swings = [];
for (const [facingAxis, z] of [[true, 0], [false, 10]]) {
  const ground = v.createEntity();
  v.setPosition(ground.id, 0, 0, z);
  v.physicsSetFriction(v.physicsCreateBody(ground.id, trough(facingAxis), 0, 0, false, false), 0);
  const ball = v.createEntity();
  v.setPosition(ball.id, length * Math.sin(amplitude), 5 - length * Math.cos(amplitude), z);
  const body = v.physicsCreateBody(ball.id, v.physicsBuildSphere(0.25), 2, 2, false, false);
  v.physicsSetFriction(body, 0);
  swings.push({name: facingAxis ? 'facing the ball' : 'facing away', ground, ball, body,
               e0: g * length * (1 - Math.cos(amplitude)), x: length * Math.sin(amplitude), crossings: [],
               t: 0, worstEnergy: 0, awake: true, lastMove: 0});
}
// Entity handles free their entities when collected: keep every one for the whole run.
globalThis.keepAlive = swings;

let steps = 0, frames = 0;
v.setFixedUpdate(() => { steps++; });
const p = new Float32Array(3), vel = new Float32Array(3);
v.setLateUpdate(() => {
  const t = steps / 60;
  for (const s of swings) {
    v.getWorldPosition(s.ball.id, p);
    v.physicsGetLinearVelocity(s.body, vel);
    const x = p[0];
    if (s.x < 0 && x >= 0) s.crossings.push(s.t + (t - s.t) * s.x / (s.x - x));
    if ((s.x < 0) !== (x < 0)) {
      // At the bottom the damping law is exact: after n steps E = E0 (1 - 0.05 dt)^n.
      const e = g * (p[1] - 0.25) + 0.5 * (vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
      s.worstEnergy = Math.max(s.worstEnergy, Math.abs(e / (s.e0 * Math.pow(1 - 0.05 / 60, steps)) - 1));
    }
    if (x !== s.x) s.lastMove = t;
    s.t = t;
    s.x = x;
    if (t - s.lastMove > 0.5) s.awake = false;  // an entity of a sleeping body keeps its pose
  }
  if (++frames !== 800) return;
  for (const s of swings) {
    const periods = s.crossings.slice(1).map((c, i) => c - s.crossings[i]);
    console.log(s.name + ': swings', periods.length,
                'period within 1%', periods.every((d) => Math.abs(d - period) < 0.01 * period),
                'energy within 5%', s.worstEnergy < 0.05, 'awake', s.awake);
  }
});
