// env: VUVOZI_MAX_FRAMES=1800
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] capsule facing the body: sink within 3 mm true turn within 0.1 rad/s true energy within 5% true crossings true awake true
// expect: [DEBUG] cylinder facing the body: sink within 3 mm true turn within 0.1 rad/s true energy within 5% true crossings true awake true
// expect: [DEBUG] box facing the body: sink within 3 mm true turn within 0.1 rad/s true energy within 5% true crossings true awake true
// expect: [DEBUG] capsule facing away: sink within 3 mm true turn within 0.1 rad/s true energy within 5% true crossings true awake true
// expect: [DEBUG] cylinder facing away: sink within 3 mm true turn within 0.1 rad/s true energy within 5% true crossings true awake true
// expect: [DEBUG] box facing away: sink within 3 mm true turn within 0.1 rad/s true energy within 5% true crossings true awake true
// expect: [server] stopping after 1800 frames
// reject: [ERROR]
// A frictionless capsule, cylinder and box lying along a half-pipe triangle mesh (radius 2 m, 400
// strips), released at 15 degrees, swing whichever way the mesh is wound: none sinks into it, none
// turns about an axis the mesh cannot turn it about (a box turns with its swing, about z only),
// and each passes the bottom with the energy the damping law leaves, for ten periods.
const v = _vuvozi;
v.createEngine();
v.createScene();
v.openScene(0);
v.setInterpolation(false);  // entities hold the poses of the last step

const R = 2, amplitude = 15 * Math.PI / 180, g = 9.81, mass = 3;
const radius = 0.2, halfLength = 0.5, halfWidth = 0.2, halfHeight = 0.15;

function halfPipe(facingAxis) {
  const positions = [], indices = [];
  const strips = 400;
  for (let i = 0; i <= strips; ++i) {
    const a = Math.PI * (i / strips - 0.5);
    for (const z of [-2, 2]) positions.push(R * Math.sin(a), R - R * Math.cos(a), z);
  }
  for (let i = 0; i < strips; ++i) {
    const a = 2 * i, d = a + 1, b = a + 2, e = a + 3;
    indices.push(...(facingAxis ? [a, d, e, a, e, b] : [a, e, d, a, b, e]));
  }
  return v.physicsBuildMesh(new Float32Array(positions), new Uint32Array(indices), false, 1, 1, 1);
}

const bodies = [];
let z = 0;
for (const facingAxis of [true, false]) {
  for (const kind of ['capsule', 'cylinder', 'box']) {
    const ground = v.createEntity();
    v.setPosition(ground.id, 0, 0, z);
    v.physicsSetFriction(v.physicsCreateBody(ground.id, halfPipe(facingAxis), 0, 0, false, false), 0);
    // The centre's distance from the pipe's axis at rest; a box rocks on its long bottom edges.
    const along = kind === 'box' ? Math.sqrt(R * R - halfWidth * halfWidth) - halfHeight : R - radius;
    const shape = kind === 'capsule' ? v.physicsBuildCapsule(halfLength - radius, radius)
                : kind === 'cylinder' ? v.physicsBuildCylinder(halfLength, radius)
                : v.physicsBuildBox(halfWidth, halfHeight, halfLength);
    const e = v.createEntity();
    v.setPosition(e.id, along * Math.sin(amplitude), R - along * Math.cos(amplitude), z);
    // Turned to the slope about z; capsules and cylinders laid along z first (their axis is y).
    const [s, c] = [Math.sin(amplitude / 2), Math.cos(amplitude / 2)];
    if (kind === 'box') v.setQuaternion(e.id, 0, 0, s, c);
    else v.setQuaternion(e.id, c * Math.SQRT1_2, s * Math.SQRT1_2, s * Math.SQRT1_2, c * Math.SQRT1_2);
    const body = v.physicsCreateBody(e.id, shape, 2, mass, false, false);
    v.physicsSetFriction(body, 0);
    // A box turns with its swing (about the pipe's axis), with a solid box's inertia about z.
    const inertiaZ = kind === 'box' ? mass * (halfWidth * halfWidth + halfHeight * halfHeight) / 3 : 0;
    const lowest = R - along;
    const e0 = mass * g * (R - along * Math.cos(amplitude) - lowest);
    const length = kind === 'box' ? along + inertiaZ / (mass * along) : along;
    bodies.push({name: kind + (facingAxis ? ' facing the body' : ' facing away'), ground, e, body, z, along, lowest,
                 inertiaZ, e0, period: 2 * Math.PI * Math.sqrt(length / g) * (1 + amplitude * amplitude / 16),
                 x: along * Math.sin(amplitude), crossings: 0, sink: 0, turn: 0, worstEnergy: 0, awake: true,
                 lastMove: 0});
    z += 6;
  }
}
// Entity handles free their entities when collected: keep every one for the whole run.
globalThis.keepAlive = bodies;

let steps = 0, frames = 0;
v.setFixedUpdate(() => { steps++; });
const p = new Float32Array(3), vel = new Float32Array(3), w = new Float32Array(3);
v.setLateUpdate(() => {
  const t = steps / 60;
  for (const b of bodies) {
    if (t > 10 * b.period) continue;
    v.getWorldPosition(b.e.id, p);
    v.physicsGetLinearVelocity(b.body, vel);
    v.physicsGetAngularVelocity(b.body, w);
    b.sink = Math.max(b.sink, Math.hypot(p[0], p[1] - R) - b.along);
    b.turn = Math.max(b.turn, b.inertiaZ > 0 ? Math.hypot(w[0], w[1]) : Math.hypot(w[0], w[1], w[2]));
    const x = p[0];
    if ((b.x < 0) !== (x < 0)) {
      // After n steps the damping law leaves E = E0 (1 - 0.05 dt)^n, exactly so at the bottom.
      const energy = mass * g * (p[1] - b.lowest) + 0.5 * mass * (vel[0] ** 2 + vel[1] ** 2 + vel[2] ** 2) +
                     0.5 * b.inertiaZ * w[2] * w[2];
      b.worstEnergy = Math.max(b.worstEnergy, Math.abs(energy / (b.e0 * Math.pow(1 - 0.05 / 60, steps)) - 1));
      ++b.crossings;
    }
    if (x !== b.x) b.lastMove = t;
    b.x = x;
    if (t - b.lastMove > 0.5) b.awake = false;  // an entity of a sleeping body keeps its pose
  }
  if (++frames !== 1800) return;
  for (const b of bodies) {
    console.log(b.name + ': sink within 3 mm', b.sink <= 0.003, 'turn within 0.1 rad/s', b.turn <= 0.1,
                'energy within 5%', b.worstEnergy < 0.05, 'crossings', b.crossings >= 19, 'awake', b.awake);
  }
});
