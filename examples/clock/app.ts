// sdk: 2.0
// 2D frames on the application clock: a ball falls for half a second of application time, however
// fast the host runs its frames. setLoop hands each frame's elapsed time in seconds (the fixed step
// under VUVOZI_FIXED_DT); the app sums it into the clock it gives _vuvozi2d.render. Run it with
//   tsc --strict --target es2020 --lib es2020 build/docs/vuvozi.d.ts examples/clock/app.ts
//   VUVOZI_FIXED_DT=20 VUVOZI_MAX_FRAMES=40 build/bin/vorpane-server examples/clock/app.js

const say = (text: string) => console.info('clock: ' + text);

const scene = _vuvozi2d.createScene();
_vuvozi2d.openScene(scene);
const ball = _vuvozi2d.createEntity();
_vuvozi2d.addEntityToScene(scene, ball.id);
_vuvozi2d.setPosition(ball.id, 0, 1000);
const body = _vuvozi2d.physicsCreateBody(ball.id, 2);  // 2 dynamic; gravity -980 units/s², +y up
_vuvozi2d.physicsAddCircle(body, 8, 0, 0, 0.6, 0, false, 0, 0);

// Any start but 0: render takes 0 as "no earlier frame".
const startMs = 1000;
let clockMs = startMs;
let frames = 0;
let reported = false;
setLoop((dt: number) => {
  clockMs += dt * 1000;
  _vuvozi2d.render(clockMs);
  frames += 1;
  const elapsed = (clockMs - startMs) / 1000;
  if (reported || elapsed < 0.5 - 1e-6) return;
  reported = true;
  const y = _vuvozi2d.getPosition(ball.id)[1];
  say(`after ${elapsed.toFixed(3)} s of application time in ${frames} frames the ball fell ${(1000 - y).toFixed(1)} units`);
});
