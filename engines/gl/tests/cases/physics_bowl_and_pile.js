// env: VUVOZI_MAX_FRAMES=2700
// env: VUVOZI_FIXED_DT=16
// expect: [DEBUG] ball in a 10 m bowl: stopped away from the bottom false still swinging true
// expect: [DEBUG] pile of 27 boxes in a bin: all still within 3 s true
// expect: [DEBUG] pile of 27 spheres in a bin: all still within 10 s true, all in the bin true
// expect: [server] stopping after 2700 frames
// reject: [ERROR]
// A ball rolling in a bowl of radius 10 m (a curved triangle mesh), released 100 mm from the
// bottom, swings for minutes: it never stops at a turning point of its swing, where nothing holds
// it. 27 boxes dropped into a bin come to rest and sleep: their entities stop moving within 3 s;
// 27 balls dropped into another roll into place and sleep within 10 s, none leaving the bin.
const v = _vuvozi;
v.createEngine();
v.createScene();
v.openScene(0);
v.setInterpolation(false);  // entities hold the poses of the last step

const radius = 10, release = 0.1;
const bowl = v.createEntity();
{
  const positions = [], indices = [], cell = 0.1, n = 24;
  for (let r = 0; r <= n; ++r) {
    for (let c = 0; c <= n; ++c) {
      const x = (c - n / 2) * cell, z = (r - n / 2) * cell;
      positions.push(x, radius - Math.sqrt(radius * radius - x * x - z * z), z);
    }
  }
  for (let r = 0; r < n; ++r) {
    for (let c = 0; c < n; ++c) {
      const a = r * (n + 1) + c, b = a + 1, d = a + n + 1, e = d + 1;
      indices.push(a, d, e, a, e, b);
    }
  }
  v.physicsCreateBody(bowl.id, v.physicsBuildMesh(new Float32Array(positions), new Uint32Array(indices), false, 1, 1, 1),
                      0, 0, false, false);
}
const ball = v.createEntity();
const along = radius - 0.25, tilt = Math.asin(release / along);
v.setPosition(ball.id, release, radius - along * Math.cos(tilt), 0);
v.physicsCreateBody(ball.id, v.physicsBuildSphere(0.25), 2, 1, false, false);

// Two bins, 20 and 40 m away: a floor and four walls around 1.6 x 1.6 m, and 27 bodies of the
// shape dropped from a 3 x 3 x 3 lattice.
const bin = [];
const fixed = (x, y, z, shape) => {
  const e = v.createEntity();
  v.setPosition(e.id, x, y, z);
  v.physicsCreateBody(e.id, shape, 0, 0, false, false);
  bin.push(e);
};
const pile = (x, shape) => {
  fixed(x, -1, 0, v.physicsBuildBox(3, 1, 3));
  for (const at of [-0.9, 0.9]) {
    fixed(x, 1, at, v.physicsBuildBox(1, 1, 0.1));
    fixed(x + at, 1, 0, v.physicsBuildBox(0.1, 1, 0.8));
  }
  const bodies = [];
  for (let i = 0; i < 27; ++i) {
    const e = v.createEntity();
    const shift = 0.01 * ((i * 7) % 11 - 5);
    v.setPosition(e.id, x + 0.52 * (i % 3 - 1) + shift, 0.5 + 0.6 * Math.floor(i / 9), 0.52 * (Math.floor(i / 3) % 3 - 1) - shift);
    v.physicsCreateBody(e.id, shape, 2, 1, false, false);
    bodies.push(e);
  }
  return bodies;
};
const boxes = pile(20, v.physicsBuildBox(0.2, 0.2, 0.2)), balls = pile(40, v.physicsBuildSphere(0.2));
// Entity handles free their entities when collected: keep every one for the whole run.
globalThis.keepAlive = [bowl, ball, bin, boxes, balls];

let steps = 0, frames = 0;
v.setFixedUpdate(() => { steps++; });
const p = new Float32Array(3);
const at = (e) => { v.getWorldPosition(e.id, p); return [p[0], p[1], p[2]]; };
// The ball: where it last moved, and how far out it was when it stopped moving for half a second.
let ballWas = at(ball), ballMoved = 0, stoppedOut = false, reach = 0;
// Each pile: the last step at which any of its bodies moved.
const stillSince = (bodies) => {
  let were = bodies.map(at), moved = 0;
  return (t) => {
    const now = bodies.map(at);
    if (now.some((q, k) => q.some((x, i) => x !== were[k][i]))) moved = t;
    were = now;
    return moved;
  };
};
const boxesMoved = stillSince(boxes), ballsMoved = stillSince(balls);
v.setLateUpdate(() => {
  const t = steps / 60, now = at(ball);
  if (now.some((x, i) => x !== ballWas[i])) ballMoved = t;
  if (t - ballMoved > 0.5 && Math.abs(now[0]) > 0.02) stoppedOut = true;
  if (t > 30) reach = Math.max(reach, Math.abs(now[0]));
  ballWas = now;
  const boxesStill = boxesMoved(t), ballsStill = ballsMoved(t);
  if (++frames !== 2700) return;
  console.log('ball in a 10 m bowl: stopped away from the bottom', stoppedOut, 'still swinging', reach > 0.02);
  console.log('pile of 27 boxes in a bin: all still within 3 s', boxesStill > 0 && boxesStill < 3);
  const inside = balls.map(at).every(([x, y, z]) => Math.abs(x - 40) < 0.8 && Math.abs(z) < 0.8 && y > 0 && y < 2);
  console.log(`pile of 27 spheres in a bin: all still within 10 s ${ballsStill > 0 && ballsStill < 10}, all in the bin ${inside}`);
  console.log(`spheres still from ${ballsStill.toFixed(2)} s`);
});
